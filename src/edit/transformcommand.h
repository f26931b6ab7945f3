// The undo step of items that moved, rotated or scaled together (dense pack,
// size matching, rotation reset, interactive transforms).
#pragma once

#include "edit/groupcommands.h"

#include <QPointF>
#include <QUndoCommand>

#include <vector>

class BoardHost;
class QGraphicsItem;

class TransformCommand final : public QUndoCommand
{
public:
    struct Entry
    {
        QGraphicsItem *item = nullptr;
        QPointF oldPos;
        QPointF newPos;
        double oldRotation = 0.0;
        double newRotation = 0.0;
        double oldScale = 1.0;
        double newScale = 1.0;
    };

    TransformCommand(BoardHost *board, std::vector<Entry> entries, QUndoCommand *parent = nullptr);

    void undo() override;
    void redo() override;

    const std::vector<Entry> &transforms() const { return entries; }
    // Built when a gesture ends: undo gives back the group frames recorded
    // when it began (for the same items), not those the gesture made grow.
    void setFramesBefore(const GroupFrameRecord &atStart) { frames = atStart; }

private:
    void apply(bool useNew);

    BoardHost *board;
    std::vector<Entry> entries;
    GroupFrameRecord frames;
    bool skipFirstRedo = true;
};
