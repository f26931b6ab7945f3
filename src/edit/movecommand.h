// The undo step of items that moved: a drag, a nudge, a pack or a sort. Built
// after the items were moved, so its first redo does nothing.
#pragma once

#include <QPointF>
#include <QUndoCommand>

#include <vector>

class QGraphicsItem;

class MoveCommand final : public QUndoCommand
{
public:
    struct Entry
    {
        QGraphicsItem *item = nullptr;
        QPointF oldPos;
        QPointF newPos;
    };

    explicit MoveCommand(std::vector<Entry> entries, QUndoCommand *parent = nullptr);

    void undo() override;
    void redo() override;

    const std::vector<Entry> &moves() const { return entries; }

private:
    std::vector<Entry> entries;
    bool skipFirstRedo = true;
};
