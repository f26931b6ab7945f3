// The canvas's input dispatch: every pointer, key, wheel and pen event goes
// first to the navigate tool and then to the tool of the running interaction
// mode; keys no tool consumes go to the canvas keys; what is left goes to the
// view's own handling. Also the
// interaction-mode exits.
#include "canvas/imagecanvas.h"

#include "canvas/canvaskeyhandler.h"
#include "canvas/textoverlaywidget.h"
#include "canvas/tools/canvastool.h"
#include "canvas/tools/canvastools.h"
#include "canvas/tools/navigatetool.h"
#include "canvas/tools/transformtool.h"
#include "edit/selectionfilterbar.h"
#include "render/rhiviewport.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QTabletEvent>
#include <QWheelEvent>

CanvasTool &ImageCanvas::activeTool() const
{
    return toolTable->forMode(mode);
}

void ImageCanvas::viewMouseEvent(QMouseEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        QGraphicsView::mousePressEvent(event);
        break;
    case QEvent::MouseMove:
        QGraphicsView::mouseMoveEvent(event);
        break;
    case QEvent::MouseButtonRelease:
        QGraphicsView::mouseReleaseEvent(event);
        break;
    case QEvent::MouseButtonDblClick:
        QGraphicsView::mouseDoubleClickEvent(event);
        break;
    default:
        break;
    }
}

void ImageCanvas::mousePressEvent(QMouseEvent *event)
{
    if (toolTable->navigate().mousePress(event) || activeTool().mousePress(event))
        return;
    QGraphicsView::mousePressEvent(event);
}

void ImageCanvas::mouseMoveEvent(QMouseEvent *event)
{
    NavigateTool &navigate = toolTable->navigate();
    if (navigate.gestureRunning()) {
        navigate.mouseMove(event);
        return;
    }
    hoverCursorSetThisMove = false;
    if (!navigate.mouseMove(event) && !activeTool().mouseMove(event)) {
        renderNow();
        event->accept();
    }
    if (!hoverCursorSetThisMove)
        clearGizmoHoverCursor();
}

void ImageCanvas::mouseReleaseEvent(QMouseEvent *event)
{
    if (toolTable->navigate().mouseRelease(event) || activeTool().mouseRelease(event))
        return;
    QGraphicsView::mouseReleaseEvent(event);
}

void ImageCanvas::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (toolTable->navigate().mouseDoubleClick(event) || activeTool().mouseDoubleClick(event))
        return;
    QGraphicsView::mouseDoubleClickEvent(event);
}

void ImageCanvas::wheelEvent(QWheelEvent *event)
{
    if (toolTable->navigate().wheel(event) || activeTool().wheel(event))
        return;
    QGraphicsView::wheelEvent(event);
}

bool ImageCanvas::toolKeyEvent(QKeyEvent *event)
{
    NavigateTool &navigate = toolTable->navigate();
    if (event->type() == QEvent::KeyPress)
        return navigate.keyPress(event) || activeTool().keyPress(event);
    return navigate.keyRelease(event) || activeTool().keyRelease(event);
}

void ImageCanvas::keyPressEvent(QKeyEvent *event)
{
    if (toolKeyEvent(event))
        return;
    if (keyHandler->keyPress(event))
        event->accept();
    else
        QGraphicsView::keyPressEvent(event);
}

void ImageCanvas::keyReleaseEvent(QKeyEvent *event)
{
    if (toolKeyEvent(event))
        return;
    if (keyHandler->keyRelease(event))
        event->accept();
    else
        QGraphicsView::keyReleaseEvent(event);
}

void ImageCanvas::focusOutEvent(QFocusEvent *event)
{
    keyHandler->focusOut();
    QGraphicsView::focusOutEvent(event);
}

bool ImageCanvas::viewportEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease: {
        auto *tablet = static_cast<QTabletEvent *>(event);
        if (toolTable->navigate().tablet(tablet) || activeTool().tablet(tablet))
            return true;
        break;
    }
    case QEvent::Leave:
        clearGizmoHoverCursor();
        break;
    case QEvent::Resize: {
        const QSize size = viewport()->size();
        if (gpu)
            gpu->resize(size);
        if (overlay)
            overlay->resize(size);
        repositionToolHint();
        if (filterBar && filterBar->isVisible())
            filterBar->updatePosition();
        break;
    }
    default:
        break;
    }
    return QGraphicsView::viewportEvent(event);
}

void ImageCanvas::exitInteractionMode()
{
    switch (mode) {
    case None:
    case TextWrapDrag:
        return;
    case GizmoScale:
    case GizmoRotate:
    case LineEndpointDrag:
    case ShapeHandleDrag:
    case ShapeResize:
    case RotateMode:
    case ScaleMode:
        // Handle drags of shapes keep their shape as dragged.
        toolTable->transform().cancelTransform();
        return;
    case EdgeExtend:
        endTransientMode();
        return;
    case Create:
        createModeActive = false;
        mode = None;
        return;
    default:
        mode = None;
        return;
    }
}

void ImageCanvas::endTransientMode()
{
    mode = createModeActive ? Create : None;
}

void ImageCanvas::restoreToolCursor()
{
    setCursor(Qt::ArrowCursor);
}

void ImageCanvas::resetInputState()
{
    exitInteractionMode();
    clearGizmoHoverCursor();
    toolTable->reset();
}
