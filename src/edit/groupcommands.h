// The undo steps that change groups: creating one, dissolving one, adding
// items to one, taking items out of one and resizing its frame. Items are only
// taken out of the scene and put back, and several steps may refer to the same
// group. A group frame off the board belongs to the step that took it off: an
// undone creation or an applied dissolution deletes it when the step itself
// goes (no other step can bring it back by then).
#pragma once

#include <QPointF>
#include <QRectF>
#include <QUndoCommand>

#include <functional>
#include <vector>

class GroupItem;
class MovableTextItem;
class QGraphicsItem;
class QGraphicsScene;

// Called after every applied undo or redo, so the board redraws its handles
// and its view.
using GroupStepRefresh = std::function<void()>;

// The frames of the groups a step touches, as they were before the step and
// as the step left them. A frame grows on its own to hold its members but
// never shrinks back, so a step that moves members or changes membership
// puts the frames back itself: undo gives back the frame from before, redo
// the frame the step had made (also a size the user had set by hand).
class GroupFrameRecord
{
public:
    // Keeps the frames, as they are now, of every group holding one of the
    // items at any depth. Call when the step is built, right after its change:
    // a frame grows to a change only at the next turn of the event loop.
    void recordBefore(const std::vector<QGraphicsItem *> &items);
    // The same for the group itself and every group holding it.
    void recordBefore(GroupItem *group);
    // For a step built when a drag ends: the frames grew while the members
    // moved, so the frames from before are those kept at the drag's start.
    void takeDragStartFrames();
    // Call in undo before anything moves back: lets pending growth settle and
    // keeps the frames as the step left them (the first time only: a redo
    // gives them back the same).
    void noteAfter();
    // Each frame as recorded, grown where a member now lies outside it.
    void restoreBefore() const;
    void restoreAfter() const;

private:
    void add(GroupItem *group);
    static void restore(const std::vector<GroupItem *> &groups, const std::vector<QRectF> &frames);

    std::vector<GroupItem *> groups; // the most deeply nested first
    std::vector<QRectF> before;
    std::vector<QRectF> after;
    bool haveAfter = false;
};

// Records the group's children when built; skips its first redo.
class CreateGroupCommand final : public QUndoCommand
{
public:
    CreateGroupCommand(GroupItem *group, QGraphicsScene *scene, GroupStepRefresh refresh,
                       QUndoCommand *parent = nullptr);
    ~CreateGroupCommand() override;
    void undo() override;
    void redo() override;

private:
    GroupItem *group;
    QGraphicsScene *scene;
    GroupStepRefresh refresh;
    std::vector<QGraphicsItem *> children;
    GroupFrameRecord frames;
    bool skipFirstRedo = true;
    bool undone = false;
};

// Dissolves the group when pushed: its titles become free text, its members
// stay on the board where they are, and the frame leaves the scene. A group
// inside another one leaves that one too; undo puts it back in its place
// there, under the same member as before.
class DeleteGroupCommand final : public QUndoCommand
{
public:
    struct TitleInfo
    {
        MovableTextItem *title = nullptr;
        QPointF offset;
    };

    DeleteGroupCommand(GroupItem *group, QGraphicsScene *scene, GroupStepRefresh refresh,
                       QUndoCommand *parent = nullptr);
    ~DeleteGroupCommand() override;
    void undo() override;
    void redo() override;

private:
    GroupItem *group;
    QGraphicsScene *scene;
    GroupStepRefresh refresh;
    std::vector<QGraphicsItem *> children;
    std::vector<TitleInfo> titles;
    GroupFrameRecord frames;
    // Where the frame stood when it was taken off: the group holding it, its
    // place there and the sibling drawn just above it at the same z.
    GroupItem *holder = nullptr;
    QPointF heldPos;
    qreal heldRotation = 0;
    qreal heldScale = 1;
    QGraphicsItem *above = nullptr;
    bool applied = false;
};

// Moves items into a group or out of it. Skips its first redo: the items
// were already moved in or out.
class GroupMembershipCommand : public QUndoCommand
{
public:
    void undo() override;
    void redo() override;

protected:
    GroupMembershipCommand(bool adding, GroupItem *group, std::vector<QGraphicsItem *> items, GroupStepRefresh refresh,
                           QUndoCommand *parent);

private:
    void moveItems(bool in);

    bool adding;
    GroupItem *group;
    std::vector<QGraphicsItem *> items;
    GroupStepRefresh refresh;
    GroupFrameRecord frames;
    bool skipFirstRedo = true;
};

class AddItemsToGroupCommand final : public GroupMembershipCommand
{
public:
    AddItemsToGroupCommand(GroupItem *group, std::vector<QGraphicsItem *> items, GroupStepRefresh refresh,
                           QUndoCommand *parent = nullptr);
};

class RemoveItemsFromGroupCommand final : public GroupMembershipCommand
{
public:
    RemoveItemsFromGroupCommand(GroupItem *group, std::vector<QGraphicsItem *> items, GroupStepRefresh refresh,
                                QUndoCommand *parent = nullptr);
};

class ResizeGroupCommand final : public QUndoCommand
{
public:
    ResizeGroupCommand(GroupItem *group, const QRectF &oldExtents, const QRectF &newExtents, GroupStepRefresh refresh,
                       QUndoCommand *parent = nullptr);
    void undo() override;
    void redo() override;

private:
    GroupItem *group;
    QRectF oldExtents;
    QRectF newExtents;
    GroupStepRefresh refresh;
    bool skipFirstRedo = true;
};
