/*
 * Sets up and tears down the GPU side of the board view and keeps the textures of removed pictures
 * for a while. initialize() creates the buffers, samplers, bindings and pipelines once per device,
 * and releaseResources() deletes them and clears the flag that lets initialize() run again for the
 * next one. In between, a picture's texture can leave itemTextures through parkTexture() and
 * return through adoptParkedTexture(), which matches picture, pixels and size, so an undo needs no
 * new upload. The atlas outlives a device as an object: its placed pictures are queued again when
 * its pages go.
 */
#include "render/rhiviewport.h"

#include "items/movableimageitem.h"
#include "items/pixeltiers.h"
#include "render/hostatlaspages.h"
#include "render/rhiincludes.h"
#include "render/zoomperf.h"

#include <QFile>
#include <QMatrix4x4>
#include <QThread>

Q_LOGGING_CATEGORY(lcZoomPerf, "tavolix.zoomperf", QtInfoMsg)

namespace {

// A resource that cannot be opened gives a default-constructed QShader, which is not valid;
// callers get no other sign of the failure.
QShader loadShader(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QShader();
    return QShader::fromSerialized(file.readAll());
}

// Off overwrites the target. StraightAlpha multiplies the source colour by its alpha while
// blending, whereas Premultiplied expects that to have been done already, so choosing the wrong
// one darkens or brightens translucent edges.
enum class Blend { Off, StraightAlpha, Premultiplied };

constexpr auto vertexAndFragment = QRhiShaderResourceBinding::VertexStage | QRhiShaderResourceBinding::FragmentStage;

// Vertex format A: one 16-byte vertex of position (widget coordinates) and
// texture or local coordinates.
QRhiVertexInputLayout vertexFormatA()
{
    // The stride of 16 is two pairs of 4-byte floats: location 0 at byte 0 and location 1 at byte
    // 8. Code that fills a buffer for this format has to keep that order without padding.
    QRhiVertexInputLayout layout;
    layout.setBindings({QRhiVertexInputBinding(16)});
    layout.setAttributes({QRhiVertexInputAttribute(0, 0, QRhiVertexInputAttribute::Float2, 0),
                          QRhiVertexInputAttribute(0, 1, QRhiVertexInputAttribute::Float2, 8)});
    return layout;
}

// The dot mesh per vertex, plus one dot position per instance.
QRhiVertexInputLayout gridVertexFormat()
{
    // Binding 0 advances per vertex and binding 1 by 8 bytes per instance, so one mesh is drawn at
    // many positions without being repeated in memory. Location 2 reads from binding 1 at offset
    // 0.
    QRhiVertexInputLayout layout;
    layout.setBindings({QRhiVertexInputBinding(16), QRhiVertexInputBinding(8, QRhiVertexInputBinding::PerInstance, 1)});
    layout.setAttributes({QRhiVertexInputAttribute(0, 0, QRhiVertexInputAttribute::Float2, 0),
                          QRhiVertexInputAttribute(0, 1, QRhiVertexInputAttribute::Float2, 8),
                          QRhiVertexInputAttribute(1, 2, QRhiVertexInputAttribute::Float2, 0)});
    return layout;
}

// The caller owns the returned pipeline. The bindings passed here supply the layout, so draws may
// use other bindings as long as their slots, types and stages are the same. Sample count and
// render pass must fit the target that is drawn to.
QRhiGraphicsPipeline *makePipeline(QRhi *rhi, const QShader &vertex, const QShader &fragment, Blend blend,
                                   const QRhiVertexInputLayout &inputLayout, QRhiShaderResourceBindings *bindingLayout,
                                   int sampleCount, QRhiRenderPassDescriptor *renderPass)
{
    QRhiGraphicsPipeline *pipeline = rhi->newGraphicsPipeline();
    QRhiGraphicsPipeline::TargetBlend target;
    if (blend != Blend::Off) {
        target.enable = true;
        target.srcColor = blend == Blend::Premultiplied ? QRhiGraphicsPipeline::One : QRhiGraphicsPipeline::SrcAlpha;
        target.dstColor = QRhiGraphicsPipeline::OneMinusSrcAlpha;
        target.opColor = QRhiGraphicsPipeline::Add;
        // Alpha uses One even for straight colours, so that the target's coverage adds up
        // correctly. A source of alpha 0.5 over an opaque target gives 0.5 + 1 * 0.5 = 1; with
        // SrcAlpha it would give 0.25 + 0.5 = 0.75 and leave the widget itself translucent there.
        target.srcAlpha = QRhiGraphicsPipeline::One;
        target.dstAlpha = QRhiGraphicsPipeline::OneMinusSrcAlpha;
        target.opAlpha = QRhiGraphicsPipeline::Add;
    }
    pipeline->setTargetBlends({target});
    pipeline->setTopology(QRhiGraphicsPipeline::Triangles);
    pipeline->setCullMode(QRhiGraphicsPipeline::None);
    pipeline->setDepthTest(false);
    pipeline->setDepthWrite(false);
    pipeline->setStencilTest(false);
    pipeline->setSampleCount(sampleCount);
    pipeline->setShaderStages({{QRhiShaderStage::Vertex, vertex}, {QRhiShaderStage::Fragment, fragment}});
    pipeline->setVertexInputLayout(inputLayout);
    pipeline->setShaderResourceBindings(bindingLayout);
    pipeline->setRenderPassDescriptor(renderPass);
    pipeline->create();
    return pipeline;
}

// Counts four bytes per pixel whatever the texture's format. 1024 x 1024 gives 4194304 bytes, or
// 5592405 with mipmaps (1048576 * 16 / 3). The texture must not be null.
qint64 textureBytes(const QRhiTexture *texture)
{
    const QSize size = texture->pixelSize();
    // Widened before multiplying, so that a large side length cannot overflow int.
    const qint64 base = qint64(size.width()) * size.height();
    // A full mip chain adds a third to the base level.
    if (texture->flags().testFlag(QRhiTexture::MipMapped))
        return base * 16 / 3;
    return base * 4;
}

// How many textures of removed pictures wait for an undo to take them back,
// in how many bytes at most, and for how long.
constexpr int kParkedTextureCount = 2;
// 96 MiB holds, for example, one mipmapped texture of 4096 x 4096 (about 85 MiB) but not two.
constexpr qint64 kParkedTextureBytes = 96LL * 1024 * 1024;
constexpr qint64 kParkedTextureMs = 60 * 1000;

// Deletes the GPU objects of each matching entry before erasing it, since the list owns them.
// erase() returns the next entry, so the loop steps forward itself only past entries it keeps.
template<typename Entry, typename Pred>
void dropParkedWhere(std::vector<Entry> &parked, Pred pred)
{
    for (auto it = parked.begin(); it != parked.end();) {
        if (!pred(*it)) {
            ++it;
            continue;
        }
        deleteAndClear(it->texture);
        deleteAndClear(it->bindings);
        it = parked.erase(it);
    }
}

} // namespace

