// The look of the board as the GPU view and the text overlay draw it, and the
// canvas's preference values read once from the settings. Both are plain
// values: the canvas owns them and changes them through its setters.
#pragma once

#include <QColor>
#include <QPointF>

#include <cmath>

// The dot grid the GPU view draws; an invalid colour means automatic.
struct BackgroundGrid
{
    bool visible = false;
    int dotSize = 1;
    int spacing = 64;
    QColor dotColor;

    // The grid point nearest to p (halves away from zero).
    QPointF nearestGridPoint(QPointF p) const
    {
        if (spacing <= 0)
            return p;
        const double s = spacing;
        return {std::round(p.x() / s) * s, std::round(p.y() / s) * s};
    }
};

struct CanvasAppearance
{
    QColor canvasColor;
    bool gradientEnabled = false;
    QColor gradientColor1;
    QColor gradientColor2;
    BackgroundGrid grid;
    bool greyscaleAll = false;
    // The window shows what lies behind it where the board is empty.
    bool overlayMode = false;
};

struct CanvasSettings
{
    int layoutSpacing = 1;
    QColor groupColor;
    int groupCornerRadius = 30;
    bool toolLabelsVisible = true;
    bool leftHanded = false;
    bool lockBadgeEnabled = true;
    bool smartPasteSplit = true;
    int cropVectorMode = 0; // 0 ask, 1 convert, 2 copy
};
