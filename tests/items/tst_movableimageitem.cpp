#include "common/deadline.h"
#include "common/testmain.h"

#include "items/groupitem.h"
#include "items/movableimageitem.h"

#include <QBuffer>
#include <QGraphicsScene>
#include <QPainter>
#include <QSignalSpy>

namespace {
// A picture whose every pixel differs, so a wrong level or a lossy restore shows.
QImage gradientImage(int w, int h)
{
    QImage image(w, h, QImage::Format_RGBA8888);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgba(x * 7 % 256, y * 13 % 256, (x + y) % 256, 255 - (x % 64)));
    return image;
}

QByteArray pngBytes(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// An opaque picture of noise over gradients: every level differs from its
// neighbours' averages, so a level made another way shows.
QImage opaqueNoise(int w, int h)
{
    QImage image(w, h, QImage::Format_RGBA8888);
    quint32 state = 12345;
    for (int y = 0; y < h; ++y) {
        uchar *row = image.scanLine(y);
        for (int x = 0; x < w; ++x) {
            state = state * 1664525u + 1013904223u;
            row[4 * x + 0] = uchar(x * 255 / w ^ (state >> 27));
            row[4 * x + 1] = uchar(y * 255 / h ^ (state >> 26));
            row[4 * x + 2] = uchar(state >> 24);
            row[4 * x + 3] = 255;
        }
    }
    return image;
}

qint64 heldBytes(const MovableImageItem &item)
{
    qint64 bytes = 0;
    for (const QImage &level : item.tiers().mipChain)
        bytes += level.sizeInBytes();
    return bytes;
}

QList<QSize> sizesOf(const std::vector<QImage> &chain)
{
    QList<QSize> out;
    for (const QImage &level : chain)
        out.append(level.size());
    return out;
}
} // namespace

class tst_MovableImageItem final : public QObject
{
    Q_OBJECT

private slots:
    void chainLength_data();
    void chainLength();
    void builtChainLevels();
    void proxyLevel();
    void levelsMadeElsewhere_data();
    void levelsMadeElsewhere();
    void standInBringsItsLevels();
    void levelsOnTheirWayAreNotMadeHere();
    void thumbnailChoice();
    void coldDropAndRestoreGiveIdenticalPixels();
    void tailLeftToTheThumbnailIsMadeAgainExactly_data();
    void tailLeftToTheThumbnailIsMadeAgainExactly();
    void restoreReachesItemsSharingTheBytes();
    void coldRefusals();
    void undecodableBytesLeaveItemCold();
    void bornCold();
    void setSourceImageMakesBytesStale();
    void cachedImageDataSuffix_data();
    void cachedImageDataSuffix();
    void copyKeepsBytesValidOnlyWhenUnedited();
    void toGreyscaleValues();
    void greyscaleRepaintsOnlyOnChange();
    void axisConstraint();
    void serialsAreUnique();
};

void tst_MovableImageItem::chainLength_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("levels");
    QTest::addColumn<QSize>("smallest");
    QTest::newRow("empty side") << QSize(0, 50) << 0 << QSize();
    QTest::newRow("tiny") << QSize(1, 1) << 1 << QSize(1, 1);
    QTest::newRow("100") << QSize(100, 100) << 1 << QSize(100, 100);
    QTest::newRow("128") << QSize(128, 128) << 1 << QSize(128, 128);
    QTest::newRow("129") << QSize(129, 129) << 2 << QSize(64, 64);
    QTest::newRow("1000x800") << QSize(1000, 800) << 4 << QSize(125, 100);
    QTest::newRow("4000x3000") << QSize(4000, 3000) << 6 << QSize(125, 93);
    QTest::newRow("16384 square") << QSize(16384, 16384) << 8 << QSize(128, 128);
    QTest::newRow("16384 wide") << QSize(16384, 10) << 1 << QSize(16384, 10);
    QTest::newRow("16385 wide") << QSize(16385, 10) << 2 << QSize(8192, 5);
    QTest::newRow("very wide 20000") << QSize(20000, 100) << 2 << QSize(10000, 50);
    QTest::newRow("very wide 40000x1") << QSize(40000, 1) << 3 << QSize(10000, 1);
    QTest::newRow("thin 300x2") << QSize(300, 2) << 1 << QSize(300, 2);
}

