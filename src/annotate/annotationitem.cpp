/*
 * Draws one rectangle, ellipse or arrow as a scene item and keeps a cached path and bounding
 * rectangle in step with its properties. A setter whose value enters the outline or its margin
 * goes through reshape(), which ends in rebuildPath() and bumpGeneration(); colours, the fill flag
 * and the arrow roundness need only bumpGeneration(). Item painting, image rendering and vector
 * output all end in paintShape(), after emptyBounds() has told whether there is anything to draw.
 * An arrow is not stroked with a pen: its body and heads are built as polygons and filled as one
 * area.
 */
#include "annotate/annotationitem.h"

#include "annotate/vectoritem.h"

#include <QPainter>
#include <QPainterPathStroker>
#include <QStyle>
#include <QStyleOptionGraphicsItem>

#include <algorithm>
#include <cmath>

namespace {

double length(const QPointF &v)
{
    return std::hypot(v.x(), v.y());
}

} // namespace

// The rebuild makes path and bounds match the default members; with no size given yet the bounds
// are empty, and nothing is drawn until a setter supplies one.
AnnotationItem::AnnotationItem(ShapeType shapeType, QGraphicsItem *parent)
    : MovableImageItem(WithoutPixels{}, parent)
    , kind(shapeType)
{
    setFlags(ItemIsMovable | ItemIsSelectable | ItemSendsGeometryChanges);
    setZValue(500000.0);
    rebuildPath();
}

// A QObject cannot be copied, so the copy begins as a fresh one, without the other's signal
// connections. Path and bounds are copied with the properties they derive from, which makes a
// rebuild needless. The generation is left out and counts from 0 again.
AnnotationItem::AnnotationItem(const AnnotationItem &other)
    : QObject(nullptr)
    , MovableImageItem(other)
    , kind(other.kind)
    , rect(other.rect)
    , p1(other.p1)
    , p2(other.p2)
    , radius(other.radius)
    , headStart(other.headStart)
    , headEnd(other.headEnd)
    , roundness(other.roundness)
    , strokeOn(other.strokeOn)
    , strokeCol(other.strokeCol)
    , width(other.width)
    , fillOn(other.fillOn)
    , fillCol(other.fillCol)
    , path(other.path)
    , bounds(other.bounds)
{}

// Both 2 and 3 give an arrow, although the enum knows only 3; 0 and all other numbers fall back to
// a rectangle.
AnnotationItem::ShapeType AnnotationItem::shapeTypeFromInt(int value)
{
    if (value == 1)
        return Ellipse;
    if (value == 2 || value == 3)
        return Arrow;
    return Rectangle;
}

AnnotationItem::ArrowheadStyle AnnotationItem::arrowheadFromInt(int value)
{
    if (value == 1)
        return Open;
    if (value == 2)
        return Filled;
    return None;
}

// Only the angle is rounded, the distance stays: seen from (0, 0) the point (10, 3) lies at about
// 17 degrees and 10.44 away, so it becomes (10.44, 0). A point on the origin has distance 0 and
// comes back as the origin.
QPointF AnnotationItem::snapTo45Degrees(const QPointF &origin, const QPointF &point)
{
    const double dx = point.x() - origin.x();
    const double dy = point.y() - origin.y();
    const double step = M_PI / 4.0;
    const double angle = std::round(std::atan2(dy, dx) / step) * step;
    const double distance = std::hypot(dx, dy);
    return origin + QPointF(distance * std::cos(angle), distance * std::sin(angle));
}

// The counter goes up before the signal, so a slot that reads contentGeneration() already gets the
// new number.
void AnnotationItem::bumpGeneration()
{
    ++generation;
    emit contentChanged();
    update();
}

double AnnotationItem::arrowheadPad(ArrowheadStyle style) const
{
    return style == None ? 0.0 : headLengthForStroke(width);
}

// How far the body stops short of an end point. With width 2 an open head takes 8, its full
// length, so the body ends in the middle of the stroke along the head's base; a filled head takes
// 7, which leaves an overlap of 1 and no gap; no head gives -1, lengthening the body by half a
// width like a square cap.
double AnnotationItem::bodyTrimFor(ArrowheadStyle style) const
{
    switch (style) {
    case Open:
        return 4.0 * width;
    case Filled:
        return 3.5 * width;
    case None:
        break;
    }
    return -0.5 * width;
}

