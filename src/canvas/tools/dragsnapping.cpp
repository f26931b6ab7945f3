/*
 * Corrects the position of dragged items after the view has moved them. press records what the
 * drag may snap with: a corner of the pressed item for the grid, or an armed flag for the smart
 * guides. Each move then shifts the whole selection by one scene offset, and the grid has
 * precedence over the guides. release, reset and forgetItem drop the recorded state, so no item
 * pointer outlives its drag or its item.
 */
#include "canvas/tools/dragsnapping.h"

#include "canvas/canvasappearance.h"
#include "canvas/canvaskeyhandler.h"
#include "canvas/imagecanvas.h"
#include "edit/smartguides.h"
#include "items/groupitem.h"
#include "items/movableimageitem.h"
#include "text/movabletextitem.h"

#include <QApplication>
#include <QGraphicsScene>
#include <QMouseEvent>

#include <vector>

namespace {

constexpr double kGuideReachPixels = 8.0;

bool selfOrAncestorSelected(const QGraphicsItem *item)
{
    for (; item; item = item->parentItem()) {
        if (item->isSelected())
            return true;
    }
    return false;
}

// Items that move with the drag never attract it: the selection, whatever
// lies inside it, and the titles that follow a moving parent.
bool movesWithDrag(const QGraphicsItem *item)
{
    if (selfOrAncestorSelected(item))
        return true;
    const auto *title = qgraphicsitem_cast<const MovableTextItem *>(item);
    return title && title->titleParent() && selfOrAncestorSelected(title->titleParent());
}

std::vector<QGraphicsItem *> draggedItems(const QGraphicsScene *scene)
{
    std::vector<QGraphicsItem *> moving;
    const QList<QGraphicsItem *> selected = scene->selectedItems();
    for (QGraphicsItem *item : selected) {
        // Only the topmost selected items are moved. If a parent and its child were both shifted
        // by 5, the child would end up 10 away.
        if (!selfOrAncestorSelected(item->parentItem()))
            moving.push_back(item);
    }
    return moving;
}

// Moves by a scene offset, whatever the item's parent does to its frame.
void moveInScene(QGraphicsItem *item, QPointF offset)
{
    // setPos takes parent coordinates, so the target is worked out in the scene and mapped back;
    // adding the offset to pos() would go wrong under a rotated or scaled parent.
    const QPointF target = item->scenePos() + offset;
    item->setPos(item->parentItem() ? item->parentItem()->mapFromScene(target) : target);
}

} // namespace

DragSnapping::DragSnapping(ImageCanvas &owner)
    : canvas(owner)
{}

bool DragSnapping::gridSnapInForce() const
{
    return canvas.keys().isSnapToGridHeld() && canvas.appearance().grid.visible;
}

void DragSnapping::press(QMouseEvent *event, const QPointF &scenePos)
{
    anchorItem = nullptr;
    guideArmed = false;
    if (event->button() != Qt::LeftButton)
        return;

    const QList<QGraphicsItem *> selected = canvas.scene()->selectedItems();
    // The anchor is chosen only at the press, so a key first held in mid-drag finds no corner to
    // snap with.
    if (gridSnapInForce()) {
        for (QGraphicsItem *item : selected) {
            auto *board = qgraphicsitem_cast<MovableImageItem *>(item);
            if (!board)
                continue;
            const QPointF local = board->mapFromScene(scenePos);
            const QRectF box = board->boundingRect();
            if (!box.contains(local))
                continue;
            anchorItem = board;
            // Each axis picks the nearer side. In a box of 100 by 50 at the origin, a press at
            // (30, 40) gives the bottom left corner (0, 50); a press exactly on the centre goes
            // right and down.
            anchorCorner = QPointF(local.x() < box.center().x() ? box.left() : box.right(),
                                   local.y() < box.center().y() ? box.top() : box.bottom());
            break;
        }
    }
    if (canvas.smartGuides().isEnabled() && canvas.interactionMode() == ImageCanvas::None) {
        for (const QGraphicsItem *item : selected) {
            if (item->contains(item->mapFromScene(scenePos))) {
                guideArmed = true;
                guidePressPos = event->position().toPoint();
                break;
            }
        }
    }
}

void DragSnapping::move(QMouseEvent *event)
{
    const bool leftHeld = event->buttons() & Qt::LeftButton;
    if (leftHeld && anchorItem && gridSnapInForce()) {
        const QPointF corner = anchorItem->mapToScene(anchorCorner);
        // The offset is measured from where the view has just put the corner. With grid points at
        // multiples of 20, a corner at (47, 62) moves everything by (-7, -2).
        const QPointF d = canvas.appearance().grid.nearestGridPoint(corner) - corner;
        if (!d.isNull()) {
            for (QGraphicsItem *item : draggedItems(canvas.scene()))
                moveInScene(item, d);
        }
    }

    // The press position may stem from an earlier drag, but it only counts together with
    // guideArmed, which is set along with it. Waiting for the start distance keeps a click with a
    // slight tremor from shifting the items.
    const int dragged = (event->position().toPoint() - guidePressPos).manhattanLength();
    if (guideArmed && canvas.smartGuides().isEnabled() && leftHeld && canvas.rubberBandRect().isNull()
        && !gridSnapInForce() && dragged >= QApplication::startDragDistance())
        canvas.applySmartGuides();
    else
        canvas.clearSmartGuides();
}

void DragSnapping::release()
{
    anchorItem = nullptr;
    guideArmed = false;
    canvas.clearSmartGuides();
}

void DragSnapping::applySmartGuides()
{
    const std::vector<QGraphicsItem *> moving = draggedItems(canvas.scene());
    QRectF box;
    for (const QGraphicsItem *item : moving)
        box = box.united(item->sceneBoundingRect());
    // Written as !(x > 0) so that a size that is not a number is refused too.
    if (moving.empty() || !(box.width() > 0) || !(box.height() > 0)) {
        canvas.clearSmartGuides();
        return;
    }
    const QList<QRectF> targets = canvas.smartGuideTargets(movesWithDrag);
    const double scale = canvas.transform().m11();
    const double threshold = scale > 0 ? kGuideReachPixels / scale : 0.0;
    const QPointF offset = canvas.smartGuides().snap(box, targets, threshold);
    if (!offset.isNull()) {
        for (QGraphicsItem *item : moving)
            moveInScene(item, offset);
    }
    canvas.updateTextOverlay();
}

void DragSnapping::forgetItem(const QGraphicsItem *item)
{
    // The item may be about to be destroyed, and the next move would map a corner through a
    // dangling pointer. The guides hold no item, so they stay armed.
    if (anchorItem == item)
        anchorItem = nullptr;
}

void DragSnapping::reset()
{
    anchorItem = nullptr;
    guideArmed = false;
}
