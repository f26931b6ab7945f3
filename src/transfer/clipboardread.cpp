#include "transfer/clipboardread.h"

#include "imaging/rambudget.h"
#include "text/movabletextitem.h"
#include "text/richtextlimits.h"
#include "transfer/mimeimage.h"
#include "transfer/webdrophandler.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QImageReader>
#include <QStringDecoder>
#include <QVariant>

namespace ClipboardRead {

namespace {

using SelectionReader::Outcome;

// Animations come before the still picture that usually goes with them.
const char *const kClipboardAnimationFormats[] = {"image/gif", "image/webp", "image/avif"};
// The still picture the paste decodes, in the order it prefers them; only
// the first one offered is read.
const char *const kClipboardPictureFormats[] = {
    MimeImage::kPngMime,
    MimeImage::kWindowsPngMime,
    MimeImage::kDibLayerMime,
    "image/jpeg",
    "image/webp",
    "image/bmp",
    "image/gif",
    "image/tiff",
};

// HTML's bytes as a paste reads them (QMimeData::html()): in the encoding a
// byte order mark or a <meta> names, else UTF-8.
QString htmlOf(const QByteArray &data)
{
    QStringDecoder decoder(QStringConverter::encodingForHtml(data).value_or(QStringConverter::Utf8));
    return decoder.decode(data);
}

bool readEndsPaste(Outcome outcome)
{
    return outcome != Outcome::Read && outcome != Outcome::NotOffered && outcome != Outcome::TooLarge;
}

bool fragmentHoldsNothing(const TvxSaveData &data)
{
    return data.images.isEmpty() && data.gifs.isEmpty() && data.texts.isEmpty() && data.strokes.isEmpty()
           && data.shapes.isEmpty() && data.tables.isEmpty() && data.groups.isEmpty();
}

// The address list, looked at: the local files that exist, how many named
// nothing, and the list kept for the paste (existing files and addresses
// that are no files), so that nothing there parses or looks up the rest.
QByteArray lookAtAddressList(const QByteArray &list, bool bytesCut, Files &files)
{
    files = Files();
    files.cut = bytesCut;
    QByteArray kept;
    int looked = 0;
    qsizetype start = 0;
    while (start < list.size()) {
        qsizetype end = list.indexOf('\n', start);
        if (end < 0)
            end = list.size();
        const QByteArray line = list.mid(start, end - start).trimmed();
        start = end + 1;
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        if (looked == kMaxNamedFiles) {
            files.cut = true;
            break;
        }
        ++looked;
        const QUrl url(QString::fromUtf8(line));
        if (!url.isValid())
            continue;
        if (url.isLocalFile()) {
            ++files.named;
            const QFileInfo info(url.toLocalFile());
            if (!info.exists()) {
                ++files.missing;
                continue;
            }
            // Folders and devices are not pasted; only files are kept.
            if (!info.isFile())
                continue;
            files.existing.append(url);
        }
        kept += line;
        kept += "\r\n";
    }
    return kept;
}

struct ClipboardReading
{
    SelectionReader::Session &session;
    Content &content;
    const QStringList &offered;

    bool offers(const char *format) const { return offered.contains(QLatin1String(format)); }

    // Reads one format into the content; false when the read failed in a
    // way that ends the paste (the owner's silence, a cancel, the time).
    bool take(const QString &format, qint64 maxBytes, bool cut = false, QByteArray *bytes = nullptr,
              bool *wasCut = nullptr)
    {
        for (const auto &[name, data] : std::as_const(content.data)) {
            if (name == format) {
                if (bytes)
                    *bytes = data;
                return true;
            }
        }
        QByteArray read;
        bool cutHere = false;
        const Outcome outcome = session.read(format, maxBytes, read, cut, &cutHere);
        if (wasCut)
            *wasCut = cutHere;
        if (readEndsPaste(outcome)) {
            content.outcome = outcome;
            content.failedFormat = format;
            return false;
        }
        // A picture beyond the memory budget is told of; text beyond its
        // bound (HTML) is left out, as the paste could not use it.
        if (outcome == Outcome::TooLarge && !format.startsWith(QLatin1String("text/")))
            content.overBudget.insert(format);
        if (outcome != Outcome::Read)
            return true;
        if (bytes)
            *bytes = read;
        content.data.append({format, std::move(read)});
        return true;
    }

