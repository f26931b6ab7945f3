#include "edit/adjusttextwrapcommand.h"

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

void AdjustTextWrapCommand::apply(bool wrap, double width)
{
    item->setWrapWidth(width);
    item->setWrapEnabled(wrap);
}

void AdjustTextWrapCommand::undo()
{
    apply(oldWrap, oldWidth);
}

void AdjustTextWrapCommand::redo()
{
    if (skip) {
        skip = false;
        return;
    }
    apply(newWrap, newWidth);
}
