#include "transfer/externalpaste.h"

#include "canvas/imagecanvas.h"
#include "canvas/importroad.h"
#include "canvas/separatemergeoperations.h"
#include "edit/placeditemscommand.h"
#include "imaging/decodecost.h"
#include "imaging/imagedecoder.h"
#include "items/animatedimageitem.h"
#include "items/movableimageitem.h"
#include "text/movabletextitem.h"
#include "text/tableitem.h"
#include "transfer/contentplacement.h"
#include "transfer/mimeimage.h"
#include "transfer/transferlog.h"
#include "transfer/webdownloads.h"
#include "transfer/webdrophandler.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGraphicsScene>
#include <QMimeData>
#include <QRegularExpression>
#include <QUndoStack>
#include <QUrl>

#include <memory>

namespace {

constexpr int kPasteRefusalHintMs = 5000;

bool pasteRest(ImageCanvas &canvas, const QMimeData *mime, QPointF p);
std::shared_ptr<QMimeData> copyOf(const QMimeData *mime);

// An animation's frames decode on a worker thread while the window goes on
// drawing. A refusal of its size is told (the clipboard's still picture
// would only be the same animation's first frame); bytes that hold no
// animation after all paste the rest of what was offered.
bool pasteAnimatedData(ImageCanvas &canvas, const QMimeData *mime, QPointF p)
{
    for (const char *format : {"image/gif", "image/webp", "image/avif"}) {
        const QString name = QLatin1String(format);
        if (!mime->hasFormat(name))
            continue;
        const QByteArray bytes = mime->data(name);
        if (!MimeImage::isAnimatedImageData(bytes))
            continue;
        const std::shared_ptr<QMimeData> offered = copyOf(mime);
        ImageCanvas *target = &canvas;
        canvas.webDownloads().decodeAnimationAndPlace(bytes, QStringLiteral("clipboard"), p,
                                                      ContentPlacement::Step::Paste,
                                                      [target, offered, p] { pasteRest(*target, offered.get(), p); });
        return true;
    }
    return false;
}

// What the clipboard offers, kept for a paste that goes on after the
// clipboard may have changed.
std::shared_ptr<QMimeData> copyOf(const QMimeData *mime)
{
    auto copy = std::make_shared<QMimeData>();
    const QString qtImage = QStringLiteral("application/x-qt-image");
    for (const QString &format : mime->formats()) {
        if (format != qtImage)
            copy->setData(format, mime->data(format));
    }
    if (mime->hasImage())
        copy->setImageData(mime->imageData());
    return copy;
}

// The address of an animation: downloaded in the background with the
// download pill showing, so the window keeps drawing; an animation that
// arrives is pasted, anything else pastes the rest of what was offered.
bool pasteAnimationAddress(ImageCanvas &canvas, const QMimeData *mime, QPointF p)
{
    const QString url = WebDropHandler::extractWebUrl(mime);
    if (url.isEmpty())
        return false;
    const QString path = QUrl(url, QUrl::TolerantMode).path(QUrl::FullyDecoded).toLower();
    if (!path.endsWith(QLatin1String(".gif")) && !path.endsWith(QLatin1String(".webp"))
        && !path.endsWith(QLatin1String(".avif")))
        return false;
    const std::shared_ptr<QMimeData> offered = copyOf(mime);
    ImageCanvas *target = &canvas;
    canvas.webDownloads().startAnimationPaste(url, p, [target, offered, p] { pasteRest(*target, offered.get(), p); });
    return true;
}

// Encoded pictures some programs offer instead of PNG or a bitmap layer. Their
// size is read before they are decoded, which the platform's own conversion
// of the same data would not do.
const char *const kEncodedPictureMimes[] = {"image/jpeg", "image/webp", "image/bmp", "image/gif", "image/tiff"};

QImage encodedPicture(const QMimeData *mime, ImageDecoder::Refusal &refusal)
{
    for (const char *format : {MimeImage::kPngMime, MimeImage::kWindowsPngMime, MimeImage::kDibLayerMime}) {
        if (mime->hasFormat(QLatin1String(format)))
            return {}; // read as the data's preferred picture
    }
    for (const char *format : kEncodedPictureMimes) {
        const QString name = QLatin1String(format);
        if (!mime->hasFormat(name))
            continue;
        QImage image = WebDropHandler::decodeBytes(mime->data(name), &refusal);
        if (refusal != ImageDecoder::Refusal::None || !image.isNull())
            return image;
    }
    return {};
}

// The encoded bytes the picture paste below would decode first, when there
// are any.
QByteArray firstEncodedPicture(const QMimeData *mime)
{
    for (const char *format : {MimeImage::kPngMime, MimeImage::kWindowsPngMime}) {
        if (mime->hasFormat(QLatin1String(format)))
            return mime->data(QLatin1String(format));
    }
    if (mime->hasFormat(QLatin1String(MimeImage::kDibLayerMime)))
        return {};
    for (const char *format : kEncodedPictureMimes) {
        if (mime->hasFormat(QLatin1String(format)))
            return mime->data(QLatin1String(format));
    }
    return {};
}

bool pastePicture(ImageCanvas &canvas, const QMimeData *mime, QPointF p)
{
    // A large picture decodes on a worker thread while the window goes on
    // drawing; one over the budget is refused below at once.
    const QByteArray large = firstEncodedPicture(mime);
    const qint64 peak = DecodeCost::peakBytes(large);
    if (peak > WebDownloads::backgroundDecodeBytes && DecodeCost::withinBudget(peak)) {
        canvas.webDownloads().decodeAndPlace(large, QStringLiteral("clipboard"), p, ContentPlacement::Step::Paste);
        return true;
    }
    ImageDecoder::Refusal refusal = ImageDecoder::Refusal::None;
    QImage image = encodedPicture(mime, refusal);
    if (image.isNull() && refusal == ImageDecoder::Refusal::None) {
        if (!mime->hasImage() && !mime->hasFormat(QLatin1String(MimeImage::kPngMime)))
            return false;
        image = MimeImage::rasterImageFromMime(mime, &refusal);
    }
    if (refusal != ImageDecoder::Refusal::None) {
        canvas.showToolHint(ImageDecoder::reasonText(refusal), kPasteRefusalHintMs);
        return true;
    }
    if (image.isNull())
        return false;
    if (!canvas.importRoad().isImageWithinRamBudget(image.size(), 1))
        return true;
    auto *item = new MovableImageItem(image);
    item->sourcePath = QStringLiteral("clipboard");
    // A picture with transparency may hold several cut-outs: they arrive as
    // separate pictures, and one undo takes the whole paste back.
    const bool smartSplit = canvas.canvasSettings().smartPasteSplit && image.hasAlphaChannel();
    if (smartSplit)
        canvas.undoStack()->beginMacro(QCoreApplication::translate("QObject", "Paste"));
    ContentPlacement::placeCentred(canvas, item, p, ContentPlacement::Step::Paste);
    qCDebug(lcDragIn) << "paste" << image.size() << image.format() << "alpha" << image.hasAlphaChannel() << "formats"
                      << mime->formats();
    if (smartSplit) {
        SeparateMergeOperations::splitImageItem(canvas, item, true);
        canvas.endUndoMacro();
    }
    return true;
}

// Copied files paste like a drop of the pictures and text files among them.
// Other files and boards copied with those go to the import too, which tells
// the user they were left out; copied folders are not pasted.
bool pasteFiles(ImageCanvas &canvas, const QMimeData *mime, QPointF p)
{
    if (!mime->hasUrls())
        return false;
    QList<QUrl> collected;
    bool anyTaken = false;
    for (const QUrl &url : mime->urls()) {
        if (!url.isLocalFile())
            continue;
        const QFileInfo info(url.toLocalFile());
        if (!info.isFile())
            continue;
        const QString suffix = ImageDecoder::suffixOf(info.filePath());
        anyTaken = anyTaken || ImageDecoder::pictureSuffixes().contains(suffix)
                   || ImageDecoder::textSuffixes().contains(suffix);
        collected << url;
    }
    if (!anyTaken)
        return false;
    canvas.importPaths(collected, p);
    return true;
}

QString decodeHtmlEntities(QString text)
{
    text.replace(QLatin1String("&quot;"), QLatin1String("\""));
    text.replace(QLatin1String("&#39;"), QLatin1String("'"));
    text.replace(QLatin1String("&lt;"), QLatin1String("<"));
    text.replace(QLatin1String("&gt;"), QLatin1String(">"));
    text.replace(QLatin1String("&amp;"), QLatin1String("&"));
    return text;
}

// The sources of an HTML fragment's images, in document order.
QStringList htmlImageSources(const QString &html)
{
    static const QRegularExpression img(
        QStringLiteral("<img\\b[^>]*?\\ssrc\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)'|([^\\s>]+))"),
        QRegularExpression::CaseInsensitiveOption);
    QStringList sources;
    QRegularExpressionMatchIterator it = img.globalMatch(html);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        QString source;
        for (int group = 1; group <= 3 && source.isEmpty(); ++group)
            source = match.captured(group);
        source = decodeHtmlEntities(source).trimmed();
        if (!source.isEmpty())
            sources << source;
    }
    return sources;
}

