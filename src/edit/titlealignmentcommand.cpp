/*
 * Switches a set of titles between one shared new alignment and the alignment each had before,
 * repositioning each title right after its value changes.
 */
#include "edit/titlealignmentcommand.h"

#include "text/movabletextitem.h"

#include <QCoreApplication>

TitleAlignmentCommand::TitleAlignmentCommand(std::vector<Entry> entries, const QString &newAlignment,
                                             QUndoCommand *parent)
    : QUndoCommand(QCoreApplication::translate("QObject", "Title Alignment"), parent)
    , entries(std::move(entries))
    , newAlignment(newAlignment)
{}

void TitleAlignmentCommand::undo()
{
    for (const Entry &entry : entries) {
        entry.title->setTitleAlignment(entry.oldAlignment);
        entry.title->repositionTitle();
    }
}

void TitleAlignmentCommand::redo()
{
    if (skip) {
        // QUndoStack::push calls redo once by itself; clearing the flag lets the later calls
        // through.
        skip = false;
        return;
    }
    for (const Entry &entry : entries) {
        entry.title->setTitleAlignment(newAlignment);
        entry.title->repositionTitle();
    }
}
