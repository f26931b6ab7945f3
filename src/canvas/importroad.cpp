// The import road: files and folders become board items. The decoder reads
// every picture's size and frame count from its header before anything is
// decoded, so that pictures too large to hold are refused without allocating
// their pixels.
#include "canvas/importroad.h"

#include "board/progressoverlay.h"
#include "board/tvxcodec.h"
#include "canvas/imagecanvas.h"
#include "edit/importitemscommand.h"
#include "imaging/decodecost.h"
#include "imaging/mipchain.h"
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
// A single picture whose decode takes more memory than this goes to a worker,
// which makes its levels too: eight bytes a pixel at the decode's peak, where
// a picture's levels are no longer made on the GUI thread.
constexpr qint64 kForegroundDecodeBytes = 8 * PixelTiers::levelsAtOnceMaxPixels;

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

QString importText(const char *text, int n = -1)
{
    return QCoreApplication::translate("ImportRoad", text, nullptr, n);
}

// The first few entries of a list, and how many more there are.
QString shortList(const QStringList &entries, const QString &separator)
{
    constexpr int kShown = 4;
    QString text = entries.mid(0, kShown).join(separator);
    if (entries.size() > kShown)
        text += QCoreApplication::translate("ImportRoad", " and %n more", nullptr, int(entries.size() - kShown));
    return text;
}

// What the import's progress says is being read: the file's name, shortened
// in its middle when long, and in a batch its place.
QString readingCaption(const QString &path, int index, int count)
{
    constexpr qsizetype kMaxName = 48;
    QString name = QFileInfo(path).fileName();
    if (name.size() > kMaxName)
        name = name.left(kMaxName / 2 - 1) + QChar(0x2026) + name.right(kMaxName / 2);
    if (count == 1)
        return QCoreApplication::translate("ImportRoad", "Reading %1…").arg(name);
    return QCoreApplication::translate("ImportRoad", "Reading %1 (%2 of %3)…")
        .arg(name, QString::number(index + 1), QString::number(count));
}

bool isImportedBoardFile(const QString &path)
{
    return path.endsWith(QLatin1String(".tvx"), Qt::CaseInsensitive)
           || path.endsWith(QLatin1String(".bee"), Qt::CaseInsensitive);
}

// Files that may hold an animation. Decoding all its frames takes long, so
// such a file is always read on a worker thread, even alone.
bool mayBeAnimation(const QString &path)
{
    const QString suffix = ImageDecoder::suffixOf(path);
    return suffix == QLatin1String("gif") || suffix == QLatin1String("webp") || suffix == QLatin1String("avif");
}

} // namespace

struct ImportRoad::Prefetched
{
    ImageDecoder::FileRead read;
    // The frames of an animation within the limits; empty otherwise.
    bool hasFrames = false;
    AnimatedImageItem::DecodedFrames frames;
    // The levels of a picture decoded whole, level 0 its pixels.
    std::vector<QImage> levels;
};

// Reads and decodes one picture of an import on a worker thread: every frame
// of an animation within the limits; a still picture reduced where it can
// be, otherwise, when asked (a single large picture; a batch would hold
// several full pictures waiting), in full.
ImportRoad::Prefetched ImportRoad::readAhead(const QString &path, int maxDim, bool full,
                                             const std::function<void(int done, int total)> &frames)
{
    Prefetched out;
    ImageDecoder::FileRead &read = out.read;
    read = ImageDecoder::readFileAhead(path, maxDim);
    if (read.probe.animated) {
        // One beyond the limits is refused on the GUI thread, with its hint.
        if (ImageDecoder::checkLimits(read.probe) == ImageDecoder::Refusal::None) {
            out.frames = AnimatedImageItem::decodeFile(path, frames);
            out.hasFrames = true;
        }
        return out;
    }
    // A still picture refused for its decoding cost is told on the GUI
    // thread too; nothing of it is decoded here.
    const QString suffix = ImageDecoder::suffixOf(path);
    if (full && read.opened && !read.decoded.isReduced()
        && DecodeCost::withinBudget(DecodeCost::peakBytes(read.bytes, suffix)))
        read.decoded = ImageDecoder::decode(read.bytes, true, suffix);
    // Its levels too: made on the GUI thread, they would hold the window.
    if (!read.decoded.isReduced() && !read.decoded.image.isNull()) {
        try {
            out.levels = MipChain::build(read.decoded.image);
        } catch (...) {
            out.levels.clear();
        }
    }
    return out;
}

