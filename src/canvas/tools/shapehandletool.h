// Dragging the handles of a single selected shape: a line's or arrow's
// endpoints (Shift keeps the line at multiples of 45 degrees), a rectangle's
// corner radius, an arrow's head roundness, and the corners and edges of a
// rectangle or ellipse, which resize the shape rather than scale the item.
// The release records one undo step when the shape changed; Escape puts the
// shape back as it was at the press.
#pragma once

#include "canvas/tools/canvastool.h"
#include "edit/vectoritemcommands.h"

#include <QPointF>
#include <QRectF>

class AnnotationItem;

class ShapeHandleTool final : public CanvasTool
{
public:
    explicit ShapeHandleTool(ImageCanvas &canvas);

    // A press on gizmo handle `hit` (TransformGizmo::HitType). True when it
    // started a drag of the first selected shape.
    bool begin(int hit, const QPointF &scenePos, Qt::KeyboardModifiers mods);
    // Puts the shape back as it was at the press and ends the drag.
    void cancel();
    AnnotationItem *item() const { return shape; }

    bool mousePress(QMouseEvent *event) override;
    bool mouseMove(QMouseEvent *event) override;
    bool mouseRelease(QMouseEvent *event) override;
    bool keyPress(QKeyEvent *event) override;
    void forgetItem(const QGraphicsItem *item) override;
    void reset() override;

private:
    void finish();

    AnnotationItem *shape = nullptr;
    int handle = 0;
    ShapeGeometrySnapshot start;
    QPointF pressScene;
    QPointF pressLocal;
    double factor = 0.0;
    int dirX = 0;
    int dirY = 0;
};
