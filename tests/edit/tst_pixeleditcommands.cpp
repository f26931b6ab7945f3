// The undo steps of pixel edits on the canvas's own board: each comes back
// exactly through redo, undo, redo; undo puts back the picture's kept file
// bytes and changed flag; shapes turned into pictures move in and out of
// their groups with their z values and titles; the step owns whichever side
// is off the board; and the budget releases long chains of edits.
#include "common/boardsnapshot.h"
#include "common/deadline.h"
#include "common/testmain.h"
#include "common/trywait.h"

#include "board/pictureencoder.h"
#include "board/tvxformat.h"
#include "canvas/imagecanvas.h"
#include "canvas/undogate.h"
#include "edit/cropanimatedcommand.h"
#include "edit/cropcommand.h"
#include "edit/multicropcommand.h"
#include "edit/pixeledit.h"
#include "edit/removebackgroundcommand.h"
#include "edit/roundcornerscommand.h"
#include "edit/undobudget.h"
#include "items/animatedimageitem.h"
#include "items/groupitem.h"
#include "items/movableimageitem.h"
#include "text/movabletextitem.h"

#include <QBuffer>
#include <QGraphicsScene>
#include <QPainter>
#include <QPointer>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUndoStack>

namespace {

// The format is fixed at four bytes per pixel, and the byte costs expected further down are worked
// out from that.
QImage filled(int w, int h, QColor colour)
{
    QImage image(w, h, QImage::Format_RGBA8888);
    image.fill(colour);
    return image;
}

QByteArray pngOf(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // The buffer has to be open for writing before the image is saved to it. PNG is lossless, so
    // the bytes read back as the same pixels.
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A picture as an import leaves it: the file's bytes kept, nothing changed.
MovableImageItem *importedPicture(ImageCanvas &canvas, QColor colour, QPointF pos = {})
{
    const QImage image = filled(60, 40, colour);
    auto *item = new MovableImageItem(image);
    item->setCachedImageData(pngOf(image), QStringLiteral("png"));
    item->setPos(pos);
    canvas.addItemToScene(item);
    return item;
}

AnimatedImageItem *animation(ImageCanvas &canvas, int frameCount)
{
    QList<QImage> frames;
    QList<int> delays;
    for (int i = 0; i < frameCount; ++i) {
        // The hue moves 40 degrees per frame, so neighbouring frames are easy to tell apart. Hues
        // end at 359, which allows up to nine frames.
        frames << filled(40, 30, QColor::fromHsv(i * 40, 200, 255));
        delays << 50;
    }
    auto *item = new AnimatedImageItem(AnimatedImageItem::encodeFrames(frames, delays));
    canvas.addItemToScene(item);
    return item;
}

// Every still picture on the board holds bytes that read back as exactly its
// pixels, with nothing being encoded any more.
bool bytesShowEveryPicture(QGraphicsScene *scene, const PictureEncoder &encoder)
{
    // While the encoder is working the bytes may still belong to earlier pixels, so the answer is
    // no and the caller asks again later.
    if (encoder.isBusy())
        return false;
    for (QGraphicsItem *graphicsItem : scene->items()) {
        auto *item = qgraphicsitem_cast<MovableImageItem *>(graphicsItem);
        // Shapes without pixels, animations and hidden items are passed over, because they are not
        // expected to hold encoded bytes of a still picture.
        if (!item || !item->isStillPicture() || !item->hasPixels() || !item->isVisible())
            continue;
        const PixelTiers &tiers = item->tiers();
        // Three things must hold: there are bytes, they carry the version of the current content,
        // and they decode to the shown pixels. The conversion evens out the decoder's choice of
        // format, which would otherwise make equal pixels compare as different.
        if (tiers.cachedImageData.isEmpty() || tiers.cachedDataVersion != item->contentVersion
            || QImage::fromData(tiers.cachedImageData).convertToFormat(QImage::Format_RGBA8888) != tiers.displayImage)
            return false;
    }
    return true;
}

// A shape without pixels, as the drawing tools make them.
class TestShape final : public MovableImageItem
{
public:
    // Built through the constructor without pixels, so the item has only its vector drawing.
    // Cropping it therefore means swapping in a new picture instead of changing the pixels of this
    // one.
    TestShape()
        : MovableImageItem(WithoutPixels{}, nullptr)
    {}
    // The counter is static so that it can be read after the object is gone. init() sets it back
    // to zero before each test.
    ~TestShape() override { ++destroyed; }
    QRectF boundingRect() const override { return QRectF(0, 0, 80, 50); }
    bool isAnnotationItem() const override { return true; }
    void paintVectorContent(QPainter &painter) const override { painter.fillRect(boundingRect(), Qt::red); }
    static inline int destroyed = 0;
};

// A picture that counts its destruction.
class Counted final : public MovableImageItem
{
public:
    using MovableImageItem::MovableImageItem;
    ~Counted() override { ++gone; }
    // Unlike the shape's counter, this one is reset by the test that uses it and not in init().
    static inline int gone = 0;
};

} // namespace

class tst_PixelEditCommands final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void roundTrip_data();
    void roundTrip();
    void undoRestoresKeptBytesAndChangedFlag();
    void undoAfterSaveKeepsTheChangedFlag();
    void vectorEntriesInNestedGroup_data();
    void vectorEntriesInNestedGroup();
    void destructionDeletesTheSideOffTheBoard_data();
    void destructionDeletesTheSideOffTheBoard();
    void payloadCostsAndRelease();
    void cropStepShowsTheLevelsItKept();
    void longChainOfCropsIsReleasedWithTheNotice();

private:
    ImageCanvas *canvas = nullptr;
};

