/*
 * Rearranges the selected items as single undoable steps. Each packing or distributing function
 * asks a controller for the entries of the new layout, wraps them in one command, pushes that and
 * schedules an atlas rebuild. The settings dialog leads into the dense pack, so both share its
 * conditions.
 */
#include "canvas/packoperations.h"

#include "canvas/canvasappearance.h"
#include "canvas/imagecanvas.h"
#include "edit/densepackcontroller.h"
#include "edit/distributecontroller.h"
#include "edit/packcontroller.h"
#include "edit/titlegrouphelper.h"
#include "edit/transformcommand.h"
#include "items/movableimageitem.h"

#include <QCoreApplication>
#include <QGraphicsScene>
#include <QHash>

#include <algorithm>
#include <cmath>

namespace PackOperations {

void packSelected(ImageCanvas &canvas)
{
    if (canvas.readOnlyBlocked() || canvas.interactionMode() != ImageCanvas::None)
        return;
    std::vector<MoveCommand::Entry> entries =
        PackController::packSelection(canvas.scene(), canvas.layoutPreferences().spacing);
    // No entries means no undo step and no atlas rebuild; only the gizmo is refreshed.
    if (!entries.empty()) {
        auto *step = new MoveCommand(std::move(entries));
        // The text is set before the push, because the pointer is not used once the command is
        // handed over.
        step->setText(QCoreApplication::translate("QObject", "Compact rows"));
        canvas.pushUndo(step);
        canvas.scheduleAtlasRebuild();
    }
    canvas.updateGizmo();
}

void packDenseSelected(ImageCanvas &canvas)
{
    if (canvas.readOnlyBlocked() || canvas.interactionMode() != ImageCanvas::None)
        return;
    std::vector<TransformCommand::Entry> entries = DensePackController::packSelection(
        canvas.scene(), canvas.layoutPreferences().spacing, DensePackController::mode());
    if (!entries.empty()) {
        auto *step = new TransformCommand(&canvas, std::move(entries));
        step->setText(QCoreApplication::translate("QObject", "Pack densely"));
        canvas.pushUndo(step);
        canvas.scheduleAtlasRebuild();
    }
    canvas.updateGizmo();
}

void openDensePackSettings(ImageCanvas &canvas)
{
    // The lock is not tested here: on a locked board the dialog still opens, and packDenseSelected
    // then refuses to move anything.
    if (canvas.interactionMode() != ImageCanvas::None)
        return;
    if (DensePackController::openSettings(canvas.window()))
        packDenseSelected(canvas);
}

void distributeSelected(ImageCanvas &canvas)
{
    if (canvas.readOnlyBlocked() || canvas.interactionMode() != ImageCanvas::None)
        return;
    std::vector<MoveCommand::Entry> entries =
        DistributeController::distributeCompact(canvas.scene(), canvas.layoutPreferences().spacing);
    if (!entries.empty()) {
        // Unlike the two packs, this step sets no text of its own.
        canvas.pushUndo(new MoveCommand(std::move(entries)));
        canvas.scheduleAtlasRebuild();
    }
    canvas.updateGizmo();
}

} // namespace PackOperations
