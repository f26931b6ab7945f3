/*
 * Answers each question by walking the scene's item lists afresh; nothing is cached and the scene
 * is left as it was. Two casts sort items into board items and groups, and the questions combine
 * that with the selected state, the parent chain and the item flags. The hit tests also need the
 * view's transform, since Qt uses it to find what lies under a point. Returned pointers still
 * belong to the scene and are valid only as long as their items live.
 */
#include "canvas/selectionqueries.h"

#include "annotate/drawitem.h"

#include "edit/selectionorder.h"
#include "items/groupitem.h"
#include "items/movableimageitem.h"
#include "items/stackingorder.h"
#include "text/movabletextitem.h"

#include <QGraphicsScene>

#include <algorithm>

namespace {

const MovableImageItem *asBoardItem(const QGraphicsItem *item)
{
    return qgraphicsitem_cast<const MovableImageItem *>(item);
}

bool isGroup(const QGraphicsItem *item)
{
    return qgraphicsitem_cast<const GroupItem *>(item) != nullptr;
}

// A board item or group can join a new group unless it sits inside a selected
// group, which would carry it anyway.
bool groupable(const QGraphicsItem *item)
{
    if (!asBoardItem(item) && !isGroup(item))
        return false;
    const QGraphicsItem *parent = item->parentItem();
    if (!parent)
        return true;
    // An item that hangs on something other than a group goes where that parent goes, so it cannot
    // join a group by itself.
    if (!isGroup(parent))
        return false;
    // Goes up the whole chain, not just to the parent. If selected group A holds unselected group
    // B and B holds a picture, the picture is refused because A carries it.
    for (const QGraphicsItem *ancestor = parent; ancestor; ancestor = ancestor->parentItem()) {
        if (ancestor->isSelected())
            return false;
    }
    return true;
}

bool movableOrSelectable(const QGraphicsItem *item)
{
    // Either flag is enough.
    return (item->flags() & (QGraphicsItem::ItemIsMovable | QGraphicsItem::ItemIsSelectable)) != 0;
}

} // namespace