void tst_PixelEditCommands::init()
{
    // Each test and each data row gets its own canvas, so no undo history or item carries over.
    canvas = new ImageCanvas;
    TestShape::destroyed = 0;
}

void tst_PixelEditCommands::cleanup()
{
    delete canvas;
    canvas = nullptr;
}

void tst_PixelEditCommands::roundTrip_data()
{
    QTest::addColumn<QString>("kind");
    // One row per kind of step. roundTrip() branches on these exact strings, and a name it does
    // not recognise falls into its last branch, so a new kind needs a branch there as well.
    for (const char *kind : {"crop", "edge keeps flips", "crop animation", "multi raster and animated",
                             "multi vector convert", "multi vector copy", "remove background", "round corners"})
        QTest::newRow(kind) << QString::fromLatin1(kind);
}

// The edit is applied the way the canvas does it, then recorded; the board
// after two undo/redo rounds is exactly the board before and after. The
// pictures it gives new pixels get their bytes as the steps land, with no
// save, those of the pixels shown at the end.
void tst_PixelEditCommands::roundTrip()
{
    QFETCH(QString, kind);
    QGraphicsScene *scene = canvas->scene();
    PictureEncoder encoder;
    // From here on the encoder works on the scene as the undo stack moves, which is why the test
    // can wait for bytes at the end without saving.
    encoder.keepReady(scene, canvas->undoStack());
    MovableImageItem *picture = importedPicture(*canvas, Qt::green, {10, 20});
    // The flip and the rotation give the undo something to restore, since most edits here reset
    // both.
    picture->flippedH = true;
    picture->setRotation(15);
    AnimatedImageItem *animated = animation(*canvas, 4);
    animated->setPos(200, 0);
    auto *shape = new TestShape;
    shape->setPos(-200, 0);
    shape->setZValue(3);
    canvas->addItemToScene(shape);
    // The snapshot must be taken before any branch touches the board, as every undo is measured
    // against it.
    const QList<Fixtures::ItemState> before = Fixtures::snapshot(scene);

    QUndoCommand *step = nullptr;
    if (kind == QLatin1String("crop") || kind == QLatin1String("edge keeps flips")) {
        const bool edge = kind != QLatin1String("crop");
        // The source has to be recorded before the edit, because applying new pixels drops the
        // kept file bytes. The same goes for the old image in the next line.
        const PixelEdit::KeptSource source = PixelEdit::keptSourceOf(picture);
        const QImage oldImage = picture->tiers().displayImage;
        const QImage newImage = filled(30, 40, Qt::cyan);
        PixelEdit::applyStill(canvas, picture, newImage, {12, 22}, 0, 1.0, edge, false, nullptr);
        auto *crop = new CropCommand(canvas, picture, newImage, {12, 22}, 0, oldImage, {10, 20}, 15, 1.0, true, false);
        crop->oldSource = source;
        // The flip after the edit is set apart from the constructor. It must equal what
        // applyStill() was given, or the first redo would change the picture the canvas has
        // already edited.
        crop->newFlipH = edge;
        step = crop;
    } else if (kind == QLatin1String("crop animation")) {
        QList<QImage> frames = {filled(10, 10, Qt::red), filled(10, 10, Qt::blue)};
        const QList<int> delays = {70, 80};
        // Source, raw bytes, frames and delays are all read while the animation still has its old
        // content. After applyAnimated() they could no longer be obtained from the item.
        const PixelEdit::KeptSource source = PixelEdit::keptSourceOf(animated);
        const QByteArray oldRaw = animated->rawGifData();
        const QList<QImage> oldFrames = animated->frameImages();
        const QList<int> oldDelays = animated->frameDelays();
        PixelEdit::applyAnimated(canvas, animated, frames, delays, {}, {205, 5}, 0, 1.0, false, false, nullptr);
        auto *crop = new CropAnimatedCommand(canvas, animated, frames, delays, {205, 5}, 0, oldFrames, oldDelays,
                                             oldRaw, {200, 0}, 0, 1.0, false, false);
        crop->oldSource = source;
        step = crop;
    } else if (kind == QLatin1String("multi raster and animated")) {
        auto *multi = new MultiCropCommand(canvas);
        MultiCropCommand::Entry entry;
        entry.item = picture;
        entry.oldSource = PixelEdit::keptSourceOf(picture);
        entry.oldImage = picture->tiers().displayImage;
        entry.newImage = filled(20, 20, Qt::magenta);
        entry.oldPos = {10, 20};
        entry.newPos = {30, 30};
        entry.oldRotation = 15;
        entry.oldFlipH = true;
        // The entry is filled in first and the edit applied from its own values, so the recorded
        // state and the board cannot drift apart.
        PixelEdit::applyStill(canvas, picture, entry.newImage, entry.newPos, 0, 1.0, false, false, nullptr);
        multi->addEntry(entry);
        MultiCropCommand::AnimEntry anim;
        anim.item = animated;
        anim.oldSource = PixelEdit::keptSourceOf(animated);
        anim.oldFrames = animated->frameImages();
        anim.oldDelays = animated->frameDelays();
        anim.oldRawBytes = animated->rawGifData();
        anim.newFrames = {filled(8, 8, Qt::red), filled(8, 8, Qt::white)};
        anim.newDelays = {60, 60};
        anim.oldPos = {200, 0};
        anim.newPos = {210, 10};
        PixelEdit::applyAnimated(canvas, animated, anim.newFrames, anim.newDelays, {}, anim.newPos, 0, 1.0, false,
                                 false, nullptr);
        multi->addAnimEntry(anim);
        step = multi;
    } else if (kind.startsWith(QLatin1String("multi vector"))) {
        auto *multi = new MultiCropCommand(canvas);
        // This picture is not put on the board here. The step does that in its first redo, so
        // unlike the other kinds nothing has changed before the push.
        auto *pixels = new MovableImageItem(filled(40, 25, Qt::red));
        pixels->setPos(-190, 5);
        // Only the last field differs between the two vector kinds: with it set the shape stays on
        // the board hidden, without it the shape is taken off.
        multi->addVectorEntry({shape, pixels, nullptr, 3, kind.endsWith(QLatin1String("copy"))});
        step = multi;
    } else {
        std::vector<PixelEdit::SwapResult> results;
        for (MovableImageItem *item : {picture}) {
            // The aggregate is evaluated before swapPixels() runs, so it still sees the old image
            // and the old source.
            PixelEdit::SwapResult result{item, item->tiers().displayImage, filled(60, 40, Qt::transparent),
                                         PixelEdit::keptSourceOf(item)};
            PixelEdit::swapPixels(canvas, item, result.after, nullptr);
            results.push_back(result);
        }
        // Both steps take the same list of before and after images, so one set of results serves
        // either.
        if (kind == QLatin1String("remove background"))
            step = new RemoveBackgroundCommand(canvas, std::move(results));
        else
            step = new RoundCornersCommand(canvas, std::move(results));
    }

    const bool vectorOnly = kind.startsWith(QLatin1String("multi vector"));
    const QList<Fixtures::ItemState> appliedByCanvas = Fixtures::snapshot(scene);
    if (!vectorOnly)
        QVERIFY(Fixtures::firstDifference(appliedByCanvas, before).size() > 0);
    // Pushing a step onto an undo stack runs its redo at once. For edits already applied that redo
    // must leave the board as it is; for vector entries it does the actual work.
    canvas->pushUndo(step);
    const QList<Fixtures::ItemState> after = Fixtures::snapshot(scene);
    if (!vectorOnly)
        COMPARE_BOARD(after, appliedByCanvas); // the first redo changed nothing
    else
        QVERIFY(!Fixtures::firstDifference(after, before).isEmpty()); // it showed the pictures

    // The second round catches state that a first undo or redo uses up, such as bytes or pointers
    // that were moved out and not put back.
    for (int round = 0; round < 2; ++round) {
        canvas->performUndo();
        COMPARE_BOARD(Fixtures::snapshot(scene), before);
        canvas->performRedo();
        COMPARE_BOARD(Fixtures::snapshot(scene), after);
    }
    if (kind == QLatin1String("crop animation")) {
        canvas->performUndo();
        canvas->performRedo();
        // Redo leaves the animation to encode its own frames when asked.
        QList<QImage> frames;
        QList<int> delays;
        // Decoding the raw data proves that the bytes belong to the two new frames and are not
        // left over from the four old ones.
        QVERIFY(AnimatedImageItem::decodeFrames(animated->rawGifData(), frames, delays));
        QCOMPARE(frames.size(), 2);
        QCOMPARE(frames.front().pixelColor(0, 0), QColor(Qt::red));
    }
    // Encoding runs in the background, so the condition is polled. It is checked once on the
    // edited board and again after an undo, when other pixels are shown.
    QTRY_VERIFY_WITH_TIMEOUT(bytesShowEveryPicture(scene, encoder), TestSupport::deadline(30000));
    canvas->performUndo();
    QTRY_VERIFY_WITH_TIMEOUT(bytesShowEveryPicture(scene, encoder), TestSupport::deadline(30000));
}

