// The undo steps of separating a picture into its parts and of merging items
// into one new picture. Both are recorded after the board already shows the
// result, so their first redo does nothing. Each owns the items that are off
// the board: the separation the source while the parts show (and the parts
// after an undo), the merge its new picture after an undo.
#pragma once

#include "render/rhirenderer.h"

#include <QUndoCommand>

#include <memory>
#include <vector>

class BoardHost;
class MovableImageItem;

class SeparateImagesCommand final : public QUndoCommand
{
public:
    // sourceThumbnail: the source's atlas thumbnail, made while it was
    // separated, which the view takes again on undo instead of making it
    // while the frame that shows the source waits; may be null.
    SeparateImagesCommand(BoardHost *board, MovableImageItem *source, std::vector<MovableImageItem *> parts,
                          std::shared_ptr<RhiRenderer::PreparedThumb> sourceThumbnail = nullptr,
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
    std::shared_ptr<RhiRenderer::PreparedThumb> sourceThumbnail;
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
