/*
 * Takes a crop from the selection to an undo step. enterCropMode hands the items to the controller
 * in one of two modes: 0 for a single item, 1 for a list cut by one shared rectangle. The mouse
 * handlers feed it snapped scene points, and applyCrop passes the finished rectangle to
 * applyAnimated, applyStill or applyMulti, which push one undo command when something was cut.
 * Leaving the mode goes through leaveMode, which resets both controller and view. The controller
 * must be deactivated before a command is pushed, because forgetItem ends an active crop when an
 * item leaves the board.
 */
#include "canvas/tools/croptool.h"

#include "canvas/imagecanvas.h"
#include "canvas/tools/canvastools.h"
#include "canvas/tools/heldedit.h"
#include "edit/cropanimatedcommand.h"
#include "edit/cropcommand.h"
#include "edit/cropvectordialog.h"
#include "edit/multicropcommand.h"
#include "edit/pixeledit.h"
#include "edit/smartguides.h"
#include "items/animatedimageitem.h"
#include "items/cropperf.h"
#include "items/groupitem.h"
#include "items/movableimageitem.h"
#include "render/rhiviewport.h"
#include "text/movabletextitem.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGraphicsScene>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QSettings>

namespace {

bool isVectorItem(const MovableImageItem *item)
{
    return item->isDrawItem() || item->isAnnotationItem();
}

QRectF sceneBounds(const MovableImageItem *item)
{
    // The result is an upright box in scene axes, so a turned item counts with the larger box
    // around it: a 100 by 100 square rotated by 45 degrees gives about 141 by 141.
    return item->mapRectToScene(item->boundingRect());
}

// The stand-in the cropped picture shows while its levels are built.
void offerProxy(MovableImageItem *item, const CropController::CropResult &result)
{
    // Both still paths call this before they swap the new pixels in. A null proxy, or an item
    // without tiers, makes it do nothing.
    if (!result.proxy.isNull() && item->hasPixelTiers())
        item->mutableTiers().offerProxy(result.newImage, result.proxy);
}

GroupItem *nearestGroup(const QGraphicsItem *item)
{
    // Starts at the parent and stops at the first group found, so with nested groups the innermost
    // one wins. An item outside any group gives null, and applyMulti passes that on in its entry.
    for (QGraphicsItem *up = item->parentItem(); up; up = up->parentItem()) {
        if (auto *group = qgraphicsitem_cast<GroupItem *>(up))
            return group;
    }
    return nullptr;
}

} // namespace

CropTool::CropTool(ImageCanvas &canvas)
    : CanvasTool(canvas)
{}

int CropTool::vectorMode() const
{
    // -1 means that nothing was chosen in this tool yet, so the board's setting counts. 0 is a
    // real choice (ask), which is why the test is >= 0 and not > 0.
    return vectorModeSet >= 0 ? vectorModeSet : canvas().canvasSettings().cropVectorMode;
}

void CropTool::enterCropModeAction()
{
    if (canvas().interactionMode() == ImageCanvas::None)
        enterCropMode();
}

void CropTool::enterCropMode()
{
    ImageCanvas &board = canvas();
    if (board.readOnlyBlocked())
        return;
    const QList<QGraphicsItem *> selected = board.scene()->selectedItems();

    // Runs only after the controller has accepted the items and the selection has been cleared, so
    // updateGizmo finds nothing selected. NoDrag keeps the view's rubber band from starting under
    // the crop rectangle; leaveMode turns it back on.
    const auto enter = [this, &board] {
        board.updateGizmo();
        board.setInteractionMode(ImageCanvas::Crop);
        board.setDragMode(QGraphicsView::NoDrag);
        board.setCursor(Qt::CrossCursor);
        drawRectangleSoon();
    };

    // A lone animation is cropped frame by frame.
    if (selected.size() == 1) {
        auto *item = qgraphicsitem_cast<MovableImageItem *>(selected.front());
        if (item && item->isAnimated()) {
            if (crop.activate(item)) {
                item->setSelected(false);
                enter();
            }
            // Returns even when activate refused the item, so a lone animation never falls through
            // to the path for several items.
            return;
        }
    }

    QList<MovableImageItem *> items;
    QRectF bounds;
    for (QGraphicsItem *candidate : selected) {
        auto *item = qgraphicsitem_cast<MovableImageItem *>(candidate);
        // Text and tables are left out before the bounds grow, so they neither get cropped nor
        // widen the area given to the controller.
        if (!item || item->isTextItem() || item->isTableItem())
            continue;
        items.append(item);
        // Uniting with the initial null rectangle gives back the other one, so the scene origin is
        // not pulled into the bounds by the first item.
        bounds = bounds.united(sceneBounds(item));
    }
    if (items.isEmpty() || bounds.width() <= 0 || bounds.height() <= 0)
        return;
    if (crop.activateMulti(items, bounds)) {
        board.scene()->clearSelection();
        enter();
        // Pictures whose pixels were dropped to save memory get them back
        // while the rectangle is drawn.
        HeldEdit::prefetch(std::vector<MovableImageItem *>(items.cbegin(), items.cend()));
    }
}

