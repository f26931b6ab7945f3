// Crop mode on the canvas's own board: the held key, the mouse, Return,
// Enter and Escape; the single road for a lone animation and the multi road
// for everything else; shapes with each answer to the question; snapping;
// what is selected afterwards; the undo step (or none); and what a saved
// board keeps of a crop and of its undo.
#include "common/boardsnapshot.h"
#include "common/testmain.h"
#include "common/trywait.h"

#include "board/tvxformat.h"
#include "canvas/imagecanvas.h"
#include "canvas/tools/canvastools.h"
#include "canvas/tools/croptool.h"
#include "edit/cropanimatedcommand.h"
#include "edit/cropcontroller.h"
#include "edit/cropvectordialog.h"
#include "edit/memoryawareundocommand.h"
#include "edit/multicropcommand.h"
#include "edit/smartguides.h"
#include "items/animatedimageitem.h"
#include "items/groupitem.h"
#include "items/movableimageitem.h"
#include "settings/canvaskeys.h"
#include "text/movabletextitem.h"

#include <QBuffer>
#include <QCheckBox>
#include <QGraphicsScene>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QUndoStack>

namespace {

// Gives each quarter its own colour, so one pixel read after a crop tells which part of the source
// was kept. For 100 by 60, red covers x 0 to 49 and y 0 to 29, and yellow starts at (50, 30).
QImage quadrants(int w, int h)
{
    // A new QImage holds undefined pixels, so the four rectangles must cover it fully. The right
    // and lower ones take w - w / 2 and h - h / 2, which leaves no gap when a side is odd.
    QImage image(w, h, QImage::Format_RGBA8888);
    QPainter painter(&image);
    painter.fillRect(0, 0, w / 2, h / 2, Qt::red);
    painter.fillRect(w / 2, 0, w - w / 2, h / 2, Qt::green);
    painter.fillRect(0, h / 2, w / 2, h - h / 2, Qt::blue);
    painter.fillRect(w / 2, h / 2, w - w / 2, h - h / 2, Qt::yellow);
    return image;
}

// Pixels no two levels of which look alike.
QImage noise(int w, int h)
{
    QImage image(w, h, QImage::Format_RGBA8888);
    // The fixed seed yields the same pixels on each run, so a failing comparison can be repeated.
    QRandomGenerator rng(48);
    for (int y = 0; y < h; ++y) {
        // Pixels are written as whole 32-bit words. Or-ing in the high byte makes each one opaque,
        // as that byte is the alpha of RGBA8888 on a little-endian machine.
        auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < w; ++x)
            line[x] = rng.generate() | 0xff000000u;
    }
    return image;
}

// The finest level of the full chain no longer than 2048 px on either side.
QImage levelWithin2048(const MovableImageItem *item)
{
    // Relies on the chain running from the finest level down, so the first one that fits is the
    // answer. For 6000 by 2000 the levels halve to 3000 by 1000 and then 1500 by 500, which is
    // returned.
    for (const QImage &level : item->tiers().mipChain) {
        if (level.width() <= 2048 && level.height() <= 2048)
            return level;
    }
    // A chain with no level that small, or an empty chain, gives a null image.
    return {};
}

// The bytes of that level and the levels below it: a stand-in as a step keeps it.
qint64 standInBytes(const MovableImageItem *item)
{
    qint64 bytes = 0;
    // Once set, this stays set: the first level that fits switches the counting on, and each
    // smaller level after it is added as well.
    bool from = false;
    for (const QImage &level : item->tiers().mipChain) {
        from = from || (level.width() <= 2048 && level.height() <= 2048);
        if (from)
            bytes += level.sizeInBytes();
    }
    return bytes;
}

// Gives the bytes an image file would have. The tests hand them to an item as the file it came
// from, and later compare them byte for byte.
QByteArray encoded(const QImage &image, const char *format)
{
    // The buffer writes straight into this array, so the result is complete as soon as the image
    // has been saved.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// Stands for a drawn shape: it has no pixels of its own, reports itself as an annotation and
// paints plain red. Cropping it therefore has to turn it into a picture, which is what raises the
// convert or copy question.
class TestShape final : public MovableImageItem
{
public:
    explicit TestShape(QSizeF size)
        : MovableImageItem(WithoutPixels{}, nullptr)
        , size(size)
    {}
    QRectF boundingRect() const override { return QRectF(QPointF(0, 0), size); }
    bool isAnnotationItem() const override { return true; }
    void paintVectorContent(QPainter &painter) const override { painter.fillRect(boundingRect(), Qt::red); }

private:
    // Fixed at construction; the bounds and the painted area both come from it, so they can't
    // disagree.
    QSizeF size;
};

} // namespace

// Drives the crop tool through real key and mouse events on a canvas made anew for each test and
// each data row. The tests then read the results from the items, the undo stack and board
// snapshots, so the private helpers only build items and send input.
class tst_CropTool final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void holdKeyDragReleaseCutsAndUndoRestores();
    // Qt Test pairs a slot with the one of the same name ending in _data, and runs the slot once
    // for each row that one adds.
    void roads_data();
    void roads();
    void keysApplyAndCancel_data();
    void keysApplyAndCancel();
    void nothingToCropRecordsNothing();
    void lockedCanvasDoesNotEnter();
    void shapes_data();
    void shapes();
    void dontAskAgainIsRemembered();
    void itemLeavingDuringTheQuestionEndsTheCrop();
    void cornersSnap_data();
    void cornersSnap();
    void removedItemCancelsTheCrop();
    void coldPictureIsRestoredFirst();
    void cropAndUndoSavesTheOriginalBytes();
    void undoAndRedoShowTheLevelsTheyKept();
    void largeCropUndoAndRedoAreExact();
    void savedCropsComeBack_data();
    void savedCropsComeBack();

