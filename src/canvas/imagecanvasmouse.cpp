// The canvas's input dispatch: every pointer, key, wheel and pen event goes
// first to the navigate tool and then to the tool of the running interaction
// mode; keys no tool consumes go to the canvas keys; what is left goes to the
// view's own handling. Also the
// interaction-mode exits.
#include "canvas/imagecanvas.h"

#include "canvas/canvaskeyhandler.h"
#include "canvas/renamecontroller.h"
#include "canvas/textoverlaywidget.h"
#include "canvas/tools/canvastool.h"
#include "canvas/tools/canvastools.h"
#include "canvas/tools/navigatetool.h"
#include "canvas/tools/textedittool.h"
#include "canvas/tools/textwraptool.h"
#include "canvas/tools/transformtool.h"
#include "edit/selectionfilterbar.h"
#include "render/rhiviewport.h"
#include "text/findcontroller.h"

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
    // A click anywhere on the board applies a running rename first.
    renamer->commit();
    if (toolTable->navigate().mousePress(event) || toolTable->textEdit().mousePress(event)
        || activeTool().mousePress(event))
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
    if (!navigate.mouseMove(event) && !toolTable->textEdit().mouseMove(event) && !activeTool().mouseMove(event)) {
        renderNow();
        event->accept();
    }
    if (!hoverCursorSetThisMove)
        clearGizmoHoverCursor();
}

void ImageCanvas::mouseReleaseEvent(QMouseEvent *event)
{
    if (toolTable->navigate().mouseRelease(event) || toolTable->textEdit().mouseRelease(event)
        || activeTool().mouseRelease(event))
        return;
    QGraphicsView::mouseReleaseEvent(event);
}

void ImageCanvas::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (toolTable->navigate().mouseDoubleClick(event) || toolTable->textEdit().mouseDoubleClick(event)
        || activeTool().mouseDoubleClick(event))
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
    TextEditTool &text = toolTable->textEdit();
    if (event->type() == QEvent::KeyPress)
        return navigate.keyPress(event) || text.keyPress(event) || activeTool().keyPress(event);
    return navigate.keyRelease(event) || text.keyRelease(event) || activeTool().keyRelease(event);
}

void ImageCanvas::keyPressEvent(QKeyEvent *event)
{
    if (renamer->handleKeyEvent(event)) {
        event->accept();
        return;
    }
    // Escape closes the find bar, unless a text being edited takes it.
    if (!editingTextItem() && finder->handleKeyEvent(event))
        return;
    if (toolKeyEvent(event))
        return;
    if (keyHandler->keyPress(event))
        event->accept();
    else
        QGraphicsView::keyPressEvent(event);
}

void ImageCanvas::keyReleaseEvent(QKeyEvent *event)
{
    if (renamer->isActive()) {
        event->accept();
        return;
    }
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

bool ImageCanvas::event(QEvent *event)
{
    // While a name is typed every key is the rename's, including the keys of
    // window actions (Ctrl+A, Ctrl+V, Delete).
    if (event->type() == QEvent::ShortcutOverride && renamer && renamer->isActive()) {
        event->accept();
        return true;
    }
    return QGraphicsView::event(event);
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
        return;
    case TextWrapDrag:
        // A wrap drag left half way would go on changing the text on a
        // locked board, and its release could not record it.
        toolTable->textWrap().cancel();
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
