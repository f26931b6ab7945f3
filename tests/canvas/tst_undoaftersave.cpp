// Pixel edits undone after a save and saved again: after every save the
// board file, opened on a second canvas, shows each picture exactly as the
// board does, for every pixel tool alone and in chains, on pictures loaded
// from the board and on pictures new to it; and a picture undone back to
// its loaded state is stored as its original file bytes.
#include "common/imagefixtures.h"
#include "common/testmain.h"
#include "common/trywait.h"
#include "common/viewinput.h"

#include "board/tvxformat.h"
#include "canvas/imagecanvas.h"
#include "canvas/roundcornersoperations.h"
#include "canvas/separatemergeoperations.h"
#include "canvas/tools/bgremovetool.h"
#include "canvas/tools/canvastools.h"
#include "canvas/tools/croptool.h"
#include "canvas/tools/edgeextendtool.h"
#include "canvas/tools/erasetool.h"
#include "edit/transformgizmo.h"
#include "items/animatedimageitem.h"
#include "items/movableimageitem.h"
#include "settings/canvaskeys.h"

#include <QGraphicsScene>
#include <QHash>
#include <QPainter>
#include <QSettings>
#include <QTemporaryDir>
#include <QUndoStack>
#include <QUuid>

namespace {

// A flat grey frame (for background removal) around a field in which every
// pixel differs from its neighbours, so any wrong cut or stale copy shows.
QImage framedField(int w, int h, int hueShift)
{
    // For the 400 by 300 picture the loops fill 320 by 220 pixels and leave a grey border 40 wide.
    // An image of 80 or less in either direction would stay all grey, as the loops would not run.
    QImage image(w, h, QImage::Format_RGBA8888);
    image.fill(QColor(128, 128, 128));
    // One step right moves the hue by 3, one step down by 5. With no shift, pixel (40, 40) has hue
    // 320 and value 200, and (41, 40) has hue 323 and value 201, so a cut that is off by one pixel
    // changes the comparison.
    for (int y = 40; y < h - 40; ++y)
        for (int x = 40; x < w - 40; ++x)
            image.setPixelColor(x, y, QColor::fromHsv((x * 3 + y * 5 + hueShift) % 360, 220, 120 + (x + y) % 120));
    return image;
}

// Two blobs on a clear ground: what separation splits into parts.
QImage twoBlobs()
{
    // The blobs cover x 10 to 69 and x 120 to 179, so 50 clear columns lie between them and
    // nothing joins them into one part.
    QImage image(200, 100, QImage::Format_RGBA8888);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.fillRect(10, 10, 60, 60, QColor(200, 30, 30));
    painter.fillRect(120, 20, 60, 60, QColor(30, 30, 200));
    return image;
}

// Equal sizes and pixels; fully clear pixels are equal whatever their colour.
bool samePixels(const QImage &a, const QImage &b)
{
    // The loops below read both images with the bounds of the first, so the sizes have to agree
    // before they start.
    if (a.size() != b.size())
        return false;
    // Both sides are brought to one format, so a picture that was merely stored in another pixel
    // format still compares by its colours.
    const QImage x = a.convertToFormat(QImage::Format_RGBA8888);
    const QImage y = b.convertToFormat(QImage::Format_RGBA8888);
    for (int row = 0; row < x.height(); ++row) {
        for (int col = 0; col < x.width(); ++col) {
            const QRgb p = x.pixel(col, row);
            const QRgb q = y.pixel(col, row);
            // A clear red pixel equals a clear black one, but alpha 0 against alpha 1 with another
            // value is a difference.
            if (p != q && (qAlpha(p) != 0 || qAlpha(q) != 0))
                return false;
        }
    }
    return true;
}

// Every picture of a board by uuid: its pixels and its kept file bytes.
struct Picture
{
    QImage pixels;
    QByteArray bytes;
};

// The result is a snapshot: QImage and QByteArray share their data until one side is written, so
// later edits on the board leave the stored entries as they were.
QHash<QUuid, Picture> picturesOf(const QGraphicsScene *scene)
{
    QHash<QUuid, Picture> out;
    for (QGraphicsItem *candidate : scene->items()) {
        MovableImageItem *item = pixelPicture(candidate);
        if (!item)
            continue;
        // An item may hold no display image at the moment; its pixels are brought back first, or
        // the comparison would run against a null image.
        if (item->tiers().displayImage.isNull())
            item->rehydrateNow();
        // Kept file bytes count when they were recorded for the present content version. After an
        // edit the versions can differ, and the entry then has empty bytes instead of those of an
        // earlier state.
        const bool matching = item->tiers().cachedDataVersion == item->contentVersion;
        out.insert(item->uuid, {item->tiers().displayImage, matching ? item->tiers().cachedImageData : QByteArray()});
    }
    return out;
}

} // namespace

