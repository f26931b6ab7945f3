/*
 * Builds picture files as byte arrays, by two routes. TGA, PSD, Radiance, GIF, SVG, gzip and the
 * PNG headers are put together by hand, where the little- and big-endian helpers append each
 * number and crc32 serves both PNG chunks and gzip. The rest goes through Qt's image writer,
 * tinyexr or libavif. The functions share no state, but the appenders only add at the end, so the
 * order of the calls is the layout of the file.
 */
#include "common/imagefixtures.h"

#include <QBuffer>
#include <QFile>
#include <QImageWriter>
#include <QTemporaryDir>

#include <avif/avif.h>
#include <tinyexr.h>

#include <cmath>
#include <vector>

namespace Fixtures {

void put16be(QByteArray &out, quint16 v)
{
    out.append(char(v >> 8)).append(char(v & 0xff));
}

void put32be(QByteArray &out, quint32 v)
{
    put16be(out, quint16(v >> 16));
    put16be(out, quint16(v & 0xffff));
}

void put16le(QByteArray &out, quint16 v)
{
    out.append(char(v & 0xff)).append(char(v >> 8));
}

void put32le(QByteArray &out, quint32 v)
{
    put16le(out, quint16(v & 0xffff));
    put16le(out, quint16(v >> 16));
}

// Bitwise CRC-32 as PNG and gzip use it, low bit first. The subtraction in the loop turns that bit
// into a mask of all ones or all zeros, so the polynomial is applied only when the bit is set.
// Empty data gives 0.
quint32 crc32(const QByteArray &data)
{
    quint32 crc = 0xffffffffu;
    for (const char c : data) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Each channel wraps at 256: red is 252 at x = 36 and 3 at x = 37.
QImage pattern(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgb((x * 7) & 0xff, (y * 5) & 0xff, ((x ^ y) * 3) & 0xff));
    return image;
}

QByteArray encoded(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (!writer.write(image))
        qFatal("cannot encode %s fixture: %s", format, qPrintable(writer.errorString()));
    return bytes;
}

QByteArray tga(int w, int h)
{
    QByteArray out;
    out.append(char(0)).append(char(0)).append(char(2));
    out.append(5, '\0');
    put16le(out, 0);
    put16le(out, 0);
    put16le(out, quint16(w));
    put16le(out, quint16(h));
    // 24 bits a pixel; the zero descriptor puts the first row at the bottom.
    out.append(char(24)).append(char(0));
    out.append(QByteArray(w * h * 3, '\x40'));
    out.append(8, '\0'); // no extension or developer area
    // The text has 17 characters; the count of 18 takes in the closing zero byte that belongs to
    // the signature.
    out.append("TRUEVISION-XFILE.", 18);
    return out;
}

QByteArray psd(quint32 w, quint32 h, quint16 version, quint16 compression, const QByteArray &data)
{
    QByteArray out("8BPS");
    put16be(out, version);
    out.append(6, '\0');
    put16be(out, 3);
    // PSD stores the height before the width.
    put32be(out, h);
    put32be(out, w);
    put16be(out, 8);
    put16be(out, 3);
    // Three zero lengths: the colour mode, resource and layer sections are empty.
    put32be(out, 0);
    put32be(out, 0);
    put32be(out, 0);
    put16be(out, compression);
    out.append(data);
    return out;
}

QByteArray radiance(int w, int h, bool withPixels)
{
    QByteArray out = QByteArray("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y ") + QByteArray::number(h) + " +X "
                     + QByteArray::number(w) + "\n";
    if (withPixels) {
        // Mantissa 128 with exponent 129 is 128 / 128 = 1.0 in each channel.
        for (int i = 0; i < w * h; ++i)
            out.append("\x80\x80\x80\x81", 4);
    }
    return out;
}

QByteArray exr(int w, int h)
{
    std::vector<float> rgba(size_t(w) * size_t(h) * 4, 0.5f);
    const char *err = nullptr;
    // SaveEXR writes to a path, so the picture takes a detour through a folder that is deleted on
    // return, after the bytes are read.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("x.exr"));
    if (SaveEXR(rgba.data(), w, h, 4, 0, QFile::encodeName(path).constData(), &err) != TINYEXR_SUCCESS) {
        FreeEXRErrorMessage(err);
        qFatal("cannot write EXR fixture");
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read EXR fixture");
    return file.readAll();
}

// Gives an empty array when encoding fails. A frame lasts duration / timescale seconds, 10 ms with
// the defaults.
QByteArray avif(QSize size, const QList<QColor> &frameColors, quint64 timescale, quint64 duration)
{
    avifEncoder *encoder = avifEncoderCreate();
    encoder->speed = AVIF_SPEED_FASTEST;
    encoder->timescale = timescale;
    encoder->minQuantizer = encoder->maxQuantizer = 0;
    bool ok = true;
    for (const QColor &color : frameColors) {
        avifImage *image =
            avifImageCreate(uint32_t(size.width()), uint32_t(size.height()), 8, AVIF_PIXEL_FORMAT_YUV444);
        avifRGBImage rgb;
        avifRGBImageSetDefaults(&rgb, image);
        rgb.depth = 8;
        rgb.format = AVIF_RGB_FORMAT_RGBA;
        avifRGBImageAllocatePixels(&rgb);
        for (uint32_t y = 0; y < rgb.height; ++y) {
            uint8_t *row = rgb.pixels + y * rgb.rowBytes;
            for (uint32_t x = 0; x < rgb.width; ++x) {
                row[x * 4 + 0] = uint8_t(color.red());
                row[x * 4 + 1] = uint8_t(color.green());
                row[x * 4 + 2] = uint8_t(color.blue());
                row[x * 4 + 3] = 255;
            }
        }
        // After a failure the remaining frames skip conversion and adding, but still free what
        // they allocated.
        ok = ok && avifImageRGBToYUV(image, &rgb) == AVIF_RESULT_OK;
        const avifAddImageFlags flags = frameColors.size() == 1 ? AVIF_ADD_IMAGE_FLAG_SINGLE : AVIF_ADD_IMAGE_FLAG_NONE;
        ok = ok && avifEncoderAddImage(encoder, image, duration, flags) == AVIF_RESULT_OK;
        avifRGBImageFreePixels(&rgb);
        avifImageDestroy(image);
    }
    QByteArray out;
    avifRWData output = AVIF_DATA_EMPTY;
    // The bytes are copied here because the encoder's output is freed just below.
    if (ok && avifEncoderFinish(encoder, &output) == AVIF_RESULT_OK)
        out = QByteArray(reinterpret_cast<const char *>(output.data), qsizetype(output.size));
    avifRWDataFree(&output);
    avifEncoderDestroy(encoder);
    return out;
}

// Greys run 60, 100, 140, 180, 220; a sixth frame would need 260, beyond QColor's range, so
// `frames` is at most 5.
QByteArray avifGrey(QSize size, int frames)
{
    QList<QColor> colors;
    for (int f = 0; f < frames; ++f)
        colors << QColor(40 * f + 60, 40 * f + 60, 40 * f + 60);
    const QByteArray out = avif(size, colors);
    if (out.isEmpty())
        qFatal("cannot encode AVIF fixture");
    return out;
}

QByteArray gif(int w, int h, int frames)
{
    QByteArray out("GIF89a");
    put16le(out, quint16(w));
    put16le(out, quint16(h));
    out.append(char(0x80)).append(char(0)).append(char(0)); // two-colour global table
    out.append("\x00\x00\x00\xff\xff\xff", 6);
    for (int f = 0; f < frames; ++f) {
        out.append("\x21\xf9\x04\x00\x0a\x00\x00\x00", 8); // 100 ms
        out.append(char(0x2c));
        put16le(out, 0);
        put16le(out, 0);
        put16le(out, 1);
        put16le(out, 1);
        out.append(char(0));
        // Codes are 3 bits wide, lowest bits first: 0x44 0x01 reads as 4 (clear), 0 (the pixel), 5
        // (end).
        out.append("\x02\x02\x44\x01\x00", 5); // clear, index 0, end
    }
    out.append(char(0x3b));
    return out;
}

QByteArray svg(const QByteArray &sizeAttributes)
{
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" " + sizeAttributes
           + "><rect x=\"0\" y=\"0\" width=\"10\" height=\"10\" fill=\"red\"/></svg>";
}

// The block's length field has 16 bits, so the data may hold at most 65535 bytes.
QByteArray gzipStored(const QByteArray &data)
{
    QByteArray out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
    out.append(char(1));
    put16le(out, quint16(data.size()));
    // A stored block repeats its length inverted: 5 bytes give 0x0005, then 0xfffa.
    put16le(out, quint16(~quint16(data.size())));
    out.append(data);
    put32le(out, crc32(data));
    put32le(out, quint32(data.size()));
    return out;
}

QByteArray pngHeaderOnly(quint32 w, quint32 h)
{
    return pngHeaderOnly(w, h, 8, 6);
}

// 4.5 lies between the 4 bytes a pixel of the result and the 5 needed while grey and converted
// pixels exist together. A budget of 1000000 gives side 471: 887364 bytes fit, 1109205 do not.
// Rounding down eats into that margin, so a very small budget may not be exceeded.
quint32 greyOverBudgetSide(qint64 budget)
{
    return quint32(std::sqrt(double(budget) / 4.5));
}

QByteArray pngHeaderOnly(quint32 w, quint32 h, int depth, int colourType)
{
    QByteArray out("\x89PNG\r\n\x1a\n", 8);
    QByteArray ihdr("IHDR");
    put32be(ihdr, w);
    put32be(ihdr, h);
    ihdr.append(char(depth)).append(char(colourType)).append(3, '\0');
    // The length counts the 13 data bytes without the type, while the checksum covers type and
    // data; hence the type sits in `ihdr`.
    put32be(out, 13);
    out.append(ihdr);
    put32be(out, crc32(ihdr));
    // An empty data chunk and the end: the header reads, the pixels do not.
    for (const char *type : {"IDAT", "IEND"}) {
        put32be(out, 0);
        out.append(type);
        put32be(out, crc32(type));
    }
    return out;
}

QByteArray progressiveJpeg(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    // Must be set before write(), which encodes the whole picture.
    writer.setProgressiveScanWrite(true);
    if (!writer.write(image))
        qFatal("cannot encode a progressive jpeg fixture: %s", qPrintable(writer.errorString()));
    return bytes;
}

QByteArray jpegUpToFirstScan(const QByteArray &jpeg, bool withScanHeader)
{
    const qsizetype sos = jpeg.indexOf(QByteArray("\xff\xda", 2));
    // Makes sure that the two length bytes after the marker can be read.
    if (sos < 0 || sos + 4 > jpeg.size())
        qFatal("jpeg fixture without a scan");
    if (!withScanHeader)
        return jpeg.left(sos);
    const int length = (quint8(jpeg[sos + 2]) << 8) | quint8(jpeg[sos + 3]);
    // The length counts its own two bytes but not the marker's: a marker at 600 with length 12
    // cuts at 614.
    return jpeg.left(sos + 2 + length);
}

} // namespace Fixtures
