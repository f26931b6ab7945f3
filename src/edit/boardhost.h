// What undo steps of text and preference colours ask of the board they change.
// The canvas implements it; the steps need nothing else from the canvas, so
// they stay testable with a small fake.
#pragma once

class QColor;
class TextPreferences;

class BoardHost
{
public:
    virtual ~BoardHost() = default;

    // Draw the board again at once.
    virtual void renderNow() = 0;
    // Re-place the selection handles (a text's link toggle changed).
    virtual void updateGizmo() = 0;
    virtual TextPreferences *textPreferences() const = 0;

    // Board colours of the preferences; none of them writes a setting.
    virtual void setCanvasColor(const QColor &color) = 0;
    virtual void setGradientColor1(const QColor &color) = 0;
    virtual void setGradientColor2(const QColor &color) = 0;
    // Stores the default group colour and gives it to every group on the board.
    virtual void setGroupColor(const QColor &color) = 0;
    // An invalid colour means the automatic dot colour.
    virtual void setGridDotColor(const QColor &color) = 0;
};