void tst_MovableImageItem::chainLength()
{
    QFETCH(QSize, size);
    QFETCH(int, levels);
    QFETCH(QSize, smallest);
    QCOMPARE(MovableImageItem::mipChainLengthFor(size), levels);
    // Building must agree with the rule; skip the pictures too large to allocate here.
    if (levels == 0 || qint64(size.width()) * size.height() > 20000 * 100)
        return;
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::red);
    const std::vector<QImage> chain = MovableImageItem::buildMipChainFor(image);
    QCOMPARE(int(chain.size()), levels);
    QCOMPARE(chain.back().size(), smallest);
    for (const QImage &level : chain)
        QCOMPARE(level.format(), QImage::Format_RGBA8888);
}

void tst_MovableImageItem::builtChainLevels()
{
    QImage image(4000, 3000, QImage::Format_RGB32);
    image.fill(Qt::blue);
    const std::vector<QImage> chain = MovableImageItem::buildMipChainFor(image);
    const QList<QSize> expected{{4000, 3000}, {2000, 1500}, {1000, 750}, {500, 375}, {250, 187}, {125, 93}};
    QCOMPARE(sizesOf(chain), expected);
    QVERIFY(MovableImageItem::buildMipChainFor(QImage()).empty());

    // Level 0 of an item's chain shares the item's pixels instead of copying them.
    MovableImageItem item(gradientImage(300, 200));
    item.ensureMipChain();
    QCOMPARE(item.tiers().mipChain.front().constBits(), item.tiers().displayImage.constBits());
}

void tst_MovableImageItem::proxyLevel()
{
    // Few pixels for a long picture: its stand-in is reduced here.
    MovableImageItem item(QImage(20000, 100, QImage::Format_RGBA8888));
    item.installProxyMip();
    QCOMPARE(sizesOf(item.tiers().mipChain), QList<QSize>{QSize(2048, 10)});
    QVERIFY(item.tiers().showsStandIn());

    // More pixels than a picture whose levels are made where first needed:
    // reducing them here would hold the window as long as making its levels,
    // so without a stand-in offered the chain stays empty until they come.
    MovableImageItem large(QImage(6000, 2000, QImage::Format_RGBA8888));
    large.installProxyMip();
    QVERIFY(large.tiers().mipChain.empty());

    MovableImageItem pixelless(QSize(500, 500), QImage::Format_RGB32);
    pixelless.installProxyMip();
    QVERIFY(pixelless.tiers().mipChain.empty());

    // A copy never takes over a proxy chain; it builds its own.
    MovableImageItem copy(item);
    QVERIFY(copy.tiers().mipChain.empty());
}

void tst_MovableImageItem::levelsMadeElsewhere_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("elsewhere");
    QTest::newRow("2048 square") << QSize(2048, 2048) << false;
    QTest::newRow("one row more") << QSize(2048, 2049) << true;
    QTest::newRow("photo") << QSize(6000, 4000) << true;
    QTest::newRow("long but few pixels") << QSize(16384, 4) << false;
    QTest::newRow("longer than a texture") << QSize(16385, 2) << true;
}

void tst_MovableImageItem::levelsMadeElsewhere()
{
    QFETCH(QSize, size);
    QFETCH(bool, elsewhere);
    QCOMPARE(PixelTiers::levelsMadeElsewhere(size), elsewhere);
}

