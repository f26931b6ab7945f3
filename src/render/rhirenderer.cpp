#include "render/rhirenderer.h"

#include "imaging/freshmemory.h"
#include "imaging/mipchain.h"
#include "imaging/processpools.h"
#include "items/movableimageitem.h"
#include "render/hostatlaspages.h"
#include "render/rhiincludes.h"

#include <QCoreApplication>
#include <QFuture>
#include <QPointF>
#include <QSet>
#include <QSizeF>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <utility>

struct RhiRenderer::PreparedThumb
{
    MovableImageItem *item = nullptr; // set on the GUI thread only
    qint64 sourceKey = 0;             // the cache key of the pixels it was made from
    qint32 thumbnailSide = 0;         // the longest it was allowed to be
    QImage thumb;
    qint32 sourceMaxSide = 0;
    // The longer side of the rendition the thumbnail was halved from.
    qint32 renditionMaxSide = 0;
    // The reductions with their rings, level 1 first, and where every level
    // sits in the slot.
    std::vector<QImage> reductions;
    std::vector<QRect> layout;
    QSize slot;
};

struct RhiRenderer::PackedPage
{
    struct Placed
    {
        size_t index = 0; // of the thumbnail among those packed
        std::shared_ptr<PreparedThumb> thumb;
        QPoint slotCorner;
    };
    std::unique_ptr<HostAtlasPages::Memory> memory;
    // The page's packer, whose free space later rebuilds fill.
    std::optional<SkylinePacker> packer;
    std::vector<Placed> placed;
};

struct RhiRenderer::ThumbJob
{
    // The picture's pixels the thumbnail is made from: a job whose source
    // is no longer what the item shows is not used.
    qint64 sourceKey = 0;
    qint32 sourceMaxSide = 0;
    QFuture<PreparedThumb> future;
};

