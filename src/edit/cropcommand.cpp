#include "edit/cropcommand.h"

#include "items/movableimageitem.h"

#include <QObject>

#include <algorithm>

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
{
    // The canvas applied the edit before the push: the item shows the new
    // pixels with whatever stand-in or levels it has for them.
    if (item && item->tiers().displayImage.cacheKey() == newImage.cacheKey())
        newLevel = PixelEdit::standInOf(item);
}

CropCommand::~CropCommand() = default;

void CropCommand::undo()
{
    keepNewLevel();
    PixelEdit::applyStill(board, item, oldImage, oldPos, oldRotation, scale, oldFlipH, oldFlipV, &oldSource);
}

void CropCommand::redo()
{
    if (skipFirstRedo) {
        skipFirstRedo = false;
        return;
    }
    PixelEdit::offerStandIn(item, newImage, newLevel);
    PixelEdit::applyStill(board, item, newImage, newPos, newRotation, scale, newFlipH, newFlipV, nullptr);
}

void CropCommand::releasePayload()
{
    newImage = QImage();
    oldImage = QImage();
    newLevel = {};
    oldSource = {};
    markReleased();
}

qint64 CropCommand::computeByteCost() const
{
    return heldBytes(oldImage) + heldBytes(newImage) + newLevel.sizeInBytes() + PixelEdit::byteCost(oldSource);
}

void CropCommand::keepNewLevel()
{
    // By now the new pixels' own levels have usually replaced the stand-in
    // shown when the edit was applied: the same sizes, and exact (as many of
    // them as the stand-in had, so the step's cost stays as counted).
    if (!item || item->tiers().displayImage.cacheKey() != newImage.cacheKey())
        return;
    StandInLevels level = PixelEdit::standInOf(item);
    if (!level.isNull() && level.size() == newLevel.size()) {
        level.levels.resize(std::min(level.levels.size(), newLevel.levels.size()));
        newLevel = std::move(level);
    }
}
