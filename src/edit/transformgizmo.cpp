/*
 * Builds an oriented box from the scene's selection, then tells in viewport pixels which handle
 * lies under a point and where the handles are drawn. updateFromSelection picks the entries,
 * derives rotation and box, and adds special handles only for a lone entry, partly through
 * addShapeHandles. The queries read the stored fields and map them through the caller's transform,
 * so they need an update first and do not see later changes to the items until the next one.
 */
#include "edit/transformgizmo.h"

#include "annotate/annotationitem.h"

#include "items/groupitem.h"
#include "items/movableimageitem.h"
#include "text/movabletextitem.h"

#include <QGraphicsScene>
#include <QPolygonF>
#include <QSet>
#include <QTransform>
#include <QtMath>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

constexpr double kHandleHalf = 6.0;
// Inside the box a corner answers within this distance; edges too.
constexpr double kInnerReach = 9.0;
constexpr double kOuterZone = 18.0;
// The ring starts where the outer zone ends: a corner rotates from beyond 18 up to 18 + 24 = 42
// px, or from beyond 27 up to 27 + 36 = 63 px with the large sizes.
constexpr double kRotateRing = 24.0;
constexpr double kLargeOuterZone = 27.0;
constexpr double kLargeRotateRing = 36.0;
constexpr double kExtraHandleReach = 12.0;
constexpr double kLineEndReach = 14.0;
constexpr double kLinkToggleReach = 14.0;
constexpr double kEdgeBarMinLength = 64.0;
constexpr double kEdgeBarHalf = 9.0;
// 26 px diagonally outwards from the anchor corner.
constexpr double kLinkToggleOffset = 18.38477628;

double distance(QPointF a, QPointF b)
{
    return std::hypot(a.x() - b.x(), a.y() - b.y());
}

// Turns the point about the origin. The scene's y axis points down, so positive degrees turn
// clockwise as item rotations do: (1, 0) at 90 degrees becomes (0, 1).
QPointF rotated(QPointF p, double degrees)
{
    const double a = qDegreesToRadians(degrees);
    const double c = std::cos(a);
    const double s = std::sin(a);
    return {p.x() * c - p.y() * s, p.x() * s + p.y() * c};
}

// Adds or removes whole turns: 270 becomes -90. Both 180 and -180 stay as they are.
double normalisedDegrees(double degrees)
{
    while (degrees > 180.0)
        degrees -= 360.0;
    while (degrees < -180.0)
        degrees += 360.0;
    return degrees;
}

double segmentDistance(QPointF p, QPointF a, QPointF b)
{
    const QPointF ab = b - a;
    const double lengthSquared = QPointF::dotProduct(ab, ab);
    // The fraction of the way from a to b that lies closest to p. Clamping makes points beyond an
    // end measure to that end: from (0, 0) to (10, 0), the point (13, 4) gives 1.3, clamped to 1,
    // and a distance of 5. A segment without length measures to a and avoids a division by zero.
    double t = lengthSquared > 0 ? QPointF::dotProduct(p - a, ab) / lengthSquared : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    return distance(p, a + ab * t);
}

// The box that holds the points, measured in a frame rotated by `degrees`:
// its size, and its centre back in scene coordinates.
QRectF rotatedBounds(const std::vector<QPointF> &points, double degrees)
{
    // Needs at least one point, or these start values would end up in the result.
    double minX = std::numeric_limits<double>::max();
    double minY = std::numeric_limits<double>::max();
    double maxX = std::numeric_limits<double>::lowest();
    double maxY = std::numeric_limits<double>::lowest();
    for (const QPointF &point : points) {
        // Turning the points back makes the tilted box upright, so plain minima and maxima can
        // measure it.
        const QPointF local = rotated(point, -degrees);
        minX = std::min(minX, local.x());
        minY = std::min(minY, local.y());
        maxX = std::max(maxX, local.x());
        maxY = std::max(maxY, local.y());
    }
    const double w = maxX - minX;
    const double h = maxY - minY;
    const QPointF centre = rotated(QPointF((minX + maxX) / 2, (minY + maxY) / 2), degrees);
    return {centre.x() - w / 2, centre.y() - h / 2, w, h};
}

QRectF handleSquare(QPointF viewportPoint)
{
    return {viewportPoint.x() - kHandleHalf, viewportPoint.y() - kHandleHalf, 2 * kHandleHalf, 2 * kHandleHalf};
}

} // namespace

QPointF TransformGizmo::toScene(QPointF local) const
{
    return rect.center() + rotated(local, rotation);
}

