/*
 * Routes the pointer to two sets of handles: the frames of unselected groups and the box around
 * the selection. press and hover both try the frames first and then the box, with the same hit
 * tests, so the cursor matches what a press would grab. A grabbed frame stays in frameGroup, is
 * resized live by moveFrameResize and gets its undo step in releaseFrameResize. A press on the box
 * is handed on at once to the text, shape, edge or transform tool that carries the gesture, or
 * switches a text's links.
 */
#include "canvas/tools/gizmohandles.h"

#include "canvas/imagecanvas.h"
#include "canvas/selectionqueries.h"
#include "canvas/tools/canvastools.h"
#include "canvas/tools/edgeextendtool.h"
#include "canvas/tools/shapehandletool.h"
#include "canvas/tools/textwraptool.h"
#include "canvas/tools/transformtool.h"
#include "canvas/viewchrome.h"
#include "edit/groupcommands.h"
#include "edit/toggletextlinkscommand.h"
#include "edit/transformgizmo.h"
#include "text/movabletextitem.h"

#include <QCursor>
#include <QGraphicsScene>
#include <QMouseEvent>
#include <QtMath>

#include <algorithm>
#include <cmath>

namespace {

// A fitted frame keeps this margin around its members.
constexpr double kFitMargin = 20.0;

// The box's top edge on screen, in degrees.
double screenAngle(const ImageCanvas &canvas)
{
    // Measured between mapped corners, so the view's own transform counts as well as the box's
    // rotation. An upright box gives 0, and since y points down on screen, a top edge running
    // straight down gives 90.
    QPointF tl, tr, bl, br;
    canvas.gizmo().sceneCorners(tl, tr, bl, br);
    const QPointF d = canvas.viewportTransform().map(tr) - canvas.viewportTransform().map(tl);
    return qRadiansToDegrees(std::atan2(d.y(), d.x()));
}

// The direction of each corner from the box's top edge.
double cornerOffset(int hit)
{
    // With y pointing down, up and to the left is -135 degrees. The default covers both bottom
    // right hits.
    switch (hit) {
    case TransformGizmo::TopLeft:
    case TransformGizmo::RotateTopLeft:
        return -135.0;
    case TransformGizmo::TopRight:
    case TransformGizmo::RotateTopRight:
        return -45.0;
    case TransformGizmo::BottomLeft:
    case TransformGizmo::RotateBottomLeft:
        return 135.0;
    default:
        return 45.0;
    }
}

bool ctrlWithoutAlt(Qt::KeyboardModifiers mods)
{
    return (mods & Qt::ControlModifier) && !(mods & Qt::AltModifier);
}

} // namespace

GizmoHandles::GizmoHandles(ImageCanvas &owner)
    : canvas(owner)
{}

bool GizmoHandles::press(QMouseEvent *event, const QPointF &scenePos)
{
    // The first to take the press wins, and the box is not asked once a frame has been grabbed.
    if (pressFrame(scenePos) || pressGizmo(event, scenePos)) {
        event->accept();
        return true;
    }
    return false;
}

bool GizmoHandles::pressFrame(const QPointF &scenePos)
{
    // Frames give way to the selection's handles and to interactive items, so an item lying across
    // a frame's edge can still be clicked.
    const std::vector<GroupItem *> groups = canvas.sceneGroups();
    if (groups.empty() || canvas.gizmoHandleAtPoint(canvas.mapFromScene(scenePos))
        || SelectionQueries::interactiveItemAt(canvas.scene(), scenePos, canvas.viewportTransform()))
        return false;
    const double viewScale = canvas.viewportTransform().m11();
    for (GroupItem *group : groups) {
        if (group->isSelected())
            continue;
        // The edge is tested only where no corner was hit, so exactly one of the two is set. Where
        // frames overlap, the first group in the list wins.
        const GroupItem::Corner corner = group->cornerHitTest(scenePos, viewScale);
        const GroupItem::Edge edge =
            corner == GroupItem::Corner::None ? group->edgeHitTest(scenePos, viewScale) : GroupItem::Edge::None;
        if (corner == GroupItem::Corner::None && edge == GroupItem::Edge::None)
            continue;
        frameGroup = group;
        frameCorner = corner;
        frameEdge = edge;
        // Kept as the undo value and to tell on release whether anything changed.
        frameStartExtents = group->extentsRect();
        return true;
    }
    return false;
}

