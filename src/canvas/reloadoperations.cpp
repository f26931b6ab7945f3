#include "canvas/reloadoperations.h"

#include "board/progressoverlay.h"
#include "canvas/imagecanvas.h"
#include "edit/reloaditemcommand.h"
#include "imaging/avifreader.h"
#include "imaging/imagedatabase.h"
#include "imaging/imagedecoder.h"
#include "imaging/metadataextractor.h"
#include "imaging/mipchain.h"
#include "items/animatedimageitem.h"
#include "items/movableimageitem.h"
#include "text/movabletextitem.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QFutureWatcher>
#include <QGraphicsScene>
#include <QHash>
#include <QImageReader>
#include <QPointer>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace ReloadOperations {

namespace {

bool isWebAddress(const QString &path)
{
    return path.startsWith(QLatin1String("http://")) || path.startsWith(QLatin1String("https://"));
}

QByteArray readFileForReload(const QString &path, bool *opened)
{
    QFile file(path);
    *opened = file.open(QIODevice::ReadOnly);
    return *opened ? file.readAll() : QByteArray();
}

ReloadItemCommand::Hooks hooksFor(ImageCanvas &canvas)
{
    ReloadItemCommand::Hooks hooks;
    hooks.pixelsChanged = [&canvas](MovableImageItem *item) { canvas.reloadItemInRenderer(item); };
    hooks.setHtml = [](MovableImageItem *item, const QString &html) {
        if (auto *text = qgraphicsitem_cast<MovableTextItem *>(item))
            text->setHtml(html);
    };
    return hooks;
}

// Reads and decodes an animation's file: any thread. No frames when the file
// cannot be read or decoded, or has grown into something that must not be.
AnimatedImageItem::DecodedFrames decodeAnimationFile(const QString &path,
                                                     const AnimatedImageItem::FrameProgress &progress)
{
    AnimatedImageItem::DecodedFrames out;
    bool opened = false;
    const QByteArray bytes = readFileForReload(path, &opened);
    if (!opened)
        return out;
    const AnimatedImageItem::Probe probe = AnimatedImageItem::probe(bytes);
    ImageDecoder::Probe limits;
    limits.animated = true;
    limits.size = probe.size;
    limits.frameCount = std::max(1, probe.frames);
    if (ImageDecoder::checkLimits(limits) != ImageDecoder::Refusal::None)
        return out;

    if (AvifReader::isAvif(bytes)) {
        const QList<AvifReader::Frame> read = AvifReader::readAnimated(bytes, progress);
        for (const AvifReader::Frame &frame : read) {
            out.frames.append(frame.image.convertToFormat(QImage::Format_RGBA8888));
            out.delays.append(frame.delayMs);
        }
    } else {
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, ImageDecoder::suffixOf(path).toLatin1());
        const int announced = std::max(0, reader.imageCount());
        while (reader.canRead()) {
            const QImage frame = reader.read();
            if (frame.isNull())
                break;
            out.frames.append(frame.convertToFormat(QImage::Format_RGBA8888));
            out.delays.append(std::max(20, reader.nextImageDelay()));
            if (progress)
                progress(int(out.frames.size()), announced);
        }
    }
    out.raw = bytes;
    return out;
}

