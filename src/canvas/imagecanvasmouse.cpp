// The canvas's input dispatch: every pointer, key, wheel and pen event goes
// first to the navigate tool and then to the tool of the running interaction
// mode; keys no tool consumes go to the canvas keys; what is left goes to the
// view's own handling. Also the
// interaction-mode exits.
#include "canvas/imagecanvas.h"
#include "canvas/imagecanvasprivate.h"

#include "canvas/canvaskeyhandler.h"
#include "canvas/renamecontroller.h"
#include "canvas/textoverlaywidget.h"
#include "canvas/tools/bgremovetool.h"
#include "canvas/tools/canvastool.h"
#include "canvas/tools/canvastools.h"
#include "canvas/tools/croptool.h"
#include "canvas/tools/edgeextendtool.h"
#include "canvas/tools/createtool.h"
#include "canvas/tools/erasetool.h"
#include "canvas/tools/heldedit.h"
#include "canvas/tools/eyedroppertool.h"
#include "canvas/tools/navigatetool.h"
#include "canvas/tools/opacitytool.h"
#include "canvas/tools/tableedittool.h"
#include "canvas/tools/tabletool.h"
#include "canvas/tools/textedittool.h"
#include "canvas/tools/textwraptool.h"
#include "canvas/tools/transformtool.h"
#include "canvas/viewchrome.h"
#include "edit/selectionfilterbar.h"
#include "render/rhiviewport.h"
#include "settings/windowcommandkeys.h"
#include "text/findcontroller.h"
#include "text/movabletextitem.h"
#include "text/tableitem.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTabletEvent>
#include <QWheelEvent>

namespace {

// While a text or a cell is typed in, every key is the edit's (a shortcut of
// the window would act on the board under it), except the window's own
// commands that typing has no use for (the file commands, which record what
// was typed first, a new window, Preferences, the help), unless the edit
// itself uses the key they are bound to; and Alt with a menu's letter, which
// opens that menu over the edit, as in any editor.
bool reachesWindowWhileTyping(const ImageCanvas &canvas, const QKeyEvent &key)
{
    const MovableTextItem *text = canvas.editingTextItem();
    const TableItem *table = canvas.tools().tableEdit().editingTable();
    if ((!text && !table) || (text && text->usesKey(key)) || (table && table->usesKey(key)))
        return false;
    return WindowCommandKeys::opensMenu(&canvas, key) || WindowCommandKeys::actsWhileTyping(key);
}

// The navigate tool, then text editing, then the tool of the running mode.
bool toolKeyEvent(CanvasTools &tools, int mode, QKeyEvent *event)
{
    NavigateTool &navigate = tools.navigate();
    TextEditTool &text = tools.textEdit();
    TableEditTool &table = tools.tableEdit();
    if (event->type() == QEvent::KeyPress)
        return navigate.keyPress(event) || table.keyPress(event) || text.keyPress(event)
               || tools.forMode(mode).keyPress(event);
    return navigate.keyRelease(event) || table.keyRelease(event) || text.keyRelease(event)
           || tools.forMode(mode).keyRelease(event);
}

// Input read together with a held key's release, behind it (a busy window
// reads a release, the pointer's moves and the next key in one go): the
// release acts first, as it came first. When what it set off now waits (an
// edit waiting for its pixels holds the board's input), the event waits
// behind it too and is given back after it; true then. Input made before
// the release, read after it, acts first, with the key still held.
bool afterHeldKeyRelease(ImageCanvas &canvas, QObject *receiver, QEvent *event)
{
    CanvasKeyHandler &keys = canvas.keys();
    if (!keys.hasPendingRelease() || keys.cameBeforePendingRelease(*static_cast<const QInputEvent *>(event)))
        return false;
    keys.settlePendingRelease();
    if (!canvas.tools().heldEdit().keepFollowing(receiver, event))
        return false;
    event->accept();
    return true;
}

} // namespace