// A stand-in offered with the levels below it: the item shows it, the view
// reads it with those levels (nothing to halve for its texture), and the
// picture's own chain replaces both. Meanwhile the picture's pixels are
// what a copy or an export reads, not the stand-in.
void tst_MovableImageItem::standInBringsItsLevels()
{
    const QImage pixels = opaqueNoise(4100, 1100);
    const std::vector<QImage> chain = MovableImageItem::buildMipChainFor(pixels);
    MovableImageItem item(pixels);
    const StandInLevels standIn(std::vector<QImage>(chain.begin() + 2, chain.end()));
    item.mutableTiers().offerProxy(item.tiers().displayImage, standIn);
    item.installProxyMip();
    QVERIFY(item.tiers().showsStandIn());
    QCOMPARE(item.tiers().mipChain.size(), size_t(1));
    QCOMPARE(item.tiers().mipChain.front(), chain[2]);
    QCOMPARE(sizesOf(item.levelsFrom(0)), sizesOf(std::vector<QImage>(chain.begin() + 2, chain.end())));
    QCOMPARE(item.currentFrameImage().size(), pixels.size());
    QCOMPARE(item.currentFrameImage().constBits(), item.tiers().displayImage.constBits());
    // The stand-in of some other pixels is not taken.
    MovableImageItem other(opaqueNoise(4100, 1100));
    other.mutableTiers().offerProxy(pixels, standIn);
    other.installProxyMip();
    QVERIFY(other.tiers().mipChain.empty());

    item.setMipChain(std::vector<QImage>(chain));
    QVERIFY(!item.tiers().showsStandIn());
    QVERIFY(item.tiers().standInBelow.empty());
    QCOMPARE(sizesOf(item.levelsFrom(0)), sizesOf(chain));
}

// While the levels are made in the background, reading one makes nothing
// here: a level query answers from what the picture has (nothing yet), and
// the picture's pixels are still read whole. New pixels or the levels'
// arrival end that.
void tst_MovableImageItem::levelsOnTheirWayAreNotMadeHere()
{
    const QImage pixels = opaqueNoise(3000, 2000);
    MovableImageItem item(pixels);
    item.mutableTiers().levelsBuilding = true;
    QVERIFY(item.thumbnailImage(512).isNull());
    QVERIFY(item.mipImage(2).isNull());
    QVERIFY(item.levelsFrom(0).empty());
    QVERIFY(item.tiers().mipChain.empty());
    QCOMPARE(item.currentFrameImage().size(), pixels.size());

    item.setMipChain(MovableImageItem::buildMipChainFor(pixels));
    QVERIFY(!item.tiers().levelsBuilding);
    QCOMPARE(item.thumbnailImage(512).size(), QSize(750, 500));

    item.mutableTiers().levelsBuilding = true;
    item.setSourceImage(opaqueNoise(300, 200));
    QVERIFY(!item.tiers().levelsBuilding);
    QCOMPARE(item.thumbnailImage(512).size(), QSize(300, 200));
}

void tst_MovableImageItem::thumbnailChoice()
{
    MovableImageItem big(QImage(4000, 3000, QImage::Format_RGBA8888));
    QCOMPARE(big.thumbnailImage(512).size(), QSize(1000, 750));
    MovableImageItem small(QImage(300, 200, QImage::Format_RGBA8888));
    QCOMPARE(small.thumbnailImage(512).size(), QSize(300, 200));
    MovableImageItem none(QImage{});
    QVERIFY(none.thumbnailImage(512).isNull());
}

