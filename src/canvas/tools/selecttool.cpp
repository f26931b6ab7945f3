/*
 * Turns mouse events into selection, moving, flipping and scaling of the board's items while no
 * other mode runs. A left press is first offered to the gestures that replace the view's own
 * handling; a press they decline goes through pressClicks, which mostly hands it to the view and
 * corrects the selection around it. The press arms flags, moves turn an armed press into a drag,
 * and the release either treats it as a click or finishes the move. Movement is measured against
 * the start positions that recordDragStarts stores on the items, so these must be in place before
 * the first move arrives.
 */
#include "canvas/tools/selecttool.h"

#include "canvas/groupoperations.h"
#include "canvas/imagecanvas.h"
#include "canvas/selectionoperations.h"
#include "canvas/selectionqueries.h"
#include "canvas/tools/canvastools.h"
#include "canvas/tools/transformtool.h"
#include "edit/selectionorder.h"
#include "edit/transformgizmo.h"
#include "items/groupitem.h"
#include "items/movableimageitem.h"
#include "items/stackingorder.h"
#include "render/rhiviewport.h"

#include <QApplication>
#include <QGraphicsScene>
#include <QMouseEvent>

#include <algorithm>
#include <cmath>

namespace {

// Movement below this many scene units does not yet choose a lock axis.
constexpr double kAxisLockThreshold = 3.0;
// A Ctrl press on a selected item turns into a drag after this many pixels.
constexpr double kCtrlDragThreshold = 3.0;
// The flip drag chooses its axis once it is more than this many pixels long.
constexpr int kFlipGestureThreshold = 9;

bool isGroupFrame(const QGraphicsItem *item)
{
    return qgraphicsitem_cast<const GroupItem *>(item) != nullptr;
}

QSet<QGraphicsItem *> selectionSet(const QGraphicsScene *scene)
{
    const QList<QGraphicsItem *> selected = scene->selectedItems();
    return QSet<QGraphicsItem *>(selected.cbegin(), selected.cend());
}

// Only adds to the selection. It walks the scene's items and looks each one up by address, so a
// pointer in the set whose item has left the scene is never dereferenced.
void reselect(QGraphicsScene *scene, const QSet<QGraphicsItem *> &items)
{
    const QList<QGraphicsItem *> all = scene->items();
    for (QGraphicsItem *item : all) {
        if (items.contains(item) && !item->isSelected())
            item->setSelected(true);
    }
}

// Sets the selection of every item of the scene at once, emitting one
// selectionChanged at the end instead of one per item.
template<typename Decide>
void applySelection(QGraphicsScene *scene, Decide decide)
{
    const bool wasBlocked = scene->blockSignals(true);
    const QList<QGraphicsItem *> items = scene->items();
    for (QGraphicsItem *item : items) {
        const bool want = decide(item);
        if (item->isSelected() != want)
            item->setSelected(want);
    }
    // Restores the earlier state instead of plain false, so a caller that had already blocked the
    // signals keeps them blocked. Nothing is emitted here: updateBands emits selectionChanged
    // after each call.
    scene->blockSignals(wasBlocked);
}

} // namespace

SelectTool::SelectTool(ImageCanvas &canvas)
    : CanvasTool(canvas)
    , handles(canvas)
    , snapping(canvas)
{}

bool SelectTool::selectionGesturesActive() const
{
    return canvas().interactionMode() == ImageCanvas::None;
}

// The view's transform is passed along because items that ignore transformations can only be hit
// correctly when the current zoom is known.
QGraphicsItem *SelectTool::topItemAt(const QPointF &scenePos) const
{
    return canvas().scene()->itemAt(scenePos, canvas().viewportTransform());
}

