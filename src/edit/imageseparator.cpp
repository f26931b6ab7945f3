#include "edit/imageseparator.h"

#include <QHash>

#include <algorithm>
#include <deque>
#include <numeric>

namespace {

bool byTopLeft(const QRect &a, const QRect &b)
{
    return a.top() != b.top() ? a.top() < b.top() : a.left() < b.left();
}

std::vector<ImageSeparator::SeparatedImage> cutFrom(const QImage &rgba, const quint32 *labels,
                                                    const std::vector<ImageSeparator::Component> &components)
{
    std::vector<ImageSeparator::SeparatedImage> parts;
    parts.reserve(components.size());
    const qint64 width = rgba.width();
    for (const ImageSeparator::Component &component : components) {
        const QRect r = component.rect;
        QImage part(r.size(), QImage::Format_RGBA8888);
        if (part.isNull())
            return {};
        part.fill(Qt::transparent);
        for (int y = r.top(); y <= r.bottom(); ++y) {
            const quint32 *row = labels + qint64(y) * width;
            const auto *src = reinterpret_cast<const quint32 *>(rgba.constScanLine(y));
            auto *dst = reinterpret_cast<quint32 *>(part.scanLine(y - r.top()));
            for (int x = r.left(); x <= r.right(); ++x) {
                if (row[x] == component.label)
                    dst[x - r.left()] = src[x];
            }
        }
        parts.push_back({part, r.topLeft()});
    }
    return parts;
}

struct Bucket
{
    int red = 0;
    int green = 0;
    int blue = 0;
    int count = 0;
};

// Visits the border pixels: the top and bottom pixel of every column, then
// the left and right pixel of every inner row.
template<typename Visit>
void visitBorder(int w, int h, Visit visit)
{
    for (int x = 0; x < w; ++x) {
        visit(x, 0);
        visit(x, h - 1);
    }
    for (int y = 1; y < h - 1; ++y) {
        visit(0, y);
        visit(w - 1, y);
    }
}

} // namespace

bool ImageSeparator::canLabel(QSize size)
{
    return size.width() > 0 && size.height() > 0 && qint64(size.width()) * size.height() < kMaxPixels;
}

QImage ImageSeparator::toRgba(const QImage &image)
{
    return image.format() == QImage::Format_RGBA8888 ? image : image.convertToFormat(QImage::Format_RGBA8888);
}

int ImageSeparator::find(std::vector<int> &parent, int i)
{
    while (parent[size_t(i)] != i) {
        parent[size_t(i)] = parent[size_t(parent[size_t(i)])];
        i = parent[size_t(i)];
    }
    return i;
}

void ImageSeparator::unite(std::vector<int> &parent, std::vector<int> &rank, int a, int b)
{
    const int ra = find(parent, a);
    const int rb = find(parent, b);
    if (ra == rb)
        return;
    if (rank[size_t(ra)] < rank[size_t(rb)]) {
        parent[size_t(ra)] = rb;
    } else {
        parent[size_t(rb)] = ra;
        if (rank[size_t(ra)] == rank[size_t(rb)])
            ++rank[size_t(ra)];
    }
}

ImageSeparator::Labelling ImageSeparator::label(const QImage &image, int alphaThreshold, int minPixels)
{
    Labelling out;
    if (image.isNull() || !canLabel(image.size()))
        return out;
    out.image = toRgba(image);
    if (out.image.isNull())
        return out;
    const int w = out.image.width();
    const int h = out.image.height();
    const size_t n = size_t(w) * size_t(h);
    std::vector<int> parent(n);
    std::iota(parent.begin(), parent.end(), 0);
    std::vector<int> rank(n, 0);
    const auto alpha = [&](int x, int y) { return int(out.image.constScanLine(y)[qsizetype(x) * 4 + 3]); };
    for (int y = 0; y < h; ++y) {
        const uchar *row = out.image.constScanLine(y);
        const uchar *below = y + 1 < h ? out.image.constScanLine(y + 1) : nullptr;
        for (int x = 0; x < w; ++x) {
            if (row[x * 4 + 3] <= alphaThreshold)
                continue;
            const int i = y * w + x;
            if (x + 1 < w && row[(x + 1) * 4 + 3] > alphaThreshold)
                unite(parent, rank, i, i + 1);
            if (below && below[x * 4 + 3] > alphaThreshold)
                unite(parent, rank, i, i + w);
        }
    }
    out.labels.assign(n, kBackground);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (alpha(x, y) > alphaThreshold)
                out.labels[size_t(y) * size_t(w) + size_t(x)] = quint32(find(parent, y * w + x));
        }
    }
    out.components = componentsFromLabels(out.labels.data(), w, h, minPixels);
    return out;
}

