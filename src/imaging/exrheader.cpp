/*
 * Reads an OpenEXR file held in memory and decides whether its structure is consistent, in two
 * stages. parse() walks the attributes once and gives up at the first broken rule; finish() then
 * derives the chunk count and decode size from the collected fields. chunksIntact() needs that
 * valid result together with the same bytes, and follows each offset table entry to its chunk.
 * Both stages take tile geometry from tileLayout() and scanline grouping from linesPerChunk(), so
 * the number of chunks counted and the number walked agree.
 */
#include "imaging/exrheader.h"

#include <QByteArray>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr qint64 kVersionBytes = 8;
constexpr uchar kFlagTiled = 0x02;
constexpr uchar kFlagLongNames = 0x04;
// One more attribute than this and the library stops reading before the
// header's end, then looks for the offset table in the wrong place.
constexpr int kMaxAttributes = 1023;
constexpr qint64 kMaxNameLength = 255;
constexpr int kMaxChannels = 1024;
// The library refuses larger windows and tiles on its own, and computes
// with coordinates in plain int: keeping them far from the limits keeps its
// arithmetic from overflowing.
constexpr qint64 kMaxSide = 1024 * 8192;
constexpr qint64 kMaxCoordinate = qint64(1) << 30;
constexpr qint64 kMaxChunks = qint64(1) << 24;
constexpr qint64 kSaturated = qint64(1) << 62;

enum Compression { None = 0, Rle = 1, Zips = 2, Zip = 3, Piz = 4 };
enum LevelMode { OneLevel = 0, MipmapLevels = 1, RipmapLevels = 2 };
enum PixelType { UintPixels = 0, HalfPixels = 1, FloatPixels = 2 };

quint32 u32At(const uchar *p)
{
    return quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24);
}

qint32 i32At(const uchar *p)
{
    // Bytes ff ff ff ff become -1, which lets callers recognise negative coordinates and lengths.
    return qint32(u32At(p));
}

quint64 u64At(const uchar *p)
{
    return quint64(u32At(p)) | (quint64(u32At(p + 4)) << 32);
}

qint64 saturatingMul(qint64 a, qint64 b)
{
    // Dividing the cap by b detects overflow without causing it: 2^40 times 2^30 gives 2^62
    // instead of wrapping. Zero or negative factors count as nothing.
    if (a <= 0 || b <= 0)
        return 0;
    return a > kSaturated / b ? kSaturated : a * b;
}

qint64 saturatingAdd(qint64 a, qint64 b)
{
    // The clamp comes after the addition, so a + b itself must fit in qint64. It does for tile
    // counts, as finish() limits both sides to 2^23 before any layout is made.
    return std::min(kSaturated, a + b);
}

// Length of the NUL-terminated string at p within n bytes; -1 without a NUL.
qint64 terminatedLength(const uchar *p, qint64 n)
{
    const void *nul = std::memchr(p, 0, size_t(n));
    return nul ? qint64(static_cast<const uchar *>(nul) - p) : -1;
}

// Halves x down to 1 and notes whether a set bit was shifted out. Mode 1 rounds up, other modes
// down: 5 gives 3 or 2, while 8 gives 3 in both.
int roundLog2(qint64 x, int roundingMode)
{
    int floorLog = 0;
    bool exact = true;
    while (x > 1) {
        if (x & 1)
            exact = false;
        ++floorLog;
        x >>= 1;
    }
    return roundingMode == 1 && !exact ? floorLog + 1 : floorLog;
}

// Size of one side at a level, rounded like the level count: a side of 5 at level 1 is 2, or 3
// when rounding up. It never drops below 1, because in a mipmap the shorter side runs out first.
qint64 exrLevelSize(qint64 top, int level, int roundingMode)
{
    qint64 size = top >> level;
    if (roundingMode == 1 && (size << level) < top)
        ++size;
    return std::max<qint64>(size, 1);
}

// Rounds up so that a partial tile at the edge counts: length 100 with tiles of 64 gives 2. The
// tile side must be at least 1, which parse() ensures.
qint64 tilesAlong(qint64 length, qint64 tile)
{
    return (length + tile - 1) / tile;
}

