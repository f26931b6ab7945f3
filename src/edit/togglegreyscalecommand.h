// The undo step of switching pictures to or from greyscale. Toggling is its
// own inverse, so undo and redo do the same thing.
#pragma once

#include <QUndoCommand>

#include <vector>

class BoardHost;
class MovableImageItem;

class ToggleGreyscaleCommand final : public QUndoCommand
{
public:
    ToggleGreyscaleCommand(BoardHost *board, std::vector<MovableImageItem *> items, QUndoCommand *parent = nullptr);

    void undo() override;
    void redo() override;

private:
    void toggle();

    BoardHost *board;
    std::vector<MovableImageItem *> items;
    bool skipFirstRedo = true;
};