std::vector<ImageSeparator::Component> ImageSeparator::componentsFromLabels(const quint32 *labels, int width,
                                                                            int height, int minPixels)
{
    std::vector<Component> found;
    QHash<quint32, size_t> index;
    quint32 lastLabel = kBackground;
    size_t last = 0;
    for (int y = 0; y < height; ++y) {
        const quint32 *row = labels + qint64(y) * width;
        for (int x = 0; x < width; ++x) {
            const quint32 key = row[x];
            if (key == kBackground)
                continue;
            if (key != lastLabel || found.empty()) {
                const auto it = index.constFind(key);
                if (it == index.constEnd()) {
                    last = found.size();
                    index.insert(key, last);
                    found.push_back({QRect(x, y, 1, 1), key, 0});
                } else {
                    last = *it;
                }
                lastLabel = key;
            }
            Component &c = found[last];
            ++c.pixels;
            if (x < c.rect.left())
                c.rect.setLeft(x);
            if (x > c.rect.right())
                c.rect.setRight(x);
            c.rect.setBottom(y);
        }
    }
    std::vector<Component> kept;
    for (const Component &c : found) {
        if (c.pixels >= minPixels)
            kept.push_back(c);
    }
    // Found in reading order of their first pixel, so equal corners keep the
    // same order whichever labels the search gave.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const Component &a, const Component &b) { return byTopLeft(a.rect, b.rect); });
    return kept;
}

std::vector<ImageSeparator::SeparatedImage> ImageSeparator::separate(const QImage &image, int alphaThreshold,
                                                                     int minPixels)
{
    return cut(label(image, alphaThreshold, minPixels));
}

std::vector<ImageSeparator::SeparatedImage>
ImageSeparator::extractFromLabels(const QImage &image, const quint32 *labels, int width, int height, int minPixels)
{
    if (!labels || image.width() != width || image.height() != height || image.depth() != 32)
        return {};
    return cutFrom(image, labels, componentsFromLabels(labels, width, height, minPixels));
}

std::vector<ImageSeparator::SeparatedImage> ImageSeparator::cut(const Labelling &labelling)
{
    if (labelling.labels.empty())
        return {};
    return cutFrom(labelling.image, labelling.labels.data(), labelling.components);
}

std::vector<QRect> ImageSeparator::mergeRects(std::vector<QRect> rects)
{
    bool merged = true;
    while (merged) {
        merged = false;
        for (size_t k = 0; k < rects.size(); ++k) {
            for (size_t j = k + 1; j < rects.size();) {
                if (rects[k].intersects(rects[j])) {
                    rects[k] = rects[k].united(rects[j]);
                    rects.erase(rects.begin() + std::ptrdiff_t(j));
                    merged = true;
                    j = k + 1;
                } else {
                    ++j;
                }
            }
        }
    }
    std::stable_sort(rects.begin(), rects.end(), byTopLeft);
    return rects;
}

std::vector<ImageSeparator::SeparatedImage> ImageSeparator::copyRects(const QImage &image,
                                                                      const std::vector<QRect> &rects)
{
    std::vector<SeparatedImage> parts;
    parts.reserve(rects.size());
    for (const QRect &r : rects)
        parts.push_back({image.copy(r), r.topLeft()});
    return parts;
}

