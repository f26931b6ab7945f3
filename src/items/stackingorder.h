// The items of a scene in the order they are stacked, children included.
//
// The board's scene keeps no item index, and without one
// QGraphicsScene::items() ignores the order it is asked for and lists the
// items as they were added. Whatever needs the stacking order (saving ranks,
// the order of stored records, "topmost first" lookups) asks here instead.
#pragma once

#include <QList>
#include <Qt>

class QGraphicsItem;
class QGraphicsScene;

// Every item of the scene, the lowest first (AscendingOrder) or the topmost
// first (DescendingOrder), as the scene draws them: siblings by z value, then
// by the order they were put under their parent; children right after their
// parent, except those that stack behind it, which come right before it.
// Top-level items with equal z keep the order in which they were added to the
// scene. Empty for a null scene.
QList<QGraphicsItem *> itemsInStackingOrder(const QGraphicsScene *scene, Qt::SortOrder order = Qt::AscendingOrder);