// The animations among `items` that have a file to reload from, with their
// files' frames. Decoding every frame takes long: it runs on worker threads
// while the window goes on drawing with the import's progress showing, and
// refuses edits and file commands. An item that left the board meanwhile is
// not in the result.
QHash<AnimatedImageItem *, AnimatedImageItem::DecodedFrames> decodeAnimations(ImageCanvas &canvas,
                                                                              const QList<MovableImageItem *> &items)
{
    QList<QPointer<AnimatedImageItem>> animations;
    for (MovableImageItem *item : items) {
        auto *animated = qgraphicsitem_cast<AnimatedImageItem *>(item);
        if (animated && isReloadableSource(animated->sourcePath))
            animations.append(animated);
    }
    QHash<AnimatedImageItem *, AnimatedImageItem::DecodedFrames> out;
    if (animations.isEmpty())
        return out;
    ProgressOverlay *progress = canvas.progressOverlay();
    // The bar follows the frames as they decode, so one long animation does
    // not sit at 0 % until it is done; the caption says what is read.
    StepProgress steps(progress, int(animations.size()));
    QList<AnimatedImageItem::DecodeJob> jobs;
    for (qsizetype i = 0; i < animations.size(); ++i) {
        jobs.append([path = animations.at(i)->sourcePath, frames = steps.reporter(int(i))] {
            AnimatedImageItem::DecodedFrames decoded = decodeAnimationFile(path, frames);
            if (frames)
                frames(1, 1);
            return decoded;
        });
    }
    if (progress) {
        progress->startCountMode(int(jobs.size()));
        progress->setCountCaption(
            animations.size() == 1
                ? QCoreApplication::translate("ImageCanvas", "Reloading %1…")
                      .arg(QFileInfo(animations.front()->sourcePath).fileName())
                : QCoreApplication::translate("ImageCanvas", "Reloading %1 animations…").arg(animations.size()));
    }
    emit canvas.importStarted();
    QList<AnimatedImageItem::DecodedFrames> decoded =
        AnimatedImageItem::decodeWhileWaiting(jobs, QEventLoop::AllEvents);
    if (progress)
        progress->finish();
    emit canvas.importFinished();
    for (qsizetype i = 0; i < animations.size(); ++i) {
        if (AnimatedImageItem *item = animations.at(i).data(); item && item->scene() == canvas.scene())
            out.insert(item, std::move(decoded[i]));
    }
    return out;
}

// A still picture's file read again, on a worker thread: the new pixels as
// RGBA8888 with their levels and the file's bytes; and for a picture that
// had let its pixels go (a reload keeps the old ones for its undo), those
// pixels decoded from its kept bytes, with their levels.
struct StillRead
{
    QImage image; // null when the file cannot be read or is refused
    std::vector<QImage> levels;
    bool opened = false;
    QByteArray bytes;
    QImage restored;
    std::vector<QImage> restoredLevels;
};

// What a worker needs to read one picture again: copies, never the item.
struct StillJob
{
    quint64 serial = 0;
    QString path;
    bool exif = false;
    QByteArray keptBytes; // only for a picture whose pixels were let go
    QString keptFormat;
};

StillRead readStill(const StillJob &job)
{
    StillRead out;
    try {
        ImageDecoder::Probe probe = ImageDecoder::probeFile(job.path);
        probe.animated = false;
        if (ImageDecoder::checkLimits(probe) != ImageDecoder::Refusal::None)
            return out;
        QImage image = ImageDecoder::readFile(job.path, job.exif);
        if (image.isNull())
            return out;
        image.convertTo(QImage::Format_RGBA8888);
        if (image.format() != QImage::Format_RGBA8888)
            return out;
        out.levels = MipChain::build(image);
        out.image = std::move(image);
        if (!ImageDecoder::isSvgSuffix(ImageDecoder::suffixOf(job.path)))
            out.bytes = readFileForReload(job.path, &out.opened);
        if (!job.keptBytes.isEmpty()) {
            out.restored = ImageDecoder::decode(job.keptBytes, job.exif, job.keptFormat).image;
            if (!out.restored.isNull())
                out.restoredLevels = MipChain::build(out.restored);
        }
    } catch (...) {
        out = {};
    }
    return out;
}

