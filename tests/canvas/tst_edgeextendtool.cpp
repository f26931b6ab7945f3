// Growing and trimming a picture's side by Shift-dragging a handle of its
// box: the amount against the memory budget, the side under the handle of a
// rotated or mirrored picture, refusals, one undo step that keeps the flips,
// the hint when the pixels cannot be made, and the saved result.
#include "common/boardsnapshot.h"
#include "common/deadline.h"
#include "common/testmain.h"

#include "board/tvxformat.h"
#include "canvas/imagecanvas.h"
#include "canvas/tools/canvastools.h"
#include "canvas/tools/edgeextendtool.h"
#include "canvas/viewchrome.h"
#include "edit/transformgizmo.h"
#include "items/animatedimageitem.h"
#include "items/movableimageitem.h"
#include "settings/canvaskeys.h"
#include "text/movabletextitem.h"

#include <QGraphicsScene>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTemporaryDir>
#include <QUndoStack>

#include <cmath>

namespace {

// Every column a colour of its own, so a repeated edge column shows.
QImage columns(int w, int h)
{
    QImage image(w, h, QImage::Format_RGBA8888);
    for (int x = 0; x < w; ++x) {
        // Neighbouring columns lie 7 degrees of hue apart, so an image that is off by one column
        // no longer compares equal. The brightness stays between 100 and 249, which keeps every
        // column away from black.
        const QColor c = QColor::fromHsv((x * 7) % 360, 200, 100 + x % 150);
        // The bottom row is darker than the rest of its column. Without that, a strip built from
        // the wrong row would look the same as one built from the bottom row.
        for (int y = 0; y < h; ++y)
            image.setPixelColor(x, y, y == h - 1 ? c.darker() : c);
    }
    return image;
}

} // namespace

// Drives the tool in two ways: through mouse events on the viewport, where the press, the
// modifiers and the handle hit are under test, and by calling begin, update and commit directly,
// where exact scene coordinates matter more than aim. Each test gets a canvas of its own, so undo
// counts start from zero and a changed budget does not carry over.
class tst_EdgeExtendTool final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void shiftDragOfRightHandleGrowsAndUndoRestores();
    void amountAgainstTheBudget_data();
    void amountAgainstTheBudget();
    void grownAndCutPixels_data();
    void grownAndCutPixels();
    void sideUnderTheHandle_data();
    void sideUnderTheHandle();
    void refusals_data();
    void refusals();
    void releaseWithoutMoveAndEscapeRecordNothing();
    void pixelsThatCannotBeMadeShowTheHint();
    void extendedEdgeComesBackFromTheFile();

private:
    MovableImageItem *picture(QPointF pos, QSize size = {100, 60});
    void selectOnly(std::initializer_list<QGraphicsItem *> items);
    QPoint handlePoint(TransformGizmo::HitType hit) const;
    void mouse(QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons,
               Qt::KeyboardModifiers mods);
    // Looks the tool up through the current canvas on each call. The reference must not be kept
    // beyond cleanup(), which deletes that canvas.
    EdgeExtendTool &tool() const { return canvas->tools().edgeExtend(); }

    // Owned by the fixture: created in init(), deleted and nulled in cleanup().
    ImageCanvas *canvas = nullptr;
};

void tst_EdgeExtendTool::initTestCase()
{
    CanvasKeys::registerAll();
}

void tst_EdgeExtendTool::init()
{
    canvas = new ImageCanvas;
    canvas->setFrameShape(QFrame::NoFrame);
    canvas->resize(800, 600);
    canvas->show();
    // The view has to be on screen before it is centred and before handle positions are read from
    // its transform.
    QVERIFY(QTest::qWaitForWindowExposed(canvas, TestSupport::deadline(5000)));
    // Puts the scene origin in the middle of the viewport, so the small pictures the tests place
    // near it have their handles in view.
    canvas->centerOn(0, 0);
}

