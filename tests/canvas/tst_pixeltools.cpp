// The opacity mode, background removal and round corners on the canvas's own
// board: the keys and menu entries that start them, what the pointer does
// while they run, the one undo step each leaves (or none), exact undo and
// redo, the refusal on a locked board, selections holding items without
// pixels, items leaving while a tool runs, and what a saved board keeps.
#include "common/boardsnapshot.h"
#include "common/testmain.h"
#include "common/trywait.h"

#include "board/tvxformat.h"
#include "canvas/imagecanvas.h"
#include "canvas/roundcornersoperations.h"
#include "canvas/tools/bgremovetool.h"
#include "canvas/tools/canvastools.h"
#include "canvas/tools/opacitytool.h"
#include "edit/bgremovecontroller.h"
#include "edit/changeopacitycommand.h"
#include "edit/removebackgroundcommand.h"
#include "edit/roundcornerscommand.h"
#include "edit/roundcornerscontroller.h"
#include "items/movableimageitem.h"
#include "settings/canvaskeys.h"

#include <QBuffer>
#include <QCursor>
#include <QGraphicsScene>
#include <QKeyEvent>
#include <QPainter>
#include <QSettings>
#include <QTemporaryDir>
#include <QUndoStack>
#include <QWheelEvent>

namespace {

// A red square on a flat grey background.
QImage squareOnGrey(int w, int h)
{
    QImage image(w, h, QImage::Format_RGBA8888);
    image.fill(QColor(128, 128, 128));
    QPainter painter(&image);
    // The square takes the middle half of each side: pixels 10 to 29 in a 40 x 40 picture, 20 to
    // 59 in one of 80 x 80. The corners are therefore grey and the pixel at (w / 2, h / 2) is red,
    // which the colour checks below rely on.
    painter.fillRect(w / 4, h / 4, w / 2, h / 2, QColor(200, 20, 20));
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

// A table: an item drawn from vectors, without pixels.
class TestTable final : public MovableImageItem
{
public:
    // There is no image to take a size from, so the class gives its own box, 80 x 40.
    TestTable()
        : MovableImageItem(WithoutPixels{}, nullptr)
    {}
    QRectF boundingRect() const override { return {0, 0, 80, 40}; }
    bool isTableItem() const override { return true; }
};

} // namespace

// Each test works on a canvas of its own that is really shown. Keys go to the canvas and mouse
// events to its viewport as synthetic events handled before the call returns, so a check can
// follow at once unless the tool itself waits for a timer or a worker.
class tst_PixelTools final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void opacityHoldKeyFadesAndRecordsOneStep();
    void opacityWithoutMovingRecordsNothing();
    void opacityEscapeRestores();
    void opacityFromTheMenuConfirmsWithAClick();
    void toolsRefuseOnALockedBoard_data();
    void toolsRefuseOnALockedBoard();
    void bgRemovePreviewFollowsThePointer();
    void bgRemoveToleranceWheel();
    void bgRemoveClickClearsEveryTargetAndUndoes();
    void bgRemoveClickBesideEndsWithoutStep();
    void bgRemoveFlippedTargetPreviewsTheMirroredPixel();
    void bgRemoveTargetLeavingTheBoard();
    void coldPicturePreviewsFromItsLevelAndIsRestoredToEdit_data();
    void coldPicturePreviewsFromItsLevelAndIsRestoredToEdit();
    void pixelToolsLeaveItemsWithoutPixelsAlone_data();
    void pixelToolsLeaveItemsWithoutPixelsAlone();
    void roundCornersRecordsOneStepAndUndoes();
    void savedBoardKeepsTheEdits();

private:
    void key(QEvent::Type type, int code, Qt::KeyboardModifiers mods = Qt::NoModifier, bool repeat = false);
    void mouseAt(QEvent::Type type, QPoint viewportPos, Qt::MouseButton button = Qt::NoButton,
                 Qt::MouseButtons buttons = Qt::NoButton);
    QPoint viewPoint(const MovableImageItem *item, QPointF local) const;
    MovableImageItem *picture(QPointF pos, const QImage &image);
    void selectOnly(std::initializer_list<QGraphicsItem *> items);
    // The real pointer is not moved by synthetic events. The opacity mode starts from a key or the
    // menu, without a mouse position of its own, so the tests measure their moves from here.
    QPoint pointerInViewport() const { return canvas->viewport()->mapFromGlobal(QCursor::pos()); }
    BgRemoveTool &remover() const { return canvas->tools().bgRemove(); }

    ImageCanvas *canvas = nullptr;
};

void tst_PixelTools::initTestCase()
{
    // The tests press the keys themselves, so these must be registered before the first key event
    // is sent.
    CanvasKeys::registerAll();
}

