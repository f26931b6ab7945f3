// What the rest of the program tells the GPU view about items, without a
// device: registration and forgetting, background tile cuts, live-edit
// bookkeeping, pulses, and the choice of a picture's detail level.
#include "common/testmain.h"

#include "quadview.h"
#include "render/rhiframe.h"

#include <QMutexLocker>
#include <QRegularExpression>
#include <QSemaphore>

#include <memory>

namespace {

// Every pixel gets the one colour, so a test can read any pixel of a scaled or cut tile and still
// know which value to expect.
QImage filled(int width, int height, const QColor &color)
{
    QImage image(width, height, QImage::Format_RGBA8888);
    image.fill(color);
    return image;
}

// Keeps the view's tile pool busy until released, so a test can act while
// a cut is queued.
class PoolBlocker
{
public:
    // Starts one task for each thread the pool may run. Each blocks in acquire() because the gate
    // opens with no permits, so work submitted afterwards waits in the queue. The pool must be
    // idle at this point. The tasks reach m_gate through this, so a test lets them finish before
    // the blocker goes out of scope.
    explicit PoolBlocker(QThreadPool &pool)
    {
        for (int i = 0; i < pool.maxThreadCount(); ++i)
            pool.start([this] { m_gate.acquire(); });
        // Remembers how many permits release() owes, one for each waiting task. With four threads,
        // four permits open the gate.
        m_count = pool.maxThreadCount();
    }
    ~PoolBlocker() { release(); }
    PoolBlocker(const PoolBlocker &) = delete;
    PoolBlocker &operator=(const PoolBlocker &) = delete;
    void release()
    {
        // Hands out all permits at once. Zeroing the count afterwards makes a second call, such as
        // the destructor's after an explicit release, add no permits.
        m_gate.release(m_count);
        m_count = 0;
    }

private:
    QSemaphore m_gate;
    int m_count = 0;
};

} // namespace

// The tests call the view's methods directly and then look at its own containers, so no frame has
// to be drawn. A slot whose name ends in _data fills the rows for the slot of the same name, which
// runs once per row.
class tst_RhiViewportItems : public QObject
{
    Q_OBJECT

private slots:
    void displayLevel_data();
    void displayLevel();
    void fittedLevel_data();
    void fittedLevel();
    void addItemSkipsKindsOutsideTheAtlas();
    void tileCutStoresLevelsBySerial();
    void tileCutOfRemovedItemIsFreed();
    void tileCutWithoutLevelsIsNotSubmitted();
    void tileCutOfBrokenColdPictureStoresOnlyWhatWasMade();
    void removeItemForgetsEverything();
    void liveEditBookkeeping();
    void spawnPulses();
    void drawsGrowOnlyWhenContiguousAndAlike_data();
    void drawsGrowOnlyWhenContiguousAndAlike();
};

void tst_RhiViewportItems::displayLevel_data()
{
    QTest::addColumn<double>("zoom");
    QTest::addColumn<int>("levelCount");
    QTest::addColumn<int>("level");
    // Level n is 1 / 2^n of full size. At zoom 0.5, level 1 has exactly the pixels needed, while
    // 0.5001 needs slightly more than level 1 holds and stays on level 0.
    QTest::newRow("exactly half") << 0.5 << 8 << 1;
    QTest::newRow("just above half") << 0.5001 << 8 << 0;
    QTest::newRow("0.3") << 0.3 << 8 << 1;
    // Level 2 is a quarter of full size, and 0.25 still covers 0.2; level 3, at 0.125, would have
    // to be magnified. At 0.3 level 2 is already too small, hence level 1 in the row before.
    QTest::newRow("0.2") << 0.2 << 8 << 2;
    QTest::newRow("magnified") << 4.0 << 8 << 0;
    // 0.001 would call for level 9 (1 / 512), but a chain of 3 ends at index 2. With an empty
    // chain the answer is still 0 and not -1.
    QTest::newRow("never beyond the chain") << 0.001 << 3 << 2;
    QTest::newRow("no chain") << 0.1 << 0 << 0;
}

