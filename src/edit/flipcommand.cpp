/*
 * Mirrors pictures by toggling a flag on each item and asking it to repaint. The flips must
 * already be in place when the command is pushed, because its first redo does nothing. An item
 * listed twice would end up unchanged.
 */
#include "edit/flipcommand.h"

#include "items/movableimageitem.h"

#include <QCoreApplication>

FlipCommand::FlipCommand(ImageCanvas *owner, std::vector<MovableImageItem *> flipped, bool horizontalAxis,
                         QUndoCommand *parent)
    : QUndoCommand(parent)
    , canvas(owner)
    , items(std::move(flipped))
    , horizontal(horizontalAxis)
{
    setText(QCoreApplication::translate("QObject", horizontal ? "Flip horizontal" : "Flip vertical"));
}

void FlipCommand::undo()
{
    toggle();
}

void FlipCommand::redo()
{
    if (skipFirstRedo) {
        skipFirstRedo = false;
        return;
    }
    toggle();
}

void FlipCommand::toggle()
{
    for (MovableImageItem *item : items) {
        if (horizontal)
            item->flippedH = !item->flippedH;
        else
            item->flippedV = !item->flippedV;
        item->update();
    }
}