// The tile grid of one level, with the level numbers that its chunk headers must repeat.
struct Level
{
    qint64 tilesX = 0;
    qint64 tilesY = 0;
    int levelX = 0;
    int levelY = 0;
};

struct TileLayout
{
    std::vector<Level> levels; // in the order of the offset table
    qint64 chunks = 0;
};

// Lists the levels in table order and sums their tiles. A 100x50 mipmap with 64x64 tiles, rounding
// down, has 7 levels: the first takes 2 tiles and the other six 1 each, so 8 chunks.
TileLayout tileLayout(qint64 width, qint64 height, qint64 tileWidth, qint64 tileHeight, int levelMode, int roundingMode)
{
    TileLayout layout;
    int levelsX = 1;
    int levelsY = 1;
    if (levelMode == MipmapLevels) {
        levelsX = levelsY = roundLog2(std::max(width, height), roundingMode) + 1;
    } else if (levelMode == RipmapLevels) {
        levelsX = roundLog2(width, roundingMode) + 1;
        levelsY = roundLog2(height, roundingMode) + 1;
    }
    auto add = [&](int lx, int ly) {
        Level level;
        level.levelX = lx;
        level.levelY = ly;
        level.tilesX = tilesAlong(exrLevelSize(width, lx, roundingMode), tileWidth);
        level.tilesY = tilesAlong(exrLevelSize(height, ly, roundingMode), tileHeight);
        layout.chunks = saturatingAdd(layout.chunks, saturatingMul(level.tilesX, level.tilesY));
        layout.levels.push_back(level);
    };
    if (levelMode == RipmapLevels) {
        // The x level runs fastest. chunksIntact() consumes table entries in this order, so
        // swapping the loops would pair entries with the wrong levels.
        for (int ly = 0; ly < levelsY; ++ly)
            for (int lx = 0; lx < levelsX; ++lx)
                add(lx, ly);
    } else {
        for (int l = 0; l < levelsX; ++l)
            add(l, l);
    }
    return layout;
}

// Scanlines packed into one chunk; None, Rle and Zips take the default. The last chunk of a
// picture may hold fewer.
int linesPerChunk(int compression)
{
    switch (compression) {
    case Zip:
        return 16;
    case Piz:
        return 32;
    default:
        return 1;
    }
}

// Reads 16 bytes without a limit of its own, so the caller checks the length first. Both corners
// belong to the window, hence equal minimum and maximum are valid and mean one pixel.
bool readWindow(const uchar *v, qint64 &minX, qint64 &minY, qint64 &maxX, qint64 &maxY)
{
    minX = i32At(v);
    minY = i32At(v + 4);
    maxX = i32At(v + 8);
    maxY = i32At(v + 12);
    for (qint64 c : {minX, minY, maxX, maxY}) {
        if (c < -kMaxCoordinate || c > kMaxCoordinate)
            return false;
    }
    return minX <= maxX && minY <= maxY;
}

struct Channels
{
    int count = 0;
    qint64 pixelBytes = 0;
    bool red = false;
    bool green = false;
    bool blue = false;
};

// The channel list as the library reads it: names, then four 32-bit fields
// each, up to a terminating NUL. Subsampled channels and unknown sample types
// are refused: the library mis-sizes the former and asserts on the latter.
bool readChannels(const uchar *v, qint64 length, Channels &out)
{
    // The smallest list that passes is 19 bytes for a channel named "R": 2 for the name, 16 of
    // fields and the closing NUL. A list holding only the NUL fails at the end for lack of
    // channels.
    qint64 at = 0;
    for (;;) {
        if (at >= length)
            return false;
        if (v[at] == 0)
            break;
        const qint64 nameLength = terminatedLength(v + at, length - at);
        if (nameLength < 0 || nameLength > kMaxNameLength)
            return false;
        const QByteArray name(reinterpret_cast<const char *>(v + at), nameLength);
        at += nameLength + 1;
        // The library wants one byte beyond the fields: the list's end.
        if (length - at < 17)
            return false;
        const qint32 type = i32At(v + at);
        const qint32 xSampling = i32At(v + at + 8);
        const qint32 ySampling = i32At(v + at + 12);
        at += 16;
        if (type < UintPixels || type > FloatPixels || xSampling != 1 || ySampling != 1)
            return false;
        if (++out.count > kMaxChannels)
            return false;
        // Stored size, not decoded size: three half channels make 6 bytes per pixel.
        // chunksIntact() uses it to recognise uncompressed PIZ chunks.
        out.pixelBytes += type == HalfPixels ? 2 : 4;
        out.red = out.red || name == "R";
        out.green = out.green || name == "G";
        out.blue = out.blue || name == "B";
    }
    return out.count >= 1;
}

