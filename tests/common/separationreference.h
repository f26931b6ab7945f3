// A plain, slow separation of pictures into parts, one pixel at a time, as
// the separation is described: a union-find over pixel indices, a
// breadth-first flood of the background colour from the border, a cleared
// copy of the picture labelled again, and parts cut from one label per
// pixel. The program's own separation must give exactly the same parts.
#pragma once

#include "edit/imageseparator.h"

#include <QHash>
#include <QImage>

#include <algorithm>
#include <deque>
#include <numeric>
#include <vector>

namespace SeparationReference {

using Parts = std::vector<ImageSeparator::SeparatedImage>;

// Groups pixels by label without checking that they touch; connectivity is settled by whoever made
// the labels. The labels must hold one entry per pixel, row by row. Parts smaller than minPixels
// are dropped, and each part comes back with the position of its top left corner in the picture.
inline Parts fromLabels(const QImage &rgba, const std::vector<quint32> &labels, int minPixels)
{
    const int w = rgba.width();
    const int h = rgba.height();
    struct Found
    {
        QRect rect;
        quint32 label;
        qint64 pixels;
    };
    std::vector<Found> found;
    // Holds positions in found, not pointers, because push_back can move the elements.
    QHash<quint32, size_t> index;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const quint32 key = labels[size_t(y) * size_t(w) + size_t(x)];
            if (key == ImageSeparator::kBackground)
                continue;
            auto it = index.find(key);
            if (it == index.end()) {
                it = index.insert(key, found.size());
                found.push_back({QRect(x, y, 1, 1), key, 0});
            }
            Found &f = found[*it];
            ++f.pixels;
            // The box grows pixel by pixel: (3, 1) followed by (2, 2) gives left 2, top 1, two
            // wide and two high.
            f.rect = f.rect.united(QRect(x, y, 1, 1));
        }
    }
    std::vector<Found> kept;
    std::copy_if(found.begin(), found.end(), std::back_inserter(kept),
                 [minPixels](const Found &f) { return f.pixels >= minPixels; });
    // Order is by top, then left edge of the boxes. Interlocking parts can share both, and the
    // stable sort then keeps them in the order the scan met their first pixels.
    std::stable_sort(kept.begin(), kept.end(), [](const Found &a, const Found &b) {
        return a.rect.top() != b.rect.top() ? a.rect.top() < b.rect.top() : a.rect.left() < b.rect.left();
    });
    Parts parts;
    for (const Found &f : kept) {
        QImage part(f.rect.size(), QImage::Format_RGBA8888);
        part.fill(Qt::transparent);
        for (int y = f.rect.top(); y <= f.rect.bottom(); ++y) {
            for (int x = f.rect.left(); x <= f.rect.right(); ++x) {
                // Boxes of different parts may overlap, so a pixel of another label stays
                // transparent here.
                if (labels[size_t(y) * size_t(w) + size_t(x)] == f.label)
                    part.setPixel(x - f.rect.left(), y - f.rect.top(), rgba.pixel(x, y));
            }
        }
        parts.push_back({part, f.rect.topLeft()});
    }
    return parts;
}

// Joins foreground pixels that share an edge; pixels touching only at a corner stay apart.
// Foreground means alpha strictly above the threshold, so 0 takes in everything not fully
// transparent.
inline Parts separate(const QImage &image, int alphaThreshold, int minPixels)
{
    if (image.isNull())
        return {};
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    const int w = rgba.width();
    const int h = rgba.height();
    const auto fg = [&](int x, int y) { return qAlpha(rgba.pixel(x, y)) > alphaThreshold; };
    std::vector<int> parent(size_t(w) * size_t(h));
    std::iota(parent.begin(), parent.end(), 0);
    std::vector<int> rank(parent.size(), 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (!fg(x, y))
                continue;
            // Looking right and down is enough, since each neighbouring pair is met from its left
            // or upper pixel.
            if (x + 1 < w && fg(x + 1, y))
                ImageSeparator::unite(parent, rank, y * w + x, y * w + x + 1);
            if (y + 1 < h && fg(x, y + 1))
                ImageSeparator::unite(parent, rank, y * w + x, (y + 1) * w + x);
        }
    }
    // Pixels left at kBackground are skipped by fromLabels; the others get their set's root index.
    std::vector<quint32> labels(parent.size(), ImageSeparator::kBackground);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (fg(x, y))
                labels[size_t(y * w + x)] = quint32(ImageSeparator::find(parent, y * w + x));
    return fromLabels(rgba, labels, minPixels);
}

