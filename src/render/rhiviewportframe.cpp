// One frame of the GPU view: find what the scene shows, decide where each
// item is drawn from, upload what is missing within the frame's budget, and
// record one render pass with the background, the items and the overlays.
#include "render/rhiframe.h"

#include "imaging/sourcecache.h"
#include "items/groupitem.h"
#include "items/movableimageitem.h"
#include "render/hostatlaspages.h"
#include "render/rhiincludes.h"
#include "render/viewsource.h"
#include "render/zoomperf.h"

#include <QCursor>
#include <QElapsedTimer>
#include <QGraphicsScene>
#include <QSet>
#include <QStyleOptionGraphicsItem>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Items with an opacity other than 1 or drawn in greyscale need a uniform
// block of their own, so they never come from the shared atlas draws.
bool needsOwnSlot(const MovableImageItem *item)
{
    return !qFuzzyCompare(item->opacity(), 1.0) || item->greyscale;
}

// A texture for the given size, or null when the device cannot hold it.
QRhiTexture *createGuardedTexture(QRhi *device, QSize size, int maxTextureSize)
{
    if (size.width() <= 0 || size.height() <= 0)
        return nullptr;
    if (maxTextureSize > 0 && std::max(size.width(), size.height()) > maxTextureSize)
        return nullptr;
    QRhiTexture *texture = device->newTexture(QRhiTexture::RGBA8, size, 1, {});
    if (!texture->create()) {
        delete texture;
        return nullptr;
    }
    return texture;
}

constexpr float accent[3] = {56.f / 255.f, 164.f / 255.f, 242.f / 255.f};

} // namespace

void RhiViewport::beforeFrame()
{
    QRhi *device = rhi();
    // Pages dropped while a frame was recorded give their memory back now.
    if (atlas.hostPages)
        atlas.hostPages->collect();
    if (!device || !initialized || (!atlasRebuildPending && !atlas.compactNeeded))
        return;
    // Before the frame, a page's thumbnails go up one bounded upload at a
    // time, each finished before the next is staged, so their staging memory
    // is reused instead of taken fresh for the whole page.
    atlas.submitUpload = [this](QRhiResourceUpdateBatch *upload) { submitUploads(upload); };
    // Rebuilds of a bounded size follow one another until the queue is
    // empty or the frame's share of time for them is spent: every frame
    // draws the whole board, which on a software renderer costs as much as
    // placing hundreds of thumbnails, so a load that queues pictures by the
    // thousand must not pay a frame per rebuild. What is left waits for the
    // next frame, which the view asks for itself.
    QElapsedTimer spent;
    spent.start();
    bool rebuilt = false;
    for (;;) {
        QRhiResourceUpdateBatch *batch = device->nextResourceUpdateBatch();
        if (!batch)
            break;
        const size_t queued = atlas.pending.size();
        atlasRebuildPending = false;
        atlas.rebuild(device, sampler, uniformBuffer, batch);
        submitUploads(batch);
        rebuilt = true;
        // A rebuild that placed nothing would place nothing the next time either.
        if (atlas.pending.empty() || atlas.pending.size() >= queued || spent.elapsed() >= atlasFrameBudgetMs)
            break;
    }
    atlas.submitUpload = nullptr;
    if (!rebuilt)
        return;
    atlasRebuiltBeforeFrame = true;
    if (!atlas.pending.empty()) {
        atlasRebuildPending = true;
        update();
    }
}