// The still pictures among `items` that have a file to reload from, read
// again on worker threads while the window goes on drawing with the
// progress showing, refusing edits and file commands meanwhile. Keyed by the
// items' serials: an item that left the board meanwhile is not looked for.
QHash<quint64, StillRead> readStills(ImageCanvas &canvas, const QList<MovableImageItem *> &items)
{
    QList<StillJob> jobs;
    for (MovableImageItem *item : items) {
        if (!item->isStillPicture() || !isReloadableSource(item->sourcePath))
            continue;
        StillJob job;
        job.serial = item->itemSerial();
        job.path = item->sourcePath;
        job.exif = item->tiers().exifOrientation;
        if (item->tiers().cold) {
            job.keptBytes = item->tiers().cachedImageData;
            job.keptFormat = item->tiers().cachedImageFormat;
        }
        jobs.append(job);
    }
    QHash<quint64, StillRead> out;
    if (jobs.isEmpty())
        return out;
    QList<QFuture<StillRead>> running;
    for (const StillJob &job : std::as_const(jobs))
        running.append(QtConcurrent::run(ImageDecoder::reducedDecodePool(), readStill, job));
    ProgressOverlay *progress = canvas.progressOverlay();
    if (progress) {
        progress->startCountMode(int(jobs.size()));
        progress->setCountCaption(
            jobs.size() == 1 ? QCoreApplication::translate("ImageCanvas", "Reloading %1…")
                                   .arg(QFileInfo(jobs.front().path).fileName())
                             : QCoreApplication::translate("ImageCanvas", "Reloading %1 pictures…").arg(jobs.size()));
    }
    emit canvas.importStarted();
    for (qsizetype i = 0; i < running.size(); ++i) {
        QFuture<StillRead> &future = running[i];
        if (!future.isFinished()) {
            QFutureWatcher<StillRead> watcher;
            QEventLoop loop;
            QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
            watcher.setFuture(future);
            if (!future.isFinished())
                loop.exec();
        }
        future.waitForFinished();
        out.insert(jobs.at(i).serial, future.takeResult());
        if (progress)
            progress->updateCount(int(i) + 1);
    }
    if (progress)
        progress->finish();
    emit canvas.importFinished();
    return out;
}

bool buildAnimatedEntry(AnimatedImageItem *item, AnimatedImageItem::DecodedFrames decoded,
                        ReloadItemCommand::Entry &entry)
{
    if (decoded.frames.isEmpty())
        return false;
    entry.item = item;
    entry.animated = true;
    entry.oldFrames = item->frameImages();
    entry.oldDelays = item->frameDelays();
    entry.oldRaw = item->rawGifData();
    entry.newFrames = std::move(decoded.frames);
    entry.newDelays = std::move(decoded.delays);
    entry.newRaw = std::move(decoded.raw);
    ReloadItemCommand::apply(entry, true, {});
    return true;
}

// The file's text replaces the item's, in the look of its first character
// and paragraph.
bool buildTextEntry(MovableTextItem *item, const QString &path, ReloadItemCommand::Entry &entry)
{
    const ImageDecoder::TextFile file = ImageDecoder::readTextFile(path);
    if (file.refusal != ImageDecoder::Refusal::None || file.text.isNull())
        return false;
    entry.item = item;
    entry.text = true;
    entry.oldHtml = item->html();
    item->setTextKeepingStyle(file.text);
    entry.newHtml = item->html();
    return true;
}

bool buildPictureEntry(MovableImageItem *item, const QString &path, StillRead read, ReloadItemCommand::Entry &entry)
{
    if (read.image.isNull())
        return false;
    // The old pixels must be whole for undo to bring them back: those read
    // with the file when they still match, else restored here.
    if (item->tiers().cold && !read.restored.isNull())
        item->installRehydrated(read.restored, read.restoredLevels);
    if (item->tiers().cold)
        item->rehydrateNow();
    if (item->tiers().cold || item->tiers().displayImage.isNull())
        return false;

    entry.item = item;
    entry.oldImage = item->tiers().displayImage;
    // Bytes that no longer match the pixels (an edited picture) are not
    // worth keeping: they could not restore these pixels.
    if (item->tiers().cachedDataVersion == item->contentVersion) {
        entry.oldBytes = item->tiers().cachedImageData;
        entry.oldFormat = item->tiers().cachedImageFormat;
    }
    entry.newImage = read.image;
    if (read.opened) {
        entry.newBytes = read.bytes;
        entry.newFormat = ImageDecoder::suffixOf(path);
    }
    ReloadItemCommand::apply(entry, true, {});
    // The levels came with the file.
    if (!read.levels.empty() && read.levels.front().cacheKey() == item->tiers().displayImage.cacheKey())
        item->setMipChain(std::move(read.levels));
    return true;
}

