/*
 * Inverts the greyscale flag of each stored item and asks the board, when there is one, to reload
 * that item in its renderer.
 */
#include "edit/togglegreyscalecommand.h"

#include "edit/boardhost.h"
#include "items/movableimageitem.h"

#include <QCoreApplication>

ToggleGreyscaleCommand::ToggleGreyscaleCommand(BoardHost *owner, std::vector<MovableImageItem *> changed,
                                               QUndoCommand *parent)
    : QUndoCommand(parent)
    , board(owner)
    , items(std::move(changed))
{
    setText(QCoreApplication::translate("QObject", "Toggle Greyscale"));
}

void ToggleGreyscaleCommand::undo()
{
    toggle();
}

void ToggleGreyscaleCommand::redo()
{
    if (skipFirstRedo) {
        skipFirstRedo = false;
        return;
    }
    toggle();
}

void ToggleGreyscaleCommand::toggle()
{
    // Each item flips from its own current state, so a mixed set stays mixed: on and off become
    // off and on.
    for (MovableImageItem *item : items) {
        item->setGreyscale(!item->greyscale);
        if (board)
            board->reloadItemInRenderer(item);
    }
}