// Stores the baseline for every later question of whether, and how far, an item has moved. It
// visits unselected items too, so that their flag is cleared; readers test dragStartValid before
// they use the stored position.
void SelectTool::recordDragStarts()
{
    // Records left by an earlier press on items that were deselected since
    // would otherwise be measured against when a band selects them again.
    const QList<QGraphicsItem *> items = canvas().scene()->items();
    for (QGraphicsItem *item : items) {
        const bool selected = item->isSelected();
        if (auto *board = qgraphicsitem_cast<MovableImageItem *>(item)) {
            board->dragStartValid = selected;
            if (selected)
                board->dragStartPos = board->pos();
        } else if (auto *group = qgraphicsitem_cast<GroupItem *>(item)) {
            group->dragStartValid = selected;
            if (selected)
                group->dragStartPos = group->pos();
            // Every frame: dragged members of unselected groups grow them too.
            group->dragStartFrame = group->extentsRect();
            group->dragStartFrameValid = true;
        }
    }
}

bool SelectTool::mousePress(QMouseEvent *event)
{
    const QPointF scenePos = canvas().mapToScene(event->position().toPoint());
    if (event->button() == Qt::LeftButton && pressSelectionGestures(event, scenePos))
        return true;
    // For buttons other than the left this is the only recording. After a left press pressClicks
    // records again, once the selection has settled.
    recordDragStarts();
    pressClicks(event, scenePos);
    return true;
}

// Tries the gestures in order of priority and returns true as soon as one takes the press. The
// Shift + Alt flip comes before the mode test, so it can be armed in other modes as well, and it
// wins when Ctrl is held too. False sends the press on to pressClicks.
bool SelectTool::pressSelectionGestures(QMouseEvent *event, const QPointF &scenePos)
{
    // Each left press starts from a clean state, so at most one of the Ctrl click, the box drag
    // and the flip is armed when this method returns.
    ctrlClickPending = false;
    ctrlClickItem = nullptr;
    boxDragArmed = false;
    boxDragMoving = false;
    flipGestureArmed = false;
    flipGestureDone = false;

    const Qt::KeyboardModifiers mods = event->modifiers();
    const bool ctrl = mods & Qt::ControlModifier;
    const bool shift = mods & Qt::ShiftModifier;
    const bool alt = mods & Qt::AltModifier;
    if (shift && alt && canvas().hasSelection()) {
        // The drag that follows flips; nothing is grabbed or moved.
        flipGestureArmed = true;
        flipGesturePos = event->position().toPoint();
        event->accept();
        return true;
    }
    if (!selectionGesturesActive())
        return false;
    if (ctrl && alt && !shift && canvas().hasSelection()) {
        // Ctrl + Alt + drag scales the selection until the button is let go.
        TransformTool &transform = canvas().tools().transform();
        if (transform.activateScaleMode()) {
            transform.setScaleDragActive(true);
            event->accept();
            return true;
        }
    }
    // A read-only board skips the handles, the box drag and the Ctrl click; the press goes on to
    // pressClicks instead.
    if (canvas().isReadOnly())
        return false;
    // Asked before the box drag, so a press that both would take belongs to the handle.
    if (handles.press(event, scenePos))
        return true;
    if (!ctrl && !shift && !alt)
        return pressBoxDrag(event, scenePos);
    // Only Ctrl by itself goes further. Shift clicks are settled in pressClicks, and so is Ctrl +
    // Alt when no scaling could start.
    if (!ctrl || shift || alt)
        return false;
    // The nearest selected ancestor is the one a Ctrl click removes, so an
    // image inside a selected group toggles the group. The view's own Ctrl
    // handling would toggle the image instead.
    for (QGraphicsItem *item = topItemAt(scenePos); item; item = item->parentItem()) {
        if (item->isSelected()) {
            // Not decided yet: mouseMove turns the press into a scale drag past the threshold,
            // otherwise mouseRelease deselects this item.
            ctrlClickPending = true;
            ctrlClickItem = item;
            ctrlClickPos = event->position().toPoint();
            event->accept();
            return true;
        }
    }
    return false;
}