// Each data row gets its own canvas from init(). A test fills it, records the pictures after every
// edit with picturesOf(), and then walks the undo stack down and up again, calling
// saveAndCompare() at each stop with the record for that stop.
class tst_UndoAfterSave final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void everySaveHoldsWhatTheBoardShows_data();
    void everySaveHoldsWhatTheBoardShows();
    void undoneSeparationIsSaved();
    void undoneAnimationCropsAreSaved();

private:
    MovableImageItem *addPicture(const QImage &image, QPointF pos, bool withBytes);
    // Gives null when no picture on the board has this uuid.
    MovableImageItem *byUuid(const QUuid &uuid) const;
    void selectOnly(std::initializer_list<QGraphicsItem *> items);
    void apply(const QString &tool);
    void dragScene(QPointF from, QPointF to, Qt::KeyboardModifiers mods = Qt::NoModifier);
    // Compares uuids, sizes and pixels. The file bytes in the expected records are not looked at
    // here, since an edited picture has no original file to match.
    void saveAndCompare(const QString &path, const QHash<QUuid, Picture> &expected, const QString &stage);

    ImageCanvas *canvas = nullptr;
    // Both point at items on the canvas and do not own them. After a board is loaded into the
    // canvas they have to be looked up again by uuid.
    MovableImageItem *main = nullptr;
    MovableImageItem *other = nullptr;
};

void tst_UndoAfterSave::initTestCase()
{
    CanvasKeys::registerAll();
}

void tst_UndoAfterSave::init()
{
    // QSettings outlives a test and the process. Values left by an earlier run could change how a
    // tool acts or how pictures are saved, so each row starts without them.
    QSettings().remove(QStringLiteral("crop/vectorMode"));
    QSettings().remove(QStringLiteral("view/smartGuides"));
    QSettings().remove(QStringLiteral("bgRemoveTolerance"));
    QSettings().remove(QStringLiteral("roundCorners/radius"));
    QSettings().remove(QStringLiteral("imageSaveFormat"));
    canvas = new ImageCanvas;
    // Without a frame the viewport fills the whole 1000 by 700 widget.
    canvas->setFrameShape(QFrame::NoFrame);
    canvas->resize(1000, 700);
    canvas->show();
    // The tools are driven by mouse input on the viewport, so the window has to be exposed before
    // a test begins.
    QVERIFY(QTest::qWaitForWindowExposed(canvas, TestSupport::deadline(5000)));
    // At a scale of 1 the view then shows about x -500 to 500 and y -350 to 350, which holds both
    // test pictures with room around them for the drags.
    canvas->centerOn(0, 0);
}

void tst_UndoAfterSave::cleanup()
{
    delete canvas;
    canvas = nullptr;
    main = nullptr;
    other = nullptr;
}

MovableImageItem *tst_UndoAfterSave::addPicture(const QImage &image, QPointF pos, bool withBytes)
{
    auto *item = new MovableImageItem(image);
    // With bytes the item looks like a picture that came from a PNG file; without them it has
    // pixels alone, and saving has to produce the stored form.
    if (withBytes)
        item->setCachedImageData(Fixtures::encoded(image, "png"), QStringLiteral("png"));
    item->setPos(pos);
    canvas->addItemToScene(item);
    return item;
}

