// A shape on the board: a rectangle (optionally with rounded corners), an
// ellipse, or a straight line from a start to an end point with an optional
// head at either end (an arrow). Outline and fill are two channels with their
// own on/off flag and colour; an arrow is drawn entirely in the outline colour.
// Setters ignore values equal to the stored ones; every real change raises the
// content generation, emits contentChanged() and repaints.
#pragma once

#include "items/movableimageitem.h"

#include <QColor>
#include <QObject>
#include <QPainterPath>
#include <QPen>
#include <QPointF>
#include <QPolygonF>
#include <QRectF>

class AnnotationItem final : public QObject, public MovableImageItem
{
    Q_OBJECT

public:
    enum { Type = ItemType::Annotation };
    enum ShapeType { Rectangle = 0, Ellipse = 1, Arrow = 3 };
    enum ArrowheadStyle { None = 0, Open = 1, Filled = 2 };

    AnnotationItem(ShapeType shapeType, QGraphicsItem *parent = nullptr);
    AnnotationItem(const AnnotationItem &other);

    static ShapeType shapeTypeFromInt(int value);
    static ArrowheadStyle arrowheadFromInt(int value);
    static double headLengthForStroke(double width) { return 4.0 * width; }
    // The point turned about the origin to the nearest multiple of 45 degrees.
    static QPointF snapTo45Degrees(const QPointF &origin, const QPointF &point);

    int type() const override { return Type; }
    bool isAnnotationItem() const override { return true; }
    QRectF boundingRect() const override { return bounds; }
    QPainterPath shape() const override;
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget = nullptr) override;
    QImage renderToImage(double scale) const override;
    void paintVectorContent(QPainter &painter) const override;
    // False when the shape is empty (and nothing was drawn).
    bool paintContent(QPainter &painter) const;
    qint32 contentGeneration() const override { return generation; }

    ShapeType shapeType() const { return kind; }
    QRectF localRect() const { return rect; }
    QPointF startPoint() const { return p1; }
    QPointF endPoint() const { return p2; }
    double cornerRadius() const { return radius; }
    ArrowheadStyle arrowStart() const { return headStart; }
    ArrowheadStyle arrowEnd() const { return headEnd; }
    double arrowRoundness() const { return roundness; }
    bool strokeEnabled() const { return strokeOn; }
    QColor strokeColor() const { return strokeCol; }
    double strokeWidth() const { return width; }
    bool fillEnabled() const { return fillOn; }
    QColor fillColor() const { return fillCol; }
    const QPainterPath &geometryPath() const { return path; }

    void setLocalRect(const QRectF &value);
    void setEndpoints(const QPointF &start, const QPointF &end);
    void setCornerRadius(double value);
    void setArrowStart(ArrowheadStyle value);
    void setArrowEnd(ArrowheadStyle value);
    void setStrokeEnabled(bool value);
    void setStrokeWidth(double value);
    void setArrowRoundness(double value);
    void setStrokeColor(const QColor &value);
    void setFillEnabled(bool value);
    void setFillColor(const QColor &value);

    void rebuildPath();
    void bumpGeneration();
    // Every change of the outline: announced to the scene, made, the path
    // rebuilt and a new generation counted.
    template<typename Change>
    void reshape(Change change)
    {
        prepareGeometryChange();
        change();
        rebuildPath();
        bumpGeneration();
    }
    QPen buildStrokePen() const;
    void paintShape(QPainter &painter) const;
    void paintLineWithHeads(QPainter &painter) const;
    // The arrow's body quadrilateral between its trimmed ends; empty when the
    // heads meet or overlap.
    QPolygonF bodyOutline() const;
    QPolygonF arrowheadPoly(const QPointF &tip, const QPointF &direction) const;
    double arrowheadPad(ArrowheadStyle style) const;
    double bodyTrimFor(ArrowheadStyle style) const;

    // Closed path through the polygon with its corners cut and curved by
    // `roundness` (0 sharp, 1 the cuts of the shorter edge meet).
    static QPainterPath roundedPolyPath(const QPolygonF &polygon, double roundness);
    // Every edge of a convex polygon moved outward by d (inward when negative).
    static QPolygonF offsetConvexPolygon(const QPolygonF &polygon, double d);

signals:
    void contentChanged();

private:
    bool emptyBounds() const { return bounds.width() == 0.0 && bounds.height() == 0.0; }

    ShapeType kind;
    QRectF rect;
    QPointF p1;
    QPointF p2;
    double radius = 0.0;
    ArrowheadStyle headStart = None;
    ArrowheadStyle headEnd = None;
    double roundness = 0.0;
    bool strokeOn = true;
    QColor strokeCol = QColor(0xff, 0xff, 0xff, 0xff);
    double width = 2.0;
    bool fillOn = true;
    QColor fillCol = QColor(0x80, 0x80, 0x80, 0xa0);
    QPainterPath path;
    QRectF bounds;
    qint32 generation = 0;
};
