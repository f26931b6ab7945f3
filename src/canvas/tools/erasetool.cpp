/*
 * Runs the mode in which drags clear the pixels of a single selected still picture. activateMode
 * gives the controller its drawing host, the mouse handlers feed it a stroke from start to finish,
 * and a finished stroke goes onto the undo stack. strokeActive follows that cycle and has to be
 * cleared wherever a stroke ends or is cancelled, or a later move or release would act on a stroke
 * that is gone. Size changes from the bar or the keys go to the controller first, and the cursor
 * ring is then rebuilt from it.
 */
#include "canvas/tools/erasetool.h"

#include "annotate/erasetoolbar.h"
#include "canvas/imagecanvas.h"
#include "canvas/tools/canvastools.h"
#include "canvas/tools/drawcursors.h"
#include "canvas/tools/heldedit.h"
#include "edit/erasestrokecommand.h"
#include "items/movableimageitem.h"

#include <QCoreApplication>
#include <QGraphicsScene>
#include <QMouseEvent>
#include <QUndoStack>

#include <cmath>

namespace {

QString tr(const char *text)
{
    // The translation context is spelled out because a free function has none of its own.
    return QCoreApplication::translate("EraseTool", text);
}

} // namespace

EraseTool::EraseTool(ImageCanvas &canvas)
    : CanvasTool(canvas)
    , host(canvas)
{
    // An undo or redo in the middle of a stroke may change the picture under
    // it; the stroke's working copy would then overwrite that change.
    QObject::connect(canvas.undoStack(), &QUndoStack::indexChanged, &connections, [this] {
        if (!strokeActive)
            return;
        eraser.cancelStroke();
        strokeActive = false;
    });
    eraseBar = new EraseToolBar(canvas.viewport());
    // The bar is filled before its signals are connected, so the starting values are not echoed
    // back to the controller.
    eraseBar->restoreFrom(eraser);
    QObject::connect(eraseBar, &EraseToolBar::brushSizeChanged, &connections, [this](int size) {
        eraser.setBrushSize(size);
        updateEraseCursor();
    });
    QObject::connect(eraseBar, &EraseToolBar::smoothingChanged, &connections,
                     [this](bool on) { eraser.setSmoothingEnabled(on); });
    QObject::connect(eraseBar, &EraseToolBar::sizeModeChanged, &connections,
                     [this](EraseController::SizeMode mode) {
                         eraser.setSizeMode(mode);
                         updateEraseCursor();
                     });
}

MovableImageItem *EraseTool::pickEraseTarget() const
{
    MovableImageItem *found = nullptr;
    int count = 0;
    for (QGraphicsItem *item : canvas().scene()->selectedItems()) {
        auto *picture = qgraphicsitem_cast<MovableImageItem *>(item);
        // Other items are skipped, not counted: one picture selected together with a text still
        // gives the picture, while two pictures give null.
        if (!picture || !picture->isStillPicture())
            continue;
        found = picture;
        ++count;
    }
    return count == 1 ? found : nullptr;
}

void EraseTool::toggleMode()
{
    if (canvas().interactionMode() == ImageCanvas::Erase)
        deactivateMode();
    else
        activateMode();
}

void EraseTool::activateMode()
{
    // Starts only from the neutral mode, so it does not take over a mode another tool is in.
    if (canvas().readOnlyBlocked() || canvas().interactionMode() != ImageCanvas::None)
        return;
    MovableImageItem *target = canvas().pickEraseTarget();
    if (!target) {
        canvas().showToolHint(tr("Select a single image to erase."), 0);
        return;
    }
    // A picture whose pixels were dropped to save memory gets them back
    // before the first stroke, as a rule.
    HeldEdit::prefetch({target});
    // The mode has to be set before updateEraseCursor, which returns at once in any other mode.
    canvas().setInteractionMode(ImageCanvas::Erase);
    eraser.activate(&host);
    canvas().setDragMode(QGraphicsView::NoDrag);
    canvas().viewport()->setMouseTracking(true);
    updateEraseCursor();
    if (eraseBar) {
        eraseBar->restoreFrom(eraser);
        eraseBar->showBar();
    }
    canvas().showToolHint(tr("Drag to erase pixels. [ ] change size. Escape to exit."), 0);
}