namespace SelectionQueries {

bool hasSelection(const QGraphicsScene *scene)
{
    return !scene->selectedItems().isEmpty();
}

int selectionCount(const QGraphicsScene *scene)
{
    const QList<QGraphicsItem *> selected = scene->selectedItems();
    return int(std::count_if(selected.cbegin(), selected.cend(),
                             [](const QGraphicsItem *item) { return asBoardItem(item) != nullptr; }));
}

int selectedImageCount(const QGraphicsScene *scene)
{
    const QList<QGraphicsItem *> selected = scene->selectedItems();
    return int(std::count_if(selected.cbegin(), selected.cend(), [](const QGraphicsItem *item) {
        const MovableImageItem *board = asBoardItem(item);
        // An item without pixels counts in selectionCount but not here.
        return board && board->hasPixels();
    }));
}

bool canMergeItems(const QGraphicsScene *scene)
{
    // Groups do not count: one picture and one group give 1, which is too few. mergeSelectedItems
    // applies the same minimum.
    return selectionCount(scene) > 1;
}

bool canGroup(const QGraphicsScene *scene)
{
    const QList<QGraphicsItem *> selected = scene->selectedItems();
    // One fitting item is enough; there is no minimum of two.
    return std::any_of(selected.cbegin(), selected.cend(), groupable);
}

bool canUngroup(const QGraphicsScene *scene)
{
    const QList<QGraphicsItem *> selected = scene->selectedItems();
    return std::any_of(selected.cbegin(), selected.cend(), [](const QGraphicsItem *item) {
        // Besides a group itself, a board item directly inside one qualifies, even while its group
        // is not selected.
        return isGroup(item) || (asBoardItem(item) && item->parentItem() && isGroup(item->parentItem()));
    });
}

bool canSeparateImages(const QGraphicsScene *scene)
{
    const QList<QGraphicsItem *> selected = scene->selectedItems();
    // Counts everything selected, groups too, so a picture together with a group is refused.
    if (selected.size() != 1)
        return false;
    const MovableImageItem *board = asBoardItem(selected.front());
    return board && board->isStillPicture();
}

bool hasItems(const QGraphicsScene *scene)
{
    const QList<QGraphicsItem *> items = scene->items();
    // The list covers the whole scene, so a board with nothing but hidden items still has items.
    return std::any_of(items.cbegin(), items.cend(),
                       [](const QGraphicsItem *item) { return asBoardItem(item) != nullptr; });
}

bool isStrokeSelection(const QGraphicsScene *scene)
{
    const QList<QGraphicsItem *> selected = scene->selectedItems();
    // all_of is true for an empty list, so without this test an empty selection would pass for
    // strokes.
    if (selected.isEmpty())
        return false;
    return std::all_of(selected.cbegin(), selected.cend(), [](const QGraphicsItem *item) {
        const MovableImageItem *board = asBoardItem(item);
        return board && board->isDrawItem();
    });
}

std::vector<GroupItem *> sceneGroups(const QGraphicsScene *scene)
{
    std::vector<GroupItem *> groups;
    const auto collect = [&groups](const QList<QGraphicsItem *> &items) {
        // Clearing first lets the second pass replace the unsorted result instead of adding the
        // same groups again.
        groups.clear();
        for (QGraphicsItem *item : items) {
            if (auto *group = qgraphicsitem_cast<GroupItem *>(item))
                groups.push_back(group);
        }
    };
    // Hover asks on every pointer move: sort the board only when there is an
    // order among groups to find.
    collect(scene->items());
    // With no group or one, both passes would give the same list. With two or more the result runs
    // from the topmost group down.
    if (groups.size() > 1)
        collect(itemsInStackingOrder(scene, Qt::DescendingOrder));
    return groups;
}

double nextTopZValue(const QGraphicsScene *scene)
{
    // Starting at 0 gives the lower bound: values of -5 and -2 yield 1, values of 3 and 7 yield 8.
    // Group frames are not considered.
    double top = 0.0;
    const QList<QGraphicsItem *> items = scene->items();
    for (const QGraphicsItem *item : items) {
        if (asBoardItem(item))
            top = std::max(top, item->zValue());
    }
    return top + 1.0;
}

QList<QGraphicsItem *> selectedInOrder(const QGraphicsScene *scene, const SelectionOrder &order)
{
    const std::vector<QGraphicsItem *> &ordered = order.order();
    QList<QGraphicsItem *> items;
    items.reserve(qsizetype(ordered.size()));
    // The order may hold items that are no longer selected, hence the test. Its pointers are
    // dereferenced, so they must belong to live items.
    for (QGraphicsItem *item : ordered) {
        if (item->isSelected())
            items.append(item);
    }
    // Anything selected that the order has not seen yet comes last.
    const QList<QGraphicsItem *> selected = scene->selectedItems();
    for (QGraphicsItem *item : selected) {
        // Keeps an item the order already supplied from appearing twice.
        if (!items.contains(item))
            items.append(item);
    }
    return items;
}

bool interactiveItemAt(const QGraphicsScene *scene, const QPointF &scenePos, const QTransform &viewTransform)
{
    // Keeps group frames from stealing a press meant for an item.
    const QList<QGraphicsItem *> hits =
        scene->items(scenePos, Qt::IntersectsItemShape, Qt::DescendingOrder, viewTransform);
    // Looks through all the hits, so an item is found even when a group frame lies above it.
    return std::any_of(hits.cbegin(), hits.cend(), [](const QGraphicsItem *item) {
        return item->isVisible() && !isGroup(item) && movableOrSelectable(item);
    });
}

bool clickLandsOnItem(const QGraphicsScene *scene, const QPointF &scenePos, const QTransform &viewTransform,
                      bool groupMarqueeMode)
{
    // What the view's own press would grab.
    const QList<QGraphicsItem *> hits =
        scene->items(scenePos, Qt::IntersectsItemShape, Qt::DescendingOrder, viewTransform);
    for (const QGraphicsItem *item : hits) {
        // An item that takes no mouse button lets the press through, so the search goes on with
        // what lies below.
        if (!item->isVisible() || item->acceptedMouseButtons() == Qt::NoButton)
            continue;
        if (groupMarqueeMode && isGroup(item))
            continue;
        // A stroke is hit on its line, not anywhere in its box.
        if (const auto *stroke = qgraphicsitem_cast<const DrawItem *>(item);
            stroke && !stroke->strokeShape().contains(stroke->mapFromScene(scenePos)))
            continue;
        // The first hit that passes the tests above and can be moved or selected decides; other
        // hits do not block the ones beneath them.
        if (movableOrSelectable(item))
            return true;
    }
    return false;
}

bool parentIsSelectedGroup(const QGraphicsItem *item)
{
    const QGraphicsItem *parent = item->parentItem();
    return parent && parent->isSelected() && isGroup(parent);
}

bool isTitleOfSelected(const QGraphicsItem *item)
{
    const auto *text = qgraphicsitem_cast<const MovableTextItem *>(item);
    if (!text || !text->isTitle())
        return false;
    const QGraphicsItem *image = text->parentImage();
    const QGraphicsItem *group = text->parentGroup();
    // A title belongs to a picture or to a group, and either one being selected is enough.
    return (image && image->isSelected()) || (group && group->isSelected());
}

} // namespace SelectionQueries
