/*
 * Searches dragged or pasted data for a web picture. extractWebUrl tries the data's formats in a
 * fixed order and passes each candidate through isValidHttpUrl, the same gate the fetcher applies
 * before it starts a download. localTempFile and the offered picture formats give a picture
 * without the network: extractLocal decodes it, localBytes hands back the encoded bytes, and both
 * name the web address as the source when there is one. Decoding weighs the memory cost before it
 * reads pixels, and tells a refusal apart from a plain failure. What changes between calls is the
 * download limit, which the fetcher reads while it runs.
 */
#include "transfer/webdrophandler.h"

#include "board/tvxcodec.h"
#include "imaging/decodecost.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>

namespace {

const QString kMimeMozUrl = QStringLiteral("text/x-moz-url");
const QString kMimeHtml = QStringLiteral("text/html");
const QString kMimePlain = QStringLiteral("text/plain");
const QString kMimeUriList = QStringLiteral("text/uri-list");

const QStringList &imageMimes()
{
    // The order is a preference: extractLocal and localBytes walk the list from the front, so data
    // offered both as PNG and as JPEG is taken as PNG.
    static const QStringList mimes = {
        QStringLiteral("image/png"),  QStringLiteral("image/jpeg"), QStringLiteral("image/gif"),
        QStringLiteral("image/webp"), QStringLiteral("image/bmp"),  QStringLiteral("image/x-icon"),
    };
    return mimes;
}

constexpr qint64 kDefaultMaxDownloadBytes = qint64(256) * 1024 * 1024;
// A plain variable without a lock, so it is to be set and read on one thread.
qint64 g_maxDownloadBytes = kDefaultMaxDownloadBytes;

// Text in the machine's UTF-16, as browsers put "text/x-moz-url" on the wire.
QString fromUtf16(const QByteArray &bytes)
{
    // Two bytes make one character, and an odd last byte is dropped: 7 bytes give 3 characters.
    // The constructor copies them, so the text outlives the bytes.
    return QString(reinterpret_cast<const QChar *>(bytes.constData()), bytes.size() / 2);
}

void setRefusal(ImageDecoder::Refusal *out, ImageDecoder::Refusal value)
{
    if (out)
        *out = value;
}

} // namespace