void tst_RhiViewportItems::displayLevel()
{
    QFETCH(double, zoom);
    QFETCH(int, levelCount);
    QFETCH(int, level);
    QCOMPARE(RhiViewport::displayLevelFor(zoom, levelCount), level);
}

void tst_RhiViewportItems::fittedLevel_data()
{
    QTest::addColumn<QSize>("source");
    QTest::addColumn<int>("displayLevel");
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("level");
    // Level 0 is too wide; level 1 (10,000 x 5,000) needs 200,000,000 bytes.
    QTest::newRow("huge, over 128 MiB") << QSize(20000, 10000) << 0 << 16384 << 2;
    // 16,000 is above 8,192, and one halving gives 8,000, which fits. The bytes play no part here:
    // 16,000 x 100 x 4 is only 6,400,000.
    QTest::newRow("long side over the limit") << QSize(16000, 100) << 0 << 8192 << 1;
    // The long side of 8,000 is within 16,384, and the level stays 0 although 8,000 x 6,000 x 4 is
    // 192,000,000 bytes. A size above 128 MiB alone does not force a coarser level here.
    QTest::newRow("fits") << QSize(8000, 6000) << 0 << 16384 << 0;
    // Level 3 of this picture is 2,500 x 1,250, so the display level passes through unchanged.
    // Fitting can make a level coarser but must not make it finer.
    QTest::newRow("already coarse enough") << QSize(20000, 10000) << 3 << 16384 << 3;
}

void tst_RhiViewportItems::fittedLevel()
{
    QFETCH(QSize, source);
    QFETCH(int, displayLevel);
    QFETCH(int, limit);
    QFETCH(int, level);
    QCOMPARE(RhiViewport::fittedLevelFor(source, displayLevel, 15, limit), level);
}

void tst_RhiViewportItems::addItemSkipsKindsOutsideTheAtlas()
{
    QuadView view;
    MovableImageItem still(filled(40, 30, Qt::red));
    // Built from a size and a format only, so it has no pixels to upload yet.
    MovableImageItem empty(QSize(40, 30), QImage::Format_RGBA8888);
    view.addItem(&still);
    view.addItem(&still);
    view.addItem(&empty);
    view.addItem(nullptr);
    // Four calls leave one entry: the second add of the same item, the item without pixels and the
    // null pointer must all be ignored.
    QCOMPARE(view.atlas.pending.size(), size_t(1));
    QCOMPARE(view.atlas.pending.front(), &still);
}

