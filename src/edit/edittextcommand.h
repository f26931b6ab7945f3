// The undo step of a text item's content, before and after. Pushed after
// the change is made, so its first redo does nothing.
//
// It keeps the two contents as TextContent does: the HTML of a short text,
// a place in the edit history of a long one, whose HTML would take the
// window the better part of a second to write and several to read back.
#pragma once

#include "text/textcontent.h"

#include <QString>
#include <QUndoCommand>

class MovableTextItem;

class EditTextCommand final : public QUndoCommand
{
public:
    EditTextCommand(MovableTextItem *item, const TextContent &before, const TextContent &after,
                    QUndoCommand *parent = nullptr);
    EditTextCommand(MovableTextItem *item, const QString &oldHtml, const QString &newHtml,
                    QUndoCommand *parent = nullptr);
    ~EditTextCommand() override;

    void undo() override;
    void redo() override;

private:
    MovableTextItem *item;
    TextContent before;
    TextContent after;
    bool skip = true;
};
