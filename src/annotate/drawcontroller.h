// The input logic of the Draw tool: turns the pointer positions of a drag into
// a freehand stroke, smooths it while it is drawn and once more at the end,
// draws axis-locked segments while Shift is held, continues a new stroke from
// the end of the previous one, and keeps the tool's style in the settings.
#pragma once

#include "annotate/strokesmoothing.h"

#include <QColor>
#include <QPointF>

#include <vector>

class DrawItem;
class DrawingHost;
class QGraphicsItem;

class DrawController
{
public:
    DrawController();

    void activate(DrawingHost *host);
    // An unfinished stroke is taken off the board and deleted.
    void deactivate();
    bool isActive() const { return active; }
    DrawItem *activeStroke() const { return stroke; }

    // straight: the point is grid-snapped (never smoothed); continueFromLast:
    // the stroke starts with a straight line from the previous stroke's end.
    DrawItem *startStroke(const QPointF &scenePos, bool straight, bool continueFromLast);
    void continueStroke(const QPointF &scenePos, bool straight, bool axisLock);
    // The button went up here: the stroke ends at this point (with axisLock,
    // the locked segment reaches it along its axis).
    void endStrokeAt(const QPointF &scenePos, bool axisLock);
    // The finished stroke (smoothed when it is wholly free-hand), or null when
    // there was none or it had no point (it is then deleted). It ends where
    // the pointer last was, not where the live smoothing had got to.
    DrawItem *finishStroke();
    // The item leaves the board (undone, deleted): when it is the stroke the
    // next Shift press would continue, there is nothing to continue any more.
    void forgetItem(const QGraphicsItem *item);

    // Width in screen pixels, 1 ... 50.
    void setStrokeWidth(double width);
    void setStrokeColor(const QColor &color);
    void setPenStyle(Qt::PenStyle style);
    void setCapStyle(Qt::PenCapStyle style);
    double strokeWidth() const { return width; }
    QColor strokeColor() const { return color; }
    Qt::PenStyle penStyle() const { return pen; }
    Qt::PenCapStyle capStyle() const { return cap; }

private:
    QPointF continueAxisConstrained(const QPointF &scenePos, const QPoint &viewPixel);
    void append(const QPointF &scenePos);

    DrawingHost *host = nullptr;
    DrawItem *stroke = nullptr;
    ExponentialMovingAverage smoother{0.25};
    std::vector<QPointF> scenePoints;
    bool active = false;
    bool hasStraightSegments = false;
    int axisState = 0; // 0 free, 1 axis undecided, 2 horizontal, 3 vertical
    QPointF axisAnchor;
    bool axisSegmentBegun = false;
    double axisMin = 0.0;
    double axisMax = 0.0;
    // The pointer's latest position during the drag; the live smoothing
    // trails it, so the finished stroke is given this point as its end.
    QPointF pointerPos;
    bool pointerPending = false;
    QPointF lastEndPoint;
    bool hasLastEndPoint = false;
    // The finished stroke whose end lastEndPoint is.
    const QGraphicsItem *lastStroke = nullptr;
    QPointF lastViewPos;
    double width = 7.0;
    QColor color = QColor(0x77, 0xbb, 0xff);
    Qt::PenStyle pen = Qt::SolidLine;
    Qt::PenCapStyle cap = Qt::RoundCap;
};