void tst_PixelTools::init()
{
    // A tolerance or radius left by one test must not reach the next. Tests that set neither count
    // on the defaults this brings back, such as the tolerance of 30 in the cold picture test.
    QSettings().remove(QStringLiteral("bgRemoveTolerance"));
    QSettings().remove(QStringLiteral("roundCorners/radius"));
    canvas = new ImageCanvas;
    // Without a frame the viewport fills the whole canvas widget.
    canvas->setFrameShape(QFrame::NoFrame);
    canvas->resize(800, 600);
    canvas->show();
    // Showing a window is asynchronous. The view is centred after the wait, when the viewport has
    // its size, because centerOn works from that size.
    QVERIFY(QTest::qWaitForWindowExposed(canvas, TestSupport::deadline(5000)));
    canvas->centerOn(0, 0);
}

void tst_PixelTools::cleanup()
{
    delete canvas;
    canvas = nullptr;
}

void tst_PixelTools::key(QEvent::Type type, int code, Qt::KeyboardModifiers mods, bool repeat)
{
    // The event goes straight to the canvas, so the test needs no keyboard focus. The repeat flag
    // is what tells a repeated key from a real press or release.
    QKeyEvent event(type, code, mods, QString(), repeat);
    QApplication::sendEvent(canvas, &event);
}

