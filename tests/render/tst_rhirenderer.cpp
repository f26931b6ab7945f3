// The thumbnail atlas on the Null back end: packing, the queue, compaction and
// release. The Null device creates every object but draws nothing, which is
// all the atlas's bookkeeping needs.
#include "common/testmain.h"

#include <QSignalSpy>

#include "items/movableimageitem.h"
#include "render/rhiincludes.h"
#include "render/rhirenderer.h"

#include <QRect>

#include <memory>
#include <vector>

class tst_RhiRenderer : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void pageSide_data();
    void pageSide();
    void thumbnailEntries_data();
    void thumbnailEntries();
    void reductionLevels_data();
    void reductionLevels();
    void twoLargeThumbnailsTakeTwoPages();
    void fullPageOf512x384();
    void queueSpreadsOverFrames();
    void compactionRenumbersPages();
    void queueEdits();
    void thumbnailFollowsPixelsChangedWhileQueued();
    void releaseKeepsQueue();
    void memoryStats();

private:
    MovableImageItem *makeItem(const QSize &size, QColor color = Qt::red);
    MovableImageItem *makeItem(const QImage &image);
    void rebuild();
    void verifyInvariants() const;

    std::unique_ptr<QRhi> m_rhi;
    std::unique_ptr<QRhiSampler> m_sampler;
    std::unique_ptr<QRhiBuffer> m_uniforms;
    std::unique_ptr<RhiRenderer> m_atlas;
    std::vector<std::unique_ptr<MovableImageItem>> m_items;
};

void tst_RhiRenderer::init()
{
    QRhiNullInitParams params;
    m_rhi.reset(QRhi::create(QRhi::Null, &params));
    QVERIFY(m_rhi);
    m_sampler.reset(m_rhi->newSampler(QRhiSampler::Linear, QRhiSampler::Linear, QRhiSampler::None,
                                      QRhiSampler::ClampToEdge, QRhiSampler::ClampToEdge));
    QVERIFY(m_sampler->create());
    m_uniforms.reset(m_rhi->newBuffer(QRhiBuffer::Dynamic, QRhiBuffer::UniformBuffer, 960));
    QVERIFY(m_uniforms->create());
    m_atlas = std::make_unique<RhiRenderer>();
}

void tst_RhiRenderer::cleanup()
{
    m_atlas.reset();
    m_items.clear();
    m_uniforms.reset();
    m_sampler.reset();
    m_rhi.reset();
}

MovableImageItem *tst_RhiRenderer::makeItem(const QSize &size, QColor color)
{
    QImage image(size, QImage::Format_RGBA8888);
    image.fill(color);
    return makeItem(image);
}

MovableImageItem *tst_RhiRenderer::makeItem(const QImage &image)
{
    m_items.push_back(std::make_unique<MovableImageItem>(image));
    return m_items.back().get();
}

void tst_RhiRenderer::rebuild()
{
    QRhiResourceUpdateBatch *batch = m_rhi->nextResourceUpdateBatch();
    m_atlas->rebuild(m_rhi.get(), m_sampler.get(), m_uniforms.get(), batch);
    batch->release();
}

// Every page's live count matches its entries, and no two levels of any
// thumbnails (with their one-pixel rings) share a pixel of a page.
void tst_RhiRenderer::verifyInvariants() const
{
    std::vector<int> counts(m_atlas->pages.size(), 0);
    std::vector<std::vector<QRect>> pageSlots(m_atlas->pages.size());
    for (auto it = m_atlas->entries.cbegin(); it != m_atlas->entries.cend(); ++it) {
        const int page = it->page;
        QVERIFY(page >= 0 && page < int(m_atlas->pages.size()));
        ++counts[size_t(page)];
        const double side = m_atlas->pages[size_t(page)].size;
        for (int level = 0; level <= int(it->reducedRects.size()); ++level) {
            const QRectF uv = it->uvRectOf(level);
            const QRectF px(uv.x() * side, uv.y() * side, uv.width() * side, uv.height() * side);
            const QRect slot = px.toAlignedRect().adjusted(-1, -1, 1, 1);
            QVERIFY(slot.left() >= 0 && slot.top() >= 0 && slot.right() < side && slot.bottom() < side);
            for (const QRect &other : pageSlots[size_t(page)])
                QVERIFY2(!other.intersects(slot), "two thumbnail levels overlap");
            pageSlots[size_t(page)].push_back(slot);
        }
    }
    for (size_t i = 0; i < m_atlas->pages.size(); ++i) {
        QCOMPARE(m_atlas->pages[i].liveCount, counts[i]);
        QVERIFY(m_atlas->pages[i].texture);
        QVERIFY(m_atlas->pageSrb(int(i)));
    }
}

