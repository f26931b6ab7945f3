// The crop computed without touching items: the cut picture shows exactly
// the scene rectangle, upright, at the item's own density, whatever the
// item's rotation, scale, flips and group; animations frame by frame; shapes
// rasterised within their size cap; the controller's modes and validity.
#include "common/testmain.h"

#include "edit/cropcontroller.h"
#include "imaging/mipchain.h"
#include "items/animatedimageitem.h"
#include "items/grouphost.h"
#include "items/groupitem.h"
#include "items/movableimageitem.h"

#include <QGraphicsScene>
#include <QPainter>
#include <QRandomGenerator>

#include <cmath>
#include <cstring>

namespace {

// Gives a GroupItem the host its constructor asks for, so that pictures can be grouped without a
// view around them.
class Host final : public GroupHost
{
public:
    bool isGroupMarqueeMode() const override { return false; }
};

// Four quadrants of distinct colours, so every pixel tells where it came from.
QImage quadrants(int w, int h)
{
    // The image starts uninitialised, so the four rectangles have to cover it completely. The
    // right and lower ones take what the halving leaves over: a width of 5 is split into 2 and 3.
    QImage image(w, h, QImage::Format_RGBA8888);
    QPainter painter(&image);
    painter.fillRect(0, 0, w / 2, h / 2, Qt::red);
    painter.fillRect(w / 2, 0, w - w / 2, h / 2, Qt::green);
    painter.fillRect(0, h / 2, w / 2, h - h / 2, Qt::blue);
    painter.fillRect(w / 2, h / 2, w - w / 2, h - h / 2, Qt::yellow);
    return image;
}

// A shape as the drawing tools make them: no pixels, a rectangle of vector
// content painted in its own coordinates.
class TestShape final : public MovableImageItem
{
public:
    explicit TestShape(QSizeF size)
        : MovableImageItem(WithoutPixels{}, nullptr)
        , size(size)
    {}
    // There are no pixels to take a size from, so the shape states its own extent; the crop clips
    // against it.
    QRectF boundingRect() const override { return QRectF(QPointF(0, 0), size); }
    bool isAnnotationItem() const override { return true; }
    void paintVectorContent(QPainter &painter) const override
    {
        // Two colours side by side make a horizontal flip visible in the result.
        painter.fillRect(QRectF(0, 0, size.width() / 2, size.height()), Qt::red);
        painter.fillRect(QRectF(size.width() / 2, 0, size.width() / 2, size.height()), Qt::blue);
    }

private:
    // In the shape's own units. How many pixels a crop of it gets depends on the render scale
    // handed in.
    QSizeF size;
};

// An item kind that draws from vectors but has nothing to paint.
class EmptyVector final : public MovableImageItem
{
public:
    // Leaves paintVectorContent() as it is inherited, which is what sets this kind apart from
    // TestShape.
    EmptyVector()
        : MovableImageItem(WithoutPixels{}, nullptr)
    {}
    // Large enough that the 10 x 10 crop used on it overlaps fully, so an empty result comes from
    // the lack of content and not from too small an overlap.
    QRectF boundingRect() const override { return QRectF(0, 0, 50, 50); }
};

} // namespace

// Most tests call the static crop functions with an item and a rectangle in scene units, and check
// the returned picture, position and scale against values worked out separately. The others take a
// controller through its states: activate, beginDraw, updateDraw, endDraw, deactivate. A crop only
// returns its result, so a test that wants to see the item cropped sets the picture, position and
// rotation itself.
class tst_CropController final : public QObject
{
    Q_OBJECT

private slots:
    void croppedPictureShowsTheRectangle_data();
    void croppedPictureShowsTheRectangle();
    void largeCropIsWhatOnePainterMakes_data();
    void largeCropIsWhatOnePainterMakes();
    void spareRoomGivesOneImage();
    void thinOverlapCropsNothing();
    void standInIsTheCroppedLevel();
    void validity_data();
    void validity();
    void animationFrameByFrame();
    void vectorRenderScaleIsCapped_data();
    void vectorRenderScaleIsCapped();
    void vectorFlipAndEmptyKinds();
};

