/*
 * Writes the old or the new export name into each picture, straight into its exportName.
 */
#include "edit/renameimagescommand.h"

#include "items/movableimageitem.h"

#include <QCoreApplication>

#include <utility>

RenameImagesCommand::RenameImagesCommand(std::vector<Entry> list, QUndoCommand *parent)
    : QUndoCommand(parent)
    , entries(std::move(list))
{
    // Counts the member, not the parameter: list has been moved from by now.
    setText(QCoreApplication::translate("QObject", "Rename %n image(s)", nullptr, int(entries.size())));
}

void RenameImagesCommand::undo()
{
    for (const Entry &entry : entries) {
        // An entry without an item is passed over.
        if (entry.item)
            entry.item->exportName = entry.oldName;
    }
}

void RenameImagesCommand::redo()
{
    for (const Entry &entry : entries) {
        if (entry.item)
            entry.item->exportName = entry.newName;
    }
}