namespace {

using ThumbData = RhiRenderer::PreparedThumb;

// The image with a ring of one pixel around it that repeats its edge pixels.
QImage withRing(const QImage &image)
{
    QImage ringed(image.width() + 2, image.height() + 2, QImage::Format_RGBA8888);
    if (ringed.isNull())
        return ringed;
    const int w = image.width();
    for (int y = 0; y < ringed.height(); ++y) {
        const int sy = std::clamp(y - 1, 0, image.height() - 1);
        const auto *src = reinterpret_cast<const quint32 *>(image.constScanLine(sy));
        auto *dst = reinterpret_cast<quint32 *>(ringed.scanLine(y));
        dst[0] = src[0];
        std::memcpy(dst + 1, src, size_t(w) * 4);
        dst[w + 1] = src[w - 1];
    }
    return ringed;
}

struct PlacementData
{
    const ThumbData *thumb = nullptr;
    QPointF pos; // top-left corner of the bordered slot
};

// The thumbnail of a picture whose longest side is sourceMaxSide, from the
// level `source` the item offers for its rendition, with its slot and
// reductions: the rendition halved until it is at most thumbnailSide long.
// Any thread: it reads only its own copy of the pixels.
ThumbData makeThumbFrom(const QImage &source, qint32 sourceMaxSide, int thumbnailSide)
{
    ThumbData data;
    data.sourceMaxSide = sourceMaxSide;
    data.thumbnailSide = thumbnailSide;
    QImage thumb = source;
    if (std::max(thumb.width(), thumb.height()) > RhiRenderer::renditionSide) {
        thumb = thumb.scaled(RhiRenderer::renditionSide, RhiRenderer::renditionSide, Qt::KeepAspectRatio,
                             Qt::SmoothTransformation);
    }
    if (!thumb.isNull() && thumb.format() != QImage::Format_RGBA8888)
        thumb = thumb.convertToFormat(QImage::Format_RGBA8888);
    data.renditionMaxSide = std::max(thumb.width(), thumb.height());
    while (std::max(thumb.width(), thumb.height()) > std::max(thumbnailSide, RhiRenderer::smallestLevelSide))
        thumb = MipChain::halved(thumb);
    data.thumb = thumb;
    data.layout = RhiRenderer::slotLayout(thumb.size(), &data.slot);
    QImage level = thumb;
    for (size_t i = 1; i < data.layout.size(); ++i) {
        level = MipChain::halved(level);
        data.reductions.push_back(withRing(level));
    }
    return data;
}

qint32 sourceMaxSideOf(const MovableImageItem *item)
{
    return std::max(item->tiers().sourceSize.width(), item->tiers().sourceSize.height());
}

// Two threads: enough to keep ahead of a load's decoding, few enough to
// leave the cores to it.
QThreadPool *thumbPool()
{
    return ProcessPools::pool(ProcessPools::Pool::AtlasThumbs);
}

// Places the thumbnails that fit into the packer's square of the given side,
// in their order, and takes them out of `thumbs`; the rest stay there.
std::vector<PlacementData> pack(SkylinePacker &packer, int side, std::vector<const ThumbData *> &thumbs)
{
    std::vector<PlacementData> placements;
    std::vector<const ThumbData *> rest;
    for (const ThumbData *t : thumbs) {
        const QSizeF slot(t->slot);
        const std::optional<QPointF> pos = packer.findPosition(slot);
        if (!pos || pos->y() + slot.height() > side) {
            rest.push_back(t);
            continue;
        }
        packer.place(*pos, slot);
        placements.push_back({t, *pos});
    }
    thumbs = std::move(rest);
    return placements;
}

// Threads that do a rebuild's work while the GUI thread waits for it: the
// thumbnails not made ahead, and the writes into pages held in this
// process's memory (also the pages' first touch, dear on some machines).
QThreadPool *pageWritePool()
{
    return ProcessPools::pool(ProcessPools::Pool::AtlasWrites);
}

// Thumbnails whose slots hold at most this many bytes are written into a
// page by the thread placing them, without the pool.
constexpr qint64 kInlineWriteBytes = 1024 * 1024;

// Copies an RGBA8888 image into the pixels of a page of the given side with
// its top-left corner at `at`; an image that would not fit is left out.
// ringed: the image goes one pixel further in, inside a ring of one pixel
// that repeats its edge pixels, written here (`at` is the ring's corner).
void writeInto(const RhiRenderer::AtlasPage &page, const QImage &image, QPoint at, bool ringed = false)
{
    const int border = ringed ? 1 : 0;
    const int w = image.width();
    const int h = image.height();
    if (at.x() < 0 || at.y() < 0 || at.x() + w + 2 * border > page.size || at.y() + h + 2 * border > page.size
        || image.format() != QImage::Format_RGBA8888 || w < 1 || h < 1)
        return;
    uchar *pixels = page.pixels;
    const qsizetype rowBytes = page.rowBytes;
    const size_t bytes = size_t(w) * 4;
    for (int y = -border; y < h + border; ++y) {
        const auto *src = reinterpret_cast<const quint32 *>(image.constScanLine(std::clamp(y, 0, h - 1)));
        auto *dst = reinterpret_cast<quint32 *>(pixels + qsizetype(at.y() + border + y) * rowBytes
                                                + qsizetype(at.x() + border) * 4);
        std::memcpy(dst, src, bytes);
        if (ringed) {
            dst[-1] = src[0];
            dst[w] = src[w - 1];
        }
    }
}

// Writes a thumbnail and its reductions into a page's pixels, the slot's
// top-left corner at slotCorner.
void writeThumb(const RhiRenderer::AtlasPage &page, const ThumbData &thumb, QPoint slotCorner)
{
    if (!thumb.thumb.isNull())
        writeInto(page, thumb.thumb, slotCorner, true);
    for (size_t level = 1; level < thumb.layout.size(); ++level)
        writeInto(page, thumb.reductions[level - 1], slotCorner + thumb.layout[level].topLeft() - QPoint(1, 1));
}

// The entry of a thumbnail whose slot has its top-left corner at slotCorner
// of the page.
RhiRenderer::AtlasEntry entryFor(const ThumbData &t, QPoint slotCorner, int pageIndex, int pageSide)
{
    const float fside = float(pageSide);
    const int x = slotCorner.x() + 1;
    const int y = slotCorner.y() + 1;
    const QImage &thumb = t.thumb;
    const auto uvOf = [&](const QRect &rect) {
        const QRect placed = rect.translated(slotCorner);
        return QRectF(placed.x() / fside, placed.y() / fside, placed.width() / fside, placed.height() / fside);
    };
    const float u0 = float(x) / fside;
    const float v0 = float(y) / fside;
    const float u1 = float(x + thumb.width()) / fside;
    const float v1 = float(y + thumb.height()) / fside;
    RhiRenderer::AtlasEntry entry;
    entry.page = pageIndex;
    entry.uvRect = QRectF(u0, v0, u1 - u0, v1 - v0);
    const int thumbMaxSide = std::max(thumb.width(), thumb.height());
    // As far as the rendition would be enlarged to fill renditionSide,
    // so far the thumbnail is: the same reach for its size.
    entry.maxScale =
        t.sourceMaxSide > 0 && t.renditionMaxSide > 0
            ? float(double(RhiRenderer::renditionSide) * thumbMaxSide / t.renditionMaxSide / t.sourceMaxSide)
            : 0.f;
    entry.thumbScale = t.sourceMaxSide > 0 ? float(thumbMaxSide) / float(t.sourceMaxSide) : 0.f;
    for (size_t level = 1; level < t.layout.size(); ++level)
        entry.reducedRects.push_back(uvOf(t.layout[level]));
    return entry;
}

// The bindings a page is drawn with; false when they could not be made.
bool makePageBindings(QRhi *rhi, RhiRenderer::AtlasPage &page, QRhiSampler *sampler, QRhiBuffer *uniformBuffer)
{
    page.bindings = rhi->newShaderResourceBindings();
    page.bindings->setBindings({
        QRhiShaderResourceBinding::uniformBufferWithDynamicOffset(
            0, QRhiShaderResourceBinding::VertexStage | QRhiShaderResourceBinding::FragmentStage, uniformBuffer, 96),
        QRhiShaderResourceBinding::sampledTexture(1, QRhiShaderResourceBinding::FragmentStage, page.texture, sampler),
    });
    return page.bindings->create();
}

// Makes the rows of a page that these placements mostly fill present
// before they are written, in bands side by side: a row of a page is longer
// than a thumbnail's, so writing one thumbnail touches a fresh page of
// memory with nearly every row. Rows the placements fill less than half are
// left to fault in as written, so a page holding a few pictures keeps only
// the memory they take.
void populateRowsOf(const RhiRenderer::AtlasPage &page, const std::vector<PlacementData> &placements)
{
    if (!page.pixels || placements.empty())
        return;
    int top = page.size;
    int bottom = 0;
    qint64 area = 0;
    for (const PlacementData &p : placements) {
        const int y = int(p.pos.y());
        top = std::min(top, y);
        bottom = std::max(bottom, y + p.thumb->slot.height());
        area += qint64(p.thumb->slot.width()) * p.thumb->slot.height();
    }
    top = std::clamp(top, 0, page.size);
    bottom = std::clamp(bottom, top, page.size);
    if (bottom <= top || area * 2 < qint64(bottom - top) * page.size)
        return;
    static constexpr int kBandRows = 64;
    std::vector<int> bands;
    for (int y = top; y < bottom; y += kBandRows)
        bands.push_back(y);
    QtConcurrent::blockingMap(pageWritePool(), bands, [&page, bottom](int y) {
        const int rows = std::min(kBandRows, bottom - y);
        FreshMemory::populateForWriting(page.pixels + qsizetype(y) * page.rowBytes, qsizetype(rows) * page.rowBytes);
    });
}

} // namespace

