// The canvas's pointer dispatch: which consumer gets a press, a move and a
// release (navigation, the hand pan, selection clicks and bands, Qt's own item
// dragging), pen tablet navigation, and the interaction-mode exits.
#include "canvas/imagecanvas.h"

#include "items/groupitem.h"
#include "items/movableimageitem.h"
#include "render/rhiviewport.h"

#include <QApplication>
#include <QGraphicsScene>
#include <QMouseEvent>
#include <QSettings>
#include <QTabletEvent>

#include <cmath>

namespace {

// Movement below this many scene units does not yet choose a lock axis.
constexpr double kAxisLockThreshold = 3.0;
// A Ctrl press on a selected item turns into a drag after this many pixels.
constexpr double kCtrlDragThreshold = 3.0;

QSet<QGraphicsItem *> selectionSet(const QGraphicsScene *scene)
{
    const QList<QGraphicsItem *> selected = scene->selectedItems();
    return QSet<QGraphicsItem *>(selected.cbegin(), selected.cend());
}

void reselect(QGraphicsScene *scene, const QSet<QGraphicsItem *> &items)
{
    const QList<QGraphicsItem *> all = scene->items();
    for (QGraphicsItem *item : all) {
        if (items.contains(item) && !item->isSelected())
            item->setSelected(true);
    }
}

} // namespace

void ImageCanvas::setupInput()
{
    QSettings settings;
    navGesture.settings = NavSettings::load(settings);
    smoothRestoreTimer.setSingleShot(true);
    smoothRestoreTimer.setInterval(150);
    connect(&smoothRestoreTimer, &QTimer::timeout, this, &ImageCanvas::restoreSmoothPixmap);
    connect(this, &QGraphicsView::rubberBandChanged, this, &ImageCanvas::onRubberBandChanged);
}

bool ImageCanvas::selectionGesturesActive() const
{
    return interactionMode == None;
}

void ImageCanvas::recordDragStarts()
{
    // Records left by an earlier press on items that were deselected since
    // would otherwise be measured against when a band selects them again.
    const QList<QGraphicsItem *> items = scene->items();
    for (QGraphicsItem *item : items) {
        const bool selected = item->isSelected();
        if (auto *board = dynamic_cast<MovableImageItem *>(item)) {
            board->dragStartValid = selected;
            if (selected)
                board->dragStartPos = board->pos();
        } else if (auto *group = dynamic_cast<GroupItem *>(item)) {
            group->dragStartValid = selected;
            if (selected)
                group->dragStartPos = group->pos();
        }
    }
}

void ImageCanvas::startHandPan(Qt::MouseButton button, const QPoint &pos)
{
    panButton = int(button);
    panning = true;
    panLastPos = pos;
    setCursor(Qt::ClosedHandCursor);
}

void ImageCanvas::mousePressEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    const QPointF scenePos = mapToScene(pos);
    const Qt::MouseButton button = event->button();

    // Navigation first. While a pen gesture runs, this is the mouse copy of a
    // pen press that was already handled.
    if (tabletNavActive && !navGesture.isIdle()) {
        event->accept();
        return;
    }
    if (navPress(button, event->modifiers(), pos)) {
        event->accept();
        return;
    }
    if (button == Qt::MiddleButton || (button == Qt::LeftButton && spaceHeld)) {
        startHandPan(button, pos);
        event->accept();
        return;
    }
    if (button == Qt::LeftButton && pressSelectionGestures(event, scenePos))
        return;

    recordDragStarts();
    pressClicks(event, scenePos);
}

bool ImageCanvas::pressSelectionGestures(QMouseEvent *event, const QPointF &scenePos)
{
    ctrlClickPending = false;
    ctrlClickItem = nullptr;
    if (readOnly || !selectionGesturesActive())
        return false;

    const Qt::KeyboardModifiers mods = event->modifiers();
    const bool ctrlOnly = (mods & Qt::ControlModifier) && !(mods & Qt::ShiftModifier)
                          && !(mods & Qt::AltModifier);
    if (!ctrlOnly)
        return false;
    // The nearest selected ancestor is the one a Ctrl click removes, so an
    // image inside a selected group toggles the group. The view's own Ctrl
    // handling would toggle the image instead.
    for (QGraphicsItem *item = topItemAt(scenePos); item; item = item->parentItem()) {
        if (item->isSelected()) {
            ctrlClickPending = true;
            ctrlClickItem = item;
            ctrlClickPos = event->position().toPoint();
            event->accept();
            return true;
        }
    }
    return false;
}

