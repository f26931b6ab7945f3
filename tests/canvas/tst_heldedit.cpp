// Pixel edits of pictures whose pixels were dropped to save memory: crop,
// round corners, the eraser, background removal and a side grown or trimmed
// by its handle wait for the pixels to be restored on a worker (none is
// decoded on the GUI thread), show that the edit is coming, hold what the
// user does meanwhile and give it back after the edit; Escape, Undo, a
// window command, the picture leaving the board, the board being emptied or
// closed, and bytes that no longer decode each end the wait as the user
// would expect; and the board is used after the workers that restored it are
// gone. Copy and cut of such a picture need no pixels at all: they carry
// its kept bytes. The pixel work of round corners and background removal
// on a large picture waits for a worker under the same rules.
#include "common/testmain.h"
#include "common/threadends.h"
#include "common/trywait.h"
#include "common/restoregate.h"

#include "board/tvxformat.h"
#include "canvas/clipboardoperations.h"
#include "canvas/canvaskeyhandler.h"
#include "canvas/imagecanvas.h"
#include "canvas/roundcornersoperations.h"
#include "canvas/tools/bgremovetool.h"
#include "canvas/tools/canvastools.h"
#include "canvas/tools/croptool.h"
#include "canvas/tools/edgeextendtool.h"
#include "canvas/tools/erasetool.h"
#include "canvas/tools/heldedit.h"
#include "canvas/viewchrome.h"
#include "edit/bgremovecontroller.h"
#include "edit/roundcornerscontroller.h"
#include "imaging/sourcecache.h"
#include "items/movableimageitem.h"
#include "settings/actionids.h"
#include "settings/canvaskeys.h"
#include "settings/shortcutmanager.h"
#include "transfer/clipboardservice.h"

#include <QBuffer>
#include <QGraphicsScene>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QSettings>
#include <QTemporaryDir>
#include <QUndoStack>

#include <memory>
#include <optional>

using TestSupport::RestoreGate;

namespace {

// Regions of flat colour (for background removal) over grain that no two
// pixels share (so a misplaced cut or stroke shows).
QImage pattern(int w, int h)
{
    QImage image(w, h, QImage::Format_RGBA8888);
    QRandomGenerator rng(72);
    for (int y = 0; y < h; ++y) {
        auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < w; ++x)
            line[x] = rng.generate() | 0xff000000u;
    }
    QPainter painter(&image);
    painter.fillRect(0, 0, w / 3, h / 3, QColor(30, 200, 60));
    return image;
}

QByteArray pngOf(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

enum class Edit { Crop, RoundCorners, Erase, BackgroundRemoval, EdgeExtend };

// Keeps every thread of Qt's global pool busy until released, so that work
// handed to it waits: the board can be looked at, and used, meanwhile.
class PoolGate
{
public:
    PoolGate()
    {
        QThreadPool *pool = QThreadPool::globalInstance();
        threads = pool->maxThreadCount();
        for (int i = 0; i < threads; ++i) {
            pool->start([started = started, gate = gate] {
                started->release();
                gate->acquire();
            });
        }
        ok = started->tryAcquire(threads, TestSupport::deadline(30000));
    }
    ~PoolGate() { release(); }
    PoolGate(const PoolGate &) = delete;
    PoolGate &operator=(const PoolGate &) = delete;

    void release()
    {
        if (released)
            return;
        released = true;
        gate->release(threads);
    }

    bool ok = false;

private:
    std::shared_ptr<QSemaphore> started = std::make_shared<QSemaphore>(0);
    std::shared_ptr<QSemaphore> gate = std::make_shared<QSemaphore>(0);
    int threads = 0;
    bool released = false;
};

enum class Ending { KeysMeanwhile, Escape, WindowCommand, PictureGone };

} // namespace

class tst_HeldEdit final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void editsWaitForTheirPixels_data();
    void editsWaitForTheirPixels();
    void editsWaitingPastTheColdTimeDecodeNothingHere_data();
    void editsWaitingPastTheColdTimeDecodeNothingHere();
    void mergeWaitsForItsPictures();
    void inputMeanwhileFollowsTheEdit();
    void escapeCancelsTheWaitingEdit();
    void undoMeanwhileTakesTheEditBack_data();
    void undoMeanwhileTakesTheEditBack();
    void pictureLeavingTheBoardCancels_data();
    void pictureLeavingTheBoardCancels();
    void emptiedBoardDropsTheEdit();
    void windowCommandCancelsAnEditStillWaiting();
    void unreadableBytesCancelWithAWord();
    void boardClosedWhileThePixelsComeBack();
    void boardUsedAfterItsWorkersAreGone();
    void copyAndCutCarryTheKeptBytes_data();
    void copyAndCutCarryTheKeptBytes();
    void pixelWorkOfALargePictureOnAWorker_data();
    void pixelWorkOfALargePictureOnAWorker();