void tst_MovableImageItem::coldDropAndRestoreGiveIdenticalPixels()
{
    const QImage original = gradientImage(1000, 800);
    MovableImageItem item(original);
    item.setCachedImageData(pngBytes(original), QStringLiteral("PNG"));
    item.ensureMipChain();
    const std::vector<QImage> warmChain = item.tiers().mipChain;
    QCOMPARE(int(warmChain.size()), 4);

    QVERIFY(item.dropToCold(3));
    QVERIFY(item.tiers().cold);
    QCOMPARE(item.tiers().coldLevels, 3);
    QVERIFY(item.tiers().displayImage.isNull());
    QVERIFY(item.tiers().mipChain[0].isNull() && item.tiers().mipChain[2].isNull());
    // The smallest level stays, and asking for it does not restore anything.
    QCOMPARE(item.thumbnailImage(512).size(), QSize(125, 100));
    QVERIFY(item.tiers().cold);

    // Asking for a dropped level restores the whole item from its bytes.
    const QImage &full = item.mipImage(0);
    QVERIFY(!item.tiers().cold);
    QCOMPARE(item.tiers().coldLevels, 0);
    QCOMPARE(full, original);
    QCOMPARE(item.tiers().displayImage, original);
    for (size_t i = 0; i < warmChain.size(); ++i)
        QCOMPARE(item.tiers().mipChain[i], warmChain[i]);
    QVERIFY(item.lastUseMs > 0);
}

void tst_MovableImageItem::tailLeftToTheThumbnailIsMadeAgainExactly_data()
{
    QTest::addColumn<QImage>("picture");
    QTest::addColumn<int>("floor");
    QTest::newRow("opaque 1000 x 1000") << opaqueNoise(1000, 1000) << 1;
    QTest::newRow("opaque 1300 x 900, odd levels") << opaqueNoise(1300, 900) << 1;
    QTest::newRow("translucent 1000 x 800") << gradientImage(1000, 800) << 1;
    // A floor longer than the thumbnail: only the levels of at most its side go.
    QTest::newRow("1100 x 1100 with a 550-px floor") << opaqueNoise(1100, 1100) << 1;
}

// A cold picture whose small levels the view's thumbnail holds keeps only
// its floor; every reader still gets exactly the levels the chain first had.
void tst_MovableImageItem::tailLeftToTheThumbnailIsMadeAgainExactly()
{
    QFETCH(QImage, picture);
    QFETCH(int, floor);
    constexpr int thumbnailSide = 256;
    MovableImageItem item(picture);
    item.setCachedImageData(pngBytes(picture), QStringLiteral("PNG"));
    item.buildMipChain();
    const std::vector<QImage> chain = item.tiers().mipChain;
    const int length = int(chain.size());
    QVERIFY(length >= floor + 3);
    const auto kept = [&chain, floor](int level) {
        return level == floor || std::max(chain[size_t(level)].width(), chain[size_t(level)].height()) > thumbnailSide;
    };
    qint64 keptBytes = 0;
    for (int level = floor; level < length; ++level)
        keptBytes += kept(level) ? chain[size_t(level)].sizeInBytes() : 0;

    // Without a thumbnail holding them the levels all stay.
    MovableImageItem alone(picture);
    alone.buildMipChain();
    QVERIFY(alone.dropToCold(floor));
    QVERIFY(!alone.dropTail());
    QVERIFY(!alone.tiers().mipChain.back().isNull());

    item.setTailHeldUpTo(thumbnailSide);
    QVERIFY(item.dropToCold(floor));
    QCOMPARE(heldBytes(item), keptBytes);
    for (int level = floor; level < length; ++level)
        QCOMPARE(item.tiers().mipChain[size_t(level)].isNull(), !kept(level));

    // The atlas's rendition is chosen as before and restores nothing.
    const QImage &rendition = item.thumbnailImage(512);
    QCOMPARE(rendition, alone.thumbnailImage(512));
    QCOMPARE(heldBytes(item), keptBytes);

    // A texture's levels are made again for it alone.
    const std::vector<QImage> levels = item.levelsFrom(floor);
    QCOMPARE(int(levels.size()), length - floor);
    for (int level = floor; level < length; ++level)
        QVERIFY2(levels[size_t(level - floor)] == chain[size_t(level)], qPrintable(QString::number(level)));
    QCOMPARE(heldBytes(item), keptBytes);
    QVERIFY(item.tiers().cold);

    // A dropped level asked for by itself comes back and stays until the
    // tail is dropped again.
    QCOMPARE(item.mipImage(length - 1), chain.back());
    QVERIFY(heldBytes(item) > keptBytes);
    QVERIFY(item.dropTail());
    QCOMPARE(heldBytes(item), keptBytes);

    // A floor moved into the tail takes that level as it was.
    QVERIFY(item.trimColdLevels(floor + 1));
    QCOMPARE(item.tiers().mipChain[size_t(floor + 1)], chain[size_t(floor + 1)]);
    QVERIFY(item.tiers().mipChain.back().isNull());
    QCOMPARE(item.levelsFrom(floor + 1).back(), chain.back());

    // Restored in full, the picture keeps its whole chain again.
    QCOMPARE(item.mipImage(0), picture.convertToFormat(QImage::Format_RGBA8888));
    QVERIFY(!item.tiers().cold);
    for (int level = 0; level < length; ++level)
        QCOMPARE(item.tiers().mipChain[size_t(level)], chain[size_t(level)]);
}

