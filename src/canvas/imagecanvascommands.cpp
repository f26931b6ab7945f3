// The canvas's forwards for the steps of the menus, the context menu and the
// canvas keys, and for the interaction modes: each step lives in its
// operations file, each mode in its tool.
#include "canvas/imagecanvas.h"

#include "canvas/animationglue.h"
#include "canvas/arrangeoperations.h"
#include "canvas/canvasdrops.h"
#include "canvas/clipboardoperations.h"
#include "canvas/groupoperations.h"
#include "canvas/labeloperations.h"
#include "canvas/packoperations.h"
#include "canvas/reloadoperations.h"
#include "canvas/roundcornersoperations.h"
#include "canvas/selectionoperations.h"
#include "canvas/separatemergeoperations.h"
#include "canvas/tools/bgremovetool.h"
#include "canvas/tools/canvastools.h"
#include "canvas/tools/createtool.h"
#include "canvas/tools/croptool.h"
#include "canvas/tools/erasetool.h"
#include "canvas/tools/navigatetool.h"
#include "canvas/tools/opacitytool.h"
#include "canvas/tools/selecttool.h"
#include "render/rhiviewport.h"
#include "settings/windowcommandkeys.h"
#include "transfer/tvxfragment.h"
#include "widgets/imagepropertiesdialog.h"

#include <QGraphicsScene>

// Turns calls on the canvas into calls on the code that does the work. Steps on the board go to
// operations that are handed the canvas itself, animation steps to the object behind animations(),
// and mode steps to one tool out of tools(). These forwards check nothing first, so selection,
// mode and argument checks belong to the receiver, whose result is returned unchanged. Two places
// do more: showProperties() builds and wires its windows here, and the live edit calls reach the
// GPU view only when there is one.
const NavGesture &ImageCanvas::navGesture() const
{
    return tools().navigate().navGesture();
}

bool ImageCanvas::canExtractGifFrames() const
{
    return animations().canExtractGifFrames();
}

bool ImageCanvas::canSyncAnimations() const
{
    return animations().canSyncAnimations();
}

bool ImageCanvas::canShowProperties() const
{
    return ReloadOperations::canShowProperties(*this);
}

void ImageCanvas::showProperties()
{
    // The targets are gathered once, before the first window opens, so opening windows cannot
    // change which items get one. With no targets the loop does nothing.
    const QList<ReloadOperations::PropertiesTarget> targets = ReloadOperations::propertiesTargets(*this);
    for (const ReloadOperations::PropertiesTarget &target : targets) {
        // The canvas is the parent, so a window still open when the canvas is destroyed goes with
        // it.
        auto *dialog = new ImagePropertiesDialog(target.metadata, target.anchor, this, target.isText, target.pixelSize);
        // The window may outlive its item: the item is looked up again when
        // the reload is asked for.
        const quint64 serial = target.item->itemSerial();
        // Only the serial is captured, by value, so each window keeps the number of its own item:
        // three targets give three windows that each reload a different picture. With the canvas
        // as context, the connection ends when the canvas does.
        connect(dialog, &ImagePropertiesDialog::reloadRequested, this, [this, serial] {
            // Asked of the scene at the time of the request, so an item that has left the scene is
            // not found and the request does nothing.
            const QList<QGraphicsItem *> items = scene()->items();
            for (QGraphicsItem *candidate : items) {
                // The cast gives null for items of other types, hence the null test before the
                // serial is read.
                auto *item = qgraphicsitem_cast<MovableImageItem *>(candidate);
                if (item && item->itemSerial() == serial) {
                    // The search stops at the match, so the remaining pointers in the list are not
                    // touched after the reload has run.
                    reloadItemFromSource(item);
                    return;
                }
            }
        });
        // The window's file commands and undo work while it is in front.
        WindowCommandKeys::lendFileCommands(dialog, this);
        WindowCommandKeys::lendUndoRedo(dialog, this);
        // show() returns at once, unlike exec(), so the loop goes on and the windows of all
        // targets are open side by side.
        dialog->show();
    }
}

// ---- selection, arrangement and picture steps ----

void ImageCanvas::commitImageRename(const std::vector<std::pair<MovableImageItem *, QString>> &names)
{
    SelectionOperations::commitImageRename(*this, names);
}