void tst_EdgeExtendTool::cleanup()
{
    delete canvas;
    canvas = nullptr;
}

MovableImageItem *tst_EdgeExtendTool::picture(QPointF pos, QSize size)
{
    auto *item = new MovableImageItem(columns(size.width(), size.height()));
    item->setPos(pos);
    canvas->addItemToScene(item);
    return item;
}

void tst_EdgeExtendTool::selectOnly(std::initializer_list<QGraphicsItem *> items)
{
    canvas->scene()->clearSelection();
    for (QGraphicsItem *item : items)
        item->setSelected(true);
    // Refreshes the box for the new selection. handlePoint() reads the box's corners, so without
    // this it could aim at the previous selection.
    canvas->updateGizmo();
}

// The middle of a side of the selection's box, in viewport pixels.
QPoint tst_EdgeExtendTool::handlePoint(TransformGizmo::HitType hit) const
{
    QPointF tl, tr, bl, br;
    canvas->gizmo().sceneCorners(tl, tr, bl, br);
    QPointF scene;
    // Averages the two corners that bound the side, which gives its middle even when the box is
    // turned. Right falls under the default, as does any other hit type, so callers should pass
    // one of the four sides.
    switch (hit) {
    case TransformGizmo::Top:
        scene = (tl + tr) / 2;
        break;
    case TransformGizmo::Bottom:
        scene = (bl + br) / 2;
        break;
    case TransformGizmo::Left:
        scene = (tl + bl) / 2;
        break;
    default:
        scene = (tr + br) / 2;
        break;
    }
    // Rounds to a whole viewport pixel, so the point can lie up to half a pixel off the true
    // middle along each axis.
    return canvas->viewportTransform().map(scene).toPoint();
}

void tst_EdgeExtendTool::mouse(QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons,
                               Qt::KeyboardModifiers mods)
{
    QWidget *vp = canvas->viewport();
    QMouseEvent event(type, QPointF(pos), QPointF(vp->mapToGlobal(pos)), button, buttons, mods);
    // Delivered synchronously, so the tool's state can be checked as soon as this returns. For a
    // move the caller passes NoButton as the button and the held left button in the buttons; for a
    // release it is the reverse.
    QApplication::sendEvent(vp, &event);
}

void tst_EdgeExtendTool::shiftDragOfRightHandleGrowsAndUndoRestores()
{
    MovableImageItem *item = picture({-200, -120}, {400, 240});
    item->flippedV = true;
    selectOnly({item});
    const QImage oldImage = item->tiers().displayImage;
    const QList<Fixtures::ItemState> before = Fixtures::snapshot(canvas->scene());
    const QPoint handle = handlePoint(TransformGizmo::Right);
    // Checks the aim first, so a missed handle is reported here and not as a fault in the drag.
    QCOMPARE(canvas->gizmo().hitTest(handle, canvas->viewportTransform(), false), TransformGizmo::Right);

    mouse(QEvent::MouseButtonPress, handle, Qt::LeftButton, Qt::LeftButton, Qt::ShiftModifier);
    QCOMPARE(canvas->interactionMode(), int(ImageCanvas::EdgeExtend));
    // Each move is measured from the press and not from the move before: the offsets 20, 40, 60,
    // 80 and 100 give 100 more columns, where adding them up would give 300. The 3 pixels
    // downwards must have no effect on a right side.
    for (int i = 1; i <= 5; ++i)
        mouse(QEvent::MouseMove, handle + QPoint(20 * i, 3), Qt::NoButton, Qt::LeftButton, Qt::ShiftModifier);
    QCOMPARE(tool().localRect(), QRectF(0, 0, 500, 240));
    QCOMPARE(canvas->gizmo().rect.width(), 500.0); // the box follows the preview
    mouse(QEvent::MouseButtonRelease, handle + QPoint(100, 3), Qt::LeftButton, Qt::NoButton, Qt::ShiftModifier);

    QCOMPARE(canvas->interactionMode(), int(ImageCanvas::None));
    QCOMPARE(item->tiers().sourceSize, QSize(500, 240));
    // The right side moves away from the origin, so the top left corner stays put.
    QCOMPARE(item->pos(), QPointF(-200, -120));
    QVERIFY(item->flippedV); // an edge change keeps the flips
    const QImage grown = item->tiers().displayImage;
    QCOMPARE(grown.copy(0, 0, 400, 240), oldImage);
    // Samples columns 400, 433, 466 and 499, which takes in both the first and the last new
    // column. Row 239 is the darker bottom row, so the strip has to repeat the edge row by row and
    // not with a single colour.
    for (int x = 400; x < 500; x += 33) {
        QCOMPARE(grown.pixelColor(x, 10), oldImage.pixelColor(399, 10));
        QCOMPARE(grown.pixelColor(x, 239), oldImage.pixelColor(399, 239));
    }
    // Five moves and a release add up to one undo step.
    QCOMPARE(canvas->undoStack()->count(), 1);
    QCOMPARE(canvas->undoStack()->text(0), QStringLiteral("Extend Edge"));
    const QList<Fixtures::ItemState> after = Fixtures::snapshot(canvas->scene());

    // The second round checks that an undo after a redo, and the redo after that, still reach the
    // same two states.
    for (int round = 0; round < 2; ++round) {
        canvas->performUndo();
        COMPARE_BOARD(Fixtures::snapshot(canvas->scene()), before);
        canvas->performRedo();
        COMPARE_BOARD(Fixtures::snapshot(canvas->scene()), after);
    }
}

