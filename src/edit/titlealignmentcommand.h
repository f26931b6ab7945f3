// The undo step of the alignment of companion titles over their parents.
// Pushed after the titles were moved, so its first redo does nothing.
#pragma once

#include <QString>
#include <QUndoCommand>

#include <vector>

class MovableTextItem;

class TitleAlignmentCommand final : public QUndoCommand
{
public:
    struct Entry
    {
        MovableTextItem *title = nullptr;
        QString oldAlignment;
    };

    TitleAlignmentCommand(std::vector<Entry> entries, const QString &newAlignment, QUndoCommand *parent = nullptr);

    void undo() override;
    void redo() override;

private:
    std::vector<Entry> entries;
    QString newAlignment;
    bool skip = true;
};