void tst_CropController::croppedPictureShowsTheRectangle_data()
{
    QTest::addColumn<double>("rotation");
    QTest::addColumn<double>("scale");
    QTest::addColumn<bool>("flipH");
    QTest::addColumn<bool>("flipV");
    QTest::addColumn<bool>("grouped");
    // In scene units, not in the picture's pixels.
    QTest::addColumn<QRectF>("crop");

    QTest::newRow("upright") << 0.0 << 1.0 << false << false << false << QRectF(20, 10, 60, 30);
    // Only the part over the picture counts: the picture covers (0, 0) to (100, 60), so (0, 30)
    // with a size of 100 x 30 is left.
    QTest::newRow("upright, past the edges") << 0.0 << 1.0 << false << false << false << QRectF(-50, 30, 500, 500);
    // At half size 40 x 20 scene units hold 80 x 40 of the picture's pixels, and the result keeps
    // them all.
    QTest::newRow("scaled 0.5") << 0.0 << 0.5 << false << false << false << QRectF(10, 5, 40, 20);
    QTest::newRow("scaled 3") << 0.0 << 3.0 << false << false << false << QRectF(30, 30, 150, 90);
    QTest::newRow("rotated 30") << 30.0 << 1.0 << false << false << false << QRectF(-10, 20, 60, 50);
    // Turned by 90 degrees about its top-left corner, the picture covers x from -60 to 0 and y
    // from 0 to 100, hence the negative left edge.
    QTest::newRow("rotated 90") << 90.0 << 1.0 << false << false << false << QRectF(-50, 10, 40, 70);
    QTest::newRow("flipped horizontally") << 0.0 << 1.0 << true << false << false << QRectF(0, 0, 50, 60);
    QTest::newRow("flipped both, rotated") << 45.0 << 2.0 << true << true << false << QRectF(-60, 20, 80, 100);
    QTest::newRow("rotated 30 in a moved group rotated 10")
        << 30.0 << 1.0 << false << false << true << QRectF(300, 220, 70, 60);
    QTest::newRow("flipped in a moved group") << 0.0 << 0.5 << true << false << true << QRectF(310, 210, 20, 40);
}

