/*
 * Puts rounded or unrounded pixels into pictures through PixelEdit::swapPixels, one result per
 * picture. The results feed undo and redo alike and are what the byte cost measures, until
 * releasePayload() empties them.
 */
#include "edit/roundcornerscommand.h"

#include <QObject>

RoundCornersCommand::RoundCornersCommand(BoardHost *board, std::vector<PixelEdit::SwapResult> results, QUndoCommand *parent)
    : MemoryAwareUndoCommand(QObject::tr("Round Corners"), parent)
    , board(board)
    , results(std::move(results))
{}

RoundCornersCommand::~RoundCornersCommand() = default;

void RoundCornersCommand::undo()
{
    for (PixelEdit::SwapResult &result : results)
        PixelEdit::swapPixels(board, result.item, result.before, &result.beforeSource, &result.standIns);
}

void RoundCornersCommand::redo()
{
    // Clears itself on the push, so redo() swaps pixels from the second call on.
    if (skipFirstRedo) {
        skipFirstRedo = false;
        return;
    }
    for (PixelEdit::SwapResult &result : results)
        PixelEdit::swapPixels(board, result.item, result.after, nullptr, &result.standIns);
}

void RoundCornersCommand::releasePayload()
{
    // Empties each result in place, so the list keeps its length and its item pointers.
    for (PixelEdit::SwapResult &result : results) {
        result.before = QImage();
        result.after = QImage();
        result.beforeSource = {};
        result.standIns.clear();
    }
    markReleased();
}

qint64 RoundCornersCommand::computeByteCost() const
{
    qint64 total = 0;
    for (const PixelEdit::SwapResult &result : results)
        total += heldBytes(result.before) + heldBytes(result.after) + PixelEdit::byteCost(result.beforeSource)
                 + result.standIns.sizeInBytes();
    return total;
}
