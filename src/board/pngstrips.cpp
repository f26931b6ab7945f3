/*
 * Filters and deflates the rows of an RGBA image in separate strips and joins them into one PNG.
 * The constructor fixes the pixels and the division into strips. make() then turns one strip into
 * a finished IDAT chunk and notes its Adler-32 and filtered length. assemble() puts these between
 * the header chunks and a closing checksum, and gives nothing unless each strip was made. Strips
 * share only the image, which they read, and write to their own slot, so they can be made in any
 * order.
 */
#include "board/pngstrips.h"

#include <QColorSpace>

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

constexpr int kBytesPerPixel = 4;
constexpr uchar kFilterNone = 0;
constexpr uchar kFilterUp = 2;

// Most significant byte first, as PNG stores its numbers: 258 becomes 00 00 01 02 whatever the
// machine's own byte order.
void putU32(QByteArray &out, quint32 value)
{
    const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    out.append(bytes, 4);
}

// Same byte order as putU32(), but over bytes already in a buffer: make() learns a chunk's length
// only after the data behind it is written.
void writeU32(char *at, quint32 value)
{
    at[0] = char(value >> 24);
    at[1] = char(value >> 16);
    at[2] = char(value >> 8);
    at[3] = char(value);
}

quint32 crcOf(const char *data, qsizetype size)
{
    uLong crc = crc32(0L, Z_NULL, 0);
    while (size > 0) {
        // zlib takes the length as a uInt, so longer data goes in parts, with the running CRC
        // carried from one to the next.
        const uInt part = uInt(std::min<qsizetype>(size, std::numeric_limits<uInt>::max()));
        crc = crc32(crc, reinterpret_cast<const Bytef *>(data), part);
        data += part;
        size -= part;
    }
    return quint32(crc);
}

void putChunk(QByteArray &out, const char type[4], const QByteArray &data)
{
    putU32(out, quint32(data.size()));
    // The CRC covers the type and the data but not the length, so its start is noted after the
    // length is written.
    const qsizetype typeAt = out.size();
    out.append(type, 4);
    out.append(data);
    putU32(out, crcOf(out.constData() + typeAt, 4 + data.size()));
}

// A keyword as the format allows it: 1 to 79 printable Latin-1 characters,
// no space at either end; empty when the text cannot be one.
QByteArray keywordOf(const QString &text)
{
    QByteArray keyword;
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if ((u >= 32 && u <= 126) || (u >= 161 && u <= 255))
            keyword.append(char(u));
    }
    // Trimmed again after the cut, since the 79th character may be a space.
    keyword = keyword.simplified().left(79).trimmed();
    return keyword;
}

bool isLatin1(const QString &text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() <= 255; });
}

QByteArray deflated(const QByteArray &data)
{
    // size goes in as the worst case that the buffer must hold and comes out as the length really
    // used.
    uLongf size = compressBound(uLong(data.size()));
    QByteArray out(qsizetype(size), Qt::Uninitialized);
    if (compress2(reinterpret_cast<Bytef *>(out.data()), &size, reinterpret_cast<const Bytef *>(data.constData()),
                  uLong(data.size()), Z_BEST_COMPRESSION)
        != Z_OK)
        return {};
    out.truncate(qsizetype(size));
    return out;
}