// The variable is compared in lower case, so "OpenGL" and "opengl" are the same; unset, it reads
// as empty and selects Vulkan.
RhiViewport::RhiViewport(ViewSource *canvasWidget, QWidget *parent)
    : RhiWidget(parent)
    , canvas(canvasWidget)
{
    const QByteArray wanted = qgetenv("TAVOLIX_RHI_API").toLower();
    // This build knows Vulkan, OpenGL and (for headless runs) Null; every other
    // value, also the names of other platforms' back ends, means Vulkan.
    if (wanted == "opengl")
        setApi(Api::OpenGL);
    else if (wanted == "null")
        setApi(Api::Null);
    else
        setApi(Api::Vulkan);

    // Mouse input passes through to the widget underneath, so this one only shows the picture of
    // the board.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // initialize() builds the pipelines with this count, so changing it later would need them made
    // again.
    setSampleCount(4);
    tilePool.setMaxThreadCount(tilePoolThreadCount(QThread::idealThreadCount()));
}

RhiViewport::~RhiViewport()
{
    // No tile job may write into a member that is being destroyed.
    tilePool.waitForDone();
    // The device outlives this destructor (the base class owns it), so the
    // GPU objects go now rather than leak when it is destroyed.
    releaseResources();
}

// A quarter of the cores, at least one and at most two: 4 cores give 1, 8 give 2, and 16, where a
// quarter would be 4, still give 2. An unknown count of 0 or less gives 1.
int RhiViewport::tilePoolThreadCount(int idealThreadCount)
{
    if (idealThreadCount > 11)
        return 2;
    return std::max(1, idealThreadCount / 4);
}

