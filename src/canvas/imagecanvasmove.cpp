// Moves of the selection recorded as undo steps: the end of a drag and the
// arrow-key nudges.
#include "canvas/imagecanvas.h"

#include "edit/movecommand.h"
#include "items/groupitem.h"
#include "items/movableimageitem.h"
#include "text/movabletextitem.h"

#include <QGraphicsScene>

namespace {

// Looks at the direct parent only. Qt keeps a child's pos() in its parent's coordinates, so a
// selected group that moves carries its children along, and moving such a child as well would
// shift it twice.
bool parentIsSelectedGroup(const QGraphicsItem *item)
{
    const QGraphicsItem *parent = item->parentItem();
    return parent && parent->isSelected() && qgraphicsitem_cast<const GroupItem *>(parent);
}

// A title follows its parent, so it never moves on its own when the parent
// moves anyway.
bool titleOfSelected(const MovableImageItem *item)
{
    const auto *text = qgraphicsitem_cast<const MovableTextItem *>(item);
    if (!text || !text->isTitle())
        return false;
    const MovableImageItem *image = text->parentImage();
    const GroupItem *group = text->parentGroup();
    return (image && image->isSelected()) || (group && group->isSelected());
}

} // namespace

// Records a drag that has already happened: the items stand at their new places, and the entries
// only pair each start with the present position. All groups and boards of one drag share a single
// undo step.
void ImageCanvas::finalizeMove()
{
    // No lock test: while locked the gate refuses the step.
    std::vector<MoveCommand::Entry> entries;
    const QList<QGraphicsItem *> selected = scene()->selectedItems();
    for (QGraphicsItem *item : selected) {
        auto *group = qgraphicsitem_cast<GroupItem *>(item);
        if (!group)
            continue;
        // Without a noted start the present position stands in, so the two compare equal and no
        // entry is made. A group dragged from (10, 10) to (40, 10) gives one entry with those two
        // points.
        const QPointF start = group->dragStartValid ? group->dragStartPos : group->pos();
        if (start != group->pos())
            entries.push_back({group, start, group->pos()});
        // Cleared even when the group did not move, or a later call would measure from this old
        // start.
        group->dragStartValid = false;
    }
    for (QGraphicsItem *item : selected) {
        auto *board = qgraphicsitem_cast<MovableImageItem *>(item);
        if (!board)
            continue;
        // The group's own entry covers this child. Its start is still dropped, so that a later
        // drag of the child alone does not begin from it.
        if (parentIsSelectedGroup(board)) {
            board->dragStartValid = false;
            continue;
        }
        if (titleOfSelected(board))
            continue;
        const QPointF start = board->dragStartValid ? board->dragStartPos : board->pos();
        if (start != board->pos())
            entries.push_back({board, start, board->pos()});
        board->dragStartValid = false;
    }
    // A press and release without movement leaves no undo step.
    if (!entries.empty())
        pushUndo(new MoveCommand(std::move(entries)));
}

void ImageCanvas::nudgeSelection(double dx, double dy, quint64 burst)
{
    // Tested before anything else because the items are moved ahead of the push: a step refused
    // there would leave them shifted with nothing to undo.
    if (readOnlyBlocked() || !hasSelection())
        return;
    const QPointF offset(dx, dy);
    std::vector<MoveCommand::Entry> entries;
    const QList<QGraphicsItem *> selected = scene()->selectedItems();
    for (QGraphicsItem *item : selected) {
        if (qgraphicsitem_cast<GroupItem *>(item)) {
            entries.push_back({item, item->pos(), item->pos() + offset});
            continue;
        }
        auto *board = qgraphicsitem_cast<MovableImageItem *>(item);
        if (!board || parentIsSelectedGroup(board) || titleOfSelected(board))
            continue;
        entries.push_back({board, board->pos(), board->pos() + offset});
    }
    if (entries.empty())
        return;
    // Has to run before the entries are moved into the command, which leaves this vector without
    // them.
    for (const MoveCommand::Entry &entry : entries)
        entry.item->setPos(entry.newPos);
    auto *step = new MoveCommand(std::move(entries));
    // Set before the push, which hands the step over; it is not touched afterwards.
    step->setMergeBurst(burst);
    pushUndo(step);
    updateGizmo();
    renderNow();
}
