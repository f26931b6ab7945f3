// The GPU view that draws the whole board. It sits inside the canvas's
// viewport widget, below the text overlay, and lets every mouse event through
// to the canvas. It keeps no scene of its own: each frame it asks the canvas's
// scene what is visible. This file holds the view's set-up: the back-end
// choice, the GPU objects made once per device, their release and the
// statistics the view reports.
#pragma once

#include "render/rhirenderer.h"
#include "render/rhiwidget.h"

#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QMutex>
#include <QRect>
#include <QRectF>
#include <QSet>
#include <QSize>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>
#include <vector>

class ViewSource;
class MovableImageItem;
class QRhi;
class QRhiBuffer;
class QRhiResourceUpdateBatch;
class QRhiGraphicsPipeline;
class QRhiSampler;
class QRhiShaderResourceBindings;
class QRhiTexture;

class RhiViewport : public RhiWidget
{
    Q_OBJECT

public:
    struct ItemTexEntry
    {
        QRhiTexture *texture = nullptr;
        QRhiShaderResourceBindings *bindings = nullptr;
        qint32 level = 0;      // detail level the texture was made for; 0 = full resolution
        qint32 generation = 0; // pixel generation it was made from; -1 for live-edit pixels
        qint64 pixelsKey = 0;  // cache key of the still pixels it shows; 0 for anything else
    };

    struct ItemTile
    {
        QRhiTexture *texture = nullptr; // mip-mapped
        QRhiShaderResourceBindings *bindings = nullptr;
        qint32 tileX = 0;
        qint32 tileY = 0;
        qint32 firstLevel = 0; // finest mip level the texture holds
    };

    struct TiledItemEntry
    {
        QSize sourceSize;
        qint32 contentVersion = 0;
        std::vector<ItemTile> tiles;
    };

    struct TileCutResult
    {
        qint32 contentVersion = 0;
        QSize sourceSize;
        qint32 firstLevel = 0;
        std::vector<QImage> levels; // RGBA8888, one per level from firstLevel on
    };

    struct SpawnPulse
    {
        MovableImageItem *item = nullptr;
        qint64 startMs = 0; // pulseClock time
    };

    struct DimTexEntry
    {
        QRhiTexture *texture = nullptr;
        QRhiShaderResourceBindings *bindings = nullptr;
    };

    using AtlasMemStats = ::AtlasMemStats;

    struct TextureMemStats
    {
        qint64 itemTexBytes = 0;
        qint32 itemTexCount = 0;
        qint64 tileBytes = 0;
        qint32 tileCount = 0;
        qint64 parkedBytes = 0;
        qint32 parkedCount = 0;
    };

    RhiViewport(ViewSource *canvas, QWidget *parent);
    ~RhiViewport() override;

    QString apiName() const;
    QString gpuName() const;
    AtlasMemStats gpuMemStats() const;
    TextureMemStats textureMemStats() const;

    bool hasPendingAtlasWork() const { return !atlas.pending.empty() || atlas.compactNeeded; }
    // How long the atlas rebuilds before one frame may take (see
    // atlasFrameBudgetMs); a test that counts frames sets it beyond what
    // they take, so a busy machine needs no more frames than a quiet one.
    void setAtlasFrameBudgetMs(int ms) { atlasFrameBudgetMs = ms; }
    static constexpr int defaultAtlasFrameBudgetMs = 40;
    // The most of a vector item's raster one frame uploads (see
    // BandedUpload); a test sets it low so a small table goes up in bands.
    void setVectorBandBytes(qint64 bytes) { vectorBandBytes = std::max<qint64>(1, bytes); }
    static constexpr qint64 defaultVectorBandBytes = 4LL * 1024 * 1024;
    // The most of the pictures' textures going up in parts (see
    // PictureBands) that one frame uploads; a texture more than twice this,
    // with its smaller levels, goes up in parts: a 6000 x 4000 picture's full
    // level would hold a frame for a second on a software renderer, and each
    // megabyte a frame uploads holds it some milliseconds more. A test sets
    // it low so a small picture goes up in parts.
    void setPictureBandBytes(qint64 bytes) { pictureBandBytes = std::max<qint64>(1, bytes); }
    static constexpr qint64 defaultPictureBandBytes = 2LL * 1024 * 1024;
    // The side, in texels, of the blocks in which the level a texture shows
    // goes up.
    static constexpr int pictureBlockSide = 256;
    // Pictures whose banded texture is still going up.
    int pictureBandsInFlight() const { return int(pictureBands.size()); }
    // Whether every pipeline has drawn once with every kind of texture the
    // view samples (see warmUpDraws), and how many draws since then were
    // the first of their pipeline and texture kind all the same: each such
    // draw can hold its frame while a software device compiles shaders.
    bool warmUpDone() const { return initialized && warmUpNext >= warmUpDraws.size(); }
    int lateFirstDraws() const { return lateFirstDrawCount; }
    // Warm-up draws recorded in one frame: each may hold its frame while a
    // software device compiles, so they are spread over frames.
    static constexpr int warmUpDrawsPerFrame = 1;
    void armFirstReadySignal() { firstReadyPending = true; }
    int atlasBatchedCount() const { return atlas.batchedCount; }
    // Whether the last frame drew this text item from a texture (zoomed far
    // out); the text overlay leaves such texts to the view.
    bool drawsTextAsTexture(const MovableImageItem *item) const { return textAsTexture.value(item, false); }