void tst_PixelEditCommands::undoRestoresKeptBytesAndChangedFlag()
{
    MovableImageItem *picture = importedPicture(*canvas, Qt::green);
    const QByteArray fileBytes = picture->tiers().cachedImageData;
    const QImage oldImage = picture->tiers().displayImage;
    // Set before the source is recorded, so the step has to carry the original format too. The
    // working pixels are 8-bit and could not reveal it later.
    picture->mutableTiers().originalFormat = QImage::Format_RGBA64; // a 16-bit file
    const PixelEdit::KeptSource source = PixelEdit::keptSourceOf(picture);
    QCOMPARE(source.bytes, fileBytes);
    QCOMPARE(source.generation, picture->pixelGeneration);

    const QImage newImage = filled(20, 20, Qt::red);
    PixelEdit::applyStill(canvas, picture, newImage, {}, 0, 1, false, false, nullptr);
    // The old file bytes no longer match the new pixels, so they are gone right after the edit and
    // the picture counts as changed.
    QVERIFY(picture->tiers().cachedImageData.isEmpty());
    QVERIFY(picture->changedSinceSave());
    auto *step = new CropCommand(canvas, picture, newImage, {}, 0, oldImage, {}, 0, 1, false, false);
    step->oldSource = source;
    canvas->pushUndo(step);

    canvas->performUndo();
    QCOMPARE(picture->tiers().cachedImageData, fileBytes);
    QCOMPARE(picture->tiers().cachedImageFormat, QStringLiteral("png"));
    // Returning the bytes is not enough. Their version must match the content's current one, or
    // they would count as stale and be encoded again.
    QCOMPARE(picture->tiers().cachedDataVersion, picture->contentVersion);
    QCOMPARE(picture->tiers().originalFormat, QImage::Format_RGBA64);
    // Nothing was saved in between, so the file still holds exactly these pixels and the picture
    // is back to unchanged.
    QVERIFY(!picture->changedSinceSave());
    canvas->performRedo();
    QVERIFY(picture->tiers().cachedImageData.isEmpty());
    QVERIFY(picture->changedSinceSave());
}