std::vector<MovableImageItem *> CropTool::picturesToCut() const
{
    std::vector<MovableImageItem *> pictures;
    // In single mode the item is listed whatever the rectangle covers; in multi mode a picture the
    // rectangle misses is dropped, so its pixels are not waited for.
    if (crop.mode() == 0) {
        if (crop.item() && crop.item()->isStillPicture())
            pictures.push_back(crop.item());
        return pictures;
    }
    for (MovableImageItem *item : crop.items()) {
        if (item->isStillPicture() && !CropController::croppedRegion(item, crop.cropRect()).isEmpty())
            pictures.push_back(item);
    }
    return pictures;
}

void CropTool::leaveMode()
{
    // A flag left set would make applyCrop return at once in the next crop, so every exit clears
    // it here.
    waitingForPixels = false;
    crop.deactivate();
    ImageCanvas &board = canvas();
    // The mode is reset only while it is still Crop, so an interaction that has taken over in the
    // meantime keeps its own mode.
    if (board.interactionMode() == ImageCanvas::Crop)
        board.setInteractionMode(ImageCanvas::None);
    board.setDragMode(QGraphicsView::RubberBandDrag);
    board.setCursor(Qt::ArrowCursor);
}

void CropTool::cancelCrop()
{
    canvas().clearSmartGuides();
    leaveMode();
    drawRectangleSoon();
}

QPointF CropTool::cropSnapPoint(QPointF scenePoint, bool force)
{
    ImageCanvas &board = canvas();
    // With guides off and no Shift the point passes unchanged, and guide lines left from an
    // earlier snapped move are removed.
    if (!force && !board.smartGuides().isEnabled()) {
        board.clearSmartGuides();
        return scenePoint;
    }
    QList<QRectF> targets;
    // Rectangles without area are not offered as targets.
    const auto addTarget = [&targets](const QRectF &rect) {
        if (rect.width() > 0 && rect.height() > 0)
            targets.append(rect);
    };
    if (crop.mode() == 1) {
        for (const MovableImageItem *item : crop.items())
            addTarget(sceneBounds(item));
    } else if (crop.item()) {
        addTarget(sceneBounds(crop.item()));
    }
    targets += board.smartGuideTargets();
    const double scale = board.viewportTransform().m11();
    // The reach is 8 screen pixels expressed in scene units: at zoom 2 it is 4 units, at zoom 0.5
    // it is 16. A scale of zero or less gives a reach of 0 instead of a division by zero.
    const double threshold = scale > 0 ? 8.0 / scale : 0.0;
    const QPointF snapped = board.smartGuides().snapPoint(scenePoint, targets, threshold);
    board.updateTextOverlay();
    return snapped;
}