private:
    void makeCanvas();
    void key(QEvent::Type type, int code, bool repeat = false);
    void mouse(QEvent::Type type, QPointF scenePoint, Qt::MouseButton button, Qt::MouseButtons buttons,
               Qt::KeyboardModifiers mods = Qt::NoModifier);
    // With release set to false the button stays down and the crop stays open, so a test can end
    // it some other way or look at the rectangle first.
    void dragScene(QPointF from, QPointF to, bool release = true);
    void selectOnly(std::initializer_list<QGraphicsItem *> items);
    MovableImageItem *picture(QPointF pos, QSize size = {100, 60});
    AnimatedImageItem *animation(QPointF pos, int frames);
    CropTool &tool() const { return canvas->tools().crop(); }
    // Answers the next shapes question with a button, ticking the box first.
    void answerNextQuestion(const QString &button, bool dontAsk);

    // Owned by the test object: made in init(), replaced by makeCanvas() and deleted in cleanup().
    ImageCanvas *canvas = nullptr;
};

void tst_CropTool::initTestCase()
{
    CanvasKeys::registerAll();
}

void tst_CropTool::init()
{
    // Settings outlive a canvas, so a choice stored by one test would reach the next. They are
    // removed before the canvas is made, because it reads the crop setting when it starts.
    QSettings().remove(QStringLiteral("crop/vectorMode"));
    QSettings().remove(QStringLiteral("view/smartGuides"));
    makeCanvas();
}

void tst_CropTool::makeCanvas()
{
    // A test may call this again to get a board that has read changed settings, so the earlier
    // canvas goes first. On the first call the pointer is null and the delete does nothing.
    delete canvas;
    canvas = new ImageCanvas;
    canvas->setFrameShape(QFrame::NoFrame);
    canvas->resize(800, 600);
    canvas->show();
    QVERIFY(QTest::qWaitForWindowExposed(canvas, TestSupport::deadline(5000)));
    // Puts the scene's origin in the middle of the view, so at scale 1 about 400 units to each
    // side and 300 above and below are visible.
    canvas->centerOn(0, 0);
}

void tst_CropTool::cleanup()
{
    delete canvas;
    // The next makeCanvas() deletes whatever this points to, so it must not keep the old address.
    canvas = nullptr;
}

// Sends the event straight to the canvas and returns when it has been handled. Setting repeat
// marks it as an auto-repeat of a held key, which the crop tool must tell from a real press or
// release.
void tst_CropTool::key(QEvent::Type type, int code, bool repeat)
{
    QKeyEvent event(type, code, Qt::NoModifier, QString(), repeat);
    QApplication::sendEvent(canvas, &event);
}

void tst_CropTool::mouse(QEvent::Type type, QPointF scenePoint, Qt::MouseButton button, Qt::MouseButtons buttons,
                         Qt::KeyboardModifiers mods)
{
    QWidget *vp = canvas->viewport();
    // The view maps to whole pixels, so a fractional scene point reaches the tool rounded. At
    // scale 1, x 30.3 arrives as 30; a test that needs the exact rectangle must ask the controller
    // for it.
    const QPoint pos = canvas->mapFromScene(scenePoint);
    QMouseEvent event(type, QPointF(pos), QPointF(vp->mapToGlobal(pos)), button, buttons, mods);
    // Delivered directly to the viewport, so points beyond its visible 800 by 600 area arrive as
    // well. Several tests drag that far out.
    QApplication::sendEvent(vp, &event);
}