void tst_RhiViewportItems::tileCutStoresLevelsBySerial()
{
    QuadView view;
    // The right-edge tile of a 10,000-px-wide picture: at level 2 it is 452
    // px wide from column 2048.
    MovableImageItem item(filled(10000, 300, Qt::green));
    // Tile 2 starts at 2 x 4,096 = 8,192, which leaves 10,000 - 8,192 = 1,808 columns. The last
    // two arguments ask for levels 0 to 2.
    QVERIFY(view.submitTileCut(&item, item.contentVersion, 2, 8192, 0, 1808, 300, 0, 2));
    // The cut runs on the pool, so its result can be read only once the pool is done. The wait
    // comes before the lock, since a worker that needs the mutex to store its result could
    // otherwise never finish.
    view.tilePool.waitForDone();
    QMutexLocker lock(&view.tileMutex);
    // The key is the item's serial and the tile's index. A serial, unlike a pointer, does not come
    // to mean another item when an address is reused.
    const auto result = view.tileCutResults.constFind({item.itemSerial(), 2u});
    QVERIFY(result != view.tileCutResults.constEnd());
    QCOMPARE(result->sourceSize, QSize(10000, 300));
    QCOMPARE(result->firstLevel, 0);
    QCOMPARE(result->levels.size(), size_t(3));
    QCOMPARE(result->levels[0].size(), QSize(1808, 300));
    // Two halvings of 1,808 x 300 give 452 x 75.
    QCOMPARE(result->levels[2].size(), QSize(452, 75));
    QCOMPARE(result->levels[2].format(), QImage::Format_RGBA8888);
    QCOMPARE(result->levels[2].pixelColor(100, 10), QColor(Qt::green));

    // Fewer levels than asked: the missing ones are stretched from the last.
    lock.unlock();
    MovableImageItem small(filled(300, 200, Qt::blue));
    QVERIFY(view.submitTileCut(&small, small.contentVersion, 0, 0, 0, 300, 200, 0, 8));
    view.tilePool.waitForDone();
    lock.relock();
    const auto stretched = view.tileCutResults.constFind({small.itemSerial(), 0u});
    QVERIFY(stretched != view.tileCutResults.constEnd());
    // Levels 0 to 8 make nine entries. At level 8 the sides would be 300 / 256 and 200 / 256, and
    // neither may fall below one pixel, so the last entry is 1 x 1.
    QCOMPARE(stretched->levels.size(), size_t(9));
    QCOMPARE(stretched->levels[8].size(), QSize(1, 1));
}

void tst_RhiViewportItems::tileCutOfRemovedItemIsFreed()
{
    QuadView view;
    MovableImageItem item(filled(5000, 200, Qt::red));
    {
        PoolBlocker blocker(view.tilePool);
        QVERIFY(view.submitTileCut(&item, item.contentVersion, 1, 4096, 0, 904, 200, 0, 3));
        // The item leaves while its cut waits: the result must not stay
        // behind, nor reach a later item.
        view.removeItem(&item);
        blocker.release();
        // The wait is inside the block so that the gate outlives the tasks that were blocked on
        // it.
        view.tilePool.waitForDone();
    }
    const QMutexLocker lock(&view.tileMutex);
    QVERIFY(view.tileCutResults.isEmpty());
}

void tst_RhiViewportItems::tileCutWithoutLevelsIsNotSubmitted()
{
    QuadView view;
    MovableImageItem placeholder(QSize(20000, 100), QImage::Format_RGBA8888);
    // An item without pixels has no level to cut from, so the call reports false and stores no
    // result under any key.
    QVERIFY(!view.submitTileCut(&placeholder, 0, 0, 0, 0, 4096, 100, 0, 3));
    view.tilePool.waitForDone();
    const QMutexLocker lock(&view.tileMutex);
    QVERIFY(view.tileCutResults.isEmpty());
}

void tst_RhiViewportItems::tileCutOfBrokenColdPictureStoresOnlyWhatWasMade()
{
    QuadView view;
    MovableImageItem item(filled(10000, 300, Qt::green));
    // The chain has to exist before level 0 is dropped, as levels 1 and 2 are what the cut falls
    // back on.
    item.buildMipChain();
    // The kept bytes that would restore the dropped level 0 are broken.
    item.setCachedImageData(QByteArray("not a picture at all"), QStringLiteral("png"));
    QVERIFY(item.dropToCold(1));
    // Each ignoreMessage() swallows one matching warning and fails the test if none arrives. It is
    // therefore set up anew before each of the two cuts that try to restore level 0.
    const QRegularExpression failed(QStringLiteral("rehydrate decode failed"));

    // Levels 0 to 2 asked: level 0 cannot be made, so the cut holds 1 and 2.
    QTest::ignoreMessage(QtWarningMsg, failed);
    QVERIFY(view.submitTileCut(&item, item.contentVersion, 2, 8192, 0, 1808, 300, 0, 2));
    view.tilePool.waitForDone();
    {
        const QMutexLocker lock(&view.tileMutex);
        const auto result = view.tileCutResults.constFind({item.itemSerial(), 2u});
        QVERIFY(result != view.tileCutResults.constEnd());
        // Index 0 of the stored levels now means level 1, which is why its size is 1,808 / 2 by
        // 300 / 2. A reader of the result must add firstLevel to the index.
        QCOMPARE(result->firstLevel, 1);
        QCOMPARE(result->levels.size(), size_t(2));
        QCOMPARE(result->levels[0].size(), QSize(904, 150));
        for (const QImage &level : result->levels)
            QVERIFY(!level.isNull());
    }

    // Only the level that cannot be made: no cut starts and nothing is stored.
    QTest::ignoreMessage(QtWarningMsg, failed);
    QVERIFY(!view.submitTileCut(&item, item.contentVersion, 0, 0, 0, 4096, 300, 0, 0));
    view.tilePool.waitForDone();
    const QMutexLocker lock(&view.tileMutex);
    // Asks for tile 0 by key and not for an empty table, because the result of tile 2 from the
    // first cut may still be there.
    QVERIFY(!view.tileCutResults.contains({item.itemSerial(), 0u}));
    // The failed attempts to restore the picture must leave it marked as cold.
    QVERIFY(item.tiers().cold);
}

