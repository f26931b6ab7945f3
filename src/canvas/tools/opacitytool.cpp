/*
 * Runs a modal fade of the selected items. Activation hands the scene and the pointer's starting x
 * to the controller, mouse moves feed it new x values, and a commit or cancel ends the mode. Both
 * endings settle the controller first and then go through leaveMode, which restores the view's
 * drag mode and cursor.
 */
#include "canvas/tools/opacitytool.h"

#include "canvas/canvaskeyhandler.h"
#include "canvas/imagecanvas.h"
#include "edit/changeopacitycommand.h"

#include <QMouseEvent>

OpacityTool::OpacityTool(ImageCanvas &canvas)
    : CanvasTool(canvas)
{}

void OpacityTool::activateOpacityMode()
{
    ImageCanvas &board = canvas();
    if (board.readOnlyBlocked() || board.interactionMode() != ImageCanvas::None)
        return;
    // Moves arrive in viewport pixels, so the start is taken there too.
    const QPoint pointer = board.viewport()->mapFromGlobal(board.keys().pointerGlobal());
    fade.activate(board.scene(), double(pointer.x()));
    if (!fade.active())
        return;
    // View state changes only from here on, so a start that the controller declined leaves mode,
    // drag mode and cursor as they were.
    board.setInteractionMode(ImageCanvas::Opacity);
    board.setDragMode(QGraphicsView::NoDrag);
    board.setCursor(Qt::SizeHorCursor);
    board.setMouseTracking(true);
    board.viewport()->setMouseTracking(true);
}

// The mode goes back to None only if it is still Opacity, so a mode set by something else in the
// meantime survives.
void OpacityTool::leaveMode()
{
    ImageCanvas &board = canvas();
    if (board.interactionMode() == ImageCanvas::Opacity)
        board.setInteractionMode(ImageCanvas::None);
    board.setDragMode(QGraphicsView::RubberBandDrag);
    board.setCursor(Qt::ArrowCursor);
    board.renderNow();
}

void OpacityTool::commitOpacity()
{
    std::vector<OpacityController::Change> changes = fade.confirm();
    if (!changes.empty()) {
        std::vector<ChangeOpacityCommand::Entry> entries;
        entries.reserve(changes.size());
        for (const OpacityController::Change &change : changes)
            entries.push_back({change.item, change.oldOpacity, change.newOpacity});
        // The opacities are already in place: the step skips its first redo.
        canvas().pushUndo(new ChangeOpacityCommand(std::move(entries)));
    }
    // Runs for an empty change list too: a fade that altered nothing ends the mode without an undo
    // step.
    leaveMode();
}

void OpacityTool::cancelOpacity()
{
    fade.cancel();
    leaveMode();
}

bool OpacityTool::mousePress(QMouseEvent *event)
{
    // A click confirms the fade: from the menu there is no key to let go.
    if (event->button() == Qt::LeftButton && fade.active())
        commitOpacity();
    event->accept();
    return true;
}

bool OpacityTool::mouseMove(QMouseEvent *event)
{
    fade.update(event->position().x());
    canvas().renderNow();
    event->accept();
    return true;
}

bool OpacityTool::mouseRelease(QMouseEvent *event)
{
    event->accept();
    return true;
}

bool OpacityTool::mouseDoubleClick(QMouseEvent *event)
{
    event->accept();
    return true;
}

void OpacityTool::forgetItem(const QGraphicsItem *item)
{
    fade.forgetItem(item);
}

// Either sign of a running fade is enough, and it is cancelled here, not committed.
void OpacityTool::reset()
{
    if (fade.active() || canvas().interactionMode() == ImageCanvas::Opacity)
        cancelOpacity();
}