// Every output pixel is compared with the source pixel under its centre
// (away from the quadrant borders, where smoothing blends).
void tst_CropController::croppedPictureShowsTheRectangle()
{
    QFETCH(double, rotation);
    QFETCH(double, scale);
    QFETCH(bool, flipH);
    QFETCH(bool, flipV);
    QFETCH(bool, grouped);
    QFETCH(QRectF, crop);

    // Declared before the scene so that it is destroyed after it: the groups in the scene are
    // built with its address.
    Host host;
    QGraphicsScene scene;
    const QImage source = quadrants(100, 60);
    auto *item = new MovableImageItem(source);
    scene.addItem(item);
    item->setRotation(rotation);
    item->setScale(scale);
    item->flippedH = flipH;
    item->flippedV = flipV;
    GroupItem *group = nullptr;
    double groupRotation = 0.0;
    // The picture joins while the group is still unmoved and unturned, so the move and the turn
    // that follow carry it along.
    if (grouped) {
        group = new GroupItem(&host);
        scene.addItem(group);
        group->addItem(item);
        group->setPos(300, 200);
        group->setRotation(10.0);
        groupRotation = 10.0;
    }
    const QPointF posBefore = item->pos();

    const CropController::CropResult result = CropController::cropItem(item, crop);
    // Clipped to the upright rectangle around the item. For a turned picture that is larger than
    // the picture itself, so the result may have corners the picture does not cover.
    const QRectF region = crop.intersected(item->mapRectToScene(item->boundingRect()));
    QVERIFY(!result.newImage.isNull());
    QCOMPARE(result.newImage.format(), QImage::Format_RGBA8888);
    // One pixel of the result is scale units wide in the scene, so 40 units at 0.5 give 80 pixels.
    // Rounding never takes a side below 1.
    QCOMPARE(result.newImage.width(), std::max(1, int(std::lround(region.width() / scale))));
    QCOMPARE(result.newImage.height(), std::max(1, int(std::lround(region.height() / scale))));
    // The cropped picture stays in its group, so it has to turn back by the group's angle to stand
    // upright: -10 within a group at 10 gives 0.
    QCOMPARE(result.newRotation, -groupRotation);
    QCOMPARE(result.scale, scale);
    QCOMPARE(result.oldFlipH, flipH);
    QCOMPARE(result.oldFlipV, flipV);
    QCOMPARE(result.oldImage, item->tiers().displayImage);
    QCOMPARE(result.oldPos, posBefore);
    // The item itself is untouched.
    QCOMPARE(item->pos(), posBefore);
    QCOMPARE(item->tiers().sourceSize, source.size());
    // A position is relative to the parent, so the corner is expected in the group's coordinates
    // when there is a group, and in the scene's otherwise.
    const QPointF expectedPos = group ? group->mapFromScene(region.topLeft()) : region.topLeft();
    QVERIFY(std::abs(result.newPos.x() - expectedPos.x()) < 1e-6);
    QVERIFY(std::abs(result.newPos.y() - expectedPos.y()) < 1e-6);

    int compared = 0;
    const double s = scale;
    for (int y = 0; y < result.newImage.height(); ++y) {
        for (int x = 0; x < result.newImage.width(); ++x) {
            // Half a pixel is added to reach the centre; at the corner the point would lie on the
            // border between source pixels.
            const QPointF scenePoint = region.topLeft() + QPointF((x + 0.5) * s, (y + 0.5) * s);
            QPointF local = item->mapFromScene(scenePoint);
            // The flip is not part of the item's transform, so mapFromScene() leaves it out and it
            // is undone by hand: displayed x = 10 shows the source at 90.
            if (flipH)
                local.setX(source.width() - local.x());
            if (flipV)
                local.setY(source.height() - local.y());
            // Besides the borders at x = 50 and y = 30 this leaves out the outer edge and any
            // point outside the picture, so the lookup below stays within the source.
            const double margin = 2.0;
            const bool nearBorder = std::abs(local.x() - 50) < margin || std::abs(local.y() - 30) < margin
                                    || local.x() < margin || local.y() < margin || local.x() > 100 - margin
                                    || local.y() > 60 - margin;
            if (nearBorder)
                continue;
            const QColor want = source.pixelColor(int(local.x()), int(local.y()));
            const QColor got = result.newImage.pixelColor(x, y);
            if (got != want)
                QFAIL(qPrintable(QStringLiteral("pixel %1,%2: %3 instead of %4")
                                     .arg(x)
                                     .arg(y)
                                     .arg(got.name(QColor::HexArgb), want.name(QColor::HexArgb))));
            ++compared;
        }
    }
    // Guards against a row in which nearly every pixel was skipped and the loop proved nothing.
    QVERIFY(compared > 50);

    // Given the result, the picture stands upright over exactly the rectangle.
    item->setSourceImage(result.newImage);
    item->setPos(result.newPos);
    item->setRotation(result.newRotation);
    const QRectF shown = item->mapRectToScene(item->boundingRect());
    QVERIFY2(std::abs(shown.left() - region.left()) < 1e-6 && std::abs(shown.top() - region.top()) < 1e-6,
             "top-left");
    // The size was rounded to whole pixels, so a side may be off by half a pixel, which is scale /
    // 2 in scene units: up to 1 unit at scale 2.
    QVERIFY(std::abs(shown.width() - region.width()) <= s / 2 + 1e-6);
    QVERIFY(std::abs(shown.height() - region.height()) <= s / 2 + 1e-6);
}

void tst_CropController::largeCropIsWhatOnePainterMakes_data()
{
    QTest::addColumn<QPointF>("pos");
    QTest::addColumn<double>("rotation");
    QTest::addColumn<double>("scale");
    QTest::addColumn<bool>("flipH");
    QTest::addColumn<bool>("flipV");
    QTest::addColumn<QRectF>("crop");
    QTest::newRow("whole pixels (a plain copy)") << QPointF(0, 0) << 0.0 << 1.0 << false << false
                                                  << QRectF(13, 21, 1400, 1000);
    // The crop reaches past the picture, so 1200 x 900 pixels are left of it, up to the last row
    // and column.
    QTest::newRow("whole pixels at the bottom right") << QPointF(0, 0) << 0.0 << 1.0 << false << false
                                                       << QRectF(300, 200, 2000, 2000);
    QTest::newRow("fractional corner") << QPointF(0, 0) << 0.0 << 1.0 << false << false
                                       << QRectF(10.3, 20.7, 1300.4, 900.2);
    // Here 330.5 / 0.2485 is 1329.98 and 240.2 / 0.2485 is 966.6, which gives 1330 x 967 pixels,
    // with neither the corner nor the size on whole pixels.
    QTest::newRow("shown at 0.2485") << QPointF(3.1, -7.6) << 0.0 << 0.2485 << false << false
                                     << QRectF(20.37, 15.81, 330.5, 240.2);
    QTest::newRow("scaled 1.7, flipped both") << QPointF(0.5, 0.25) << 0.0 << 1.7 << true << true
                                              << QRectF(100.2, 80.9, 2000.1, 1500.3);
    QTest::newRow("shown at 0.5, mirrored") << QPointF(0.3, 0.7) << 0.0 << 0.5 << true << false
                                            << QRectF(11.11, 7.77, 600.3, 450.6);
    QTest::newRow("scaled 3.3") << QPointF(-2.2, 1.9) << 0.0 << 3.3 << false << true
                                << QRectF(100.01, 99.99, 3000.5, 2600.25);
    QTest::newRow("rotated 30") << QPointF(0, 0) << 30.0 << 1.0 << false << false
                                << QRectF(-200.5, 100.25, 1400, 1100);
    QTest::newRow("rotated 90, mirrored") << QPointF(40, 10) << 90.0 << 1.0 << true << false
                                          << QRectF(-1000.5, 100.5, 900, 1300);
}