// Holds the notes of an import until its outermost part ends.
class ImportRoad::NoteScope
{
public:
    explicit NoteScope(ImportRoad &road)
        : road(road)
    {
        ++road.noteScopes;
    }
    ~NoteScope()
    {
        if (--road.noteScopes == 0)
            road.tellNotes();
    }
    NoteScope(const NoteScope &) = delete;
    NoteScope &operator=(const NoteScope &) = delete;

private:
    ImportRoad &road;
};

void ImportRoad::note(Note entry)
{
    if (!entry.incomplete)
        qCWarning(lcImport, "Could not import %s: %s", qPrintable(entry.file), qPrintable(entry.reason));
    notes.push_back(std::move(entry));
}

void ImportRoad::noteRefusal(const QString &path, const QString &reason)
{
    Note entry;
    entry.file = QFileInfo(path).fileName();
    if (entry.file.isEmpty())
        entry.file = path;
    entry.reason = reason;
    note(std::move(entry));
}

QString ImportRoad::undecodableReason(const QString &path, bool animated)
{
    const QFileInfo info(path);
    if (!info.exists())
        return importText("the file does not exist");
    if (!info.isFile() || !info.isReadable())
        return importText("the file cannot be opened");
    return animated ? importText("the animation cannot be read") : importText("not a picture that can be read");
}

void ImportRoad::tellNotes()
{
    std::vector<Note> told;
    told.swap(notes);
    if (told.empty())
        return;
    if (told.size() == 1) {
        const Note &only = told.front();
        if (only.hinted)
            return;
        QString text = only.ownToast;
        if (text.isEmpty()) {
            text = only.incomplete
                       ? importText("%1 is incomplete: the file ends before its picture does.").arg(only.file)
                       : importText("Could not import %1: %2.").arg(only.file, only.reason);
        }
        emit canvas.undoToastRequested(text);
        return;
    }
    QStringList refused;
    QStringList incomplete;
    for (const Note &entry : told) {
        if (entry.incomplete)
            incomplete << entry.file;
        else
            refused << importText("%1 (%2)").arg(entry.file, entry.reason);
    }
    QStringList parts;
    if (!refused.isEmpty())
        parts << importText("Could not import %n file(s): ", int(refused.size()))
                     + shortList(refused, QStringLiteral("; ")) + QLatin1Char('.');
    if (!incomplete.isEmpty())
        parts << importText("Incomplete, the file ending before its picture does: ")
                     + shortList(incomplete, QStringLiteral(", ")) + QLatin1Char('.');
    emit canvas.undoToastRequested(parts.join(QLatin1Char(' ')));
}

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

namespace {

QString limitReason(const ImageDecoder::Probe &probe)
{
    return ImageDecoder::checkLimits(probe) == ImageDecoder::Refusal::AnimationTooLarge
               ? importText("an animation over 16384 pixels on a side")
               : importText("too large to hold in memory");
}

} // namespace

bool ImportRoad::acceptDecodeCost(const QString &path)
{
    // The decoder's own buffers count too, not only the finished picture.
    if (DecodeCost::withinBudget(DecodeCost::peakBytesOfFile(path)))
        return true;
    canvas.showToolHint(ImageDecoder::reasonText(ImageDecoder::Refusal::OverBudget), kHintMs);
    return false;
}

