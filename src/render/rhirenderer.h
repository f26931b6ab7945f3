// The GPU view's thumbnail atlas: one small thumbnail of every registered
// picture, packed into a few large square textures ("pages"), so that pictures
// shown at thumbnail size are drawn in batches per page instead of with a
// texture each. GUI thread only; the thumbnails of queued pictures are made
// on worker threads from copies of their pixels.
#pragma once

#include "items/skylinepacker.h"

#include <QHash>
#include <QImage>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QtGlobal>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

template <typename T>
class QFuture;
class HostAtlasPages;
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
        // A page of hostPages: its pixels, written directly instead of uploaded.
        uchar *pixels = nullptr;
        qsizetype rowBytes = 0;
    };

    struct AtlasEntry
    {
        qint32 page = 0;
        QRectF uvRect;        // the thumbnail (without its border) in the page's texture coordinates
        float maxScale = 0.f; // the display scale up to which the atlas draws the picture
        // Thumbnail pixels per source pixel.
        float thumbScale = 0.f;
        // The thumbnail's box-filtered reductions, each half the one before,
        // in the page's texture coordinates: level 1 first.
        std::vector<QRectF> reducedRects;

        // The level to draw from at a display scale (screen pixels per source
        // pixel): the smallest that is still at least as large as the picture
        // on screen, so linear sampling never skips pixels of a finer level.
        int levelFor(double displayScale) const;
        const QRectF &uvRectOf(int level) const
        {
            return level <= 0 || reducedRects.empty() ? uvRect : reducedRects[size_t(std::min<int>(level, int(reducedRects.size())) - 1)];
        }
    };

    // Where the levels of a thumbnail of this size sit in its slot (slot
    // coordinates, without their rings): level 0 at (1, 1), each reduction
    // below the one before in a column to its right. Every level has a ring
    // of one pixel around it (a reduction's repeats its own edge colours), so
    // sampling at its edge never takes a neighbour's pixels. Reductions go
    // down to a longer side of smallestLevelSide. slotSize gets the size of
    // the whole slot.
    static std::vector<QRect> slotLayout(QSize thumb, QSize *slotSize);
    static constexpr int smallestLevelSide = 4;

    // The levels the atlas holds are box-filtered halvings of the picture's
    // rendition of at most this many pixels on its longer side (its own
    // level where one is that small); the reach of the atlas follows from it:
    // it draws a picture up to the scale at which this rendition would fill
    // its thumbnail's side.
    static constexpr int renditionSide = 512;
    // Of those halvings the atlas keeps those at most this long: a picture is
    // drawn from the atlas while it is small on screen (a whole board, or
    // most of it), and from its own texture, made of its own levels, once it
    // is larger. Holding the rendition itself too would keep most pixels of
    // every picture twice, once in its levels and once here. Public and
    // settable so a test can draw with the rendition kept and compare.
    static constexpr int defaultThumbnailSide = 256;
    int thumbnailSide = defaultThumbnailSide;
    // Thumbnails placed per rebuild at most, so that one rebuild keeps the
    // GUI thread for a bounded time; a view runs several before one frame
    // while its time for them lasts.
    static constexpr int maxItemsPerRebuild = 256;
    static constexpr int maxPageSide = 8192;
    // Pixel bytes staged by one upload into a page.
    static constexpr qint64 maxUploadBytes = 8 * 1024 * 1024;
    // Thumbnails made ahead of their rebuild at most: one rebuild's worth,
    // so a long queue does not hold every picture's reductions at once (a
    // rebuild makes those not made ahead itself, on several threads).
    static constexpr qsizetype maxThumbsAhead = maxItemsPerRebuild;

    // A queued picture's thumbnail and reductions, made on a worker thread
    // as soon as it is queued, so the frame that places it only uploads.
    struct PreparedThumb;

    RhiRenderer();
    ~RhiRenderer();
    RhiRenderer(const RhiRenderer &) = delete;
    RhiRenderer &operator=(const RhiRenderer &) = delete;

    // Queues a picture for the next rebuild and starts making its thumbnail,
    // unless one was offered for it.
    void addItem(MovableImageItem *item);
    // The thumbnail a picture would get here, made from its whole chain of
    // levels before it reaches the board (the level it offers for its
    // rendition is picked as the picture itself picks it). Any thread.
    static std::shared_ptr<PreparedThumb> makeThumbnail(const std::vector<QImage> &levels,
                                                        int thumbnailSide = defaultThumbnailSide);
    // Hands over the thumbnail made for a picture that is queued next, so
    // the atlas need not make it: pictures that arrive by the hundred (the
    // parts of a separation) would otherwise have theirs made while a
    // frame waits. Taken by addItem(); one made for another thumbnail side
    // is ignored, and one no longer matching the picture's pixels is made
    // again when the picture is placed.
    void offerThumbnail(MovableImageItem *item, std::shared_ptr<PreparedThumb> thumb);
    // Thumbnails packed ahead into the memory of a page of their own (see
    // HostAtlasPages::Memory), each with the index of the thumbnail it was
    // made from.
    struct PackedPage;
    // Packs the thumbnails that fit into one new page no larger than
    // maxTextureSize and writes them into its memory. Any thread; null when
    // none fits or no memory could be had.
    static std::shared_ptr<PackedPage> packPage(const std::vector<std::shared_ptr<PreparedThumb>> &thumbs,
                                                int maxTextureSize);
    // Hands over a page packed from the thumbnails of these pictures (in the
    // order they were packed from), about to be queued: the next rebuild
    // makes it a page of the atlas as it is, for those still queued with
    // the pixels their thumbnails were made from, so that neither the
    // page's memory nor their thumbnails are written while a frame waits.
    // Only where pages live in this process's memory (hostPages); what the
    // page does not take is placed as usual.
    void offerPage(std::vector<MovableImageItem *> items, std::shared_ptr<PackedPage> page);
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
    struct ThumbJob;
    QHash<MovableImageItem *, std::shared_ptr<ThumbJob>> preparing;
    // Thumbnails offered for pictures not queued yet; what addItem() did not
    // take goes at the next rebuild.
    QHash<MovableImageItem *, std::shared_ptr<PreparedThumb>> offered;
    std::vector<MovableImageItem *> offeredPageItems;
    std::shared_ptr<PackedPage> offeredPage;
    // Thumbnails this atlas has set out to make itself, ahead or in a rebuild.
    quint64 thumbnailsMade = 0;
    // Offered pages made pages of the atlas.
    quint64 packedPagesTaken = 0;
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
    // Where the device can have them, new pages are made here, in memory the
    // thumbnails are written into directly (see HostAtlasPages).
    std::unique_ptr<HostAtlasPages> hostPages;

private:
    // The queued items' thumbnails: those made ahead that still match the
    // items' pixels, the rest made now.
    std::vector<PreparedThumb> takeThumbs(const std::vector<MovableImageItem *> &items);
    // Starts making the queued item's thumbnail on a worker thread.
    void prepareThumb(MovableImageItem *item);
    // Makes the offered page a page of the atlas for the pictures it may hold.
    void adoptOfferedPage(QRhi *rhi, QRhiSampler *sampler, QRhiBuffer *uniformBuffer);
    void deletePageObjects(AtlasPage &page);
};
