// How board items enter and leave the scene, the hooks that tell the GPU view
// about changed pixels, and the background mip builds of huge pictures.
#include "canvas/imagecanvas.h"

#include "canvas/textoverlaywidget.h"
#include "items/animatedimageitem.h"
#include "items/cropperf.h"
#include "items/groupitem.h"
#include "items/movableimageitem.h"
#include "render/rhiviewport.h"

#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QGraphicsScene>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace {

constexpr int asyncMipThreshold = 16384; // strictly wider or taller than this
constexpr int asyncReloadThreshold = 4096;

void collectDescendantImages(QGraphicsItem *parent, std::vector<MovableImageItem *> &out)
{
    for (QGraphicsItem *child : parent->childItems()) {
        if (auto *group = dynamic_cast<GroupItem *>(child))
            collectDescendantImages(group, out);
        else if (auto *image = dynamic_cast<MovableImageItem *>(child))
            out.push_back(image);
    }
}

MovableImageItem *findBySerial(QGraphicsScene *scene, quint64 serial)
{
    const QList<QGraphicsItem *> items = scene->items();
    for (QGraphicsItem *candidate : items) {
        auto *image = dynamic_cast<MovableImageItem *>(candidate);
        if (image && image->itemSerial() == serial)
            return image;
    }
    return nullptr;
}

} // namespace

bool ImageCanvas::selectableAllowed(MovableImageItem *item) const
{
    Q_UNUSED(item);
    return !canvasLocked;
}

void ImageCanvas::registerSceneItem(MovableImageItem *item, bool recordMetadata)
{
    if (!item)
        return;
    const bool allowed = selectableAllowed(item);
    item->setFlag(QGraphicsItem::ItemIsSelectable, allowed);
    item->setFlag(QGraphicsItem::ItemIsMovable, allowed && !readOnly);
    if (recordMetadata)
        recordItemMetadata(item);
    // The GPU view puts still pictures into its atlas and ignores the rest.
    if (gpuView)
        gpuView->addItem(item);
    // Animations are found in the scene every frame; a new frame only needs a repaint.
    if (auto *animated = dynamic_cast<AnimatedImageItem *>(item); animated && gpuView)
        connect(animated, &AnimatedImageItem::frameChanged, gpuView, &RhiWidget::update,
                Qt::UniqueConnection);
    maybeStartAsyncMipBuild(item);
}

void ImageCanvas::addItemToScene(MovableImageItem *item, bool recordMetadata)
{
    if (!item)
        return;
    scene->addItem(item);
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
        scene->addItem(group);
    // The same flags the lock gives every group already on the board.
    group->setFlag(QGraphicsItem::ItemIsSelectable, selectableAllowed(nullptr));
    group->setFlag(QGraphicsItem::ItemIsMovable, !readOnly);
    std::vector<MovableImageItem *> pictures;
    collectDescendantImages(group, pictures);
    for (MovableImageItem *picture : pictures)
        registerSceneItem(picture, true);
    group->refreshBounds();
}

void ImageCanvas::unwireSceneItem(MovableImageItem *item)
{
    if (!item)
        return;
    // An animation off the board must not keep the shared clock ticking or
    // repaint the view.
    if (auto *animated = dynamic_cast<AnimatedImageItem *>(item)) {
        animated->pause();
        animated->disconnect();
    }
    forgetItem(item);
}

void ImageCanvas::forgetItem(MovableImageItem *item)
{
    // A background chain that finishes after the item left the board must not
    // land in it, nor in a later item that happens to share its address.
    mipBuildsInFlight.remove(item->itemSerial());
    if (gpuView)
        gpuView->removeItem(item);
    forgetInputItem(item);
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
    std::vector<MovableImageItem *> pictures;
    collectDescendantImages(group, pictures);
    for (MovableImageItem *picture : pictures)
        unwireSceneItem(picture);
    if (group->scene())
        group->scene()->removeItem(group);
}

void ImageCanvas::reloadItemInRenderer(MovableImageItem *item)
{
    if (gpuView) {
        gpuView->removeItem(item);
        gpuView->addItem(item);
    }
    scheduleAtlasRebuild();
}

void ImageCanvas::reloadItemPixels(MovableImageItem *item)
{
    if (!item)
        return;
    const int longer = std::max(item->sourceSize.width(), item->sourceSize.height());
    if (item->isAnimated() || longer <= asyncReloadThreshold)
        reloadItemInRenderer(item);
    else
        startAsyncMipBuild(item);
}

void ImageCanvas::scheduleAtlasRebuild()
{
    if (gpuView)
        gpuView->scheduleRebuild();
}

void ImageCanvas::renderNow()
{
    if (gpuView)
        gpuView->repaint();
    if (textOverlay)
        textOverlay->repaint();
}

void ImageCanvas::maybeStartAsyncMipBuild(MovableImageItem *item)
{
    if (!item || item->isAnimated())
        return;
    const QSize size = item->sourceSize;
    if (size.width() <= asyncMipThreshold && size.height() <= asyncMipThreshold)
        return;
    const bool hasPixels = !item->displayImage.isNull();
    const bool chainEmpty = item->mipChain.empty();
    const bool needsChain =
        (hasPixels && chainEmpty)
        || (hasPixels && !item->cold && !chainEmpty && item->mipChain.front().size() != size)
        || (!hasPixels && item->cold && chainEmpty);
    if (needsChain)
        startAsyncMipBuild(item);
}

void ImageCanvas::startAsyncMipBuild(MovableImageItem *item)
{
    if (!item)
        return;
    if (item->cold)
        item->rehydrateNow();
    if (item->displayImage.isNull())
        return;

    if (!mipBuildPool) {
        mipBuildPool = new QThreadPool(this);
        const int ideal = QThread::idealThreadCount();
        mipBuildPool->setMaxThreadCount(ideal > 9 ? 4 : std::max(1, ideal / 2));
    }

    item->installProxyMip();
    reloadItemInRenderer(item);

    const qint32 version = item->contentVersion;
    if (item->cold)
        item->rehydrateNow();
    const QImage copy = item->displayImage;
    const quint64 serial = item->itemSerial();
    ++mipBuildsInFlight[serial];

    auto *watcher = new QFutureWatcher<std::vector<QImage>>(this);
    QElapsedTimer clock;
    clock.start();
    const QSize copiedSize = copy.size();
    connect(watcher, &QFutureWatcherBase::finished, this,
            [this, watcher, serial, version, clock, copiedSize] {
                const std::vector<QImage> levels = watcher->result();
                watcher->deleteLater();
                qCInfo(lcCropPerf, "async mip build %dx%d (%zu levels) ready after %lld ms",
                       copiedSize.width(), copiedSize.height(), levels.size(),
                       static_cast<long long>(clock.elapsed()));
                auto it = mipBuildsInFlight.find(serial);
                if (it == mipBuildsInFlight.end())
                    return; // the item left the board meanwhile
                if (--it.value() <= 0)
                    mipBuildsInFlight.erase(it);
                MovableImageItem *target = findBySerial(scene, serial);
                if (!target || target->contentVersion != version)
                    return;
                std::vector<QImage> chain = levels;
                target->setMipChain(std::move(chain));
                reloadItemInRenderer(target);
            });
    watcher->setFuture(QtConcurrent::run(mipBuildPool, [copy]() -> std::vector<QImage> {
        try {
            return MovableImageItem::buildMipChainFor(copy);
        } catch (...) {
            return {};
        }
    }));
}