// Names the back end the device really runs on, which is known once there is a device, not the one
// asked for in the constructor.
QString RhiViewport::apiName() const
{
    if (!rhi())
        return QStringLiteral("N/A");
    switch (rhi()->backend()) {
    case QRhi::Null:
        return QStringLiteral("Null");
    case QRhi::Vulkan:
        return QStringLiteral("Vulkan");
    case QRhi::OpenGLES2:
        return QStringLiteral("OpenGL");
    case QRhi::D3D11:
        return QStringLiteral("D3D11");
    case QRhi::Metal:
        return QStringLiteral("Metal");
    }
    return QStringLiteral("Unknown");
}

QString RhiViewport::gpuName() const
{
    if (!rhi())
        return QStringLiteral("Unknown");
    return QString::fromUtf8(rhi()->driverInfo().deviceName);
}

// 0 tells callers not to pack pages ahead: there is no device yet, or it cannot use this process's
// memory for pages. Otherwise the smaller limit wins: a device with 16384 gives 8192, one with
// 4096 gives 4096.
int RhiViewport::packedAtlasPageSideLimit() const
{
    QRhi *device = rhi();
    if (!device || !atlas.hostPages)
        return 0;
    return std::min(device->resourceLimit(QRhi::TextureSizeMax), RhiRenderer::maxPageSide);
}

RhiViewport::AtlasMemStats RhiViewport::gpuMemStats() const
{
    return atlas.gpuMemStats(rhi());
}

// Takes over the texture and bindings of an entry and nulls its pointers, so the caller can
// discard the entry without deleting them. On an early return the entry is unchanged and still
// owns both. A pixelsKey of 0 cannot be matched later, so such a texture is not worth keeping.
void RhiViewport::parkTexture(const MovableImageItem *item, ItemTexEntry &entry)
{
    if (!entry.texture || entry.pixelsKey == 0)
        return;
    const qint64 bytes = textureBytes(entry.texture);
    if (bytes > kParkedTextureBytes)
        return;
    // Started at the first parking and then left running; the times stored with the entries are
    // relative to this start.
    if (!parkClock.isValid())
        parkClock.start();
    // One parked texture per picture and pixels: the newer one is the same.
    const qint64 key = entry.pixelsKey;
    // Runs before the new entry is added, or it would match and delete that one as well.
    dropParkedWhere(parkedTextures,
                    [item, key](const ParkedTexture &parked) { return parked.item == item && parked.pixelsKey == key; });
    parkedTextures.push_back({item, entry.pixelsKey, entry.texture, entry.bindings, bytes, parkClock.elapsed()});
    entry.texture = nullptr;
    entry.bindings = nullptr;
    qint64 held = 0;
    for (const ParkedTexture &parked : parkedTextures)
        held += parked.bytes;
    // Drops from the front, the oldest first, until both limits hold. With three textures of 40
    // MiB the count of 3 is too high, and dropping one leaves 80 MiB, which fits. The newest stays
    // in every case, because a texture beyond the byte limit was turned away above.
    while (!parkedTextures.empty()
           && (int(parkedTextures.size()) > kParkedTextureCount || held > kParkedTextureBytes)) {
        held -= parkedTextures.front().bytes;
        deleteAndClear(parkedTextures.front().texture);
        deleteAndClear(parkedTextures.front().bindings);
        parkedTextures.erase(parkedTextures.begin());
    }
}

