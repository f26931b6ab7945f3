#include "edit/cropcommand.h"

#include "items/movableimageitem.h"

#include <QObject>

CropCommand::CropCommand(BoardHost *board, MovableImageItem *item, const QImage &newImage, QPointF newPos,
                         double newRotation, const QImage &oldImage, QPointF oldPos, double oldRotation, double scale,
                         bool oldFlipH, bool oldFlipV, QUndoCommand *parent)
    : MemoryAwareUndoCommand(QObject::tr("Crop"), parent)
    , board(board)
    , item(item)
    , newImage(newImage)
    , oldImage(oldImage)
    , newPos(newPos)
    , oldPos(oldPos)
    , newRotation(newRotation)
    , oldRotation(oldRotation)
    , scale(scale)
    , oldFlipH(oldFlipH)
    , oldFlipV(oldFlipV)
{}

CropCommand::~CropCommand() = default;

void CropCommand::undo()
{
    PixelEdit::applyStill(board, item, oldImage, oldPos, oldRotation, scale, oldFlipH, oldFlipV, &oldSource);
}

void CropCommand::redo()
{
    if (skipFirstRedo) {
        skipFirstRedo = false;
        return;
    }
    PixelEdit::applyStill(board, item, newImage, newPos, newRotation, scale, newFlipH, newFlipV, nullptr);
}

void CropCommand::releasePayload()
{
    newImage = QImage();
    oldImage = QImage();
    oldSource = {};
    markReleased();
}

qint64 CropCommand::computeByteCost() const
{
    return heldBytes(oldImage) + heldBytes(newImage) + PixelEdit::byteCost(oldSource);
}