// Arms a move of the whole selection for a press inside the gizmo's box that hits no item. A press
// on an item is declined, so that the view can grab the item itself.
bool SelectTool::pressBoxDrag(QMouseEvent *event, const QPointF &scenePos)
{
    if (!canvas().hasSelection() || !canvas().gizmo().containsScenePoint(scenePos)
        || SelectionQueries::clickLandsOnItem(canvas().scene(), scenePos, canvas().viewportTransform(),
                                              canvas().isGroupMarqueeMode()))
        return false;
    boxDragArmed = true;
    boxDragPressPos = event->position().toPoint();
    boxDragPressScene = scenePos;
    // Needed here because a press taken by a gesture makes mousePress return before its own
    // recording.
    recordDragStarts();
    event->accept();
    return true;
}

// Places every item at its recorded start plus the full distance from the press, instead of adding
// to its current position. Rounding therefore does not build up over many moves, and going back to
// the press point puts the items back where they were.
bool SelectTool::moveBoxDrag(QMouseEvent *event, const QPointF &scenePos)
{
    if (boxDragArmed) {
        // The distance is |dx| + |dy|. Shorter moves are swallowed with the drag still armed, so a
        // slightly shaky press still ends as a click. Once the limit is reached, the items catch
        // up with the whole distance at once.
        if ((event->position().toPoint() - boxDragPressPos).manhattanLength() < QApplication::startDragDistance())
            return true;
        boxDragArmed = false;
        boxDragMoving = true;
    }
    const QPointF d = scenePos - boxDragPressScene;
    const QList<QGraphicsItem *> selected = canvas().scene()->selectedItems();
    for (QGraphicsItem *item : selected) {
        QPointF start;
        if (auto *group = qgraphicsitem_cast<GroupItem *>(item)) {
            start = group->dragStartValid ? group->dragStartPos : group->pos();
        } else if (auto *board = qgraphicsitem_cast<MovableImageItem *>(item)) {
            // A child of a group that is being moved already travels with it; placing it here as
            // well would count the distance twice.
            if (SelectionQueries::parentIsSelectedGroup(board) || SelectionQueries::isTitleOfSelected(board))
                continue;
            start = board->dragStartValid ? board->dragStartPos : board->pos();
        } else {
            continue;
        }
        // The start is in the parent's coordinates while d is in scene units, so the start is
        // mapped to the scene, shifted and mapped back. Under a parent scaled by 2, a drag of 10
        // scene units changes the item's own position by 5.
        QGraphicsItem *parent = item->parentItem();
        item->setPos(parent ? parent->mapFromScene(parent->mapToScene(start) + d) : start + d);
    }
    checkGroupHover(scenePos);
    canvas().updateGizmo();
    canvas().renderNow();
    return true;
}

// Decides how the view's own handling sees the press. Where a Ctrl or Shift band begins, the
// selection is saved first for updateBands. Shift on a selected item passes on a copy of the event
// without Shift, Shift on an unselected item selects it and keeps the press from the view, and
// other presses go through unchanged.
void SelectTool::pressClicks(QMouseEvent *event, const QPointF &scenePos)
{
    QGraphicsScene *scene = canvas().scene();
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
    const bool marquee = canvas().isGroupMarqueeMode();
    // In marquee mode a group's frame counts as empty board, so a band can begin on top of it.
    const auto startsBand = [&](QGraphicsItem *hit) { return !hit || (marquee && isGroupFrame(hit)); };

    if (left && ctrl && !shift) {
        if (startsBand(topItemAt(scenePos))) {
            ctrlBandActive = true;
            ctrlBandInitial = selectionSet(scene);
        }
        canvas().viewMouseEvent(event);
    } else if (left && shift && !alt) {
        shiftClickPending = false;
        shiftClickItem = nullptr;
        QGraphicsItem *hit = topItemAt(scenePos);
        if (startsBand(hit)) {
            shiftBandActive = true;
            // Must be taken before the view sees the press: Qt clears the selection when a band
            // starts without Ctrl, and updateBands needs the items that were selected until then.
            shiftBandInitial = selectionSet(scene);
            canvas().viewMouseEvent(event);
        } else if (hit->isSelected()) {
            // Decided at release: a click deselects, a drag moves the whole
            // selection. The press without Shift lets Qt grab the item.
            shiftClickPending = true;
            shiftClickItem = hit;
            const QSet<QGraphicsItem *> before = selectionSet(scene);
            // Blocked until the saved selection is back, so that listeners do not see a state in
            // between.
            const bool wasBlocked = scene->blockSignals(true);
            QMouseEvent plain(event->type(), event->position(), event->scenePosition(), event->globalPosition(),
                              event->button(), event->buttons(), mods & ~Qt::ShiftModifier, event->pointingDevice());
            canvas().viewMouseEvent(&plain);
            reselect(scene, before);
            scene->blockSignals(wasBlocked);
        } else {
            hit->setSelected(true);
            canvas().updateGizmo();
            event->accept();
        }
    } else {
        canvas().viewMouseEvent(event);
    }

    // The press may have changed the selection.
    if (left)
        recordDragStarts();
    snapping.press(event, scenePos);
    canvas().renderNow();
}

