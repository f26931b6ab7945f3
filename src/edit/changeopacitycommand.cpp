/*
 * Switches the opacity of several items at once between two stored values per item, so items that
 * started out different get their own values back.
 */
#include "edit/changeopacitycommand.h"

#include <QCoreApplication>
#include <QGraphicsItem>

ChangeOpacityCommand::ChangeOpacityCommand(std::vector<Entry> changed, QUndoCommand *parent)
    : QUndoCommand(parent)
    , entries(std::move(changed))
{
    setText(QCoreApplication::translate("QObject", "Change opacity"));
}

void ChangeOpacityCommand::undo()
{
    for (const Entry &entry : entries)
        entry.item->setOpacity(entry.oldOpacity);
}

void ChangeOpacityCommand::redo()
{
    // QUndoStack::push calls redo at once; that call only clears the flag, so the new opacities
    // must already be set before the push.
    if (skipFirstRedo) {
        skipFirstRedo = false;
        return;
    }
    for (const Entry &entry : entries)
        entry.item->setOpacity(entry.newOpacity);
}