void AnnotationItem::rebuildPath()
{
    path = QPainterPath();
    // Half the stroke lies outside the rectangle, so the margin grows with it: 3 on each side for
    // width 2, and 2 when the outline is off.
    const double m = strokeOn ? 2.0 + 0.5 * width : 2.0;
    if (kind == Rectangle || kind == Ellipse) {
        // Only a rectangle with both sides 0 counts as empty; one flattened to a line still gets a
        // path and bounds.
        if (rect.width() == 0.0 && rect.height() == 0.0) {
            bounds = QRectF();
            return;
        }
        if (kind == Ellipse)
            path.addEllipse(rect);
        else if (radius > 0.0)
            path.addRoundedRect(rect, radius, radius, Qt::AbsoluteSize);
        else
            path.addRect(rect);
        bounds = rect.adjusted(-m, -m, m, m);
        return;
    }
    if (VectorRaster::fuzzyEqualPoints(p1, p2)) {
        bounds = QRectF();
        return;
    }
    path.moveTo(p1);
    path.lineTo(p2);
    QRectF base;
    // A bare line has no area, so its extent is taken from a stroked copy with the same caps and
    // joins as buildStrokePen().
    if (strokeOn && width > 0.0) {
        QPainterPathStroker stroker;
        stroker.setWidth(width);
        stroker.setCapStyle(Qt::SquareCap);
        stroker.setJoinStyle(Qt::MiterJoin);
        base = stroker.createStroke(path).boundingRect();
    } else {
        base = QRectF(p1, p2).normalized();
    }
    bounds = base.adjusted(-5, -5, 5, 5);
    const double padStart = arrowheadPad(headStart);
    const double padEnd = arrowheadPad(headEnd);
    // Heads are wider than the line: a square reaching one head length each way from the tip is
    // added, 16 by 16 for width 2.
    if (padStart > 0.0 || padEnd > 0.0) {
        if (padStart > 0.0)
            bounds = bounds.united(QRectF(p1.x() - padStart, p1.y() - padStart, 2 * padStart, 2 * padStart));
        if (padEnd > 0.0)
            bounds = bounds.united(QRectF(p2.x() - padEnd, p2.y() - padEnd, 2 * padEnd, 2 * padEnd));
    }
}

// A pen that is not cosmetic has its width in item units, so the stroke scales with the painter's
// transform.
QPen AnnotationItem::buildStrokePen() const
{
    QPen pen(QBrush(strokeCol), width, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin);
    pen.setCosmetic(false);
    return pen;
}

// The pen and brush set here serve the rectangle and the ellipse. An arrow uses neither, since
// paintLineWithHeads() fills its area with the stroke colour.
void AnnotationItem::paintShape(QPainter &painter) const
{
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setBrush(fillOn ? QBrush(fillCol) : QBrush(Qt::NoBrush));
    painter.setPen(strokeOn ? buildStrokePen() : QPen(Qt::NoPen));
    switch (kind) {
    case Rectangle:
        if (rect.width() == 0.0 && rect.height() == 0.0)
            return;
        if (radius > 0.0)
            painter.drawRoundedRect(rect, radius, radius, Qt::AbsoluteSize);
        else
            painter.drawRect(rect);
        return;
    case Ellipse:
        if (rect.width() == 0.0 && rect.height() == 0.0)
            return;
        painter.drawEllipse(rect);
        return;
    case Arrow:
        paintLineWithHeads(painter);
        return;
    }
}

QPolygonF AnnotationItem::bodyOutline() const
{
    const QPointF delta = p2 - p1;
    const double l = length(delta);
    // Written as a negated test so that a NaN length is turned away too.
    if (!(l > 0.0))
        return {};
    const QPointF u = delta / l;
    const QPointF start = p1 + u * bodyTrimFor(headStart);
    const QPointF end = p2 - u * bodyTrimFor(headEnd);
    const QPointF span = end - start;
    // The span is projected onto the line's direction, and a negative result means the trimmed
    // ends have passed each other. On a line of length 10 with width 2 and two filled heads the
    // body would run from 7 back to 3, so only the heads are drawn.
    if (span.x() * u.x() + span.y() * u.y() <= 0.0)
        return {};
    // The corners must go round in the same sense as those of arrowheadPoly(), because the winding
    // fill in paintLineWithHeads() adds them up.
    const QPointF n = 0.5 * width * QPointF(u.y(), -u.x());
    return QPolygonF({start + n, end + n, end - n, start - n});
}

// The direction must have length 1 and point outward at the tip. With width 2, tip (100, 0) and
// direction (1, 0) the base corners are (92, 4) and (92, -4).
QPolygonF AnnotationItem::arrowheadPoly(const QPointF &tip, const QPointF &direction) const
{
    const double w = width;
    const QPointF base = tip - 4.0 * w * direction;
    const QPointF side = 2.0 * w * QPointF(-direction.y(), direction.x());
    return QPolygonF({tip, base + side, base - side});
}

