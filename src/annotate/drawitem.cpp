/*
 * Holds one freehand stroke as local points and keeps three things derived from them: the path
 * that is painted, the bounds around it, and a wider outline for hit testing. The path and bounds
 * are updated with each edit, while the outline is built on first use and dropped when the points,
 * width or cap change. Setters skip equal values; real changes end in changed(), which announces
 * the new content and asks for a repaint. Painting on the board and rendering to an image share
 * paintStroke.
 */
#include "annotate/drawitem.h"

#include "annotate/vectoritem.h"

#include <QPainter>
#include <QPainterPathStroker>
#include <QStyle>
#include <QStyleOptionGraphicsItem>

DrawItem::DrawItem(double width, const QColor &color, Qt::PenStyle penStyle, Qt::PenCapStyle capStyle,
                   QGraphicsItem *parent)
    : MovableImageItem(WithoutPixels{}, parent)
    , width(width)
    , color(color)
    , pen(penStyle)
    , cap(capStyle)
{
    setFlags(ItemIsMovable | ItemIsSelectable | ItemSendsGeometryChanges);
    setZValue(500000.0);
}

// QObject cannot be copied, so that base starts afresh: the copy has no QObject parent and none of
// the original's signal connections.
DrawItem::DrawItem(const DrawItem &other)
    : QObject(nullptr)
    , MovableImageItem(other)
    , pts(other.pts)
    , path(other.path)
    , width(other.width)
    , color(other.color)
    , pen(other.pen)
    , cap(other.cap)
    , bounds(other.bounds)
{}

QPainterPath DrawItem::shape() const
{
    if (pts.empty())
        return QPainterPath();
    return strokeShape();
}

// A path that holds the whole bounds must meet the stroke, so the answer needs no outline. Partial
// overlap and the other selection modes take the exact test.
bool DrawItem::collidesWithPath(const QPainterPath &path, Qt::ItemSelectionMode mode) const
{
    // The view asks this for every stroke on every frame with the visible
    // rectangle; tracing a long outline each time would cost more than the
    // frame itself.
    if (mode == Qt::IntersectsItemShape && !pts.empty() && path.contains(bounds))
        return true;
    return MovableImageItem::collidesWithPath(path, mode);
}

void DrawItem::changed()
{
    // Callers update their members first, so whoever reacts to the signal sees the finished state.
    ++generation;
    emit contentChanged();
    update();
}

QPen DrawItem::buildPen() const
{
    QPen result(QBrush(color), width);
    result.setStyle(pen);
    result.setCapStyle(cap);
    result.setJoinStyle(cap == Qt::RoundCap ? Qt::RoundJoin : Qt::BevelJoin);
    // A non-cosmetic pen scales with the view, so the stroke zooms with the board.
    result.setCosmetic(false);
    return result;
}

bool DrawItem::paintStroke(QPainter &painter) const
{
    if (pts.empty())
        return false;
    painter.setPen(buildPen());
    painter.setBrush(Qt::NoBrush);
    // The path of a single point is only a moveTo and would paint nothing; drawPoints leaves a dot
    // as wide as the pen.
    if (pts.size() == 1)
        painter.drawPoints(&pts.front(), 1);
    else
        painter.drawPath(path);
    return true;
}

void DrawItem::paintVectorContent(QPainter &painter) const
{
    paintStroke(painter);
}

void DrawItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *)
{
    if (pts.empty())
        return;
    painter->setRenderHint(QPainter::Antialiasing, true);
    paintStroke(*painter);
    if (option && (option->state & QStyle::State_Selected))
        VectorRaster::paintSelectionFrame(painter, bounds);
}

QImage DrawItem::renderToImage(double scale) const
{
    if (pts.empty())
        return VectorRaster::render(QRectF(), scale, {});
    return VectorRaster::render(bounds, scale, [this](QPainter &painter) { paintStroke(painter); });
}

void DrawItem::rebuildPath()
{
    forgetOutline();
    path = QPainterPath();
    if (pts.empty()) {
        bounds = QRectF();
        return;
    }
    path.moveTo(pts.front());
    for (size_t i = 1; i < pts.size(); ++i)
        path.lineTo(pts[i]);
    // The path runs along the middle of the line, so its rectangle is widened by the margin to
    // take in the pen's thickness.
    const double m = margin();
    bounds = path.boundingRect().adjusted(-m, -m, m, m);
}

// Extends the path and bounds by the new point alone instead of rebuilding them, so a long stroke
// does not get slower to draw with each sample.
void DrawItem::addPoint(const QPointF &scenePoint)
{
    const QPointF local = mapFromScene(scenePoint);
    forgetOutline();
    pts.push_back(local);
    if (pts.size() == 1)
        path.moveTo(local);
    else
        path.lineTo(local);
    const double m = margin();
    const QRectF square(local.x() - m, local.y() - m, 2 * m, 2 * m);
    // Bounds of zero size mean there was no point yet; uniting with them would pull the origin
    // into the rectangle.
    bounds = (bounds.width() == 0.0 && bounds.height() == 0.0) ? square : bounds.united(square);
    changed();
}

void DrawItem::updateTrailingPoints(int count, const QPointF *scenePoints)
{
    // A count outside the stored points changes nothing and sends no signal.
    if (count <= 0 || size_t(count) > pts.size())
        return;
    const size_t first = pts.size() - size_t(count);
    for (int i = 0; i < count; ++i)
        pts[first + size_t(i)] = mapFromScene(scenePoints[i]);
    rebuildPath();
    changed();
}

// Unlike addPoint, this expects points already in item coordinates and replaces the whole stroke.
void DrawItem::finalize(std::vector<QPointF> localPoints)
{
    pts = std::move(localPoints);
    rebuildPath();
    changed();
}

void DrawItem::setStrokeWidth(double value)
{
    if (VectorRaster::fuzzyEqual(width, value))
        return;
    width = value;
    // The width enters both the bounds and the outline, so both are renewed; colour and pen style
    // touch neither.
    rebuildPath();
    changed();
}

void DrawItem::setStrokeColor(const QColor &value)
{
    if (color == value)
        return;
    color = value;
    changed();
}

void DrawItem::setPenStyle(Qt::PenStyle value)
{
    if (pen == value)
        return;
    pen = value;
    changed();
}

void DrawItem::setCapStyle(Qt::PenCapStyle value)
{
    if (cap == value)
        return;
    cap = value;
    forgetOutline();
    changed();
}

// The pen style is not passed to the stroker, so a dashed stroke can also be hit in its gaps.
QPainterPath DrawItem::strokeShape() const
{
    if (outlineValid)
        return outline;
    QPainterPathStroker stroker;
    // Ten units wider than the line, five on each side, so thin strokes are easier to hit: a width
    // of 2 is tested as 12.
    stroker.setWidth(width + 10.0);
    stroker.setCapStyle(cap);
    QPainterPath source = path;
    // A single point has an empty path; its outline is the dot around it.
    if (pts.size() == 1) {
        source = QPainterPath(pts.front());
        source.lineTo(pts.front() + QPointF(1e-6, 0));
    }
    outline = stroker.createStroke(source);
    outlineValid = true;
    return outline;
}