bool ImageCanvas::commitPaste(TvxFragment::Pasted &&pasted)
{
    // A named rvalue reference is an lvalue, so the move has to be repeated here. The caller
    // should not count on the contents of its object afterwards.
    return ClipboardOperations::commitPaste(*this, std::move(pasted));
}

void ImageCanvas::collectCloneSelection(std::vector<GroupItem *> &groups, std::vector<MovableImageItem *> &loose) const
{
    // The result comes back through the two vectors, which belong to the caller.
    ClipboardOperations::collectCloneSelection(*this, groups, loose);
}

bool ImageCanvas::canAcceptDropMime(const QMimeData *mime)
{
    // The canvas is not passed on here: the mime data is the only argument the decision gets.
    return CanvasDrops::canAcceptDropMime(mime);
}

bool ImageCanvas::splitImageItem(MovableImageItem *item, bool smart)
{
    // The picture to split is named by the caller, not taken from the selection.
    return SeparateMergeOperations::splitImageItem(*this, item, smart);
}

void ImageCanvas::selectAll()
{
    SelectionOperations::selectAll(*this);
}

void ImageCanvas::deselectAll()
{
    SelectionOperations::deselectAll(*this);
}

void ImageCanvas::groupSelected()
{
    GroupOperations::groupSelected(*this);
}

void ImageCanvas::ungroupSelected()
{
    GroupOperations::ungroupSelected(*this);
}

void ImageCanvas::resetRotation()
{
    ArrangeOperations::resetRotation(*this);
}

void ImageCanvas::bringToFront()
{
    ArrangeOperations::bringToFront(*this);
}

void ImageCanvas::sendToBack()
{
    ArrangeOperations::sendToBack(*this);
}

void ImageCanvas::flipHorizontal()
{
    // Both flips share one operation; true picks the horizontal one, false the vertical one.
    SelectionOperations::flipSelected(*this, true);
}

void ImageCanvas::flipVertical()
{
    SelectionOperations::flipSelected(*this, false);
}

void ImageCanvas::stackSelected(const QString &direction)
{
    // The direction is passed on as plain text, so a misspelt word is not caught by the compiler
    // or here.
    ArrangeOperations::stackSelected(*this, direction);
}

void ImageCanvas::alignSelected(const QString &direction)
{
    ArrangeOperations::alignSelected(*this, direction);
}

void ImageCanvas::matchSelectedSize(Qt::Orientation orientation)
{
    ArrangeOperations::matchSelectedSize(*this, orientation);
}

void ImageCanvas::sortSelected()
{
    ArrangeOperations::sortSelected(*this);
}

void ImageCanvas::packSelected()
{
    PackOperations::packSelected(*this);
}

void ImageCanvas::packDenseSelected()
{
    PackOperations::packDenseSelected(*this);
}

void ImageCanvas::openDensePackSettings()
{
    PackOperations::openDensePackSettings(*this);
}

void ImageCanvas::distributeSelected()
{
    PackOperations::distributeSelected(*this);
}

void ImageCanvas::toggleGreyscaleSelected()
{
    SelectionOperations::toggleGreyscaleSelected(*this);
}

void ImageCanvas::roundCornersSelected()
{
    RoundCornersOperations::roundCornersSelected(*this);
}

void ImageCanvas::openRoundCornersSettings()
{
    RoundCornersOperations::openRoundCornersSettings(*this);
}

void ImageCanvas::separateSelectedImages()
{
    SeparateMergeOperations::separateSelectedImages(*this);
}

void ImageCanvas::mergeSelectedItems()
{
    SeparateMergeOperations::mergeSelectedItems(*this);
}

void ImageCanvas::extractGifFrames()
{
    animations().extractGifFrames();
}

void ImageCanvas::syncSelectedAnimations()
{
    animations().syncSelectedAnimations();
}

void ImageCanvas::labelSelected()
{
    LabelOperations::labelSelected(*this);
}

void ImageCanvas::openLabelerSettings()
{
    LabelOperations::openLabelerSettings(*this);
}

void ImageCanvas::beginRenameSelected()
{
    SelectionOperations::beginRenameSelected(*this);
}

// ---- interaction modes ----

void ImageCanvas::activateOpacityMode()
{
    tools().opacity().activateOpacityMode();
}