void RhiRenderer::deletePageObjects(AtlasPage &page)
{
    delete page.bindings;
    page.bindings = nullptr;
    if (hostPages && hostPages->owns(page.texture))
        hostPages->retire(page.texture);
    else
        delete page.texture;
    page.texture = nullptr;
    page.pixels = nullptr;
}

int RhiRenderer::AtlasEntry::levelFor(double displayScale) const
{
    if (thumbScale <= 0.f)
        return 0;
    // Screen pixels per thumbnail pixel.
    const double ratio = displayScale / double(thumbScale);
    int level = 0;
    double factor = 1.0;
    while (level < int(reducedRects.size()) && !(ratio > factor * 0.5)) {
        ++level;
        factor *= 0.5;
    }
    return level;
}

std::vector<QRect> RhiRenderer::slotLayout(QSize thumb, QSize *slotSize)
{
    std::vector<QRect> levels;
    if (thumb.width() < 1 || thumb.height() < 1) {
        if (slotSize)
            *slotSize = QSize(std::max(0, thumb.width()) + 2, std::max(0, thumb.height()) + 2);
        return levels;
    }
    levels.emplace_back(QPoint(1, 1), thumb);
    const int columnX = thumb.width() + 2;
    int columnWidth = 0;
    int y = 0;
    QSize size = thumb;
    while (std::max(size.width(), size.height()) > smallestLevelSide) {
        size = MipChain::nextLevelSize(size);
        levels.emplace_back(QPoint(columnX + 1, y + 1), size);
        y += size.height() + 2;
        columnWidth = std::max(columnWidth, size.width() + 2);
    }
    if (slotSize)
        *slotSize = QSize(columnX + columnWidth, std::max(thumb.height() + 2, y));
    return levels;
}

