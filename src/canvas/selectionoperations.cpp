/*
 * Applies commands to whatever the scene reports as selected and records the result through the
 * canvas's undo. The editing functions share one path: stop if the board is read-only, walk the
 * selected items, change and collect those that qualify, leave without a step if none did, then
 * push one command and redraw. Moves need extra care, because members of a selected group and
 * titles of a selected item travel with their parent and must not be recorded themselves.
 * finalizeMove depends on start positions that the items carry from the beginning of the drag, and
 * it uses them up.
 */
#include "canvas/selectionoperations.h"

#include "canvas/imagecanvas.h"
#include "canvas/renamecontroller.h"
#include "canvas/selectionqueries.h"
#include "edit/flipcommand.h"
#include "edit/movecommand.h"
#include "edit/renameimagescommand.h"
#include "edit/selectionorder.h"
#include "edit/togglegreyscalecommand.h"
#include "edit/togglevisibilitycommand.h"
#include "edit/visibilitycontroller.h"
#include "items/animatedimageitem.h"
#include "items/groupitem.h"
#include "items/movableimageitem.h"

#include <QCoreApplication>
#include <QGraphicsScene>

#include <vector>

namespace SelectionOperations {

void finalizeMove(ImageCanvas &canvas)
{
    // No lock test: while locked the gate refuses the step.
    std::vector<MoveCommand::Entry> entries;
    // A copy of the list serves both passes, so groups come before board items in the recorded
    // entries.
    const QList<QGraphicsItem *> selected = canvas.scene()->selectedItems();
    for (QGraphicsItem *item : selected) {
        auto *group = qgraphicsitem_cast<GroupItem *>(item);
        if (!group)
            continue;
        // Without a valid drag start the start equals the present position, so the comparison
        // below finds no move and no entry is made. A group dragged from x 10 to x 25 is recorded
        // as 10 to 25.
        const QPointF start = group->dragStartValid ? group->dragStartPos : group->pos();
        if (start != group->pos())
            entries.push_back({group, start, group->pos()});
        // Cleared even when the group did not move, otherwise the next call would measure from
        // this drag's start.
        group->dragStartValid = false;
    }
    for (QGraphicsItem *item : selected) {
        auto *board = qgraphicsitem_cast<MovableImageItem *>(item);
        if (!board)
            continue;
        // pos() is relative to the parent, so a member carried by its group has not changed its
        // own position. Only its flag is cleared; the group's entry covers the move.
        if (SelectionQueries::parentIsSelectedGroup(board)) {
            board->dragStartValid = false;
            continue;
        }
        if (SelectionQueries::isTitleOfSelected(board))
            continue;
        const QPointF start = board->dragStartValid ? board->dragStartPos : board->pos();
        if (start != board->pos())
            entries.push_back({board, start, board->pos()});
        board->dragStartValid = false;
    }
    if (!entries.empty()) {
        auto *step = new MoveCommand(std::move(entries));
        // Comes before the loop below, which marks the groups' drag start frames invalid.
        step->takeDragStartFrames();
        canvas.pushUndo(step);
    }
    // Runs even when nothing moved, and over the groups of the canvas instead of the selection, so
    // no frame is left valid for the next drag.
    for (GroupItem *group : canvas.sceneGroups())
        group->dragStartFrameValid = false;
}

void nudgeSelection(ImageCanvas &canvas, double dx, double dy, quint64 burst)
{
    if (canvas.readOnlyBlocked() || !canvas.hasSelection())
        return;
    const QPointF offset(dx, dy);
    std::vector<MoveCommand::Entry> entries;
    const QList<QGraphicsItem *> selected = canvas.scene()->selectedItems();
    for (QGraphicsItem *item : selected) {
        if (qgraphicsitem_cast<GroupItem *>(item)) {
            // Old and new position are both fixed before anything moves. They are in the parent's
            // coordinates, so an item inside an unselected group is shifted along that group's
            // axes.
            entries.push_back({item, item->pos(), item->pos() + offset});
            continue;
        }
        auto *board = qgraphicsitem_cast<MovableImageItem *>(item);
        if (!board || SelectionQueries::parentIsSelectedGroup(board) || SelectionQueries::isTitleOfSelected(board))
            continue;
        entries.push_back({board, board->pos(), board->pos() + offset});
    }
    if (entries.empty())
        return;
    // The items are moved here, before the entries are handed over to the command and the vector
    // is no longer usable.
    for (const MoveCommand::Entry &entry : entries)
        entry.item->setPos(entry.newPos);
    auto *step = new MoveCommand(std::move(entries));
    // Set before the push, so that the step already carries its burst when it meets the one before
    // it.
    step->setMergeBurst(burst);
    canvas.pushUndo(step);
    canvas.updateGizmo();
    canvas.renderNow();
}

void flipSelected(ImageCanvas &canvas, bool horizontal)
{
    if (canvas.readOnlyBlocked() || !canvas.hasSelection())
        return;
    std::vector<MovableImageItem *> flipped;
    const QList<QGraphicsItem *> selected = canvas.scene()->selectedItems();
    for (QGraphicsItem *item : selected) {
        auto *board = qgraphicsitem_cast<MovableImageItem *>(item);
        if (!board)
            continue;
        // Only a flag changes, the pixels stay as they are. Each item is toggled by itself: of two
        // pictures, one mirrored and one not, the two swap states and do not become alike.
        if (horizontal)
            board->flippedH = !board->flippedH;
        else
            board->flippedV = !board->flippedV;
        board->update();
        flipped.push_back(board);
    }
    if (flipped.empty())
        return;
    canvas.pushUndo(new FlipCommand(&canvas, std::move(flipped), horizontal));
    canvas.updateGizmo();
    canvas.renderNow();
}

void toggleGreyscaleSelected(ImageCanvas &canvas)
{
    if (canvas.readOnlyBlocked() || !canvas.hasSelection())
        return;
    std::vector<MovableImageItem *> changed;
    const QList<QGraphicsItem *> selected = canvas.scene()->selectedItems();
    for (QGraphicsItem *item : selected) {
        auto *board = qgraphicsitem_cast<MovableImageItem *>(item);
        if (!board || board->isTextItem() || board->isDrawItem())
            continue;
        // Toggled per item as in flipSelected, so a mixed selection stays mixed. Unlike a flip
        // this changes the colours the view has to show, hence the reload that follows.
        board->setGreyscale(!board->greyscale);
        canvas.reloadItemInRenderer(board);
        changed.push_back(board);
    }
    if (changed.empty())
        return;
    canvas.pushUndo(new ToggleGreyscaleCommand(&canvas, std::move(changed)));
    canvas.renderNow();
}

void toggleVisibility(ImageCanvas &canvas)
{
    if (canvas.readOnlyBlocked() || canvas.interactionMode() != ImageCanvas::None)
        return;
    VisibilityController::Result result = VisibilityController::toggleVisibility(canvas.scene());
    if (result.items.empty())
        return;
    canvas.pushUndo(new ToggleVisibilityCommand(std::move(result.items), result.hide));
    canvas.updateGizmo();
    canvas.renderNow();
}

void selectAll(ImageCanvas &canvas)
{
    QGraphicsScene *scene = canvas.scene();
    // Selected all at once: the order follows reading order.
    canvas.selectionOrder().setResortPending();
    // Without this the scene would announce a change for each item. The earlier state is kept and
    // put back below, so signals a caller had blocked stay blocked, and the announcement is then
    // held back too.
    const bool blocked = scene->blockSignals(true);
    const QList<QGraphicsItem *> all = scene->items();
    for (QGraphicsItem *item : all) {
        // The selectable flag follows the selection filter and the lock.
        const bool board = qgraphicsitem_cast<MovableImageItem *>(item) != nullptr;
        // Qt ignores setSelected(true) on a hidden or disabled item, so those stay out without a
        // test here.
        if ((board || qgraphicsitem_cast<GroupItem *>(item)) && (item->flags() & QGraphicsItem::ItemIsSelectable))
            item->setSelected(true);
    }
    scene->blockSignals(blocked);
    // Has to follow the restoring of the signals, or it would be swallowed with the others.
    emit scene->selectionChanged();
    canvas.updateGizmo();
    canvas.renderNow();
}

void deselectAll(ImageCanvas &canvas)
{
    // Qt announces this as a single change, so no blocking is needed as in selectAll.
    canvas.scene()->clearSelection();
    canvas.updateGizmo();
    canvas.renderNow();
}

void beginRenameSelected(ImageCanvas &canvas)
{
    if (canvas.readOnlyBlocked() || canvas.renameController().isActive())
        return;
    std::vector<MovableImageItem *> pictures;
    for (QGraphicsItem *item : SelectionQueries::selectedInOrder(canvas.scene(), canvas.selectionOrder())) {
        if (auto *picture = pixelPicture(item))
            pictures.push_back(picture);
    }
    if (pictures.empty()) {
        canvas.showToolHint(QCoreApplication::translate("ImageCanvas", "Select one or more images to rename."), 3000);
        return;
    }
    canvas.renameController().begin(pictures);
}

void commitImageRename(ImageCanvas &canvas, const std::vector<std::pair<MovableImageItem *, QString>> &names)
{
    std::vector<RenameImagesCommand::Entry> entries;
    for (const auto &[item, name] : names) {
        // Nothing here writes exportName: the entry carries the old and the new name for the
        // command. Null items and unchanged names are dropped, so confirming without an edit
        // leaves no step.
        if (item && name != item->exportName)
            entries.push_back({item, item->exportName, name});
    }
    if (entries.empty())
        return;
    canvas.pushUndo(new RenameImagesCommand(std::move(entries)));
}

void toggleSelectedAnimationsPlayback(ImageCanvas &canvas)
{
    std::vector<AnimatedImageItem *> animations;
    bool anyPlaying = false;
    const QList<QGraphicsItem *> selected = canvas.scene()->selectedItems();
    for (QGraphicsItem *item : selected) {
        auto *animation = qgraphicsitem_cast<AnimatedImageItem *>(item);
        if (!animation || !animation->isAnimated())
            continue;
        animations.push_back(animation);
        // The direction is settled over the whole selection before any animation is touched. With
        // one playing and one paused, the first call pauses both and the next plays both.
        anyPlaying = anyPlaying || animation->isPlaying();
    }
    for (AnimatedImageItem *animation : animations) {
        if (anyPlaying)
            animation->pause();
        else
            animation->play();
    }
}

} // namespace SelectionOperations