// Reads the item's file again and applies it; false leaves the item as it was.
// An animation takes its frames from `animations`, a still picture its
// pixels from `stills`, both read beforehand.
bool buildReloadEntry(MovableImageItem *item, QHash<AnimatedImageItem *, AnimatedImageItem::DecodedFrames> &animations,
                      QHash<quint64, StillRead> &stills, ReloadItemCommand::Entry &entry)
{
    const QString path = item->sourcePath;
    if (!isReloadableSource(path))
        return false;
    if (auto *animated = qgraphicsitem_cast<AnimatedImageItem *>(item))
        return animations.contains(animated) && buildAnimatedEntry(animated, animations.take(animated), entry);
    if (auto *text = qgraphicsitem_cast<MovableTextItem *>(item))
        return buildTextEntry(text, path, entry);
    if (!item->hasPixels() || !stills.contains(item->itemSerial()))
        return false;
    return buildPictureEntry(item, path, stills.take(item->itemSerial()), entry);
}

void renewMetadata(ImageCanvas &canvas, MovableImageItem *item)
{
    canvas.imageDatabase().removeImage(item->uuid.toString(QUuid::WithoutBraces));
    canvas.imageDatabase().addImage(MetadataExtractor::extract(item));
}

// Whether the picture of this serial is still on the board.
bool onBoard(const ImageCanvas &canvas, quint64 serial)
{
    const QList<QGraphicsItem *> all = canvas.scene()->items();
    return std::any_of(all.cbegin(), all.cend(), [serial](QGraphicsItem *candidate) {
        const auto *item = qgraphicsitem_cast<MovableImageItem *>(candidate);
        return item && item->itemSerial() == serial;
    });
}

QList<MovableImageItem *> selectedItemsToReload(const ImageCanvas &canvas)
{
    QList<MovableImageItem *> items;
    const QList<QGraphicsItem *> selected = canvas.scene()->selectedItems();
    for (QGraphicsItem *candidate : selected) {
        if (auto *item = qgraphicsitem_cast<MovableImageItem *>(candidate))
            items.append(item);
    }
    return items;
}

} // namespace

bool isReloadableSource(const QString &path)
{
    if (path.isEmpty() || isWebAddress(path))
        return false;
    const QFileInfo info(path);
    return info.isAbsolute() && info.isFile();
}

QString missingSourceNote(const QList<QGraphicsItem *> &items)
{
    bool textMissing = false;
    bool otherMissing = false;
    for (QGraphicsItem *candidate : items) {
        auto *item = qgraphicsitem_cast<MovableImageItem *>(candidate);
        if (!item || item->sourcePath.isEmpty())
            continue;
        // Pasted, dropped and web pictures have no file to miss.
        const QFileInfo info(item->sourcePath);
        if (info.isRelative() || info.isFile())
            continue;
        if (item->isTextItem())
            textMissing = true;
        else
            otherMissing = true;
    }
    const auto tr = [](const char *text) { return QCoreApplication::translate("ImageCanvas", text); };
    if (textMissing && otherMissing)
        return tr("Could not locate originals, keeping existing content");
    if (textMissing)
        return tr("Could not locate original, keeping existing text");
    if (otherMissing)
        return tr("Could not locate original, keeping existing image");
    return QString();
}

