// The undo step of one still picture whose pixels, position and rotation
// were replaced: a crop through the crop tool's single road, and the edge
// extension, which keeps the picture's flips. The canvas applies the edit
// before pushing, so the first redo does nothing.
#pragma once

#include "edit/memoryawareundocommand.h"
#include "edit/pixeledit.h"

#include <QImage>
#include <QPointF>

class BoardHost;
class MovableImageItem;

class CropCommand final : public MemoryAwareUndoCommand
{
public:
    // The new state first, then the old one.
    CropCommand(BoardHost *board, MovableImageItem *item, const QImage &newImage, QPointF newPos, double newRotation,
                const QImage &oldImage, QPointF oldPos, double oldRotation, double scale, bool oldFlipH,
                bool oldFlipV, QUndoCommand *parent = nullptr);
    ~CropCommand() override;

    void undo() override;
    void redo() override;
    void releasePayload() override;
    qint64 computeByteCost() const override;

    // The flips after the edit: none for a crop, which renders them into the
    // pixels; the edge extension keeps the picture's own.
    bool newFlipH = false;
    bool newFlipV = false;
    // The picture's kept source before the edit, which undo puts back.
    PixelEdit::KeptSource oldSource;

private:
    void keepNewLevel();

    BoardHost *board;
    MovableImageItem *item;
    QImage newImage;
    QImage oldImage;
    // The new pixels' stand-in while redo builds their levels anew.
    StandInLevels newLevel;
    QPointF newPos;
    QPointF oldPos;
    double newRotation;
    double oldRotation;
    double scale;
    bool oldFlipH;
    bool oldFlipV;
    bool skipFirstRedo = true;
};
