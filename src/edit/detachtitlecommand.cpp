/*
 * Both directions walk the same list of entries, each holding a title with the parent and offset
 * to give back. The entries are plain pointers, so titles and parents must outlive the command.
 */
#include "edit/detachtitlecommand.h"

#include "text/movabletextitem.h"

#include <QCoreApplication>

DetachTitleCommand::DetachTitleCommand(std::vector<Entry> released, QUndoCommand *parent)
    : QUndoCommand(parent)
    , entries(std::move(released))
{
    setText(QCoreApplication::translate("QObject", "Release Title"));
}

void DetachTitleCommand::undo()
{
    for (const Entry &entry : entries) {
        entry.title->setTitleParent(entry.parent);
        entry.title->setTitleOffset(entry.offset);
        entry.title->updateFromParent();
    }
}

void DetachTitleCommand::redo()
{
    for (const Entry &entry : entries)
        entry.title->setTitleParent(nullptr);
}