// Whether the fragment shows any text besides its images (tags, comments,
// scripts, styles and blank space do not count).
bool htmlShowsText(const QString &html)
{
    static const QRegularExpression hidden(QStringLiteral("<!--.*?-->|<(script|style)\\b[^>]*>.*?</\\1\\s*>"),
                                           QRegularExpression::CaseInsensitiveOption
                                               | QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    static const QRegularExpression space(QStringLiteral("&nbsp;|&#160;|&#xa0;|\\s"),
                                          QRegularExpression::CaseInsensitiveOption);
    QString text = html;
    text.remove(hidden);
    text.remove(tag);
    text.remove(space);
    return !text.isEmpty();
}

// A picture copied as HTML (a picture selected in a web page, or what some
// file managers copy): the first image of a fragment that shows nothing but
// images is read like a dropped file or downloaded like a dropped address. A
// passage of text with images in it is left to the text step.
bool pasteHtmlPicture(ImageCanvas &canvas, const QMimeData *mime, QPointF p)
{
    if (!mime->hasHtml())
        return false;
    const QString html = mime->html();
    const QStringList sources = htmlImageSources(html);
    if (sources.isEmpty() || htmlShowsText(html))
        return false;
    for (const QString &source : sources) {
        if (WebDropHandler::isValidHttpUrl(source)) {
            canvas.startWebImageDownload(source, p);
            return true;
        }
        const QUrl url(source);
        QString path;
        if (url.isLocalFile())
            path = url.toLocalFile();
        else if (source.startsWith(QLatin1Char('/')))
            path = source;
        // Only regular files are read (a device or a pipe could block or
        // never end); one that is gone or is no picture is named in the
        // import's notice.
        const QFileInfo info(path);
        if (path.isEmpty() || (info.exists() && !info.isFile()))
            continue;
        canvas.importPaths({QUrl::fromLocalFile(path)}, p);
        return true;
    }
    return false;
}

// An HTML table, or text with tabs in it as spreadsheets copy their cells,
// becomes a table centred on the cursor. A grid above the table cap makes
// no table: the paste goes on with the other formats (as text in the end).
bool pasteTable(ImageCanvas &canvas, const QMimeData *mime, QPointF p)
{
    TableItem *table = nullptr;
    if (mime->hasHtml()) {
        const QString html = mime->html();
        if (html.contains(QLatin1String("<table"), Qt::CaseInsensitive))
            table = TableItem::fromHtml(html);
    }
    if (!table && mime->hasText()) {
        const QString text = mime->text();
        if (!text.isEmpty() && text.contains(QLatin1Char('\t')))
            table = TableItem::fromTsv(text);
    }
    if (!table)
        return false;
    const QRectF box = table->boundingRect();
    table->setPos(p - QPointF(box.width() / 2.0, box.height() / 2.0));
    table->setZValue(canvas.nextTopZValue());
    canvas.addItemToScene(table);
    canvas.scene()->clearSelection();
    table->setSelected(true);
    canvas.pushUndo(new PasteCommand(&canvas, {table}, {}, {}));
    return true;
}

bool pasteText(ImageCanvas &canvas, const QMimeData *mime, QPointF p)
{
    if (!mime->hasText())
        return false;
    const QString text = mime->text().trimmed();
    if (text.isEmpty())
        return false;
    MovableTextItem *item = canvas.addTextItem(text, p);
    canvas.scene()->clearSelection();
    item->setSelected(true);
    canvas.pushUndo(new PasteCommand(&canvas, {item}, {}, {}));
    return true;
}

bool pasteRest(ImageCanvas &canvas, const QMimeData *mime, QPointF p)
{
    return pastePicture(canvas, mime, p) || pasteFiles(canvas, mime, p) || pasteHtmlPicture(canvas, mime, p)
           || pasteText(canvas, mime, p);
}

} // namespace

