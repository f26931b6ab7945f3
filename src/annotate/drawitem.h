// A freehand stroke on the board: a polyline in item-local coordinates,
// painted as one path with a width, a colour, a line style and a cap style.
// The Draw tool grows it point by point while the user drags and gives it its
// smoothed points at the end; the board codec rebuilds it from its record.
// Every real change raises the content generation, emits contentChanged() and
// repaints, so the GPU view can tell when its raster is stale.
#pragma once

#include "items/movableimageitem.h"

#include <QColor>
#include <QObject>
#include <QPainterPath>
#include <QPen>
#include <QPointF>
#include <QRectF>

#include <vector>

class DrawItem final : public QObject, public MovableImageItem
{
    Q_OBJECT

public:
    enum { Type = ItemType::Draw };

    DrawItem(double width, const QColor &color, Qt::PenStyle penStyle, Qt::PenCapStyle capStyle,
             QGraphicsItem *parent = nullptr);
    DrawItem(const DrawItem &other);

    int type() const override { return Type; }
    bool isDrawItem() const override { return true; }
    bool isTextItem() const override { return false; }
    QRectF boundingRect() const override { return bounds; }
    // The stroke's outline (strokeShape), so clicks and rubber bands beside
    // the line reach what lies under its box.
    QPainterPath shape() const override;
    // A region holding the whole box touches the line without tracing it.
    bool collidesWithPath(const QPainterPath &path,
                          Qt::ItemSelectionMode mode = Qt::IntersectsItemShape) const override;
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget = nullptr) override;
    // The stroke rasterised at a scale, at most 2048 px on a side.
    QImage renderToImage(double scale) const override;
    void paintVectorContent(QPainter &painter) const override;
    // False when the stroke has no point (and nothing was drawn).
    bool paintStroke(QPainter &painter) const;
    qint32 contentGeneration() const override { return generation; }

    const std::vector<QPointF> &points() const { return pts; }
    double strokeWidth() const { return width; }
    QColor strokeColor() const { return color; }
    Qt::PenStyle penStyle() const { return pen; }
    Qt::PenCapStyle capStyle() const { return cap; }

    // Appends a scene point (mapped into the item) while the user drags.
    void addPoint(const QPointF &scenePoint);
    // Replaces the last `count` points by the mapped scene points.
    void updateTrailingPoints(int count, const QPointF *scenePoints);
    // Replaces every point by the given item-local ones.
    void finalize(std::vector<QPointF> localPoints);

    void setStrokeWidth(double value);
    void setStrokeColor(const QColor &value);
    void setPenStyle(Qt::PenStyle value);
    void setCapStyle(Qt::PenCapStyle value);

    QPen buildPen() const;
    // The hit outline: the path stroked 10 units wider than the line. Kept
    // until the points, the width or the cap change: the scene asks for it on
    // every hit test and every frame.
    QPainterPath strokeShape() const;
    void rebuildPath();

signals:
    void contentChanged();

private:
    double margin() const { return 0.5 * width + 5.0; }
    void changed();
    void forgetOutline() { outlineValid = false; }

    std::vector<QPointF> pts;
    QPainterPath path;
    double width;
    QColor color;
    Qt::PenStyle pen;
    Qt::PenCapStyle cap;
    qint32 generation = 0;
    QRectF bounds;
    mutable QPainterPath outline;
    mutable bool outlineValid = false;
};
