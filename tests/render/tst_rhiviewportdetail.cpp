// Picture detail through the canvas's scene on the Null device, where tiles
// are cut during frames: a picture that is no longer drawn gives its tiles
// and its large texture back, and a cold picture whose kept bytes no longer
// decode gets no tile level it was not given.
#include "common/testmain.h"

#include "canvas/imagecanvas.h"
#include "imaging/sourcecache.h"
#include "items/movableimageitem.h"
#include "render/rhiincludes.h"
#include "render/rhiviewport.h"

#include <QBuffer>
#include <QGraphicsScene>
#include <QRegularExpression>
#include <QSignalSpy>

#include <memory>

namespace {

class DetailView final : public RhiViewport
{
public:
    using RhiViewport::atlas;
    using RhiViewport::atlasFrameBudgetMs;
    using RhiViewport::itemTextures;
    using RhiViewport::RhiViewport;
    using RhiViewport::tiledItems;
};

QImage filled(int width, int height, const QColor &color)
{
    QImage image(width, height, QImage::Format_RGBA8888);
    image.fill(color);
    return image;
}

qint64 heldBytes(const MovableImageItem *item)
{
    qint64 bytes = 0;
    for (const QImage &level : item->tiers().mipChain)
        bytes += level.sizeInBytes();
    return bytes;
}

// A noisy picture, so that a level made another way shows.
QImage noise(int width, int height)
{
    QImage image(width, height, QImage::Format_RGBA8888);
    quint32 state = 7;
    for (int y = 0; y < height; ++y) {
        uchar *row = image.scanLine(y);
        for (int x = 0; x < 4 * width; ++x) {
            state = state * 1664525u + 1013904223u;
            row[x] = x % 4 == 3 ? 255 : uchar(state >> 24);
        }
    }
    return image;
}

struct Board
{
    std::unique_ptr<ImageCanvas> canvas;
    DetailView *view = nullptr;

    Board()
    {
        canvas = std::make_unique<ImageCanvas>();
        canvas->setFrameShape(QFrame::NoFrame);
        canvas->resize(400, 300);
        canvas->scene()->setSceneRect(-1e6, -1e6, 2e6, 2e6);
        view = new DetailView(canvas.get(), canvas->viewport());
        canvas->setRhiViewport(view);
        view->resize(canvas->viewport()->size());
        view->show();
        canvas->show();
    }

    void look(QPointF centre)
    {
        canvas->setTransform(QTransform());
        canvas->centerOn(centre);
    }

    // Draws frames until one leaves no work for later.
    bool settle(int maxFrames = 100)
    {
        QSignalSpy rendered(view, &RhiViewport::frameRendered);
        for (int i = 0; i < maxFrames; ++i) {
            view->repaint();
            if (!rendered.isEmpty() && !rendered.constLast().at(0).toBool())
                return true;
            QTest::qWait(1);
        }
        return false;
    }

    int textureLimit() const { return view->rhi() ? view->rhi()->resourceLimit(QRhi::TextureSizeMax) : 0; }
};

} // namespace

class tst_RhiViewportDetail : public QObject
{
    Q_OBJECT

private slots:
    void undrawnPictureGivesBackItsDetail();
    void brokenColdBytesLeaveNoEmptyTileLevel();
    void coldPictureIsRestoredInTheBackground();
    void textureFinerThanTheFloorGoesWhenUndrawn_data();
    void textureFinerThanTheFloorGoesWhenUndrawn();
    void coldPictureLeavesItsSmallLevelsToTheAtlas();
    void picturesWaitingForTheAtlasGetNoTextures();
};

void tst_RhiViewportDetail::undrawnPictureGivesBackItsDetail()
{
    Board board;
    // Too wide for one texture at full size: a 10,240 x 512 texture (20 MB)
    // with 4096-px tiles of level 0 over it.
    auto *huge = new MovableImageItem(filled(20480, 1024, Qt::red));
    huge->buildMipChain(); // rather than the canvas's background build
    board.canvas->addItemToScene(huge);
    // A half-transparent small picture has its own small texture.
    auto *small = new MovableImageItem(filled(64, 64, Qt::blue));
    small->setPos(5000, 600);
    small->setOpacity(0.5);
    board.canvas->addItemToScene(small);
    board.look(QPointF(5000, 600));
    QVERIFY(board.settle());
    if (board.textureLimit() >= 20480)
        QSKIP("this device holds the whole picture in one texture");
    QCOMPARE(board.view->itemTextures.value(huge).level, 1);
    QVERIFY(!board.view->tiledItems.value(huge).tiles.empty());
    QVERIFY(board.view->itemTextures.contains(small));

    // Panned far away: the huge picture's tiles and texture go at once; the
    // small texture stays for the way back.
    board.look(QPointF(100000, 100000));
    QVERIFY(board.settle());
    QVERIFY(!board.view->tiledItems.contains(huge));
    QVERIFY(!board.view->itemTextures.contains(huge));
    QVERIFY(board.view->itemTextures.contains(small));
    const RhiViewport::TextureMemStats held = board.view->textureMemStats();
    QCOMPARE(held.tileBytes, qint64(0));
    // A still picture's texture carries its coarser levels: a third more.
    QCOMPARE(held.itemTexBytes, qint64(64 * 64 * 16 / 3));

    // Coming back makes them again.
    board.look(QPointF(5000, 600));
    QVERIFY(board.settle());
    QCOMPARE(board.view->itemTextures.value(huge).level, 1);
    QVERIFY(!board.view->tiledItems.value(huge).tiles.empty());
}