// The start of a PIZ-compressed chunk: the range of a bitmap, the bitmap,
// then the length of the Huffman data. The library copies the bitmap and
// trusts the length without looking at the chunk's size. A chunk as long as
// its pixels is stored uncompressed and has none of this.
bool pizChunkSound(const uchar *data, qint64 length, qint64 rawLength)
{
    if (length == rawLength)
        return true;
    if (length < 4)
        return false;
    // The range is inclusive: 10 to 12 means 3 bitmap bytes, putting the Huffman length at offset
    // 7 and its data at 11. A minimum above the maximum means no bitmap bytes at all.
    const qint64 minNonZero = data[0] | (data[1] << 8);
    const qint64 maxNonZero = data[2] | (data[3] << 8);
    qint64 at = 4;
    if (minNonZero <= maxNonZero)
        at += maxNonZero - minNonZero + 1;
    if (length - at < 4)
        return false;
    const qint64 huffmanLength = i32At(data + at);
    at += 4;
    return huffmanLength >= 0 && huffmanLength <= length - at;
}

} // namespace

ExrHeader ExrHeader::parse(const QByteArray &bytes)
{
    // Every early return hands back h with m_valid still false, though other fields may already be
    // filled.
    ExrHeader h;
    const auto *d = reinterpret_cast<const uchar *>(bytes.constData());
    const qint64 size = bytes.size();
    static const uchar magic[4] = {0x76, 0x2f, 0x31, 0x01};
    if (size < kVersionBytes || std::memcmp(d, magic, 4) != 0 || d[4] != 2)
        return h;
    // Multi-part and deep files, and flags we do not know, are refused.
    if ((d[5] & ~(kFlagTiled | kFlagLongNames)) != 0 || d[6] != 0 || d[7] != 0)
        return h;
    h.m_tiled = (d[5] & kFlagTiled) != 0;

    bool channelsSeen = false, compressionSeen = false, dataWindowSeen = false, displayWindowSeen = false;
    bool lineOrderSeen = false, aspectSeen = false, centerSeen = false, widthSeen = false;
    bool tilesSeen = false, chunkCountSeen = false, typeSeen = false;
    QByteArray type;
    Channels channels;
    qint64 minX = 0, minY = 0, maxX = 0, maxY = 0;

    qint64 pos = kVersionBytes;
    for (int n = 0;; ++n) {
        if (pos >= size)
            return h;
        // An empty name ends the header, and the byte after it starts the offset table. Testing
        // this before the attribute count lets a header with exactly kMaxAttributes pass.
        if (d[pos] == 0) {
            ++pos;
            break;
        }
        if (n >= kMaxAttributes)
            return h;
        const qint64 nameLength = terminatedLength(d + pos, size - pos);
        if (nameLength < 0 || nameLength > kMaxNameLength)
            return h;
        const QByteArray name(reinterpret_cast<const char *>(d + pos), nameLength);
        pos += nameLength + 1;
        const qint64 typeLength = terminatedLength(d + pos, size - pos);
        if (typeLength < 0 || typeLength > kMaxNameLength)
            return h;
        const QByteArray typeName(reinterpret_cast<const char *>(d + pos), typeLength);
        pos += typeLength + 1;
        if (size - pos < 4)
            return h;
        const qint64 length = u32At(d + pos);
        pos += 4;
        // The unsigned length is held in 64 bits and compared with what remains before pos moves,
        // so a huge value cannot carry pos past the end.
        if (length > size - pos || (length == 0 && typeName != "string"))
            return h;
        const uchar *v = d + pos;
        pos += length;

        // The library picks attributes by name alone and reads fixed-size
        // fields from them, so each known name must have its exact size.
        auto once = [](bool &seen) {
            // A repeated attribute is refused, as it would leave open which of the two values
            // counts.
            if (seen)
                return false;
            seen = true;
            return true;
        };
        if (name == "channels") {
            if (!once(channelsSeen) || !readChannels(v, length, channels))
                return h;
        } else if (name == "compression") {
            if (!once(compressionSeen) || length != 1 || v[0] > Piz)
                return h;
            h.m_compression = v[0];
        } else if (name == "dataWindow") {
            // The order matters: the length test must precede readWindow(), which relies on 16
            // readable bytes.
            if (!once(dataWindowSeen) || length != 16 || !readWindow(v, minX, minY, maxX, maxY))
                return h;
        } else if (name == "displayWindow") {
            if (!once(displayWindowSeen) || length != 16)
                return h;
        } else if (name == "lineOrder") {
            if (!once(lineOrderSeen) || length != 1 || v[0] > 2)
                return h;
        } else if (name == "pixelAspectRatio") {
            if (!once(aspectSeen) || length != 4)
                return h;
        } else if (name == "screenWindowCenter") {
            if (!once(centerSeen) || length != 8)
                return h;
        } else if (name == "screenWindowWidth") {
            if (!once(widthSeen) || length != 4)
                return h;
        } else if (name == "chunkCount") {
            if (!once(chunkCountSeen) || length != 4)
                return h;
            h.m_chunkCountAttribute = i32At(v);
        } else if (name == "type") {
            if (!once(typeSeen))
                return h;
            const qint64 textLength = terminatedLength(v, length);
            // The text may fill the whole value without a NUL. An empty text is treated below like
            // a missing attribute.
            type = QByteArray(reinterpret_cast<const char *>(v), textLength < 0 ? length : textLength);
        } else if (name == "tiles" && h.m_tiled) {
            if (!once(tilesSeen) || length != 9)
                return h;
            h.m_tileWidth = u32At(v);
            h.m_tileHeight = u32At(v + 4);
            // One byte holds both modes, levels in the low four bits and rounding in the high
            // four: 0x11 means mipmaps rounded up.
            h.m_levelMode = v[8] & 0x0f;
            h.m_roundingMode = v[8] >> 4;
            if (h.m_tileWidth < 1 || h.m_tileWidth > kMaxSide || h.m_tileHeight < 1 || h.m_tileHeight > kMaxSide
                || h.m_levelMode > RipmapLevels || h.m_roundingMode > 1)
                return h;
        }
    }
    if (!channelsSeen || !compressionSeen || !dataWindowSeen || !displayWindowSeen || !lineOrderSeen || !aspectSeen
        || !centerSeen || !widthSeen || (h.m_tiled && !tilesSeen))
        return h;
    // The library asserts when the declared type and the tiling disagree.
    if (!type.isEmpty() && type != (h.m_tiled ? "tiledimage" : "scanlineimage"))
        return h;
    // Pictures need red, green and blue, or a single channel shown as grey.
    if (channels.count > 1 && !(channels.red && channels.green && channels.blue))
        return h;

    h.m_minX = minX;
    h.m_minY = minY;
    // Both ends are inclusive: -5 to 4 is 10 pixels wide.
    h.m_width = maxX - minX + 1;
    h.m_height = maxY - minY + 1;
    h.m_channels = channels.count;
    h.m_pixelBytes = channels.pixelBytes;
    h.m_tableStart = pos;
    h.m_valid = h.finish();
    return h;
}