// A save between the edit and its undo wrote the edited pixels: after the
// undo the picture differs from the file again, whatever it was before.
void tst_PixelEditCommands::undoAfterSaveKeepsTheChangedFlag()
{
    QTemporaryDir dir;
    MovableImageItem *picture = importedPicture(*canvas, Qt::green);
    const QImage oldImage = picture->tiers().displayImage;
    const PixelEdit::KeptSource source = PixelEdit::keptSourceOf(picture);
    const QImage newImage = filled(20, 20, Qt::red);
    PixelEdit::applyStill(canvas, picture, newImage, {}, 0, 1, false, false, nullptr);
    auto *step = new CropCommand(canvas, picture, newImage, {}, 0, oldImage, {}, 0, 1, false, false);
    step->oldSource = source;
    canvas->pushUndo(step);
    QVERIFY(TvxFormat::save(dir.filePath(QStringLiteral("board.tvx")), canvas, {}, nullptr));
    // Saving clears the flag, and from here the edited pixels are the ones on disk. This is the
    // difference from undoRestoresKeptBytesAndChangedFlag().
    QVERIFY(!picture->changedSinceSave());
    canvas->performUndo();
    QVERIFY(picture->changedSinceSave());
    // The kept bytes still describe the old pixels correctly, so they come back even though the
    // picture now differs from the saved file.
    QCOMPARE(picture->tiers().cachedImageData, source.bytes);
}