// Large crops are cut by several threads in bands of rows: every pixel is
// the one a single painter over the whole picture gives (a plain copy for a
// crop on whole pixels), transparency included.
void tst_CropController::largeCropIsWhatOnePainterMakes()
{
    QFETCH(QPointF, pos);
    QFETCH(double, rotation);
    QFETCH(double, scale);
    QFETCH(bool, flipH);
    QFETCH(bool, flipV);
    QFETCH(QRectF, crop);

    // Noise makes neighbouring pixels unlike each other, so a band that starts a row too early or
    // samples a fraction off does not pass unnoticed.
    QImage source(1500, 1100, QImage::Format_RGBA8888);
    QRandomGenerator random(11);
    for (int y = 0; y < source.height(); ++y) {
        auto *row = reinterpret_cast<quint32 *>(source.scanLine(y));
        // Every seventh row keeps random alpha and the others are made opaque, so blending is
        // tested as well as copying.
        for (int x = 0; x < source.width(); ++x)
            row[x] = random.generate() | (y % 7 == 0 ? 0u : 0xff000000u);
    }
    QGraphicsScene scene;
    auto *item = new MovableImageItem(source);
    scene.addItem(item);
    item->setPos(pos);
    item->setRotation(rotation);
    item->setScale(scale);
    item->flippedH = flipH;
    item->flippedV = flipV;

    // Into fresh memory, and into room made ready beforehand.
    const CropController::CropResult result = CropController::cropItem(item, crop);
    QVERIFY(!result.newImage.isNull());
    // Keeps the data rows honest: a crop of few rows would not test the cutting in bands.
    QVERIFY(result.newImage.height() > 512);
    CropSpare spare;
    // Made larger than the crop needs in both directions, so the result has to lie correctly in
    // room that does not fit it exactly.
    spare.prepare(CropController::largestCropOf(item).expandedTo(QSize(3000, 3000)));
    const CropController::CropResult intoRoom = CropController::cropItem(item, crop, &spare);
    QVERIFY(spare.preparedSize().isEmpty()); // the room was used

    // The picture as one painter cut it: the region at the item's density.
    const QRectF region = crop.intersected(item->mapRectToScene(item->boundingRect()));
    QImage expected(std::max(1, int(std::lround(region.width() / scale))),
                    std::max(1, int(std::lround(region.height() / scale))), QImage::Format_RGBA8888);
    // The painter reaches only where the picture lies; the corners beside a turned picture keep
    // this fill.
    expected.fill(Qt::transparent);
    QTransform flip;
    const QPointF centre(source.width() / 2.0, source.height() / 2.0);
    // The last call applies to a point first: move the centre to the origin, mirror, move back.
    // For a width of 1500 that takes x to 1500 - x.
    if (flipH || flipV) {
        flip.translate(centre.x(), centre.y());
        flip.scale(flipH ? -1.0 : 1.0, flipV ? -1.0 : 1.0);
        flip.translate(-centre.x(), -centre.y());
    }
    // Here too the translation acts first, on scene coordinates, and the division by the scale
    // then turns the distance from the corner into pixels.
    QTransform place;
    place.scale(1.0 / scale, 1.0 / scale);
    place.translate(-region.left(), -region.top());
    // Qt's product applies its left factor first: mirror within the picture, place in the scene,
    // then go to the result's pixels. Another order would mirror about the wrong centre.
    const QTransform t = flip * item->sceneTransform() * place;
    // Only a shift by whole pixels is left, so no pixel needs mixing. For the crop at (13, 21) the
    // shift is (-13, -21), and the copy starts at its negative. The small tolerance absorbs the
    // rounding of the products.
    if (t.type() <= QTransform::TxTranslate && std::abs(t.dx() - std::round(t.dx())) < 1e-6
        && std::abs(t.dy() - std::round(t.dy())) < 1e-6) {
        expected = source.copy(QRect(QPoint(int(-std::lround(t.dx())), int(-std::lround(t.dy()))), expected.size()));
    } else {
        QPainter painter(&expected);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setTransform(t);
        painter.drawImage(QPointF(0, 0), source);
    }
    for (const QImage &made : {result.newImage, intoRoom.newImage}) {
        QCOMPARE(made.size(), expected.size());
        QCOMPARE(made.format(), expected.format());
        for (int y = 0; y < expected.height(); ++y) {
            // Compares bytes, so a difference of 1 in any channel counts. The length leaves out
            // any padding at the end of a row, and going row by row allows for unlike strides.
            if (std::memcmp(made.constScanLine(y), expected.constScanLine(y), size_t(expected.width()) * 4))
                QFAIL(qPrintable(QStringLiteral("row %1 differs").arg(y)));
        }
    }
}