void tst_CropTool::dragScene(QPointF from, QPointF to, bool release)
{
    mouse(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    // Moves in four equal steps, the last exactly on the end point: from (10, 10) to (70, 40) they
    // are (25, 17.5), (40, 25), (55, 32.5) and (70, 40). As in Qt's own move events, no button is
    // the cause but the left one is held.
    for (int i = 1; i <= 4; ++i)
        mouse(QEvent::MouseMove, from + (to - from) * i / 4, Qt::NoButton, Qt::LeftButton);
    if (release)
        mouse(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
}

void tst_CropTool::selectOnly(std::initializer_list<QGraphicsItem *> items)
{
    canvas->scene()->clearSelection();
    for (QGraphicsItem *item : items)
        item->setSelected(true);
    // The selection was changed from code, so the transform box is brought up to date by hand.
    canvas->updateGizmo();
}

MovableImageItem *tst_CropTool::picture(QPointF pos, QSize size)
{
    auto *item = new MovableImageItem(quadrants(size.width(), size.height()));
    item->setPos(pos);
    canvas->addItemToScene(item);
    return item;
}

// Builds frames of 80 by 40 that differ in one corner pixel and in their delay, so lost or swapped
// frames can be told apart. The hue grows by 30 a frame and must stay below 360, so 12 frames,
// ending at 330, are the most it can make.
AnimatedImageItem *tst_CropTool::animation(QPointF pos, int frames)
{
    QList<QImage> images;
    QList<int> delays;
    for (int i = 0; i < frames; ++i) {
        QImage frame = quadrants(80, 40);
        frame.setPixelColor(0, 0, QColor::fromHsv(i * 30, 255, 255));
        images << frame;
        delays << 40 + i;
    }
    auto *item = new AnimatedImageItem(AnimatedImageItem::encodeFrames(images, delays));
    item->setPos(pos);
    canvas->addItemToScene(item);
    return item;
}

// Must be called before the drag that raises the question. The dialog is modal and holds up the
// drag's release until it closes, so the answer has to come from a timer that fires inside the
// dialog's own event loop.
void tst_CropTool::answerNextQuestion(const QString &button, bool dontAsk)
{
    QTimer::singleShot(0, this, [button, dontAsk] {
        // Looked up when the timer fires, as the dialog doesn't exist yet when the answer is
        // scheduled. If no question came up, the check below fails.
        auto *dialog = qobject_cast<CropVectorDialog *>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        // Ticked before the button is clicked, because the click closes the dialog and its state
        // is read then.
        dialog->findChild<QCheckBox *>()->setChecked(dontAsk);
        if (button == QLatin1String("escape"))
            QTest::keyClick(dialog, Qt::Key_Escape);
        else
            dialog->findChild<QPushButton *>(button)->click();
    });
}

void tst_CropTool::holdKeyDragReleaseCutsAndUndoRestores()
{
    MovableImageItem *item = picture({0, 0});
    auto *text = new MovableTextItem(QStringLiteral("note"));
    canvas->addItemToScene(text);
    text->setPos(300, 300);
    selectOnly({item, text});
    const QList<Fixtures::ItemState> before = Fixtures::snapshot(canvas->scene());

    // Goes in by the key itself, not by calling the tool, so the whole path from the key press to
    // the crop mode is covered.
    key(QEvent::KeyPress, Qt::Key_C);
    QCOMPARE(canvas->interactionMode(), int(ImageCanvas::Crop));
    QVERIFY(canvas->scene()->selectedItems().isEmpty());
    QVERIFY(tool().controller().active());
    // The bounds are the picture's alone: the selected text can't be cropped and doesn't widen
    // them to (300, 300).
    QCOMPARE(canvas->cropShading().itemBounds, QRectF(0, 0, 100, 60));
    // X11 repeats a held key as release/press pairs: nothing happens.
    key(QEvent::KeyRelease, Qt::Key_C, true);
    key(QEvent::KeyPress, Qt::Key_C, true);
    QCOMPARE(canvas->interactionMode(), int(ImageCanvas::Crop));

    // The release at the end of the drag applies the crop at once, although C is still held.
    dragScene({10, 10}, {70, 40});
    QCOMPARE(canvas->interactionMode(), int(ImageCanvas::None));
    QVERIFY(!canvas->cropShading().active);
    // The rectangle is 60 by 30 with its corner at (10, 10). Pixel (5, 5) of the result is (15,
    // 15) of the source, in the red quarter, and (55, 25) is (65, 35), in the yellow one.
    QCOMPARE(item->tiers().sourceSize, QSize(60, 30));
    QCOMPARE(item->pos(), QPointF(10, 10));
    QCOMPARE(item->tiers().displayImage.pixelColor(5, 5), QColor(Qt::red));
    QCOMPARE(item->tiers().displayImage.pixelColor(55, 25), QColor(Qt::yellow));
    // Only the cropped item is selected, not the text selected before.
    QCOMPARE(canvas->scene()->selectedItems(), QList<QGraphicsItem *>{item});
    QCOMPARE(canvas->undoStack()->count(), 1);
    QCOMPARE(canvas->undoStack()->text(0), QStringLiteral("Crop"));
    QVERIFY(dynamic_cast<const MultiCropCommand *>(canvas->undoStack()->command(0)));
    key(QEvent::KeyRelease, Qt::Key_C); // the key let go later changes nothing
    QCOMPARE(canvas->undoStack()->count(), 1);
    const QList<Fixtures::ItemState> after = Fixtures::snapshot(canvas->scene());

    // Both directions are compared with whole board snapshots, so a change to some other item
    // would show too.
    canvas->performUndo();
    COMPARE_BOARD(Fixtures::snapshot(canvas->scene()), before);
    canvas->performRedo();
    COMPARE_BOARD(Fixtures::snapshot(canvas->scene()), after);
}

void tst_CropTool::roads_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("lone animation, frame by frame") << QStringLiteral("animation");
    QTest::newRow("flipped picture") << QStringLiteral("flipped");
    QTest::newRow("picture in a moved, rotated group") << QStringLiteral("group");
    QTest::newRow("picture and animation together") << QStringLiteral("both");
}

void tst_CropTool::roads()
{
    QFETCH(QString, kind);
    QList<QGraphicsItem *> selection;
    MovableImageItem *still = nullptr;
    AnimatedImageItem *animated = nullptr;
    // The animation is left out only of the flipped and group rows, and the still picture only of
    // the animation row, so "both" gets the two of them.
    if (kind != QLatin1String("flipped") && kind != QLatin1String("group")) {
        animated = animation({0, 0}, 12);
        selection << animated;
    }
    if (kind != QLatin1String("animation")) {
        still = picture({0, 100});
        selection << still;
    }
    if (kind == QLatin1String("flipped"))
        still->flippedH = true;
    if (kind == QLatin1String("group")) {
        auto *group = new GroupItem(canvas);
        canvas->addGroupToScene(group);
        // The picture joins while the group is still unmoved and unrotated, and the group is
        // turned afterwards. The picture is thus tilted by its parent, not by a rotation of its
        // own.
        group->addItem(still);
        group->setPos(20, -10);
        group->setRotation(10);
    }
    canvas->scene()->clearSelection();
    for (QGraphicsItem *item : selection)
        item->setSelected(true);
    const QList<Fixtures::ItemState> before = Fixtures::snapshot(canvas->scene());
    // Spans x 10 to 50 and y 5 to 155. It cuts the animation, which ends at y 40, to 40 by 35, and
    // also reaches the still picture that starts at y 100.
    const QRectF rect(10, 5, 40, 150);

    tool().enterCropMode();
    // Mode 0 is the road for an animation selected alone; any other selection here, even one with
    // an animation in it, takes mode 1.
    QCOMPARE(tool().controller().mode(), kind == QLatin1String("animation") ? 0 : 1);
    dragScene(rect.topLeft(), rect.bottomRight());
    QCOMPARE(canvas->undoStack()->count(), 1);
    const QUndoCommand *step = canvas->undoStack()->command(0);
    if (kind == QLatin1String("animation")) {
        QVERIFY(dynamic_cast<const CropAnimatedCommand *>(step));
        QCOMPARE(step->text(), QStringLiteral("Crop Animation"));
    } else {
        QVERIFY(dynamic_cast<const MultiCropCommand *>(step));
    }
    if (animated) {
        // Each frame must be cut, not just the one on show, and neither a frame nor its delay may
        // be lost.
        QCOMPARE(animated->frameImages().size(), 12);
        for (int i = 0; i < 12; ++i)
            QCOMPARE(animated->frameImages()[i].size(), QSize(40, 35));
        QCOMPARE(animated->frameDelays().size(), 12);
        QVERIFY(animated->isSelected());
    }
    if (still) {
        // The mirroring has moved into the new pixels. A flag left set would mirror the picture a
        // second time.
        QVERIFY(!still->flippedH && !still->flippedV);
        QVERIFY(still->isSelected());
        const QRectF shown = still->mapRectToScene(still->boundingRect());
        // The cut is made in whole pixels, so the result may be up to one unit larger than the
        // rectangle on each side.
        QVERIFY(shown.width() <= rect.width() + 1 && shown.height() <= rect.height() + 1);
        QVERIFY(std::abs(still->sceneTransform().m12()) < 1e-9); // upright on the board
    }
    if (kind == QLatin1String("flipped")) // the board's left half of a mirrored picture is its green side
        QCOMPARE(still->tiers().displayImage.pixelColor(5, 5), QColor(Qt::green));
    const QList<Fixtures::ItemState> after = Fixtures::snapshot(canvas->scene());

    // The second round starts from the state that redo left, so a step that works only once is
    // caught.
    for (int round = 0; round < 2; ++round) {
        canvas->performUndo();
        COMPARE_BOARD(Fixtures::snapshot(canvas->scene()), before);
        canvas->performRedo();
        COMPARE_BOARD(Fixtures::snapshot(canvas->scene()), after);
    }
}

void tst_CropTool::keysApplyAndCancel_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("applies");
    QTest::newRow("Return") << int(Qt::Key_Return) << true;
    QTest::newRow("Enter") << int(Qt::Key_Enter) << true;
    QTest::newRow("held C let go") << int(Qt::Key_C) << true;
    QTest::newRow("Escape") << int(Qt::Key_Escape) << false;
}