void RhiViewport::render(QRhiCommandBuffer *cb)
{
    QRhi *device = rhi();
    if (!device || !initialized)
        return;

    if (!parkedTextures.empty())
        dropParkedTextures(true);

    Frame frame;
    frame.textureSizeLimit = device->resourceLimit(QRhi::TextureSizeMax);
    frame.timing = lcZoomPerf().isInfoEnabled();
    qint64 frameStartNs = 0;
    qint64 gapNs = -1;
    if (frame.timing) {
        if (!perfClock.isValid())
            perfClock.start();
        frameStartNs = perfClock.nsecsElapsed();
        gapNs = perfLastFrameEndNs < 0 ? -1 : frameStartNs - perfLastFrameEndNs;
    }

    // The atlas is rebuilt before the frame when the view could, else here
    // (once: the frame's uploads then wait in its own batch).
    frame.atlasRebuilt = atlasRebuiltBeforeFrame;
    atlasRebuiltBeforeFrame = false;
    if (!frame.atlasRebuilt && (atlasRebuildPending || atlas.compactNeeded)) {
        QRhiResourceUpdateBatch *atlasBatch = device->nextResourceUpdateBatch();
        atlasRebuildPending = false;
        atlas.rebuild(device, sampler, uniformBuffer, atlasBatch);
        cb->resourceUpdate(atlasBatch);
        frame.atlasRebuilt = true;
        if (!atlas.pending.empty()) {
            atlasRebuildPending = true;
            update();
        }
    }

    frame.batch = device->nextResourceUpdateBatch();
    frame.bandBytesLeft = pictureBandBytes;
    // What a pixel tool changed goes up first, within the frame's budget for
    // parts.
    uploadLiveEdit(frame);
    frame.vulkan = device->backend() == QRhi::Vulkan;
    frame.pixelSize = renderTarget()->pixelSize();
    frame.projection = device->clipSpaceCorrMatrix();
    frame.projection.ortho(0.f, float(width()), float(height()), 0.f, -1.f, 1.f);
    frame.viewCentre = QPointF(width() / 2.0, height() / 2.0);
    frame.pointer = mapFromGlobal(QCursor::pos());
    frame.pointerInView = rect().contains(frame.pointer.toPoint());
    if (canvas && canvas->boardScene()) {
        frame.viewTransform = canvas->viewTransform();
        frame.visibleScene = canvas->visibleSceneRect();
        frame.zoom = QStyleOptionGraphicsItem::levelOfDetailFromTransform(frame.viewTransform);
        classifyItems(frame);
        pickMostUrgent(frame);
    }

    int atlasCount = 0;
    for (const ClassifiedItem &entry : frame.items)
        atlasCount += entry.kind == ClassifiedItem::Atlas ? 1 : 0;
    atlas.batchedCount = atlasCount;
    const quint32 neededUniformBytes = quint32(frame.ownBlocks.size() + 10) * quint32(uniformStride);
    if (quint32(uniformBuffer->size()) < neededUniformBytes) {
        uniformBuffer->setSize(neededUniformBytes);
        uniformBuffer->create();
    }

    frame.vertices.reserve(4096);
    if (canvas && canvas->boardScene()) {
        appendBackground(frame);
        appendGroupBackgrounds(frame);
    }

    SourceCache *cache = canvas ? canvas->sourceCache() : nullptr;
    if (cache)
        cache->beginViewRequests();
    for (const ClassifiedItem &entry : frame.items) {
        if (entry.kind == ClassifiedItem::Atlas) {
            drawAtlasItem(frame, entry);
            continue;
        }
        frame.closeAtlasBatch();
        switch (entry.kind) {
        case ClassifiedItem::Placeholder: {
            const int first = frame.vertexCount();
            FrameGeometry::appendItemQuad(frame.vertices, entry.device,
                                          QRectF(QPointF(0, 0), QSizeF(entry.item->tiers().sourceSize)), false, false);
            // Placeholders one after another in the drawing order share one
            // draw: a board being loaded shows thousands of them, and a draw
            // call each cost the first frame most of its time.
            if (!frame.extendLastDraw(defaultBindings, 5, first))
                frame.addDraw(defaultBindings, 5, first);
            break;
        }
        case ClassifiedItem::Vector:
            drawVectorItem(frame, entry);
            break;
        default:
            drawTexturePicture(frame, entry);
            break;
        }
    }
    frame.closeAtlasBatch();
    // Restores of pictures no longer drawn leave the queue; the rest start,
    // the most urgent first.
    if (cache)
        cache->endViewRequests();
    if (frame.pending)
        update();
    // Only a frame that asked the scene knows what is no longer drawn.
    if (canvas && canvas->boardScene())
        releaseUndrawnDetail(frame);

    if (canvas && canvas->boardScene())
        appendOverlays(frame);
    // The first frame goes out as soon as it can (the window is shown
    // waiting for it); the warm-up draws follow in the frames after it that
    // leave nothing for later. A frame still catching up with the board (an
    // open's texts and pictures going up over many frames) is not held
    // longer by compiles that only a later first use needs: they made the
    // open of a board of texts a second slower on a software device.
    if (warmUpNext < warmUpDraws.size()) {
        const bool catchingUp = frame.pending || frame.restoreWaiting || atlasRebuildPending || !atlas.pending.empty();
        if (firstFrameDrawn && !catchingUp)
            appendWarmUpDraws(frame);
        update();
    }
    firstFrameDrawn = true;
    writeUniforms(frame);
    recordPass(cb, frame);
    lastFrameUploadSources = std::move(frame.uploadSources);

    const bool deferred = frame.pending || frame.restoreWaiting;
    if (firstReadyPending && !atlasRebuildPending && !atlas.compactNeeded && atlas.pending.empty() && !deferred) {
        firstReadyPending = false;
        emit firstReadyFrameRendered();
    }
    prioritizedItem = nullptr;
    emit frameRendered(deferred);

    if (frame.timing) {
        logFrameTiming(frame, frameStartNs, gapNs);
        perfLastFrameEndNs = perfClock.nsecsElapsed();
        perfLastFrameDeferred = frame.pending;
        perfLastZoom = frame.zoom;
    }
}

