/*
 * Switches board items between hidden and shown in one pass over the scene and collects the ones
 * it touched; a missing scene gives an empty result.
 */
#include "edit/visibilitycontroller.h"

#include "items/movableimageitem.h"

#include <QGraphicsScene>

VisibilityController::Result VisibilityController::toggleVisibility(QGraphicsScene *scene)
{
    Result result;
    if (!scene)
        return result;
    const QList<QGraphicsItem *> selected = scene->selectedItems();
    if (!selected.isEmpty()) {
        for (QGraphicsItem *item : selected) {
            if (auto *board = qgraphicsitem_cast<MovableImageItem *>(item)) {
                // Qt deselects an item when it is hidden; the loop runs over its own list, so this
                // does not disturb it.
                board->setVisible(false);
                result.items.push_back(board);
            }
        }
        return result;
    }
    result.hide = false;
    const QList<QGraphicsItem *> all = scene->items();
    for (QGraphicsItem *item : all) {
        auto *board = qgraphicsitem_cast<MovableImageItem *>(item);
        if (!board || board->isVisible())
            continue;
        board->setVisible(true);
        // Must follow setVisible(true), because Qt refuses to select an invisible item.
        board->setSelected(true);
        result.items.push_back(board);
    }
    return result;
}
