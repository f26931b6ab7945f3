#include "edit/imageseparator.h"

#include <QHash>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <optional>
#include <cstring>
#include <numeric>

namespace {

using Run = ImageSeparator::Run;
using CancelFlag = ImageSeparator::CancelFlag;

bool stopped(const CancelFlag *cancel)
{
    return cancel && cancel->load(std::memory_order_relaxed);
}

bool byTopLeft(const QRect &a, const QRect &b)
{
    return a.top() != b.top() ? a.top() < b.top() : a.left() < b.left();
}

// Runs `work(i)` for every i below count on the worker threads; the calling
// thread takes part, so this finishes even when every worker is busy.
template<typename Work>
void forEachIndex(int count, const Work &work)
{
    if (count <= 0)
        return;
    if (count == 1) {
        work(0);
        return;
    }
    std::vector<int> indices(size_t(count), 0);
    std::iota(indices.begin(), indices.end(), 0);
    QtConcurrent::blockingMap(indices, [&work](int i) { work(i); });
}

// Rows of the picture in bands for the worker threads: a few bands per
// thread so that uneven rows even out, none much smaller than a few tens of
// thousands of pixels.
struct Band
{
    int top = 0;
    int bottom = 0; // exclusive
};

std::vector<Band> bandsFor(int width, int height)
{
    constexpr qint64 kMinBandPixels = 32768;
    const int threads = std::max(1, QThreadPool::globalInstance()->maxThreadCount());
    const qint64 minRows = std::max<qint64>(1, kMinBandPixels / std::max(1, width));
    const qint64 count = std::clamp<qint64>(height / minRows, 1, qint64(threads) * 4);
    std::vector<Band> bands;
    bands.reserve(size_t(count));
    for (qint64 i = 0; i < count; ++i)
        bands.push_back({int(height * i / count), int(height * (i + 1) / count)});
    return bands;
}

// The foreground of a picture as runs in reading order, and where each row's
// runs start.
struct RunSet
{
    std::vector<Run> runs;
    std::vector<int> rowStart; // height + 1 entries
};

// Collects the runs `rowRuns(y, out)` appends for every row, band by band on
// the worker threads. Empty (no rows) when cancelled.
template<typename RowRuns>
RunSet collectRuns(int width, int height, const RowRuns &rowRuns, const CancelFlag *cancel)
{
    const std::vector<Band> bands = bandsFor(width, height);
    std::vector<std::vector<Run>> found(bands.size());
    forEachIndex(int(bands.size()), [&](int b) {
        std::vector<Run> &out = found[size_t(b)];
        for (int y = bands[size_t(b)].top; y < bands[size_t(b)].bottom && !stopped(cancel); ++y)
            rowRuns(y, out);
    });
    RunSet set;
    if (stopped(cancel))
        return set;
    size_t total = 0;
    for (const std::vector<Run> &band : found)
        total += band.size();
    set.runs.reserve(total);
    for (std::vector<Run> &band : found) {
        set.runs.insert(set.runs.end(), band.begin(), band.end());
        band = {};
    }
    set.rowStart.assign(size_t(height) + 1, 0);
    for (const Run &run : set.runs)
        ++set.rowStart[size_t(run.y) + 1];
    for (int y = 0; y < height; ++y)
        set.rowStart[size_t(y) + 1] += set.rowStart[size_t(y)];
    return set;
}

// Appends the runs of one row of RGBA8888 pixels where `inside(pixel)` holds.
template<typename Inside>
void pixelRuns(const uchar *row, int width, int y, const Inside &inside, std::vector<Run> &out)
{
    int x = 0;
    while (x < width) {
        while (x < width && !inside(row + qsizetype(x) * 4))
            ++x;
        if (x == width)
            break;
        const int start = x;
        while (x < width && inside(row + qsizetype(x) * 4))
            ++x;
        out.push_back({y, start, x});
    }
}

// Runs of the pixels whose alpha exceeds the threshold. A picture without an
// alpha channel is one run per row and needs no look at its pixels.
RunSet alphaRuns(const QImage &rgba, bool opaque, int alphaThreshold, const CancelFlag *cancel)
{
    const int width = rgba.width();
    if (opaque && alphaThreshold < 255) {
        return collectRuns(
            width, rgba.height(),
            [width](int y, std::vector<Run> &out) {
                out.push_back({y, 0, width});
            },
            cancel);
    }
    return collectRuns(
        width, rgba.height(),
        [&rgba, width, alphaThreshold](int y, std::vector<Run> &out) {
            pixelRuns(
                rgba.constScanLine(y), width, y,
                [alphaThreshold](const uchar *p) { return int(p[3]) > alphaThreshold; }, out);
        },
        cancel);
}

// Union-find over run indices. Roots are always the smallest index of their
// tree, so that after flattening each run points at the first run of its
// component in reading order.
quint32 findRoot(std::vector<quint32> &parent, quint32 i)
{
    while (parent[i] != i) {
        parent[i] = parent[parent[i]];
        i = parent[i];
    }
    return i;
}

void join(std::vector<quint32> &parent, quint32 a, quint32 b)
{
    const quint32 ra = findRoot(parent, a);
    const quint32 rb = findRoot(parent, b);
    if (ra < rb)
        parent[rb] = ra;
    else if (rb < ra)
        parent[ra] = rb;
}

// Joins the runs of row y with those of the row above that share a column
// with them (4-connectivity).
void joinRows(const RunSet &set, std::vector<quint32> &parent, int y)
{
    int i = set.rowStart[size_t(y) - 1];
    const int iEnd = set.rowStart[size_t(y)];
    int j = iEnd;
    const int jEnd = set.rowStart[size_t(y) + 1];
    while (i < iEnd && j < jEnd) {
        const Run &above = set.runs[size_t(i)];
        const Run &here = set.runs[size_t(j)];
        if (above.x1 <= here.x0) {
            ++i;
        } else if (here.x1 <= above.x0) {
            ++j;
        } else {
            join(parent, quint32(i), quint32(j));
            if (above.x1 < here.x1)
                ++i;
            else
                ++j;
        }
    }
}

// The first run of each run's component: rows joined band by band on the
// worker threads (each band's trees stay inside its own runs), then across
// the bands' edges, then every run pointed straight at its root.
std::vector<quint32> connectRuns(const RunSet &set, int width, int height)
{
    std::vector<quint32> parent(set.runs.size());
    std::iota(parent.begin(), parent.end(), quint32(0));
    const std::vector<Band> bands = bandsFor(width, height);
    forEachIndex(int(bands.size()), [&](int b) {
        for (int y = bands[size_t(b)].top + 1; y < bands[size_t(b)].bottom; ++y)
            joinRows(set, parent, y);
    });
    for (size_t b = 1; b < bands.size(); ++b)
        joinRows(set, parent, bands[b].top);
    // A parent never follows its child, so one pass in order flattens all.
    for (size_t r = 0; r < parent.size(); ++r)
        parent[r] = parent[parent[r]];
    return parent;
}

// The components of at least minPixels pixels, in the order of their first
// pixel and then sorted by rectangle top, then left.
std::vector<ImageSeparator::Component> componentsOfRuns(const RunSet &set, const std::vector<quint32> &roots,
                                                        int minPixels)
{
    struct Extent
    {
        int left, right, top, bottom; // right exclusive
        qint64 pixels;
    };
    std::vector<quint32> slot(roots.size());
    std::vector<Extent> extents;
    for (size_t r = 0; r < roots.size(); ++r) {
        const Run &run = set.runs[r];
        if (roots[r] == r) {
            slot[r] = quint32(extents.size());
            extents.push_back({run.x0, run.x1, run.y, run.y, 0});
        }
        Extent &e = extents[slot[roots[r]]];
        e.left = std::min(e.left, run.x0);
        e.right = std::max(e.right, run.x1);
        e.bottom = run.y;
        e.pixels += run.x1 - run.x0;
    }
    std::vector<ImageSeparator::Component> kept;
    size_t index = 0;
    for (size_t r = 0; r < roots.size(); ++r) {
        if (roots[r] != r)
            continue;
        const Extent &e = extents[index++];
        if (e.pixels >= minPixels)
            kept.push_back({QRect(QPoint(e.left, e.top), QPoint(e.right - 1, e.bottom)), quint32(r), e.pixels});
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const ImageSeparator::Component &a, const ImageSeparator::Component &b) {
                         return byTopLeft(a.rect, b.rect);
                     });
    return kept;
}

