/*
 * Checks that the item kinds on a board can be told apart by qgraphicsitem_cast, and that a text
 * never comes to hold the pixel tiers of a picture. The first test is table driven: a row names a
 * kind, the matching item is built, and its casts and level accessors are compared with the flags
 * in that row. The second test writes a picture and two texts to one path, in full and then
 * incrementally, clones a text, and loads the path into a fresh canvas to inspect what comes back.
 */
#include "board/tvxformat.h"
#include "canvas/imagecanvas.h"
#include "common/boardfixtures.h"
#include "common/testmain.h"
#include "items/animatedimageitem.h"
#include "items/grouphost.h"
#include "items/groupitem.h"
#include "items/movableimageitem.h"
#include "text/movabletextitem.h"

#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QTemporaryDir>

#include <memory>

namespace {

class NoHost final : public GroupHost
{
public:
    bool isGroupMarqueeMode() const override { return false; }
};

// A subclass that keeps its base's number, as test stand-ins do.
class PlainSubclass final : public MovableImageItem
{
public:
    PlainSubclass()
        : MovableImageItem(QImage(4, 4, QImage::Format_RGBA8888))
    {}
};

// Hands ready frames to setAnimationData, so no encoded animation has to be decoded; both entries
// are the same red image.
std::unique_ptr<AnimatedImageItem> twoFrames()
{
    QImage frame(4, 4, QImage::Format_RGBA8888);
    // QImage's size constructor leaves the pixels uninitialized, so they are set before use.
    frame.fill(Qt::red);
    auto item = std::make_unique<AnimatedImageItem>(QByteArray());
    item->setAnimationData({frame, frame}, {40, 40}, QByteArray());
    return item;
}

} // namespace

class tst_ItemTypes final : public QObject
{
    Q_OBJECT

private slots:
    void kindsAndCasts_data();
    void kindsAndCasts();
    void textKeepsNoPixelsThroughSaveAndLoad();
};

void tst_ItemTypes::kindsAndCasts_data()
{
    // This column picks the item to build. The next four say which casts must succeed, "pixels"
    // whether pixelPicture finds a picture, and "still" sets plain pictures apart from animated
    // ones.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("movable");
    QTest::addColumn<bool>("text");
    QTest::addColumn<bool>("animated");
    QTest::addColumn<bool>("group");
    QTest::addColumn<bool>("pixels");
    QTest::addColumn<bool>("still");

    QTest::newRow("picture") << "picture" << true << false << false << false << true << true;
    QTest::newRow("animated picture") << "animated" << true << false << true << false << true << false;
    // A text passes the picture cast as well as its own yet has no pixels, so a successful cast
    // alone does not prove that an item is a picture.
    QTest::newRow("text") << "text" << true << true << false << false << false << false;
    QTest::newRow("subclass without a number") << "subclass" << true << false << false << false << true << true;
    QTest::newRow("group") << "group" << false << false << false << true << false << false;
    QTest::newRow("foreign item") << "foreign" << false << false << false << false << false << false;
}