void TransformGizmo::updateFromSelection(QGraphicsScene *scene, const QTransform &)
{
    // Only the flags are reset; a handle's point has meaning only while its flag is set.
    lineMode = false;
    hasCornerRadiusHandle = false;
    hasRoundnessHandle = false;
    hasWrapHandle = false;
    hasLinkToggle = false;

    // A member of a selected group is carried by its group: the group is the
    // entry. A group inside a selected group still counts on its own.
    const QList<QGraphicsItem *> selected = scene ? scene->selectedItems() : QList<QGraphicsItem *>();
    // Collected in a pass of its own, since selectedItems has no particular order and a member may
    // come before its group.
    QSet<const QGraphicsItem *> groups;
    for (const QGraphicsItem *item : selected) {
        if (qgraphicsitem_cast<const GroupItem *>(item))
            groups.insert(item);
    }
    std::vector<QGraphicsItem *> entries;
    for (QGraphicsItem *item : selected) {
        if (groups.contains(item))
            entries.push_back(item);
        else if (qgraphicsitem_cast<MovableImageItem *>(item) && !groups.contains(item->parentItem()))
            entries.push_back(item);
    }
    if (entries.empty()) {
        valid = false;
        rotation = 0.0;
        rect = QRectF();
        return;
    }

    // One shared rotation when all agree; otherwise their mean.
    const double first = entries.front()->rotation();
    bool allEqual = true;
    double sum = 0.0;
    for (const QGraphicsItem *entry : entries) {
        allEqual = allEqual && qFuzzyCompare(entry->rotation(), first);
        sum += entry->rotation();
    }
    // Entries at 10 and 50 degrees get a box at 30; a shared 370 becomes 10.
    rotation = normalisedDegrees(allEqual ? first : sum / double(entries.size()));

    std::vector<QPointF> points;
    points.reserve(entries.size() * 4);
    for (const QGraphicsItem *entry : entries) {
        // The mapped corners carry the item's rotation and scale, so the box fits tightly. A lone
        // 100 by 50 item without a parent, at 30 degrees and scale 1, gives a 100 by 50 box;
        // upright bounds would be about 111.6 by 93.3.
        const QPolygonF corners = entry->mapToScene(entry->boundingRect());
        points.insert(points.end(), corners.cbegin(), corners.cend());
    }
    rect = rotatedBounds(points, rotation);
    // A box without width or height is invalid, though addShapeHandles may still pad a lone
    // arrow's box and decide this again.
    valid = rect.width() > 0 && rect.height() > 0;

    if (entries.size() != 1)
        return;
    if (addShapeHandles(entries.front()))
        return;
    QPointF tl, tr, bl, br;
    sceneCorners(tl, tr, bl, br);
    const auto *board = qgraphicsitem_cast<const MovableImageItem *>(entries.front());
    if (board && board->isTextItem()) {
        hasWrapHandle = true;
        wrapHandle = (tr + br) / 2;
    }
    const auto *text = qgraphicsitem_cast<const MovableTextItem *>(entries.front());
    // The toggle is offered even while the links are switched off, so they can be switched on
    // again.
    if (text && !text->links().isEmpty()) {
        hasLinkToggle = true;
        linkAnchor = tr;
        linksEnabled = text->linksEnabled();
    }
}

bool TransformGizmo::addShapeHandles(const QGraphicsItem *entry)
{
    const auto *shape = qgraphicsitem_cast<const AnnotationItem *>(entry);
    if (!shape)
        return false;
    if (shape->shapeType() == AnnotationItem::Arrow) {
        // A line's ends are its handles; a perfectly straight line still gets
        // a box to hold them.
        lineMode = true;
        lineStart = shape->mapToScene(shape->startPoint());
        lineEnd = shape->mapToScene(shape->endPoint());
        // A 200 by 0 box with stroke width 4 gets max(8, 24) = 24 on each side and becomes 248 by
        // 48.
        const double pad = std::max(2.0 * shape->strokeWidth(), 0.12 * std::max(rect.width(), rect.height()));
        rect.adjust(-pad, -pad, pad, pad);
        valid = rect.width() > 0 && rect.height() > 0;
        const bool endHead = shape->arrowEnd() != AnnotationItem::None;
        // Coinciding ends have no direction, and the division by their distance below needs one.
        // With heads at both ends, the handle goes to the one at the end point.
        if ((endHead || shape->arrowStart() != AnnotationItem::None) && shape->startPoint() != shape->endPoint()) {
            const QPointF tip = endHead ? shape->endPoint() : shape->startPoint();
            const QPointF other = endHead ? shape->startPoint() : shape->endPoint();
            const QPointF delta = tip - other;
            const QPointF u = delta / std::hypot(delta.x(), delta.y());
            const QPointF n(-u.y(), u.x());
            const double head = AnnotationItem::headLengthForStroke(shape->strokeWidth());
            const double r = shape->arrowRoundness();
            // Back from the tip along the line, then sideways along its normal. A head length of
            // 20 with roundness 1 puts the handle 30 back and 16 to the side.
            roundnessHandle = shape->mapToScene(tip - head * (1.0 + r / 2.0) * u + (head / 2.0 + 6.0) * n);
            hasRoundnessHandle = true;
        }
        return true;
    }
    const QRectF local = shape->localRect();
    if (shape->shapeType() == AnnotationItem::Rectangle && !(local.width() == 0 && local.height() == 0)) {
        // The radius counts up to half the shorter side, and the handle stays at least 28 in from
        // the left. It lies on the diagonal: a 200 by 100 rectangle with radius 40 gives d = 40
        // and an offset of (40, 20) from the top left.
        const double d = std::max(28.0, std::min(shape->cornerRadius(), std::min(local.width(), local.height()) / 2.0));
        cornerRadiusHandle = shape->mapToScene(
            QPointF(local.x() + d, local.y() + (local.width() > 0 ? d * local.height() / local.width() : 0.0)));
        hasCornerRadiusHandle = true;
    }
    return false;
}

