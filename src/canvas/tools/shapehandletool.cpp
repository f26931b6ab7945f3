/*
 * Turns a press on a gizmo handle into a live edit of one annotation's geometry. begin() chooses
 * an interaction mode, sets it on the canvas and snapshots the shape; mouseMove() reads that mode
 * back to decide what the pointer changes. The snapshot then serves mouseRelease() as the undo
 * step's old state and cancel() as the state to write back. Both end in finish(), which lets go of
 * the shape and leaves the mode.
 */
#include "canvas/tools/shapehandletool.h"

#include "annotate/annotationitem.h"
#include "annotate/vectoritem.h"
#include "canvas/imagecanvas.h"
#include "edit/transformgizmo.h"

#include <QGraphicsScene>
#include <QKeyEvent>
#include <QMouseEvent>

#include <algorithm>

namespace {

bool sameGeometry(const ShapeGeometrySnapshot &a, const ShapeGeometrySnapshot &b)
{
    // Adding 1.0 keeps both operands away from zero, where a relative comparison would call tiny
    // differences unequal.
    return VectorRaster::fuzzyEqualPoints(a.rect.topLeft(), b.rect.topLeft())
           && VectorRaster::fuzzyEqualPoints(a.rect.bottomRight(), b.rect.bottomRight())
           && VectorRaster::fuzzyEqualPoints(a.p1, b.p1) && VectorRaster::fuzzyEqualPoints(a.p2, b.p2)
           && VectorRaster::fuzzyEqual(1.0 + a.cornerRadius, 1.0 + b.cornerRadius)
           && VectorRaster::fuzzyEqual(1.0 + a.roundness, 1.0 + b.roundness);
}

} // namespace

ShapeHandleTool::ShapeHandleTool(ImageCanvas &canvas)
    : CanvasTool(canvas)
{}

bool ShapeHandleTool::begin(int hit, const QPointF &scenePos, Qt::KeyboardModifiers mods)
{
    const QList<QGraphicsItem *> selected = canvas().scene()->selectedItems();
    // value(0) yields null for an empty selection, so that case is refused here too.
    auto *first = qgraphicsitem_cast<AnnotationItem *>(selected.value(0));
    if (!first)
        return false;
    int mode = 0;
    if ((hit == TransformGizmo::LineStart || hit == TransformGizmo::LineEnd)
        && first->shapeType() == AnnotationItem::Arrow) {
        mode = ImageCanvas::LineEndpointDrag;
    } else if (hit == TransformGizmo::RadiusHandle || hit == TransformGizmo::ArrowRoundness) {
        mode = ImageCanvas::ShapeHandleDrag;
        // Change per view pixel. For the radius it undoes the zoom: at scale 2, 10 pixels add 5
        // units. Roundness ignores zoom and runs from 0 to 1 over 80 pixels. The floor of 1e-4
        // prevents a division by zero.
        factor = hit == TransformGizmo::RadiusHandle ? 1.0 / std::max(1e-4, canvas().viewTransform().m11()) : 0.0125;
    } else if ((TransformGizmo::isCorner(hit) || TransformGizmo::isEdge(hit)) && selected.size() == 1
               && first->shapeType() != AnnotationItem::Arrow
               && !((mods & Qt::ControlModifier) && !(mods & Qt::AltModifier))) {
        mode = ImageCanvas::ShapeResize;
        const QPointF local = first->mapFromScene(scenePos);
        const QPointF c = first->localRect().center();
        const bool topOrBottom = hit == TransformGizmo::Top || hit == TransformGizmo::Bottom;
        const bool leftOrRight = hit == TransformGizmo::Left || hit == TransformGizmo::Right;
        // The press position relative to the centre picks the sides that move, in item
        // coordinates: a corner pressed at (90, 10) around centre (50, 50) gives 1 and -1. An edge
        // handle leaves the other axis at 0.
        dirX = topOrBottom ? 0 : (local.x() >= c.x() ? 1 : -1);
        dirY = leftOrRight ? 0 : (local.y() >= c.y() ? 1 : -1);
    } else {
        return false;
    }
    // Members shared by the modes are set only from here on, so a refused press leaves them alone.
    shape = first;
    handle = hit;
    start = ShapeGeometrySnapshot::of(first);
    pressScene = scenePos;
    pressLocal = first->mapFromScene(scenePos);
    canvas().setInteractionMode(mode);
    return true;
}

bool ShapeHandleTool::mousePress(QMouseEvent *event)
{
    event->accept();
    return true;
}

