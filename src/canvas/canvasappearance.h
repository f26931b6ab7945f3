// The look of the board as the GPU view and the text overlay draw it (declared
// with the view, which reads it), and the canvas's preference values read once
// from the settings. Both are plain values: the canvas owns them and changes
// them through its setters.
#pragma once

#include "render/viewsource.h"

#include <QColor>

// The gap in px (0..1000) that stacking, packing and distributing keep
// between items; the preferences dialog edits it in place and puts it back
// on Cancel.
struct LayoutPreferences
{
    int spacing = 1;
};

struct CanvasSettings
{
    QColor groupColor;
    int groupCornerRadius = 30;
    bool toolLabelsVisible = true;
    bool leftHanded = false;
    bool lockBadgeEnabled = true;
    bool smartPasteSplit = true;
    int cropVectorMode = 0; // 0 ask, 1 convert, 2 copy
};