// The running gestures are asked in turn, and the first that applies takes the move: frame resize,
// flip, Ctrl drag, box drag. Only when none applies and no other mode runs does the move reach the
// view through moveSelection.
bool SelectTool::mouseMove(QMouseEvent *event)
{
    const QPoint p = event->position().toPoint();
    const bool leftHeld = event->buttons() & Qt::LeftButton;
    if (handles.isFrameResizing() && leftHeld) {
        handles.moveFrameResize(canvas().mapToScene(p));
        event->accept();
        return true;
    }
    if (flipGestureArmed) {
        if (!flipGestureDone) {
            const QPoint d = p - flipGesturePos;
            const int dx = std::abs(d.x());
            const int dy = std::abs(d.y());
            // Strictly more than 9 pixels on one axis are needed. A drag of (10, 4) flips
            // horizontally, (4, 10) vertically, and a tie such as (10, 10) horizontally. The done
            // flag then keeps the rest of the drag from flipping again, while its moves are still
            // swallowed.
            if (dx > kFlipGestureThreshold || dy > kFlipGestureThreshold) {
                flipGestureDone = true;
                if (dx >= dy)
                    canvas().flipHorizontal();
                else
                    canvas().flipVertical();
            }
        }
        event->accept();
        return true;
    }
    if (ctrlClickPending && leftHeld) {
        const QPoint d = p - ctrlClickPos;
        // Past the threshold the press is a drag, not a click: the selection
        // stays as it is and scales about its box's centre.
        if (std::hypot(d.x(), d.y()) >= kCtrlDragThreshold) {
            // Dropped whether or not scaling can start, so the release no longer deselects the
            // item.
            ctrlClickPending = false;
            ctrlClickItem = nullptr;
            TransformTool &transform = canvas().tools().transform();
            if (transform.activateScaleMode()) {
                // The reference distance runs from the pivot to where the button went down, not to
                // where the threshold was crossed. A press 30 units right of and 40 below the
                // pivot gives 50.
                const QPointF from = canvas().mapToScene(ctrlClickPos) - transform.pivot();
                transform.setScaleStartDistance(std::hypot(from.x(), from.y()));
                transform.setScaleDragActive(true);
            }
        }
        event->accept();
        return true;
    }
    if ((boxDragArmed || boxDragMoving) && leftHeld && moveBoxDrag(event, canvas().mapToScene(p))) {
        event->accept();
        return true;
    }
    if (!selectionGesturesActive())
        return false;
    moveSelection(event, canvas().mapToScene(p));
    return true;
}