// Room made ready for a crop gives one transparent, writable image of any
// size it holds, once; too small a room gives none.
void tst_CropController::spareRoomGivesOneImage()
{
    CropSpare spare;
    // Nothing has been prepared yet, so there is nothing to give.
    QVERIFY(spare.take(QSize(10, 10)).isNull());
    spare.prepare(QSize(300, 200));
    QCOMPARE(spare.preparedSize(), QSize(300, 200));
    {
        QImage image = spare.take(QSize(250, 120));
        QCOMPARE(image.size(), QSize(250, 120));
        QCOMPARE(image.format(), QImage::Format_RGBA8888);
        // The rows are packed for the width asked for, 1000 bytes, and not for the 300 pixels the
        // room was prepared with.
        QCOMPARE(image.bytesPerLine(), 250 * 4);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                QCOMPARE(reinterpret_cast<const quint32 *>(image.constScanLine(y))[x], 0u);
        // Writing to all of it and reading back its last pixel shows that the memory belongs to
        // the image to its very end.
        image.fill(Qt::red);
        const QImage copy = image;
        QCOMPARE(copy.pixelColor(249, 119), QColor(Qt::red));
    }
    QVERIFY(spare.preparedSize().isEmpty());
    QVERIFY(spare.take(QSize(10, 10)).isNull());
    spare.prepare(QSize(100, 100));
    // The width alone is too large. The room is gone after the failed attempt too, as the next
    // check shows, so it has to be prepared anew for another try.
    QVERIFY(spare.take(QSize(150, 100)).isNull());
    QVERIFY(spare.preparedSize().isEmpty());
    spare.prepare(QSize(100, 100));
    // Gives up the room without taking an image, after which even a size that would have fitted
    // gets none.
    spare.release();
    QVERIFY(spare.take(QSize(50, 50)).isNull());

    // Entering crop mode on a large still picture makes room for it, and
    // only for it; leaving gives the room back.
    QGraphicsScene scene;
    auto *large = new MovableImageItem(quadrants(2000, 1500));
    auto *small = new MovableImageItem(quadrants(200, 150));
    scene.addItem(large);
    scene.addItem(small);
    CropController controller;
    QVERIFY(controller.activateMulti({small, large}, large->sceneBoundingRect()));
    QVERIFY(controller.spareFor(large));
    QVERIFY(!controller.spareFor(small));
    // The room is as large as the largest crop the picture can give, so it serves any rectangle
    // drawn later.
    QCOMPARE(controller.spareFor(large)->preparedSize(), CropController::largestCropOf(large));
    controller.deactivate();
    QVERIFY(!controller.spareFor(large));
}

void tst_CropController::thinOverlapCropsNothing()
{
    QGraphicsScene scene;
    auto *item = new MovableImageItem(quadrants(100, 60));
    scene.addItem(item);
    // 1.5 units of overlap in x.
    const QRectF crop(98.5, 0, 50, 50);
    QVERIFY(CropController::cropItem(item, crop).newImage.isNull());
    CropController single;
    QVERIFY(single.activate(item));
    // The drawn rectangle is 50 x 50 by itself; a single crop is judged by the part of it that
    // lies on the item.
    single.beginDraw(crop.topLeft());
    single.updateDraw(crop.bottomRight());
    QVERIFY(!single.hasValidCrop());
    // Computing refuses by itself as well, so a caller that did not ask hasValidCrop() gets an
    // empty picture and not a sliver.
    QVERIFY(single.computeCrop().newImage.isNull());
}

