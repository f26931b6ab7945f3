#include "imaging/hdrreader.h"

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

bool sizeAcceptable(qint64 width, qint64 height)
{
    if (width < 1 || height < 1 || width > INT_MAX || height > INT_MAX)
        return false;
    if (width * height > kMaxPixels)
        return false;
    return imageWithinRamBudget(QSize(int(width), int(height)), 1);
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

bool nextLine(const QByteArray &bytes, qint64 &pos, QByteArray &line)
{
    const qint64 end = bytes.indexOf('\n', pos);
    if (end < 0 || end - pos > kStbTokenMax - 1)
        return false;
    line = bytes.mid(pos, end - pos);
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
    if (!nextLine(bytes, pos, line) || (line != "#?RADIANCE" && line != "#?RGBE"))
        return false;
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

// --- OpenEXR ----------------------------------------------------------------

QSize exrHeaderSize(const QByteArray &bytes)
{
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.constData());
    const size_t size = size_t(bytes.size());
    QSize result(-1, -1);
    try {
        EXRVersion version;
        if (ParseEXRVersionFromMemory(&version, data, size) != TINYEXR_SUCCESS || version.multipart
            || version.non_image)
            return result;
        EXRHeader header;
        InitEXRHeader(&header);
        const char *err = nullptr;
        if (ParseEXRHeaderFromMemory(&header, &version, data, size, &err) != TINYEXR_SUCCESS) {
            if (err)
                FreeEXRErrorMessage(err);
            FreeEXRHeader(&header);
            return result;
        }
        const qint64 width = qint64(header.data_window.max_x) - header.data_window.min_x + 1;
        const qint64 height = qint64(header.data_window.max_y) - header.data_window.min_y + 1;
        FreeEXRHeader(&header);
        if (width >= 1 && height >= 1 && width <= INT_MAX && height <= INT_MAX)
            result = QSize(int(width), int(height));
    } catch (...) {
        return QSize(-1, -1);
    }
    return result;
}

// --- Tone mapping -----------------------------------------------------------

uchar toneMap(float v)
{
    if (!(v >= 0.0f)) // negative, and NaN
        return 0;
    const float t = std::pow(v / (1.0f + v), 0.45454544f) * 255.0f + 0.5f;
    return t > 255.0f ? 255 : uchar(t);
}

uchar alphaByte(float a)
{
    if (!(a >= 0.0f))
        return 0;
    const float t = a * 255.0f + 0.5f;
    return t > 255.0f ? 255 : uchar(t);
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

QImage readExr(const QByteArray &bytes)
{
    const QSize size = exrHeaderSize(bytes);
    if (!sizeAcceptable(size.width(), size.height()))
        return {};
    float *rgba = nullptr;
    int width = 0, height = 0;
    const char *err = nullptr;
    int rc = TINYEXR_ERROR_INVALID_DATA;
    try {
        rc = LoadEXRFromMemory(&rgba, &width, &height, reinterpret_cast<const unsigned char *>(bytes.constData()),
                               size_t(bytes.size()), &err);
    } catch (...) {
        // tinyexr allocates from offsets in the file and can throw on crafted ones.
        rc = TINYEXR_ERROR_INVALID_DATA;
    }
    if (rc != TINYEXR_SUCCESS) {
        if (err)
            FreeEXRErrorMessage(err);
        std::free(rgba);
        return {};
    }
    QImage out;
    if (sizeAcceptable(width, height))
        out = toRgba8(rgba, width, height, 4);
    std::free(rgba);
    return out;
}

QImage readRadiance(const QByteArray &bytes)
{
    RadianceHeader h;
    if (!parseRadianceHeader(bytes, h) || !sizeAcceptable(h.width, h.height) || !radianceDataComplete(bytes, h))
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
        return exrHeaderSize(bytes);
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
