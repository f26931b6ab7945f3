// Snapping of dragged things to the edges and centres of the other items on
// the board, with the guide lines that explain the snap for the canvas to
// draw. The switch is remembered in the settings; the snap operations do not
// look at it (the canvas calls them only while guides are on).
#pragma once

#include <QList>
#include <QPointF>
#include <QRectF>

#include <vector>

class SmartGuides
{
public:
    struct Guide
    {
        enum Orientation : int { Horizontal = 1, Vertical = 2 };

        // Horizontal: a line at y = position; vertical: at x = position.
        int orientation = Horizontal;
        double position = 0.0;
        // The line's extent along itself (x for a horizontal line, y for a
        // vertical one), scene units.
        double from = 0.0;
        double to = 0.0;
    };

    // Reads the switch from the settings.
    SmartGuides();

    bool isEnabled() const { return enabled; }
    // Stores the switch; switching off drops the shown guides.
    void setEnabled(bool on);

    // The lines of the last snap; empty when none is shown.
    const std::vector<Guide> &guides() const { return lines; }
    void clearGuides() { lines.clear(); }

    // The offset that lines up the moving rectangle's edges or centre with
    // one of the others within the threshold, (0, 0) when nothing snaps.
    QPointF snap(const QRectF &moving, const QList<QRectF> &others, double threshold);
    // The point with each coordinate moved onto the nearest edge line of the
    // rectangles within the threshold; centres take no part.
    QPointF snapPoint(QPointF point, const QList<QRectF> &rects, double threshold);

private:
    bool enabled = false;
    std::vector<Guide> lines;
};