// On success the texture becomes the picture's entry in itemTextures and nothing needs uploading;
// on false nothing has changed and the caller has to make the texture itself.
bool RhiViewport::adoptParkedTexture(MovableImageItem *item, int level)
{
    if (parkedTextures.empty())
        return false;
    const PixelTiers &tiers = item->tiers();
    const qint64 key = tiers.displayImage.cacheKey();
    // A null image has the cache key 0. The test for a negative level comes before the cast to
    // size_t, which would turn it into a huge index.
    if (key == 0 || tiers.cold || level < 0 || size_t(level) >= tiers.mipChain.size()
        || tiers.mipChain[size_t(level)].isNull())
        return false;
    // The same pixels at the size this level would upload: a stand-in is
    // exactly one of the picture's levels, so a texture made from it and one
    // made from the full chain hold the same image.
    const QSize size = tiers.mipChain[size_t(level)].size();
    for (auto it = parkedTextures.begin(); it != parkedTextures.end(); ++it) {
        // The address alone is not enough, since a new picture may get the address of a deleted
        // one; the key ties the texture to the pixels and the size to the level.
        if (it->item != item || it->pixelsKey != key || it->texture->pixelSize() != size)
            continue;
        // Ownership moves here, so the erase below drops just the record and not the GPU objects.
        // Inserting replaces an existing entry without deleting its texture, so the picture must
        // not have one at this point. The erase invalidates the iterator, hence the immediate
        // return.
        itemTextures.insert(item, ItemTexEntry{it->texture, it->bindings, level, 0, key});
        parkedTextures.erase(it);
        return true;
    }
    return false;
}

// With expiredOnly false everything goes, whatever its age. An entry exactly 60 seconds old still
// stays. If the clock never started, nothing was ever parked, so the 0 used for the time does not
// matter.
void RhiViewport::dropParkedTextures(bool expiredOnly)
{
    const qint64 now = parkClock.isValid() ? parkClock.elapsed() : 0;
    dropParkedWhere(parkedTextures, [expiredOnly, now](const ParkedTexture &parked) {
        return !expiredOnly || now - parked.parkedAtMs > kParkedTextureMs;
    });
}

// Adds up what the containers hold at this moment, skipping entries without a texture. The atlas
// pages are not included; gpuMemStats() reports those.
RhiViewport::TextureMemStats RhiViewport::textureMemStats() const
{
    TextureMemStats stats;
    for (const ItemTexEntry &entry : itemTextures) {
        if (entry.texture) {
            stats.itemTexBytes += textureBytes(entry.texture);
            ++stats.itemTexCount;
        }
    }
    // A texture still going up in bands holds its memory too.
    for (const BandedUpload &upload : bandedUploads) {
        if (upload.texture) {
            stats.itemTexBytes += textureBytes(upload.texture);
            ++stats.itemTexCount;
        }
    }
    for (const PictureBands &bands : pictureBands) {
        if (bands.texture) {
            stats.itemTexBytes += textureBytes(bands.texture);
            ++stats.itemTexCount;
        }
    }
    for (const TiledItemEntry &entry : tiledItems) {
        for (const ItemTile &tile : entry.tiles) {
            if (tile.texture) {
                stats.tileBytes += textureBytes(tile.texture);
                ++stats.tileCount;
            }
        }
    }
    // Kept apart from the pictures' own total, as no picture draws from these. Nothing is counted
    // twice, because parking empties the picture's entry and adopting erases the parked one.
    for (const ParkedTexture &parked : parkedTextures) {
        stats.parkedBytes += parked.bytes;
        ++stats.parkedCount;
    }
    return stats;
}

