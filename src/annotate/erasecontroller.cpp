#include "annotate/erasecontroller.h"

#include "annotate/drawinghost.h"
#include "items/movableimageitem.h"

#include <QElapsedTimer>
#include <QPainter>
#include <QSettings>

#include <algorithm>
#include <cmath>

namespace {

qint64 monotonicMs()
{
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return clock.elapsed();
}

} // namespace

EraseController::EraseController()
    : now(monotonicMs)
{
    const QSettings settings;
    brush = std::clamp(settings.value(QStringLiteral("erase/brushSize"), 30).toInt(), 1, 200);
    smoothing = settings.value(QStringLiteral("erase/smoothing"), true).toBool();
    mode = settings.value(QStringLiteral("erase/sizeMode"), 0).toInt() == 1 ? ScreenPixels : ImagePixels;
}

void EraseController::setClock(std::function<qint64()> clock)
{
    now = clock ? std::move(clock) : std::function<qint64()>(monotonicMs);
}

void EraseController::activate(DrawingHost *drawingHost)
{
    host = drawingHost;
    active = true;
    targetItem = nullptr;
}

void EraseController::deactivate()
{
    cancelStroke();
    active = false;
    host = nullptr;
}

QPointF EraseController::sceneToLocal(const QPointF &scenePos) const
{
    if (!targetItem)
        return scenePos;
    QPointF local = targetItem->mapFromScene(scenePos);
    const QSize size = targetItem->tiers().sourceSize;
    if (targetItem->flippedH)
        local.setX(size.width() - local.x());
    if (targetItem->flippedV)
        local.setY(size.height() - local.y());
    return local;
}

double EraseController::localBrushDiameter() const
{
    if (mode == ImagePixels || !host || !targetItem)
        return brush;
    return brush / std::max(0.0001, host->viewScale() * targetItem->scale());
}

double EraseController::screenDiameterFor(const MovableImageItem *item) const
{
    if (mode == ScreenPixels)
        return brush;
    return brush * (host ? host->viewScale() : 1.0) * (item ? item->scale() : 1.0);
}