void EraseTool::deactivateMode()
{
    eraser.deactivate();
    strokeActive = false;
    // The viewport owns the bar, so this pointer can turn null before the tool is gone.
    if (eraseBar)
        eraseBar->hideBar();
    canvas().hideToolHint();
    canvas().setInteractionMode(ImageCanvas::None);
    canvas().setDragMode(QGraphicsView::RubberBandDrag);
    canvas().setCursor(Qt::ArrowCursor);
    canvas().viewport()->unsetCursor();
    canvas().renderNow();
}

void EraseTool::updateEraseCursor()
{
    if (canvas().interactionMode() != ImageCanvas::Erase)
        return;
    // The controller's own target comes first, and the selection is asked only when it has none.
    const MovableImageItem *item = eraser.target() ? eraser.target() : pickEraseTarget();
    const double diameter = eraser.screenDiameterFor(item);
    // The clamp keeps the conversion to int in range, so 12.6 becomes 13 and 5000 becomes 4096. A
    // diameter that is not finite falls back to 6.
    const int d = std::isfinite(diameter) ? int(std::lround(std::clamp(diameter, 0.0, 4096.0))) : 6;
    // Remembered so that mouseMove can tell when the zoom has changed and the ring needs
    // rebuilding.
    cursorScale = canvas().viewTransform().m11();
    const QCursor ring = DrawCursors::eraseRingCursor(d);
    canvas().setCursor(ring);
    canvas().viewport()->setCursor(ring);
}

void EraseTool::stepBrushSize(int step)
{
    // Through the bar, which passes a changed size on to the eraser.
    if (eraseBar)
        eraseBar->setBrushSize(eraser.brushSize() + step);
    // The bar's signal may already have moved the controller to the new size, so the value is read
    // back from the bar. Adding step again would count it twice.
    eraser.setBrushSize(eraseBar ? eraseBar->brushSize() : eraser.brushSize() + step);
    updateEraseCursor();
}

bool EraseTool::mousePress(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return false;
    event->accept();
    MovableImageItem *target = pickEraseTarget();
    if (!target) {
        canvas().showToolHint(tr("Select a single image to erase."), 0);
        return true;
    }
    // Checked before hold, so that no pixels are waited for on behalf of a picture that is then
    // refused. A side of exactly 16384 still passes.
    const QSize size = target->tiers().sourceSize;
    if (size.width() > maxSide || size.height() > maxSide) {
        canvas().showToolHint(tr("Erase isn't available for images this large."), 4000);
        return true;
    }
    // Pixels still being restored: the stroke starts, with every move the
    // pointer made meanwhile, once they are back.
    if (canvas().tools().heldEdit().hold({target}, tr("Erase"), event, {}))
        return true;
    // If the controller declines the stroke, strokeActive stays false and the moves and release
    // that follow do nothing to the picture.
    if (eraser.startStroke(target, canvas().mapToScene(event->position().toPoint()))) {
        strokeActive = true;
        canvas().renderNow();
    }
    return true;
}

bool EraseTool::mouseMove(QMouseEvent *event)
{
    // A zoom changes the ring's size on screen.
    if (canvas().viewTransform().m11() != cursorScale)
        updateEraseCursor();
    if (strokeActive) {
        eraser.continueStroke(canvas().mapToScene(event->position().toPoint()));
        canvas().renderNow();
    }
    event->accept();
    return true;
}

bool EraseTool::mouseRelease(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return false;
    event->accept();
    // Reached with no stroke when the press was refused or an undo cancelled it midway.
    if (!strokeActive)
        return true;
    // Cleared before pushUndo: the push changes the stack's index, and the handler connected in
    // the constructor would otherwise cancel a stroke that is already finished.
    strokeActive = false;
    EraseController::Result result = eraser.finishStroke();
    // A result without an item leaves nothing to record, so no empty undo step appears.
    if (result.item)
        canvas().pushUndo(new EraseStrokeCommand(&canvas(), std::move(result)));
    canvas().renderNow();
    return true;
}

void EraseTool::forgetItem(const QGraphicsItem *item)
{
    // Only a stroke on this very item is cancelled. The mode itself stays on.
    if (strokeActive && eraser.target() && static_cast<const QGraphicsItem *>(eraser.target()) == item) {
        eraser.cancelStroke();
        strokeActive = false;
    }
}

void EraseTool::reset()
{
    if (canvas().interactionMode() == ImageCanvas::Erase)
        deactivateMode();
}