namespace WebDropHandler {

const char *const kUserAgent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
                               "Chrome/124.0.0.0 Safari/537.36";

bool isValidHttpUrl(const QString &text)
{
    // Measured before QUrl sees the text, so an overlong one costs no parse.
    if (text.isEmpty() || text.size() > kMaxWebAddressLength)
        return false;
    const QUrl url(text, QUrl::TolerantMode);
    if (!url.isValid())
        return false;
    // QUrl gives the scheme in lower case, so an address written with "HTTP" passes the exact
    // comparison below.
    const QString scheme = url.scheme();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

QString decodeHtmlEntities(const QString &text)
{
    // The named references an address or a file name may hold; any
    // character at all can be written by its number.
    static const std::pair<QLatin1String, char16_t> kNamed[] = {
        {QLatin1String("amp"), u'&'},  {QLatin1String("lt"), u'<'},    {QLatin1String("gt"), u'>'},
        {QLatin1String("quot"), u'"'}, {QLatin1String("apos"), u'\''}, {QLatin1String("nbsp"), u'\u00a0'},
    };
    // The longest reference read: "&#x10FFFF;" and a little more for leading
    // zeros; anything longer is taken as text.
    constexpr qsizetype kMaxReference = 16;
    if (!text.contains(QLatin1Char('&')))
        return text;
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text.at(i);
        // Only the next few characters are searched: a long text of "&"
        // without ";" is read in one pass.
        const qsizetype semicolon =
            c == QLatin1Char('&') ? QStringView(text).mid(i + 1, kMaxReference).indexOf(QLatin1Char(';')) : -1;
        // The index counts from the character after the "&". For "&#38;" at i = 0 the searched
        // view is "#38;", semicolon is 3, end is 4, the name is the three characters "#38", and
        // the scan resumes at 5.
        const qsizetype end = semicolon < 0 ? -1 : i + 1 + semicolon;
        if (end < 0) {
            out.append(c);
            ++i;
            continue;
        }
        const QStringView name = QStringView(text).mid(i + 1, end - i - 1);
        char32_t decoded = 0;
        if (name.startsWith(QLatin1Char('#'))) {
            const bool hex = name.size() > 1 && (name.at(1) == QLatin1Char('x') || name.at(1) == QLatin1Char('X'));
            const QStringView digits = name.mid(hex ? 2 : 1);
            bool ok = !digits.isEmpty();
            // The digits are checked by hand because toUInt is more lenient: it would also take a
            // sign or surrounding spaces, so that "&#+38;" would count as a reference.
            for (const QChar digit : digits) {
                const char16_t u = digit.unicode();
                const bool decimal = u >= u'0' && u <= u'9';
                ok = ok && (decimal || (hex && ((u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F'))));
            }
            // A number too large for 32 bits, such as "&#x100000000;", makes toUInt clear ok, so
            // it is kept as text instead of wrapping round to another character.
            const uint code = ok ? digits.toUInt(&ok, hex ? 16 : 10) : 0;
            // Nothing that is no character: not 0, no surrogate, nothing
            // past the last code point.
            if (ok && code != 0 && code <= 0x10FFFF && !QChar::isSurrogate(code))
                decoded = char32_t(code);
        } else {
            for (const auto &[entity, character] : kNamed) {
                if (name == entity)
                    decoded = character;
            }
        }
        if (decoded == 0) {
            // Just the "&" is copied, not the text up to the semicolon, since a real reference may
            // begin inside it. In "a&b&amp;c" the first name read is "b&amp", which matches
            // nothing; the scan moves on by one and still decodes the "&amp;", giving "a&b&c".
            out.append(c);
            ++i;
            continue;
        }
        // A code point above 0xFFFF becomes two UTF-16 units here, which a single QChar could not
        // hold.
        out.append(QString::fromUcs4(&decoded, 1));
        i = end + 1;
    }
    return out;
}

QStringList extractUrlsFromHtml(const QString &html)
{
    static const QRegularExpression imgSrc(QStringLiteral("<img[^>]+src=[\"']([^\"']+)[\"']"),
                                           QRegularExpression::CaseInsensitiveOption);
    QStringList out;
    QRegularExpressionMatchIterator it = imgSrc.globalMatch(html);
    while (it.hasNext()) {
        // Decoded before the check, because a query's "&" is commonly written "&amp;" in HTML.
        // Relative addresses and "data:" pictures have no http scheme and host, so they drop out
        // below.
        const QString address = decodeHtmlEntities(it.next().captured(1));
        if (isValidHttpUrl(address))
            out << address;
    }
    return out;
}

QString extractWebUrl(const QMimeData *mime)
{
    if (!mime)
        return {};
    if (mime->hasFormat(kMimeMozUrl)) {
        const QString text = fromUtf16(mime->data(kMimeMozUrl));
        // The format holds the address on its first line and the page's title after it. A first
        // line that is no web address does not end the search: the next formats are tried.
        const QString first = text.section(QLatin1Char('\n'), 0, 0).trimmed();
        if (isValidHttpUrl(first))
            return first;
    }
    if (mime->hasFormat(kMimeHtml)) {
        const QStringList found = extractUrlsFromHtml(QString::fromUtf8(mime->data(kMimeHtml)));
        if (!found.isEmpty())
            return found.front();
    }
    if (mime->hasFormat(kMimePlain)) {
        // Only a text that is an address as a whole is taken: a long one is
        // judged by its length, without being copied or parsed.
        const QString text = mime->text();
        const QStringView address = QStringView(text).trimmed();
        if (address.size() <= kMaxWebAddressLength && isValidHttpUrl(address.toString()))
            return address.toString();
    }
    if (mime->hasFormat(kMimeUriList)) {
        const QString list = QString::fromUtf8(mime->data(kMimeUriList)).trimmed();
        for (const QString &rawLine : list.split(QLatin1Char('\n'))) {
            const QString line = rawLine.trimmed();
            // Lines that begin with "#" are comments in a URI list. Trimming has also removed the
            // carriage return that ends each line in this format.
            if (line.startsWith(QLatin1Char('#')))
                continue;
            if (isValidHttpUrl(line))
                return line;
        }
    }
    if (mime->hasUrls()) {
        for (const QUrl &url : mime->urls()) {
            if (url.isLocalFile())
                continue;
            const QString text = url.toString(QUrl::FullyEncoded);
            if (isValidHttpUrl(text))
                return text;
        }
    }
    return {};
}

// Looks at what is offered without decoding it, so a true here does not promise a picture. A local
// file alone is not enough: its address is not http, and localTempFile is not asked.
bool canHandle(const QMimeData *mime)
{
    if (!mime)
        return false;
    if (!extractWebUrl(mime).isEmpty())
        return true;
    for (const QString &format : imageMimes()) {
        if (mime->hasFormat(format))
            return true;
    }
    return false;
}

QString localTempFile(const QMimeData *mime)
{
    if (!mime || !mime->hasUrls())
        return {};
    const QList<QUrl> urls = mime->urls();
    // Just the first URL is looked at; a local file later in the list is not found.
    if (urls.isEmpty() || !urls.front().isLocalFile())
        return {};
    const QString path = urls.front().toLocalFile();
    return QFileInfo(path).isFile() ? path : QString();
}

QImage loadFromFile(const QString &path, ImageDecoder::Refusal *refusal)
{
    // Cleared first, so that a null image with None means the file could not be read, while any
    // other value means it was turned down. extractLocal relies on this difference.
    setRefusal(refusal, ImageDecoder::Refusal::None);
    ImageDecoder::Probe probe = ImageDecoder::probeFile(path);
    // Only the first frame is read, so animations count as one picture.
    probe.animated = false;
    const ImageDecoder::Refusal limits = ImageDecoder::checkLimits(probe);
    if (limits != ImageDecoder::Refusal::None) {
        setRefusal(refusal, limits);
        return {};
    }
    // A second test after the limits: this one weighs the peak memory of the decode, and it must
    // come before readFile, which allocates.
    if (!DecodeCost::withinBudget(DecodeCost::peakBytesOfFile(path))) {
        setRefusal(refusal, ImageDecoder::Refusal::OverBudget);
        return {};
    }
    return ImageDecoder::readFile(path, ImageDecoder::usesQtReader(ImageDecoder::suffixOf(path)));
}

QImage decodeBytes(const QByteArray &bytes, ImageDecoder::Refusal *refusal)
{
    setRefusal(refusal, ImageDecoder::Refusal::None);
    if (bytes.isEmpty())
        return {};
    try {
        // The decoder's own buffers count too, not only the result.
        if (!DecodeCost::withinBudget(DecodeCost::peakBytes(bytes))) {
            setRefusal(refusal, ImageDecoder::Refusal::OverBudget);
            return {};
        }
        return TvxCodec::readImageBytes(bytes, true);
    } catch (...) {
        // Whatever is thrown ends as a null image with no refusal, like bytes that are no picture,
        // so extractLocal goes on to the next format.
        return {};
    }
}

// A refusal ends the search at once, so a picture over the budget is not sought again in another
// format; a plain failure moves on to the next candidate. Null data falls through every step and
// gives an empty result.
LocalImage extractLocal(const QMimeData *mime)
{
    LocalImage result;
    const QString webUrl = extractWebUrl(mime);
    const QString local = localTempFile(mime);
    if (!local.isEmpty()) {
        QImage image = loadFromFile(local, &result.refusal);
        if (result.refusal != ImageDecoder::Refusal::None) {
            result.source = webUrl.isEmpty() ? local : webUrl;
            return result;
        }
        if (!image.isNull()) {
            result.image = std::move(image);
            result.source = webUrl.isEmpty() ? local : webUrl;
            return result;
        }
    }
    for (const QString &format : imageMimes()) {
        if (!mime || !mime->hasFormat(format))
            continue;
        QImage image = decodeBytes(mime->data(format), &result.refusal);
        if (result.refusal != ImageDecoder::Refusal::None) {
            result.source = webUrl.isEmpty() ? QStringLiteral("(web image)") : webUrl;
            return result;
        }
        if (!image.isNull()) {
            result.image = std::move(image);
            result.source = webUrl.isEmpty() ? QStringLiteral("(web image)") : webUrl;
            return result;
        }
    }
    // No picture, but perhaps an address: a null image with a source and no refusal tells the
    // caller there is something left to download.
    result.source = webUrl;
    return result;
}

LocalBytes localBytes(const QMimeData *mime)
{
    LocalBytes result;
    const QString webUrl = extractWebUrl(mime);
    const QString local = localTempFile(mime);
    if (!local.isEmpty()) {
        QFile file(local);
        if (file.open(QIODevice::ReadOnly)) {
            result.bytes = file.readAll();
            // Nothing is decoded, so a file that opens ends the search even if it holds no
            // picture, where extractLocal would go on to the offered formats.
            result.source = webUrl.isEmpty() ? local : webUrl;
            return result;
        }
    }
    for (const QString &format : imageMimes()) {
        if (!mime || !mime->hasFormat(format))
            continue;
        result.bytes = mime->data(format);
        result.source = webUrl.isEmpty() ? QStringLiteral("(web image)") : webUrl;
        return result;
    }
    // The source stays empty here even when the data holds a web address, unlike in extractLocal.
    return result;
}

qint64 maxDownloadBytes()
{
    return g_maxDownloadBytes;
}

void setMaxDownloadBytes(qint64 bytes)
{
    // A running download feels a change at its next chunk, since the fetcher asks for the limit
    // each time; the limit given to curl stays as it was at the start.
    g_maxDownloadBytes = bytes > 0 ? bytes : kDefaultMaxDownloadBytes;
}

// Port, path, query and user name are left out. Expects an address that passed isValidHttpUrl, as
// the fetcher ensures; an empty one would give ":///".
QString refererFor(const QString &address)
{
    const QUrl url(address, QUrl::TolerantMode);
    return url.scheme() + QLatin1String("://") + url.host(QUrl::FullyDecoded) + QLatin1Char('/');
}

} // namespace WebDropHandler
