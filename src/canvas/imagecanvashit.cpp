// What lies under the pointer, the hover feedback (group frame cursors and the
// drop-target highlight) and the canvas's own rules for the view's rubber band.
#include "canvas/imagecanvas.h"

#include "items/groupitem.h"
#include "items/movableimageitem.h"

#include <QCursor>
#include <QGraphicsScene>
#include <QGuiApplication>

#include <algorithm>

namespace {

bool movableOrSelectable(const QGraphicsItem *item)
{
    return (item->flags() & (QGraphicsItem::ItemIsMovable | QGraphicsItem::ItemIsSelectable)) != 0;
}

bool isGroup(const QGraphicsItem *item)
{
    return dynamic_cast<const GroupItem *>(item) != nullptr;
}

// Sets the selection of every item of the scene at once, emitting one
// selectionChanged at the end instead of one per item.
template <typename Decide>
void applySelection(QGraphicsScene *scene, Decide decide)
{
    const bool wasBlocked = scene->blockSignals(true);
    const QList<QGraphicsItem *> items = scene->items();
    for (QGraphicsItem *item : items) {
        const bool want = decide(item);
        if (item->isSelected() != want)
            item->setSelected(want);
    }
    scene->blockSignals(wasBlocked);
}

} // namespace

QGraphicsItem *ImageCanvas::topItemAt(const QPointF &scenePos) const
{
    return scene->itemAt(scenePos, viewportTransform());
}

bool ImageCanvas::interactiveItemAtPoint(const QPointF &scenePos) const
{
    // Keeps group frames from stealing a press meant for an item.
    const QList<QGraphicsItem *> hits =
        scene->items(scenePos, Qt::IntersectsItemShape, Qt::DescendingOrder, viewportTransform());
    return std::any_of(hits.cbegin(), hits.cend(), [](const QGraphicsItem *item) {
        return item->isVisible() && !isGroup(item) && movableOrSelectable(item);
    });
}

bool ImageCanvas::clickLandsOnItem(const QPointF &scenePos) const
{
    // What the view's own press would grab.
    const QList<QGraphicsItem *> hits =
        scene->items(scenePos, Qt::IntersectsItemShape, Qt::DescendingOrder, viewportTransform());
    for (const QGraphicsItem *item : hits) {
        if (!item->isVisible() || item->acceptedMouseButtons() == Qt::NoButton)
            continue;
        if (groupMarqueeMode && isGroup(item))
            continue;
        if (movableOrSelectable(item))
            return true;
    }
    return false;
}