bool PointerHold::swallow(const QMouseEvent *event)
{
    lastPos = event->position().toPoint();
    lastModifiers = event->modifiers();
    // A release that went elsewhere (a dialog took the pointer) leaves its
    // button out of buttons(): it is held no more.
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        ++presses;
        ended &= ~event->button();
        ended &= event->buttons();
        held = (held | event->button()) & event->buttons();
        return false;
    case QEvent::MouseMove:
        ended &= event->buttons();
        held &= event->buttons();
        return ended && !(event->buttons() & ~ended);
    case QEvent::MouseButtonRelease: {
        const bool wasEnded = ended & event->button();
        ended &= ~event->button();
        ended &= event->buttons();
        held &= ~event->button();
        held &= event->buttons();
        return wasEnded;
    }
    default:
        return false;
    }
}

void ImageCanvas::endPointerGesture()
{
    Qt::MouseButtons still = d->pointer.held;
    if (!still)
        return;
    const QPoint pos = d->pointer.lastPos;
    const Qt::KeyboardModifiers modifiers = d->pointer.lastModifiers;
    // Each held button is let go where the pointer last was, so every tool
    // ends its gesture exactly as the real release would have.
    for (const Qt::MouseButton button :
         {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton, Qt::BackButton, Qt::ForwardButton}) {
        if (!(still & button))
            continue;
        still &= ~button;
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(pos), QPointF(viewport()->mapToGlobal(pos)), button,
                            still, modifiers);
        QCoreApplication::sendEvent(viewport(), &release);
        d->pointer.ended |= button;
    }
    d->pointer.held = {};
}

void ImageCanvas::followPointerTo(const QPoint &global)
{
    const QPoint pos = viewport()->mapFromGlobal(global);
    if (pos == d->pointer.lastPos)
        return;
    QMouseEvent move(QEvent::MouseMove, QPointF(pos), QPointF(global), Qt::NoButton, d->pointer.held,
                     d->pointer.lastModifiers);
    QCoreApplication::sendEvent(viewport(), &move);
}

bool ImageCanvas::hasGestureInProgress() const
{
    return d->pointer.held || (d->toolTable && d->toolTable->hasPendingChange());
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
    d->pointer.swallow(event);
    // A click anywhere on the board applies a running rename first.
    d->renamer->commit();
    if (d->toolTable->navigate().mousePress(event) || d->toolTable->tableEdit().mousePress(event)
        || d->toolTable->textEdit().mousePress(event) || d->toolTable->forMode(d->mode).mousePress(event))
        return;
    QGraphicsView::mousePressEvent(event);
}

void ImageCanvas::mouseMoveEvent(QMouseEvent *event)
{
    if (d->pointer.swallow(event)) {
        event->accept();
        return;
    }
    NavigateTool &navigate = d->toolTable->navigate();
    if (navigate.gestureRunning()) {
        navigate.mouseMove(event);
        return;
    }
    d->viewChrome->beginPointerMove();
    if (!navigate.mouseMove(event) && !d->toolTable->tableEdit().mouseMove(event)
        && !d->toolTable->textEdit().mouseMove(event) && !d->toolTable->forMode(d->mode).mouseMove(event)) {
        renderNow();
        event->accept();
    }
    d->viewChrome->endPointerMove();
}

void ImageCanvas::mouseReleaseEvent(QMouseEvent *event)
{
    if (d->pointer.swallow(event)) {
        event->accept();
        return;
    }
    if (d->toolTable->navigate().mouseRelease(event) || d->toolTable->tableEdit().mouseRelease(event)
        || d->toolTable->textEdit().mouseRelease(event) || d->toolTable->forMode(d->mode).mouseRelease(event))
        return;
    QGraphicsView::mouseReleaseEvent(event);
}

