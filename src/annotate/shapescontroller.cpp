/*
 * Builds one annotation item from a drag and keeps the style for the next ones. The calls run
 * activate, beginShape, updateShape for the moves, then finishShape; until the last one the
 * controller owns the item, although it is already on the board. Geometry is kept relative to the
 * press point, which is the item's position. Widths and radii are held in screen pixels and
 * divided by the view scale when they reach an item. Setters save to the settings at once, and the
 * constructor reads them back through the same limits.
 */
#include "annotate/shapescontroller.h"

#include "annotate/drawinghost.h"

#include <QSettings>

#include <algorithm>
#include <cmath>

namespace {

// Tests for finite values first, because std::clamp would let NaN through. Stored text that is no
// number reads as 0 and so becomes 0.25, not the default 2.0.
double clampShapeWidth(double value)
{
    return std::isfinite(value) ? std::clamp(value, 0.25, 100.0) : 2.0;
}

double clampRadius(double value)
{
    return std::isfinite(value) ? std::clamp(value, 0.0, 10000.0) : 0.0;
}

double clampRoundness(double value)
{
    return std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.0;
}

void store(const char *key, const QVariant &value)
{
    QSettings().setValue(QLatin1String(key), value);
}

} // namespace

ShapesController::ShapesController()
{
    const QSettings s;
    type = AnnotationItem::shapeTypeFromInt(s.value(QStringLiteral("shapes/shapeType"), 0).toInt());
    strokeOn = s.value(QStringLiteral("shapes/strokeEnabled"), true).toBool();
    strokeCol =
        QColor::fromString(s.value(QStringLiteral("shapes/strokeColor"), QStringLiteral("#FFFFFFFF")).toString());
    width = clampShapeWidth(s.value(QStringLiteral("shapes/strokeWidth"), 2.0).toDouble());
    fillOn = s.value(QStringLiteral("shapes/fillEnabled"), true).toBool();
    // Alpha comes first in these strings: A0 is the opacity and 808080 the grey.
    fillCol = QColor::fromString(s.value(QStringLiteral("shapes/fillColor"), QStringLiteral("#A0808080")).toString());
    radius = clampRadius(s.value(QStringLiteral("shapes/cornerRadius"), 0.0).toDouble());
    headStart = AnnotationItem::arrowheadFromInt(s.value(QStringLiteral("shapes/arrowStart"), 0).toInt());
    headEnd = AnnotationItem::arrowheadFromInt(s.value(QStringLiteral("shapes/arrowEnd"), 0).toInt());
    roundness = clampRoundness(s.value(QStringLiteral("shapes/arrowRoundness"), 0.0).toDouble());
}

// The lower limit keeps divisions by the scale finite; without a host, screen and scene units
// count as equal.
double ShapesController::viewScale() const
{
    return host ? std::max(0.0001, host->viewScale()) : 1.0;
}

// Only forgets the shape pointer. Taking an unfinished shape off the board and deleting it is done
// by deactivate, which therefore has to come before a new activate.
void ShapesController::activate(DrawingHost *drawingHost)
{
    host = drawingHost;
    active = true;
    shape = nullptr;
}

void ShapesController::deactivate()
{
    if (shape) {
        if (host)
            host->removeDrawnItem(shape);
        delete shape;
    }
    shape = nullptr;
    active = false;
    host = nullptr;
}

AnnotationItem *ShapesController::beginShape(const QPointF &scenePos)
{
    if (!host)
        return nullptr;
    const double s = viewScale();
    auto *item = new AnnotationItem(type);
    // At least 500000, and higher when the host's next top value is already above that.
    item->setZValue(std::max(host->nextTopZValue(), 500000.0));
    item->setPos(scenePos);
    item->setStrokeEnabled(strokeOn);
    item->setStrokeColor(strokeCol);
    // A width of 2 at view scale 0.5 becomes 4 scene units, which shows as 2 pixels. The scale is
    // read here and not followed afterwards, so later zooming scales the line with the board.
    item->setStrokeWidth(width / s);
    item->setFillEnabled(fillOn);
    item->setFillColor(fillCol);
    item->setCornerRadius(radius / s);
    item->setArrowStart(headStart);
    item->setArrowEnd(headEnd);
    item->setArrowRoundness(roundness);
    if (type == AnnotationItem::Arrow)
        item->setEndpoints(QPointF(0, 0), QPointF(0, 0));
    else
        item->setLocalRect(QRectF(0, 0, 0, 0));
    host->addDrawnItem(item);
    pressScenePos = scenePos;
    currentScenePos = scenePos;
    // The press is also kept in view pixels, since finishShape measures the drag there, whatever
    // the zoom.
    pressViewPos = host->viewPixel(scenePos);
    shape = item;
    return item;
}

