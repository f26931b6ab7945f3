#include "imaging/hdrreader.h"

#include "imaging/exrheader.h"
#include "imaging/rambudget.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <stb/stb_image.h>
#include <tinyexr.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr qint64 kMaxPixels = 268435456;
constexpr qint64 kStbMaxSide = 1 << 24;
constexpr int kStbTokenMax = 1023; // stb's header lines are cut at this length

bool isExrPath(const QString &path)
{
    return QFileInfo(path).suffix().toLower() == QLatin1String("exr");
}

// Within the pixel limit, with room in the budget for the result and for what
// the decoder holds meanwhile, counted in RGBA8 pictures of this size.
bool sizeAcceptable(qint64 width, qint64 height, int pictures = 1)
{
    if (width < 1 || height < 1 || width > INT_MAX || height > INT_MAX)
        return false;
    if (width * height > kMaxPixels)
        return false;
    return imageWithinRamBudget(QSize(int(width), int(height)), pictures);
}

// --- Radiance ---------------------------------------------------------------
//
// The packaged stb_image loops forever on RLE scanlines that are truncated or
// hold zero-length runs. So the whole file is walked here the way stb walks it,
// and stb only ever sees data it can finish.

struct RadianceHeader
{
    qint64 width = -1;
    qint64 height = -1;
    qint64 dataStart = 0;
};

// One header line as stb sees it: a C string, so it ends at a NUL byte (a
// line that starts with one is the empty line that ends the header).
bool nextLine(const QByteArray &bytes, qint64 &pos, QByteArray &line)
{
    const qint64 end = bytes.indexOf('\n', pos);
    if (end < 0 || end - pos > kStbTokenMax - 1)
        return false;
    line = bytes.mid(pos, end - pos);
    const qsizetype nul = line.indexOf('\0');
    if (nul >= 0)
        line.truncate(nul);
    pos = end + 1;
    return true;
}

bool parseDigits(const QByteArray &text, qsizetype &at, qint64 &value)
{
    const qsizetype start = at;
    value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        value = value * 10 + (text[at] - '0');
        if (value > kStbMaxSide)
            return false;
        ++at;
    }
    return at > start;
}

bool parseRadianceHeader(const QByteArray &bytes, RadianceHeader &h)
{
    qint64 pos = 0;
    QByteArray line;
    // The signature is compared byte for byte, newline included.
    if (!bytes.startsWith("#?RADIANCE\n") && !bytes.startsWith("#?RGBE\n"))
        return false;
    nextLine(bytes, pos, line);
    bool formatOk = false;
    for (;;) {
        if (!nextLine(bytes, pos, line))
            return false;
        if (line.isEmpty())
            break;
        if (line == "FORMAT=32-bit_rle_rgbe")
            formatOk = true;
    }
    if (!formatOk || !nextLine(bytes, pos, line) || !line.startsWith("-Y "))
        return false;
    qsizetype at = 3;
    if (!parseDigits(line, at, h.height))
        return false;
    while (at < line.size() && line[at] == ' ')
        ++at;
    if (line.mid(at, 3) != "+X ")
        return false;
    at += 3;
    if (!parseDigits(line, at, h.width))
        return false;
    h.dataStart = pos;
    return h.width >= 1 && h.height >= 1;
}

bool radianceDataComplete(const QByteArray &bytes, const RadianceHeader &h)
{
    const auto *d = reinterpret_cast<const uchar *>(bytes.constData());
    const qint64 size = bytes.size();
    qint64 pos = h.dataStart;
    const qint64 flatBytes = h.width * h.height * 4;
    if (h.width < 8 || h.width >= 32768)
        return size - pos >= flatBytes;
    for (qint64 y = 0; y < h.height; ++y) {
        if (size - pos < 4)
            return false;
        if (d[pos] != 2 || d[pos + 1] != 2 || (d[pos + 2] & 0x80)) {
            // stb starts over reading flat pixels from here, for the whole picture.
            return size - pos >= flatBytes;
        }
        const qint64 length = (qint64(d[pos + 2]) << 8) | d[pos + 3];
        pos += 4;
        if (length != h.width)
            return false;
        for (int k = 0; k < 4; ++k) {
            qint64 x = 0;
            while (x < h.width) {
                const qint64 left = h.width - x;
                if (pos >= size)
                    return false;
                qint64 count = d[pos++];
                if (count > 128) {
                    count -= 128;
                    if (count > left || pos >= size)
                        return false;
                    ++pos;
                } else {
                    if (count == 0 || count > left || size - pos < count)
                        return false;
                    pos += count;
                }
                x += count;
            }
        }
    }
    return true;
}