void ImageCanvas::commitOpacity()
{
    tools().opacity().commitOpacity();
}

void ImageCanvas::cancelOpacity()
{
    // exitInteractionMode() leaves Opacity mode through this call, so a mode ended from there is
    // cancelled, not committed.
    tools().opacity().cancelOpacity();
}

void ImageCanvas::activateBgRemove()
{
    tools().bgRemove().activateBgRemove();
}

void ImageCanvas::deactivateBgRemove()
{
    // Also the way exitInteractionMode() leaves background removal.
    tools().bgRemove().deactivateBgRemove();
}

void ImageCanvas::clearBgRemovePreview()
{
    tools().bgRemove().clearBgRemovePreview();
}

void ImageCanvas::updateBgRemovePreview(QPoint viewportPos)
{
    // The position is in viewport coordinates, whereas cropSnapPoint() takes a scene point.
    tools().bgRemove().updateBgRemovePreview(viewportPos);
}

void ImageCanvas::enterCropModeAction()
{
    tools().crop().enterCropModeAction();
}

void ImageCanvas::enterCropMode()
{
    tools().crop().enterCropMode();
}

void ImageCanvas::applyCrop()
{
    tools().crop().applyCrop();
}

void ImageCanvas::cancelCrop()
{
    // exitInteractionMode() ends Crop mode here, without applying the crop.
    tools().crop().cancelCrop();
}

QPointF ImageCanvas::cropSnapPoint(QPointF scenePoint, bool force)
{
    return tools().crop().cropSnapPoint(scenePoint, force);
}

void ImageCanvas::applySmartGuides()
{
    // The guides belong to the select tool's drag snapping, not to the tool of the running mode.
    tools().select().dragSnapping().applySmartGuides();
}

void ImageCanvas::toggleCreateMode()
{
    tools().create().toggleCreateMode();
}

void ImageCanvas::setCreateTool(int tool)
{
    // The tool number is not range-checked before it is passed on.
    tools().create().setCreateTool(tool);
}

void ImageCanvas::updateCreateBarBinding()
{
    tools().create().updateCreateBarBinding();
}

void ImageCanvas::commitActiveStroke()
{
    tools().create().commitActiveStroke();
}

void ImageCanvas::commitActiveShape()
{
    tools().create().commitActiveShape();
}

void ImageCanvas::beginShapeStylePick(bool stroke)
{
    tools().create().beginShapeStylePick(stroke);
}

void ImageCanvas::endShapeStylePick(bool stroke, bool commit)
{
    // A pick is begun and ended with separate calls, each told by the same flag whether it
    // concerns the stroke; only the end says whether to commit.
    tools().create().endShapeStylePick(stroke, commit);
}

MovableImageItem *ImageCanvas::firstBindableSelected() const
{
    return tools().create().firstBindableSelected();
}

MovableImageItem *ImageCanvas::pickEraseTarget() const
{
    return tools().erase().pickEraseTarget();
}

void ImageCanvas::onRubberBandChanged(QRect viewportRect, QPointF fromScene, QPointF toScene)
{
    // The parameters match QGraphicsView's rubberBandChanged signal, which Qt also emits with a
    // null rectangle and null points when the band ends.
    tools().select().rubberBandChanged(viewportRect, fromScene, toScene);
}

// A picture being painted on: the GPU view shows the working image in place
// of the item's pixels until the edit ends.
void ImageCanvas::beginItemLiveEdit(MovableImageItem *item, const QImage &image)
{
    // Without a GPU view the live edit calls do nothing, so callers need not test for one.
    if (RhiViewport *view = rhiViewport())
        view->beginItemLiveEdit(item, image);
}

// The item is left unnamed because the view's update takes none: it gets the image and the changed
// rectangle, so beginItemLiveEdit() has to come first to tell it which item is meant.
void ImageCanvas::updateItemLiveRegion(MovableImageItem *, const QImage &image, const QRect &rect)
{
    if (RhiViewport *view = rhiViewport())
        view->updateItemLiveRegion(image, rect);
}

void ImageCanvas::endItemLiveEdit(MovableImageItem *)
{
    // The view is not told which item ends, so passing another item than the one begun makes no
    // difference.
    if (RhiViewport *view = rhiViewport())
        view->endItemLiveEdit();
}
