// The undo step of a text item's fixed-width wrapping (flag and width).
// Pushed after the change is made, so its first redo does nothing.
#pragma once

#include <QUndoCommand>

class BoardHost;
class MovableTextItem;

class AdjustTextWrapCommand final : public QUndoCommand
{
public:
    AdjustTextWrapCommand(BoardHost *board, MovableTextItem *item, bool oldWrap, double oldWidth, bool newWrap,
                          double newWidth, QUndoCommand *parent = nullptr);
    ~AdjustTextWrapCommand() override;

    void undo() override;
    void redo() override;

    // The width first, so turning wrapping on keeps the wanted width.
    void apply(bool wrap, double width);

    // Whether going from the old wrap to the new one changes anything worth
    // a step. Widths compare from 1 up, so a change near zero is not lost in
    // the relative tolerance.
    static bool changes(bool oldWrap, double oldWidth, bool newWrap, double newWidth);

private:
    BoardHost *board;
    MovableTextItem *item;
    bool oldWrap;
    double oldWidth;
    bool newWrap;
    double newWidth;
    bool skip = true;
};
