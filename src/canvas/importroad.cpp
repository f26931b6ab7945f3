// The import road: files and folders become board items. The decoder reads
// every picture's size and frame count from its header before anything is
// decoded, so that pictures too large to hold are refused without allocating
// their pixels.
#include "canvas/importroad.h"

#include "board/progressoverlay.h"
#include "canvas/imagecanvas.h"
#include "edit/importitemscommand.h"
#include "imaging/decodecost.h"
#include "imaging/sourcecache.h"
#include "items/animatedimageitem.h"
#include "items/movableimageitem.h"
#include "items/skylinepacker.h"
#include "text/movabletextitem.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QFutureWatcher>
#include <QGraphicsScene>
#include <QLoggingCategory>
#include <QThreadPool>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <deque>
#include <utility>

Q_LOGGING_CATEGORY(lcImport, "tavolix.import")

namespace {

constexpr int kHintMs = 5000;
// A single picture whose decode takes more memory than this goes to a worker.
constexpr qint64 kForegroundDecodeBytes = qint64(64) * 1024 * 1024;

QByteArray readWholeFile(const QString &path, bool &opened)
{
    QFile file(path);
    opened = file.open(QIODevice::ReadOnly);
    return opened ? file.readAll() : QByteArray();
}

// A reduced item built from an already decoded result, keeping the file's
// bytes; null when the result is not reduced.
MovableImageItem *bornColdItemFrom(const QString &path, const QByteArray &bytes, const DecodedImage &decoded)
{
    if (!decoded.isReduced())
        return nullptr;
    auto *item = new MovableImageItem(decoded.fullSize, decoded.decodedFormat);
    item->mutableTiers().exifOrientation = true;
    item->setCachedImageData(bytes, ImageDecoder::suffixOf(path));
    if (!item->installBornCold(decoded.fullSize, decoded.decodedFormat, decoded.levels, decoded.floorLevel)) {
        delete item;
        return nullptr;
    }
    item->sourcePath = path;
    return item;
}

// Reads and decodes one picture of an import on a worker thread: reduced
// where it can be, otherwise, when asked (a single large picture; a batch
// would hold several full pictures waiting), in full.
ImageDecoder::FileRead readAhead(const QString &path, int maxDim, bool full)
{
    ImageDecoder::FileRead read = ImageDecoder::readFileAhead(path, maxDim);
    if (full && read.opened && !read.probe.animated && !read.decoded.isReduced())
        read.decoded = ImageDecoder::decode(read.bytes, true, ImageDecoder::suffixOf(path));
    return read;
}

} // namespace

ImportRoad::ImportRoad(ImageCanvas &canvas)
    : canvas(canvas)
    , progress(new ProgressOverlay(&canvas))
{
    QObject::connect(progress, &ProgressOverlay::cancelled, &canvas, [this] { cancelRequested = true; });
}

bool ImportRoad::isImageWithinRamBudget(QSize size, int frames)
{
    if (ImageCanvas::imageWithinRamBudget(size, frames))
        return true;
    canvas.showToolHint(ImageDecoder::reasonText(ImageDecoder::Refusal::OverBudget), kHintMs);
    return false;
}

bool ImportRoad::isAnimatedImportWithinLimits(QSize size, int frames)
{
    ImageDecoder::Probe probe;
    probe.size = size;
    probe.frameCount = frames;
    return acceptProbe(probe, true);
}

bool ImportRoad::acceptProbe(ImageDecoder::Probe probe, bool animated)
{
    probe.animated = animated;
    const ImageDecoder::Refusal refusal = ImageDecoder::checkLimits(probe);
    if (refusal == ImageDecoder::Refusal::None)
        return true;
    canvas.showToolHint(ImageDecoder::reasonText(refusal), kHintMs);
    return false;
}

bool ImportRoad::acceptDecodeCost(const QString &path)
{
    // The decoder's own buffers count too, not only the finished picture.
    if (DecodeCost::withinBudget(DecodeCost::peakBytesOfFile(path)))
        return true;
    canvas.showToolHint(ImageDecoder::reasonText(ImageDecoder::Refusal::OverBudget), kHintMs);
    return false;
}