void tst_EdgeExtendTool::amountAgainstTheBudget_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<qint64>("budget");
    QTest::addColumn<double>("drag"); // outwards, picture pixels
    QTest::addColumn<int>("amount");
    // That is 12,000,000 bytes at 4 bytes a pixel.
    const qint64 budget150 = qint64(4) * 20000 * 150; // room for 150 columns of 20,000
    QTest::newRow("20,000 tall, within the budget") << QSize(100, 20000) << budget150 << 30.0 << 30;
    // The picture already has 100 of the 150 columns, so a drag of 5000 is held to 50.
    QTest::newRow("20,000 tall, capped at the budget's width") << QSize(100, 20000) << budget150 << 5000.0 << 50;
    // At 200 columns the picture is past the 150 allowed. Growth is held to 0 and must not turn
    // negative, which would trim the picture on an outward drag.
    QTest::newRow("already over the budget cannot grow") << QSize(200, 20000) << budget150 << 100.0 << 0;
    QTest::newRow("but can still be cut") << QSize(200, 20000) << budget150 << -60.0 << -60;
    QTest::newRow("inwards past the opposite side keeps one column")
        << QSize(100, 50) << budget150 << -500.0 << -99;
    // With 50 rows the same budget holds 60,000 columns, so rounding alone decides this row and
    // the next.
    QTest::newRow("halves away from zero, outwards") << QSize(100, 50) << budget150 << 2.5 << 3;
    // 3 << 29 is 1,610,612,736 bytes; divided by 80,000 bytes a column that is 20,132.66, rounded
    // down to 20,132. Less the 100 columns already there, 20,032 may be added.
    QTest::newRow("halves away from zero, inwards") << QSize(100, 50) << budget150 << -2.5 << -3;
    QTest::newRow("8 GiB machine: 1.5 GiB over 20,000 rows is 20,132 columns")
        << QSize(100, 20000) << (qint64(3) << 29) << 50000.0 << 20032;
}

