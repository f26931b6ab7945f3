#include "imaging/tgareader.h"

#include "imaging/rambudget.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <algorithm>
#include <optional>
#include <vector>

namespace {

constexpr int kHeaderBytes = 18;

enum class Kind { ColourMapped, TrueColour, Grey };

struct TgaHeader
{
    Kind kind = Kind::TrueColour;
    bool rle = false;
    int width = 0;
    int height = 0;
    int depth = 0;          // bits per stored pixel (or colour-map index)
    int alphaBits = 0;      // as the descriptor says; 0 for "none declared"
    bool topDown = false;   // first stored row is the top one
    bool rightToLeft = false;
    int mapFirst = 0;       // index of the colour map's first entry
    int mapLength = 0;
    int mapEntryBits = 0;
    qint64 mapOffset = 0;   // where the colour map starts
    qint64 dataOffset = 0;  // where the pixels start

    int bytesPerPixel() const { return (depth + 7) / 8; }
};

int read16(const uchar *p)
{
    return int(p[0]) | (int(p[1]) << 8);
}

// The header of a file of totalSize bytes whose first bytes are `head`
// (at least kHeaderBytes); nothing when it is not a picture this reader
// takes or its colour map reaches past the end.
std::optional<TgaHeader> parseHeader(const uchar *head, qint64 totalSize)
{
    if (totalSize < kHeaderBytes)
        return std::nullopt;
    const int idLength = head[0];
    const int mapType = head[1];
    const int imageType = head[2];
    TgaHeader h;
    h.mapFirst = read16(head + 3);
    h.mapLength = read16(head + 5);
    h.mapEntryBits = head[7];
    h.width = read16(head + 12);
    h.height = read16(head + 14);
    h.depth = head[16];
    const int descriptor = head[17];
    h.alphaBits = descriptor & 0x0f;
    h.rightToLeft = descriptor & 0x10;
    h.topDown = descriptor & 0x20;

    if (mapType > 1 || h.width < 1 || h.height < 1)
        return std::nullopt;
    h.rle = imageType >= 9;
    switch (imageType & 7) {
    case 1:
        h.kind = Kind::ColourMapped;
        break;
    case 2:
        h.kind = Kind::TrueColour;
        break;
    case 3:
        h.kind = Kind::Grey;
        break;
    default:
        return std::nullopt;
    }
    if (imageType != (imageType & 7) && imageType != ((imageType & 7) | 8))
        return std::nullopt;

    const bool mapEntryOk =
        h.mapEntryBits == 15 || h.mapEntryBits == 16 || h.mapEntryBits == 24 || h.mapEntryBits == 32;
    switch (h.kind) {
    case Kind::ColourMapped:
        if (mapType != 1 || !mapEntryOk || h.mapLength < 1 || (h.depth != 8 && h.depth != 16))
            return std::nullopt;
        break;
    case Kind::TrueColour:
        if (h.depth != 15 && h.depth != 16 && h.depth != 24 && h.depth != 32)
            return std::nullopt;
        break;
    case Kind::Grey:
        if (h.depth != 8 && h.depth != 16)
            return std::nullopt;
        break;
    }
    // A map that true-colour and grey pictures carry without using it is
    // skipped, whatever its entries.
    const qint64 mapBytes = mapType == 1 ? qint64(h.mapLength) * ((h.mapEntryBits + 7) / 8) : 0;
    h.mapOffset = kHeaderBytes + idLength;
    h.dataOffset = h.mapOffset + mapBytes;
    if (h.dataOffset > totalSize)
        return std::nullopt;
    // Uncompressed pixels have a known length; a file shorter than that was
    // cut off. Runs hold at most 128 pixels in 1 + bytesPerPixel bytes, so
    // a header promising more than the rest of the file can hold lies.
    const qint64 pixels = qint64(h.width) * h.height;
    const qint64 rest = totalSize - h.dataOffset;
    if (!h.rle && pixels * h.bytesPerPixel() > rest)
        return std::nullopt;
    if (h.rle && pixels > rest / (1 + h.bytesPerPixel()) * 128)
        return std::nullopt;
    return h;
}

quint32 expand5(int v)
{
    return quint32((v << 3) | (v >> 2));
}

// One 15/16-bit pixel (ARRRRRGG GGGBBBBB, little-endian) as ARGB.
QRgb from16(const uchar *p, bool useAlpha)
{
    const int v = read16(p);
    const quint32 alpha = useAlpha ? ((v & 0x8000) ? 255u : 0u) : 255u;
    return (alpha << 24) | (expand5((v >> 10) & 31) << 16) | (expand5((v >> 5) & 31) << 8) | expand5(v & 31);
}

// One stored colour of `bits` bits as ARGB (alpha kept as stored for 32 bits).
QRgb colourOf(const uchar *p, int bits, bool alphaIn16)
{
    switch (bits) {
    case 15:
    case 16:
        return from16(p, alphaIn16);
    case 24:
        return qRgb(p[2], p[1], p[0]);
    default:
        return qRgba(p[2], p[1], p[0], p[3]);
    }
}

} // namespace

QSize TgaReader::probeData(const QByteArray &bytes)
{
    if (bytes.size() < kHeaderBytes)
        return {-1, -1};
    const auto header = parseHeader(reinterpret_cast<const uchar *>(bytes.constData()), bytes.size());
    return header ? QSize(header->width, header->height) : QSize(-1, -1);
}

