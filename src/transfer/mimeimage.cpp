/*
 * Turns clipboard or drag data into a QImage and tells whether image bytes hold an animation.
 * rasterImageFromMime tries the PNG formats first, then the DIB layer through readDibLayer, then
 * whatever image Qt itself offers. A null image means "try the next source", while a refusal
 * reported through the optional pointer ends the search at once.
 */
#include "transfer/mimeimage.h"

#include "imaging/avifreader.h"
#include "imaging/rambudget.h"
#include "items/animatedimageitem.h"
#include "transfer/transferlog.h"
#include "transfer/webdrophandler.h"

#include <QBuffer>
#include <QImageReader>
#include <QMimeData>
#include <QPixmap>
#include <QtEndian>

#include <algorithm>

namespace {

// The three readers do not check bounds, so callers compare the size first. They work at unaligned
// offsets and on any host byte order.
quint32 u32LeAt(const QByteArray &bytes, qsizetype offset)
{
    return qFromLittleEndian<quint32>(bytes.constData() + offset);
}

qint32 s32At(const QByteArray &bytes, qsizetype offset)
{
    return qFromLittleEndian<qint32>(bytes.constData() + offset);
}

quint16 u16At(const QByteArray &bytes, qsizetype offset)
{
    return qFromLittleEndian<quint16>(bytes.constData() + offset);
}

void setMimeRefusal(ImageDecoder::Refusal *out, ImageDecoder::Refusal value)
{
    if (out)
        *out = value;
}

} // namespace