void RhiViewport::makeWarmUpDraws(QRhiResourceUpdateBatch *batch)
{
    QRhi *device = rhi();
    warmUpDraws.clear();
    warmUpNext = 0;
    // The null device draws nothing and compiles nothing.
    if (device->backend() == QRhi::Null)
        return;
    // Sides a power of two or not in each direction, each texture with and
    // without smaller levels, as pictures, tiles, atlas pages and edits
    // have them.
    std::vector<QRhiShaderResourceBindings *> mipmapped;
    std::vector<QRhiShaderResourceBindings *> mipmappedOneLevel;
    std::vector<QRhiShaderResourceBindings *> plain;
    for (const bool mips : {true, false}) {
        for (const QSize size : {QSize(3, 3), QSize(4, 3), QSize(3, 4), QSize(4, 4)}) {
            QRhiTexture *texture =
                device->newTexture(QRhiTexture::RGBA8, size, 1, mips ? QRhiTexture::MipMapped : QRhiTexture::Flags());
            if (!texture->create()) {
                delete texture;
                continue;
            }
            warmUpTextures.push_back(texture);
            const int levels = mips ? device->mipLevelsForSize(size) : 1;
            QVector<QRhiTextureUploadEntry> entries;
            for (int level = 0; level < levels; ++level) {
                QImage pixels(device->sizeForMipLevel(level, size), QImage::Format_RGBA8888);
                pixels.fill(Qt::transparent);
                entries.append(QRhiTextureUploadEntry(0, level, QRhiTextureSubresourceUploadDescription(pixels)));
            }
            uploadEntries(batch, texture, entries);
            if (mips) {
                // Pictures and tiles sample every level; a picture going up
                // in parts draws its finest alone.
                warmUpBindings.push_back(textureBindings(device, uniformBuffer, texture, tileSampler));
                mipmapped.push_back(warmUpBindings.back());
                warmUpBindings.push_back(textureBindings(device, uniformBuffer, texture, sampler));
                mipmappedOneLevel.push_back(warmUpBindings.back());
            } else {
                warmUpBindings.push_back(textureBindings(device, uniformBuffer, texture, sampler));
                plain.push_back(warmUpBindings.back());
            }
        }
    }
    // What the first uses need first: a picture's texture and the pulse of
    // a paste, the full-size texture of an edit and the dimmed parts of a
    // background removal (sides rarely a power of two), a texture going up
    // in parts, vector items; then the rest.
    const auto add = [this](PipelineKind pipeline, QRhiShaderResourceBindings *bindings) {
        warmUpDraws.push_back({pipeline, bindings});
    };
    add(PipelineKind::Image, defaultBindings);
    add(PipelineKind::Premultiplied, defaultBindings);
    for (size_t i = 0; i < mipmapped.size(); ++i) {
        add(PipelineKind::Image, mipmapped[i]);
        if (i == 0)
            add(PipelineKind::Pulse, pulseBindings);
    }
    for (QRhiShaderResourceBindings *bindings : plain)
        add(PipelineKind::Image, bindings);
    for (QRhiShaderResourceBindings *bindings : mipmappedOneLevel)
        add(PipelineKind::Image, bindings);
    for (QRhiShaderResourceBindings *bindings : plain)
        add(PipelineKind::Premultiplied, bindings);
    add(PipelineKind::Group, groupBindings);
    add(PipelineKind::Gradient, gradientBindings);
    add(PipelineKind::Grid, defaultBindings);
}

void RhiViewport::appendWarmUpDraws(Frame &frame)
{
    // Quads of no area: nothing is drawn, but the device makes what the
    // pipeline needs for the texture bound. The grid draws one instance of
    // its dot mesh (every vertex at the origin too).
    const int first = frame.vertexCount();
    for (int i = 0; i < 6; ++i)
        FrameGeometry::appendQuad(frame.vertices, 0.f, 0.f, 0.f, 0.f);
    for (int n = 0; n < warmUpDrawsPerFrame && warmUpNext < warmUpDraws.size(); ++n, ++warmUpNext) {
        const WarmUpDraw &warm = warmUpDraws[warmUpNext];
        Frame::DrawCall call;
        call.bindings = warm.bindings;
        call.firstVertex = first;
        call.vertexCount = 6;
        call.warmUp = true;
        call.premultiplied = warm.pipeline == PipelineKind::Premultiplied;
        call.group = warm.pipeline == PipelineKind::Group;
        call.pulse = warm.pipeline == PipelineKind::Pulse;
        call.gradient = warm.pipeline == PipelineKind::Gradient;
        call.grid = warm.pipeline == PipelineKind::Grid;
        frame.draws.push_back(call);
    }
}