void tst_MovableImageItem::restoreReachesItemsSharingTheBytes()
{
    const QImage original = gradientImage(300, 300);
    QGraphicsScene scene;
    auto *a = new MovableImageItem(original);
    a->setCachedImageData(pngBytes(original), QStringLiteral("png"));
    a->ensureMipChain();
    auto *b = new MovableImageItem(*a); // shares the bytes and the chain
    scene.addItem(a);
    scene.addItem(b);
    QVERIFY(a->dropToCold(1));
    QVERIFY(b->dropToCold(1));

    QCOMPARE(a->currentFrameImage(), original);
    QVERIFY(!b->tiers().cold);
    QCOMPARE(b->tiers().displayImage, original);
}

void tst_MovableImageItem::coldRefusals()
{
    MovableImageItem item(QImage(4000, 3000, QImage::Format_RGBA8888));
    item.ensureMipChain();
    QVERIFY(!item.dropToCold(0));
    QVERIFY(!item.dropToCold(6));     // the last level always stays
    QVERIFY(!item.trimColdLevels(5)); // not cold yet
    QVERIFY(item.dropToCold(3));
    QVERIFY(!item.dropToCold(4));     // already cold
    QVERIFY(!item.trimColdLevels(3)); // not above coldLevels
    QVERIFY(!item.trimColdLevels(6)); // beyond the chain
    QVERIFY(item.trimColdLevels(5));
    QCOMPARE(item.tiers().coldLevels, 5);
    QVERIFY(item.tiers().mipChain[4].isNull());
    QCOMPARE(item.tiers().mipChain[5].size(), QSize(125, 93));
    QVERIFY(item.mipImage(7).isNull());
    QVERIFY(item.mipImage(-1).isNull());

    // A restore of another size (the bytes changed meanwhile) is ignored.
    std::vector<QImage> levels(6);
    item.installRehydrated(QImage(10, 10, QImage::Format_RGBA8888), levels);
    QVERIFY(item.tiers().cold);
    item.installRehydrated(QImage(4000, 3000, QImage::Format_RGBA8888), std::vector<QImage>(5));
    QVERIFY(item.tiers().cold);

    // Null pixels cannot replace a cold item's dropped ones.
    QTest::ignoreMessage(QtWarningMsg, "setSourceImage: refusing null pixels for a cold image");
    item.setSourceImage(QImage());
    QVERIFY(item.tiers().cold);
    QCOMPARE(item.tiers().sourceSize, QSize(4000, 3000));
}

void tst_MovableImageItem::undecodableBytesLeaveItemCold()
{
    MovableImageItem item(gradientImage(300, 300));
    item.setCachedImageData(QByteArray("not a picture"), QStringLiteral("png"));
    item.ensureMipChain();
    QVERIFY(item.dropToCold(1));
    QTest::ignoreMessage(QtWarningMsg, "sync rehydrate decode failed for 300x300");
    QVERIFY(item.mipImage(0).isNull());
    QVERIFY(item.tiers().cold);
    QCOMPARE(item.mipImage(1).size(), QSize(150, 150));
}

