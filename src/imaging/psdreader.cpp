/*
 * Decodes the merged picture of a PSD file into RGBA8888, passing over its layers. One Cursor
 * walks the sections in file order: header, palette data, two skipped sections, then the samples,
 * channel after channel. They are gathered as 8-bit planes first and woven into pixels at the end.
 * parseHeader() serves both the probes and the decoder, so what a probe refuses is never decoded.
 * Failures come back as a null image or a size of -1 x -1.
 */
#include "imaging/psdreader.h"

#include "imaging/rambudget.h"

#include <QFile>

#include <array>
#include <cstring>
#include <new>

namespace {

// Signature 4, version 2, reserved 6, channels 2, height 4, width 4, depth 2, mode 2. probeSize()
// reads just this much.
constexpr qint64 kPsdHeaderBytes = 26;
constexpr int kPsdMaxSide = 30000;
constexpr qint64 kMaxPlaneBytes = 2147483648LL;

enum ColorMode : quint16 {
    Greyscale = 1,
    Indexed = 2,
    Rgb = 3,
    Cmyk = 4,
    Duotone = 8,
};

struct Header
{
    int channels = 0;
    int width = 0;
    int height = 0;
    int depth = 0;
    quint16 mode = 0;
};

// Big-endian reads over a byte buffer whose every access is bounds-checked.
class Cursor
{
public:
    // Borrows the buffer, which must outlive the cursor and its copies.
    Cursor(const uchar *data, qint64 size)
        : m_data(data)
        , m_size(size)
    {}

    qint64 pos() const { return m_pos; }
    qint64 left() const { return m_size - m_pos; }
    // A raw pointer: compare left() with the bytes wanted before reading through it.
    const uchar *here() const { return m_data + m_pos; }