bool GizmoHandles::pressGizmo(QMouseEvent *event, const QPointF &scenePos)
{
    const TransformGizmo &gizmo = canvas.gizmo();
    // Handles the view does not draw take no press and show no cursor.
    if (!canvas.hasSelection() || !gizmo.valid || !canvas.gizmoShown())
        return false;
    const auto hit = gizmo.hitTest(event->position(), canvas.viewportTransform(), canvas.isStrokeSelection());
    if (hit == TransformGizmo::None)
        return false;

    // The special handles act on the first selected item when it is a text.
    auto *text = qgraphicsitem_cast<MovableTextItem *>(canvas.scene()->selectedItems().value(0));
    // Without a text, a hit on the wrap handle falls through to the handling further down.
    if (hit == TransformGizmo::WrapWidth && text) {
        canvas.tools().textWrap().begin(text, scenePos);
        return true;
    }
    // In contrast to the wrap handle, this press is consumed even when no text is there to switch.
    if (hit == TransformGizmo::LinkToggle) {
        // A click, not a drag: the links switch at once.
        if (text)
            canvas.pushUndo(new ToggleTextLinksCommand(&canvas, text, text->linksEnabled(), !text->linksEnabled()));
        return true;
    }

    // A single shape's own handles, and the box of a lone rectangle or
    // ellipse, reshape the shape instead of transforming the item.
    if (canvas.tools().shapeHandles().begin(hit, scenePos, event->modifiers()))
        return true;

    // On a side handle, Shift alone extends the picture, Shift with Ctrl scales about the centre,
    // and Shift with Ctrl and Alt extends again. If edgeExtend declines, say because several items
    // are selected, the press goes on to scaling.
    const Qt::KeyboardModifiers mods = event->modifiers();
    // Shift on a side handle grows or trims a lone picture at that side
    // (Ctrl keeps scaling about the centre, unless Alt is held too).
    if (TransformGizmo::isEdge(hit) && (mods & Qt::ShiftModifier)
        && (!(mods & Qt::ControlModifier) || (mods & Qt::AltModifier))
        && canvas.tools().edgeExtend().begin(hit, scenePos))
        return true;

    TransformTool &transform = canvas.tools().transform();
    const bool aboutCentre = ctrlWithoutAlt(mods);
    if (TransformGizmo::isCorner(hit) || TransformGizmo::isEdge(hit)
        || (TransformGizmo::isRotationZone(hit) && aboutCentre)) {
        // Ctrl without Alt moves the pivot to the box's centre, and it also turns a rotation zone
        // into a scaling handle.
        const QPointF pivot = aboutCentre ? gizmo.center() : gizmo.pivotForHit(hit);
        // The start distance is what a later scale is measured against: a press 30 across and 40
        // down from the pivot gives 50. It is set only if the mode was really entered, but the
        // press is consumed either way.
        if (transform.enterTransformMode(ImageCanvas::GizmoScale, pivot, hit))
            transform.setScaleStartDistance(std::hypot(scenePos.x() - pivot.x(), scenePos.y() - pivot.y()));
        return true;
    }
    // A rotation zone, or a handle whose item this board cannot reshape:
    // the selection turns about the handle's pivot.
    const QPointF pivot = gizmo.pivotForHit(hit);
    // The angle is in radians. A press straight below the pivot gives half of pi, because y points
    // down.
    if (transform.enterTransformMode(ImageCanvas::GizmoRotate, pivot, hit))
        transform.setRotateStartAngle(std::atan2(scenePos.y() - pivot.y(), scenePos.x() - pivot.x()));
    return true;
}