// Each corner moves along the bisector of its edges. The unit vectors to both neighbours add up to
// g, whose length is twice the cosine of half the corner's angle, so s is the sine of that half
// angle and d / s shifts both edges by d. At a right angle with d = 1, s is 0.707 and the corner
// moves by 1.414.
QPolygonF AnnotationItem::offsetConvexPolygon(const QPolygonF &polygon, double d)
{
    const qsizetype count = polygon.size();
    if (count < 3)
        return {};
    QPolygonF result;
    result.reserve(count);
    for (qsizetype i = 0; i < count; ++i) {
        const QPointF v = polygon[i];
        const QPointF prev = polygon[(i + count - 1) % count];
        const QPointF next = polygon[(i + 1) % count];
        const double lp = length(prev - v);
        const double ln = length(next - v);
        if (lp <= 0.0 || ln <= 0.0) {
            result.append(v);
            continue;
        }
        const QPointF a = (prev - v) / lp;
        const QPointF b = (next - v) / ln;
        const QPointF g = a + b;
        const double h = length(g);
        const double inner = 1.0 - (h / 2.0) * (h / 2.0);
        // h is 0 on a straight run, where g gives no direction; inner is 0 where both edges point
        // the same way and d / s would be infinite. Such corners stay where they are.
        if (h <= 0.0 || inner <= 0.0) {
            result.append(v);
            continue;
        }
        const double s = std::sqrt(inner);
        if (s <= 0.0) {
            result.append(v);
            continue;
        }
        result.append(v - (g / h) * (d / s));
    }
    return result;
}

QPainterPath AnnotationItem::roundedPolyPath(const QPolygonF &polygon, double roundness)
{
    QPainterPath result;
    const qsizetype count = polygon.size();
    if (count < 2)
        return result;
    if (count == 2 || roundness <= 0.0) {
        result.moveTo(polygon[0]);
        for (qsizetype i = 1; i < count; ++i)
            result.lineTo(polygon[i]);
        result.closeSubpath();
        return result;
    }
    std::vector<QPointF> entries(static_cast<size_t>(count));
    std::vector<QPointF> exits(static_cast<size_t>(count));
    for (qsizetype i = 0; i < count; ++i) {
        const QPointF v = polygon[i];
        const QPointF prev = polygon[(i + count - 1) % count];
        const QPointF next = polygon[(i + 1) % count];
        const double lp = length(prev - v);
        const double ln = length(next - v);
        if (lp <= 0.0 || ln <= 0.0) {
            entries[size_t(i)] = v;
            exits[size_t(i)] = v;
            continue;
        }
        // At most half the shorter edge is cut, so the cuts at the two ends of an edge cannot
        // overlap: edges of 10 and 4 with roundness 0.5 are cut 1 away from the corner.
        const double c = 0.5 * std::min(lp, ln) * roundness;
        entries[size_t(i)] = v + (prev - v) / lp * c;
        exits[size_t(i)] = v + (next - v) / ln * c;
    }
    // The path starts just past corner 0 and rounds that corner last. Each corner is the control
    // point of its own curve, so the curve joins both edges without a kink.
    result.moveTo(exits[0]);
    for (qsizetype i = 1; i < count; ++i) {
        result.lineTo(entries[size_t(i)]);
        result.quadTo(polygon[i], exits[size_t(i)]);
    }
    result.lineTo(entries[0]);
    result.quadTo(polygon[0], exits[0]);
    result.closeSubpath();
    return result;
}

void AnnotationItem::paintLineWithHeads(QPainter &painter) const
{
    if (VectorRaster::fuzzyEqualPoints(p1, p2) || !strokeOn)
        return;
    const QPointF delta = p2 - p1;
    const double l = length(delta);
    if (!(l > 0.0))
        return;
    const QPointF u = delta / l;
    const double w = width;
    QPainterPath area;
    // Everything is gathered in one path and filled once, so a translucent colour does not darken
    // where body and head overlap. The winding rule counts the overlap as inside; the odd-even
    // rule would cut it out.
    area.setFillRule(Qt::WindingFill);
    const QPolygonF body = bodyOutline();
    if (body.size() > 2)
        area.addPath(roundedPolyPath(body, roundness));
    const auto addHead = [&](ArrowheadStyle style, const QPointF &tip, const QPointF &direction) {
        if (style == Filled) {
            area.addPath(roundedPolyPath(arrowheadPoly(tip, direction), roundness));
        } else if (style == Open) {
            // An open head is a ring one width thick, half of it on either side of the triangle's
            // outline. The inner triangle is reversed so that its winding cancels the outer one
            // and the middle stays unfilled.
            const QPolygonF head = arrowheadPoly(tip, direction);
            const QPolygonF outer = offsetConvexPolygon(head, 0.5 * w);
            QPolygonF inner = offsetConvexPolygon(head, -0.5 * w);
            std::reverse(inner.begin(), inner.end());
            area.addPath(roundedPolyPath(outer, roundness));
            area.addPath(roundedPolyPath(inner, roundness));
        }
    };
    addHead(headStart, p1, -u);
    addHead(headEnd, p2, u);
    if (area.isEmpty())
        return;
    painter.fillPath(area, QBrush(strokeCol));
}