GroupItem *ImageCanvas::findGroupAtPosition(const QPointF &scenePos,
                                            const std::vector<MovableImageItem *> &dragged) const
{
    const QList<QGraphicsItem *> items = scene->items(Qt::DescendingOrder);
    for (QGraphicsItem *item : items) {
        auto *group = dynamic_cast<GroupItem *>(item);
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

void ImageCanvas::checkGroupHover(const QPointF &scenePos)
{
    std::vector<MovableImageItem *> moved;
    const QList<QGraphicsItem *> selected = scene->selectedItems();
    for (QGraphicsItem *item : selected) {
        auto *board = dynamic_cast<MovableImageItem *>(item);
        if (board && !board->parentItem() && board->dragStartValid
            && board->pos() != board->dragStartPos)
            moved.push_back(board);
    }
    if (moved.empty()) {
        endGroupDropHover();
        return;
    }
    GroupItem *target = findGroupAtPosition(scenePos, moved);
    if (target == dropTargetGroup)
        return;
    if (dropTargetGroup)
        dropTargetGroup->setHoverHighlight(false);
    if (target)
        target->setHoverHighlight(true);
    dropTargetGroup = target;
}

void ImageCanvas::endGroupDropHover()
{
    if (!dropTargetGroup)
        return;
    dropTargetGroup->setHoverHighlight(false);
    dropTargetGroup = nullptr;
}

void ImageCanvas::updateHover(const QPointF &scenePos)
{
    // Group frame corners and edges; selected groups are handled by their
    // selection box instead.
    GroupItem *found = nullptr;
    const std::vector<GroupItem *> groups = sceneGroups();
    if (!groups.empty() && !interactiveItemAtPoint(scenePos)) {
        const double viewScale = transform().m11();
        for (GroupItem *group : groups) {
            if (group->isSelected())
                continue;
            const GroupItem::Corner corner = group->cornerHitTest(scenePos, viewScale);
            if (corner != GroupItem::Corner::None) {
                const bool falling = corner == GroupItem::Corner::TopLeft
                                     || corner == GroupItem::Corner::BottomRight;
                setHoverCursor(QCursor(falling ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor));
                group->setHoverCorner(corner);
                group->setHoverEdge(GroupItem::Edge::None);
                found = group;
                break;
            }
            const GroupItem::Edge edge = group->edgeHitTest(scenePos, viewScale);
            if (edge != GroupItem::Edge::None) {
                const bool horizontalEdge =
                    edge == GroupItem::Edge::Top || edge == GroupItem::Edge::Bottom;
                setHoverCursor(QCursor(horizontalEdge ? Qt::SizeVerCursor : Qt::SizeHorCursor));
                group->setHoverEdge(edge);
                group->setHoverCorner(GroupItem::Corner::None);
                found = group;
                break;
            }
        }
    }
    if (hoverGroup && hoverGroup != found) {
        hoverGroup->setHoverCorner(GroupItem::Corner::None);
        hoverGroup->setHoverEdge(GroupItem::Edge::None);
    }
    hoverGroup = found;
    // No frame of its own: a corner or edge that changed updates its group,
    // and the scene's change signal asks the view for one frame.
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
    const bool same = current && current->shape() == cursor.shape()
                      && (cursor.shape() != Qt::BitmapCursor
                          || current->pixmap().cacheKey() == cursor.pixmap().cacheKey());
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

void ImageCanvas::updateBands()
{
    const QRect band = rubberBandRect();
    if (band.isNull())
        return;
    const QRectF bandScene = mapToScene(band).boundingRect();
    const auto touchedNow = [&] {
        const QList<QGraphicsItem *> inside =
            scene->items(bandScene, Qt::IntersectsItemShape, Qt::DescendingOrder, QTransform());
        return QSet<QGraphicsItem *>(inside.cbegin(), inside.cend());
    };

    if (ctrlBandActive) {
        // The selection from before the band, minus what the band touches.
        const QSet<QGraphicsItem *> touched = touchedNow();
        applySelection(scene, [&](QGraphicsItem *item) {
            return ctrlBandInitial.contains(item) && !touched.contains(item);
        });
        emit scene->selectionChanged();
    } else if (shiftBandActive) {
        const QSet<QGraphicsItem *> touched = touchedNow();
        applySelection(scene, [&](QGraphicsItem *item) {
            return shiftBandInitial.contains(item) || touched.contains(item);
        });
        emit scene->selectionChanged();
    }

    if (groupMarqueeMode) {
        // The band picks members inside and outside groups, never a frame.
        bool deselected = false;
        const bool wasBlocked = scene->blockSignals(true);
        const QList<QGraphicsItem *> selected = scene->selectedItems();
        for (QGraphicsItem *item : selected) {
            if (isGroup(item)) {
                item->setSelected(false);
                deselected = true;
            }
        }
        scene->blockSignals(wasBlocked);
        if (deselected)
            emit scene->selectionChanged();
    }
}

void ImageCanvas::onRubberBandChanged(QRect viewportRect, QPointF fromScene, QPointF toScene)
{
    Q_UNUSED(fromScene);
    Q_UNUSED(toScene);
    if (!viewportRect.isNull())
        return;
    // The band ended.
    ctrlBandActive = false;
    shiftBandActive = false;
    ctrlBandInitial.clear();
    shiftBandInitial.clear();
}