void tst_MovableImageItem::bornCold()
{
    const QImage original = gradientImage(1000, 800);
    std::vector<QImage> full = MovableImageItem::buildMipChainFor(original);
    std::vector<QImage> levels(full.size());
    levels[2] = full[2];
    levels[3] = full[3];

    MovableImageItem noBytes(QSize(1000, 800), QImage::Format_RGB32);
    QVERIFY(!noBytes.installBornCold(QSize(1000, 800), QImage::Format_RGB32, levels, 2));

    MovableImageItem item(QSize(1000, 800), QImage::Format_RGB32);
    item.setCachedImageData(pngBytes(original), QStringLiteral("png"));
    QVERIFY(!item.installBornCold(QSize(1000, 800), QImage::Format_RGB32, levels, 0));
    QVERIFY(!item.installBornCold(QSize(1000, 800), QImage::Format_RGB32, levels, 1)); // null floor
    QVERIFY(!item.installBornCold(QSize(1000, 800), QImage::Format_RGB32, std::vector<QImage>(3), 2));
    item.lastUseMs = 5; // drawn once before, as something else
    QVERIFY(item.installBornCold(QSize(1000, 800), QImage::Format_RGB32, levels, 2));
    // A picture born cold has never been drawn large: its idle time has not begun.
    QCOMPARE(item.lastUseMs, 0);
    QVERIFY(item.tiers().cold && item.tiers().sourceVerified);
    QCOMPARE(item.tiers().coldLevels, 2);
    QCOMPARE(item.tiers().cachedDataVersion, item.contentVersion);
    QCOMPARE(item.boundingRect(), QRectF(0, 0, 1000, 800));

    QCOMPARE(item.mipImage(0), original);
    QVERIFY(!item.tiers().cold);
}

void tst_MovableImageItem::setSourceImageMakesBytesStale()
{
    const QImage original = gradientImage(300, 300);
    MovableImageItem item(original);
    item.setCachedImageData(pngBytes(original), QStringLiteral("png"));
    item.ensureMipChain();
    QVERIFY(item.dropToCold(1));
    item.setSourceImage(QImage(50, 40, QImage::Format_RGB32));
    QVERIFY(!item.tiers().cold);
    QCOMPARE(item.tiers().coldLevels, 0);
    QVERIFY(item.tiers().mipChain.empty());
    QVERIFY(item.tiers().cachedDataVersion != item.contentVersion);
    QCOMPARE(item.tiers().displayImage.format(), QImage::Format_RGBA8888);
    QCOMPARE(item.tiers().originalFormat, QImage::Format_RGB32);
    QCOMPARE(item.tiers().sourceSize, QSize(50, 40));
}

void tst_MovableImageItem::cachedImageDataSuffix_data()
{
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("stored");
    QTest::newRow("JPEG") << "JPEG"
                          << "jpg";
    QTest::newRow("jpeg") << "jpeg"
                          << "jpg";
    QTest::newRow("TIFF") << "TIFF"
                          << "tif";
    QTest::newRow("Tiff") << "Tiff"
                          << "tif";
    QTest::newRow("PNG") << "PNG"
                         << "png";
    QTest::newRow("jfif") << "jfif"
                          << "jfif";
    QTest::newRow("empty") << ""
                           << "";
}

void tst_MovableImageItem::cachedImageDataSuffix()
{
    QFETCH(QString, given);
    QFETCH(QString, stored);
    MovableImageItem item(QImage(4, 4, QImage::Format_RGBA8888));
    item.setSourceImage(QImage(5, 5, QImage::Format_RGBA8888));
    item.mutableTiers().sourceVerified = true;
    item.setCachedImageData(QByteArray("x"), given);
    QCOMPARE(item.tiers().cachedImageFormat, stored);
    QCOMPARE(item.tiers().cachedDataVersion, item.contentVersion);
    QVERIFY(!item.tiers().sourceVerified);
}

