// What the text format bar asks of the board it floats over. The canvas
// implements it; the bar needs nothing else, so it is testable on its own.
#pragma once

class QPoint;
class QPointF;
class QWidget;

class TextFormatBarHost
{
public:
    virtual ~TextFormatBarHost() = default;

    // The widget the board is drawn in: the bar's coordinates, colour
    // sampling and the picker's placement refer to it.
    virtual QWidget *boardViewport() const = 0;
    virtual QPoint sceneToViewport(const QPointF &scenePos) const = 0;
    // While a picker of the bar is open, the edited text losing its focus to
    // the picker does not end the edit.
    virtual void pauseTextFocusTracking() = 0;
    virtual void resumeTextFocusTracking() = 0;
    // The document palette changed: the board is modified, with no undo step.
    virtual void markBoardModified() = 0;
};
