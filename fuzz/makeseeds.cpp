// Writes a small seed corpus for every fuzz driver: makeseeds <folder> makes
// <folder>/<driver>/<seed> files, each a valid (or nearly valid) input.
#include "fuzz/boardrecipe.h"
#include "fuzz/fuzzsupport.h"

#include "annotate/annotationitem.h"
#include "annotate/drawitem.h"
#include "board/tvxformat.h"
#include "canvas/imagecanvas.h"
#include "items/animatedimageitem.h"
#include "items/grouphost.h"
#include "items/groupitem.h"
#include "items/movableimageitem.h"
#include "text/movabletextitem.h"
#include "text/tableitem.h"
#include "transfer/tvxfragment.h"

#include <QBuffer>
#include <QColorSpace>
#include <QDir>
#include <QGraphicsScene>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QtEndian>

#include <avif/avif.h>
#include <tinyexr.h>

#include <cstring>
#include <vector>

namespace {

// Folder all seeds go under. main sets it from its argument before the first call of seed(), which
// reads it.
QString g_root;

// Writes one seed to <root>/<driver>/<name>, replacing a file already there. A folder that cannot
// be made shows up as a failed open, and a short write counts as failure too; either one ends the
// program through qFatal, so a run that finishes has written each seed in full.
void seed(const char *driver, const QString &name, const QByteArray &bytes)
{
    const QString folder = g_root + QLatin1Char('/') + QLatin1String(driver);
    QDir().mkpath(folder);
    QFile file(folder + QLatin1Char('/') + name);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write seed");
}

// Appends the high byte first: 0x0102 becomes 01 02. The cast to char keeps just the low eight
// bits. be32 below builds on it, upper half first.
void be16(QByteArray &out, quint16 v) { out.append(char(v >> 8)).append(char(v)); }
void be32(QByteArray &out, quint32 v) { be16(out, quint16(v >> 16)); be16(out, quint16(v)); }
// Returns the bytes instead of appending them, so that callers can chain them with + or cut them:
// tga() takes left(2) to get a 16-bit field out of the low half.
QByteArray le32(qint32 v)
{
    QByteArray b(4, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

// Colours step with the position so that neighbouring pixels differ: pixel (2, 1) is red 60, green
// 40, blue 60. The remainders keep wide pictures within a byte, as at x = 9, where 270 becomes 14.
// With alpha set the whole picture is evenly half transparent.
QImage pattern(int w, int h, bool alpha = false)
{
    QImage image(w, h, QImage::Format_RGBA8888);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixelColor(x, y, QColor(x * 30 % 256, y * 40 % 256, (x + y) * 20 % 256, alpha ? 128 : 255));
    return image;
}

// Encodes through Qt's writer for the format, at its default quality. The result of save() is not
// looked at, so a format that Qt has no writer for gives an empty array.
QByteArray encoded(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// PSD: mode, channels, depth, compression; planes of a simple ramp.
QByteArray psd(quint16 mode, quint16 channels, quint16 depth, bool packBits, int w = 5, int h = 3)
{
    // Fields are big-endian and their order is fixed; note that the height goes before the width.
    QByteArray out("8BPS");
    be16(out, 1);
    out.append(6, '\0');
    be16(out, channels);
    be32(out, quint32(h));
    be32(out, quint32(w));
    be16(out, depth);
    be16(out, mode);
    if (mode == 2) { // indexed: a 768-byte palette
        be32(out, 768);
        // The cast wraps at 256, so the palette's three 256-byte planes each hold the ramp 0 to
        // 255, which makes entry n the grey (n, n, n).
        for (int i = 0; i < 768; ++i)
            out.append(char(i));
    } else {
        be32(out, 0);
    }
    // Two zero lengths: no image resources and no layers, so the composite picture follows at
    // once.
    be32(out, 0);
    be32(out, 0);
    be16(out, packBits ? 1 : 0);
    // Whole bytes per row of one channel: 5 pixels take 5 bytes at depth 8 and 10 at depth 16.
    // Depths under 8 would be rounded down here.
    const int rowBytes = w * depth / 8;
    // Channels are stored as planes one after the other, not interleaved, so each channel brings
    // its own h rows: 4 channels of 3 rows make 12.
    const int rows = channels * h;
    if (!packBits) {
        for (int i = 0; i < rows * rowBytes; ++i)
            out.append(char(i * 7));
        return out;
    }
    QByteArray table, data;
    for (int r = 0; r < rows; ++r) {
        QByteArray row;
        // A PackBits header of -(n - 1) repeats the next byte n times: for 5 bytes it is -4,
        // stored as 0xFC. This holds for rows of up to 128 bytes, since -128 is not a run.
        row.append(char(-(rowBytes - 1))).append(char(r * 13)); // one run
        be16(table, quint16(row.size()));
        data += row;
    }
    // The byte counts of all rows, across all channels, must stand before the first packed row,
    // hence the two buffers filled side by side.
    return out + table + data;
}

// Builds a Radiance picture with either run-length scanlines or flat RGBE pixels. The run-length
// form exists for widths from 8 up, and the single run per component used here limits the width to
// 127.
QByteArray radiance(int w, int h, bool rle)
{
    QByteArray out = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + QByteArray::number(h) + " +X "
                     + QByteArray::number(w) + "\n";
    for (int y = 0; y < h; ++y) {
        if (rle) {
            // Each run-length scanline opens with 2, 2 and its width in big-endian order; a reader
            // tells the two forms apart by these bytes.
            out.append('\x02').append('\x02').append(char(w >> 8)).append(char(w & 0xff));
            for (int k = 0; k < 4; ++k) {
                // A count above 128 is a run of count - 128: width 12 gives 140, then the value to
                // repeat. The components come as four separate runs, with the exponent last.
                // Exponent 129 scales a mantissa by 1/128, so 100 stands for about 0.78.
                out.append(char(128 + w)).append(char(k == 3 ? 129 : 100 + y));
            }
        } else {
            for (int x = 0; x < w; ++x)
                out.append(char(x * 20)).append(char(y * 30)).append(char(90)).append(char(129));
        }
    }
    return out;
}

// Saves float planes through tinyexr with the given compression and stored pixel type. The image
// and header structs only borrow memory from the local vectors, so tinyexr's own free functions
// for them are not called.
QByteArray exr(int w, int h, int compression, int savedType, int channelCount)
{
    static const char *names[] = {"A", "B", "G", "R"};
    // Channels are taken from the end of the alphabetical list: 3 start at index 1 and give B, G,
    // R; 4 start at 0 and add A. A single channel is named Y further down.
    const int first = 4 - channelCount;
    std::vector<std::vector<float>> planes(size_t(channelCount), std::vector<float>(size_t(w * h)));
    std::vector<float *> pointers;
    for (int c = 0; c < channelCount; ++c) {
        // Samples reach 1.8 in the first plane and one more in each later plane, so the picture
        // holds values above 1.
        for (int i = 0; i < w * h; ++i)
            planes[size_t(c)][size_t(i)] = float(i % 7) * 0.3f + float(c);
        pointers.push_back(planes[size_t(c)].data());
    }
    EXRImage image;
    InitEXRImage(&image);
    image.num_channels = channelCount;
    image.images = reinterpret_cast<unsigned char **>(pointers.data());
    image.width = w;
    image.height = h;
    EXRHeader header;
    InitEXRHeader(&header);
    header.num_channels = channelCount;
    std::vector<EXRChannelInfo> channels(static_cast<size_t>(channelCount));
    // The samples handed in are floats in either case; savedType decides what is stored, and
    // tinyexr converts to half where asked.
    std::vector<int> inTypes(size_t(channelCount), TINYEXR_PIXELTYPE_FLOAT);
    std::vector<int> outTypes(size_t(channelCount), savedType);
    for (int c = 0; c < channelCount; ++c)
        std::strcpy(channels[size_t(c)].name, channelCount == 1 ? "Y" : names[first + c]);
    header.channels = channels.data();
    header.pixel_types = inTypes.data();
    header.requested_pixel_types = outTypes.data();
    header.compression_type = compression;
    unsigned char *memory = nullptr;
    const char *err = nullptr;
    const size_t size = SaveEXRImageToMemory(&image, &header, &memory, &err);
    if (err)
        FreeEXRErrorMessage(err);
    const QByteArray out(reinterpret_cast<const char *>(memory), qsizetype(size));
    // tinyexr allocated this buffer with malloc, and out already holds its own copy.
    std::free(memory);
    return out;
}

// A tiled EXR spelt out: 5 x 3 float RGB in 2 x 2 tiles, one level.
QByteArray tiledExr()
{
    // A header attribute is its name and type, each ended by a zero byte, then the size of the
    // value and the value itself. Taking the size from the value keeps the two in step.
    auto attribute = [](const QByteArray &name, const QByteArray &type, const QByteArray &value) -> QByteArray {
        return name + '\0' + type + '\0' + le32(qint32(value.size())) + value;
    };
    // Copies the float's bit pattern instead of converting its value: 1.0 is 0x3f800000, written
    // as 00 00 80 3f.
    auto flt = [](float f) -> QByteArray {
        qint32 bits = 0;
        std::memcpy(&bits, &f, 4);
        return le32(bits);
    };
    QByteArray channels;
    // Each entry holds the name, pixel type 2 (float), four bytes left at zero and a sampling of 1
    // in both directions. The order B, G, R is also the order of the samples within a tile line.
    for (const char *n : {"B", "G", "R"})
        channels += QByteArray(n) + '\0' + le32(2) + QByteArray(4, '\0') + le32(1) + le32(1);
    channels += '\0';
    // Both corners are inclusive, so (0, 0) to (4, 2) is 5 x 3 pixels.
    const QByteArray box = le32(0) + le32(0) + le32(4) + le32(2);
    // The length is given outright because the bytes contain zeros, at which a plain string would
    // end. The second 02 is the flag that marks the file as tiled.
    QByteArray out("\x76\x2f\x31\x01\x02\x02\x00\x00", 8);
    out += attribute("channels", "chlist", channels) + attribute("compression", "compression", QByteArray(1, '\0'))
           + attribute("dataWindow", "box2i", box) + attribute("displayWindow", "box2i", box)
           + attribute("lineOrder", "lineOrder", QByteArray(1, '\0'))
           + attribute("pixelAspectRatio", "float", flt(1)) + attribute("screenWindowCenter", "v2f", flt(0) + flt(0))
           + attribute("screenWindowWidth", "float", flt(1))
           + attribute("tiles", "tiledesc", le32(2) + le32(2) + QByteArray(1, '\0'));
    // An empty attribute name ends the header; the table of tile offsets must follow directly.
    out += '\0';
    QList<QByteArray> chunks;
    for (int ty = 0; ty < 2; ++ty) {
        for (int tx = 0; tx < 3; ++tx) {
            // Tiles at the right and bottom edges are cut to the picture: the third column is
            // min(2, 5 - 4) = 1 wide and the second row min(2, 3 - 2) = 1 high.
            const int tw = std::min(2, 5 - tx * 2), th = std::min(2, 3 - ty * 2);
            QByteArray data;
            // Samples go line by line, and within a line channel by channel: all of B, then G,
            // then R.
            for (int y = 0; y < th; ++y)
                for (int c = 0; c < 3; ++c)
                    for (int x = 0; x < tw; ++x)
                        data += flt(float(x + tx * 2 + c) * 0.25f);
            // Tile column and row, two level numbers (0, as there is one level), the data size and
            // the samples. A full tile has 2 x 2 x 3 floats, 48 bytes, and so makes a chunk of 68.
            chunks.append(le32(tx) + le32(ty) + le32(0) + le32(0) + le32(qint32(data.size())) + data);
        }
    }
    // Offsets count from the start of the file, so the first tile begins after the header and the
    // table itself: 6 tiles take 48 bytes of offsets. Each later offset adds the size of the chunk
    // before it, which is why the chunks are built first.
    qint64 at = out.size() + 8 * chunks.size();
    for (const QByteArray &chunk : chunks) {
        QByteArray offset(8, '\0');
        qToLittleEndian<qint64>(at, offset.data());
        out += offset;
        at += chunk.size();
    }
    for (const QByteArray &chunk : chunks)
        out += chunk;
    return out;
}

// Encodes one still or a sequence with libavif. With 100 ticks to the second and a duration of 1,
// each frame lasts 10 ms.
QByteArray avif(int w, int h, int frames)
{
    avifEncoder *encoder = avifEncoderCreate();
    encoder->speed = AVIF_SPEED_FASTEST;
    encoder->timescale = 100;
    for (int f = 0; f < frames; ++f) {
        avifImage *image = avifImageCreate(uint32_t(w), uint32_t(h), 8, AVIF_PIXEL_FORMAT_YUV420);
        avifRGBImage rgb;
        avifRGBImageSetDefaults(&rgb, image);
        rgb.depth = 8;
        rgb.format = AVIF_RGB_FORMAT_RGBA;
        avifRGBImageAllocatePixels(&rgb);
        // The frame number shifts the values by 40, so that successive frames differ.
        for (uint32_t i = 0; i < rgb.rowBytes * rgb.height; ++i)
            rgb.pixels[i] = uint8_t(i * 3 + 40 * f);
        avifImageRGBToYUV(image, &rgb);
        // A lone frame is flagged as single, which makes a still picture; otherwise the frames
        // form a sequence.
        avifEncoderAddImage(encoder, image, 1, frames == 1 ? AVIF_ADD_IMAGE_FLAG_SINGLE : AVIF_ADD_IMAGE_FLAG_NONE);
        avifRGBImageFreePixels(&rgb);
        avifImageDestroy(image);
    }
    avifRWData output = AVIF_DATA_EMPTY;
    avifEncoderFinish(encoder, &output);
    // The bytes are copied here because the encoder's output buffer is freed next.
    const QByteArray out(reinterpret_cast<const char *>(output.data), qsizetype(output.size));
    avifRWDataFree(&output);
    avifEncoderDestroy(encoder);
    return out;
}

// Assembles a GIF from fixed blocks; only the number of frames varies, and each adds the same 23
// bytes. Lengths are given with the literals because they contain zero bytes.
QByteArray gif(int frames)
{
    QByteArray out("GIF89a\x03\x00\x02\x00\x80\x00\x00", 13);
    out.append("\x00\x00\x00\xff\xff\xff", 6);
    for (int f = 0; f < frames; ++f) {
        out.append("\x21\xf9\x04\x00\x0a\x00\x00\x00", 8);
        out.append("\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00", 10);
        out.append("\x02\x02\x44\x01\x00", 5);
    }
    out.append(char(0x3b));
    return out;
}

// Brings a gradient used by reference, a PNG embedded as a data URI and a text into one small
// document, so that an SVG reader has to follow links and decode a picture within the picture.
QByteArray svg()
{
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"30\" "
           "height=\"20\"><defs><linearGradient id=\"g\"><stop offset=\"0\" stop-color=\"red\"/></linearGradient>"
           "</defs><rect width=\"30\" height=\"20\" fill=\"url(#g)\"/><image width=\"4\" height=\"4\" "
           "xlink:href=\"data:image/png;base64,"
           + encoded(pattern(2, 2), "png").toBase64() + "\"/><text x=\"2\" y=\"10\">a</text></svg>";
}

QByteArray gzipped(const QByteArray &data)
{
    // zlib's stream with the gzip wrapper Qt and we both accept.
    QByteArray z = qCompress(data, 9).mid(4); // strip Qt's length prefix: a zlib stream
    QByteArray out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
    // Two bytes go from the front and four from the back: a stream of 100 bytes leaves the 94 from
    // index 2.
    out += z.mid(2, z.size() - 6); // raw deflate between zlib's header and checksum
    // gzip ends with a CRC-32 of the plain data, where zlib has an Adler-32, so the checksum has
    // to be worked out anew.
    quint32 crc = 0xffffffffu;
    for (const char c : data) {
        crc ^= quint8(c);
        // One bit a turn: 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise,
        // so the polynomial is mixed in only for a set bit.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    QByteArray tail(8, '\0');
    // The final inversion belongs to the CRC; the length of the unpacked data follows it.
    qToLittleEndian<quint32>(~crc, tail.data());
    qToLittleEndian<quint32>(quint32(data.size()), tail.data() + 4);
    return out + tail;
}

// The least a GroupItem needs as its host, so that boardRecipe() can make a group without a
// canvas. fillEveryKind() passes the canvas in this role.
class Host final : public GroupHost
{
public:
    bool isGroupMarqueeMode() const override { return false; }
};

// Builds a scene by hand, saves it as a board and reads the file back as a recipe. The host is
// declared before the scene, so it is destroyed after the scene and the group in it.
QByteArray boardRecipe(bool withAnimations)
{
    Host host;
    QGraphicsScene scene;
    // No stored bytes: the save encodes the pixels.
    auto *png = new MovableImageItem(pattern(9, 7, true), QImage::Format_ARGB32);
    scene.addItem(png);
    const QByteArray jpegBytes = encoded(pattern(16, 8), "jpeg");
    auto *jpeg = new MovableImageItem(QImage::fromData(jpegBytes), QImage::Format_RGB32);
    // Gives the item the very bytes its pixels were decoded from, so the board has a picture with
    // stored data beside the one without.
    jpeg->setCachedImageData(jpegBytes, QStringLiteral("jpeg"));
    jpeg->setPos(20, 5);
    scene.addItem(jpeg);
    auto *group = new GroupItem(&host);
    scene.addItem(group);
    group->addItem(jpeg);
    group->refreshBounds();
    if (withAnimations) {
        // Two sources for an animation: our own frames container and a plain GIF.
        scene.addItem(new AnimatedImageItem(AnimatedImageItem::encodeFrames({pattern(4, 3), pattern(4, 3, true)}, {40, 60})));
        scene.addItem(new AnimatedImageItem(gif(2)));
    }
    TvxFormat::SaveSource source;
    source.scene = &scene;
    source.groups = {group};
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("seed.tvx"));
    if (!TvxFormat::writeBoard(path, source, {}, nullptr))
        qFatal("cannot write seed board");
    // The recipe is read before dir goes out of scope and takes the board file with it.
    return BoardRecipe::read(path);
}

// TGA: uncompressed or run-length encoded (one run per row, then literal
// pixels), true colour, grey or colour-mapped, either origin, optional footer.
QByteArray tga(int type, int depth, bool topDown, bool footer, int w = 5, int h = 3)
{
    // Run-length types are the plain ones plus 8, so the low three bits give the kind: 1 and 9 are
    // both colour-mapped.
    const bool mapped = (type & 7) == 1;
    QByteArray out;
    out.append(char(0)).append(char(mapped ? 1 : 0)).append(char(type));
    out.append(le32(0).left(2)); // first map entry
    out.append(le32(mapped ? 4 : 0).left(2));
    out.append(char(mapped ? 24 : 0));
    out.append(le32(0).left(2)).append(le32(0).left(2));
    out.append(le32(w).left(2)).append(le32(h).left(2));
    // 0x20 puts the first row at the top; the low bits state 8 alpha bits for 32-bit pixels.
    out.append(char(depth)).append(char((topDown ? 0x20 : 0) | (depth == 32 ? 8 : 0)));
    if (mapped) {
        for (int i = 0; i < 4; ++i)
            out.append(char(i * 60)).append(char(200 - i * 40)).append(char(i * 20));
    }
    const int pixelBytes = depth / 8;
    const auto pixel = [&](int x, int y) {
        QByteArray p;
        for (int k = 0; k < pixelBytes; ++k)
            p.append(char(mapped ? (x + y) % 4 : x * 40 + y * 20 + k * 70));
        return p;
    };
    for (int y = 0; y < h; ++y) {
        if (type >= 9) {
            // 0x81 is a run of two, covering x = 0 and 1. The next count byte is one less than its
            // number of literal pixels: at width 5 it is 2, for the pixels 2, 3 and 4. This needs
            // a width of 3 to 130.
            out.append(char(0x80 | 1)).append(pixel(0, y)); // two alike
            out.append(char(w - 3));
            for (int x = 2; x < w; ++x)
                out.append(pixel(x, y));
        } else {
            for (int x = 0; x < w; ++x)
                out.append(pixel(x, y));
        }
    }
    // 26 bytes in all: two zero offsets, the signature and a closing zero.
    if (footer)
        out.append(QByteArray(8, '\0')).append("TRUEVISION-XFILE.").append('\0');
    return out;
}

// Unlike encoded(), this sets quality and progressive scans and can tag the picture as sRGB. The
// tag goes on a copy and leaves the pixel values alone.
QByteArray jpeg(const QImage &image, bool progressive, bool srgb)
{
    QImage copy = image;
    if (srgb)
        copy.setColorSpace(QColorSpace::SRgb);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(60);
    writer.setProgressiveScanWrite(progressive);
    writer.write(copy);
    return bytes;
}

// One of every item kind on a real canvas: pictures with and without stored
// bytes, an animation, a group, texts (one with rich text), strokes, shapes
// and a table, all selected.
void fillEveryKind(ImageCanvas &canvas)
{
    auto *png = new MovableImageItem(pattern(9, 7, true), QImage::Format_ARGB32);
    canvas.addItemToScene(png);
    const QByteArray jpegBytes = encoded(pattern(16, 8), "jpeg");
    auto *photo = new MovableImageItem(QImage::fromData(jpegBytes), QImage::Format_RGB32);
    photo->setCachedImageData(jpegBytes, QStringLiteral("jpeg"));
    photo->setPos(20, 5);
    canvas.addItemToScene(photo);
    canvas.addItemToScene(new AnimatedImageItem(gif(2)));

    auto *plain = new MovableTextItem(QStringLiteral("note"));
    plain->setPos(0, 60);
    canvas.addItemToScene(plain);
    auto *rich = new MovableTextItem(QString());
    // The nested table and the link give the text more structure than bold and italic alone would.
    rich->setHtml(QStringLiteral("<p><b>bold</b> <i>it</i> <a href=\"https://example.org\">link</a></p>"
                                 "<table><tr><td>x</td><td><table><tr><td>y</td></tr></table></td></tr></table>"));
    rich->setPos(0, 120);
    canvas.addItemToScene(rich);

    auto *group = new GroupItem(&canvas);
    canvas.addGroupToScene(group);
    // Both items are already on the canvas and now move into the group; its bounds are refreshed
    // once, after the last of them.
    group->addItem(photo);
    group->addItem(plain);
    group->refreshBounds();

    auto *stroke = new DrawItem(3.5, QColor(10, 200, 30, 180), Qt::DashLine, Qt::FlatCap);
    stroke->finalize({QPointF(0, 0), QPointF(20.25, 5), QPointF(40, -7.5)});
    stroke->setPos(100, 10);
    canvas.addItemToScene(stroke);
    auto *rect = new AnnotationItem(AnnotationItem::Rectangle);
    rect->setLocalRect(QRectF(-30, -10, 60, 20));
    rect->setCornerRadius(6.5);
    rect->setPos(0, 200);
    canvas.addItemToScene(rect);
    auto *arrow = new AnnotationItem(AnnotationItem::Arrow);
    arrow->setArrowEnd(AnnotationItem::Filled);
    arrow->setEndpoints(QPointF(0, 0), QPointF(90, 45));
    arrow->setPos(150, 200);
    canvas.addItemToScene(arrow);

    auto *table = new TableItem(2, 3);
    // Filled with plain text, HTML and a text containing a tab; the other three cells stay empty.
    // contentModified() comes after the last change.
    table->setCellPlainText(0, 0, QStringLiteral("a"));
    table->setCellHtml(0, 1, QStringLiteral("<b>b</b>"));
    table->setCellPlainText(1, 2, QStringLiteral("c\td"));
    table->contentModified();
    table->setPos(300, 0);
    canvas.addItemToScene(table);

    for (QGraphicsItem *item : canvas.scene()->items()) {
        // Items with a parent are skipped, so only top-level items are selected.
        // everyKindFragment() collects its content from this selection.
        if (!item->parentItem())
            item->setSelected(true);
    }
}

// Goes through the save of a whole canvas, where boardRecipe() hands the writer a scene and groups
// directly.
QByteArray everyKindBoard()
{
    ImageCanvas canvas;
    fillEveryKind(canvas);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("kinds.tvx"));
    if (!TvxFormat::saveFull(path, &canvas, {}, nullptr))
        qFatal("cannot write seed board");
    return BoardRecipe::read(path);
}

// Takes the road of a copied selection and needs no file. The two lists hold plain pointers to
// items on the canvas, so the fragment is encoded while the canvas is still alive.
QByteArray everyKindFragment()
{
    ImageCanvas canvas;
    fillEveryKind(canvas);
    std::vector<GroupItem *> groups;
    std::vector<MovableImageItem *> items;
    canvas.collectCloneSelection(groups, items);
    return TvxFragment::encode(TvxFragment::capture(groups, items, QPointF(100, 100)));
}

// A BeeRef board recipe (see fuzz_bee.cpp).
QByteArray beeItem(const QByteArray &type, const QByteArray &placement, const QByteArray &json,
                   const QByteArray &name = {}, const QByteArray &file = {}, qint64 sz = -1)
{
    // One tab-separated line (type, placement, name, size), then the JSON. A negative size leaves
    // its field empty, which differs from writing 0.
    QByteArray out = BoardRecipe::kSeparator + type + '\t' + placement + '\t' + name + '\t'
                     + (sz < 0 ? QByteArray() : QByteArray::number(sz)) + '\n' + json;
    // Tests for null, not for empty: an empty but non-null array would still write the "==" line.
    if (!file.isNull())
        out += "\n==\n" + file;
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: makeseeds <folder>\n");
        return 2;
    }
    // Must come before any seed is built, since canvases and graphics items need the application
    // object.
    FuzzSupport::start(&argc, &argv);
    g_root = QString::fromLocal8Bit(argv[1]);

    // Mode 3 is RGB, 1 grey, 2 indexed and 4 CMYK. A channel beyond those of the mode is an extra
    // one, as the fourth in rgba-packbits and the fifth in cmyk-packbits.
    seed("psd", "rgb-raw", psd(3, 3, 8, false));
    seed("psd", "rgba-packbits", psd(3, 4, 8, true));
    seed("psd", "grey16-raw", psd(1, 1, 16, false));
    seed("psd", "indexed", psd(2, 1, 8, false));
    seed("psd", "cmyk-packbits", psd(4, 5, 8, true));

    // The widths matter: 4 is too narrow for run-length scanlines, while 12 allows them.
    seed("hdr", "flat", radiance(4, 3, false));
    seed("hdr", "rle", radiance(12, 3, true));

    seed("exr", "none-half", exr(7, 5, TINYEXR_COMPRESSIONTYPE_NONE, TINYEXR_PIXELTYPE_HALF, 3));
    seed("exr", "rle-float-rgba", exr(7, 5, TINYEXR_COMPRESSIONTYPE_RLE, TINYEXR_PIXELTYPE_FLOAT, 4));
    seed("exr", "zips-half", exr(6, 4, TINYEXR_COMPRESSIONTYPE_ZIPS, TINYEXR_PIXELTYPE_HALF, 3));
    // ZIP packs 16 lines to a block and PIZ 32, so the heights 20 and 40 each give one full block
    // and a shorter last one.
    seed("exr", "zip-half", exr(5, 20, TINYEXR_COMPRESSIONTYPE_ZIP, TINYEXR_PIXELTYPE_HALF, 3));
    seed("exr", "piz-half", exr(5, 40, TINYEXR_COMPRESSIONTYPE_PIZ, TINYEXR_PIXELTYPE_HALF, 4));
    seed("exr", "none-grey", exr(4, 4, TINYEXR_COMPRESSIONTYPE_NONE, TINYEXR_PIXELTYPE_HALF, 1));
    seed("exr", "tiled", tiledExr());

    seed("avif", "still", avif(8, 6, 1));
    seed("avif", "sequence", avif(8, 6, 3));

    seed("frames", "tvxf", AnimatedImageItem::encodeFrames({pattern(4, 3), pattern(4, 3, true)}, {40, 60}));
    seed("frames", "gif", gif(3));
    seed("frames", "webp", encoded(pattern(6, 4), "webp"));
    seed("frames", "tiff", encoded(pattern(6, 4), "tiff"));
    seed("frames", "avif", avif(8, 6, 2));

    seed("board", "stills", boardRecipe(false));
    seed("board", "mixed", boardRecipe(true));

    seed("tga", "rgb24", tga(2, 24, false, false));
    seed("tga", "rle32-top", tga(10, 32, true, false));
    seed("tga", "grey8-footer", tga(3, 8, false, true));
    seed("tga", "rle-grey16", tga(11, 16, true, false));
    seed("tga", "rgb16", tga(2, 16, false, false));
    seed("tga", "mapped8", tga(1, 8, false, false));
    seed("tga", "rle-mapped8", tga(9, 8, true, true));

    // The first three bytes pick the wanted size (see fuzz_jpeg.cpp).
    seed("jpeg", "half", QByteArray(3, '\0') + jpeg(pattern(40, 24), false, false));
    // The driver halves once more than the first byte says: 1 gives two halvings, 2 in the next
    // seed gives three, so 64 x 40 is asked for at 8 x 5.
    seed("jpeg", "quarter-progressive", QByteArray("\x01\0\0", 3) + jpeg(pattern(36, 28), true, false));
    seed("jpeg", "eighth-srgb", QByteArray("\x02\0\0", 3) + jpeg(pattern(64, 40), false, true));
    // The top bit of 0x80 makes the next two bytes the size, each plus one: 0x13 and 0x0b ask for
    // 20 x 12, half of the picture.
    seed("jpeg", "given-size", QByteArray("\x80\x13\x0b", 3) + jpeg(pattern(40, 24), false, false));

    // An even first byte selects HTML and an odd one tab-separated text, hence the leading 0 here
    // and 1 in the tsv seed.
    seed("table", "html", QByteArray(1, '\0') + "<table><tr><th>h</th><td><b>b</b></td></tr>"
                                             "<tr><td colspan=\"2\">span</td></tr></table>");
    seed("table", "html-nested", QByteArray(1, '\0') + "<p>x</p><table><tr><td><table><tr><td>in</td></tr>"
                                                    "</table></td><td>&amp;</td></tr></table>");
    // Deep nesting, for mutations to take further.
    QByteArray deep = QByteArray(1, '\0') + "<table><tr><td>";
    for (int i = 0; i < 10; ++i)
        deep += "<table><tr><td><b>";
    // None of the eleven open tables is closed, so the parser also meets the end of the text at
    // full depth.
    seed("table", "html-deep", deep + "end");
    // Holds a quoted cell with a tab inside, a cell of doubled quotes, both kinds of line end,
    // empty cells and rows of unequal length.
    seed("table", "tsv", QByteArray(1, '\1') + "a\tb\tc\n\"q\tx\"\t\"\"\"\r\n\t\tlast\n");

    seed("board", "kinds", everyKindBoard());
    // The open driver reads the same recipes as the board driver, so both get these seeds.
    seed("open", "stills", boardRecipe(false));
    seed("open", "kinds", everyKindBoard());

    seed("fragment", "kinds", everyKindFragment());

    const QByteArray photo = encoded(pattern(12, 9), "png");
    QByteArray bee = "2060242126 2";
    bee += beeItem("pixmap", "10\t20\t1\t0.5\t30\t1", "{\"opacity\":0.5}", "a.png", photo, photo.size());
    // Here the picture is stored as a zlib stream, without Qt's four-byte length prefix, while the
    // size field still gives the unpacked size; the first pixmap is stored as it is.
    bee += beeItem("pixmap", "-5\t0\t2\t2\t0\t-1", "{\"crop\":[2,1,8,6],\"grayscale\":true}", "b.png",
                   qCompress(photo).mid(4), photo.size());
    bee += beeItem("text", "0\t50\t3\t1\t0\t1", "{\"text\":\"hello\"}");
    bee += beeItem("rect", "0\t0\t4\t1\t0\t1", "{}");
    seed("bee", "board", bee);
    // In this form a bare file name stands where the others have JSON.
    seed("bee", "legacy", "2060242126 1" + beeItem("pixmap", "1\t2\t0\t1\t0\t1", "a.png", "a.png", photo, photo.size()));

    const QImage p = pattern(6, 5, true);
    // Each number is an index into kSuffixes in fuzz_import.cpp and must match the kind of file
    // beside it: 9 is svgz, 11 psd. Reordering that table would pair these bytes with wrong
    // suffixes. Index 14, jfif, has no seed.
    const std::pair<char, QByteArray> imports[] = {
        {0, encoded(p, "png")},  {1, encoded(p, "jpeg")}, {2, gif(2)},          {3, encoded(p, "webp")},
        {4, encoded(p, "tiff")}, {6, encoded(p, "bmp")},  {7, encoded(p, "ico")}, {8, svg()},
        {9, gzipped(svg())},     {10, avif(8, 6, 1)},     {11, psd(3, 3, 8, true)}, {12, radiance(4, 3, false)},
        {13, exr(5, 4, TINYEXR_COMPRESSIONTYPE_ZIP, TINYEXR_PIXELTYPE_HALF, 3)},
        {5, tga(10, 24, false, false)}, {15, "a line\nanother"},
    };
    for (const auto &[suffix, bytes] : imports)
        seed("import", QStringLiteral("s%1").arg(int(suffix)), QByteArray(1, suffix) + bytes);
    return 0;
}