void EraseController::stampSegment(const QPointF &a, const QPointF &b)
{
    if (workingImage.isNull())
        return;
    const double d = localBrushDiameter();
    QPainter painter(&workingImage);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
    painter.setPen(QPen(QBrush(Qt::black), d, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    if (qFuzzyCompare(a.x() + 1.0, b.x() + 1.0) && qFuzzyCompare(a.y() + 1.0, b.y() + 1.0))
        painter.drawPoint(b);
    else
        painter.drawLine(a, b);
    painter.end();
    const double grow = 0.5 * d + 2.0;
    const QRectF span = QRectF(a, b).normalized().adjusted(-grow, -grow, grow, grow);
    // Clipped to the picture before any conversion, so a far pointer (or a
    // huge brush) cannot overflow the integer rectangle.
    const QRectF clipped = span.intersected(QRectF(QPointF(0, 0), QSizeF(workingImage.size())));
    if (clipped.isEmpty())
        return;
    dirtyRect = dirtyRect.united(clipped.toAlignedRect());
}

QImage EraseController::liveView() const
{
    // The GPU view keeps what it is handed until the edit ends. A shared copy
    // would make the next stamp detach the whole picture (tens of MB on every
    // move), so it gets a view of the working pixels that does not share
    // them. The working image is never shared after the first stamp, so its
    // buffer stays put until endItemLiveEdit, which always comes first.
    return QImage(workingImage.constBits(), workingImage.width(), workingImage.height(), workingImage.bytesPerLine(),
                  workingImage.format());
}

void EraseController::flushToItem()
{
    if (!targetItem || !host)
        return;
    if (!liveEditBegun) {
        host->beginItemLiveEdit(targetItem, liveView());
        liveEditBegun = true;
    }
    // The view takes up only what is reported changed, the first stamps too.
    if (dirtyRect.isValid())
        host->updateItemLiveRegion(targetItem, liveView(), dirtyRect);
    ++uploads;
    dirtyRect = QRect();
    lastFlushMs = now();
}

bool EraseController::startStroke(MovableImageItem *item, const QPointF &scenePos)
{
    if (!active || !host || !item || !item->isStillPicture())
        return false;
    targetItem = item;
    if (item->tiers().cold)
        item->rehydrateNow();
    startImage = item->tiers().displayImage;
    if (startImage.isNull()) {
        targetItem = nullptr;
        return false;
    }
    // The working copy gets its own pixels now: the GPU view is later handed
    // a view of them that must not move.
    workingImage = startImage;
    (void)workingImage.bits();
    smoother.reset();
    hasLastPoint = false;
    liveEditBegun = false;
    dirtyRect = QRect();
    uploads = 0;
    lastFlushMs = now();
    lastViewPos = host->viewPixel(scenePos);
    const QPointF point = sceneToLocal(smoothing ? smoother.smooth(scenePos) : scenePos);
    stampSegment(point, point);
    lastLocalPoint = point;
    hasLastPoint = true;
    flushToItem();
    return true;
}

void EraseController::continueStroke(const QPointF &scenePos)
{
    if (!targetItem || !host)
        return;
    const QPoint view = host->viewPixel(scenePos);
    const QPointF delta = QPointF(view) - lastViewPos;
    const double s = std::hypot(delta.x(), delta.y());
    if (s * s < 4.0)
        return;
    lastViewPos = view;
    QPointF point = scenePos;
    if (smoothing) {
        smoother.setAlpha(std::clamp(0.25 + (s - 2.0) * 0.6 / 28.0, 0.25, 0.85));
        point = smoother.smooth(scenePos);
    }
    const QPointF p = sceneToLocal(point);
    stampSegment(hasLastPoint ? lastLocalPoint : p, p);
    lastLocalPoint = p;
    hasLastPoint = true;
    if (lastFlushMs >= 0 && now() - lastFlushMs <= flushIntervalMs)
        return;
    flushToItem();
}

void EraseController::clearStroke()
{
    targetItem = nullptr;
    startImage = QImage();
    workingImage = QImage();
    hasLastPoint = false;
    dirtyRect = QRect();
    liveEditBegun = false;
}

EraseController::Result EraseController::finishStroke()
{
    Result result;
    if (!targetItem)
        return result;
    MovableImageItem *item = targetItem;
    result.item = item;
    result.before = startImage;
    result.after = workingImage;
    const PixelTiers &tiers = item->tiers();
    if (tiers.cachedDataVersion == item->contentVersion) {
        result.beforeBytes = tiers.cachedImageData;
        result.beforeFormat = tiers.cachedImageFormat;
    }
    result.beforeGeneration = item->pixelGeneration;
    if (liveEditBegun && host)
        host->endItemLiveEdit(item);
    liveEditBegun = false;
    item->setSourceImage(workingImage);
    item->markPixelsChanged();
    PixelTiers &changed = item->mutableTiers();
    changed.cachedImageData.clear();
    changed.cachedImageFormat.clear();
    if (host)
        host->reloadItemInRenderer(item);
    clearStroke();
    return result;
}

void EraseController::cancelStroke()
{
    if (!targetItem || !host)
        return;
    // The picture's pixels were never replaced during the stroke: only the
    // GPU view showed the working copy. Ending the live edit and reloading
    // shows the picture as it is, and its file bytes stay valid.
    if (liveEditBegun)
        host->endItemLiveEdit(targetItem);
    host->reloadItemInRenderer(targetItem);
    clearStroke();
}

void EraseController::setBrushSize(int size)
{
    brush = std::clamp(size, 1, 200);
    QSettings().setValue(QStringLiteral("erase/brushSize"), brush);
}

void EraseController::setSmoothingEnabled(bool on)
{
    smoothing = on;
    QSettings().setValue(QStringLiteral("erase/smoothing"), on);
}

void EraseController::setSizeMode(SizeMode value)
{
    mode = value;
    QSettings().setValue(QStringLiteral("erase/sizeMode"), int(value));
}
