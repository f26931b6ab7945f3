// The undo step of a change of stacking order.
#pragma once

#include <QUndoCommand>

#include <vector>

class QGraphicsItem;

class ZOrderCommand final : public QUndoCommand
{
public:
    struct Entry
    {
        // Not owned by the step.
        QGraphicsItem *item = nullptr;
        // Written back by undo().
        double oldZ = 0.0;
        double newZ = 0.0;
    };

    explicit ZOrderCommand(std::vector<Entry> entries, QUndoCommand *parent = nullptr);

    void undo() override;
    void redo() override;

private:
    std::vector<Entry> entries;
    // Assumes the items already carry newZ when the step is pushed; cleared by the first redo().
    bool skipFirstRedo = true;
};