void reloadItem(ImageCanvas &canvas, MovableImageItem *item)
{
    if (canvas.readOnlyBlocked() || !item)
        return;
    const QString note = missingSourceNote({item});
    if (!note.isNull())
        emit canvas.undoToastRequested(note);
    const bool animated = qgraphicsitem_cast<AnimatedImageItem *>(item) != nullptr;
    const quint64 serial = item->itemSerial();
    QHash<AnimatedImageItem *, AnimatedImageItem::DecodedFrames> animations = decodeAnimations(canvas, {item});
    // The item may have left the board while its frames decoded.
    if (animated && animations.isEmpty())
        return;
    QHash<quint64, StillRead> stills = readStills(canvas, {item});
    // Or while its pixels did.
    if (!stills.isEmpty() && !onBoard(canvas, serial))
        return;
    ReloadItemCommand::Entry entry;
    if (!buildReloadEntry(item, animations, stills, entry))
        return;
    if (!entry.text) {
        canvas.reloadItemInRenderer(item);
        canvas.scheduleAtlasRebuild();
        renewMetadata(canvas, item);
    }
    canvas.pushUndo(new ReloadItemCommand(hooksFor(canvas), {entry}));
    if (!entry.text)
        canvas.renderNow();
}

void reloadSelected(ImageCanvas &canvas)
{
    if (canvas.readOnlyBlocked() || !canvas.hasSelection())
        return;
    const QList<MovableImageItem *> items = selectedItemsToReload(canvas);
    const QList<QGraphicsItem *> asGraphics(items.cbegin(), items.cend());
    const QString note = missingSourceNote(asGraphics);
    if (!note.isNull())
        emit canvas.undoToastRequested(note);
    QHash<AnimatedImageItem *, AnimatedImageItem::DecodedFrames> animations = decodeAnimations(canvas, items);
    QHash<quint64, StillRead> stills = readStills(canvas, selectedItemsToReload(canvas));
    // What left the board while the animations or pictures decoded is not reloaded.
    const QList<MovableImageItem *> still = selectedItemsToReload(canvas);
    std::vector<ReloadItemCommand::Entry> entries;
    for (MovableImageItem *item : items) {
        if (!still.contains(item))
            continue;
        ReloadItemCommand::Entry entry;
        if (!buildReloadEntry(item, animations, stills, entry))
            continue;
        if (!entry.text) {
            canvas.reloadItemInRenderer(item);
            renewMetadata(canvas, item);
        }
        entries.push_back(std::move(entry));
    }
    if (entries.empty())
        return;
    canvas.scheduleAtlasRebuild();
    canvas.pushUndo(new ReloadItemCommand(hooksFor(canvas), std::move(entries)));
    canvas.renderNow();
}

bool canShowProperties(const ImageCanvas &canvas)
{
    const QList<MovableImageItem *> items = selectedItemsToReload(canvas);
    return std::any_of(items.cbegin(), items.cend(),
                       [](const MovableImageItem *item) { return !item->isTextItem() || !item->sourcePath.isEmpty(); });
}

QList<PropertiesTarget> propertiesTargets(ImageCanvas &canvas)
{
    QList<PropertiesTarget> targets;
    const QList<MovableImageItem *> items = selectedItemsToReload(canvas);
    for (MovableImageItem *item : items) {
        PropertiesTarget target;
        target.item = item;
        target.isText = item->isTextItem();
        const QString uuid = item->uuid.toString(QUuid::WithoutBraces);
        if (target.isText) {
            if (item->sourcePath.isEmpty())
                continue;
            const QFileInfo file(item->sourcePath);
            target.metadata.uuid = uuid;
            target.metadata.source_path = item->sourcePath;
            target.metadata.original_format = file.suffix().toLower();
            target.metadata.original_file_size = file.exists() ? file.size() : 0;
        } else {
            const std::optional<ImageMetadata> record = canvas.imageDatabase().getImage(uuid);
            if (!record)
                continue;
            target.metadata = *record;
            target.pixelSize = item->tiers().sourceSize;
        }
        const QRectF box = item->sceneBoundingRect();
        const QPoint inView = canvas.mapFromScene(QPointF(box.right(), box.top() + box.height() / 2.0));
        target.anchor = canvas.viewport()->mapToGlobal(inView);
        targets.append(target);
    }
    return targets;
}

} // namespace ReloadOperations