void RhiViewport::noteDrawKind(PipelineKind pipeline, const QRhiShaderResourceBindings *bindings, bool warmUp)
{
    quint32 kind = quint32(pipeline);
    if (bindings) {
        for (auto it = bindings->cbeginBindings(); it != bindings->cendBindings(); ++it) {
            const QRhiShaderResourceBinding::Data *data = it->data();
            if (data->type != QRhiShaderResourceBinding::SampledTexture || data->u.stex.count < 1)
                continue;
            const QRhiTexture *texture = data->u.stex.texSamplers[0].tex;
            const QRhiSampler *textureSampler = data->u.stex.texSamplers[0].sampler;
            if (!texture || !textureSampler)
                continue;
            const auto powerOfTwo = [](int side) { return side > 0 && (side & (side - 1)) == 0; };
            kind |= 1u << 4;
            kind |= (texture->flags() & QRhiTexture::MipMapped) ? 1u << 5 : 0u;
            kind |= powerOfTwo(texture->pixelSize().width()) ? 1u << 6 : 0u;
            kind |= powerOfTwo(texture->pixelSize().height()) ? 1u << 7 : 0u;
            kind |= textureSampler->mipmapMode() != QRhiSampler::None ? 1u << 8 : 0u;
            kind |= quint32(texture->format()) << 9;
        }
    }
    if (drawnKinds.contains(kind))
        return;
    drawnKinds.insert(kind);
    if (!warmUp && warmUpNext >= warmUpDraws.size())
        ++lateFirstDrawCount;
}

void RhiViewport::classifyItems(Frame &frame)
{
    const QList<QGraphicsItem *> visible =
        canvas->boardScene()->items(frame.visibleScene, Qt::IntersectsItemShape, Qt::AscendingOrder);
    frame.items.reserve(size_t(visible.size()));
    const double pixelRatio = devicePixelRatioF();
    // Pictures still queued for the atlas, whose thumbnails the next
    // rebuilds place (a load queues them by the hundred).
    QSet<const MovableImageItem *> queued;
    if (!atlas.pending.empty())
        queued = QSet<const MovableImageItem *>(atlas.pending.cbegin(), atlas.pending.cend());
    for (QGraphicsItem *graphicsItem : visible) {
        if (auto *group = qgraphicsitem_cast<GroupItem *>(graphicsItem)) {
            frame.groups.push_back(group);
            continue;
        }
        auto *item = qgraphicsitem_cast<MovableImageItem *>(graphicsItem);
        if (!item)
            continue;
        if (item->isSelected())
            frame.selected.push_back(item);

        ClassifiedItem entry;
        entry.item = item;
        entry.device = item->deviceTransform(frame.viewTransform);
        if (item->isTextItem()) {
            const double detail = QStyleOptionGraphicsItem::levelOfDetailFromTransform(entry.device) * pixelRatio;
            // Hysteresis: an item drawn as a texture goes back to the text
            // overlay only well above the point where it left it.
            const double threshold = textAsTexture.value(item, false) ? 0.7 : 0.5;
            if (threshold > detail && !canvas->isEditingTextItem(item)) {
                textAsTexture.insert(item, true);
                entry.kind = ClassifiedItem::Vector;
            } else {
                textAsTexture.insert(item, false);
                continue;
            }
        } else if (item->isDrawItem() || item->isTableItem() || item->isAnnotationItem()) {
            entry.kind = ClassifiedItem::Vector;
        } else if (item->tiers().displayImage.isNull() && !item->tiers().cold) {
            entry.kind = ClassifiedItem::Placeholder;
        } else if (item->tiers().levelsBuilding && item->tiers().mipChain.empty()) {
            // Its levels are made in the background, with nothing to stand
            // in for them: a placeholder until they arrive, whose arrival
            // asks for the next frame.
            entry.kind = ClassifiedItem::Placeholder;
            frame.restoreWaiting = true;
        } else if (item == liveEditItem || item == edgePreviewItem) {
            entry.kind = ClassifiedItem::Texture;
        } else if (queued.contains(item) && !itemTextures.contains(item)
                   && std::abs(item->scale()) * frame.zoom
                              * std::max(item->tiers().sourceSize.width(), item->tiers().sourceSize.height())
                          <= atlas.thumbnailSide) {
            // Small enough for its thumbnail, which is not placed yet: it
            // stays a placeholder until then, instead of getting a texture
            // of its own for the frames between (uploaded once, then kept)
            // or, once the frame's uploads are spent, not being drawn at all.
            // The next frame places it.
            entry.kind = ClassifiedItem::Placeholder;
            frame.pending = true;
            atlasRebuildPending = true;
        } else {
            const auto atlasEntry = atlas.entries.constFind(item);
            if (atlasEntry != atlas.entries.constEnd()
                && double(atlasEntry->maxScale) >= std::abs(item->scale()) * frame.zoom && !needsOwnSlot(item)) {
                entry.kind = ClassifiedItem::Atlas;
                entry.atlasEntry = &atlasEntry.value();
                entry.page = atlasEntry->page;
            } else {
                entry.kind = ClassifiedItem::Texture;
            }
        }

        if ((entry.kind == ClassifiedItem::Texture || entry.kind == ClassifiedItem::Vector) && needsOwnSlot(item)) {
            entry.slot = 10 + int(frame.ownBlocks.size());
            const float opacity = float(item->opacity());
            Frame::ColorBlock block;
            block.color = entry.kind == ClassifiedItem::Vector
                              ? std::array<float, 4>{opacity, opacity, opacity, opacity}
                              : std::array<float, 4>{1.f, 1.f, 1.f, opacity};
            block.effect[0] = (canvas->appearance().greyscaleAll || item->greyscale) ? 1.f : 0.f;
            frame.ownBlocks.push_back(block);
        }
        frame.items.push_back(entry);
    }
}

