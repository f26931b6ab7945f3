// A GPU view for the render tests: the view's own set-up and resources, with a
// frame that draws one picture from its thumbnail atlas as a textured quad.
#pragma once

#include "items/movableimageitem.h"
#include "render/rhiincludes.h"
#include "render/rhiviewport.h"

#include <QMatrix4x4>

#include <array>

// A test sets picture and quad, optionally colorAndEffect, and lets the view draw a frame. The
// using lines make inherited members public without copying them, so a test that writes to one
// changes the state the view itself works with.
class QuadView final : public RhiViewport
{
public:
    QuadView()
        : RhiViewport(nullptr, nullptr)
    {}

    // Public views of the view's state, so tests can inspect it.
    using RhiViewport::atlas;
    using RhiViewport::atlasFrameBudgetMs;
    using RhiViewport::atlasRebuildPending;
    using RhiViewport::defaultAtlasFrameBudgetMs;
    using RhiViewport::defaultBindings;
    using RhiViewport::edgePreviewItem;
    using RhiViewport::edgePreviewRect;
    using RhiViewport::gradientPipeline;
    using RhiViewport::gridDotSize;
    using RhiViewport::gridDotVertexCount;
    using RhiViewport::gridPipeline;
    using RhiViewport::groupBindings;
    using RhiViewport::groupPipeline;
    using RhiViewport::groupUniformStride;
    using RhiViewport::imagePipeline;
    using RhiViewport::initialized;
    using RhiViewport::itemTextures;
    using RhiViewport::liveEditDirtyRects;
    using RhiViewport::liveEditImage;
    using RhiViewport::liveEditItem;
    using RhiViewport::premulPipeline;
    using RhiViewport::prioritizedItem;
    using RhiViewport::pulsePipeline;
    using RhiViewport::pulseUniformStride;
    using RhiViewport::sampler;
    using RhiViewport::spawnPulses;
    using RhiViewport::textAsTexture;
    using RhiViewport::tileCutResults;
    using RhiViewport::tileCutsInFlight;
    using RhiViewport::tiledItems;
    using RhiViewport::tileMutex;
    using RhiViewport::tilePool;
    using RhiViewport::uniformBuffer;
    using RhiViewport::uniformStride;
    using RhiViewport::vertexBuffer;
    using RhiViewport::whiteTexture;

    // The picture to draw and where, in the view's logical pixels. Without a
    // picture a frame is the view's own.
    MovableImageItem *picture = nullptr;
    QRectF quad;
    // uColorMod and uEffect of the picture's uniform block.
    std::array<float, 8> colorAndEffect = {1, 1, 1, 1, 0, 0, 0, 0};
    // Counts each call of render, including those passed on to the base class.
    int framesDrawn = 0;

protected:
    // Everything to upload is gathered in one batch before the pass begins, because beginPass
    // takes the batch and resource updates cannot be recorded inside a pass.
    void render(QRhiCommandBuffer *cb) override
    {
        ++framesDrawn;
        if (!picture || !initialized) {
            RhiViewport::render(cb);
            return;
        }
        QRhiResourceUpdateBatch *batch = rhi()->nextResourceUpdateBatch();
        // Has to come before the lookup below, which reads the entries as the rebuild leaves them.
        atlas.rebuild(rhi(), sampler, uniformBuffer, batch);

        // The swapped bottom and top put the origin at the top left with y pointing down, matching
        // quad. The correction matrix evens out the differences in clip space between the graphics
        // back ends.
        QMatrix4x4 projection = rhi()->clipSpaceCorrMatrix();
        projection.ortho(0, float(width()), float(height()), 0, -1, 1);
        // The matrix is 16 floats, or 64 bytes, so the eight floats of colorAndEffect follow
        // directly at byte 64.
        batch->updateDynamicBuffer(uniformBuffer, 0, 64, projection.constData());
        batch->updateDynamicBuffer(uniformBuffer, 64, 32, colorAndEffect.data());

        const auto entry = atlas.entries.constFind(picture);
        // Stays null when the picture has no entry or its page has no bindings. The pass then
        // still runs and leaves a plain black frame.
        QRhiShaderResourceBindings *bindings = entry != atlas.entries.constEnd() ? atlas.pageSrb(entry->page) : nullptr;
        if (bindings) {
            const QRectF uv = entry->uvRect;
            const float x0 = float(quad.left()), x1 = float(quad.right());
            const float y0 = float(quad.top()), y1 = float(quad.bottom());
            const float u0 = float(uv.left()), u1 = float(uv.right());
            const float v0 = float(uv.top()), v1 = float(uv.bottom());
            // Two triangles of three corners, each corner being x, y, u, v: 6 × 4 = 24 floats. The
            // page coordinates of the entry are stretched over the whole quad.
            const std::array<float, 24> vertices = {x0, y0, u0, v0, x0, y1, u0, v1, x1, y0, u1, v0,
                                                    x1, y0, u1, v0, x0, y1, u0, v1, x1, y1, u1, v1};
            batch->updateDynamicBuffer(vertexBuffer, 0, int(sizeof(vertices)), vertices.data());
        }

        // The viewport needs device pixels while the projection works in logical ones. At a scale
        // of 2, a view of 320 × 240 has a target of 640 × 480.
        const QSize pixels = renderTarget()->pixelSize();
        cb->beginPass(renderTarget(), Qt::black, {1.0f, 0}, batch);
        if (bindings) {
            cb->setGraphicsPipeline(imagePipeline);
            cb->setViewport(QRhiViewport(0, 0, float(pixels.width()), float(pixels.height())));
            // Binding 0 at offset 0 selects the uniform block written above.
            const QRhiCommandBuffer::DynamicOffset offset{0, 0};
            cb->setShaderResources(bindings, 1, &offset);
            const QRhiCommandBuffer::VertexInput input{vertexBuffer, 0};
            cb->setVertexInput(0, 1, &input);
            cb->draw(6);
        }
        cb->endPass();
    }
};
