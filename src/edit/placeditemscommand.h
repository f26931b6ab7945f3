// The undo steps of items that a duplicate or a paste put on the board. Built
// after the items, groups and titles were added, so the first redo does
// nothing; undo takes all of them off the board (the step owns them then) and
// a later redo puts them back, attached and selected as they were.
#pragma once

#include "items/companiontitlelink.h"

#include <QPointF>
#include <QUndoCommand>

#include <vector>

class BoardHost;
class GroupItem;
class MovableImageItem;

class PlacedItemsCommand : public QUndoCommand
{
public:
    // A title among the step's items attached to another of its items.
    struct TitleLink
    {
        int titleIndex = 0;
        int parentIndex = 0;
        QPointF offset;
    };

    ~PlacedItemsCommand() override;

    void undo() override;
    void redo() override;

    const std::vector<MovableImageItem *> &placedItems() const { return items; }
    const std::vector<GroupItem *> &placedGroups() const { return groups; }
    const std::vector<CompanionTitleLink> &companionTitles() const { return companions; }
    bool ownsItems() const { return owned; }

protected:
    // `text` has one placeholder for the number of items and groups.
    PlacedItemsCommand(const char *text, BoardHost *board, std::vector<MovableImageItem *> items,
                       std::vector<GroupItem *> groups, std::vector<CompanionTitleLink> companions,
                       QUndoCommand *parent);

private:
    BoardHost *board;
    std::vector<MovableImageItem *> items;
    std::vector<GroupItem *> groups;
    std::vector<CompanionTitleLink> companions;
    std::vector<TitleLink> links;
    bool skipFirstRedo = true;
    bool owned = false;
};

class DuplicateCommand final : public PlacedItemsCommand
{
public:
    DuplicateCommand(BoardHost *board, std::vector<MovableImageItem *> items, std::vector<GroupItem *> groups,
                     std::vector<CompanionTitleLink> titles, QUndoCommand *parent = nullptr);
};

class PasteCommand final : public PlacedItemsCommand
{
public:
    PasteCommand(BoardHost *board, std::vector<MovableImageItem *> items, std::vector<GroupItem *> groups,
                 std::vector<CompanionTitleLink> titles, QUndoCommand *parent = nullptr);
};