ImageSeparator::Labelling labelRuns(const QImage &rgba, RunSet set, int minPixels)
{
    ImageSeparator::Labelling out;
    out.image = rgba;
    out.runRoots = connectRuns(set, rgba.width(), rgba.height());
    out.components = componentsOfRuns(set, out.runRoots, minPixels);
    out.runs = std::move(set.runs);
    return out;
}

// Parts cut from one label per pixel. Every pixel of a part's rectangle is
// written once: its own pixels copied, the others transparent.
std::vector<ImageSeparator::SeparatedImage> cutFrom(const QImage &rgba, const quint32 *labels,
                                                    const std::vector<ImageSeparator::Component> &components,
                                                    const CancelFlag *cancel)
{
    std::vector<ImageSeparator::SeparatedImage> parts;
    parts.reserve(components.size());
    for (const ImageSeparator::Component &component : components) {
        QImage part(component.rect.size(), QImage::Format_RGBA8888);
        if (part.isNull())
            return {};
        parts.push_back({part, component.rect.topLeft()});
    }
    const qint64 width = rgba.width();
    forEachIndex(int(components.size()), [&](int k) {
        if (stopped(cancel))
            return;
        const ImageSeparator::Component &component = components[size_t(k)];
        const QRect r = component.rect;
        QImage &part = parts[size_t(k)].image;
        for (int y = r.top(); y <= r.bottom(); ++y) {
            const quint32 *row = labels + qint64(y) * width;
            const auto *src = reinterpret_cast<const quint32 *>(rgba.constScanLine(y));
            auto *dst = reinterpret_cast<quint32 *>(part.scanLine(y - r.top()));
            for (int x = r.left(); x <= r.right(); ++x)
                dst[x - r.left()] = row[x] == component.label ? src[x] : 0u;
        }
    });
    if (stopped(cancel))
        return {};
    return parts;
}