// The order matters: the view places the dragged items first, and the bands, snapping, drop target
// and axis lock then work from those positions.
void SelectTool::moveSelection(QMouseEvent *event, const QPointF &scenePos)
{
    // Qt moves the dragged items and updates its rubber band first.
    canvas().viewMouseEvent(event);
    updateBands();
    snapping.move(event);

    // With the left button down, a null band rectangle means that items may be in motion;
    // otherwise a band is being drawn, and neither drag-out nor drop targets apply.
    const bool leftHeld = event->buttons() & Qt::LeftButton;
    // Items carried out of the window leave it as files.
    if (leftHeld && canvas().rubberBandRect().isNull() && selectionBeingMoved()
        && canvas().maybeStartDragOut(event->position().toPoint()))
        return;
    if (leftHeld && canvas().rubberBandRect().isNull())
        checkGroupHover(scenePos);
    // Comes after snapping, so that the distance it measures is the one the items have at the end
    // of this move.
    updateAxisLock(event);
    if (canvas().hasSelection())
        canvas().updateGizmo();
    if (!leftHeld)
        handles.hover(event->position(), scenePos, event->modifiers());
    // A plain move changes nothing the view draws by itself (hover changes
    // reach it through the scene); drags and bands need the next frame.
    if (RhiViewport *view = canvas().rhiViewport(); view && event->buttons() != Qt::NoButton)
        view->update();
}

// Compares positions with the recorded starts, so holding the button over an unmoved selection
// does not count. One displaced image is enough; a selection of group frames alone gives false.
bool SelectTool::selectionBeingMoved() const
{
    const QList<QGraphicsItem *> selected = canvas().scene()->selectedItems();
    return std::any_of(selected.cbegin(), selected.cend(), [](QGraphicsItem *item) {
        const auto *board = qgraphicsitem_cast<MovableImageItem *>(item);
        return board && board->dragStartValid && board->pos() != board->dragStartPos;
    });
}

// Keeps a drag on one axis while Shift and the left button are held. The axis is chosen once, from
// the first selected image's distance to its start, and stays until one of these conditions ends.
// Because the distance counts from the press, Shift may also be pressed in the middle of a drag.
void SelectTool::updateAxisLock(QMouseEvent *event)
{
    const QList<QGraphicsItem *> selected = canvas().scene()->selectedItems();
    const bool holds = (event->buttons() & Qt::LeftButton) && (event->modifiers() & Qt::ShiftModifier)
                       && !selected.isEmpty() && canvas().rubberBandRect().isNull();
    if (!holds) {
        if (axisLocked)
            releaseAxisLock();
        return;
    }
    if (axisLocked)
        return;

    MovableImageItem *first = nullptr;
    for (QGraphicsItem *item : selected) {
        if ((first = qgraphicsitem_cast<MovableImageItem *>(item)))
            break;
    }
    if (!first)
        return;
    const QPointF start = first->dragStartValid ? first->dragStartPos : first->pos();
    const QPointF d = first->pos() - start;
    if (std::abs(d.x()) < kAxisLockThreshold && std::abs(d.y()) < kAxisLockThreshold)
        return;

    // The larger component wins: (5, 2) gives Horizontal and (2, 5) Vertical, while equal
    // components such as (4, 4) give Horizontal. A distance of (2, 2) never gets this far.
    const auto axis = std::abs(d.x()) < std::abs(d.y()) ? MovableImageItem::AxisConstraint::Vertical
                                                        : MovableImageItem::AxisConstraint::Horizontal;
    // The click became a drag.
    shiftClickPending = false;
    shiftClickItem = nullptr;
    axisLocked = true;
    for (QGraphicsItem *item : selected) {
        auto *board = qgraphicsitem_cast<MovableImageItem *>(item);
        if (!board)
            continue;
        // Each image is held to its own start position, so the arrangement of the selection is
        // kept when all of them return to the axis.
        const QPointF anchor = board->dragStartValid ? board->dragStartPos : board->pos();
        board->setAxisConstraint(axis, anchor);
        // The item's own position filter puts it back on the axis.
        board->setPos(board->pos());
    }
}

