#include "canvas/groupoperations.h"

#include "board/tvxcodec.h"
#include "canvas/canvasappearance.h"
#include "canvas/imagecanvas.h"
#include "edit/detachtitlecommand.h"
#include "edit/groupcommands.h"
#include "items/groupitem.h"
#include "items/movableimageitem.h"
#include "text/movabletextitem.h"

#include <QCoreApplication>
#include <QGraphicsScene>

#include <algorithm>
#include <utility>
#include <vector>

namespace GroupOperations {

namespace {

// Items remembered per group, groups in the order first met.
class PerGroup
{
public:
    void remember(GroupItem *group, QGraphicsItem *item)
    {
        auto it = std::find_if(lists.begin(), lists.end(), [group](const auto &entry) { return entry.first == group; });
        if (it == lists.end()) {
            lists.push_back({group, {}});
            it = std::prev(lists.end());
        }
        if (std::find(it->second.begin(), it->second.end(), item) == it->second.end())
            it->second.push_back(item);
    }
    bool contains(const QGraphicsItem *item) const
    {
        return std::any_of(lists.begin(), lists.end(), [item](const auto &entry) {
            return std::find(entry.second.begin(), entry.second.end(), item) != entry.second.end();
        });
    }
    bool empty() const { return lists.empty(); }
    std::vector<std::pair<GroupItem *, std::vector<QGraphicsItem *>>> lists;
};

std::vector<MovableTextItem *> titlesOf(const QGraphicsItem *item)
{
    if (const auto *board = qgraphicsitem_cast<const MovableImageItem *>(item))
        return board->titleItems;
    if (const auto *group = qgraphicsitem_cast<const GroupItem *>(item))
        return group->titles();
    return {};
}

bool contains(const std::vector<QGraphicsItem *> &list, const QGraphicsItem *item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

// A group left holding nothing is not kept: the steps that take it off the
// board, and each group above it that then holds nothing either, are added
// to `step`, innermost first. Call once the change has been made to the
// board (the groups in `emptied` that still hold something are left alone).
void dissolveEmptied(const std::vector<GroupItem *> &emptied, QGraphicsScene *scene, const GroupStepRefresh &refresh,
                     QUndoCommand *step)
{
    std::vector<QGraphicsItem *> going;
    const auto holdsNothingElse = [&going](const GroupItem *group) {
        const QList<QGraphicsItem *> members = group->childItems();
        return std::all_of(members.begin(), members.end(), [&going](QGraphicsItem *m) { return contains(going, m); });
    };
    for (GroupItem *start : emptied) {
        for (GroupItem *group = start; group && !contains(going, group) && holdsNothingElse(group);
             group = qgraphicsitem_cast<GroupItem *>(group->parentItem())) {
            going.push_back(group);
            new DeleteGroupCommand(group, scene, refresh, step);
        }
    }
}

// The items in the order they are stacked in their group, lowest first:
// taken out and put back in this order, they keep it.
void sortAsStacked(const GroupItem *group, std::vector<QGraphicsItem *> &items)
{
    const QList<QGraphicsItem *> stacked = group->childItems();
    std::stable_sort(items.begin(), items.end(), [&stacked](const QGraphicsItem *a, const QGraphicsItem *b) {
        return stacked.indexOf(a) < stacked.indexOf(b);
    });
}

GroupStepRefresh refreshOf(ImageCanvas &canvas)
{
    ImageCanvas *board = &canvas;
    return [board] {
        board->updateGizmo();
        board->renderNow();
    };
}

// Levels of groups from this item down: 0 for an item that is no group,
// 1 for a group that holds no group.
int groupLevels(const QGraphicsItem *item)
{
    if (!qgraphicsitem_cast<const GroupItem *>(item))
        return 0;
    int deepest = 0;
    for (const QGraphicsItem *child : item->childItems())
        deepest = std::max(deepest, groupLevels(child));
    return deepest + 1;
}

} // namespace

bool isGroupableSelection(const QGraphicsItem *item)
{
    if (!item)
        return false;
    if (!qgraphicsitem_cast<const MovableImageItem *>(item) && !qgraphicsitem_cast<const GroupItem *>(item))
        return false;
    const QGraphicsItem *parent = item->parentItem();
    if (!parent)
        return true;
    if (!qgraphicsitem_cast<const GroupItem *>(parent))
        return false;
    for (const QGraphicsItem *up = parent; up; up = up->parentItem()) {
        if (up->isSelected())
            return false; // the selected ancestor is grouped instead
    }
    return true;
}

void groupSelected(ImageCanvas &canvas)
{
    if (canvas.readOnlyBlocked())
        return;
    QGraphicsScene *scene = canvas.scene();
    std::vector<QGraphicsItem *> members;
    PerGroup oldGroups;
    const QList<QGraphicsItem *> selected = scene->selectedItems();
    for (QGraphicsItem *item : selected) {
        if (!isGroupableSelection(item) || contains(members, item))
            continue;
        members.push_back(item);
        auto *old = qgraphicsitem_cast<GroupItem *>(item->parentItem());
        if (!old)
            continue;
        oldGroups.remember(old, item);
        for (MovableTextItem *title : titlesOf(item)) {
            if (title->parentItem() != old || title->isSelected())
                continue;
            oldGroups.remember(old, title);
            if (!contains(members, title))
                members.push_back(title);
        }
    }
    if (members.empty())
        return;
    // A board holds groups at most this deep: a deeper one would be
    // flattened the next time the board is opened.
    int levels = 0;
    for (const QGraphicsItem *member : members)
        levels = std::max(levels, groupLevels(member));
    if (levels + 1 > TvxCodec::maxGroupDepth) {
        emit canvas.undoToastRequested(
            QCoreApplication::translate("ImageCanvas", "Groups nest at most %1 deep: these items were not grouped.")
                .arg(TvxCodec::maxGroupDepth));
        return;
    }
    const std::vector<QGraphicsItem *> chosen = members;
    for (QGraphicsItem *member : chosen) {
        for (MovableTextItem *title : titlesOf(member)) {
            if (!title->parentItem() && !contains(members, title))
                members.push_back(title);
        }
    }

    const GroupStepRefresh refresh = refreshOf(canvas);
    QUndoCommand *parent = nullptr;
    std::vector<GroupItem *> olds;
    if (!oldGroups.empty()) {
        parent = new QUndoCommand(QCoreApplication::translate("QObject", "Group Items"));
        for (auto &[old, items] : oldGroups.lists) {
            sortAsStacked(old, items);
            for (QGraphicsItem *item : items)
                old->removeItem(item);
            new RemoveItemsFromGroupCommand(old, items, refresh, parent);
            olds.push_back(old);
        }
    }

    auto *group = new GroupItem(&canvas);
    group->setBgColor(canvas.canvasSettings().groupColor);
    group->setCornerRadius(canvas.canvasSettings().groupCornerRadius);
    canvas.addGroupToScene(group);
    for (QGraphicsItem *member : members)
        group->addItem(member);
    group->refreshBounds();

    auto *create = new CreateGroupCommand(group, scene, refresh, parent);
    // Old groups left empty go, nested or not, once the members are in the
    // new one (taken out of a nested group, they passed through its holder).
    if (parent)
        dissolveEmptied(olds, scene, refresh, parent);
    canvas.pushUndo(parent ? parent : create);
    canvas.updateGizmo();
    canvas.renderNow();
}

void ungroupSelected(ImageCanvas &canvas)
{
    if (canvas.readOnlyBlocked())
        return;
    if (!canvas.canUngroup()) {
        releaseSelectedTitles(canvas);
        return;
    }
    QGraphicsScene *scene = canvas.scene();
    const GroupStepRefresh refresh = refreshOf(canvas);
    const QList<QGraphicsItem *> selected = scene->selectedItems();

    std::vector<GroupItem *> topLevel;
    for (QGraphicsItem *item : selected) {
        auto *group = qgraphicsitem_cast<GroupItem *>(item);
        if (group && !group->parentItem())
            topLevel.push_back(group);
    }
    for (GroupItem *group : topLevel)
        canvas.pushUndo(new DeleteGroupCommand(group, scene, refresh));

    // Nested groups before single items, each item taken once.
    PerGroup takenOut;
    const auto takeOut = [&takenOut](QGraphicsItem *item) {
        auto *parent = qgraphicsitem_cast<GroupItem *>(item->parentItem());
        if (!parent || takenOut.contains(item))
            return;
        takenOut.remember(parent, item);
        for (MovableTextItem *title : titlesOf(item)) {
            if (title->parentItem() == parent)
                takenOut.remember(parent, title);
        }
    };
    for (QGraphicsItem *item : selected) {
        if (qgraphicsitem_cast<GroupItem *>(item))
            takeOut(item);
    }
    for (QGraphicsItem *item : selected) {
        if (qgraphicsitem_cast<MovableImageItem *>(item))
            takeOut(item);
    }
    for (auto &[parent, items] : takenOut.lists) {
        sortAsStacked(parent, items);
        for (QGraphicsItem *item : items)
            parent->removeItem(item);
        if (!parent->childItems().isEmpty()) {
            canvas.pushUndo(new RemoveItemsFromGroupCommand(parent, items, refresh));
            continue;
        }
        // Its last members left: the frame goes in the same step.
        auto *step = new QUndoCommand(QCoreApplication::translate("QObject", "Remove from Group"));
        new RemoveItemsFromGroupCommand(parent, items, refresh, step);
        dissolveEmptied({parent}, scene, refresh, step);
        canvas.pushUndo(step);
    }
    canvas.updateGizmo();
    canvas.renderNow();
}

void dropIntoGroup(ImageCanvas &canvas, GroupItem *target)
{
    if (!target)
        return;
    std::vector<QGraphicsItem *> items;
    const QList<QGraphicsItem *> selected = canvas.scene()->selectedItems();
    for (QGraphicsItem *item : selected) {
        if (qgraphicsitem_cast<MovableImageItem *>(item) && !item->parentItem())
            items.push_back(item);
    }
    const std::vector<QGraphicsItem *> dropped = items;
    for (QGraphicsItem *item : dropped) {
        for (MovableTextItem *title : titlesOf(item)) {
            if (!title->parentItem() && !contains(items, title))
                items.push_back(title);
        }
    }
    if (items.empty())
        return;
    for (QGraphicsItem *item : items) {
        // The drag start was recorded in scene space; the move step recorded
        // after this one compares it with the position inside the group.
        auto *board = qgraphicsitem_cast<MovableImageItem *>(item);
        if (board && board->dragStartValid)
            board->dragStartPos = target->mapFromScene(board->dragStartPos);
        target->addItem(item);
    }
    canvas.pushUndo(new AddItemsToGroupCommand(target, std::move(items), refreshOf(canvas)));
    canvas.updateGizmo();
}

void releaseSelectedTitles(ImageCanvas &canvas)
{
    if (canvas.readOnlyBlocked())
        return;
    std::vector<DetachTitleCommand::Entry> entries;
    const QList<QGraphicsItem *> selected = canvas.scene()->selectedItems();
    for (QGraphicsItem *item : selected) {
        auto *text = qgraphicsitem_cast<MovableTextItem *>(item);
        if (text && text->isTitle() && text->titleParent())
            entries.push_back({text, text->titleParent(), text->titleOffset()});
    }
    if (entries.empty())
        return;
    canvas.pushUndo(new DetachTitleCommand(std::move(entries)));
}

} // namespace GroupOperations