void ShapesController::updateShape(const QPointF &scenePos, bool constrain)
{
    if (!shape)
        return;
    currentScenePos = scenePos;
    QPointF d = scenePos - pressScenePos;
    if (shape->shapeType() == AnnotationItem::Arrow) {
        if (constrain)
            d = AnnotationItem::snapTo45Degrees(QPointF(0, 0), d);
        shape->setEndpoints(QPointF(0, 0), d);
        return;
    }
    if (constrain) {
        // The longer side sets the size and the signs keep the direction: (30, -50) becomes (50,
        // -50). A side of exactly 0 counts as positive, so dragging straight up opens to the
        // right.
        const double side = std::max(std::abs(d.x()), std::abs(d.y()));
        d = QPointF(d.x() < 0 ? -side : side, d.y() < 0 ? -side : side);
    }
    // Dragging left or up moves the rectangle's corner instead of giving a negative size: (50,
    // -50) yields corner (0, -50) and size 50 x 50.
    shape->setLocalRect(QRectF(std::min(0.0, d.x()), std::min(0.0, d.y()), std::abs(d.x()), std::abs(d.y())));
}

AnnotationItem *ShapesController::finishShape()
{
    if (!shape)
        return nullptr;
    AnnotationItem *item = shape;
    // Cleared first, so later style changes and deactivate no longer touch the finished item. From
    // here it belongs to the caller, unless it is discarded below.
    shape = nullptr;
    const QPointF moved = host ? QPointF(host->viewPixel(currentScenePos)) - pressViewPos : QPointF();
    // A move of (3, 2) is about 3.6 and is dropped as a click; (0, 4) is kept. Without a host the
    // distance is 0, so the item is dropped too.
    if (std::hypot(moved.x(), moved.y()) < 4.0) {
        if (host)
            host->removeDrawnItem(item);
        delete item;
        return nullptr;
    }
    return item;
}

// Takes effect from the next shape; unlike the style setters it leaves the one being drawn alone.
void ShapesController::setShapeType(AnnotationItem::ShapeType value)
{
    type = value;
    store("shapes/shapeType", int(value));
}

void ShapesController::setStrokeEnabled(bool on)
{
    strokeOn = on;
    store("shapes/strokeEnabled", on);
    if (shape)
        shape->setStrokeEnabled(on);
}

void ShapesController::setStrokeColor(const QColor &value)
{
    strokeCol = value;
    // HexArgb keeps the alpha, which the plain RGB form would lose on the next load.
    store("shapes/strokeColor", value.name(QColor::HexArgb));
    if (shape)
        shape->setStrokeColor(value);
}

void ShapesController::setStrokeWidth(double value)
{
    // The limited value is what gets stored and drawn: 150 is saved as 100. The setting stays in
    // screen pixels; only the live shape gets the width divided by the current scale.
    width = clampShapeWidth(value);
    store("shapes/strokeWidth", width);
    if (shape)
        shape->setStrokeWidth(width / viewScale());
}

void ShapesController::setFillEnabled(bool on)
{
    fillOn = on;
    store("shapes/fillEnabled", on);
    if (shape)
        shape->setFillEnabled(on);
}

void ShapesController::setFillColor(const QColor &value)
{
    fillCol = value;
    store("shapes/fillColor", value.name(QColor::HexArgb));
    if (shape)
        shape->setFillColor(value);
}

void ShapesController::setCornerRadius(double value)
{
    radius = clampRadius(value);
    store("shapes/cornerRadius", radius);
    if (shape)
        shape->setCornerRadius(radius / viewScale());
}

void ShapesController::setArrowStart(AnnotationItem::ArrowheadStyle value)
{
    headStart = value;
    store("shapes/arrowStart", int(value));
    if (shape)
        shape->setArrowStart(value);
}

void ShapesController::setArrowEnd(AnnotationItem::ArrowheadStyle value)
{
    headEnd = value;
    store("shapes/arrowEnd", int(value));
    if (shape)
        shape->setArrowEnd(value);
}

void ShapesController::setArrowRoundness(double value)
{
    // Limited to 0 ... 1 and, unlike the width and the radius, not divided by the view scale.
    roundness = clampRoundness(value);
    store("shapes/arrowRoundness", roundness);
    if (shape)
        shape->setArrowRoundness(roundness);
}
