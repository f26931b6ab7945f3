/*
 * Writes stored positions, rotations and scales back to scene items and keeps the frames of the
 * groups around them in step. The constructor orders the entries and records the frames. Undo
 * applies the old values and then restores the recorded frames; redo applies the new values and
 * restores the frames noted by the undo before it.
 */
#include "edit/transformcommand.h"

#include "edit/boardhost.h"
#include "items/groupitem.h"
#include "text/movabletextitem.h"

#include <QCoreApplication>
#include <QGraphicsScene>
#include <QSet>

#include <algorithm>

namespace {

bool isTitleOnParent(const QGraphicsItem *item)
{
    const auto *text = qgraphicsitem_cast<const MovableTextItem *>(item);
    return text && text->titleParent();
}

} // namespace

TransformCommand::TransformCommand(BoardHost *owner, std::vector<Entry> transformed, QUndoCommand *parent)
    : QUndoCommand(parent)
    , board(owner)
    , entries(std::move(transformed))
{
    // Titles follow their parents: apply them last, so a parent's change
    // cannot move a title that was already put in place.
    std::stable_partition(entries.begin(), entries.end(),
                          [](const Entry &entry) { return !isTitleOnParent(entry.item); });
    setText(QCoreApplication::translate("QObject", "Transform %1 item(s)").arg(entries.size()));
    std::vector<QGraphicsItem *> changed;
    changed.reserve(entries.size());
    for (const Entry &entry : entries)
        changed.push_back(entry.item);
    frames.recordBefore(changed);
}

void TransformCommand::undo()
{
    // Must run before apply, while the groups still have the frames that redo will need.
    frames.noteAfter();
    apply(false);
    frames.restoreBefore();
}

void TransformCommand::redo()
{
    if (skipFirstRedo) {
        skipFirstRedo = false;
        return;
    }
    apply(true);
    frames.restoreAfter();
}

void TransformCommand::apply(bool useNew)
{
    // An item that something outside the history took off the board is passed over.
    const QList<QGraphicsItem *> sceneItems =
        board && board->boardScene() ? board->boardScene()->items() : QList<QGraphicsItem *>();
    // Membership is tested by pointer value alone, without dereferencing the item. With no board
    // or scene the set is empty, so no entry is applied.
    const QSet<QGraphicsItem *> present(sceneItems.cbegin(), sceneItems.cend());
    QSet<GroupItem *> groups;
    for (const Entry &entry : entries) {
        if (!present.contains(entry.item))
            continue;
        entry.item->setPos(useNew ? entry.newPos : entry.oldPos);
        entry.item->setRotation(useNew ? entry.newRotation : entry.oldRotation);
        entry.item->setScale(useNew ? entry.newScale : entry.oldScale);
        if (auto *group = qgraphicsitem_cast<GroupItem *>(entry.item->parentItem()))
            groups.insert(group);
    }
    // Runs once per group, after its members have moved, however many of them changed.
    for (GroupItem *group : std::as_const(groups))
        group->invalidateBounds();
}