    bool skip(qint64 n)
    {
        // Comparing with left() avoids a sum that could overflow, and refusing negative steps
        // keeps the position between 0 and the size.
        if (n < 0 || n > left())
            return false;
        m_pos += n;
        return true;
    }
    bool u8(quint8 &out)
    {
        if (left() < 1)
            return false;
        out = m_data[m_pos++];
        return true;
    }
    bool u16(quint16 &out)
    {
        if (left() < 2)
            return false;
        out = quint16((m_data[m_pos] << 8) | m_data[m_pos + 1]);
        m_pos += 2;
        return true;
    }
    bool u32(quint32 &out)
    {
        if (left() < 4)
            return false;
        // Each byte is widened to quint32 first: as an int, a top byte of 128 or more would not
        // fit after the shift by 24.
        out = (quint32(m_data[m_pos]) << 24) | (quint32(m_data[m_pos + 1]) << 16) | (quint32(m_data[m_pos + 2]) << 8)
              | quint32(m_data[m_pos + 3]);
        m_pos += 4;
        return true;
    }

private:
    const uchar *m_data;
    qint64 m_size;
    qint64 m_pos = 0;
};

bool parseHeader(Cursor &in, Header &h)
{
    // This one length check covers the whole header, so the results of the reads and skips below
    // can be ignored.
    if (in.left() < kPsdHeaderBytes || std::memcmp(in.here(), "8BPS", 4) != 0)
        return false;
    in.skip(4);
    quint16 version = 0, channels = 0, depth = 0, mode = 0;
    quint32 height = 0, width = 0;
    in.u16(version);
    if (version != 1)
        return false;
    in.skip(6);
    in.u16(channels);
    in.u32(height);
    in.u32(width);
    in.u16(depth);
    in.u16(mode);
    if (channels < 1 || channels > 56)
        return false;
    if (width < 1 || width > quint32(kPsdMaxSide) || height < 1 || height > quint32(kPsdMaxSide))
        return false;
    if (depth != 8 && depth != 16)
        return false;
    // Counts every channel at full depth, even those never stored. 30000 x 30000 at 8 bits passes
    // with one channel (900,000,000 bytes) and is refused with three (2,700,000,000).
    const qint64 planeBytes = qint64(width) * height * channels * (depth / 8);
    if (planeBytes > kMaxPlaneBytes)
        return false;
    switch (mode) {
    case Greyscale:
    case Duotone:
        break;
    case Indexed:
        if (depth != 8)
            return false;
        break;
    case Rgb:
        if (channels < 3)
            return false;
        break;
    case Cmyk:
        if (channels < 4)
            return false;
        break;
    default:
        return false;
    }
    // Filled only after every check, so a refused header leaves h as it was.
    h.channels = channels;
    h.width = int(width);
    h.height = int(height);
    h.depth = depth;
    h.mode = mode;
    return true;
}

// The planes the colour mode turns into pixels; further channels (spot
// colours, extra masks) are parsed but never stored.
int usedPlanes(const Header &h)
{
    // Colour planes plus at most one alpha plane: RGB with 6 channels gives 4. The pixel loop in
    // decode() must not read a plane beyond this count. The default is CMYK, the one mode left
    // after parseHeader().
    switch (h.mode) {
    case Greyscale:
    case Duotone:
        return qMin(h.channels, 2);
    case Indexed:
        return 1;
    case Rgb:
        return qMin(h.channels, 4);
    default:
        return qMin(h.channels, 5);
    }
}

// One PackBits row into out (rowBytes long); false on any overrun.
bool unpackRow(Cursor &in, uchar *out, qint64 rowBytes)
{
    qint64 filled = 0;
    while (filled < rowBytes) {
        quint8 header = 0;
        if (!in.u8(header))
            return false;
        // The signed header byte picks the run: 2 copies the next 3 bytes, 254 (-2) repeats the
        // next byte 3 times, and -128 does nothing. A run that would cross the end of the row is
        // refused.
        const int n = qint8(header);
        if (n >= 0) {
            const qint64 count = n + 1;
            if (filled + count > rowBytes || count > in.left())
                return false;
            std::memcpy(out + filled, in.here(), size_t(count));
            in.skip(count);
            filled += count;
        } else if (n != -128) {
            const qint64 count = 1 - n;
            quint8 value = 0;
            if (filled + count > rowBytes || !in.u8(value))
                return false;
            std::memset(out + filled, value, size_t(count));
            filled += count;
        }
    }
    return true;
}

QImage decode(const QByteArray &bytes)
{
    Cursor in(reinterpret_cast<const uchar *>(bytes.constData()), bytes.size());
    Header h;
    if (!parseHeader(in, h))
        return {};
    // The RGBA result is what stays; refuse it before anything is allocated.
    if (!imageWithinRamBudget(QSize(h.width, h.height), 1))
        return {};

    quint32 length = 0;
    std::array<uchar, 768> palette{};
    if (!in.u32(length) || length > in.left())
        return {};
    if (h.mode == Indexed) {
        // The palette is 256 reds, then 256 greens, then 256 blues. The copy does not move the
        // cursor; the skip below passes the whole section, whatever its length.
        if (length < palette.size())
            return {};
        std::memcpy(palette.data(), in.here(), palette.size());
    }
    in.skip(length);
    for (int section = 0; section < 2; ++section) { // image resources, layers and masks
        if (!in.u32(length) || !in.skip(length))
            return {};
    }
    // 0 is raw samples, 1 is PackBits; other methods are refused.
    quint16 compression = 0;
    if (!in.u16(compression) || compression > 1)
        return {};

    const int bytesPerSample = h.depth / 8;
    const qint64 rowBytes = qint64(h.width) * bytesPerSample;
    // Rows of all channels together. The PackBits table holds a 16-bit count for each: 3 channels
    // of 50 rows make 150 rows and a table of 300 bytes.
    const qint64 rows = qint64(h.channels) * h.height;
    if (compression == 0) {
        // Covers all the raw reads below, which take rows from the cursor without a further check.
        if (in.left() < rowBytes * rows)
            return {};
    } else {
        // The row table must be complete and the rows it announces must be in the file.
        if (in.left() < rows * 2)
            return {};
        // A copy sums the table while the real cursor waits at its start. The counts serve only
        // this total; unpackRow() finds each row's end by itself.
        Cursor table = in;
        qint64 announced = 0;
        for (qint64 r = 0; r < rows; ++r) {
            quint16 count = 0;
            table.u16(count);
            announced += count;
        }
        in.skip(rows * 2);
        if (announced > in.left())
            return {};
    }

    const int planes = usedPlanes(h);
    const qint64 planeSize = qint64(h.width) * h.height;
    std::vector<uchar> plane;
    std::vector<uchar> row;
    try {
        // One byte per sample whatever the depth, and only for the planes in use.
        plane.assign(size_t(planeSize * planes), 0);
        row.resize(size_t(rowBytes));
    } catch (const std::bad_alloc &) {
        return {};
    }
    // Unused channels are still walked, so a broken PackBits row in one of them also fails the
    // picture.
    for (int c = 0; c < h.channels; ++c) {
        for (int y = 0; y < h.height; ++y) {
            const uchar *src = nullptr;
            if (compression == 0) {
                src = in.here();
                in.skip(rowBytes);
            } else {
                if (!unpackRow(in, row.data(), rowBytes))
                    return {};
                src = row.data();
            }
            if (c >= planes)
                continue;
            // Of 16-bit samples only the high byte is kept: 0x80FF becomes 0x80.
            uchar *dst = plane.data() + c * planeSize + qint64(y) * h.width;
            // 16-bit samples are big-endian: the high byte comes first.
            for (int x = 0; x < h.width; ++x)
                dst[x] = src[qint64(x) * bytesPerSample];
        }
    }

    // The planes are still held here, so both buffers count towards the peak memory.
    QImage out(h.width, h.height, QImage::Format_RGBA8888);
    if (out.isNull())
        return {};
    auto p = [&](int index, qint64 offset) { return plane[size_t(index * planeSize + offset)]; };
    for (int y = 0; y < h.height; ++y) {
        uchar *line = out.scanLine(y);
        for (int x = 0; x < h.width; ++x) {
            const qint64 o = qint64(y) * h.width + x;
            uchar r = 0, g = 0, b = 0, a = 255;
            switch (h.mode) {
            case Greyscale:
            case Duotone:
                r = g = b = p(0, o);
                if (h.channels >= 2)
                    a = p(1, o);
                break;
            case Indexed: {
                // A byte index is at most 255, so the furthest entry read is 512 + 255 = 767, the
                // last of the palette.
                const int i = p(0, o);
                r = palette[size_t(i)];
                g = palette[size_t(256 + i)];
                b = palette[size_t(512 + i)];
                break;
            }
            case Rgb:
                r = p(0, o);
                g = p(1, o);
                b = p(2, o);
                if (h.channels > 3)
                    a = p(3, o);
                break;
            default: { // CMYK, stored inverted: 255 means no ink
                // With no ink as 255, the product darkens each colour by the black plane: 200 with
                // k = 128 gives 25600 / 255 = 100, and k = 0 gives black.
                const int k = p(3, o);
                r = uchar(p(0, o) * k / 255);
                g = uchar(p(1, o) * k / 255);
                b = uchar(p(2, o) * k / 255);
                if (h.channels >= 5)
                    a = p(4, o);
                break;
            }
            }
            uchar *px = line + x * 4;
            px[0] = r;
            px[1] = g;
            px[2] = b;
            px[3] = a;
        }
    }
    return out;
}

} // namespace

QImage PsdReader::readData(const QByteArray &data)
{
    return decode(data);
}

QImage PsdReader::read(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Refuse by header before reading a possibly huge file into memory.
    if (!probeSize(path).isValid())
        return {};
    // probeSize() reads through a handle of its own, so this one still stands at the start of the
    // file.
    return decode(file.readAll());
}

QSize PsdReader::probeSize(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {-1, -1};
    return probeData(file.read(kPsdHeaderBytes));
}

// Takes a whole file or just its first bytes; fewer than a full header give the invalid size. A
// valid size does not promise a picture, as the memory budget and the later sections are checked
// only in decode().
QSize PsdReader::probeData(const QByteArray &data)
{
    const QByteArray head = data.left(kPsdHeaderBytes);
    Cursor in(reinterpret_cast<const uchar *>(head.constData()), head.size());
    Header h;
    if (!parseHeader(in, h))
        return {-1, -1};
    return {h.width, h.height};
}