RhiRenderer::RhiRenderer() = default;

RhiRenderer::~RhiRenderer()
{
    releaseResources();
}

void RhiRenderer::addItem(MovableImageItem *item)
{
    if (!item)
        return;
    // An item without pixels has nothing to show yet.
    if (item->tiers().displayImage.isNull() && !item->tiers().cold)
        return;
    // Queued twice, an item would take two slots and its page would never
    // count down to empty.
    if (entries.contains(item) || std::find(pending.cbegin(), pending.cend(), item) != pending.cend())
        return;
    pending.push_back(item);
    if (const std::shared_ptr<PreparedThumb> made = offered.take(item)) {
        auto job = std::make_shared<ThumbJob>();
        job->sourceKey = made->sourceKey;
        job->sourceMaxSide = made->sourceMaxSide;
        job->future = QtFuture::makeReadyFuture(PreparedThumb(*made));
        preparing.insert(item, std::move(job));
        return;
    }
    if (preparing.size() < maxThumbsAhead)
        prepareThumb(item);
}

std::shared_ptr<RhiRenderer::PreparedThumb> RhiRenderer::makeThumbnail(const std::vector<QImage> &levels,
                                                                       int thumbnailSide)
{
    if (levels.empty() || levels.front().isNull())
        return nullptr;
    // The coarsest level at least renditionSide long, else the picture:
    // what the picture offers for its rendition (thumbnailImage()).
    size_t source = 0;
    for (size_t level = 0; level < levels.size(); ++level) {
        if (std::max(levels[level].width(), levels[level].height()) >= renditionSide)
            source = level;
    }
    if (levels[source].isNull())
        return nullptr;
    const QSize size = levels.front().size();
    auto made = std::make_shared<PreparedThumb>(
        makeThumbFrom(levels[source], std::max(size.width(), size.height()), thumbnailSide));
    made->sourceKey = levels[source].cacheKey();
    return made;
}

std::shared_ptr<RhiRenderer::PackedPage>
RhiRenderer::packPage(const std::vector<std::shared_ptr<PreparedThumb>> &thumbs, int maxTextureSize)
{
    // Tallest first, sorted as a rebuild sorts them, so that the same
    // thumbnails land where a rebuild would have put them.
    std::vector<size_t> order;
    order.reserve(thumbs.size());
    qint64 area = 0;
    int largestSide = 0;
    for (size_t i = 0; i < thumbs.size(); ++i) {
        if (!thumbs[i])
            continue;
        order.push_back(i);
        const QSize slot = thumbs[i]->slot;
        area += qint64(slot.width()) * slot.height();
        largestSide = std::max({largestSide, slot.width(), slot.height()});
    }
    if (order.empty())
        return nullptr;
    std::sort(order.begin(), order.end(),
              [&thumbs](size_t a, size_t b) { return thumbs[a]->slot.height() > thumbs[b]->slot.height(); });
    const int side = choosePageSide(area, largestSide, maxTextureSize);
    auto packed = std::make_shared<PackedPage>();
    SkylinePacker packer(side);
    int top = side;
    int bottom = 0;
    qint64 placedArea = 0;
    for (size_t i : order) {
        const QSizeF slot(thumbs[i]->slot);
        const std::optional<QPointF> pos = packer.findPosition(slot);
        if (!pos || pos->y() + slot.height() > side)
            continue;
        packer.place(*pos, slot);
        const QPoint corner(int(pos->x()), int(pos->y()));
        packed->placed.push_back({i, thumbs[i], corner});
        top = std::min(top, corner.y());
        bottom = std::max(bottom, corner.y() + thumbs[i]->slot.height());
        placedArea += qint64(thumbs[i]->slot.width()) * thumbs[i]->slot.height();
    }
    if (packed->placed.empty())
        return nullptr;
    packed->memory = HostAtlasPages::Memory::map(side);
    if (!packed->memory)
        return nullptr;
    AtlasPage page;
    page.size = side;
    page.pixels = packed->memory->pixels();
    page.rowBytes = packed->memory->rowBytes();
    // The rows the thumbnails mostly fill are made present first, and the
    // thumbnails written, several at a time on the global pool's threads, as
    // a rebuild does (see populateRowsOf): on a busy machine one thread
    // alone took long enough to keep the parts off the board for a while.
    top = std::clamp(top, 0, side);
    bottom = std::clamp(bottom, top, side);
    if (bottom > top && placedArea * 2 >= qint64(bottom - top) * side) {
        static constexpr int kBandRows = 64;
        std::vector<int> bands;
        for (int y = top; y < bottom; y += kBandRows)
            bands.push_back(y);
        QtConcurrent::blockingMap(bands, [&page, bottom](int y) {
            const int rows = std::min(kBandRows, bottom - y);
            FreshMemory::populateForWriting(page.pixels + qsizetype(y) * page.rowBytes,
                                            qsizetype(rows) * page.rowBytes);
        });
    }
    QtConcurrent::blockingMap(packed->placed,
                              [&page](const PackedPage::Placed &p) { writeThumb(page, *p.thumb, p.slotCorner); });
    packed->packer = std::move(packer);
    return packed;
}

