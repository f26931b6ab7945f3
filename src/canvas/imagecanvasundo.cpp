// The undo gate, the canvas lock and the emptying of the board.
#include "canvas/imagecanvas.h"
#include "canvas/imagecanvasprivate.h"

#include "annotate/customcolorstore.h"
#include "canvas/sceneregistry.h"
#include "canvas/tools/canvastools.h"
#include "canvas/tools/heldedit.h"
#include "canvas/tools/tableedittool.h"
#include "canvas/undogate.h"
#include "canvas/viewchrome.h"
#include "items/groupitem.h"
#include "items/movableimageitem.h"
#include "render/rhiviewport.h"
#include "text/movabletextitem.h"
#include "transfer/clipboardservice.h"

#include <QEventLoop>
#include <QGraphicsScene>
#include <QUndoStack>
#include <QWindow>

namespace {

void detachFromGroups(GroupItem *group)
{
    const QList<QGraphicsItem *> children = group->childItems();
    for (QGraphicsItem *child : children) {
        if (auto *nested = qgraphicsitem_cast<GroupItem *>(child))
            detachFromGroups(nested);
        else if (qgraphicsitem_cast<MovableImageItem *>(child))
            child->setParentItem(nullptr);
    }
}

} // namespace

void ImageCanvas::pushUndo(QUndoCommand *command)
{
    d->gate->push(command);
}

void ImageCanvas::endUndoMacro()
{
    d->gate->endMacro();
}

void ImageCanvas::performUndo()
{
    // An edit waiting for its pictures' pixels is made first, as a gesture
    // would be ended first.
    if (d->toolTable->heldEdit().runAfter([this] { performUndo(); }))
        return;
    // A gesture under way, or a text or cell being typed in, is recorded
    // first, so undo takes it back.
    endEditsForUndo();
    d->gate->undo();
}

void ImageCanvas::performRedo()
{
    if (d->toolTable->heldEdit().runAfter([this] { performRedo(); }))
        return;
    endEditsForUndo();
    d->gate->redo();
}

void ImageCanvas::endEditsForUndo()
{
    endPointerGesture();
    d->toolTable->commitPendingChanges();
    confirmTextEdit();
    confirmTableEdit();
}

bool ImageCanvas::readOnlyBlocked()
{
    return d->gate->readOnlyBlocked();
}

bool ImageCanvas::isReadOnly() const
{
    return d->gate->isReadOnly();
}

bool ImageCanvas::isCanvasLocked() const
{
    return d->gate->isLocked();
}

void ImageCanvas::toggleCanvasLockAction()
{
    d->gate->setLocked(!d->gate->isLocked());
    applyReadOnlyGate();
    emit canvasLockToggled(d->gate->isLocked());
}

void ImageCanvas::applyReadOnlyGate()
{
    updateLockBadge();
    const bool locked = d->gate->isLocked();
    if (d->gate->isReadOnly() == locked)
        return;
    // A running interaction must not go on editing a board that is locked.
    if (locked) {
        confirmTextEdit();
        confirmTableEdit();
        exitInteractionMode();
    }
    d->gate->setReadOnly(locked);
    // Text items read it here before they paste.
    setProperty("readOnly", locked);
    if (locked)
        scene()->clearSelection();

    const bool readOnly = d->gate->isReadOnly();
    const QList<QGraphicsItem *> items = scene()->items();
    for (QGraphicsItem *item : items) {
        if (auto *group = qgraphicsitem_cast<GroupItem *>(item)) {
            group->setFlag(QGraphicsItem::ItemIsMovable, !readOnly);
            group->setFlag(QGraphicsItem::ItemIsSelectable, selectableAllowed(nullptr));
        } else if (auto *board = qgraphicsitem_cast<MovableImageItem *>(item)) {
            const bool allowed = selectableAllowed(board);
            board->setFlag(QGraphicsItem::ItemIsSelectable, allowed);
            board->setFlag(QGraphicsItem::ItemIsMovable, allowed && !readOnly);
        }
    }
    updateGizmo();
    renderNow();
}