// --- Tone mapping -----------------------------------------------------------

uchar toneMap(float v)
{
    if (!(v > 0.0f)) // negative, zero and NaN
        return 0;
    if (std::isinf(v)) // v / (1 + v) would be NaN
        return 255;
    const float t = std::pow(v / (1.0f + v), 0.45454544f) * 255.0f + 0.5f;
    return t >= 255.0f ? 255 : uchar(t);
}

uchar alphaByte(float a)
{
    if (!(a >= 0.0f))
        return 0;
    const float t = a * 255.0f + 0.5f;
    return t >= 255.0f ? 255 : uchar(t);
}

QImage toRgba8(const float *data, int width, int height, int channels)
{
    QImage out(width, height, QImage::Format_RGBA8888);
    if (out.isNull())
        return {};
    for (int y = 0; y < height; ++y) {
        uchar *line = out.scanLine(y);
        const float *src = data + qint64(y) * width * channels;
        for (int x = 0; x < width; ++x) {
            const float *px = src + qint64(x) * channels;
            line[x * 4 + 0] = toneMap(px[0]);
            line[x * 4 + 1] = toneMap(channels > 1 ? px[1] : px[0]);
            line[x * 4 + 2] = toneMap(channels > 2 ? px[2] : px[0]);
            line[x * 4 + 3] = channels > 3 ? alphaByte(px[3]) : 255;
        }
    }
    return out;
}

// --- OpenEXR ----------------------------------------------------------------

// One decoded channel of the library's output: 32-bit floats, or 32-bit
// unsigned integers for UINT channels (never asked to be converted).
float exrSample(const EXRHeader &header, const unsigned char *const *planes, int channel, qint64 index)
{
    if (header.requested_pixel_types[channel] == TINYEXR_PIXELTYPE_UINT)
        return float(reinterpret_cast<const unsigned int *>(planes[channel])[index]);
    return reinterpret_cast<const float *>(planes[channel])[index];
}

struct ExrChannels
{
    int r = -1, g = -1, b = -1, a = -1;
};

ExrChannels exrChannels(const EXRHeader &header)
{
    ExrChannels c;
    if (header.num_channels == 1) {
        // A single channel is grey, and its own alpha, as the library's
        // one-call loader has always shown it.
        c.r = c.g = c.b = c.a = 0;
        return c;
    }
    for (int i = 0; i < header.num_channels; ++i) {
        const char *name = header.channels[i].name;
        if (std::strcmp(name, "R") == 0)
            c.r = i;
        else if (std::strcmp(name, "G") == 0)
            c.g = i;
        else if (std::strcmp(name, "B") == 0)
            c.b = i;
        else if (std::strcmp(name, "A") == 0)
            c.a = i;
    }
    return c;
}

// Writes width x height pixels of a channel block (with its own row stride)
// into the picture at (left, top).
void putExrBlock(QImage &out, const EXRHeader &header, const unsigned char *const *planes, const ExrChannels &c,
                 int left, int top, int width, int height, int stride)
{
    for (int y = 0; y < height; ++y) {
        uchar *line = out.scanLine(top + y) + qint64(left) * 4;
        for (int x = 0; x < width; ++x) {
            const qint64 i = qint64(y) * stride + x;
            line[x * 4 + 0] = toneMap(exrSample(header, planes, c.r, i));
            line[x * 4 + 1] = toneMap(exrSample(header, planes, c.g, i));
            line[x * 4 + 2] = toneMap(exrSample(header, planes, c.b, i));
            line[x * 4 + 3] = c.a >= 0 ? alphaByte(exrSample(header, planes, c.a, i)) : 255;
        }
    }
}

