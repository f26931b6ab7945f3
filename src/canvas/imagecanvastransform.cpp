// The selection's transform box, the selection filter and the smart guides:
// the state the canvas keeps for them and the forwards to the transform tool.
#include "canvas/imagecanvas.h"
#include "canvas/imagecanvasprivate.h"

#include "canvas/textoverlaywidget.h"
#include "canvas/tools/bgremovetool.h"
#include "canvas/tools/canvastools.h"
#include "canvas/tools/croptool.h"
#include "canvas/tools/edgeextendtool.h"
#include "canvas/tools/transformtool.h"
#include "edit/selectionfilterbar.h"
#include "edit/smartguides.h"
#include "edit/transformgizmo.h"
#include "items/groupitem.h"
#include "items/movableimageitem.h"
#include "render/rhiviewport.h"

#include <QGraphicsScene>

void ImageCanvas::updateGizmo()
{
    // A copy, because the update below changes the gizmo in place and the old box is needed for
    // the comparison at the end.
    const TransformGizmo before = *d->transformGizmo;
    d->transformGizmo->updateFromSelection(scene(), viewportTransform());
    // Must follow updateFromSelection, so that the fit is applied to the fresh box and not
    // overwritten by it.
    if (d->mode == EdgeExtend)
        d->toolTable->edgeExtend().fitGizmo(*d->transformGizmo);
    if (d->overlay)
        d->overlay->update();
    updateTextFormatBarPosition();
    // The view draws the box; a box that stayed as it was needs no frame.
    if (d->gpu && !(before == *d->transformGizmo))
        d->gpu->update();
}

// Tests against the box as updateGizmo last left it, under the current view transform. Without a
// selection or a valid box no handle can be hit.
bool ImageCanvas::gizmoHandleAtPoint(const QPointF &viewportPos) const
{
    if (!hasSelection() || !d->transformGizmo->valid)
        return false;
    return d->transformGizmo->hitTest(viewportPos, viewportTransform(), isStrokeSelection()) != TransformGizmo::None;
}

void ImageCanvas::activateRotateMode()
{
    d->toolTable->transform().activateRotateMode();
}

void ImageCanvas::activateScaleMode()
{
    d->toolTable->transform().activateScaleMode();
}

// The mask is stored first because applySelectionFilter takes no argument and works from the
// canvas's state.
void ImageCanvas::setSelectionFilter(SelectionTypes mask)
{
    d->filter.mask = mask;
    applySelectionFilter();
}

void ImageCanvas::applySelectionFilter()
{
    const bool readOnly = isReadOnly();
    const QList<QGraphicsItem *> items = scene()->items();
    for (QGraphicsItem *item : items) {
        // A group has no board item to ask about, hence the null. Its movable flag is left alone
        // here; applyReadOnlyGate sets that one.
        if (qgraphicsitem_cast<GroupItem *>(item)) {
            item->setFlag(QGraphicsItem::ItemIsSelectable, selectableAllowed(nullptr));
        } else if (auto *board = qgraphicsitem_cast<MovableImageItem *>(item)) {
            const bool allowed = selectableAllowed(board);
            board->setFlag(QGraphicsItem::ItemIsSelectable, allowed);
            // Moving needs both conditions: an allowed item on a read-only board can still be
            // selected but not dragged.
            board->setFlag(QGraphicsItem::ItemIsMovable, allowed && !readOnly);
            if (!allowed && board->isSelected())
                board->setSelected(false);
        }
    }
    // Comes after the loop, since items may just have dropped out of the selection and the box
    // must fit what is left.
    updateGizmo();
    renderNow();
}

void ImageCanvas::setSmartGuidesEnabled(bool on)
{
    // Setting the current state again returns early, so smartGuidesToggled is emitted only on a
    // real change.
    if (on == d->guides->isEnabled())
        return;
    d->guides->setEnabled(on);
    if (!on)
        updateTextOverlay();
    if (d->gpu)
        d->gpu->update();
    emit smartGuidesToggled(on);
}

void ImageCanvas::toggleSmartGuidesAction()
{
    setSmartGuidesEnabled(!d->guides->isEnabled());
}

bool ImageCanvas::smartGuidesEnabled() const
{
    return d->guides->isEnabled();
}

// With no guides showing it returns before asking for any repaint, so repeated calls cost little.
void ImageCanvas::clearSmartGuides()
{
    if (d->guides->guides().empty())
        return;
    d->guides->clearGuides();
    updateTextOverlay();
    if (d->gpu)
        d->gpu->update();
}

// Collects the scene rectangles of the pictures, texts and groups in view, topmost first. An item
// counts once its bounding rectangle touches the visible area, and its whole rectangle is
// returned, even the part outside the view.
QList<QRectF> ImageCanvas::smartGuideTargets(const std::function<bool(const QGraphicsItem *)> &exclude) const
{
    // mapToScene gives a polygon; under a rotated view its bounding rectangle is larger than what
    // is seen, so items just outside can be included.
    const QRectF visible = mapToScene(viewport()->rect()).boundingRect();
    const QList<QGraphicsItem *> items =
        scene()->items(visible, Qt::IntersectsItemBoundingRect, Qt::DescendingOrder, QTransform());
    QList<QRectF> targets;
    for (const QGraphicsItem *item : items) {
        // exclude may be an empty function, which leaves nothing out; calling it untested would
        // throw.
        if (!item->isVisible() || (exclude && exclude(item)))
            continue;
        if (!qgraphicsitem_cast<const MovableImageItem *>(item) && !qgraphicsitem_cast<const GroupItem *>(item))
            continue;
        const QRectF rect = item->sceneBoundingRect();
        // A rectangle without area is dropped: one 40 wide and 0 high gives no target.
        if (rect.width() > 0 && rect.height() > 0)
            targets.append(rect);
    }
    return targets;
}

int ImageCanvas::cornerRadiusPreview() const
{
    return d->cornerRadiusPreview;
}

// Repaints only when the radius changes, so it can be called repeatedly with the same value.
void ImageCanvas::setCornerRadiusPreview(int radius)
{
    if (radius == d->cornerRadiusPreview)
        return;
    d->cornerRadiusPreview = radius;
    if (d->gpu)
        d->gpu->update();
}

const std::vector<BgPreviewEntry> &ImageCanvas::bgPreviewEntries() const
{
    return d->toolTable->bgRemove().previewEntries();
}

qint32 ImageCanvas::bgPreviewGeneration() const
{
    return d->toolTable->bgRemove().previewGeneration();
}

// The bounds and the crop rectangle are read only while a crop is active; otherwise the caller
// gets a value-initialised CropShading.
CropShading ImageCanvas::cropShading() const
{
    const CropController &crop = d->toolTable->crop().controller();
    if (!crop.active())
        return {};
    return {true, crop.itemSceneBounds(), crop.cropRect()};
}
