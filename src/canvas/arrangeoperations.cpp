/*
 * Restacks, stacks, aligns, packs, resizes and unrotates the selected pieces of a board, each as
 * one undo step. Every operation first asks whether the board is locked, then gathers its items
 * and works out new values, skipping most items that would not change. Distances are computed in
 * scene coordinates and turned into item positions by posForSceneDelta(), since a piece may lie
 * inside a group. The new values are set on the items before the command with the old and new
 * values is pushed, and views are refreshed after that.
 */
#include "canvas/arrangeoperations.h"

#include "canvas/canvasappearance.h"
#include "canvas/imagecanvas.h"
#include "edit/aligncommand.h"
#include "edit/movecommand.h"
#include "edit/titlegrouphelper.h"
#include "edit/transformcommand.h"
#include "edit/zordercommand.h"
#include "items/groupitem.h"
#include "items/movableimageitem.h"
#include "items/skylinepacker.h"
#include "items/stackingorder.h"
#include "text/movabletextitem.h"

#include <QCoreApplication>
#include <QGraphicsScene>
#include <QHash>

#include <algorithm>
#include <cmath>
#include <limits>

namespace ArrangeOperations {

namespace {

// Serves as an absolute limit for moves and angles, and as a fraction of the z value in
// zSlotsAbove().
constexpr double Epsilon = 1e-12;

bool isAttachedTitle(const QGraphicsItem *item)
{
    const auto *text = qgraphicsitem_cast<const MovableTextItem *>(item);
    return text && text->isTitle();
}

// Refreshes nested groups first, so that each frame holds its members' frames.
void refreshGroupTree(GroupItem *group)
{
    const QList<QGraphicsItem *> children = group->childItems();
    for (QGraphicsItem *child : children) {
        if (auto *inner = qgraphicsitem_cast<GroupItem *>(child))
            refreshGroupTree(inner);
    }
    // Comes after the recursion, because this frame is built from the children's frames.
    group->refreshBounds();
}

// One side is enough: a group frame of 40 by 0 still counts, and only 0 by 0 is treated as empty.
bool hasExtents(const GroupItem *group)
{
    const QRectF &extents = group->extentsRect();
    return extents.width() != 0.0 || extents.height() != 0.0;
}

// Stacking passes true, so that titles keep their room; aligning passes false, so that the pieces
// themselves line up and not their titles.
QRectF pieceBounds(const QGraphicsItem *item, bool withTitles)
{
    if (const auto *board = qgraphicsitem_cast<const MovableImageItem *>(item))
        return withTitles ? TitleGroupHelper::boundsWithTitles(board) : board->sceneBoundingRect();
    QRectF bounds = item->sceneBoundingRect();
    if (const auto *group = qgraphicsitem_cast<const GroupItem *>(item); group && withTitles) {
        for (const MovableTextItem *title : group->titles())
            bounds = bounds.united(title->sceneBoundingRect());
    }
    return bounds;
}

bool isBoardOrGroup(const QGraphicsItem *item)
{
    return qgraphicsitem_cast<const MovableImageItem *>(item) || qgraphicsitem_cast<const GroupItem *>(item);
}

// The edges of a rectangle along the axis of a stack or an alignment.
struct Axis
{
    bool vertical = false;

