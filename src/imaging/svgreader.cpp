#include "imaging/svgreader.h"

#include <QFile>
#include <QString>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <zlib.h>

namespace {

// Far beyond any drawing made by hand or by a program, and small enough to
// hold twice while it is rewritten.
constexpr qint64 kMaxDocumentBytes = 64 * 1024 * 1024;

bool isGzip(const QByteArray &bytes)
{
    return bytes.size() >= 2 && uchar(bytes[0]) == 0x1f && uchar(bytes[1]) == 0x8b;
}

// A gzip stream inflated up to the document limit; empty when damaged or larger.
QByteArray gunzip(const QByteArray &bytes)
{
    z_stream stream{};
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
        return {};
    QByteArray out;
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.constData()));
    stream.avail_in = uInt(bytes.size());
    int rc = Z_OK;
    while (rc == Z_OK) {
        if (out.size() >= kMaxDocumentBytes) {
            out.clear();
            break;
        }
        const qsizetype before = out.size();
        const qsizetype chunk = qMin<qsizetype>(256 * 1024, kMaxDocumentBytes - before);
        out.resize(before + chunk);
        stream.next_out = reinterpret_cast<Bytef *>(out.data() + before);
        stream.avail_out = uInt(chunk);
        rc = inflate(&stream, Z_NO_FLUSH);
        out.resize(before + chunk - qsizetype(stream.avail_out));
    }
    inflateEnd(&stream);
    return rc == Z_STREAM_END ? out : QByteArray();
}

// Whether an element draws a picture from somewhere other than its own bytes.
// Qt decodes only "data" URLs itself; any other value is opened as a file.
bool namesOutsideFile(const QXmlStreamReader &in)
{
    // Without namespace processing, name() is the part after any prefix, the
    // part Qt's renderer looks at too.
    if (in.name() != QLatin1String("image"))
        return false;
    const QXmlStreamAttributes attributes = in.attributes();
    for (const QXmlStreamAttribute &attribute : attributes) {
        if (attribute.name() == QLatin1String("href") && !attribute.value().startsWith(QLatin1String("data:")))
            return true;
    }
    return false;
}

} // namespace

QByteArray SvgReader::selfContained(const QByteArray &bytes)
{
    const QByteArray document = isGzip(bytes) ? gunzip(bytes) : bytes;
    if (document.isEmpty() || document.size() > kMaxDocumentBytes)
        return {};
    // Qt's renderer reads without namespace processing, so prefixes stay as
    // written; so do we, and we write qualified names back unchanged.
    QXmlStreamReader in(document);
    in.setNamespaceProcessing(false);
    QByteArray out;
    QXmlStreamWriter writer(&out);
    int skipped = 0; // depth inside an element left out
    while (!in.atEnd()) {
        switch (in.readNext()) {
        case QXmlStreamReader::StartDocument:
            writer.writeStartDocument();
            break;
        case QXmlStreamReader::EndDocument:
            writer.writeEndDocument();
            break;
        case QXmlStreamReader::StartElement:
            if (skipped > 0 || namesOutsideFile(in)) {
                ++skipped;
                break;
            }
            writer.writeStartElement(in.qualifiedName().toString());
            for (const QXmlStreamAttribute &attribute : in.attributes())
                writer.writeAttribute(attribute.qualifiedName().toString(), attribute.value().toString());
            break;
        case QXmlStreamReader::EndElement:
            if (skipped > 0)
                --skipped;
            else
                writer.writeEndElement();
            break;
        case QXmlStreamReader::Characters:
            if (skipped > 0)
                break;
            if (in.isCDATA())
                writer.writeCDATA(in.text().toString());
            else
                writer.writeCharacters(in.text().toString());
            break;
        case QXmlStreamReader::Comment:
            if (skipped == 0)
                writer.writeComment(in.text().toString());
            break;
        default:
            // Processing instructions (style sheets from files), the DTD
            // (its entities are already expanded above) and references to
            // entities that were never declared are left out.
            break;
        }
    }
    if (in.hasError())
        return {};
    return out;
}

QByteArray SvgReader::readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxDocumentBytes)
        return {};
    const QByteArray bytes = file.read(kMaxDocumentBytes + 1);
    if (bytes.size() > kMaxDocumentBytes) // a file that grew, or a device
        return {};
    return selfContained(bytes);
}
