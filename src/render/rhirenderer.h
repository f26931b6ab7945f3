// The GPU view's thumbnail atlas: one small thumbnail of every registered
// picture, packed into a few large square textures ("pages"), so that pictures
// shown at thumbnail size are drawn in batches per page instead of with a
// texture each. GUI thread only.
#pragma once

#include "items/skylinepacker.h"

#include <QHash>
#include <QRectF>
#include <QtGlobal>

#include <functional>
#include <optional>
#include <vector>

class MovableImageItem;
class QRhi;
class QRhiBuffer;
class QRhiResourceUpdateBatch;
class QRhiSampler;
class QRhiShaderResourceBindings;
class QRhiTexture;

// GPU memory held by the atlas, for the debug display and the memory ledger.
struct AtlasMemStats
{
    qint32 maxTextureSize = 0; // the device's largest texture side; 0 without a device
    qint32 pageCount = 0;
    qint64 bytes = 0;
};

class RhiRenderer final
{
public:
    struct AtlasPage
    {
        QRhiTexture *texture = nullptr;                 // square RGBA8, no mipmaps; owned
        QRhiShaderResourceBindings *bindings = nullptr; // uniform buffer + texture; owned
        qint32 size = 0;                                // side in pixels
        qint32 liveCount = 0;                           // placed items not removed yet
    };

    struct AtlasEntry
    {
        qint32 page = 0;
        QRectF uvRect;        // the thumbnail (without its border) in the page's texture coordinates
        float maxScale = 0.f; // the display scale up to which the thumbnail is detailed enough
    };

    // Thumbnails are at most this long on their longer side.
    static constexpr int thumbnailSide = 512;
    // Thumbnails prepared per rebuild, so thousands of pictures spread over many frames.
    static constexpr int maxItemsPerRebuild = 256;
    static constexpr int maxPageSide = 8192;
    // Pixel bytes staged by one upload into a page.
    static constexpr qint64 maxUploadBytes = 8 * 1024 * 1024;

    RhiRenderer() = default;
    ~RhiRenderer();
    RhiRenderer(const RhiRenderer &) = delete;
    RhiRenderer &operator=(const RhiRenderer &) = delete;

    void addItem(MovableImageItem *item);
    void removeItem(MovableImageItem *item);
    void compact();
    // Places pending thumbnails: first into the free space of the page the
    // last rebuild made, then, for those that do not fit there, into at most
    // one new page. Uploads only the thumbnails placed now.
    void rebuild(QRhi *rhi, QRhiSampler *sampler, QRhiBuffer *uniformBuffer, QRhiResourceUpdateBatch *batch);
    QRhiShaderResourceBindings *pageSrb(int page) const;
    AtlasMemStats gpuMemStats(QRhi *rhi) const;
    void releaseResources();

    // Side of a page for thumbnails of the given summed bordered area and
    // largest bordered side: a power of two of at least 1024 that holds them,
    // never beyond maxPageSide nor the device's largest texture.
    static int choosePageSide(qint64 borderedArea, int largestBorderedSide, int maxTextureSize);

    std::vector<AtlasPage> pages;
    QHash<MovableImageItem *, AtlasEntry> entries;
    std::vector<MovableImageItem *> pending;
    qint32 batchedCount = 0;
    bool compactNeeded = false;
    // When set, every bounded upload goes in a batch of its own that is
    // handed to this at once (which submits or releases it), instead of
    // waiting in the rebuild's batch with all the others. A page's staging
    // memory is then needed one upload at a time and reused, not taken fresh
    // for the whole page: on a software renderer first touching fresh memory
    // costs more than the copy itself.
    std::function<void(QRhiResourceUpdateBatch *)> submitUpload;
    // The packer of the last page made, whose free space later rebuilds
    // fill, and that page's texture; none after a release.
    std::optional<SkylinePacker> openPacker;
    QRhiTexture *openTexture = nullptr;
};