namespace MimeImage {

const char *const kPngMime = "image/png";
// Qt's spelling for a native Windows clipboard format, addressed by its registered name.
const char *const kWindowsPngMime = "application/x-qt-windows-mime;value=\"PNG\"";
const char *const kDibLayerMime = "application/x-qt-windows-mime;value=\"Photoshop DIB Layer\"";

QImage readDibLayer(const QByteArray &bytes, ImageDecoder::Refusal *refusal)
{
    setMimeRefusal(refusal, ImageDecoder::Refusal::None);
    if (bytes.size() < 40)
        return {};
    const quint32 headerSize = u32LeAt(bytes, 0);
    if (headerSize != 40 && headerSize != 108 && headerSize != 124)
        return {};
    const qint32 width = s32At(bytes, 4);
    const qint32 height = s32At(bytes, 8);
    if (width < 1 || width > 100000 || height == 0 || height < -100000 || height > 100000)
        return {};
    if (u16At(bytes, 12) != 1 || u16At(bytes, 14) != 32)
        return {};
    const quint32 compression = u32LeAt(bytes, 16);
    if (compression != 0 && compression != 3)
        return {};
    // The masks must put blue in the lowest byte, then green, then red. Each stored 32-bit value
    // then already has the layout of Format_ARGB32 and can be copied unchanged.
    if (compression == 3) {
        if (bytes.size() < 52)
            return {};
        if (u32LeAt(bytes, 40) != 0x00FF0000u || u32LeAt(bytes, 44) != 0x0000FF00u || u32LeAt(bytes, 48) != 0x000000FFu)
            return {};
    }
    const qint64 rows = height < 0 ? -qint64(height) : qint64(height);
    // With the 40-byte header the three masks follow it and push the pixels to 52; the longer
    // headers contain the masks. A 2 x 3 picture with masks after a short header thus needs 52 + 8
    // * 3 = 76 bytes.
    const qint64 rowStart = compression == 3 && headerSize == 40 ? 52 : qint64(headerSize);
    // 64-bit arithmetic: 100,000 x 4 x 100,000 does not fit 32 bits.
    const qint64 rowBytes = qint64(width) * 4;
    if (qint64(bytes.size()) < rowStart + rowBytes * rows)
        return {};
    // Asked before the image is allocated, so an oversized header costs no memory.
    if (!imageWithinRamBudget(QSize(width, int(rows)), 1)) {
        setMimeRefusal(refusal, ImageDecoder::Refusal::OverBudget);
        return {};
    }

    QImage image(width, int(rows), QImage::Format_ARGB32);
    if (image.isNull())
        return {};
    bool anyBelowOpaque = false;
    bool anyAboveClear = false;
    bool premultiplied = true;
    for (qint64 i = 0; i < rows; ++i) {
        // A positive height means the bottom row is stored first: with height 3, output row 0
        // reads stored row 2. With height -3 it reads stored row 0.
        const qint64 stored = height > 0 ? rows - 1 - i : i;
        const char *src = bytes.constData() + rowStart + stored * rowBytes;
        auto *dst = reinterpret_cast<quint32 *>(image.scanLine(int(i)));
        for (qint32 x = 0; x < width; ++x) {
            const quint32 pixel = qFromLittleEndian<quint32>(src + qint64(x) * 4);
            dst[x] = pixel;
            const quint32 a = pixel >> 24;
            anyBelowOpaque = anyBelowOpaque || a < 255;
            anyAboveClear = anyAboveClear || a > 0;
            // A premultiplied colour can't exceed its alpha, so one pixel with alpha 128 and red
            // 200 settles that the picture is straight. If no pixel does, it is taken as
            // premultiplied.
            if (premultiplied && (a < ((pixel >> 16) & 0xFF) || a < ((pixel >> 8) & 0xFF) || a < (pixel & 0xFF)))
                premultiplied = false;
        }
    }
    // An alpha channel that is all opaque or all clear carries nothing: the
    // program that wrote it did not fill it in.
    if (!anyBelowOpaque || !anyAboveClear)
        return {};
    if (premultiplied) {
        // Relabels the same pixels without converting them. The wrapper only borrows the memory of
        // `image`, so the deep copy must be made before that goes out of scope.
        QImage copy(image.constBits(), image.width(), image.height(), image.bytesPerLine(),
                    QImage::Format_ARGB32_Premultiplied);
        return copy.copy();
    }
    return image;
}

QImage rasterImageFromMime(const QMimeData *mime, ImageDecoder::Refusal *refusal)
{
    setMimeRefusal(refusal, ImageDecoder::Refusal::None);
    if (!mime)
        return {};
    for (const char *format : {kPngMime, kWindowsPngMime}) {
        const QString name = QLatin1String(format);
        if (!mime->hasFormat(name))
            continue;
        QImage image = WebDropHandler::decodeBytes(mime->data(name), refusal);
        // Without a refusal pointer this stop does not apply, and a null image simply leads on to
        // the next format.
        if (refusal && *refusal != ImageDecoder::Refusal::None)
            return {};
        if (!image.isNull()) {
            qCDebug(lcDragIn) << "raster decode via" << name;
            return image;
        }
    }
    const QString dib = QLatin1String(kDibLayerMime);
    if (mime->hasFormat(dib)) {
        QImage image = readDibLayer(mime->data(dib), refusal);
        if (refusal && *refusal != ImageDecoder::Refusal::None)
            return {};
        if (!image.isNull()) {
            qCDebug(lcDragIn) << "raster decode via Photoshop DIB Layer" << image.size();
            return image;
        }
    }
    const QVariant data = mime->imageData();
    if (data.typeId() == QMetaType::QImage)
        return data.value<QImage>();
    if (data.canConvert<QImage>())
        return data.value<QImage>();
    if (data.typeId() == QMetaType::QPixmap)
        return data.value<QPixmap>().toImage();
    return {};
}

bool isAnimatedImageData(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return false;
    if (AvifReader::isAnimatedAvif(bytes))
        return true;
    // The buffer is declared before the reader so that it outlives it. A format that reports no
    // frame count gives 0 and counts as not animated.
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    return reader.supportsAnimation() && reader.imageCount() > 1;
}

AnimationProbe probeAnimation(const QByteArray &bytes)
{
    const AnimatedImageItem::Probe probe = AnimatedImageItem::probe(bytes);
    AnimationProbe out{probe.size, std::max(1, probe.frames)};
    // Every frame is decoded at the GIF's logical screen size, which Qt's
    // reader may report wrongly for very wide screens.
    if (bytes.size() >= 10 && (bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a"))) {
        // Going through quint8 keeps bytes above 127 from turning negative and setting the high
        // bits. Low byte first: 0x40 then 0x1F gives a width of 0x1F40, or 8000.
        const auto byte = [&bytes](int i) { return int(quint8(bytes[i])); };
        const QSize screen(byte(6) | (byte(7) << 8), byte(8) | (byte(9) << 8));
        // Takes the larger value in each dimension, so a probed 100 x 50 and a screen of 80 x 60
        // give 100 x 60.
        out.size = out.size.isValid() ? out.size.expandedTo(screen) : screen;
    }
    return out;
}

} // namespace MimeImage
