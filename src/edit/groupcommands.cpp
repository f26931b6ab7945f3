#include "edit/groupcommands.h"

#include "items/groupitem.h"
#include "text/movabletextitem.h"

#include <QCoreApplication>
#include <QGraphicsScene>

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
    if (QGraphicsScene *scene = group->scene())
        scene->removeItem(group);
}

} // namespace

CreateGroupCommand::CreateGroupCommand(GroupItem *created, QGraphicsScene *owner, GroupStepRefresh after,
                                       QUndoCommand *parent)
    : QUndoCommand(parent)
    , group(created)
    , scene(owner)
    , refresh(std::move(after))
{
    setText(QCoreApplication::translate("QObject", "Group Items"));
    const QList<QGraphicsItem *> kids = group->childItems();
    children.assign(kids.begin(), kids.end());
}

CreateGroupCommand::~CreateGroupCommand()
{
    if (undone && !group->scene())
        delete group;
}

void CreateGroupCommand::undo()
{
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
}

DeleteGroupCommand::~DeleteGroupCommand()
{
    if (applied && !group->scene())
        delete group;
}

void DeleteGroupCommand::undo()
{
    applied = false;
    putOnBoard(scene, group);
    for (QGraphicsItem *child : children)
        group->addItem(child);
    for (const TitleInfo &info : titles) {
        info.title->setTitleParent(group);
        info.title->setTitleOffset(info.offset);
        info.title->updateFromParent();
    }
    group->refreshBounds();
    notify(refresh);
}

void DeleteGroupCommand::redo()
{
    for (const TitleInfo &info : titles)
        info.title->setTitleParent(nullptr);
    for (QGraphicsItem *child : children)
        group->removeItem(child);
    takeOffBoard(group);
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
{}

void GroupMembershipCommand::moveItems(bool in)
{
    for (QGraphicsItem *item : items) {
        if (in)
            group->addItem(item);
        else
            group->removeItem(item);
    }
    notify(refresh);
}

void GroupMembershipCommand::undo()
{
    moveItems(!adding);
}

void GroupMembershipCommand::redo()
{
    if (skipFirstRedo) {
        skipFirstRedo = false;
        return;
    }
    moveItems(adding);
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
