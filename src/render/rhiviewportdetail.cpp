// Picture detail: which mip level each visible picture needs, its texture
// uploads within the frame's budget, and the 4096-px tiles of pictures whose
// needed level does not fit one texture.
#include "render/rhiframe.h"

#include "imaging/mipchain.h"
#include "imaging/sourcecache.h"
#include "items/cropperf.h"
#include "items/movableimageitem.h"
#include "render/rhiincludes.h"
#include "render/viewsource.h"

#include <QMutexLocker>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

constexpr int tileSide = 4096;
constexpr int tileShift = 12;
constexpr int hugeSide = 16384;
constexpr qint64 hugeTextureBytes = 128LL * 1024 * 1024;
// A picture's own texture at least this large (a 2048 x 2048 level) goes as
// soon as the picture is not drawn from it; smaller ones stay unless they hold
// detail the source cache would drop (see releaseUndrawnDetail), as coming
// back to many of them costs frames of uploads.
constexpr qint64 releasedTextureBytes = 16LL * 1024 * 1024;
// Textures smaller than this (a 512 x 512 level) do not count against the two
// heavy uploads of a frame: a jump to a new place shows many pictures at
// once, and waiting a frame each for their small textures costs far more
// (a whole frame each on a software renderer) than uploading them together.
constexpr qint64 lightTextureBytes = 1024LL * 1024;
constexpr qint64 lightUploadBudgetBytes = 8LL * 1024 * 1024;
// Pictures that have just grown past their thumbnail in the atlas (a zoom
// in over many of them) all need their own textures at once, of a level
// little larger than the thumbnail; until then the thumbnail stands in,
// enlarged. They go up together, within a budget of their own, so that the
// zoom shows full detail in its first frame as it did when the atlas held
// larger thumbnails.
constexpr qint64 outgrownTextureBytes = 4LL * 1024 * 1024;
constexpr qint64 outgrownUploadBudgetBytes = 64LL * 1024 * 1024;
// A picture's chain ends at levels of about this many pixels; the texture's
// levels below are halved from its last one.
constexpr qint64 kChainEndPixels = 128 * 128;

int halvedSide(int side)
{
    return side <= 3 ? 1 : side >> 1;
}

QSize levelSize(QSize size, int level)
{
    for (int i = 0; i < level; ++i)
        size = QSize(halvedSide(size.width()), halvedSide(size.height()));
    return size;
}

int coarsestTileLevel(int tw, int th)
{
    int side = std::max(tw, th);
    int level = 0;
    while (side > 1) {
        side >>= 1;
        ++level;
    }
    return level;
}

