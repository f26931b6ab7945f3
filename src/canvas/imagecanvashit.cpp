// What lies under the pointer, and the hover cursor that tools show over
// every widget stacked on the canvas.
#include "canvas/imagecanvas.h"

#include "items/groupitem.h"

#include <QCursor>
#include <QGraphicsScene>
#include <QGuiApplication>

#include <algorithm>

namespace {

bool movableOrSelectable(const QGraphicsItem *item)
{
    return (item->flags() & (QGraphicsItem::ItemIsMovable | QGraphicsItem::ItemIsSelectable)) != 0;
}

bool isGroupItem(const QGraphicsItem *item)
{
    return qgraphicsitem_cast<const GroupItem *>(item) != nullptr;
}

} // namespace

bool ImageCanvas::interactiveItemAtPoint(const QPointF &scenePos) const
{
    // Keeps group frames from stealing a press meant for an item.
    const QList<QGraphicsItem *> hits =
        scene()->items(scenePos, Qt::IntersectsItemShape, Qt::DescendingOrder, viewportTransform());
    return std::any_of(hits.cbegin(), hits.cend(), [](const QGraphicsItem *item) {
        return item->isVisible() && !isGroupItem(item) && movableOrSelectable(item);
    });
}

bool ImageCanvas::clickLandsOnItem(const QPointF &scenePos) const
{
    // What the view's own press would grab.
    const QList<QGraphicsItem *> hits =
        scene()->items(scenePos, Qt::IntersectsItemShape, Qt::DescendingOrder, viewportTransform());
    for (const QGraphicsItem *item : hits) {
        if (!item->isVisible() || item->acceptedMouseButtons() == Qt::NoButton)
            continue;
        if (groupMarqueeMode && isGroupItem(item))
            continue;
        if (movableOrSelectable(item))
            return true;
    }
    return false;
}

void ImageCanvas::setHoverCursor(const QCursor &cursor)
{
    // An override cursor shows over every widget stacked on the canvas.
    hoverCursorSetThisMove = true;
    if (!gizmoHoverCursorSet) {
        QGuiApplication::setOverrideCursor(cursor);
        gizmoHoverCursorSet = true;
        return;
    }
    const QCursor *current = QGuiApplication::overrideCursor();
    const bool same =
        current && current->shape() == cursor.shape()
        && (cursor.shape() != Qt::BitmapCursor || current->pixmap().cacheKey() == cursor.pixmap().cacheKey());
    if (!same)
        QGuiApplication::changeOverrideCursor(cursor);
}

void ImageCanvas::clearGizmoHoverCursor()
{
    if (!gizmoHoverCursorSet)
        return;
    QGuiApplication::restoreOverrideCursor();
    gizmoHoverCursorSet = false;
}
