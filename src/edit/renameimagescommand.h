// The undo step of a batch rename: new export names for pictures. Its first
// redo, on the push, sets the names.
#pragma once

#include <QString>
#include <QUndoCommand>

#include <vector>

class MovableImageItem;

class RenameImagesCommand final : public QUndoCommand
{
public:
    struct Entry
    {
        MovableImageItem *item = nullptr;
        QString oldName;
        QString newName;
    };

    explicit RenameImagesCommand(std::vector<Entry> entries, QUndoCommand *parent = nullptr);

    void undo() override;
    void redo() override;

private:
    std::vector<Entry> entries;
};
