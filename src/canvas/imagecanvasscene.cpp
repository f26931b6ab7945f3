// How board items enter and leave the scene; the registry does the work of
// the GPU view and the background builds.
#include "canvas/imagecanvas.h"

#include "board/tvxloadsession.h"
#include "canvas/sceneregistry.h"
#include "canvas/textoverlaywidget.h"
#include "canvas/viewchrome.h"
#include "items/groupitem.h"
#include "items/movableimageitem.h"
#include "render/rhiviewport.h"
#include "text/movabletextitem.h"

#include <QGraphicsScene>

namespace {

void collectDescendantImages(QGraphicsItem *parent, std::vector<MovableImageItem *> &out)
{
    for (QGraphicsItem *child : parent->childItems()) {
        if (auto *group = qgraphicsitem_cast<GroupItem *>(child))
            collectDescendantImages(group, out);
        else if (auto *image = qgraphicsitem_cast<MovableImageItem *>(child))
            out.push_back(image);
    }
}

} // namespace

bool ImageCanvas::selectableAllowed(MovableImageItem *item) const
{
    // A null item asks for groups, which every filter lets through.
    if (isCanvasLocked())
        return false;
    return !item || filter.accepts(item);
}

void ImageCanvas::registerSceneItem(MovableImageItem *item, bool recordMetadata)
{
    if (!item)
        return;
    const bool allowed = selectableAllowed(item);
    item->setFlag(QGraphicsItem::ItemIsSelectable, allowed);
    item->setFlag(QGraphicsItem::ItemIsMovable, allowed && !isReadOnly());
    if (recordMetadata)
        recordItemMetadata(item);
    if (auto *text = qgraphicsitem_cast<MovableTextItem *>(item)) {
        text->setTextPreferences(textPrefs);
        disconnect(text, &MovableTextItem::contentChanged, this, nullptr);
        connect(text, &MovableTextItem::contentChanged, this, [this] {
            if (gpu)
                gpu->update();
            updateTextOverlay();
        });
    }
    registry->registerItem(item);
}

void ImageCanvas::addItemToScene(MovableImageItem *item, bool recordMetadata)
{
    if (!item)
        return;
    scene()->addItem(item);
    registerSceneItem(item, recordMetadata);
}

void ImageCanvas::addItemToScene(MovableImageItem *item)
{
    addItemToScene(item, true);
}

void ImageCanvas::addGroupToScene(GroupItem *group)
{
    if (!group)
        return;
    if (!group->scene())
        scene()->addItem(group);
    // The same flags the lock gives every group already on the board.
    group->setFlag(QGraphicsItem::ItemIsSelectable, selectableAllowed(nullptr));
    group->setFlag(QGraphicsItem::ItemIsMovable, !isReadOnly());
    std::vector<MovableImageItem *> pictures;
    collectDescendantImages(group, pictures);
    for (MovableImageItem *picture : pictures)
        registerSceneItem(picture, true);
    group->refreshBounds();
}

void ImageCanvas::unwireSceneItem(MovableImageItem *item)
{
    registry->unwire(item);
}

void ImageCanvas::removeItemFromScene(MovableImageItem *item)
{
    if (!item)
        return;
    unwireSceneItem(item);
    if (item->scene())
        item->scene()->removeItem(item);
}

void ImageCanvas::removeGroupFromScene(GroupItem *group)
{
    if (!group)
        return;
    registry->unwireGroup(group);
    if (group->scene())
        group->scene()->removeItem(group);
}

void ImageCanvas::reloadItemInRenderer(MovableImageItem *item)
{
    registry->reloadInRenderer(item);
}

void ImageCanvas::reloadItemPixels(MovableImageItem *item)
{
    registry->reloadPixels(item);
}

void ImageCanvas::scheduleAtlasRebuild()
{
    registry->scheduleAtlasRebuild();
}

void ImageCanvas::renderNow()
{
    if (gpu)
        gpu->repaint();
    if (overlay)
        overlay->repaint();
}

void ImageCanvas::maybeStartAsyncMipBuild(MovableImageItem *item)
{
    registry->maybeStartAsyncMipBuild(item);
}

void ImageCanvas::startAsyncMipBuild(MovableImageItem *item)
{
    registry->startAsyncMipBuild(item);
}

TvxLoadSession *ImageCanvas::activeLoadSession() const
{
    return loadSession.data();
}

void ImageCanvas::setActiveLoadSession(TvxLoadSession *session)
{
    loadSession = session;
    if (!session)
        return;
    connect(registry, &SceneRegistry::itemLeaving, session, &TvxLoadSession::notifyItemRemoved);
    connect(session, &TvxLoadSession::started, viewChrome, &ViewChrome::startLoading);
    connect(session, &TvxLoadSession::progress, viewChrome, &ViewChrome::setLoadingProgress);
    connect(session, &TvxLoadSession::finished, this, [this, session] {
        if (loadSession == session) {
            viewChrome->finishLoading();
            loadSession = nullptr;
        }
        session->deleteLater();
    });
}

void ImageCanvas::cancelActiveLoadSession()
{
    if (TvxLoadSession *session = loadSession.data())
        session->cancel();
}
