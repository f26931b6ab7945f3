// The colour sampler mode: a preview beside the pointer shows the colour under
// it, and each click copies that colour as "#RRGGBB" to the clipboard. The
// controller also serves the Draw tool's Alt pick.
#pragma once

#include "annotate/eyedroppercontroller.h"
#include "canvas/tools/canvasdrawinghost.h"
#include "canvas/tools/canvastool.h"

class EyedropperTool final : public CanvasTool
{
public:
    explicit EyedropperTool(ImageCanvas &canvas);

    void toggleMode();
    void activateMode();
    void deactivateMode();
    EyedropperController &controller() { return dropper; }

    bool mousePress(QMouseEvent *event) override;
    bool mouseMove(QMouseEvent *event) override;
    bool mouseRelease(QMouseEvent *event) override;

private:
    CanvasDrawingHost host;
    EyedropperController dropper;
};
