/*
 * Fades items by pointer distance, working from the opacities recorded at the start. activate()
 * fills the list, update() may then run any number of times, and cancel() or confirm() empties it,
 * after which calls do nothing until the next activation.
 */
#include "edit/opacitycontroller.h"

#include "items/movableimageitem.h"

#include <QGraphicsScene>

#include <algorithm>
#include <cmath>

void OpacityController::activate(QGraphicsScene *scene, double x)
{
    items.clear();
    isActive = false;
    if (!scene)
        return;
    const QList<QGraphicsItem *> selected = scene->selectedItems();
    for (QGraphicsItem *candidate : selected) {
        if (auto *item = qgraphicsitem_cast<MovableImageItem *>(candidate))
            items.push_back({item, item->opacity()});
    }
    if (items.empty())
        return;
    startX = x;
    isActive = true;
}

void OpacityController::update(double x)
{
    if (!isActive)
        return;
    const double delta = (x - startX) / pixelsPerUnit;
    // Measured from the start, not from the last call, so clamping loses nothing when the pointer
    // comes back. From 0.5, 90 pixels right give 0.8 and 300 left give 0.01.
    for (const ItemState &state : items)
        state.item->setOpacity(std::clamp(state.startOpacity + delta, minOpacity, 1.0));
}

void OpacityController::cancel()
{
    if (!isActive)
        return;
    for (const ItemState &state : items)
        state.item->setOpacity(state.startOpacity);
    items.clear();
    isActive = false;
}

std::vector<OpacityController::Change> OpacityController::confirm()
{
    std::vector<Change> changes;
    if (!isActive)
        return changes;
    for (const ItemState &state : items) {
        const double now = state.item->opacity();
        if (std::abs(now - state.startOpacity) > 0.001)
            changes.push_back({state.item, state.startOpacity, now});
    }
    items.clear();
    isActive = false;
    return changes;
}

void OpacityController::forgetItem(const QGraphicsItem *item)
{
    // Compares addresses only. The fade stays active even when the list runs empty; confirm() then
    // returns no changes.
    std::erase_if(items, [item](const ItemState &state) { return state.item == item; });
}
