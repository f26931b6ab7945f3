/*
 * Drags board pictures out as files in two stages: item state is read on the calling thread, then
 * PNG encoding runs on pool workers that get only copied images and bytes. startDrag sweeps the
 * root, makes a folder named by process id and time, lets payloadsFor gather the bytes and
 * writePayloads store them, and offers the URLs of what was written. An item's own kept bytes are
 * preferred to encoding its pixels again. Payloads and paths run index for index with the picture
 * items, a failure being an empty entry and not a missing one. Suffixes are settled from the
 * bytes, both when preparing and when writing.
 */
#include "transfer/canvasdragexport.h"

#include "imaging/avifreader.h"
#include "imaging/imagedecoder.h"
#include "items/animatedimageitem.h"
#include "items/movableimageitem.h"
#include "transfer/transferlog.h"

#include <QApplication>
#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDrag>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QImageReader>
#include <QMimeData>
#include <QPixmap>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QThreadPool>
#include <QUrl>
#include <QWidget>
#include <QtConcurrent/QtConcurrentRun>

namespace {

using CanvasDragExport::Payload;

// One day in milliseconds: 24 * 60 * 60 * 1000.
constexpr qint64 kStaleMs = 86400000;

// What one item yields before any encoding. Either payload is filled and ready, or pixels or
// keptBytes hold the source of a PNG, or all three are empty and the item gives no file. It holds
// values and no item pointer, so a worker can use it without touching the scene.
struct PreparedPayload
{
    Payload payload;
    QImage pixels;
    // A cold picture's kept bytes, decoded by the worker that encodes the
    // PNG instead of on the GUI thread.
    QByteArray keptBytes;
    QString keptFormat;
    bool keptOrientation = false;
    // Set when the colour still has to be taken out; finishPayload does that on the worker, just
    // before encoding.
    bool greyscale = false;
    QString pngBaseName;
};

QString cacheLocation()
{
    // Qt returns an empty string when it knows no cache location; without the fallback the drag
    // root would become "/dragout" at the top of the file system.
    const QString location = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    return location.isEmpty() ? QDir::homePath() + QStringLiteral("/.cache/tavolix") : location;
}

// Kept format names come from boards and fragments, so they are outside
// input: only a known picture suffix of plain lower-case letters and digits
// may name a file.
bool isSafeSuffix(const QString &suffix)
{
    if (suffix.isEmpty() || suffix.size() > 5)
        return false;
    for (const QChar c : suffix) {
        // Upper case is refused too, so callers lower the name first: "PNG" fails here, "png" goes
        // on to the list of known suffixes.
        if (!((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'))))
            return false;
    }
    return ImageDecoder::pictureSuffixes().contains(suffix);
}

// The suffix of the picture format the bytes hold, told from their own
// signature; empty when they hold none that a file may be named after. A
// kept format name can be wrong (a board's record, a renamed file), and a
// receiver trusts the suffix: JPEG bytes must not arrive as a ".png".
QString contentSuffix(const QByteArray &bytes, const QString &claimed)
{
    QString suffix;
    if (AvifReader::isAvif(bytes)) {
        suffix = QStringLiteral("avif");
    } else if (bytes.startsWith("8BPS")) {
        suffix = QStringLiteral("psd");
    } else if (bytes.startsWith("#?RADIANCE") || bytes.startsWith("#?RGBE")) {
        suffix = QStringLiteral("hdr");
    } else if (bytes.startsWith(QByteArray("\x76\x2f\x31\x01", 4))) {
        suffix = QStringLiteral("exr");
    } else if (bytes.startsWith(QByteArray("\x1f\x8b", 2))) {
        // Compressed: only a drawing is kept that way.
        if (claimed == QLatin1String("svgz"))
            suffix = claimed;
    } else if (ImageDecoder::isSvgContent(bytes)) {
        suffix = QStringLiteral("svg");
    } else {
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        QByteArray format = QImageReader::imageFormat(&buffer);
        // TGA has no signature: only its reader, asked directly, knows it.
        if (format.isEmpty() && claimed == QLatin1String("tga")) {
            // The format detection above has already looked at the buffer, so the TGA reader is
            // put back to the first byte.
            buffer.seek(0);
            QImageReader reader(&buffer, "tga");
            // Keeps the reader to the TGA handler, so canRead() answers for that format alone and
            // not for another one found by probing.
            reader.setAutoDetectImageFormat(false);
            if (reader.canRead())
                format = "tga";
        }
        suffix = QString::fromLatin1(format).toLower();
        if (suffix == QLatin1String("jpeg"))
            suffix = QStringLiteral("jpg");
        else if (suffix == QLatin1String("tiff"))
            suffix = QStringLiteral("tif");
    }
    // Compares suffixes with the two spellings of JPEG and TIFF taken as one.
    const auto same = [](const QString &a, const QString &b) {
        const auto normal = [](const QString &x) {
            return x == QLatin1String("jpeg")   ? QStringLiteral("jpg")
                   : x == QLatin1String("tiff") ? QStringLiteral("tif")
                                                : x;
        };
        return normal(a) == normal(b);
    };
    // A claim that agrees with the bytes keeps its own spelling: JPEG bytes claimed as "jpeg" stay
    // "jpeg", while the same bytes claimed as "png" come out as "jpg".
    if (!suffix.isEmpty() && same(suffix, claimed) && isSafeSuffix(claimed))
        return claimed;
    // A format Qt recognises may still be missing from the known picture suffixes. The empty
    // result makes preparePayload fall back to a PNG and writePayloads skip the entry.
    return isSafeSuffix(suffix) ? suffix : QString();
}

QString animationSuffix(const QByteArray &bytes)
{
    // A WebP file starts with "RIFF", four bytes of size, then "WEBP" at offset 8, so fewer than
    // 12 bytes cannot hold the whole mark.
    if (bytes.size() >= 12 && bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP")
        return QStringLiteral("webp");
    if (bytes.size() >= 6 && (bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a")))
        return QStringLiteral("gif");
    if (AvifReader::isAvif(bytes))
        return QStringLiteral("avif");
    return {};
}

QString baseNameOr(const QGraphicsItem *item, const QString &fallback)
{
    const QString own = CanvasDragExport::baseNameForItem(item);
    return own.isEmpty() ? fallback : CanvasDragExport::sanitizeBaseName(own);
}

// Picks the cheapest faithful source for one item, in order: the animation's original bytes, the
// kept bytes of a still picture, then pixels to encode. It reads and may change the item
// (ensureMipChain), so it runs on the caller's thread and not on a worker. The index only numbers
// pictures without a name: index 1 gives "image_2".
PreparedPayload preparePayload(QGraphicsItem *graphicsItem, int index)
{
    PreparedPayload prepared;
    auto *item = qgraphicsitem_cast<MovableImageItem *>(graphicsItem);
    if (!item)
        return prepared;
    if (auto *animated = qgraphicsitem_cast<AnimatedImageItem *>(item)) {
        const QByteArray bytes = animated->rawGifData();
        const QString suffix = animationSuffix(bytes);
        if (!suffix.isEmpty()) {
            prepared.payload = {bytes, suffix, baseNameOr(item, QStringLiteral("animation_%1").arg(index + 1))};
            return prepared;
        }
    }
    // Lowered because isSafeSuffix accepts lower case only.
    const QString format = item->tiers().cachedImageFormat.toLower();
    // Kept bytes count only while they still reproduce the pixels, and go
    // out named after what they hold; bytes of no known format are encoded
    // as a PNG below instead.
    if (!item->isAnimated() && !item->greyscale && !item->tiers().cachedImageData.isEmpty()
        && item->tiers().cachedDataVersion == item->contentVersion && isSafeSuffix(format)) {
        // The recorded format passed the check above, but the bytes decide: a record of "png" over
        // JPEG bytes goes out as "jpg".
        const QString suffix = contentSuffix(item->tiers().cachedImageData, format);
        if (!suffix.isEmpty()) {
            prepared.payload = {item->tiers().cachedImageData, suffix,
                                baseNameOr(item, QStringLiteral("image_%1").arg(index + 1))};
            return prepared;
        }
    }
    QImage pixels;
    // An animation gets here only when its original bytes have no recognised signature; the frame
    // now showing then goes out as a still picture.
    if (item->isAnimated()) {
        pixels = item->currentFrameImage();
    } else {
        pixels = item->renderToImage(1.0);
        // A cold item with no rendered image hands over its kept bytes undecoded. This return
        // comes before the fallbacks below, which would otherwise do image work on this thread.
        if (pixels.isNull() && item->tiers().cold && !item->tiers().cachedImageData.isEmpty()) {
            prepared.keptBytes = item->tiers().cachedImageData;
            prepared.keptFormat = item->tiers().cachedImageFormat;
            prepared.keptOrientation = item->tiers().exifOrientation;
            prepared.greyscale = item->greyscale;
            prepared.pngBaseName = baseNameOr(item, QStringLiteral("image_%1").arg(index + 1));
            return prepared;
        }
        if (pixels.isNull())
            pixels = item->tiers().displayImage;
        // Last resort: the chain is built if need be, and its level 0 is taken. Pixels that are
        // still null leave the result empty, which later means no file.
        if (pixels.isNull()) {
            item->ensureMipChain();
            if (!item->tiers().mipChain.empty())
                pixels = item->mipImage(0);
        }
    }
    if (pixels.isNull())
        return prepared;
    prepared.pixels = pixels;
    prepared.greyscale = item->greyscale;
    prepared.pngBaseName = baseNameOr(item, QStringLiteral("image_%1").arg(index + 1));
    return prepared;
}

// Pixels (or a cold picture's kept bytes) that go out as a PNG.
bool needsEncoding(const PreparedPayload &prepared)
{
    return prepared.payload.bytes.isEmpty() && (!prepared.pixels.isNull() || !prepared.keptBytes.isEmpty());
}

// Runs on a pool thread, on a copy of the prepared data. Every failure that is noticed here ends
// as an empty payload, which writePayloads skips.
Payload finishPayload(const PreparedPayload &prepared)
{
    if (!prepared.payload.bytes.isEmpty())
        return prepared.payload;
    if (prepared.pixels.isNull() && prepared.keptBytes.isEmpty())
        return prepared.payload;
    // Nothing may escape: Qt would carry the exception over to waitForFinished() in payloadsFor,
    // and the wait cursor set there would never be restored.
    try {
        QImage source = prepared.pixels;
        if (source.isNull())
            source = ImageDecoder::decode(prepared.keptBytes, prepared.keptOrientation, prepared.keptFormat).image;
        if (source.isNull())
            return {};
        const QImage pixels = prepared.greyscale ? MovableImageItem::toGreyscale(source) : source;
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        pixels.save(&buffer, "PNG", -1);
        return {bytes, QStringLiteral("png"), prepared.pngBaseName};
    } catch (...) {
        return {};
    }
}

} // namespace

namespace CanvasDragExport {

QString dragRoot()
{
    return cacheLocation() + QStringLiteral("/dragout");
}

void sweepStaleDragFolders(const QString &root)
{
    QDir dir(root);
    if (!dir.exists())
        return;
    const qint64 cutoff = QDateTime::currentMSecsSinceEpoch() - kStaleMs;
    // Hidden and system entries are listed too, so broken links and other leftovers are also
    // cleared.
    const QFileInfoList entries = dir.entryInfoList(
        QDir::Dirs | QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo &entry : entries) {
        const QStringList parts = entry.fileName().split(QLatin1Char('-'), Qt::KeepEmptyParts);
        bool stale = false;
        bool pidOk = false;
        bool timeOk = false;
        qint64 stamp = 0;
        // startDrag names its folders "pid-milliseconds", so "4321-1700000000000" gives its age by
        // name. Anything else, such as "notes" or "a-b-c", is judged by its modification time.
        if (parts.size() == 2) {
            parts[0].toLongLong(&pidOk);
            stamp = parts[1].toLongLong(&timeOk);
        }
        if (pidOk && timeOk)
            stale = stamp < cutoff;
        else
            stale = entry.lastModified().toMSecsSinceEpoch() < cutoff;
        if (!stale)
            continue;
        // A link is removed itself, never what it points to.
        const bool removed = entry.isDir() && !entry.isSymLink() ? QDir(entry.absoluteFilePath()).removeRecursively()
                                                                 : QFile::remove(entry.absoluteFilePath());
        qCWarning(lcDragOut) << "swept stale drag entry" << entry.absoluteFilePath() << (removed ? "ok" : "FAILED");
    }
}

QString sanitizeBaseName(const QString &name)
{
    static const QRegularExpression reserved(QStringLiteral("[\\\\/:*?\"<>|\\x00-\\x1F]"));
    QString out = name;
    out.replace(reserved, QStringLiteral("_"));
    // Trimmed before the test for dots, so that " .. " is caught as well and becomes "__".
    out = out.trimmed();
    // "." and ".." would name the folder itself or its parent.
    if (out == QLatin1String(".") || out == QLatin1String(".."))
        out.replace(QLatin1Char('.'), QLatin1Char('_'));
    return out.isEmpty() ? QStringLiteral("image") : out;
}

QString baseNameForItem(const QGraphicsItem *graphicsItem)
{
    const auto *item = qgraphicsitem_cast<const MovableImageItem *>(graphicsItem);
    if (!item)
        return {};
    if (!item->exportName.isEmpty())
        return item->exportName;
    // Pasted and downloaded pictures have no file name of their own: "clipboard" marks the one,
    // and a web or data address, in whatever letter case, the other.
    const QString &path = item->sourcePath;
    if (path.isEmpty() || path == QLatin1String("clipboard"))
        return {};
    for (const char *prefix : {"http://", "https://", "data:"}) {
        if (path.startsWith(QLatin1String(prefix), Qt::CaseInsensitive))
            return {};
    }
    // Only the last suffix goes: "trip.day1.jpg" gives "trip.day1".
    return QFileInfo(path).completeBaseName();
}

QList<Payload> payloadsFor(const QList<QGraphicsItem *> &items)
{
    QList<PreparedPayload> prepared;
    int needEncoding = 0;
    for (int i = 0; i < items.size(); ++i) {
        if (!qgraphicsitem_cast<MovableImageItem *>(items[i]))
            continue;
        // The position in the whole list is passed, other items included: a nameless picture after
        // one text item becomes "image_2".
        prepared << preparePayload(items[i], i);
        if (needsEncoding(prepared.back()))
            ++needEncoding;
    }
    QList<Payload> out;
    if (needEncoding == 0) {
        for (const PreparedPayload &p : std::as_const(prepared))
            out << p.payload;
        return out;
    }
    // The calling thread blocks in the loop below until the encoding is done, so the cursor tells
    // the user to wait.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QList<QFuture<Payload>> futures;
    for (const PreparedPayload &p : std::as_const(prepared)) {
        if (needsEncoding(p))
            futures << QtConcurrent::run(QThreadPool::globalInstance(), &finishPayload, p);
        else
            futures << QFuture<Payload>();
    }
    // Waiting in list order gives one entry per prepared picture, in the same order, whichever
    // worker finishes first.
    for (int i = 0; i < prepared.size(); ++i) {
        if (!futures[i].isValid()) {
            out << prepared[i].payload;
            continue;
        }
        futures[i].waitForFinished();
        out << (futures[i].resultCount() > 0 ? futures[i].result() : Payload{});
    }
    QApplication::restoreOverrideCursor();
    qCWarning(lcDragOut) << "encoded" << needEncoding << "PNG payload(s)";
    return out;
}

QStringList writePayloads(const QString &folder, const QList<Payload> &payloads)
{
    QStringList written;
    QSet<QString> used;
    // Links are resolved here and again for each file's parent below, so a cache location that is
    // itself reached through a link still compares equal.
    const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
    for (const Payload &payload : payloads) {
        // The empty entry goes in first and is filled only after a full write, so each early
        // continue leaves the result aligned with the payloads.
        written << QString();
        if (payload.bytes.isEmpty() || payload.suffix.isEmpty())
            continue;
        // Payloads come from our own preparation, but a name must never leave
        // the drag folder whatever it holds.
        const QString base = sanitizeBaseName(payload.baseName);
        // Named after what the bytes hold; bytes of no format that can be
        // told are not written at all.
        const QString suffix = contentSuffix(payload.bytes, payload.suffix.toLower());
        if (suffix.isEmpty()) {
            qCWarning(lcDragOut) << "not written: the bytes hold no known picture format" << payload.suffix;
            continue;
        }
        QString name = base + QLatin1Char('.') + suffix;
        // Three payloads named "cat" become "cat.png", "cat (1).png" and "cat (2).png". Only names
        // from this call are compared, so the folder should be a fresh one, as startDrag makes it.
        for (int counter = 1; used.contains(name); ++counter)
            name = QStringLiteral("%1 (%2).%3").arg(base).arg(counter).arg(suffix);
        used.insert(name);
        const QString path = folder + QLatin1Char('/') + name;
        if (QFileInfo(QFileInfo(path).absolutePath()).canonicalFilePath() != canonicalFolder)
            continue;
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) {
            qCWarning(lcDragOut) << "open for write failed:" << path << file.errorString();
            continue;
        }
        const qint64 count = file.write(payload.bytes);
        file.flush();
        file.close();
        // A file cut short, by a full disk for example, keeps its empty path and so is never
        // offered to a receiver.
        if (count != payload.bytes.size()) {
            qCWarning(lcDragOut) << "short write" << path << "want" << payload.bytes.size() << "wrote" << count;
            continue;
        }
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                            | QFileDevice::ReadOther);
        qCWarning(lcDragOut) << "wrote" << path << payload.bytes.size() << "bytes";
        written.back() = path;
    }
    return written;
}

bool startDrag(QWidget *source, const QList<QGraphicsItem *> &items)
{
    if (items.isEmpty())
        return false;
    const QString root = dragRoot();
    sweepStaleDragFolders(root);
    // The sweep reads the age from this name, so the form "pid-milliseconds" must change in both
    // places together.
    const QString folder =
        root
        + QStringLiteral("/%1-%2").arg(QCoreApplication::applicationPid()).arg(QDateTime::currentMSecsSinceEpoch());
    if (!QDir().mkpath(folder))
        return false;

    // Filtered by the same cast as in payloadsFor, so that pictures[i] is the item behind
    // paths[i].
    QList<MovableImageItem *> pictures;
    for (QGraphicsItem *item : items) {
        if (auto *picture = qgraphicsitem_cast<MovableImageItem *>(item))
            pictures << picture;
    }
    const QStringList paths = writePayloads(folder, payloadsFor(items));
    QList<QUrl> urls;
    MovableImageItem *chosen = nullptr;
    for (int i = 0; i < paths.size(); ++i) {
        if (paths[i].isEmpty())
            continue;
        urls << QUrl::fromLocalFile(paths[i]);
        // The first picture that was really written supplies the drag image, which may not be the
        // first one selected.
        if (!chosen)
            chosen = pictures.value(i);
    }
    if (urls.isEmpty()) {
        QDir(folder).removeRecursively();
        return false;
    }

    // The uri-list format ends each address with CR LF; the plain text copy separates them with a
    // bare line feed and has none at the end.
    QByteArray uriList;
    QByteArrayList plain;
    for (const QUrl &url : std::as_const(urls)) {
        const QByteArray encoded = url.toEncoded(QUrl::FullyEncoded);
        uriList += encoded + "\r\n";
        plain << encoded;
    }
    auto *mime = new QMimeData;
    mime->setData(QStringLiteral("text/uri-list"), uriList);
    mime->setData(QStringLiteral("text/plain"), plain.join('\n'));
    qCWarning(lcDragOut) << "mime text/uri-list bytes=" << uriList;

    QWidget *dragSource = source ? (source->window() ? source->window() : source) : nullptr;
    qCWarning(lcDragOut) << "QDrag source widget=" << (dragSource ? dragSource->metaObject()->className() : "null")
                         << "winId=" << (dragSource ? quint64(dragSource->winId()) : quint64(0));
    // On the heap and never deleted here: over X the receiving program asks
    // for the data only after the drop, when exec() has returned, and the
    // platform answers from this object and deletes it itself afterwards.
    // One on the stack would be gone by then and the receiver would get
    // every format empty.
    auto *drag = new QDrag(dragSource);
    // The drag takes ownership of the mime object here, so it is not deleted separately.
    drag->setMimeData(mime);
    if (chosen) {
        QImage thumb = chosen->thumbnailImage(128);
        if (chosen->greyscale)
            thumb = MovableImageItem::toGreyscale(thumb);
        if (!thumb.isNull()) {
            // A 400 x 200 picture becomes 128 x 64, and the hot spot (64, 32) keeps the pointer at
            // its centre.
            const QPixmap pixmap =
                QPixmap::fromImage(thumb.scaled(128, 128, Qt::KeepAspectRatio, Qt::SmoothTransformation));
            drag->setPixmap(pixmap);
            drag->setHotSpot(QPoint(pixmap.width() / 2, pixmap.height() / 2));
        }
    }
    qCWarning(lcDragOut) << "starting drag.exec() urls=" << urls.size() << "formats=" << mime->formats();
    // Blocks until the drop or a cancel, running events meanwhile. A move only reports back: the
    // board items are not removed here, and the written files stay in either case until a later
    // sweep.
    const Qt::DropAction action = drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::MoveAction);
    qCWarning(lcDragOut) << "drag.exec() returned action=" << int(action) << "target=" << drag->target();
    return action != Qt::IgnoreAction;
}

} // namespace CanvasDragExport
