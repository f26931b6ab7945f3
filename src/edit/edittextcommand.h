// The undo step of a text item's content, as HTML before and after. Pushed
// after the change is made, so its first redo does nothing.
#pragma once

#include <QString>
#include <QUndoCommand>

class MovableTextItem;

class EditTextCommand final : public QUndoCommand
{
public:
    EditTextCommand(MovableTextItem *item, const QString &oldHtml, const QString &newHtml,
                    QUndoCommand *parent = nullptr);
    ~EditTextCommand() override;

    void undo() override;
    void redo() override;

private:
    MovableTextItem *item;
    QString oldHtml;
    QString newHtml;
    bool skip = true;
};
