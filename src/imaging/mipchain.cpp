#include "imaging/mipchain.h"

#include <algorithm>
#include <utility>

namespace {
constexpr int kMipMinSide = 128;       // below this on either side a picture needs no smaller level
constexpr int kMaxTextureSide = 16384; // longer sides than this always get a smaller level

bool needsFurtherLevel(QSize s)
{
    return (s.width() > kMipMinSide && s.height() > kMipMinSide) || std::max(s.width(), s.height()) > kMaxTextureSide;
}

QImage toRgba8888(const QImage &image)
{
    return image.format() == QImage::Format_RGBA8888 ? image : image.convertToFormat(QImage::Format_RGBA8888);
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
    for (int oy = 0; oy < next.height(); ++oy) {
        const auto [y0, y1] = span(oy, size.height(), next.height());
        uchar *dst = out.scanLine(oy);
        const uchar *top = source.constScanLine(y0);
        const uchar *bottom = source.constScanLine(y0 + 1 <= y1 ? y0 + 1 : y0);
        for (int ox = 0; ox < next.width(); ++ox) {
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
        for (int level = 1; level < leading; ++level) {
            const QSize next = nextLevelSize(chain.back().size());
            QImage made = chain.back().scaled(next, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            if (made.format() != QImage::Format_RGBA8888)
                made.convertTo(QImage::Format_RGBA8888);
            chain.push_back(std::move(made));
        }
        chain.resize(length);
        return chain;
    }
    while (needsFurtherLevel(chain.back().size())) {
        const QSize next = nextLevelSize(chain.back().size());
        if (next == chain.back().size())
            break;
        // Each level comes from the previous one: cheaper, and the smooth
        // filter then averages over the whole footprint.
        QImage level = chain.back().scaled(next, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (level.format() != QImage::Format_RGBA8888)
            level.convertTo(QImage::Format_RGBA8888);
        chain.push_back(std::move(level));
    }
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