// Parts cut from runs: each part's runs, row by row, copied with the gaps
// between them made transparent; large parts go in bands of rows.
std::vector<ImageSeparator::SeparatedImage> cutFromRuns(const ImageSeparator::Labelling &labelling,
                                                        const CancelFlag *cancel)
{
    const std::vector<ImageSeparator::Component> &components = labelling.components;
    const std::vector<Run> &runs = labelling.runs;
    std::vector<ImageSeparator::SeparatedImage> parts;
    parts.reserve(components.size());
    for (const ImageSeparator::Component &component : components) {
        QImage part(component.rect.size(), QImage::Format_RGBA8888);
        if (part.isNull())
            return {};
        parts.push_back({part, component.rect.topLeft()});
    }

    // The runs of each kept part, grouped in reading order.
    constexpr quint32 kDropped = 0xffffffffu;
    std::vector<quint32> partOfRoot(runs.size(), kDropped);
    for (size_t k = 0; k < components.size(); ++k)
        partOfRoot[components[k].label] = quint32(k);
    std::vector<size_t> start(components.size() + 1, 0);
    for (size_t r = 0; r < runs.size(); ++r) {
        const quint32 k = partOfRoot[labelling.runRoots[r]];
        if (k != kDropped)
            ++start[k + 1];
    }
    for (size_t k = 0; k < components.size(); ++k)
        start[k + 1] += start[k];
    std::vector<quint32> grouped(start.back());
    {
        std::vector<size_t> next(start.begin(), start.end() - 1);
        for (size_t r = 0; r < runs.size(); ++r) {
            const quint32 k = partOfRoot[labelling.runRoots[r]];
            if (k != kDropped)
                grouped[next[k]++] = quint32(r);
        }
    }

    // Pieces of work: a part, or a band of a large part's rows.
    struct Piece
    {
        size_t part;
        size_t first; // into grouped
        size_t last;  // exclusive
    };
    constexpr qint64 kPiecePixels = 1 << 18;
    std::vector<Piece> pieces;
    for (size_t k = 0; k < components.size(); ++k) {
        const QRect r = components[k].rect;
        const int rowsPerPiece = int(std::max<qint64>(1, kPiecePixels / std::max(1, r.width())));
        size_t first = start[k];
        while (first < start[k + 1]) {
            const int endRow = runs[grouped[first]].y + rowsPerPiece;
            size_t last = first;
            while (last < start[k + 1] && runs[grouped[last]].y < endRow)
                ++last;
            pieces.push_back({k, first, last});
            first = last;
        }
    }

    const QImage &rgba = labelling.image;
    forEachIndex(int(pieces.size()), [&](int p) {
        if (stopped(cancel))
            return;
        const Piece &piece = pieces[size_t(p)];
        const QRect r = components[piece.part].rect;
        QImage &part = parts[piece.part].image;
        size_t i = piece.first;
        while (i < piece.last) {
            const int y = runs[grouped[i]].y;
            const auto *src = reinterpret_cast<const quint32 *>(rgba.constScanLine(y));
            auto *dst = reinterpret_cast<quint32 *>(part.scanLine(y - r.top()));
            int x = r.left();
            for (; i < piece.last && runs[grouped[i]].y == y; ++i) {
                const Run &run = runs[grouped[i]];
                std::memset(dst + (x - r.left()), 0, size_t(run.x0 - x) * 4);
                std::memcpy(dst + (run.x0 - r.left()), src + run.x0, size_t(run.x1 - run.x0) * 4);
                x = run.x1;
            }
            std::memset(dst + (x - r.left()), 0, size_t(r.right() + 1 - x) * 4);
        }
    });
    if (stopped(cancel))
        return {};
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

// The background colour search over the runs of the pixels that are not
// fully transparent. For each candidate colour, the background is what a
// flood from the border through matching pixels reaches: the connected
// regions of matching pixels that touch the border. What remains of the
// picture without them is labelled.
ImageSeparator::Labelling labelByColorFrom(const QImage &rgba, const RunSet &opaque, int tolerance, int minPixels,
                                           const CancelFlag *cancel)
{
    ImageSeparator::Labelling best;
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

    for (const Bucket &candidate : buckets) {
        if (stopped(cancel))
            return {};
        const RunSet matching = collectRuns(
            w, h,
            [&](int y, std::vector<Run> &out) {
                pixelRuns(
                    rgba.constScanLine(y), w, y, [&](const uchar *p) { return p[3] != 0 && near(p, candidate); }, out);
            },
            cancel);
        if (stopped(cancel))
            return {};
        const std::vector<quint32> roots = connectRuns(matching, w, h);
        std::vector<char> background(matching.runs.size(), 0);
        for (size_t r = 0; r < matching.runs.size(); ++r) {
            const Run &run = matching.runs[r];
            if (run.y == 0 || run.y == h - 1 || run.x0 == 0 || run.x1 == w)
                background[roots[r]] = 1;
        }
        // The pixels left: each run of the picture minus the background runs
        // inside it (matching pixels are never transparent).
        RunSet left = collectRuns(
            w, h,
            [&](int y, std::vector<Run> &out) {
                int m = matching.rowStart[size_t(y)];
                const int mEnd = matching.rowStart[size_t(y) + 1];
                for (int o = opaque.rowStart[size_t(y)]; o < opaque.rowStart[size_t(y) + 1]; ++o) {
                    const Run &run = opaque.runs[size_t(o)];
                    int x = run.x0;
                    for (; m < mEnd && matching.runs[size_t(m)].x0 < run.x1; ++m) {
                        const Run &cleared = matching.runs[size_t(m)];
                        if (!background[roots[size_t(m)]])
                            continue;
                        if (cleared.x0 > x)
                            out.push_back({y, x, cleared.x0});
                        x = std::max(x, cleared.x1);
                    }
                    if (x < run.x1)
                        out.push_back({y, x, run.x1});
                }
            },
            cancel);
        if (stopped(cancel))
            return {};
        ImageSeparator::Labelling result = labelRuns(rgba, std::move(left), minPixels);
        if (result.components.size() > 1 && result.components.size() > best.components.size())
            best = std::move(result);
    }
    return best;
}

bool valid(const QImage &image)
{
    return !image.isNull() && ImageSeparator::canLabel(image.size());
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

namespace {

// Where labelling starts: the picture as RGBA rows and its runs of pixels
// at or above an alpha threshold. Nothing for a picture that cannot be
// labelled, or once the work is cancelled.
struct Prepared
{
    QImage rgba;
    RunSet runs;
};

std::optional<Prepared> prepare(const QImage &image, int alphaThreshold, const CancelFlag *cancel)
{
    if (!valid(image))
        return std::nullopt;
    QImage rgba = ImageSeparator::toRgba(image);
    if (rgba.isNull())
        return std::nullopt;
    RunSet runs = alphaRuns(rgba, !image.hasAlphaChannel(), alphaThreshold, cancel);
    if (stopped(cancel))
        return std::nullopt;
    return Prepared{std::move(rgba), std::move(runs)};
}

} // namespace

ImageSeparator::Labelling ImageSeparator::label(const QImage &image, int alphaThreshold, int minPixels,
                                                const CancelFlag *cancel)
{
    std::optional<Prepared> prepared = prepare(image, alphaThreshold, cancel);
    if (!prepared)
        return {};
    return labelRuns(prepared->rgba, std::move(prepared->runs), minPixels);
}

ImageSeparator::Labelling ImageSeparator::labelForSeparation(const QImage &image, int minPixels, int tolerance,
                                                             const CancelFlag *cancel)
{
    // Threshold 0: the pixels that are not fully transparent, which are also
    // the ones the background colour search works on.
    std::optional<Prepared> prepared = prepare(image, 0, cancel);
    if (!prepared)
        return {};
    const QImage &rgba = prepared->rgba;
    const RunSet &opaque = prepared->runs;
    // Without transparency every row is one run and the picture one part:
    // only the colour search can split it.
    const bool whollyOpaque = opaque.runs.size() == size_t(rgba.height())
                              && std::all_of(opaque.runs.cbegin(), opaque.runs.cend(),
                                             [&rgba](const Run &run) { return run.x0 == 0 && run.x1 == rgba.width(); });
    if (!whollyOpaque) {
        Labelling byAlpha = labelRuns(rgba, opaque, minPixels);
        if (byAlpha.components.size() > 1 || stopped(cancel))
            return byAlpha;
    }
    return labelByColorFrom(rgba, opaque, tolerance, minPixels, cancel);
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

std::vector<quint32> ImageSeparator::pixelLabels(const Labelling &labelling)
{
    if (!labelling.labels.empty() || labelling.image.isNull())
        return labelling.labels;
    const qint64 width = labelling.image.width();
    std::vector<quint32> labels(size_t(width * labelling.image.height()), kBackground);
    for (size_t r = 0; r < labelling.runs.size(); ++r) {
        const Run &run = labelling.runs[r];
        std::fill_n(labels.begin() + std::ptrdiff_t(run.y * width + run.x0), run.x1 - run.x0, labelling.runRoots[r]);
    }
    return labels;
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
    return cutFrom(image, labels, componentsFromLabels(labels, width, height, minPixels), nullptr);
}

std::vector<ImageSeparator::SeparatedImage> ImageSeparator::cut(const Labelling &labelling, const CancelFlag *cancel)
{
    if (labelling.components.empty() || stopped(cancel))
        return {};
    if (!labelling.labels.empty())
        return cutFrom(labelling.image, labelling.labels.data(), labelling.components, cancel);
    return cutFromRuns(labelling, cancel);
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

ImageSeparator::Labelling ImageSeparator::labelByColor(const QImage &image, int tolerance, int minPixels,
                                                       const CancelFlag *cancel)
{
    const std::optional<Prepared> prepared = prepare(image, 0, cancel);
    if (!prepared)
        return {};
    return labelByColorFrom(prepared->rgba, prepared->runs, tolerance, minPixels, cancel);
}

std::vector<ImageSeparator::SeparatedImage> ImageSeparator::separateByColor(const QImage &image, int tolerance,
                                                                            int minPixels)
{
    return cut(labelByColor(image, tolerance, minPixels));
}
