#include "imaging/mipchain.h"

#include <algorithm>
#include <cstring>
#include <utility>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {
constexpr int kMipMinSide = 128; // below this on either side a picture needs no smaller level

bool needsFurtherLevel(QSize s)
{
    return (s.width() > kMipMinSide && s.height() > kMipMinSide)
           || std::max(s.width(), s.height()) > MipChain::maxTextureSide;
}

QImage toRgba8888(const QImage &image)
{
    return image.format() == QImage::Format_RGBA8888 ? image : image.convertToFormat(QImage::Format_RGBA8888);
}

// Whether every pixel is opaque: by its format, or for the 32-bit formats
// with an alpha channel by a look at each pixel's alpha.
bool isOpaque(const QImage &image)
{
    if (!image.hasAlphaChannel())
        return true;
    int alphaByte = -1;
    switch (image.format()) {
    case QImage::Format_RGBA8888:
    case QImage::Format_RGBA8888_Premultiplied:
        alphaByte = 3;
        break;
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
        alphaByte = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? 3 : 0;
        break;
    default:
        return false;
    }
    // The AND of every pixel as a whole word: its alpha byte is 255 only
    // when every pixel's is (and the loop vectorises, unlike one byte in four).
    const int width = image.width();
    for (int y = 0; y < image.height(); ++y) {
        const auto *row = reinterpret_cast<const quint32 *>(image.constScanLine(y));
        quint32 all = ~quint32(0);
        for (int x = 0; x < width; ++x)
            all &= row[x];
        uchar bytes[4];
        std::memcpy(bytes, &all, 4);
        if (bytes[alphaByte] != 255)
            return false;
    }
    return true;
}

// Makes the levels after the first (chain[0], the picture as RGBA8888) until
// `done` says the chain is long enough, each from the previous one: cheaper,
// and the smooth filter then averages over the whole footprint.
//
// The smooth scaler takes an RGBA8888 picture through a premultiplied full
// copy and hands back a result to be unpremultiplied again: two conversions
// per level. An opaque picture has nothing to premultiply, and its RGBA8888
// bytes are those of RGBX8888, which the scaler takes as it is: its levels
// are scaled straight from the previous level's bytes, with no conversion.
QImage halvedOpaque(const QImage &previous, QSize next);

template <typename Done>
void appendLevels(std::vector<QImage> &chain, const QImage &original, Done done)
{
    if (done(chain.back().size()))
        return;
    if (isOpaque(original)) {
        while (!done(chain.back().size())) {
            const QImage &previous = chain.back();
            const QSize next = MipChain::nextLevelSize(previous.size());
            if (next == previous.size())
                break;
            // Where both sides halve exactly, the smooth scaler's area
            // average is the mean of each 2 x 2 block: taken directly it is
            // several times cheaper and differs by at most one step of
            // rounding, and a board's open makes these levels for every
            // picture it reads.
            if (previous.width() == 2 * next.width() && previous.height() == 2 * next.height()) {
                chain.push_back(halvedOpaque(previous, next));
                continue;
            }
            // A view of the previous level's bytes, not a copy.
            const QImage view(previous.constBits(), previous.width(), previous.height(), previous.bytesPerLine(),
                              QImage::Format_RGBX8888);
            QImage level = view.scaled(next, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            if (level.format() == QImage::Format_RGBX8888)
                level.reinterpretAsFormat(QImage::Format_RGBA8888);
            else
                level.convertTo(QImage::Format_RGBA8888);
            chain.push_back(std::move(level));
        }
        return;
    }
    while (!done(chain.back().size())) {
        const QSize next = MipChain::nextLevelSize(chain.back().size());
        if (next == chain.back().size())
            break;
        QImage level = chain.back().scaled(next, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (level.format() != QImage::Format_RGBA8888)
            level.convertTo(QImage::Format_RGBA8888);
        chain.push_back(std::move(level));
    }
}
// Whether the first `pixels` RGBA8888 pixels of a row are all opaque.
bool rowOpaque(const uchar *row, int pixels)
{
    quint32 all = ~quint32(0);
    for (int x = 0; x < pixels; ++x) {
        quint32 word;
        std::memcpy(&word, row + 4 * x, 4);
        all &= word;
    }
    uchar bytes[4];
    std::memcpy(bytes, &all, 4);
    return bytes[3] == 255;
}

// The first `count` output pixels of a row of opaque 2 x 2 blocks: each
// channel the rounded mean of its four samples (alpha stays 255, as
// (4 * 255 + 2) >> 2 is 255).
void averageOpaqueBlocks(const uchar *top, const uchar *bottom, uchar *dst, int count)
{
    int ox = 0;
#ifdef __SSE2__
    const __m128i zero = _mm_setzero_si128();
    const __m128i two = _mm_set1_epi16(2);
    // Two output pixels from four source pixels of each row.
    const auto pair = [&](const uchar *t, const uchar *b) {
        const __m128i tv = _mm_loadu_si128(reinterpret_cast<const __m128i *>(t));
        const __m128i bv = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b));
        const __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(tv, zero), _mm_unpacklo_epi8(bv, zero));
        const __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(tv, zero), _mm_unpackhi_epi8(bv, zero));
        const __m128i first = _mm_add_epi16(lo, _mm_srli_si128(lo, 8));
        const __m128i second = _mm_add_epi16(hi, _mm_srli_si128(hi, 8));
        return _mm_srli_epi16(_mm_add_epi16(_mm_unpacklo_epi64(first, second), two), 2);
    };
    for (; ox + 4 <= count; ox += 4) {
        const __m128i a = pair(top + 8 * ox, bottom + 8 * ox);
        const __m128i b = pair(top + 8 * ox + 16, bottom + 8 * ox + 16);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 4 * ox), _mm_packus_epi16(a, b));
    }
