// The small display at the board's top-left that counts the selected and all
// board items. The shell makes the widget and hands it to the canvas's chrome;
// the canvas only says what it shows.
#pragma once

class QWidget;

class CountsDisplay
{
public:
    virtual ~CountsDisplay() = default;

    // The widget itself, for showing, hiding and stacking.
    virtual QWidget *displayWidget() = 0;
    virtual void updateCounts(int selected, int total) = 0;
    // Back to its place in the widget it floats over.
    virtual void updatePosition() = 0;
};
