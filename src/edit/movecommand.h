// The undo step of items that moved: a drag, a nudge, a pack or a sort. Built
// after the items were moved, so its first redo does nothing.
#pragma once

#include "edit/groupcommands.h"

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

    // Steps of one burst (a held arrow key's repeats) that move the same items
    // merge into the first, so one undo puts the items back where the burst
    // began. 0, the default, merges nothing.
    void setMergeBurst(quint64 burst) { mergeBurst = burst; }
    int id() const override;
    bool mergeWith(const QUndoCommand *other) override;

    const std::vector<Entry> &moves() const { return entries; }
    // Built when a drag ends: undo gives back the group frames from the
    // drag's start, not those the drag made grow.
    void takeDragStartFrames() { frames.takeDragStartFrames(); }

private:
    std::vector<Entry> entries;
    // Moving members makes their groups' frames grow; undo shrinks them back.
    GroupFrameRecord frames;
    quint64 mergeBurst = 0;
    bool skipFirstRedo = true;
};
