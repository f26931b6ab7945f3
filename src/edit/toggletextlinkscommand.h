// The undo step of whether a text item shows its web addresses as links.
// Applied by its push.
#pragma once

#include <QUndoCommand>

class BoardHost;
class MovableTextItem;

class ToggleTextLinksCommand final : public QUndoCommand
{
public:
    ToggleTextLinksCommand(BoardHost *board, MovableTextItem *item, bool oldValue, bool newValue,
                           QUndoCommand *parent = nullptr);
    ~ToggleTextLinksCommand() override;

    void undo() override;
    void redo() override;
    void apply(bool value);

private:
    BoardHost *board;
    MovableTextItem *item;
    bool oldValue;
    bool newValue;
};