void tst_PixelEditCommands::vectorEntriesInNestedGroup_data()
{
    QTest::addColumn<bool>("keep");
    QTest::newRow("convert") << false;
    QTest::newRow("pixel copy") << true;
}

void tst_PixelEditCommands::vectorEntriesInNestedGroup()
{
    QFETCH(bool, keep);
    QGraphicsScene *scene = canvas->scene();
    auto *shape = new TestShape;
    shape->setPos(100, 100);
    canvas->addItemToScene(shape);
    auto *inner = new GroupItem(canvas);
    canvas->addGroupToScene(inner);
    inner->addItem(shape);
    auto *outer = new GroupItem(canvas);
    canvas->addGroupToScene(outer);
    outer->addItem(inner);
    // Moving the outer group separates the shape's position within its group from its position on
    // the board, so mixing up the two would show.
    outer->setPos(40, -30);
    shape->setZValue(7);
    auto *title = new MovableTextItem(QStringLiteral("title"));
    canvas->addItemToScene(title);
    title->setTitleParent(shape);
    const QPointF shapeScene = shape->scenePos();

    auto *pixels = new MovableImageItem(filled(80, 50, Qt::red));
    // The new picture has no parent yet, so its position is given in scene coordinates. The step
    // has to convert it when it puts the picture into the group.
    pixels->setPos(shapeScene);
    auto *step = new MultiCropCommand(canvas);
    step->addVectorEntry({shape, pixels, inner, shape->zValue(), keep});
    canvas->pushUndo(step);

    // The picture takes the shape's nearest group, z value and title.
    QCOMPARE(pixels->scene(), scene);
    QCOMPARE(pixels->parentItem(), inner);
    QCOMPARE(pixels->zValue(), 7.0);
    // The scene position must survive the move into the nested groups, although the picture's own
    // pos() is then relative to the inner group.
    QCOMPARE(pixels->scenePos(), shapeScene);
    QCOMPARE(title->titleParent(), pixels);
    // With a pixel copy the shape stays on the scene but hidden; with a conversion it leaves the
    // scene and the step holds it.
    if (keep) {
        QCOMPARE(shape->scene(), scene);
        QVERIFY(!shape->isVisible());
    } else {
        QCOMPARE(shape->scene(), nullptr);
    }

    canvas->performUndo();
    // After the undo the picture is off the scene and the step holds it instead, and the title
    // hangs on the shape again.
    QCOMPARE(pixels->scene(), nullptr);
    QCOMPARE(shape->scene(), scene);
    QVERIFY(shape->isVisible());
    QCOMPARE(shape->parentItem(), inner);
    QCOMPARE(shape->zValue(), 7.0);
    QCOMPARE(shape->scenePos(), shapeScene);
    QCOMPARE(title->titleParent(), shape);

    // A group that left the board takes nothing: the picture stays on top.
    canvas->removeGroupFromScene(outer);
    canvas->performRedo();
    QCOMPARE(pixels->scene(), scene);
    QCOMPARE(pixels->parentItem(), nullptr);
    canvas->performUndo();
    // The stack is cleared first, so that the step, which refers to the shape and the inner group,
    // is gone before deleting the outer group destroys both.
    canvas->undoStack()->clear();
    delete outer; // the groups were off the board, with the shape inside
}

