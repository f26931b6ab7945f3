#include "edit/edittextcommand.h"

#include "text/movabletextitem.h"

#include <QCoreApplication>

EditTextCommand::EditTextCommand(MovableTextItem *item, const QString &oldHtml, const QString &newHtml,
                                 QUndoCommand *parent)
    : QUndoCommand(QCoreApplication::translate("QObject", "Edit text"), parent)
    , item(item)
    , oldHtml(oldHtml)
    , newHtml(newHtml)
{}

EditTextCommand::~EditTextCommand() = default;

void EditTextCommand::undo()
{
    item->setHtml(oldHtml);
}

void EditTextCommand::redo()
{
    if (skip) {
        skip = false;
        return;
    }
    item->setHtml(newHtml);
}
