/*
 * Lines up a dragged rectangle or point with the other rectangles, treating x and y as two
 * independent searches. For a rectangle, each side is reduced to low, centre and high lines, the
 * nearest match per axis gives the offset, and the guides are then built from the shifted
 * rectangle. A point is tested against edges only. Both snap operations replace the stored guides,
 * which stay until the next snap, an explicit clear or switching off.
 */
#include "edit/smartguides.h"

#include <QSettings>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Read by the constructor and written by setEnabled, so changing it loses the choice users have
// already stored.
const QString kSettingsKey = QStringLiteral("view/smartGuides");
// Lines this close count as the same line when a guide gathers its extent.
constexpr double kSameLine = 0.01;

// One rectangle's lines on one axis.
struct AxisLines
{
    double low = 0.0;
    double centre = 0.0;
    double high = 0.0;

    bool touches(double line) const
    {
        // The tolerance is needed because lines are computed as sums of doubles, and two edges
        // that look equal may differ in their last digits. The centre counts too, so a guide along
        // one item's edge also reaches over an item whose centre lies on that line.
        return std::abs(low - line) <= kSameLine || std::abs(centre - line) <= kSameLine
               || std::abs(high - line) <= kSameLine;
    }
};

AxisLines xLines(const QRectF &r)
{
    return {r.left(), r.left() + 0.5 * r.width(), r.left() + r.width()};
}

AxisLines yLines(const QRectF &r)
{
    return {r.top(), r.top() + 0.5 * r.height(), r.top() + r.height()};
}

// The nearest snap on one axis. Edges meet edges (either side), centres meet
// centres; on a tie the earlier candidate stays.
bool bestSnap(const AxisLines &moving, const QList<AxisLines> &others, double threshold, double *delta, double *line)
{
    double best = std::numeric_limits<double>::max();
    bool found = false;
    for (const AxisLines &other : others) {
        const std::pair<double, double> candidates[5] = {
            {other.low - moving.low, other.low},          {other.high - moving.low, other.high},
            {other.low - moving.high, other.low},         {other.high - moving.high, other.high},
            {other.centre - moving.centre, other.centre},
        };
        for (const auto &[d, at] : candidates) {
            if (std::abs(d) <= threshold && std::abs(d) < best) {
                best = std::abs(d);
                *delta = d;
                *line = at;
                found = true;
            }
        }
    }
    return found;
}

} // namespace

SmartGuides::SmartGuides()
    : enabled(QSettings().value(kSettingsKey, false).toBool())
{}

void SmartGuides::setEnabled(bool on)
{
    enabled = on;
    QSettings().setValue(kSettingsKey, on);
    if (!on)
        lines.clear();
}

QPointF SmartGuides::snap(const QRectF &m, const QList<QRectF> &others, double threshold)
{
    lines.clear();
    // Written as negated comparisons so that NaN sizes or thresholds are turned away along with
    // zero and negative ones. The old guides are already cleared by then.
    if (!(m.width() > 0) || !(m.height() > 0) || others.isEmpty() || !(threshold > 0))
        return {};

    QList<AxisLines> othersX;
    QList<AxisLines> othersY;
    othersX.reserve(others.size());
    othersY.reserve(others.size());
    for (const QRectF &r : others) {
        othersX.append(xLines(r));
        othersY.append(yLines(r));
    }
    double dx = 0.0, dy = 0.0, lineX = 0.0, lineY = 0.0;
    const bool snappedX = bestSnap(xLines(m), othersX, threshold, &dx, &lineX);
    const bool snappedY = bestSnap(yLines(m), othersY, threshold, &dy, &lineY);
    if (!snappedX)
        dx = 0.0;
    if (!snappedY)
        dy = 0.0;

    // Guides are built only after both axes are settled, because a vertical guide's extent depends
    // on the vertical shift. With top 10, height 20 and dy 2 it starts as 12 to 32; a rectangle on
    // the same line spanning 50 to 80 stretches it to 12 to 80.
    if (snappedX) {
        Guide guide{Guide::Vertical, lineX, m.top() + dy, m.top() + dy + m.height()};
        for (qsizetype i = 0; i < others.size(); ++i) {
            if (othersX.at(i).touches(lineX)) {
                guide.from = std::min(guide.from, others.at(i).top());
                guide.to = std::max(guide.to, others.at(i).top() + others.at(i).height());
            }
        }
        lines.push_back(guide);
    }
    if (snappedY) {
        Guide guide{Guide::Horizontal, lineY, m.left() + dx, m.left() + dx + m.width()};
        for (qsizetype i = 0; i < others.size(); ++i) {
            if (othersY.at(i).touches(lineY)) {
                guide.from = std::min(guide.from, others.at(i).left());
                guide.to = std::max(guide.to, others.at(i).left() + others.at(i).width());
            }
        }
        lines.push_back(guide);
    }
    return {dx, dy};
}

// Returns the final position, not an offset as snap does, so an unusable call gives the point back
// unchanged.
QPointF SmartGuides::snapPoint(QPointF point, const QList<QRectF> &rects, double threshold)
{
    lines.clear();
    if (rects.isEmpty() || !(threshold > 0))
        return point;

    double bestX = std::numeric_limits<double>::max();
    double bestY = std::numeric_limits<double>::max();
    bool snappedX = false, snappedY = false;
    double x = point.x(), y = point.y();
    // Distances are measured from the original point, not from the x or y found so far, so the
    // nearest edge wins whatever the order. The two coordinates may come from different
    // rectangles.
    for (const QRectF &r : rects) {
        for (const double edge : {r.left(), r.left() + r.width()}) {
            const double d = std::abs(edge - point.x());
            if (d <= threshold && d < bestX) {
                bestX = d;
                x = edge;
                snappedX = true;
            }
        }
        for (const double edge : {r.top(), r.top() + r.height()}) {
            const double d = std::abs(edge - point.y());
            if (d <= threshold && d < bestY) {
                bestY = d;
                y = edge;
                snappedY = true;
            }
        }
    }

    const auto near = [](double a, double b) { return std::abs(a - b) <= kSameLine; };
    if (snappedX) {
        // Starts with no length at the snapped point, where y already includes its own snap, and
        // grows to cover the rectangles that have an edge on this line.
        Guide guide{Guide::Vertical, x, y, y};
        for (const QRectF &r : rects) {
            if (near(r.left(), x) || near(r.left() + r.width(), x)) {
                guide.from = std::min(guide.from, r.top());
                guide.to = std::max(guide.to, r.top() + r.height());
            }
        }
        lines.push_back(guide);
    }
    if (snappedY) {
        Guide guide{Guide::Horizontal, y, x, x};
        for (const QRectF &r : rects) {
            if (near(r.top(), y) || near(r.top() + r.height(), y)) {
                guide.from = std::min(guide.from, r.left());
                guide.to = std::max(guide.to, r.left() + r.width());
            }
        }
        lines.push_back(guide);
    }
    return {x, y};
}