void TransformGizmo::fitBoundsToScenePolygon(const QPolygonF &polygon)
{
    if (polygon.isEmpty())
        return;
    // Rotation and the special handles keep their values until the next updateFromSelection.
    rect = rotatedBounds(std::vector<QPointF>(polygon.cbegin(), polygon.cend()), rotation);
    valid = rect.width() > 0 && rect.height() > 0;
}

void TransformGizmo::sceneCorners(QPointF &topLeft, QPointF &topRight, QPointF &bottomLeft, QPointF &bottomRight) const
{
    const double hw = rect.width() / 2;
    const double hh = rect.height() / 2;
    topLeft = toScene({-hw, -hh});
    topRight = toScene({hw, -hh});
    bottomLeft = toScene({-hw, hh});
    bottomRight = toScene({hw, hh});
}

bool TransformGizmo::containsScenePoint(const QPointF &scenePos) const
{
    if (!valid)
        return false;
    const QPointF c = rect.center();
    // The point is turned back about the centre instead of turning the box, so the upright
    // rectangle can test it.
    return rect.contains(c + rotated(scenePos - c, -rotation));
}

TransformGizmo::HitType TransformGizmo::hitTest(QPointF pos, const QTransform &vt, bool large) const
{
    if (!valid)
        return None;
    const auto near = [&](QPointF scenePoint, double reach) { return distance(pos, vt.map(scenePoint)) <= reach; };
    // The first match wins, so this order is the priority where reaches overlap: special handles,
    // line ends, corners with their rotation rings, and edges last.
    if (hasLinkToggle && distance(pos, linkToggleViewportPos(vt)) <= kLinkToggleReach)
        return LinkToggle;
    if (hasRoundnessHandle && near(roundnessHandle, kExtraHandleReach))
        return ArrowRoundness;
    if (hasCornerRadiusHandle && near(cornerRadiusHandle, kExtraHandleReach))
        return RadiusHandle;
    if (hasWrapHandle && near(wrapHandle, kExtraHandleReach))
        return WrapWidth;
    if (lineMode) {
        if (near(lineStart, kLineEndReach))
            return LineStart;
        if (near(lineEnd, kLineEndReach))
            return LineEnd;
    }

    const double zone = large ? kLargeOuterZone : kOuterZone;
    const double ring = large ? kLargeRotateRing : kRotateRing;
    QPointF tl, tr, bl, br;
    sceneCorners(tl, tr, bl, br);
    const QPointF corners[4] = {vt.map(tl), vt.map(tr), vt.map(bl), vt.map(br)};
    // The array follows the enum's corner order, while the polygon must run around the outline, so
    // the last two swap places.
    const QPolygonF box({corners[0], corners[1], corners[3], corners[2]});
    const bool inside = box.containsPoint(pos, Qt::OddEvenFill);
    // Inside the box a corner only scales, within 9 px. Outside, with the normal sizes, 15 px away
    // scales and 30 px away rotates.
    for (int i = 0; i < 4; ++i) {
        const double d = distance(pos, corners[i]);
        if (inside) {
            if (d <= kInnerReach)
                return HitType(TopLeft + i);
        } else if (d <= zone) {
            return HitType(TopLeft + i);
        } else if (d <= zone + ring) {
            return HitType(RotateTopLeft + i);
        }
    }
    // A line's box answers at its corners but not along its edges; edgeBars leaves out their bars
    // to match.
    if (lineMode)
        return None;

    // Must stay in the enum's order of top, bottom, left, right, because the index is added to
    // Top.
    const std::pair<QPointF, QPointF> edges[4] = {
        {corners[0], corners[1]}, {corners[2], corners[3]}, {corners[0], corners[2]}, {corners[1], corners[3]}};
    for (int i = 0; i < 4; ++i) {
        const auto &[a, b] = edges[i];
        if (distance(a, b) <= 0.0)
            continue;
        const double d = segmentDistance(pos, a, b);
        if (d <= kInnerReach || (!inside && d <= zone))
            return HitType(Top + i);
    }
    return None;
}