// What Qt's writer puts before the pixels: the colour space, the resolution
// and the text keys.
void putAncillary(QByteArray &out, const QImage &image)
{
    const QColorSpace space = image.colorSpace();
    if (space.isValid()) {
        QByteArray name = keywordOf(space.description());
        if (name.isEmpty())
            name = QByteArrayLiteral("Custom");
        const QByteArray profile = deflated(space.iccProfile());
        if (!profile.isEmpty()) {
            QByteArray data = name;
            data.append('\0');
            data.append('\0'); // deflate
            data.append(profile);
            putChunk(out, "iCCP", data);
        }
    }
    // A resolution known for one axis only is still written, with 0 for the other.
    if (image.dotsPerMeterX() > 0 || image.dotsPerMeterY() > 0) {
        QByteArray data;
        putU32(data, quint32(std::max(0, image.dotsPerMeterX())));
        putU32(data, quint32(std::max(0, image.dotsPerMeterY())));
        data.append('\1'); // per metre
        putChunk(out, "pHYs", data);
    }
    const QStringList keys = image.textKeys();
    for (const QString &key : keys) {
        const QByteArray keyword = keywordOf(key);
        if (keyword.isEmpty())
            continue;
        const QString value = image.text(key);
        QByteArray data = keyword;
        data.append('\0');
        // tEXt holds Latin-1 only: one character above 255 sends the whole value to iTXt as UTF-8.
        if (isLatin1(value)) {
            data.append(value.toLatin1());
            putChunk(out, "tEXt", data);
        } else {
            // Not compressed, no language, no translated keyword.
            data.append("\0\0\0\0", 4);
            data.append(value.toUtf8());
            putChunk(out, "iTXt", data);
        }
    }
}

} // namespace

PngStrips::PngStrips(const QImage &pixels, qsizetype stripBytes)
    : image(pixels.format() == QImage::Format_RGBA8888 ? pixels : pixels.convertToFormat(QImage::Format_RGBA8888))
{
    // No strips are laid out then, so count() stays 0 and make() refuses any index.
    if (image.isNull())
        return;
    // The extra byte is the filter type that precedes each row. At 1000 pixels a row takes 4001
    // bytes, so the default strip holds 1048 rows, and a picture 3000 rows high gets three strips,
    // the last of 904 rows.
    const qsizetype rowBytes = 1 + qsizetype(image.width()) * kBytesPerPixel;
    rowsPerStrip = int(std::clamp<qsizetype>(stripBytes / rowBytes, 1, image.height()));
    strips.resize(size_t((image.height() + rowsPerStrip - 1) / rowsPerStrip));
}

bool PngStrips::make(int index)
{
    if (index < 0 || index >= count())
        return false;
    Strip &strip = strips[size_t(index)];
    // Cleared first, so that a failure further down leaves the strip marked as not made and
    // assemble() refuses it.
    strip = Strip();
    const int first = index * rowsPerStrip;
    const int end = std::min(image.height(), first + rowsPerStrip);
    const qsizetype rowBytes = qsizetype(image.width()) * kBytesPerPixel;
    const bool firstStrip = index == 0;
    const bool lastStrip = index == count() - 1;

    z_stream stream{};
    // Raw deflate: the zlib header and the checksum of the whole stream are
    // written around the strips when they are joined.
    if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    strip.length = qint64(end - first) * (rowBytes + 1);
    // A strip is at most a few MB of rows (one row when a row is longer),
    // which deflateBound takes in one piece.
    const uLong bound = deflateBound(&stream, uLong(strip.length)) + 16;
    // Room for the chunk's length and type, four bytes each, and in the first strip for the two
    // bytes of the zlib header, which count as chunk data.
    const qsizetype header = 8 + (firstStrip ? 2 : 0);
    QByteArray chunk;
    // Running out of memory becomes a plain false, after zlib's state is released by hand: no
    // destructor does that.
    try {
        chunk = QByteArray(header + qsizetype(bound) + 4, Qt::Uninitialized);
    } catch (...) {
        deflateEnd(&stream);
        return false;
    }
    if (firstStrip) {
        // CMF: deflate, 32 KiB window; FLG: fastest level, check bits.
        chunk[8] = char(0x78);
        // Read as one number the two bytes must divide by 31: 0x7801 is 30721, or 31 times 991.
        chunk[9] = char(0x01);
    }
    std::vector<uchar> row;
    try {
        row.resize(size_t(rowBytes) + 1);
    } catch (...) {
        deflateEnd(&stream);
        return false;
    }
    stream.next_out = reinterpret_cast<Bytef *>(chunk.data() + header);
    stream.avail_out = uInt(bound);
    uLong adler = adler32(0L, Z_NULL, 0);
    bool ok = true;
    for (int y = first; y < end && ok; ++y) {
        const uchar *line = image.constScanLine(y);
        // This asks for the picture's first row, not the strip's. A later strip's first row is
        // filtered against the last row of the strip before, read from the image, so that strip
        // need not be made yet.
        if (y == 0) {
            row[0] = kFilterNone;
            std::memcpy(row.data() + 1, line, size_t(rowBytes));
        } else {
            // Each byte less the one above it: smooth pictures leave small
            // numbers that deflate well, and it costs one subtraction.
            row[0] = kFilterUp;
            const uchar *above = image.constScanLine(y - 1);
            // The difference wraps at 256: 3 below 5 is stored as 254, and a reader adding 5 gets
            // 3 again.
            for (qsizetype i = 0; i < rowBytes; ++i)
                row[size_t(i) + 1] = uchar(line[i] - above[i]);
        }
        adler = adler32(adler, row.data(), uInt(row.size()));
        stream.next_in = row.data();
        stream.avail_in = uInt(row.size());
        // A sync flush ends on a whole byte without marking the stream's end, so the next strip's
        // data can follow directly. Only the last strip may finish the stream, or readers would
        // stop early.
        const int flush = y + 1 < end ? Z_NO_FLUSH : (lastStrip ? Z_FINISH : Z_SYNC_FLUSH);
        const int status = deflate(&stream, flush);
        // Input left over would be lost, as the next row reuses the same buffer.
        ok = status == (flush == Z_FINISH ? Z_STREAM_END : Z_OK) && stream.avail_in == 0;
    }
    const qsizetype dataSize = (header - 8) + qsizetype(bound - stream.avail_out);
    deflateEnd(&stream);
    if (!ok)
        return false;
    writeU32(chunk.data(), quint32(dataSize));
    std::memcpy(chunk.data() + 4, "IDAT", 4);
    writeU32(chunk.data() + 8 + dataSize, crcOf(chunk.constData() + 4, 4 + dataSize));
    chunk.truncate(8 + dataSize + 4);
    strip.chunk = std::move(chunk);
    strip.adler = quint32(adler);
    strip.made = true;
    return true;
}

