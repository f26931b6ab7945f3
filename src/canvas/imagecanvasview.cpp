// View state, framing, the window shrink and the chrome over the board.
#include "canvas/imagecanvas.h"

#include "app/infohud.h"
#include "canvas/textoverlaywidget.h"
#include "imaging/sourcecache.h"
#include "items/groupitem.h"
#include "items/movableimageitem.h"
#include "render/rhiviewport.h"

#include <QGraphicsScene>
#include <QLabel>
#include <QScreen>
#include <QScrollBar>
#include <QUndoStack>

#include <algorithm>
#include <cmath>

namespace {

QRectF unitedSceneRect(const QList<QGraphicsItem *> &items)
{
    QRectF rect;
    for (const QGraphicsItem *item : items)
        rect = rect.united(item->sceneBoundingRect());
    return rect;
}

bool hasArea(const QRectF &rect)
{
    return rect.width() > 0 && rect.height() > 0;
}

} // namespace

void ImageCanvas::setViewState(double centreX, double centreY, double scale)
{
    if (!std::isfinite(centreX) || !std::isfinite(centreY) || !std::isfinite(scale))
        return;
    const double clamped = std::clamp(scale, minViewScale, maxViewScale);
    resetTransform();
    this->scale(clamped, clamped);
    centerOn(centreX, centreY);
}

void ImageCanvas::setPendingViewRestore(const QPointF &sceneCentre, const QTransform &transform)
{
    pendingRestoreCentre = sceneCentre;
    pendingRestoreTransform = transform;
    pendingViewRestore = true;
}

void ImageCanvas::frameView(bool selectionOnly)
{
    QRectF rect;
    if (selectionOnly)
        rect = unitedSceneRect(scene->selectedItems());
    if (!selectionOnly || !hasArea(rect))
        rect = unitedSceneRect(scene->items());
    if (!hasArea(rect))
        return;
    rect.adjust(-0.05 * rect.width(), -0.05 * rect.height(), 0.05 * rect.width(),
                0.05 * rect.height());
    fitInView(rect, Qt::KeepAspectRatio);
    renderNow();
}

void ImageCanvas::frameViewAction()
{
    frameView(!scene->selectedItems().isEmpty());
}

void ImageCanvas::shrinkToSelection()
{
    QWidget *win = window();
    if (!shrinkSavedGeometry.isNull()) {
        win->setGeometry(shrinkSavedGeometry);
        setTransform(shrinkSavedTransform);
        horizontalScrollBar()->setValue(shrinkSavedScrollX);
        verticalScrollBar()->setValue(shrinkSavedScrollY);
        shrinkSavedGeometry = QRect();
        return;
    }

    const QRectF selection = unitedSceneRect(scene->selectedItems());
    if (selection.isEmpty())
        return;
    shrinkSavedGeometry = win->geometry();
    shrinkSavedTransform = transform();
    shrinkSavedScrollX = horizontalScrollBar()->value();
    shrinkSavedScrollY = verticalScrollBar()->value();

    const QRectF r = mapFromScene(selection).boundingRect();
    const QSize chrome = win->size() - size();
    const QPoint offset = mapTo(win, QPoint(0, 0));
    const QSize newSize(chrome.width() + std::max(200, int(std::ceil(r.width()))),
                        chrome.height() + std::max(200, int(std::ceil(r.height()))));
    const QPoint topLeftInCanvas(qRound(r.x()), qRound(r.y()));
    QRect target(mapToGlobal(topLeftInCanvas) - offset, newSize);

    if (const QScreen *screen = win->screen()) {
        const QRect avail = screen->availableGeometry();
        if (target.right() > avail.right())
            target.moveRight(avail.right());
        if (target.bottom() > avail.bottom())
            target.moveBottom(avail.bottom());
        if (target.left() < avail.left())
            target.moveLeft(avail.left());
        if (target.top() < avail.top())
            target.moveTop(avail.top());
    }

    const QPointF anchor = mapToScene(topLeftInCanvas);
    win->setGeometry(target);
    setTransform(shrinkSavedTransform);
    // Bring the selection's top-left to the viewport's top-left corner.
    const QPoint shift = mapFromScene(anchor);
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() + shift.x());
    verticalScrollBar()->setValue(verticalScrollBar()->value() + shift.y());
}

void ImageCanvas::setupHudOverlay()
{
    hudLabel = new QLabel(this);
    hudLabel->setStyleSheet(QStringLiteral(
        "QLabel {  background-color: rgba(0, 0, 0, 160);  color: #00ff00;  "
        "font-family: monospace;  font-size: 13px;  font-weight: bold;  padding: 4px 8px;  "
        "border-bottom-right-radius: 6px;}"));
    hudLabel->setText(QStringLiteral("0 FPS | 0 items"));
    hudLabel->move(0, 0);
    hudLabel->raise();
    hudLabel->hide();
    hudClock.start();
}

