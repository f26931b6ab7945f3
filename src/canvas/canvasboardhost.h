// The canvas as the board that undo steps of texts and preference colours
// change (see edit/boardhost.h).
#pragma once

#include "edit/boardhost.h"

class ImageCanvas;

class CanvasBoardHost final : public BoardHost
{
public:
    explicit CanvasBoardHost(ImageCanvas &canvas)
        : canvas(canvas)
    {
    }

    void renderNow() override;
    void updateGizmo() override;
    TextPreferences *textPreferences() const override;
    void setCanvasColor(const QColor &color) override;
    void setGradientColor1(const QColor &color) override;
    void setGradientColor2(const QColor &color) override;
    void setGroupColor(const QColor &color) override;
    void setGridDotColor(const QColor &color) override;

private:
    ImageCanvas &canvas;
};