MovableImageItem *ImportRoad::createImportItem(const QString &path, int maxDim, ImageDecoder::FileRead *prefetched,
                                               bool &still)
{
    const ImageDecoder::Probe probe = prefetched ? prefetched->probe : ImageDecoder::probeFile(path);
    still = !probe.animated;
    if (probe.animated) {
        if (!acceptProbe(probe, true))
            return nullptr;
        auto *animated = new AnimatedImageItem(path);
        if (animated->tiers().sourceSize.isEmpty()) {
            qCWarning(lcImport, "Could not import %s: the animation does not decode", qPrintable(path));
            delete animated;
            return nullptr;
        }
        return animated;
    }

    if (!acceptProbe(probe, false) || !acceptDecodeCost(path))
        return nullptr;
    const QString suffix = ImageDecoder::suffixOf(path);
    MovableImageItem *item = nullptr;
    if (prefetched) {
        if (prefetched->opened)
            item = bornColdItemFrom(path, prefetched->bytes, prefetched->decoded);
    } else if (maxDim > 0 && ImageDecoder::usesQtReader(suffix)) {
        bool opened = false;
        const QByteArray bytes = readWholeFile(path, opened);
        if (opened)
            item = bornColdItemFrom(path, bytes, ImageDecoder::decodeReduced(bytes, maxDim, false, true, suffix));
    }
    if (!item) {
        const bool orient = ImageDecoder::usesQtReader(suffix);
        const QImage image = prefetched && !prefetched->decoded.image.isNull() ? prefetched->decoded.image
                                                                               : ImageDecoder::readFile(path, orient);
        if (image.isNull()) {
            qCWarning(lcImport, "Could not import %s: not a picture that can be read", qPrintable(path));
            return nullptr;
        }
        item = new MovableImageItem(image);
        item->mutableTiers().exifOrientation = orient;
        item->sourcePath = path;
        if (!ImageDecoder::isSvgSuffix(suffix)) {
            bool opened = false;
            QByteArray bytes = prefetched && prefetched->opened ? prefetched->bytes : readWholeFile(path, opened);
            if (!bytes.isEmpty() || opened)
                item->setCachedImageData(bytes, suffix);
        }
    }
    if (probe.displayScale != 1.0)
        item->setScale(probe.displayScale);
    return item;
}

void ImportRoad::addImageFile(const QString &path, QPointF scenePos)
{
    const int maxDim = canvas.sourceCache() ? canvas.sourceCache()->bornColdMaxDim() : 0;
    bool still = true;
    MovableImageItem *item = createImportItem(path, maxDim, nullptr, still);
    if (!item)
        return;
    const double s = item->scale();
    item->setPos(scenePos
                 - QPointF(item->tiers().sourceSize.width() * s / 2.0, item->tiers().sourceSize.height() * s / 2.0));
    canvas.addItemToScene(item);
    if (still)
        canvas.scheduleAtlasRebuild();
    canvas.scene()->clearSelection();
    item->setSelected(true);
    canvas.pushUndo(new ImportItemsCommand(&canvas, {item}));
}