void ImageCanvas::mouseDoubleClickEvent(QMouseEvent *event)
{
    d->pointer.swallow(event);
    if (d->toolTable->navigate().mouseDoubleClick(event) || d->toolTable->tableEdit().mouseDoubleClick(event)
        || d->toolTable->textEdit().mouseDoubleClick(event) || d->toolTable->forMode(d->mode).mouseDoubleClick(event))
        return;
    QGraphicsView::mouseDoubleClickEvent(event);
}

void ImageCanvas::wheelEvent(QWheelEvent *event)
{
    // The mode's tool first: it may take a modified wheel for itself (Ctrl
    // steps the removal tolerance); every other wheel zooms.
    if (d->toolTable->forMode(d->mode).wheel(event) || d->toolTable->navigate().wheel(event))
        return;
    QGraphicsView::wheelEvent(event);
}

// The key entry point: the rename, the find bar, the navigate tool, then the
// active tool, then the canvas keys, then the view's own handling.
void ImageCanvas::keyPressEvent(QKeyEvent *event)
{
    const CanvasKeyHandler::KeyInHand inHand(*d->keyHandler, *event);
    // The other half of a held key's auto-repeat is the key handler's own.
    if (!d->keyHandler->isRepeatOfHeldKey(*event) && afterHeldKeyRelease(*this, this, event))
        return;
    if (d->renamer->handleKeyEvent(event)) {
        event->accept();
        return;
    }
    // Escape closes the find bar, unless a text or a cell being edited takes it.
    if (!editingTextItem() && !tools().tableEdit().editingTable() && d->finder->handleKeyEvent(event))
        return;
    if (toolKeyEvent(*d->toolTable, d->mode, event))
        return;
    if (d->keyHandler->keyPress(event))
        event->accept();
    else
        QGraphicsView::keyPressEvent(event);
}

void ImageCanvas::keyReleaseEvent(QKeyEvent *event)
{
    const CanvasKeyHandler::KeyInHand inHand(*d->keyHandler, *event);
    if (d->renamer->handleKeyRelease(event)) {
        event->accept();
        return;
    }
    if (toolKeyEvent(*d->toolTable, d->mode, event))
        return;
    if (d->keyHandler->keyRelease(event))
        event->accept();
    else
        QGraphicsView::keyReleaseEvent(event);
}

void ImageCanvas::focusOutEvent(QFocusEvent *event)
{
    d->keyHandler->focusOut();
    QGraphicsView::focusOutEvent(event);
}

bool ImageCanvas::event(QEvent *event)
{
    // A key that may run one of the window's commands (Delete, Quit) comes
    // after a held key's release read with it: the release acts first; when
    // what it set off waits, the command is kept behind it with the key.
    if (event->type() == QEvent::ShortcutOverride && d->keyHandler
        && !d->keyHandler->isRepeatOfHeldKey(*static_cast<QKeyEvent *>(event)) && d->keyHandler->hasPendingRelease()) {
        d->keyHandler->settlePendingRelease();
        if (d->toolTable->heldEdit().holding()) {
            event->accept();
            return true;
        }
    }
    // While a name is typed every key is the rename's, including the keys of
    // window actions (Ctrl+A, Ctrl+V, Delete), but for the window's file
    // commands, which apply the typed names first, and the menus' keys.
    if (event->type() == QEvent::ShortcutOverride && d->renamer
        && d->renamer->claimsKey(*static_cast<QKeyEvent *>(event))) {
        event->accept();
        return true;
    }
    // A held key (V for the opacity) goes on repeating while a modifier is
    // pressed for a command: its repeats would run that modifier's chord
    // with the held key (Ctrl+V, Alt+V) which the user never typed. They
    // stay the canvas's, which lets a held key's repeats do nothing.
    if (event->type() == QEvent::ShortcutOverride
        && d->keyHandler->isRepeatOfHeldKey(*static_cast<QKeyEvent *>(event))) {
        event->accept();
        return true;
    }
    // Undo and Redo in the middle of a gesture or a mode are the board's:
    // the window's commands are off while the history is empty, yet the
    // key must end the edit as one step and take it back.
    if (event->type() == QEvent::ShortcutOverride && d->keyHandler->takesHistoryKey(*static_cast<QKeyEvent *>(event))) {
        event->accept();
        return true;
    }
    // Left unclaimed, so the window's shortcut runs instead of the edit.
    if (event->type() == QEvent::ShortcutOverride
        && reachesWindowWhileTyping(*this, *static_cast<QKeyEvent *>(event))) {
        event->ignore();
        return true;
    }
    // The keyboard back in the view (a menu closed, the window active
    // again) goes on to the text or cell being typed in. The scene forgets
    // which item had it when the keyboard leaves twice in a row, as it does
    // for a menu opened by Alt and its letter (into the menu, then onto the
    // menu bar).
    if (event->type() == QEvent::FocusIn) {
        const bool handled = QGraphicsView::event(event);
        QGraphicsItem *edited = editingTextItem();
        if (!edited)
            edited = d->toolTable->tableEdit().editingTable();
        if (edited && !edited->hasFocus())
            edited->setFocus(static_cast<QFocusEvent *>(event)->reason());
        return handled;
    }
    return QGraphicsView::event(event);
}