void CropTool::applyCrop()
{
    ImageCanvas &board = canvas();
    // Asked again while it waits for its pixels (the mouse's release and
    // the held key's both end it): it is made once they are back, as first
    // asked.
    if (waitingForPixels)
        return;
    board.clearSmartGuides();
    // The lock is tested again here because the board may have been locked after the mode was
    // entered. Either failure ends as a cancel, so the mode is left as well.
    if (!crop.hasValidCrop() || board.readOnlyBlocked()) {
        cancelCrop();
        return;
    }
    // The cut needs the whole pixels: those still being restored are waited
    // for, with the rectangle kept on the board, and the crop is made once
    // they are back.
    if (board.tools().heldEdit().hold(
            picturesToCut(), QCoreApplication::translate("CropTool", "Crop"), nullptr,
            [this] {
                // Cleared before applyCrop is called again, or the guard at its top would return
                // and the crop would never be made. The mode may have been left during the wait,
                // hence the test for an active crop.
                waitingForPixels = false;
                if (crop.active())
                    applyCrop();
            },
            [this] {
                waitingForPixels = false;
                if (crop.active())
                    cancelCrop();
            })) {
        // hold() returned true, so one of the two callbacks finishes the crop later. The mode
        // stays on until then, and further calls return at the top.
        waitingForPixels = true;
        return;
    }
    // Started after the wait for pixels, so that wait is not counted. Time spent in the question
    // about shapes is counted, because applyMulti asks it.
    QElapsedTimer timer;
    timer.start();
    QList<MovableImageItem *> noted;

    // Single mode splits on the item's class, since animations carry frames and delays where
    // stills carry one image. In multi mode applyMulti makes this choice for each item.
    if (crop.mode() == 0 && qgraphicsitem_cast<AnimatedImageItem *>(crop.item())) {
        applyAnimated(noted);
    } else if (crop.mode() == 0) {
        applyStill(noted);
    } else if (!applyMulti(noted)) {
        return; // cancelled: nothing changed
    }

    if (lcCropPerf().isInfoEnabled())
        qCInfo(lcCropPerf, "applyCrop: %lld item(s) applied in %lld ms (before first paint)",
               static_cast<long long>(noted.size()), static_cast<long long>(timer.elapsed()));
    // The mode is left before the cut items are selected, so the gizmo is updated with the new
    // selection outside crop mode. With an empty list the mode is still left, but nothing is
    // selected.
    leaveMode();
    for (MovableImageItem *item : std::as_const(noted))
        item->setSelected(true);
    board.updateGizmo();
    drawRectangleSoon();
}

void CropTool::applyAnimated(QList<MovableImageItem *> &noted)
{
    auto *item = qgraphicsitem_cast<AnimatedImageItem *>(crop.item());
    CropController::CropAnimatedResult result = crop.computeAnimatedCrop();
    // No frames means nothing was cut: the item stays as it is, no step is pushed, and applyCrop
    // goes on to leave the mode with an empty list.
    if (result.newFrames.isEmpty())
        return;
    // Taken before the pixels are replaced; afterwards the item would describe the cropped frames
    // and undo would have the wrong source.
    const PixelEdit::KeptSource before = PixelEdit::keptSourceOf(item);
    PixelEdit::applyAnimated(&canvas(), item, result.newFrames, result.newDelays, QByteArray(), result.newPos,
                             result.newRotation, result.scale, false, false, nullptr);
    // The frame and delay lists are moved into the command, so this has to follow applyAnimated,
    // which still reads the new ones.
    auto *step = new CropAnimatedCommand(&canvas(), item, std::move(result.newFrames), std::move(result.newDelays),
                                         result.newPos, result.newRotation, std::move(result.oldFrames),
                                         std::move(result.oldDelays), result.oldRawBytes, result.oldPos,
                                         result.oldRotation, result.scale, result.oldFlipH, result.oldFlipV);
    step->oldSource = before;
    // The crop and its step leave together: the controller lets go first.
    crop.deactivate();
    canvas().pushUndo(step);
    noted.append(item);
}

void CropTool::applyStill(QList<MovableImageItem *> &noted)
{
    MovableImageItem *item = crop.item();
    const CropController::CropResult result = crop.computeCrop();
    if (result.newImage.isNull())
        return;
    // As with animations, the old source is recorded before the item changes; the proxy is offered
    // just before the new image is put in.
    const PixelEdit::KeptSource before = PixelEdit::keptSourceOf(item, PixelEdit::StandIn::Keep);
    offerProxy(item, result);
    PixelEdit::applyStill(&canvas(), item, result.newImage, result.newPos, result.newRotation, result.scale, false,
                          false, nullptr);
    auto *step = new CropCommand(&canvas(), item, result.newImage, result.newPos, result.newRotation,
                                 result.oldImage, result.oldPos, result.oldRotation, result.scale, result.oldFlipH,
                                 result.oldFlipV);
    step->oldSource = before;
    crop.deactivate();
    canvas().pushUndo(step);
    noted.append(item);
}