MovableImageItem *tst_UndoAfterSave::byUuid(const QUuid &uuid) const
{
    for (QGraphicsItem *candidate : canvas->scene()->items()) {
        MovableImageItem *item = pixelPicture(candidate);
        if (item && item->uuid == uuid)
            return item;
    }
    return nullptr;
}

void tst_UndoAfterSave::selectOnly(std::initializer_list<QGraphicsItem *> items)
{
    canvas->scene()->clearSelection();
    for (QGraphicsItem *item : items)
        item->setSelected(true);
    // The gizmo has to follow the new selection before apply() reads its corners and tests a
    // handle.
    canvas->updateGizmo();
}

void tst_UndoAfterSave::dragScene(QPointF from, QPointF to, Qt::KeyboardModifiers mods)
{
    // mapFromScene() rounds to whole viewport pixels, so a drag can start and end a fraction of a
    // pixel away from the given scene points.
    ViewInput::drag(canvas->viewport(), canvas->mapFromScene(from), canvas->mapFromScene(to), mods);
}

// One edit of the main picture (multi-crop: of both) with the tool's own
// input, leaving one more undo step.
void tst_UndoAfterSave::apply(const QString &tool)
{
    // Index, pixels and box are taken before the edit, because the edit changes all three and the
    // checks at the end need the old values.
    const int before = canvas->undoStack()->index();
    const QImage pixelsBefore = main->tiers().displayImage;
    const QRectF box = main->sceneBoundingRect();
    if (tool == QLatin1String("crop")) {
        selectOnly({main});
        canvas->tools().crop().enterCropMode();
        // The far corner is a share of the box, so a second crop still fits the smaller picture.
        // On 400 by 300 the drag runs from (15, 10) to (280, 225) inside the picture.
        dragScene(box.topLeft() + QPointF(15, 10), box.topLeft() + QPointF(box.width() * 0.7, box.height() * 0.75));
    } else if (tool == QLatin1String("multi-crop")) {
        selectOnly({main, other});
        canvas->tools().crop().enterCropMode();
        const QRectF both = box.united(other->sceneBoundingRect());
        // The union spans x -420 to 240 and y -150 to 150, so the drag runs from (-408, -142) to
        // (220, 134). The main picture loses its left, top and bottom edges, the other one its top
        // and right edges: both change in one step.
        dragScene(both.topLeft() + QPointF(12, 8), both.bottomRight() - QPointF(20, 16));
    } else if (tool == QLatin1String("extend") || tool == QLatin1String("trim")) {
        selectOnly({main});
        QPointF tl, tr, bl, br;
        canvas->gizmo().sceneCorners(tl, tr, bl, br);
        // The middle of the right edge is taken from the gizmo's own corners, so it stays right
        // after earlier edits have changed the width.
        const QPoint handle = canvas->mapFromScene((tr + br) / 2);
        // Confirms that the press will land on the right handle; otherwise the drag would do
        // something else and the later checks would fail without a clear cause.
        QCOMPARE(canvas->gizmo().hitTest(handle, canvas->viewportTransform(), false), TransformGizmo::Right);
        // Pulling the edge 30 pixels outwards extends the picture, pushing it 30 inwards trims it;
        // the rest of the gesture is the same.
        const int by = tool == QLatin1String("extend") ? 30 : -30;
        ViewInput::drag(canvas->viewport(), handle, handle + QPoint(by, 2), Qt::ShiftModifier);
    } else if (tool == QLatin1String("corners")) {
        selectOnly({main});
        RoundCornersOperations::roundCornersSelected(*canvas);
    } else if (tool == QLatin1String("background")) {
        selectOnly({main});
        canvas->tools().bgRemove().activateBgRemove();
        // The point is in the grey border at half height. After the crop in the longest chain,
        // which takes 15 columns off the left, about 25 grey columns remain, so x 3.5 still hits
        // the background.
        const QPoint at = canvas->mapFromScene(main->mapToScene(QPointF(3.5, box.height() / 2)));
        ViewInput::mouse(canvas->viewport(), QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton);
        ViewInput::mouse(canvas->viewport(), QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
        // A release event names the button that went up and lists those still held, hence the left
        // button followed by none.
        ViewInput::mouse(canvas->viewport(), QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
    } else if (tool == QLatin1String("erase")) {
        selectOnly({main});
        canvas->tools().erase().activateMode();
        const QPointF centre = box.center();
        // The stroke crosses the middle of the picture, where the coloured field is. A background
        // removed earlier in the chain therefore leaves something here to erase.
        dragScene(centre - QPointF(30, 0), centre + QPointF(30, 10));
        canvas->tools().erase().deactivateMode();
    }
    QCOMPARE(canvas->interactionMode(), int(ImageCanvas::None));
    // Exactly one step per edit is what lets the test match one undo to one recorded stage. An
    // unknown tool name takes no branch above and fails here.
    QCOMPARE(canvas->undoStack()->index(), before + 1);
    QVERIFY2(main->tiers().displayImage != pixelsBefore, qPrintable(tool));
}

// Saves the board where it was last saved and opens the file on a canvas of
// its own: each picture there has exactly the expected pixels.
void tst_UndoAfterSave::saveAndCompare(const QString &path, const QHash<QUuid, Picture> &expected,
                                       const QString &stage)
{
    QVERIFY2(TvxFormat::save(path, canvas, {}, nullptr), qPrintable(stage));
    // A separate canvas has nothing but what the file gives it, so pictures still in memory on the
    // board cannot hide a wrong save.
    ImageCanvas reader;
    QVERIFY(TvxFormat::load(path, &reader, {}));
    const QHash<QUuid, Picture> stored = picturesOf(reader.scene());
    // Equal counts, together with every expected uuid being found below, mean that the file holds
    // no additional picture.
    QCOMPARE(stored.size(), expected.size());
    for (auto it = expected.constBegin(); it != expected.constEnd(); ++it) {
        QVERIFY2(stored.contains(it.key()), qPrintable(stage));
        // value() returns a temporary; binding the reference to its member keeps the whole
        // temporary alive until the end of the loop body.
        const QImage &shown = stored.value(it.key()).pixels;
        QVERIFY2(shown.size() == it.value().pixels.size(),
                 qPrintable(QStringLiteral("%1: stored %2x%3, shown %4x%5")
                                .arg(stage)
                                .arg(shown.width())
                                .arg(shown.height())
                                .arg(it.value().pixels.width())
                                .arg(it.value().pixels.height())));
        QVERIFY2(samePixels(shown, it.value().pixels), qPrintable(stage + QStringLiteral(": other pixels stored")));
    }
}

void tst_UndoAfterSave::everySaveHoldsWhatTheBoardShows_data()
{
    QTest::addColumn<QStringList>("tools");
    // "read": from a board file read at once; "opened": from one opened
    // progressively; "new": new to the board, without file bytes.
    QTest::addColumn<QString>("origin");
    // Seven single tools, four pairs and two chains of three; with three origins each this makes
    // 39 rows.
    const QList<QStringList> chains = {
        {QStringLiteral("crop")},
        {QStringLiteral("multi-crop")},
        {QStringLiteral("extend")},
        {QStringLiteral("trim")},
        {QStringLiteral("corners")},
        {QStringLiteral("background")},
        {QStringLiteral("erase")},
        {QStringLiteral("crop"), QStringLiteral("crop")},
        {QStringLiteral("extend"), QStringLiteral("trim")},
        {QStringLiteral("multi-crop"), QStringLiteral("corners")},
        {QStringLiteral("background"), QStringLiteral("erase")},
        {QStringLiteral("crop"), QStringLiteral("corners"), QStringLiteral("background")},
        {QStringLiteral("erase"), QStringLiteral("extend"), QStringLiteral("crop")},
    };
    for (const char *origin : {"read", "opened", "new"}) {
        for (const QStringList &chain : chains)
            QTest::addRow("%s, %s", origin, qPrintable(chain.join(QStringLiteral(" + "))))
                << chain << QString::fromLatin1(origin);
    }
}

// Edits, one save, then each undo saved and reopened, then each redo the
// same way. A picture undone to its loaded state is stored as its file.
void tst_UndoAfterSave::everySaveHoldsWhatTheBoardShows()
{
    QFETCH(QStringList, tools);
    QFETCH(QString, origin);
    const bool loaded = origin != QLatin1String("new");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("board.tvx"));
    const QImage original = framedField(400, 300, 0);
    main = addPicture(original, {-420, -150}, loaded);
    other = addPicture(framedField(200, 160, 90), {40, -150}, loaded);
    // Empty for a picture that is new to the board; the checks that use it are skipped for that
    // origin.
    const QByteArray originalBytes = main->tiers().cachedImageData;
    if (loaded) {
        const QUuid mainUuid = main->uuid;
        const QUuid otherUuid = other->uuid;
        QVERIFY(TvxFormat::save(path, canvas, {}, nullptr));
        if (origin == QLatin1String("opened")) {
            QVERIFY(TvxFormat::loadProgressive(path, canvas));
            // The progressive load goes on after the call returns, so the items are looked up once
            // its session has ended.
            QTRY_VERIFY_WITH_TIMEOUT(!canvas->activeLoadSession(), TestSupport::deadline(10000));
        } else {
            QVERIFY(TvxFormat::load(path, canvas, {}));
        }
        main = byUuid(mainUuid);
        other = byUuid(otherUuid);
        QVERIFY(main && other);
        // The byte check after the last undo means something only if saving and loading kept the
        // bytes to begin with.
        QCOMPARE(main->tiers().cachedImageData, originalBytes);
    }

    // stages[0] is the board before any edit and stages[i] the board after i tools, so there is
    // one entry more than there are tools.
    QList<QHash<QUuid, Picture>> stages{picturesOf(canvas->scene())};
    for (const QString &tool : std::as_const(tools)) {
        apply(tool);
        // A failed check inside a helper returns from the helper alone, so the caller has to ask
        // and stop by itself.
        if (QTest::currentTestFailed())
            return;
        stages << picturesOf(canvas->scene());
    }
    saveAndCompare(path, stages.back(), QStringLiteral("after the edits"));
    // With two tools i runs 1, 0: the first undo must give stages[1], the second stages[0].
    for (qsizetype i = tools.size() - 1; i >= 0; --i) {
        canvas->performUndo();
        // Checks the size on the board itself first, which tells a wrong undo from a wrong save.
        QCOMPARE(byUuid(main->uuid)->tiers().sourceSize, stages[i].value(main->uuid).pixels.size());
        saveAndCompare(path, stages[i], QStringLiteral("undone to step %1").arg(i));
        if (QTest::currentTestFailed())
            return;
    }
    if (loaded) {
        // Back as it was loaded: the file's own bytes, not a re-encoding.
        ImageCanvas reader;
        QVERIFY(TvxFormat::load(path, &reader, {}));
        QCOMPARE(picturesOf(reader.scene()).value(main->uuid).bytes, originalBytes);
    }
    // The redo steps have to survive the saves made between the undos. The last round ends at the
    // state that was saved first.
    for (qsizetype i = 1; i <= tools.size(); ++i) {
        canvas->performRedo();
        saveAndCompare(path, stages[i], QStringLiteral("redone to step %1").arg(i));
        if (QTest::currentTestFailed())
            return;
    }
}

// Separation edits no pixels: it takes the picture off the board and puts
// its parts on. Undone after a save, the picture is stored again, whole.
void tst_UndoAfterSave::undoneSeparationIsSaved()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("board.tvx"));
    main = addPicture(twoBlobs(), {-100, -50}, true);
    QVERIFY(TvxFormat::save(path, canvas, {}, nullptr));
    QVERIFY(TvxFormat::load(path, canvas, {}));
    const QHash<QUuid, Picture> before = picturesOf(canvas->scene());
    QCOMPARE(before.size(), 1);
    selectOnly({pixelPicture(canvas->scene()->items().front())});
    SeparateMergeOperations::separateSelectedImages(*canvas);
    // The parts may arrive after the call has returned, so the test waits for the undo step before
    // it records them.
    TRY_COMPARE(canvas->undoStack()->index(), 1);
    const QHash<QUuid, Picture> parts = picturesOf(canvas->scene());
    QCOMPARE(parts.size(), 2);
    // Two expected uuids and a count of two leave no place in the file for a third picture.
    saveAndCompare(path, parts, QStringLiteral("separated"));
    canvas->performUndo();
    saveAndCompare(path, before, QStringLiteral("undone"));
    canvas->performRedo();
    saveAndCompare(path, parts, QStringLiteral("redone"));
}

