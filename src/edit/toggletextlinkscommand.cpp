/*
 * Sets a text item's links flag to a stored old or new value, then has the board update its gizmo
 * and render.
 */
#include "edit/toggletextlinkscommand.h"

#include "edit/boardhost.h"
#include "text/movabletextitem.h"

#include <QCoreApplication>

ToggleTextLinksCommand::ToggleTextLinksCommand(BoardHost *board, MovableTextItem *item, bool oldValue, bool newValue,
                                               QUndoCommand *parent)
    : QUndoCommand(QCoreApplication::translate("QObject", "Toggle Text Links"), parent)
    , board(board)
    , item(item)
    , oldValue(oldValue)
    , newValue(newValue)
{}

ToggleTextLinksCommand::~ToggleTextLinksCommand() = default;

void ToggleTextLinksCommand::apply(bool value)
{
    // TransformGizmo holds its own copy of the flag, so the item changes first and the render
    // comes last.
    item->setLinksEnabled(value);
    board->updateGizmo();
    board->renderNow();
}

void ToggleTextLinksCommand::undo()
{
    apply(oldValue);
}

void ToggleTextLinksCommand::redo()
{
    apply(newValue);
}
