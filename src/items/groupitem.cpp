/*
 * Fits a group's frame around its child items and works out where the pointer meets that frame.
 * Member changes call invalidateBounds(), whose zero-delay timer runs recalcBounds() on the next
 * event loop turn; that widens the frame, or clears it when no members are left, and passes a
 * change on to the enclosing group. setExtents() is the way to make the frame smaller. The hit
 * tests and paint() read extents while Qt reads bounds, so both change together after
 * prepareGeometryChange().
 */
#include "items/groupitem.h"

#include "items/grouphost.h"
#include "items/itemserial.h"
#include "items/movableimageitem.h"
#include "items/titlefollower.h"

#include <QGraphicsSceneMouseEvent>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>

const QColor GroupItem::DEFAULT_BG_COLOR = QColor(60, 60, 70, 80);
const QColor GroupItem::HIGHLIGHT_COLOR = QColor(0, 120, 215, 255);
const QColor GroupItem::BORDER_COLOR = QColor(100, 100, 120, 120);

namespace {
constexpr double kFramePadding = 20.0;
constexpr double kHitTolerancePx = 28.0;

bool isNullRect(const QRectF &r)
{
    return r.width() == 0.0 && r.height() == 0.0;
}
} // namespace

GroupItem::GroupItem(GroupHost *host, QGraphicsItem *parent)
    : QGraphicsObject(parent)
    , canvas(host)
    , uuid(QUuid::createUuid())
    , bgColor(DEFAULT_BG_COLOR)
    , serial(nextItemSerial())
{
    setZValue(-100);
    // Without ItemSendsGeometryChanges Qt would not report moves to itemChange(), and titles and
    // outer frames would stay behind.
    setFlags(ItemIsMovable | ItemIsSelectable | ItemSendsGeometryChanges);
    setAcceptHoverEvents(true);
    boundsTimer.setSingleShot(true);
    boundsTimer.setInterval(0);
    connect(&boundsTimer, &QTimer::timeout, this, &GroupItem::recalcBounds);
    hlFadeTimer.setInterval(16);
    connect(&hlFadeTimer, &QTimer::timeout, this, &GroupItem::tickHlFade);
}

// Members still in the group are its child items, so Qt deletes them with it; those that must live
// on have to be taken out first with removeItem().
GroupItem::~GroupItem()
{
    cleanup();
}

void GroupItem::hoverEnterEvent(QGraphicsSceneHoverEvent *) {}

void GroupItem::hoverLeaveEvent(QGraphicsSceneHoverEvent *) {}

void GroupItem::cleanup()
{
    boundsTimer.stop();
    hlFadeTimer.stop();
}

void GroupItem::setBgColor(const QColor &color)
{
    if (color == bgColor)
        return;
    bgColor = color;
    update();
    emit visualChanged();
}

void GroupItem::setCornerRadius(double radius)
{
    if (qFuzzyCompare(radius, cornerRadius))
        return;
    cornerRadius = radius;
    update();
    emit visualChanged();
}

void GroupItem::invalidateBounds()
{
    if (!boundsTimer.isActive())
        boundsTimer.start(0);
}

void GroupItem::refreshBounds()
{
    boundsTimer.stop();
    recalcBounds();
}

// Members spanning 0 to 100 give a frame from -20 to 120; when they later span 0 to 50, the union
// still keeps -20 to 120. A group without children loses its frame, so the next member starts a
// new one.
void GroupItem::recalcBounds()
{
    childrenRect = childrenBoundingRect();
    const QRectF oldBounds = bounds;
    prepareGeometryChange();
    if (isNullRect(childrenRect)) {
        extents = QRectF();
    } else {
        const QRectF padded = childrenRect.adjusted(-kFramePadding, -kFramePadding, kFramePadding, kFramePadding);
        extents = isNullRect(extents) ? padded : extents.united(padded);
    }
    bounds = extents;
    update();
    // Only a real change climbs to the outer group, so the chain of recalculations ends where a
    // frame stays the same.
    if (bounds != oldBounds) {
        if (auto *parentGroup = dynamic_cast<GroupItem *>(parentItem()))
            parentGroup->invalidateBounds();
    }
}

void GroupItem::setExtents(const QRectF &rect)
{
    // A recalculation still pending would unite the new frame with the padded members and could
    // widen it again right after this call.
    boundsTimer.stop();
    childrenRect = childrenBoundingRect();
    if (rect == extents)
        return;
    prepareGeometryChange();
    extents = rect;
    bounds = rect;
    update();
}

void GroupItem::setHoverHighlight(bool on)
{
    if (on == hoverHighlight)
        return;
    hoverHighlight = on;
    update();
}

// A corner and an edge are never both hovered: setting one clears the other, while setting None
// leaves the other as it is.
void GroupItem::setHoverCorner(Corner corner)
{
    if (corner == hoverCorner)
        return;
    hoverCorner = corner;
    if (corner != Corner::None)
        hoverEdge = Edge::None;
    updateHlTarget();
    update();
}

