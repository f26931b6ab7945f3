// The eraser mode: with exactly one still picture selected, drags clear its
// pixels to transparency, each stroke one undo step. The pointer is a ring of
// the brush's size on screen; the bracket keys change the size.
#pragma once

#include "annotate/erasecontroller.h"
#include "annotate/erasetoolbar.h"
#include "canvas/tools/canvasdrawinghost.h"
#include "canvas/tools/canvastool.h"

#include <QObject>
#include <QPointer>

class MovableImageItem;

class EraseTool final : public CanvasTool
{
public:
    explicit EraseTool(ImageCanvas &canvas);

    void toggleMode();
    void activateMode();
    // A stroke in progress is abandoned; the picture stays as it was.
    void deactivateMode();
    // The one selected still picture, or null with none or several.
    MovableImageItem *pickEraseTarget() const;
    void updateEraseCursor();
    // The bracket keys.
    void stepBrushSize(int step);
    EraseController &controller() { return eraser; }
    EraseToolBar *bar() const { return eraseBar; }
    bool isStrokeActive() const { return strokeActive; }

    static constexpr int maxSide = 16384;

    bool mousePress(QMouseEvent *event) override;
    bool mouseMove(QMouseEvent *event) override;
    bool mouseRelease(QMouseEvent *event) override;
    void forgetItem(const QGraphicsItem *item) override;
    void reset() override;

private:
    CanvasDrawingHost host;
    EraseController eraser;
    bool strokeActive = false;
    double cursorScale = 0.0;
    // Ends the connections below with the tool.
    QObject connections;
    QPointer<EraseToolBar> eraseBar; // owned by the viewport
};