void ImageCanvas::pressClicks(QMouseEvent *event, const QPointF &scenePos)
{
    const Qt::MouseButton button = event->button();
    const Qt::KeyboardModifiers mods = event->modifiers();
    ctrlBandActive = false;
    shiftBandActive = false;
    ctrlBandInitial.clear();
    shiftBandInitial.clear();
    if (button != Qt::LeftButton) {
        shiftClickPending = false;
        shiftClickItem = nullptr;
    }

    const bool left = button == Qt::LeftButton;
    const bool ctrl = mods & Qt::ControlModifier;
    const bool shift = mods & Qt::ShiftModifier;
    const bool alt = mods & Qt::AltModifier;
    const auto startsBand = [&](QGraphicsItem *hit) {
        return !hit || (groupMarqueeMode && dynamic_cast<GroupItem *>(hit));
    };

    if (left && ctrl && !shift) {
        if (startsBand(topItemAt(scenePos))) {
            ctrlBandActive = true;
            ctrlBandInitial = selectionSet(scene);
        }
        QGraphicsView::mousePressEvent(event);
    } else if (left && shift && !alt) {
        shiftClickPending = false;
        shiftClickItem = nullptr;
        QGraphicsItem *hit = topItemAt(scenePos);
        if (startsBand(hit)) {
            shiftBandActive = true;
            shiftBandInitial = selectionSet(scene);
            QGraphicsView::mousePressEvent(event);
        } else if (hit->isSelected()) {
            // Decided at release: a click deselects, a drag moves the whole
            // selection. The press without Shift lets Qt grab the item.
            shiftClickPending = true;
            shiftClickItem = hit;
            const QSet<QGraphicsItem *> before = selectionSet(scene);
            const bool wasBlocked = scene->blockSignals(true);
            QMouseEvent plain(event->type(), event->position(), event->scenePosition(),
                              event->globalPosition(), event->button(), event->buttons(),
                              mods & ~Qt::ShiftModifier, event->pointingDevice());
            QGraphicsView::mousePressEvent(&plain);
            reselect(scene, before);
            scene->blockSignals(wasBlocked);
        } else {
            hit->setSelected(true);
            updateGizmo();
            event->accept();
        }
    } else {
        QGraphicsView::mousePressEvent(event);
    }

    // The press may have changed the selection.
    if (left)
        recordDragStarts();
    renderNow();
}

void ImageCanvas::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint p = event->position().toPoint();
    if (!navGesture.isIdle()) {
        if (!tabletNavActive)
            navMove(p, event->modifiers());
        event->accept();
        return;
    }

    hoverCursorSetThisMove = false;
    const bool leftHeld = event->buttons() & Qt::LeftButton;
    if (panning) {
        panBy(p - panLastPos);
        panLastPos = p;
        event->accept();
    } else if (ctrlClickPending && leftHeld) {
        const QPoint d = p - ctrlClickPos;
        // Past the threshold the press is a drag, not a click: the selection
        // stays as it is.
        if (std::hypot(d.x(), d.y()) >= kCtrlDragThreshold) {
            ctrlClickPending = false;
            ctrlClickItem = nullptr;
        }
        event->accept();
    } else if (selectionGesturesActive()) {
        moveSelectionMode(event, mapToScene(p));
    } else {
        renderNow();
        event->accept();
    }
    if (!hoverCursorSetThisMove)
        clearGizmoHoverCursor();
}

void ImageCanvas::moveSelectionMode(QMouseEvent *event, const QPointF &scenePos)
{
    // Qt moves the dragged items and updates its rubber band first.
    QGraphicsView::mouseMoveEvent(event);
    updateBands();

    const bool leftHeld = event->buttons() & Qt::LeftButton;
    if (leftHeld && rubberBandRect().isNull())
        checkGroupHover(scenePos);
    updateAxisLock(event);
    if (hasSelection())
        updateGizmo();
    if (!leftHeld)
        updateHover(scenePos);
    // A plain move changes nothing the view draws by itself (hover changes
    // reach it through the scene); drags and bands need the next frame.
    if (gpuView && event->buttons() != Qt::NoButton)
        gpuView->update();
}

void ImageCanvas::updateAxisLock(QMouseEvent *event)
{
    const QList<QGraphicsItem *> selected = scene->selectedItems();
    const bool holds = (event->buttons() & Qt::LeftButton)
                       && (event->modifiers() & Qt::ShiftModifier) && !selected.isEmpty()
                       && rubberBandRect().isNull();
    if (!holds) {
        if (axisLocked)
            releaseAxisLock();
        return;
    }
    if (axisLocked)
        return;

    MovableImageItem *first = nullptr;
    for (QGraphicsItem *item : selected) {
        if ((first = dynamic_cast<MovableImageItem *>(item)))
            break;
    }
    if (!first)
        return;
    const QPointF start = first->dragStartValid ? first->dragStartPos : first->pos();
    const QPointF d = first->pos() - start;
    if (std::abs(d.x()) < kAxisLockThreshold && std::abs(d.y()) < kAxisLockThreshold)
        return;

    const auto axis = std::abs(d.x()) < std::abs(d.y())
                          ? MovableImageItem::AxisConstraint::Vertical
                          : MovableImageItem::AxisConstraint::Horizontal;
    // The click became a drag.
    shiftClickPending = false;
    shiftClickItem = nullptr;
    axisLocked = true;
    for (QGraphicsItem *item : selected) {
        auto *board = dynamic_cast<MovableImageItem *>(item);
        if (!board)
            continue;
        const QPointF anchor = board->dragStartValid ? board->dragStartPos : board->pos();
        board->setAxisConstraint(axis, anchor);
        // The item's own position filter puts it back on the axis.
        board->setPos(board->pos());
    }
}