MovableImageItem *ImportRoad::createImportItem(const QString &path, int maxDim, Prefetched *ahead, bool &still)
{
    ImageDecoder::FileRead *prefetched = ahead ? &ahead->read : nullptr;
    const ImageDecoder::Probe probe = prefetched ? prefetched->probe : ImageDecoder::probeFile(path);
    still = !probe.animated;
    const auto refusedByLimits = [this, &path, &probe] {
        Note entry;
        entry.file = QFileInfo(path).fileName();
        entry.reason = limitReason(probe);
        entry.hinted = true;
        notes.push_back(std::move(entry));
    };
    if (probe.animated) {
        if (!acceptProbe(probe, true)) {
            refusedByLimits();
            return nullptr;
        }
        auto *animated = ahead && ahead->hasFrames ? new AnimatedImageItem(path, std::move(ahead->frames))
                                                   : new AnimatedImageItem(path);
        if (animated->tiers().sourceSize.isEmpty()) {
            noteRefusal(path, undecodableReason(path, true));
            delete animated;
            return nullptr;
        }
        return animated;
    }

    if (!acceptProbe(probe, false)) {
        refusedByLimits();
        return nullptr;
    }
    if (!acceptDecodeCost(path)) {
        // The hint has been shown; the summary still names the file.
        Note entry;
        entry.file = QFileInfo(path).fileName();
        entry.reason = importText("too large to hold in memory");
        entry.hinted = true;
        notes.push_back(std::move(entry));
        return nullptr;
    }
    if (probe.noPictureData) {
        noteRefusal(path, importText("the file holds no picture data"));
        return nullptr;
    }
    const QString suffix = ImageDecoder::suffixOf(path);
    MovableImageItem *item = nullptr;
    if (prefetched) {
        if (prefetched->opened)
            item = bornColdItemFrom(path, prefetched->bytes, prefetched->decoded);
    } else if (maxDim > 0 && ImageDecoder::usesQtReader(suffix)) {
        bool opened = false;
        const QByteArray bytes = readWholeFile(path, opened);
        if (opened)
            item = bornColdItemFrom(path, bytes, TvxCodec::decodeBlobBornCold(bytes, maxDim, false, true, suffix));
    }
    if (!item) {
        const bool orient = ImageDecoder::usesQtReader(suffix);
        const QImage image = prefetched && !prefetched->decoded.image.isNull() ? prefetched->decoded.image
                                                                               : ImageDecoder::readFile(path, orient);
        if (image.isNull()) {
            noteRefusal(path, undecodableReason(path, false));
            return nullptr;
        }
        item = new MovableImageItem(image);
        if (ahead && !ahead->levels.empty()
            && ahead->levels.front().cacheKey() == item->tiers().displayImage.cacheKey())
            item->setMipChain(std::move(ahead->levels));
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
    if (probe.truncated) {
        Note entry;
        entry.file = QFileInfo(path).fileName();
        entry.incomplete = true;
        notes.push_back(std::move(entry));
    }
    return item;
}

void ImportRoad::addImageFile(const QString &path, QPointF scenePos)
{
    NoteScope scope(*this);
    const int maxDim = canvas.sourceCache() ? canvas.sourceCache()->bornColdMaxDim() : 0;
    bool still = true;
    MovableImageItem *item = createImportItem(path, maxDim, nullptr, still);
    if (!item)
        return;
    const double s = item->scale();
    item->setPos(scenePos
                 - QPointF(item->tiers().sourceSize.width() * s / 2.0, item->tiers().sourceSize.height() * s / 2.0));
    item->setZValue(canvas.nextTopZValue());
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
    NoteScope scope(*this);

    QStringList picturePaths;
    QStringList textPaths;
    for (const QUrl &url : urls) {
        if (!url.isLocalFile()) {
            noteRefusal(url.toDisplayString(), importText("not a file on this computer"));
            continue;
        }
        const QString path = url.toLocalFile();
        if (QFileInfo(path).isDir()) {
            // Hidden files and folders stay out, and links to folders are not
            // followed (they could loop, or lead anywhere on the disk).
            const qsizetype before = picturePaths.size();
            QDirIterator it(path, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString file = it.next();
                if (ImageDecoder::pictureSuffixes().contains(ImageDecoder::suffixOf(file)))
                    picturePaths << file;
            }
            if (picturePaths.size() == before)
                noteRefusal(path, importText("the folder holds no pictures"));
            continue;
        }
        const QString suffix = ImageDecoder::suffixOf(path);
        if (ImageDecoder::pictureSuffixes().contains(suffix))
            picturePaths << path;
        else if (ImageDecoder::textSuffixes().contains(suffix))
            textPaths << path;
        else if (isImportedBoardFile(path))
            noteRefusal(path, importText("a board: open it with File ▸ Open"));
        else
            noteRefusal(path, importText("not a picture or text file"));
    }

    if (!textPaths.isEmpty()) {
        canvas.scene()->clearSelection();
        std::vector<MovableImageItem *> texts;
        MovableTextItem *previous = nullptr;
        for (const QString &path : std::as_const(textPaths)) {
            const QString text = ImageDecoder::readTextFile(path).text;
            if (text.isNull()) {
                Note entry;
                entry.file = QFileInfo(path).fileName();
                entry.reason = importText("unreadable, or over 1 MB");
                entry.ownToast =
                    ImageCanvas::tr("Could not read %1 (text files over 1 MB are skipped)").arg(entry.file);
                note(std::move(entry));
                continue;
            }
            if (text.isEmpty()) {
                noteRefusal(path, importText("the file holds no text"));
                continue;
            }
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
    // One picture is placed at once, unless it is large or may be an
    // animation: that one decodes on a worker thread like the pictures of a
    // batch, the progress showing and the window drawing meanwhile.
    if (picturePaths.size() == 1 && !mayBeAnimation(picturePaths.front())
        && (ImageDecoder::isSvgSuffix(ImageDecoder::suffixOf(picturePaths.front()))
            || DecodeCost::peakBytesOfFile(picturePaths.front()) <= kForegroundDecodeBytes)) {
        addImageFile(picturePaths.front(), scenePos);
        return;
    }

    const int n = int(picturePaths.size());
    cancelRequested = false;
    progress->startCountMode(n);
    progress->setCountCaption(readingCaption(picturePaths.front(), 0, n));
    // The bar follows an animation's frames as they decode, so one long
    // animation does not sit at 0 % until it is done.
    StepProgress steps(progress, n);
    emit canvas.importStarted();

    // Animations, and while reduced decoding is on every picture, are
    // decoded on worker threads while this thread creates the items in
    // order; a small window bounds the memory held by results waiting to be
    // taken.
    QThreadPool *pool = ImageDecoder::reducedDecodePool();
    const int window = std::max(2, pool->maxThreadCount() * 2);
    std::deque<QFuture<Prefetched>> ahead;
    int nextAhead = 0;
    auto fillAhead = [&](int from) {
        nextAhead = std::max(nextAhead, from);
        while (nextAhead < n && int(ahead.size()) < window) {
            const QString path = picturePaths[nextAhead];
            // Only what may be decoded at all is decoded ahead (the worker
            // checks an animation's limits itself); a single picture in any
            // format but a drawing's, which is drawn here.
            const QString suffix = ImageDecoder::suffixOf(path);
            if (mayBeAnimation(path)
                || ((n == 1 ? !ImageDecoder::isSvgSuffix(suffix) : maxDim > 0 && ImageDecoder::usesQtReader(suffix))
                    && DecodeCost::withinBudget(DecodeCost::peakBytesOfFile(path))))
                ahead.push_back(
                    QtConcurrent::run(pool, &ImportRoad::readAhead, path, maxDim, n == 1, steps.reporter(nextAhead)));
            else
                ahead.push_back(QFuture<Prefetched>());
            ++nextAhead;
        }
    };

    QList<MovableImageItem *> created;
    bool anyStill = false;
    for (int i = 0; i < n && !cancelRequested; ++i) {
        progress->setCountCaption(readingCaption(picturePaths[i], i, n));
        fillAhead(i);
        Prefetched prefetched;
        bool hasPrefetch = false;
        if (!ahead.empty()) {
            QFuture<Prefetched> future = std::move(ahead.front());
            ahead.pop_front();
            if (future.isValid()) {
                // The window goes on drawing, and Cancel stays live, while a
                // single large picture or an animation decodes; a batch of
                // pictures takes its events between pictures.
                if ((n == 1 || mayBeAnimation(picturePaths[i])) && !future.isFinished()) {
                    QFutureWatcher<Prefetched> watcher;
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
            // On top of the board, each above the one before.
            item->setZValue(canvas.nextTopZValue());
            canvas.addItemToScene(item);
            created << item;
            anyStill = anyStill || still;
        }
        steps.stepDone(i);
        QCoreApplication::processEvents();
    }
    // Results nobody will take (a cancel) finish on their own; they hold no
    // reference to the board.
    for (QFuture<Prefetched> &future : ahead)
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
