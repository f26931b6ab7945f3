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
    static const QStringList mimes = {
        QStringLiteral("image/png"),  QStringLiteral("image/jpeg"), QStringLiteral("image/gif"),
        QStringLiteral("image/webp"), QStringLiteral("image/bmp"),  QStringLiteral("image/x-icon"),
    };
    return mimes;
}

constexpr qint64 kDefaultMaxDownloadBytes = qint64(256) * 1024 * 1024;
qint64 g_maxDownloadBytes = kDefaultMaxDownloadBytes;

QString decodeEntities(QString text)
{
    text.replace(QLatin1String("&quot;"), QLatin1String("\""));
    text.replace(QLatin1String("&#34;"), QLatin1String("\""));
    text.replace(QLatin1String("&#39;"), QLatin1String("'"));
    text.replace(QLatin1String("&lt;"), QLatin1String("<"));
    text.replace(QLatin1String("&gt;"), QLatin1String(">"));
    text.replace(QLatin1String("&#38;"), QLatin1String("&"));
    text.replace(QLatin1String("&#x26;"), QLatin1String("&"));
    text.replace(QLatin1String("&amp;"), QLatin1String("&"));
    return text;
}

// Text in the machine's UTF-16, as browsers put "text/x-moz-url" on the wire.
QString fromUtf16(const QByteArray &bytes)
{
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
    if (text.isEmpty())
        return false;
    const QUrl url(text, QUrl::TolerantMode);
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

QStringList extractUrlsFromHtml(const QString &html)
{
    static const QRegularExpression imgSrc(QStringLiteral("<img[^>]+src=[\"']([^\"']+)[\"']"),
                                           QRegularExpression::CaseInsensitiveOption);
    QStringList out;
    QRegularExpressionMatchIterator it = imgSrc.globalMatch(html);
    while (it.hasNext()) {
        const QString address = decodeEntities(it.next().captured(1));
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
        const QString text = mime->text().trimmed();
        if (isValidHttpUrl(text))
            return text;
    }
    if (mime->hasFormat(kMimeUriList)) {
        const QString list = QString::fromUtf8(mime->data(kMimeUriList)).trimmed();
        for (const QString &rawLine : list.split(QLatin1Char('\n'))) {
            const QString line = rawLine.trimmed();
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
    if (urls.isEmpty() || !urls.front().isLocalFile())
        return {};
    const QString path = urls.front().toLocalFile();
    return QFileInfo(path).isFile() ? path : QString();
}

QImage loadFromFile(const QString &path, ImageDecoder::Refusal *refusal)
{
    setRefusal(refusal, ImageDecoder::Refusal::None);
    ImageDecoder::Probe probe = ImageDecoder::probeFile(path);
    // Only the first frame is read, so animations count as one picture.
    probe.animated = false;
    const ImageDecoder::Refusal limits = ImageDecoder::checkLimits(probe);
    if (limits != ImageDecoder::Refusal::None) {
        setRefusal(refusal, limits);
        return {};
    }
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
        return {};
    }
}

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
    return result;
}

qint64 maxDownloadBytes()
{
    return g_maxDownloadBytes;
}

void setMaxDownloadBytes(qint64 bytes)
{
    g_maxDownloadBytes = bytes > 0 ? bytes : kDefaultMaxDownloadBytes;
}

QString refererFor(const QString &address)
{
    const QUrl url(address, QUrl::TolerantMode);
    return url.scheme() + QLatin1String("://") + url.host(QUrl::FullyDecoded) + QLatin1Char('/');
}

} // namespace WebDropHandler