void tst_PixelEditCommands::destructionDeletesTheSideOffTheBoard_data()
{
    QTest::addColumn<bool>("keep");
    QTest::addColumn<bool>("undone");
    QTest::addColumn<bool>("pixelsDeleted");
    QTest::addColumn<bool>("shapeDeleted");
    // A step deletes what it alone still holds. An applied conversion holds the shape and an
    // undone one the picture. An applied copy holds neither, since the hidden shape is still on
    // the board.
    QTest::newRow("convert, applied") << false << false << false << true;
    QTest::newRow("convert, undone") << false << true << true << false;
    QTest::newRow("copy, applied") << true << false << false << false;
    QTest::newRow("copy, undone") << true << true << true << false;
}

void tst_PixelEditCommands::destructionDeletesTheSideOffTheBoard()
{
    QFETCH(bool, keep);
    QFETCH(bool, undone);
    QFETCH(bool, pixelsDeleted);
    QFETCH(bool, shapeDeleted);
    auto *shape = new TestShape;
    canvas->addItemToScene(shape);
    Counted::gone = 0;
    auto *pixels = new Counted(filled(8, 8, Qt::red));
    auto *step = new MultiCropCommand(canvas);
    step->addVectorEntry({shape, pixels, nullptr, 0, keep});
    canvas->pushUndo(step);
    if (undone)
        canvas->performUndo();
    // Clearing the stack destroys the step while the canvas is still alive. The counters are read
    // before cleanup() deletes the canvas and with it whatever is left on the board.
    canvas->undoStack()->clear();
    QCOMPARE(Counted::gone == 1, pixelsDeleted);
    QCOMPARE(TestShape::destroyed == 1, shapeDeleted);
}

void tst_PixelEditCommands::payloadCostsAndRelease()
{
    const QImage a = filled(100, 50, Qt::red);   // 20,000 bytes
    const QImage b = filled(10, 10, Qt::blue);   // 400 bytes
    MovableImageItem *picture = importedPicture(*canvas, Qt::green);
    PixelEdit::KeptSource source = PixelEdit::keptSourceOf(picture);
    // The steps in this test are never pushed, so no redo runs and only the cost of what they hold
    // is looked at.
    CropCommand crop(canvas, picture, a, {}, 0, b, {}, 0, 1, false, false);
    crop.oldSource = source;
    QCOMPARE(crop.computeByteCost(), 20400 + PixelEdit::byteCost(source));
    crop.releasePayload();
    QVERIFY(crop.isReleased());
    // A released step must cost nothing, including the kept source, or the budget would go on
    // counting memory that is already free.
    QCOMPARE(crop.computeByteCost(), qint64(0));

    // Vector entries count their pictures though the step keeps no copy, and
    // still do after a release.
    MultiCropCommand multi(canvas);
    MultiCropCommand::Entry entry;
    entry.newImage = a;
    entry.oldImage = b;
    multi.addEntry(entry);
    MultiCropCommand::AnimEntry anim;
    anim.newFrames = {b, b};
    anim.oldFrames = {a};
    anim.oldRawBytes = QByteArray(1000, 'x');
    multi.addAnimEntry(anim);
    auto *shape = new TestShape;
    canvas->addItemToScene(shape);
    auto *pixels = new MovableImageItem(filled(300, 200, Qt::red));
    multi.addVectorEntry({shape, pixels, nullptr, 0, false});
    const qint64 vectorCost = qint64(4) * 300 * 200;
    // The still entry holds 20,000 + 400 bytes, the new frames 2 x 400, the old frame 20,000, the
    // raw data 1000 and the vector picture 4 x 300 x 200 = 240,000.
    QCOMPARE(multi.computeByteCost(), 20400 + 800 + 20000 + 1000 + vectorCost);
    multi.releasePayload();
    // The vector picture is an item and not a stored copy, so releasing cannot free it and its
    // 240,000 bytes stay in the account.
    QCOMPARE(multi.computeByteCost(), vectorCost);

    RoundCornersCommand round(canvas, {{picture, a, b, {}}, {picture, b, b, {}}});
    // Images are charged for each result even when several share the same pixels: the second entry
    // holds b twice and costs 800.
    QCOMPARE(round.computeByteCost(), 20400 + 800);
    round.releasePayload();
    QCOMPARE(round.computeByteCost(), qint64(0));
}

