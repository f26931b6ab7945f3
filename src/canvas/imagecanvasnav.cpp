// Navigation of the board: preset pan and zoom drags, the wheel, the zoom keys
// and the hand pan, with smooth pixmap drawing suspended while the view moves.
#include "canvas/imagecanvas.h"

#include "canvas/textoverlaywidget.h"
#include "render/rhiviewport.h"

#include <QCursor>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>

namespace {

constexpr double kMinScale = ImageCanvas::minViewScale;
constexpr double kMaxScale = ImageCanvas::maxViewScale;
constexpr double kZoomStep = 1.15;

} // namespace

void ImageCanvas::setNavCursor(NavGesture::Mode mode)
{
    switch (mode) {
    case NavGesture::Zoom:
        setCursor(navGesture.settings.zoomVertical ? Qt::SizeVerCursor : Qt::SizeHorCursor);
        break;
    case NavGesture::Pan:
    case NavGesture::AwaitRelease:
        setCursor(Qt::ClosedHandCursor);
        break;
    case NavGesture::Idle:
        break;
    }
}

bool ImageCanvas::navPress(Qt::MouseButton button, Qt::KeyboardModifiers modifiers,
                           const QPoint &pos)
{
    if (!navGesture.press(button, modifiers, pos))
        return false;
    setNavCursor(navGesture.mode);
    return true;
}

void ImageCanvas::navMove(const QPoint &pos, Qt::KeyboardModifiers modifiers)
{
    const NavGesture::Mode before = navGesture.mode;
    const NavGesture::Step step = navGesture.move(pos, modifiers);
    if (step.mode != before)
        setNavCursor(step.mode);
    if (step.mode == NavGesture::Pan)
        panBy(step.delta);
    else if (step.mode == NavGesture::Zoom)
        zoomAt(step.anchor, step.factor);
}

bool ImageCanvas::navRelease(Qt::MouseButton button)
{
    const NavGesture::ReleaseResult result = navGesture.release(button);
    if (!result.ended)
        return false;
    tabletNavActive = false;
    restoreToolCursor();
    return true;
}

void ImageCanvas::zoomAt(const QPoint &viewportPos, double factor)
{
    const double current = transform().m11();
    const double target = std::clamp(factor * current, kMinScale, kMaxScale);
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

    if (gpuView)
        gpuView->update();
    if (textOverlay)
        textOverlay->update();
}

void ImageCanvas::zoomByKey(bool zoomIn)
{
    const QPoint centre((viewport()->width() - 1) / 2, (viewport()->height() - 1) / 2);
    zoomAt(centre, zoomIn ? kZoomStep : 1.0 / kZoomStep);
}

void ImageCanvas::panBy(const QPoint &delta)
{
    // The board follows the pointer.
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() - delta.x());
    verticalScrollBar()->setValue(verticalScrollBar()->value() - delta.y());
    disableSmoothPixmap();
    smoothRestoreTimer.start();
    renderNow();
}

void ImageCanvas::wheelEvent(QWheelEvent *event)
{
    // The view's own wheel handling would scroll; here the wheel only zooms,
    // one step per event whatever its size.
    const QPoint angle = event->angleDelta();
    const int d = std::abs(angle.x()) > std::abs(angle.y()) ? angle.x() : angle.y();
    if (d == 0)
        return;
    event->accept();
    zoomAt(event->position().toPoint(), d > 0 ? kZoomStep : 1.0 / kZoomStep);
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
