// Making groups, dissolving them, taking dropped items into a group and
// releasing attached titles. Each records its undo steps through the canvas.
#pragma once

class GroupItem;
class ImageCanvas;
class QGraphicsItem;

namespace GroupOperations {

// Whether a selected item may go into a new group: a board item or a group
// that is top-level, or in a group none of whose ancestors is selected.
bool isGroupableSelection(const QGraphicsItem *item);

// One new top-level group of the groupable selection and the titles of its
// members; members taken out of other groups (and an old group left empty,
// with every group then holding nothing) are part of the same step.
void groupSelected(ImageCanvas &canvas);
// Dissolves selected top-level groups and takes selected members out of
// their groups, a group they leave empty going in the same step; with
// nothing grouped in the selection it releases titles. No group is left
// holding nothing.
void ungroupSelected(ImageCanvas &canvas);
// The selected top-level board items and their free titles join `target`
// after a drag ended over it.
void dropIntoGroup(ImageCanvas &canvas, GroupItem *target);
// Detaches every selected attached title; they stay where they are as free text.
void releaseSelectedTitles(ImageCanvas &canvas);

} // namespace GroupOperations