void tst_EdgeExtendTool::amountAgainstTheBudget()
{
    QFETCH(QSize, size);
    QFETCH(qint64, budget);
    QFETCH(double, drag);
    QFETCH(int, amount);
    // A tall picture standing on its side: its right side grows along x.
    auto *item = new MovableImageItem(QImage(size, QImage::Format_RGBA8888));
    canvas->addItemToScene(item);
    selectOnly({item});
    tool().setBudgetBytes(budget);
    // The item sits at the scene origin, unrotated, so scene and picture coordinates agree.
    // Calling the tool directly also means a picture 20,000 high need not fit in the view.
    const QPointF press(size.width(), size.height() / 2.0);
    QVERIFY(tool().begin(TransformGizmo::Right, press));
    QCOMPARE(tool().side(), int(EdgeExtendTool::Right));
    tool().update(press + QPointF(drag, 0));
    QCOMPARE(tool().amount(), amount);
    // Cancels instead of committing, so the largest row never has to allocate its 1.5 GiB of
    // pixels.
    tool().cancel();
    QCOMPARE(item->tiers().sourceSize, size);
}

void tst_EdgeExtendTool::grownAndCutPixels_data()
{
    QTest::addColumn<int>("side");
    QTest::addColumn<int>("amount");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QPoint>("oldAt"); // where the old (0, 0) pixel lands, or where (0, 0) comes from when cut
    // Sides count 0 left, 1 top, 2 right, 3 bottom. The source is 10 x 9, so 7 more gives 17 x 9
    // or 10 x 16, and 3 fewer gives 7 x 9 or 10 x 6.
    for (int side = 0; side < 4; ++side) {
        const bool horizontal = side == 0 || side == 2;
        const QSize grown = horizontal ? QSize(17, 9) : QSize(10, 16);
        const QSize cut = horizontal ? QSize(7, 9) : QSize(10, 6);
        // Only growth at the left or top moves the old pixels within the new image, by the 7
        // added. Likewise a cut there starts 3 pixels in, while a right or bottom cut starts at
        // (0, 0).
        const QPoint shift = side == 0 ? QPoint(7, 0) : side == 1 ? QPoint(0, 7) : QPoint();
        const QPoint from = side == 0 ? QPoint(3, 0) : side == 1 ? QPoint(0, 3) : QPoint();
        QTest::addRow("side %d grown", side) << side << 7 << grown << shift;
        QTest::addRow("side %d cut", side) << side << -3 << cut << from;
    }
}

void tst_EdgeExtendTool::grownAndCutPixels()
{
    QFETCH(int, side);
    QFETCH(int, amount);
    QFETCH(QSize, size);
    QFETCH(QPoint, oldAt);
    const QImage source = columns(10, 9);
    const QImage out = EdgeExtendTool::extendedImage(source, side, amount);
    QCOMPARE(out.size(), size);
    if (amount < 0) {
        // A cut must equal a plain crop. For side 1 that is the 10 x 6 area starting at row 3.
        QCOMPARE(out, source.copy(QRect(oldAt, size)));
        return;
    }
    QCOMPARE(out.copy(QRect(oldAt, source.size())), source);
    // The new strip repeats the outermost row or column of that side.
    for (int y = 0; y < out.height(); ++y) {
        for (int x = 0; x < out.width(); ++x) {
            // Maps each output pixel back to the source and clamps it to the nearest edge. With
            // the left side grown by 7, x = 2 becomes -5 and clamps to column 0, while x = 16
            // becomes 9, the last column.
            const QPoint p = QPoint(x, y) - oldAt;
            const QPoint clamped(std::clamp(p.x(), 0, source.width() - 1), std::clamp(p.y(), 0, source.height() - 1));
            QCOMPARE(out.pixel(x, y), source.pixel(clamped));
        }
    }
}

