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
    bool skipFirstRedo = true;
    bool undone = false;
};

// Dissolves the group when pushed: its titles become free text, its members
// stay on the board where they are, and the frame leaves the scene.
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
