#include "imaging/mipchain.h"

#include <algorithm>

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
