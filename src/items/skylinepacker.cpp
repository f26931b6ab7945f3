/*
 * Lays out board items as a compact block, about as tall as it is wide, around the centre of the
 * area they already cover. arrangeItems sorts the items tallest first, bisects for a strip width
 * with trial packings, then packs once more at the best width and returns a new top-left corner
 * for each item, moving nothing itself. The packer keeps a skyline: segments from left to right,
 * each with the height already filled beneath it. findPosition only reads that skyline, so place
 * must follow it before the next size is looked up.
 */
#include "items/skylinepacker.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {
// Slack for rounding in summed widths: edges closer than this count as touching, so no sliver
// segments arise.
constexpr double kEps = 0.001;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int kMinOverlapGap = 10;
constexpr int kBisectionSteps = 12;

struct Entry
{
    QGraphicsItem *item;
    QRectF rect;
};

// Sets the pair side by side when their heights sum to at least their widths, otherwise one above
// the other, centred on the other axis. Two 100x300 items with gap 10 go side by side: the first
// starts 105 left of the centre, the second 110 further right.
QList<std::pair<QGraphicsItem *, QPointF>> arrangeOverlappingPair(const Entry &a, const Entry &b, QPointF centre,
                                                                  int gap)
{
    const double g = std::max(gap, kMinOverlapGap);
    const double w0 = a.rect.width(), h0 = a.rect.height();
    const double w1 = b.rect.width(), h1 = b.rect.height();
    QPointF first, second;
    if (h0 + h1 + g >= w0 + w1 + g) {
        first = {centre.x() - (w0 + w1 + g) / 2, centre.y() - h0 / 2};
        second = {first.x() + w0 + g, centre.y() - h1 / 2};
    } else {
        first = {centre.x() - w0 / 2, centre.y() - (h0 + h1 + g) / 2};
        second = {centre.x() - w1 / 2, first.y() + h0 + g};
    }
    return {{a.item, first}, {b.item, second}};
}

// Packs the padded sizes in order; false when one of them did not fit.
bool packAll(SkylinePacker &packer, const std::vector<QSizeF> &sizes, std::vector<QPointF> *corners)
{
    for (const QSizeF &size : sizes) {
        const std::optional<QPointF> pos = packer.findPosition(size);
        if (!pos) {
            // Without corners this is a trial, and one misfit rejects the width; with corners
            // every size gets one, so indexes match the sizes.
            if (!corners)
                return false;
            // Only the final packing gets here: put the misfit below everything.
            const QPointF fallback(0, packer.usedHeight);
            packer.place(fallback, size);
            corners->push_back(fallback);
            continue;
        }
        packer.place(*pos, size);
        if (corners)
            corners->push_back(*pos);
    }
    return true;
}
} // namespace

SkylinePacker::SkylinePacker(double stripWidth)
    : width(stripWidth)
    , segments{{0.0, 0.0, stripWidth}}
{}

// Tries the left edge at each segment's start; the item rests on the highest segment it spans. The
// lowest top wins, then the smaller waste, then the smaller x. With segments 0-40 at height 50 and
// 40-100 at height 20, a width of 50 lands at (40, 20).
std::optional<QPointF> SkylinePacker::findPosition(const QSizeF &size) const
{
    const double w = size.width();
    double bestTop = kInf, bestWaste = kInf, bestX = kInf;
    for (size_t i = 0; i < segments.size(); ++i) {
        const double x = segments[i].x;
        if (x + w > width + kEps)
            continue;
        double remaining = w, top = 0.0, waste = 0.0;
        for (size_t j = i; j < segments.size() && remaining > kEps; ++j) {
            const Segment &s = segments[j];
            if (s.x >= x + w - kEps)
                break;
            top = std::max(top, s.y);
            const double overlap = std::min(x + w, s.x + s.width) - std::max(x, s.x);
            if (overlap > 0)
                waste += (top - s.y) * overlap;
            remaining -= (s.x + s.width) - std::max(x, s.x);
        }
        const bool better = top < bestTop - kEps
                            || (std::abs(top - bestTop) <= kEps
                                && (waste < bestWaste - kEps || (std::abs(waste - bestWaste) <= kEps && x < bestX)));
        if (better) {
            bestTop = top;
            bestWaste = waste;
            bestX = x;
        }
    }
    // Still infinite when no start left enough room before the strip's right edge.
    if (!std::isfinite(bestTop))
        return std::nullopt;
    return QPointF(bestX, bestTop);
}