// Sixty crop-like edits of one 2000 x 2000 picture under a 64 MiB budget:
// the oldest are released, and undo stops above them with the notice.
// The single still-picture step on a picture whose levels the board builds
// in the background, applied as the crop tool does it: undo shows the old
// picture's level kept before the edit, redo the new pixels' own level
// (kept at the undo, in place of the stand-in cut for them when the edit was
// applied), neither scaled from the full pixels. Both count in the step's
// cost and go with its payload.
void tst_PixelEditCommands::cropStepShowsTheLevelsItKept()
{
    QImage oldImage(6000, 1000, QImage::Format_RGBA8888);
    QRandomGenerator rng(5);
    for (int y = 0; y < oldImage.height(); ++y) {
        auto *line = reinterpret_cast<quint32 *>(oldImage.scanLine(y));
        // Random pixels make each way of producing a smaller level give a different image, so the
        // comparisons below can tell which one is shown. The mask makes every pixel opaque on a
        // little-endian machine.
        for (int x = 0; x < oldImage.width(); ++x)
            line[x] = rng.generate() | 0xff000000u;
    }
    auto *picture = new MovableImageItem(oldImage);
    canvas->addItemToScene(picture);
    const auto levelsBuilt = [picture] { return picture->tiers().mipChain.size() > 1; };
    // The levels are built in the background, and the one read next exists only once that is done.
    TRY_VERIFY(levelsBuilt());
    // Index 2 is the picture halved twice: 6000 x 1000 becomes 1500 x 250.
    const QImage oldLevel = picture->tiers().mipChain[2];
    QCOMPARE(oldLevel.size(), QSize(1500, 250));

    const QImage newImage = oldImage.copy(202, 101, 5400, 800);
    // The crop's origin divided by four is (50.5, 25.25), rounded down here to (50, 25). The cut
    // is thus slightly out of line with the true level of the new pixels, which is why the two can
    // be told apart later.
    const QImage cut = oldLevel.copy(50, 25, 1350, 200);
    const PixelEdit::KeptSource source = PixelEdit::keptSourceOf(picture, PixelEdit::StandIn::Keep);
    QCOMPARE(source.standIn.front(), oldLevel);
    // With the levels below it, for the view's texture of it.
    QCOMPARE(source.standIn.levels.size(), picture->tiers().mipChain.size() - 2);
    QVERIFY(PixelEdit::keptSourceOf(picture).standIn.isNull());
    PixelEdit::offerStandIn(picture, newImage, StandInLevels(cut));
    PixelEdit::applyStill(canvas, picture, newImage, {}, 0, 1, false, false, nullptr);
    // Right after the edit the chain holds a single image, the cut. This is what the view shows
    // until the background work delivers the full chain.
    QCOMPARE(picture->tiers().mipChain.size(), size_t(1));
    QCOMPARE(picture->tiers().mipChain.front(), cut);
    auto *step = new CropCommand(canvas, picture, newImage, {}, 0, oldImage, {}, 0, 1, false, false);
    step->oldSource = source;
    canvas->pushUndo(step);
    const qint64 held = MemoryAwareUndoCommand::heldBytes(oldImage) + MemoryAwareUndoCommand::heldBytes(newImage)
                        + source.standIn.sizeInBytes() + MemoryAwareUndoCommand::heldBytes(cut);
    QCOMPARE(step->computeByteCost(), held);
    // The step is already on the stack when the real levels arrive. Its undo then has to pick up
    // the new level from the picture itself.
    TRY_VERIFY(levelsBuilt());
    const QImage newLevel = picture->tiers().mipChain[2];
    QVERIFY(newLevel != cut);

    for (int round = 0; round < 2; ++round) {
        canvas->performUndo();
        QCOMPARE(picture->tiers().mipChain.size(), size_t(1));
        QCOMPARE(picture->tiers().mipChain.front(), oldLevel);
        // Each undo and redo has to wait for the full chain before the next one, because the level
        // to be kept is read from it at that moment.
        TRY_VERIFY(levelsBuilt());
        QCOMPARE(picture->tiers().displayImage, oldImage);
        canvas->performRedo();
        QCOMPARE(picture->tiers().mipChain.size(), size_t(1));
        QCOMPARE(picture->tiers().mipChain.front(), newLevel);
        TRY_VERIFY(levelsBuilt());
        QCOMPARE(picture->tiers().displayImage, newImage);
    }
    // Two rounds of swapping levels must leave the cost where it was, or the budget's total would
    // drift with every undo and redo.
    QCOMPARE(step->computeByteCost(), held);

    step->releasePayload();
    QCOMPARE(step->computeByteCost(), 0);
}

