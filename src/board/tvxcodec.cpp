/*
 * Settles which blob is stored for a picture and under which format suffix, and passes decoding on
 * to ImageDecoder. encodeImageRec prefers bytes the record already holds and encodes pixels only
 * when no kept bytes suit the target. The TIFF branch falls through to PNG when its writer fails,
 * so the suffix handed back names the encoder that was used last, not the format asked for. The
 * functions below it are plain forwards and keep no state of their own.
 */
#include "board/tvxcodec.h"

#include "imaging/imagedecoder.h"

#include <QBuffer>
#include <QImageWriter>

namespace TvxCodec {

void encodeImageRec(const TvxSaveData::ImageRec &rec, const QString &targetFormat, QByteArray &outBytes,
                    QString &outFormat)
{
    outBytes.clear();
    const bool hasBytes = !rec.bytes.isEmpty();
    if (rec.image.isNull() && hasBytes) { // a cold picture: its bytes are all there is
        outBytes = rec.bytes;
        outFormat = rec.format;
        return;
    }
    if (rec.image.isNull()) {
        // Neither pixels nor bytes (the board held an empty blob): written back
        // as it was read, as an empty but non-null array.
        outBytes = QByteArray("");
        outFormat = rec.format.isEmpty() ? QStringLiteral("png") : rec.format;
        return;
    }
    QString target = targetFormat;
    if (target == QLatin1String("source")) {
        if (hasBytes) {
            outBytes = rec.bytes;
            outFormat = rec.format;
            return;
        }
        target = QStringLiteral("png");
    }
    // A re-encode is spared when the kept bytes are already in the wanted format: target "png"
    // with rec.format "png" returns the bytes as they are.
    if (hasBytes && rec.format == target) {
        outBytes = rec.bytes;
        outFormat = target;
        return;
    }
    if (target == QLatin1String("tif")) {
        QBuffer buffer(&outBytes);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "tiff");
        writer.setCompression(1); // LZW
        if (writer.write(rec.image.convertToFormat(QImage::Format_RGBA8888))) {
            outFormat = QStringLiteral("tif");
            return;
        }
        // A failed TIFF write can leave part of its output behind, so the array is emptied before
        // PNG is written into it.
        buffer.close();
        outBytes.clear();
    }
    QBuffer buffer(&outBytes);
    buffer.open(QIODevice::WriteOnly);
    rec.image.save(&buffer, "PNG", -1);
    outFormat = QStringLiteral("png");
}

} // namespace TvxCodec

QImage TvxCodec::readImageBytes(const QByteArray &bytes, bool applyOrientation)
{
    return ImageDecoder::readBytes(bytes, applyOrientation);
}

TvxDecodedImage TvxCodec::decodeBlob(const QByteArray &bytes, bool applyExif, const QString &format)
{
    return ImageDecoder::decode(bytes, applyExif, format);
}

TvxDecodedImage TvxCodec::decodeBlobBornCold(const QByteArray &bytes, int maxDim, bool fullWhenNotReduced,
                                             bool applyExif, const QString &format)
{
    return ImageDecoder::decodeReduced(bytes, maxDim, fullWhenNotReduced, applyExif, format);
}

QThreadPool *TvxCodec::bornColdDecodePool()
{
    return ImageDecoder::reducedDecodePool();
}