void GroupItem::setHoverEdge(Edge edge)
{
    if (edge == hoverEdge)
        return;
    hoverEdge = edge;
    if (edge != Edge::None)
        hoverCorner = Corner::None;
    updateHlTarget();
    update();
}

double GroupItem::hitTolerance(double viewScale) const
{
    // The handles keep one size on screen; at extreme zoom-out they stay finite.
    return viewScale < 0.001 ? kHitTolerancePx * 1000.0 : kHitTolerancePx / viewScale;
}

// The tolerance shrinks as the view zooms in: 28 at view scale 1, 14 at view scale 2. Each corner
// is a circle of that radius, and where circles overlap on a small frame the corner listed first
// wins.
GroupItem::Corner GroupItem::cornerHitTest(const QPointF &scenePos, double viewScale) const
{
    if (isNullRect(extents))
        return Corner::None;
    const double tol = hitTolerance(viewScale);
    const QPointF p = mapFromScene(scenePos);
    const QRectF &r = extents;
    const std::pair<Corner, QPointF> corners[] = {
        {Corner::TopLeft, r.topLeft()},
        {Corner::TopRight, QPointF(r.x() + r.width(), r.y())},
        {Corner::BottomLeft, QPointF(r.x(), r.y() + r.height())},
        {Corner::BottomRight, QPointF(r.x() + r.width(), r.y() + r.height())},
    };
    for (const auto &[corner, at] : corners) {
        if (std::hypot(p.x() - at.x(), p.y() - at.y()) <= tol)
            return corner;
    }
    return Corner::None;
}

// Corners take precedence. On a 200 by 100 frame at view scale 1, the point (10, 50) is 51 away
// from the nearest corner and gives Left, while (10, 20) is about 22 from the top left corner and
// gives None. Left is tried before Right and Top before Bottom, which decides on very narrow
// frames.
GroupItem::Edge GroupItem::edgeHitTest(const QPointF &scenePos, double viewScale) const
{
    if (isNullRect(extents) || cornerHitTest(scenePos, viewScale) != Corner::None)
        return Edge::None;
    const double tol = hitTolerance(viewScale);
    const QPointF p = mapFromScene(scenePos);
    const double x = extents.x(), y = extents.y(), w = extents.width(), h = extents.height();
    if (p.y() >= y - tol && p.y() <= y + h + tol) {
        if (std::abs(p.x() - x) <= tol)
            return Edge::Left;
        if (std::abs(p.x() - (x + w)) <= tol)
            return Edge::Right;
    }
    if (p.x() >= x - tol && p.x() <= x + w + tol) {
        if (std::abs(p.y() - y) <= tol)
            return Edge::Top;
        if (std::abs(p.y() - (y + h)) <= tol)
            return Edge::Bottom;
    }
    return Edge::None;
}

bool GroupItem::containsScenePoint(const QPointF &scenePos) const
{
    const QPointF p = mapFromScene(scenePos);
    return p.x() >= extents.left() && p.x() <= extents.right() && p.y() >= extents.top() && p.y() <= extents.bottom();
}

bool GroupItem::containsItem(QGraphicsItem *item) const
{
    return item && item->parentItem() == this;
}

void GroupItem::addItem(QGraphicsItem *item)
{
    if (!item || item->parentItem() == this)
        return;
    // Read before setParentItem(), which keeps the local position and so moves the item in the
    // scene.
    const QPointF scenePos = item->scenePos();
    const qreal rotationDeg = item->rotation();
    const qreal itemScale = item->scale();
    item->setParentItem(this);
    item->setPos(mapFromScene(scenePos));
    // The group's own rotation and scale are taken out: an item at 45 degrees and scale 1 entering
    // a group at 30 degrees and scale 2 gets 15 degrees and scale 0.5.
    item->setRotation(rotationDeg - rotation());
    if (scale() > 1e-6)
        item->setScale(itemScale / scale());
    invalidateBounds();
}

// Hands the item to the group's own parent, or to the top level of the scene, and puts the group's
// rotation and scale back in, the reverse of addItem(). The frame does not shrink unless this was
// the last child.
void GroupItem::removeItem(QGraphicsItem *item)
{
    if (!containsItem(item))
        return;
    const QPointF scenePos = item->scenePos();
    const qreal rotationDeg = item->rotation() + rotation();
    const qreal itemScale = item->scale() * scale();
    QGraphicsItem *newParent = parentItem();
    item->setParentItem(newParent);
    item->setPos(newParent ? newParent->mapFromScene(scenePos) : scenePos);
    item->setRotation(rotationDeg);
    item->setScale(itemScale);
    invalidateBounds();
}