    // Threads of the pool that cuts tiles of huge pictures, for a machine
    // reporting the given ideal thread count.
    static int tilePoolThreadCount(int idealThreadCount);

    // Registration: the canvas announces still pictures and forgets every item
    // that leaves the board.
    void addItem(MovableImageItem *item);
    void removeItem(MovableImageItem *item);
    // The atlas thumbnail made elsewhere for a picture about to be announced
    // (see RhiRenderer::offerThumbnail).
    void offerThumbnail(MovableImageItem *item, std::shared_ptr<RhiRenderer::PreparedThumb> thumb)
    {
        atlas.offerThumbnail(item, std::move(thumb));
    }
    // The largest side of an atlas page packed elsewhere that this view can
    // take (see RhiRenderer::offerPage); 0 when its pages are not written in
    // this process's memory, and such a page would not be taken.
    int packedAtlasPageSideLimit() const;
    void offerAtlasPage(std::vector<MovableImageItem *> items, std::shared_ptr<RhiRenderer::PackedPage> page)
    {
        atlas.offerPage(std::move(items), std::move(page));
    }
    // A picture's texture outlives its removal for a while: an undo or redo
    // that puts the same pixels back takes it again instead of uploading
    // them, which on a software device cost the frame most of its time.
    void parkTexture(const MovableImageItem *item, ItemTexEntry &entry);
    bool adoptParkedTexture(MovableImageItem *item, int level);
    void dropParkedTextures(bool expiredOnly);
    void freeTileEntry(TiledItemEntry &entry);

    // Starts the background cut of one tile of a huge picture; false when the
    // item has no pixels to cut from, or none for the asked levels (a cold
    // picture whose kept bytes no longer decode), so no result will come.
    bool submitTileCut(MovableImageItem *item, int contentVersion, quint32 tileKey, int x, int y, int w, int h,
                       int firstLevel, int lastLevel);

    // Pixel tools show their strokes through partial uploads every frame.
    // The picture keeps being drawn from its own texture; the parts of
    // `image` reported changed go up into a full-size texture of the edit's
    // own, in blocks of pictureBlockSide texels (at most the frame's budget
    // for parts, pictureBandBytes, each frame), and where a block is up it
    // is drawn from there instead. So `image` need hold the picture's
    // pixels only in the blocks a reported rectangle reaches, and one pixel
    // around them; the edit's owner keeps the image's pixels where they are
    // until the edit ends.
    void beginItemLiveEdit(MovableImageItem *item, const QImage &image);
    void updateItemLiveRegion(const QImage &image, const QRect &rect);
    void endItemLiveEdit();
    // Blocks of the running live edit that are up, and changes reported but
    // not up yet.
    int liveEditBlocksUp() const { return liveEditUpCount; }
    bool liveEditUploadsLeft() const { return !liveEditDirtyRects.empty(); }

    void setEdgePreview(MovableImageItem *item, const QRectF &rect);
    void triggerSpawnPulse(const std::vector<MovableImageItem *> &items);
    void prioritizeNextUpload(MovableImageItem *item);
    // The mip level of the picture's own texture on the GPU; -1 when it has none.
    int textureLevelOf(const MovableImageItem *item) const;
    void scheduleRebuild();