    bool takeText()
    {
        QByteArray html;
        if (offers("text/html") && !take(QStringLiteral("text/html"), kMaxTextBytes, false, &html))
            return false;
        QByteArray plain;
        if (offers("text/plain")) {
            bool cut = false;
            if (!take(QStringLiteral("text/plain"), kMaxTextBytes, true, &plain, &cut))
                return false;
            content.textCut = cut;
        }
        if (offers("text/uri-list")) {
            QByteArray list;
            bool cut = false;
            if (!take(QStringLiteral("text/uri-list"), kMaxAddressListBytes, true, &list, &cut))
                return false;
            // The list as read is replaced by what is left of it.
            const QByteArray kept = lookAtAddressList(list, cut, content.files);
            for (auto &[name, data] : content.data) {
                if (name == QLatin1String("text/uri-list"))
                    data = kept;
            }
            if (kept.isEmpty())
                content.data.removeIf([](const auto &entry) { return entry.first == QLatin1String("text/uri-list"); });
        }
        return true;
    }

    // What a paste into something typed in takes. The mark of a text's own
    // copy carries no data, which owners may refuse to hand over: that it is
    // offered is enough, as it is for the platform's clipboard.
    bool takeTextForEdit(bool rich)
    {
        const QString mark = QLatin1String(MovableTextItem::fragmentMimeType);
        if (rich && offered.contains(mark) && offers("text/html")) {
            if (!take(QStringLiteral("text/html"), kMaxTextBytes))
                return false;
            content.data.append({mark, QByteArray()});
        }
        if (!offers("text/plain"))
            return true;
        bool cut = false;
        if (!take(QStringLiteral("text/plain"), kMaxTextBytes, true, nullptr, &cut))
            return false;
        content.textCut = cut;
        return true;
    }

    bool takePictures()
    {
        const qint64 budget = maxInRamSourceBytes();
        for (const char *format : kClipboardAnimationFormats) {
            if (offers(format) && !take(QLatin1String(format), budget))
                return false;
        }
        for (const char *format : kClipboardPictureFormats) {
            if (offers(format))
                return take(QLatin1String(format), budget);
        }
        // A format only the platform's image reader names: decoded here, as
        // the platform would have decoded it on the GUI thread.
        const QList<QByteArray> readable = QImageReader::supportedMimeTypes();
        for (const QString &format : offered) {
            if (!format.startsWith(QLatin1String("image/")) || !readable.contains(format.toLatin1()))
                continue;
            QByteArray bytes;
            if (!take(format, budget, false, &bytes))
                return false;
            if (content.overBudget.contains(format))
                return true;
            content.data.removeIf([&format](const auto &entry) { return entry.first == format; });
            content.platformPicture = WebDropHandler::decodeBytes(bytes, &content.platformRefusal);
            return true;
        }
        return true;
    }