// Upload entries for the levels first ... last of one tile, cut from the
// item's own chain during the frame; adds the bytes they hold to `bytes`.
// Works from the coarsest level up and stops at a level that has no pixels
// to come from (a cold picture whose restore failed), so the texture never
// counts a level it was not given. Returns the finest level made, or
// last + 1 when none was.
int cutLevelsInFrame(const MovableImageItem *item, int x0, int y0, int tw, int th, int first, int last,
                     QVector<QRhiTextureUploadEntry> &uploads, qint64 &bytes)
{
    item->ensureMipChain();
    const int count = int(item->tiers().mipChain.size());
    int made = last + 1;
    // Made once for the tile's levels when a dropped tail holds any of them.
    std::vector<QImage> remade;
    for (int k = last; k >= first && count > 0; --k) {
        const QRect wanted(x0 >> k, y0 >> k, std::max(1, tw >> k), std::max(1, th >> k));
        const int sourceLevel = std::min(k, count - 1);
        const QImage *kept = &item->tiers().mipChain[size_t(sourceLevel)];
        if (kept->isNull() && item->tiers().tailDropped() && !(sourceLevel < item->tiers().coldLevels)) {
            // From the floor, so that no finer level is restored for it.
            const int floor = item->tiers().coldLevels;
            if (remade.empty())
                remade = item->levelsFrom(floor);
            kept = &remade[size_t(sourceLevel - floor)];
        }
        const QImage &source = kept->isNull() ? item->mipImage(sourceLevel) : *kept;
        if (source.isNull())
            break;
        bytes += qint64(wanted.width()) * wanted.height() * 4;
        made = k;
        if (sourceLevel == k && source.rect().contains(wanted)) {
            QRhiTextureSubresourceUploadDescription description(source);
            description.setSourceTopLeft(wanted.topLeft());
            description.setSourceSize(wanted.size());
            uploads.append(QRhiTextureUploadEntry(0, k, description));
            continue;
        }
        const int left = std::min(x0 >> sourceLevel, source.width() - 1);
        const int top = std::min(y0 >> sourceLevel, source.height() - 1);
        const int width = std::min(source.width() - left, std::max(1, tw >> sourceLevel));
        const int height = std::min(source.height() - top, std::max(1, th >> sourceLevel));
        QImage part = source.copy(left, top, width, height)
                          .scaled(wanted.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (part.format() != QImage::Format_RGBA8888)
            part.convertTo(QImage::Format_RGBA8888);
        uploads.append(QRhiTextureUploadEntry(0, k, QRhiTextureSubresourceUploadDescription(part)));
    }
    return made;
}

QVector<QRhiTextureUploadEntry> resultUploads(const RhiViewport::TileCutResult &result, qint64 &bytes)
{
    QVector<QRhiTextureUploadEntry> uploads;
    for (size_t i = 0; i < result.levels.size(); ++i) {
        const QImage &level = result.levels[i];
        bytes += qint64(level.width()) * level.height() * 4;
        uploads.append(
            QRhiTextureUploadEntry(0, result.firstLevel + int(i), QRhiTextureSubresourceUploadDescription(level)));
    }
    return uploads;
}

// Every level of a mip-mapped texture whose level 0 is `image`, given with
// the picture's chain from that level on (`levels`, as
// MovableImageItem::levelsFrom gives it): the chain's own coarser levels
// where it has them, and box-filtered halvings below the chain's end.
std::vector<QImage> textureLevelImages(const std::vector<QImage> &levels, const QImage &image,
                                       const std::vector<QSize> &sizes)
{
    std::vector<QImage> images;
    const int count = int(sizes.size());
    const int chainLength = int(levels.size());
    QImage level = image;
    for (int k = 0; k < count; ++k) {
        if (k > 0) {
            const QSize wanted = sizes[size_t(k)];
            QImage kept;
            if (k < chainLength)
                kept = levels[size_t(k)];
            if (!kept.isNull() && kept.size() == wanted) {
                level = kept.format() == QImage::Format_RGBA8888 ? kept
                                                                   : kept.convertToFormat(QImage::Format_RGBA8888);
            } else {
                // Beyond the chain's end these are a few small levels; a
                // larger one made here is told, as a level the picture should
                // have brought along.
                if (qint64(wanted.width()) * wanted.height() > kChainEndPixels && lcCropPerf().isDebugEnabled())
                    qCDebug(lcCropPerf, "texture level %dx%d halved on the GUI thread", wanted.width(),
                            wanted.height());
                level = MipChain::halved(level);
                if (level.size() != wanted)
                    level = level.scaled(wanted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                .convertToFormat(QImage::Format_RGBA8888);
            }
        }
        images.push_back(level);
    }
    return images;
}

// The sizes of every level of a mip-mapped texture of this size.
std::vector<QSize> textureLevelSizes(QRhi *device, QSize size)
{
    std::vector<QSize> sizes;
    const int count = device->mipLevelsForSize(size);
    for (int k = 0; k < count; ++k)
        sizes.push_back(device->sizeForMipLevel(k, size));
    return sizes;
}

// Upload entries for every level of such a texture.
QVector<QRhiTextureUploadEntry> textureLevels(const std::vector<QImage> &levels, const QImage &image, QRhi *device)
{
    QVector<QRhiTextureUploadEntry> uploads;
    const std::vector<QImage> images = textureLevelImages(levels, image, textureLevelSizes(device, image.size()));
    for (size_t k = 0; k < images.size(); ++k)
        uploads.append(QRhiTextureUploadEntry(0, int(k), QRhiTextureSubresourceUploadDescription(images[k])));
    return uploads;
}

// The bytes of a picture's texture of this level with its smaller levels.
qint64 pictureTextureBytes(const MovableImageItem *item, int level)
{
    const PixelTiers &tiers = item->tiers();
    const QSize size = tiers.showsStandIn() ? tiers.mipChain.front().size() : levelSize(tiers.sourceSize, level);
    return qint64(size.width()) * size.height() * 4 * 4 / 3;
}

// How much a restore of a picture matters to the user: the pictures nearest
// to where the user looks (the view's centre, or the pointer) first, and of
// those the larger on screen. shown is the picture's part inside the view.
double restoreUrgency(const QRectF &shown, QPointF centre, QPointF pointer, bool pointerInView)
{
    if (shown.isEmpty())
        return 0.0;
    const auto distance = [&shown](QPointF point) {
        const double dx = std::max({shown.left() - point.x(), 0.0, point.x() - shown.right()});
        const double dy = std::max({shown.top() - point.y(), 0.0, point.y() - shown.bottom()});
        return std::hypot(dx, dy);
    };
    double d = distance(centre);
    if (pointerInView)
        d = std::min(d, distance(pointer));
    return shown.width() * shown.height() / ((1.0 + d) * (1.0 + d));
}

} // namespace

void uploadEntries(QRhiResourceUpdateBatch *batch, QRhiTexture *texture, const QVector<QRhiTextureUploadEntry> &uploads)
{
    if (uploads.isEmpty())
        return;
    QRhiTextureUploadDescription description;
    description.setEntries(uploads.cbegin(), uploads.cend());
    batch->uploadTexture(texture, description);
}

QRhiShaderResourceBindings *textureBindings(QRhi *device, QRhiBuffer *uniformBuffer, QRhiTexture *texture,
                                            QRhiSampler *sampler)
{
    QRhiShaderResourceBindings *bindings = device->newShaderResourceBindings();
    bindings->setBindings(
        {QRhiShaderResourceBinding::uniformBufferWithDynamicOffset(
             0, QRhiShaderResourceBinding::VertexStage | QRhiShaderResourceBinding::FragmentStage, uniformBuffer, 96),
         QRhiShaderResourceBinding::sampledTexture(1, QRhiShaderResourceBinding::FragmentStage, texture, sampler)});
    bindings->create();
    return bindings;
}

void RhiViewport::pickMostUrgent(Frame &frame) const
{
    const QRectF view(0, 0, width(), height());
    double best = 0.0;
    for (const ClassifiedItem &entry : frame.items) {
        if (entry.kind != ClassifiedItem::Texture || !entry.item->isStillPicture())
            continue;
        const QRectF shown =
            entry.device.mapRect(QRectF(QPointF(0, 0), QSizeF(entry.item->tiers().sourceSize))).intersected(view);
        const double urgency = restoreUrgency(shown, frame.viewCentre, frame.pointer, frame.pointerInView);
        if (urgency > best) {
            best = urgency;
            frame.mostUrgent = entry.item;
        }
    }
}

int RhiViewport::displayLevelFor(double zoom, int levelCount)
{
    int level = 0;
    double factor = 1.0;
    while (level + 1 < levelCount && !(zoom > factor * 0.5)) {
        ++level;
        factor *= 0.5;
    }
    return level;
}

int RhiViewport::fittedLevelFor(QSize sourceSize, int displayLevel, int levelCount, int textureSizeLimit)
{
    const bool huge = sourceSize.width() > hugeSide || sourceSize.height() > hugeSide;
    int level = displayLevel;
    while (level + 1 < levelCount) {
        const QSize size = levelSize(sourceSize, level);
        const bool tooLong = std::max(size.width(), size.height()) > textureSizeLimit;
        const bool tooBig = huge && qint64(size.width()) * size.height() * 4 > hugeTextureBytes;
        if (!tooLong && !tooBig)
            break;
        ++level;
    }
    return level;
}

void RhiViewport::makeWaitingTails(const Frame &frame, MovableImageItem *item)
{
    // A zoom past the atlas's reach gives many pictures their textures in
    // one frame; the smaller levels of every picture of the frame still
    // waiting for its first texture are made together, on the view's
    // threads (and this one), and kept until its texture is made.
    std::vector<MovableImageItem *> waiting{item};
    for (const ClassifiedItem &entry : frame.items) {
        MovableImageItem *other = entry.item;
        if (entry.kind == ClassifiedItem::Texture && other != item && other != liveEditItem && other->isStillPicture()
            && other->tiers().tailDropped() && !itemTextures.contains(other))
            waiting.push_back(other);
    }
    std::vector<std::vector<QImage>> chains(waiting.size());
    std::vector<size_t> order(waiting.size());
    std::iota(order.begin(), order.end(), size_t(0));
    QtConcurrent::blockingMap(&tilePool, order, [&](size_t i) { chains[i] = waiting[i]->tiers().withTail(); });
    for (size_t i = 0; i < waiting.size(); ++i)
        waiting[i]->mutableTiers().installTail(std::move(chains[i]));
}

void RhiViewport::drawTexturePicture(Frame &frame, const ClassifiedItem &entry)
{
    MovableImageItem *item = entry.item;
    QRhi *device = rhi();
    const bool animated = item->isAnimated();
    const bool live = item == liveEditItem;
    auto existing = itemTextures.find(item);

    int displayLevel = 0;
    int textureLevel = 0;
    int neededLevel = 0; // the texture level the zoom asks for, before sharpening step by step
    bool drawTileGrid = false;
    // A picture being edited live is drawn from its own texture, made as
    // for any picture, and from the edit's blocks over it.
    if (!animated) {
        item->ensureMipChain();
        const int count = int(item->tiers().mipChain.size());
        const double zoom = std::abs(item->scale()) * frame.zoom;
        displayLevel = displayLevelFor(zoom, count);
        const int prefetchLevel = displayLevelFor(1.5 * zoom, count);
        textureLevel = displayLevel;
        if (frame.textureSizeLimit > 0)
            textureLevel = fittedLevelFor(item->tiers().sourceSize, displayLevel, count, frame.textureSizeLimit);
        drawTileGrid = textureLevel > displayLevel && item != edgePreviewItem && !live;
        neededLevel = textureLevel;
        // Sharpen one level per frame; going coarser is immediate. While an
        // edit runs the picture keeps the level it has.
        if (live && existing != itemTextures.end()) {
            textureLevel = existing->level;
        } else if (existing != itemTextures.end() && existing->level - 1 > textureLevel) {
            textureLevel = existing->level - 1;
            frame.pending = true;
        }

        SourceCache *cache = canvas ? canvas->sourceCache() : nullptr;
        if ((cache && cache->isActive()) || item->tiers().cold) {
            const QSize prefetch = levelSize(item->tiers().sourceSize, prefetchLevel);
            if (std::max(prefetch.width(), prefetch.height()) > SourceCache::residentMaxDim())
                item->lastUseMs = SourceCache::nowMs();
            // A cold picture is restored in the background; meanwhile it is
            // drawn from what it has. A finer texture already on the GPU
            // (made before the picture went cold) is kept rather than asking
            // for its dropped level again. Without a cache, reading the
            // dropped level below restores it on the spot.
            if (item->tiers().cold && cache) {
                const QRectF shown = entry.device.mapRect(QRectF(QPointF(0, 0), QSizeF(item->tiers().sourceSize)))
                                         .intersected(QRectF(0, 0, width(), height()));
                const double urgency = restoreUrgency(shown, frame.viewCentre, frame.pointer, frame.pointerInView);
                const int gpuLevel = existing != itemTextures.end() ? existing->level : -1;
                const bool gpuDropped = gpuLevel >= 0 && gpuLevel < item->tiers().coldLevels;
                if (textureLevel >= item->tiers().coldLevels) {
                    if (prefetchLevel < item->tiers().coldLevels && !(gpuDropped && gpuLevel <= prefetchLevel))
                        cache->requestRehydrate(item, urgency);
                } else {
                    if (gpuDropped && gpuLevel <= textureLevel) {
                        textureLevel = gpuLevel;
                    } else {
                        // The picture the user looks at does not wait for
                        // the rest of the frame to be recorded.
                        cache->requestRehydrate(item, urgency, item == frame.mostUrgent);
                        textureLevel = gpuDropped ? gpuLevel : item->tiers().coldLevels;
                    }
                    // The restore's completion asks for the next frame.
                    if (cache->isPending(item))
                        frame.restoreWaiting = true;
                }
            }
        }
    }

    // A texture too large for one frame goes up in bands while the picture's
    // last texture is drawn; a picture without one first gets the finest
    // level that goes up at once, and sharpens from there.
    bool banding = false;
    if (!animated && item != edgePreviewItem) {
        const qint64 atOnceBytes = 2 * pictureBandBytes;
        // A texture going up in parts is made for the level the zoom asks
        // for (one a cold picture still keeps): the levels between would
        // each go up whole for nothing.
        const int partsLevel = std::max(neededLevel, item->tiers().cold ? item->tiers().coldLevels : 0);
        if (existing == itemTextures.end()) {
            const int count = int(item->tiers().mipChain.size());
            int fitting = textureLevel;
            while (fitting + 1 < count && pictureTextureBytes(item, fitting) > atOnceBytes)
                ++fitting;
            if (fitting != textureLevel) {
                textureLevel = fitting;
                frame.pending = true;
            }
        } else if (!live && existing->level != textureLevel && pictureTextureBytes(item, textureLevel) > atOnceBytes) {
            banding = true;
            const int level = existing->level > partsLevel ? partsLevel : textureLevel;
            if (bandPictureTexture(frame, entry, level))
                existing = itemTextures.find(item);
            else if (levelsBeingPrepared(item))
                frame.restoreWaiting = true; // their completion asks for the next frame
            else
                frame.pending = true;
        } else {
            dropPictureBands(item);
        }
    }

    bool needed =
        !banding
        && (existing == itemTextures.end()
            || (animated ? existing->generation != item->frameGeneration() : existing->level != textureLevel));
    // While the edit runs the picture keeps the texture it has: what changes
    // comes in the edit's blocks (uploadLiveEdit).
    if (live && existing != itemTextures.end())
        needed = false;
    if (needed && !animated && existing == itemTextures.end() && adoptParkedTexture(item, textureLevel)) {
        existing = itemTextures.find(item);
        needed = false;
    }
    if (needed) {
        const QSize uploadSize =
            animated ? item->tiers().sourceSize : levelSize(item->tiers().sourceSize, textureLevel);
        const qint64 uploadBytes = qint64(uploadSize.width()) * uploadSize.height() * 4;
        const bool outgrown = !animated && !live && uploadBytes < outgrownTextureBytes && existing == itemTextures.end()
                              && atlas.entries.contains(item);
        const bool light = outgrown || uploadBytes < lightTextureBytes;
        const qint64 budget = outgrown ? outgrownUploadBudgetBytes : lightUploadBudgetBytes;
        const bool overBudget =
            light ? frame.lightUploadBytes + uploadBytes > budget : frame.heavyUploads >= 2;
        if (overBudget && item != prioritizedItem && item != frame.mostUrgent) {
            frame.pending = true;
        } else {
            if (existing != itemTextures.end()) {
                deleteAndClear(existing->texture);
                deleteAndClear(existing->bindings);
            }
            // A cold picture whose thumbnail holds its smaller levels has
            // let them go: they are made again here for the texture alone.
            if (!animated && item->tiers().tailDropped())
                makeWaitingTails(frame, item);
            std::vector<QImage> levels;
            if (!animated)
                levels = item->levelsFrom(textureLevel);
            QImage image = animated ? item->currentFrameImage() : levels.empty() ? QImage() : levels.front();
            // A still picture's texture carries every coarser level below the
            // one it was made for, sampled linearly between levels: drawn
            // smaller than its coarsest kept level, or between two levels,
            // it stays a filtered reduction instead of a sparse sampling.
            const bool mipmapped = !animated;
            QRhiTexture *texture = nullptr;
            if (!image.isNull()
                && !(frame.textureSizeLimit > 0
                     && (image.width() > frame.textureSizeLimit || image.height() > frame.textureSizeLimit))) {
                if (image.format() != QImage::Format_RGBA8888)
                    image.convertTo(QImage::Format_RGBA8888);
                texture = device->newTexture(QRhiTexture::RGBA8, image.size(), 1,
                                             mipmapped ? QRhiTexture::MipMapped : QRhiTexture::Flags());
                if (!texture->create())
                    deleteAndClear(texture);
            }
            if (!texture) {
                itemTextures.remove(item);
                existing = itemTextures.end();
            } else {
                if (mipmapped)
                    uploadEntries(frame.batch, texture, textureLevels(levels, image, device));
                else
                    frame.batch->uploadTexture(texture, image);
                // The upload holds the levels it needs; the picture need not.
                if (!animated)
                    item->dropTail();
                QRhiShaderResourceBindings *bindings =
                    textureBindings(device, uniformBuffer, texture, mipmapped ? tileSampler : sampler);
                existing = itemTextures.insert(
                    item, ItemTexEntry{texture, bindings, textureLevel, animated ? item->frameGeneration() : 0,
                                       animated ? 0 : item->tiers().displayImage.cacheKey()});
                ++pictureUploads;
                if (light)
                    frame.lightUploadBytes += uploadBytes;
                else
                    ++frame.heavyUploads;
                if (frame.timing) {
                    ++frame.texUploads;
                    frame.uploadBytes += qint64(image.width()) * image.height() * 4;
                }
            }
        }
    }

    const auto parts = banding ? pictureBands.find(item) : pictureBands.end();
    if (existing != itemTextures.end() && existing->bindings && parts != pictureBands.end()
        && parts->blocksLeft < int(parts->blockUp.size())) {
        drawBandedPicture(frame, entry, *existing, *parts);
    } else if (live && liveEditBindings && liveEditUpCount > 0) {
        drawInBlocks(frame, entry, existing != itemTextures.end() ? existing->bindings : nullptr, liveEditBindings,
                     liveEditTexture->pixelSize(), liveEditBlockUp, liveEditBlocksX);
    } else if (existing != itemTextures.end() && existing->bindings) {
        const int first = frame.vertexCount();
        const QRectF rect(QPointF(0, 0), QSizeF(item->tiers().sourceSize));
        if (item == edgePreviewItem) {
            const float uLeft = item->flippedH ? 1.f : 0.f;
            const float vTop = item->flippedV ? 1.f : 0.f;
            FrameGeometry::appendEdgePreviewQuads(frame.vertices, entry.device, rect.size(), edgePreviewRect, uLeft,
                                                  vTop, 1.f - uLeft, 1.f - vTop,
                                                  QSizeF(existing->texture->pixelSize()));
        } else {
            FrameGeometry::appendItemQuad(frame.vertices, entry.device, rect, item->flippedH, item->flippedV);
        }
        frame.addDraw(existing->bindings, entry.slot, first);
    } else if (!live && entry.slot == 0) {
        // No texture yet (the frame's uploads are spent): the picture's
        // thumbnail stands in until its texture is made.
        const auto thumbnail = atlas.entries.constFind(item);
        if (thumbnail != atlas.entries.constEnd()) {
            ClassifiedItem standIn = entry;
            standIn.kind = ClassifiedItem::Atlas;
            standIn.atlasEntry = &thumbnail.value();
            standIn.page = thumbnail->page;
            drawAtlasItem(frame, standIn);
            frame.closeAtlasBatch();
        }
    }

    if (drawTileGrid)
        drawTiles(frame, entry, displayLevel);
    else
        dropTiles(item);
}

bool RhiViewport::bandPictureTexture(Frame &frame, const ClassifiedItem &entry, int level)
{
    MovableImageItem *item = entry.item;
    QRhi *device = rhi();
    const qint64 pixelsKey = item->tiers().displayImage.cacheKey();
    auto bands = pictureBands.find(item);
    if (bands != pictureBands.end() && (bands->level != level || bands->pixelsKey != pixelsKey)) {
        freePictureBands(*bands);
        pictureBands.erase(bands);
        bands = pictureBands.end();
    }
    // Another picture's parts may have spent the frame's budget.
    if (frame.heavyUploads >= 2 || frame.bandBytesLeft <= 0)
        return false;
    if (bands == pictureBands.end()) {
        std::vector<QImage> levels;
        if (!takePreparedLevels(frame, item, level, pixelsKey, levels))
            return false;
        const QSize size = levels.front().size();
        QRhiTexture *texture = device->newTexture(QRhiTexture::RGBA8, size, 1, QRhiTexture::MipMapped);
        if (!texture->create()) {
            delete texture;
            return false;
        }
        PictureBands made;
        made.texture = texture;
        made.level = level;
        made.pixelsKey = pixelsKey;
        made.levels = std::move(levels);
        made.blocksX = (size.width() + pictureBlockSide - 1) / pictureBlockSide;
        made.blocksY = (size.height() + pictureBlockSide - 1) / pictureBlockSide;
        made.blockUp.assign(size_t(made.blocksX) * size_t(made.blocksY), 0);
        made.blocksLeft = int(made.blockUp.size());
        bands = pictureBands.insert(item, std::move(made));
    }

    QVector<QRhiTextureUploadEntry> entries;
    qint64 left = frame.bandBytesLeft;
    if (bands->blocksLeft > 0) {
        // The finest level in blocks, those the view shows first, nearest
        // to its middle first: where the picture is seen it sharpens within
        // a few frames.
        const QImage &source = bands->levels.front();
        const QSize size = item->tiers().sourceSize;
        QRectF seen = entry.device.inverted().mapRect(QRectF(0, 0, frame.pixelSize.width(), frame.pixelSize.height()));
        if (item->flippedH)
            seen.moveLeft(size.width() - (seen.x() + seen.width()));
        if (item->flippedV)
            seen.moveTop(size.height() - (seen.y() + seen.height()));
        // In the texture's texels.
        const double sx = double(source.width()) / std::max(1, size.width());
        const double sy = double(source.height()) / std::max(1, size.height());
        seen = QRectF(seen.x() * sx, seen.y() * sy, seen.width() * sx, seen.height() * sy);
        const QPointF middle = seen.center();
        std::vector<std::pair<double, int>> order;
        order.reserve(size_t(bands->blocksLeft));
        for (int index = 0; index < int(bands->blockUp.size()); ++index) {
            if (bands->blockUp[size_t(index)])
                continue;
            const QRectF block((index % bands->blocksX) * pictureBlockSide, (index / bands->blocksX) * pictureBlockSide,
                               pictureBlockSide, pictureBlockSide);
            const QPointF d = block.center() - middle;
            // Blocks out of sight come after every block in it.
            const double rank = (block.intersects(seen) ? 0.0 : 1e18) + d.x() * d.x() + d.y() * d.y();
            order.emplace_back(rank, index);
        }
        std::sort(order.begin(), order.end());
        for (const auto &[rank, index] : order) {
            if (left <= 0)
                break;
            const QRect block = QRect((index % bands->blocksX) * pictureBlockSide,
                                      (index / bands->blocksX) * pictureBlockSide, pictureBlockSide, pictureBlockSide)
                                    .intersected(source.rect());
            // A copy of the block's own: the device copies the whole rows of
            // a part of a larger image.
            const QImage pixels = source.copy(block);
            QRhiTextureSubresourceUploadDescription part(pixels);
            part.setDestinationTopLeft(block.topLeft());
            entries.append(QRhiTextureUploadEntry(0, 0, part));
            frame.uploadSources.push_back(pixels);
            left -= pixels.sizeInBytes();
            bands->blockUp[size_t(index)] = 1;
            --bands->blocksLeft;
        }
    }
    // Then the smaller levels, rows of one level after another.
    while (left > 0 && bands->blocksLeft == 0 && bands->nextLevel < bands->levels.size()) {
        const QImage &source = bands->levels[bands->nextLevel];
        const qsizetype rowBytes = source.bytesPerLine();
        const int rows =
            int(std::clamp<qint64>(left / std::max<qsizetype>(1, rowBytes), 1, source.height() - bands->nextRow));
        // The rows as an image of their own, sharing the level's memory: the
        // device copies only what it is given.
        const QImage band(source.constScanLine(bands->nextRow), source.width(), rows, rowBytes, source.format());
        QRhiTextureSubresourceUploadDescription part(band);
        part.setDestinationTopLeft(QPoint(0, bands->nextRow));
        entries.append(QRhiTextureUploadEntry(0, int(bands->nextLevel), part));
        frame.uploadSources.push_back(source);
        left -= qint64(rows) * rowBytes;
        bands->nextRow += rows;
        if (bands->nextRow >= source.height()) {
            ++bands->nextLevel;
            bands->nextRow = 0;
        }
    }
    uploadEntries(frame.batch, bands->texture, entries);
    ++frame.heavyUploads;
    if (frame.timing) {
        ++frame.texUploads;
        frame.uploadBytes += frame.bandBytesLeft - std::max<qint64>(0, left);
    }
    frame.bandBytesLeft = left;
    if (bands->blocksLeft > 0 || bands->nextLevel < bands->levels.size())
        return false;

    // Whole: it becomes the picture's texture.
    const auto existing = itemTextures.find(item);
    if (existing != itemTextures.end()) {
        deleteAndClear(existing->texture);
        deleteAndClear(existing->bindings);
    }
    QRhiShaderResourceBindings *bindings = textureBindings(device, uniformBuffer, bands->texture, tileSampler);
    itemTextures.insert(item, ItemTexEntry{bands->texture, bindings, level, 0, pixelsKey});
    bands->texture = nullptr; // the picture's now
    freePictureBands(*bands);
    pictureBands.erase(bands);
    ++pictureUploads;
    return true;
}

void RhiViewport::freePictureBands(PictureBands &bands)
{
    deleteAndClear(bands.partial);
    deleteAndClear(bands.texture);
}

void RhiViewport::drawBandedPicture(Frame &frame, const ClassifiedItem &entry, const ItemTexEntry &last,
                                    PictureBands &bands)
{
    // Its finest level alone: the smaller ones are not up yet.
    if (!bands.partial)
        bands.partial = textureBindings(rhi(), uniformBuffer, bands.texture, sampler);
    drawInBlocks(frame, entry, last.bindings, bands.partial, bands.texture->pixelSize(), bands.blockUp, bands.blocksX);
}

void RhiViewport::drawInBlocks(Frame &frame, const ClassifiedItem &entry, QRhiShaderResourceBindings *last,
                               QRhiShaderResourceBindings *up, QSize texels, const std::vector<char> &blockUp,
                               int blocksX)
{
    MovableImageItem *item = entry.item;
    const QSizeF size(item->tiers().sourceSize);
    if (blocksX <= 0)
        return;
    // The blocks in the picture's own pixels.
    const double bw = pictureBlockSide * size.width() / std::max(1, texels.width());
    const double bh = pictureBlockSide * size.height() / std::max(1, texels.height());
    QRectF seen = entry.device.inverted().mapRect(QRectF(0, 0, frame.pixelSize.width(), frame.pixelSize.height()));
    if (item->flippedH)
        seen.moveLeft(size.width() - (seen.x() + seen.width()));
    if (item->flippedV)
        seen.moveTop(size.height() - (seen.y() + seen.height()));
    // Blocks not up yet from the last texture, then those up from the new
    // one: one draw each, neither drawn over the other.
    for (const bool isUp : {false, true}) {
        QRhiShaderResourceBindings *bindings = isUp ? up : last;
        if (!bindings)
            continue;
        const int first = frame.vertexCount();
        for (int index = 0; index < int(blockUp.size()); ++index) {
            if (bool(blockUp[size_t(index)]) != isUp)
                continue;
            const QRectF part =
                QRectF((index % blocksX) * bw, (index / blocksX) * bh, bw, bh).intersected(QRectF(QPointF(0, 0), size));
            if (!part.intersects(seen))
                continue;
            FrameGeometry::appendItemPart(frame.vertices, entry.device, size, part, item->flippedH, item->flippedV);
        }
        frame.addDraw(bindings, entry.slot, first);
    }
}

bool RhiViewport::takePreparedLevels(const Frame &frame, MovableImageItem *item, int level, qint64 pixelsKey,
                                     std::vector<QImage> &levels)
{
    auto preparing = levelsInPreparation.find(item);
    if (preparing != levelsInPreparation.end()
        && (preparing->level != level || preparing->pixelsKey != pixelsKey)) {
        levelsInPreparation.erase(preparing);
        preparing = levelsInPreparation.end();
    }
    if (preparing != levelsInPreparation.end()) {
        if (!preparing->prepared->ready.load(std::memory_order_acquire))
            return false;
        levels = std::move(preparing->prepared->levels);
        levelsInPreparation.erase(preparing);
        return !levels.empty();
    }

    // The picture's own levels are shared, not copied; a dropped tail is
    // made again here (its levels are small).
    if (item->tiers().tailDropped())
        makeWaitingTails(frame, item);
    std::vector<QImage> chain = item->levelsFrom(level);
    const QImage first = chain.empty() ? QImage() : chain.front();
    if (first.isNull()
        || (frame.textureSizeLimit > 0
            && (first.width() > frame.textureSizeLimit || first.height() > frame.textureSizeLimit)))
        return false;
    auto prepared = std::make_shared<PreparedLevels>();
    levelsInPreparation.insert(item, LevelsInPreparation{level, pixelsKey, prepared});
    tilePool.start([this, prepared, chain = std::move(chain), sizes = textureLevelSizes(rhi(), first.size())] {
        QImage image = chain.front();
        if (image.format() != QImage::Format_RGBA8888)
            image.convertTo(QImage::Format_RGBA8888);
        prepared->levels = textureLevelImages(chain, image, sizes);
        prepared->ready.store(true, std::memory_order_release);
        QMetaObject::invokeMethod(
            this, [this] { update(); }, Qt::QueuedConnection);
    });
    // The job holds the levels it needs; the picture need not.
    item->dropTail();
    return false;
}

bool RhiViewport::levelsBeingPrepared(const MovableImageItem *item) const
{
    const auto preparing = levelsInPreparation.constFind(const_cast<MovableImageItem *>(item));
    return preparing != levelsInPreparation.constEnd() && !preparing->prepared->ready.load(std::memory_order_acquire);
}

void RhiViewport::dropPictureBands(MovableImageItem *item)
{
    levelsInPreparation.remove(item);
    const auto bands = pictureBands.find(item);
    if (bands == pictureBands.end())
        return;
    freePictureBands(*bands);
    pictureBands.erase(bands);
}

bool RhiViewport::takeTileResult(MovableImageItem *item, quint32 key, TileCutResult &result)
{
    const QMutexLocker lock(&tileMutex);
    const auto found = tileCutResults.find({item->itemSerial(), key});
    if (found == tileCutResults.end())
        return false;
    result = std::move(found.value());
    tileCutResults.erase(found);
    return true;
}

void RhiViewport::takeTileResults(MovableImageItem *item, const QSet<quint32> &keep, bool keepAny)
{
    const quint64 serial = item->itemSerial();
    const QMutexLocker lock(&tileMutex);
    for (auto it = tileCutResults.begin(); it != tileCutResults.end();) {
        if (it.key().first == serial && !(keepAny && keep.contains(it.key().second)))
            it = tileCutResults.erase(it);
        else
            ++it;
    }
}

void RhiViewport::dropTiles(MovableImageItem *item)
{
    const auto tiled = tiledItems.find(item);
    const bool hadTiles = tiled != tiledItems.end();
    if (hadTiles) {
        freeTileEntry(*tiled);
        tiledItems.erase(tiled);
    }
    const bool hadCuts = tileCutsInFlight.remove(item) > 0;
    if (!hadTiles && !hadCuts)
        return;
    takeTileResults(item, {}, false);
    // Cuts still running for the item are no longer wanted: their results
    // are freed as they arrive instead of waiting for a frame that asks.
    const QMutexLocker lock(&tileMutex);
    tileCutSerials.remove(item->itemSerial());
}

void RhiViewport::releaseUndrawnDetail(const Frame &frame)
{
    QSet<const MovableImageItem *> drawn;
    drawn.reserve(qsizetype(frame.items.size()));
    for (const ClassifiedItem &entry : frame.items) {
        if (entry.kind == ClassifiedItem::Texture || entry.kind == ClassifiedItem::Vector)
            drawn.insert(entry.item);
    }

    // Tiles live only while they are drawn (a visible picture drops the ones
    // that left the view itself); so do cuts still wanted for them.
    std::vector<MovableImageItem *> leaving;
    for (auto it = tiledItems.cbegin(); it != tiledItems.cend(); ++it) {
        if (!drawn.contains(it.key()))
            leaving.push_back(it.key());
    }
    for (auto it = tileCutsInFlight.cbegin(); it != tileCutsInFlight.cend(); ++it) {
        if (!drawn.contains(it.key()) && !tiledItems.contains(it.key()))
            leaving.push_back(it.key());
    }
    for (MovableImageItem *item : leaving)
        dropTiles(item);
    // A raster going up for an item no longer drawn is not finished.
    for (auto it = bandedUploads.begin(); it != bandedUploads.end();) {
        if (drawn.contains(it.key())) {
            ++it;
            continue;
        }
        deleteAndClear(it->texture);
        it = bandedUploads.erase(it);
    }
    for (auto it = pictureBands.begin(); it != pictureBands.end();) {
        if (drawn.contains(it.key())) {
            ++it;
            continue;
        }
        freePictureBands(*it);
        it = pictureBands.erase(it);
    }
    for (auto it = levelsInPreparation.begin(); it != levelsInPreparation.end();) {
        if (drawn.contains(it.key()))
            ++it;
        else
            it = levelsInPreparation.erase(it);
    }

    // While the source cache looks after the pictures' memory, a texture
    // finer than the level the picture keeps when it is cold goes too: over
    // thousands of pictures those textures would hold as much as the pixels
    // the cache drops. A cold picture's texture of a dropped level always
    // goes. A picture coming back is drawn from its thumbnail until its
    // texture is made again.
    const SourceCache *cache = canvas ? canvas->sourceCache() : nullptr;
    const bool cacheActive = cache && cache->isActive();
    for (auto it = itemTextures.begin(); it != itemTextures.end();) {
        const QRhiTexture *texture = it->texture;
        const MovableImageItem *item = it.key();
        const bool large =
            texture && qint64(texture->pixelSize().width()) * texture->pixelSize().height() * 4 >= releasedTextureBytes;
        bool finerThanFloor = false;
        if (texture && (cacheActive || item->tiers().cold) && item->isStillPicture() && it->generation == 0) {
            const int floor = item->tiers().cold ? item->tiers().coldLevels : SourceCache::floorLevelFor(item);
            finerThanFloor = it->level < floor;
        }
        if ((large || finerThanFloor) && item != liveEditItem && !drawn.contains(item)) {
            deleteAndClear(it->texture);
            deleteAndClear(it->bindings);
            it = itemTextures.erase(it);
        } else {
            ++it;
        }
    }
}

void RhiViewport::drawTiles(Frame &frame, const ClassifiedItem &entry, int displayLevel)
{
    MovableImageItem *item = entry.item;
    QRhi *device = rhi();
    const QSize size = item->tiers().sourceSize;
    if (size.width() < 1 || size.height() < 1)
        return;
    TiledItemEntry &tiled = tiledItems[item];
    if (tiled.sourceSize != size || tiled.contentVersion != item->contentVersion) {
        freeTileEntry(tiled);
        tiled.sourceSize = size;
        tiled.contentVersion = item->contentVersion;
    }

    QRectF region = entry.device.inverted().mapRect(QRectF(0, 0, frame.pixelSize.width(), frame.pixelSize.height()));
    if (item->flippedH)
        region.moveLeft(size.width() - (region.x() + region.width()));
    if (item->flippedV)
        region.moveTop(size.height() - (region.y() + region.height()));
    const int maxTx = (size.width() - 1) >> tileShift;
    const int maxTy = (size.height() - 1) >> tileShift;
    const auto tileIndex = [](double coordinate, int maxIndex) {
        return std::clamp(int(std::floor(coordinate / tileSide)), 0, maxIndex);
    };
    const int tx0 = tileIndex(region.x(), maxTx);
    const int ty0 = tileIndex(region.y(), maxTy);
    const int tx1 = tileIndex(region.x() + region.width() - 1, maxTx);
    const int ty1 = tileIndex(region.y() + region.height() - 1, maxTy);

    for (size_t i = 0; i < tiled.tiles.size();) {
        ItemTile &tile = tiled.tiles[i];
        if (tile.tileX < tx0 || tile.tileX > tx1 || tile.tileY < ty0 || tile.tileY > ty1) {
            deleteAndClear(tile.texture);
            deleteAndClear(tile.bindings);
            tile = tiled.tiles.back();
            tiled.tiles.pop_back();
        } else {
            ++i;
        }
    }

    QSet<quint32> *inFlight = nullptr;
    if (frame.vulkan) {
        auto found = tileCutsInFlight.find(item);
        if (found != tileCutsInFlight.end()) {
            for (auto key = found->begin(); key != found->end();) {
                const int tx = int(*key & 0xffffu);
                const int ty = int(*key >> 16);
                if (tx < tx0 || tx > tx1 || ty < ty0 || ty > ty1)
                    key = found->erase(key);
                else
                    ++key;
            }
            takeTileResults(item, *found, !found->isEmpty());
            if (found->isEmpty())
                tileCutsInFlight.erase(found);
            else
                inFlight = &found.value();
        } else {
            takeTileResults(item, {}, false);
        }
    }
    const auto isPending = [&](quint32 key) { return inFlight && inFlight->contains(key); };
    const auto forgetKey = [&](quint32 key) {
        if (!inFlight)
            return;
        inFlight->remove(key);
        if (inFlight->isEmpty()) {
            tileCutsInFlight.remove(item);
            inFlight = nullptr;
        }
    };
    // False when no cut started: the levels cannot be made at all.
    const auto submit = [&](quint32 key, int x0, int y0, int tw, int th, int first, int last) {
        if (!submitTileCut(item, item->contentVersion, key, x0, y0, tw, th, first, last))
            return false;
        if (!inFlight)
            inFlight = &tileCutsInFlight[item];
        inFlight->insert(key);
        return true;
    };
    const auto matches = [&](const TileCutResult &result) {
        return result.contentVersion == item->contentVersion && result.sourceSize == size;
    };
    const auto countTileUpload = [&](qint64 bytes) {
        frame.heavyUploads = 2;
        if (frame.timing) {
            ++frame.tileUploads;
            frame.uploadBytes += bytes;
        }
    };
    const auto drawTile = [&](const ItemTile &tile, int x0, int y0, int tw, int th) {
        double left = x0, top = y0;
        if (item->flippedH)
            left = size.width() - (x0 + tw);
        if (item->flippedV)
            top = size.height() - (y0 + th);
        const int first = frame.vertexCount();
        FrameGeometry::appendItemQuad(frame.vertices, entry.device, QRectF(left, top, tw, th), item->flippedH,
                                      item->flippedV);
        frame.addDraw(tile.bindings, entry.slot, first);
    };

    for (int ty = ty0; ty <= ty1; ++ty) {
        for (int tx = tx0; tx <= tx1; ++tx) {
            const int x0 = tx * tileSide;
            const int y0 = ty * tileSide;
            const int tw = std::min(tileSide, size.width() - x0);
            const int th = std::min(tileSide, size.height() - y0);
            if (tw < 1 || th < 1)
                continue;
            const int coarsest = coarsestTileLevel(tw, th);
            const int neededLevel = std::min(displayLevel, coarsest);
            const quint32 key = quint32(tx) | (quint32(ty) << 16);
            const auto found = std::find_if(tiled.tiles.begin(), tiled.tiles.end(), [tx, ty](const ItemTile &tile) {
                return tile.tileX == tx && tile.tileY == ty;
            });

            if (found != tiled.tiles.end()) {
                ItemTile &tile = *found;
                // The finer levels have no pixels to come from: asking in
                // every frame would only spin.
                bool unavailable = false;
                if (tile.firstLevel > neededLevel) {
                    if (frame.vulkan) {
                        TileCutResult result;
                        if (isPending(key)) {
                            if (frame.heavyUploads <= 1 && takeTileResult(item, key, result)) {
                                forgetKey(key);
                                if (matches(result)) {
                                    qint64 bytes = 0;
                                    uploadEntries(frame.batch, tile.texture, resultUploads(result, bytes));
                                    tile.firstLevel = std::min(tile.firstLevel, result.firstLevel);
                                    countTileUpload(bytes);
                                }
                            }
                        } else {
                            unavailable = !submit(key, x0, y0, tw, th, neededLevel, tile.firstLevel - 1);
                        }
                    } else if (frame.heavyUploads <= 1) {
                        QVector<QRhiTextureUploadEntry> uploads;
                        qint64 bytes = 0;
                        const int made =
                            cutLevelsInFrame(item, x0, y0, tw, th, neededLevel, tile.firstLevel - 1, uploads, bytes);
                        if (!uploads.isEmpty()) {
                            uploadEntries(frame.batch, tile.texture, uploads);
                            tile.firstLevel = made;
                            countTileUpload(bytes);
                        }
                        unavailable = made > neededLevel;
                    } else {
                        frame.pending = true;
                    }
                }
                if (tile.firstLevel <= neededLevel)
                    drawTile(tile, x0, y0, tw, th);
                else if (!unavailable)
                    frame.pending = true;
                continue;
            }

            // No tile yet.
            const bool sizeAllowed = frame.textureSizeLimit < 1 || frame.textureSizeLimit >= std::max(tw, th);
            const auto newTile = [&](int firstLevel) {
                QRhiTexture *texture = device->newTexture(QRhiTexture::RGBA8, QSize(tw, th), 1, QRhiTexture::MipMapped);
                if (!texture->create()) {
                    delete texture;
                    return static_cast<ItemTile *>(nullptr);
                }
                QRhiShaderResourceBindings *bindings = textureBindings(device, uniformBuffer, texture, tileSampler);
                tiled.tiles.push_back(ItemTile{texture, bindings, tx, ty, firstLevel});
                return &tiled.tiles.back();
            };
            if (frame.vulkan) {
                if (!isPending(key)) {
                    if (submit(key, x0, y0, tw, th, neededLevel, coarsest))
                        frame.pending = true;
                    continue;
                }
                TileCutResult result;
                if (frame.heavyUploads > 1 || !takeTileResult(item, key, result)) {
                    frame.pending = true;
                    continue;
                }
                forgetKey(key);
                ItemTile *tile = nullptr;
                if (matches(result) && !result.levels.empty() && sizeAllowed)
                    tile = newTile(result.firstLevel);
                if (!tile) {
                    frame.pending = true;
                    continue;
                }
                qint64 bytes = 0;
                uploadEntries(frame.batch, tile->texture, resultUploads(result, bytes));
                countTileUpload(bytes);
                if (tile->firstLevel <= neededLevel)
                    drawTile(*tile, x0, y0, tw, th);
                else
                    frame.pending = true;
            } else {
                if (!sizeAllowed)
                    continue; // the device can never hold it: asking again would spin
                if (frame.heavyUploads > 1) {
                    frame.pending = true;
                    continue;
                }
                QVector<QRhiTextureUploadEntry> uploads;
                qint64 bytes = 0;
                const int made = cutLevelsInFrame(item, x0, y0, tw, th, neededLevel, coarsest, uploads, bytes);
                if (uploads.isEmpty())
                    continue; // no level has pixels: no tile, and no reason to ask again at once
                ItemTile *tile = newTile(made);
                if (!tile) {
                    frame.pending = true;
                    continue;
                }
                uploadEntries(frame.batch, tile->texture, uploads);
                countTileUpload(bytes);
                if (made <= neededLevel)
                    drawTile(*tile, x0, y0, tw, th);
            }
        }
    }
}