// The stand-in shown while a cropped picture's levels are built is cut from
// the levels the picture had: on a crop whose corner lies on that level's
// pixels it is exactly the level the cropped picture gets, and the item
// shows it until its own levels arrive. Drawn rotated there is none.
void tst_CropController::standInIsTheCroppedLevel()
{
    QImage source(4096, 2048, QImage::Format_RGBA8888);
    QRandomGenerator rng(7);
    for (int y = 0; y < source.height(); ++y) {
        auto *line = reinterpret_cast<quint32 *>(source.scanLine(y));
        for (int x = 0; x < source.width(); ++x)
            line[x] = rng.generate() | 0xff000000u;
    }
    QGraphicsScene scene;
    auto *item = new MovableImageItem(source);
    scene.addItem(item);
    // The offset makes the scene's coordinates differ from the picture's: the corner (1124, 562)
    // below is pixel (1024, 512), an even position that halves exactly to (512, 256).
    item->setPos(100, 50);

    // No levels yet: nothing to cut from.
    QVERIFY(CropController::cropItem(item, QRectF(1124, 562, 3072, 1536)).proxy.isNull());

    item->ensureMipChain();
    const CropController::CropResult exact = CropController::cropItem(item, QRectF(1124, 562, 3072, 1536));
    QCOMPARE(exact.newImage.size(), QSize(3072, 1536));
    // Compared by pixel: the level cut from the old picture must equal the one built from the
    // cropped picture.
    QCOMPARE(exact.proxy.front(), MipChain::build(exact.newImage, 2)[1]);
    // With the cropped picture's smaller levels cut the same way.
    const std::vector<QImage> own = MipChain::build(exact.newImage);
    QCOMPARE(exact.proxy.levels.size(), own.size() - 1);
    for (size_t i = 0; i < exact.proxy.levels.size(); ++i)
        QCOMPARE(exact.proxy.levels[i].size(), own[i + 1].size());

    // Corners between pixels: the cropped pixels are resampled, the stand-in
    // has the size of their level and comes from the nearest level pixels.
    const CropController::CropResult between = CropController::cropItem(item, QRectF(1124.4, 562.3, 3072, 1536));
    // The corner is at (1024.4, 512.3) in the picture, (512.2, 256.15) on the level, and so falls
    // to (512, 256) there.
    QCOMPARE(between.proxy.size(), MipChain::nextLevelSize(between.newImage.size()));
    QCOMPARE(between.proxy.front(), item->tiers().mipChain[1].copy(QRect(QPoint(512, 256), between.proxy.size())));

    // Offered with the cropped pixels, the item shows it while its levels
    // are built; other pixels (too many to reduce here) get none.
    item->mutableTiers().offerProxy(exact.newImage, exact.proxy);
    item->setSourceImage(exact.newImage);
    item->installProxyMip();
    QCOMPARE(item->tiers().mipChain.size(), size_t(1));
    QCOMPARE(item->tiers().mipChain.front(), exact.proxy.front());
    item->mutableTiers().offerProxy(exact.newImage, exact.proxy);
    item->setSourceImage(source);
    item->installProxyMip();
    QVERIFY(item->tiers().mipChain.empty());
    // An offer that did not match is dropped rather than kept, so it cannot turn up with a later
    // picture.
    QVERIFY(item->tiers().offeredProxy.isNull());

    item->ensureMipChain();
    item->setRotation(30);
    QVERIFY(CropController::cropItem(item, item->sceneBoundingRect().adjusted(500, 500, -500, -500)).proxy.isNull());
}

void tst_CropController::validity_data()
{
    QTest::addColumn<bool>("multi");
    QTest::addColumn<QPointF>("from");
    QTest::addColumn<QPointF>("to");
    QTest::addColumn<bool>("valid");
    // The item covers (0, 0) to (100, 60).
    QTest::newRow("single, inside") << false << QPointF(10, 10) << QPointF(40, 40) << true;
    // The corners may come in either order; the rectangle is normalised before it is judged.
    QTest::newRow("single, drawn backwards") << false << QPointF(40, 40) << QPointF(10, 10) << true;
    // Large enough, but with no overlap at all; the multi row far from the item shows that this
    // counts only for a single crop.
    QTest::newRow("single, outside the item") << false << QPointF(200, 200) << QPointF(260, 260) << false;
    QTest::newRow("single, 1.9 wide") << false << QPointF(10, 10) << QPointF(11.9, 40) << false;
    // With several items only the drawn size counts, and exactly 2 is enough. The rectangle need
    // not meet any of them.
    QTest::newRow("multi, 2 x 2 anywhere") << true << QPointF(500, 500) << QPointF(502, 502) << true;
    QTest::newRow("multi, 1.9 high") << true << QPointF(10, 10) << QPointF(40, 11.9) << false;
    QTest::newRow("multi, a point") << true << QPointF(10, 10) << QPointF(10, 10) << false;
}