void RhiRenderer::offerPage(std::vector<MovableImageItem *> items, std::shared_ptr<PackedPage> page)
{
    if (!page || !hostPages)
        return;
    offeredPageItems = std::move(items);
    offeredPage = std::move(page);
}

void RhiRenderer::adoptOfferedPage(QRhi *rhi, QRhiSampler *sampler, QRhiBuffer *uniformBuffer)
{
    const std::shared_ptr<PackedPage> offer = std::exchange(offeredPage, nullptr);
    const std::vector<MovableImageItem *> items = std::exchange(offeredPageItems, {});
    if (!offer || !offer->memory || !hostPages || !rhi)
        return;
    const int side = offer->memory->side();
    const int maxTextureSize = rhi->resourceLimit(QRhi::TextureSizeMax);
    if (maxTextureSize > 0 && side > maxTextureSize)
        return;
    // Only pictures still queued, showing the pixels their thumbnails were
    // made from, take their slots; the others are placed as usual.
    QSet<MovableImageItem *> queued(pending.cbegin(), pending.cend());
    std::vector<std::pair<MovableImageItem *, const PackedPage::Placed *>> taken;
    for (const PackedPage::Placed &p : offer->placed) {
        MovableImageItem *item = p.index < items.size() ? items[p.index] : nullptr;
        if (!item || !queued.contains(item) || entries.contains(item) || p.thumb->thumbnailSide != thumbnailSide
            || p.thumb->sourceMaxSide != sourceMaxSideOf(item)
            || p.thumb->sourceKey != item->thumbnailImage(renditionSide).cacheKey())
            continue;
        queued.remove(item);
        taken.emplace_back(item, &p);
    }
    if (taken.empty())
        return;
    const HostAtlasPages::Page host = hostPages->adoptPage(std::move(offer->memory));
    if (!host.texture)
        return;
    AtlasPage page;
    page.size = side;
    page.texture = host.texture;
    page.pixels = host.pixels;
    page.rowBytes = host.rowBytes;
    if (!makePageBindings(rhi, page, sampler, uniformBuffer)) {
        deletePageObjects(page);
        return;
    }
    page.liveCount = int(taken.size());
    pages.push_back(page);
    const int pageIndex = int(pages.size()) - 1;
    QSet<MovableImageItem *> placed;
    for (const auto &[item, p] : taken) {
        entries.insert(item, entryFor(*p->thumb, p->slotCorner, pageIndex, side));
        preparing.remove(item);
        placed.insert(item);
    }
    pending.erase(std::remove_if(pending.begin(), pending.end(),
                                 [&placed](MovableImageItem *item) { return placed.contains(item); }),
                  pending.end());
    openPacker = std::move(offer->packer);
    openTexture = page.texture;
    ++packedPagesTaken;
}

void RhiRenderer::offerThumbnail(MovableImageItem *item, std::shared_ptr<PreparedThumb> thumb)
{
    if (!item || !thumb || thumb->thumbnailSide != thumbnailSide)
        return;
    offered.insert(item, std::move(thumb));
}

void RhiRenderer::prepareThumb(MovableImageItem *item)
{
    // A picture whose levels are still being built in the background gets
    // its thumbnail when it is placed: asking for it now would build them
    // here.
    if (!QCoreApplication::instance() || item->tiers().mipChain.empty() || preparing.contains(item))
        return;
    auto job = std::make_shared<ThumbJob>();
    const QImage source = item->thumbnailImage(renditionSide);
    job->sourceKey = source.cacheKey();
    job->sourceMaxSide = sourceMaxSideOf(item);
    job->future = QtConcurrent::run(thumbPool(), makeThumbFrom, source, job->sourceMaxSide, thumbnailSide);
    preparing.insert(item, std::move(job));
    ++thumbnailsMade;
}