void tst_PixelEditCommands::longChainOfCropsIsReleasedWithTheNotice()
{
    canvas->undoBudget().setBudgetBytes(qint64(64) << 20);
    auto *picture = new MovableImageItem(filled(2000, 2000, Qt::black));
    canvas->addItemToScene(picture);
    constexpr int steps = 60;
    for (int i = 0; i < steps; ++i) {
        const QImage oldImage = picture->tiers().displayImage;
        const QImage newImage = filled(2000, 2000, QColor::fromRgb(i, 0, 0));
        // Each edit is applied first and then recorded, just as the crop tool's are, and its red
        // value i tells which step's pixels are showing.
        PixelEdit::swapPixels(canvas, picture, newImage, nullptr);
        canvas->pushUndo(new CropCommand(canvas, picture, newImage, {}, 0, oldImage, {}, 0, 1, false, false));
    }
    const UndoBudget &budget = canvas->undoBudget();
    // One image takes 2000 x 2000 x 4 = 16,000,000 bytes and a step holds two. Two steps make
    // 64,000,000, which fits into 67,108,864 bytes, but a third would not, so only the last two of
    // the sixty are kept.
    QCOMPARE(budget.firstKeptIndex(), steps - 2);
    QVERIFY(budget.totalBytes() <= budget.budgetBytes());

    QSignalSpy notices(canvas, &ImageCanvas::undoToastRequested);
    canvas->performUndo();
    canvas->performUndo();
    // The last edit drew red 59. Undoing steps 59 and 58 goes back over 58 to 57, and no notice
    // appears as long as kept steps remain.
    QCOMPARE(picture->tiers().displayImage.pixelColor(0, 0), QColor::fromRgb(57, 0, 0));
    QCOMPARE(notices.count(), 0);
    canvas->performUndo();
    // The third undo meets a released step. The index stays at 58 and the pixels stay as they are,
    // so the history and the board still agree, and the user gets exactly one notice.
    QCOMPARE(canvas->undoStack()->index(), steps - 2);
    QCOMPARE(picture->tiers().displayImage.pixelColor(0, 0), QColor::fromRgb(57, 0, 0));
    QCOMPARE(notices.count(), 1);
    QCOMPARE(notices.front().front().toString(),
             QStringLiteral("No more undos. Increase undo memory for more undos if your system supports it"));
}

TAVOLIX_TEST_MAIN(tst_PixelEditCommands)
#include "tst_pixeleditcommands.moc"
