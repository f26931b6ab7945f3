/*
 * Swaps pictures between their pixels before and after the edit, one result per picture, with both
 * directions going through PixelEdit::swapPixels. Undo, redo, the byte count and the release work
 * on the same results, which the release empties.
 */
#include "edit/removebackgroundcommand.h"

#include <QObject>

RemoveBackgroundCommand::RemoveBackgroundCommand(BoardHost *board, std::vector<PixelEdit::SwapResult> results, QUndoCommand *parent)
    : MemoryAwareUndoCommand(QObject::tr("Remove Background"), parent)
    , board(board)
    , results(std::move(results))
{}

RemoveBackgroundCommand::~RemoveBackgroundCommand() = default;

void RemoveBackgroundCommand::undo()
{
    // Undo hands over the kept source along with the old pixels; redo passes null in its place.
    for (PixelEdit::SwapResult &result : results)
        PixelEdit::swapPixels(board, result.item, result.before, &result.beforeSource, &result.standIns);
}

void RemoveBackgroundCommand::redo()
{
    // QUndoStack::push() calls redo() at once, and the pictures show the new pixels by then.
    if (skipFirstRedo) {
        skipFirstRedo = false;
        return;
    }
    for (PixelEdit::SwapResult &result : results)
        PixelEdit::swapPixels(board, result.item, result.after, nullptr, &result.standIns);
}

void RemoveBackgroundCommand::releasePayload()
{
    // The entries and their item pointers stay, but nothing is left in them to swap in.
    for (PixelEdit::SwapResult &result : results) {
        result.before = QImage();
        result.after = QImage();
        result.beforeSource = {};
        result.standIns.clear();
    }
    markReleased();
}

qint64 RemoveBackgroundCommand::computeByteCost() const
{
    qint64 total = 0;
    for (const PixelEdit::SwapResult &result : results)
        total += heldBytes(result.before) + heldBytes(result.after) + PixelEdit::byteCost(result.beforeSource)
                 + result.standIns.sizeInBytes();
    return total;
}