private:
    MovableImageItem *coldPicture(const QImage &full, const QByteArray &bytes);
    void key(QEvent::Type type, int code, Qt::KeyboardModifiers mods = Qt::NoModifier);
    void mouse(QEvent::Type type, QPointF scenePoint, Qt::MouseButton button, Qt::MouseButtons buttons,
               Qt::KeyboardModifiers mods = Qt::NoModifier);
    void dragScene(QPointF from, QPointF to);
    void selectOnly(MovableImageItem *item);
    // Starts the edit as the user does; the picture is at (0, 0), unscaled.
    void startEdit(Edit edit, MovableImageItem *item);
    // What the edit makes of the full pixels.
    QImage expectedAfter(Edit edit, const QImage &full) const;
    QString hintText() const;
    HeldEdit &held() const { return canvas->tools().heldEdit(); }
    // Waits until no restore runs or waits any more.
    void settleRestores();

    ImageCanvas *canvas = nullptr;
    QImage full;
    QByteArray png;
};

void tst_HeldEdit::initTestCase()
{
    CanvasKeys::registerAll();
    // Undo's key, as the window registers it with its menu row.
    ShortcutManager::instance()->registerAction(QLatin1String(ActionId::EditUndo), QStringLiteral("Edit"),
                                                QStringLiteral("Undo"), nullptr, {QKeySequence(QKeySequence::Undo)});
    full = pattern(1200, 800);
    png = pngOf(full);
}

void tst_HeldEdit::init()
{
    QSettings().remove(QStringLiteral("bgRemoveTolerance"));
    QSettings().setValue(QStringLiteral("roundCorners/radius"), 100);
    canvas = new ImageCanvas;
    canvas->setFrameShape(QFrame::NoFrame);
    canvas->resize(800, 600);
    canvas->show();
    QVERIFY(QTest::qWaitForWindowExposed(canvas, TestSupport::deadline(5000)));
    // At 100 %, scene points are the picture's pixels.
    canvas->centerOn(400, 300);
}

void tst_HeldEdit::cleanup()
{
    delete canvas;
    canvas = nullptr;
    QThreadPool::globalInstance()->waitForDone(TestSupport::deadline(30000));
}

MovableImageItem *tst_HeldEdit::coldPicture(const QImage &pixels, const QByteArray &bytes)
{
    auto *item = new MovableImageItem(pixels);
    item->setCachedImageData(bytes, QStringLiteral("png"));
    item->buildMipChain();
    canvas->addItemToScene(item);
    if (!item->dropToCold(2))
        return nullptr;
    return item;
}

void tst_HeldEdit::key(QEvent::Type type, int code, Qt::KeyboardModifiers mods)
{
    QKeyEvent event(type, code, mods);
    QApplication::sendEvent(canvas, &event);
}

void tst_HeldEdit::mouse(QEvent::Type type, QPointF scenePoint, Qt::MouseButton button, Qt::MouseButtons buttons,
                         Qt::KeyboardModifiers mods)
{
    QWidget *vp = canvas->viewport();
    const QPoint pos = canvas->mapFromScene(scenePoint);
    QMouseEvent event(type, QPointF(pos), QPointF(vp->mapToGlobal(pos)), button, buttons, mods);
    QApplication::sendEvent(vp, &event);
}

