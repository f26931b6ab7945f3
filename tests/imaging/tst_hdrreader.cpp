/*
 * Checks HdrReader on Radiance and OpenEXR data that is mostly spelt out by hand, so that one
 * field can be wrong while the rest holds. A HandExr gathers attributes and chunks, scanlineExr
 * and tiledExr fill it, a test may change it, and bytes() works out the offset table last. Files
 * written by tinyexr serve as a second source. The reader is called with bytes, where the flag is
 * true for OpenEXR, or with a path under m_dir. Refusal means a null image; probeData may still
 * tell a size when only the pixels are at fault, so the OpenEXR rows carry both expectations.
 */
#include "common/fixturefile.h"
#include "common/testmain.h"

#include "imaging/hdrreader.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <tinyexr.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

namespace {

using Rgbe = std::array<uchar, 4>;

// The empty line ends the header and the resolution line follows it, height before width. Pixel
// data must be appended right after the final newline, which is why tests can use the length of
// this header as the offset of the first data byte.
QByteArray radianceHeader(int width, int height)
{
    return QByteArray("#?RADIANCE\n# made by hand\nFORMAT=32-bit_rle_rgbe\n\n-Y ") + QByteArray::number(height) + " +X "
           + QByteArray::number(width) + "\n";
}

// Flat pixels (no run-length encoding): four bytes each.
QByteArray radianceFlat(int width, int height, const std::vector<Rgbe> &pixels)
{
    // The pixel count is not checked against the size, so a caller can leave data out on purpose.
    // Widths below 8 suit this layout: the format has no new-style run-length rows that short.
    QByteArray out = radianceHeader(width, height);
    for (const Rgbe &p : pixels)
        out.append(reinterpret_cast<const char *>(p.data()), 4);
    return out;
}

// New-style RLE scanlines, each component written as one literal dump.
QByteArray radianceRle(int width, int height, Rgbe pixel)
{
    QByteArray out = radianceHeader(width, height);
    for (int y = 0; y < height; ++y) {
        // A new-style row opens with 2, 2 and its width as two big-endian bytes; the width has to
        // agree with the resolution line.
        out.append('\x02').append('\x02').append(char(width >> 8)).append(char(width & 0xff));
        for (int k = 0; k < 4; ++k) {
            // Components are stored one after the other, not interleaved. A count up to 128
            // announces that many literal bytes, a larger one a run of count - 128, so this writer
            // only suits widths up to 128. A row of 20 pixels takes 4 + 4 * 21 = 88 bytes.
            out.append(char(width));
            out.append(QByteArray(width, char(pixel[size_t(k)])));
        }
    }
    return out;
}

// --- OpenEXR files spelt out byte by byte ------------------------------------

QByteArray le32(qint32 v)
{
    QByteArray b(4, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

QByteArray le64(qint64 v)
{
    QByteArray b(8, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

// Keeps the exact bit pattern, so infinities, NaN and -0 would pass through unchanged.
QByteArray leFloat(float f)
{
    quint32 bits = 0;
    std::memcpy(&bits, &f, 4);
    return le32(qint32(bits));
}

// The maxima are inclusive: a picture 4 pixels wide at the origin runs from 0 to 3.
QByteArray box(qint32 minX, qint32 minY, qint32 maxX, qint32 maxY)
{
    return le32(minX) + le32(minY) + le32(maxX) + le32(maxY);
}

// Channels of 32-bit floats unless told otherwise.
QByteArray channelList(const QList<QByteArray> &names, qint32 type = 2, qint32 sampling = 1)
{
    // Each entry is the name with its NUL, the sample type, four bytes left at zero and the
    // sampling in x and y. One more NUL closes the list. Names go in as given, so the caller keeps
    // them in the alphabetical order the format stores channels in.
    QByteArray out;
    for (const QByteArray &name : names)
        out += name + '\0' + le32(type) + QByteArray(4, '\0') + le32(sampling) + le32(sampling);
    return out + '\0';
}

using PixelValue = std::function<float(int x, int y, int channel)>; // channel 0 B, 1 G, 2 R

// An OpenEXR file in parts that a test can change before bytes() joins them. Sizes of attributes
// and chunk offsets are derived, so a changed part does not upset the rest unless offsetOverrides
// says so.
struct HandExr
{
    uchar flags = 0;
    QList<std::pair<QByteArray, QByteArray>> attributes; // name, whole record
    QList<QByteArray> chunks;
    QList<qint64> offsetOverrides; // replaces the first offsets when given

    // A name already present is replaced where it stands, so the order of attributes holds and
    // none appears twice. The size field is taken from the value, which lets a test give a wrong
    // type or length in a record that still parses.
    void set(const QByteArray &name, const QByteArray &type, const QByteArray &value)
    {
        const QByteArray record = name + '\0' + type + '\0' + le32(qint32(value.size())) + value;
        for (auto &attribute : attributes) {
            if (attribute.first == name) {
                attribute.second = record;
                return;
            }
        }
        attributes.append({name, record});
    }

    QByteArray bytes() const
    {
        // The magic number, then a version field of four bytes: version 2, the flags, and two zero
        // bytes.
        QByteArray out("\x76\x2f\x31\x01", 4);
        out += char(2);
        out += char(flags);
        out += QByteArray(2, '\0');
        for (const auto &attribute : attributes)
            out += attribute.second;
        // An empty attribute name ends the header; the offset table starts right behind it.
        out += '\0';
        // Offsets count from the start of the file, so the first chunk lies behind a table of 8
        // bytes per chunk.
        qint64 at = out.size() + 8 * chunks.size();
        for (qsizetype i = 0; i < chunks.size(); ++i) {
            // The running position moves on past overridden entries too, so the offsets after them
            // stay right.
            out += le64(i < offsetOverrides.size() ? offsetOverrides[i] : at);
            at += chunks[i].size();
        }
        for (const QByteArray &chunk : chunks)
            out += chunk;
        return out;
    }
};

// Sets the eight attributes that an OpenEXR header must have. The zero bytes stand for no
// compression and for lines in increasing y; the floatRows layout depends on the former, and on
// the channel order B, G, R.
void standardAttributes(HandExr &exr, int width, int height)
{
    exr.set("channels", "chlist", channelList({"B", "G", "R"}));
    exr.set("compression", "compression", QByteArray(1, '\0'));
    exr.set("dataWindow", "box2i", box(0, 0, width - 1, height - 1));
    exr.set("displayWindow", "box2i", box(0, 0, width - 1, height - 1));
    exr.set("lineOrder", "lineOrder", QByteArray(1, '\0'));
    exr.set("pixelAspectRatio", "float", leFloat(1.0f));
    exr.set("screenWindowCenter", "v2f", leFloat(0.0f) + leFloat(0.0f));
    exr.set("screenWindowWidth", "float", leFloat(1.0f));
}

// Uncompressed lines of three float channels: per line, each channel's row.
QByteArray floatRows(int left, int top, int width, int height, const PixelValue &value)
{
    // Left and top are handed on to value as picture coordinates, so a tile shows its own part of
    // the picture. The channel loop lies outside the pixel loop because a line holds all of B,
    // then G, then R.
    QByteArray out;
    for (int y = top; y < top + height; ++y)
        for (int c = 0; c < 3; ++c)
            for (int x = left; x < left + width; ++x)
                out += leFloat(value(x, y, c));
    return out;
}

// Uncompressed files have one line to a chunk: its y, the byte count, then the samples. At width 4
// a line has 4 * 3 * 4 = 48 bytes of samples, so the chunk takes 56.
HandExr scanlineExr(int width, int height, const PixelValue &value)
{
    HandExr exr;
    standardAttributes(exr, width, height);
    for (int y = 0; y < height; ++y) {
        const QByteArray data = floatRows(0, y, width, 1, value);
        exr.chunks.append(le32(y) + le32(qint32(data.size())) + data);
    }
    return exr;
}

// Counts the halvings down to 1, plus the full-size level; rounding 1 rounds up. Size 5 goes 5, 2,
// 1 when rounding down, which is 3 levels, and 5, 3, 2, 1 when rounding up, which is 4.
int levelCount(int size, int rounding)
{
    int floorLog = 0;
    bool exact = true;
    // An odd value above 1 on the way down means that size is no power of two; only then does
    // rounding up add a level.
    for (int x = size; x > 1; x >>= 1) {
        exact = exact && !(x & 1);
        ++floorLog;
    }
    return (rounding == 1 && !exact ? floorLog + 1 : floorLog) + 1;
}

// The side of a level is size / 2^level, rounded as asked and at least 1. For size 5 at level 1
// the shift gives 2; as 2 * 2 is less than 5, rounding up makes it 3.
int levelSide(int size, int level, int rounding)
{
    int s = size >> level;
    if (rounding == 1 && (s << level) < size)
        ++s;
    return std::max(s, 1);
}

// Tiles of tileSide x tileSide in the offset-table order; level 0 shows
// value, every other level shows white, which must never reach the picture.
HandExr tiledExr(int width, int height, int tileSide, int mode, int rounding, const PixelValue &value)
{
    HandExr exr;
    // The flag bit that marks a single-part tiled file; it has to go together with the tiles
    // attribute set below.
    exr.flags = 0x02;
    standardAttributes(exr, width, height);
    // Tile width, tile height, then one byte with the level mode in its low four bits and the
    // rounding in the high four: nine bytes in all.
    exr.set("tiles", "tiledesc", le32(tileSide) + le32(tileSide) + QByteArray(1, char(mode | (rounding << 4))));
    QList<std::pair<int, int>> levels;
    // A mipmap shrinks both sides together, so the longer one sets the number of levels. A ripmap
    // shrinks them apart and has every pairing, x changing fastest: 5 x 3 rounded down gives 3 * 2
    // = 6 levels.
    const int mip = levelCount(std::max(width, height), rounding);
    if (mode == 0)
        levels = {{0, 0}};
    else if (mode == 1)
        for (int l = 0; l < mip; ++l)
            levels.append({l, l});
    else
        for (int ly = 0; ly < levelCount(height, rounding); ++ly)
            for (int lx = 0; lx < levelCount(width, rounding); ++lx)
                levels.append({lx, ly});
    const PixelValue white = [](int, int, int) { return 1000.0f; };
    for (const auto &[lx, ly] : levels) {
        const int w = levelSide(width, lx, rounding);
        const int h = levelSide(height, ly, rounding);
        // Counts tiles until the level is covered, so the last column and row may be partial. A 5
        // x 3 level in tiles of 2 has 3 x 2 tiles, the right-hand ones 1 pixel wide and the lower
        // ones 1 high.
        for (int ty = 0; ty * tileSide < h; ++ty) {
            for (int tx = 0; tx * tileSide < w; ++tx) {
                const int tw = std::min(tileSide, w - tx * tileSide);
                const int th = std::min(tileSide, h - ty * tileSide);
                const QByteArray data =
                    floatRows(tx * tileSide, ty * tileSide, tw, th, lx == 0 && ly == 0 ? value : white);
                // Four coordinates and the byte count make a chunk header of 20 bytes. Tests patch
                // it by position: tile x is at byte 0, the byte count at byte 16.
                exr.chunks.append(le32(tx) + le32(ty) + le32(lx) + le32(ly) + le32(qint32(data.size())) + data);
            }
        }
    }
    return exr;
}

// Red grows with x, green with y, blue is constant, so swapped channels or misplaced pixels show.
// The steps are quarters, which a half float holds exactly at the sizes used; that lets files of
// either sample type be compared for equality.
float gradient(int x, int y, int c)
{
    return c == 2 ? float(x + 1) / 4.0f : c == 1 ? float(y + 1) / 4.0f : 0.25f;
}

// An EXR written by the library itself, half-float RGB, with the given compression.
QByteArray libraryExr(int width, int height, int compression)
{
    std::vector<std::vector<float>> planes(3, std::vector<float>(size_t(width * height)));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                planes[size_t(c)][size_t(y * width + x)] = gradient(x % 7, y % 5, c);
    // The planes must follow the order of the channel names below: B, G, R.
    float *pointers[3] = {planes[0].data(), planes[1].data(), planes[2].data()};
    EXRImage image;
    InitEXRImage(&image);
    image.num_channels = 3;
    image.images = reinterpret_cast<unsigned char **>(pointers);
    image.width = width;
    image.height = height;
    EXRHeader header;
    InitEXRHeader(&header);
    header.num_channels = 3;
    std::vector<EXRChannelInfo> channels(3);
    std::strcpy(channels[0].name, "B");
    std::strcpy(channels[1].name, "G");
    std::strcpy(channels[2].name, "R");
    // The header borrows this vector and the local arrays below, so they must outlive the save,
    // and the header must not go to FreeEXRHeader, which would free them.
    header.channels = channels.data();
    // The first array describes the samples in memory, the second what is written to the file.
    int pixelTypes[3] = {TINYEXR_PIXELTYPE_FLOAT, TINYEXR_PIXELTYPE_FLOAT, TINYEXR_PIXELTYPE_FLOAT};
    int savedTypes[3] = {TINYEXR_PIXELTYPE_HALF, TINYEXR_PIXELTYPE_HALF, TINYEXR_PIXELTYPE_HALF};
    header.pixel_types = pixelTypes;
    header.requested_pixel_types = savedTypes;
    header.compression_type = compression;
    unsigned char *memory = nullptr;
    const char *err = nullptr;
    // A size of 0 is the failure signal. On success the library hands over a malloc'ed buffer,
    // which is copied before it is freed.
    const size_t size = SaveEXRImageToMemory(&image, &header, &memory, &err);
    if (size == 0) {
        FreeEXRErrorMessage(err);
        qFatal("cannot write EXR fixture");
    }
    const QByteArray out(reinterpret_cast<const char *>(memory), qsizetype(size));
    std::free(memory);
    return out;
}

} // namespace

class tst_HdrReader : public QObject
{
    Q_OBJECT

private:
    // Lives as long as the test object and is removed with it, so files of all slots share it and
    // need names of their own.
    QTemporaryDir m_dir;
    QString write(const QString &name, const QByteArray &bytes)
    {
        return TestSupport::writeFixture(m_dir, name, bytes);
    }
    // Takes interleaved RGBA, four floats a pixel, and keeps them as 32-bit floats: the 0 in the
    // call turns half floats off. That way infinities and very large values reach the reader
    // unchanged. A failed save ends the whole run.
    QString writeExr(const QString &name, int width, int height, const std::vector<float> &rgba)
    {
        const QString path = m_dir.filePath(name);
        const char *err = nullptr;
        if (SaveEXR(rgba.data(), width, height, 4, 0, QFile::encodeName(path).constData(), &err) != TINYEXR_SUCCESS) {
            FreeEXRErrorMessage(err);
            qFatal("cannot write EXR fixture");
        }
        return path;
    }

private slots:
    void radianceToneMapping()
    {
        // 1.0 is mantissa 128 at exponent 129; 0 is the zero exponent; the
        // third pixel is very bright.
        const std::vector<Rgbe> pixels{{128, 128, 128, 129}, {0, 0, 0, 0}, {255, 255, 255, 200}, {128, 0, 0, 129}};
        // An RGBE sample is mantissa * 2^(exponent - 136), so 128 at 129 is 128 / 128 = 1.0. That
        // is expected at 186, not 255, which leaves room for brighter values, and a red of 1.0
        // gives the same 186 when the other channels are 0.
        const QString path = write("flat.hdr", radianceFlat(4, 1, pixels));
        const QImage image = HdrReader::read(path);
        QCOMPARE(image.format(), QImage::Format_RGBA8888);
        QCOMPARE(image.size(), QSize(4, 1));
        QCOMPARE(image.pixelColor(0, 0), QColor(186, 186, 186, 255));
        QCOMPARE(image.pixelColor(1, 0), QColor(0, 0, 0, 255));
        QCOMPARE(image.pixelColor(2, 0), QColor(255, 255, 255, 255));
        QCOMPARE(image.pixelColor(3, 0), QColor(186, 0, 0, 255));
        QCOMPARE(HdrReader::probeSize(path), QSize(4, 1));
    }

    void radianceRunLength()
    {
        const QString path = write("rle.hdr", radianceRle(20, 3, {128, 128, 128, 129}));
        const QImage image = HdrReader::read(path);
        QCOMPARE(image.size(), QSize(20, 3));
        // The last pixel of the last row comes out right only if every row and component before it
        // was consumed to the byte.
        QCOMPARE(image.pixelColor(19, 2), QColor(186, 186, 186));
    }

    void exrRoundTrip()
    {
        // RGBA floats: 1.0 grey with alpha 2.0, a negative red with alpha -1, then 0.
        const std::vector<float> rgba{1.0f, 1.0f, 1.0f, 2.0f, -3.0f,  0.0f,   1.0f,   -1.0f,
                                      0.0f, 0.0f, 0.0f, 0.5f, 1000.f, 1000.f, 1000.f, 1.0f};
        const QString path = writeExr("pic.EXR", 2, 2, rgba); // upper-case suffix still picks EXR
        QCOMPARE(HdrReader::probeSize(path), QSize(2, 2));
        const QImage image = HdrReader::read(path);
        QCOMPARE(image.size(), QSize(2, 2));
        // Alpha is held to the range 0 to 1 and scaled without tone mapping: 2.0 gives 255, -1
        // gives 0 and 0.5 gives 128, where a colour of 1.0 gives 186. Negative colour turns to 0.
        QCOMPARE(image.pixelColor(0, 0), QColor(186, 186, 186, 255));
        QCOMPARE(image.pixelColor(1, 0), QColor(0, 0, 186, 0));
        QCOMPARE(image.pixelColor(0, 1), QColor(0, 0, 0, 128));
        QCOMPARE(image.pixelColor(1, 1).alpha(), 255);
        QVERIFY(image.pixelColor(1, 1).red() >= 254);
    }

    void hostileRadianceIsRefused_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray rle = radianceRle(16, 2, {128, 128, 128, 129});
        // Rows patch the data by offset: headerLength is the 2, 2 marker of the first line, and
        // headerLength + 4 the count byte of its first component.
        const int headerLength = int(radianceHeader(16, 2).size());

        QTest::newRow("empty") << QByteArray();
        // mid(10) drops "#?RADIANCE", so only the signature differs from the good file.
        QTest::newRow("wrong signature") << QByteArray("#?RADIANZ").append(rle.mid(10));
        QTest::newRow("no format line") << QByteArray("#?RADIANCE\n\n-Y 2 +X 16\n").append(rle.mid(headerLength));
        QTest::newRow("header never ends") << QByteArray("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n");
        // Replaces in a copy, since replace() changes the array it is called on and later rows
        // still need rle.
        QTest::newRow("bad resolution line") << QByteArray(rle).replace("-Y 2 +X 16", "+Y 2 +X 16");
        // Both known to make the packaged loader loop forever.
        QTest::newRow("truncated rle scanline") << rle.left(rle.size() - 5);
        QByteArray zeroRun = rle;
        zeroRun[headerLength + 4] = '\0'; // a dump of zero bytes never advances
        QTest::newRow("zero-length run") << zeroRun;
        QByteArray longRun = rle;
        longRun[headerLength + 4] = char(128 + 17); // a run of 17 in a 16-pixel row
        QTest::newRow("run past row end") << longRun;
        // One pixel of the eight that 4 x 2 calls for.
        QTest::newRow("truncated flat data") << radianceFlat(4, 2, {{1, 1, 1, 128}});
        // 2^24 squared is 2^48, whose low 32 bits are all zero: a product kept in 32 bits would
        // look like an empty picture.
        QTest::newRow("absurd size") << radianceHeader(16777216, 16777216).append(QByteArray(64, '\x02'));
        // 400 million pixels still fit an int, even at four bytes each, so this row is not about
        // overflow.
        QTest::newRow("beyond pixel limit") << radianceHeader(20000, 20000).append(QByteArray(64, '\x02'));
        QTest::newRow("png bytes") << QByteArray("\x89PNG\r\n\x1a\n", 8);
    }

    void hostileRadianceIsRefused()
    {
        QFETCH(QByteArray, bytes);
        // The same bytes have to be refused from memory and from a file.
        QVERIFY(HdrReader::readData(bytes, false).isNull());
        QVERIFY(HdrReader::read(write("hostile.hdr", bytes)).isNull());
    }

    void radianceHeaderReadAsTheDecoderReadsIt_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("size");
        const QByteArray pixel("\x80\x80\x80\x81", 4);
        // The decoder reads header lines as C strings: a line starting with a
        // NUL ends the header there, and whatever follows a NUL is not read.
        // (Found by fuzzing: the data was checked for another header's size.)
        const auto text = [](const auto &literal) { return QByteArray(literal, sizeof literal - 1); };
        // Taken as ordinary text, the NUL line would lead on to the empty line after the first
        // pixel, and the size would be read as 4 x 1.
        QTest::newRow("NUL line ends the header")
            << QByteArray(text("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\0\0\0\0\n-Y 1 +X 1\n") + pixel + "\n\n-Y 1 +X 4\n"
                          + pixel + pixel + pixel + pixel)
            << QSize(1, 1);
        // The y after the NUL is not part of the line, so the format still matches and the picture
        // is accepted.
        QTest::newRow("text after a NUL")
            << QByteArray(text("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\0y\n\n-Y 1 +X 2\n") + pixel + pixel) << QSize(2, 1);
    }

    void radianceHeaderReadAsTheDecoderReadsIt()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, size);
        // The probe and the decoder have to settle on the same header; otherwise one picture is
        // measured and another decoded.
        QCOMPARE(HdrReader::probeData(bytes, false), size);
        QCOMPARE(HdrReader::readData(bytes, false).size(), size);
    }

