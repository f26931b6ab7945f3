#include "canvas/tools/navigatetool.h"

#include "canvas/canvaskeyhandler.h"
#include "canvas/imagecanvas.h"
#include "canvas/tools/canvastools.h"
#include "canvas/tools/createtool.h"

#include <QMouseEvent>
#include <QSettings>
#include <QTabletEvent>
#include <QWheelEvent>

#include <cstdlib>

namespace {

constexpr double kZoomStep = 1.15;

} // namespace

NavigateTool::NavigateTool(ImageCanvas &canvas)
    : CanvasTool(canvas)
{
    QSettings settings;
    gesture.settings = NavSettings::load(settings);
}

void NavigateTool::setNavCursor(NavGesture::Mode mode)
{
    switch (mode) {
    case NavGesture::Zoom:
        canvas().setCursor(gesture.settings.zoomVertical ? Qt::SizeVerCursor : Qt::SizeHorCursor);
        break;
    case NavGesture::Pan:
    case NavGesture::AwaitRelease:
        canvas().setCursor(Qt::ClosedHandCursor);
        break;
    case NavGesture::Idle:
        break;
    }
}

bool NavigateTool::navPress(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, const QPoint &pos)
{
    // Alt and the right button resize the Draw tool's brush, whatever the
    // navigation preset binds to them.
    if (button == Qt::RightButton && (modifiers & Qt::AltModifier) && canvas().interactionMode() == ImageCanvas::Create
        && canvas().tools().create().createTool() == 1 && !canvas().tools().create().isStrokeActive())
        return false;
    if (!gesture.press(button, modifiers, pos))
        return false;
    setNavCursor(gesture.mode);
    return true;
}

void NavigateTool::navMove(const QPoint &pos, Qt::KeyboardModifiers modifiers)
{
    const NavGesture::Mode before = gesture.mode;
    const NavGesture::Step step = gesture.move(pos, modifiers);
    if (step.mode != before)
        setNavCursor(step.mode);
    if (step.mode == NavGesture::Pan)
        canvas().panBy(step.delta);
    else if (step.mode == NavGesture::Zoom)
        canvas().zoomAt(step.anchor, step.factor);
}

bool NavigateTool::navRelease(Qt::MouseButton button)
{
    const NavGesture::ReleaseResult result = gesture.release(button);
    if (!result.ended)
        return false;
    tabletNavActive = false;
    canvas().restoreToolCursor();
    return true;
}

void NavigateTool::startHandPan(Qt::MouseButton button, const QPoint &pos)
{
    panButton = int(button);
    panning = true;
    panLastPos = pos;
    canvas().setCursor(Qt::ClosedHandCursor);
    // The Space of this pan is used up: its release plays nothing.
    if (button == Qt::LeftButton && spaceHeld)
        canvas().keys().noteHandPan();
}

bool NavigateTool::mousePress(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    const Qt::MouseButton button = event->button();
    // While a pen gesture runs, this is the mouse copy of a pen press that
    // was already handled.
    const bool consumed = (tabletNavActive && gestureRunning()) || navPress(button, event->modifiers(), pos);
    if (!consumed) {
        if (button == Qt::MiddleButton && (event->modifiers() & Qt::ControlModifier)) {
            // Ctrl + middle click mirrors the selection instead of panning.
            canvas().flipHorizontal();
        } else if (button == Qt::MiddleButton || (button == Qt::LeftButton && spaceHeld)) {
            startHandPan(button, pos);
        } else {
            return false;
        }
    }
    event->accept();
    return true;
}

bool NavigateTool::mouseMove(QMouseEvent *event)
{
    const QPoint p = event->position().toPoint();
    if (gestureRunning()) {
        if (!tabletNavActive)
            navMove(p, event->modifiers());
    } else if (panning) {
        canvas().panBy(p - panLastPos);
        panLastPos = p;
    } else {
        return false;
    }
    event->accept();
    return true;
}

bool NavigateTool::mouseRelease(QMouseEvent *event)
{
    const Qt::MouseButton button = event->button();
    if (gestureRunning() && (tabletNavActive || navRelease(button))) {
        event->accept();
        return true;
    }
    if (!panning || int(button) != panButton)
        return false;
    panning = false;
    if (spaceHeld)
        canvas().setCursor(Qt::OpenHandCursor);
    else
        canvas().restoreToolCursor();
    event->accept();
    return true;
}

bool NavigateTool::mouseDoubleClick(QMouseEvent *event)
{
    // The second of two quick middle presses is a press like the first: it
    // flips again, or pans.
    if (!panning && event->button() == Qt::MiddleButton)
        return mousePress(event);
    if (!panning)
        return false;
    event->accept();
    return true;
}

bool NavigateTool::wheel(QWheelEvent *event)
{
    // The view's own wheel handling would scroll; here the wheel only zooms,
    // one step per event whatever its size.
    const QPoint angle = event->angleDelta();
    const int d = std::abs(angle.x()) > std::abs(angle.y()) ? angle.x() : angle.y();
    if (d == 0)
        return true;
    event->accept();
    canvas().zoomAt(event->position().toPoint(), d > 0 ? kZoomStep : 1.0 / kZoomStep);
    return true;
}

bool NavigateTool::tablet(QTabletEvent *event)
{
    switch (event->type()) {
    case QEvent::TabletPress:
        // A claimed pen press produces no mouse events; an unclaimed one goes
        // on as a mouse press.
        if (!gestureRunning() && navPress(event->button(), event->modifiers(), event->position().toPoint())) {
            tabletNavActive = true;
            event->accept();
            return true;
        }
        tabletNavActive = false;
        return false;
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
        if (!tabletNavActive || !gestureRunning())
            return false;
        if (event->type() == QEvent::TabletMove)
            navMove(event->position().toPoint(), event->modifiers());
        else
            navRelease(event->button());
        event->accept();
        return true;
    default:
        return false;
    }
}

void NavigateTool::reset()
{
    panning = false;
}
