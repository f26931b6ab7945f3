#include "edit/movecommand.h"

#include <QCoreApplication>
#include <QGraphicsItem>

MoveCommand::MoveCommand(std::vector<Entry> moved, QUndoCommand *parent)
    : QUndoCommand(parent)
    , entries(std::move(moved))
{
    setText(QCoreApplication::translate("QObject", "Move %1 item(s)").arg(entries.size()));
}

void MoveCommand::undo()
{
    for (const Entry &entry : entries)
        entry.item->setPos(entry.oldPos);
}

void MoveCommand::redo()
{
    if (skipFirstRedo) {
        skipFirstRedo = false;
        return;
    }
    for (const Entry &entry : entries)
        entry.item->setPos(entry.newPos);
}
