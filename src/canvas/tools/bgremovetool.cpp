#include "canvas/tools/bgremovetool.h"

#include "canvas/canvaskeyhandler.h"
#include "canvas/imagecanvas.h"
#include "canvas/tools/canvastools.h"
#include "canvas/tools/heldedit.h"
#include "edit/pixeledit.h"
#include "edit/removebackgroundcommand.h"
#include "items/movableimageitem.h"
#include "render/rhiviewport.h"

#include <QCoreApplication>
#include <QGraphicsScene>
#include <QMouseEvent>
#include <QWheelEvent>

#include <algorithm>

BgRemoveTool::BgRemoveTool(ImageCanvas &canvas)
    : CanvasTool(canvas)
{}

void BgRemoveTool::activateBgRemove()
{
    ImageCanvas &board = canvas();
    if (board.readOnlyBlocked() || board.interactionMode() != ImageCanvas::None || !remover.activate(board.scene()))
        return;
    board.setInteractionMode(ImageCanvas::BackgroundRemoval);
    board.setDragMode(QGraphicsView::NoDrag);
    board.setCursor(Qt::CrossCursor);
    board.viewport()->setCursor(Qt::CrossCursor);
    board.viewport()->setMouseTracking(true);
    board.showToolHint(QObject::tr("Select background to be removed. Ctrl + scroll to change tolerance."), 0);
    // Pictures whose pixels were dropped to save memory get them back while
    // the user looks for the place to click.
    HeldEdit::prefetch(remover.targets());
    // The pointer may already rest on a target.
    const QPoint pointer = board.viewport()->mapFromGlobal(board.keys().pointerGlobal());
    if (board.viewport()->rect().contains(pointer))
        updateBgRemovePreview(pointer);
}

void BgRemoveTool::deactivateBgRemove()
{
    ImageCanvas &board = canvas();
    remover.deactivate();
    clearBgRemovePreview();
    buffers.clear();
    board.hideToolHint();
    if (board.interactionMode() == ImageCanvas::BackgroundRemoval)
        board.setInteractionMode(ImageCanvas::None);
    board.setDragMode(QGraphicsView::RubberBandDrag);
    board.setCursor(Qt::ArrowCursor);
    board.viewport()->unsetCursor();
    if (RhiViewport *view = board.rhiViewport())
        view->update();
}

void BgRemoveTool::clearBgRemovePreview()
{
    entries.clear();
    shownPixel = QPoint(-1, -1);
    ++generation;
}

void BgRemoveTool::updateBgRemovePreview(QPoint viewportPos)
{
    ImageCanvas &board = canvas();
    QPoint pixel;
    if (!remover.hitPixel(board.mapToScene(viewportPos), &pixel)) {
        if (!entries.empty()) {
            board.clearBgRemovePreview();
            board.renderNow();
        }
        return;
    }
    if (pixel == shownPixel)
        return;
    shownPixel = pixel;
    const int tolerance = BgRemoveController::tolerance();
    const QColor tint = board.scene()->backgroundBrush().color();
    const std::vector<MovableImageItem *> &targets = remover.targets();

    // Each target's overlay and outline from the last pixel are reused:
    // taken out of their entry, the overlay is no longer shared and is
    // painted again in place, and a region that stayed the same is kept as
    // it is shown.
    std::vector<BgPreviewEntry> shown(targets.size());
    bool changed = false;
    for (BgPreviewEntry &entry : entries) {
        const auto at = std::find(targets.cbegin(), targets.cend(), entry.item);
        if (at != targets.cend())
            shown[size_t(at - targets.cbegin())] = std::move(entry);
        else
            changed = true;
    }
    entries.clear();
    buffers.resize(targets.size());
    for (size_t i = 0; i < targets.size(); ++i) {
        BgPreviewEntry entry = std::move(shown[i]);
        const bool wasShown = entry.item != nullptr;
        entry.item = targets[i];
        bool same = false;
        if (BgRemoveController::previewTarget(targets[i], pixel, tolerance, tint, buffers[i], entry.overlay,
                                              entry.outline, &same)) {
            entries.push_back(std::move(entry));
            changed = changed || !same || !wasShown;
        } else {
            changed = changed || wasShown;
        }
    }
    // The pointer moved within the regions on screen: nothing to draw.
    if (!changed)
        return;
    ++generation;
    board.renderNow();
}