void RhiViewport::drawAtlasItem(Frame &frame, const ClassifiedItem &entry)
{
    QRhiShaderResourceBindings *bindings = atlas.pageSrb(entry.page);
    if (!bindings)
        return;
    if (entry.page != frame.batchPage) {
        frame.closeAtlasBatch();
        frame.batchPage = entry.page;
        frame.batchBindings = bindings;
        frame.batchFirstVertex = frame.vertexCount();
    }
    const MovableImageItem *item = entry.item;
    // Shown smaller than its thumbnail, a picture comes from the reduction
    // nearest its size on screen: sampling the full thumbnail then would
    // skip most of its pixels and break thin lines into dots.
    const double displayScale =
        QStyleOptionGraphicsItem::levelOfDetailFromTransform(entry.device) * devicePixelRatioF();
    const QRectF uv = entry.atlasEntry->uvRectOf(entry.atlasEntry->levelFor(displayScale));
    float uLeft = float(uv.left()), uRight = float(uv.right());
    float vTop = float(uv.top()), vBottom = float(uv.bottom());
    if (item->flippedH)
        std::swap(uLeft, uRight);
    if (item->flippedV)
        std::swap(vTop, vBottom);
    const QRectF rect(QPointF(0, 0), QSizeF(item->tiers().sourceSize));
    FrameGeometry::appendQuadCorners(frame.vertices, entry.device.map(rect.topLeft()),
                                     entry.device.map(rect.topRight()), entry.device.map(rect.bottomLeft()),
                                     entry.device.map(rect.bottomRight()), uLeft, vTop, uRight, vBottom);
}

void RhiViewport::drawVectorItem(Frame &frame, const ClassifiedItem &entry)
{
    MovableImageItem *item = entry.item;
    QRhi *device = rhi();
    const qint32 generation = item->contentGeneration();
    // Raster scales step by a quarter, so small zoom changes reuse the texture.
    double scale = std::round(std::abs(item->scale()) * frame.zoom * devicePixelRatioF() * 4.0) * 0.25;
    int key = 0;
    if (scale > 16.0) {
        scale = 16.0;
        key = 64;
    } else if (scale > 0.25) {
        key = int(4.0 * scale);
    } else {
        scale = 0.25;
        key = 1;
    }

    auto existing = itemTextures.find(item);
    const bool current = existing != itemTextures.end() && existing->generation == generation && existing->level == key;
    auto banded = bandedUploads.find(item);
    // A raster going up in bands goes on to its end while the content
    // changes (the next one shows the change), so an item edited all the
    // time still shows its edits; at another scale or size it is wrong.
    if (banded != bandedUploads.end() && (current || banded->level != key || banded->bounds != item->boundingRect())) {
        deleteAndClear(banded->texture);
        bandedUploads.erase(banded);
        banded = bandedUploads.end();
    }
    if (!current && banded == bandedUploads.end()) {
        if (frame.heavyUploads >= 2) {
            // Over budget: a stale raster this frame, the right one soon.
            frame.pending = true;
        } else {
            QImage image = item->viewRaster(scale);
            if (!image.isNull() && image.format() != QImage::Format_RGBA8888_Premultiplied)
                image.convertTo(QImage::Format_RGBA8888_Premultiplied);
            if (image.sizeInBytes() > vectorBandBytes) {
                // The last texture stays until this one is whole.
                if (QRhiTexture *texture = createGuardedTexture(device, image.size(), frame.textureSizeLimit))
                    banded = bandedUploads.insert(
                        item, BandedUpload{image, texture, key, generation, item->boundingRect(), 0});
                else
                    image = QImage();
            }
            if (banded == bandedUploads.end()) {
                if (existing != itemTextures.end()) {
                    deleteAndClear(existing->texture);
                    deleteAndClear(existing->bindings);
                }
                QRhiTexture *texture = nullptr;
                if (!image.isNull())
                    texture = createGuardedTexture(device, image.size(), frame.textureSizeLimit);
                if (!texture) {
                    itemTextures.remove(item);
                    return;
                }
                frame.batch->uploadTexture(texture, image);
                QRhiShaderResourceBindings *bindings = textureBindings(device, uniformBuffer, texture, sampler);
                existing = itemTextures.insert(item, ItemTexEntry{texture, bindings, key, generation});
                ++frame.heavyUploads;
                if (frame.timing) {
                    ++frame.vecUploads;
                    frame.uploadBytes += qint64(image.width()) * image.height() * 4;
                }
            }
        }
    }
    if (banded != bandedUploads.end()) {
        if (frame.heavyUploads >= 2) {
            frame.pending = true;
        } else if (uploadNextBand(frame, *banded)) {
            if (existing != itemTextures.end()) {
                deleteAndClear(existing->texture);
                deleteAndClear(existing->bindings);
            }
            QRhiShaderResourceBindings *bindings = textureBindings(device, uniformBuffer, banded->texture, sampler);
            existing =
                itemTextures.insert(item, ItemTexEntry{banded->texture, bindings, banded->level, banded->generation});
            bandedUploads.erase(banded);
        } else {
            frame.pending = true;
        }
    }
    if (existing == itemTextures.end() || !existing->bindings)
        return;
    const int first = frame.vertexCount();
    FrameGeometry::appendItemQuad(frame.vertices, entry.device, item->boundingRect(), item->flippedH, item->flippedV);
    frame.addDraw(existing->bindings, entry.slot, first, true);
}