// This is what a click hits. An arrow can be grabbed up to 5 units beside its stroke, which helps
// with thin lines; the other shapes answer on their whole bounds, including an unfilled middle and
// the corners around an ellipse.
QPainterPath AnnotationItem::shape() const
{
    QPainterPath outline;
    if (kind == Arrow) {
        if (VectorRaster::fuzzyEqualPoints(p1, p2))
            return outline;
        QPainterPath line(p1);
        line.lineTo(p2);
        QPainterPathStroker stroker;
        stroker.setWidth(width + 10.0);
        stroker.setCapStyle(Qt::RoundCap);
        return stroker.createStroke(line);
    }
    if (!emptyBounds())
        outline.addRect(bounds);
    return outline;
}

bool AnnotationItem::paintContent(QPainter &painter) const
{
    if (emptyBounds())
        return false;
    paintShape(painter);
    return true;
}

void AnnotationItem::paintVectorContent(QPainter &painter) const
{
    paintContent(painter);
}

// The selection frame is drawn here and not in paintShape(), which keeps it out of images and
// vector output.
void AnnotationItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *)
{
    if (emptyBounds())
        return;
    paintShape(*painter);
    if (option && (option->state & QStyle::State_Selected))
        VectorRaster::paintSelectionFrame(painter, bounds);
}

QImage AnnotationItem::renderToImage(double scale) const
{
    if (emptyBounds())
        return VectorRaster::render(QRectF(), scale, {});
    return VectorRaster::render(bounds, scale, [this](QPainter &painter) { paintShape(painter); });
}

void AnnotationItem::setLocalRect(const QRectF &value)
{
    if (VectorRaster::fuzzyEqualPoints(rect.topLeft(), value.topLeft())
        && VectorRaster::fuzzyEqualPoints(QPointF(rect.width(), rect.height()), QPointF(value.width(), value.height())))
        return;
    reshape([&] { rect = value; });
}

// Both ends are stored within one reshape(), so moving a line counts as one generation.
void AnnotationItem::setEndpoints(const QPointF &start, const QPointF &end)
{
    if (VectorRaster::fuzzyEqualPoints(p1, start) && VectorRaster::fuzzyEqualPoints(p2, end))
        return;
    reshape([&] {
        p1 = start;
        p2 = end;
    });
}

void AnnotationItem::setCornerRadius(double value)
{
    if (VectorRaster::fuzzyEqual(value, radius))
        return;
    reshape([&] { radius = std::max(0.0, value); });
}

void AnnotationItem::setArrowStart(ArrowheadStyle value)
{
    if (value == headStart)
        return;
    reshape([&] { headStart = value; });
}

void AnnotationItem::setArrowEnd(ArrowheadStyle value)
{
    if (value == headEnd)
        return;
    reshape([&] { headEnd = value; });
}

// The flag enters the margin computed in rebuildPath(), so switching the outline changes the
// bounds and not just the look.
void AnnotationItem::setStrokeEnabled(bool value)
{
    if (value == strokeOn)
        return;
    reshape([&] { strokeOn = value; });
}

// Clamping comes before the comparison: 0.1 becomes 0.25, and asking for 0.1 again is then no
// change.
void AnnotationItem::setStrokeWidth(double value)
{
    const double clamped = std::max(0.25, value);
    if (VectorRaster::fuzzyEqual(clamped, width))
        return;
    reshape([&] { width = clamped; });
}

// Both values are compared shifted up by 1, so between 1 and 2 and not around 0. rebuildPath()
// does not read the roundness, so no geometry change is announced.
void AnnotationItem::setArrowRoundness(double value)
{
    const double clamped = std::clamp(value, 0.0, 1.0);
    if (VectorRaster::fuzzyEqual(1.0 + clamped, 1.0 + roundness))
        return;
    roundness = clamped;
    bumpGeneration();
}

void AnnotationItem::setStrokeColor(const QColor &value)
{
    if (value == strokeCol)
        return;
    strokeCol = value;
    bumpGeneration();
}

void AnnotationItem::setFillEnabled(bool value)
{
    if (value == fillOn)
        return;
    fillOn = value;
    bumpGeneration();
}

void AnnotationItem::setFillColor(const QColor &value)
{
    if (value == fillCol)
        return;
    fillCol = value;
    bumpGeneration();
}