std::vector<RhiRenderer::PreparedThumb> RhiRenderer::takeThumbs(const std::vector<MovableImageItem *> &items)
{
    std::vector<PreparedThumb> thumbs(items.size());
    struct Missing
    {
        size_t index = 0;
        QImage source;
        qint32 sourceMaxSide = 0;
    };
    std::vector<Missing> missing;
    for (size_t i = 0; i < items.size(); ++i) {
        MovableImageItem *item = items[i];
        const QImage &source = item->thumbnailImage(renditionSide);
        const qint32 sourceMaxSide = sourceMaxSideOf(item);
        const std::shared_ptr<ThumbJob> job = preparing.take(item);
        if (job && job->sourceKey == source.cacheKey() && job->sourceMaxSide == sourceMaxSide
            && job->future.isFinished()) {
            thumbs[i] = job->future.result();
        } else {
            // A job not started yet is dropped: its thumbnail is made below.
            if (job)
                job->future.cancel();
            missing.push_back({i, source, sourceMaxSide});
        }
        thumbs[i].item = item;
        thumbs[i].sourceKey = source.cacheKey();
    }
    // The thumbnails not made ahead (a load queues pictures faster than two
    // threads make them) are made now, side by side, while this thread waits.
    const int side = thumbnailSide;
    thumbnailsMade += missing.size();
    QtConcurrent::blockingMap(pageWritePool(), missing, [&thumbs, side](const Missing &m) {
        PreparedThumb made = makeThumbFrom(m.source, m.sourceMaxSide, side);
        made.item = thumbs[m.index].item;
        made.sourceKey = thumbs[m.index].sourceKey;
        thumbs[m.index] = std::move(made);
    });
    return thumbs;
}

void RhiRenderer::removeItem(MovableImageItem *item)
{
    offered.remove(item);
    preparing.remove(item);
    const auto it = std::find(pending.begin(), pending.end(), item);
    if (it != pending.end()) {
        pending.erase(it);
        return;
    }
    const auto entry = entries.constFind(item);
    if (entry == entries.constEnd())
        return;
    const int page = entry->page;
    entries.erase(entry);
    if (page >= 0 && page < int(pages.size())) {
        // The slot stays empty: pages are never repacked, only dropped once empty.
        if (--pages[size_t(page)].liveCount <= 0)
            compactNeeded = true;
    }
}

void RhiRenderer::compact()
{
    compactNeeded = false;
    const int oldCount = int(pages.size());
    bool anyEmpty = false;
    for (AtlasPage &page : pages) {
        if (page.liveCount < 1) {
            if (page.texture == openTexture) {
                openPacker.reset();
                openTexture = nullptr;
            }
            deletePageObjects(page);
            anyEmpty = true;
        }
    }
    if (!anyEmpty)
        return;

    std::vector<int> renumber(size_t(oldCount), -1);
    int next = 0;
    for (int i = 0; i < oldCount; ++i) {
        if (pages[size_t(i)].texture)
            renumber[size_t(i)] = next++;
    }
    pages.erase(std::remove_if(pages.begin(), pages.end(), [](const AtlasPage &page) { return !page.texture; }),
                pages.end());
    for (AtlasEntry &entry : entries) {
        if (entry.page >= 0 && entry.page < oldCount)
            entry.page = renumber[size_t(entry.page)];
    }
}

int RhiRenderer::choosePageSide(qint64 borderedArea, int largestBorderedSide, int maxTextureSize)
{
    const qint64 rootOfArea = qint64(std::ceil(std::sqrt(double(std::max<qint64>(0, borderedArea)))));
    const qint64 wanted = std::max<qint64>({1024, largestBorderedSide, rootOfArea});
    qint64 side = 2;
    while (side < wanted && side < maxPageSide)
        side *= 2;
    side = std::min<qint64>(side, maxPageSide);
    // A page beyond the device's limit could not be created at all.
    if (maxTextureSize > 0)
        side = std::min<qint64>(side, maxTextureSize);
    return int(side);
}

