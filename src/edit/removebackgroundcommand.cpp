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
    for (const PixelEdit::SwapResult &result : results)
        PixelEdit::swapPixels(board, result.item, result.before, &result.beforeSource);
}

void RemoveBackgroundCommand::redo()
{
    if (skipFirstRedo) {
        skipFirstRedo = false;
        return;
    }
    for (const PixelEdit::SwapResult &result : results)
        PixelEdit::swapPixels(board, result.item, result.after, nullptr);
}

void RemoveBackgroundCommand::releasePayload()
{
    for (PixelEdit::SwapResult &result : results) {
        result.before = QImage();
        result.after = QImage();
        result.beforeSource = {};
    }
    markReleased();
}

qint64 RemoveBackgroundCommand::computeByteCost() const
{
    qint64 total = 0;
    for (const PixelEdit::SwapResult &result : results)
        total += heldBytes(result.before) + heldBytes(result.after) + PixelEdit::byteCost(result.beforeSource);
    return total;
}
