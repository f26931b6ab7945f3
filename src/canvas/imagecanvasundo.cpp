// The undo gate, the canvas lock and the emptying of the board.
#include "canvas/imagecanvas.h"

#include "annotate/customcolorstore.h"
#include "canvas/sceneregistry.h"
#include "canvas/tools/canvastools.h"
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
    gate->push(command);
}

void ImageCanvas::endUndoMacro()
{
    gate->endMacro();
}

void ImageCanvas::performUndo()
{
    gate->undo();
}

void ImageCanvas::performRedo()
{
    gate->redo();
}

bool ImageCanvas::readOnlyBlocked()
{
    return gate->readOnlyBlocked();
}

bool ImageCanvas::isReadOnly() const
{
    return gate->isReadOnly();
}

bool ImageCanvas::isCanvasLocked() const
{
    return gate->isLocked();
}

void ImageCanvas::toggleCanvasLockAction()
{
    gate->setLocked(!gate->isLocked());
    applyReadOnlyGate();
    emit canvasLockToggled(gate->isLocked());
}

void ImageCanvas::applyReadOnlyGate()
{
    updateLockBadge();
    const bool locked = gate->isLocked();
    if (gate->isReadOnly() == locked)
        return;
    // A running interaction must not go on editing a board that is locked.
    if (locked) {
        confirmTextEdit();
        exitInteractionMode();
    }
    gate->setReadOnly(locked);
    // Text items read it here before they paste.
    setProperty("readOnly", locked);
    if (locked)
        scene()->clearSelection();

    const bool readOnly = gate->isReadOnly();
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
    if (visible == prefs.lockBadgeEnabled)
        return;
    prefs.lockBadgeEnabled = visible;
    updateLockBadge();
}

void ImageCanvas::updateLockBadge()
{
    if (viewChrome)
        viewChrome->updateLockBadge(isCanvasLocked(), prefs.lockBadgeEnabled);
}

void ImageCanvas::clearCanvas()
{
    resetInputState();
    fileStamp.clear();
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
        registry->unwireGroup(group);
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

    gate->clear();
    // A paste after a new board comes from the system clipboard, not from
    // copies of items of the board that is gone.
    ClipboardService::instance()->clearPrototypes();
    // Nothing that survives the board may still point into it.
    registry->dropPendingBuilds();
    metadata.clear();
    CustomColorStore::clearDocumentPalette();
    updateGizmo();
    scheduleAtlasRebuild();
}

void ImageCanvas::waitForCanvasReady(int timeoutMs)
{
    if (!gpu || !gpu->hasPendingAtlasWork())
        return;
    // Frames are drawn only when the view paints: a hidden or empty view, or
    // one whose window is not on screen, draws none, so there is nothing to
    // wait for.
    const QWindow *window = gpu->window() ? gpu->window()->windowHandle() : nullptr;
    if (!gpu->isVisible() || gpu->size().isEmpty() || !window || !window->isExposed())
        return;
    gpu->armFirstReadySignal();
    QEventLoop loop;
    QTimer timeout;
    timeout.setSingleShot(true);
    const auto ready = connect(gpu, &RhiViewport::firstReadyFrameRendered, &loop, &QEventLoop::quit);
    const auto expired = connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    timeout.start(timeoutMs);
    gpu->update();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    disconnect(ready);
    disconnect(expired);
}