void tst_RhiViewportItems::removeItemForgetsEverything()
{
    QuadView view;
    MovableImageItem a(filled(50, 50, Qt::red));
    MovableImageItem b(filled(50, 50, Qt::blue));
    view.addItem(&a);
    view.setEdgePreview(&a, QRectF(-10, 0, 60, 50));
    view.prioritizeNextUpload(&a);
    view.triggerSpawnPulse({&b, &a, nullptr, &b});
    // Written straight into the containers, so the item counts as having a cut under way and a
    // text texture without either being made.
    view.tileCutsInFlight[&a].insert(3);
    view.textAsTexture.insert(&a, true);
    // The null entry is dropped while the item named twice gets two pulses: b, a, b.
    QCOMPARE(view.spawnPulses.size(), size_t(3));

    view.removeItem(&a);
    QVERIFY(view.atlas.pending.empty());
    QVERIFY(!view.edgePreviewItem);
    QCOMPARE(view.edgePreviewRect, QRectF(0, 0, 0, 0));
    QVERIFY(!view.prioritizedItem);
    QVERIFY(!view.tileCutsInFlight.contains(&a));
    QVERIFY(!view.textAsTexture.contains(&a));
    // Both pulses of b must survive, so removal filters by item and does not clear the list.
    QCOMPARE(view.spawnPulses.size(), size_t(2));
    QCOMPARE(view.spawnPulses[0].item, &b);
    QCOMPARE(view.spawnPulses[1].item, &b);
}

void tst_RhiViewportItems::liveEditBookkeeping()
{
    QuadView view;
    MovableImageItem item(filled(40, 40, Qt::white));
    const QImage pixels = filled(40, 40, Qt::black);
    // Without a running edit nothing is recorded.
    view.updateItemLiveRegion(pixels, QRect(0, 0, 4, 4));
    // The call before beginItemLiveEdit() has no item to belong to and must leave no rectangle for
    // a later edit to pick up.
    QVERIFY(view.liveEditDirtyRects.empty());

    view.beginItemLiveEdit(&item, pixels);
    QCOMPARE(view.liveEditItem, &item);
    // Nothing goes up before a change is reported: the picture shows its own pixels.
    QVERIFY(!view.liveEditUploadsLeft());
    // The width is 2 - 5 + 1 = -2, so the rectangle is invalid and must be ignored.
    view.updateItemLiveRegion(pixels, QRect(QPoint(5, 5), QPoint(2, 8))); // right < left
    QVERIFY(view.liveEditDirtyRects.empty());
    view.updateItemLiveRegion(pixels, QRect(30, 30, 20, 20));
    // The rectangle reaches from 30 to 49 in a picture of 40 x 40. It still overlaps by 10 x 10
    // pixels, so it is recorded and not refused.
    QCOMPARE(view.liveEditDirtyRects.size(), size_t(1));

    view.endItemLiveEdit();
    QVERIFY(!view.liveEditItem);
    QVERIFY(view.liveEditImage.isNull());
    QVERIFY(view.liveEditDirtyRects.empty());
    // Ending the edit also puts the count of uploaded blocks back to zero, so the next edit starts
    // with none.
    QCOMPARE(view.liveEditBlocksUp(), 0);
}