bool RhiViewport::uploadNextBand(Frame &frame, BandedUpload &upload)
{
    const QImage &image = upload.image;
    const qsizetype rowBytes = image.bytesPerLine();
    const int rows =
        int(std::clamp<qint64>(vectorBandBytes / std::max<qsizetype>(1, rowBytes), 1, image.height() - upload.nextRow));
    // The band's rows as an image of their own, sharing the raster's memory:
    // the device copies only what it is given, the whole image even where
    // told to take part of it.
    const QImage band(image.constScanLine(upload.nextRow), image.width(), rows, rowBytes, image.format());
    QRhiTextureSubresourceUploadDescription part(band);
    part.setDestinationTopLeft(QPoint(0, upload.nextRow));
    frame.batch->uploadTexture(upload.texture, QRhiTextureUploadDescription({0, 0, part}));
    frame.uploadSources.push_back(image);
    upload.nextRow += rows;
    ++frame.heavyUploads;
    if (frame.timing) {
        ++frame.vecUploads;
        frame.uploadBytes += qint64(rows) * rowBytes;
    }
    return upload.nextRow >= image.height();
}

void RhiViewport::writeUniforms(Frame &frame)
{
    QRhi *device = rhi();
    const int slotCount = 10 + int(frame.ownBlocks.size());
    QByteArray blocks(qsizetype(slotCount) * uniformStride, '\0');
    const auto writeBlock = [&](int slot, const std::array<float, 4> &color, const std::array<float, 4> &effect) {
        char *at = blocks.data() + qsizetype(slot) * uniformStride;
        std::memcpy(at, frame.projection.constData(), 64);
        std::memcpy(at + 64, color.data(), 16);
        std::memcpy(at + 80, effect.data(), 16);
    };
    const bool greyAll = canvas && canvas->appearance().greyscaleAll;
    const std::array<float, 4> none = {0, 0, 0, 0};
    writeBlock(0, {1, 1, 1, 1}, {greyAll ? 1.f : 0.f, 0, 0, 0});
    writeBlock(1, {accent[0], accent[1], accent[2], 1.f}, none);
    writeBlock(2, {accent[0], accent[1], accent[2], 0.15f}, none);
    // The crop frame is white; the same slot draws the gizmo, hidden meanwhile.
    if (canvas && canvas->cropShading().active)
        writeBlock(3, {1, 1, 1, 1}, none);
    else
        writeBlock(3, {accent[0], accent[1], accent[2], 0.9f}, none);
    writeBlock(4, {0, 0, 0, 0.5f}, none);
    writeBlock(5, {0.3f, 0.3f, 0.3f, 1.f}, none);
    writeBlock(6, {1.f, 64.f / 255.f, 210.f / 255.f, 230.f / 255.f}, none);
    for (int slot = 7; slot <= 8; ++slot)
        writeBlock(slot, {1, 1, 1, 1}, none);
    const QColor dot = frame.gridColor;
    writeBlock(9, {float(dot.redF()), float(dot.greenF()), float(dot.blueF()), float(dot.alphaF())}, none);
    for (size_t i = 0; i < frame.ownBlocks.size(); ++i)
        writeBlock(10 + int(i), frame.ownBlocks[i].color, frame.ownBlocks[i].effect);
    frame.batch->updateDynamicBuffer(uniformBuffer, 0, quint32(blocks.size()), blocks.constData());

    if (frame.gradient) {
        const QColor c1 = canvas->appearance().gradientColor1;
        const QColor c2 = canvas->appearance().gradientColor2;
        // The colours' own alpha is ignored: the gradient is opaque.
        const std::array<float, 8> colors = {float(c1.redF()), float(c1.greenF()), float(c1.blueF()), 1.f,
                                             float(c2.redF()), float(c2.greenF()), float(c2.blueF()), 1.f};
        frame.batch->updateDynamicBuffer(gradientUniformBuffer, 0, 64, frame.projection.constData());
        frame.batch->updateDynamicBuffer(gradientUniformBuffer, 64, 32, colors.data());
    }

    if (!frame.groupBlocks.empty()) {
        const quint32 needed = quint32(frame.groupBlocks.size()) * quint32(groupUniformStride);
        if (quint32(groupUniformBuffer->size()) < needed) {
            groupUniformBuffer->setSize(needed);
            groupUniformBuffer->create();
            groupBindings->create();
        }
        QByteArray groupData(qsizetype(needed), '\0');
        for (size_t i = 0; i < frame.groupBlocks.size(); ++i) {
            char *at = groupData.data() + qsizetype(i) * groupUniformStride;
            std::memcpy(at, frame.projection.constData(), 64);
            std::memcpy(at + 64, frame.groupBlocks[i].data(), 64);
        }
        frame.batch->updateDynamicBuffer(groupUniformBuffer, 0, needed, groupData.constData());
    }

    if (!frame.pulseBlocks.empty()) {
        const quint32 needed = quint32(frame.pulseBlocks.size()) * quint32(pulseUniformStride);
        if (quint32(pulseUniformBuffer->size()) < needed) {
            pulseUniformBuffer->setSize(needed);
            pulseUniformBuffer->create();
            pulseBindings->create();
        }
        QByteArray pulseData(qsizetype(needed), '\0');
        for (size_t i = 0; i < frame.pulseBlocks.size(); ++i) {
            char *at = pulseData.data() + qsizetype(i) * pulseUniformStride;
            std::memcpy(at, frame.projection.constData(), 64);
            std::memcpy(at + 64, frame.pulseBlocks[i].data(), 32);
        }
        frame.batch->updateDynamicBuffer(pulseUniformBuffer, 0, needed, pulseData.constData());
    }

    if (!frame.vertices.empty()) {
        const quint32 bytes = quint32(frame.vertices.size() * sizeof(float));
        if (quint32(vertexBuffer->size()) < bytes) {
            vertexBuffer->setSize(bytes);
            vertexBuffer->create();
        }
        frame.batch->updateDynamicBuffer(vertexBuffer, 0, bytes, frame.vertices.data());
    }
    Q_UNUSED(device);
}