void tst_CropTool::keysApplyAndCancel()
{
    QFETCH(int, code);
    QFETCH(bool, applies);
    MovableImageItem *item = picture({0, 0});
    selectOnly({item});
    // Letting go of C ends only a mode that the held key began, so this row enters by the key. The
    // others enter by the action, with no key down.
    if (code == Qt::Key_C)
        key(QEvent::KeyPress, Qt::Key_C);
    else
        tool().enterCropModeAction();
    QCOMPARE(canvas->interactionMode(), int(ImageCanvas::Crop));
    // The button stays down, so it is the key and not the mouse release that ends the crop. The
    // rectangle is 40 by 40, the size expected when it applies.
    dragScene({20, 10}, {60, 50}, false);
    if (code == Qt::Key_C)
        key(QEvent::KeyRelease, Qt::Key_C);
    else
        key(QEvent::KeyPress, code);
    // A held key's release is taken only after the short grace in which X11
    // would follow an auto-repeat's release with its press.
    TRY_COMPARE(canvas->interactionMode(), int(ImageCanvas::None));
    QCOMPARE(item->tiers().sourceSize, applies ? QSize(40, 40) : QSize(100, 60));
    QCOMPARE(canvas->undoStack()->count(), applies ? 1 : 0);
    // The button let go afterwards is an ordinary release.
    mouse(QEvent::MouseButtonRelease, {60, 50}, Qt::LeftButton, Qt::NoButton);
    QCOMPARE(canvas->undoStack()->count(), applies ? 1 : 0);
}

void tst_CropTool::nothingToCropRecordsNothing()
{
    MovableImageItem *item = picture({0, 0});
    selectOnly({item});
    // Beside the picture: a valid rectangle that cuts nothing.
    tool().enterCropMode();
    // The picture ends at (100, 60), so nothing of it is met. The mode still ends, but no empty
    // step may reach the undo stack.
    dragScene({200, 200}, {260, 260});
    QCOMPARE(canvas->interactionMode(), int(ImageCanvas::None));
    QCOMPARE(canvas->undoStack()->count(), 0);
    QCOMPARE(item->tiers().sourceSize, QSize(100, 60));
    // Too small to be a rectangle.
    selectOnly({item});
    // Entered anew, as the first attempt has already left the mode.
    tool().enterCropMode();
    dragScene({10, 10}, {11, 11});
    QCOMPARE(canvas->undoStack()->count(), 0);
    QCOMPARE(canvas->interactionMode(), int(ImageCanvas::None));
    // Nothing croppable selected: no mode at all.
    auto *text = new MovableTextItem(QStringLiteral("note"));
    canvas->addItemToScene(text);
    selectOnly({text});
    tool().enterCropMode();
    QCOMPARE(canvas->interactionMode(), int(ImageCanvas::None));
}

void tst_CropTool::lockedCanvasDoesNotEnter()
{
    MovableImageItem *item = picture({0, 0});
    selectOnly({item});
    canvas->toggleCanvasLockAction();
    key(QEvent::KeyPress, Qt::Key_C);
    QCOMPARE(canvas->interactionMode(), int(ImageCanvas::None));
    // The action is a toggle: this second call unlocks the canvas again for the next part.
    canvas->toggleCanvasLockAction();
    // Locked while the crop runs: the apply cancels instead.
    selectOnly({item});
    tool().enterCropMode();
    dragScene({10, 10}, {50, 50}, false);
    canvas->toggleCanvasLockAction(); // leaves every tool mode
    QCOMPARE(canvas->interactionMode(), int(ImageCanvas::None));
    // The drawn rectangle was valid, so an unchanged size shows that the lock dropped the crop and
    // did not apply it.
    QCOMPARE(item->tiers().sourceSize, QSize(100, 60));
    QCOMPARE(canvas->undoStack()->count(), 0);
}