void tst_RhiRenderer::pageSide_data()
{
    QTest::addColumn<qint64>("area");
    QTest::addColumn<int>("largest");
    QTest::addColumn<int>("deviceMax");
    QTest::addColumn<int>("side");

    QTest::newRow("small thumbnails use the least page") << qint64(10 * 10) << 10 << 16384 << 1024;
    QTest::newRow("two 512 squares") << qint64(2 * 514 * 514) << 514 << 16384 << 1024;
    QTest::newRow("just over 1024") << qint64(1025) * 1025 << 514 << 16384 << 2048;
    QTest::newRow("256 of 512x384") << qint64(256) * 514 * 386 << 514 << 16384 << 8192;
    QTest::newRow("never beyond 8192") << qint64(100000) * 100000 << 514 << 16384 << 8192;
    QTest::newRow("device limit of 4096") << qint64(256) * 514 * 386 << 514 << 4096 << 4096;
    QTest::newRow("device limit below 1024") << qint64(2 * 514 * 514) << 514 << 512 << 512;
    QTest::newRow("no device limit known") << qint64(256) * 514 * 386 << 514 << 0 << 8192;
}

void tst_RhiRenderer::pageSide()
{
    QFETCH(qint64, area);
    QFETCH(int, largest);
    QFETCH(int, deviceMax);
    QFETCH(int, side);
    QCOMPARE(RhiRenderer::choosePageSide(area, largest, deviceMax), side);
}

void tst_RhiRenderer::thumbnailEntries_data()
{
    QTest::addColumn<int>("thumbnailSide");
    QTest::addColumn<QSize>("source");
    QTest::addColumn<QSize>("thumb");
    QTest::addColumn<float>("maxScale");

    // The default: the rendition (at most 512 px) halved until at most 256
    // px long; the atlas reaches as far for the thumbnail's size as the
    // rendition did for 512.
    const int side = RhiRenderer::defaultThumbnailSide;
    QTest::newRow("small picture is its own thumbnail") << side << QSize(200, 120) << QSize(200, 120) << 512.f / 200.f;
    QTest::newRow("picture halved once") << side << QSize(300, 200) << QSize(150, 100) << 256.f / 300.f;
    QTest::newRow("large picture from a coarser level") << side << QSize(8000, 4000) << QSize(256, 128) << 0.032f;
    QTest::newRow("tall picture") << side << QSize(600, 1500) << QSize(102, 256) << 256.f / 1500.f;
    QTest::newRow("square photo") << side << QSize(1000, 1000) << QSize(256, 256) << 0.256f;
    // With the rendition itself kept, as the atlas once held it.
    QTest::newRow("kept: small picture") << 512 << QSize(300, 200) << QSize(300, 200) << 512.f / 300.f;
    QTest::newRow("kept: large picture") << 512 << QSize(8000, 4000) << QSize(512, 256) << 0.064f;
    QTest::newRow("kept: tall picture") << 512 << QSize(600, 1500) << QSize(204, 512) << 512.f / 1500.f;
}