// May be called repeatedly for the same device; later calls return at once until
// releaseResources() has run. Needs a device and a render target, whose render pass the pipelines
// are built for.
void RhiViewport::initialize(QRhiCommandBuffer *cb)
{
    if (initialized)
        return;
    initialized = true;
    QRhi *device = rhi();

    if (lcZoomPerf().isInfoEnabled()) {
        qCInfo(lcZoomPerf, "rhi backend %s, gpu %s", device->backendName(),
               device->driverInfo().deviceName.constData());
    }

    // On a software device the atlas pages are written directly where the
    // device can take this process's memory as theirs.
    if (!atlas.hostPages)
        atlas.hostPages = HostAtlasPages::create(device, vulkanInstance());

    // Dynamic offsets must be multiples of the device's alignment, so blocks of 96 bytes lie this
    // far apart: 256 bytes at an alignment of 256, 128 at one of 64.
    uniformStride = device->ubufAligned(96);

    // 65536 bytes hold 4096 vertices of format A.
    vertexBuffer = device->newBuffer(QRhiBuffer::Dynamic, QRhiBuffer::VertexBuffer, 65536);
    vertexBuffer->create();
    uniformBuffer = device->newBuffer(QRhiBuffer::Dynamic, QRhiBuffer::UniformBuffer, 10 * uniformStride);
    uniformBuffer->create();

    // Clamping keeps linear sampling at a picture's edge from mixing in the opposite edge. This
    // sampler reads the base level alone; tileSampler below also blends between mipmap levels.
    sampler = device->newSampler(QRhiSampler::Linear, QRhiSampler::Linear, QRhiSampler::None, QRhiSampler::ClampToEdge,
                                 QRhiSampler::ClampToEdge, QRhiSampler::Repeat);
    sampler->create();
    tileSampler = device->newSampler(QRhiSampler::Linear, QRhiSampler::Linear, QRhiSampler::Linear,
                                     QRhiSampler::ClampToEdge, QRhiSampler::ClampToEdge, QRhiSampler::Repeat);
    tileSampler->create();

    whiteTexture = device->newTexture(QRhiTexture::RGBA8, QSize(1, 1), 1, {});
    whiteTexture->create();
    QImage white(1, 1, QImage::Format_RGBA8888);
    white.fill(Qt::white);
    QRhiResourceUpdateBatch *batch = device->nextResourceUpdateBatch();
    batch->uploadTexture(whiteTexture, white);

    // Serves both as bindings to draw with and as the layout of the image, premultiplied and grid
    // pipelines. Bindings for other textures need the same two slots to fit those pipelines. The
    // white pixel fills the texture slot where there is no picture.
    defaultBindings = device->newShaderResourceBindings();
    defaultBindings->setBindings(
        {QRhiShaderResourceBinding::uniformBufferWithDynamicOffset(0, vertexAndFragment, uniformBuffer, 96),
         QRhiShaderResourceBinding::sampledTexture(1, QRhiShaderResourceBinding::FragmentStage, whiteTexture,
                                                   sampler)});
    defaultBindings->create();

    const int samples = sampleCount();
    QRhiRenderPassDescriptor *renderPass = renderTarget()->renderPassDescriptor();

    const QShader atlasVert = loadShader(QStringLiteral(":/shaders/src/shaders/atlas.vert.qsb"));
    const QShader atlasFrag = loadShader(QStringLiteral(":/shaders/src/shaders/atlas.frag.qsb"));
    imagePipeline = makePipeline(device, atlasVert, atlasFrag, Blend::StraightAlpha, vertexFormatA(), defaultBindings,
                                 samples, renderPass);
    premulPipeline = makePipeline(device, atlasVert, atlasFrag, Blend::Premultiplied, vertexFormatA(), defaultBindings,
                                  samples, renderPass);

    const QShader groupVert = loadShader(QStringLiteral(":/shaders/src/shaders/group.vert.qsb"));
    const QShader groupFrag = loadShader(QStringLiteral(":/shaders/src/shaders/group.frag.qsb"));
    groupUniformStride = device->ubufAligned(128);
    groupUniformBuffer = device->newBuffer(QRhiBuffer::Dynamic, QRhiBuffer::UniformBuffer, 8 * groupUniformStride);
    groupUniformBuffer->create();
    groupBindings = device->newShaderResourceBindings();
    // The shader sees one stride at a time, and the dynamic offset given with a draw selects which
    // of the eight blocks that is.
    groupBindings->setBindings({QRhiShaderResourceBinding::uniformBufferWithDynamicOffset(
        0, vertexAndFragment, groupUniformBuffer, groupUniformStride)});
    groupBindings->create();
    groupPipeline = makePipeline(device, groupVert, groupFrag, Blend::StraightAlpha, vertexFormatA(), groupBindings,
                                 samples, renderPass);

    const QShader pulseVert = loadShader(QStringLiteral(":/shaders/src/shaders/spawnpulse.vert.qsb"));
    const QShader pulseFrag = loadShader(QStringLiteral(":/shaders/src/shaders/spawnpulse.frag.qsb"));
    pulseUniformStride = device->ubufAligned(96);
    pulseUniformBuffer = device->newBuffer(QRhiBuffer::Dynamic, QRhiBuffer::UniformBuffer, 16 * pulseUniformStride);
    pulseUniformBuffer->create();
    pulseBindings = device->newShaderResourceBindings();
    pulseBindings->setBindings({QRhiShaderResourceBinding::uniformBufferWithDynamicOffset(
        0, vertexAndFragment, pulseUniformBuffer, pulseUniformStride)});
    pulseBindings->create();
    pulsePipeline = makePipeline(device, pulseVert, pulseFrag, Blend::StraightAlpha, vertexFormatA(), pulseBindings,
                                 samples, renderPass);

    const QShader gradientVert = loadShader(QStringLiteral(":/shaders/src/shaders/gradient.vert.qsb"));
    const QShader gradientFrag = loadShader(QStringLiteral(":/shaders/src/shaders/gradient.frag.qsb"));
    // A single block without a dynamic offset, so one set of gradient values applies per frame.
    // Its pipeline does not blend: the gradient replaces what is underneath.
    gradientUniformBuffer = device->newBuffer(QRhiBuffer::Dynamic, QRhiBuffer::UniformBuffer, device->ubufAligned(96));
    gradientUniformBuffer->create();
    gradientBindings = device->newShaderResourceBindings();
    gradientBindings->setBindings(
        {QRhiShaderResourceBinding::uniformBuffer(0, vertexAndFragment, gradientUniformBuffer)});
    gradientBindings->create();
    gradientPipeline = makePipeline(device, gradientVert, gradientFrag, Blend::Off, vertexFormatA(), gradientBindings,
                                    samples, renderPass);

    // 36 vertices make 12 triangles. The buffer below is sized for exactly this many at 16 bytes
    // each, so both numbers must change together. The instance buffer has room for 1024 dot
    // positions of 8 bytes.
    gridDotVertexCount = 36;
    gridDotBuffer = device->newBuffer(QRhiBuffer::Dynamic, QRhiBuffer::VertexBuffer, 36 * 16);
    gridDotBuffer->create();
    gridInstanceBuffer = device->newBuffer(QRhiBuffer::Dynamic, QRhiBuffer::VertexBuffer, 1024 * 8);
    gridInstanceBuffer->create();
    const QShader gridVert = loadShader(QStringLiteral(":/shaders/src/shaders/grid.vert.qsb"));
    gridPipeline = makePipeline(device, gridVert, atlasFrag, Blend::StraightAlpha, gridVertexFormat(), defaultBindings,
                                samples, renderPass);

    // Comes after the pipelines and before the batch is handed over, so that its uploads go along
    // with the white pixel. Once resourceUpdate() has taken the batch, it must not be used again.
    makeWarmUpDraws(batch);
    cb->resourceUpdate(batch);
}

