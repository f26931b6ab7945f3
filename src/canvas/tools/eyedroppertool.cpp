/*
 * Runs the mode that reads colours off the board. Moves refresh the preview, a left press samples
 * and copies, and the controller does the sampling while this code maps the pointer to the scene
 * and chooses the cursor. Leaving brings back the arrow and rubber-band dragging, but not the
 * selection that was cleared on entry.
 */
#include "canvas/tools/eyedroppertool.h"

#include "canvas/imagecanvas.h"
#include "canvas/tools/drawcursors.h"

#include <QCoreApplication>
#include <QGraphicsScene>
#include <QMouseEvent>

EyedropperTool::EyedropperTool(ImageCanvas &canvas)
    : CanvasTool(canvas)
    , host(canvas)
{}

void EyedropperTool::toggleMode()
{
    if (canvas().interactionMode() == ImageCanvas::Eyedropper)
        deactivateMode();
    else
        activateMode();
}

void EyedropperTool::activateMode()
{
    // Entered only from the neutral mode, so it cannot displace another tool.
    if (canvas().readOnlyBlocked() || canvas().interactionMode() != ImageCanvas::None)
        return;
    canvas().scene()->clearSelection();
    canvas().setInteractionMode(ImageCanvas::Eyedropper);
    dropper.activate(&host);
    canvas().setDragMode(QGraphicsView::NoDrag);
    canvas().setCursor(DrawCursors::eyedropperCursor());
    // Set on the viewport as well, since that is the widget under the pointer and its own cursor
    // wins over the canvas's.
    canvas().viewport()->setCursor(DrawCursors::eyedropperCursor());
    canvas().viewport()->setMouseTracking(true);
    canvas().showToolHint(QCoreApplication::translate("EyedropperTool", "Click to sample color. E or Escape to exit."),
                          0);
}

void EyedropperTool::deactivateMode()
{
    dropper.deactivate();
    canvas().hideToolHint();
    canvas().setInteractionMode(ImageCanvas::None);
    canvas().setDragMode(QGraphicsView::RubberBandDrag);
    canvas().setCursor(Qt::ArrowCursor);
    canvas().viewport()->unsetCursor();
    canvas().renderNow();
}

bool EyedropperTool::mousePress(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return false;
    dropper.sampleAndCopy(canvas().mapToScene(event->position().toPoint()));
    canvas().setCursor(DrawCursors::eyedropperSampleCursor());
    canvas().viewport()->setCursor(DrawCursors::eyedropperSampleCursor());
    event->accept();
    return true;
}

bool EyedropperTool::mouseMove(QMouseEvent *event)
{
    const QPointF scenePos = canvas().mapToScene(event->position().toPoint());
    dropper.updatePreview(scenePos, event->position().toPoint());
    // Affects the cursor alone: the preview above is updated over the empty board too.
    const bool overItem = !canvas().scene()->items(scenePos, Qt::IntersectsItemShape, Qt::DescendingOrder).isEmpty();
    const QCursor cursor = overItem ? DrawCursors::eyedropperSampleCursor() : DrawCursors::eyedropperCursor();
    canvas().setCursor(cursor);
    canvas().viewport()->setCursor(cursor);
    event->accept();
    return true;
}

bool EyedropperTool::mouseRelease(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return false;
    // The colour was already taken on the press, so the release is merely consumed.
    event->accept();
    return true;
}
