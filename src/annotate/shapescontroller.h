// The input logic of the Rectangle, Ellipse and Arrow tools: a press creates a
// shape at the press point, every drag move reshapes it (a square, a circle or
// an arrow at a multiple of 45 degrees while Shift is held), and the release
// hands it back for its undo step, or discards it when the drag was too short.
// It keeps the style of new shapes in the settings and applies style changes
// live to the shape being drawn.
#pragma once

#include "annotate/annotationitem.h"

#include <QColor>
#include <QPointF>

class DrawingHost;

class ShapesController
{
public:
    ShapesController();

    void activate(DrawingHost *host);
    // A shape being drawn is taken off the board and deleted.
    void deactivate();
    bool isActive() const { return active; }
    AnnotationItem *activeShape() const { return shape; }

    AnnotationItem *beginShape(const QPointF &scenePos);
    void updateShape(const QPointF &scenePos, bool constrain);
    // Null when there was no shape, or the drag was under 4 view pixels (the
    // shape is then deleted).
    AnnotationItem *finishShape();

    void setShapeType(AnnotationItem::ShapeType type);
    void setStrokeEnabled(bool on);
    void setStrokeColor(const QColor &color);
    // Screen pixels, 0.25 ... 100.
    void setStrokeWidth(double width);
    void setFillEnabled(bool on);
    void setFillColor(const QColor &color);
    // Screen pixels, never negative.
    void setCornerRadius(double radius);
    void setArrowStart(AnnotationItem::ArrowheadStyle style);
    void setArrowEnd(AnnotationItem::ArrowheadStyle style);
    void setArrowRoundness(double roundness);

    AnnotationItem::ShapeType shapeType() const { return type; }
    bool strokeEnabled() const { return strokeOn; }
    QColor strokeColor() const { return strokeCol; }
    double strokeWidth() const { return width; }
    bool fillEnabled() const { return fillOn; }
    QColor fillColor() const { return fillCol; }
    double cornerRadius() const { return radius; }
    AnnotationItem::ArrowheadStyle arrowStart() const { return headStart; }
    AnnotationItem::ArrowheadStyle arrowEnd() const { return headEnd; }
    double arrowRoundness() const { return roundness; }

private:
    double viewScale() const;

    DrawingHost *host = nullptr;
    AnnotationItem *shape = nullptr;
    bool active = false;
    QPointF pressScenePos;
    QPointF pressViewPos;
    QPointF currentScenePos;
    AnnotationItem::ShapeType type = AnnotationItem::Rectangle;
    bool strokeOn = true;
    QColor strokeCol = QColor(0xff, 0xff, 0xff);
    double width = 2.0;
    bool fillOn = true;
    QColor fillCol = QColor(0x80, 0x80, 0x80, 0xa0);
    double radius = 0.0;
    AnnotationItem::ArrowheadStyle headStart = AnnotationItem::None;
    AnnotationItem::ArrowheadStyle headEnd = AnnotationItem::None;
    double roundness = 0.0;
};
