/*
 * Holds the undo steps for making, dissolving, filling, emptying and resizing groups. All but the
 * resize step keep a GroupFrameRecord, which takes the frames of the group and of the groups
 * around it at construction and again at the first undo, and puts them back once the members have
 * moved. The create, membership and resize steps expect their change to be made already and skip
 * the first redo, while the delete step makes its change there. Each undo or redo that does work
 * ends with the optional refresh callback.
 */
#include "edit/groupcommands.h"

#include "items/groupitem.h"
#include "text/movabletextitem.h"

#include <QCoreApplication>
#include <QGraphicsScene>

#include <algorithm>

namespace {

void notify(const GroupStepRefresh &refresh)
{
    if (refresh)
        refresh();
}

void putOnBoard(QGraphicsScene *scene, GroupItem *group)
{
    if (scene && !group->scene())
        scene->addItem(group);
}

void takeOffBoard(GroupItem *group)
{
    // Removing an item from a scene hands its ownership to the caller, which is why the create and
    // delete steps may have to delete the group themselves.
    if (QGraphicsScene *scene = group->scene())
        scene->removeItem(group);
}

// The member of the same group drawn right above the item at the same z, if
// any: a frame taken out of its group and put back goes under it once more.
QGraphicsItem *siblingAbove(const QGraphicsItem *item)
{
    const QGraphicsItem *parent = item->parentItem();
    if (!parent)
        return nullptr;
    const QList<QGraphicsItem *> siblings = parent->childItems(); // lowest first
    const qsizetype at = siblings.indexOf(item);
    // An item missing from the list gives at = -1, and the at >= 0 test then keeps the loop from
    // running.
    for (qsizetype i = at + 1; at >= 0 && i < siblings.size(); ++i) {
        if (siblings[i]->zValue() == item->zValue())
            return siblings[i];
    }
    return nullptr;
}

// A top-level item gives 0, an item in a group inside another group gives 2.
int nesting(const QGraphicsItem *item)
{
    int depth = 0;
    for (const QGraphicsItem *p = item->parentItem(); p; p = p->parentItem())
        ++depth;
    return depth;
}

} // namespace

// Walks from the group to the top level and records each group on the way with its present frame.
// A group that is already listed keeps the frame recorded first, and groups and before grow
// together so that equal indices belong together.
void GroupFrameRecord::add(GroupItem *group)
{
    for (QGraphicsItem *up = group; up; up = up->parentItem()) {
        auto *holder = qgraphicsitem_cast<GroupItem *>(up);
        if (!holder || std::find(groups.begin(), groups.end(), holder) != groups.end())
            continue;
        groups.push_back(holder);
        before.push_back(holder->extentsRect());
    }
}