QPointF TransformGizmo::pivotForHit(HitType hit) const
{
    QPointF tl, tr, bl, br;
    sceneCorners(tl, tr, bl, br);
    // A corner is held by the opposite corner and an edge by the middle of the opposite edge.
    // Rotation zones reach the default and turn about the centre.
    switch (hit) {
    case RadiusHandle:
        return cornerRadiusHandle;
    case ArrowRoundness:
        return roundnessHandle;
    case WrapWidth:
        return wrapHandle;
    case LineStart:
        return lineMode ? lineEnd : rect.center();
    case LineEnd:
        return lineMode ? lineStart : rect.center();
    case TopLeft:
        return br;
    case BottomRight:
        return tl;
    case TopRight:
        return bl;
    case BottomLeft:
        return tr;
    case Top:
        return (bl + br) / 2;
    case Bottom:
        return (tl + tr) / 2;
    case Left:
        return (tr + br) / 2;
    case Right:
        return (tl + bl) / 2;
    default:
        return rect.center();
    }
}

QList<TransformGizmo::HandleRect> TransformGizmo::handleRects(const QTransform &vt) const
{
    QList<HandleRect> out;
    if (!valid)
        return out;
    QPointF tl, tr, bl, br;
    sceneCorners(tl, tr, bl, br);
    for (const QPointF &corner : {tl, tr, bl, br})
        out.append({handleSquare(vt.map(corner))});
    // The ends come after the four corners, at indexes 4 and 5.
    if (lineMode) {
        out.append({handleSquare(vt.map(lineStart))});
        out.append({handleSquare(vt.map(lineEnd))});
    }
    return out;
}

QList<TransformGizmo::HandleRect> TransformGizmo::extraHandleRects(const QTransform &vt) const
{
    QList<HandleRect> out;
    if (!valid)
        return out;
    // The link toggle is not in this list; its place comes from linkToggleViewportPos.
    if (hasCornerRadiusHandle)
        out.append({handleSquare(vt.map(cornerRadiusHandle))});
    if (hasRoundnessHandle)
        out.append({handleSquare(vt.map(roundnessHandle))});
    if (hasWrapHandle)
        out.append({handleSquare(vt.map(wrapHandle))});
    return out;
}

QList<TransformGizmo::EdgeBar> TransformGizmo::edgeBars(const QTransform &vt) const
{
    QList<EdgeBar> out;
    if (!valid || lineMode)
        return out;
    QPointF tl, tr, bl, br;
    sceneCorners(tl, tr, bl, br);
    tl = vt.map(tl);
    tr = vt.map(tr);
    bl = vt.map(bl);
    br = vt.map(br);
    const QPointF centre = (tl + tr + bl + br) / 4;
    std::vector<std::pair<QPointF, QPointF>> edges = {{tl, tr}, {bl, br}, {tl, bl}};
    // The wrap handle sits on the middle of the right edge.
    if (!hasWrapHandle)
        edges.emplace_back(tr, br);
    for (const auto &[a, b] : edges) {
        const double length = distance(a, b);
        // The length is in viewport pixels, so zooming out drops bars: 100 scene units at half
        // size are 50 px, below the 64 needed.
        if (length < kEdgeBarMinLength)
            continue;
        const QPointF d = (b - a) / length;
        const QPointF mid = (a + b) / 2;
        QPointF normal(-d.y(), d.x());
        // Of the two perpendiculars, the one leading away from the centre is wanted. An unrotated
        // top edge gives (0, 1), which points down into the box, so it is flipped to (0, -1).
        if (QPointF::dotProduct(normal, mid - centre) < 0)
            normal = -normal;
        out.append({mid - d * kEdgeBarHalf, mid + d * kEdgeBarHalf, normal});
    }
    return out;
}

QPointF TransformGizmo::linkToggleViewportPos(const QTransform &vt) const
{
    const double a = qDegreesToRadians(rotation);
    const double c = std::cos(a);
    const double s = std::sin(a);
    // The vector is (1, -1), right and up, turned by the rotation. It is added after mapping, so
    // the distance stays 18.38 times the square root of 2, about 26 px, at any zoom.
    return vt.map(linkAnchor) + kLinkToggleOffset * QPointF(c + s, s - c);
}
