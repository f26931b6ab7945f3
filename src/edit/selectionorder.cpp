/*
 * Keeps the selected items in the order they were picked, which the scene's own selection does not
 * give. Selection changes are compared with orderSet, the set of items known so far, and newcomers
 * are appended to ordered. While a rubber band is dragged those changes are ignored; the band
 * records the order in which it reached items, and finishing it merges that order in. Items must
 * be forgotten here when they go away, since raw pointers are held.
 */
#include "edit/selectionorder.h"

#include <QGraphicsItem>
#include <QGraphicsScene>

#include <algorithm>
#include <cmath>

namespace {

// Top to bottom, then along x in the given direction (+1 left to right).
void sortByPosition(std::vector<QGraphicsItem *> &items, int direction)
{
    std::sort(items.begin(), items.end(), [direction](const QGraphicsItem *a, const QGraphicsItem *b) {
        const QPointF pa = a->scenePos();
        const QPointF pb = b->scenePos();
        if (pa.y() != pb.y())
            return pa.y() < pb.y();
        // With direction -1, x values 10 and 50 compare as -10 and -50, so 50 comes first.
        return direction * pa.x() < direction * pb.x();
    });
}

} // namespace

SelectionOrder::SelectionOrder(QGraphicsScene *watched, QObject *parent)
    : QObject(parent)
    , scene(watched)
{
    if (scene)
        connect(scene, &QGraphicsScene::selectionChanged, this, &SelectionOrder::onSelectionChanged);
}

int SelectionOrder::indexOf(const QGraphicsItem *item) const
{
    const auto it = std::find(ordered.cbegin(), ordered.cend(), item);
    return it == ordered.cend() ? -1 : int(it - ordered.cbegin());
}

void SelectionOrder::onSelectionChanged()
{
    // The selection may change many times during the drag; rubberBandFinished() catches up once.
    if (bandActive)
        return;
    if (bandOrder.empty())
        sync();
    else
        syncWithRbOrder();
}

void SelectionOrder::rubberBandStarted()
{
    bandActive = true;
    bandSet.clear();
    bandOrder.clear();
    bandDirection = 1;
}

void SelectionOrder::rubberBandUpdated(QPointF start, QPointF current, const std::vector<QGraphicsItem *> &items)
{
    const double dx = current.x() - start.x();
    // A sideways offset of one pixel or less keeps the last direction, so a nearly vertical drag
    // does not flip it.
    if (std::abs(dx) > 1.0)
        bandDirection = dx > 0 ? 1 : -1;

    const QSet<QGraphicsItem *> now(items.cbegin(), items.cend());
    // An item the band leaves loses its place; if it is reached again it goes to the end.
    std::erase_if(bandOrder, [&now](QGraphicsItem *item) { return !now.contains(item); });
    bandSet.intersect(now);

    std::vector<QGraphicsItem *> entering;
    for (QGraphicsItem *item : items) {
        if (!bandSet.contains(item)) {
            entering.push_back(item);
            bandSet.insert(item);
        }
    }
    // Sorts just the items that entered in this update, so earlier arrivals keep their places.
    sortByPosition(entering, bandDirection);
    bandOrder.insert(bandOrder.end(), entering.cbegin(), entering.cend());
}

void SelectionOrder::rubberBandFinished()
{
    bandActive = false;
    syncWithRbOrder();
}

void SelectionOrder::forgetItem(const QGraphicsItem *item)
{
    // The containers hold non-const pointers; the item is only compared, not changed.
    auto *key = const_cast<QGraphicsItem *>(item);
    std::erase(ordered, key);
    orderSet.remove(key);
    std::erase(bandOrder, key);
    bandSet.remove(key);
}

void SelectionOrder::itemSelected(QGraphicsItem *item)
{
    // The short way below fits one item newly selected outside a band. Everything else takes the
    // full comparison with the scene.
    if (bandActive || !bandOrder.empty() || resortPending || !item || !item->isSelected()) {
        onSelectionChanged();
        return;
    }
    if (!orderSet.contains(item)) {
        ordered.push_back(item);
        orderSet.insert(item);
    }
}

// Drops deselected items from ordered and returns the new ones. With A, B, C ordered and B, C, D
// selected, ordered becomes B, C and D is returned. orderSet is left for the caller to replace.
std::vector<QGraphicsItem *> SelectionOrder::takeDifference(QSet<QGraphicsItem *> &selected)
{
    const QList<QGraphicsItem *> list = scene ? scene->selectedItems() : QList<QGraphicsItem *>();
    selected = QSet<QGraphicsItem *>(list.cbegin(), list.cend());
    std::erase_if(ordered, [&selected](QGraphicsItem *item) { return !selected.contains(item); });
    std::vector<QGraphicsItem *> added;
    for (QGraphicsItem *item : list) {
        if (!orderSet.contains(item))
            added.push_back(item);
    }
    return added;
}

void SelectionOrder::sync()
{
    QSet<QGraphicsItem *> selected;
    std::vector<QGraphicsItem *> added = takeDifference(selected);
    // Several items arriving at once have no picking order, and the scene lists them in none, so
    // position decides.
    if (added.size() > 1 || resortPending) {
        sortByPosition(added, 1);
        ordered.insert(ordered.end(), added.cbegin(), added.cend());
        // A pending resort gives up the picking order and puts the whole list in reading order.
        if (resortPending)
            sortByPosition(ordered, 1);
    } else if (added.size() == 1) {
        ordered.push_back(added.front());
    }
    orderSet = selected;
    resortPending = false;
}

void SelectionOrder::syncWithRbOrder()
{
    QSet<QGraphicsItem *> selected;
    std::vector<QGraphicsItem *> added = takeDifference(selected);
    if (!added.empty()) {
        const QSet<QGraphicsItem *> addedSet(added.cbegin(), added.cend());
        std::vector<QGraphicsItem *> rest;
        // The band gives the order, the scene decides what counts: with C, A in the band and A, C,
        // D added, C and A go in first and D follows.
        for (QGraphicsItem *item : bandOrder) {
            if (addedSet.contains(item))
                ordered.push_back(item);
        }
        for (QGraphicsItem *item : added) {
            if (!bandSet.contains(item))
                rest.push_back(item);
        }
        sortByPosition(rest, 1);
        ordered.insert(ordered.end(), rest.cbegin(), rest.cend());
    }
    orderSet = selected;
    // Sends the next selection change through sync() again.
    bandOrder.clear();
    bandSet.clear();
}
