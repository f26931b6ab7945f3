#include "annotate/erasecontroller.h"

#include "annotate/drawinghost.h"
#include "items/movableimageitem.h"

#include <QColorSpace>
#include <QElapsedTimer>
#include <QPainter>
#include <QSettings>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

namespace {

qint64 monotonicMs()
{
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return clock.elapsed();
}

} // namespace

// The blocks of the working copy and who fills them. A block's state goes
// from empty to being copied (claimed by the GUI thread or a worker, once)
// to copied; only the side that claimed it writes it, and a block is read or
// painted on the GUI thread only once copied. The GUI thread that needs a
// block a worker is copying sleeps until that very block is copied; at the
// stroke's end it sleeps until the workers have copied the rest. It never
// spins, and copies only the blocks a stamp reaches before a worker does.
struct EraseController::WorkingCopy
{
    enum : quint8 { Empty = 0, Copying = 1, Copied = 2 };

    // Two workers: the copy is mostly page faults and memory traffic, which
    // a second thread shares well, and a stroke seldom ends before it is
    // done even beside other work.
    static constexpr int workerCount = 2;

    QImage source; // the picture's pixels, never written
    uchar *target = nullptr;
    qsizetype targetBytesPerLine = 0;
    int bytesPerPixel = 4;
    int blocksX = 0;
    int blocksY = 0;
    std::unique_ptr<std::atomic<quint8>[]> state;
    // The order in which the workers take the blocks: nearest the press
    // first, where the stroke's first stamps and the view's first regions
    // are, so that those are mostly copied by them too.
    std::vector<int> order;
    std::atomic<int> nextBlock{0};
    std::atomic<bool> stop{false};
    // Under the mutex: the blocks not copied yet, and what the GUI thread
    // sleeps for (a block, or all of them), so that only its own block wakes
    // it, not each one copied.
    std::mutex mutex;
    std::condition_variable copied;
    int left = 0;
    int awaited = -1;
    bool awaitingAll = false;
    std::vector<std::thread> workers;

    int blockCount() const { return blocksX * blocksY; }

    void copy(int index)
    {
        const int bx = index % blocksX;
        const int by = index / blocksX;
        const int x = bx * blockSide;
        const int y = by * blockSide;
        const int w = std::min(blockSide, source.width() - x);
        const int h = std::min(blockSide, source.height() - y);
        const size_t bytes = size_t(w) * size_t(bytesPerPixel);
        for (int row = y; row < y + h; ++row)
            std::memcpy(target + qsizetype(row) * targetBytesPerLine + qsizetype(x) * bytesPerPixel,
                        source.constScanLine(row) + qsizetype(x) * bytesPerPixel, bytes);
        bool wake = false;
        {
            // Under the mutex, so that a thread about to sleep for this block
            // cannot miss it.
            const std::lock_guard<std::mutex> lock(mutex);
            state[index].store(Copied, std::memory_order_release);
            --left;
            wake = awaited == index || (awaitingAll && left == 0);
        }
        if (wake)
            copied.notify_all();
    }

    bool claim(int index)
    {
        quint8 expected = Empty;
        return state[index].compare_exchange_strong(expected, Copying, std::memory_order_acq_rel);
    }

    // On the GUI thread: the block copied, here or (sleeping until the one
    // block it copies is done) by a worker.
    void ensure(int index)
    {
        if (state[index].load(std::memory_order_acquire) == Copied)
            return;
        if (claim(index)) {
            copy(index);
            return;
        }
        std::unique_lock<std::mutex> lock(mutex);
        awaited = index;
        copied.wait(lock, [&] { return state[index].load(std::memory_order_acquire) == Copied; });
        awaited = -1;
    }

    // On the GUI thread: sleeps until every block is copied (copies them
    // itself only when no worker could be started).
    void waitForAll()
    {
        if (workers.empty()) {
            for (int index = 0; index < blockCount(); ++index)
                ensure(index);
            return;
        }
        std::unique_lock<std::mutex> lock(mutex);
        awaitingAll = true;
        copied.wait(lock, [&] { return left == 0; });
        awaitingAll = false;
    }