QSize TgaReader::probeSize(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {-1, -1};
    const QByteArray head = file.read(kHeaderBytes);
    if (head.size() < kHeaderBytes)
        return {-1, -1};
    const auto header = parseHeader(reinterpret_cast<const uchar *>(head.constData()), file.size());
    return header ? QSize(header->width, header->height) : QSize(-1, -1);
}

QImage TgaReader::read(const QString &path)
{
    // The header first: a file that is no TGA, or too large a picture, is
    // not read into memory at all.
    const QSize size = probeSize(path);
    if (!size.isValid() || !imageWithinRamBudget(size, 1))
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return readData(file.readAll());
}

QImage TgaReader::readData(const QByteArray &bytes)
{
    if (bytes.size() < kHeaderBytes)
        return {};
    const auto *data = reinterpret_cast<const uchar *>(bytes.constData());
    const qint64 total = bytes.size();
    const auto parsed = parseHeader(data, total);
    if (!parsed)
        return {};
    const TgaHeader &h = *parsed;
    if (!imageWithinRamBudget(QSize(h.width, h.height), 1))
        return {};

    // 16-bit pixels declare their alpha bit in the descriptor; many writers
    // leave it 0 and fill the bit with noise, so it counts only when declared.
    const bool alphaIn16 = h.alphaBits > 0;
    std::vector<QRgb> palette;
    if (h.kind == Kind::ColourMapped) {
        const int entryBytes = (h.mapEntryBits + 7) / 8;
        palette.reserve(size_t(h.mapLength));
        for (int i = 0; i < h.mapLength; ++i)
            palette.push_back(colourOf(data + h.mapOffset + qint64(i) * entryBytes, h.mapEntryBits, alphaIn16));
    }

    QImage image(h.width, h.height, QImage::Format_ARGB32);
    if (image.isNull())
        return {};

    const int bpp = h.bytesPerPixel();
    bool badIndex = false;
    const auto convert = [&](const uchar *p) -> QRgb {
        switch (h.kind) {
        case Kind::Grey:
            return h.depth == 16 ? qRgba(p[0], p[0], p[0], p[1]) : qRgb(p[0], p[0], p[0]);
        case Kind::TrueColour:
            return colourOf(p, h.depth, alphaIn16);
        case Kind::ColourMapped: {
            const int index = (h.depth == 16 ? read16(p) : int(p[0])) - h.mapFirst;
            if (index < 0 || index >= int(palette.size())) {
                badIndex = true;
                return 0;
            }
            return palette[size_t(index)];
        }
        }
        return 0;
    };
    const qint64 pixelCount = qint64(h.width) * h.height;
    const auto put = [&](qint64 i, QRgb colour) {
        int x = int(i % h.width);
        int y = int(i / h.width);
        if (h.rightToLeft)
            x = h.width - 1 - x;
        if (!h.topDown)
            y = h.height - 1 - y;
        reinterpret_cast<QRgb *>(image.scanLine(y))[x] = colour;
    };

    qint64 at = h.dataOffset;
    if (!h.rle) {
        for (qint64 i = 0; i < pixelCount; ++i, at += bpp)
            put(i, convert(data + at));
    } else {
        qint64 i = 0;
        while (i < pixelCount) {
            if (at >= total)
                return {}; // the runs end before the picture does
            const int packet = data[at++];
            const qint64 count = std::min<qint64>((packet & 0x7f) + 1, pixelCount - i);
            if (packet & 0x80) {
                if (at + bpp > total)
                    return {};
                const QRgb colour = convert(data + at);
                at += bpp;
                for (qint64 k = 0; k < count; ++k)
                    put(i++, colour);
            } else {
                if (at + count * bpp > total)
                    return {};
                for (qint64 k = 0; k < count; ++k, at += bpp)
                    put(i++, convert(data + at));
            }
        }
    }
    if (badIndex)
        return {};

    const bool alphaPossible = (h.kind == Kind::TrueColour && (h.depth == 32 || (h.depth <= 16 && alphaIn16)))
                               || (h.kind == Kind::Grey && h.depth == 16)
                               || (h.kind == Kind::ColourMapped
                                   && (h.mapEntryBits == 32 || (h.mapEntryBits <= 16 && alphaIn16)));
    if (!alphaPossible) {
        image.reinterpretAsFormat(QImage::Format_RGB32);
        return image;
    }

    // 32-bit pictures (and colour maps of 32-bit entries) that declare no
    // alpha bits: a channel of zeros is a writer's filler, not a picture
    // that is wholly transparent.
    const bool storedAlpha = (h.kind == Kind::TrueColour && h.depth == 32)
                             || (h.kind == Kind::ColourMapped && h.mapEntryBits == 32);
    if (storedAlpha && h.alphaBits == 0) {
        bool anyAlpha = false;
        for (int y = 0; y < h.height && !anyAlpha; ++y) {
            const auto *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
            for (int x = 0; x < h.width; ++x) {
                if (qAlpha(row[x]) != 0) {
                    anyAlpha = true;
                    break;
                }
            }
        }
        if (!anyAlpha) {
            for (int y = 0; y < h.height; ++y) {
                auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
                for (int x = 0; x < h.width; ++x)
                    row[x] |= 0xff000000u;
            }
            image.reinterpretAsFormat(QImage::Format_RGB32);
        }
    }
    return image;
}