    // The picture's detail level for an effective zoom (screen pixels per
    // source pixel) over a chain of the given length.
    static int displayLevelFor(double zoom, int levelCount);
    // The display level pushed coarser until one texture can hold it.
    static int fittedLevelFor(QSize sourceSize, int displayLevel, int levelCount, int textureSizeLimit);

signals:
    void firstReadyFrameRendered();
    void frameRendered(bool deferredWork);

protected:
    struct Frame;
    struct ClassifiedItem;

    void initialize(QRhiCommandBuffer *cb) override;
    void beforeFrame() override;
    void render(QRhiCommandBuffer *cb) override;
    void releaseResources() override;
    QByteArrayList wantedDeviceExtensions(QVulkanInstance *instance) const override;
    void uploadLiveEdit(Frame &frame);
    void freeLiveEditTexture();

    // Parts of one frame, in the files named after them.
    void classifyItems(Frame &frame);
    void drawAtlasItem(Frame &frame, const ClassifiedItem &entry);
    void drawVectorItem(Frame &frame, const ClassifiedItem &entry);
    void drawTexturePicture(Frame &frame, const ClassifiedItem &entry);
    // Makes again, at once for every picture of the frame still waiting for
    // its first texture, the smaller levels they left to the atlas (item's
    // among them), and has them keep those until their textures are made.
    void makeWaitingTails(const Frame &frame, MovableImageItem *item);
    void pickMostUrgent(Frame &frame) const;
    void drawTiles(Frame &frame, const ClassifiedItem &entry, int displayLevel);
    void dropTiles(MovableImageItem *item);
    void releaseUndrawnDetail(const Frame &frame);
    void takeTileResults(MovableImageItem *item, const QSet<quint32> &keep, bool keepAny);
    bool takeTileResult(MovableImageItem *item, quint32 key, TileCutResult &result);
    void appendBackground(Frame &frame);
    void appendGroupBackgrounds(Frame &frame);
    void appendOverlays(Frame &frame);
    void appendGizmo(Frame &frame);
    void appendSmartGuides(Frame &frame);
    void appendCornerRadiusPreview(Frame &frame);
    void appendBgRemovePreview(Frame &frame);
    void writeUniforms(Frame &frame);
    void recordPass(QRhiCommandBuffer *cb, Frame &frame);
    void logFrameTiming(const Frame &frame, qint64 frameStartNs, qint64 gapNs);