    // On a worker: every block nobody has claimed, until told to stop.
    void fillRest()
    {
        for (int next = nextBlock.fetch_add(1, std::memory_order_relaxed); next < blockCount();
             next = nextBlock.fetch_add(1, std::memory_order_relaxed)) {
            if (stop.load(std::memory_order_relaxed))
                return;
            const int index = order[size_t(next)];
            if (claim(index))
                copy(index);
        }
    }

    // Starts the workers, from the block holding the pixel `near` outwards.
    void start(QPoint near)
    {
        const int nx = std::clamp(near.x() / blockSide, 0, blocksX - 1);
        const int ny = std::clamp(near.y() / blockSide, 0, blocksY - 1);
        const auto distance = [&](int index) {
            return std::max(std::abs(index % blocksX - nx), std::abs(index / blocksX - ny));
        };
        order.resize(size_t(blockCount()));
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return distance(a) < distance(b); });
        left = blockCount();
        workers.reserve(workerCount);
        for (int i = 0; i < workerCount; ++i) {
            try {
                workers.emplace_back([this] { fillRest(); });
            } catch (...) {
                // No thread to be had: the stamps and the stroke's end copy.
                break;
            }
        }
    }

    // Waits only for the blocks the workers copy now.
    void end()
    {
        stop.store(true, std::memory_order_relaxed);
        for (std::thread &worker : workers)
            worker.join();
        workers.clear();
    }

    ~WorkingCopy() { end(); }
};

EraseController::EraseController()
    : now(monotonicMs)
{
    const QSettings settings;
    brush = std::clamp(settings.value(QStringLiteral("erase/brushSize"), 30).toInt(), 1, 200);
    smoothing = settings.value(QStringLiteral("erase/smoothing"), true).toBool();
    mode = settings.value(QStringLiteral("erase/sizeMode"), 0).toInt() == 1 ? ScreenPixels : ImagePixels;
}

EraseController::~EraseController()
{
    // The worker writes into the working copy: it ends first.
    stopFilling(false);
}

void EraseController::setClock(std::function<qint64()> clock)
{
    now = clock ? std::move(clock) : std::function<qint64()>(monotonicMs);
}

void EraseController::activate(DrawingHost *drawingHost)
{
    host = drawingHost;
    active = true;
    targetItem = nullptr;
}

void EraseController::deactivate()
{
    cancelStroke();
    active = false;
    host = nullptr;
}

QPointF EraseController::sceneToLocal(const QPointF &scenePos) const
{
    if (!targetItem)
        return scenePos;
    QPointF local = targetItem->mapFromScene(scenePos);
    const QSize size = targetItem->tiers().sourceSize;
    if (targetItem->flippedH)
        local.setX(size.width() - local.x());
    if (targetItem->flippedV)
        local.setY(size.height() - local.y());
    return local;
}

double EraseController::localBrushDiameter() const
{
    if (mode == ImagePixels || !host || !targetItem)
        return brush;
    return brush / std::max(0.0001, host->viewScale() * targetItem->scale());
}

double EraseController::screenDiameterFor(const MovableImageItem *item) const
{
    if (mode == ScreenPixels)
        return brush;
    return brush * (host ? host->viewScale() : 1.0) * (item ? item->scale() : 1.0);
}

void EraseController::fillBlocks(const QRect &rect)
{
    if (!filling)
        return;
    const QRect part = rect.intersected(workingImage.rect());
    if (part.isEmpty())
        return;
    for (int by = part.top() / blockSide; by <= part.bottom() / blockSide; ++by) {
        for (int bx = part.left() / blockSide; bx <= part.right() / blockSide; ++bx)
            filling->ensure(by * filling->blocksX + bx);
    }
}

void EraseController::stopFilling(bool complete)
{
    if (!filling)
        return;
    // What the workers have not reached yet they copy; this thread sleeps
    // meanwhile.
    if (complete)
        filling->waitForAll();
    filling->end();
    filling.reset();
}

