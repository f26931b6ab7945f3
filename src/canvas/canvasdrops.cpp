#include "canvas/canvasdrops.h"

#include "canvas/clipboardoperations.h"
#include "canvas/imagecanvas.h"
#include "imaging/decodecost.h"
#include "imaging/imagedecoder.h"
#include "transfer/mimeimage.h"
#include "transfer/transferlog.h"
#include "transfer/tvxfragment.h"
#include "transfer/webdownloads.h"
#include "transfer/webdrophandler.h"

#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QTimer>

#include <memory>
#include <optional>

namespace {

const QString kFragmentMime = QLatin1String(TvxFragment::kMimeType);
constexpr int kRefusalHintMs = 5000;

// Files and pictures are always taken as copies: a source that honours Move
// (a file manager) would delete the user's originals once the drop is done.
void acceptAsCopy(QDropEvent *event)
{
    const bool copyOffered = event->possibleActions() & Qt::CopyAction;
    event->setDropAction(copyOffered || !(event->possibleActions() & Qt::LinkAction) ? Qt::CopyAction : Qt::LinkAction);
    event->accept();
}

// A drag that can only move its files is not taken at all.
bool onlyMoves(const QDropEvent *event)
{
    const Qt::DropActions offered = event->possibleActions();
    return (offered & Qt::MoveAction) && !(offered & (Qt::CopyAction | Qt::LinkAction));
}

QString unreadableDropNotice()
{
    return QCoreApplication::translate("ImageCanvas", "The dropped data holds no picture that can be read.");
}

bool isBoardFile(const QString &path)
{
    return path.endsWith(QLatin1String(".tvx"), Qt::CaseInsensitive)
           || path.endsWith(QLatin1String(".bee"), Qt::CaseInsensitive);
}

// Every character that is not a letter, a digit, "-" or "." becomes "_".
QString dumpNameFor(const QString &format)
{
    QString out = format;
    for (QChar &c : out) {
        const bool ascii = c.unicode() < 128;
        const bool keep =
            ascii ? (c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('.')) : c.isLetterOrNumber();
        if (!keep)
            c = QLatin1Char('_');
    }
    return out;
}

} // namespace

CanvasDrops::CanvasDrops(ImageCanvas &canvas)
    : QObject(&canvas)
    , canvas(canvas)
{}

bool CanvasDrops::canAcceptDropMime(const QMimeData *mime)
{
    if (!mime)
        return false;
    return mime->hasFormat(kFragmentMime) || mime->hasUrls() || WebDropHandler::canHandle(mime) || mime->hasImage();
}

// Drags from other processes have no source object; one that has a source in
// this window would only drop the window's own items onto themselves.
bool CanvasDrops::fromThisWindow(const QObject *source) const
{
    if (!source)
        return false;
    if (source == &canvas || source == canvas.viewport())
        return true;
    for (const QWidget *w = canvas.window(); w; w = w->parentWidget()) {
        if (source == w)
            return true;
    }
    return false;
}

void CanvasDrops::dragEnter(QDragEnterEvent *event)
{
    // Every drag that enters is a new one as far as the notices go.
    lockNoticeGiven = false;
    moveNoticeGiven = false;
    if (canvas.isReadOnly()) {
        refuseLocked(event);
        return;
    }
    qCDebug(lcDragIn) << "enter, formats:" << event->mimeData()->formats();
    if (fromThisWindow(event->source())) {
        event->ignore();
        return;
    }
    if (onlyMoves(event)) {
        refuseMoveOnly(event);
        return;
    }
    if (ImageCanvas::canAcceptDropMime(event->mimeData()))
        acceptAsCopy(event);
}

void CanvasDrops::dragMove(QDragMoveEvent *event)
{
    if (canvas.isReadOnly()) {
        refuseLocked(event);
        return;
    }
    if (fromThisWindow(event->source())) {
        event->ignore();
        return;
    }
    if (onlyMoves(event)) {
        refuseMoveOnly(event);
        return;
    }
    if (canAcceptDropMime(event->mimeData()))
        acceptAsCopy(event);
}

// Taking a drag that can only move would let its source delete the user's
// originals; such a drag is refused, with one notice per drag.
void CanvasDrops::refuseMoveOnly(QDropEvent *event)
{
    event->ignore();
    if (moveNoticeGiven || !canAcceptDropMime(event->mimeData()))
        return;
    moveNoticeGiven = true;
    emit canvas.undoToastRequested(QCoreApplication::translate(
        "ImageCanvas", "The board takes copies, and this drag can only move its files: drag them as a copy."));
}

// A drag the canvas refuses while it hovers never gets to drop here, so a
// locked canvas tells why at the first refusal of a drag it would otherwise
// take, and only once for that drag (the drop of a drag that got through
// before the lock came does not tell it again).
void CanvasDrops::refuseLocked(QDropEvent *event)
{
    event->ignore();
    if (lockNoticeGiven || fromThisWindow(event->source()) || !canAcceptDropMime(event->mimeData()))
        return;
    lockNoticeGiven = true;
    canvas.readOnlyBlocked();
}