// Tries up to five of the commonest border colours as background and keeps the split with the most
// parts. The result is empty when none gives at least two.
inline Parts separateByColor(const QImage &image, int tolerance, int minPixels)
{
    if (image.isNull())
        return {};
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    const int w = rgba.width();
    const int h = rgba.height();
    struct Bucket
    {
        int r, g, b, count;
    };
    // The tolerance is inclusive and per channel: at 15, a bucket value of 255 matches 240 but not
    // 239. Alpha is ignored, so callers test it themselves.
    const auto near = [tolerance](QRgb p, const Bucket &b) {
        return std::abs(qRed(p) - b.r) <= tolerance && std::abs(qGreen(p) - b.g) <= tolerance
               && std::abs(qBlue(p) - b.b) <= tolerance;
    };
    std::vector<QPoint> border;
    for (int x = 0; x < w; ++x)
        border.insert(border.end(), {QPoint(x, 0), QPoint(x, h - 1)});
    for (int y = 1; y < h - 1; ++y)
        border.insert(border.end(), {QPoint(0, y), QPoint(w - 1, y)});
    std::vector<Bucket> buckets;
    for (const QPoint &p : border) {
        const QRgb c = rgba.pixel(p);
        if (qAlpha(c) == 0)
            continue;
        // A bucket keeps the colour of its first pixel. With tolerance 15, greys 100, 110 and 120
        // in that order give two buckets, as 120 is too far from 100.
        auto it = std::find_if(buckets.begin(), buckets.end(), [&](const Bucket &b) { return near(c, b); });
        if (it != buckets.end())
            ++it->count;
        else
            buckets.push_back({qRed(c), qGreen(c), qBlue(c), 1});
    }
    std::sort(buckets.begin(), buckets.end(), [](const Bucket &a, const Bucket &b) { return a.count > b.count; });
    if (buckets.size() > 5)
        buckets.resize(5);
    Parts best;
    for (const Bucket &candidate : buckets) {
        std::vector<char> marked(size_t(w) * size_t(h), 0);
        std::deque<QPoint> queue;
        const auto mark = [&](int x, int y) {
            const QRgb c = rgba.pixel(x, y);
            char &m = marked[size_t(y) * size_t(w) + size_t(x)];
            // Comparing with the candidate, not the neighbouring pixel, stops the flood drifting
            // along a gradient. Marking before queueing lets each pixel enter once, so the loop
            // ends.
            if (m || qAlpha(c) == 0 || !near(c, candidate))
                return;
            m = 1;
            queue.emplace_back(x, y);
        };
        for (const QPoint &p : border)
            mark(p.x(), p.y());
        while (!queue.empty()) {
            const QPoint p = queue.front();
            queue.pop_front();
            if (p.x() > 0)
                mark(p.x() - 1, p.y());
            if (p.x() + 1 < w)
                mark(p.x() + 1, p.y());
            if (p.y() > 0)
                mark(p.x(), p.y() - 1);
            if (p.y() + 1 < h)
                mark(p.x(), p.y() + 1);
        }
        // Only pixels the flood reached lose their alpha; an enclosed area of the same colour
        // stays in its part.
        QImage cleared = rgba.copy();
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (marked[size_t(y) * size_t(w) + size_t(x)])
                    cleared.setPixel(x, y, rgba.pixel(x, y) & 0x00ffffffu);
        Parts parts = separate(cleared, 0, minPixels);
        // On a tie the earlier candidate stays.
        if (parts.size() > 1 && parts.size() > best.size())
            best = std::move(parts);
    }
    return best;
}

// What "Separate Images" finds: the parts of the pixels that are not fully
// transparent, or when those are one part or none, the colour search.
inline Parts plainSplit(const QImage &image)
{
    // Specks under four pixels don't count, so a picture with one large part and some specks still
    // goes on to the colour search.
    Parts parts = separate(image, 0, 4);
    return parts.size() > 1 ? parts : separateByColor(image, 15, 4);
}

} // namespace SeparationReference
