// The view moves of navigation: zoom at a point, the zoom keys and the pan,
// with smooth pixmap drawing suspended while the view moves.
#include "canvas/imagecanvas.h"
#include "canvas/imagecanvasprivate.h"

#include "canvas/textoverlaywidget.h"
#include "canvas/tools/canvastools.h"
#include "canvas/tools/navigatetool.h"
#include "render/rhiviewport.h"

#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kWheelZoomStep = 1.15;

} // namespace

void ImageCanvas::zoomAt(const QPoint &viewportPos, double factor)
{
    const double current = transform().m11();
    const double target = std::clamp(factor * current, minViewScale(), maxViewScale());
    const double applied = target / current;
    // At a limit a further step changes nothing and must cost nothing.
    if (qFuzzyCompare(applied, 1.0))
        return;

    updateViewLayers();
    disableSmoothPixmap();
    d->smoothRestoreTimer.start();

    const QPointF scenePos = mapToScene(viewportPos);
    setTransformationAnchor(QGraphicsView::NoAnchor);
    scale(applied, applied);
    const QPoint moved = mapFromScene(scenePos) - viewportPos;
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() + moved.x());
    verticalScrollBar()->setValue(verticalScrollBar()->value() + moved.y());

    updateTextFormatBarPosition();
}

void ImageCanvas::zoomByKey(bool zoomIn)
{
    const QPoint centre((viewport()->width() - 1) / 2, (viewport()->height() - 1) / 2);
    zoomAt(centre, zoomIn ? kWheelZoomStep : 1.0 / kWheelZoomStep);
}

void ImageCanvas::panBy(const QPoint &delta)
{
    updateViewLayers();
    // The board follows the pointer.
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() - delta.x());
    verticalScrollBar()->setValue(verticalScrollBar()->value() - delta.y());
    disableSmoothPixmap();
    d->smoothRestoreTimer.start();
    renderNow();
    updateTextFormatBarPosition();
}

void ImageCanvas::keepInView(const QRectF &sceneRect)
{
    const QRectF shown = viewportTransform().mapRect(sceneRect);
    const QRect view = viewport()->rect();
    const int marginX = std::min(48, view.width() / 4);
    const int marginY = std::min(48, view.height() / 4);
    const QRectF room = QRectF(view).adjusted(marginX, marginY, -marginX, -marginY);
    // How far the board moves: the near edge first when the rectangle is
    // larger than the room.
    const auto shift = [](double low, double high, double roomLow, double roomHigh) {
        if (low < roomLow || high - low > roomHigh - roomLow)
            return roomLow - low;
        if (high > roomHigh)
            return roomHigh - high;
        return 0.0;
    };
    const QPoint delta(int(std::round(shift(shown.left(), shown.right(), room.left(), room.right()))),
                       int(std::round(shift(shown.top(), shown.bottom(), room.top(), room.bottom()))));
    if (!delta.isNull())
        panBy(delta);
}

// The viewport paints nothing of the board: its GPU view and the overlay on
// it show what a scroll moves, and a new frame of the view repaints both. The
// repaint of the whole viewport that the graphics view asks for on a scroll
// would only blit the frame and paint the overlay once more.
void ImageCanvas::scrollContentsBy(int dx, int dy)
{
    const ViewportUpdateMode mode = viewportUpdateMode();
    setViewportUpdateMode(QGraphicsView::NoViewportUpdate);
    QGraphicsView::scrollContentsBy(dx, dy);
    setViewportUpdateMode(mode);
    updateViewLayers();
}

// Asks for a new frame of the GPU view and a repaint of the overlay on it.
// A view move calls this before it changes the transform or a render hint,
// which mark the viewport dirty: Qt paints an opaque widget that is the first
// to need painting in a pass of its own, so the viewport would be painted,
// with the frame blitted and the overlay on it, once more next to the frame's
// own pass. Marked after these layers, it joins their pass.
void ImageCanvas::updateViewLayers()
{
    if (d->gpu)
        d->gpu->update();
    if (d->overlay)
        d->overlay->update();
}

void ImageCanvas::disableSmoothPixmap()
{
    if (d->smoothPixmapSuspended)
        return;
    d->smoothPixmapSuspended = true;
    setRenderHint(QPainter::SmoothPixmapTransform, false);
}

void ImageCanvas::restoreSmoothPixmap()
{
    if (!d->smoothPixmapSuspended)
        return;
    d->smoothPixmapSuspended = false;
    setRenderHint(QPainter::SmoothPixmapTransform, true);
    viewport()->update();
}
