// The view moves of navigation: zoom at a point, the zoom keys and the pan,
// with smooth pixmap drawing suspended while the view moves.
#include "canvas/imagecanvas.h"

#include "canvas/textoverlaywidget.h"
#include "canvas/tools/canvastools.h"
#include "canvas/tools/navigatetool.h"
#include "render/rhiviewport.h"

#include <QScrollBar>

#include <algorithm>

namespace {

constexpr double kWheelZoomStep = 1.15;

} // namespace

const NavSettings &ImageCanvas::navSettings() const
{
    return toolTable->navigate().settings();
}

void ImageCanvas::setNavSettings(const NavSettings &settings)
{
    toolTable->navigate().setSettings(settings);
}

bool ImageCanvas::isNavigating() const
{
    return toolTable->navigate().gestureRunning();
}

void ImageCanvas::setSpaceHeld(bool held)
{
    toolTable->navigate().setSpaceHeld(held);
}

void ImageCanvas::zoomAt(const QPoint &viewportPos, double factor)
{
    const double current = transform().m11();
    const double target = std::clamp(factor * current, minViewScale, maxViewScale);
    const double applied = target / current;
    // At a limit a further step changes nothing and must cost nothing.
    if (qFuzzyCompare(applied, 1.0))
        return;

    disableSmoothPixmap();
    smoothRestoreTimer.start();

    const QPointF scenePos = mapToScene(viewportPos);
    setTransformationAnchor(QGraphicsView::NoAnchor);
    scale(applied, applied);
    const QPoint moved = mapFromScene(scenePos) - viewportPos;
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() + moved.x());
    verticalScrollBar()->setValue(verticalScrollBar()->value() + moved.y());

    if (gpu)
        gpu->update();
    if (overlay)
        overlay->update();
    updateTextFormatBarPosition();
}

void ImageCanvas::zoomByKey(bool zoomIn)
{
    const QPoint centre((viewport()->width() - 1) / 2, (viewport()->height() - 1) / 2);
    zoomAt(centre, zoomIn ? kWheelZoomStep : 1.0 / kWheelZoomStep);
}

void ImageCanvas::panBy(const QPoint &delta)
{
    // The board follows the pointer.
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() - delta.x());
    verticalScrollBar()->setValue(verticalScrollBar()->value() - delta.y());
    disableSmoothPixmap();
    smoothRestoreTimer.start();
    renderNow();
    updateTextFormatBarPosition();
}

void ImageCanvas::disableSmoothPixmap()
{
    if (smoothPixmapSuspended)
        return;
    smoothPixmapSuspended = true;
    setRenderHint(QPainter::SmoothPixmapTransform, false);
}

void ImageCanvas::restoreSmoothPixmap()
{
    if (!smoothPixmapSuspended)
        return;
    smoothPixmapSuspended = false;
    setRenderHint(QPainter::SmoothPixmapTransform, true);
    viewport()->update();
}
