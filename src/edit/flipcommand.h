// The undo step of mirroring pictures. Flipping is its own inverse, so undo
// and redo do the same thing.
#pragma once

#include <QUndoCommand>

#include <vector>

class ImageCanvas;
class MovableImageItem;

class FlipCommand final : public QUndoCommand
{
public:
    FlipCommand(ImageCanvas *canvas, std::vector<MovableImageItem *> items, bool horizontal,
                QUndoCommand *parent = nullptr);

    void undo() override;
    void redo() override;

private:
    void toggle();

    ImageCanvas *canvas;
    std::vector<MovableImageItem *> items;
    bool horizontal;
    bool skipFirstRedo = true;
};
