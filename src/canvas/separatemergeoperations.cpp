/*
 * Splits one picture into several and paints several items into one. A split goes from labelling
 * the shown pixels, through cutParts, to placeParts, which swaps the picture for its pieces;
 * makeLevels can prepare mip levels and thumbnails between the last two. FoundParts carries the
 * outcome along, and only the outcome Split lets the board change. cutParts and makeLevels work on
 * images alone, while the other steps read or change the canvas. A merge picks a common
 * resolution, paints the items from bottom to top into one image and adds that as a new item.
 */
#include "canvas/separatemergeoperations.h"

#include "canvas/arrangeoperations.h"
#include "canvas/imagecanvas.h"
#include "canvas/separationrun.h"
#include "canvas/tools/canvastools.h"
#include "canvas/tools/heldedit.h"
#include "edit/selectionorder.h"
#include "edit/separateimagescommand.h"
#include "imaging/mipchain.h"
#include "imaging/rambudget.h"
#include "items/movableimageitem.h"
#include "render/imageseparatorgpu.h"
#include "render/rhiviewport.h"
#include "transfer/transferlog.h"

#include <QCoreApplication>
#include <QGraphicsScene>
#include <QPainter>
#include <QSet>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

// Limits both sides of a merged picture. A larger result is made at a lower resolution, not
// refused.
constexpr int kMaxMergeSide = 16384;

// The labels of the picture: on the GPU for large pictures when the view
// has one that computes, else on the processor.
ImageSeparator::Labelling labelPicture(ImageCanvas &canvas, const QImage &rgba, int alphaThreshold, int minPixels)
{
    // Multiplied in 64 bits: 50000 by 50000 is 2.5 billion, more than an int holds.
    const long long pixels = (long long)rgba.width() * rgba.height();
    RhiViewport *view = canvas.rhiViewport();
    if (view && pixels > SeparateMergeOperations::kGpuPixelThreshold)
        return ImageSeparatorGpu(view->rhi()).label(rgba, alphaThreshold, minPixels);
    return ImageSeparator::label(rgba, alphaThreshold, minPixels);
}

} // namespace