void GizmoHandles::moveFrameResize(const QPointF &scenePos)
{
    if (!frameGroup)
        return;
    // Pointer, extents and member bounds are all compared in the group's own coordinates.
    const QPointF q = frameGroup->mapFromScene(scenePos);
    QRectF e = frameGroup->extentsRect();
    QRectF m = frameGroup->childrenBounds();
    // Without member bounds of any size, the centre of the frame stands in for them, so a dragged
    // side can reach the middle but not cross it.
    if (m.width() == 0 && m.height() == 0)
        m = QRectF(e.center(), e.center());

    using Corner = GroupItem::Corner;
    using Edge = GroupItem::Edge;
    // A corner sets two of these four flags and an edge sets one, so the same code below serves
    // both.
    const bool left = frameCorner == Corner::TopLeft || frameCorner == Corner::BottomLeft || frameEdge == Edge::Left;
    const bool right =
        frameCorner == Corner::TopRight || frameCorner == Corner::BottomRight || frameEdge == Edge::Right;
    const bool top = frameCorner == Corner::TopLeft || frameCorner == Corner::TopRight || frameEdge == Edge::Top;
    const bool bottom =
        frameCorner == Corner::BottomLeft || frameCorner == Corner::BottomRight || frameEdge == Edge::Bottom;
    // The members limit how far a side moves in. With their left edge at 10, a pointer at 40
    // leaves the side at 10, while a pointer at -30 takes it to -30.
    if (left)
        e.setLeft(std::min(m.left(), q.x()));
    if (right)
        e.setRight(std::max(m.right(), q.x()));
    if (top)
        e.setTop(std::min(m.top(), q.y()));
    if (bottom)
        e.setBottom(std::max(m.bottom(), q.y()));
    // Applied live and without an undo step. releaseFrameResize records the whole drag as one.
    frameGroup->setExtents(e);
    canvas.renderNow();
}

void GizmoHandles::releaseFrameResize()
{
    if (!frameGroup)
        return;
    GroupItem *group = frameGroup;
    const QRectF now = group->extentsRect();
    // A press and release without a change leaves the undo stack alone.
    if (now != frameStartExtents) {
        ImageCanvas *board = &canvas;
        canvas.pushUndo(new ResizeGroupCommand(group, frameStartExtents, now, [board] {
            board->updateGizmo();
            board->renderNow();
        }));
    }
    // From here on moveFrameResize returns at once, until pressFrame grabs another frame.
    frameGroup = nullptr;
    frameCorner = GroupItem::Corner::None;
    frameEdge = GroupItem::Edge::None;
    canvas.renderNow();
}

bool GizmoHandles::fitGroupFrame(QGraphicsItem *hit)
{
    auto *group = qgraphicsitem_cast<GroupItem *>(hit);
    // False means the item was not a group to fit. Once past this check the answer is true, even
    // when the frame ends up unchanged.
    if (!group || group->items().empty() || canvas.readOnlyBlocked())
        return false;
    // Bounds of no size may simply be out of date, so they are refreshed once before the fit is
    // given up.
    if (group->childrenBounds().width() == 0 && group->childrenBounds().height() == 0)
        group->refreshBounds();
    const QRectF members = group->childrenBounds();
    if (members.width() == 0 && members.height() == 0)
        return true;
    // Members spanning (0, 0) to (100, 50) give a frame from (-20, -20) to (120, 70).
    const QRectF fitted = members.adjusted(-kFitMargin, -kFitMargin, kFitMargin, kFitMargin);
    // A frame that already fits gets no undo step.
    if (fitted == group->extentsRect())
        return true;
    // Has to be read before setExtents overwrites it, or undo would have nothing to go back to.
    const QRectF before = group->extentsRect();
    group->setExtents(fitted);
    ImageCanvas *board = &canvas;
    canvas.pushUndo(new ResizeGroupCommand(group, before, fitted, [board] {
        board->updateGizmo();
        board->renderNow();
    }));
    canvas.updateGizmo();
    canvas.renderNow();
    return true;
}

bool GizmoHandles::hover(const QPointF &viewportPos, const QPointF &scenePos, Qt::KeyboardModifiers mods)
{
    return hoverFrame(viewportPos, scenePos) || hoverGizmo(viewportPos, mods);
}

