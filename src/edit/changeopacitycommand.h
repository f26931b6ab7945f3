// The undo step of an opacity change.
#pragma once

#include <QUndoCommand>

#include <vector>

class QGraphicsItem;

class ChangeOpacityCommand final : public QUndoCommand
{
public:
    struct Entry
    {
        // Not owned: the step never deletes it, so it must be non-null and still alive whenever
        // undo or redo writes to it.
        QGraphicsItem *item = nullptr;
        double oldOpacity = 1.0;
        double newOpacity = 1.0;
    };

    explicit ChangeOpacityCommand(std::vector<Entry> entries, QUndoCommand *parent = nullptr);

    void undo() override;
    void redo() override;

private:
    std::vector<Entry> entries;
    bool skipFirstRedo = true;
};