std::vector<MovableImageItem *> GroupItem::items() const
{
    std::vector<MovableImageItem *> out;
    const QList<QGraphicsItem *> children = childItems();
    for (QGraphicsItem *child : children) {
        if (auto *image = dynamic_cast<MovableImageItem *>(child))
            out.push_back(image);
    }
    return out;
}

std::vector<QUuid> GroupItem::itemUuids() const
{
    std::vector<QUuid> out;
    const QList<QGraphicsItem *> children = childItems();
    for (QGraphicsItem *child : children) {
        if (auto *image = dynamic_cast<MovableImageItem *>(child))
            out.push_back(image->uuid);
        else if (auto *group = dynamic_cast<GroupItem *>(child))
            out.push_back(group->uuid);
    }
    return out;
}

void GroupItem::addTitleItem(MovableTextItem *title, TitleFollower *follower)
{
    if (std::find(titleItems.begin(), titleItems.end(), title) != titleItems.end())
        return;
    titleItems.push_back(title);
    titleFollowers.push_back(follower);
}

void GroupItem::removeTitleItem(MovableTextItem *title)
{
    const auto found = std::find(titleItems.begin(), titleItems.end(), title);
    if (found == titleItems.end())
        return;
    // Erased first, because its index comes from found, which erasing from titleItems would
    // invalidate.
    titleFollowers.erase(titleFollowers.begin() + (found - titleItems.begin()));
    titleItems.erase(found);
}

// A follower must not add or remove titles of this group while it is told, as that would
// invalidate the loop.
void GroupItem::notifyTitles()
{
    for (TitleFollower *title : titleFollowers)
        title->updateFromParent();
}

// Qt reports a move only to the item moved, since its children keep their local positions, so the
// titles of nested pictures and groups have to be told from here.
void GroupItem::notifyTitlesRecursive()
{
    notifyTitles();
    const QList<QGraphicsItem *> children = childItems();
    for (QGraphicsItem *child : children) {
        if (auto *group = dynamic_cast<GroupItem *>(child)) {
            group->notifyTitlesRecursive();
        } else if (auto *image = dynamic_cast<MovableImageItem *>(child)) {
            image->notifyTitles();
        }
    }
}

QRectF GroupItem::boundingRect() const
{
    return bounds;
}

void GroupItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *)
{
    if (isNullRect(extents))
        return;
    // The corners keep one size on screen at every zoom.
    const double radiusInItem = cornerRadius / std::max(0.001, painter->deviceTransform().m11());
    painter->setRenderHint(QPainter::Antialiasing, true);
    const bool highlighted = hoverHighlight || isSelected();
    QPen pen(highlighted ? HIGHLIGHT_COLOR : BORDER_COLOR, highlighted ? 2 : 1, Qt::SolidLine, Qt::SquareCap,
             Qt::BevelJoin);
    pen.setCosmetic(true);
    painter->setPen(pen);
    painter->setBrush(bgColor);
    painter->drawRoundedRect(extents, radiusInItem, radiusInItem, Qt::AbsoluteSize);
}

QVariant GroupItem::itemChange(GraphicsItemChange change, const QVariant &value)
{
    switch (change) {
    case ItemPositionHasChanged:
    case ItemTransformHasChanged:
    case ItemRotationHasChanged:
    case ItemScaleHasChanged:
        notifyTitlesRecursive();
        if (auto *parentGroup = dynamic_cast<GroupItem *>(parentItem()))
            parentGroup->invalidateBounds();
        break;
    default:
        break;
    }
    return QGraphicsObject::itemChange(change, value);
}

void GroupItem::mousePressEvent(QGraphicsSceneMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && canvas && canvas->isGroupMarqueeMode()) {
        // Leave the press to the canvas, which starts a rubber band among the members.
        event->ignore();
        return;
    }
    QGraphicsObject::mousePressEvent(event);
}

void GroupItem::mouseReleaseEvent(QGraphicsSceneMouseEvent *event)
{
    QGraphicsObject::mouseReleaseEvent(event);
}

// Each tick covers 28% of the remaining way when rising and 18% when falling: from 1 to 0 the
// level goes 0.82, 0.67 and so on. Such shrinking steps never quite arrive, so within 0.01 the
// level snaps to the target and the timer stops.
void GroupItem::tickHlFade()
{
    const double diff = hlTarget - hlLevel;
    hlLevel += diff * (diff > 0 ? 0.28 : 0.18);
    if (std::abs(hlTarget - hlLevel) < 0.01) {
        hlLevel = hlTarget;
        hlFadeTimer.stop();
    }
    update();
}

void GroupItem::updateHlTarget()
{
    // Hovered corners and edges show as cursor changes; the frame itself does
    // not light up, so the target stays 0 and the fade never has to run.
    hlTarget = 0.0;
    // qFuzzyCompare() is relative and does not work near 0, so both sides are shifted by 1.
    if (!qFuzzyCompare(1.0 + hlLevel, 1.0 + hlTarget) && !hlFadeTimer.isActive())
        hlFadeTimer.start();
}