void tst_RhiViewportDetail::brokenColdBytesLeaveNoEmptyTileLevel()
{
    Board board;
    auto *item = new MovableImageItem(filled(20480, 256, Qt::green));
    item->buildMipChain();
    // The kept bytes that would restore the dropped full-size level are broken.
    item->setCachedImageData(QByteArray("not a picture at all"), QStringLiteral("png"));
    QVERIFY(item->dropToCold(1));
    board.canvas->addItemToScene(item);
    board.look(QPointF(6000, 128));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("rehydrate decode failed")));
    // Nothing to wait for either: the level cannot be made, so no frame asks again.
    QVERIFY(board.settle());
    if (board.textureLimit() >= 20480)
        QSKIP("this device holds the whole picture in one texture");
    QVERIFY(item->tiers().cold);
    QCOMPARE(board.view->itemTextures.value(item).level, 1);
    // The visible tiles hold what could be made (level 1 on), never a level 0
    // they were not given.
    const std::vector<RhiViewport::ItemTile> &tiles = board.view->tiledItems.value(item).tiles;
    QVERIFY(!tiles.empty());
    for (const RhiViewport::ItemTile &tile : tiles)
        QCOMPARE(tile.firstLevel, 1);
}

void tst_RhiViewportDetail::coldPictureIsRestoredInTheBackground()
{
    Board board;
    const QImage pixels = filled(1024, 1024, Qt::yellow);
    QByteArray png;
    QBuffer buffer(&png);
    QVERIFY(buffer.open(QIODevice::WriteOnly) && pixels.save(&buffer, "PNG"));
    auto *item = new MovableImageItem(pixels);
    item->setCachedImageData(png, QStringLiteral("png"));
    item->buildMipChain();
    QVERIFY(item->dropToCold(2)); // 256 x 256 resident
    board.canvas->addItemToScene(item);
    board.look(QPointF(512, 512));

    // The frame draws what the picture has and asks for the rest; it never
    // decodes itself.
    QSignalSpy rendered(board.view, &RhiViewport::frameRendered);
    for (int i = 0; i < 50; ++i) {
        board.view->repaint();
        if (!rendered.isEmpty())
            break; // before any completion can arrive
        QCoreApplication::processEvents();
    }
    QVERIFY(!rendered.isEmpty());
    QVERIFY(item->tiers().cold);
    QVERIFY(board.canvas->sourceCache()->isPending(item));
    QCOMPARE(board.view->itemTextures.value(item).level, 2);
    QTRY_VERIFY(!item->tiers().cold);
    QVERIFY(board.settle());
    QCOMPARE(board.view->itemTextures.value(item).level, 0);
    QVERIFY(item->lastUseMs > 0);
}

void tst_RhiViewportDetail::textureFinerThanTheFloorGoesWhenUndrawn_data()
{
    QTest::addColumn<bool>("cacheActive");
    QTest::newRow("cache on") << true;
    QTest::newRow("cache off") << false;
}

// A picture's full-size texture holds detail the source cache would drop:
// once the picture is not drawn from it, it goes while the cache manages
// memory, and always once the picture is cold.
void tst_RhiViewportDetail::textureFinerThanTheFloorGoesWhenUndrawn()
{
    QFETCH(bool, cacheActive);
    Board board;
    board.canvas->sourceCache()->setActive(cacheActive);
    const QImage pixels = filled(1024, 1024, Qt::magenta);
    QByteArray png;
    QBuffer buffer(&png);
    QVERIFY(buffer.open(QIODevice::WriteOnly) && pixels.save(&buffer, "PNG"));
    auto *item = new MovableImageItem(pixels);
    item->setCachedImageData(png, QStringLiteral("png"));
    item->buildMipChain();
    board.canvas->addItemToScene(item);
    const QPointF away(100000, 100000);

    board.look(QPointF(512, 512));
    QVERIFY(board.settle());
    QCOMPARE(board.view->itemTextures.value(item).level, 0);
    board.look(away);
    QVERIFY(board.settle());
    QCOMPARE(board.view->itemTextures.contains(item), !cacheActive);

    board.look(QPointF(512, 512));
    QVERIFY(board.settle());
    QCOMPARE(board.view->itemTextures.value(item).level, 0);
    // Cold while drawn: the texture on the GPU keeps serving it.
    QVERIFY(item->dropToCold(1));
    QVERIFY(board.settle());
    QCOMPARE(board.view->itemTextures.value(item).level, 0);
    QVERIFY(item->tiers().cold);
    board.look(away);
    QVERIFY(board.settle());
    QVERIFY(!board.view->itemTextures.contains(item));
}