void tst_CropController::validity()
{
    QFETCH(bool, multi);
    QFETCH(QPointF, from);
    QFETCH(QPointF, to);
    QFETCH(bool, valid);
    QGraphicsScene scene;
    auto *item = new MovableImageItem(quadrants(100, 60));
    scene.addItem(item);

    CropController crop;
    // Refused starts come first, to show that they leave the controller inactive and fit for a
    // proper start.
    QVERIFY(!crop.activate(nullptr));
    QVERIFY(!crop.activateMulti({}, QRectF(0, 0, 1, 1)));
    QVERIFY(!crop.active());
    QVERIFY(!crop.hasValidCrop());
    if (multi) {
        QVERIFY(crop.activateMulti({item}, QRectF(0, 0, 100, 60)));
        QCOMPARE(crop.mode(), 1);
        // There is no one item to name in this mode; the items are held in items().
        QCOMPARE(crop.item(), nullptr);
    } else {
        QVERIFY(crop.activate(item));
        QCOMPARE(crop.mode(), 0);
    }
    // A single crop takes these bounds from the item, a multi crop from the rectangle it was
    // given; both are the same here.
    QCOMPARE(crop.itemSceneBounds(), QRectF(0, 0, 100, 60));
    // Activating alone draws nothing: the rectangle stays null until beginDraw().
    QVERIFY(crop.cropRect().isNull());
    crop.beginDraw(from);
    QVERIFY(crop.drawing());
    crop.updateDraw(to);
    QCOMPARE(crop.cropRect(), QRectF(from, to).normalized());
    crop.endDraw();
    QVERIFY(!crop.drawing());
    // Asked after endDraw(), which ends the drawing but must keep the rectangle for the crop that
    // follows.
    QCOMPARE(crop.hasValidCrop(), valid);

    crop.deactivate();
    QVERIFY(!crop.active());
    QVERIFY(crop.items().isEmpty());
    QVERIFY(crop.cropRect().isNull());
    QVERIFY(crop.itemSceneBounds().isNull());
}

void tst_CropController::animationFrameByFrame()
{
    QList<QImage> frames;
    QList<int> delays;
    // Each frame has one colour, 30 degrees of hue from the last, and its own delay from 40 to
    // 150, so a frame lost or out of order is seen at once.
    for (int i = 0; i < 12; ++i) {
        QImage frame(40, 30, QImage::Format_RGBA8888);
        frame.fill(QColor::fromHsv(i * 30, 255, 255));
        frames << frame;
        delays << 40 + i * 10;
    }
    const QByteArray bytes = AnimatedImageItem::encodeFrames(frames, delays);
    QGraphicsScene scene;
    auto *item = new AnimatedImageItem(bytes);
    scene.addItem(item);
    item->setPos(100, 100);
    item->setScale(2.0);
    // One colour per frame cannot show a flip, so here it only tests that the result reports the
    // old flag.
    item->flippedH = true;

    CropController crop;
    QVERIFY(crop.activate(item));
    // The item covers (100, 100) to (180, 160). The 40 x 30 units drawn on it at scale 2 are 20 x
    // 15 pixels of each frame.
    crop.beginDraw(QPointF(110, 110));
    crop.updateDraw(QPointF(150, 140));
    // The drawing has not been ended: the rectangle can be judged and cropped while it is still
    // being drawn.
    QVERIFY(crop.hasValidCrop());
    const CropController::CropAnimatedResult result = crop.computeAnimatedCrop();
    QCOMPARE(result.newFrames.size(), 12);
    QCOMPARE(result.newDelays, item->frameDelays());
    QCOMPARE(result.oldDelays, item->frameDelays());
    QCOMPARE(result.oldFrames.size(), 12);
    QCOMPARE(result.oldRawBytes, bytes);
    QCOMPARE(result.newPos, QPointF(110, 110));
    QCOMPARE(result.scale, 2.0);
    QVERIFY(result.oldFlipH);
    for (int i = 0; i < 12; ++i) {
        QCOMPARE(result.newFrames[i].size(), QSize(20, 15));
        // The middle of the frame, compared exactly, so the colours must come unchanged through
        // encoding, decoding and cropping.
        QCOMPARE(result.newFrames[i].pixel(10, 7), QColor::fromHsv(i * 30, 255, 255).rgba());
    }

    // Nothing left of it: no frames.
    QVERIFY(CropController::cropAnimatedItem(item, QRectF(0, 0, 10, 10)).newFrames.isEmpty());
    // A null item is answered with an empty result, old frames included.
    QVERIFY(CropController::cropAnimatedItem(nullptr, QRectF(0, 0, 10, 10)).oldFrames.isEmpty());
}