// Returns true once a step is pushed. On false it has already called cancelCrop, so the caller
// must not run its own exit. Stills and animations are cut while their entries are collected,
// whereas shapes stay on the board until the step is pushed.
bool CropTool::applyMulti(QList<MovableImageItem *> &noted)
{
    ImageCanvas &board = canvas();
    const QRectF rect = crop.cropRect();
    const QList<MovableImageItem *> items = crop.items();

    // Shapes and strokes under the rectangle: ask once what becomes of them.
    int answer = vectorMode();
    const bool anyVector = std::any_of(items.cbegin(), items.cend(), [&rect](const MovableImageItem *item) {
        return isVectorItem(item) && !CropController::croppedRegion(item, rect).isEmpty();
    });
    // Cancel doubles as the "ask" value of vectorMode, so a stored choice skips the question, and
    // so does a rectangle that touches no shape or stroke.
    if (anyVector && answer == CropVectorDialog::Cancel) {
        bool dontAsk = false;
        answer = CropVectorDialog::ask(&board, &dontAsk);
        // The question runs its own event loop: an item may have left the
        // board meanwhile, which ended the crop, or the board was locked.
        if (!crop.active() || board.isReadOnly()) {
            cancelCrop();
            return false;
        }
        if (answer == CropVectorDialog::Cancel) {
            cancelCrop();
            return false;
        }
        // Cancel was handled above, so only a real choice is remembered. It is kept in the tool
        // for the next crops and in the settings for later sessions.
        if (dontAsk) {
            setVectorMode(answer);
            QSettings().setValue(QStringLiteral("crop/vectorMode"), CropVectorDialog::settingFor(answer));
        }
    }
    const bool keepVector = answer == CropVectorDialog::MakePixelCopy;
    // Shapes are drawn at the resolution they have on screen, but never below 1: zoom 1.5 at a
    // pixel ratio of 2 gives 3, while zoom 0.25 gives 0.5 and is raised to 1.
    const double rasterScale = std::max(1.0, board.devicePixelRatioF() * board.viewportTransform().m11());

    auto *step = new MultiCropCommand(&board);
    for (MovableImageItem *item : items) {
        if (item->isTextItem() || item->isTableItem())
            continue;
        if (isVectorItem(item)) {
            const CropController::VectorCropResult result = CropController::cropVectorItem(item, rect, rasterScale);
            if (result.image.isNull())
                continue;
            // The picture replaces or joins the shape, so it takes over its opacity, grey state
            // and export name. It is not added to the scene here; the entry carries it with the
            // shape's group and z value to the command.
            auto *picture = new MovableImageItem(result.image);
            picture->setPos(result.scenePos);
            picture->setScale(result.scale);
            picture->setOpacity(item->opacity());
            picture->setGreyscale(item->greyscale);
            picture->exportName = item->exportName;
            step->addVectorEntry({item, picture, nearestGroup(item), item->zValue(), keepVector});
            noted.append(picture);
        } else if (auto *animated = qgraphicsitem_cast<AnimatedImageItem *>(item); animated && item->isAnimated()) {
            CropController::CropAnimatedResult result = CropController::cropAnimatedItem(animated, rect);
            if (result.newFrames.isEmpty())
                continue;
            MultiCropCommand::AnimEntry entry;
            // Read before applyAnimated changes the item, for the same reason as in the single
            // crop.
            entry.oldSource = PixelEdit::keptSourceOf(animated);
            PixelEdit::applyAnimated(&board, animated, result.newFrames, result.newDelays, QByteArray(),
                                     result.newPos, result.newRotation, result.scale, false, false, nullptr);
            entry.item = animated;
            // From here on the result is emptied into the entry, so nothing below may read its
            // frames or delays again.
            entry.newFrames = std::move(result.newFrames);
            entry.oldFrames = std::move(result.oldFrames);
            entry.newDelays = std::move(result.newDelays);
            entry.oldDelays = std::move(result.oldDelays);
            entry.oldRawBytes = std::move(result.oldRawBytes);
            entry.newPos = result.newPos;
            entry.oldPos = result.oldPos;
            entry.newRotation = result.newRotation;
            entry.oldRotation = result.oldRotation;
            entry.scale = result.scale;
            entry.oldFlipH = result.oldFlipH;
            entry.oldFlipV = result.oldFlipV;
            step->addAnimEntry(std::move(entry));
            noted.append(animated);
        } else if (item->hasPixels()) {
            CropController::CropResult result = CropController::cropItem(item, rect, crop.spareFor(item));
            // An item without a result is skipped before anything is changed, so it gets neither
            // an entry nor a place in the new selection.
            if (result.newImage.isNull())
                continue;
            MultiCropCommand::Entry entry;
            entry.oldSource = PixelEdit::keptSourceOf(item, PixelEdit::StandIn::Keep);
            offerProxy(item, result);
            PixelEdit::applyStill(&board, item, result.newImage, result.newPos, result.newRotation, result.scale,
                                  false, false, nullptr);
            entry.item = item;
            entry.newImage = std::move(result.newImage);
            entry.oldImage = std::move(result.oldImage);
            entry.newPos = result.newPos;
            entry.oldPos = result.oldPos;
            entry.newRotation = result.newRotation;
            entry.oldRotation = result.oldRotation;
            entry.scale = result.scale;
            entry.oldFlipH = result.oldFlipH;
            entry.oldFlipV = result.oldFlipV;
            step->addEntry(std::move(entry));
            noted.append(item);
        }
    }
    // Every branch that cuts an item also adds an entry, so an empty step means that no item was
    // touched and it can be thrown away.
    if (step->isEmpty()) {
        delete step;
        cancelCrop();
        return false;
    }
    // The step's first redo takes shapes off the board; the crop must not
    // take that for an item vanishing under it.
    crop.deactivate();
    board.pushUndo(step);
    return true;
}