// An animation cropped frame by frame twice, saved, both crops undone and
// saved again: the file holds the whole frames, and the redone crops again.
void tst_UndoAfterSave::undoneAnimationCropsAreSaved()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("board.tvx"));
    QList<QImage> frames;
    for (int i = 0; i < 3; ++i)
        frames << framedField(160, 120, i * 40);
    auto *animation = new AnimatedImageItem(AnimatedImageItem::encodeFrames(frames, {50, 60, 70}));
    animation->setPos(-80, -60);
    canvas->addItemToScene(animation);
    const QUuid uuid = animation->uuid;
    QVERIFY(TvxFormat::save(path, canvas, {}, nullptr));
    QVERIFY(TvxFormat::load(path, canvas, {}));
    animation = dynamic_cast<AnimatedImageItem *>(byUuid(uuid));
    QVERIFY(animation);

    // Gives the size of the first frame if the stored animation has three frames. Each failure
    // gives an invalid QSize, which equals no real frame size, so the comparison at the caller
    // fails.
    const auto storedFrameSize = [&] {
        ImageCanvas reader;
        if (!TvxFormat::load(path, &reader, {}))
            return QSize();
        for (QGraphicsItem *candidate : reader.scene()->items()) {
            if (auto *stored = dynamic_cast<AnimatedImageItem *>(candidate))
                return stored->frameImages().size() == 3 ? stored->frameImages().front().size() : QSize();
        }
        return QSize();
    };
    // sizes[i] is the frame size after i crops, starting with 160 by 120.
    QList<QSize> sizes{animation->frameImages().front().size()};
    for (int i = 0; i < 2; ++i) {
        selectOnly({animation});
        canvas->tools().crop().enterCropMode();
        const QRectF box = animation->sceneBoundingRect();
        // Each drag takes 10 + 20 columns and 8 + 12 rows: 160 by 120 becomes 130 by 100, then 100
        // by 80.
        dragScene(box.topLeft() + QPointF(10, 8), box.bottomRight() - QPointF(20, 12));
        QCOMPARE(canvas->undoStack()->index(), i + 1);
        sizes << animation->frameImages().front().size();
    }
    QCOMPARE(sizes.back(), QSize(100, 80));
    QVERIFY(TvxFormat::save(path, canvas, {}, nullptr));
    QCOMPARE(storedFrameSize(), sizes[2]);
    // The first round expects the frames after one crop, the second the whole frames.
    for (int i = 1; i >= 0; --i) {
        canvas->performUndo();
        QVERIFY(TvxFormat::save(path, canvas, {}, nullptr));
        QCOMPARE(storedFrameSize(), sizes[i]);
    }
    for (int i = 1; i <= 2; ++i) {
        canvas->performRedo();
        QVERIFY(TvxFormat::save(path, canvas, {}, nullptr));
        QCOMPARE(storedFrameSize(), sizes[i]);
    }
}

TAVOLIX_TEST_MAIN(tst_UndoAfterSave)
#include "tst_undoaftersave.moc"