void ImageCanvas::releaseAxisLock()
{
    axisLocked = false;
    const QList<QGraphicsItem *> selected = scene->selectedItems();
    for (QGraphicsItem *item : selected) {
        if (auto *board = dynamic_cast<MovableImageItem *>(item))
            board->clearAxisConstraint();
    }
}

void ImageCanvas::mouseReleaseEvent(QMouseEvent *event)
{
    const Qt::MouseButton button = event->button();
    if (!navGesture.isIdle()) {
        if (tabletNavActive) {
            event->accept();
            return;
        }
        if (navRelease(button)) {
            event->accept();
            return;
        }
    }

    if (panning && int(button) == panButton) {
        panning = false;
        if (spaceHeld)
            setCursor(Qt::OpenHandCursor);
        else
            restoreToolCursor();
        event->accept();
        return;
    }

    if (button == Qt::LeftButton) {
        if (ctrlClickPending) {
            // No drag followed the Ctrl press: it removes the item from the selection.
            if (ctrlClickItem)
                ctrlClickItem->setSelected(false);
            ctrlClickPending = false;
            ctrlClickItem = nullptr;
            updateGizmo();
            renderNow();
            event->accept();
            return;
        }
        if (shiftClickPending && shiftClickItem) {
            // Shift + click on a selected item without a drag deselects it.
            const QSet<QGraphicsItem *> before = selectionSet(scene);
            const bool wasBlocked = scene->blockSignals(true);
            QGraphicsView::mouseReleaseEvent(event);
            reselect(scene, before);
            shiftClickItem->setSelected(false);
            scene->blockSignals(wasBlocked);
            emit scene->selectionChanged();
            updateGizmo();
            shiftClickPending = false;
            shiftClickItem = nullptr;
            releaseTail(event, false);
            return;
        }
    }
    releaseTail(event, true);
}

void ImageCanvas::releaseTail(QMouseEvent *event, bool callBase)
{
    if (callBase)
        QGraphicsView::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton) {
        endGroupDropHover();
        finalizeMove();
        if (axisLocked)
            releaseAxisLock();
    }
    renderNow();
}

void ImageCanvas::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (panning) {
        event->accept();
        return;
    }
    QGraphicsView::mouseDoubleClickEvent(event);
}

bool ImageCanvas::inputViewportEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::TabletPress: {
        auto *tablet = static_cast<QTabletEvent *>(event);
        // A claimed pen press produces no mouse events; an unclaimed one goes
        // on as a mouse press.
        if (navGesture.isIdle()
            && navPress(tablet->button(), tablet->modifiers(), tablet->position().toPoint())) {
            tabletNavActive = true;
            tablet->accept();
            return true;
        }
        tabletNavActive = false;
        return false;
    }
    case QEvent::TabletMove:
    case QEvent::TabletRelease: {
        if (!tabletNavActive || navGesture.isIdle())
            return false;
        auto *tablet = static_cast<QTabletEvent *>(event);
        if (event->type() == QEvent::TabletMove)
            navMove(tablet->position().toPoint(), tablet->modifiers());
        else
            navRelease(tablet->button());
        tablet->accept();
        return true;
    }
    case QEvent::Leave:
        clearGizmoHoverCursor();
        return false;
    default:
        return false;
    }
}

void ImageCanvas::exitInteractionMode()
{
    switch (interactionMode) {
    case None:
    case TextWrapDrag:
        return;
    case GizmoScale:
    case GizmoRotate:
    case LineEndpointDrag:
    case ShapeHandleDrag:
    case ShapeResize:
    case EdgeExtend:
    case RotateMode:
    case ScaleMode:
        endTransientMode();
        return;
    case Create:
        createModeActive = false;
        interactionMode = None;
        return;
    default:
        interactionMode = None;
        return;
    }
}

void ImageCanvas::endTransientMode()
{
    interactionMode = createModeActive ? Create : None;
}

void ImageCanvas::restoreToolCursor()
{
    setCursor(Qt::ArrowCursor);
}

void ImageCanvas::forgetInputItem(const QGraphicsItem *item)
{
    if (ctrlClickItem == item) {
        ctrlClickItem = nullptr;
        ctrlClickPending = false;
    }
    if (shiftClickItem == item) {
        shiftClickItem = nullptr;
        shiftClickPending = false;
    }
    if (hoverGroup == item)
        hoverGroup = nullptr;
    if (dropTargetGroup == item)
        dropTargetGroup = nullptr;
    ctrlBandInitial.remove(const_cast<QGraphicsItem *>(item));
    shiftBandInitial.remove(const_cast<QGraphicsItem *>(item));
}

void ImageCanvas::resetInputState()
{
    exitInteractionMode();
    clearGizmoHoverCursor();
    panning = false;
    ctrlClickPending = false;
    ctrlClickItem = nullptr;
    shiftClickPending = false;
    shiftClickItem = nullptr;
    axisLocked = false;
    ctrlBandActive = false;
    shiftBandActive = false;
    ctrlBandInitial.clear();
    shiftBandInitial.clear();
    hoverGroup = nullptr;
    dropTargetGroup = nullptr;
}
