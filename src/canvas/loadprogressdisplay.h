// The display at the board's bottom-right that shows how far a progressive
// board load has come, with a way to cancel it. The shell makes the widget and
// hands it to the canvas's chrome; the canvas drives it.
#pragma once

#include <functional>

class QWidget;

class LoadProgressDisplay
{
public:
    virtual ~LoadProgressDisplay() = default;

    // The widget itself, for stacking and for knowing whether it still lives.
    virtual QWidget *displayWidget() = 0;
    // Shows the display at 0 of `total`.
    virtual void start(int total) = 0;
    // Hides the display once done reaches total; never shows a hidden one.
    virtual void setProgress(int done, int total) = 0;
    virtual void finish() = 0;
    // Back to its corner after the board was resized.
    virtual void reposition() = 0;
    // What the user's cancel runs.
    virtual void setCancelAction(std::function<void()> cancel) = 0;
};