bool CropTool::mousePress(QMouseEvent *event)
{
    // Nothing but the rectangle happens in crop mode: other buttons select
    // nothing either.
    if (event->button() == Qt::LeftButton && crop.active()) {
        const QPointF scenePoint = canvas().mapToScene(event->position().toPoint());
        crop.beginDraw(canvas().cropSnapPoint(scenePoint, event->modifiers() & Qt::ShiftModifier));
        drawRectangleSoon();
    }
    event->accept();
    return true;
}

bool CropTool::mouseMove(QMouseEvent *event)
{
    if (crop.drawing()) {
        const QPointF scenePoint = canvas().mapToScene(event->position().toPoint());
        // Each move snaps the raw pointer position afresh, so Shift can be pressed or let go in
        // the middle of a drag.
        crop.updateDraw(cropSnapPoint(scenePoint, event->modifiers() & Qt::ShiftModifier));
    }
    drawRectangleSoon();
    event->accept();
    return true;
}

void CropTool::drawRectangleSoon()
{
    // One frame for everything the window takes in at once (a key that
    // enters the mode, a press, the pointer's moves, the release that
    // crops): a frame each held the window for all of them on a software
    // renderer.
    if (RhiViewport *view = canvas().rhiViewport())
        view->update();
    else
        canvas().renderNow();
}

bool CropTool::mouseRelease(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && crop.active()) {
        // The rectangle is finished first, because applyCrop checks its validity and cancels the
        // crop when it is not usable.
        crop.endDraw();
        applyCrop();
    }
    event->accept();
    return true;
}

bool CropTool::mouseDoubleClick(QMouseEvent *event)
{
    event->accept();
    return true;
}

bool CropTool::keyPress(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
        canvas().cancelCrop();
        canvas().updateGizmo();
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        applyCrop();
        break;
    default:
        // Other keys are neither accepted nor reported as handled, so the caller can still act on
        // them.
        return false;
    }
    event->accept();
    return true;
}

void CropTool::forgetItem(const QGraphicsItem *item)
{
    if (!crop.active())
        return;
    // An item vanishing under a running crop ends it: in single mode when it
    // is the cropped item, in multi mode whatever item it is.
    const bool single = crop.mode() == 0 && item == crop.item();
    const bool multi = crop.mode() == 1 && qgraphicsitem_cast<const MovableImageItem *>(item);
    if (!single && !multi)
        return;
    // The item is still in the scene: a frame drawn now would take it up
    // again, so the view only gets asked for a later one.
    canvas().clearSmartGuides();
    leaveMode();
    if (RhiViewport *view = canvas().rhiViewport())
        view->update();
}

void CropTool::reset()
{
    // leaveMode sets the cursor and drag mode unconditionally, so without this test a reset
    // outside a crop would overwrite those of whatever is running.
    if (crop.active())
        leaveMode();
}