void tst_MovableImageItem::copyKeepsBytesValidOnlyWhenUnedited()
{
    MovableImageItem item(gradientImage(20, 20));
    item.setCachedImageData(QByteArray("bytes"), QStringLiteral("png"));
    item.lastUseMs = 42;
    MovableImageItem unedited(item);
    QCOMPARE(unedited.tiers().cachedDataVersion, 0);
    QCOMPARE(unedited.lastUseMs, 0); // the copy has not been drawn yet
    QCOMPARE(unedited.contentVersion, 0);
    QVERIFY(unedited.uuid != item.uuid);

    item.setSourceImage(gradientImage(10, 10));
    MovableImageItem edited(item);
    QCOMPARE(edited.tiers().cachedDataVersion, -1);
    QCOMPARE(edited.tiers().cachedImageData, QByteArray("bytes"));
}

void tst_MovableImageItem::toGreyscaleValues()
{
    QImage image(4, 1, QImage::Format_ARGB32);
    image.setPixel(0, 0, qRgba(255, 0, 0, 255));
    image.setPixel(1, 0, qRgba(255, 255, 255, 255));
    image.setPixel(2, 0, qRgba(0, 200, 0, 128));
    image.setPixel(3, 0, qRgba(10, 20, 30, 255));
    const QImage grey = MovableImageItem::toGreyscale(image);
    QCOMPARE(grey.format(), QImage::Format_RGBA8888);
    QCOMPARE(grey.pixel(0, 0), qRgba(76, 76, 76, 255));
    QCOMPARE(grey.pixel(1, 0), qRgba(255, 255, 255, 255));
    QCOMPARE(grey.pixel(2, 0), qRgba(117, 117, 117, 128)); // 587*200/1000 = 117.4
    QCOMPARE(grey.pixel(3, 0), qRgba(18, 18, 18, 255));    // (2990+11740+3420)/1000 = 18.15
}

void tst_MovableImageItem::greyscaleRepaintsOnlyOnChange()
{
    // Repaints reach the scene as changed regions once the event loop runs.
    QGraphicsScene scene(0, 0, 100, 100);
    auto *item = new MovableImageItem(QImage(10, 10, QImage::Format_RGBA8888));
    scene.addItem(item);
    QCoreApplication::processEvents();
    QSignalSpy changed(&scene, &QGraphicsScene::changed);
    item->setGreyscale(true);
    QVERIFY(changed.wait(TestSupport::deadline(1000)));
    QTest::qWait(50);
    changed.clear();
    item->setGreyscale(true);
    QVERIFY(!changed.wait(100));
    QVERIFY(item->greyscale);
}

void tst_MovableImageItem::axisConstraint()
{
    MovableImageItem item(QImage(10, 10, QImage::Format_RGBA8888));
    item.setAxisConstraint(MovableImageItem::AxisConstraint::Vertical, QPointF(10, 20));
    item.setPos(35, 47);
    QCOMPARE(item.pos(), QPointF(10, 47));
    item.setAxisConstraint(MovableImageItem::AxisConstraint::Horizontal, QPointF(10, 20));
    item.setPos(35, 47);
    QCOMPARE(item.pos(), QPointF(35, 20));
    item.clearAxisConstraint();
    item.setPos(35, 47);
    QCOMPARE(item.pos(), QPointF(35, 47));
    QCOMPARE(item.axisAnchor, QPointF(10, 20));
}

void tst_MovableImageItem::serialsAreUnique()
{
    MovableImageItem a(QImage{});
    MovableImageItem b(a);
    GroupItem group(nullptr);
    QVERIFY(a.itemSerial() != 0);
    QVERIFY(a.itemSerial() != b.itemSerial());
    QVERIFY(group.itemSerial() != a.itemSerial() && group.itemSerial() != b.itemSerial());
}

TAVOLIX_TEST_MAIN(tst_MovableImageItem)
#include "tst_movableimageitem.moc"
