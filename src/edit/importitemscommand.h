// The undo step of items that were put on the board by an import (files,
// folders, drops, pastes of pictures, new text items). Built after the items
// were added, so its first redo does nothing.
#pragma once

#include <QPointF>
#include <QUndoCommand>

#include <vector>

class BoardHost;
class MovableImageItem;
class QGraphicsItem;

class ImportItemsCommand final : public QUndoCommand
{
public:
    // An imported text item that is the companion title of another item.
    struct TitleInfo
    {
        int index = 0; // in the step's item list
        QGraphicsItem *parent = nullptr;
        QPointF offset;
    };

    ImportItemsCommand(BoardHost *board, std::vector<MovableImageItem *> items, QUndoCommand *parent = nullptr);
    ~ImportItemsCommand() override;

    void undo() override;
    void redo() override;

    const std::vector<MovableImageItem *> &importedItems() const { return items; }

private:
    BoardHost *board;
    std::vector<MovableImageItem *> items;
    bool skipFirstRedo = true;
    // Set while the items are off the board: the step owns them then.
    bool owned = false;
    std::vector<TitleInfo> titles;
};