    bool offersPictures() const
    {
        for (const char *format : kClipboardAnimationFormats) {
            if (offers(format))
                return true;
        }
        for (const QString &format : offered) {
            if (format.startsWith(QLatin1String("image/"))
                || format.startsWith(QLatin1String("application/x-qt-windows-mime")))
                return true;
        }
        return false;
    }
};

// The copied items in `bytes` decoded into the content, with their
// pictures, unless they hold nothing or cannot be read (the content then
// says why).
void takeItems(const QByteArray &bytes, int reducedLimit, int atlasPageSide, Content &content)
{
    std::optional<TvxFragment::Fragment> fragment = TvxFragment::decode(bytes, &content.fragmentFailure);
    if (!fragment || fragmentHoldsNothing(fragment->data))
        return;
    // Its pictures decode here too: the GUI thread only places them.
    content.pictures = std::make_shared<TvxFragment::DecodedPictures>(
        TvxFragment::decodePictures(fragment->data, reducedLimit, atlasPageSide));
    content.fragment = std::move(fragment);
}

} // namespace

Content decodeItems(const QByteArray &bytes, int reducedLimit, int atlasPageSide)
{
    Content content;
    content.offered.append(QLatin1String(TvxFragment::kMimeType));
    if (bytes.size() > TvxFragment::kMaxBytes)
        content.fragmentFailure = TvxFragment::DecodeFailure::TooLarge;
    else
        takeItems(bytes, reducedLimit, atlasPageSide, content);
    return content;
}

namespace {

Content readFormats(Part part, int reducedLimit, SelectionReader::Limits limits, SelectionReader::CancelFlag cancel,
                    int atlasPageSide)
{
    Content content;
    SelectionReader::Session session(limits, std::move(cancel));
    const Outcome listed = session.formats(content.offered);
    if (listed != Outcome::Read) {
        content.outcome = listed;
        return content;
    }
    ClipboardReading reading{session, content, content.offered};
    switch (part) {
    case Part::Pictures:
        reading.takePictures();
        return content;
    case Part::Text:
    case Part::PlainText:
        reading.takeTextForEdit(part == Part::Text);
        return content;
    case Part::All:
        break;
    }

    // Copied items first: when they are there, nothing else is read.
    if (reading.offers(TvxFragment::kMimeType)) {
        QByteArray bytes;
        if (!reading.take(QLatin1String(TvxFragment::kMimeType), TvxFragment::kMaxBytes, false, &bytes))
            return content;
        content.data.clear();
        if (content.overBudget.remove(QLatin1String(TvxFragment::kMimeType))) {
            content.fragmentFailure = TvxFragment::DecodeFailure::TooLarge;
        } else {
            takeItems(std::exchange(bytes, QByteArray()), reducedLimit, atlasPageSide, content);
            if (content.fragment)
                return content;
        }
    }
    if (!reading.takeText())
        return content;
    // Whether the text may make a table, which comes before any picture: the
    // pictures are then read only when it does not.
    bool tableLikely = false;
    for (const auto &[name, data] : std::as_const(content.data)) {
        if ((name == QLatin1String("text/html") && RichTextLimits::measure(htmlOf(data)).tableNesting > 0)
            || (name == QLatin1String("text/plain") && data.contains('\t')))
            tableLikely = true;
    }
    if (tableLikely && reading.offersPictures()) {
        content.picturesLeft = true;
        return content;
    }
    reading.takePictures();
    return content;
}

} // namespace

Content read(Part part, int reducedLimit, SelectionReader::Limits limits, SelectionReader::CancelFlag cancel,
             int atlasPageSide)
{
    Content content = readFormats(part, reducedLimit, limits, std::move(cancel), atlasPageSide);
    // The plain text as the paste reads it, made here once: the paste asks
    // for it several times, and tens of megabytes take a while to convert.
    for (const auto &[name, data] : std::as_const(content.data)) {
        if (name == QLatin1String("text/plain"))
            content.text = QString::fromUtf8(data);
    }
    return content;
}

namespace {
SelectionReader::Limits g_pasteLimits;
}

SelectionReader::Limits pasteLimits()
{
    return g_pasteLimits;
}

void setPasteLimits(SelectionReader::Limits limits)
{
    g_pasteLimits = limits;
}

QString failureText(Outcome outcome)
{
    switch (outcome) {
    case Outcome::NoAnswer:
        return QCoreApplication::translate("ClipboardRead", "The program holding the clipboard did not answer.");
    case Outcome::StoppedSending:
        return QCoreApplication::translate("ClipboardRead", "The program holding the clipboard stopped sending.");
    case Outcome::OutOfTime:
        return QCoreApplication::translate("ClipboardRead",
                                           "The program holding the clipboard took too long to send it.");
    case Outcome::Read:
    case Outcome::NotOffered:
    case Outcome::NoOwner:
    case Outcome::TooLarge:
    case Outcome::Cancelled:
        break;
    }
    return {};
}

Snapshot::Snapshot(const Content &content)
{
    take(content);
}

void Snapshot::take(const Content &content)
{
    for (const auto &[format, bytes] : content.data)
        setData(format, bytes);
    if (!content.text.isNull())
        plainText = content.text;
    if (!content.platformPicture.isNull())
        setImageData(content.platformPicture);
    if (content.platformRefusal != ImageDecoder::Refusal::None)
        refusal = content.platformRefusal;
    // A later read of the pictures brings no addresses: the ones looked at stay.
    if (content.files.named > 0 || !content.files.existing.isEmpty() || content.files.cut)
        namedFiles = content.files;
    cutText = cutText || content.textCut;
    leftPictures = content.picturesLeft;
    tooLarge.unite(content.overBudget);
}

std::unique_ptr<Snapshot> Snapshot::clone() const
{
    std::unique_ptr<Snapshot> copy(new Snapshot);
    for (const QString &format : formats()) {
        if (format == QLatin1String("application/x-qt-image"))
            copy->setImageData(imageData());
        else
            copy->setData(format, data(format));
    }
    copy->plainText = plainText;
    copy->namedFiles = namedFiles;
    copy->cutText = cutText;
    copy->leftPictures = leftPictures;
    copy->tooLarge = tooLarge;
    copy->refusal = refusal;
    return copy;
}

void Snapshot::merge(const Content &later)
{
    take(later);
}

QVariant Snapshot::retrieveData(const QString &mimeType, QMetaType type) const
{
    if (type.id() == QMetaType::QString && !plainText.isNull()
        && (mimeType == QLatin1String("text/plain") || mimeType == QLatin1String("text/plain;charset=utf-8")))
        return plainText;
    return QMimeData::retrieveData(mimeType, type);
}

const Snapshot *Snapshot::of(const QMimeData *mime)
{
    return dynamic_cast<const Snapshot *>(mime);
}

} // namespace ClipboardRead