void GroupFrameRecord::recordBefore(const std::vector<QGraphicsItem *> &items)
{
    for (QGraphicsItem *item : items) {
        if (auto *holder = qgraphicsitem_cast<GroupItem *>(item ? item->parentItem() : nullptr))
            add(holder);
    }
    // Deepest first, so that settling an inner frame (which may make its
    // outer one grow) comes before the outer one is settled or set.
    std::vector<size_t> order(groups.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Sorting indices instead of the groups lets both lists be reordered alike. Depths 0, 2, 1
    // give the order 1, 2, 0.
    std::stable_sort(order.begin(), order.end(),
                     [this](size_t a, size_t b) { return nesting(groups[a]) > nesting(groups[b]); });
    std::vector<GroupItem *> sortedGroups;
    std::vector<QRectF> sortedBefore;
    for (size_t i : order) {
        sortedGroups.push_back(groups[i]);
        sortedBefore.push_back(before[i]);
    }
    groups = std::move(sortedGroups);
    before = std::move(sortedBefore);
}

void GroupFrameRecord::recordBefore(GroupItem *group)
{
    if (group)
        add(group); // the group first, then those holding it: already deepest first
}

// Replaces recorded frames by those from the start of a drag, where a group has a valid one. It
// only changes groups already in the record, so it has to follow recordBefore.
void GroupFrameRecord::takeDragStartFrames()
{
    for (size_t i = 0; i < groups.size(); ++i) {
        if (groups[i]->dragStartFrameValid)
            before[i] = groups[i]->dragStartFrame;
    }
}

// Must be called before an undo changes anything, while the groups still show the finished step.
// Only the first call records; later undo calls keep those frames.
void GroupFrameRecord::noteAfter()
{
    if (haveAfter)
        return;
    haveAfter = true;
    after.clear();
    for (GroupItem *group : groups) {
        group->refreshBounds();
        after.push_back(group->extentsRect());
    }
}

void GroupFrameRecord::restore(const std::vector<GroupItem *> &groups, const std::vector<QRectF> &frames)
{
    for (size_t i = 0; i < groups.size() && i < frames.size(); ++i) {
        groups[i]->setExtents(frames[i]);
        // A member that now lies outside the recorded frame (it moved back
        // to where it was before a later step) still gets a frame around it.
        groups[i]->refreshBounds();
    }
}

void GroupFrameRecord::restoreBefore() const
{
    restore(groups, before);
}

void GroupFrameRecord::restoreAfter() const
{
    // The first redo of a DeleteGroupCommand comes before any undo, so there is no after state yet
    // and the frames stay as they are.
    if (haveAfter)
        restore(groups, after);
}

CreateGroupCommand::CreateGroupCommand(GroupItem *created, QGraphicsScene *owner, GroupStepRefresh after,
                                       QUndoCommand *parent)
    : QUndoCommand(parent)
    , group(created)
    , scene(owner)
    , refresh(std::move(after))
{
    setText(QCoreApplication::translate("QObject", "Group Items"));
    // The group is already filled at this point. The list is copied because undo empties the group
    // and redo needs to know what to put back.
    const QList<QGraphicsItem *> kids = group->childItems();
    children.assign(kids.begin(), kids.end());
    frames.recordBefore(group);
}

CreateGroupCommand::~CreateGroupCommand()
{
    // A group that is in a scene belongs to that scene. Only one that undo took off the board is
    // left for the command to delete.
    if (undone && !group->scene())
        delete group;
}

void CreateGroupCommand::undo()
{
    frames.noteAfter();
    for (QGraphicsItem *child : children)
        group->removeItem(child);
    takeOffBoard(group);
    undone = true;
    notify(refresh);
}

void CreateGroupCommand::redo()
{
    if (skipFirstRedo) {
        skipFirstRedo = false;
        return;
    }
    undone = false;
    putOnBoard(scene, group);
    for (QGraphicsItem *child : children)
        group->addItem(child);
    group->refreshBounds();
    frames.restoreAfter();
    notify(refresh);
}

DeleteGroupCommand::DeleteGroupCommand(GroupItem *dissolved, QGraphicsScene *owner, GroupStepRefresh after,
                                       QUndoCommand *parent)
    : QUndoCommand(parent)
    , group(dissolved)
    , scene(owner)
    , refresh(std::move(after))
{
    setText(QCoreApplication::translate("QObject", "Delete Group"));
    const QList<QGraphicsItem *> kids = group->childItems();
    children.assign(kids.begin(), kids.end());
    for (MovableTextItem *title : group->titles())
        titles.push_back({title, title->titleOffset()});
    // Recorded while the group still sits in its holder, so the frames of the groups around it are
    // included.
    frames.recordBefore(group);
}

DeleteGroupCommand::~DeleteGroupCommand()
{
    // The mirror image of the create step: here the group is off the board while the step is
    // applied, not while it is undone.
    if (applied && !group->scene())
        delete group;
}

void DeleteGroupCommand::undo()
{
    frames.noteAfter();
    applied = false;
    putOnBoard(scene, group);
    // The group goes back into its holder only if both are in the same scene. Position, rotation
    // and scale are relative to the parent, so the held values fit only once the parent is set.
    if (holder && holder->scene() == group->scene()) {
        group->setParentItem(holder);
        group->setPos(heldPos);
        group->setRotation(heldRotation);
        group->setScale(heldScale);
        holder->invalidateBounds();
    }
    // Stacking order can be set only between siblings, so this follows the re-parenting and is
    // skipped when the neighbour has since changed its parent, scene or z.
    if (above && above->scene() == group->scene() && above->parentItem() == group->parentItem()
        && above->zValue() == group->zValue())
        group->stackBefore(above);
    for (QGraphicsItem *child : children)
        group->addItem(child);
    for (const TitleInfo &info : titles) {
        info.title->setTitleParent(group);
        info.title->setTitleOffset(info.offset);
        info.title->updateFromParent();
    }
    frames.restoreBefore();
    notify(refresh);
}

void DeleteGroupCommand::redo()
{
    for (const TitleInfo &info : titles)
        info.title->setTitleParent(nullptr);
    // The members leave before the group does, since removing an item from a scene takes its
    // children along.
    for (QGraphicsItem *child : children)
        group->removeItem(child);
    // Looked up while the group still has its parent, because the siblings are found through it.
    // Each redo looks again, so undo goes by the latest arrangement.
    above = siblingAbove(group);
    holder = qgraphicsitem_cast<GroupItem *>(group->parentItem());
    if (holder) {
        // Read before the group leaves its holder, as these values describe its place inside that
        // holder.
        heldPos = group->pos();
        heldRotation = group->rotation();
        heldScale = group->scale();
        group->setParentItem(nullptr);
        holder->invalidateBounds();
    }
    takeOffBoard(group);
    frames.restoreAfter();
    applied = true;
    notify(refresh);
}

GroupMembershipCommand::GroupMembershipCommand(bool add, GroupItem *target, std::vector<QGraphicsItem *> moved,
                                               GroupStepRefresh after, QUndoCommand *parent)
    : QUndoCommand(parent)
    , adding(add)
    , group(target)
    , items(std::move(moved))
    , refresh(std::move(after))
{
    frames.recordBefore(group);
}

// Serves both directions: with adding set, redo puts the items in and undo takes them out; without
// it, the other way round.
void GroupMembershipCommand::moveItems(bool in)
{
    for (QGraphicsItem *item : items) {
        if (in)
            group->addItem(item);
        else
            group->removeItem(item);
    }
}

void GroupMembershipCommand::undo()
{
    frames.noteAfter();
    moveItems(!adding);
    frames.restoreBefore();
    notify(refresh);
}

void GroupMembershipCommand::redo()
{
    if (skipFirstRedo) {
        skipFirstRedo = false;
        return;
    }
    moveItems(adding);
    frames.restoreAfter();
    notify(refresh);
}

AddItemsToGroupCommand::AddItemsToGroupCommand(GroupItem *target, std::vector<QGraphicsItem *> added,
                                               GroupStepRefresh after, QUndoCommand *parent)
    : GroupMembershipCommand(true, target, std::move(added), std::move(after), parent)
{
    setText(QCoreApplication::translate("QObject", "Add to Group"));
}

RemoveItemsFromGroupCommand::RemoveItemsFromGroupCommand(GroupItem *source, std::vector<QGraphicsItem *> removed,
                                                         GroupStepRefresh after, QUndoCommand *parent)
    : GroupMembershipCommand(false, source, std::move(removed), std::move(after), parent)
{
    setText(QCoreApplication::translate("QObject", "Remove from Group"));
}

// Works purely from the two rectangles handed in, so the caller must have taken the old one before
// resizing the group.
ResizeGroupCommand::ResizeGroupCommand(GroupItem *resized, const QRectF &before, const QRectF &after,
                                       GroupStepRefresh refreshAfter, QUndoCommand *parent)
    : QUndoCommand(parent)
    , group(resized)
    , oldExtents(before)
    , newExtents(after)
    , refresh(std::move(refreshAfter))
{
    setText(QCoreApplication::translate("QObject", "Resize Group"));
}

void ResizeGroupCommand::undo()
{
    group->setExtents(oldExtents);
    notify(refresh);
}

void ResizeGroupCommand::redo()
{
    if (skipFirstRedo) {
        skipFirstRedo = false;
        return;
    }
    group->setExtents(newExtents);
    notify(refresh);
}
