// The undo steps that change groups: creating one, dissolving one, adding
// items to one, taking items out of one and resizing its frame. No step owns
// or deletes a group or an item: they are only taken out of the scene and put
// back, and several steps may refer to the same group.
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
    void undo() override;
    void redo() override;

private:
    GroupItem *group;
    QGraphicsScene *scene;
    GroupStepRefresh refresh;
    std::vector<QGraphicsItem *> children;
    bool skipFirstRedo = true;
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
    void undo() override;
    void redo() override;

private:
    GroupItem *group;
    QGraphicsScene *scene;
    GroupStepRefresh refresh;
    std::vector<QGraphicsItem *> children;
    std::vector<TitleInfo> titles;
};

// Both skip their first redo: the items were already moved in or out.
class AddItemsToGroupCommand final : public QUndoCommand
{
public:
    AddItemsToGroupCommand(GroupItem *group, std::vector<QGraphicsItem *> items, GroupStepRefresh refresh,
                           QUndoCommand *parent = nullptr);
    void undo() override;
    void redo() override;

private:
    GroupItem *group;
    std::vector<QGraphicsItem *> items;
    GroupStepRefresh refresh;
    bool skipFirstRedo = true;
};

class RemoveItemsFromGroupCommand final : public QUndoCommand
{
public:
    RemoveItemsFromGroupCommand(GroupItem *group, std::vector<QGraphicsItem *> items, GroupStepRefresh refresh,
                                QUndoCommand *parent = nullptr);
    void undo() override;
    void redo() override;

private:
    GroupItem *group;
    std::vector<QGraphicsItem *> items;
    GroupStepRefresh refresh;
    bool skipFirstRedo = true;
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