void SelectTool::releaseAxisLock()
{
    axisLocked = false;
    const QList<QGraphicsItem *> selected = canvas().scene()->selectedItems();
    for (QGraphicsItem *item : selected) {
        if (auto *board = qgraphicsitem_cast<MovableImageItem *>(item))
            board->clearAxisConstraint();
    }
}

// Ends the gesture that the press or the moves chose. The flip, box drag and Ctrl click were kept
// from the view at the press, so their branches return without passing it the release. A Shift
// click on a selected item did reach the view, so its release must as well, to end the grab.
bool SelectTool::mouseRelease(QMouseEvent *event)
{
    QGraphicsScene *scene = canvas().scene();
    if (event->button() == Qt::LeftButton) {
        if (flipGestureArmed) {
            flipGestureArmed = false;
            flipGestureDone = false;
            event->accept();
            return true;
        }
        if (handles.isFrameResizing()) {
            handles.releaseFrameResize();
            event->accept();
            return true;
        }
        if (boxDragArmed) {
            // The press beside every item was a click.
            boxDragArmed = false;
            boxDragMoving = false;
            // A click inside the selection's box but beside its items acts like a click on empty
            // board: it deselects everything.
            scene->clearSelection();
            canvas().updateGizmo();
            canvas().renderNow();
            event->accept();
            return true;
        }
        if (boxDragMoving) {
            boxDragMoving = false;
            // Snapping and the axis lock took no part in a box drag, so only this step of
            // releaseTail is needed.
            dropAndFinalizeMove();
            canvas().updateGizmo();
            canvas().renderNow();
            event->accept();
            return true;
        }
        if (ctrlClickPending) {
            // No drag followed the Ctrl press: it removes the item from the selection.
            if (ctrlClickItem)
                ctrlClickItem->setSelected(false);
            ctrlClickPending = false;
            ctrlClickItem = nullptr;
            canvas().updateGizmo();
            canvas().renderNow();
            event->accept();
            return true;
        }
        if (shiftClickPending && shiftClickItem) {
            // Shift + click on a selected item without a drag deselects it.
            const QSet<QGraphicsItem *> before = selectionSet(scene);
            // Without Ctrl, Qt's release of an unmoved item leaves only that item selected. The
            // others are therefore put back before the clicked one is deselected, and the signals
            // stay blocked until the result is final.
            const bool wasBlocked = scene->blockSignals(true);
            canvas().viewMouseEvent(event);
            reselect(scene, before);
            shiftClickItem->setSelected(false);
            scene->blockSignals(wasBlocked);
            // Sent by hand because the change itself was made with the signals blocked.
            emit scene->selectionChanged();
            canvas().updateGizmo();
            shiftClickPending = false;
            shiftClickItem = nullptr;
            // False because the view was given this release above; a second delivery would repeat
            // it.
            releaseTail(event, false);
            return true;
        }
    }
    releaseTail(event, true);
    return true;
}

// Common end of the releases that involve the view. It handles the event first, so the items are
// at their final places before the move is finished. The axis lock is lifted last, so the finished
// move is the constrained one.
void SelectTool::releaseTail(QMouseEvent *event, bool callBase)
{
    if (callBase)
        canvas().viewMouseEvent(event);
    if (event->button() == Qt::LeftButton) {
        snapping.release();
        dropAndFinalizeMove();
        if (axisLocked)
            releaseAxisLock();
    }
    canvas().renderNow();
}

void SelectTool::dropAndFinalizeMove()
{
    // The drop goes first: the move step then measures inside the group.
    GroupItem *target = dropTargetGroup;
    // Clears dropTargetGroup, which is why the pointer was copied first. The copy is null when the
    // drag ended over no group.
    endGroupDropHover();
    GroupOperations::dropIntoGroup(canvas(), target);
    SelectionOperations::finalizeMove(canvas());
}

bool SelectTool::mouseDoubleClick(QMouseEvent *event)
{
    if (!selectionGesturesActive())
        return false;
    const QPointF scenePos = canvas().mapToScene(event->position().toPoint());
    if (!handles.fitGroupFrame(topItemAt(scenePos)))
        return false;
    event->accept();
    return true;
}

