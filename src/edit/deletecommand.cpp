/*
 * Takes a set of items off the board and can bring them back with their groups, title links and
 * selection. The constructor reads groups and title links while everything is still attached,
 * because redo() breaks those links and undo() rebuilds them from the records. Snapshots and
 * groups run parallel to the item list, and a title relation points into it by index, so that list
 * must keep its order. The owned flag follows redo() and undo() and decides whether the destructor
 * deletes the items.
 */
#include "edit/deletecommand.h"

#include "edit/boardhost.h"
#include "items/groupitem.h"
#include "items/movableimageitem.h"
#include "text/movabletextitem.h"

#include <QCoreApplication>
#include <QGraphicsScene>

#include <algorithm>
#include <utility>

namespace {

GroupItem *innermostGroup(const QGraphicsItem *item)
{
    // Walking upwards means the nearest group wins: for an item in group B inside group A this
    // returns B.
    for (QGraphicsItem *p = item->parentItem(); p; p = p->parentItem()) {
        if (auto *group = qgraphicsitem_cast<GroupItem *>(p))
            return group;
    }
    return nullptr;
}

// Changes the selection state of all these items as one change of the
// scene's selection. One by one (also by taking a selected item off the
// scene), each change would make every follower of the selection walk all of
// it again, and thousands of items would take minutes.
void setSelectedAtOnce(QGraphicsScene *scene, const std::vector<MovableImageItem *> &items, bool selected)
{
    // The earlier blocking state is restored rather than cleared, so a caller that had already
    // blocked the scene keeps it blocked, and the signal below stays silent too.
    const bool wasBlocked = scene && scene->blockSignals(true);
    for (MovableImageItem *item : items)
        item->setSelected(selected);
    if (scene) {
        scene->blockSignals(wasBlocked);
        emit scene->selectionChanged();
    }
}

void reattachAt(MovableTextItem *title, QGraphicsItem *parent, QPointF offset)
{
    title->setTitleParent(parent);
    title->setTitleOffset(offset);
    title->updateFromParent();
}

} // namespace

DeleteCommand::DeleteCommand(BoardHost *board, std::vector<MovableImageItem *> deleted, QUndoCommand *parent)
    : MemoryAwareUndoCommand(parent)
    , board(board)
    , items(std::move(deleted))
{
    setText(QCoreApplication::translate("QObject", "Delete %1 item(s)").arg(items.size()));
    snapshots.reserve(items.size());
    groups.reserve(items.size());
    for (int i = 0; i < int(items.size()); ++i) {
        MovableImageItem *item = items[size_t(i)];
        snapshots.push_back({item->tiers().displayImage, item->pos(), item->rotation(), item->scale(), item->opacity(),
                             item->zValue(), item->flippedH, item->flippedV, item->sourcePath, item->exportName,
                             item->uuid});
        groups.push_back(innermostGroup(item));
        if (!item->isTextItem()) {
            // A title that is deleted along with its picture gets a relation through its own pass
            // instead. With titles A and B on a picture and just A in the list, B becomes an
            // orphan and A a relation.
            for (MovableTextItem *title : item->titleItems) {
                if (std::find(items.begin(), items.end(), title) == items.end())
                    orphans.push_back({title, item});
            }
        } else if (auto *text = qgraphicsitem_cast<MovableTextItem *>(item); text && text->titleParent()) {
            relations.push_back({i, text->titleParent(), text->titleOffset()});
        }
    }
}

DeleteCommand::~DeleteCommand()
{
    if (!owned)
        return;
    for (MovableImageItem *item : items)
        delete item;
}

void DeleteCommand::redo()
{
    // Titles that stay must let go of the picture first, since the destructor may later delete it.
    for (const OrphanTitle &orphan : orphans)
        orphan.title->setTitleParent(nullptr);
    for (const TitleRelation &relation : relations)
        static_cast<MovableTextItem *>(items[size_t(relation.index)])->setTitleParent(nullptr);
    setSelectedAtOnce(board->boardScene(), items, false);
    for (MovableImageItem *item : items) {
        // Out of every enclosing group, keeping its place on the board.
        while (auto *group = qgraphicsitem_cast<GroupItem *>(item->parentItem()))
            group->removeItem(item);
        board->removeItemFromScene(item);
    }
    owned = true;
    board->scheduleAtlasRebuild();
}

void DeleteCommand::undo()
{
    // This loop must finish before titles are attached: a title may come earlier in the list than
    // its picture, whose scene() is null until it is back.
    for (size_t i = 0; i < items.size(); ++i) {
        MovableImageItem *item = items[i];
        board->addItemToScene(item);
        if (GroupItem *group = groups[i]; group && group->scene())
            group->addItem(item);
    }
    setSelectedAtOnce(board->boardScene(), items, true);
    for (const TitleRelation &relation : relations) {
        if (relation.parent && relation.parent->scene())
            reattachAt(static_cast<MovableTextItem *>(items[size_t(relation.index)]), relation.parent, relation.offset);
    }
    for (const OrphanTitle &orphan : orphans) {
        if (!orphan.title->scene())
            continue;
        orphan.title->setTitleParent(orphan.image);
        orphan.title->updateFromParent();
    }
    owned = false;
    board->scheduleAtlasRebuild();
}

void DeleteCommand::releasePayload()
{
    // undo() and redo() read no snapshot, so dropping the images leaves the items themselves
    // intact.
    for (DeletedItem &snapshot : snapshots)
        snapshot.image = QImage();
    markReleased();
}

qint64 DeleteCommand::computeByteCost() const
{
    qint64 bytes = 0;
    for (const DeletedItem &snapshot : snapshots)
        bytes += heldBytes(snapshot.image);
    return bytes;
}
