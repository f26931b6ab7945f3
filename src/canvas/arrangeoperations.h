// Layout operations on the board's selection: stacking order, stacking pieces
// edge to edge, aligning, sorting into a block, matching sizes and resetting
// rotation. Each changes the items at once and records at most one undo step.
#pragma once

#include <QList>
#include <QPointF>
#include <QString>
#include <Qt>

#include <vector>

class ImageCanvas;
class QGraphicsItem;
class QGraphicsScene;

namespace ArrangeOperations {

// The selected board items (not groups) above every other board item, or
// below, keeping their mutual order.
void bringToFront(ImageCanvas &canvas);
void sendToBack(ImageCanvas &canvas);

// n ascending z values for new items that must sit directly above `item` and
// below every sibling that was above it.
QList<double> zSlotsAbove(const QGraphicsItem *item, int n);
// Sorts the list from bottom to top of the scene's stacking order; items not
// in the scene come first, equal entries keep their order.
void sortByStackingOrder(const QGraphicsScene *scene, std::vector<QGraphicsItem *> &items);

// direction is "Up", "Down", "Left" or "Right".
void stackSelected(ImageCanvas &canvas, const QString &direction);
void alignSelected(ImageCanvas &canvas, const QString &direction);
void sortSelected(ImageCanvas &canvas);
// Qt::Horizontal matches widths, Qt::Vertical heights.
void matchSelectedSize(ImageCanvas &canvas, Qt::Orientation orientation);
void resetRotation(ImageCanvas &canvas);

// The units that stack and align move: selected groups and board items that
// lie in no selected group, attached titles excepted, in selection order.
std::vector<QGraphicsItem *> collectArrangePieces(const QList<QGraphicsItem *> &selected);
// The position that moves the item by a scene-space offset, also inside
// rotated or scaled groups.
QPointF posForSceneDelta(const QGraphicsItem *item, const QPointF &offset);

} // namespace ArrangeOperations