// Returns the topmost group under the point that keeps at least one member out of the drag. With
// members A and B, dragging A alone leaves the group eligible, while dragging both rules it out. A
// group without members is never returned, since no member can stay behind.
GroupItem *SelectTool::findGroupAtPosition(const QPointF &scenePos,
                                           const std::vector<MovableImageItem *> &dragged) const
{
    const QList<QGraphicsItem *> items = itemsInStackingOrder(canvas().scene(), Qt::DescendingOrder);
    for (QGraphicsItem *item : items) {
        auto *group = qgraphicsitem_cast<GroupItem *>(item);
        if (!group)
            continue;
        const std::vector<MovableImageItem *> members = group->items();
        // A group dragged as a whole is not its own target.
        const bool keepsOne = std::any_of(members.cbegin(), members.cend(), [&](auto *member) {
            return std::find(dragged.cbegin(), dragged.cend(), member) == dragged.cend();
        });
        if (keepsOne && group->containsScenePoint(scenePos))
            return group;
    }
    return nullptr;
}

// Chooses the drop target by the pointer, not by the outlines of the dragged images. Only images
// without a parent that have left their start position count, so a drag of group members or of
// whole groups highlights nothing.
void SelectTool::checkGroupHover(const QPointF &scenePos)
{
    std::vector<MovableImageItem *> moved;
    const QList<QGraphicsItem *> selected = canvas().scene()->selectedItems();
    for (QGraphicsItem *item : selected) {
        auto *board = qgraphicsitem_cast<MovableImageItem *>(item);
        if (board && !board->parentItem() && board->dragStartValid && board->pos() != board->dragStartPos)
            moved.push_back(board);
    }
    if (moved.empty()) {
        endGroupDropHover();
        return;
    }
    GroupItem *target = findGroupAtPosition(scenePos, moved);
    if (target == dropTargetGroup)
        return;
    // The old highlight goes off before the new one comes on, so this tool lights one group at a
    // time. An unchanged target has already returned above.
    if (dropTargetGroup)
        dropTargetGroup->setHoverHighlight(false);
    if (target)
        target->setHoverHighlight(true);
    dropTargetGroup = target;
}

void SelectTool::endGroupDropHover()
{
    if (!dropTargetGroup)
        return;
    dropTargetGroup->setHoverHighlight(false);
    dropTargetGroup = nullptr;
}

// Corrects the selection after Qt has applied its own band rules. Each call starts again from the
// selection saved at the press, so an item gets its former state back when the band shrinks away
// from it.
void SelectTool::updateBands()
{
    QGraphicsScene *scene = canvas().scene();
    const QRect band = canvas().rubberBandRect();
    if (band.isNull())
        return;
    const QRectF bandScene = canvas().mapToScene(band).boundingRect();
    // Touching is enough: an item counts once the band meets its shape, even if it is not
    // enclosed.
    const auto touchedNow = [&] {
        const QList<QGraphicsItem *> inside =
            scene->items(bandScene, Qt::IntersectsItemShape, Qt::DescendingOrder, QTransform());
        return QSet<QGraphicsItem *>(inside.cbegin(), inside.cend());
    };

    // With A and B selected before and a band over B and C, Ctrl leaves A, while Shift gives A, B
    // and C.
    if (ctrlBandActive) {
        // The selection from before the band, minus what the band touches.
        const QSet<QGraphicsItem *> touched = touchedNow();
        applySelection(scene,
                       [&](QGraphicsItem *item) { return ctrlBandInitial.contains(item) && !touched.contains(item); });
        emit scene->selectionChanged();
    } else if (shiftBandActive) {
        const QSet<QGraphicsItem *> touched = touchedNow();
        applySelection(scene,
                       [&](QGraphicsItem *item) { return shiftBandInitial.contains(item) || touched.contains(item); });
        emit scene->selectionChanged();
    }

    // Applies to plain bands too, and comes last because a Shift band may have brought back frames
    // from the saved selection.
    if (canvas().isGroupMarqueeMode()) {
        // The band picks members inside and outside groups, never a frame.
        bool deselected = false;
        const bool wasBlocked = scene->blockSignals(true);
        const QList<QGraphicsItem *> selected = scene->selectedItems();
        for (QGraphicsItem *item : selected) {
            if (isGroupFrame(item)) {
                item->setSelected(false);
                deselected = true;
            }
        }
        scene->blockSignals(wasBlocked);
        if (deselected)
            emit scene->selectionChanged();
    }
}