void tst_EdgeExtendTool::sideUnderTheHandle_data()
{
    QTest::addColumn<double>("rotation");
    QTest::addColumn<bool>("flipH");
    QTest::addColumn<int>("hit");
    QTest::addColumn<int>("side");       // the picture's own side
    QTest::addColumn<bool>("bufferRight"); // the grown columns are at the buffer's right
    QTest::newRow("upright, right handle") << 0.0 << false << int(TransformGizmo::Right) << 2 << true;
    QTest::newRow("upright, left handle") << 0.0 << false << int(TransformGizmo::Left) << 0 << false;
    // A side is named as the mirrored picture shows it, but the buffer is stored unmirrored, so
    // columns added at the visible left belong at the buffer's right end.
    QTest::newRow("mirrored, visible left side") << 0.0 << true << int(TransformGizmo::Left) << 0 << true;
    QTest::newRow("mirrored, visible right side") << 0.0 << true << int(TransformGizmo::Right) << 2 << false;
    // Handles turn with the picture: at 90 degrees its top faces right on the board and is still
    // side 1. For a top or bottom side the last column of the row is not read.
    QTest::newRow("turned 90, top handle") << 90.0 << false << int(TransformGizmo::Top) << 1 << false;
    QTest::newRow("turned 180, left handle") << 180.0 << false << int(TransformGizmo::Left) << 0 << false;
}

// Growing by the handle keeps the old pixels where they were on the board.
void tst_EdgeExtendTool::sideUnderTheHandle()
{
    QFETCH(double, rotation);
    QFETCH(bool, flipH);
    QFETCH(int, hit);
    QFETCH(int, side);
    QFETCH(bool, bufferRight);
    MovableImageItem *item = picture({10, 20}, {40, 30});
    item->setRotation(rotation);
    item->flippedH = flipH;
    // Selected after the rotation and the flip are set, so the box is built from the final
    // geometry.
    selectOnly({item});
    const QImage oldImage = item->tiers().displayImage;
    // The board point over the old pixel (5, 5) as the view shows it.
    const QPointF pixelCentre(flipH ? 40 - 5.5 : 5.5, 5.5);
    // Taken before the drag as a fixed reference, since growing the left or top side shifts the
    // picture's own coordinates.
    const QPointF boardPoint = item->mapToScene(pixelCentre);

    const QPoint handle = handlePoint(TransformGizmo::HitType(hit));
    const QPointF press = canvas->mapToScene(handle);
    QVERIFY(tool().begin(TransformGizmo::HitType(hit), press));
    QCOMPARE(tool().side(), side);
    // Six units outwards along the handle's direction on the board.
    const QPointF outward = (press - item->mapToScene(item->boundingRect().center()));
    const double length = std::hypot(outward.x(), outward.y());
    // The direction runs from the centre to the handle. Even if the press is half a pixel off on a
    // 20 unit arm, about 5.998 of the 6 units count outwards, which still rounds to 6.
    tool().update(press + outward / length * 6.0);
    QCOMPARE(tool().amount(), 6);
    tool().commit();

    const QImage grown = item->tiers().displayImage;
    const bool horizontal = side == 0 || side == 2;
    QCOMPARE(grown.size(), horizontal ? QSize(46, 30) : QSize(40, 36));
    if (horizontal) {
        // The old block starts at column 0 when the new columns are on its right, and at column 6
        // when they come before it.
        const int keptAt = bufferRight ? 0 : 6;
        QCOMPARE(grown.copy(keptAt, 0, 40, 30), oldImage);
    }
    const QPointF nowLocal = item->mapFromScene(boardPoint);
    // Undoes the mirroring with the new width. With the visible left side grown, the old local x
    // of 34.5 becomes 40.5, and 46 - 40.5 = 5.5 is buffer column 5 again. With the visible right
    // side grown it stays 34.5, giving 11.5, which is column 5 moved along by 6.
    const QPointF bufferPoint(flipH ? grown.width() - nowLocal.x() : nowLocal.x(), nowLocal.y());
    QCOMPARE(grown.pixel(int(bufferPoint.x()), int(bufferPoint.y())), oldImage.pixel(5, 5));
    QCOMPARE(item->flippedH, flipH);
}