void tst_CropController::vectorRenderScaleIsCapped_data()
{
    QTest::addColumn<double>("renderScale");
    QTest::addColumn<QRectF>("crop");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<double>("shownScale");
    // Taken as it stands, 0.25 would give a picture of about 25 x 13 pixels, less than one for
    // each unit.
    QTest::newRow("below 1 counts as 1") << 0.25 << QRectF(0, 0, 100, 50) << QSize(100, 50) << 1.0;
    // NaN compares false with every number, so raising the scale to at least 1 by comparison may
    // let it through; it needs a case of its own.
    QTest::newRow("not finite counts as 1") << qQNaN() << QRectF(0, 0, 100, 50) << QSize(100, 50) << 1.0;
    // Twice the pixels are shown at half the scale, so the picture keeps its size on the board:
    // 200 * 0.5 = 100.
    QTest::newRow("screen density 2") << 2.0 << QRectF(10, 0, 100, 50) << QSize(200, 100) << 0.5;
    // A scale of 4 would need 12000 pixels. The longer side is held at 8192, which lowers the
    // scale for both to 2.7307, and 1000 * 2.7307 rounds to 2731.
    QTest::newRow("4 over 3000 units: 8192 wide") << 4.0 << QRectF(0, 0, 3000, 1000) << QSize(8192, 2731)
                                                   << 3000.0 / 8192.0;
}

void tst_CropController::vectorRenderScaleIsCapped()
{
    QFETCH(double, renderScale);
    QFETCH(QRectF, crop);
    QFETCH(QSize, size);
    QFETCH(double, shownScale);
    QGraphicsScene scene;
    // Left at the origin and unscaled, so the crops in the data are also rectangles in the shape's
    // own units.
    auto *shape = new TestShape(QSizeF(3000, 1000));
    scene.addItem(shape);
    const CropController::VectorCropResult result = CropController::cropVectorItem(shape, crop, renderScale);
    QCOMPARE(result.image.size(), size);
    // Vector content is painted into a premultiplied image, while the crop of a still picture
    // comes as RGBA8888.
    QCOMPARE(result.image.format(), QImage::Format_ARGB32_Premultiplied);
    QCOMPARE(result.scenePos, crop.topLeft());
    QVERIFY(std::abs(result.scale - shownScale) < 1e-12);
}

void tst_CropController::vectorFlipAndEmptyKinds()
{
    QGraphicsScene scene;
    auto *shape = new TestShape(QSizeF(100, 40));
    scene.addItem(shape);
    shape->setPos(50, 50);
    shape->flippedH = true;
    // The left half on the board shows the shape's right (blue) half.
    CropController::VectorCropResult result = CropController::cropVectorItem(shape, QRectF(50, 50, 40, 40), 1.0);
    QCOMPARE(result.image.size(), QSize(40, 40));
    // Displayed x = 20 is about 80 in the shape's own coordinates once mirrored, well inside the
    // blue half that begins at 50.
    QCOMPARE(result.image.pixelColor(20, 20), QColor(Qt::blue));

    // Less than 2 x 2 of overlap, no item, or a kind with nothing to paint.
    QVERIFY(CropController::cropVectorItem(shape, QRectF(148.5, 50, 10, 10), 1.0).image.isNull());
    // The render scale plays no part in a refusal; without an item there is nothing to measure or
    // paint.
    QVERIFY(CropController::cropVectorItem(nullptr, QRectF(0, 0, 10, 10), 1.0).image.isNull());
    auto *empty = new EmptyVector;
    scene.addItem(empty);
    result = CropController::cropVectorItem(empty, QRectF(0, 0, 10, 10), 1.0);
    QVERIFY(result.image.isNull());
    // A refused crop still carries the neutral scale 1, so the field never holds an unset value
    // here.
    QCOMPARE(result.scale, 1.0);
}

// As the class is defined in this .cpp file, the moc output has to be included after it to supply
// its meta-object.
TAVOLIX_TEST_MAIN(tst_CropController)
#include "tst_cropcontroller.moc"