std::vector<ImageSeparator::SeparatedImage> ImageSeparator::mergeToRects(const QImage &image,
                                                                         const std::vector<SeparatedImage> &parts)
{
    std::vector<QRect> rects;
    rects.reserve(parts.size());
    for (const SeparatedImage &part : parts)
        rects.emplace_back(part.offset, part.image.size());
    return copyRects(image, mergeRects(std::move(rects)));
}

qint64 ImageSeparator::bytesFor(const std::vector<QRect> &rects)
{
    qint64 bytes = 0;
    for (const QRect &r : rects)
        bytes += qint64(r.width()) * r.height() * 4;
    return bytes;
}

std::vector<QRect> ImageSeparator::rectsOf(const std::vector<Component> &components)
{
    std::vector<QRect> rects;
    rects.reserve(components.size());
    for (const Component &c : components)
        rects.push_back(c.rect);
    return rects;
}

ImageSeparator::Labelling ImageSeparator::labelByColor(const QImage &image, int tolerance, int minPixels)
{
    Labelling best;
    if (image.isNull() || !canLabel(image.size()))
        return best;
    const QImage rgba = toRgba(image);
    const int w = rgba.width();
    const int h = rgba.height();
    const auto pixel = [&rgba](int x, int y) { return rgba.constScanLine(y) + qsizetype(x) * 4; };
    const auto near = [tolerance](const uchar *p, const Bucket &b) {
        return std::abs(int(p[0]) - b.red) <= tolerance && std::abs(int(p[1]) - b.green) <= tolerance
               && std::abs(int(p[2]) - b.blue) <= tolerance;
    };

    std::vector<Bucket> buckets;
    visitBorder(w, h, [&](int x, int y) {
        const uchar *p = pixel(x, y);
        if (p[3] == 0)
            return;
        for (Bucket &b : buckets) {
            if (near(p, b)) {
                ++b.count;
                return;
            }
        }
        buckets.push_back({int(p[0]), int(p[1]), int(p[2]), 1});
    });
    std::sort(buckets.begin(), buckets.end(), [](const Bucket &a, const Bucket &b) { return a.count > b.count; });
    if (buckets.size() > 5)
        buckets.resize(5);

    const size_t n = size_t(w) * size_t(h);
    for (const Bucket &candidate : buckets) {
        std::vector<uchar> marked(n, 0);
        std::deque<qint64> queue;
        const auto markIfMatching = [&](int x, int y) {
            const size_t i = size_t(y) * size_t(w) + size_t(x);
            const uchar *p = pixel(x, y);
            if (marked[i] || p[3] == 0 || !near(p, candidate))
                return;
            marked[i] = 1;
            queue.push_back(qint64(i));
        };
        visitBorder(w, h, markIfMatching);
        while (!queue.empty()) {
            const qint64 i = queue.front();
            queue.pop_front();
            const int x = int(i % w);
            const int y = int(i / w);
            if (x > 0)
                markIfMatching(x - 1, y);
            if (x + 1 < w)
                markIfMatching(x + 1, y);
            if (y > 0)
                markIfMatching(x, y - 1);
            if (y + 1 < h)
                markIfMatching(x, y + 1);
        }
        QImage cleared = rgba.copy();
        for (int y = 0; y < h; ++y) {
            uchar *row = cleared.scanLine(y);
            for (int x = 0; x < w; ++x) {
                if (marked[size_t(y) * size_t(w) + size_t(x)])
                    row[x * 4 + 3] = 0;
            }
        }
        Labelling result = label(cleared, 0, minPixels);
        if (result.components.size() > 1 && result.components.size() > best.components.size())
            best = std::move(result);
    }
    return best;
}

std::vector<ImageSeparator::SeparatedImage> ImageSeparator::separateByColor(const QImage &image, int tolerance,
                                                                            int minPixels)
{
    return cut(labelByColor(image, tolerance, minPixels));
}