bool ImageCanvas::viewportEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
        if (afterHeldKeyRelease(*this, viewport(), event))
            return true;
        break;
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease: {
        auto *tablet = static_cast<QTabletEvent *>(event);
        // A pen's event left unaccepted comes again as the mouse's, which
        // waits behind the release if it must.
        if (d->keyHandler->hasPendingRelease() && !d->keyHandler->cameBeforePendingRelease(*tablet)) {
            d->keyHandler->settlePendingRelease();
            if (d->toolTable->heldEdit().holding()) {
                event->ignore();
                return true;
            }
        }
        if (d->toolTable->navigate().tablet(tablet) || d->toolTable->forMode(d->mode).tablet(tablet))
            return true;
        break;
    }
    case QEvent::Leave:
        d->viewChrome->clearHoverCursor();
        break;
    case QEvent::Resize: {
        const QSize size = viewport()->size();
        if (d->gpu)
            d->gpu->resize(size);
        if (d->overlay)
            d->overlay->resize(size);
        if (d->viewChrome)
            d->viewChrome->repositionToolHint();
        if (d->filterBar && d->filterBar->isVisible())
            d->filterBar->updatePosition();
        break;
    }
    default:
        break;
    }
    return QGraphicsView::viewportEvent(event);
}

void ImageCanvas::exitInteractionMode()
{
    switch (d->mode) {
    case None:
        return;
    case TextWrapDrag:
        // A wrap drag left half way would go on changing the text on a
        // locked board, and its release could not record it.
        d->toolTable->textWrap().cancel();
        return;
    case GizmoScale:
    case GizmoRotate:
    case LineEndpointDrag:
    case ShapeHandleDrag:
    case ShapeResize:
    case RotateMode:
    case ScaleMode:
        // Handle drags of shapes keep their shape as dragged.
        d->toolTable->transform().cancelTransform();
        return;
    case EdgeExtend:
        d->toolTable->edgeExtend().cancel();
        return;
    case Crop:
        cancelCrop();
        return;
    case Opacity:
        cancelOpacity();
        return;
    case BackgroundRemoval:
        deactivateBgRemove();
        return;
    case TableCreate:
        deactivateTableMode();
        return;
    case Create:
        // What is being drawn is discarded.
        d->toolTable->create().exitCreateMode();
        return;
    case Eyedropper:
        d->toolTable->eyedropper().deactivateMode();
        return;
    case Erase:
        // A stroke in progress is abandoned; the picture stays as it was.
        d->toolTable->erase().deactivateMode();
        return;
    default:
        d->mode = None;
        return;
    }
}

void ImageCanvas::endTransientMode()
{
    d->mode = d->createModeActive ? Create : None;
}

void ImageCanvas::restoreToolCursor()
{
    setCursor(Qt::ArrowCursor);
}