// A cast to the picture base must take every class derived from it, and the
// final classes only themselves; a new subclass numbered outside its base's
// range fails here.
void tst_ItemTypes::kindsAndCasts()
{
    QFETCH(QString, kind);
    QFETCH(bool, movable);
    QFETCH(bool, text);
    QFETCH(bool, animated);
    QFETCH(bool, group);
    QFETCH(bool, pixels);
    QFETCH(bool, still);

    // Declared before the item because locals are destroyed in reverse order: the group holding
    // this address goes first.
    NoHost host;
    std::unique_ptr<QGraphicsItem> item;
    // A kind that matches no branch ends as the plain rectangle, so a misspelt name in a new row
    // would test a foreign item instead.
    if (kind == QLatin1String("picture"))
        item = std::make_unique<MovableImageItem>(QImage(4, 4, QImage::Format_RGBA8888));
    else if (kind == QLatin1String("animated"))
        item = twoFrames();
    else if (kind == QLatin1String("text"))
        item = std::make_unique<MovableTextItem>(QStringLiteral("words"));
    else if (kind == QLatin1String("subclass"))
        item = std::make_unique<PlainSubclass>();
    else if (kind == QLatin1String("group"))
        item = std::make_unique<GroupItem>(&host);
    else
        item = std::make_unique<QGraphicsRectItem>(0, 0, 4, 4);

    QGraphicsItem *raw = item.get();
    const QGraphicsItem *constRaw = raw;
    // The three picture casts cover each allowed mix of const between source and target.
    QCOMPARE(qgraphicsitem_cast<MovableImageItem *>(raw) != nullptr, movable);
    QCOMPARE(qgraphicsitem_cast<const MovableImageItem *>(raw) != nullptr, movable);
    QCOMPARE(qgraphicsitem_cast<const MovableImageItem *>(constRaw) != nullptr, movable);
    QCOMPARE(qgraphicsitem_cast<MovableTextItem *>(raw) != nullptr, text);
    QCOMPARE(qgraphicsitem_cast<AnimatedImageItem *>(raw) != nullptr, animated);
    QCOMPARE(qgraphicsitem_cast<GroupItem *>(raw) != nullptr, group);
    // The casts land on the same object as the language's own: the classes
    // with a QObject base hold the item part at an offset.
    QCOMPARE(qgraphicsitem_cast<MovableImageItem *>(raw), dynamic_cast<MovableImageItem *>(raw));
    // For rows of another kind both sides are null, so a wrongly accepted cast fails here too.
    QCOMPARE(qgraphicsitem_cast<MovableTextItem *>(raw), dynamic_cast<MovableTextItem *>(raw));
    QCOMPARE(qgraphicsitem_cast<AnimatedImageItem *>(raw), dynamic_cast<AnimatedImageItem *>(raw));
    // The one question of whether an item carries a picture's pixels.
    QCOMPARE(pixelPicture(raw) != nullptr, pixels);
    // Texts enter this block along with pictures; the group and foreign rows skip it, so their
    // "still" flag is not read.
    if (auto *board = qgraphicsitem_cast<MovableImageItem *>(raw)) {
        QCOMPARE(board->hasPixels(), pixels);
        QCOMPARE(board->isStillPicture(), still);
        // Only pictures own pixel tiers; the others answer "nothing" from
        // every level accessor and stay without tiers after being asked.
        QCOMPARE(board->hasPixelTiers(), pixels);
        QCOMPARE(board->tiers().displayImage.isNull(), !pixels);
        QCOMPARE(board->thumbnailImage(1).isNull(), !pixels);
        QCOMPARE(board->mipImage(0).isNull(), !pixels);
        // Reads as "no pixels implies a null frame". For pictures the accessor is not even called.
        QVERIFY(pixels || board->currentFrameImage().isNull());
        QVERIFY(pixels || board->tiers().mipChain.empty());
        // The call stands first so that it runs for texts and pictures alike. A text must refuse
        // the drop; for a picture either answer passes.
        QVERIFY(!board->dropToCold(1) || pixels);
        QCOMPARE(board->hasPixelTiers(), pixels);
    }
    // The typed null selects the non-const overload; a bare nullptr would fit the const one
    // equally well.
    QCOMPARE(qgraphicsitem_cast<MovableImageItem *>(static_cast<QGraphicsItem *>(nullptr)), nullptr);
}

// Saving marks what it wrote as clean, loading and cloning build items anew:
// none of it may hand a text the pixel state of a picture.
void tst_ItemTypes::textKeepsNoPixelsThroughSaveAndLoad()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("kinds.tvx"));
    {
        // This canvas ends with the block, before the load, so the later checks see only items
        // built from the file.
        ImageCanvas canvas;
        MovableImageItem *picture = Fixtures::picture(&canvas, QPointF(0, 0));
        Fixtures::titleOf(&canvas, picture, QPointF(0, -30), QStringLiteral("a title"));
        auto *loose = new MovableTextItem(QStringLiteral("loose words"));
        canvas.addItemToScene(loose);
        QVERIFY(TvxFormat::saveFull(path, &canvas, {}, nullptr));
        // Both edits come after the full save, giving the incremental save a changed text and a
        // changed picture to write.
        loose->setText(QStringLiteral("changed words"));
        picture->markPixelsChanged();
        QVERIFY(TvxFormat::saveIncremental(path, &canvas, {}, nullptr));
        QVERIFY(!loose->hasPixelTiers());
        // Shows that the incremental save did mark the picture as clean, the step that must leave
        // the text without tiers.
        QVERIFY(!picture->changedSinceSave());

        const MovableTextItem clone(*loose);
        QVERIFY(!clone.hasPixelTiers());
        // The clone can still be drawn to an image although it stores no tiers.
        QVERIFY(!clone.renderToImage(1.0).isNull());
    }

    ImageCanvas reopened;
    QVERIFY(TvxFormat::load(path, &reopened, {}));
    QStringList texts;
    int pictures = 0;
    for (QGraphicsItem *graphicsItem : reopened.scene()->items()) {
        if (auto *text = qgraphicsitem_cast<MovableTextItem *>(graphicsItem)) {
            QVERIFY(!text->hasPixelTiers());
            QVERIFY(!text->boundingRect().isEmpty());
            texts << text->plainText();
        } else if (MovableImageItem *picture = pixelPicture(graphicsItem)) {
            QVERIFY(picture->hasPixelTiers());
            QCOMPARE(picture->tiers().sourceSize, QSize(50, 40));
            ++pictures;
        }
    }
    // The scene lists items by stacking order, which is not under test, so the texts are sorted
    // before comparing.
    texts.sort();
    QCOMPARE(texts, (QStringList{QStringLiteral("a title"), QStringLiteral("changed words")}));
    // The checks inside the loop would pass unnoticed if no picture had been loaded; the count
    // rules that out.
    QCOMPARE(pictures, 1);
}

TAVOLIX_TEST_MAIN(tst_ItemTypes)
#include "tst_itemtypes.moc"