void ImportRoad::importPaths(const QList<QUrl> &urls, QPointF scenePos)
{
    if (canvas.readOnlyBlocked())
        return;

    QStringList picturePaths;
    QStringList textPaths;
    for (const QUrl &url : urls) {
        if (!url.isLocalFile())
            continue;
        const QString path = url.toLocalFile();
        if (QFileInfo(path).isDir()) {
            // Hidden files and folders stay out, and links to folders are not
            // followed (they could loop, or lead anywhere on the disk).
            QDirIterator it(path, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString file = it.next();
                if (ImageDecoder::pictureSuffixes().contains(ImageDecoder::suffixOf(file)))
                    picturePaths << file;
            }
            continue;
        }
        const QString suffix = ImageDecoder::suffixOf(path);
        if (ImageDecoder::pictureSuffixes().contains(suffix))
            picturePaths << path;
        else if (ImageDecoder::textSuffixes().contains(suffix))
            textPaths << path;
    }

    if (!textPaths.isEmpty()) {
        canvas.scene()->clearSelection();
        std::vector<MovableImageItem *> texts;
        MovableTextItem *previous = nullptr;
        for (const QString &path : std::as_const(textPaths)) {
            const QString text = ImageDecoder::readTextFile(path).text;
            if (text.isNull()) {
                emit canvas.undoToastRequested(ImageCanvas::tr("Could not read %1 (text files over 1 MB are skipped)")
                                                   .arg(QFileInfo(path).fileName()));
                continue;
            }
            if (text.isEmpty())
                continue;
            MovableTextItem *item = canvas.addTextItem(text, scenePos);
            item->sourcePath = path;
            if (previous) {
                const double top = previous->sceneBoundingRect().bottom() + 20.0 * canvas.textScreenScale();
                item->moveBy(0.0, top - item->sceneBoundingRect().top());
            }
            item->setSelected(true);
            texts.push_back(item);
            previous = item;
        }
        if (!texts.empty())
            canvas.pushUndo(new ImportItemsCommand(&canvas, std::move(texts)));
    }

    if (picturePaths.isEmpty())
        return;
    const int maxDim = canvas.sourceCache() ? canvas.sourceCache()->bornColdMaxDim() : 0;
    // One picture is placed at once, unless it is large: that one decodes on
    // a worker thread like the pictures of a batch, the progress showing and
    // the window drawing meanwhile.
    if (picturePaths.size() == 1
        && (maxDim <= 0 || !ImageDecoder::usesQtReader(ImageDecoder::suffixOf(picturePaths.front()))
            || DecodeCost::peakBytesOfFile(picturePaths.front()) <= kForegroundDecodeBytes)) {
        addImageFile(picturePaths.front(), scenePos);
        return;
    }

    const int n = int(picturePaths.size());
    cancelRequested = false;
    progress->startCountMode(n);
    emit canvas.importStarted();

    // While reduced decoding is on, the next pictures are decoded on worker
    // threads while this thread creates the items in order; a small window
    // bounds the memory held by results waiting to be taken.
    QThreadPool *pool = ImageDecoder::reducedDecodePool();
    const int window = maxDim > 0 ? std::max(2, pool->maxThreadCount() * 2) : 0;
    std::deque<QFuture<ImageDecoder::FileRead>> ahead;
    int nextAhead = 0;
    auto fillAhead = [&](int from) {
        nextAhead = std::max(nextAhead, from);
        while (nextAhead < n && int(ahead.size()) < window) {
            const QString path = picturePaths[nextAhead];
            // Only what may be decoded at all is decoded ahead.
            if (ImageDecoder::usesQtReader(ImageDecoder::suffixOf(path))
                && DecodeCost::withinBudget(DecodeCost::peakBytesOfFile(path)))
                ahead.push_back(QtConcurrent::run(pool, &readAhead, path, maxDim, n == 1));
            else
                ahead.push_back(QFuture<ImageDecoder::FileRead>());
            ++nextAhead;
        }
    };

    QList<MovableImageItem *> created;
    bool anyStill = false;
    for (int i = 0; i < n && !cancelRequested; ++i) {
        fillAhead(i);
        ImageDecoder::FileRead prefetched;
        bool hasPrefetch = false;
        if (!ahead.empty()) {
            QFuture<ImageDecoder::FileRead> future = std::move(ahead.front());
            ahead.pop_front();
            if (future.isValid()) {
                // The window goes on drawing, and Cancel stays live, while a
                // single large picture decodes; a batch takes its events
                // between pictures.
                if (n == 1 && !future.isFinished()) {
                    QFutureWatcher<ImageDecoder::FileRead> watcher;
                    QEventLoop loop;
                    QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
                    QObject::connect(progress, &ProgressOverlay::cancelled, &loop, &QEventLoop::quit);
                    watcher.setFuture(future);
                    if (!future.isFinished())
                        loop.exec();
                }
                if (cancelRequested)
                    break;
                prefetched = future.result();
                hasPrefetch = true;
            }
        }
        bool still = true;
        MovableImageItem *item = createImportItem(picturePaths[i], maxDim, hasPrefetch ? &prefetched : nullptr, still);
        if (item) {
            canvas.addItemToScene(item);
            created << item;
            anyStill = anyStill || still;
        }
        progress->updateCount(i + 1);
        QCoreApplication::processEvents();
    }
    // Results nobody will take (a cancel) finish on their own; they hold no
    // reference to the board.
    for (QFuture<ImageDecoder::FileRead> &future : ahead)
        future.cancel();
    progress->finish();
    emit canvas.importFinished();
    if (created.isEmpty())
        return;

    QList<QGraphicsItem *> items;
    for (MovableImageItem *item : std::as_const(created))
        items << item;
    const auto placed = arrangeItems(
        items, [](QGraphicsItem *item) { return item->sceneBoundingRect(); }, 0);
    QRectF block;
    for (int i = 0; i < placed.size(); ++i) {
        const QRectF rect(placed[i].second, placed[i].first->sceneBoundingRect().size());
        block = i == 0 ? rect : block.united(rect);
    }
    const QPointF shift = scenePos - block.center();
    for (const auto &[item, topLeft] : placed)
        item->setPos(item->pos() + (topLeft + shift - item->sceneBoundingRect().topLeft()));

    canvas.scene()->clearSelection();
    for (MovableImageItem *item : std::as_const(created))
        item->setSelected(true);
    if (anyStill)
        canvas.scheduleAtlasRebuild();
    canvas.pushUndo(new ImportItemsCommand(&canvas, std::vector<MovableImageItem *>(created.begin(), created.end())));
    if (n > 1)
        canvas.frameView(true);
}