void tst_CropTool::shapes_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("answer"); // the dialog's button, or empty when no question comes
    QTest::addColumn<bool>("applied");
    // True when the original shape stays on the board, hidden, beside its pixel copy; false when
    // it is replaced, or when nothing was cropped.
    QTest::addColumn<bool>("kept");
    QTest::newRow("setting convert") << "convert" << QString() << true << false;
    QTest::newRow("setting copy") << "copy" << QString() << true << true;
    QTest::newRow("asked: convert") << "ask" << "convert" << true << false;
    QTest::newRow("asked: pixel copy") << "ask" << "copy" << true << true;
    QTest::newRow("asked: cancel") << "ask" << "cancel" << false << false;
    QTest::newRow("asked: Escape") << "ask" << "escape" << false << false;
    // Setting names are matched with regard to case, so "Convert" is not "convert" and counts as
    // no choice made.
    QTest::newRow("unknown setting asks") << "Convert" << "convert" << true << false;
}

void tst_CropTool::shapes()
{
    QFETCH(QString, setting);
    QFETCH(QString, answer);
    QFETCH(bool, applied);
    QFETCH(bool, kept);
    QSettings().setValue(QStringLiteral("crop/vectorMode"), setting);
    makeCanvas(); // the board reads the setting when it starts

    auto *shape = new TestShape(QSizeF(100, 80));
    canvas->addItemToScene(shape);
    auto *group = new GroupItem(canvas);
    canvas->addGroupToScene(group);
    group->addItem(shape);
    // Set after the shape has joined the group, so that 4 is the value it holds when cropped and
    // which its replacement has to take over.
    shape->setZValue(4);
    MovableImageItem *still = picture({150, 0});
    selectOnly({shape, still});
    const QList<Fixtures::ItemState> before = Fixtures::snapshot(canvas->scene());

    // Scheduled only for rows that expect a question. An unexpected one would leave the dialog
    // open with nobody to answer it.
    if (!answer.isEmpty())
        answerNextQuestion(answer, false);
    tool().enterCropMode();
    // The rectangle runs from x 50 to 200 and y 20 to 50. It keeps the shape's right half, x 50 to
    // 100, and the picture's left half, x 150 to 200, each 50 by 30.
    dragScene({50, 20}, {200, 50});
    QCOMPARE(canvas->interactionMode(), int(ImageCanvas::None));
    QCOMPARE(canvas->undoStack()->count(), applied ? 1 : 0);
    if (!applied) {
        // Cancelling drops the whole crop, so the still picture, which needed no question, must
        // stay uncut as well.
        COMPARE_BOARD(Fixtures::snapshot(canvas->scene()), before);
        return;
    }
    // Converting takes the shape off the board; making a copy leaves it there but hidden.
    QCOMPARE(shape->scene() != nullptr, kept);
    if (kept)
        QVERIFY(!shape->isVisible());
    const QList<QGraphicsItem *> selected = canvas->scene()->selectedItems();
    QCOMPARE(selected.size(), 2);
    MovableImageItem *copy = nullptr;
    // The selection is the picture and the new item, in no given order, so the new one is found as
    // the one that isn't the picture.
    for (QGraphicsItem *item : selected) {
        if (item != still)
            copy = qgraphicsitem_cast<MovableImageItem *>(item);
    }
    QVERIFY(copy && copy->hasPixels());
    // The copy takes the shape's place: the same group and the same stacking value, so it doesn't
    // jump above or below its neighbours.
    QCOMPARE(copy->parentItem(), group);
    QCOMPARE(copy->zValue(), 4.0);
    const QRectF shown = copy->mapRectToScene(copy->boundingRect());
    // The left edge must match exactly, while the width may be off by less than a unit, since the
    // shape is drawn into whole pixels.
    QVERIFY(std::abs(shown.left() - 50) < 1e-6 && std::abs(shown.width() - 50) < 1.0);
    QCOMPARE(copy->tiers().displayImage.pixelColor(2, 2), QColor(Qt::red));
    QCOMPARE(still->tiers().sourceSize, QSize(50, 30));
    const QList<Fixtures::ItemState> after = Fixtures::snapshot(canvas->scene());

    canvas->performUndo();
    COMPARE_BOARD(Fixtures::snapshot(canvas->scene()), before);
    // Even after a conversion, which took the shape off the board, undo must give back the same
    // object inside its group.
    QCOMPARE(shape->parentItem(), group);
    canvas->performRedo();
    COMPARE_BOARD(Fixtures::snapshot(canvas->scene()), after);
    // Nothing was remembered.
    QCOMPARE(QSettings().value(QStringLiteral("crop/vectorMode")).toString(), setting);
}

