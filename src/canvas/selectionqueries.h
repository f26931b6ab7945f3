// Questions about the board items of a scene and their selection. Free
// functions, so that tools, menus and tests can ask them of any scene.
#pragma once

#include <QList>

#include <vector>

class GroupItem;
class QGraphicsItem;
class QGraphicsScene;
class QPointF;
class QTransform;
class SelectionOrder;

namespace SelectionQueries {

bool hasSelection(const QGraphicsScene *scene);
// Selected board items (pictures, texts, strokes; not groups).
int selectionCount(const QGraphicsScene *scene);
// Selected board items that are not text.
int selectedImageCount(const QGraphicsScene *scene);
bool canMergeItems(const QGraphicsScene *scene);
bool canGroup(const QGraphicsScene *scene);
bool canUngroup(const QGraphicsScene *scene);
bool canSeparateImages(const QGraphicsScene *scene);
bool hasItems(const QGraphicsScene *scene);
bool isStrokeSelection(const QGraphicsScene *scene);
std::vector<GroupItem *> sceneGroups(const QGraphicsScene *scene);
// One above the topmost board item, at least 1.
double nextTopZValue(const QGraphicsScene *scene);
// The selection in the order the user made it; what the order has not seen
// yet comes last.
QList<QGraphicsItem *> selectedInOrder(const QGraphicsScene *scene, const SelectionOrder &order);
// Items that follow a selected parent and so never move on their own when
// the selection moves: members of a selected group frame, and titles of a
// selected picture or group.
bool parentIsSelectedGroup(const QGraphicsItem *item);
bool isTitleOfSelected(const QGraphicsItem *item);

// Hit tests at a scene point of a view (its viewport transform): a visible
// item that moves or selects and is no group frame lies there; the view's own
// press would grab an item (group frames do not count in the in-group marquee
// mode).
bool interactiveItemAt(const QGraphicsScene *scene, const QPointF &scenePos, const QTransform &viewTransform);
bool clickLandsOnItem(const QGraphicsScene *scene, const QPointF &scenePos, const QTransform &viewTransform,
                      bool groupMarqueeMode);

} // namespace SelectionQueries
