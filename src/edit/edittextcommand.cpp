/*
 * Puts one of two stored contents back into the text item on undo and redo. The constructor taking
 * HTML converts both strings and delegates to the other one. The item is a plain pointer and must
 * outlive the command.
 */
#include "edit/edittextcommand.h"

#include "text/movabletextitem.h"

#include <QCoreApplication>

EditTextCommand::EditTextCommand(MovableTextItem *item, const TextContent &before, const TextContent &after,
                                 QUndoCommand *parent)
    : QUndoCommand(QCoreApplication::translate("QObject", "Edit text"), parent)
    , item(item)
    , before(before)
    , after(after)
{}

EditTextCommand::EditTextCommand(MovableTextItem *item, const QString &oldHtml, const QString &newHtml,
                                 QUndoCommand *parent)
    : EditTextCommand(item, TextContent::fromHtml(oldHtml), TextContent::fromHtml(newHtml), parent)
{}

EditTextCommand::~EditTextCommand() = default;

void EditTextCommand::undo()
{
    item->restore(before);
}

void EditTextCommand::redo()
{
    if (skip) {
        skip = false;
        return;
    }
    item->restore(after);
}
