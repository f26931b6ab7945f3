/*
 * Switches a set of items between their recorded old and new positions, together with the frames
 * of their groups. The constructor records the frames for undo, and undo notes the current ones
 * before moving anything so that redo can put them back. Merging rewrites only the end positions.
 */
#include "edit/movecommand.h"

#include <QCoreApplication>
#include <QGraphicsItem>

MoveCommand::MoveCommand(std::vector<Entry> moved, QUndoCommand *parent)
    : QUndoCommand(parent)
    , entries(std::move(moved))
{
    setText(QCoreApplication::translate("QObject", "Move %1 item(s)").arg(entries.size()));
    std::vector<QGraphicsItem *> touched;
    touched.reserve(entries.size());
    for (const Entry &entry : entries)
        touched.push_back(entry.item);
    frames.recordBefore(touched);
}

namespace {
constexpr int burstMergeId = 0x4d6f7665; // any fixed id no other step uses
} // namespace

int MoveCommand::id() const
{
    // Every burst shares this id, so mergeWith() still has to compare the burst numbers.
    return mergeBurst ? burstMergeId : -1;
}

bool MoveCommand::mergeWith(const QUndoCommand *other)
{
    // Only called for steps with the same id, so `other` is a burst move.
    const auto *next = static_cast<const MoveCommand *>(other);
    if (next->mergeBurst != mergeBurst || next->entries.size() != entries.size())
        return false;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (next->entries[i].item != entries[i].item)
            return false;
    }
    // oldPos stays as it is: moves from 0 to 1 and 1 to 2 become one from 0 to 2.
    for (size_t i = 0; i < entries.size(); ++i)
        entries[i].newPos = next->entries[i].newPos;
    return true;
}

void MoveCommand::undo()
{
    // Has to run while the items still stand at their new positions.
    frames.noteAfter();
    for (const Entry &entry : entries)
        entry.item->setPos(entry.oldPos);
    frames.restoreBefore();
}

void MoveCommand::redo()
{
    if (skipFirstRedo) {
        skipFirstRedo = false;
        return;
    }
    for (const Entry &entry : entries)
        entry.item->setPos(entry.newPos);
    frames.restoreAfter();
}