void RhiRenderer::rebuild(QRhi *rhi, QRhiSampler *sampler, QRhiBuffer *uniformBuffer, QRhiResourceUpdateBatch *batch)
{
    offered.clear();
    if (compactNeeded)
        compact();
    if (hostPages)
        hostPages->collect();
    if (offeredPage)
        adoptOfferedPage(rhi, sampler, uniformBuffer);
    // A picture whose levels are still made in the background, with nothing
    // shown for them yet, gets its thumbnail once they arrive (it is queued
    // again then): asking for it now would make them here.
    pending.erase(std::remove_if(pending.begin(), pending.end(),
                                 [](const MovableImageItem *item) {
                                     return item->tiers().levelsBuilding && item->tiers().mipChain.empty();
                                 }),
                  pending.end());
    if (pending.empty() || !rhi)
        return;
    if (openPacker && (pages.empty() || pages.back().texture != openTexture)) {
        openPacker.reset();
        openTexture = nullptr;
    }

    const size_t n = std::min(pending.size(), size_t(maxItemsPerRebuild));
    std::vector<MovableImageItem *> batchItems;
    batchItems.reserve(n);
    QSet<MovableImageItem *> seen;
    for (size_t i = 0; i < n; ++i) {
        // An item queued twice gets one slot, so a page's live count matches its entries.
        if (!seen.contains(pending[i])) {
            seen.insert(pending[i]);
            batchItems.push_back(pending[i]);
        }
    }
    std::vector<ThumbData> thumbs = takeThumbs(batchItems);

    std::sort(thumbs.begin(), thumbs.end(),
              [](const ThumbData &a, const ThumbData &b) { return a.slot.height() > b.slot.height(); });
    std::vector<const ThumbData *> left;
    left.reserve(thumbs.size());
    for (const ThumbData &t : thumbs)
        left.push_back(&t);

    QSet<MovableImageItem *> handled;
    const auto place = [&](int pageIndex, const std::vector<PlacementData> &placements) {
        const AtlasPage &page = pages[size_t(pageIndex)];
        // The thumbnails go up in uploads of a bounded size: each upload
        // is staged in a buffer of its own, and buffers this small are
        // carved from memory the device keeps and reuses once the upload
        // before has finished, while one buffer for a whole page would be
        // fresh memory every time (on a software renderer, page faults for
        // every byte).
        std::vector<QRhiTextureUploadEntry> uploads;
        qint64 staged = 0;
        const auto flush = [&] {
            if (uploads.empty())
                return;
            QRhiTextureUploadDescription desc;
            desc.setEntries(uploads.cbegin(), uploads.cend());
            QRhiResourceUpdateBatch *own = submitUpload ? rhi->nextResourceUpdateBatch() : nullptr;
            if (own) {
                own->uploadTexture(page.texture, desc);
                submitUpload(own);
            } else {
                batch->uploadTexture(page.texture, desc);
            }
            uploads.clear();
            staged = 0;
        };
        if (page.pixels) {
            populateRowsOf(page, placements);
            // The page is this process's memory: the thumbnails and their
            // reductions go straight into it, several at a time, at the
            // places the uploads below would put them. A few are written
            // here: on a busy machine the frame would wait longer for a
            // thread of the pool to get a core than the copy takes (a
            // picture coming back with an undo brings one thumbnail).
            const auto write = [&page](const PlacementData &p) {
                writeThumb(page, *p.thumb, QPoint(int(p.pos.x()), int(p.pos.y())));
            };
            qint64 slotArea = 0;
            for (const PlacementData &p : placements)
                slotArea += qint64(p.thumb->slot.width()) * p.thumb->slot.height();
            if (slotArea * 4 <= kInlineWriteBytes)
                std::for_each(placements.cbegin(), placements.cend(), write);
            else
                QtConcurrent::blockingMap(pageWritePool(), placements, write);
        }
        for (const PlacementData &p : placements) {
            const int x = int(p.pos.x()) + 1;
            const int y = int(p.pos.y()) + 1;
            const QImage &thumb = p.thumb->thumb;
            if (!thumb.isNull() && !page.pixels) {
                const QImage ringed = withRing(thumb);
                if (staged + ringed.sizeInBytes() > maxUploadBytes)
                    flush();
                QRhiTextureSubresourceUploadDescription sub(ringed);
                sub.setDestinationTopLeft(QPoint(x - 1, y - 1));
                uploads.emplace_back(0, 0, sub);
                staged += ringed.sizeInBytes();
            }
            const QPoint slotCorner(int(p.pos.x()), int(p.pos.y()));
            for (size_t level = 1; level < p.thumb->layout.size() && !page.pixels; ++level) {
                const QImage &ringed = p.thumb->reductions[level - 1];
                if (staged + ringed.sizeInBytes() > maxUploadBytes)
                    flush();
                QRhiTextureSubresourceUploadDescription sub(ringed);
                sub.setDestinationTopLeft(slotCorner + p.thumb->layout[level].topLeft() - QPoint(1, 1));
                uploads.emplace_back(0, 0, sub);
                staged += ringed.sizeInBytes();
            }
            entries.insert(p.thumb->item, entryFor(*p.thumb, slotCorner, pageIndex, page.size));
            handled.insert(p.thumb->item);
        }
        flush();
    };

    // The free space of the last page first: a load that adds pictures a
    // few at a time fills its pages instead of starting a half-empty page
    // for every batch.
    if (openPacker) {
        const int pageIndex = int(pages.size()) - 1;
        const std::vector<PlacementData> placements = pack(*openPacker, pages.back().size, left);
        if (!placements.empty()) {
            place(pageIndex, placements);
            pages.back().liveCount += int(placements.size());
        }
    }

    if (!left.empty()) {
        qint64 area = 0;
        int largestSide = 0;
        for (const ThumbData *t : left) {
            area += qint64(t->slot.width()) * t->slot.height();
            largestSide = std::max({largestSide, t->slot.width(), t->slot.height()});
        }
        const int side = choosePageSide(area, largestSide, rhi->resourceLimit(QRhi::TextureSizeMax));
        SkylinePacker packer(side);
        const std::vector<PlacementData> placements = pack(packer, side, left);
        if (!placements.empty()) {
            AtlasPage page;
            page.size = side;
            bool ok = false;
            if (hostPages) {
                const HostAtlasPages::Page host = hostPages->createPage(side);
                page.texture = host.texture;
                page.pixels = host.pixels;
                page.rowBytes = host.rowBytes;
                ok = page.texture != nullptr;
            }
            if (!ok) {
                page.texture = rhi->newTexture(QRhiTexture::RGBA8, QSize(side, side), 1, {});
                ok = page.texture->create();
            }
            if (ok)
                ok = makePageBindings(rhi, page, sampler, uniformBuffer);
            if (!ok) {
                // No entries then: these pictures are drawn from their own textures.
                // They leave the queue, or every frame would retry the same failure.
                qWarning("Thumbnail atlas: a page of %dx%d pixels could not be created; %d pictures are drawn "
                         "without the atlas.",
                         side, side, int(placements.size()));
                deletePageObjects(page);
                for (const PlacementData &p : placements)
                    handled.insert(p.thumb->item);
            } else {
                page.liveCount = int(placements.size());
                pages.push_back(page);
                place(int(pages.size()) - 1, placements);
                openPacker = std::move(packer);
                openTexture = page.texture;
            }
        }
    }

    // Items not placed keep their order at the head of the queue for the next page.
    std::vector<MovableImageItem *> remaining;
    remaining.reserve(pending.size());
    for (size_t i = 0; i < pending.size(); ++i) {
        if (i >= n || !handled.contains(pending[i]))
            remaining.push_back(pending[i]);
    }
    pending = std::move(remaining);
    // Thumbnails made but not placed (their page was full) wait for the next
    // rebuild instead of being made again.
    for (ThumbData &t : thumbs) {
        if (handled.contains(t.item))
            continue;
        auto job = std::make_shared<ThumbJob>();
        job->sourceKey = t.sourceKey;
        job->sourceMaxSide = t.sourceMaxSide;
        MovableImageItem *item = t.item;
        job->future = QtFuture::makeReadyFuture(std::move(t));
        preparing.insert(item, std::move(job));
    }
    // The next pictures in the queue start theirs.
    for (size_t i = 0; i < pending.size() && preparing.size() < maxThumbsAhead; ++i)
        prepareThumb(pending[i]);
}

QRhiShaderResourceBindings *RhiRenderer::pageSrb(int page) const
{
    if (page < 0 || page >= int(pages.size()))
        return nullptr;
    return pages[size_t(page)].bindings;
}

AtlasMemStats RhiRenderer::gpuMemStats(QRhi *rhi) const
{
    AtlasMemStats stats;
    stats.maxTextureSize = rhi ? rhi->resourceLimit(QRhi::TextureSizeMax) : 0;
    stats.pageCount = int(pages.size());
    for (const AtlasPage &page : pages)
        stats.bytes += qint64(page.size) * page.size * 4;
    return stats;
}

void RhiRenderer::releaseResources()
{
    for (AtlasPage &page : pages)
        deletePageObjects(page);
    pages.clear();
    if (hostPages)
        hostPages->collect();
    entries.clear();
    offeredPage.reset();
    offeredPageItems.clear();
    batchedCount = 0;
    openPacker.reset();
    openTexture = nullptr;
}
