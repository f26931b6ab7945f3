/*
 * Turns a drag into one DrawItem. startStroke creates the item and puts it on the board at once,
 * continueStroke adds points to it, endStrokeAt notes where the button went up, and finishStroke
 * closes the line, smooths it and hands the item over. Until then the stroke is held twice, as
 * scene points here and as local points in the item, and the two must stay in step. Widths are
 * kept in screen pixels and divided by the view scale when a stroke starts.
 */
#include "annotate/drawcontroller.h"

#include "annotate/drawinghost.h"
#include "annotate/drawitem.h"

#include <QSettings>

#include <algorithm>
#include <cmath>

namespace {

// NaN and infinity fall back to 7, since std::clamp would let NaN through; finite values are
// limited, so 0.2 becomes 1 and 80 becomes 50.
double clampDrawWidth(double value)
{
    return std::isfinite(value) ? std::clamp(value, 1.0, 50.0) : 7.0;
}

} // namespace

DrawController::DrawController()
{
    const QSettings settings;
    width = clampDrawWidth(settings.value(QStringLiteral("draw/strokeWidth"), 7.0).toDouble());
    color =
        QColor::fromString(settings.value(QStringLiteral("draw/strokeColor"), QStringLiteral("#77BBFF")).toString());
    pen = Qt::PenStyle(settings.value(QStringLiteral("draw/penStyle"), int(Qt::SolidLine)).toInt());
    cap = Qt::PenCapStyle(settings.value(QStringLiteral("draw/capStyle"), int(Qt::RoundCap)).toInt());
}

void DrawController::activate(DrawingHost *drawingHost)
{
    host = drawingHost;
    active = true;
    stroke = nullptr;
    hasLastEndPoint = false;
    lastStroke = nullptr;
}

void DrawController::deactivate()
{
    if (stroke) {
        // The host gives up the item before it is deleted, as ownership passes to the caller only
        // on removal.
        if (host)
            host->removeDrawnItem(stroke);
        delete stroke;
    }
    stroke = nullptr;
    scenePoints.clear();
    pointerPending = false;
    active = false;
    host = nullptr;
}

// Compares addresses only and never follows the pointer. Other items leave the continuation point
// alone.
void DrawController::forgetItem(const QGraphicsItem *item)
{
    if (!item || item != lastStroke)
        return;
    lastStroke = nullptr;
    hasLastEndPoint = false;
}

void DrawController::append(const QPointF &scenePos)
{
    scenePoints.push_back(scenePos);
    stroke->addPoint(scenePos);
}

DrawItem *DrawController::startStroke(const QPointF &scenePos, bool straight, bool continueFromLast)
{
    if (!host)
        return nullptr;
    const bool continuing = continueFromLast && hasLastEndPoint;
    if (continuing)
        straight = true;
    const double scale = host->viewScale();
    // Screen pixels become item units: a width of 7 at scale 2 gives 3.5, which shows as 7 pixels
    // again. The tiny substitute avoids dividing by zero.
    const double itemWidth = width / (std::abs(scale) > 1e-9 ? scale : 1e-9);
    auto *item = new DrawItem(itemWidth, color, pen, cap);
    item->setZValue(std::max(host->nextTopZValue(), 500000.0));
    // The position must be set before the first append, because the item maps each scene point
    // through it to get its local point.
    item->setPos(continuing ? lastEndPoint : scenePos);
    host->addDrawnItem(item);
    stroke = item;

    smoother.reset();
    scenePoints.clear();
    axisState = 0;
    axisSegmentBegun = false;
    hasStraightSegments = straight;
    lastViewPos = host->viewPixel(scenePos);
    pointerPos = scenePos;
    pointerPending = true;

    if (continuing) {
        append(lastEndPoint);
        append(scenePos);
        // The result is not used: the point is drawn exactly, and the average merely takes it in
        // so that later free-hand samples follow on from here.
        smoother.smooth(scenePos);
    } else if (straight) {
        append(scenePos);
        smoother.smooth(scenePos);
    } else {
        append(smoother.smooth(scenePos));
    }
    return item;
}

void DrawController::continueStroke(const QPointF &scenePos, bool straight, bool axisLock)
{
    if (!stroke || !host)
        return;
    // Even a move too small to add a point is where the stroke must end; a
    // locked segment ends on its axis instead.
    pointerPos = scenePos;
    pointerPending = !axisLock;
    const QPoint view = host->viewPixel(scenePos);
    const QPointF delta = QPointF(view) - lastViewPos;
    // Squared distance, so moves under 2 pixels are dropped: (1, 1) gives 2 and is skipped, (2, 0)
    // gives 4 and counts. lastViewPos moves only on accepted samples, so slow motion still adds
    // up.
    if (delta.x() * delta.x() + delta.y() * delta.y() < 4.0)
        return;
    lastViewPos = view;
    if (axisLock) {
        continueAxisConstrained(scenePos, view);
        return;
    }
    // Leaving the lock forgets the axis; the next locked move anchors at the stroke's last point
    // and chooses anew.
    axisState = 0;
    axisSegmentBegun = false;
    if (straight) {
        hasStraightSegments = true;
        append(scenePos);
        smoother.reset();
        smoother.smooth(scenePos);
        return;
    }
    append(smoother.smooth(scenePos));
}