void tst_RhiRenderer::thumbnailEntries()
{
    QFETCH(int, thumbnailSide);
    QFETCH(QSize, source);
    QFETCH(QSize, thumb);
    QFETCH(float, maxScale);

    m_atlas->thumbnailSide = thumbnailSide;
    MovableImageItem *item = makeItem(source);
    m_atlas->addItem(item);
    rebuild();

    QVERIFY(m_atlas->pending.empty());
    QCOMPARE(m_atlas->pages.size(), size_t(1));
    QCOMPARE(m_atlas->pages[0].size, 1024);
    const RhiRenderer::AtlasEntry entry = m_atlas->entries.value(item);
    QCOMPARE(entry.page, 0);
    // The only slot sits at the page's corner; its thumbnail one pixel inside.
    QCOMPARE(entry.uvRect.topLeft(), QPointF(1.0 / 1024, 1.0 / 1024));
    QCOMPARE(qRound(entry.uvRect.width() * 1024), thumb.width());
    QCOMPARE(qRound(entry.uvRect.height() * 1024), thumb.height());
    QVERIFY2(qAbs(entry.maxScale - maxScale) <= 1e-6f * maxScale,
             qPrintable(QStringLiteral("reach %1, expected %2").arg(entry.maxScale).arg(maxScale)));
    QCOMPARE(entry.thumbScale, float(std::max(thumb.width(), thumb.height())) / float(std::max(source.width(), source.height())));
    verifyInvariants();
}

void tst_RhiRenderer::reductionLevels_data()
{
    QTest::addColumn<double>("displayScale"); // screen pixels per source pixel
    QTest::addColumn<int>("level");
    // 2048 x 1024: a thumbnail of 256 x 128 (an eighth of the source), then
    // 128 x 64, 64 x 32, ... down to 4 x 2.
    QTest::newRow("as large as the thumbnail") << 0.125 << 0;
    QTest::newRow("a little smaller") << 0.1 << 0;
    QTest::newRow("half the thumbnail") << 0.0625 << 1;
    QTest::newRow("just under half") << 0.06 << 1;
    QTest::newRow("a twentieth") << 0.0125 << 3;
    QTest::newRow("a few pixels") << 0.001 << 6;
}

void tst_RhiRenderer::reductionLevels()
{
    QFETCH(double, displayScale);
    QFETCH(int, level);
    MovableImageItem *item = makeItem(QSize(2048, 1024));
    m_atlas->addItem(item);
    rebuild();
    const RhiRenderer::AtlasEntry entry = m_atlas->entries.value(item);
    QCOMPARE(entry.reducedRects.size(), size_t(6));
    QCOMPARE(entry.levelFor(displayScale), level);
    // Each level is half the one before it on the page.
    const double side = m_atlas->pages[0].size;
    const QRectF chosen = entry.uvRectOf(level);
    QCOMPARE(qRound(chosen.width() * side), 256 >> level);
    QCOMPARE(qRound(chosen.height() * side), 128 >> level);
    verifyInvariants();
}

void tst_RhiRenderer::twoLargeThumbnailsTakeTwoPages()
{
    // Thumbnails as large as their renditions, so that a few fill a page.
    m_atlas->thumbnailSide = RhiRenderer::renditionSide;
    MovableImageItem *first = makeItem(QSize(512, 512));
    MovableImageItem *second = makeItem(QSize(512, 512), Qt::blue);
    m_atlas->addItem(first);
    m_atlas->addItem(second);

    rebuild();
    QCOMPARE(m_atlas->pages.size(), size_t(1));
    QCOMPARE(m_atlas->pages[0].size, 1024);
    QCOMPARE(m_atlas->entries.size(), 1);
    QCOMPARE(m_atlas->pending, std::vector<MovableImageItem *>({second}));

    rebuild();
    QCOMPARE(m_atlas->pages.size(), size_t(2));
    QVERIFY(m_atlas->pending.empty());
    QCOMPARE(m_atlas->entries.value(first).page, 0);
    QCOMPARE(m_atlas->entries.value(second).page, 1);
    verifyInvariants();
}