    void hostileExrIsRefused_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("probed");

        const std::vector<float> rgba(8 * 8 * 4, 0.25f);
        QFile file(writeExr("good.exr", 8, 8, rgba));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray good = file.readAll();

        QTest::newRow("empty") << QByteArray() << QSize(-1, -1);
        QTest::newRow("magic only") << good.left(4) << QSize(-1, -1);
        QTest::newRow("truncated header") << good.left(40) << QSize(-1, -1);
        // The header is whole, so the size is still told although the picture is refused.
        QTest::newRow("truncated pixels") << good.left(good.size() - 16) << QSize(8, 8);
        QByteArray badVersion = good;
        // The version byte comes right after the four magic bytes.
        badVersion[4] = '\x07';
        QTest::newRow("wrong version") << badVersion << QSize(-1, -1);

        // A data window claiming 100,000 x 100,000 pixels with 8 x 8 of data.
        const QByteArray key("dataWindow\0box2i\0", 17);
        // The key includes both NULs, 10 + 1 + 5 + 1 = 17 bytes, so that it matches the attribute
        // record itself.
        const qsizetype at = good.indexOf(key);
        QVERIFY(at > 0);
        QByteArray huge = good;
        const qsizetype box = at + key.size() + 4; // after the attribute's size
        // The maximum is inclusive: 99999 from 0 makes 100,000 pixels.
        const qint32 maxCoord = 99999;
        for (int i : {2, 3}) // max_x, max_y little-endian
            for (int b = 0; b < 4; ++b)
                huge[box + i * 4 + b] = char((maxCoord >> (8 * b)) & 0xff);
        QTest::newRow("absurd data window") << huge << QSize(100000, 100000);
    }

    void hostileExrIsRefused()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, probed);
        QCOMPARE(HdrReader::probeData(bytes, true), probed);
        QVERIFY(HdrReader::readData(bytes, true).isNull());
    }

    void exrCompressions_data()
    {
        QTest::addColumn<int>("compression");
        QTest::newRow("none") << TINYEXR_COMPRESSIONTYPE_NONE;
        QTest::newRow("rle") << TINYEXR_COMPRESSIONTYPE_RLE;
        QTest::newRow("zips") << TINYEXR_COMPRESSIONTYPE_ZIPS;
        QTest::newRow("zip") << TINYEXR_COMPRESSIONTYPE_ZIP;
        QTest::newRow("piz") << TINYEXR_COMPRESSIONTYPE_PIZ;
    }

    void exrCompressions()
    {
        // 70 lines: several chunks of 1, 16 and 32 lines, the last one short.
        QFETCH(int, compression);
        const QByteArray bytes = libraryExr(9, 70, compression);
        QCOMPARE(HdrReader::probeData(bytes, true), QSize(9, 70));
        const QImage image = HdrReader::readData(bytes, true);
        // The hand-made file is uncompressed and holds 32-bit floats, the library's holds halves.
        // Both carry the same values exactly, so the pictures must be equal, not just close.
        const QImage reference = HdrReader::readData(
            scanlineExr(9, 70, [](int x, int y, int c) { return gradient(x % 7, y % 5, c); }).bytes(), true);
        QCOMPARE(image.size(), QSize(9, 70));
        QCOMPARE(image, reference);
    }

    void exrTiles_data()
    {
        // The numbers are those tiledExr writes into the tile description: 0 for one level, 1 for
        // mipmap, 2 for ripmap; rounding 1 means up.
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("rounding");
        QTest::newRow("one level") << 0 << 0;
        QTest::newRow("mipmap, rounding down") << 1 << 0;
        QTest::newRow("mipmap, rounding up") << 1 << 1;
        QTest::newRow("ripmap, rounding down") << 2 << 0;
        QTest::newRow("ripmap, rounding up") << 2 << 1;
    }

    void exrTiles()
    {
        // 5 x 3 pixels in tiles of 2 x 2: edge tiles are partial, and only the
        // first level is shown.
        QFETCH(int, mode);
        QFETCH(int, rounding);
        // The same picture as plain scanlines is the yardstick; a pixel taken from a smaller level
        // would be white and break the equality.
        const QImage expected = HdrReader::readData(scanlineExr(5, 3, gradient).bytes(), true);
        QCOMPARE(expected.size(), QSize(5, 3));
        const QByteArray tiled = tiledExr(5, 3, 2, mode, rounding, gradient).bytes();
        QCOMPARE(HdrReader::probeData(tiled, true), QSize(5, 3));
        QCOMPARE(HdrReader::readData(tiled, true), expected);
    }

    void exrSpecialValues()
    {
        // Infinity is as bright as it gets, NaN and negative values are black.
        const float inf = std::numeric_limits<float>::infinity();
        const float nan = std::numeric_limits<float>::quiet_NaN();
        const std::vector<float> rgba{inf,   nan,  -inf,
                                      inf, //
                                      nan,   inf,  1e38f,
                                      nan, //
                                      -0.0f, 0.0f, std::numeric_limits<float>::max(),
                                      1.0f};
        const QImage image = HdrReader::read(writeExr("special.exr", 3, 1, rgba));
        QCOMPARE(image.size(), QSize(3, 1));
        // Alpha goes by the same rule as colour: infinity is opaque, NaN transparent. The largest
        // finite float must reach 255 as infinity does.
        QCOMPARE(image.pixelColor(0, 0), QColor(255, 0, 0, 255));
        QCOMPARE(image.pixelColor(1, 0), QColor(0, 255, 255, 0));
        QCOMPARE(image.pixelColor(2, 0), QColor(0, 0, 255, 255));
    }

    void craftedExrIsRefused_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("probed");
        const QSize none(-1, -1);

        // Each row starts from a fresh file, as set(), flags and overrides stay on e until it is
        // assigned again.
        auto scanline = [] { return scanlineExr(4, 4, gradient); };
        auto tiled = [] { return tiledExr(4, 4, 2, 0, 0, gradient); };
        // Both unchanged files must decode first; only then does a refusal below come from the one
        // change a row makes.
        QCOMPARE(HdrReader::readData(scanline().bytes(), true).size(), QSize(4, 4));
        QCOMPARE(HdrReader::readData(tiled().bytes(), true).size(), QSize(4, 4));

        // Each of these used to abort the program inside the library.
        HandExr e = tiled();
        // Both sides are there, but the ninth byte with mode and rounding is missing.
        e.set("tiles", "tiledesc", le32(2) + le32(2));
        QTest::newRow("tile description of 8 bytes") << e.bytes() << none;
        e = tiled();
        e.set("tiles", "string", QByteArray());
        QTest::newRow("tile description as empty string") << e.bytes() << none;
        e = tiled();
        e.set("tiles", "tiledesc", le32(2) + le32(2) + QByteArray(1, '\x03'));
        QTest::newRow("unknown level mode") << e.bytes() << none;
        e = tiled();
        e.set("tiles", "tiledesc", le32(0) + le32(2) + QByteArray(1, '\0'));
        QTest::newRow("tiles of width 0") << e.bytes() << none;
        e = scanline();
        e.set("type", "string", "tiledimage");
        QTest::newRow("scanline file typed as tiled") << e.bytes() << none;
        e = tiled();
        e.set("type", "string", "scanlineimage");
        QTest::newRow("tiled file typed as scanline") << e.bytes() << none;
        e = scanline();
        e.set("type", "string", "mystery");
        QTest::newRow("unknown type") << e.bytes() << none;
        e = scanline();
        // Sets the tile bit on a header that has no tiles attribute.
        e.flags = 0x02;
        QTest::newRow("tiled flag without tiles") << e.bytes() << none;
        // Windows whose width overflows the library's int arithmetic.
        e = scanline();
        // The width is 2147483645 + 8 + 1 = 2147483654, just past the largest int.
        e.set("dataWindow", "box2i", box(-8, 0, std::numeric_limits<qint32>::max() - 2, 3));
        QTest::newRow("window wider than int") << e.bytes() << none;
        e = scanline();
        e.set("dataWindow", "box2i", box(std::numeric_limits<qint32>::min(), 0, 3, 3));
        QTest::newRow("window from INT_MIN") << e.bytes() << none;
        e = scanline();
        // From 3 to 0 the width works out as 0 - 3 + 1 = -2.
        e.set("dataWindow", "box2i", box(3, 0, 0, 3));
        QTest::newRow("inverted window") << e.bytes() << none;
        // Headers that make the library allocate from what they claim.
        e = scanline();
        // At 8 bytes an entry, the offset table alone would take about 16 GiB.
        e.set("chunkCount", "int", le32(std::numeric_limits<qint32>::max()));
        QTest::newRow("absurd chunk count") << e.bytes() << none;
        e = tiled();
        // One such tile would hold 6.4 * 10^13 pixels. The data window is untouched, so the probe
        // still gives 4 x 4.
        e.set("tiles", "tiledesc", le32(8000000) + le32(8000000) + QByteArray(1, '\0'));
        QTest::newRow("tiles of 8 million squared") << e.bytes() << QSize(4, 4);
        // What the library cannot decode, or decodes wrongly.
        e = scanline();
        e.set("compression", "compression", QByteArray(1, '\x07'));
        QTest::newRow("unsupported compression") << e.bytes() << none;
        e = scanline();
        e.set("channels", "chlist", channelList({"B", "G", "R"}, 7));
        QTest::newRow("unknown sample type") << e.bytes() << none;
        e = scanline();
        e.set("channels", "chlist", channelList({"B", "G", "R"}, 2, 2));
        QTest::newRow("subsampled channels") << e.bytes() << none;
        e = scanline();
        e.set("channels", "chlist", channelList({"X", "Y"}));
        QTest::newRow("no red, green and blue") << e.bytes() << none;
        e = scanline();
        e.flags = 0x10;
        QTest::newRow("multi-part flag") << e.bytes() << none;
        e = scanline();
        e.flags = 0x08;
        QTest::newRow("deep data flag") << e.bytes() << none;
        // Offset tables the library would try to repair by walking the data.
        e = scanline();
        // Only the first entry is replaced; bytes() works out the other three as usual.
        e.offsetOverrides = {0};
        QTest::newRow("zero line offset") << e.bytes() << QSize(4, 4);
        e = tiled();
        e.offsetOverrides = {0, 0};
        QTest::newRow("zero tile offsets") << e.bytes() << QSize(4, 4);
        e = scanline();
        e.offsetOverrides = {1 << 30};
        QTest::newRow("offset past the end") << e.bytes() << QSize(4, 4);
        e = scanline();
        std::swap(e.chunks[0], e.chunks[1]);
        QTest::newRow("chunks out of place") << e.bytes() << QSize(4, 4);
        e = tiled();
        e.chunks[1].replace(0, 4, le32(-7)); // tile x
        QTest::newRow("tile at negative x") << e.bytes() << QSize(4, 4);
        e = tiled();
        e.chunks[1].replace(16, 4, le32(-1)); // byte count
        QTest::newRow("tile of negative length") << e.bytes() << QSize(4, 4);
        // A PIZ chunk whose bitmap runs past the chunk: the library copies it
        // from beyond the end of the file (found by fuzzing).
        auto piz = [](const QByteArray &data) {
            HandExr exr = scanlineExr(4, 4, gradient);
            exr.set("compression", "compression", QByteArray(1, '\x04'));
            // A PIZ chunk spans up to 32 lines, so one chunk is enough for all four.
            exr.chunks = {le32(0) + le32(qint32(data.size())) + data};
            return exr.bytes();
        };
        // The chunk opens with two little-endian 16-bit bounds, 0 and 0x1f00 = 7936. They announce
        // a bitmap of 7937 bytes, yet only 8 bytes follow.
        QTest::newRow("PIZ bitmap past the chunk")
            << piz(QByteArray("\0\0\0\x1f", 4) + QByteArray(8, '\x01')) << QSize(4, 4);
        // Ends the file 4 bytes before the first chunk, so the last offset has only half of its 8
        // bytes.
        const QByteArray whole = scanline().bytes();
        QTest::newRow("table cut short") << whole.left(whole.indexOf(scanline().chunks[0]) - 4) << QSize(4, 4);
    }

    void craftedExrIsRefused()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, probed);
        QCOMPARE(HdrReader::probeData(bytes, true), probed);
        QVERIFY(HdrReader::readData(bytes, true).isNull());
        QVERIFY(HdrReader::read(write("crafted.exr", bytes)).isNull());
    }
};

TAVOLIX_TEST_MAIN(tst_HdrReader)
#include "tst_hdrreader.moc"
