// Deep copies of board items for the clipboard, pastes and Duplicate. A clone
// has a fresh uuid, no parent item, no titles and no title parent, is in no
// scene, and shares pixels, bytes and frames with its source (Qt's implicit
// sharing). Position, rotation, scale, opacity and z are the caller's to set.
#pragma once

#include <QPointF>

#include <map>
#include <vector>

class BoardHost;
class GroupHost;
class GroupItem;
class MovableImageItem;
class MovableTextItem;
class QGraphicsItem;

namespace ItemClone {

// Source item or group of a cloned tree -> its clone.
using CloneMap = std::map<QGraphicsItem *, QGraphicsItem *>;

// One item of any kind, by its dynamic type; the caller owns the clone.
MovableImageItem *cloneItem(const MovableImageItem *item);

// The group with clones of everything inside it (positions relative to their
// group kept), its colour, corner radius and extents; not in a scene, no
// titles. Every source group and item of the tree is entered into `map`.
GroupItem *cloneGroupTree(const GroupItem *source, GroupHost *host, CloneMap &map);

// The titles attached to a picture or a group; null for anything else.
const std::vector<MovableTextItem *> *companionTitlesOf(const QGraphicsItem *item);

// A clone of `title` placed at its scene position plus `delta`, put on the
// board and, with a parent, attached to it at `offset`.
MovableTextItem *materializeCompanionTitle(const MovableTextItem *title, QGraphicsItem *newParent, QPointF offset,
                                           QPointF delta, BoardHost *board);

// A title grouped together with its parent is cloned with the tree like any
// member. When both `title` and `parent` are keys of `map`, attaches the
// title's clone to the parent's clone at `offset` and returns true.
bool attachMemberTitle(const CloneMap &map, QGraphicsItem *title, QGraphicsItem *parent, QPointF offset);

// Every board item below the group, depth first, children in stacking order;
// appended to `out`.
void collectDescendantImages(const GroupItem *group, std::vector<MovableImageItem *> &out);

// Gives `target` the place of `source` as seen in the scene: scene position,
// and rotation and scale combined over all of the source's groups.
void placeAtSceneOf(QGraphicsItem *target, const QGraphicsItem *source);

} // namespace ItemClone
