// How board items enter and leave the scene; the registry does the work of
// the GPU view and the background builds.
#include "canvas/imagecanvas.h"
#include "canvas/imagecanvasprivate.h"

#include "board/tvxloadsession.h"
#include "canvas/sceneregistry.h"
#include "canvas/textoverlaywidget.h"
#include "canvas/tools/canvastools.h"
#include "canvas/tools/tableedittool.h"
#include "canvas/viewchrome.h"
#include "items/groupitem.h"
#include "items/movableimageitem.h"
#include "render/rhiviewport.h"
#include "text/movabletextitem.h"
#include "text/tableitem.h"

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
    return !item || d->filter.accepts(item);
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
        text->setTextPreferences(d->textPrefs);
        disconnect(text, &MovableTextItem::contentChanged, this, nullptr);
        connect(text, &MovableTextItem::contentChanged, this, [this] {
            if (d->gpu)
                d->gpu->update();
            updateTextOverlay();
        });
        // A long text laid out in steps gets its final box.
        disconnect(text, &MovableTextItem::laidOut, this, nullptr);
        connect(text, &MovableTextItem::laidOut, this, [this] {
            if (d->gpu)
                d->gpu->update();
            updateTextOverlay();
            updateGizmo();
            updateTextFormatBarPosition();
        });
    }
    if (auto *table = qgraphicsitem_cast<TableItem *>(item))
        d->toolTable->tableEdit().wireTable(table);
    d->registry->registerItem(item);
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
    d->registry->unwire(item);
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
    d->registry->unwireGroup(group);
    if (group->scene())
        group->scene()->removeItem(group);
}

void ImageCanvas::reloadItemInRenderer(MovableImageItem *item)
{
    d->registry->reloadInRenderer(item);
}

void ImageCanvas::reloadItemPixels(MovableImageItem *item)
{
    d->registry->reloadPixels(item);
}

void ImageCanvas::prioritizeNextUpload(MovableImageItem *item)
{
    if (d->gpu)
        d->gpu->prioritizeNextUpload(item);
}

void ImageCanvas::scheduleAtlasRebuild()
{
    d->registry->scheduleAtlasRebuild();
}

void ImageCanvas::offerAtlasThumbnail(MovableImageItem *item, std::shared_ptr<RhiRenderer::PreparedThumb> thumb)
{
    if (d->gpu)
        d->gpu->offerThumbnail(item, std::move(thumb));
}

void ImageCanvas::renderNow()
{
    // Asks for the frame rather than drawing it here: every request made
    // before the event loop turns again (the moves and the click of one
    // batch of input, a tool's own requests) is shown by the one frame the
    // next paint draws, so a frame never waits behind another drawn for the
    // same moment (on a software device each costs tens of milliseconds).
    // The overlay lies on the GPU view and is translucent: marked dirty with
    // it, it is painted in the same pass and the same flush to the window.
    if (d->overlay)
        d->overlay->update();
    if (d->gpu)
        d->gpu->update();
}

void ImageCanvas::maybeStartAsyncMipBuild(MovableImageItem *item)
{
    d->registry->maybeStartAsyncMipBuild(item);
}

TvxLoadSession *ImageCanvas::activeLoadSession() const
{
    return d->loadSession.data();
}

void ImageCanvas::setActiveLoadSession(TvxLoadSession *session)
{
    d->loadSession = session;
    if (!session)
        return;
    connect(d->registry, &SceneRegistry::itemLeaving, session, &TvxLoadSession::notifyItemRemoved);
    connect(session, &TvxLoadSession::started, d->viewChrome, &ViewChrome::startLoading);
    connect(session, &TvxLoadSession::progress, d->viewChrome, &ViewChrome::setLoadingProgress);
    connect(session, &TvxLoadSession::finished, this, [this, session] {
        if (d->loadSession == session) {
            d->viewChrome->finishLoading();
            d->loadSession = nullptr;
        }
        session->deleteLater();
    });
}

// The pill's Cancel, another board opened, the window closed; nothing when
// no load runs.
void ImageCanvas::cancelActiveLoadSession()
{
    if (TvxLoadSession *session = d->loadSession.data())
        session->cancel();
}
