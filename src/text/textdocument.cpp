#include "text/textdocument.h"

#include "imaging/decodecost.h"

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QUrl>

#include <cmath>

namespace {

// Decodes "data:[<type>][;base64],<payload>"; empty on anything malformed.
QByteArray decodeDataUrl(const QUrl &url, QString &mimeType)
{
    const QString text = url.toString(QUrl::FullyEncoded);
    if (text.size() > TextDocument::maxDataUrlSize)
        return {};
    const qsizetype comma = text.indexOf(QLatin1Char(','));
    if (comma < 5)
        return {};
    QString header = text.mid(5, comma - 5);
    const bool base64 = header.endsWith(QLatin1String(";base64"), Qt::CaseInsensitive);
    if (base64)
        header.chop(7);
    mimeType = header.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
    const QByteArray payload = QByteArray::fromPercentEncoding(text.mid(comma + 1).toLatin1());
    if (!base64)
        return payload;
    const auto decoded = QByteArray::fromBase64Encoding(payload);
    return decoded ? *decoded : QByteArray();
}

} // namespace

TextDocument::TextDocument(QObject *parent)
    : QTextDocument(parent)
{
    // A process-wide default provider would be asked before loadResource;
    // this one answers nothing, so every lookup ends in loadResource below.
    setResourceProvider([](const QUrl &) { return QVariant(); });
}

QVariant TextDocument::safeResource(int type, const QUrl &name)
{
    const QString scheme = name.scheme().toLower();
    if (scheme == QLatin1String("data")) {
        QString mimeType;
        const QByteArray bytes = decodeDataUrl(name, mimeType);
        if (bytes.isEmpty())
            return {};
        if (type == QTextDocument::StyleSheetResource)
            return QString::fromUtf8(bytes);
        // A few hundred kilobytes of picture can claim gigabytes of pixels:
        // the header decides before the document decodes it, as for every
        // picture, and one whose size cannot be read is not decoded at all.
        if (type == QTextDocument::ImageResource) {
            const qint64 peak = DecodeCost::peakBytes(bytes, mimeType.section(QLatin1Char('/'), 1));
            if (peak < 0 || !DecodeCost::withinBudget(peak))
                return {};
        }
        return bytes;
    }
    QString path;
    if (scheme == QLatin1String("qrc"))
        path = QLatin1Char(':') + name.path();
    else if (scheme.isEmpty() && name.path().startsWith(QLatin1String(":/")))
        path = name.path();
    else
        return {}; // local files, network, anything else
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    if (type == QTextDocument::StyleSheetResource)
        return QString::fromUtf8(bytes);
    return bytes;
}

QVariant TextDocument::loadResource(int type, const QUrl &name)
{
    // The base would read local files (and ask a parent object); never here.
    const QVariant value = safeResource(type, name);
    if (value.isValid())
        addResource(type, name, value);
    return value;
}

void drawAtScale(QPainter &painter, double scale)
{
    const double applied = painter.combinedTransform().m11();
    if (applied > 0.0 && scale > 0.0 && std::abs(applied - scale) > 1e-9 * scale)
        painter.scale(scale / applied, scale / applied);
}