    double nearEdge(const QRectF &r) const { return vertical ? r.top() : r.left(); }
    double farEdge(const QRectF &r) const { return vertical ? r.bottom() : r.right(); }
    // Whether two rectangles share a stretch of positive length across the axis.
    bool overlapAcross(const QRectF &a, const QRectF &b) const
    {
        // Touching is not overlapping: spans 0 to 10 and 10 to 20 give 10 - 10 = 0, so neither
        // blocks the other.
        if (vertical)
            return std::min(a.right(), b.right()) - std::max(a.left(), b.left()) > 0.0;
        return std::min(a.bottom(), b.bottom()) - std::max(a.top(), b.top()) > 0.0;
    }
    QPointF offset(double delta) const { return vertical ? QPointF(0, delta) : QPointF(delta, 0); }
};

// What a lone piece stacks against: the visible, unselected items and groups
// outside it.
std::vector<QRectF> obstaclesFor(QGraphicsScene *scene, QGraphicsItem *piece)
{
    std::vector<QRectF> rects;
    const QList<QGraphicsItem *> all = scene->items();
    for (QGraphicsItem *item : all) {
        if (item == piece || !item->isVisible() || item->isSelected())
            continue;
        if (auto *board = qgraphicsitem_cast<MovableImageItem *>(item)) {
            // What lies inside the piece moves with it and cannot block it. Attached titles are
            // already part of their owner's bounds.
            if (piece->isAncestorOf(board) || isAttachedTitle(board))
                continue;
            rects.push_back(TitleGroupHelper::boundsWithTitles(board));
            continue;
        }
        auto *group = qgraphicsitem_cast<GroupItem *>(item);
        // A group around the piece is left out because its frame encloses the piece and would
        // always stand in the way; the other members of that group still count on their own.
        if (!group || group->isAncestorOf(piece) || piece->isAncestorOf(group))
            continue;
        // Refreshing an outermost group also refreshes the groups nested in it.
        if (!group->parentItem())
            refreshGroupTree(group);
        if (hasExtents(group))
            rects.push_back(pieceBounds(group, true));
    }
    return rects;
}

void pushAlign(ImageCanvas &canvas, std::vector<AlignCommand::Entry> entries, const QString &direction,
               const QString &title)
{
    // The positions are applied while the entries are still here; the command takes them over
    // right after.
    for (const AlignCommand::Entry &entry : entries)
        AlignCommand::applyPos(entry.item, entry.newPos);
    auto *step = new AlignCommand(&canvas, std::move(entries), direction);
    // An empty title leaves the text the command gave itself.
    if (!title.isEmpty())
        step->setText(title);
    canvas.pushUndo(step);
    canvas.updateGizmo();
}

std::vector<MovableImageItem *> selectedBoardItems(const QGraphicsScene *scene)
{
    std::vector<MovableImageItem *> items;
    const QList<QGraphicsItem *> selected = scene->selectedItems();
    for (QGraphicsItem *item : selected) {
        if (auto *board = qgraphicsitem_cast<MovableImageItem *>(item))
            items.push_back(board);
    }
    return items;
}

void restack(ImageCanvas &canvas, bool toFront)
{
    if (canvas.readOnlyBlocked() || !canvas.hasSelection())
        return;
    // Starts at the opposite extreme, so that the first item found replaces it. The search covers
    // all board items, the selected ones too.
    double edge = toFront ? std::numeric_limits<double>::lowest() : std::numeric_limits<double>::max();
    const QList<QGraphicsItem *> all = canvas.scene()->items();
    for (const QGraphicsItem *item : all) {
        if (qgraphicsitem_cast<const MovableImageItem *>(item))
            edge = toFront ? std::max(edge, item->zValue()) : std::min(edge, item->zValue());
    }
    std::vector<MovableImageItem *> moving = selectedBoardItems(canvas.scene());
    // Items are handed their new z in this order, which keeps their order among themselves. To the
    // front with z 0, 3, 5 and the first two selected: the edge is 5, so 0 becomes 6 and 3 becomes
    // 7. To the back the order is reversed: with 3 and 5 selected, 5 becomes -1 and 3 becomes -2.
    std::stable_sort(moving.begin(), moving.end(), [toFront](const auto *a, const auto *b) {
        return toFront ? a->zValue() < b->zValue() : a->zValue() > b->zValue();
    });
    std::vector<ZOrderCommand::Entry> entries;
    double step = 1.0;
    for (MovableImageItem *item : moving) {
        const double z = toFront ? edge + step : edge - step;
        step += 1.0;
        // The new z lies beyond the edge, so even an item already in front gets a higher one. Both
        // are equal only when the values are so large that adding the step is lost to rounding.
        if (z == item->zValue())
            continue;
        entries.push_back({item, item->zValue(), z});
        item->setZValue(z);
    }
    if (entries.empty())
        return;
    canvas.pushUndo(new ZOrderCommand(std::move(entries)));
    canvas.renderNow();
}

} // namespace

void bringToFront(ImageCanvas &canvas)
{
    restack(canvas, true);
}

void sendToBack(ImageCanvas &canvas)
{
    restack(canvas, false);
}

QList<double> zSlotsAbove(const QGraphicsItem *item, int n)
{
    QList<double> values;
    if (n <= 0 || !item)
        return values;
    const double z = item->zValue();
    const QGraphicsItem *parent = item->parentItem();
    QList<QGraphicsItem *> siblings;
    if (parent)
        siblings = parent->childItems();
    else if (item->scene())
        siblings = item->scene()->items();
    double next = std::numeric_limits<double>::infinity();
    for (const QGraphicsItem *sibling : std::as_const(siblings)) {
        // The scene lists nested items too, but z values are only comparable between items of the
        // same parent.
        if (sibling == item || sibling->parentItem() != parent)
            continue;
        if (sibling->zValue() > z)
            next = std::min(next, sibling->zValue());
    }
    values.reserve(n);
    if (std::isinf(next)) {
        for (int i = 1; i <= n; ++i)
            values.append(z + i);
        return values;
    }
    const double step = (next - z) / (n + 1);
    // When the gap is too narrow to divide reliably, all values fall back to the item's own z, and
    // the order among equals is left to the scene. At z 0 the limit is 0, so any gap is divided.
    for (int i = 1; i <= n; ++i)
        values.append(step <= std::abs(z) * Epsilon ? z : z + i * step);
    return values;
}

// Sorts from bottom to top. Without a scene the order stays as it is.
void sortByStackingOrder(const QGraphicsScene *scene, std::vector<QGraphicsItem *> &items)
{
    if (items.size() < 2 || !scene)
        return;
    QHash<const QGraphicsItem *, int> index;
    // Not scene->items(): without an index it lists items as they arrived.
    const QList<QGraphicsItem *> all = itemsInStackingOrder(scene, Qt::AscendingOrder);
    for (int i = 0; i < all.size(); ++i)
        index.insert(all.at(i), i);
    // The hash spares a search of the whole scene list at each comparison. Items that are not in
    // the scene get -1 and so come first, in the order they were given.
    std::stable_sort(items.begin(), items.end(),
                     [&index](const auto *a, const auto *b) { return index.value(a, -1) < index.value(b, -1); });
}

// Reduces a selection to the pieces that move on their own: board items and groups, without
// attached titles.
std::vector<QGraphicsItem *> collectArrangePieces(const QList<QGraphicsItem *> &selected)
{
    std::vector<QGraphicsItem *> pieces;
    for (QGraphicsItem *item : selected) {
        if (!isBoardOrGroup(item) || isAttachedTitle(item))
            continue;
        bool insideSelectedGroup = false;
        // Walks up the whole chain, since the selected group may be several levels above. Such a
        // member already moves with its group and would be shifted twice; a member of an
        // unselected group remains a piece.
        for (QGraphicsItem *up = item->parentItem(); up; up = up->parentItem()) {
            if (up->isSelected() && qgraphicsitem_cast<GroupItem *>(up)) {
                insideSelectedGroup = true;
                break;
            }
        }
        if (insideSelectedGroup)
            continue;
        if (auto *group = qgraphicsitem_cast<GroupItem *>(item)) {
            // The frame may be out of date, so it is refreshed before it is measured. A group
            // without extents has no edge to arrange by.
            refreshGroupTree(group);
            if (!hasExtents(group))
                continue;
        }
        pieces.push_back(item);
    }
    return pieces;
}

// Gives the position, in the parent's coordinates, that moves the item by the offset in the scene.
// Subtracting two mapped points cancels the parent's own position and leaves its scale and
// rotation: under a parent at x 100 with scale 2, scene x 120 and 130 map to 10 and 15, so an
// offset of 10 adds 5.
QPointF posForSceneDelta(const QGraphicsItem *item, const QPointF &offset)
{
    const QGraphicsItem *parent = item->parentItem();
    if (!parent)
        return item->pos() + offset;
    const QPointF scenePos = item->scenePos();
    return item->pos() + (parent->mapFromScene(scenePos + offset) - parent->mapFromScene(scenePos));
}

// Pushes pieces together in a direction, or apart when some overlap. Each piece goes to the anchor
// edge unless a rectangle already placed in its row or column stops it earlier, and it then keeps
// the preferred spacing from that one. Titles count as part of a piece.
void stackSelected(ImageCanvas &canvas, const QString &direction)
{
    if (canvas.readOnlyBlocked())
        return;
    const std::vector<QGraphicsItem *> pieces = collectArrangePieces(canvas.scene()->selectedItems());
    if (pieces.empty())
        return;
    const Axis axis{direction == QLatin1String("Up") || direction == QLatin1String("Down")};
    const bool towardStart = direction == QLatin1String("Up") || direction == QLatin1String("Left");
    const double spacing = canvas.layoutPreferences().spacing;

    struct Piece
    {
        QGraphicsItem *item;
        QRectF rect;
    };
    std::vector<Piece> sorted;
    for (QGraphicsItem *item : pieces)
        sorted.push_back({item, pieceBounds(item, true)});
    bool overlapping = false;
    for (size_t i = 0; i < sorted.size() && !overlapping; ++i) {
        for (size_t j = i + 1; j < sorted.size(); ++j) {
            // A single overlapping pair switches the whole selection to spreading.
            if (sorted[i].rect.intersects(sorted[j].rect)) {
                overlapping = true;
                break;
            }
        }
    }
    // Separate pieces gather toward the direction; overlapping ones spread out
    // in it.
    const bool far = overlapping ? towardStart : !towardStart;
    // The piece nearest the anchor edge comes first, as each later one is placed against those
    // before it. Left with separate pieces at 0 to 10 and 50 to 60 and spacing 5: the first stays,
    // the second moves to 15. Left with overlapping pieces at 0 to 10 and 5 to 20: the anchor is
    // the right edge 20, the second stays, and the first ends at 0, spanning -10 to 0.
    std::stable_sort(sorted.begin(), sorted.end(), [&](const Piece &a, const Piece &b) {
        return far ? axis.farEdge(a.rect) > axis.farEdge(b.rect) : axis.nearEdge(a.rect) < axis.nearEdge(b.rect);
    });

    std::vector<QRectF> placed;
    double anchor = 0.0;
    if (sorted.size() == 1) {
        // A lone piece has no partner to give an anchor, so it starts from infinity and only
        // obstacles can bring the target down to a real position.
        anchor = far ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
        const QRectF &rect = sorted.front().rect;
        for (const QRectF &other : obstaclesFor(canvas.scene(), sorted.front().item)) {
            // Keeps obstacles ahead of the piece or overlapping it, and drops those wholly behind.
            // Going left, a piece at 100 to 120 with obstacles at 0 to 10 and 30 to 50 and spacing
            // 5 stops at 55, beside the nearer one.
            const bool reaches =
                far ? axis.farEdge(other) > axis.nearEdge(rect) : axis.nearEdge(other) < axis.farEdge(rect);
            if (reaches)
                placed.push_back(other);
        }
    } else {
        anchor = far ? axis.farEdge(sorted.front().rect) : axis.nearEdge(sorted.front().rect);
    }

    std::vector<AlignCommand::Entry> entries;
    for (const Piece &piece : sorted) {
        double target = anchor;
        for (const QRectF &other : placed) {
            if (!axis.overlapAcross(other, piece.rect))
                continue;
            target = far ? std::min(target, axis.nearEdge(other) - spacing)
                         : std::max(target, axis.farEdge(other) + spacing);
        }
        // Only a lone piece with nothing in its way gets here; it stays where it is.
        if (std::isinf(target))
            continue;
        const double delta = target - (far ? axis.farEdge(piece.rect) : axis.nearEdge(piece.rect));
        const QPointF offset = axis.offset(delta);
        // Recorded before the check for a move, because a piece that stays in place must still
        // stop the later ones.
        placed.push_back(piece.rect.translated(offset));
        if (std::abs(delta) <= Epsilon)
            continue;
        entries.push_back({piece.item, piece.item->pos(), posForSceneDelta(piece.item, offset)});
    }
    if (!entries.empty())
        pushAlign(canvas, std::move(entries), direction, QString());
}

// Moves every piece to the outermost edge found among them, so at least one piece stays put.
// Aligning right with right edges at 40, 90 and 70 gives the target 90 and moves of 50, 0 and 20.
void alignSelected(ImageCanvas &canvas, const QString &direction)
{
    if (canvas.readOnlyBlocked())
        return;
    const std::vector<QGraphicsItem *> pieces = collectArrangePieces(canvas.scene()->selectedItems());
    if (pieces.size() < 2)
        return;
    const Axis axis{direction == QLatin1String("Up") || direction == QLatin1String("Down")};
    const bool far = direction == QLatin1String("Down") || direction == QLatin1String("Right");
    const auto edgeOf = [&](const QRectF &r) { return far ? axis.farEdge(r) : axis.nearEdge(r); };

    std::vector<QRectF> rects;
    for (QGraphicsItem *piece : pieces)
        rects.push_back(pieceBounds(piece, false));
    double target = edgeOf(rects.front());
    for (const QRectF &rect : rects)
        target = far ? std::max(target, edgeOf(rect)) : std::min(target, edgeOf(rect));

    std::vector<AlignCommand::Entry> entries;
    for (size_t i = 0; i < pieces.size(); ++i) {
        const double delta = target - edgeOf(rects[i]);
        if (std::abs(delta) <= Epsilon)
            continue;
        entries.push_back({pieces[i], pieces[i]->pos(), posForSceneDelta(pieces[i], axis.offset(delta))});
    }
    if (entries.empty())
        return;
    pushAlign(canvas, std::move(entries), direction, QCoreApplication::translate("QObject", "Align %1").arg(direction));
}

void sortSelected(ImageCanvas &canvas)
{
    if (canvas.readOnlyBlocked())
        return;
    const std::vector<MovableImageItem *> items =
        TitleGroupHelper::filterParentItems(selectedBoardItems(canvas.scene()));
    if (items.size() < 2)
        return;
    QList<QGraphicsItem *> list;
    QRectF oldUnion;
    for (MovableImageItem *item : items) {
        list.append(item);
        oldUnion = oldUnion.united(TitleGroupHelper::boundsWithTitles(item));
    }
    const auto rectOf = [](QGraphicsItem *item) {
        // The cast holds because the list is filled from MovableImageItem pointers only.
        return TitleGroupHelper::boundsWithTitles(static_cast<MovableImageItem *>(item));
    };
    const QList<std::pair<QGraphicsItem *, QPointF>> corners =
        arrangeItems(list, rectOf, canvas.layoutPreferences().spacing);

    QRectF newUnion;
    for (const auto &[item, corner] : corners)
        newUnion = newUnion.united(QRectF(corner, rectOf(item).size()));
    // The packed layout has an origin of its own; the shift puts its centre where the centre of
    // the old arrangement was. With the old centre at (200,100) and the new one at (50,50) it is
    // (150,50).
    const QPointF shift = oldUnion.center() - newUnion.center();

    std::vector<MoveCommand::Entry> entries;
    for (const auto &[item, corner] : corners) {
        // The corner is meant for the bounds with titles, so the move is measured from their top
        // left and not from the item's position. All moves are worked out from the old positions
        // before any item is moved.
        const QPointF delta = corner + shift - rectOf(item).topLeft();
        entries.push_back({item, item->pos(), posForSceneDelta(item, delta)});
    }
    for (const MoveCommand::Entry &entry : entries)
        entry.item->setPos(entry.newPos);
    canvas.pushUndo(new MoveCommand(std::move(entries)));
    canvas.scheduleAtlasRebuild();
    canvas.updateGizmo();
}

// Scales the selected items down to the smallest width or height among them. Scaling is uniform,
// so the other side changes too: an item 300 wide at scale 0.5 measures 150, and for a target of
// 100 its scale becomes 0.5 * 100 / 150, about 0.33.
void matchSelectedSize(ImageCanvas &canvas, Qt::Orientation orientation)
{
    if (canvas.readOnlyBlocked())
        return;
    if (canvas.interactionMode() != ImageCanvas::None)
        canvas.exitInteractionMode();
    const std::vector<MovableImageItem *> items = selectedBoardItems(canvas.scene());
    if (items.size() < 2)
        return;
    const auto sizeOf = [orientation](const MovableImageItem *item) {
        // The local rectangle ignores rotation, so a turned item is compared by its own width or
        // height. The scale of a parent group is not counted.
        const QRectF rect = item->boundingRect();
        return item->scale() * (orientation == Qt::Horizontal ? rect.width() : rect.height());
    };
    // Text follows the pictures: it is the target only when nothing else is.
    double target = 0.0;
    // The first pass skips text; the second runs only if the first found no size, and then takes
    // any item.
    for (const bool textToo : {false, true}) {
        for (const MovableImageItem *item : items) {
            const double size = sizeOf(item);
            if (size > 0.0 && (textToo || !item->isTextItem()) && (target == 0.0 || size < target))
                target = size;
        }
        if (target > 0.0)
            break;
    }
    if (target <= 0.0)
        return;
    std::vector<TransformCommand::Entry> entries;
    for (MovableImageItem *item : items) {
        const double size = sizeOf(item);
        // Items without a size cannot be scaled to one, and would divide by zero below.
        if (size <= 0.0 || qFuzzyCompare(size, target))
            continue;
        entries.push_back({item, item->pos(), item->pos(), item->rotation(), item->rotation(), item->scale(),
                           item->scale() * target / size});
    }
    if (entries.empty())
        return;
    // Gathers each direct parent group once, so that its frame is worked out anew after its
    // members have changed size.
    std::vector<GroupItem *> parents;
    for (const TransformCommand::Entry &entry : entries) {
        entry.item->setScale(entry.newScale);
        auto *group = qgraphicsitem_cast<GroupItem *>(entry.item->parentItem());
        if (group && std::find(parents.begin(), parents.end(), group) == parents.end())
            parents.push_back(group);
    }
    for (GroupItem *group : parents)
        group->invalidateBounds();
    auto *step = new TransformCommand(&canvas, std::move(entries));
    step->setText(orientation == Qt::Horizontal ? QCoreApplication::translate("QObject", "Match widths")
                                                : QCoreApplication::translate("QObject", "Match heights"));
    canvas.pushUndo(step);
    canvas.updateGizmo();
}

// Turns each selected board item back to 0 degrees, leaving its position and scale alone; groups
// are not touched. An item at 360 degrees is not taken as upright and is reset as well.
void resetRotation(ImageCanvas &canvas)
{
    if (canvas.readOnlyBlocked())
        return;
    if (canvas.interactionMode() != ImageCanvas::None)
        canvas.exitInteractionMode();
    std::vector<TransformCommand::Entry> entries;
    for (MovableImageItem *item : selectedBoardItems(canvas.scene())) {
        if (std::abs(item->rotation()) <= Epsilon)
            continue;
        entries.push_back({item, item->pos(), item->pos(), item->rotation(), 0.0, item->scale(), item->scale()});
    }
    if (entries.empty())
        return;
    for (const TransformCommand::Entry &entry : entries) {
        entry.item->setRotation(0.0);
        entry.item->setPos(entry.newPos);
    }
    canvas.pushUndo(new TransformCommand(&canvas, std::move(entries)));
    canvas.updateGizmo();
}

} // namespace ArrangeOperations
