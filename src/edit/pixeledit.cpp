#include "edit/pixeledit.h"

#include "edit/boardhost.h"
#include "items/animatedimageitem.h"
#include "items/groupitem.h"
#include "items/movableimageitem.h"
#include "text/movabletextitem.h"

#include <algorithm>

namespace PixelEdit {

StandInLevels standInOf(const MovableImageItem *item)
{
    if (!item || !item->hasPixelTiers() || item->isAnimated())
        return {};
    const PixelTiers &tiers = item->tiers();
    // Only pictures whose levels the board makes in the background show one.
    if (!PixelTiers::levelsMadeElsewhere(tiers.sourceSize) || tiers.cold)
        return {};
    // A chain that is itself a stand-in has that one level and those that
    // came with it.
    if (tiers.showsStandIn()) {
        std::vector<QImage> levels{tiers.mipChain.front()};
        levels.insert(levels.end(), tiers.standInBelow.cbegin(), tiers.standInBelow.cend());
        return StandInLevels(std::move(levels));
    }
    // Finest first.
    for (size_t i = 0; i < tiers.mipChain.size(); ++i) {
        const QImage &level = tiers.mipChain[i];
        if (!level.isNull() && std::max(level.width(), level.height()) <= PixelTiers::proxySide)
            return StandInLevels(std::vector<QImage>(tiers.mipChain.begin() + qsizetype(i), tiers.mipChain.end()));
    }
    return {};
}

void offerStandIn(MovableImageItem *item, const QImage &pixels, const StandInLevels &standIn)
{
    if (item && item->hasPixelTiers() && !standIn.isNull())
        item->mutableTiers().offerProxy(pixels, standIn);
}

void SwapStandIns::swap(MovableImageItem *item, const QImage &incoming)
{
    if (!item || !item->hasPixelTiers())
        return;
    // The outgoing pixels' own levels, taken while the item still has them.
    const qint64 outgoing = item->tiers().displayImage.cacheKey();
    if (outgoing != 0 && outgoing != incoming.cacheKey()) {
        StandInLevels standIn = standInOf(item);
        if (!standIn.isNull()) {
            // The slot of these pixels, else the one not holding the other side's.
            Kept *slot = nullptr;
            for (Kept &k : kept) {
                if (!slot && k.pixelsKey == outgoing)
                    slot = &k;
            }
            for (Kept &k : kept) {
                if (!slot && k.pixelsKey != incoming.cacheKey())
                    slot = &k;
            }
            if (slot)
                *slot = {outgoing, std::move(standIn)};
        }
    }
    for (const Kept &k : kept) {
        if (k.pixelsKey == incoming.cacheKey() && !k.standIn.isNull())
            offerStandIn(item, incoming, k.standIn);
    }
}

qint64 SwapStandIns::sizeInBytes() const
{
    return kept[0].standIn.sizeInBytes() + kept[1].standIn.sizeInBytes();
}

void SwapStandIns::clear()
{
    kept[0] = {};
    kept[1] = {};
}

KeptSource keptSourceOf(const MovableImageItem *item, StandIn standIn)
{
    KeptSource source;
    if (!item || !item->hasPixelTiers())
        return source;
    const PixelTiers &tiers = item->tiers();
    // Bytes that no longer reproduce the pixels are worth nothing to an undo.
    if (!tiers.cachedImageData.isEmpty() && tiers.cachedDataVersion == item->contentVersion) {
        source.bytes = tiers.cachedImageData;
        source.format = tiers.cachedImageFormat;
    }
    source.originalFormat = tiers.originalFormat;
    source.generation = item->pixelGeneration;
    if (standIn == StandIn::Keep)
        source.standIn = standInOf(item);
    return source;
}

qint64 byteCost(const KeptSource &source)
{
    // The stand-in is a level of the live picture when kept, and the step's
    // own once the picture's levels are replaced: counted in full.
    return source.bytes.size() + qint64(source.format.size()) * 2 + source.standIn.sizeInBytes();
}

void markEdited(MovableImageItem *item)
{
    if (!item || !item->hasPixelTiers())
        return;
    item->markPixelsChanged();
    if (item->tiers().cold)
        return;
    PixelTiers &tiers = item->mutableTiers();
    tiers.cachedImageData.clear();
    tiers.cachedImageFormat.clear();
}

void restoreSource(MovableImageItem *item, const KeptSource &source)
{
    if (!item || !item->hasPixelTiers())
        return;
    PixelTiers &tiers = item->mutableTiers();
    if (!source.bytes.isEmpty()) {
        item->setCachedImageData(source.bytes, source.format);
    } else {
        // Whatever bytes the item holds now were made from other pixels
        // (the edited ones, encoded by a save since the edit): kept, they
        // would be saved as these pixels.
        tiers.cachedImageData.clear();
        tiers.cachedImageFormat.clear();
    }
    if (source.originalFormat != QImage::Format_Invalid)
        tiers.originalFormat = source.originalFormat;
    // The generation of the pixels shown again: a save that wrote the edited
    // pixels left the saved generation on theirs, so the picture counts as
    // changed exactly when the file holds other pixels than these.
    item->pixelGeneration = source.generation;
}

void setFlips(MovableImageItem *item, bool flipH, bool flipV)
{
    item->flippedH = flipH;
    item->update();
    item->flippedV = flipV;
    item->update();
}

void refreshSurroundings(MovableImageItem *item)
{
    if (auto *group = qgraphicsitem_cast<GroupItem *>(item->parentItem()))
        group->invalidateBounds();
    const std::vector<MovableTextItem *> titles = item->titleItems;
    for (MovableTextItem *title : titles)
        title->repositionTitle();
}

namespace {

// New pixels either put back the bytes kept from before the edit (undo) or
// leave the picture changed against its file.
void noteSource(MovableImageItem *item, const KeptSource *restore)
{
    if (restore)
        restoreSource(item, *restore);
    else
        markEdited(item);
}

// The frame an edit leaves a picture in, with its pixels noted as above.
void placeEdited(MovableImageItem *item, QPointF pos, double rotation, double scale, bool flipH, bool flipV,
                 const KeptSource *restore)
{
    item->setPos(pos);
    item->setRotation(rotation);
    item->setScale(scale);
    setFlips(item, flipH, flipV);
    noteSource(item, restore);
}

} // namespace

void applyStill(BoardHost *board, MovableImageItem *item, const QImage &image, QPointF pos, double rotation,
                double scale, bool flipH, bool flipV, const KeptSource *restore)
{
    if (!item || image.isNull())
        return;
    if (restore)
        offerStandIn(item, image, restore->standIn);
    item->setSourceImage(image);
    placeEdited(item, pos, rotation, scale, flipH, flipV, restore);
    if (board)
        board->reloadItemPixels(item);
    refreshSurroundings(item);
}

void applyAnimated(BoardHost *board, AnimatedImageItem *item, const QList<QImage> &frames, const QList<int> &delays,
                   const QByteArray &rawBytes, QPointF pos, double rotation, double scale, bool flipH, bool flipV,
                   const KeptSource *restore)
{
    if (!item || frames.isEmpty())
        return;
    item->setAnimationData(frames, delays, rawBytes);
    placeEdited(item, pos, rotation, scale, flipH, flipV, restore);
    // Animations go to the GPU view at once, never through a background build.
    if (board)
        board->reloadItemInRenderer(item);
    refreshSurroundings(item);
}

void swapPixels(BoardHost *board, MovableImageItem *item, const QImage &image, const KeptSource *restore,
                SwapStandIns *standIns)
{
    if (!item || image.isNull())
        return;
    // The pixels put back by an undo show the levels they had when the edit
    // was made, or those the step kept of them since.
    if (restore)
        offerStandIn(item, image, restore->standIn);
    if (standIns)
        standIns->swap(item, image);
    item->setSourceImage(image);
    noteSource(item, restore);
    if (board)
        board->reloadItemPixels(item);
}

} // namespace PixelEdit