bool GizmoHandles::hoverFrame(const QPointF &viewportPos, const QPointF &scenePos)
{
    // Selected groups are handled by the selection's box instead; the
    // gizmo's handles win where both lie.
    GroupItem *found = nullptr;
    const std::vector<GroupItem *> groups = canvas.sceneGroups();
    if (!groups.empty() && !canvas.gizmoHandleAtPoint(viewportPos)
        && !SelectionQueries::interactiveItemAt(canvas.scene(), scenePos, canvas.viewportTransform())) {
        const double viewScale = canvas.transform().m11();
        for (GroupItem *group : groups) {
            if (group->isSelected())
                continue;
            const GroupItem::Corner corner = group->cornerHitTest(scenePos, viewScale);
            if (corner != GroupItem::Corner::None) {
                // The top left and bottom right corners lie on the same falling diagonal and share
                // a cursor. The other two get the rising one.
                const bool falling = corner == GroupItem::Corner::TopLeft || corner == GroupItem::Corner::BottomRight;
                canvas.chrome().setHoverCursor(QCursor(falling ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor));
                group->setHoverCorner(corner);
                // The edge is cleared as the corner is set, and the other way round below, so a
                // pointer sliding from one to the other does not leave both marked.
                group->setHoverEdge(GroupItem::Edge::None);
                found = group;
                break;
            }
            const GroupItem::Edge edge = group->edgeHitTest(scenePos, viewScale);
            if (edge != GroupItem::Edge::None) {
                const bool horizontalEdge = edge == GroupItem::Edge::Top || edge == GroupItem::Edge::Bottom;
                canvas.chrome().setHoverCursor(QCursor(horizontalEdge ? Qt::SizeVerCursor : Qt::SizeHorCursor));
                group->setHoverEdge(edge);
                group->setHoverCorner(GroupItem::Corner::None);
                found = group;
                break;
            }
        }
    }
    // Without this, the group the pointer has just left would stay marked.
    if (hoverGroup && hoverGroup != found) {
        hoverGroup->setHoverCorner(GroupItem::Corner::None);
        hoverGroup->setHoverEdge(GroupItem::Edge::None);
    }
    hoverGroup = found;
    // No frame of its own: a corner or edge that changed updates its group,
    // and the scene's change signal asks the view for one frame.
    return found != nullptr;
}

bool GizmoHandles::hoverGizmo(const QPointF &viewportPos, Qt::KeyboardModifiers mods)
{
    const TransformGizmo &gizmo = canvas.gizmo();
    // Handles the view does not draw take no press and show no cursor.
    if (!canvas.hasSelection() || !gizmo.valid || !canvas.gizmoShown())
        return false;
    const int hit = gizmo.hitTest(viewportPos, canvas.viewportTransform(), canvas.isStrokeSelection());
    if (hit == TransformGizmo::None)
        return false;
    // scaleCursor is given the handle's direction plus 45 degrees. On an upright box the top
    // points to -90 and gives -45, the right side points to 0 and gives 45, and the top left
    // corner points to -135 and gives -90. Opposite sides share one angle, as their arrows run
    // along the same line.
    const double theta = screenAngle(canvas);
    QCursor cursor;
    if (TransformGizmo::isCorner(hit))
        cursor = TransformTool::scaleCursor(theta + cornerOffset(hit) + 45.0);
    else if (TransformGizmo::isRotationZone(hit))
        cursor = ctrlWithoutAlt(mods) ? TransformTool::scaleCursor(theta + cornerOffset(hit) + 45.0)
                                      : TransformTool::rotateCursor(theta + cornerOffset(hit) + 90.0);
    else if (hit == TransformGizmo::Top || hit == TransformGizmo::Bottom)
        cursor = TransformTool::scaleCursor(theta - 45.0);
    else if (hit == TransformGizmo::Left || hit == TransformGizmo::Right)
        cursor = TransformTool::scaleCursor(theta + 45.0);
    else if (hit == TransformGizmo::LineStart || hit == TransformGizmo::LineEnd)
        cursor = QCursor(Qt::SizeAllCursor);
    else if (hit == TransformGizmo::LinkToggle)
        cursor = QCursor(Qt::PointingHandCursor);
    else
        cursor = QCursor(Qt::SizeHorCursor);
    // Hits without a case of their own, such as the wrap handle, arrive here with the horizontal
    // resize cursor.
    canvas.chrome().setHoverCursor(cursor);
    return true;
}

void GizmoHandles::forgetItem(const QGraphicsItem *item)
{
    // Pointers are compared here and nothing is called on the item. A resize under way ends
    // without an undo step, as releaseFrameResize then finds no group.
    if (frameGroup == item) {
        frameGroup = nullptr;
        frameCorner = GroupItem::Corner::None;
        frameEdge = GroupItem::Edge::None;
    }
    if (hoverGroup == item)
        hoverGroup = nullptr;
}

// frameStartExtents needs no clearing, because pressFrame sets it anew with each frame it grabs.
void GizmoHandles::reset()
{
    frameGroup = nullptr;
    frameCorner = GroupItem::Corner::None;
    frameEdge = GroupItem::Edge::None;
    hoverGroup = nullptr;
}