void tst_CropTool::dontAskAgainIsRemembered()
{
    auto *shape = new TestShape(QSizeF(100, 80));
    canvas->addItemToScene(shape);
    // A second shape is needed because the first is hidden once it has been cropped to a pixel
    // copy.
    auto *stroke = new TestShape(QSizeF(100, 80));
    stroke->setPos(0, 200);
    canvas->addItemToScene(stroke);

    // Cancel with the box ticked remembers nothing.
    selectOnly({shape});
    answerNextQuestion(QStringLiteral("cancel"), true);
    tool().enterCropMode();
    dragScene({10, 10}, {50, 50});
    QCOMPARE(canvas->undoStack()->count(), 0);
    QVERIFY(!QSettings().contains(QStringLiteral("crop/vectorMode")));

    selectOnly({shape});
    answerNextQuestion(QStringLiteral("copy"), true);
    tool().enterCropMode();
    dragScene({10, 10}, {50, 50});
    QCOMPARE(canvas->undoStack()->count(), 1);
    QCOMPARE(QSettings().value(QStringLiteral("crop/vectorMode")).toString(), QStringLiteral("copy"));
    // The running tool must take up the choice as well; writing the setting alone would reach only
    // a canvas made later.
    QCOMPARE(tool().vectorMode(), int(CropVectorDialog::MakePixelCopy));

    // The next crop asks no more (no answer is scheduled: a question would hang).
    selectOnly({stroke});
    tool().enterCropMode();
    dragScene({10, 210}, {50, 250});
    QCOMPARE(canvas->undoStack()->count(), 2);
    QVERIFY(stroke->scene() && !stroke->isVisible());

    // A stroke met in a strip thinner than 2 units: no question, no step.
    canvas->performUndo();
    selectOnly({stroke});
    tool().setVectorMode(CropVectorDialog::Cancel);
    tool().enterCropMode();
    // The shape starts at y 200 and the rectangle ends at 201, so only about one unit of it lies
    // inside.
    dragScene({-50, 198.5}, {50, 201});
    // The undo above left the index at 1 and the count at 2. A new step would replace the undone
    // one and keep the count at 2, so only the index shows whether one was added.
    QCOMPARE(canvas->undoStack()->index(), 1);
    QVERIFY(stroke->isVisible());
}

void tst_CropTool::itemLeavingDuringTheQuestionEndsTheCrop()
{
    auto *shape = new TestShape(QSizeF(100, 80));
    canvas->addItemToScene(shape);
    MovableImageItem *still = picture({20, 20});
    selectOnly({shape, still});
    // The usual answer helper won't do here: the picture has to leave the board while the dialog
    // is open, before the button is clicked.
    QTimer::singleShot(0, this, [this, still] {
        canvas->removeItemFromScene(still);
        auto *dialog = qobject_cast<CropVectorDialog *>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        dialog->findChild<QPushButton *>(QStringLiteral("convert"))->click();
    });
    tool().enterCropMode();
    dragScene({10, 10}, {60, 60});
    QCOMPARE(canvas->interactionMode(), int(ImageCanvas::None));
    QCOMPARE(canvas->undoStack()->count(), 0);
    // The answer was "convert", yet the shape stays, because the crop ended as a whole when one of
    // its items was gone.
    QCOMPARE(shape->scene(), canvas->scene());
    QCOMPARE(still->tiers().sourceSize, QSize(100, 60));
    // Removing the item from the scene left it alive, so the canvas no longer deletes it and the
    // test must.
    delete still;
}

void tst_CropTool::cornersSnap_data()
{
    QTest::addColumn<bool>("guides");
    QTest::addColumn<bool>("shift");
    // Distance from the picture's corner in screen pixels, on both axes; the test turns it into
    // scene units.
    QTest::addColumn<double>("screenOffset");
    QTest::addColumn<bool>("snaps");
    QTest::newRow("guides off, no Shift") << false << false << 5.0 << false;
    QTest::newRow("guides off, Shift") << false << true << 5.0 << true;
    QTest::newRow("guides on") << true << false << 5.0 << true;
    QTest::newRow("guides on, beyond 8 px") << true << false << 12.0 << false;
}

// Either guides switched on or Shift held is enough to snap, but only within 8 screen pixels,
// whatever the zoom.
void tst_CropTool::cornersSnap()
{
    QFETCH(bool, guides);
    QFETCH(bool, shift);
    QFETCH(double, screenOffset);
    QFETCH(bool, snaps);
    canvas->scale(2, 2); // 8 screen pixels are 4 scene units
    canvas->centerOn(0, 0);
    canvas->setSmartGuidesEnabled(guides);
    MovableImageItem *item = picture({0, 0});
    selectOnly({item});
    tool().enterCropMode();
    const QPointF corner(100, 60);
    // At scale 2, 5 pixels are 2.5 scene units, inside the limit of 4, and 12 pixels are 6,
    // outside it.
    const double offset = screenOffset / 2;
    const QPointF snapped = tool().cropSnapPoint(corner + QPointF(-offset, -offset), shift);
    if (snaps)
        QCOMPARE(snapped, corner);
    else
        QCOMPARE(snapped, corner + QPointF(-offset, -offset));
    // The snapping was asked for without a drag, so the mode is still on and is left here without
    // a crop.
    tool().cancelCrop();
}

void tst_CropTool::removedItemCancelsTheCrop()
{
    MovableImageItem *a = picture({0, 0});
    MovableImageItem *b = picture({200, 0});
    selectOnly({a, b});
    tool().enterCropMode();
    dragScene({10, 10}, {50, 50}, false);
    // Taken off the board before it is deleted. The removal alone has to cancel the crop, or the
    // controller would go on holding a pointer to a dead item.
    canvas->removeItemFromScene(b);
    delete b;
    QCOMPARE(canvas->interactionMode(), int(ImageCanvas::None));
    QVERIFY(!tool().controller().active());
    // The button let go after the cancel must not apply the old rectangle to the picture that is
    // left.
    mouse(QEvent::MouseButtonRelease, {50, 50}, Qt::LeftButton, Qt::NoButton);
    QCOMPARE(a->tiers().sourceSize, QSize(100, 60));
    QCOMPARE(canvas->undoStack()->count(), 0);
}

