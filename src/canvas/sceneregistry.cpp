#include "canvas/sceneregistry.h"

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

MovableImageItem *findBySerial(QGraphicsScene *scene, quint64 serial)
{
    const QList<QGraphicsItem *> items = scene->items();
    for (QGraphicsItem *candidate : items) {
        auto *image = qgraphicsitem_cast<MovableImageItem *>(candidate);
        if (image && image->itemSerial() == serial)
            return image;
    }
    return nullptr;
}

} // namespace

SceneRegistry::SceneRegistry(QGraphicsScene *scene, QObject *parent)
    : QObject(parent)
    , scene(scene)
{}

SceneRegistry::~SceneRegistry()
{
    waitForBuilds();
}

void SceneRegistry::waitForBuilds()
{
    mipBuildsInFlight.clear();
    // A running background build still finishes on its own copy of the
    // pixels; wait for it before the items it was made for are destroyed.
    if (pool)
        pool->waitForDone();
}

void SceneRegistry::registerItem(MovableImageItem *item)
{
    // The GPU view puts still pictures into its atlas and ignores the rest.
    if (gpuView)
        gpuView->addItem(item);
    // Animations are found in the scene every frame; a new frame only needs a repaint.
    if (auto *animated = qgraphicsitem_cast<AnimatedImageItem *>(item); animated && gpuView)
        connect(animated, &AnimatedImageItem::frameChanged, gpuView, &RhiWidget::update, Qt::UniqueConnection);
    maybeStartAsyncMipBuild(item);
}

void SceneRegistry::unwire(MovableImageItem *item)
{
    if (!item)
        return;
    // An animation off the board must not keep the shared clock ticking or
    // repaint the view.
    if (auto *animated = qgraphicsitem_cast<AnimatedImageItem *>(item)) {
        animated->pause();
        animated->disconnect();
    }
    forget(item);
}

void SceneRegistry::unwireGroup(GroupItem *group)
{
    const QList<QGraphicsItem *> children = group->childItems();
    for (QGraphicsItem *child : children) {
        if (auto *nested = qgraphicsitem_cast<GroupItem *>(child))
            unwireGroup(nested);
        else if (auto *image = qgraphicsitem_cast<MovableImageItem *>(child))
            unwire(image);
    }
    forget(group);
}

void SceneRegistry::forget(const QGraphicsItem *item)
{
    if (auto *image = qgraphicsitem_cast<const MovableImageItem *>(item)) {
        // A background chain that finishes after the item left the board must
        // not land in it, nor in a later item that happens to share its address.
        auto *picture = const_cast<MovableImageItem *>(image);
        if (mipBuildsInFlight.remove(image->itemSerial()) > 0 && picture->hasPixelTiers())
            picture->mutableTiers().levelsBuilding = false;
        if (gpuView)
            gpuView->removeItem(picture);
    }
    emit itemLeaving(item);
}

bool SceneRegistry::needsBackgroundLevels(const MovableImageItem *item) const
{
    if (!item || !item->hasPixelTiers() || item->isAnimated())
        return false;
    const PixelTiers &tiers = item->tiers();
    return !tiers.displayImage.isNull() && !tiers.cold && tiers.mipChain.empty() && !buildingLevels(item);
}

bool SceneRegistry::buildingLevels(const MovableImageItem *item) const
{
    // The mark alone could outlive its build when the item left the board
    // some other way; a build of earlier pixels clears it.
    return item->tiers().levelsBuilding && mipBuildsInFlight.contains(item->itemSerial());
}

void SceneRegistry::reloadInRenderer(MovableImageItem *item)
{
    // New pixels (an edit, its undo, a reload) get their levels in the
    // background: the view's next frame would make them here.
    if (item && item->scene() == scene && needsBackgroundLevels(item)) {
        startAsyncMipBuild(item);
        return;
    }
    if (gpuView) {
        gpuView->removeItem(item);
        gpuView->addItem(item);
    }
    scheduleAtlasRebuild();
}

void SceneRegistry::reloadPixels(MovableImageItem *item)
{
    if (item)
        reloadInRenderer(item);
}

void SceneRegistry::scheduleAtlasRebuild()
{
    if (gpuView)
        gpuView->scheduleRebuild();
}

void SceneRegistry::maybeStartAsyncMipBuild(MovableImageItem *item)
{
    if (!item || item->isAnimated())
        return;
    const QSize size = item->tiers().sourceSize;
    const bool hasPixels = !item->tiers().displayImage.isNull();
    const bool chainEmpty = item->tiers().mipChain.empty();
    // A picture that comes back to the board (a redo) while only its
    // stand-in was there gets its levels as it would have, whatever its size.
    const bool standInOnly =
        hasPixels && !item->tiers().cold && !chainEmpty && item->tiers().mipChain.front().size() != size;
    if (standInOnly) {
        startAsyncMipBuild(item);
        return;
    }
    // A picture that comes with pixels but without levels (a new one made
    // here: merged, separated, extracted from an animation, pasted whole)
    // gets them in the background whatever its size, as every other
    // picture does from its decode: each frame that first needed them would
    // make them here, one picture after another.
    if (needsBackgroundLevels(item)) {
        startAsyncMipBuild(item);
        return;
    }
    if (!PixelTiers::levelsMadeElsewhere(size) || buildingLevels(item))
        return;
    if (!hasPixels && item->tiers().cold && chainEmpty)
        startAsyncMipBuild(item);
}