void EraseController::stampSegment(const QPointF &a, const QPointF &b)
{
    if (workingImage.isNull())
        return;
    const double d = localBrushDiameter();
    const double grow = 0.5 * d + 2.0;
    const QRectF span = QRectF(a, b).normalized().adjusted(-grow, -grow, grow, grow);
    // Clipped to the picture before any conversion, so a far pointer (or a
    // huge brush) cannot overflow the integer rectangle.
    const QRectF clipped = span.intersected(QRectF(QPointF(0, 0), QSizeF(workingImage.size())));
    if (clipped.isEmpty())
        return;
    const QRect reach = clipped.toAlignedRect();
    // The stamp reaches only pixels of the working copy that hold the
    // picture's: the blocks it touches are filled first, and the painting
    // kept within them (the span holds the whole brush with its soft edge,
    // so the clip changes no pixel the stamp paints).
    fillBlocks(reach);
    QPainter painter(&workingImage);
    if (filling)
        painter.setClipRect(reach);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
    painter.setPen(QPen(QBrush(Qt::black), d, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    if (qFuzzyCompare(a.x() + 1.0, b.x() + 1.0) && qFuzzyCompare(a.y() + 1.0, b.y() + 1.0))
        painter.drawPoint(b);
    else
        painter.drawLine(a, b);
    painter.end();
    dirtyRect = dirtyRect.united(reach);
}

QImage EraseController::liveView() const
{
    // The GPU view keeps what it is handed until the edit ends. A shared copy
    // would make the next stamp detach the whole picture (tens of MB on every
    // move), so it gets a view of the working pixels that does not share
    // them. The working image is never shared after the first stamp, so its
    // buffer stays put until endItemLiveEdit, which always comes first.
    return QImage(workingImage.constBits(), workingImage.width(), workingImage.height(), workingImage.bytesPerLine(),
                  workingImage.format());
}

void EraseController::flushToItem()
{
    if (!targetItem || !host)
        return;
    // The view takes up the blocks a region reaches, and a pixel around
    // them, from the working copy: those are filled first.
    if (filling && dirtyRect.isValid()) {
        const QRect blocks(QPoint(dirtyRect.left() / blockSide * blockSide, dirtyRect.top() / blockSide * blockSide),
                           QPoint((dirtyRect.right() / blockSide + 1) * blockSide - 1,
                                  (dirtyRect.bottom() / blockSide + 1) * blockSide - 1));
        fillBlocks(blocks.adjusted(-1, -1, 1, 1));
    }
    if (!liveEditBegun) {
        host->beginItemLiveEdit(targetItem, liveView());
        liveEditBegun = true;
    }
    if (dirtyRect.isValid())
        host->updateItemLiveRegion(targetItem, liveView(), dirtyRect);
    ++uploads;
    dirtyRect = QRect();
    lastFlushMs = now();
}

bool EraseController::startStroke(MovableImageItem *item, const QPointF &scenePos)
{
    if (!active || !host || !item || !item->isStillPicture())
        return false;
    targetItem = item;
    if (item->tiers().cold)
        item->rehydrateNow();
    startImage = item->tiers().displayImage;
    if (startImage.isNull()) {
        targetItem = nullptr;
        return false;
    }
    // The working copy gets its own pixels now: the GPU view is later handed
    // a view of them that must not move. A large picture's are filled in
    // blocks as they are needed, the rest on a worker (see the header).
    if (startImage.sizeInBytes() <= copyAtOnceBytes || startImage.depth() % 8 != 0) {
        workingImage = startImage;
        (void)workingImage.bits();
    } else {
        workingImage = QImage(startImage.size(), startImage.format());
        if (workingImage.isNull()) {
            targetItem = nullptr;
            startImage = QImage();
            return false;
        }
        workingImage.setColorSpace(startImage.colorSpace());
        workingImage.setDotsPerMeterX(startImage.dotsPerMeterX());
        workingImage.setDotsPerMeterY(startImage.dotsPerMeterY());
        workingImage.setDevicePixelRatio(startImage.devicePixelRatio());
        const QStringList keys = startImage.textKeys();
        for (const QString &key : keys)
            workingImage.setText(key, startImage.text(key));
        auto copy = std::make_unique<WorkingCopy>();
        copy->source = startImage;
        copy->target = workingImage.bits();
        copy->targetBytesPerLine = workingImage.bytesPerLine();
        copy->bytesPerPixel = startImage.depth() / 8;
        copy->blocksX = (startImage.width() + blockSide - 1) / blockSide;
        copy->blocksY = (startImage.height() + blockSide - 1) / blockSide;
        copy->state = std::make_unique<std::atomic<quint8>[]>(size_t(copy->blockCount()));
        for (int index = 0; index < copy->blockCount(); ++index)
            copy->state[index].store(WorkingCopy::Empty, std::memory_order_relaxed);
        // Threads of their own, started at once: a pool busy with decodes
        // would leave the copy to the stroke's end.
        const QPointF local = sceneToLocal(scenePos);
        const QPoint pressed = qIsFinite(local.x()) && qIsFinite(local.y())
                                   ? QPoint(int(std::clamp(local.x(), 0.0, double(startImage.width() - 1))),
                                            int(std::clamp(local.y(), 0.0, double(startImage.height() - 1))))
                                   : QPoint();
        copy->start(pressed);
        filling = std::move(copy);
    }
    smoother.reset();
    hasLastPoint = false;
    liveEditBegun = false;
    dirtyRect = QRect();
    uploads = 0;
    lastFlushMs = now();
    lastViewPos = host->viewPixel(scenePos);
    const QPointF point = sceneToLocal(smoothing ? smoother.smooth(scenePos) : scenePos);
    stampSegment(point, point);
    lastLocalPoint = point;
    hasLastPoint = true;
    flushToItem();
    return true;
}

void EraseController::continueStroke(const QPointF &scenePos)
{
    if (!targetItem || !host)
        return;
    const QPoint view = host->viewPixel(scenePos);
    const QPointF delta = QPointF(view) - lastViewPos;
    const double s = std::hypot(delta.x(), delta.y());
    if (s * s < 4.0)
        return;
    lastViewPos = view;
    QPointF point = scenePos;
    if (smoothing) {
        smoother.setAlpha(std::clamp(0.25 + (s - 2.0) * 0.6 / 28.0, 0.25, 0.85));
        point = smoother.smooth(scenePos);
    }
    const QPointF p = sceneToLocal(point);
    stampSegment(hasLastPoint ? lastLocalPoint : p, p);
    lastLocalPoint = p;
    hasLastPoint = true;
    if (lastFlushMs >= 0 && now() - lastFlushMs <= flushIntervalMs)
        return;
    flushToItem();
}

void EraseController::clearStroke()
{
    stopFilling(false);
    targetItem = nullptr;
    startImage = QImage();
    workingImage = QImage();
    hasLastPoint = false;
    dirtyRect = QRect();
    liveEditBegun = false;
}

EraseController::Result EraseController::finishStroke()
{
    Result result;
    if (!targetItem)
        return result;
    MovableImageItem *item = targetItem;
    result.item = item;
    result.before = startImage;
    result.after = workingImage;
    const PixelTiers &tiers = item->tiers();
    if (tiers.cachedDataVersion == item->contentVersion) {
        result.beforeBytes = tiers.cachedImageData;
        result.beforeFormat = tiers.cachedImageFormat;
    }
    result.beforeGeneration = item->pixelGeneration;
    if (liveEditBegun && host)
        host->endItemLiveEdit(item);
    liveEditBegun = false;
    // The whole working copy is the picture now.
    stopFilling(true);
    item->setSourceImage(workingImage);
    item->markPixelsChanged();
    PixelTiers &changed = item->mutableTiers();
    changed.cachedImageData.clear();
    changed.cachedImageFormat.clear();
    if (host)
        host->reloadItemInRenderer(item);
    clearStroke();
    return result;
}

void EraseController::cancelStroke()
{
    if (!targetItem || !host)
        return;
    // The picture's pixels were never replaced during the stroke: only the
    // GPU view showed the working copy. Ending the live edit and reloading
    // shows the picture as it is, and its file bytes stay valid.
    if (liveEditBegun)
        host->endItemLiveEdit(targetItem);
    host->reloadItemInRenderer(targetItem);
    clearStroke();
}

void EraseController::setBrushSize(int size)
{
    brush = std::clamp(size, 1, 200);
    QSettings().setValue(QStringLiteral("erase/brushSize"), brush);
}

void EraseController::setSmoothingEnabled(bool on)
{
    smoothing = on;
    QSettings().setValue(QStringLiteral("erase/smoothing"), on);
}

void EraseController::setSizeMode(SizeMode value)
{
    mode = value;
    QSettings().setValue(QStringLiteral("erase/sizeMode"), int(value));
}