void tst_RhiRenderer::fullPageOf512x384()
{
    // Thumbnails as large as their renditions, so that a few fill a page.
    m_atlas->thumbnailSide = RhiRenderer::renditionSide;
    // One shared picture keeps the test's memory small.
    QImage image(512, 384, QImage::Format_RGBA8888);
    image.fill(Qt::green);
    for (int i = 0; i < 200; ++i)
        m_atlas->addItem(makeItem(image));

    rebuild();
    QCOMPARE(m_atlas->pages.size(), size_t(1));
    QCOMPARE(m_atlas->pages[0].size, 8192);
    QCOMPARE(m_atlas->entries.size(), 200);
    QVERIFY(m_atlas->pending.empty());
    // A slot is 772 x 395 with the reductions' column: 10 slots fit in a row
    // of 8192, and 200 thumbnails take 20 rows.
    QSize slot;
    RhiRenderer::slotLayout(QSize(512, 384), &slot);
    QCOMPARE(slot, QSize(772, 395));
    int maxRowTop = 0;
    for (const RhiRenderer::AtlasEntry &entry : std::as_const(m_atlas->entries))
        maxRowTop = std::max(maxRowTop, qRound(entry.uvRect.y() * 8192) - 1);
    QCOMPARE(maxRowTop / 395, 19);
    verifyInvariants();
}

void tst_RhiRenderer::queueSpreadsOverFrames()
{
    // Thumbnails as large as their renditions, so that a few fill a page.
    m_atlas->thumbnailSide = RhiRenderer::renditionSide;
    QImage image(80, 80, QImage::Format_RGBA8888);
    image.fill(Qt::yellow);
    std::vector<MovableImageItem *> items;
    for (int i = 0; i < 300; ++i) {
        items.push_back(makeItem(image));
        m_atlas->addItem(items.back());
    }

    rebuild();
    QCOMPARE(m_atlas->entries.size(), 256);
    QCOMPARE(m_atlas->pending.size(), size_t(44));
    // The items left over keep their queue order.
    QCOMPARE(m_atlas->pending.front(), items[256]);
    QCOMPARE(m_atlas->pending.back(), items[299]);

    // The rest fill the free space of that page instead of starting one.
    rebuild();
    QCOMPARE(m_atlas->entries.size(), 300);
    QVERIFY(m_atlas->pending.empty());
    QCOMPARE(m_atlas->pages.size(), size_t(1));
    QCOMPARE(m_atlas->pages[0].liveCount, 300);
    verifyInvariants();

    // An empty queue makes no page.
    rebuild();
    QCOMPARE(m_atlas->pages.size(), size_t(1));

    // Once the page is full, a new one is made for what does not fit.
    QImage large(512, 384, QImage::Format_RGBA8888);
    large.fill(Qt::green);
    for (int i = 0; i < 16; ++i)
        m_atlas->addItem(makeItem(large));
    rebuild();
    QVERIFY(m_atlas->pending.empty());
    QCOMPARE(m_atlas->pages.size(), size_t(2));
    verifyInvariants();
}

void tst_RhiRenderer::compactionRenumbersPages()
{
    // Thumbnails as large as their renditions, so that a few fill a page.
    m_atlas->thumbnailSide = RhiRenderer::renditionSide;
    std::vector<MovableImageItem *> items;
    for (int i = 0; i < 3; ++i)
        items.push_back(makeItem(QSize(512, 512)));
    MovableImageItem *small = makeItem(QSize(64, 64));
    // Page 0: the first square and the small one; the other squares, coming
    // later, do not fit beside them and get a page each.
    m_atlas->addItem(items[0]);
    m_atlas->addItem(small);
    rebuild();
    m_atlas->addItem(items[1]);
    rebuild();
    m_atlas->addItem(items[2]);
    rebuild();
    QCOMPARE(m_atlas->pages.size(), size_t(3));
    const int firstPage = m_atlas->entries.value(items[0]).page;
    QCOMPARE(m_atlas->entries.value(small).page, firstPage);
    QRhiTexture *survivingTexture = m_atlas->pages[2].texture;

    // A page with a live item left is not compacted.
    m_atlas->removeItem(items[0]);
    QVERIFY(!m_atlas->compactNeeded);
    QCOMPARE(m_atlas->pages[size_t(firstPage)].liveCount, 1);

    m_atlas->removeItem(small);
    QVERIFY(m_atlas->compactNeeded);
    QCOMPARE(m_atlas->pages.size(), size_t(3)); // the page stays until the next rebuild

    rebuild(); // nothing pending: only compacts
    QVERIFY(!m_atlas->compactNeeded);
    QCOMPARE(m_atlas->pages.size(), size_t(2));
    QCOMPARE(m_atlas->entries.value(items[1]).page, 0);
    QCOMPARE(m_atlas->entries.value(items[2]).page, 1);
    QCOMPARE(m_atlas->pages[1].texture, survivingTexture);
    verifyInvariants();

    // Compacting without an empty page changes nothing.
    m_atlas->compact();
    QCOMPARE(m_atlas->pages.size(), size_t(2));
}

