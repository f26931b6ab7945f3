#include "imaging/decodecost.h"

#include "imaging/imagedecoder.h"
#include "imaging/rambudget.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QSize>

namespace {

qint64 pixelsOf(QSize size)
{
    return size.width() > 0 && size.height() > 0 ? qint64(size.width()) * size.height() : -1;
}

// Qt's readers: their result's own depth, a converted copy when that depth is
// not the board's 32 bits (a conversion in place needs equal depths), and a
// whole second canvas for readers that compose animation frames.
qint64 qtReaderPeak(QImageReader &reader)
{
    const qint64 pixels = pixelsOf(reader.size());
    if (pixels < 0)
        return -1;
    const QImage::Format format = reader.imageFormat();
    const int bits = format == QImage::Format_Invalid ? 32 : QImage::toPixelFormat(format).bitsPerPixel();
    const qint64 decoded = pixels * std::max(1, bits) / 8;
    qint64 peak = decoded;
    if (bits != 32)
        peak += pixels * 4;
    if (reader.supportsAnimation())
        peak += pixels * 4;
    return peak;
}

// Our own readers (AVIF, PSD, HDR, EXR) and the drawing rasteriser check
// their working buffers themselves; their result takes 4 bytes a pixel.
bool decodedByQt(const QByteArray &bytes, const QString &format)
{
    if (ImageDecoder::isSvgContent(bytes))
        return false;
    const QString suffix = format.toLower();
    if (!suffix.isEmpty() && !ImageDecoder::usesQtReader(suffix))
        return false;
    static const char *const ownSignatures[] = {"8BPS", "#?RADIANCE", "#?RGBE", "\x76\x2f\x31\x01"};
    for (const char *signature : ownSignatures) {
        if (bytes.startsWith(signature))
            return false;
    }
    return !(bytes.size() >= 12 && bytes.mid(4, 4) == "ftyp");
}

} // namespace

namespace DecodeCost {

qint64 peakBytes(const QByteArray &bytes, const QString &format)
{
    if (bytes.isEmpty())
        return -1;
    if (!decodedByQt(bytes, format)) {
        const qint64 pixels = pixelsOf(ImageDecoder::probeBytes(bytes, false, format));
        return pixels < 0 ? -1 : pixels * 4;
    }
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    return qtReaderPeak(reader);
}

qint64 peakBytesOfFile(const QString &path)
{
    const QString suffix = ImageDecoder::suffixOf(path);
    if (!ImageDecoder::usesQtReader(suffix)) {
        const qint64 pixels = pixelsOf(ImageDecoder::probeFile(path).size);
        return pixels < 0 ? -1 : pixels * 4;
    }
    QImageReader reader(path);
    if (ImageDecoder::isSvgFormat(reader.format())) {
        const qint64 pixels = pixelsOf(ImageDecoder::probeFile(path).size);
        return pixels < 0 ? -1 : pixels * 4;
    }
    return qtReaderPeak(reader);
}

bool withinBudget(qint64 peakBytes)
{
    return peakBytes < 0 || peakBytes <= maxInRamSourceBytes();
}

} // namespace DecodeCost
