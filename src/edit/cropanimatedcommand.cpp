/*
 * Swaps an animation between its state before and after a crop. Undo and redo both hand a complete
 * stored state to PixelEdit::applyAnimated, while the single scale serves both because the step
 * does not change it.
 */
#include "edit/cropanimatedcommand.h"

#include "items/animatedimageitem.h"

#include <QObject>

CropAnimatedCommand::CropAnimatedCommand(BoardHost *board, AnimatedImageItem *item, QList<QImage> newFrames,
                                         QList<int> newDelays, QPointF newPos, double newRotation,
                                         QList<QImage> oldFrames, QList<int> oldDelays, const QByteArray &oldRawBytes,
                                         QPointF oldPos, double oldRotation, double scale, bool oldFlipH,
                                         bool oldFlipV, QUndoCommand *parent)
    : MemoryAwareUndoCommand(QObject::tr("Crop Animation"), parent)
    , board(board)
    , item(item)
    , newFrames(std::move(newFrames))
    , oldFrames(std::move(oldFrames))
    , newDelays(std::move(newDelays))
    , oldDelays(std::move(oldDelays))
    , oldRawBytes(oldRawBytes)
    , newPos(newPos)
    , oldPos(oldPos)
    , newRotation(newRotation)
    , oldRotation(oldRotation)
    , scale(scale)
    , oldFlipH(oldFlipH)
    , oldFlipV(oldFlipV)
{}

CropAnimatedCommand::~CropAnimatedCommand() = default;

void CropAnimatedCommand::undo()
{
    PixelEdit::applyAnimated(board, item, oldFrames, oldDelays, oldRawBytes, oldPos, oldRotation, scale, oldFlipH,
                             oldFlipV, &oldSource);
}

void CropAnimatedCommand::redo()
{
    if (skipFirstRedo) {
        skipFirstRedo = false;
        return;
    }
    // Both flips go in as false, which is why undo has to pass the old ones to bring a mirrored
    // animation back.
    PixelEdit::applyAnimated(board, item, newFrames, newDelays, QByteArray(), newPos, newRotation, scale, false, false,
                             nullptr);
}

void CropAnimatedCommand::releasePayload()
{
    // QImage shares its pixels, so clearing frees memory only where this step held the last
    // reference. The delays stay.
    newFrames.clear();
    oldFrames.clear();
    oldRawBytes.clear();
    markReleased();
}

qint64 CropAnimatedCommand::computeByteCost() const
{
    // Adds up the same three members that releasePayload clears; the delay lists are left out of
    // both.
    return heldBytes(oldFrames) + heldBytes(newFrames) + oldRawBytes.size();
}