namespace ExternalPaste {

bool pasteFromOtherPrograms(ImageCanvas &canvas, const QMimeData *mime, QPointF scenePos)
{
    if (!mime)
        return false;
    return pasteTable(canvas, mime, scenePos) || pasteAnimatedData(canvas, mime, scenePos)
           || pasteAnimationAddress(canvas, mime, scenePos) || pasteRest(canvas, mime, scenePos);
}

bool offersPaste(const QMimeData *mime)
{
    if (!mime)
        return false;
    // Pictures, encoded or as the platform's image.
    if (mime->hasImage())
        return true;
    for (const char *format : {MimeImage::kPngMime, MimeImage::kWindowsPngMime, MimeImage::kDibLayerMime})
        if (mime->hasFormat(QLatin1String(format)))
            return true;
    for (const char *format : kEncodedPictureMimes)
        if (mime->hasFormat(QLatin1String(format)))
            return true;
    if (mime->hasFormat(QStringLiteral("image/avif")))
        return true;
    // Files and addresses.
    if (mime->hasUrls() || !WebDropHandler::extractWebUrl(mime).isEmpty())
        return true;
    // Text, tables copied from spreadsheets (tab-separated) among it.
    if (mime->hasText() && !mime->text().trimmed().isEmpty())
        return true;
    // HTML: a table, or a fragment that shows nothing but pictures.
    if (mime->hasHtml()) {
        const QString html = mime->html();
        if (html.contains(QLatin1String("<table"), Qt::CaseInsensitive))
            return true;
        if (!htmlImageSources(html).isEmpty() && !htmlShowsText(html))
            return true;
    }
    return false;
}

} // namespace ExternalPaste