void tst_PixelTools::mouseAt(QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QWidget *vp = canvas->viewport();
    // The global position is derived from the local one so that both name the same point. As in
    // real events, button is the one that changed and buttons is the state afterwards: left and
    // left for a press, left and none for a release, none and none for a move.
    QMouseEvent event(type, QPointF(pos), QPointF(vp->mapToGlobal(pos)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(vp, &event);
}

QPoint tst_PixelTools::viewPoint(const MovableImageItem *item, QPointF local) const
{
    // The result is rounded to a whole viewport pixel. The tests therefore pass points such as
    // 5.5, the middle of picture pixel 5, where rounding does not slip to a neighbour.
    return canvas->mapFromScene(item->mapToScene(local));
}

MovableImageItem *tst_PixelTools::picture(QPointF pos, const QImage &image)
{
    auto *item = new MovableImageItem(image);
    // The picture gets its encoded bytes as well as its pixels, as the cold picture test checks
    // that undo brings back both. The new item is not selected, so tests follow up with
    // selectOnly.
    item->setCachedImageData(pngOf(image), QStringLiteral("png"));
    item->setPos(pos);
    canvas->addItemToScene(item);
    return item;
}

void tst_PixelTools::selectOnly(std::initializer_list<QGraphicsItem *> items)
{
    canvas->scene()->clearSelection();
    for (QGraphicsItem *item : items)
        item->setSelected(true);
    // The gizmo is updated after the last change, when the selection is complete.
    canvas->updateGizmo();
}

void tst_PixelTools::opacityHoldKeyFadesAndRecordsOneStep()
{
    MovableImageItem *a = picture({0, 0}, squareOnGrey(40, 40));
    MovableImageItem *b = picture({60, 0}, squareOnGrey(40, 40));
    // The two pictures start from different opacities, so the same fade meets the lower limit for
    // one and not for the other.
    b->setOpacity(0.5);
    selectOnly({a, b});
    const QList<Fixtures::ItemState> before = Fixtures::snapshot(canvas->scene());

    key(QEvent::KeyPress, Qt::Key_V);
    QCOMPARE(canvas->interactionMode(), int(ImageCanvas::Opacity));
    QCOMPARE(canvas->cursor().shape(), Qt::SizeHorCursor);
    // The point is read right after the press, because the fade is measured from where the pointer
    // was when the mode began.
    const QPoint start = pointerInViewport();
    // X11 repeats a held key as release/press pairs: the fade goes on.
    key(QEvent::KeyRelease, Qt::Key_V, Qt::NoModifier, true);
    key(QEvent::KeyPress, Qt::Key_V, Qt::NoModifier, true);
    // The fade runs over 300 pixels for the full range, so 150 to the left take off 0.5. The first
    // picture goes from 1.0 to 0.5. The second would reach 0 and is held at 0.01, so it does not
    // vanish. The 7 pixels downwards have no effect.
    mouseAt(QEvent::MouseMove, start + QPoint(-150, 7));
    QCOMPARE(canvas->interactionMode(), int(ImageCanvas::Opacity));
    QCOMPARE(a->opacity(), 0.5);
    QCOMPARE(b->opacity(), 0.01);
    key(QEvent::KeyRelease, Qt::Key_V);
    // The release counts once X11 could no longer follow it with a repeat.
    TRY_COMPARE(canvas->interactionMode(), int(ImageCanvas::None));
    QCOMPARE(canvas->cursor().shape(), Qt::ArrowCursor);
    // Both pictures share one step. Undo must still give each its own opacity back, 1.0 and 0.5,
    // and not one common value.
    QCOMPARE(canvas->undoStack()->count(), 1);
    QVERIFY(dynamic_cast<const ChangeOpacityCommand *>(canvas->undoStack()->command(0)));

    canvas->performUndo();
    QCOMPARE(a->opacity(), 1.0);
    QCOMPARE(b->opacity(), 0.5);
    COMPARE_BOARD(Fixtures::snapshot(canvas->scene()), before);
    canvas->performRedo();
    QCOMPARE(a->opacity(), 0.5);
    QCOMPARE(b->opacity(), 0.01);
}

void tst_PixelTools::opacityWithoutMovingRecordsNothing()
{
    MovableImageItem *a = picture({0, 0}, squareOnGrey(40, 40));
    selectOnly({a});
    key(QEvent::KeyPress, Qt::Key_V);
    QCOMPARE(canvas->interactionMode(), int(ImageCanvas::Opacity));
    key(QEvent::KeyRelease, Qt::Key_V);
    // The release counts once X11 could no longer follow it with a repeat.
    TRY_COMPARE(canvas->interactionMode(), int(ImageCanvas::None));
    QCOMPARE(canvas->undoStack()->count(), 0);

    // Nothing selected: the mode does not start.
    canvas->scene()->clearSelection();
    // With no target the key press is without effect, and the release that follows finds no mode
    // to end.
    key(QEvent::KeyPress, Qt::Key_V);
    QCOMPARE(canvas->interactionMode(), int(ImageCanvas::None));
    key(QEvent::KeyRelease, Qt::Key_V);
    QCOMPARE(canvas->undoStack()->count(), 0);
}

void tst_PixelTools::opacityEscapeRestores()
{
    MovableImageItem *a = picture({0, 0}, squareOnGrey(40, 40));
    a->setOpacity(0.8);
    selectOnly({a});
    key(QEvent::KeyPress, Qt::Key_V);
    // Moving 30 of 300 pixels to the left takes off 0.1, from 0.8 to 0.7.
    mouseAt(QEvent::MouseMove, pointerInViewport() + QPoint(-30, 0));
    QVERIFY(std::abs(a->opacity() - 0.7) < 1e-9);
    // V is still held at this point. Escape ends the mode at once, unlike the release of the key,
    // so no wait is needed.
    key(QEvent::KeyPress, Qt::Key_Escape);
    QCOMPARE(canvas->interactionMode(), int(ImageCanvas::None));
    QCOMPARE(a->opacity(), 0.8);
    // The late release must not end a mode a second time and record the fade that was taken back.
    key(QEvent::KeyRelease, Qt::Key_V);
    QCOMPARE(canvas->undoStack()->count(), 0);
    QCOMPARE(a->opacity(), 0.8);
}

void tst_PixelTools::opacityFromTheMenuConfirmsWithAClick()
{
    MovableImageItem *a = picture({0, 0}, squareOnGrey(40, 40));
    selectOnly({a});
    // Started this way the mode has no held key whose release could end it, so it goes on until a
    // click or Escape.
    canvas->tools().opacity().activateOpacityMode();
    QCOMPARE(canvas->interactionMode(), int(ImageCanvas::Opacity));
    const QPoint at = pointerInViewport() + QPoint(-60, 0);
    // The move sets the opacity, 60 of 300 pixels or 0.2 less. The press at the same point adds no
    // further fade.
    mouseAt(QEvent::MouseMove, at);
    mouseAt(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    mouseAt(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
    QCOMPARE(canvas->interactionMode(), int(ImageCanvas::None));
    QCOMPARE(canvas->undoStack()->count(), 1);
    QVERIFY(std::abs(a->opacity() - 0.8) < 1e-9);
    // The click only confirmed: the picture stays where it was, selected.
    QCOMPARE(a->pos(), QPointF(0, 0));
}

void tst_PixelTools::toolsRefuseOnALockedBoard_data()
{
    QTest::addColumn<QString>("tool");
    QTest::newRow("opacity key") << QStringLiteral("opacityKey");
    QTest::newRow("opacity menu") << QStringLiteral("opacityMenu");
    QTest::newRow("background removal chord") << QStringLiteral("bgChord");
    QTest::newRow("background removal menu") << QStringLiteral("bgMenu");
    QTest::newRow("round corners") << QStringLiteral("round");
}

void tst_PixelTools::toolsRefuseOnALockedBoard()
{
    QFETCH(QString, tool);
    MovableImageItem *a = picture({0, 0}, squareOnGrey(40, 40));
    selectOnly({a});
    canvas->toggleCanvasLockAction();
    QVERIFY(canvas->isReadOnly());
    // The lock clears the selection; select again as a stale selection would.
    a->setSelected(true);
    // The snapshot is taken after locking and selecting again, so the comparison at the end shows
    // what the tool did and not what the lock did.
    const QList<Fixtures::ItemState> before = Fixtures::snapshot(canvas->scene());
    if (tool == QLatin1String("opacityKey")) {
        key(QEvent::KeyPress, Qt::Key_V);
        key(QEvent::KeyRelease, Qt::Key_V);
    } else if (tool == QLatin1String("opacityMenu")) {
        canvas->tools().opacity().activateOpacityMode();
    } else if (tool == QLatin1String("bgChord")) {
        // R counts as part of the chord while Space is held, so Space goes down first and comes up
        // last.
        key(QEvent::KeyPress, Qt::Key_Space);
        key(QEvent::KeyPress, Qt::Key_R);
        key(QEvent::KeyRelease, Qt::Key_R);
        key(QEvent::KeyRelease, Qt::Key_Space);
    } else if (tool == QLatin1String("bgMenu")) {
        remover().activateBgRemove();
    } else {
        RoundCornersOperations::roundCornersSelected(*canvas);
    }
    // This is checked without waiting. An opacity mode begun by V would still be on here, as its
    // release counts after a delay, and background removal would be waiting for its click.
    QCOMPARE(canvas->interactionMode(), int(ImageCanvas::None));
    QCOMPARE(canvas->undoStack()->count(), 0);
    COMPARE_BOARD(Fixtures::snapshot(canvas->scene()), before);
}

void tst_PixelTools::bgRemovePreviewFollowsThePointer()
{
    MovableImageItem *a = picture({0, 0}, squareOnGrey(80, 80));
    // Zoomed in, several screen pixels show one picture pixel.
    canvas->scale(4, 4);
    // At four times the size the 80 x 80 picture takes 320 x 320 screen pixels. Centred on its
    // middle it fits the view with room around it, so the point at (-30, -30) is still inside the
    // viewport.
    canvas->centerOn(40, 40);
    selectOnly({a});
    key(QEvent::KeyPress, Qt::Key_Space);
    key(QEvent::KeyPress, Qt::Key_R);
    key(QEvent::KeyRelease, Qt::Key_R);
    key(QEvent::KeyRelease, Qt::Key_Space);
    QCOMPARE(canvas->interactionMode(), int(ImageCanvas::BackgroundRemoval));
    QCOMPARE(canvas->viewport()->cursor().shape(), Qt::CrossCursor);

    mouseAt(QEvent::MouseMove, viewPoint(a, {5.5, 5.5}));
    QCOMPARE(canvas->bgPreviewEntries().size(), size_t(1));
    QCOMPARE(remover().previewPixel(), QPoint(5, 5));
    const BgPreviewEntry &entry = canvas->bgPreviewEntries().front();
    QCOMPARE(entry.item, a);
    // The overlay paints the region in the colour of the board, so it looks already removed.
    // Pixels outside the region, such as the square's at (40, 40), stay clear.
    QCOMPARE(entry.overlay.pixelColor(5, 5).rgb(), canvas->scene()->backgroundBrush().color().rgb());
    QCOMPARE(entry.overlay.pixelColor(40, 40).alpha(), 0);
    // Outer frame and the square's hole: 8 merged segments.
    QCOMPARE(entry.outline.size(), size_t(8));

    // The same pixel again: nothing is rebuilt.
    const qint32 generation = canvas->bgPreviewGeneration();
    // At this zoom a quarter of a picture pixel is one screen pixel. The pointer really moves, one
    // right and one up, yet stays on picture pixel (5, 5).
    mouseAt(QEvent::MouseMove, viewPoint(a, {5.75, 5.25}));
    QCOMPARE(canvas->bgPreviewGeneration(), generation);
    // Another pixel of the same region: the preview on screen stays.
    mouseAt(QEvent::MouseMove, viewPoint(a, {6.5, 5.5}));
    // The pixel under the pointer is tracked even when the preview is kept, so a click still
    // starts from the right place.
    QCOMPARE(remover().previewPixel(), QPoint(6, 5));
    QCOMPARE(canvas->bgPreviewGeneration(), generation);
    QCOMPARE(canvas->bgPreviewEntries().size(), size_t(1));
    QCOMPARE(canvas->bgPreviewEntries().front().outline.size(), size_t(8));
    // The square: a new region.
    mouseAt(QEvent::MouseMove, viewPoint(a, {40.5, 40.5}));
    QVERIFY(canvas->bgPreviewGeneration() != generation);
    // The overlay is now the reverse of the first one: the background at (5, 5) is clear and the
    // square is covered.
    QCOMPARE(canvas->bgPreviewEntries().front().overlay.pixelColor(5, 5).alpha(), 0);
    QVERIFY(canvas->bgPreviewEntries().front().overlay.pixelColor(40, 40).alpha() != 0);
    // Off every target: no preview.
    mouseAt(QEvent::MouseMove, viewPoint(a, {-30, -30}));
    QVERIFY(canvas->bgPreviewEntries().empty());
    // (-1, -1) stands for no pixel, as (0, 0) is a real one.
    QCOMPARE(remover().previewPixel(), QPoint(-1, -1));

    // The preview is brought back so that Escape has something to clear.
    mouseAt(QEvent::MouseMove, viewPoint(a, {40.5, 40.5}));
    QVERIFY(!canvas->bgPreviewEntries().empty());
    key(QEvent::KeyPress, Qt::Key_Escape);
    QCOMPARE(canvas->interactionMode(), int(ImageCanvas::None));
    QVERIFY(canvas->bgPreviewEntries().empty());
    QCOMPARE(canvas->undoStack()->count(), 0);
}

void tst_PixelTools::bgRemoveToleranceWheel()
{
    MovableImageItem *a = picture({0, 0}, squareOnGrey(40, 40));
    selectOnly({a});
    // The tolerance is set before the tool starts, five below the upper limit of 255, so the first
    // notch reaches the limit and the second must stay there.
    BgRemoveController::setTolerance(250);
    remover().activateBgRemove();
    const QPoint at = viewPoint(a, {2.5, 2.5});
    mouseAt(QEvent::MouseMove, at);
    const double scale = canvas->transform().m11();
    // A delta of 120 is one notch of a usual wheel. The position stays the same each time, so a
    // changed preview comes from the tolerance alone.
    const auto wheel = [this, at](int delta, Qt::KeyboardModifiers mods) {
        QWheelEvent event(QPointF(at), QPointF(canvas->viewport()->mapToGlobal(at)), QPoint(), QPoint(0, delta),
                          Qt::NoButton, mods, Qt::NoScrollPhase, false);
        QApplication::sendEvent(canvas->viewport(), &event);
    };
    // At 250 everything grey and red is one region.
    QCOMPARE(canvas->bgPreviewEntries().front().overlay.pixelColor(20, 20).alpha(), 255);
    wheel(120, Qt::ControlModifier);
    QCOMPARE(BgRemoveController::tolerance(), 255);
    wheel(120, Qt::ControlModifier);
    QCOMPARE(BgRemoveController::tolerance(), 255);
    for (int i = 0; i < 44; ++i)
        wheel(-120, Qt::ControlModifier);
    // One notch is 5, so 44 of them go from 255 to 35. Grey and red differ by 72, 108 and 108 in
    // their channels, which 35 no longer bridges.
    QCOMPARE(BgRemoveController::tolerance(), 35);
    // The preview was rebuilt at the same pixel: the square is outside now.
    QCOMPARE(canvas->bgPreviewEntries().front().overlay.pixelColor(20, 20).alpha(), 0);
    // With Ctrl the wheel belongs to the tool, and the view must not zoom as well.
    QCOMPARE(canvas->transform().m11(), scale);
    // Without Ctrl the wheel zooms as ever.
    wheel(120, Qt::NoModifier);
    QVERIFY(canvas->transform().m11() > scale);
    QCOMPARE(BgRemoveController::tolerance(), 35);
}

void tst_PixelTools::bgRemoveClickClearsEveryTargetAndUndoes()
{
    MovableImageItem *a = picture({0, 0}, squareOnGrey(40, 40));
    MovableImageItem *b = picture({100, 0}, squareOnGrey(40, 40));
    selectOnly({a, b});
    const QList<Fixtures::ItemState> before = Fixtures::snapshot(canvas->scene());
    remover().activateBgRemove();
    QCOMPARE(canvas->interactionMode(), int(ImageCanvas::BackgroundRemoval));
    // The click on the second picture clears both from the same pixel.
    const QPoint at = viewPoint(b, {3.5, 3.5});
    mouseAt(QEvent::MouseMove, at);
    // The pointer is over one picture, but each target gets an entry, so the preview shows all
    // that the click will clear.
    QCOMPARE(canvas->bgPreviewEntries().size(), size_t(2));
    mouseAt(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    mouseAt(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
    QCOMPARE(canvas->interactionMode(), int(ImageCanvas::None));
    QVERIFY(canvas->bgPreviewEntries().empty());
    QCOMPARE(canvas->undoStack()->count(), 1);
    QVERIFY(dynamic_cast<const RemoveBackgroundCommand *>(canvas->undoStack()->command(0)));
    for (const MovableImageItem *item : {a, b}) {
        // The click was at (3, 3). Pixel (0, 0) is cleared because it is joined to it through the
        // same grey, while the red square keeps its exact colour.
        QCOMPARE(item->tiers().displayImage.pixelColor(0, 0).alpha(), 0);
        QCOMPARE(item->tiers().displayImage.pixelColor(20, 20), QColor(200, 20, 20));
        QVERIFY(item->changedSinceSave());
    }
    // Redo is compared with this state of the whole board, not just with the pixels looked at
    // above.
    const QList<Fixtures::ItemState> after = Fixtures::snapshot(canvas->scene());
    canvas->performUndo();
    COMPARE_BOARD(Fixtures::snapshot(canvas->scene()), before);
    canvas->performRedo();
    COMPARE_BOARD(Fixtures::snapshot(canvas->scene()), after);
}

void tst_PixelTools::bgRemoveClickBesideEndsWithoutStep()
{
    MovableImageItem *a = picture({0, 0}, squareOnGrey(40, 40));
    selectOnly({a});
    const QList<Fixtures::ItemState> before = Fixtures::snapshot(canvas->scene());
    remover().activateBgRemove();
    // The point is 20 to the left of the picture, where no target lies. The press alone decides
    // the outcome; no move came before it.
    const QPoint beside = viewPoint(a, {-20, 10});
    mouseAt(QEvent::MouseButtonPress, beside, Qt::LeftButton, Qt::LeftButton);
    mouseAt(QEvent::MouseButtonRelease, beside, Qt::LeftButton, Qt::NoButton);
    QCOMPARE(canvas->interactionMode(), int(ImageCanvas::None));
    QCOMPARE(canvas->undoStack()->count(), 0);
    COMPARE_BOARD(Fixtures::snapshot(canvas->scene()), before);
}

void tst_PixelTools::bgRemoveFlippedTargetPreviewsTheMirroredPixel()
{
    // Left third black, the rest white: at displayed (2, 2) the upright
    // picture is black, the one flipped left to right white.
    QImage image(30, 10, QImage::Format_RGBA8888);
    image.fill(Qt::white);
    // The painter is a temporary and ends with this statement, so the image is free again when the
    // items take it.
    QPainter(&image).fillRect(0, 0, 10, 10, Qt::black);
    MovableImageItem *upright = picture({0, 0}, image);
    MovableImageItem *flipped = picture({0, 50}, image);
    flipped->flippedH = true;
    selectOnly({upright, flipped});
    remover().activateBgRemove();
    // The pointer is over the upright picture, and the flipped one is previewed at the same
    // displayed place. There column 2 shows its own column 30 - 1 - 2 = 27, which is white.
    mouseAt(QEvent::MouseMove, viewPoint(upright, {2.5, 2.5}));
    QCOMPARE(canvas->bgPreviewEntries().size(), size_t(2));
    for (const BgPreviewEntry &entry : canvas->bgPreviewEntries()) {
        const bool mirrored = entry.item == flipped;
        // The region in the picture's own pixels: columns 0-9 or 10-29.
        QCOMPARE(entry.overlay.pixelColor(mirrored ? 20 : 5, 5).alpha(), 255);
        QCOMPARE(entry.overlay.pixelColor(mirrored ? 5 : 20, 5).alpha(), 0);
    }
    // The click now lands on the flipped picture at the same displayed pixel, so the outcome must
    // match the preview: the upright one loses its black columns 0-9, the flipped one its white
    // columns 10-29.
    const QPoint at = viewPoint(flipped, {2.5, 2.5});
    mouseAt(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    QCOMPARE(upright->tiers().displayImage.pixelColor(5, 5).alpha(), 0);
    QCOMPARE(upright->tiers().displayImage.pixelColor(20, 5).alpha(), 255);
    QCOMPARE(flipped->tiers().displayImage.pixelColor(5, 5).alpha(), 255);
    QCOMPARE(flipped->tiers().displayImage.pixelColor(20, 5).alpha(), 0);
}

void tst_PixelTools::bgRemoveTargetLeavingTheBoard()
{
    MovableImageItem *a = picture({0, 0}, squareOnGrey(40, 40));
    MovableImageItem *b = picture({100, 0}, squareOnGrey(40, 40));
    selectOnly({a, b});
    remover().activateBgRemove();
    mouseAt(QEvent::MouseMove, viewPoint(a, {2.5, 2.5}));
    QCOMPARE(canvas->bgPreviewEntries().size(), size_t(2));
    canvas->removeItemFromScene(a);
    // Once taken from the scene the item is the test's to delete. The preview and the targets must
    // have let go of it by then, or they would hold a dangling pointer.
    delete a;
    QVERIFY(canvas->bgPreviewEntries().empty());
    // One target is left, so the tool keeps running. The preview is dropped whole, with the entry
    // of the remaining picture, until the pointer moves again.
    QCOMPARE(canvas->interactionMode(), int(ImageCanvas::BackgroundRemoval));
    QCOMPARE(remover().controller().targets(), std::vector<MovableImageItem *>{b});
    // Painting right after the deletion would reach the dead item if any of the tool's drawing
    // still referred to it.
    canvas->renderNow();
    canvas->removeItemFromScene(b);
    delete b;
    // With the last target gone there is nothing left to click, and the mode ends by itself
    // without a step.
    QCOMPARE(canvas->interactionMode(), int(ImageCanvas::None));
}

void tst_PixelTools::coldPicturePreviewsFromItsLevelAndIsRestoredToEdit_data()
{
    QTest::addColumn<bool>("round");
    QTest::newRow("background removal") << false;
    QTest::newRow("round corners") << true;
}

void tst_PixelTools::coldPicturePreviewsFromItsLevelAndIsRestoredToEdit()
{
    QFETCH(bool, round);
    const QImage full = squareOnGrey(1200, 800);
    MovableImageItem *item = picture({0, 0}, full);
    // The smaller levels must exist before the full pixels go, as one of them is all the picture
    // has to show afterwards.
    item->buildMipChain();
    QVERIFY(item->dropToCold(2));
    QVERIFY(item->tiers().displayImage.isNull());
    selectOnly({item});
    // The encoded bytes are kept from before the edit, so undo can be checked on them as well as
    // on the pixels.
    const QByteArray png = item->tiers().cachedImageData;
    if (round) {
        // A radius of 100 is below half the shorter side, 400, so it is used unclamped.
        RoundCornersController::setRadius(100);
        RoundCornersOperations::roundCornersSelected(*canvas);
        // Rounded once the pixels are back from a worker.
        TRY_COMPARE(canvas->undoStack()->count(), 1);
        QCOMPARE(item->tiers().displayImage, RoundCornersController::roundCorners(full, 100));
    } else {
        remover().activateBgRemove();
        const QPoint at = viewPoint(item, {20.5, 20.5});
        mouseAt(QEvent::MouseMove, at);
        // The hover reads the level in memory; the full pixels stay dropped.
        QCOMPARE(canvas->bgPreviewEntries().size(), size_t(1));
        // Level 2 is halved twice: 1200 x 800 becomes 300 x 200. The overlay has the size of the
        // level it was made from, not of the full picture.
        QCOMPARE(canvas->bgPreviewEntries().front().overlay.size(), QSize(300, 200));
        QVERIFY(item->tiers().cold);
        mouseAt(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
        // The click counts once the pixels are back from a worker.
        TRY_COMPARE(canvas->undoStack()->count(), 1);
        QVERIFY(!item->tiers().cold);
        // The expected result starts from pixel (20, 20) of the full picture, although the preview
        // was made on the small level. The 30 is the default tolerance, as init() removed any
        // stored one.
        QCOMPARE(item->tiers().displayImage, BgRemoveController::removeBackground(full, 20, 20, 30));
    }
    QCOMPARE(canvas->undoStack()->count(), 1);
    canvas->performUndo();
    QCOMPARE(item->tiers().displayImage, full);
    QCOMPARE(item->tiers().cachedImageData, png);
}

void tst_PixelTools::pixelToolsLeaveItemsWithoutPixelsAlone_data()
{
    QTest::addColumn<bool>("round");
    QTest::newRow("round corners") << true;
    QTest::newRow("background removal") << false;
}

void tst_PixelTools::pixelToolsLeaveItemsWithoutPixelsAlone()
{
    QFETCH(bool, round);
    auto *table = new TestTable;
    canvas->addItemToScene(table);
    table->setPos(0, 0);
    MovableImageItem *a = picture({100, 0}, squareOnGrey(40, 40));
    selectOnly({table, a});
    if (round) {
        RoundCornersOperations::roundCornersSelected(*canvas);
    } else {
        remover().activateBgRemove();
        // The table is selected but is not taken as a target, so neither the preview nor the click
        // has to deal with missing pixels.
        QCOMPARE(remover().controller().targets(), std::vector<MovableImageItem *>{a});
        const QPoint at = viewPoint(a, {1.5, 1.5});
        mouseAt(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    }
    QCOMPARE(canvas->undoStack()->count(), 1);
    // Either tool clears the top left corner: rounding cuts it off, and removal takes it with the
    // grey region around the clicked pixel.
    QCOMPARE(a->tiers().displayImage.pixelColor(0, 0).alpha(), 0);
    const QUndoCommand *step = canvas->undoStack()->command(0);
    QCOMPARE(step->text(), round ? QStringLiteral("Round Corners") : QStringLiteral("Remove Background"));

    // A table alone: no step at all.
    canvas->undoStack()->clear();
    selectOnly({table});
    if (round) {
        RoundCornersOperations::roundCornersSelected(*canvas);
    } else {
        remover().activateBgRemove();
        // The mode must not start at all here, as there would be no target whose click or removal
        // could end it.
        QCOMPARE(canvas->interactionMode(), int(ImageCanvas::None));
    }
    QCOMPARE(canvas->undoStack()->count(), 0);
}

void tst_PixelTools::roundCornersRecordsOneStepAndUndoes()
{
    MovableImageItem *a = picture({0, 0}, squareOnGrey(40, 30));
    MovableImageItem *b = picture({100, 0}, squareOnGrey(20, 20));
    // The radius is far too large for both pictures, so each is limited by its own size: 30 / 2 =
    // 15 for the first and 20 / 2 = 10 for the second.
    RoundCornersController::setRadius(500);
    selectOnly({a, b});
    const QList<Fixtures::ItemState> before = Fixtures::snapshot(canvas->scene());
    RoundCornersOperations::roundCornersSelected(*canvas);
    QCOMPARE(canvas->undoStack()->count(), 1);
    QVERIFY(dynamic_cast<const RoundCornersCommand *>(canvas->undoStack()->command(0)));
    // Clamped to half the shorter side: a capsule and a circle.
    QCOMPARE(a->tiers().displayImage, RoundCornersController::roundCorners(squareOnGrey(40, 30), 15));
    QCOMPARE(b->tiers().displayImage, RoundCornersController::roundCorners(squareOnGrey(20, 20), 10));
    const QList<Fixtures::ItemState> after = Fixtures::snapshot(canvas->scene());
    canvas->performUndo();
    COMPARE_BOARD(Fixtures::snapshot(canvas->scene()), before);
    canvas->performRedo();
    COMPARE_BOARD(Fixtures::snapshot(canvas->scene()), after);

    // Nothing selected, or a radius of 0: no step.
    canvas->scene()->clearSelection();
    RoundCornersOperations::roundCornersSelected(*canvas);
    selectOnly({a});
    RoundCornersController::setRadius(0);
    RoundCornersOperations::roundCornersSelected(*canvas);
    // The one step is the redone one from above; the two calls since then added none.
    QCOMPARE(canvas->undoStack()->count(), 1);
}

void tst_PixelTools::savedBoardKeepsTheEdits()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("board.tvx"));
    MovableImageItem *faded = picture({0, 0}, squareOnGrey(40, 40));
    MovableImageItem *rounded = picture({60, 0}, squareOnGrey(40, 40));
    MovableImageItem *cleared = picture({120, 0}, squareOnGrey(40, 40));
    // This first save puts the unedited pictures into the file. The second one goes to the same
    // path and must replace them with the edited ones instead of keeping what is already stored.
    QVERIFY(TvxFormat::save(path, canvas, {}, nullptr));

    selectOnly({faded});
    key(QEvent::KeyPress, Qt::Key_V);
    // 90 of 300 pixels to the left take off 0.3, so the picture should come back from the file at
    // 0.7.
    mouseAt(QEvent::MouseMove, pointerInViewport() + QPoint(-90, 0));
    key(QEvent::KeyRelease, Qt::Key_V);
    // The fade is recorded when the mode ends, after the key's release has been waited out. The
    // selection must not change before that.
    TRY_COMPARE(canvas->interactionMode(), int(ImageCanvas::None));
    selectOnly({rounded});
    RoundCornersController::setRadius(12);
    RoundCornersOperations::roundCornersSelected(*canvas);
    selectOnly({cleared});
    remover().activateBgRemove();
    mouseAt(QEvent::MouseButtonPress, viewPoint(cleared, {1.5, 1.5}), Qt::LeftButton, Qt::LeftButton);
    // Each tool left one step. The background was cleared by the press alone, so the count is
    // right without a release.
    QCOMPARE(canvas->undoStack()->count(), 3);
    // The images and uuids are copied out now, because the item pointers must not be used once the
    // board is cleared. The uuid is what finds each picture again after loading.
    const QImage roundedPixels = rounded->tiers().displayImage;
    const QImage clearedPixels = cleared->tiers().displayImage;
    const QUuid fadedId = faded->uuid, roundedId = rounded->uuid, clearedId = cleared->uuid;
    QVERIFY(TvxFormat::save(path, canvas, {}, nullptr));

    canvas->clearCanvas();
    QVERIFY(TvxFormat::load(path, canvas, {}));
    QHash<QUuid, MovableImageItem *> loaded;
    for (QGraphicsItem *candidate : canvas->scene()->items()) {
        if (auto *item = qgraphicsitem_cast<MovableImageItem *>(candidate)) {
            // A loaded picture can be without its full pixels. They are fetched here and now, so
            // the comparisons below need no waiting.
            if (item->tiers().displayImage.isNull())
                item->rehydrateNow();
            loaded.insert(item->uuid, item);
        }
    }
    QCOMPARE(loaded.size(), 3);
    QVERIFY(std::abs(loaded[fadedId]->opacity() - 0.7) < 1e-6);
    // The pixels must match exactly, alpha included, so the edited pictures have to be stored
    // without loss.
    QCOMPARE(loaded[roundedId]->tiers().displayImage, roundedPixels);
    QCOMPARE(loaded[clearedId]->tiers().displayImage, clearedPixels);
}

TAVOLIX_TEST_MAIN(tst_PixelTools)
#include "tst_pixeltools.moc"