void RhiViewport::recordPass(QRhiCommandBuffer *cb, Frame &frame)
{
    QColor clear(0, 0, 0, 0);
    if (canvas && !canvas->appearance().overlayMode)
        clear = canvas->appearance().canvasColor;
    cb->beginPass(renderTarget(), clear, {1.0f, 0}, frame.batch);
    // The viewport is set after each pipeline change: some back ends check it
    // against the bound pipeline.
    const QRhiViewport viewport(0, 0, float(frame.pixelSize.width()), float(frame.pixelSize.height()));

    const QRhiCommandBuffer::VertexInput vertices{vertexBuffer, 0};
    if (frame.gradient) {
        cb->setGraphicsPipeline(gradientPipeline);
        cb->setViewport(viewport);
        cb->setShaderResources(gradientBindings);
        cb->setVertexInput(0, 1, &vertices);
        cb->draw(6);
        noteDrawKind(PipelineKind::Gradient, gradientBindings, false);
    }
    QRhiGraphicsPipeline *bound = nullptr;
    for (const Frame::DrawCall &call : frame.draws) {
        QRhiGraphicsPipeline *pipeline = nullptr;
        PipelineKind kind = PipelineKind::Image;
        quint32 offset = 0;
        if (call.grid) {
            pipeline = gridPipeline;
            kind = PipelineKind::Grid;
            offset = quint32(call.uniformSlot * uniformStride);
        } else if (call.group) {
            pipeline = groupPipeline;
            kind = PipelineKind::Group;
            offset = quint32(call.uniformSlot * groupUniformStride);
        } else if (call.pulse) {
            pipeline = pulsePipeline;
            kind = PipelineKind::Pulse;
            offset = quint32(call.uniformSlot * pulseUniformStride);
        } else if (call.gradient) {
            pipeline = gradientPipeline;
            kind = PipelineKind::Gradient;
        } else {
            pipeline = call.premultiplied ? premulPipeline : imagePipeline;
            kind = call.premultiplied ? PipelineKind::Premultiplied : PipelineKind::Image;
            offset = quint32(call.uniformSlot * uniformStride);
        }
        if (pipeline != bound) {
            cb->setGraphicsPipeline(pipeline);
            cb->setViewport(viewport);
            bound = pipeline;
        }
        noteDrawKind(kind, call.bindings, call.warmUp);
        if (call.gradient) {
            // Its uniform block has no offset.
            cb->setShaderResources(call.bindings);
        } else {
            const QRhiCommandBuffer::DynamicOffset dynamicOffset{0, offset};
            cb->setShaderResources(call.bindings, 1, &dynamicOffset);
        }
        if (call.warmUp) {
            const QRhiCommandBuffer::VertexInput inputs[] = {{vertexBuffer, quint32(call.firstVertex) * 16},
                                                             {vertexBuffer, quint32(call.firstVertex) * 16}};
            cb->setVertexInput(0, call.grid ? 2 : 1, inputs);
            cb->draw(call.grid ? quint32(gridDotVertexCount) : quint32(call.vertexCount), 1);
        } else if (call.grid) {
            const QRhiCommandBuffer::VertexInput inputs[] = {{gridDotBuffer, 0}, {gridInstanceBuffer, 0}};
            cb->setVertexInput(0, 2, inputs);
            cb->draw(quint32(gridDotVertexCount), quint32(frame.gridInstances));
        } else {
            cb->setVertexInput(0, 1, &vertices);
            cb->draw(quint32(call.vertexCount), 1, quint32(call.firstVertex));
        }
    }
    cb->endPass();
}