namespace SeparateMergeOperations {

// The flips end up in the pixels, so part offsets match what the user sees, and placeParts sets no
// flip on the pieces.
QImage shownPixels(const QImage &display, bool flipH, bool flipV)
{
    QImage image = ImageSeparator::toRgba(display);
    if (flipH || flipV)
        image = image.mirrored(flipH, flipV);
    return image;
}

// The checks run from cheap to costly, and each early return names its reason in the outcome while
// the parts stay empty. The cancel flag may be null.
FoundParts cutParts(const ImageSeparator::Labelling &labelling, bool smart, qint64 maxBytes,
                    const ImageSeparator::CancelFlag *cancel)
{
    FoundParts found;
    // Rectangles and counts decide before any pixel is copied.
    const std::vector<QRect> rects = smart ? ImageSeparator::mergeRects(ImageSeparator::rectsOf(labelling.components))
                                           : ImageSeparator::rectsOf(labelling.components);
    // Set before the early returns, so that placeParts can log the number even when nothing was
    // cut.
    found.count = int(rects.size());
    // Covers no component at all as well as one. In smart mode several components can also end
    // here, once mergeRects has joined their rectangles into one.
    if (rects.size() <= 1) {
        found.outcome = FoundParts::Whole;
        return found;
    }
    if (smart && int(rects.size()) > kSmartSplitMaxParts) {
        found.outcome = FoundParts::TooManyParts;
        return found;
    }
    if (ImageSeparator::bytesFor(rects) > maxBytes) {
        found.outcome = FoundParts::OverMemoryLimit;
        return found;
    }
    // A merged rectangle can span several components, so the smart split copies whole rectangles,
    // while the other one cuts by label. Only the cut receives the cancel flag; a copy runs to its
    // end and the flag is read afterwards.
    found.parts = smart ? ImageSeparator::copyRects(labelling.image, rects) : ImageSeparator::cut(labelling, cancel);
    if (cancel && cancel->load()) {
        // A stopped cut may have returned only some of its parts. Testing for this before the
        // memory check keeps a cancel from being reported as lack of memory.
        found.parts.clear();
        found.outcome = FoundParts::Cancelled;
        return found;
    }
    // A QImage that could not be allocated is null. A single missing part rules out the split,
    // because placeParts removes the source picture and that part would be gone from the board.
    const bool allMade = std::all_of(found.parts.cbegin(), found.parts.cend(),
                                     [](const ImageSeparator::SeparatedImage &part) { return !part.image.isNull(); });
    found.outcome = found.parts.size() == rects.size() && allMade ? FoundParts::Split : FoundParts::OutOfMemory;
    return found;
}

void makeLevels(FoundParts &found, const ImageSeparator::CancelFlag *cancel, int pageSideLimit)
{
    if (found.outcome != FoundParts::Split)
        return;
    // Sized beforehand, so each parallel call writes only to its own index and needs no lock.
    std::vector<std::vector<QImage>> levels(found.parts.size());
    std::vector<std::shared_ptr<RhiRenderer::PreparedThumb>> thumbnails(found.parts.size());
    std::vector<size_t> order(found.parts.size());
    std::iota(order.begin(), order.end(), size_t(0));
    // Blocks the calling thread until all parts are done. A cancel does not stop the map itself,
    // but calls that have not begun their work return at once.
    QtConcurrent::blockingMap(order, [&](size_t i) {
        if (cancel && cancel->load())
            return;
        levels[i] = MipChain::build(found.parts[i].image);
        thumbnails[i] = RhiRenderer::makeThumbnail(levels[i]);
    });
    if (cancel && cancel->load())
        return;
    // A limit of 0 or less means no page. Packing reads the thumbnails, so it has to come before
    // they are moved out below.
    if (pageSideLimit > 0)
        found.page = RhiRenderer::packPage(thumbnails, pageSideLimit);
    if (cancel && cancel->load())
        return;
    // Levels and thumbnails are handed over together at the very end, so a cancel never leaves
    // half-filled lists in the result.
    found.levels = std::move(levels);
    found.thumbnails = std::move(thumbnails);
}

// Replaces the picture by its parts and returns true, or leaves the board as it is and returns
// false. The result is taken by value because its images, levels and thumbnails are moved out
// piece by piece.
bool placeParts(ImageCanvas &canvas, MovableImageItem *item, QSize imageSize, bool smart, FoundParts found)
{
    qCDebug(lcDragIn) << "split" << imageSize << "smart" << smart << "->" << found.count << "parts";
    switch (found.outcome) {
    case FoundParts::Split:
        break;
    case FoundParts::Whole:
        // Asked for by the user, a picture that stays whole says so; the
        // split after a paste stays quiet.
        if (!smart)
            canvas.showToolHint(QCoreApplication::translate("ImageCanvas",
                                                            "No separate parts found: the picture has no transparent "
                                                            "or plain background between its parts."),
                                kSplitNoticeMs);
        return false;
    // Too many parts arises only in the smart split, which stays quiet, and a cancel needs no
    // message.
    case FoundParts::TooManyParts:
    case FoundParts::Cancelled:
        return false;
    case FoundParts::OverMemoryLimit:
        canvas.showToolHint(QCoreApplication::translate(
                                "ImageCanvas", "The parts of this picture need more memory than a picture may take."),
                            kSplitNoticeMs);
        return false;
    case FoundParts::OutOfMemory:
        canvas.showToolHint(
            QCoreApplication::translate("ImageCanvas", "There is not enough memory to separate this picture."),
            kSplitNoticeMs);
        return false;
    }

    canvas.scene()->clearSelection();
    std::vector<MovableImageItem *> created;
    created.reserve(found.parts.size());
    // Each part joins the selection in turn, as picked one by one, but only
    // the selection's order hears of it at once.
    QGraphicsScene *scene = canvas.scene();
    const auto selectQuietly = [&canvas, scene](MovableImageItem *piece) {
        const bool wasBlocked = scene->blockSignals(true);
        piece->setSelected(true);
        scene->blockSignals(wasBlocked);
        // With the scene's signals blocked the order would not learn of the piece, so it is told
        // directly.
        canvas.selectionOrder().itemSelected(piece);
    };
    // Parts, levels and thumbnails share one index. The levels are empty when makeLevels was
    // cancelled or never ran, as in splitImageItem, and the pieces then go in without them.
    const bool withLevels = found.levels.size() == found.parts.size();
    const bool withThumbnails = withLevels && found.thumbnails.size() == found.parts.size();
    RhiViewport *view = canvas.rhiViewport();
    for (size_t i = 0; i < found.parts.size(); ++i) {
        const ImageSeparator::SeparatedImage &part = found.parts[i];
        auto *piece = new MovableImageItem(part.image);
        // Levels made from the very pixels the picture holds: the chain it
        // would build itself when first drawn, and the thumbnail made from
        // them the one the view would make.
        if (withLevels && !found.levels[i].empty()
            && found.levels[i].front().cacheKey() == piece->tiers().displayImage.cacheKey()) {
            // Equal cache keys mean both images share the same data. Had the item converted its
            // image, the keys would differ and these levels would not be used.
            piece->setMipChain(std::move(found.levels[i]));
            if (view && withThumbnails)
                view->offerThumbnail(piece, std::move(found.thumbnails[i]));
        }
        // The offset is in the source picture's own coordinates. For an unrotated top-level
        // picture at (100, 100) with scale 0.5 and the default transform origin, a part at (40,
        // 20) lands at (120, 110).
        piece->setPos(item->mapToScene(QPointF(part.offset)));
        piece->setRotation(item->rotation());
        piece->setScale(item->scale());
        piece->sourcePath = item->sourcePath;
        // Asked again for each piece after the one before has joined the scene, so later parts lie
        // above earlier ones and all lie above the source.
        piece->setZValue(canvas.nextTopZValue());
        canvas.addItemToScene(piece);
        selectQuietly(piece);
        created.push_back(piece);
    }
    // The pieces are offered in the order of the parts, which is also the order in which
    // makeLevels packed the thumbnails. This must precede the move of the list into the undo step.
    if (view && found.page)
        view->offerAtlasPage(created, std::move(found.page));
    // Those who follow the selection look at all of it: told once, not once per part.
    emit canvas.scene()->selectionChanged();
    // Position, rotation, scale and path were read from the source up to here, so it leaves the
    // scene only after the last piece. The step below still receives the pointer, so the item must
    // not be deleted here.
    canvas.removeItemFromScene(item);
    canvas.pushUndo(new SeparateImagesCommand(&canvas, item, std::move(created), std::move(found.sourceThumbnail)));
    canvas.scheduleAtlasRebuild();
    return true;
}

// Does the whole split in one go on the calling thread, with no cancel flag and no prepared
// levels. Returns true only if the picture was replaced.
bool splitImageItem(ImageCanvas &canvas, MovableImageItem *item, bool smart)
{
    // The scene test rejects a picture that is not on this canvas's board, for example one that
    // has been taken off it.
    if (!item || !item->isStillPicture() || item->scene() != canvas.scene())
        return false;
    // Dropped pixels have to be back before the display image is read below.
    item->rehydrateNow();
    const QImage &display = item->tiers().displayImage;
    if (display.isNull())
        return false;
    if (!ImageSeparator::canLabel(display.size())) {
        canvas.showToolHint(
            QCoreApplication::translate("ImageCanvas", "This picture has too many pixels to be separated."),
            kSplitNoticeMs);
        return false;
    }
    const QImage image = shownPixels(display, item->flippedH, item->flippedV);
    const int alphaThreshold = smart ? 8 : 0;
    const int minPixels = smart ? 16 : 4;
    ImageSeparator::Labelling labelling = labelPicture(canvas, image, alphaThreshold, minPixels);
    // A picture with an opaque plain background is one component by alpha. Only the split asked
    // for by the user then tries again by colour; the smart one leaves such a picture whole.
    if (!smart && labelling.components.size() <= 1)
        labelling = ImageSeparator::labelByColor(image, 15, 4);
    return placeParts(canvas, item, image.size(), smart, cutParts(labelling, smart, maxInRamSourceBytes()));
}

void separateSelectedImages(ImageCanvas &canvas)
{
    if (canvas.readOnlyBlocked() || canvas.interactionMode() != ImageCanvas::None)
        return;
    const QList<QGraphicsItem *> selected = canvas.scene()->selectedItems();
    // The size test covers every selected item, so a picture selected together with a group is
    // refused with the hint.
    auto *item = selected.size() == 1 ? qgraphicsitem_cast<MovableImageItem *>(selected.front()) : nullptr;
    if (!item || !item->isStillPicture()) {
        canvas.showToolHint(
            QCoreApplication::translate("ImageCanvas", "Select one still picture to separate it into its parts."),
            kSplitNoticeMs);
        return;
    }
    SeparationRun::start(canvas, item);
}

void mergeSelectedItems(ImageCanvas &canvas)
{
    if (canvas.readOnlyBlocked() || canvas.interactionMode() != ImageCanvas::None)
        return;
    std::vector<QGraphicsItem *> items;
    const QList<QGraphicsItem *> selected = canvas.scene()->selectedItems();
    for (QGraphicsItem *candidate : selected) {
        // Groups are left out, and pictures inside a group take part only if they are selected
        // themselves.
        if (qgraphicsitem_cast<MovableImageItem *>(candidate))
            items.push_back(candidate);
    }
    if (items.size() < 2) {
        canvas.showToolHint(
            QCoreApplication::translate("ImageCanvas", "Select two or more items to merge them into one picture."),
            kSplitNoticeMs);
        return;
    }
    // Bottom to top: the painting below relies on this order for what covers what, and
    // items.back() is taken as the topmost item.
    ArrangeOperations::sortByStackingOrder(canvas.scene(), items);

    // Pictures whose pixels were dropped to save memory are merged once
    // they are back; the board goes on meanwhile. The merge is then made of
    // the same selection, or not at all.
    std::vector<MovableImageItem *> pictures;
    for (QGraphicsItem *item : items) {
        if (MovableImageItem *picture = pixelPicture(item))
            pictures.push_back(picture);
    }
    const auto later = [&canvas, asked = QSet<QGraphicsItem *>(items.cbegin(), items.cend())] {
        const QList<QGraphicsItem *> now = canvas.scene()->selectedItems();
        // The remembered pointers are only compared, never dereferenced, so an item deleted
        // meanwhile does no harm. The repeated call starts from the top and tests the lock, the
        // mode and the number of items again.
        if (QSet<QGraphicsItem *>(now.cbegin(), now.cend()) == asked)
            mergeSelectedItems(canvas);
        else
            canvas.showToolHint(
                QCoreApplication::translate("ImageCanvas", "Merge cancelled: the selection changed meanwhile."),
                kSplitNoticeMs);
    };
    // True means the callback will take over, so this call ends. Otherwise the merge goes on at
    // once.
    if (canvas.tools().heldEdit().hold(pictures, QCoreApplication::translate("ImageCanvas", "Merge"), nullptr, later))
        return;

    QRectF united;
    for (QGraphicsItem *item : items)
        united = united.united(item->sceneBoundingRect());
    if (united.width() <= 0 || united.height() <= 0)
        return;

    // Picks the resolution that keeps the most strongly shrunk picture at full detail. At scale
    // 0.25, 1000 pixels cover 250 units, so k becomes 4 and the result has 1000 pixels again.
    // Pictures shown enlarged leave k at 1 or above.
    double k = 1.0;
    for (QGraphicsItem *item : items) {
        const auto *board = static_cast<MovableImageItem *>(item);
        // Items without pixels do not raise k, and the scale test prevents a division by zero.
        if (board->hasPixels() && board->scale() > 0)
            k = std::max(k, 1.0 / board->scale());
    }
    double w = std::ceil(k * united.width());
    double h = std::ceil(k * united.height());
    if (w > kMaxMergeSide || h > kMaxMergeSide) {
        // One factor for both sides keeps the proportions. For 10000 by 5000 units and k 4 the
        // sides are 40000 and 20000; the factor 0.4096 lowers k to 1.6384 and the sides to 16384
        // and 8192.
        k *= std::min(kMaxMergeSide / w, kMaxMergeSide / h);
        w = std::ceil(k * united.width());
        h = std::ceil(k * united.height());
    }
    // Written as a negated test so that a NaN also ends here.
    if (!(w > 0 && h > 0))
        return;
    // Rounding up after k was lowered can go one pixel past the limit, so each side is capped once
    // more.
    const QSize size(int(std::min(w, double(kMaxMergeSide))), int(std::min(h, double(kMaxMergeSide))));
    QImage image;
    // Asked before allocating. A size over the budget and a failed allocation both leave the image
    // null and share the message below.
    if (imageWithinRamBudget(size, 1))
        image = QImage(size, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) {
        // Nothing is recorded: a step with an empty picture would only lose
        // the user's undo history to nothing.
        canvas.showToolHint(
            QCoreApplication::translate("ImageCanvas", "There is not enough memory to merge these items."),
            kSplitNoticeMs);
        return;
    }
    // A new QImage holds uninitialised memory, which would show through between the items.
    image.fill(Qt::transparent);
    {
        // The block ends the painter before the image is handed to the new item.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setRenderHint(QPainter::Antialiasing);
        // From here on the painter works in scene units.
        painter.scale(k, k);
        for (QGraphicsItem *item : items) {
            auto *board = static_cast<MovableImageItem *>(item);
            QImage source;
            double drawScale = board->scale();
            if (!board->hasPixels()) {
                // Items without pixels are rendered at their final size, and 1/k cancels the
                // painter's scale. With item scale 2 and k 4 the item is rendered at 8 and then
                // drawn pixel for pixel. The device pixel ratio is reset because drawImage would
                // shrink the image by it.
                source = board->renderToImage(board->scale() * k);
                source.setDevicePixelRatio(1.0);
                drawScale = 1.0 / k;
            } else {
                if (board->hasPixelTiers() && board->tiers().cold)
                    board->rehydrateNow();
                // An animation contributes the frame it shows now.
                source = board->currentFrameImage();
                // Greyscale is a display flag and not part of these pixels, so it has to be
                // applied to the copy.
                if (board->greyscale)
                    source = MovableImageItem::toGreyscale(source);
            }
            if (source.isNull())
                continue;
            if (source.format() != QImage::Format_ARGB32_Premultiplied)
                source = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
            painter.save();
            // Painter transforms act on a point in reverse order: a source pixel is first scaled,
            // then shifted by the bounding rectangle's corner, then rotated about the item's
            // position and finally moved into the picture.
            painter.translate(board->scenePos() - united.topLeft());
            painter.rotate(board->rotation());
            // The corner need not be (0, 0). It is multiplied by the item's scale because that
            // scale is not yet on the painter.
            painter.translate(board->boundingRect().topLeft() * board->scale());
            painter.scale(drawScale, drawScale);
            painter.setOpacity(board->opacity());
            if (board->flippedH || board->flippedV) {
                // Mirrored about the middle of the source; a bare scale by -1 would throw the
                // image to the other side of its origin.
                const QPointF centre(source.width() / 2.0, source.height() / 2.0);
                painter.translate(centre);
                painter.scale(board->flippedH ? -1 : 1, board->flippedV ? -1 : 1);
                painter.translate(-centre);
            }
            painter.drawImage(QPointF(0, 0), source);
            painter.restore();
        }
    }

    auto *merged = new MovableImageItem(image);
    merged->setPos(united.topLeft());
    // k image pixels per scene unit: shown at 1/k it covers the merged items.
    merged->setScale(1.0 / k);
    // Z values compare only among siblings, so the value of an item inside a group says nothing at
    // board level, and the result then goes on top of everything. Otherwise it goes just above the
    // topmost merged item, or on top if no slot is returned.
    QGraphicsItem *topmost = items.back();
    if (topmost->parentItem())
        merged->setZValue(canvas.nextTopZValue());
    else
        merged->setZValue(ArrangeOperations::zSlotsAbove(topmost, 1).value(0, canvas.nextTopZValue()));
    canvas.addItemToScene(merged);
    canvas.scene()->clearSelection();
    merged->setSelected(true);
    // Nothing in this function removes the source items, and the step is given only the new
    // picture.
    canvas.pushUndo(new MergeItemsCommand(&canvas, merged));
    canvas.scheduleAtlasRebuild();
    canvas.updateGizmo();
}

} // namespace SeparateMergeOperations