void CanvasDrops::dumpFormats(const QMimeData *mime) const
{
    const QString folder = qEnvironmentVariable("TAVOLIX_DRAGIN_DUMP");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    int number = 0;
    for (const QString &format : mime->formats()) {
        if (format == QLatin1String("application/x-qt-image"))
            continue;
        const QString path = QDir(folder).filePath(
            QStringLiteral("%1_%2.bin").arg(number++, 2, 10, QLatin1Char('0')).arg(dumpNameFor(format)));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            continue;
        const QByteArray bytes = mime->data(format);
        file.write(bytes);
        qCInfo(lcDragIn) << "dumped" << format << bytes.size() << "bytes to" << path;
    }
}

void CanvasDrops::drop(QDropEvent *event)
{
    if (canvas.isReadOnly()) {
        refuseLocked(event);
        return;
    }
    if (fromThisWindow(event->source())) {
        event->ignore();
        return;
    }
    if (onlyMoves(event)) {
        refuseMoveOnly(event);
        return;
    }
    const QMimeData *mime = event->mimeData();
    dumpFormats(mime);
    const QPointF pos = canvas.mapToScene(event->position().toPoint());
    ImageCanvas *target = &canvas;

    // Items copied in a window of this program; a fragment of another program
    // or version is looked at as the other kinds of data instead. Their
    // pictures (a big one takes a second) decode on a worker.
    if (mime->hasFormat(kFragmentMime)) {
        const QByteArray bytes = mime->data(kFragmentMime);
        if (TvxFragment::decode(bytes)) {
            acceptAsCopy(event);
            ClipboardOperations::dropCopiedItems(*target, pos, bytes);
            return;
        }
    }

    if (WebDropHandler::canHandle(mime)) {
        // A large picture decodes on a worker thread, the download pill
        // showing, while the window goes on drawing.
        const WebDropHandler::LocalBytes offered = WebDropHandler::localBytes(mime);
        const qint64 peak = DecodeCost::peakBytes(offered.bytes);
        if (peak > WebDownloads::backgroundDecodeBytes && DecodeCost::withinBudget(peak)) {
            event->acceptProposedAction();
            canvas.webDownloads().decodeAndPlace(offered.bytes, offered.source, pos, ContentPlacement::Step::Import);
            return;
        }
        WebDropHandler::LocalImage local = WebDropHandler::extractLocal(mime);
        if (local.refusal != ImageDecoder::Refusal::None) {
            // Found, but too large to hold: neither placed nor downloaded.
            acceptAsCopy(event);
            canvas.showToolHint(ImageDecoder::reasonText(local.refusal), kRefusalHintMs);
            return;
        }
        if (!local.image.isNull()) {
            acceptAsCopy(event);
            QTimer::singleShot(0, target, [target, image = local.image, source = local.source, pos] {
                if (!target->readOnlyBlocked())
                    target->addWebImage(image, source, pos);
            });
            return;
        }
        if (!local.source.isEmpty()) {
            canvas.startWebImageDownload(local.source, pos);
            acceptAsCopy(event);
            return;
        }
    }

    if (mime->hasUrls()) {
        const QList<QUrl> urls = mime->urls();
        for (const QUrl &url : urls) {
            if (url.isLocalFile() && isBoardFile(url.toLocalFile())) {
                acceptAsCopy(event);
                QTimer::singleShot(0, target,
                                   [target, path = url.toLocalFile()] { emit target->tvxFileDropped(path); });
                return;
            }
        }
        acceptAsCopy(event);
        QTimer::singleShot(0, this, [this, urls, pos] { runDroppedImport(urls, pos); });
        return;
    }

    if (mime->hasImage()) {
        ImageDecoder::Refusal refusal = ImageDecoder::Refusal::None;
        const QImage image = MimeImage::rasterImageFromMime(mime, &refusal);
        qCDebug(lcDragIn) << "raster drop, decoded size:" << image.size();
        if (refusal != ImageDecoder::Refusal::None) {
            acceptAsCopy(event);
            canvas.showToolHint(ImageDecoder::reasonText(refusal), kRefusalHintMs);
            return;
        }
        if (!image.isNull()) {
            acceptAsCopy(event);
            QTimer::singleShot(0, target, [target, image, pos] {
                if (!target->readOnlyBlocked())
                    target->addWebImage(image, QStringLiteral("(dropped image)"), pos);
            });
            return;
        }
    }
    event->ignore();
    // The canvas took this drag while it hovered, so the user expects
    // something to happen: say why nothing does.
    if (canAcceptDropMime(mime))
        emit canvas.undoToastRequested(unreadableDropNotice());
}

void CanvasDrops::runDroppedImport(const QList<QUrl> &urls, QPointF scenePos)
{
    if (importRunning) {
        queue.push_back({urls, scenePos});
        return;
    }
    importRunning = true;
    canvas.importPaths(urls, scenePos);
    importRunning = false;
    if (queue.empty())
        return;
    QueuedDropImport next = std::move(queue.front());
    queue.pop_front();
    QTimer::singleShot(0, this, [this, next] { runDroppedImport(next.urls, next.pos); });
}
