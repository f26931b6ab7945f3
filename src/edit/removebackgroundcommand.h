// The undo step of the background removal on the selected pictures: per picture the
// pixels before and after (same size). The canvas applies the edit before
// pushing, so the first redo does nothing; undo also puts back each
// picture's kept file bytes and pixel generation.
#pragma once

#include "edit/memoryawareundocommand.h"
#include "edit/pixeledit.h"

#include <vector>

class BoardHost;

class RemoveBackgroundCommand final : public MemoryAwareUndoCommand
{
public:
    RemoveBackgroundCommand(BoardHost *board, std::vector<PixelEdit::SwapResult> results, QUndoCommand *parent = nullptr);
    ~RemoveBackgroundCommand() override;

    void undo() override;
    void redo() override;
    void releasePayload() override;
    qint64 computeByteCost() const override;

private:
    BoardHost *board;
    std::vector<PixelEdit::SwapResult> results;
    bool skipFirstRedo = true;
};