void RhiViewport::logFrameTiming(const Frame &frame, qint64 frameStartNs, qint64 gapNs)
{
    const qint64 bodyNs = perfClock.nsecsElapsed() - frameStartNs;
    const double bodyMs = double(bodyNs) / 1e6;
    const double gapMs = double(gapNs) / 1e6;
    const double megabytes = double(frame.uploadBytes) / 1e6;
    const bool uploaded = frame.tileUploads + frame.texUploads + frame.vecUploads > 0;
    const char *deferred = frame.pending ? ", deferred" : "";
    const char *rebuilt = frame.atlasRebuilt ? ", atlas-rebuild" : "";

    if (bodyMs > 100.0 || (perfLastFrameDeferred && gapMs > 100.0)) {
        qint64 texBytes = 0;
        for (const ItemTexEntry &entry : std::as_const(itemTextures)) {
            if (entry.texture)
                texBytes += qint64(entry.texture->pixelSize().width()) * entry.texture->pixelSize().height() * 4;
        }
        qCInfo(lcZoomPerf,
               "STALL body %.0f ms gap %.0f ms @ %.4f — vis %lld, itemTex %lld/%.0f MB, up tiles+%d tex+%d vec+%d "
               "~%.1f MB%s",
               bodyMs, gapMs, frame.zoom, static_cast<long long>(frame.items.size()),
               static_cast<long long>(itemTextures.size()), double(texBytes) / 1e6, frame.tileUploads, frame.texUploads,
               frame.vecUploads, megabytes, deferred);
    }
    if (perfLastZoom < 0)
        return;
    const bool zoomChanged = !qFuzzyCompare(perfLastZoom, frame.zoom);
    const auto frameLine = [&](const QByteArray &gapText) {
        qCInfo(lcZoomPerf, "  frame %d @ %.4f: body %.2f ms, gap %s — tiles+%d tex+%d vec+%d ~%.1f MB%s%s",
               zoomBurstFrames, frame.zoom, bodyMs, gapText.constData(), frame.tileUploads, frame.texUploads,
               frame.vecUploads, megabytes, deferred, rebuilt);
    };
    const bool quiet = !uploaded && !frame.atlasRebuilt && bodyMs <= 8.0;

    if (!zoomBurstActive) {
        if (!zoomChanged) {
            if ((uploaded || frame.atlasRebuilt) && bodyMs > 20.0)
                qCInfo(lcZoomPerf,
                       "slow frame (no zoom change) @ %.4f: body %.2f ms — tiles+%d tex+%d vec+%d ~%.1f MB%s",
                       frame.zoom, bodyMs, frame.tileUploads, frame.texUploads, frame.vecUploads, megabytes, rebuilt);
            return;
        }
        zoomBurstActive = true;
        zoomBurstFrom = perfLastZoom;
        zoomBurstStartNs = frameStartNs;
        zoomBurstFrames = 1;
        zoomBurstFirstNs = bodyNs;
        zoomBurstPeakNs = std::max<qint64>(bodyNs, 0);
        zoomBurstTiles = frame.tileUploads;
        zoomBurstTex = frame.texUploads;
        zoomBurstVec = frame.vecUploads;
        zoomBurstBytes = frame.uploadBytes;
        if (!quiet)
            frameLine("n/a");
    } else {
        ++zoomBurstFrames;
        zoomBurstTiles += frame.tileUploads;
        zoomBurstTex += frame.texUploads;
        zoomBurstVec += frame.vecUploads;
        zoomBurstBytes += frame.uploadBytes;
        zoomBurstPeakNs = std::max(zoomBurstPeakNs, bodyNs);
        if (gapNs >= 0) {
            if (!(quiet && gapMs <= 25.0))
                frameLine(QByteArray::number(gapMs, 'f', 2) + " ms");
        } else if (!quiet) {
            frameLine("n/a");
        }
    }
    if (!frame.pending && !atlasRebuildPending) {
        const double settledMs = double(perfClock.nsecsElapsed() - zoomBurstStartNs) / 1e6;
        qCInfo(lcZoomPerf,
               "zoom %.4f -> %.4f: settled in %d frame(s) / %.2f ms (first %.2f ms, peak %.2f ms) — tiles %d, tex %d, "
               "vec %d, ~%.1f MB uploaded",
               zoomBurstFrom, frame.zoom, zoomBurstFrames, settledMs, double(zoomBurstFirstNs) / 1e6,
               double(zoomBurstPeakNs) / 1e6, zoomBurstTiles, zoomBurstTex, zoomBurstVec, double(zoomBurstBytes) / 1e6);
        zoomBurstActive = false;
    }
}
