/*
 * Restores or reapplies the stored Z value of each changed item; the items are not owned and must
 * outlive the step.
 */
#include "edit/zordercommand.h"

#include <QCoreApplication>
#include <QGraphicsItem>

ZOrderCommand::ZOrderCommand(std::vector<Entry> changed, QUndoCommand *parent)
    : QUndoCommand(parent)
    , entries(std::move(changed))
{
    setText(QCoreApplication::translate("QObject", "Change Z-order"));
}

void ZOrderCommand::undo()
{
    for (const Entry &entry : entries)
        entry.item->setZValue(entry.oldZ);
}

void ZOrderCommand::redo()
{
    // push() calls redo() immediately; that call is dropped.
    if (skipFirstRedo) {
        skipFirstRedo = false;
        return;
    }
    for (const Entry &entry : entries)
        entry.item->setZValue(entry.newZ);
}