bool ExrHeader::finish()
{
    // Checked first because the products and tile counts below depend on it: two sides of at most
    // 2^23 multiply to 2^46 without overflow.
    if (m_width > kMaxSide || m_height > kMaxSide)
        return false;
    qint64 samplesPerChannel = 0;
    if (m_tiled) {
        const TileLayout layout = tileLayout(m_width, m_height, m_tileWidth, m_tileHeight, m_levelMode, m_roundingMode);
        m_chunks = layout.chunks;
        // Every tile of every level is decoded at the full tile size.
        samplesPerChannel = saturatingMul(m_chunks, saturatingMul(m_tileWidth, m_tileHeight));
    } else {
        const int lines = linesPerChunk(m_compression);
        // Rounds up for a short last chunk: 100 lines under Zip make 7 chunks.
        m_chunks = (m_height + lines - 1) / lines;
        samplesPerChannel = m_width * m_height;
    }
    if (m_chunks < 1 || m_chunks > kMaxChunks)
        return false;
    // A missing attribute leaves -1, and values of zero or less are not compared.
    if (m_chunkCountAttribute > 0 && m_chunkCountAttribute != m_chunks)
        return false;
    // Each sample counts as 4 bytes whatever its stored type: 1920x1080 with three channels needs
    // 24883200 bytes.
    m_decodeBytes = saturatingMul(samplesPerChannel, qint64(m_channels) * 4);
    return true;
}

