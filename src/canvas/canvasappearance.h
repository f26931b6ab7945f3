// The look of the board as the GPU view and the text overlay draw it, and the
// canvas's preference values read once from the settings. Both are plain
// values: the canvas owns them and changes them through its setters.
#pragma once

#include <QColor>

// The dot grid the GPU view draws; an invalid colour means automatic.
struct BackgroundGrid
{
    bool visible = false;
    int dotSize = 1;
    int spacing = 64;
    QColor dotColor;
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
