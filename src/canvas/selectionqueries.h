// Questions about the board items of a scene and their selection. Free
// functions, so that tools, menus and tests can ask them of any scene.
#pragma once

#include <vector>

class GroupItem;
class QGraphicsScene;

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

} // namespace SelectionQueries
