// The undo steps of separating a picture into its parts and of merging items
// into one new picture. Both are recorded after the board already shows the
// result, so their first redo does nothing. Each owns the items that are off
// the board: the separation the source while the parts show (and the parts
// after an undo), the merge its new picture after an undo.
#pragma once

#include <QUndoCommand>

#include <vector>

class BoardHost;
class MovableImageItem;

class SeparateImagesCommand final : public QUndoCommand
{
public:
    SeparateImagesCommand(BoardHost *board, MovableImageItem *source, std::vector<MovableImageItem *> parts,
                          QUndoCommand *parent = nullptr);
    ~SeparateImagesCommand() override;

    void undo() override;
    void redo() override;

    MovableImageItem *sourceItem() const { return source; }
    const std::vector<MovableImageItem *> &partItems() const { return parts; }

private:
    BoardHost *board;
    MovableImageItem *source;
    std::vector<MovableImageItem *> parts;
    bool skipFirstRedo = true;
    bool sourceOut = true;
};

class MergeItemsCommand final : public QUndoCommand
{
public:
    MergeItemsCommand(BoardHost *board, MovableImageItem *merged, QUndoCommand *parent = nullptr);
    ~MergeItemsCommand() override;

    void undo() override;
    void redo() override;

    MovableImageItem *mergedItem() const { return merged; }

private:
    BoardHost *board;
    MovableImageItem *merged;
    bool skipFirstRedo = true;
    bool owned = false;
};