void BgRemoveTool::applyClick(QPointF scenePos)
{
    ImageCanvas &board = canvas();
    QPoint displayed;
    if (!remover.active() || !remover.hitPixel(scenePos, &displayed)) {
        deactivateBgRemove();
        return;
    }
    const int tolerance = BgRemoveController::tolerance();
    const std::vector<MovableImageItem *> pictures = remover.targets();
    std::vector<QPoint> seeds;
    for (MovableImageItem *item : pictures) {
        if (item->tiers().cold)
            item->rehydrateNow();
        seeds.push_back(BgRemoveController::seedFor(item, displayed));
    }
    // One click ends the tool, before the board may say that the click's
    // work goes on.
    deactivateBgRemove();
    // The regions of large pictures are cleared on a worker, the board's
    // input held meanwhile.
    board.tools().heldEdit().swapSoon(
        pictures, QCoreApplication::translate("BgRemoveTool", "Background removal"),
        [seeds, tolerance](size_t index, const QImage &pixels) {
            return BgRemoveController::removeBackground(pixels, seeds[index].x(), seeds[index].y(), tolerance);
        },
        [&board](std::vector<BgRemoveController::Result> results) {
            for (const BgRemoveController::Result &result : results)
                PixelEdit::swapPixels(&board, result.item, result.after, nullptr);
            // The pixels are already in place: the step skips its first redo.
            if (!results.empty())
                board.pushUndo(new RemoveBackgroundCommand(&board, std::move(results)));
        });
}

bool BgRemoveTool::mousePress(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        const QPointF scenePos = canvas().mapToScene(event->position().toPoint());
        // A click on the pictures clears their pixels: those still being
        // restored are waited for, and the click counts once they are back.
        QPoint pixel;
        if (remover.hitPixel(scenePos, &pixel)
            && canvas().tools().heldEdit().hold(
                remover.targets(), QCoreApplication::translate("BgRemoveTool", "Background removal"), event, {})) {
            event->accept();
            return true;
        }
        // One click ends the tool, also one beside the pictures.
        applyClick(scenePos);
    }
    event->accept();
    return true;
}

bool BgRemoveTool::mouseMove(QMouseEvent *event)
{
    canvas().updateBgRemovePreview(event->position().toPoint());
    event->accept();
    return true;
}

bool BgRemoveTool::mouseRelease(QMouseEvent *event)
{
    event->accept();
    return true;
}

bool BgRemoveTool::mouseDoubleClick(QMouseEvent *event)
{
    event->accept();
    return true;
}

bool BgRemoveTool::wheel(QWheelEvent *event)
{
    if (!(event->modifiers() & Qt::ControlModifier))
        return false;
    const QPoint angle = event->angleDelta();
    const int d = std::abs(angle.x()) > std::abs(angle.y()) ? angle.x() : angle.y();
    if (d == 0)
        return true;
    event->accept();
    const int before = BgRemoveController::tolerance();
    const int after = std::clamp(before + (d > 0 ? 5 : -5), 0, 255);
    if (after == before)
        return true;
    BgRemoveController::setTolerance(after);
    canvas().showToolHint(QObject::tr("Tolerance: %1").arg(after), 0);
    shownPixel = QPoint(-1, -1);
    updateBgRemovePreview(event->position().toPoint());
    return true;
}

void BgRemoveTool::forgetItem(const QGraphicsItem *item)
{
    if (!remover.active())
        return;
    const auto gone = std::find_if(entries.cbegin(), entries.cend(),
                                   [item](const BgPreviewEntry &entry) { return entry.item == item; });
    const std::vector<MovableImageItem *> &targets = remover.targets();
    const bool wasTarget = std::find(targets.cbegin(), targets.cend(), item) != targets.cend();
    if (!wasTarget && gone == entries.cend())
        return;
    remover.forgetItem(item);
    // Buffers follow the targets by index: start them afresh.
    buffers.clear();
    clearBgRemovePreview();
    // The last target gone: nothing is left to work on.
    if (remover.targets().empty())
        deactivateBgRemove();
    else if (RhiViewport *view = canvas().rhiViewport())
        view->update();
}

void BgRemoveTool::reset()
{
    if (remover.active() || canvas().interactionMode() == ImageCanvas::BackgroundRemoval)
        deactivateBgRemove();
}
