// The undo gate, the canvas lock and the emptying of the board.
#include "canvas/imagecanvas.h"

#include "items/groupitem.h"
#include "items/movableimageitem.h"
#include "render/rhiviewport.h"
#include "settings/shortcutmanager.h"
#include "text/movabletextitem.h"

#include <QEventLoop>
#include <QGraphicsScene>
#include <QLabel>
#include <QUndoStack>

namespace {

constexpr qint64 lockNoticeIntervalMs = 2000;

void detachFromGroups(GroupItem *group)
{
    const QList<QGraphicsItem *> children = group->childItems();
    for (QGraphicsItem *child : children) {
        if (auto *nested = dynamic_cast<GroupItem *>(child))
            detachFromGroups(nested);
        else if (dynamic_cast<MovableImageItem *>(child))
            child->setParentItem(nullptr);
    }
}

} // namespace

void ImageCanvas::pushUndo(QUndoCommand *command)
{
    if (!command)
        return;
    if (readOnly) {
        // Callers apply their change in the step's redo or test the lock
        // first, so dropping the step leaves the board untouched.
        delete command;
        readOnlyBlocked();
        return;
    }
    const int count = undoStack->count();
    const int index = undoStack->index();
    undoStack->push(command);
    undoBudget.onPushed(undoStack, count, index, command);
    refreshHudText();
}

void ImageCanvas::endUndoMacro()
{
    const int count = undoStack->count();
    const int index = undoStack->index();
    // The open top-level macro is the stack's last step until it is closed.
    const QUndoCommand *macro = count > 0 ? undoStack->command(count - 1) : nullptr;
    undoStack->endMacro();
    undoBudget.onPushed(undoStack, count, index, macro);
    refreshHudText();
}

void ImageCanvas::performUndo()
{
    if (undoStack->canUndo() && undoStack->index() > undoBudget.firstKeptIndex()) {
        undoStack->undo();
        return;
    }
    if (undoBudget.statusKind() == UndoBudget::StatusReleased)
        emit undoToastRequested(
            tr("No more undos. Increase undo memory for more undos if your system supports it"));
    else
        emit undoToastRequested(tr("No more undos"));
}

void ImageCanvas::performRedo()
{
    if (undoStack->canRedo())
        undoStack->redo();
}

bool ImageCanvas::readOnlyBlocked()
{
    if (!readOnly)
        return false;
    if (lockToastClock.isValid() && lockToastClock.elapsed() <= lockNoticeIntervalMs)
        return true;
    lockToastClock.restart();
    emit undoToastRequested(tr("Canvas locked — unlock it from View ▸ Lock Canvas."));
    return true;
}

void ImageCanvas::toggleCanvasLockAction()
{
    canvasLocked = !canvasLocked;
    applyReadOnlyGate();
    emit canvasLockToggled(canvasLocked);
}

void ImageCanvas::applyReadOnlyGate()
{
    updateLockBadge();
    if (readOnly == canvasLocked)
        return;
    readOnly = canvasLocked;
    if (canvasLocked)
        scene->clearSelection();

    const QList<QGraphicsItem *> items = scene->items();
    for (QGraphicsItem *item : items) {
        if (auto *group = dynamic_cast<GroupItem *>(item)) {
            group->setFlag(QGraphicsItem::ItemIsMovable, !readOnly);
            group->setFlag(QGraphicsItem::ItemIsSelectable, selectableAllowed(nullptr));
        } else if (auto *board = dynamic_cast<MovableImageItem *>(item)) {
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
    if (visible == lockBadgeEnabled)
        return;
    lockBadgeEnabled = visible;
    updateLockBadge();
}

void ImageCanvas::updateLockBadge()
{
    if (!lockBadge)
        return;
    if (canvasLocked && lockBadgeEnabled) {
        lockBadge->setToolTip(tr("Canvas locked. %1 to unlock")
                                  .arg(ShortcutManager::instance()->currentDisplayString(
                                      QStringLiteral("view.lockCanvas"))));
        lockBadge->move(width() - lockBadge->width() - 12, 12);
        lockBadge->show();
        lockBadge->raise();
    } else {
        lockBadge->hide();
    }
}

void ImageCanvas::clearCanvas()
{
    resetInputState();
    // Groups go first, emptied: their members are deleted with the other
    // board items below, so no member dies twice.
    const QList<QGraphicsItem *> before = scene->items();
    std::vector<GroupItem *> topGroups;
    for (QGraphicsItem *item : before) {
        if (auto *group = dynamic_cast<GroupItem *>(item)) {
            if (!group->parentItem())
                topGroups.push_back(group);
        }
    }
    for (GroupItem *group : topGroups)
        detachFromGroups(group);
    for (GroupItem *group : topGroups) {
        group->cleanup();
        scene->removeItem(group);
        delete group;
    }

    std::vector<MovableImageItem *> boardItems;
    const QList<QGraphicsItem *> remaining = scene->items();
    for (QGraphicsItem *item : remaining) {
        if (auto *board = dynamic_cast<MovableImageItem *>(item))
            boardItems.push_back(board);
    }
    for (MovableImageItem *board : boardItems) {
        if (board->isTextItem()) {
            if (auto *text = dynamic_cast<MovableTextItem *>(board); text && text->isTitle())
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

    undoStack->clear();
    undoBudget.onCleared();
    refreshHudText();
    // Nothing that survives the board may still point into it.
    mipBuildsInFlight.clear();
    imageDatabase.clear();
    updateGizmo();
    scheduleAtlasRebuild();
}

void ImageCanvas::waitForCanvasReady(int timeoutMs)
{
    if (!gpuView || !gpuView->hasPendingAtlasWork())
        return;
    gpuView->armFirstReadySignal();
    QEventLoop loop;
    QTimer timeout;
    timeout.setSingleShot(true);
    const auto ready = connect(gpuView, &RhiViewport::firstReadyFrameRendered, &loop,
                               &QEventLoop::quit);
    const auto expired = connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    timeout.start(timeoutMs);
    gpuView->update();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    disconnect(ready);
    disconnect(expired);
}