void tst_RhiRenderer::thumbnailFollowsPixelsChangedWhileQueued()
{
    // The thumbnail is made ahead, on a worker thread, when the picture is
    // queued; pixels changed before its page is built must still win.
    MovableImageItem *changed = makeItem(QSize(200, 100));
    MovableImageItem *kept = makeItem(QSize(120, 60));
    // Pictures whose levels exist, as a loaded picture's do; the others get
    // their thumbnails when placed.
    changed->ensureMipChain();
    kept->ensureMipChain();
    m_atlas->addItem(changed);
    m_atlas->addItem(kept);
    QCOMPARE(m_atlas->preparing.size(), 2);
    QImage larger(300, 240, QImage::Format_RGBA8888);
    larger.fill(Qt::blue);
    changed->setSourceImage(larger);
    rebuild();
    QCOMPARE(m_atlas->entries.size(), 2);
    QVERIFY(m_atlas->preparing.isEmpty());
    const auto pixelSize = [this](MovableImageItem *item) {
        const RhiRenderer::AtlasEntry &entry = m_atlas->entries[item];
        const double side = m_atlas->pages[size_t(entry.page)].size;
        return QSizeF(entry.uvRect.width() * side, entry.uvRect.height() * side).toSize();
    };
    // 300 x 240 halved once to fit the thumbnail side.
    QCOMPARE(pixelSize(changed), QSize(150, 120));
    QCOMPARE(pixelSize(kept), QSize(120, 60));
    verifyInvariants();

    // A queued picture that leaves the board drops its thumbnail.
    MovableImageItem *gone = makeItem(QSize(80, 80));
    gone->ensureMipChain();
    m_atlas->addItem(gone);
    QCOMPARE(m_atlas->preparing.size(), 1);
    m_atlas->removeItem(gone);
    QVERIFY(m_atlas->preparing.isEmpty());

    // A long queue has only a window of thumbnails made ahead; each rebuild
    // moves the window on.
    QImage small(40, 40, QImage::Format_RGBA8888);
    small.fill(Qt::green);
    const int queued = int(RhiRenderer::maxThumbsAhead) + 100;
    for (int i = 0; i < queued; ++i) {
        MovableImageItem *item = makeItem(small);
        item->ensureMipChain();
        m_atlas->addItem(item);
    }
    QCOMPARE(m_atlas->preparing.size(), RhiRenderer::maxThumbsAhead);
    rebuild();
    const qsizetype left = queued - RhiRenderer::maxItemsPerRebuild;
    QCOMPARE(qsizetype(m_atlas->pending.size()), left);
    QCOMPARE(m_atlas->preparing.size(), std::min(left, RhiRenderer::maxThumbsAhead));
    while (!m_atlas->pending.empty())
        rebuild();
    QVERIFY(m_atlas->preparing.isEmpty());
    verifyInvariants();
}

