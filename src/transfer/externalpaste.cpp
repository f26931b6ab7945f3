#include "transfer/externalpaste.h"

#include "canvas/imagecanvas.h"
#include "canvas/importroad.h"
#include "edit/placeditemscommand.h"
#include "imaging/decodecost.h"
#include "imaging/imagedecoder.h"
#include "items/animatedimageitem.h"
#include "items/movableimageitem.h"
#include "text/movabletextitem.h"
#include "text/richtextlimits.h"
#include "text/tableitem.h"
#include "transfer/clipboardread.h"
#include "transfer/clipboardservice.h"
#include "transfer/contentplacement.h"
#include "transfer/mimeimage.h"
#include "transfer/transferlog.h"
#include "transfer/webdownloads.h"
#include "transfer/webdrophandler.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGraphicsScene>
#include <QGuiApplication>
#include <QMimeData>
#include <QRegularExpression>
#include <QTextDocument>
#include <QThread>
#include <QUrl>

#include <memory>

namespace {

// Whether HTML may hold a table, its tags read as Qt's reader reads them
// ("< table>", "<TABLE>", a name in quotes or written with entities). A look
// without parsing; the table's reader decides.
bool mayHoldTable(const QString &html)
{
    return RichTextLimits::measure(html).tableNesting > 0;
}

constexpr int kPasteRefusalHintMs = 5000;
// Text longer than this is read on a worker thread while the pill shows:
// reading a long text or grid and laying it out would hold the window.
constexpr qsizetype kBackgroundPasteChars = 64 * 1024;

// `why`, when not empty, is told with the text that a paste of text makes.
bool pasteRest(ImageCanvas &canvas, const QMimeData *mime, QPointF p, const QString &why = QString());
bool pasteAfterTable(ImageCanvas &canvas, const QMimeData *mime, QPointF p, const QString &why);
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
    // What was read of another program's clipboard is ours already, with
    // what the reader found out about it.
    if (const ClipboardRead::Snapshot *snapshot = ClipboardRead::Snapshot::of(mime))
        return std::shared_ptr<QMimeData>(snapshot->clone());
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

// The format of the encoded bytes the picture paste below would decode
// first, when there are any.
QString firstEncodedFormat(const QMimeData *mime)
{
    for (const char *format : {MimeImage::kPngMime, MimeImage::kWindowsPngMime}) {
        if (mime->hasFormat(QLatin1String(format)))
            return QLatin1String(format);
    }
    if (mime->hasFormat(QLatin1String(MimeImage::kDibLayerMime)))
        return {};
    for (const char *format : kEncodedPictureMimes) {
        if (mime->hasFormat(QLatin1String(format)))
            return QLatin1String(format);
    }
    return {};
}

QByteArray firstEncodedPicture(const QMimeData *mime)
{
    const QString format = firstEncodedFormat(mime);
    return format.isEmpty() ? QByteArray() : mime->data(format);
}

QString damagedPictureText()
{
    return QCoreApplication::translate("QObject", "The picture on the clipboard is damaged.");
}

bool pastePicture(ImageCanvas &canvas, const QMimeData *mime, QPointF p)
{
    // Another program's picture too large for memory was not even read; one
    // only the platform's reader names was decoded, or refused, as it was read.
    if (const ClipboardRead::Snapshot *snapshot = ClipboardRead::Snapshot::of(mime)) {
        const bool picture = !firstEncodedFormat(mime).isEmpty() || mime->hasImage()
                             || mime->hasFormat(QLatin1String(MimeImage::kDibLayerMime));
        ImageDecoder::Refusal refusal = snapshot->platformRefusal();
        if (refusal == ImageDecoder::Refusal::None && snapshot->overBudget() && !picture)
            refusal = ImageDecoder::Refusal::OverBudget;
        if (refusal != ImageDecoder::Refusal::None && !picture) {
            canvas.showToolHint(ImageDecoder::reasonText(refusal), kPasteRefusalHintMs);
            return true;
        }
    }
    // A large picture decodes on a worker thread while the window goes on
    // drawing; one over the budget is refused below at once. Another
    // program's picture, read on a worker already, is decoded on one too,
    // whatever its size.
    const QByteArray encoded = firstEncodedPicture(mime);
    const qint64 peak = DecodeCost::peakBytes(encoded);
    const bool fromOtherProgram = ClipboardRead::Snapshot::of(mime) != nullptr;
    if ((peak > WebDownloads::backgroundDecodeBytes || (fromOtherProgram && !encoded.isEmpty()))
        && DecodeCost::withinBudget(peak)) {
        canvas.webDownloads().decodeAndPlace(encoded, QStringLiteral("clipboard"), p, ContentPlacement::Step::Paste,
                                             damagedPictureText());
        return true;
    }
    ImageDecoder::Refusal refusal = ImageDecoder::Refusal::None;
    QImage image = encodedPicture(mime, refusal);
    if (image.isNull() && refusal == ImageDecoder::Refusal::None
        && (mime->hasImage() || mime->hasFormat(QLatin1String(MimeImage::kPngMime))))
        image = MimeImage::rasterImageFromMime(mime, &refusal);
    if (refusal != ImageDecoder::Refusal::None) {
        canvas.showToolHint(ImageDecoder::reasonText(refusal), kPasteRefusalHintMs);
        return true;
    }
    if (image.isNull()) {
        // Encoded picture bytes that hold no picture: a broken file, or one
        // cut short. Nothing is placed, and the user hears why.
        if (encoded.isEmpty())
            return false;
        canvas.showToolHint(damagedPictureText(), kPasteRefusalHintMs);
        return true;
    }
    if (!canvas.importRoad().isImageWithinRamBudget(image.size(), 1))
        return true;
    auto *item = new MovableImageItem(image);
    item->sourcePath = QStringLiteral("clipboard");
    ContentPlacement::placeCentred(canvas, item, p, ContentPlacement::Step::Paste);
    qCDebug(lcDragIn) << "paste" << image.size() << image.format() << "alpha" << image.hasAlphaChannel() << "formats"
                      << mime->formats();
    ContentPlacement::splitPastedPicture(canvas, item, image);
    return true;
}

// Copied files paste like a drop of the pictures and text files among them.
// Other files and boards copied with those go to the import too, which tells
// the user they were left out; copied folders are not pasted.
bool pasteFiles(ImageCanvas &canvas, const QMimeData *mime, QPointF p)
{
    // Another program's list was looked at on the worker that read it: only
    // its files that exist are left, and their number is capped.
    const ClipboardRead::Snapshot *snapshot = ClipboardRead::Snapshot::of(mime);
    QList<QUrl> collected;
    if (snapshot) {
        collected = snapshot->files().existing;
    } else {
        if (!mime->hasUrls())
            return false;
        for (const QUrl &url : mime->urls()) {
            if (url.isLocalFile() && QFileInfo(url.toLocalFile()).isFile())
                collected << url;
        }
    }
    bool anyTaken = false;
    for (const QUrl &url : std::as_const(collected)) {
        const QString suffix = ImageDecoder::suffixOf(url.toLocalFile());
        anyTaken = anyTaken || ImageDecoder::pictureSuffixes().contains(suffix)
                   || ImageDecoder::textSuffixes().contains(suffix);
    }
    if (!anyTaken)
        return false;
    canvas.importPaths(collected, p);
    if (snapshot && snapshot->files().cut)
        emit canvas.undoToastRequested(
            QCoreApplication::translate("QObject",
                                        "The clipboard names more files than are pasted at once: only the first %L1 "
                                        "were looked at.")
                .arg(ClipboardRead::kMaxNamedFiles));
    return true;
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
        source = WebDropHandler::decodeHtmlEntities(source).trimmed();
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

// Why a grid on the clipboard made no table, told with the text that is
// pasted instead.
QString tableRefusalText(TableItem::Refusal refusal)
{
    switch (refusal) {
    case TableItem::Refusal::TooLarge:
        return QCoreApplication::translate("QObject",
                                           "The copied grid is too large for a table (at most %L1 rows, %L2 columns "
                                           "and %L3 cells): it was pasted as text.")
            .arg(TableItem::kMaxRows)
            .arg(TableItem::kMaxColumns)
            .arg(TableItem::kMaxCells);
    case TableItem::Refusal::TooComplex:
        return QCoreApplication::translate("QObject",
                                           "The copied table is nested too deeply or too large to read: it was "
                                           "pasted as text.");
    case TableItem::Refusal::None:
        break;
    }
    return QString();
}

// An HTML table, or text with tabs in it as spreadsheets copy their cells,
// becomes a table centred on the cursor. A grid above the table cap makes
// no table: the paste goes on with the other formats (as text in the end),
// and `refusal` says why.
void placeTable(ImageCanvas &canvas, TableItem *table, QPointF p);

// A long grid of tab-separated text, read on a worker thread. What gives no
// table pastes the rest of what the clipboard held, as a short one would.
void pasteLongTsv(ImageCanvas &canvas, const QMimeData *mime, QPointF p)
{
    const std::shared_ptr<QMimeData> offered = copyOf(mime);
    auto grid = std::make_shared<TableItem::PreparedGrid>();
    const QString text = mime->text();
    const QFont cellFont = TableItem::defaultCellFont();
    QThread *owner = QThread::currentThread();
    ImageCanvas *target = &canvas;
    canvas.webDownloads().pasteInBackground(
        [grid, text, cellFont, owner] { *grid = TableItem::prepareTsv(text, cellFont, owner); },
        [target, grid, offered, p] {
            const TableItem::Refusal refusal = grid->refusal;
            if (TableItem *table = TableItem::fromPrepared(std::move(*grid)))
                placeTable(*target, table, p);
            else
                pasteAfterTable(*target, offered.get(), p, tableRefusalText(refusal));
        });
}

bool pasteTable(ImageCanvas &canvas, const QMimeData *mime, QPointF p, TableItem::Refusal &refusal)
{
    TableItem *table = nullptr;
    refusal = TableItem::Refusal::None;
    if (mime->hasHtml()) {
        const QString html = mime->html();
        if (mayHoldTable(html))
            table = TableItem::fromHtml(html, &refusal);
    }
    // Text cut short as it was read would make half a table.
    const ClipboardRead::Snapshot *snapshot = ClipboardRead::Snapshot::of(mime);
    if (!table && mime->hasText() && !(snapshot && snapshot->textCut())) {
        const QString text = mime->text();
        if (!text.isEmpty() && text.contains(QLatin1Char('\t'))) {
            if (text.size() > kBackgroundPasteChars) {
                pasteLongTsv(canvas, mime, p);
                return true;
            }
            TableItem::Refusal tsvRefusal = TableItem::Refusal::None;
            table = TableItem::fromTsv(text, &tsvRefusal);
            if (tsvRefusal != TableItem::Refusal::None)
                refusal = tsvRefusal;
        }
    }
    if (!table)
        return false;
    // The grid came from the text after its HTML was refused: its cells
    // hold no formatting.
    if (refusal == TableItem::Refusal::TooComplex)
        canvas.showToolHint(QCoreApplication::translate("QObject",
                                                        "The copied table is nested too deeply or too large to read: "
                                                        "its cells were pasted as plain text."),
                            kPasteRefusalHintMs);
    refusal = TableItem::Refusal::None;
    placeTable(canvas, table, p);
    return true;
}

void placeTable(ImageCanvas &canvas, TableItem *table, QPointF p)
{
    if (canvas.isReadOnly()) {
        canvas.readOnlyBlocked();
        delete table;
        return;
    }
    const QRectF box = table->boundingRect();
    table->setPos(p - QPointF(box.width() / 2.0, box.height() / 2.0));
    table->setZValue(canvas.nextTopZValue());
    canvas.addItemToScene(table);
    canvas.scene()->clearSelection();
    table->setSelected(true);
    canvas.pushUndo(new PasteCommand(&canvas, {table}, {}, {}));
}

void placeText(ImageCanvas &canvas, std::unique_ptr<QTextDocument> prepared, QPointF p);
void selectAndRecord(ImageCanvas &canvas, MovableTextItem *item);

bool pasteText(ImageCanvas &canvas, const QMimeData *mime, QPointF p, const QString &why)
{
    if (!mime->hasText())
        return false;
    const QString offered = mime->text();
    const QStringView trimmed = QStringView(offered).trimmed();
    if (trimmed.isEmpty())
        return false;
    // As much text as a dropped text file may hold; the rest is left out
    // (and not copied only to be cut).
    const bool tooLong = trimmed.size() > RichTextLimits::kText.plain;
    bool changed = false;
    QString text = RichTextLimits::capPlain(trimmed.left(RichTextLimits::kText.plain + 1).toString(),
                                            RichTextLimits::kText, &changed);
    QStringList notes;
    if (!why.isEmpty())
        notes << why;
    if (tooLong)
        notes << QCoreApplication::translate("QObject", "Only the first %L1 characters of the text were pasted.")
                     .arg(RichTextLimits::kText.plain);
    else if (changed)
        notes << QCoreApplication::translate("QObject", "Words longer than %L1 characters were broken into lines.")
                     .arg(RichTextLimits::kMaxUnbrokenRun);
    if (!notes.isEmpty())
        canvas.showToolHint(notes.join(QLatin1Char(' ')), kPasteRefusalHintMs);
    if (text.size() > kBackgroundPasteChars) {
        // Read and laid out on a worker thread in the look the new text
        // will have; the text then takes that document as its own.
        MovableTextItem probe{QString()};
        probe.setTextPreferences(canvas.textPreferences());
        const MovableTextItem::PlainTextSetup setup = probe.plainTextSetup();
        auto prepared = std::make_shared<std::unique_ptr<QTextDocument>>();
        QThread *owner = QThread::currentThread();
        ImageCanvas *target = &canvas;
        canvas.webDownloads().pasteInBackground(
            [prepared, text, setup, owner] { *prepared = MovableTextItem::preparePlainText(text, setup, owner); },
            [target, prepared, p] { placeText(*target, std::move(*prepared), p); });
        return true;
    }
    MovableTextItem *item = canvas.addTextItem(text, p);
    selectAndRecord(canvas, item);
    return true;
}

void placeText(ImageCanvas &canvas, std::unique_ptr<QTextDocument> prepared, QPointF p)
{
    if (canvas.isReadOnly()) {
        canvas.readOnlyBlocked();
        return;
    }
    MovableTextItem *item = canvas.addTextItem(QString(), p);
    // Wrapped before it takes the text, the item lays the text out once.
    if (prepared)
        item->autoWrapLongLines(prepared->toPlainText());
    item->setParsedHtml(std::move(prepared));
    item->setPos(item->pos() + (p - item->sceneBoundingRect().center()));
    selectAndRecord(canvas, item);
}

void selectAndRecord(ImageCanvas &canvas, MovableTextItem *item)
{
    canvas.scene()->clearSelection();
    item->setSelected(true);
    canvas.pushUndo(new PasteCommand(&canvas, {item}, {}, {}));
}

bool pasteRest(ImageCanvas &canvas, const QMimeData *mime, QPointF p, const QString &why)
{
    return pastePicture(canvas, mime, p) || pasteFiles(canvas, mime, p) || pasteHtmlPicture(canvas, mime, p)
           || pasteText(canvas, mime, p, why);
}

// What the clipboard offers besides a table, in its order; `why` tells why
// a grid made no table.
// Another program's pictures, left unread while a table could answer first,
// are read now (off the GUI thread, as the rest was) and the paste goes on
// with them.
void readLeftPictures(ImageCanvas &canvas, const ClipboardRead::Snapshot &snapshot, QPointF p, const QString &why)
{
    std::shared_ptr<ClipboardRead::Snapshot> offered(snapshot.clone());
    ImageCanvas *target = &canvas;
    const auto goOn = [target, offered, p, why](ClipboardRead::Content content) {
        if (target->readOnlyBlocked())
            return;
        if (content.outcome != SelectionReader::Outcome::Read) {
            ExternalPaste::tellFailedRead(*target, content.outcome);
            return;
        }
        offered->merge(content);
        if (!pasteAfterTable(*target, offered.get(), p, why))
            ExternalPaste::tellNothingPasted(*target, offered.get());
    };
    canvas.webDownloads().readClipboard(ClipboardRead::Part::Pictures, goOn);
}

bool pasteAfterTable(ImageCanvas &canvas, const QMimeData *mime, QPointF p, const QString &why)
{
    if (const ClipboardRead::Snapshot *snapshot = ClipboardRead::Snapshot::of(mime);
        snapshot && snapshot->picturesLeft()) {
        readLeftPictures(canvas, *snapshot, p, why);
        return true;
    }
    return pasteAnimatedData(canvas, mime, p) || pasteAnimationAddress(canvas, mime, p)
           || pasteRest(canvas, mime, p, why);
}

} // namespace

namespace ExternalPaste {

bool pasteFromOtherPrograms(ImageCanvas &canvas, const QMimeData *mime, QPointF scenePos)
{
    if (!mime)
        return false;
    TableItem::Refusal refusal = TableItem::Refusal::None;
    if (pasteTable(canvas, mime, scenePos, refusal)
        || pasteAfterTable(canvas, mime, scenePos, tableRefusalText(refusal)))
        return true;
    // A table was offered but could not be read, and nothing else could be
    // pasted instead: the user hears why.
    switch (refusal) {
    case TableItem::Refusal::TooLarge:
        canvas.showToolHint(QCoreApplication::translate("QObject",
                                                        "The copied grid is too large for a table (at most %L1 "
                                                        "rows, %L2 columns and %L3 cells), and the clipboard holds "
                                                        "no plain text to paste instead.")
                                .arg(TableItem::kMaxRows)
                                .arg(TableItem::kMaxColumns)
                                .arg(TableItem::kMaxCells),
                            kPasteRefusalHintMs);
        return true;
    case TableItem::Refusal::TooComplex:
        canvas.showToolHint(QCoreApplication::translate("QObject",
                                                        "The copied table is nested too deeply or too large to "
                                                        "read, and the clipboard holds no plain text to paste "
                                                        "instead."),
                            kPasteRefusalHintMs);
        return true;
    case TableItem::Refusal::None:
        break;
    }
    return false;
}

void tellNothingPasted(ImageCanvas &canvas, const QMimeData *mime)
{
    // Files named on the clipboard that are all gone: said as such.
    if (const ClipboardRead::Snapshot *snapshot = ClipboardRead::Snapshot::of(mime)) {
        const ClipboardRead::Files &files = snapshot->files();
        if (files.existing.isEmpty() && files.missing > 0) {
            emit canvas.undoToastRequested(
                files.cut
                    ? QCoreApplication::translate("QObject", "None of the first %L1 files the clipboard names could be "
                                                             "found (the rest of its long list was not looked at).")
                          .arg(files.missing)
                    : QCoreApplication::translate("QObject",
                                                  "None of the %n file(s) the clipboard names could be found.", nullptr,
                                                  files.missing));
            return;
        }
    }
    emit canvas.undoToastRequested(
        QCoreApplication::translate("ImageCanvas", "The clipboard holds nothing that can be pasted."));
}

void tellFailedRead(ImageCanvas &canvas, SelectionReader::Outcome outcome)
{
    if (outcome == SelectionReader::Outcome::NoOwner) {
        tellNothingPasted(canvas, nullptr);
        return;
    }
    const QString text = ClipboardRead::failureText(outcome);
    if (!text.isEmpty())
        canvas.showToolHint(text, kPasteRefusalHintMs);
}

bool offersPaste()
{
    // Another program's clipboard is judged by the formats it offers, as
    // last read off the GUI thread; while they are not known, it may offer.
    if (SelectionReader::available()) {
        const std::optional<QStringList> &formats = ClipboardService::instance()->otherProgramFormats();
        if (!formats)
            return true;
        static const QStringList kTaken = {QStringLiteral("text/plain"),
                                           QStringLiteral("text/html"),
                                           QStringLiteral("text/uri-list"),
                                           QStringLiteral("text/x-moz-url"),
                                           QLatin1String(MimeImage::kWindowsPngMime),
                                           QLatin1String(MimeImage::kDibLayerMime)};
        for (const QString &format : *formats) {
            if (format.startsWith(QLatin1String("image/")) || kTaken.contains(format))
                return true;
        }
        return false;
    }
    return offersPaste(QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard));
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
    if (mime->hasText() && !QStringView(mime->text()).trimmed().isEmpty())
        return true;
    // HTML: a table, or a fragment that shows nothing but pictures.
    if (mime->hasHtml()) {
        const QString html = mime->html();
        if (mayHoldTable(html))
            return true;
        if (!htmlImageSources(html).isEmpty() && !htmlShowsText(html))
            return true;
    }
    return false;
}

} // namespace ExternalPaste
