/*
 * Moves a text item between two stored wrap states: undo() and redo() pass the matching flag and
 * width to apply(), which sets the item and then refreshes the board. The item pointer is used
 * unchecked, so the item must outlive the step.
 */
#include "edit/adjusttextwrapcommand.h"

#include "edit/boardhost.h"
#include "text/movabletextitem.h"

#include <QCoreApplication>

AdjustTextWrapCommand::AdjustTextWrapCommand(BoardHost *board, MovableTextItem *item, bool oldWrap, double oldWidth,
                                             bool newWrap, double newWidth, QUndoCommand *parent)
    : QUndoCommand(QCoreApplication::translate("QObject", "Adjust Text Wrap"), parent)
    , board(board)
    , item(item)
    , oldWrap(oldWrap)
    , oldWidth(oldWidth)
    , newWrap(newWrap)
    , newWidth(newWidth)
{}

AdjustTextWrapCommand::~AdjustTextWrapCommand() = default;

bool AdjustTextWrapCommand::changes(bool oldWrap, double oldWidth, bool newWrap, double newWidth)
{
    // Widths 0 and 0.5 are compared as 1.0 and 1.5 and count as a change.
    return oldWrap != newWrap || !qFuzzyCompare(1.0 + oldWidth, 1.0 + newWidth);
}

void AdjustTextWrapCommand::apply(bool wrap, double width)
{
    item->setWrapWidth(width);
    item->setWrapEnabled(wrap);
    // The wrap handle sits on the box's right side.
    if (board) {
        board->updateGizmo();
        board->renderNow();
    }
}

void AdjustTextWrapCommand::undo()
{
    apply(oldWrap, oldWidth);
}

void AdjustTextWrapCommand::redo()
{
    // QUndoStack::push() calls redo() at once; the flag swallows just that call.
    if (skip) {
        skip = false;
        return;
    }
    apply(newWrap, newWidth);
}
