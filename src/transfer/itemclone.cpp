/*
 * Builds independent copies of board items and whole group trees, then joins titles to them.
 * cloneGroupTree walks a tree recursively, hands each board item to cloneItem and records source
 * and clone in one map shared by all levels. Titles are not joined during that walk:
 * attachMemberTitle needs both map entries, and a title's parent may be cloned after the title. A
 * title outside the tree goes through materializeCompanionTitle instead.
 */
#include "transfer/itemclone.h"

#include "annotate/annotationitem.h"
#include "annotate/drawitem.h"
#include "edit/boardhost.h"
#include "items/animatedimageitem.h"
#include "items/groupitem.h"
#include "items/movableimageitem.h"
#include "text/movabletextitem.h"
#include "text/tableitem.h"

namespace ItemClone {

// Whatever matches none of the casts, or is animated without being an AnimatedImageItem, is copied
// as a plain picture. `item` must not be null.
MovableImageItem *cloneItem(const MovableImageItem *item)
{
    if (const auto *text = qgraphicsitem_cast<const MovableTextItem *>(item))
        return new MovableTextItem(*text);
    if (const auto *stroke = qgraphicsitem_cast<const DrawItem *>(item))
        return new DrawItem(*stroke);
    if (const auto *shape = qgraphicsitem_cast<const AnnotationItem *>(item))
        return new AnnotationItem(*shape);
    if (const auto *table = qgraphicsitem_cast<const TableItem *>(item))
        return new TableItem(*table);
    // A single-frame animation is a still picture as far as a copy goes.
    if (item->isAnimated()) {
        if (const auto *animated = qgraphicsitem_cast<const AnimatedImageItem *>(item))
            return new AnimatedImageItem(*animated);
    }
    return new MovableImageItem(*item);
}

GroupItem *cloneGroupTree(const GroupItem *source, GroupHost *host, CloneMap &map)
{
    auto *group = new GroupItem(host, nullptr);
    group->setBgColor(source->backgroundColor());
    group->setCornerRadius(source->radius());
    // The map's keys are non-const pointers, hence the cast; the source itself is not changed.
    map[const_cast<GroupItem *>(source)] = group;
    const QList<QGraphicsItem *> children = source->childItems();
    for (QGraphicsItem *child : children) {
        QGraphicsItem *clone = nullptr;
        if (const auto *nested = qgraphicsitem_cast<const GroupItem *>(child)) {
            clone = cloneGroupTree(nested, host, map);
        } else if (const auto *board = qgraphicsitem_cast<const MovableImageItem *>(child)) {
            clone = cloneItem(board);
            map[child] = clone;
        } else {
            continue;
        }
        // Position is local to the parent and setParentItem leaves it alone, so a child at (10,
        // 20) in its group stands at (10, 20) in the clone. The outermost group is given no place
        // here.
        clone->setPos(child->pos());
        clone->setRotation(child->rotation());
        clone->setScale(child->scale());
        clone->setOpacity(child->opacity());
        clone->setZValue(child->zValue());
        clone->setParentItem(group);
    }
    group->setExtents(source->extentsRect());
    return group;
}

const std::vector<MovableTextItem *> *companionTitlesOf(const QGraphicsItem *item)
{
    if (const auto *board = qgraphicsitem_cast<const MovableImageItem *>(item))
        return &board->titleItems;
    if (const auto *group = qgraphicsitem_cast<const GroupItem *>(item))
        return &group->titles();
    return nullptr;
}

MovableTextItem *materializeCompanionTitle(const MovableTextItem *title, QGraphicsItem *newParent, QPointF offset,
                                           QPointF delta, BoardHost *board)
{
    auto *clone = static_cast<MovableTextItem *>(cloneItem(title));
    // The clone has no parent item, so this is a scene position: a title at (100, 50) with delta
    // (20, 20) lands at (120, 70).
    clone->setPos(title->scenePos() + delta);
    clone->setRotation(title->rotation());
    clone->setScale(title->scale());
    clone->setOpacity(title->opacity());
    clone->setZValue(title->zValue());
    board->addItemToScene(clone);
    if (newParent) {
        clone->setTitleParent(newParent);
        clone->setTitleOffset(offset);
        clone->updateFromParent();
    }
    return clone;
}

bool attachMemberTitle(const CloneMap &map, QGraphicsItem *title, QGraphicsItem *parent, QPointF offset)
{
    const auto titleClone = map.find(title);
    const auto parentClone = map.find(parent);
    if (titleClone == map.end() || parentClone == map.end())
        return false;
    auto *clone = qgraphicsitem_cast<MovableTextItem *>(titleClone->second);
    if (!clone)
        return false;
    clone->setTitleParent(parentClone->second);
    clone->setTitleOffset(offset);
    clone->updateFromParent();
    return true;
}

// `out` is not cleared first; nested groups contribute their contents, not themselves.
void collectDescendantImages(const GroupItem *group, std::vector<MovableImageItem *> &out)
{
    const QList<QGraphicsItem *> children = group->childItems();
    for (QGraphicsItem *child : children) {
        if (const auto *nested = qgraphicsitem_cast<const GroupItem *>(child))
            collectDescendantImages(nested, out);
        else if (auto *board = qgraphicsitem_cast<MovableImageItem *>(child))
            out.push_back(board);
    }
}

// Rotations add up and scales multiply along the parent chain: 10 degrees at scale 2 inside a
// group at 30 degrees and scale 0.5 gives 40 degrees at scale 1. The target must have no parent
// item, or setPos would take the scene point as a local one.
void placeAtSceneOf(QGraphicsItem *target, const QGraphicsItem *source)
{
    double rotation = source->rotation();
    double scale = source->scale();
    for (const QGraphicsItem *p = source->parentItem(); p; p = p->parentItem()) {
        rotation += p->rotation();
        scale *= p->scale();
    }
    target->setPos(source->scenePos());
    target->setRotation(rotation);
    target->setScale(scale);
}

} // namespace ItemClone