QByteArray PngStrips::assemble() const
{
    if (isNull())
        return {};
    // Signature 8, IHDR 12 + 13, the checksum's IDAT 12 + 4, IEND 12. The 1024 added below is only
    // a guess at the ancillary chunks; the array grows if they need more.
    qsizetype total = 8 + 25 + 16 + 12;
    uLong adler = adler32(0L, Z_NULL, 0);
    for (const Strip &strip : strips) {
        if (!strip.made)
            return {};
        total += strip.chunk.size();
        // Gives the checksum of all rows without reading them again. It needs each strip's
        // filtered length and the strips in picture order.
        adler = adler32_combine(adler, strip.adler, z_off_t(strip.length));
    }
    QByteArray out;
    try {
        out.reserve(total + 1024);
        out.append("\x89PNG\r\n\x1a\n", 8);
        QByteArray header;
        putU32(header, quint32(image.width()));
        putU32(header, quint32(image.height()));
        header.append('\x08');      // bits per sample
        header.append('\x06');      // RGBA
        header.append("\0\0\0", 3); // deflate, adaptive filters, not interlaced
        putChunk(out, "IHDR", header);
        putAncillary(out, image);
        for (const Strip &strip : strips)
            out.append(strip.chunk);
        QByteArray checksum;
        putU32(checksum, quint32(adler));
        // Readers join the data of consecutive IDAT chunks, so the zlib checksum can stand in a
        // chunk of its own and the last strip stays as it was made.
        putChunk(out, "IDAT", checksum);
        putChunk(out, "IEND", QByteArray());
    } catch (...) {
        return {};
    }
    return out;
}

// Stops at the first strip that fails. A null picture has no strips and comes out empty through
// assemble().
QByteArray PngStrips::encode(const QImage &pixels)
{
    PngStrips png(pixels);
    for (int i = 0; i < png.count(); ++i) {
        if (!png.make(i))
            return {};
    }
    return png.assemble();
}