void tst_EdgeExtendTool::refusals_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("animated") << QStringLiteral("animated");
    QTest::newRow("text") << QStringLiteral("text");
    QTest::newRow("two items") << QStringLiteral("two");
    QTest::newRow("locked board") << QStringLiteral("locked");
    QTest::newRow("nothing selected") << QStringLiteral("none");
}

void tst_EdgeExtendTool::refusals()
{
    QFETCH(QString, kind);
    // A still picture is on the board in every row, so what decides is the selection or the lock
    // and not an empty board.
    MovableImageItem *item = picture({0, 0});
    if (kind == QLatin1String("animated")) {
        QList<QImage> frames{columns(20, 10), columns(20, 10)};
        auto *animated = new AnimatedImageItem(AnimatedImageItem::encodeFrames(frames, {50, 50}));
        canvas->addItemToScene(animated);
        selectOnly({animated});
    } else if (kind == QLatin1String("text")) {
        auto *text = new MovableTextItem(QStringLiteral("words"));
        canvas->addItemToScene(text);
        selectOnly({text});
    } else if (kind == QLatin1String("two")) {
        selectOnly({item, picture({200, 0})});
    } else if (kind == QLatin1String("locked")) {
        selectOnly({item});
        // Locks only after the picture is selected, so the lock is the one thing that sets this
        // row apart from a drag that would start.
        canvas->toggleCanvasLockAction();
    } else {
        selectOnly({});
    }
    // The middle of the right side of the 100 x 60 picture, a point where a drag could start if
    // that picture alone were selected on an unlocked board.
    QVERIFY(!tool().begin(TransformGizmo::Right, QPointF(100, 30)));
    QCOMPARE(canvas->interactionMode(), int(ImageCanvas::None));
    QCOMPARE(tool().item(), nullptr);
}