// A picture whose pixels were dropped to save memory gets them back, from a
// worker, before they are cut; undo then gives back the file's bytes it was
// restored from.
void tst_CropTool::coldPictureIsRestoredFirst()
{
    const QImage full = quadrants(1200, 800);
    // PNG loses nothing, so the pixels decoded again later must equal the source exactly.
    const QByteArray png = encoded(full, "PNG");
    auto *item = new MovableImageItem(full);
    // These bytes are what the pixels are restored from, so they have to be set before the pixels
    // are dropped.
    item->setCachedImageData(png, QStringLiteral("png"));
    item->buildMipChain();
    canvas->addItemToScene(item);
    QVERIFY(item->dropToCold(2));
    QVERIFY(item->tiers().displayImage.isNull());

    selectOnly({item});
    tool().enterCropMode();
    dragScene({500, 300}, {700, 500});
    // The pixels come back from another thread, so the crop may land after the release has been
    // handled; hence the wait. The rectangle lies across the centre at (600, 400), so pixel (50,
    // 50) is source (550, 350), red, and (150, 150) is (650, 450), yellow.
    TRY_COMPARE(item->tiers().sourceSize, QSize(200, 200));
    QCOMPARE(item->tiers().displayImage.pixelColor(50, 50), QColor(Qt::red));
    QCOMPARE(item->tiers().displayImage.pixelColor(150, 150), QColor(Qt::yellow));
    canvas->performUndo();
    QCOMPARE(item->tiers().sourceSize, QSize(1200, 800));
    QCOMPARE(item->tiers().displayImage, full);
    QCOMPARE(item->tiers().cachedImageData, png);
}

// The picture looks as it did after crop + undo, and a save stores the
// original file, not a re-encoded copy of its pixels.
void tst_CropTool::cropAndUndoSavesTheOriginalBytes()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("board.tvx"));
    // JPEG loses detail, so encoding the pixels again can't be counted on to give these bytes.
    // Finding them in the saved board shows that the file itself was kept.
    const QByteArray jpeg = encoded(quadrants(100, 60), "JPG");
    QImage decoded = QImage::fromData(jpeg);
    auto *item = new MovableImageItem(decoded);
    item->setCachedImageData(jpeg, QStringLiteral("jpg"));
    canvas->addItemToScene(item);
    // Gives the board a saved state to return to: after this the item counts as unchanged, and it
    // must do so again after crop and undo.
    QVERIFY(TvxFormat::save(path, canvas, {}, nullptr));
    QVERIFY(!item->changedSinceSave());

    selectOnly({item});
    tool().enterCropMode();
    dragScene({10, 10}, {50, 50});
    QCOMPARE(item->tiers().sourceSize, QSize(40, 40));
    canvas->performUndo();
    QVERIFY(!item->changedSinceSave());
    QVERIFY(TvxFormat::save(path, canvas, {}, nullptr));
    // Saved once over the board that is already there and once to a new path, where nothing stored
    // earlier can be reused.
    const QString full = dir.filePath(QStringLiteral("full.tvx"));
    QVERIFY(TvxFormat::save(full, canvas, {}, nullptr));

    for (const QString &board : {path, full}) {
        // Emptied first, so that the one item found after loading can only come from the file.
        canvas->clearCanvas();
        QVERIFY(TvxFormat::load(board, canvas, {}));
        const QList<Fixtures::ItemState> loaded = Fixtures::snapshot(canvas->scene());
        QCOMPARE(loaded.size(), 1);
        auto *back = const_cast<MovableImageItem *>(loaded.front().item);
        QCOMPARE(back->tiers().cachedImageData, jpeg);
        QCOMPARE(back->tiers().sourceSize, QSize(100, 60));
    }
}

// A picture too large for its levels to be built at once shows a single
// reduced level while they are built in the background. Undo and redo of a
// crop show the level each side had, kept with the step, rather than one
// scaled from the full pixels on the spot; the pixels come back exactly, and
// the kept levels count in the step's cost.
void tst_CropTool::undoAndRedoShowTheLevelsTheyKept()
{
    const QImage source = noise(6000, 2000);
    auto *item = new MovableImageItem(source);
    // The 6000 by 2000 pixels cover 600 by 200 units, so one scene unit of the drag is 10 pixels.
    item->setScale(0.1);
    canvas->addItemToScene(item);
    const auto levelsBuilt = [item] { return item->tiers().mipChain.size() > 1; };
    TRY_VERIFY(levelsBuilt());
    // Taken before the crop, as this is the level the step should keep and undo should show.
    const QImage oldLevel = levelWithin2048(item);
    QCOMPARE(oldLevel.size(), QSize(1500, 500));
    const qint64 oldStandInBytes = standInBytes(item);

    selectOnly({item});
    tool().enterCropMode();
    // 560 by 160 units at 10 pixels a unit give 5600 by 1600.
    dragScene({20, 20}, {580, 180});
    QCOMPARE(item->tiers().sourceSize, QSize(5600, 1600));
    const QImage cropped = item->tiers().displayImage;
    QCOMPARE(canvas->undoStack()->count(), 1);
    const auto *step = dynamic_cast<const MultiCropCommand *>(canvas->undoStack()->command(0));
    QVERIFY(step);
    TRY_VERIFY(levelsBuilt());
    const QImage croppedLevel = levelWithin2048(item);
    // Halved twice, 5600 by 1600 becomes 2800 by 800 and then 1400 by 400, the first level within
    // 2048.
    QCOMPARE(croppedLevel.size(), QSize(1400, 400));
    const qint64 croppedStandInBytes = standInBytes(item);

    for (int round = 0; round < 2; ++round) {
        canvas->performUndo();
        // Checked right after the undo, before the event loop runs again, so this is the kept
        // level and not one the worker has built since.
        QCOMPARE(item->tiers().mipChain.size(), size_t(1));
        QCOMPARE(item->tiers().mipChain.front(), oldLevel);
        // The full chain has to be there before the redo, or a single level afterwards would prove
        // nothing.
        TRY_VERIFY(levelsBuilt());
        QCOMPARE(item->tiers().displayImage, source);
        QCOMPARE(levelWithin2048(item), oldLevel);

        canvas->performRedo();
        QCOMPARE(item->tiers().mipChain.size(), size_t(1));
        QCOMPARE(item->tiers().mipChain.front(), croppedLevel);
        TRY_VERIFY(levelsBuilt());
        QCOMPARE(item->tiers().displayImage, cropped);
    }

    const qint64 held = MemoryAwareUndoCommand::heldBytes(source) + MemoryAwareUndoCommand::heldBytes(cropped)
                        + oldStandInBytes + croppedStandInBytes;
    QCOMPARE(step->computeByteCost(), held);
}