void ImageCanvas::setHudVisible(bool visible)
{
    hudLabel->setVisible(visible);
    if (visible) {
        hudLabel->raise();
        refreshHudText();
    }
}

bool ImageCanvas::isHudVisible() const
{
    return hudLabel && hudLabel->isVisible();
}

void ImageCanvas::updateHud()
{
    ++hudFrameCount;
    const qint64 elapsed = hudClock.elapsed();
    if (elapsed < 500)
        return;
    hudFps = hudFrameCount * 1000.0 / double(elapsed);
    hudFrameCount = 0;
    hudClock.restart();
    refreshHudText();
}

void ImageCanvas::refreshHudText()
{
    if (!hudLabel || hudLabel->isHidden())
        return;
    QString text;
    if (gpuView) {
        const RhiViewport::AtlasMemStats atlas = gpuView->gpuMemStats();
        text += QStringLiteral("%1 FPS | %2 items | Zoom: %3x\n")
                    .arg(hudFps, 0, 'f', 1)
                    .arg(scene->items().size())
                    .arg(transform().m11(), 0, 'f', 3);
        text += QStringLiteral("RHI: %1 | GPU: %2\n").arg(gpuView->apiName(), gpuView->gpuName());
        text += QStringLiteral("Atlas: %1 batched / %2 pages | %3 MB")
                    .arg(gpuView->atlasBatchedCount())
                    .arg(atlas.pageCount)
                    .arg(atlas.bytes / (1024 * 1024));
        text += QLatin1Char('\n');
    }
    const int available = std::max(0, undoStack->index() - undoBudget.firstKeptIndex());
    const int limit = undoStack->undoLimit();
    text += QStringLiteral("Undo: %1 avail / %2 used / %3 cap | mem %4 / %5 MiB")
                .arg(available)
                .arg(undoStack->count())
                .arg(limit == 0 ? QStringLiteral("inf") : QString::number(limit))
                .arg(double(undoBudget.totalBytes()) / 1048576.0, 0, 'f', 1)
                .arg(double(undoBudget.budgetBytes()) / 1048576.0, 0, 'f', 1);
    if (undoBudget.statusKind() != UndoBudget::StatusNone && !undoBudget.statusText().isEmpty())
        text += QStringLiteral("\nLast evict: ") + undoBudget.statusText();
    if (sourceCache && sourceCache->isActive())
        text += QStringLiteral("\nLow memory: floor %1 px | cold after %2 s | pressure %3")
                    .arg(SourceCache::residentMaxDim())
                    .arg(SourceCache::coldAfterMs() / 1000.0, 0, 'f', 1)
                    .arg(QLatin1String(MemoryPressure::levelName(sourceCache->pressureLevel())));
    hudLabel->setText(text);
    hudLabel->adjustSize();
}

void ImageCanvas::setInfoHudVisible(bool visible)
{
    infoHud->setVisible(visible);
    if (visible) {
        updateInfoHud();
        infoHud->updatePosition();
        infoHud->raise();
    }
}

bool ImageCanvas::isInfoHudVisible() const
{
    return infoHud && infoHud->isVisible();
}

void ImageCanvas::updateInfoHud()
{
    if (!infoHud || infoHud->isHidden())
        return;
    int total = 0;
    const QList<QGraphicsItem *> items = scene->items();
    for (const QGraphicsItem *item : items) {
        if (dynamic_cast<const MovableImageItem *>(item))
            ++total;
    }
    infoHud->updateCounts(selectionCount(), total);
}

void ImageCanvas::showToolHint(const QString &text, int ms)
{
    toolHint->setText(text);
    toolHint->adjustSize();
    toolHint->show();
    repositionToolHint();
    toolHint->raise();
    if (ms > 0)
        toolHintTimer.start(ms);
    else
        toolHintTimer.stop();
}

void ImageCanvas::hideToolHint()
{
    toolHintTimer.stop();
    toolHint->hide();
}

void ImageCanvas::repositionToolHint()
{
    if (!toolHint || toolHint->isHidden())
        return;
    toolHint->move((width() - toolHint->width()) / 2, 20);
}

void ImageCanvas::updateGizmo()
{
    if (textOverlay)
        textOverlay->update();
}

void ImageCanvas::updateTextOverlay()
{
    if (textOverlay)
        textOverlay->update();
}