// Once the view's atlas holds a cold picture's thumbnail, the picture keeps
// only its floor level: its own texture, drawn smaller than the floor, makes
// the smaller levels again without keeping them, and the source cache lets
// go of levels a reader made it keep once the picture rests.
void tst_RhiViewportDetail::coldPictureLeavesItsSmallLevelsToTheAtlas()
{
    Board board;
    SourceCache *cache = board.canvas->sourceCache();
    cache->setActive(true);
    const QImage pixels = noise(1000, 1000);
    QByteArray png;
    QBuffer buffer(&png);
    QVERIFY(buffer.open(QIODevice::WriteOnly) && pixels.save(&buffer, "PNG"));
    const qint64 floorBytes = 500 * 500 * 4;
    std::vector<MovableImageItem *> items;
    std::vector<std::vector<QImage>> chains;
    for (int i = 0; i < 2; ++i) {
        auto *item = new MovableImageItem(pixels);
        item->setCachedImageData(png, QStringLiteral("png"));
        item->buildMipChain();
        chains.push_back(item->tiers().mipChain);
        QVERIFY(item->dropToCold(1)); // 500 x 500 resident, 250 and 125 below it
        QVERIFY(heldBytes(item) > floorBytes);
        item->setPos(i * 1200, 0);
        board.canvas->addItemToScene(item);
        items.push_back(item);
    }
    // Half transparent: never drawn from the atlas, always from its own texture.
    items[1]->setOpacity(0.5);
    for (const MovableImageItem *item : items)
        QCOMPARE(heldBytes(item), floorBytes);

    board.canvas->setTransform(QTransform::fromScale(0.2, 0.2));
    board.canvas->centerOn(1100, 500);
    QVERIFY(board.settle());
    QVERIFY(board.view->itemTextures.contains(items[1]));
    QCOMPARE(board.view->itemTextures.value(items[1]).level, 2);
    for (const MovableImageItem *item : items) {
        QVERIFY(item->tiers().cold);
        QCOMPARE(heldBytes(item), floorBytes);
    }

    // A reader of a level by itself gets it as it was, and the picture keeps
    // it until it rests.
    QCOMPARE(items[0]->mipImage(3), chains[0][3]);
    QVERIFY(heldBytes(items[0]) > floorBytes);
    cache->sweep(); // the pictures' idle time starts
    QVERIFY(heldBytes(items[0]) > floorBytes);
    SourceCache::advanceClockForTesting(SourceCache::coldAfterMs() + 1);
    cache->sweep();
    QCOMPARE(heldBytes(items[0]), floorBytes);
    QCOMPARE(items[0]->levelsFrom(1).back(), chains[0].back());

    // Off the board, no thumbnail holds its small levels any more: once made
    // again, the picture keeps them.
    board.canvas->removeItemFromScene(items[0]);
    const std::unique_ptr<MovableImageItem> removed(items[0]);
    QCOMPARE(removed->mipImage(3), chains[0][3]);
    QVERIFY(!removed->dropTail());
    QCOMPARE(heldBytes(removed.get()), floorBytes + 250 * 250 * 4 + 125 * 125 * 4);
}

// Pictures shown small whose thumbnails the atlas has not placed yet (more
// arrived than the frame's rebuilds place) are placeholders until then: a
// texture of their own would be uploaded for a frame or two and then kept,
// and once the frame's uploads were spent they were not drawn at all.
void tst_RhiViewportDetail::picturesWaitingForTheAtlasGetNoTextures()
{
    Board board;
    // One rebuild a frame, so most pictures wait over several frames.
    board.view->atlasFrameBudgetMs = 0;
    constexpr int columns = 30;
    constexpr int count = 2 * RhiRenderer::maxItemsPerRebuild + 100;
    for (int i = 0; i < count; ++i) {
        auto *item = new MovableImageItem(filled(100, 100, QColor::fromHsv(i % 360, 200, 220)));
        item->setPos((i % columns) * 110, (i / columns) * 110);
        board.canvas->addItemToScene(item);
    }
    // The whole grid in view, each picture a few pixels wide.
    board.canvas->setTransform(QTransform::fromScale(0.1, 0.1));
    board.canvas->centerOn(QPointF(columns * 55, count / columns * 55));
    QSignalSpy rendered(board.view, &RhiViewport::frameRendered);
    QVERIFY(QTest::qWaitForWindowExposed(board.canvas.get()));
    for (int i = 0; i < 100 && board.view->hasPendingAtlasWork(); ++i) {
        board.view->repaint();
        QVERIFY2(board.view->itemTextures.isEmpty(),
                 qPrintable(QStringLiteral("%1 textures in frame %2").arg(board.view->itemTextures.size()).arg(i)));
    }
    QVERIFY(rendered.size() >= 3);
    QVERIFY(board.settle());
    QCOMPARE(board.view->atlas.entries.size(), count);
    QCOMPARE(board.view->atlasBatchedCount(), count);
    QVERIFY(board.view->itemTextures.isEmpty());
}

TAVOLIX_TEST_MAIN(tst_RhiViewportDetail)
#include "tst_rhiviewportdetail.moc"