void SceneRegistry::startAsyncMipBuild(MovableImageItem *item)
{
    if (!item)
        return;
    if (item->tiers().cold)
        item->rehydrateNow();
    if (item->tiers().displayImage.isNull())
        return;

    if (!pool) {
        pool = new QThreadPool(this);
        const int ideal = QThread::idealThreadCount();
        pool->setMaxThreadCount(ideal > 9 ? 4 : std::max(1, ideal / 2));
    }

    // A stand-in the picture shows already stays: made again from the
    // pixels, it would be a smooth scale of the whole picture on this thread.
    if (item->tiers().showsStandIn()) {
        std::vector<QImage> standIn{item->tiers().mipChain.front()};
        standIn.insert(standIn.end(), item->tiers().standInBelow.cbegin(), item->tiers().standInBelow.cend());
        item->mutableTiers().offerProxy(item->tiers().displayImage, StandInLevels(std::move(standIn)));
    }
    // A stand-in offered for these pixels is shown; a large picture without
    // one gets a reduced level if it can be had cheaply (see
    // PixelTiers::installProxyMip). A small picture's levels come in a
    // moment: it needs none meanwhile (the view shows a placeholder for a
    // frame or two).
    const PixelTiers &tiers = item->tiers();
    const bool offered = !tiers.offeredProxy.isNull() && tiers.offeredProxyKey == tiers.displayImage.cacheKey();
    // A build of these very pixels already runs (it began as the picture
    // came to the board): only a stand-in may have been missing.
    if (buildingLevels(item)) {
        if (offered) {
            item->installProxyMip();
            reloadInRenderer(item);
        }
        return;
    }
    if (PixelTiers::levelsMadeElsewhere(tiers.sourceSize) || offered)
        item->installProxyMip();
    else
        item->mutableTiers().mipChain.clear();
    // Until the levels arrive nothing makes them here: without a stand-in
    // the view shows a placeholder.
    item->mutableTiers().levelsBuilding = true;
    const quint64 serial = item->itemSerial();
    ++mipBuildsInFlight[serial];
    reloadInRenderer(item);

    const qint32 version = item->contentVersion;
    if (item->tiers().cold)
        item->rehydrateNow();
    const QImage copy = item->tiers().displayImage;

    auto *watcher = new QFutureWatcher<std::vector<QImage>>(this);
    QElapsedTimer clock;
    clock.start();
    const QSize copiedSize = copy.size();
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, serial, version, clock, copiedSize] {
        const std::vector<QImage> levels = watcher->result();
        watcher->deleteLater();
        // Those of small pictures come by the hundred (a board's new
        // pictures): told only for debugging.
        if (PixelTiers::levelsMadeElsewhere(copiedSize))
            qCInfo(lcCropPerf, "async mip build %dx%d (%zu levels) ready after %lld ms", copiedSize.width(),
                   copiedSize.height(), levels.size(), static_cast<long long>(clock.elapsed()));
        else
            qCDebug(lcCropPerf, "async mip build %dx%d (%zu levels) ready after %lld ms", copiedSize.width(),
                    copiedSize.height(), levels.size(), static_cast<long long>(clock.elapsed()));
        auto it = mipBuildsInFlight.find(serial);
        if (it == mipBuildsInFlight.end())
            return; // the item left the board meanwhile
        if (--it.value() <= 0)
            mipBuildsInFlight.erase(it);
        // Taken only while the picture still waits for these very levels:
        // not when its pixels changed, nor once its levels were made some
        // other way meanwhile (asked for here, or another build of them
        // came first), after which it may even have gone cold again.
        MovableImageItem *target = findBySerial(scene, serial);
        if (!target || target->contentVersion != version || !target->tiers().levelsBuilding)
            return;
        std::vector<QImage> chain = levels;
        target->setMipChain(std::move(chain));
        // A build that failed leaves the chain to be made where first needed
        // rather than starting again and again.
        if (gpuView) {
            gpuView->removeItem(target);
            gpuView->addItem(target);
        }
        scheduleAtlasRebuild();
    });
    watcher->setFuture(QtConcurrent::run(pool, [copy]() -> std::vector<QImage> {
        try {
            return MovableImageItem::buildMipChainFor(copy);
        } catch (...) {
            return {};
        }
    }));
}
