// The state of one frame of the GPU view, shared by the files that build it:
// the classified items, the vertex list, the draw calls and the uniform data
// collected before the single render pass. Internal to src/render.
#pragma once

#include "render/framegeometry.h"
#include "render/rhirenderer.h"
#include "render/rhiviewport.h"

#include <QColor>
#include <QList>
#include <QMatrix4x4>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QTransform>

#include <array>
#include <vector>

class GroupItem;
class QRhiResourceUpdateBatch;
class QRhiTextureUploadEntry;

// Records the uploads into the texture as one upload of the batch (none
// when the list is empty).
void uploadEntries(QRhiResourceUpdateBatch *batch, QRhiTexture *texture,
                   const QVector<QRhiTextureUploadEntry> &uploads);

// The binding set of a picture drawn from its own texture (or tile): the
// per-draw uniform block and the texture with its sampler.
QRhiShaderResourceBindings *textureBindings(QRhi *device, QRhiBuffer *uniformBuffer, QRhiTexture *texture,
                                            QRhiSampler *sampler);

struct RhiViewport::ClassifiedItem
{
    enum Kind { Atlas = 0, Texture = 1, Vector = 2, Placeholder = 3 };

    MovableImageItem *item = nullptr;
    int kind = Atlas;
    const RhiRenderer::AtlasEntry *atlasEntry = nullptr;
    int page = -1;
    int slot = 0; // uniform slot: 0, or the item's own from 10 on
    QTransform device;
};

struct RhiViewport::Frame
{
    struct DrawCall
    {
        QRhiShaderResourceBindings *bindings = nullptr;
        int uniformSlot = 0;
        int firstVertex = 0;
        int vertexCount = 0;
        bool premultiplied = false;
        bool grid = false;
        bool group = false;
        bool pulse = false;
        bool gradient = false;
        // A warm-up draw (see RhiViewport::warmUpDraws): its vertices, and
        // for the grid its one instance, come from the frame's vertices.
        bool warmUp = false;
    };

    // A block of the atlas shaders' layout after the projection.
    struct ColorBlock
    {
        std::array<float, 4> color = {1, 1, 1, 1};
        std::array<float, 4> effect = {0, 0, 0, 0};
    };

    // After the projection: fill, rectangle, border, highlight.
    using GroupBlock = std::array<float, 16>;
    // After the projection: colour, parameters.
    using PulseBlock = std::array<float, 8>;

    QRhiResourceUpdateBatch *batch = nullptr;
    int textureSizeLimit = 0;
    double zoom = 1.0;
    QTransform viewTransform;
    QSize pixelSize;
    QRectF visibleScene;
    QMatrix4x4 projection;
    bool vulkan = false;

    std::vector<ClassifiedItem> items;
    std::vector<MovableImageItem *> selected;
    std::vector<GroupItem *> groups;

    FrameGeometry::Vertices vertices;
    std::vector<DrawCall> draws;
    std::vector<ColorBlock> ownBlocks; // slots 10 and up
    std::vector<GroupBlock> groupBlocks;
    std::vector<PulseBlock> pulseBlocks;
    bool gradient = false;
    int gridInstances = 0;
    QColor gridColor;

    // The open atlas batch.
    int batchPage = -1;
    QRhiShaderResourceBindings *batchBindings = nullptr;
    int batchFirstVertex = 0;

    int heavyUploads = 0;
    // What is left of the frame's budget for textures going up in parts
    // (RhiViewport::pictureBandBytes): pictures going up together share it.
    qint64 bandBytesLeft = 0;
    // Bytes of the small picture textures uploaded in this frame; they are
    // not counted as heavy uploads but have a budget of their own.
    qint64 lightUploadBytes = 0;
    // The picture nearest to where the user looks: its texture goes up
    // whatever the budget, so it never waits a frame behind its neighbours.
    MovableImageItem *mostUrgent = nullptr;
    bool pending = false;
    // Images whose memory this frame's uploads read without owning it, held
    // until the device has copied them (see lastFrameUploadSources).
    std::vector<QImage> uploadSources;
    // Pictures wait for restores in the background: the frame counts as
    // deferred, but the restores' completions ask for the next frame.
    bool restoreWaiting = false;
    // Where the user looks, in device pixels: the view's centre, and the
    // pointer when it is over the view. Restores near them go first.
    QPointF viewCentre;
    QPointF pointer;
    bool pointerInView = false;

    bool timing = false;
    bool atlasRebuilt = false;
    int tileUploads = 0;
    int texUploads = 0;
    int vecUploads = 0;
    qint64 uploadBytes = 0;

    int vertexCount() const { return int(vertices.size() / 4); }

    // Emits a draw of the vertices appended since firstVertex, if any.
    void addDraw(QRhiShaderResourceBindings *bindings, int slot, int firstVertex, bool premultipliedAlpha = false)
    {
        const int count = vertexCount() - firstVertex;
        if (count <= 0)
            return;
        DrawCall call;
        call.bindings = bindings;
        call.uniformSlot = slot;
        call.firstVertex = firstVertex;
        call.vertexCount = count;
        call.premultiplied = premultipliedAlpha;
        draws.push_back(call);
    }

    // Grows the last draw by the vertices appended since firstVertex when it
    // is a plain draw with these bindings and slot ending right there; false
    // when a new draw is needed.
    bool extendLastDraw(QRhiShaderResourceBindings *bindings, int slot, int firstVertex)
    {
        if (draws.empty())
            return false;
        DrawCall &last = draws.back();
        if (last.bindings != bindings || last.uniformSlot != slot || last.premultiplied || last.grid || last.group
            || last.pulse || last.gradient || last.warmUp || last.firstVertex + last.vertexCount != firstVertex)
            return false;
        last.vertexCount = vertexCount() - last.firstVertex;
        return true;
    }

    void closeAtlasBatch()
    {
        if (batchPage >= 0)
            addDraw(batchBindings, 0, batchFirstVertex);
        batchPage = -1;
        batchBindings = nullptr;
    }
};