QSize ExrHeader::size() const
{
    if (!m_valid)
        return {-1, -1};
    return {int(m_width), int(m_height)};
}

bool ExrHeader::chunksIntact(const QByteArray &bytes) const
{
    if (!m_valid)
        return false;
    const auto *d = reinterpret_cast<const uchar *>(bytes.constData());
    const qint64 size = bytes.size();
    const qint64 tableEnd = m_tableStart + m_chunks * 8;
    if (tableEnd >= size)
        return false;

    // Shared by all chunkAt() calls, each of which consumes one table entry. Callers must
    // therefore ask once per chunk, in table order.
    qint64 index = 0;
    // Scanline chunks: y, byte count. Tiles: x, y, level x, level y, byte count.
    // rawLength is what the chunk's pixels take uncompressed.
    auto chunkAt = [&](qint64 headerBytes, qint64 rawLength) -> const uchar * {
        const quint64 offset = u64At(d + m_tableStart + 8 * index++);
        // Compared unsigned, so an offset with its top bit set is too large rather than negative.
        // The required attributes alone make the file longer than headerBytes, which keeps the
        // subtraction positive.
        if (offset < quint64(tableEnd) || offset > quint64(size - headerBytes))
            return nullptr;
        const uchar *chunk = d + offset;
        // The byte count is the last field of either chunk header, at offset 4 of 8 or 16 of 20.
        const qint64 dataLength = i32At(chunk + headerBytes - 4);
        if (dataLength < 2 || dataLength > size - qint64(offset) - headerBytes)
            return nullptr;
        if (m_compression == Piz && !pizChunkSound(chunk + headerBytes, dataLength, rawLength))
            return nullptr;
        return chunk;
    };

    if (!m_tiled) {
        const int lines = linesPerChunk(m_compression);
        for (qint64 i = 0; i < m_chunks; ++i) {
            // The last chunk takes only the lines left: at height 100 under Zip, chunk 6 has 4.
            const qint64 chunkLines = std::min<qint64>(lines, m_height - i * lines);
            const uchar *chunk = chunkAt(8, m_width * chunkLines * m_pixelBytes);
            // The stored y is a data window coordinate: with m_minY at -10 and 16 lines per chunk,
            // entry 2 must say 22.
            if (!chunk || i32At(chunk) != m_minY + i * lines)
                return false;
        }
        return true;
    }
    const TileLayout layout = tileLayout(m_width, m_height, m_tileWidth, m_tileHeight, m_levelMode, m_roundingMode);
    for (const Level &level : layout.levels) {
        const qint64 levelWidth = exrLevelSize(m_width, level.levelX, m_roundingMode);
        const qint64 levelHeight = exrLevelSize(m_height, level.levelY, m_roundingMode);
        for (qint64 y = 0; y < level.tilesY; ++y) {
            for (qint64 x = 0; x < level.tilesX; ++x) {
                // Edge tiles are clipped to the level: 100 pixels with tiles of 64 leave 36 for
                // the second, which sets the uncompressed size.
                const qint64 w = std::min(m_tileWidth, levelWidth - x * m_tileWidth);
                const qint64 h = std::min(m_tileHeight, levelHeight - y * m_tileHeight);
                const uchar *chunk = chunkAt(20, w * h * m_pixelBytes);
                // Tile positions count from 0 within each level and ignore the data window's
                // origin, unlike scanline y.
                if (!chunk || i32At(chunk) != x || i32At(chunk + 4) != y || i32At(chunk + 8) != level.levelX
                    || i32At(chunk + 12) != level.levelY)
                    return false;
            }
        }
    }
    return true;
}