    ViewSource *canvas = nullptr;
    RhiRenderer atlas;
    QRhiGraphicsPipeline *imagePipeline = nullptr;
    QRhiGraphicsPipeline *premulPipeline = nullptr;
    QRhiSampler *sampler = nullptr;
    QRhiSampler *tileSampler = nullptr;
    QRhiBuffer *vertexBuffer = nullptr;
    QRhiBuffer *uniformBuffer = nullptr;
    QRhiTexture *whiteTexture = nullptr;
    QRhiShaderResourceBindings *defaultBindings = nullptr;
    qint32 uniformStride = 0;
    QHash<MovableImageItem *, ItemTexEntry> itemTextures;
    // A vector item's raster too large to go up in one frame goes up in
    // bands of rows, one a frame, into a texture of its own; the item's
    // last texture is drawn until the new one is whole.
    struct BandedUpload
    {
        QImage image; // the raster, held until its last band is up
        QRhiTexture *texture = nullptr;
        qint32 level = 0;
        qint32 generation = 0;
        QRectF bounds; // the item's bounds when the raster was asked for
        int nextRow = 0;
    };
    QHash<MovableImageItem *, BandedUpload> bandedUploads;
    qint64 vectorBandBytes = defaultVectorBandBytes;
    // Records the next band of the upload; true once the texture is whole.
    bool uploadNextBand(Frame &frame, BandedUpload &upload);
    // A picture's texture too large to go up in one frame (a level of a
    // large picture with its smaller levels) goes up in parts, a few
    // megabytes a frame, into a texture of its own: first its finest level in
    // blocks, those the view shows first, each drawn as soon as it is up in
    // place of the picture's last texture, which is drawn elsewhere; then its
    // smaller levels in bands of rows. Once whole it is the picture's texture.
    struct PictureBands
    {
        QRhiTexture *texture = nullptr;                // mip-mapped
        QRhiShaderResourceBindings *partial = nullptr; // its finest level alone, for the blocks up
        qint32 level = 0;                              // the picture's level it shows
        qint64 pixelsKey = 0;                          // the pixels it was made from
        std::vector<QImage> levels;                    // the texture's levels, held until they are up
        // The finest level's blocks (pictureBlockSide texels), row by row,
        // and whether each is up.
        int blocksX = 0;
        int blocksY = 0;
        std::vector<char> blockUp;
        int blocksLeft = 0;
        // The smaller levels, in bands of rows, once the finest is up.
        size_t nextLevel = 1;
        int nextRow = 0;
    };
    QHash<MovableImageItem *, PictureBands> pictureBands;
    qint64 pictureBandBytes = defaultPictureBandBytes;
    void freePictureBands(PictureBands &bands);
    // Draws the picture from its last texture and, where the blocks of the
    // texture going up are up, from those.
    void drawBandedPicture(Frame &frame, const ClassifiedItem &entry, const ItemTexEntry &last, PictureBands &bands);
    // Draws the picture in blocks of pictureBlockSide texels of a texture of
    // `texels` pixels: those marked up in `blockUp` from `up`, the others
    // from `last` (null: not drawn), neither over the other.
    void drawInBlocks(Frame &frame, const ClassifiedItem &entry, QRhiShaderResourceBindings *last,
                      QRhiShaderResourceBindings *up, QSize texels, const std::vector<char> &blockUp, int blocksX);
    // What the last frame's uploads read without owning it. OpenGL copies
    // uploads only as the frame ends, after render() has returned; the next
    // frame begins once that one has ended, and lets them go.
    std::vector<QImage> lastFrameUploadSources;
    // Goes on with the picture's texture of this level going up in parts
    // (started when there is none); true once it is whole and the
    // picture's texture.
    bool bandPictureTexture(Frame &frame, const ClassifiedItem &entry, int level);
    // The levels of a texture going up in parts are made ready for upload
    // (converted, its smallest levels halved) on a worker, never in a
    // frame: the first call starts that, a later one takes them once
    // ready (true). A 6000 x 4000 picture's full level held the frame that
    // first drew it over a hundred milliseconds.
    struct PreparedLevels
    {
        std::atomic<bool> ready{false};
        std::vector<QImage> levels;
    };
    struct LevelsInPreparation
    {
        qint32 level = 0;
        qint64 pixelsKey = 0;
        std::shared_ptr<PreparedLevels> prepared;
    };
    QHash<MovableImageItem *, LevelsInPreparation> levelsInPreparation;
    bool takePreparedLevels(const Frame &frame, MovableImageItem *item, int level, qint64 pixelsKey,
                            std::vector<QImage> &levels);
    // Whether the levels are still being made (not ready to take).
    bool levelsBeingPrepared(const MovableImageItem *item) const;
    void dropPictureBands(MovableImageItem *item);
    struct ParkedTexture
    {
        const MovableImageItem *item = nullptr; // compared, never followed
        qint64 pixelsKey = 0;
        QRhiTexture *texture = nullptr;
        QRhiShaderResourceBindings *bindings = nullptr;
        qint64 bytes = 0;
        qint64 parkedAtMs = 0;
    };
    std::vector<ParkedTexture> parkedTextures; // oldest first
    quint64 pictureUploads = 0;                // textures made from a picture's pixels, ever
    QElapsedTimer parkClock;
    QHash<MovableImageItem *, TiledItemEntry> tiledItems;
    QHash<MovableImageItem *, QSet<quint32>> tileCutsInFlight;
    // Finished cuts by item serial and tile key: serials, unlike addresses,
    // are never reused, so a result never reaches a later item.
    QHash<std::pair<quint64, quint32>, TileCutResult> tileCutResults;
    QMutex tileMutex;
    // Serials of the items whose cuts are still wanted (guarded by tileMutex):
    // a cut that finishes after its item left the view is freed at once.
    QSet<quint64> tileCutSerials;
    QThreadPool tilePool;
    QElapsedTimer perfClock;
    double perfLastZoom = -1.0;
    qint64 perfLastFrameEndNs = -1;
    bool perfLastFrameDeferred = false;
    bool zoomBurstActive = false;
    double zoomBurstFrom = -1.0;
    qint64 zoomBurstStartNs = -1;
    qint32 zoomBurstFrames = 0;
    qint64 zoomBurstFirstNs = -1;
    qint64 zoomBurstPeakNs = -1;
    qint32 zoomBurstTiles = 0;
    qint32 zoomBurstTex = 0;
    qint32 zoomBurstVec = 0;
    qint64 zoomBurstBytes = 0;
    QHash<const MovableImageItem *, bool> textAsTexture;
    MovableImageItem *liveEditItem = nullptr;
    MovableImageItem *edgePreviewItem = nullptr;
    QRectF edgePreviewRect;
    MovableImageItem *prioritizedItem = nullptr;
    QImage liveEditImage;
    // Changed rectangles not up yet.
    std::vector<QRect> liveEditDirtyRects;
    // The edit's own texture (full size, one level) and which of its blocks
    // are up.
    QRhiTexture *liveEditTexture = nullptr;
    QRhiShaderResourceBindings *liveEditBindings = nullptr;
    std::vector<char> liveEditBlockUp;
    int liveEditBlocksX = 0;
    int liveEditUpCount = 0;
    QRhiGraphicsPipeline *groupPipeline = nullptr;
    QRhiBuffer *groupUniformBuffer = nullptr;
    QRhiShaderResourceBindings *groupBindings = nullptr;
    qint32 groupUniformStride = 0;
    std::vector<DimTexEntry> bgPreviewTextures;
    qint32 bgPreviewGeneration = -1;
    QRhiGraphicsPipeline *pulsePipeline = nullptr;
    QRhiBuffer *pulseUniformBuffer = nullptr;
    QRhiShaderResourceBindings *pulseBindings = nullptr;
    qint32 pulseUniformStride = 0;
    std::vector<SpawnPulse> spawnPulses;
    QElapsedTimer pulseClock;
    QRhiGraphicsPipeline *gradientPipeline = nullptr;
    QRhiBuffer *gradientUniformBuffer = nullptr;
    QRhiShaderResourceBindings *gradientBindings = nullptr;
    QRhiGraphicsPipeline *gridPipeline = nullptr;
    QRhiBuffer *gridDotBuffer = nullptr;
    QRhiBuffer *gridInstanceBuffer = nullptr;
    qint32 gridDotVertexCount = 0;
    float gridDotSize = 0.f;
    // How long the rebuilds before one frame may go on: another rebuild
    // starts only while less time than this has gone into them. Settable so
    // a test can hold the view to one rebuild a frame.
    int atlasFrameBudgetMs = defaultAtlasFrameBudgetMs;
    bool atlasRebuildPending = false;
    // The atlas was rebuilt before the frame now being drawn began.
    bool atlasRebuiltBeforeFrame = false;
    bool initialized = false;
    // A software device compiles a pipeline's shaders again for each kind of
    // texture it first samples with it (mip-mapped or not, sides a power of
    // two or not, the sampler's filtering): the first paste, eraser stroke
    // or background removal of a window held its frame a few hundred
    // milliseconds. After the first frame, one draw of no area a frame goes
    // through every pipeline with every such kind, on textures of a few
    // texels made for it.
    enum class PipelineKind { Image, Premultiplied, Group, Pulse, Gradient, Grid };
    struct WarmUpDraw
    {
        PipelineKind pipeline = PipelineKind::Image;
        QRhiShaderResourceBindings *bindings = nullptr;
    };
    void makeWarmUpDraws(QRhiResourceUpdateBatch *batch);
    void appendWarmUpDraws(Frame &frame);
    // Notes the pipeline and texture kind of a draw about to be recorded.
    void noteDrawKind(PipelineKind pipeline, const QRhiShaderResourceBindings *bindings, bool warmUp);
    std::vector<WarmUpDraw> warmUpDraws;
    size_t warmUpNext = 0;
    std::vector<QRhiTexture *> warmUpTextures;
    std::vector<QRhiShaderResourceBindings *> warmUpBindings;
    QSet<quint32> drawnKinds;
    int lateFirstDrawCount = 0;
    bool firstFrameDrawn = false;
    bool firstReadyPending = false;
};
