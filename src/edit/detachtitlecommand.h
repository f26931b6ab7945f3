// The undo step of releasing companion titles: they become free text items
// where they are. Detaches when pushed; undo attaches them at their offsets.
#pragma once

#include <QPointF>
#include <QUndoCommand>

#include <vector>

class MovableTextItem;
class QGraphicsItem;

class DetachTitleCommand final : public QUndoCommand
{
public:
    struct Entry
    {
        MovableTextItem *title = nullptr;
        QGraphicsItem *parent = nullptr;
        QPointF offset;
    };

    explicit DetachTitleCommand(std::vector<Entry> entries, QUndoCommand *parent = nullptr);

    void undo() override;
    void redo() override;

private:
    std::vector<Entry> entries;
};