// Tells the selection order how the band grows, from the view's report of each change. Qt reports
// the end of a band with a null rectangle, and that is also when the saved selections are dropped.
void SelectTool::rubberBandChanged(QRect viewportRect, QPointF fromScene, QPointF toScene)
{
    SelectionOrder &order = canvas().selectionOrder();
    if (viewportRect.isNull()) {
        // The band ended.
        if (order.isBandActive())
            order.rubberBandFinished();
        ctrlBandActive = false;
        shiftBandActive = false;
        ctrlBandInitial.clear();
        shiftBandInitial.clear();
        return;
    }
    // There is no separate start report, so the first rectangle that is not null opens the band.
    if (!order.isBandActive())
        order.rubberBandStarted();
    // A Ctrl band only takes items away, so it has no order of reaching them to record.
    if (ctrlBandActive)
        return;
    // What the band covers now, topmost first, for the order in which the
    // band reached the items.
    const QRectF bandScene = canvas().mapToScene(viewportRect).boundingRect();
    const QList<QGraphicsItem *> inside =
        canvas().scene()->items(bandScene, Qt::IntersectsItemShape, Qt::DescendingOrder, QTransform());
    // Holds the images that the selection filter accepts and, outside marquee mode, group frames.
    // Marquee mode leaves the frames out here just as updateBands deselects them.
    std::vector<QGraphicsItem *> covered;
    for (QGraphicsItem *item : inside) {
        if (auto *board = qgraphicsitem_cast<MovableImageItem *>(item)) {
            if (canvas().selectionFilter().accepts(board))
                covered.push_back(item);
        } else if (isGroupFrame(item) && !canvas().isGroupMarqueeMode()) {
            covered.push_back(item);
        }
    }
    order.rubberBandUpdated(fromScene, toScene, covered);
}

// Drops every pointer this tool holds to the item, so that no later move or release touches it.
// The pending flags go too: a Ctrl click left pending without its item would still swallow moves
// and could start scaling.
void SelectTool::forgetItem(const QGraphicsItem *item)
{
    if (ctrlClickItem == item) {
        ctrlClickItem = nullptr;
        ctrlClickPending = false;
    }
    if (shiftClickItem == item) {
        shiftClickItem = nullptr;
        shiftClickPending = false;
    }
    if (dropTargetGroup == item)
        dropTargetGroup = nullptr;
    handles.forgetItem(item);
    snapping.forgetItem(item);
    // The cast only matches the set's key type; the item is looked up by address and not changed.
    ctrlBandInitial.remove(const_cast<QGraphicsItem *>(item));
    shiftBandInitial.remove(const_cast<QGraphicsItem *>(item));
}

// Abandons whatever was under way. Here the tool only clears its own flags and pointers: it
// deselects nothing and does not call dropAndFinalizeMove, so an interrupted drag is not finished
// as a move.
void SelectTool::reset()
{
    flipGestureArmed = false;
    flipGestureDone = false;
    ctrlClickPending = false;
    ctrlClickItem = nullptr;
    shiftClickPending = false;
    shiftClickItem = nullptr;
    axisLocked = false;
    ctrlBandActive = false;
    shiftBandActive = false;
    ctrlBandInitial.clear();
    shiftBandInitial.clear();
    dropTargetGroup = nullptr;
    boxDragArmed = false;
    boxDragMoving = false;
    handles.reset();
    snapping.reset();
}