void tst_RhiRenderer::queueEdits()
{
    MovableImageItem *placed = makeItem(QSize(200, 100));
    MovableImageItem *queued = makeItem(QSize(200, 100));
    MovableImageItem *stranger = makeItem(QSize(200, 100));
    MovableImageItem *pixelless = nullptr;
    m_items.push_back(std::make_unique<MovableImageItem>(QSize(300, 300), QImage::Format_RGBA8888));
    pixelless = m_items.back().get();

    m_atlas->addItem(pixelless);
    QVERIFY(m_atlas->pending.empty());

    // Queued twice before its page is built, it still takes one slot.
    m_atlas->addItem(placed);
    m_atlas->addItem(placed);
    rebuild();
    QCOMPARE(m_atlas->entries.size(), 1);
    QVERIFY(m_atlas->pending.empty());
    verifyInvariants();

    m_atlas->addItem(placed); // has an entry: ignored
    QVERIFY(m_atlas->pending.empty());

    m_atlas->addItem(queued);
    m_atlas->removeItem(queued);
    QVERIFY(m_atlas->pending.empty());
    QVERIFY(!m_atlas->entries.contains(queued));

    m_atlas->removeItem(stranger);
    QCOMPARE(m_atlas->entries.size(), 1);
    QCOMPARE(m_atlas->pages[0].liveCount, 1);
    QVERIFY(!m_atlas->compactNeeded);

    QVERIFY(!m_atlas->pageSrb(-1));
    QVERIFY(!m_atlas->pageSrb(int(m_atlas->pages.size())));
    QVERIFY(m_atlas->pageSrb(0));
}

void tst_RhiRenderer::releaseKeepsQueue()
{
    // Thumbnails as large as their renditions, so that a few fill a page.
    m_atlas->thumbnailSide = RhiRenderer::renditionSide;
    MovableImageItem *placed = makeItem(QSize(512, 512));
    MovableImageItem *waiting = makeItem(QSize(512, 512));
    m_atlas->addItem(placed);
    m_atlas->addItem(waiting);
    rebuild();
    m_atlas->batchedCount = 7;

    m_atlas->releaseResources();
    QVERIFY(m_atlas->pages.empty());
    QVERIFY(m_atlas->entries.isEmpty());
    QCOMPARE(m_atlas->batchedCount, 0);
    QCOMPARE(m_atlas->pending, std::vector<MovableImageItem *>({waiting}));

    // A placed item is not queued again by the atlas itself; its owner re-adds it.
    rebuild();
    QCOMPARE(m_atlas->entries.size(), 1);
    QVERIFY(m_atlas->entries.contains(waiting));
    m_atlas->addItem(placed);
    rebuild();
    QCOMPARE(m_atlas->entries.size(), 2);
    verifyInvariants();
}

void tst_RhiRenderer::memoryStats()
{
    AtlasMemStats stats = m_atlas->gpuMemStats(nullptr);
    QCOMPARE(stats.maxTextureSize, 0);
    QCOMPARE(stats.pageCount, 0);
    QCOMPARE(stats.bytes, qint64(0));

    // Thumbnails as large as their renditions, so that a few fill a page.
    m_atlas->thumbnailSide = RhiRenderer::renditionSide;
    QImage image(512, 384, QImage::Format_RGBA8888);
    image.fill(Qt::green);
    for (int i = 0; i < 200; ++i)
        m_atlas->addItem(makeItem(image));
    m_atlas->addItem(makeItem(QSize(40, 40)));
    rebuild();
    rebuild();

    stats = m_atlas->gpuMemStats(m_rhi.get());
    QCOMPARE(stats.maxTextureSize, m_rhi->resourceLimit(QRhi::TextureSizeMax));
    // The small one went into the free space of the full-size page.
    QCOMPARE(stats.pageCount, 1);
    // 64-bit arithmetic: one 8192 page alone is 256 MiB.
    QCOMPARE(stats.bytes, qint64(8192) * 8192 * 4);

    // A page of its own for what does not fit there.
    for (int i = 0; i < 100; ++i)
        m_atlas->addItem(makeItem(image));
    rebuild();
    QVERIFY(m_atlas->pending.empty());
    stats = m_atlas->gpuMemStats(m_rhi.get());
    QCOMPARE(stats.pageCount, 2);
    const qint64 second = m_atlas->pages[1].size;
    QCOMPARE(stats.bytes, qint64(8192) * 8192 * 4 + second * second * 4);
    verifyInvariants();
}

TAVOLIX_TEST_MAIN(tst_RhiRenderer)
#include "tst_rhirenderer.moc"
