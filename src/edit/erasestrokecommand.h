// One eraser stroke as an undo step. The pixels are in place when it is
// pushed, so its first redo does nothing. Undo gives the picture back its
// pixels from before the stroke together with the file bytes they came from,
// so a picture that looks unchanged after erase and undo also saves unchanged.
#pragma once

#include "annotate/erasecontroller.h"
#include "edit/memoryawareundocommand.h"
#include "edit/pixeledit.h"

class BoardHost;

class EraseStrokeCommand final : public MemoryAwareUndoCommand
{
public:
    EraseStrokeCommand(BoardHost *host, EraseController::Result result, QUndoCommand *parent = nullptr);
    void undo() override;
    void redo() override;
    void releasePayload() override;
    // Both images and the kept bytes, counted in full even while shared.
    qint64 computeByteCost() const override;

private:
    BoardHost *host;
    EraseController::Result result;
    // Either side's stand-in while the other's levels are made anew.
    PixelEdit::SwapStandIns standIns;
    bool skip = true;
};