QImage exrToRgba8(const EXRHeader &header, const EXRImage &image, int width, int height)
{
    const ExrChannels c = exrChannels(header);
    if (c.r < 0 || c.g < 0 || c.b < 0 || image.num_channels != header.num_channels || image.width != width
        || image.height != height)
        return {};
    QImage out(width, height, QImage::Format_RGBA8888);
    if (out.isNull())
        return {};
    if (!header.tiled) {
        if (!image.images)
            return {};
        putExrBlock(out, header, image.images, c, 0, 0, width, height, width);
        return out;
    }
    // The first level's tiles; each knows its place and how much of it lies
    // inside the picture.
    if (!image.tiles || image.num_tiles < 1)
        return {};
    for (int t = 0; t < image.num_tiles; ++t) {
        const EXRTile &tile = image.tiles[t];
        const qint64 left = qint64(tile.offset_x) * header.tile_size_x;
        const qint64 top = qint64(tile.offset_y) * header.tile_size_y;
        if (!tile.images || tile.offset_x < 0 || tile.offset_y < 0 || tile.width < 1 || tile.height < 1
            || tile.width > header.tile_size_x || tile.height > header.tile_size_y || left + tile.width > width
            || top + tile.height > height)
            return {};
        putExrBlock(out, header, tile.images, c, int(left), int(top), tile.width, tile.height, header.tile_size_x);
    }
    return out;
}

QImage readExr(const QByteArray &bytes)
{
    // Only files whose header, offset table and chunk headers we have read
    // and found sound reach the library.
    const ExrHeader checked = ExrHeader::parse(bytes);
    const QSize size = checked.size();
    if (!sizeAcceptable(size.width(), size.height()) || !checked.chunksIntact(bytes))
        return {};
    // What the library allocates for all channels, and the result.
    const qint64 resultBytes = qint64(size.width()) * size.height() * 4;
    if (checked.decodeBytes() > maxInRamSourceBytes() - resultBytes)
        return {};

    const auto *data = reinterpret_cast<const unsigned char *>(bytes.constData());
    const size_t length = size_t(bytes.size());
    EXRVersion version;
    if (ParseEXRVersionFromMemory(&version, data, length) != TINYEXR_SUCCESS)
        return {};
    EXRHeader header;
    InitEXRHeader(&header);
    EXRImage image;
    InitEXRImage(&image);
    const char *err = nullptr;
    QImage out;
    bool headerRead = false;
    try {
        headerRead = ParseEXRHeaderFromMemory(&header, &version, data, length, &err) == TINYEXR_SUCCESS;
        if (headerRead) {
            for (int c = 0; c < header.num_channels; ++c) {
                if (header.pixel_types[c] == TINYEXR_PIXELTYPE_HALF)
                    header.requested_pixel_types[c] = TINYEXR_PIXELTYPE_FLOAT;
            }
            // On failure the library frees what it decoded itself.
            if (LoadEXRImageFromMemory(&image, &header, data, length, &err) == TINYEXR_SUCCESS) {
                out = exrToRgba8(header, image, size.width(), size.height());
                FreeEXRImage(&image);
            }
        }
    } catch (...) {
        // The library allocates with std::vector and can throw.
        out = QImage();
    }
    if (err)
        FreeEXRErrorMessage(err);
    FreeEXRHeader(&header);
    return out;
}

QImage readRadiance(const QByteArray &bytes)
{
    RadianceHeader h;
    // stb decodes to three 32-bit floats per pixel before the result is made.
    if (!parseRadianceHeader(bytes, h) || !sizeAcceptable(h.width, h.height, 4) || !radianceDataComplete(bytes, h))
        return {};
    int width = 0, height = 0, channels = 0;
    float *data = stbi_loadf_from_memory(reinterpret_cast<const stbi_uc *>(bytes.constData()), int(bytes.size()),
                                         &width, &height, &channels, 0);
    if (!data)
        return {};
    QImage out;
    if (channels >= 1 && sizeAcceptable(width, height))
        out = toRgba8(data, width, height, channels);
    stbi_image_free(data);
    return out;
}

} // namespace

QImage HdrReader::readData(const QByteArray &bytes, bool exr)
{
    if (bytes.isEmpty() || bytes.size() > INT_MAX)
        return {};
    return exr ? readExr(bytes) : readRadiance(bytes);
}

QImage HdrReader::read(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return readData(file.readAll(), isExrPath(path));
}

QSize HdrReader::probeData(const QByteArray &bytes, bool exr)
{
    if (exr)
        return ExrHeader::parse(bytes).size();
    RadianceHeader h;
    if (!parseRadianceHeader(bytes, h))
        return {-1, -1};
    return {int(h.width), int(h.height)};
}

QSize HdrReader::probeSize(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {-1, -1};
    // Radiance headers are a few short lines; EXR headers can carry large
    // attributes, so those are read whole.
    const bool exr = isExrPath(path);
    return probeData(exr ? file.readAll() : file.read(64 * 1024), exr);
}