void tst_RhiViewportItems::spawnPulses()
{
    QuadView view;
    view.triggerSpawnPulse({});
    QVERIFY(view.spawnPulses.empty());
    MovableImageItem item(filled(10, 10, Qt::red));
    view.triggerSpawnPulse({nullptr, &item});
    QCOMPARE(view.spawnPulses.size(), size_t(1));
    QCOMPARE(view.spawnPulses[0].item, &item);
}

namespace {
// The frame's state is the view's own; a subclass names it for the test.
struct FrameAccess : RhiViewport
{
    using RhiViewport::Frame;
};
} // namespace

void tst_RhiViewportItems::drawsGrowOnlyWhenContiguousAndAlike_data()
{
    // The draw before: slot, flags, and whether the next quad follows it
    // directly in the vertex list.
    QTest::addColumn<int>("lastSlot");
    QTest::addColumn<bool>("lastPremultiplied");
    QTest::addColumn<bool>("contiguous");
    QTest::addColumn<bool>("sameBindings");
    QTest::addColumn<bool>("grows");

    QTest::newRow("placeholder after placeholder") << 5 << false << true << true << true;
    // The quad to be added always has slot 5, is not premultiplied and uses the first bindings.
    // Each row from here on changes one condition, and that alone must stop the draw from growing.
    QTest::newRow("after an overlay's slot") << 1 << false << true << true << false;
    QTest::newRow("after a premultiplied draw") << 5 << true << true << true << false;
    QTest::newRow("vertices in between") << 5 << false << false << true << false;
    QTest::newRow("after another texture") << 5 << false << true << false << false;
}

void tst_RhiViewportItems::drawsGrowOnlyWhenContiguousAndAlike()
{
    QFETCH(int, lastSlot);
    QFETCH(bool, lastPremultiplied);
    QFETCH(bool, contiguous);
    QFETCH(bool, sameBindings);
    QFETCH(bool, grows);

    // There is no device to create bindings, so two made-up addresses stand for them. They serve
    // only to be told apart.
    auto *mine = reinterpret_cast<QRhiShaderResourceBindings *>(quintptr(0x10));
    auto *other = reinterpret_cast<QRhiShaderResourceBindings *>(quintptr(0x20));
    FrameAccess::Frame frame;
    // Two triangles of three vertices with four floats each, 24 floats per quad.
    const auto quad = [&frame] { frame.vertices.insert(frame.vertices.end(), 6 * 4, 0.f); };
    quad();
    frame.addDraw(sameBindings ? mine : other, lastSlot, 0, lastPremultiplied);
    if (!contiguous) {
        quad(); // drawn by nobody yet: a draw must not swallow it
    }
    // The new quad starts at vertex 6 when it follows the draw directly, and at 12 when the
    // undrawn quad lies between.
    const int first = frame.vertexCount();
    quad();
    QCOMPARE(frame.extendLastDraw(mine, 5, first), grows);
    if (grows) {
        QCOMPARE(frame.draws.size(), size_t(1));
        // The grown draw covers 6 + 6 vertices in one call.
        QCOMPARE(frame.draws.back().vertexCount, 12);
    } else {
        // A refusal must leave the earlier draw as it was, so the caller can add a separate one.
        QCOMPARE(frame.draws.back().vertexCount, 6);
    }
}

TAVOLIX_TEST_MAIN(tst_RhiViewportItems)
#include "tst_rhiviewportitems.moc"
