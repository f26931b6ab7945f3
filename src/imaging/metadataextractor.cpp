/*
 * Fills a metadata record from what a picture item holds. The cached encoded bytes and their
 * format name win over the source path, which is looked at only when they are empty. Bit depth and
 * colour space come from the pixel format, and a 1-bit picture's colours are then checked to
 * settle its colour space. The item is const, yet a cold one may be rehydrated on the way.
 */
#include "imaging/metadataextractor.h"

#include "items/animatedimageitem.h"
#include "items/movableimageitem.h"

#include <QDateTime>
#include <QFileInfo>

#include <algorithm>

namespace {

// Bits per channel, not per pixel: RGB16 gives 5 although its green has 6. Formats not listed,
// Format_Invalid among them, count as 8.
int bitDepthOf(QImage::Format format)
{
    switch (format) {
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
        return 1;
    case QImage::Format_RGB444:
    case QImage::Format_ARGB4444_Premultiplied:
        return 4;
    case QImage::Format_RGB16:
    case QImage::Format_RGB555:
        return 5;
    case QImage::Format_RGBX64:
    case QImage::Format_RGBA64:
    case QImage::Format_RGBA64_Premultiplied:
    case QImage::Format_Grayscale16:
        return 16;
    default:
        return 8;
    }
}

// For the 1-bit formats this is a first answer from the format alone; extract() turns it into
// "Indexed" when the two colours are not both grey.
QString colorSpaceOf(QImage::Format format)
{
    switch (format) {
    case QImage::Format_Indexed8:
        return QStringLiteral("Indexed");
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
    case QImage::Format_Grayscale8:
    case QImage::Format_Grayscale16:
        return QStringLiteral("Grayscale");
    default:
        return QStringLiteral("sRGB");
    }
}

// Whether every pixel of a picture is a shade of grey. A two-colour
// picture's palette may hold any two colours: it is greyscale only when
// they are grey.
bool allGrey(const QImage &image)
{
    if (image.isNull())
        return true;
    if (image.format() == QImage::Format_Mono || image.format() == QImage::Format_MonoLSB) {
        // Only the palette is looked at, so a coloured entry counts even if no pixel uses it.
        const QList<QRgb> table = image.colorTable();
        return std::all_of(table.cbegin(), table.cend(),
                           [](QRgb c) { return qRed(c) == qGreen(c) && qGreen(c) == qBlue(c); });
    }
    // RGBA8888 keeps its bytes in the order R, G, B, A on every platform, so the loop can compare
    // them by position; alpha plays no part.
    const QImage rgba =
        image.format() == QImage::Format_RGBA8888 ? image : image.convertToFormat(QImage::Format_RGBA8888);
    for (int y = 0; y < rgba.height(); ++y) {
        const uchar *p = rgba.constScanLine(y);
        for (int x = 0; x < rgba.width(); ++x, p += 4) {
            if (p[0] != p[1] || p[1] != p[2])
                return false;
        }
    }
    return true;
}

} // namespace

ImageMetadata MetadataExtractor::extract(const MovableImageItem *item)
{
    ImageMetadata m;
    m.uuid = item->uuid.toString(QUuid::WithoutBraces);
    m.original_width = item->tiers().sourceSize.width();
    m.original_height = item->tiers().sourceSize.height();
    m.source_path = item->sourcePath;
    m.addition_date = QDateTime::currentDateTime().toString(QStringLiteral("d MMM yyyy, h:mm ap"));

    if (!item->tiers().cachedImageFormat.isEmpty())
        m.original_format = item->tiers().cachedImageFormat;
    else if (!item->sourcePath.isEmpty())
        m.original_format = QFileInfo(item->sourcePath).suffix().toLower();

    if (!item->tiers().cachedImageData.isEmpty()) {
        m.original_file_size = item->tiers().cachedImageData.size();
    } else if (!item->sourcePath.isEmpty()) {
        const QFileInfo info(item->sourcePath);
        if (info.exists())
            m.original_file_size = info.size();
    }

    QImage::Format format = item->tiers().originalFormat;
    if (format == QImage::Format_Invalid) {
        // Must come before the display image is asked for its format.
        if (item->tiers().cold)
            item->rehydrateNow();
        format = item->tiers().displayImage.format();
    }
    m.original_bit_depth = bitDepthOf(format);
    m.color_space = colorSpaceOf(format);
    // The two colours of a 1-bit picture live only in its pixels now.
    if ((format == QImage::Format_Mono || format == QImage::Format_MonoLSB) && !item->isAnimated()) {
        if (item->tiers().displayImage.isNull() && item->tiers().cold)
            item->rehydrateNow();
        // Black and white stays "Grayscale", black and red becomes "Indexed". A null image counts
        // as grey and changes nothing.
        if (!allGrey(item->tiers().displayImage))
            m.color_space = QStringLiteral("Indexed");
    }

    // The cast gives null for any other kind of item, and frame_count then keeps its default.
    if (const auto *animated = qgraphicsitem_cast<const AnimatedImageItem *>(item))
        m.frame_count = int(animated->frameImages().size());
    return m;
}