// Vulkan extensions have to be enabled when the device is created, so this is answered before
// HostAtlasPages::create() can use the extension in initialize().
QByteArrayList RhiViewport::wantedDeviceExtensions(QVulkanInstance *instance) const
{
    if (HostAtlasPages::wanted(instance))
        return {HostAtlasPages::deviceExtension()};
    return {};
}

// Run by the destructor and whenever the device goes away. Every GPU object added to initialize()
// needs its deletion here, since the next initialize() overwrites the pointers.
void RhiViewport::releaseResources()
{
    // Age does not count here: parked textures belong to the device that is going and cannot be
    // used with another.
    dropParkedTextures(false);
    for (ItemTexEntry &entry : itemTextures) {
        deleteAndClear(entry.texture);
        deleteAndClear(entry.bindings);
    }
    itemTextures.clear();
    for (BandedUpload &upload : bandedUploads)
        deleteAndClear(upload.texture);
    bandedUploads.clear();
    for (PictureBands &bands : pictureBands)
        freePictureBands(bands);
    pictureBands.clear();
    levelsInPreparation.clear();
    // A live edit's blocks that were up go up again with the next device.
    for (size_t index = 0; index < liveEditBlockUp.size(); ++index) {
        // Without columns there is no position to work out, and the division below would be by
        // zero.
        if (!liveEditBlockUp[index] || liveEditBlocksX <= 0)
            continue;
        // Blocks are numbered row by row: with 4 columns, index 6 is column 2, row 1. The
        // rectangle always has the full block size, so in the last column or row it may reach
        // beyond the picture.
        const int bx = int(index % size_t(liveEditBlocksX));
        const int by = int(index / size_t(liveEditBlocksX));
        liveEditDirtyRects.push_back(
            QRect(bx * pictureBlockSide, by * pictureBlockSide, pictureBlockSide, pictureBlockSide));
    }
    freeLiveEditTexture();
    lastFrameUploadSources.clear();
    for (TiledItemEntry &entry : tiledItems) {
        for (ItemTile &tile : entry.tiles) {
            deleteAndClear(tile.texture);
            deleteAndClear(tile.bindings);
        }
    }
    tiledItems.clear();
    for (DimTexEntry &entry : bgPreviewTextures) {
        deleteAndClear(entry.texture);
        deleteAndClear(entry.bindings);
    }
    bgPreviewTextures.clear();

    // The atlas forgets its pages with the device; the pictures that had a
    // place go back into its queue, or they would never be batched again.
    // (Only their addresses are queued: in the destructor they may be gone.)
    std::vector<MovableImageItem *> placed;
    // The addresses are collected before the atlas drops its entries and queued after it, behind
    // the pictures already waiting.
    placed.reserve(size_t(atlas.entries.size()));
    for (auto it = atlas.entries.cbegin(); it != atlas.entries.cend(); ++it)
        placed.push_back(it.key());
    atlas.releaseResources();
    atlas.pending.insert(atlas.pending.end(), placed.begin(), placed.end());
    if (!placed.empty())
        atlasRebuildPending = true;

    deleteAndClear(groupPipeline);
    deleteAndClear(groupUniformBuffer);
    deleteAndClear(groupBindings);
    deleteAndClear(pulsePipeline);
    deleteAndClear(pulseUniformBuffer);
    deleteAndClear(pulseBindings);
    deleteAndClear(gradientPipeline);
    deleteAndClear(gradientUniformBuffer);
    deleteAndClear(gradientBindings);
    deleteAndClear(gridPipeline);
    deleteAndClear(gridDotBuffer);
    deleteAndClear(gridInstanceBuffer);
    // initialize() creates the dot buffer without filling it, so the size noted for the old mesh
    // must not survive it.
    gridDotSize = 0.f;

    deleteAndClear(premulPipeline);
    deleteAndClear(imagePipeline);
    deleteAndClear(sampler);
    deleteAndClear(tileSampler);
    deleteAndClear(vertexBuffer);
    deleteAndClear(uniformBuffer);
    deleteAndClear(defaultBindings);
    deleteAndClear(whiteTexture);

    // The list and its position are reset together, so that the draws made for the next device
    // start from the first one.
    warmUpDraws.clear();
    warmUpNext = 0;
    // Iterates by reference so that the pointer in the list itself is cleared, not a copy of it.
    for (QRhiShaderResourceBindings *&bindings : warmUpBindings)
        deleteAndClear(bindings);
    warmUpBindings.clear();
    for (QRhiTexture *&texture : warmUpTextures)
        deleteAndClear(texture);
    warmUpTextures.clear();
    // A new device compiles everything anew.
    drawnKinds.clear();
    firstFrameDrawn = false;

    // Last of all, this lets initialize() run again; left set, the next device would be drawn on
    // with null pipelines.
    initialized = false;
}
