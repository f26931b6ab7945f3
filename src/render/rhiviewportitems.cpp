// How the rest of the program tells the GPU view about items and edits: item
// registration, the background cutting of tiles of huge pictures, live pixel
// edits, and the state that the overlays read.
#include "render/rhiviewport.h"

#include "imaging/mipchain.h"
#include "items/movableimageitem.h"
#include "render/rhiframe.h"
#include "render/rhiincludes.h"

#include <QMetaObject>
#include <QMutexLocker>

#include <algorithm>

namespace {

// One tile of the given levels from the copied chain. Levels the chain lacks,
// or that are too small for the tile (at the picture's right and bottom
// edges), are stretched from the clamped rectangle of the nearest level.
// A level with no pixels to come from (a restore that failed) ends the cut:
// the result then starts at the finest level really made, so no level is
// stored empty. Returns that first level.
int cutTileLevels(const std::vector<QImage> &chain, int x, int y, int w, int h, int firstLevel, int lastLevel,
                  std::vector<QImage> &levels)
{
    const int lastAvailable = int(chain.size()) - 1;
    int first = lastLevel + 1;
    for (int i = lastLevel; i >= firstLevel; --i) {
        const int shift = i & 31;
        const int tw = std::max(1, w >> shift);
        const int th = std::max(1, h >> shift);
        const int lx = x >> shift;
        const int ly = y >> shift;
        QImage tile;
        if (i < int(chain.size()) && !chain[size_t(i)].isNull() && chain[size_t(i)].width() >= lx + tw
            && chain[size_t(i)].height() >= ly + th) {
            tile = chain[size_t(i)].copy(lx, ly, tw, th);
        } else {
            const int t = std::min(i, lastAvailable);
            const QImage &source = chain[size_t(t)];
            if (source.isNull())
                break;
            const int ts = t & 31;
            const int left = std::min(x >> ts, source.width() - 1);
            const int top = std::min(y >> ts, source.height() - 1);
            const int width = std::min(source.width() - left, std::max(1, w >> ts));
            const int height = std::min(source.height() - top, std::max(1, h >> ts));
            tile =
                source.copy(left, top, width, height).scaled(tw, th, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        }
        if (tile.isNull())
            break;
        if (tile.format() != QImage::Format_RGBA8888)
            tile.convertTo(QImage::Format_RGBA8888);
        levels.push_back(std::move(tile));
        first = i;
    }
    std::reverse(levels.begin(), levels.end());
    return first;
}

} // namespace

void RhiViewport::addItem(MovableImageItem *item)
{
    if (!item)
        return;
    // Animations change their frame, and vector items their raster scale, so
    // neither can live in a thumbnail.
    if (!item->isStillPicture())
        return;
    atlas.addItem(item);
    // The atlas makes the thumbnail from the picture's floor level (or a
    // level still longer than the thumbnail), never from the smaller levels
    // it then holds reductions of: a cold picture lets those go now, and its
    // own texture makes them again from its floor when it needs them.
    if (atlas.entries.contains(item)
        || std::find(atlas.pending.cbegin(), atlas.pending.cend(), item) != atlas.pending.cend()) {
        static_assert(RhiRenderer::defaultThumbnailSide == MipChain::thumbnailHeldSide,
                      "a reduced decode leaves out the levels the thumbnails hold");
        item->setTailHeldUpTo(atlas.thumbnailSide);
        item->dropTail();
    }
}

void RhiViewport::removeItem(MovableImageItem *item)
{
    if (!item)
        return;
    atlas.removeItem(item);
    item->setTailHeldUpTo(0);
    const auto texture = itemTextures.find(item);
    if (texture != itemTextures.end()) {
        parkTexture(item, *texture);
        deleteAndClear(texture->texture);
        deleteAndClear(texture->bindings);
        itemTextures.erase(texture);
    }
    const auto banded = bandedUploads.find(item);
    if (banded != bandedUploads.end()) {
        deleteAndClear(banded->texture);
        bandedUploads.erase(banded);
    }
    dropPictureBands(item);
    const auto tiled = tiledItems.find(item);
    if (tiled != tiledItems.end()) {
        freeTileEntry(*tiled);
        tiledItems.erase(tiled);
    }
    tileCutsInFlight.remove(item);
    {
        const QMutexLocker lock(&tileMutex);
        const quint64 serial = item->itemSerial();
        tileCutSerials.remove(serial);
        for (auto it = tileCutResults.begin(); it != tileCutResults.end();) {
            if (it.key().first == serial)
                it = tileCutResults.erase(it);
            else
                ++it;
        }
    }
    textAsTexture.remove(item);
    if (edgePreviewItem == item) {
        edgePreviewItem = nullptr;
        edgePreviewRect = QRectF(0, 0, 0, 0);
    }
    if (prioritizedItem == item)
        prioritizedItem = nullptr;
    spawnPulses.erase(std::remove_if(spawnPulses.begin(), spawnPulses.end(),
                                     [item](const SpawnPulse &pulse) { return pulse.item == item; }),
                      spawnPulses.end());
}

void RhiViewport::freeTileEntry(TiledItemEntry &entry)
{
    for (ItemTile &tile : entry.tiles) {
        deleteAndClear(tile.texture);
        deleteAndClear(tile.bindings);
    }
    entry.tiles.clear();
}

bool RhiViewport::submitTileCut(MovableImageItem *item, int contentVersion, quint32 tileKey, int x, int y, int w, int h,
                                int firstLevel, int lastLevel)
{
    if (!item)
        return false;
    // Reading a dropped level of a cold picture restores them all, once; a
    // dropped tail is made again for the cut alone.
    std::vector<QImage> chain = item->levelsFrom(0);
    const int length = int(chain.size());
    // Without a level there is nothing to cut nor to stretch from.
    if (chain.empty() || chain.back().isNull())
        return false;
    // Levels whose pixels could not be restored are not cut; nothing is left
    // when every asked level is one of them.
    while (firstLevel <= lastLevel && firstLevel < length && chain[size_t(firstLevel)].isNull())
        ++firstLevel;
    if (firstLevel > lastLevel)
        return false;

    const quint64 serial = item->itemSerial();
    const QSize sourceSize = item->tiers().sourceSize;
    {
        const QMutexLocker lock(&tileMutex);
        tileCutSerials.insert(serial);
    }
    tilePool.start([this, chain = std::move(chain), x, y, w, h, firstLevel, lastLevel, contentVersion, sourceSize,
                    serial, tileKey]() {
        TileCutResult result;
        result.contentVersion = contentVersion;
        result.sourceSize = sourceSize;
        result.firstLevel = cutTileLevels(chain, x, y, w, h, firstLevel, lastLevel, result.levels);
        {
            const QMutexLocker lock(&tileMutex);
            // The item left the view while the cut ran: its pixels go now.
            if (!tileCutSerials.contains(serial))
                return;
            tileCutResults.insert({serial, tileKey}, std::move(result));
        }
        // The destructor waits for every job, so the view is alive here; the
        // queued call runs on the GUI thread, and not at all once it is gone.
        QMetaObject::invokeMethod(
            this, [this] { update(); }, Qt::QueuedConnection);
    });
    return true;
}

void RhiViewport::beginItemLiveEdit(MovableImageItem *item, const QImage &image)
{
    freeLiveEditTexture();
    liveEditItem = item;
    liveEditImage = image;
    liveEditDirtyRects.clear();
    update();
}

void RhiViewport::updateItemLiveRegion(const QImage &image, const QRect &rect)
{
    if (!liveEditItem)
        return;
    liveEditImage = image;
    if (rect.left() <= rect.right() && rect.top() <= rect.bottom())
        liveEditDirtyRects.push_back(rect);
    update();
}

void RhiViewport::endItemLiveEdit()
{
    freeLiveEditTexture();
    liveEditItem = nullptr;
    liveEditImage = QImage();
    liveEditDirtyRects.clear();
}

void RhiViewport::freeLiveEditTexture()
{
    deleteAndClear(liveEditBindings);
    deleteAndClear(liveEditTexture);
    liveEditBlockUp.clear();
    liveEditBlocksX = 0;
    liveEditUpCount = 0;
}

void RhiViewport::uploadLiveEdit(Frame &frame)
{
    if (!liveEditItem || liveEditImage.isNull() || liveEditDirtyRects.empty())
        return;
    const QImage &image = liveEditImage;
    QRhi *device = rhi();
    if (!liveEditTexture) {
        // Without a texture of the picture's size (the device's limit) the
        // edit shows at its end; the changes wait till then.
        if (frame.textureSizeLimit > 0
            && (image.width() > frame.textureSizeLimit || image.height() > frame.textureSizeLimit))
            return;
        QRhiTexture *texture = device->newTexture(QRhiTexture::RGBA8, image.size(), 1, {});
        if (!texture->create()) {
            delete texture;
            return;
        }
        liveEditTexture = texture;
        liveEditBindings = textureBindings(device, uniformBuffer, texture, sampler);
        liveEditBlocksX = (image.width() + pictureBlockSide - 1) / pictureBlockSide;
        const int blocksY = (image.height() + pictureBlockSide - 1) / pictureBlockSide;
        liveEditBlockUp.assign(size_t(liveEditBlocksX) * size_t(blocksY), 0);
        liveEditUpCount = 0;
    }

    // A block goes up whole the first time (the texture holds nothing of it
    // before), with a pixel around it, which linear filtering at its edges
    // reads; after that only what changed in it. Within the frame's budget:
    // what is left goes up in the next frames.
    QVector<QRhiTextureUploadEntry> entries;
    qint64 left = frame.bandBytesLeft;
    std::vector<QRect> later;
    const QRect whole = image.rect();
    const auto upload = [&](const QRect &part) {
        // A copy of the part's own: the device copies the whole rows of a
        // part of a larger image.
        QImage pixels = image.copy(part);
        if (pixels.format() != QImage::Format_RGBA8888)
            pixels.convertTo(QImage::Format_RGBA8888);
        QRhiTextureSubresourceUploadDescription description(pixels);
        description.setDestinationTopLeft(part.topLeft());
        entries.append(QRhiTextureUploadEntry(0, 0, description));
        frame.uploadSources.push_back(pixels);
        left -= pixels.sizeInBytes();
    };
    for (const QRect &dirty : std::as_const(liveEditDirtyRects)) {
        const QRect changed = dirty.intersected(whole);
        if (changed.isEmpty())
            continue;
        const int bx0 = changed.left() / pictureBlockSide;
        const int bx1 = changed.right() / pictureBlockSide;
        const int by0 = changed.top() / pictureBlockSide;
        const int by1 = changed.bottom() / pictureBlockSide;
        for (int by = by0; by <= by1; ++by) {
            for (int bx = bx0; bx <= bx1; ++bx) {
                const QRect block =
                    QRect(bx * pictureBlockSide, by * pictureBlockSide, pictureBlockSide, pictureBlockSide)
                        .intersected(whole);
                const QRect piece = changed.intersected(block);
                if (left <= 0) {
                    later.push_back(piece);
                    continue;
                }
                char &up = liveEditBlockUp[size_t(by) * size_t(liveEditBlocksX) + size_t(bx)];
                if (up) {
                    upload(piece);
                } else {
                    upload(block.adjusted(-1, -1, 1, 1).intersected(whole));
                    up = 1;
                    ++liveEditUpCount;
                }
            }
        }
    }
    liveEditDirtyRects = std::move(later);
    if (!liveEditDirtyRects.empty())
        frame.pending = true;
    if (!entries.isEmpty()) {
        uploadEntries(frame.batch, liveEditTexture, entries);
        if (frame.timing) {
            ++frame.texUploads;
            frame.uploadBytes += frame.bandBytesLeft - std::max<qint64>(0, left);
        }
    }
    frame.bandBytesLeft = left;
}

void RhiViewport::setEdgePreview(MovableImageItem *item, const QRectF &rect)
{
    edgePreviewItem = item;
    edgePreviewRect = item ? rect : QRectF(0, 0, 0, 0);
    update();
}

void RhiViewport::triggerSpawnPulse(const std::vector<MovableImageItem *> &items)
{
    if (items.empty())
        return;
    if (!pulseClock.isValid())
        pulseClock.start();
    const qint64 now = pulseClock.elapsed();
    for (MovableImageItem *item : items) {
        if (item)
            spawnPulses.push_back(SpawnPulse{item, now});
    }
    update();
}

void RhiViewport::prioritizeNextUpload(MovableImageItem *item)
{
    prioritizedItem = item;
    update();
}

int RhiViewport::textureLevelOf(const MovableImageItem *item) const
{
    const auto found = itemTextures.constFind(const_cast<MovableImageItem *>(item));
    return found != itemTextures.constEnd() && found->texture ? found->level : -1;
}

void RhiViewport::scheduleRebuild()
{
    atlasRebuildPending = true;
    update();
}