void tst_HeldEdit::dragScene(QPointF from, QPointF to)
{
    mouse(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    for (int i = 1; i <= 4; ++i)
        mouse(QEvent::MouseMove, from + (to - from) * i / 4, Qt::NoButton, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
}

void tst_HeldEdit::selectOnly(MovableImageItem *item)
{
    canvas->scene()->clearSelection();
    item->setSelected(true);
    canvas->updateGizmo();
}

void tst_HeldEdit::startEdit(Edit edit, MovableImageItem *item)
{
    selectOnly(item);
    switch (edit) {
    case Edit::Crop:
        canvas->tools().crop().enterCropMode();
        dragScene({100, 100}, {700, 500});
        break;
    case Edit::RoundCorners:
        RoundCornersOperations::roundCornersSelected(*canvas);
        break;
    case Edit::Erase:
        canvas->tools().erase().activateMode();
        dragScene({200, 300}, {900, 420});
        break;
    case Edit::BackgroundRemoval:
        canvas->tools().bgRemove().activateBgRemove();
        mouse(QEvent::MouseButtonPress, {50.5, 50.5}, Qt::LeftButton, Qt::LeftButton);
        mouse(QEvent::MouseButtonRelease, {50.5, 50.5}, Qt::LeftButton, Qt::NoButton);
        break;
    case Edit::EdgeExtend: {
        // Shift-drag of the handle in the middle of the right side, 200
        // pixels outwards, with the whole picture in view.
        canvas->scale(0.4, 0.4);
        canvas->centerOn(item->sceneBoundingRect().center());
        canvas->updateGizmo();
        QPointF tl, tr, bl, br;
        canvas->gizmo().sceneCorners(tl, tr, bl, br);
        const QPointF handle = (tr + br) / 2;
        mouse(QEvent::MouseButtonPress, handle, Qt::LeftButton, Qt::LeftButton, Qt::ShiftModifier);
        QCOMPARE(canvas->interactionMode(), int(ImageCanvas::EdgeExtend));
        for (int i = 1; i <= 4; ++i)
            mouse(QEvent::MouseMove, handle + QPointF(50 * i, 3), Qt::NoButton, Qt::LeftButton, Qt::ShiftModifier);
        mouse(QEvent::MouseButtonRelease, handle + QPointF(200, 3), Qt::LeftButton, Qt::NoButton, Qt::ShiftModifier);
        break;
    }
    }
}

QImage tst_HeldEdit::expectedAfter(Edit edit, const QImage &pixels) const
{
    switch (edit) {
    case Edit::Crop:
        return pixels.copy(100, 100, 600, 400);
    case Edit::RoundCorners:
        return RoundCornersController::roundCorners(pixels, 100);
    case Edit::BackgroundRemoval:
        return BgRemoveController::removeBackground(pixels, 50, 50, BgRemoveController::defaultTolerance);
    case Edit::EdgeExtend:
        return EdgeExtendTool::extendedImage(pixels, EdgeExtendTool::Right, 200);
    case Edit::Erase:
        break;
    }
    return {};
}

QString tst_HeldEdit::hintText() const
{
    const QLabel *hint = canvas->chrome().toolHintLabel();
    return hint && hint->isVisible() ? hint->text() : QString();
}

void tst_HeldEdit::settleRestores()
{
    SourceCache *cache = canvas->sourceCache();
    TRY_VERIFY(!held().holdsInput() && cache->runningJobs() == 0 && cache->queuedRestores() == 0);
}

void tst_HeldEdit::editsWaitForTheirPixels_data()
{
    QTest::addColumn<Edit>("edit");
    QTest::newRow("crop") << Edit::Crop;
    QTest::newRow("round corners") << Edit::RoundCorners;
    QTest::newRow("erase") << Edit::Erase;
    QTest::newRow("background removal") << Edit::BackgroundRemoval;
    QTest::newRow("edge extension") << Edit::EdgeExtend;
}

// The edit waits, with the board saying so, while the pixels are decoded on
// a worker; it is then made on the whole pixels as one step, which undo and
// redo take back and bring again exactly, the file's bytes included.
void tst_HeldEdit::editsWaitForTheirPixels()
{
    QFETCH(Edit, edit);
    MovableImageItem *item = coldPicture(full, png);
    QVERIFY(item);
    const quint64 generation = item->pixelGeneration;
    {
        // The restores are held: nothing can bring the pixels back meanwhile.
        RestoreGate gate;
        startEdit(edit, item);
        QVERIFY(held().holding());
        QVERIFY(item->tiers().cold); // nothing was decoded here
        QCOMPARE(item->pixelGeneration, generation);
        QCOMPARE(canvas->undoStack()->count(), 0);
        QVERIFY2(hintText().contains(QLatin1String("full pixels")), qPrintable(hintText()));
        QCOMPARE(canvas->viewport()->cursor().shape(), Qt::BusyCursor);
    }
    TRY_COMPARE(canvas->undoStack()->count(), 1);
    settleRestores();
    QVERIFY(!hintText().contains(QLatin1String("full pixels")));
    QVERIFY(canvas->viewport()->cursor().shape() != Qt::BusyCursor);
    const QImage after = item->tiers().displayImage;
    if (edit == Edit::Erase) {
        // The stroke drawn while the pixels came back is the stroke drawn
        // on them: the same drag again, on pixels in memory, agrees.
        QVERIFY(after != full);
        canvas->performUndo();
        QCOMPARE(item->tiers().displayImage, full);
        dragScene({200, 300}, {900, 420});
        QCOMPARE(canvas->undoStack()->count(), 1);
        QCOMPARE(item->tiers().displayImage, after);
    } else {
        QCOMPARE(after, expectedAfter(edit, full));
    }
    // Across real saves: the edit saved, undone and saved again leaves the
    // file with the picture's own bytes.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("held.tvx"));
    QVERIFY(TvxFormat::save(path, canvas, {}, nullptr));
    canvas->performUndo();
    QCOMPARE(item->tiers().displayImage, full);
    QCOMPARE(item->tiers().cachedImageData, png);
    QCOMPARE(item->pixelGeneration, generation);
    QVERIFY(TvxFormat::save(path, canvas, {}, nullptr));
    {
        ImageCanvas reopened;
        reopened.resize(800, 600);
        QVERIFY(TvxFormat::load(path, &reopened, {}, nullptr));
        QList<MovableImageItem *> pictures;
        for (QGraphicsItem *each : reopened.scene()->items()) {
            if (auto *picture = dynamic_cast<MovableImageItem *>(each))
                pictures.append(picture);
        }
        QCOMPARE(pictures.size(), 1);
        QCOMPARE(pictures.first()->tiers().cachedImageData, png);
        QCOMPARE(pictures.first()->tiers().sourceSize, full.size());
    }
    canvas->performRedo();
    QCOMPARE(item->tiers().displayImage, after);
}

void tst_HeldEdit::editsWaitingPastTheColdTimeDecodeNothingHere_data()
{
    QTest::addColumn<Edit>("edit");
    QTest::newRow("crop ended by its key") << Edit::Crop;
    QTest::newRow("round corners") << Edit::RoundCorners;
    QTest::newRow("eraser stroke") << Edit::Erase;
}

// An edit whose pixels take longer to come back than the cold time: the
// board goes on meanwhile (the sweep runs, a held key's release comes
// due), yet nothing of the picture is decoded here, and once the pixels
// are back the edit lands as asked. The crop is drawn with its key held,
// and the key goes up a move before the button, as a busy window reads
// them: the crop is the rectangle drawn when the key went up.
void tst_HeldEdit::editsWaitingPastTheColdTimeDecodeNothingHere()
{
    QFETCH(Edit, edit);
    MovableImageItem *item = coldPicture(full, png);
    QVERIFY(item);
    SourceCache *cache = canvas->sourceCache();
    {
        RestoreGate gate;
        if (edit == Edit::Crop) {
            selectOnly(item);
            key(QEvent::KeyPress, Qt::Key_C);
            QCOMPARE(canvas->interactionMode(), int(ImageCanvas::Crop));
            mouse(QEvent::MouseButtonPress, {100, 100}, Qt::LeftButton, Qt::LeftButton);
            for (int i = 1; i <= 4; ++i)
                mouse(QEvent::MouseMove, QPointF(100, 100) + QPointF(600, 400) * i / 4, Qt::NoButton, Qt::LeftButton);
            key(QEvent::KeyRelease, Qt::Key_C);
            mouse(QEvent::MouseMove, {750, 550}, Qt::NoButton, Qt::LeftButton);
            mouse(QEvent::MouseButtonRelease, {750, 550}, Qt::LeftButton, Qt::NoButton);
        } else {
            startEdit(edit, item);
        }
        QVERIFY(held().holding());
        // Past the cold time, with the sweep run and the key's release due.
        SourceCache::advanceClockForTesting(SourceCache::coldAfterMs() + 1000);
        cache->sweep();
        TRY_VERIFY(!canvas->keys().hasPendingRelease());
        QCoreApplication::processEvents();
        QVERIFY(held().holding());
        QVERIFY(cache->isKeptWarm(item));
        QVERIFY(item->tiers().cold); // nothing was decoded here
        QCOMPARE(canvas->undoStack()->count(), 0);
    }
    TRY_COMPARE(canvas->undoStack()->count(), 1);
    settleRestores();
    QVERIFY(!cache->isKeptWarm(item));
    if (edit == Edit::Erase)
        QVERIFY(item->tiers().displayImage != full);
    else
        QCOMPARE(item->tiers().displayImage, expectedAfter(edit, full));
}

// Merging pictures one of which went cold waits for its pixels too; the
// merged picture is the one the same pictures give in memory.
void tst_HeldEdit::mergeWaitsForItsPictures()
{
    MovableImageItem *cold = coldPicture(full, png);
    QVERIFY(cold);
    auto *warm = new MovableImageItem(pattern(300, 200).mirrored());
    warm->setPos(1100, 700);
    warm->setZValue(1); // above the other, after an undo too
    canvas->addItemToScene(warm);
    cold->setSelected(true);
    warm->setSelected(true);
    const auto merged = [this]() -> MovableImageItem * {
        const QList<QGraphicsItem *> selected = canvas->scene()->selectedItems();
        return selected.size() == 1 ? qgraphicsitem_cast<MovableImageItem *>(selected.front()) : nullptr;
    };
    {
        RestoreGate gate;
        canvas->mergeSelectedItems();
        QVERIFY(held().holding());
        QVERIFY(cold->tiers().cold);
        QCOMPARE(canvas->scene()->selectedItems().size(), 2);
    }
    TRY_COMPARE(canvas->undoStack()->count(), 1);
    settleRestores();
    QVERIFY(merged() && merged() != cold && merged() != warm);
    const QImage first = merged()->tiers().displayImage;
    QCOMPARE(first.size(), QSize(1400, 900));
    canvas->performUndo();
    QVERIFY(!cold->tiers().cold);
    cold->setSelected(true);
    warm->setSelected(true);
    canvas->mergeSelectedItems();
    QCOMPARE(canvas->undoStack()->count(), 1);
    QVERIFY(merged());
    QCOMPARE(merged()->tiers().displayImage, first);
}

// What the user does while the edit waits is held and comes after it, in
// order: H, typed then, hides the cropped picture the crop left selected.
void tst_HeldEdit::inputMeanwhileFollowsTheEdit()
{
    MovableImageItem *item = coldPicture(full, png);
    QVERIFY(item);
    {
        RestoreGate gate;
        startEdit(Edit::Crop, item);
        QVERIFY(held().holding());
        key(QEvent::KeyPress, Qt::Key_H);
        key(QEvent::KeyRelease, Qt::Key_H);
        QVERIFY(item->isVisible());
        QCOMPARE(canvas->undoStack()->count(), 0);
    }
    TRY_COMPARE(canvas->undoStack()->count(), 2);
    settleRestores();
    QCOMPARE(item->tiers().sourceSize, QSize(600, 400));
    QVERIFY(!item->isVisible());
    canvas->performUndo();
    QVERIFY(item->isVisible());
    QCOMPARE(item->tiers().sourceSize, QSize(600, 400));
}

// Escape while the crop waits cancels it, and the board says so; the pixels
// that come back later change nothing.
void tst_HeldEdit::escapeCancelsTheWaitingEdit()
{
    MovableImageItem *item = coldPicture(full, png);
    QVERIFY(item);
    {
        RestoreGate gate;
        startEdit(Edit::Crop, item);
        QVERIFY(held().holding());
        key(QEvent::KeyPress, Qt::Key_Escape);
        key(QEvent::KeyRelease, Qt::Key_Escape);
        QVERIFY(!held().holding());
        QCOMPARE(canvas->interactionMode(), int(ImageCanvas::None));
        QCOMPARE(hintText(), QStringLiteral("Crop cancelled."));
    }
    settleRestores();
    TRY_VERIFY(!item->tiers().cold);
    QCOMPARE(item->tiers().sourceSize, QSize(1200, 800));
    QCOMPARE(item->tiers().displayImage, full);
    QCOMPARE(canvas->undoStack()->count(), 0);
}

void tst_HeldEdit::undoMeanwhileTakesTheEditBack_data()
{
    QTest::addColumn<bool>("byKey");
    QTest::newRow("Ctrl+Z") << true;
    QTest::newRow("Edit menu") << false;
}

// Undo while an edit waits comes after it, as after any gesture: the edit
// is made and taken back, the step before it stays, and redo brings the edit
// again.
void tst_HeldEdit::undoMeanwhileTakesTheEditBack()
{
    QFETCH(bool, byKey);
    MovableImageItem *item = coldPicture(full, png);
    QVERIFY(item);
    selectOnly(item);
    canvas->flipHorizontal();
    QCOMPARE(canvas->undoStack()->count(), 1);
    QVERIFY(item->flippedH);
    {
        RestoreGate gate;
        startEdit(Edit::Crop, item);
        QVERIFY(held().holding());
        if (byKey) {
            key(QEvent::KeyPress, Qt::Key_Z, Qt::ControlModifier);
            key(QEvent::KeyRelease, Qt::Key_Z, Qt::ControlModifier);
        } else {
            canvas->performUndo();
        }
        QCOMPARE(canvas->undoStack()->index(), 1);
    }
    TRY_COMPARE(canvas->undoStack()->count(), 2);
    settleRestores();
    QCOMPARE(canvas->undoStack()->index(), 1);
    QVERIFY(item->flippedH);
    QCOMPARE(item->tiers().displayImage, full);
    canvas->performRedo();
    QCOMPARE(item->tiers().sourceSize, QSize(600, 400));
    // Flipped, the picture's pixels are cut as they are shown.
    QCOMPARE(item->tiers().displayImage, full.mirrored(true, false).copy(100, 100, 600, 400));
}

void tst_HeldEdit::pictureLeavingTheBoardCancels_data()
{
    QTest::addColumn<Edit>("edit");
    QTest::newRow("crop") << Edit::Crop;
    QTest::newRow("round corners") << Edit::RoundCorners;
    QTest::newRow("erase") << Edit::Erase;
    QTest::newRow("edge extension") << Edit::EdgeExtend;
}

// A picture that leaves the board while its edit waits is never edited: the
// edit ends with a word, and the pixels that come back for it do nothing.
void tst_HeldEdit::pictureLeavingTheBoardCancels()
{
    QFETCH(Edit, edit);
    MovableImageItem *item = coldPicture(full, png);
    QVERIFY(item);
    {
        RestoreGate gate;
        startEdit(edit, item);
        QVERIFY(held().holding());
        canvas->removeItemFromScene(item);
        delete item;
    }
    TRY_VERIFY(!held().holdsInput());
    QVERIFY2(hintText().contains(QLatin1String("left the board")), qPrintable(hintText()));
    settleRestores();
    QCOMPARE(canvas->undoStack()->count(), 0);
    QCOMPARE(canvas->interactionMode(), edit == Edit::Erase ? int(ImageCanvas::Erase) : int(ImageCanvas::None));
}

// A board emptied (New, Open) while an edit waits drops it and what was held.
void tst_HeldEdit::emptiedBoardDropsTheEdit()
{
    MovableImageItem *item = coldPicture(full, png);
    QVERIFY(item);
    {
        RestoreGate gate;
        startEdit(Edit::Crop, item);
        QVERIFY(held().holding());
        key(QEvent::KeyPress, Qt::Key_H);
        canvas->clearCanvas();
        QVERIFY(!held().holdsInput());
    }
    settleRestores();
    QVERIFY(canvas->scene()->items().isEmpty());
    QCOMPARE(canvas->undoStack()->count(), 0);
    QCOMPARE(canvas->interactionMode(), int(ImageCanvas::None));
}

// A command that settles a board on its own (no window to wait in, so no
// save, close, New or Open of a window): an edit whose pixels are not back
// is cancelled with a word, and what was held goes back before the command
// goes on. In a window the command waits for the edit instead.
void tst_HeldEdit::windowCommandCancelsAnEditStillWaiting()
{
    MovableImageItem *item = coldPicture(full, png);
    QVERIFY(item);
    {
        RestoreGate gate;
        startEdit(Edit::Crop, item);
        QVERIFY(held().holding());
        QVERIFY(canvas->hasGestureInProgress());
        canvas->settleEditsInProgress();
        QVERIFY(!held().holdsInput());
        QVERIFY(!canvas->hasGestureInProgress());
        QVERIFY2(hintText().contains(QLatin1String("not back yet")), qPrintable(hintText()));
        QCOMPARE(canvas->interactionMode(), int(ImageCanvas::None));
    }
    settleRestores();
    QCOMPARE(item->tiers().sourceSize, QSize(1200, 800));
    QCOMPARE(canvas->undoStack()->count(), 0);
}

// Bytes that no longer decode: the edit is not made, and the board says why.
void tst_HeldEdit::unreadableBytesCancelWithAWord()
{
    MovableImageItem *item = coldPicture(full, png.left(png.size() / 3));
    QVERIFY(item);
    startEdit(Edit::RoundCorners, item);
    QVERIFY(held().holding());
    TRY_VERIFY(!held().holdsInput());
    QVERIFY2(hintText().contains(QLatin1String("could not be read back")), qPrintable(hintText()));
    QVERIFY(item->tiers().cold);
    QCOMPARE(canvas->undoStack()->count(), 0);
}

// The window closes while the pixels are decoded: their arrival finds no
// board and does nothing.
void tst_HeldEdit::boardClosedWhileThePixelsComeBack()
{
    MovableImageItem *item = coldPicture(full, png);
    QVERIFY(item);
    {
        RestoreGate gate;
        startEdit(Edit::Crop, item);
        QVERIFY(held().holding());
        delete canvas;
        canvas = nullptr;
    }
    QVERIFY(QThreadPool::globalInstance()->waitForDone(TestSupport::deadline(30000)));
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
}

// After the edit the workers that restored the picture end, as idle ones
// do; the board then undoes, redoes and draws the edit as before.
void tst_HeldEdit::boardUsedAfterItsWorkersAreGone()
{
    MovableImageItem *item = coldPicture(full, png);
    QVERIFY(item);
    startEdit(Edit::Crop, item);
    TRY_COMPARE(canvas->undoStack()->count(), 1);
    settleRestores();
    const QImage cropped = item->tiers().displayImage;
    QCOMPARE(cropped, expectedAfter(Edit::Crop, full));
    QVERIFY(TestSupport::endPoolThreads(QThreadPool::globalInstance()));
    canvas->performUndo();
    QCOMPARE(item->tiers().displayImage, full);
    canvas->performRedo();
    QCOMPARE(item->tiers().displayImage, cropped);
    item->ensureMipChain();
    QCOMPARE(item->mipImage(1).size(), QSize(300, 200));
    canvas->renderNow();
}

void tst_HeldEdit::copyAndCutCarryTheKeptBytes_data()
{
    QTest::addColumn<bool>("cut");
    QTest::newRow("copy") << false;
    QTest::newRow("cut") << true;
}

// Copy and cut of a cold picture restore nothing, here or on a worker: the
// copied items carry its kept bytes, from which the paste makes the
// picture; a cut's undo brings the picture back as it was,
// still cold.
void tst_HeldEdit::copyAndCutCarryTheKeptBytes()
{
    QFETCH(bool, cut);
    MovableImageItem *item = coldPicture(full, png);
    QVERIFY(item);
    selectOnly(item);
    {
        // Nothing may bring the pixels back meanwhile.
        RestoreGate gate;
        if (cut)
            ClipboardOperations::cutSelected(*canvas);
        else
            ClipboardOperations::copySelected(*canvas);
        QVERIFY(item->tiers().cold);
        QCOMPARE(canvas->sourceCache()->runningJobs(), 0);
        QCOMPARE(canvas->sourceCache()->queuedRestores(), 0);
        QCOMPARE(canvas->scene()->items().contains(item), !cut);
        TRY_COMPARE(ClipboardService::instance()->pendingPublications(), 0);
        QVERIFY(item->tiers().cold);
        ClipboardOperations::pasteAt(*canvas, QPointF(3000, 3000));
        const QList<QGraphicsItem *> selected = canvas->scene()->selectedItems();
        QCOMPARE(selected.size(), 1);
        auto *pasted = qgraphicsitem_cast<MovableImageItem *>(selected.front());
        QVERIFY(pasted && pasted != item);
        // The pasted picture is made of the same bytes (its pixels may be
        // left to be decoded when they are needed).
        QCOMPARE(pasted->tiers().cachedImageData, png);
        QCOMPARE(pasted->tiers().sourceSize, full.size());
        QVERIFY(pasted->tiers().displayImage.isNull() || pasted->tiers().displayImage == full);
        QVERIFY(item->tiers().cold);
    }
    if (cut) {
        canvas->performUndo(); // the paste
        canvas->performUndo(); // the cut
        QVERIFY(canvas->scene()->items().contains(item));
        QVERIFY(item->tiers().cold);
        QCOMPARE(item->tiers().cachedImageData, png);
    }
    ClipboardService::instance()->clearPrototypes();
}

void tst_HeldEdit::pixelWorkOfALargePictureOnAWorker_data()
{
    QTest::addColumn<Edit>("edit");
    QTest::addColumn<Ending>("ending");
    QTest::newRow("round corners, keys meanwhile") << Edit::RoundCorners << Ending::KeysMeanwhile;
    QTest::newRow("background removal, keys meanwhile") << Edit::BackgroundRemoval << Ending::KeysMeanwhile;
    QTest::newRow("round corners, Escape") << Edit::RoundCorners << Ending::Escape;
    QTest::newRow("background removal, window command") << Edit::BackgroundRemoval << Ending::WindowCommand;
    QTest::newRow("round corners, the picture leaves the board") << Edit::RoundCorners << Ending::PictureGone;
    QTest::newRow("edge extension, keys meanwhile") << Edit::EdgeExtend << Ending::KeysMeanwhile;
    QTest::newRow("edge extension, Escape") << Edit::EdgeExtend << Ending::Escape;
}

// Round corners, background removal and a side grown by its handle of a
// large picture (its pixels in memory) make the new pixels on a worker: the board says so and holds the
// user's input meanwhile, which then follows the edit (H hides the edited
// picture); Escape cancels the edit, a window command makes it at once, and
// a picture leaving the board cancels it with a word. The edit is one step,
// which undo takes back exactly.
void tst_HeldEdit::pixelWorkOfALargePictureOnAWorker()
{
    QFETCH(Edit, edit);
    QFETCH(Ending, ending);
    const QImage large = pattern(1600, 1400);
    QVERIFY(large.sizeInBytes() > HeldEdit::workerBytes);
    auto *item = new MovableImageItem(large);
    canvas->addItemToScene(item);
    {
        PoolGate gate;
        QVERIFY(gate.ok);
        startEdit(edit, item);
        QVERIFY(held().holding());
        QCOMPARE(canvas->undoStack()->count(), 0);
        QVERIFY2(hintText().contains(QLatin1String("working on")), qPrintable(hintText()));
        QCOMPARE(canvas->viewport()->cursor().shape(), Qt::BusyCursor);
        switch (ending) {
        case Ending::KeysMeanwhile:
            key(QEvent::KeyPress, Qt::Key_H);
            key(QEvent::KeyRelease, Qt::Key_H);
            QVERIFY(item->isVisible());
            break;
        case Ending::Escape:
            key(QEvent::KeyPress, Qt::Key_Escape);
            key(QEvent::KeyRelease, Qt::Key_Escape);
            QVERIFY(!held().holding());
            QCOMPARE(hintText(), edit == Edit::EdgeExtend ? QStringLiteral("Extend Edge cancelled.")
                                                          : QStringLiteral("Round corners cancelled."));
            QCOMPARE(canvas->interactionMode(), int(ImageCanvas::None));
            break;
        case Ending::WindowCommand:
            canvas->settleEditsInProgress();
            QVERIFY(!held().holdsInput());
            QCOMPARE(canvas->undoStack()->count(), 1);
            break;
        case Ending::PictureGone:
            canvas->removeItemFromScene(item);
            delete item;
            item = nullptr;
            break;
        }
    }
    TRY_VERIFY(!held().holdsInput());
    QVERIFY(QThreadPool::globalInstance()->waitForDone(TestSupport::deadline(30000)));
    QCoreApplication::sendPostedEvents();
    if (ending == Ending::PictureGone) {
        QVERIFY2(hintText().contains(QLatin1String("left the board")), qPrintable(hintText()));
        QCOMPARE(canvas->undoStack()->count(), 0);
        return;
    }
    if (ending == Ending::Escape) {
        QCOMPARE(canvas->undoStack()->count(), 0);
        QCOMPARE(item->tiers().displayImage, large);
        return;
    }
    QCOMPARE(canvas->undoStack()->count(), ending == Ending::KeysMeanwhile ? 2 : 1);
    QCOMPARE(item->isVisible(), ending != Ending::KeysMeanwhile);
    QCOMPARE(item->tiers().displayImage, expectedAfter(edit, large));
    if (ending == Ending::KeysMeanwhile)
        canvas->performUndo();
    canvas->performUndo();
    QCOMPARE(item->tiers().displayImage, large);
    QCOMPARE(canvas->undoStack()->index(), 0);
}

TAVOLIX_TEST_MAIN(tst_HeldEdit)

#include "tst_heldedit.moc"