#endif
    for (; ox < count; ++ox) {
        const uchar *a = top + 8 * ox;
        const uchar *b = bottom + 8 * ox;
        uchar *q = dst + 4 * ox;
        for (int c = 0; c < 4; ++c)
            q[c] = uchar((a[c] + a[c + 4] + b[c] + b[c + 4] + 2) >> 2);
    }
}

// An opaque RGBA8888 level whose sides are both twice `next`'s, halved by
// the mean of each 2 x 2 block.
QImage halvedOpaque(const QImage &previous, QSize next)
{
    QImage out(next, QImage::Format_RGBA8888);
    if (out.isNull())
        return out;
    for (int oy = 0; oy < next.height(); ++oy)
        averageOpaqueBlocks(previous.constScanLine(2 * oy), previous.constScanLine(2 * oy + 1), out.scanLine(oy),
                            next.width());
    return out;
}

} // namespace

namespace MipChain {

QSize nextLevelSize(QSize s)
{
    auto side = [](int v) { return v <= 3 ? 1 : v / 2; };
    return {side(s.width()), side(s.height())};
}

QImage halved(const QImage &image)
{
    if (image.isNull())
        return QImage();
    const QImage source = toRgba8888(image);
    const QSize size = source.size();
    const QSize next = nextLevelSize(size);
    QImage out(next, QImage::Format_RGBA8888);
    if (out.isNull())
        return out;
    // The source span [first, last] of output index i along a side of n
    // source pixels and m output pixels.
    const auto span = [](int i, int n, int m) {
        const int first = m == 1 ? 0 : 2 * i;
        const int last = (i == m - 1) ? n - 1 : 2 * i + 1;
        return std::pair<int, int>(first, last);
    };
    // Output columns whose block is two pixels wide: all of them when the
    // width halves evenly, else all but the last, which takes three.
    const int pairColumns = size.width() == 2 * next.width() ? next.width() : next.width() - 1;
    for (int oy = 0; oy < next.height(); ++oy) {
        const auto [y0, y1] = span(oy, size.height(), next.height());
        uchar *dst = out.scanLine(oy);
        const uchar *top = source.constScanLine(y0);
        const uchar *bottom = source.constScanLine(y0 + 1 <= y1 ? y0 + 1 : y0);
        int ox = 0;
        // Opaque rows, the common case, a whole row of blocks at once.
        if (y1 == y0 + 1 && pairColumns > 0 && rowOpaque(top, 2 * pairColumns)
            && rowOpaque(bottom, 2 * pairColumns)) {
            averageOpaqueBlocks(top, bottom, dst, pairColumns);
            ox = pairColumns;
        }
        for (; ox < next.width(); ++ox) {
            const auto [x0, x1] = span(ox, size.width(), next.width());
            // The common case, an opaque 2 x 2 block: a plain average.
            if (x1 == x0 + 1 && y1 == y0 + 1) {
                const uchar *a = top + 4 * x0;
                const uchar *b = bottom + 4 * x0;
                if ((a[3] & a[7] & b[3] & b[7]) == 255) {
                    uchar *q = dst + 4 * ox;
                    for (int c = 0; c < 3; ++c)
                        q[c] = uchar((a[c] + a[c + 4] + b[c] + b[c + 4] + 2) >> 2);
                    q[3] = 255;
                    continue;
                }
            }
            quint64 r = 0, g = 0, b = 0, a = 0;
            int count = 0;
            for (int y = y0; y <= y1; ++y) {
                const uchar *row = source.constScanLine(y);
                for (int x = x0; x <= x1; ++x) {
                    const uchar *p = row + 4 * x;
                    r += quint64(p[0]) * p[3];
                    g += quint64(p[1]) * p[3];
                    b += quint64(p[2]) * p[3];
                    a += p[3];
                    ++count;
                }
            }
            uchar *q = dst + 4 * ox;
            if (a == 0) {
                q[0] = q[1] = q[2] = q[3] = 0;
                continue;
            }
            q[0] = uchar((r + a / 2) / a);
            q[1] = uchar((g + a / 2) / a);
            q[2] = uchar((b + a / 2) / a);
            q[3] = uchar((a + quint64(count) / 2) / quint64(count));
        }
    }
    return out;
}

int lengthFor(QSize size)
{
    if (size.width() <= 0 || size.height() <= 0)
        return 0;
    int levels = 1;
    while (needsFurtherLevel(size)) {
        const QSize next = nextLevelSize(size);
        if (next == size)
            break;
        size = next;
        ++levels;
    }
    return levels;
}

std::vector<QImage> build(const QImage &image, int leading)
{
    std::vector<QImage> chain;
    if (image.isNull())
        return chain;
    const size_t length = size_t(lengthFor(image.size()));
    chain.reserve(length);
    chain.push_back(toRgba8888(image));
    if (leading >= 0 && size_t(std::max(leading, 1)) < length) {
        appendLevels(chain, image, [&chain, leading](QSize) { return int(chain.size()) >= std::max(leading, 1); });
        chain.resize(length);
        return chain;
    }
    appendLevels(chain, image, [](QSize size) { return !needsFurtherLevel(size); });
    return chain;
}

int floorLevelFor(QSize size, int maxDim)
{
    const int n = lengthFor(size);
    if (n <= 0)
        return n - 1;
    if (maxDim >= std::max(size.width(), size.height()))
        return 0;
    for (int level = 1; level < n; ++level) {
        size = nextLevelSize(size);
        if (std::max(size.width(), size.height()) <= maxDim)
            return level;
    }
    return n - 1;
}

} // namespace MipChain
