/*
 * Swaps the background colour override of a group of text items between each item's own earlier
 * colour and one shared new colour, then has the board render once, after the whole loop.
 */
#include "edit/settextbgcolorcommand.h"

#include "edit/boardhost.h"
#include "text/movabletextitem.h"

#include <QCoreApplication>

SetTextBgColorCommand::SetTextBgColorCommand(BoardHost *board, std::vector<Entry> entries, const QColor &newColor,
                                             QUndoCommand *parent)
    : QUndoCommand(QCoreApplication::translate("QObject", "Text Background Color"), parent)
    , board(board)
    , entries(std::move(entries))
    , newColor(newColor)
{}

SetTextBgColorCommand::~SetTextBgColorCommand() = default;

void SetTextBgColorCommand::undo()
{
    // The old colours are kept per item because the group may have been mixed.
    for (const Entry &entry : entries)
        entry.item->setBgColorOverride(entry.oldColor);
    board->renderNow();
}

void SetTextBgColorCommand::redo()
{
    if (skip) {
        skip = false;
        return;
    }
    for (const Entry &entry : entries)
        entry.item->setBgColorOverride(newColor);
    board->renderNow();
}
