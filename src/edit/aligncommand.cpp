/*
 * Moves a list of items between their old and new positions, while a GroupFrameRecord, given the
 * same items at construction, restores the frames that go with each state after the positions are
 * set.
 */
#include "edit/aligncommand.h"

#include "items/groupitem.h"

#include <QCoreApplication>

AlignCommand::AlignCommand(ImageCanvas *owner, std::vector<Entry> moved, const QString &label, QUndoCommand *parent)
    : QUndoCommand(parent)
    , canvas(owner)
    , entries(std::move(moved))
{
    setText(QCoreApplication::translate("QObject", "Stack %1").arg(label));
    std::vector<QGraphicsItem *> touched;
    touched.reserve(entries.size());
    for (const Entry &entry : entries)
        touched.push_back(entry.item);
    frames.recordBefore(touched);
}

void AlignCommand::undo()
{
    // Has to come before the loop, while the items still stand where the step left them; redo()
    // later restores what is noted here.
    frames.noteAfter();
    for (const Entry &entry : entries)
        applyPos(entry.item, entry.oldPos);
    frames.restoreBefore();
}

void AlignCommand::redo()
{
    if (skipFirstRedo) {
        skipFirstRedo = false;
        return;
    }
    for (const Entry &entry : entries)
        applyPos(entry.item, entry.newPos);
    frames.restoreAfter();
}

void AlignCommand::applyPos(QGraphicsItem *item, const QPointF &pos)
{
    item->setPos(pos);
    if (auto *group = qgraphicsitem_cast<GroupItem *>(item)) {
        group->dragStartPos = QPointF();
        group->dragStartValid = false;
    }
}