// A large crop on a corner between pixels (painted, in bands, into room
// made while the rectangle was drawn) gives the pixels the controller
// computes for that rectangle; undo brings back the very picture and board,
// redo the very crop.
void tst_CropTool::largeCropUndoAndRedoAreExact()
{
    const QImage source = noise(2400, 1700);
    auto *item = new MovableImageItem(source);
    // The fractional position and the scale of 0.3 put the rectangle's corner between source
    // pixels, so the crop can't be a plain copy of rows.
    item->setPos(0.37, -0.21);
    item->setScale(0.3);
    canvas->addItemToScene(item);
    selectOnly({item});
    const QList<Fixtures::ItemState> before = Fixtures::snapshot(canvas->scene());

    tool().enterCropMode();
    // The room is there as soon as the mode is entered, before a rectangle exists.
    QVERIFY(tool().controller().hasRoomFor(item));
    // About 630 by 450 units, which at 0.3 units a pixel is roughly 2100 by 1500 pixels. The
    // button stays down so that the controller's rectangle can still be read.
    dragScene({30.3, 20.6}, {660.2, 470.7}, false);
    // Worked out from the controller's own rectangle, as the drag points were rounded to view
    // pixels. It has to come before the release, which cuts the item and ends the mode.
    const QImage expected = CropController::cropItem(item, tool().controller().cropRect()).newImage;
    // Guards the test itself: with a small result the road for large crops would not be tried.
    QVERIFY(expected.width() > 2000 && expected.height() > 1400);
    mouse(QEvent::MouseButtonRelease, {660.2, 470.7}, Qt::LeftButton, Qt::NoButton);
    QCOMPARE(canvas->undoStack()->count(), 1);
    QCOMPARE(item->tiers().displayImage, expected);
    const QList<Fixtures::ItemState> after = Fixtures::snapshot(canvas->scene());

    for (int round = 0; round < 2; ++round) {
        canvas->performUndo();
        QCOMPARE(item->tiers().displayImage, source);
        COMPARE_BOARD(Fixtures::snapshot(canvas->scene()), before);
        canvas->performRedo();
        QCOMPARE(item->tiers().displayImage, expected);
        COMPARE_BOARD(Fixtures::snapshot(canvas->scene()), after);
    }
}

void tst_CropTool::savedCropsComeBack_data()
{
    QTest::addColumn<bool>("animated");
    QTest::newRow("picture") << false;
    QTest::newRow("animation") << true;
}

void tst_CropTool::savedCropsComeBack()
{
    QFETCH(bool, animated);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("board.tvx"));
    MovableImageItem *item = animated ? static_cast<MovableImageItem *>(animation({0, 0}, 5)) : picture({0, 0});
    // Saves the uncropped board first, so the second save writes over a file that still holds the
    // old pixels. Loading must not bring those back.
    QVERIFY(TvxFormat::save(path, canvas, {}, nullptr));
    selectOnly({item});
    tool().enterCropMode();
    // 60 by 30 lies inside both the 100 by 60 picture and the 80 by 40 animation, so both rows
    // expect the same size and position.
    dragScene({10, 5}, {70, 35});
    QCOMPARE(item->tiers().sourceSize, QSize(60, 30));
    QList<QImage> frames;
    // Kept aside before the board is cleared, to compare with what the file gives back.
    if (animated)
        frames = static_cast<AnimatedImageItem *>(item)->frameImages();
    const QImage pixels = item->tiers().displayImage;
    QVERIFY(TvxFormat::save(path, canvas, {}, nullptr));

    canvas->clearCanvas();
    QVERIFY(TvxFormat::load(path, canvas, {}));
    const QList<Fixtures::ItemState> loaded = Fixtures::snapshot(canvas->scene());
    QCOMPARE(loaded.size(), 1);
    auto *back = const_cast<MovableImageItem *>(loaded.front().item);
    QCOMPARE(back->tiers().sourceSize, QSize(60, 30));
    QCOMPARE(back->pos(), QPointF(10, 5));
    if (animated) {
        // The cast gives null if the item came back as a still picture, so this also checks that
        // the animation kept its type.
        auto *backAnimated = qgraphicsitem_cast<AnimatedImageItem *>(back);
        QVERIFY(backAnimated);
        QCOMPARE(backAnimated->frameImages().size(), frames.size());
        // Both sides are brought to one pixel format, because decoded frames may be stored in
        // another and only the pixels matter here.
        for (qsizetype i = 0; i < frames.size(); ++i)
            QCOMPARE(backAnimated->frameImages()[i].convertToFormat(QImage::Format_RGBA8888),
                     frames[i].convertToFormat(QImage::Format_RGBA8888));
    } else {
        // A loaded picture may not have its pixels in memory yet, so they are fetched on the spot
        // before the comparison.
        if (back->tiers().displayImage.isNull())
            back->rehydrateNow();
        QCOMPARE(back->tiers().displayImage, pixels);
    }
}

TAVOLIX_TEST_MAIN(tst_CropTool)
#include "tst_croptool.moc"