void ImageCanvas::setLockBadgeVisible(bool visible)
{
    if (visible == d->prefs.lockBadgeEnabled)
        return;
    d->prefs.lockBadgeEnabled = visible;
    updateLockBadge();
}

void ImageCanvas::updateLockBadge()
{
    if (d->viewChrome)
        d->viewChrome->updateLockBadge(isCanvasLocked(), d->prefs.lockBadgeEnabled);
}

void ImageCanvas::clearCanvas()
{
    // Leave every gesture without committing it.
    exitInteractionMode();
    d->viewChrome->clearHoverCursor();
    d->toolTable->reset();
    d->fileStamp.clear();
    // Groups go first, emptied: their members are deleted with the other
    // board items below, so no member dies twice.
    const QList<QGraphicsItem *> before = scene()->items();
    std::vector<GroupItem *> topGroups;
    for (QGraphicsItem *item : before) {
        if (auto *group = qgraphicsitem_cast<GroupItem *>(item)) {
            if (!group->parentItem())
                topGroups.push_back(group);
        }
    }
    for (GroupItem *group : topGroups)
        detachFromGroups(group);
    for (GroupItem *group : topGroups) {
        group->cleanup();
        d->registry->unwireGroup(group);
        scene()->removeItem(group);
        delete group;
    }

    std::vector<MovableImageItem *> boardItems;
    const QList<QGraphicsItem *> remaining = scene()->items();
    for (QGraphicsItem *item : remaining) {
        if (auto *board = qgraphicsitem_cast<MovableImageItem *>(item))
            boardItems.push_back(board);
    }
    for (MovableImageItem *board : boardItems) {
        if (board->isTextItem()) {
            if (auto *text = qgraphicsitem_cast<MovableTextItem *>(board); text && text->isTitle())
                text->setTitleParent(nullptr);
        }
    }
    // A board item never owns another one: lift any that sits under one, so
    // each is deleted exactly once.
    for (MovableImageItem *board : boardItems) {
        if (board->parentItem())
            board->setParentItem(nullptr);
    }
    for (MovableImageItem *board : boardItems)
        removeItemFromScene(board);
    for (MovableImageItem *board : boardItems)
        delete board;

    d->gate->clear();
    // A paste after a new board comes from the system clipboard, not from
    // copies of items of the board that is gone.
    ClipboardService::instance()->clearPrototypes();
    // Nothing that survives the board may still point into it.
    d->registry->dropPendingBuilds();
    d->metadata.clear();
    CustomColorStore::clearDocumentPalette();
    updateGizmo();
    scheduleAtlasRebuild();
}

void ImageCanvas::waitForFirstReadyFrame(const LoadProgressCallback &progress, int timeoutMs)
{
    if (progress)
        progress(LoadPhase::WaitingForFrame, 0, 1);
    waitForCanvasReady(timeoutMs);
    if (progress)
        progress(LoadPhase::WaitingForFrame, 1, 1);
}

void ImageCanvas::waitForCanvasReady(int timeoutMs)
{
    if (!d->gpu || !d->gpu->hasPendingAtlasWork())
        return;
    // Frames are drawn only when the view paints: a hidden or empty view, or
    // one whose window is not on screen, draws none, so there is nothing to
    // wait for.
    const QWindow *window = d->gpu->window() ? d->gpu->window()->windowHandle() : nullptr;
    if (!d->gpu->isVisible() || d->gpu->size().isEmpty() || !window || !window->isExposed())
        return;
    d->gpu->armFirstReadySignal();
    QEventLoop loop;
    QTimer timeout;
    timeout.setSingleShot(true);
    const auto ready = connect(d->gpu, &RhiViewport::firstReadyFrameRendered, &loop, &QEventLoop::quit);
    const auto expired = connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    timeout.start(timeoutMs);
    d->gpu->update();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    disconnect(ready);
    disconnect(expired);
}