bool ShapeHandleTool::mouseMove(QMouseEvent *event)
{
    event->accept();
    if (!shape || !(event->buttons() & Qt::LeftButton))
        return true;
    const QPointF scenePos = canvas().mapToScene(event->position().toPoint());
    switch (canvas().interactionMode()) {
    case ImageCanvas::LineEndpointDrag: {
        const bool dragStart = handle == TransformGizmo::LineStart;
        // The fixed end is taken to the scene so that Shift snaps to angles as seen on the board,
        // even when the item is rotated.
        const QPointF fixed = shape->mapToScene(dragStart ? shape->endPoint() : shape->startPoint());
        QPointF target = scenePos;
        if (event->modifiers() & Qt::ShiftModifier)
            target = AnnotationItem::snapTo45Degrees(fixed, target);
        const QPointF local = shape->mapFromScene(target);
        if (dragStart)
            shape->setEndpoints(local, shape->endPoint());
        else
            shape->setEndpoints(shape->startPoint(), local);
        break;
    }
    case ImageCanvas::ShapeHandleDrag: {
        // Only horizontal travel counts, measured from the press point as the view shows it now.
        const double moved = event->position().x() - canvas().mapFromScene(pressScene).x();
        if (handle == TransformGizmo::RadiusHandle) {
            const QRectF rect = shape->localRect();
            // Half the shorter side is the limit: a 100 by 30 rectangle stops at 15.
            const double most = std::min(std::abs(rect.width()), std::abs(rect.height())) / 2.0;
            shape->setCornerRadius(std::clamp(start.cornerRadius + moved * factor, 0.0, most));
        } else {
            shape->setArrowRoundness(std::clamp(start.roundness + moved * factor, 0.0, 1.0));
        }
        break;
    }
    case ImageCanvas::ShapeResize: {
        // Measured from the press, not the last move, so rounding doesn't build up and a grab
        // slightly off the corner causes no jump.
        const QPointF d = shape->mapFromScene(scenePos) - pressLocal;
        QRectF rect = start.rect;
        if (dirX < 0)
            rect.setLeft(rect.left() + d.x());
        else if (dirX > 0)
            rect.setRight(rect.right() + d.x());
        if (dirY < 0)
            rect.setTop(rect.top() + d.y());
        else if (dirY > 0)
            rect.setBottom(rect.bottom() + d.y());
        // A side dragged past its opposite gives a negative size: left 0 moved by 130 against
        // right 100 becomes 100 to 130.
        shape->setLocalRect(rect.normalized());
        break;
    }
    default:
        return true;
    }
    canvas().updateGizmo();
    canvas().renderNow();
    return true;
}

bool ShapeHandleTool::mouseRelease(QMouseEvent *event)
{
    event->accept();
    if (event->button() != Qt::LeftButton)
        return true;
    if (shape) {
        // Must run before finish(), which clears the shape.
        const ShapeGeometrySnapshot now = ShapeGeometrySnapshot::of(shape);
        if (!sameGeometry(start, now))
            canvas().pushUndo(new AdjustShapeGeometryCommand(&canvas(), shape, start, now));
    }
    finish();
    return true;
}

bool ShapeHandleTool::keyPress(QKeyEvent *event)
{
    if (event->key() != Qt::Key_Escape)
        return false;
    cancel();
    event->accept();
    return true;
}

void ShapeHandleTool::cancel()
{
    if (shape) {
        shape->setLocalRect(start.rect);
        shape->setEndpoints(start.p1, start.p2);
        shape->setCornerRadius(start.cornerRadius);
        shape->setArrowRoundness(start.roundness);
    }
    finish();
}

void ShapeHandleTool::finish()
{
    // Cleared before the mode ends, so whatever that call triggers already finds item() null.
    shape = nullptr;
    handle = 0;
    const int mode = canvas().interactionMode();
    // A mode set by something else in the meantime is left as it is.
    if (mode == ImageCanvas::LineEndpointDrag || mode == ImageCanvas::ShapeHandleDrag
        || mode == ImageCanvas::ShapeResize)
        canvas().endTransientMode();
    canvas().updateGizmo();
    canvas().renderNow();
}

void ShapeHandleTool::forgetItem(const QGraphicsItem *item)
{
    if (shape && static_cast<const QGraphicsItem *>(shape) == item) {
        // The departing item is neither restored nor recorded; finish() doesn't touch it.
        shape = nullptr;
        finish();
    }
}

void ShapeHandleTool::reset()
{
    // Unlike finish(), this leaves the canvas mode and gizmo alone.
    shape = nullptr;
    handle = 0;
}
