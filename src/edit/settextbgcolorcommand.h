// The undo step of the background colour of several text items. Pushed after
// the items already show the new colour, so its first redo does nothing.
#pragma once

#include <QColor>
#include <QUndoCommand>

#include <vector>

class BoardHost;
class MovableTextItem;

class SetTextBgColorCommand final : public QUndoCommand
{
public:
    struct Entry
    {
        MovableTextItem *item = nullptr;
        QColor oldColor; // invalid: the item had no colour of its own
    };

    SetTextBgColorCommand(BoardHost *board, std::vector<Entry> entries, const QColor &newColor,
                          QUndoCommand *parent = nullptr);
    ~SetTextBgColorCommand() override;

    void undo() override;
    void redo() override;

private:
    BoardHost *board;
    std::vector<Entry> entries;
    QColor newColor;
    bool skip = true;
};