// Rebuilds the skyline, splitting segments at the item's edges and raising the covered part to its
// bottom edge. It does not check for overlap, so the position must rest on or below what is there.
// Placing 50x30 at (40, 20) in the example above leaves 0-90 at height 50 and 90-100 at height 20.
void SkylinePacker::place(const QPointF &pos, const QSizeF &size)
{
    const double x = pos.x();
    const double right = x + size.width();
    const double top = pos.y() + size.height();
    usedHeight = std::max(usedHeight, top);

    std::vector<Segment> next;
    next.reserve(segments.size() + 2);
    // Joins neighbours of equal height, so findPosition has fewer starts to try.
    auto keep = [&next](const Segment &s) {
        if (!next.empty()) {
            Segment &last = next.back();
            if (std::abs(last.y - s.y) <= kEps && std::abs(last.x + last.width - s.x) <= kEps) {
                last.width += s.width;
                return;
            }
        }
        next.push_back(s);
    };
    for (const Segment &seg : segments) {
        const double segRight = seg.x + seg.width;
        if (segRight <= x + kEps || seg.x >= right - kEps) {
            keep(seg);
            continue;
        }
        if (seg.x < x - kEps)
            keep({seg.x, seg.y, x - seg.x});
        const double coveredLeft = std::max(x, seg.x);
        const double coveredRight = std::min(right, segRight);
        if (coveredRight > coveredLeft + kEps)
            keep({coveredLeft, top, coveredRight - coveredLeft});
        if (segRight > right + kEps)
            keep({right, seg.y, segRight - right});
    }
    segments = std::move(next);
}

QList<std::pair<QGraphicsItem *, QPointF>> arrangeItems(const QList<QGraphicsItem *> &items,
                                                        const ItemRectFunction &rectOf, int gap)
{
    QList<std::pair<QGraphicsItem *, QPointF>> result;
    if (items.size() <= 1) {
        for (QGraphicsItem *item : items)
            result.append({item, rectOf(item).topLeft()});
        return result;
    }

    std::vector<Entry> entries;
    entries.reserve(size_t(items.size()));
    double maxW = 0.0, maxH = 0.0;
    QRectF all;
    for (QGraphicsItem *item : items) {
        const QRectF rect = rectOf(item);
        entries.push_back({item, rect});
        maxW = std::max(maxW, rect.width());
        maxH = std::max(maxH, rect.height());
        // Until the union has an area it is replaced, so the initial empty rectangle at the origin
        // does not shift the centre.
        all = (all.width() <= 0 || all.height() <= 0) ? rect : all.united(rect);
    }
    const QPointF centre = all.center();

    if (entries.size() == 2 && entries[0].rect.intersects(entries[1].rect))
        return arrangeOverlappingPair(entries[0], entries[1], centre, gap);

    std::vector<Entry> sorted = entries;
    // Equal sizes keep their input order, so the same input gives the same layout.
    std::stable_sort(sorted.begin(), sorted.end(), [](const Entry &a, const Entry &b) {
        if (a.rect.height() != b.rect.height())
            return a.rect.height() > b.rect.height();
        return a.rect.width() > b.rect.width();
    });
    std::vector<QSizeF> padded;
    padded.reserve(sorted.size());
    double area = 0.0;
    for (const Entry &e : sorted) {
        // The gap is added on the right and bottom only, which is enough to separate neighbours.
        padded.emplace_back(e.rect.width() + gap, e.rect.height() + gap);
        area += padded.back().width() * padded.back().height();
    }

    // Look for the strip width at which the packed block is as tall as wide.
    double lo = maxW + gap;
    // Four 100x100 items with no gap search from 100 to 800: at 450 they form one row of height
    // 100, at 275 two rows of height 200, and the width closes in on 200.
    double hi = std::max(2 * 1.15 * std::sqrt(area), 2 * area / (maxH + gap));
    double bestWidth = hi, bestDiff = kInf;
    for (int step = 0; step < kBisectionSteps; ++step) {
        const double mid = (lo + hi) / 2;
        SkylinePacker trial(mid);
        if (!packAll(trial, padded, nullptr)) {
            lo = mid;
            continue;
        }
        const double used = trial.usedHeight;
        // The height changes in jumps as the width varies, so the best width seen is kept, not the
        // last one tried.
        if (std::abs(mid - used) < bestDiff) {
            bestWidth = mid;
            bestDiff = std::abs(mid - used);
        }
        if (used < mid)
            hi = mid;
        else
            lo = mid;
    }

    SkylinePacker packer(bestWidth);
    std::vector<QPointF> corners;
    corners.reserve(sorted.size());
    packAll(packer, padded, &corners);

    // Centre on the unpadded rectangles, so the trailing gap does not count.
    QRectF block;
    for (size_t i = 0; i < sorted.size(); ++i) {
        const QRectF placed(corners[i], sorted[i].rect.size());
        block = i == 0 ? placed : block.united(placed);
    }
    const QPointF shift = centre - block.center();

    // Corners are in sorted order; the lookup by item lets the result follow the input order.
    QHash<QGraphicsItem *, QPointF> cornerOf;
    for (size_t i = 0; i < sorted.size(); ++i)
        cornerOf.insert(sorted[i].item, corners[i] + shift);
    for (const Entry &e : entries)
        result.append({e.item, cornerOf.value(e.item)});
    return result;
}