// Describes a locked segment by three trailing points: the lowest and highest position reached on
// the axis, then the current one. Going from x = 10 to 50 and back to 30 leaves 10, 50, 30, so the
// line stays drawn as far as the pointer went while the stroke continues from where it is now.
QPointF DrawController::continueAxisConstrained(const QPointF &scenePos, const QPoint &viewPixel)
{
    if (axisState == 0) {
        axisAnchor = scenePoints.empty() ? scenePos : scenePoints.back();
        axisState = 1;
        axisSegmentBegun = false;
    }
    // While the axis is undecided every move takes the axis along which the
    // pointer is farther from the anchor, and the segment is laid out afresh.
    int axis = axisState;
    const bool fresh = axisState == 1;
    if (fresh) {
        axis = std::abs(scenePos.x() - axisAnchor.x()) >= std::abs(scenePos.y() - axisAnchor.y()) ? 2 : 3;
        const QPointF away = QPointF(viewPixel) - QPointF(host->viewPixel(axisAnchor));
        // The axis becomes final once the pointer is 8 view pixels from the anchor (8 * 8 = 64);
        // measuring in the view makes this independent of zoom.
        if (away.x() * away.x() + away.y() * away.y() >= 64.0)
            axisState = axis;
    }
    const bool horizontal = axis == 2;
    const QPointF constrained =
        horizontal ? QPointF(scenePos.x(), axisAnchor.y()) : QPointF(axisAnchor.x(), scenePos.y());
    const double c = horizontal ? constrained.x() : constrained.y();
    const double a0 = horizontal ? axisAnchor.x() : axisAnchor.y();
    hasStraightSegments = true;
    // While the axis is undecided the range starts over on each move, as the previous one may have
    // been measured along the other axis.
    if (!axisSegmentBegun || fresh) {
        axisMin = std::min(c, a0);
        axisMax = std::max(c, a0);
    } else {
        axisMin = std::min(axisMin, c);
        axisMax = std::max(axisMax, c);
    }
    const auto onAxis = [&](double v) { return horizontal ? QPointF(v, axisAnchor.y()) : QPointF(axisAnchor.x(), v); };
    const QPointF three[3] = {onAxis(axisMin), onAxis(axisMax), constrained};
    if (!axisSegmentBegun) {
        for (const QPointF &point : three)
            append(point);
        axisSegmentBegun = true;
    } else {
        // Overwrites the segment's own points in both lists. This relies on nothing having been
        // appended since the segment began; an unlocked move that adds a point clears
        // axisSegmentBegun for that reason.
        std::copy(std::begin(three), std::end(three), scenePoints.end() - 3);
        stroke->updateTrailingPoints(3, three);
    }
    smoother.reset();
    smoother.smooth(constrained);
    return constrained;
}

void DrawController::endStrokeAt(const QPointF &scenePos, bool axisLock)
{
    if (!stroke || !host)
        return;
    if (axisLock && axisState != 0) {
        continueAxisConstrained(scenePos, host->viewPixel(scenePos));
        // The segment already ends on its axis; a pending pointer position would make finishStroke
        // add a point beside it.
        pointerPending = false;
        return;
    }
    pointerPos = scenePos;
    pointerPending = true;
}

DrawItem *DrawController::finishStroke()
{
    if (!stroke)
        return nullptr;
    // The live smoothing lags the pointer by several samples (more when few
    // moves arrive): the pointer's own last position closes the line, left
    // as it is, and the end smoothing below keeps both ends where they are.
    if (pointerPending && !scenePoints.empty() && scenePoints.back() != pointerPos)
        append(pointerPos);
    pointerPending = false;
    DrawItem *item = stroke;
    stroke = nullptr;
    if (!scenePoints.empty()) {
        lastEndPoint = scenePoints.back();
        hasLastEndPoint = true;
        // One straight or locked part exempts the whole stroke, since corner cutting would round
        // off its corners. Two points or fewer have no corner to smooth.
        if (!hasStraightSegments && scenePoints.size() > 2) {
            std::vector<QPointF> smoothed = ChaikinSmoothing::smooth(scenePoints, 2);
            for (QPointF &point : smoothed)
                point = item->mapFromScene(point);
            item->finalize(std::move(smoothed));
        }
        scenePoints.clear();
    }
    if (!item->points().empty()) {
        lastStroke = item;
        return item;
    }
    if (host)
        host->removeDrawnItem(item);
    delete item;
    return nullptr;
}

// Like the other style setters, this is stored at once and affects only strokes started later,
// because a DrawItem takes its style when it is created.
void DrawController::setStrokeWidth(double value)
{
    width = clampDrawWidth(value);
    QSettings().setValue(QStringLiteral("draw/strokeWidth"), width);
}

void DrawController::setStrokeColor(const QColor &value)
{
    color = value;
    QSettings().setValue(QStringLiteral("draw/strokeColor"), value.name(QColor::HexArgb));
}

void DrawController::setPenStyle(Qt::PenStyle value)
{
    pen = value;
    QSettings().setValue(QStringLiteral("draw/penStyle"), int(value));
}

void DrawController::setCapStyle(Qt::PenCapStyle value)
{
    cap = value;
    QSettings().setValue(QStringLiteral("draw/capStyle"), int(value));
}