void tst_EdgeExtendTool::releaseWithoutMoveAndEscapeRecordNothing()
{
    MovableImageItem *item = picture({0, 0});
    selectOnly({item});
    const QPoint handle = handlePoint(TransformGizmo::Bottom);
    mouse(QEvent::MouseButtonPress, handle, Qt::LeftButton, Qt::LeftButton, Qt::ShiftModifier);
    QCOMPARE(canvas->interactionMode(), int(ImageCanvas::EdgeExtend));
    // The press alone enters the mode. A release with an amount of 0 has to leave it again without
    // pushing an undo step.
    mouse(QEvent::MouseButtonRelease, handle, Qt::LeftButton, Qt::NoButton, Qt::ShiftModifier);
    QCOMPARE(canvas->interactionMode(), int(ImageCanvas::None));
    QCOMPARE(canvas->undoStack()->count(), 0);

    mouse(QEvent::MouseButtonPress, handle, Qt::LeftButton, Qt::LeftButton, Qt::ShiftModifier);
    mouse(QEvent::MouseMove, handle + QPoint(0, 40), Qt::NoButton, Qt::LeftButton, Qt::ShiftModifier);
    QCOMPARE(tool().amount(), 40);
    QTest::keyClick(canvas, Qt::Key_Escape);
    QCOMPARE(canvas->interactionMode(), int(ImageCanvas::None));
    // The button is still down when Escape ends the drag, so its release arrives later and must
    // not commit the 40 rows.
    mouse(QEvent::MouseButtonRelease, handle + QPoint(0, 40), Qt::LeftButton, Qt::NoButton, Qt::ShiftModifier);
    QCOMPARE(item->tiers().sourceSize, QSize(100, 60));
    QCOMPARE(canvas->undoStack()->count(), 0);

    // Ctrl with Shift scales instead; a trim is "Crop Edge".
    mouse(QEvent::MouseButtonPress, handle, Qt::LeftButton, Qt::LeftButton, Qt::ShiftModifier | Qt::ControlModifier);
    QVERIFY(canvas->interactionMode() != int(ImageCanvas::EdgeExtend));
    QTest::keyClick(canvas, Qt::Key_Escape);
    mouse(QEvent::MouseButtonRelease, handle, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    // Selects again after the cancelled scale, so the box matches the picture, still 100 x 60, and
    // the handle point measured at the start can be reused.
    selectOnly({item});
    mouse(QEvent::MouseButtonPress, handle, Qt::LeftButton, Qt::LeftButton, Qt::ShiftModifier);
    mouse(QEvent::MouseMove, handle + QPoint(0, -20), Qt::NoButton, Qt::LeftButton, Qt::ShiftModifier);
    mouse(QEvent::MouseButtonRelease, handle + QPoint(0, -20), Qt::LeftButton, Qt::NoButton, Qt::ShiftModifier);
    QCOMPARE(item->tiers().sourceSize, QSize(100, 40));
    // Reads the newest entry by position from the end, so the check does not depend on how many
    // steps come before it.
    QCOMPARE(canvas->undoStack()->text(canvas->undoStack()->count() - 1), QStringLiteral("Crop Edge"));
}

void tst_EdgeExtendTool::pixelsThatCannotBeMadeShowTheHint()
{
    MovableImageItem *item = picture({0, 0}, {10, 10});
    selectOnly({item});
    // At 40 bytes a column this budget allows far more columns than an int can count, so the
    // budget is not what stops the drag.
    tool().setBudgetBytes(qint64(1) << 62);
    QVERIFY(tool().begin(TransformGizmo::Right, QPointF(10, 5)));
    tool().update(QPointF(1e12, 5)); // more columns than a picture can have
    // Proves the huge amount got through to the commit, so the failure below comes from making the
    // pixels and not from a small clamped drag.
    QVERIFY(tool().amount() > 1000000);
    tool().commit();
    // A failed commit still ends the drag, and leaves the picture and the undo stack as they were.
    QCOMPARE(canvas->interactionMode(), int(ImageCanvas::None));
    QCOMPARE(item->tiers().sourceSize, QSize(10, 10));
    QCOMPARE(canvas->undoStack()->count(), 0);
    QCOMPARE(canvas->chrome().toolHintLabel()->text(),
             QStringLiteral("The image is too large - please reduce the size and try again"));
}

void tst_EdgeExtendTool::extendedEdgeComesBackFromTheFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("board.tvx"));
    MovableImageItem *item = picture({0, 0}, {40, 30});
    item->flippedH = true;
    selectOnly({item});
    QVERIFY(tool().begin(TransformGizmo::Bottom, QPointF(20, 30)));
    // From y = 30 to y = 55 adds 25 rows, making 30 + 25 = 55.
    tool().update(QPointF(20, 55));
    tool().commit();
    // This copy of the image outlives the item, which is not used again once the canvas is
    // cleared.
    const QImage grown = item->tiers().displayImage;
    QCOMPARE(grown.size(), QSize(40, 55));
    QVERIFY(TvxFormat::save(path, canvas, {}, nullptr));

    // Emptied before loading, so the single item found afterwards must have come from the file.
    canvas->clearCanvas();
    QVERIFY(TvxFormat::load(path, canvas, {}));
    const QList<Fixtures::ItemState> loaded = Fixtures::snapshot(canvas->scene());
    QCOMPARE(loaded.size(), 1);
    // The snapshot hands out a const pointer, while rehydrateNow() below needs a mutable item.
    auto *back = const_cast<MovableImageItem *>(loaded.front().item);
    QCOMPARE(back->tiers().sourceSize, QSize(40, 55));
    QVERIFY(back->flippedH);
    // A loaded picture may not have its display pixels yet, so they are made here before the
    // comparison. That comparison is exact, so any loss in saving would show.
    if (back->tiers().displayImage.isNull())
        back->rehydrateNow();
    QCOMPARE(back->tiers().displayImage, grown);
}

// The class is declared in a .cpp file, so the moc output has to be included below for its
// Q_OBJECT code to be built.
TAVOLIX_TEST_MAIN(tst_EdgeExtendTool)
#include "tst_edgeextendtool.moc"
