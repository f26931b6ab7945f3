// The canvas's pointer input driven by synthetic mouse, wheel and pen events:
// selection clicks and bands, drags recorded as one undo step, the axis lock,
// zoom at the cursor with its limits, the navigation presets' drags, pen
// navigation and the canvas lock.
#include "common/testmain.h"
#include "common/trywait.h"
#include "common/viewinput.h"

#include "canvas/imagecanvas.h"
#include "canvas/navgesture.h"
#include "canvas/pointerwarp.h"
#include "canvas/selectionoperations.h"
#include "canvas/textoverlaywidget.h"
#include "canvas/tools/canvastools.h"
#include "canvas/tools/croptool.h"
#include "canvas/tools/erasetool.h"
#include "canvas/tools/navigatetool.h"
#include "edit/transformgizmo.h"
#include "items/groupitem.h"
#include "items/movableimageitem.h"
#include "render/rhiviewport.h"

#include <QCursor>
#include <QGraphicsScene>
#include <QPointingDevice>
#include <QSignalSpy>
#include <QTabletEvent>
#include <QTimer>
#include <QUndoStack>
#include <QWheelEvent>

namespace {

// Builds a solid green picture and sets its position and stacking height before handing it to the
// canvas. The position is the top left corner: a default picture at (0, 0) reaches to (100, 100),
// so the tests use (50, 50) as its middle. The returned pointer is for checks; no test deletes it.
MovableImageItem *picture(ImageCanvas *canvas, QPointF pos, double z = 0, int w = 100, int h = 100)
{
    QImage image(w, h, QImage::Format_RGBA8888);
    image.fill(Qt::green);
    auto *item = new MovableImageItem(image);
    item->setPos(pos);
    item->setZValue(z);
    canvas->addItemToScene(item);
    return item;
}

// Counts the paint events a widget gets.
class PaintCounter final : public QObject
{
public:
    // The filter is installed on construction, and Qt drops it by itself when the counter is
    // destroyed, so a counter on a test's stack needs no clean-up.
    explicit PaintCounter(QWidget *widget) { widget->installEventFilter(this); }
    // Returns false so that the event still reaches the widget. Returning true would swallow the
    // paint and change the very behaviour being counted.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        return false;
    }
    // Runs from construction on and is not reset, so a counter has to be made after the set-up's
    // paints are over.
    int count = 0;
};

// A set rather than a list, because the scene gives its selected items in no particular order. The
// element type is the base class, so pictures and groups can be compared in one set.
QSet<QGraphicsItem *> selection(const ImageCanvas *canvas)
{
    const QList<QGraphicsItem *> selected = canvas->scene()->selectedItems();
    return QSet<QGraphicsItem *>(selected.cbegin(), selected.cend());
}

// The tablet event keeps a pointer to its device, so the device has to outlive each event made
// with it. One static instance also lets a press, its moves and its release come from the same
// pen.
const QPointingDevice *stylus()
{
    static const QPointingDevice device(QStringLiteral("test stylus"), 4242, QInputDevice::DeviceType::Stylus,
                                        QPointingDevice::PointerType::Pen,
                                        QInputDevice::Capability::Position | QInputDevice::Capability::Pressure, 1, 3);
    return &device;
}

} // namespace

// Each test lays out pictures in scene coordinates, turns points into viewport pixels with at(),
// sends events to the viewport and then reads back positions, selection, view transform and undo
// stack. Slots ending in _data supply the rows for the slot of the same name, and init() and
// cleanup() run around each row, so nothing carries over from one row to the next.
class tst_CanvasInput final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void clickSelectsTopmostAndEmptyClears();
    void groupFrameAndMemberClicks();
    void ctrlAndShiftToggle();
    void dragMovesSelectionOneUndoStep();
    void dragOfGroupRecordsTheGroupOnly();
    void clickWithoutMoveRecordsNothing();
    void shiftDragLocksAxis_data();
    void shiftDragLocksAxis();
    void rubberBandSelectsWhatItTouches();
    void ctrlAndShiftBands();
    void marqueeBandNeverSelectsGroups();
    void bandDoesNotRecordStaleDragStarts();
    void dragOverGroupHighlightsDropTarget();
    void groupFrameHoverCursors();
    void plainMovesRenderOnlyWhatChanged();
    void wheelZoomKeepsPointUnderCursor();
    void wheelZoomStopsAtLimits();
    void presetDrags_data();
    void presetDrags();
    void middleDragPansByHand();
    void navigationPaintsTheViewOnce_data();
    void navigationPaintsTheViewOnce();
    void aBurstOfInputDrawsOneFrame_data();
    void aBurstOfInputDrawsOneFrame();
    void timersRunBetweenTwoFrames();
    void ctrlMiddleClickFlips();
    void shiftAltDragFlipsOnce_data();
    void shiftAltDragFlipsOnce();
    void spaceHeldLeftDragPans();
    void transientModesReturnToCreateMode();
    void penNavigation();
    void lockedCanvasRefusesMove();
    void lockLeavesTheRunningMode_data();
    void lockLeavesTheRunningMode();
    void removedGroupIsForgotten_data();
    void removedGroupIsForgotten();
    void nudgeMovesGroupOnce();
    void pointerWarpAllowedOffWayland();

private:
    QWidget *vp() const { return canvas->viewport(); }
    // Maps with the view's transform at the moment of the call, so a point taken before a pan or a
    // zoom no longer names the same scene position afterwards. At scale 1 a pixel equals a scene
    // unit, which is why tests add pixel offsets to the result and expect the same offset in the
    // scene.
    QPoint at(QPointF scenePos) const { return canvas->mapFromScene(scenePos); }
    // Follows Qt's convention: button is the one that changed and buttons are those held after the
    // event. A move therefore passes NoButton with the held buttons, and the release of a sole
    // button passes that button with NoButton.
    void mouse(QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons,
               Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        ViewInput::mouse(vp(), type, pos, button, buttons, mods);
    }
    void click(QPoint pos, Qt::KeyboardModifiers mods = Qt::NoModifier);
    void drag(QPoint from, QPoint to, Qt::KeyboardModifiers mods = Qt::NoModifier,
              Qt::MouseButton button = Qt::LeftButton)
    {
        ViewInput::drag(vp(), from, to, mods, button);
    }
    bool wheel(QPoint pos, QPoint angle);
    bool tablet(QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons,
                Qt::KeyboardModifiers mods);

    // Made by init() and deleted by cleanup(), so it is valid only while a test runs. vp() and
    // at() use it without a null check.
    ImageCanvas *canvas = nullptr;
};

// Qt Test calls this before each test function and again for each data row. If the exposure check
// fails, the test function is skipped.
void tst_CanvasInput::init()
{
    canvas = new ImageCanvas;
    // Set explicitly because several tests rely on this preset's bindings, such as middle + Alt
    // for panning while a plain middle drag stays free for the hand pan.
    canvas->tools().navigate().setSettings(NavSettings::fromPreset(NavSettings::Maya));
    canvas->resize(800, 600);
    canvas->show();
    QVERIFY(QTest::qWaitForWindowExposed(canvas, TestSupport::deadline(5000)));
    // Centring depends on the viewport's size, so it comes after the resize and the show. With the
    // origin in the middle of an 800 by 600 window, points up to nearly 400 units sideways and 300
    // up or down are on screen.
    canvas->centerOn(0, 0);
}

void tst_CanvasInput::cleanup()
{
    delete canvas;
    // Cleared so that no pointer to the deleted canvas is left between two tests.
    canvas = nullptr;
}

// A press and a release at one point with no move between them, in viewport pixels. The modifiers
// are the same on both events.
void tst_CanvasInput::click(QPoint pos, Qt::KeyboardModifiers mods)
{
    mouse(QEvent::MouseButtonPress, pos, Qt::LeftButton, Qt::LeftButton, mods);
    mouse(QEvent::MouseButtonRelease, pos, Qt::LeftButton, Qt::NoButton, mods);
}

// The angle is in eighths of a degree, so 120 is one notch of a common wheel. The pixel delta is
// left empty, which makes the angle the only measure of the turn. sendEvent delivers at once, so
// the zoom can be checked as soon as this returns.
bool tst_CanvasInput::wheel(QPoint pos, QPoint angle)
{
    QWheelEvent event(QPointF(pos), QPointF(vp()->mapToGlobal(pos)), QPoint(), angle, Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(vp(), &event);
    return event.isAccepted();
}

bool tst_CanvasInput::tablet(QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons,
                             Qt::KeyboardModifiers mods)
{
    // Only position, buttons, modifiers and a middling pressure of 0.5 matter here; the zeros
    // stand for tilt, rotation and the like.
    QTabletEvent event(type, stylus(), QPointF(pos), QPointF(vp()->mapToGlobal(pos)), 0.5, 0, 0, 0, 0, 0, mods, button,
                       buttons);
    // Qt events start out accepted. The flag is cleared first, so that a true result means a
    // handler took the pen event and false means nobody did.
    event.setAccepted(false);
    QApplication::sendEvent(vp(), &event);
    return event.isAccepted();
}

void tst_CanvasInput::clickSelectsTopmostAndEmptyClears()
{
    MovableImageItem *below = picture(canvas, {0, 0}, 1);
    MovableImageItem *above = picture(canvas, {50, 50}, 2);
    // The pictures overlap from (50, 50) to (100, 100). This point lies in both, so the stacking
    // height decides and 2 wins over 1.
    click(at({75, 75}));
    QCOMPARE(selection(canvas), QSet<QGraphicsItem *>({above}));
    // Away from the selection's corner, whose rotation zone reaches 42 px.
    click(at({10, 10}));
    QCOMPARE(selection(canvas), QSet<QGraphicsItem *>({below}));
    click(at({-300, -200}));
    QVERIFY(selection(canvas).isEmpty());
    // Selecting is not an undoable step: three clicks that changed the selection leave the stack
    // empty.
    QCOMPARE(canvas->undoStack()->count(), 0);
}

void tst_CanvasInput::groupFrameAndMemberClicks()
{
    MovableImageItem *a = picture(canvas, {0, 0}, 1, 100, 50);
    MovableImageItem *b = picture(canvas, {200, 0}, 1, 100, 50);
    auto *group = new GroupItem(canvas);
    // The tests build each group in this order: the frame enters the scene, takes its members, and
    // is then made known to the canvas. Here the members cover x 0 to 100 and 200 to 300, which
    // leaves a gap around x 150 that belongs to the frame alone.
    canvas->scene()->addItem(group);
    group->addItem(a);
    group->addItem(b);
    canvas->addGroupToScene(group);

    // A member is picked before its frame; the frame between members picks the group.
    click(at({50, 25}));
    QCOMPARE(selection(canvas), QSet<QGraphicsItem *>({a}));
    click(at({150, 25}));
    QCOMPARE(selection(canvas), QSet<QGraphicsItem *>({group}));
    // Ctrl + click on a member of a selected group removes the group.
    click(at({250, 25}), Qt::ControlModifier);
    QVERIFY(selection(canvas).isEmpty());
}

void tst_CanvasInput::ctrlAndShiftToggle()
{
    MovableImageItem *a = picture(canvas, {0, 0});
    MovableImageItem *b = picture(canvas, {200, 0});
    MovableImageItem *c = picture(canvas, {-200, 0});
    click(at({50, 50}));
    click(at({250, 50}), Qt::ControlModifier);
    QCOMPARE(selection(canvas), QSet<QGraphicsItem *>({a, b}));
    click(at({50, 50}), Qt::ControlModifier);
    QCOMPARE(selection(canvas), QSet<QGraphicsItem *>({b}));

    // The spy watches for toggles done in several steps, such as clearing the selection and
    // building it anew, which would end in the same set but signal more than once.
    QSignalSpy changed(canvas->scene(), &QGraphicsScene::selectionChanged);
    click(at({-150, 50}), Qt::ShiftModifier);
    QCOMPARE(selection(canvas), QSet<QGraphicsItem *>({b, c}));
    // Drops the signals of the click that added c, so the count below covers only the next click.
    changed.clear();
    click(at({250, 50}), Qt::ShiftModifier);
    QCOMPARE(selection(canvas), QSet<QGraphicsItem *>({c}));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(canvas->undoStack()->count(), 0);
}

void tst_CanvasInput::dragMovesSelectionOneUndoStep()
{
    // A fractional start shows that the move adds the pointer's travel without snapping the
    // picture to whole units: (0.25, 0.5) plus (60, 30) has to give (60.25, 30.5).
    MovableImageItem *a = picture(canvas, {0.25, 0.5});
    MovableImageItem *b = picture(canvas, {200, 10});
    MovableImageItem *other = picture(canvas, {-250, -150});
    a->setSelected(true);
    b->setSelected(true);
    const QPointF aStart = a->pos();
    const QPointF bStart = b->pos();

    // The press lands on a, yet b has to come along because it is selected too, while the
    // unselected third picture stays put.
    drag(at({50, 50}), at({50, 50}) + QPoint(60, 30));
    QCOMPARE(a->pos(), aStart + QPointF(60, 30));
    QCOMPARE(b->pos(), bStart + QPointF(60, 30));
    QCOMPARE(other->pos(), QPointF(-250, -150));
    QCOMPARE(canvas->undoStack()->count(), 1);
    QCOMPARE(canvas->undoStack()->text(0), QStringLiteral("Move 2 item(s)"));

    canvas->performUndo();
    QCOMPARE(a->pos(), aStart);
    QCOMPARE(b->pos(), bStart);
    canvas->performRedo();
    QCOMPARE(a->pos(), aStart + QPointF(60, 30));
    // The start recorded at the press has to be dropped when the drag is over; otherwise a later
    // release could take it for the beginning of another move.
    QVERIFY(!a->dragStartValid);
}

void tst_CanvasInput::dragOfGroupRecordsTheGroupOnly()
{
    MovableImageItem *a = picture(canvas, {0, 0}, 1, 100, 50);
    MovableImageItem *b = picture(canvas, {200, 0}, 1, 100, 50);
    auto *group = new GroupItem(canvas);
    canvas->scene()->addItem(group);
    group->addItem(a);
    group->addItem(b);
    canvas->addGroupToScene(group);
    // A member's position is relative to its group. It must not change when the group moves, while
    // its scene position follows: local (0, 0) in a group at (-40, 70) is (-40, 70) on the board.
    const QPointF aLocal = a->pos();

    drag(at({150, 25}), at({150, 25}) + QPoint(-40, 70));
    QCOMPARE(group->pos(), QPointF(-40, 70));
    QCOMPARE(a->pos(), aLocal);
    QCOMPARE(a->scenePos(), QPointF(-40, 70));
    QCOMPARE(canvas->undoStack()->count(), 1);
    // The step counts one item although both members moved on screen with the frame. Recording
    // them as well would shift them twice on undo.
    QCOMPARE(canvas->undoStack()->text(0), QStringLiteral("Move 1 item(s)"));
    canvas->performUndo();
    QCOMPARE(group->pos(), QPointF(0, 0));
    QCOMPARE(a->scenePos(), QPointF(0, 0));
}

void tst_CanvasInput::clickWithoutMoveRecordsNothing()
{
    MovableImageItem *a = picture(canvas, {0, 0});
    a->setSelected(true);
    // Press and release at the same pixel of a selected picture: the press may record a start, but
    // the release finds no distance to store.
    drag(at({50, 50}), at({50, 50}));
    // Out and back again ends where it began.
    mouse(QEvent::MouseButtonPress, at({50, 50}), Qt::LeftButton, Qt::LeftButton);
    // Goes 40 px away and returns, so the picture really is dragged in between. What decides about
    // an undo step is the difference between start and end, not whether a move took place.
    mouse(QEvent::MouseMove, at({90, 90}), Qt::NoButton, Qt::LeftButton);
    mouse(QEvent::MouseMove, at({50, 50}), Qt::NoButton, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, at({50, 50}), Qt::LeftButton, Qt::NoButton);
    QCOMPARE(a->pos(), QPointF(0, 0));
    QCOMPARE(canvas->undoStack()->count(), 0);
}

void tst_CanvasInput::shiftDragLocksAxis_data()
{
    QTest::addColumn<QPoint>("offset");
    QTest::addColumn<QPointF>("expected");
    // The axis with the larger distance is kept and the other is dropped: 60 against 12 leaves
    // (60, 0).
    QTest::newRow("mostly right") << QPoint(60, 12) << QPointF(60, 0);
    // Signs do not count in the comparison: 9 to the left is less than 48 down, so only the 48
    // remain.
    QTest::newRow("mostly down") << QPoint(-9, 48) << QPointF(0, 48);
}

void tst_CanvasInput::shiftDragLocksAxis()
{
    QFETCH(QPoint, offset);
    QFETCH(QPointF, expected);
    MovableImageItem *a = picture(canvas, {0, 0});
    MovableImageItem *b = picture(canvas, {200, 0});
    a->setSelected(true);
    b->setSelected(true);
    // Shift on a click toggles the selection, while Shift on a drag locks the axis. This press
    // lands on a selected picture, so it must not deselect it before the drag begins.
    drag(at({50, 50}), at({50, 50}) + offset, Qt::ShiftModifier);
    QCOMPARE(a->pos(), expected);
    // The locked offset is shared by the whole selection: in the second row b goes from (200, 0)
    // to (200, 48).
    QCOMPARE(b->pos(), QPointF(200, 0) + expected);
    // The drag kept the selection and released the lock.
    QCOMPARE(selection(canvas), QSet<QGraphicsItem *>({a, b}));
    QCOMPARE(a->axisConstraint, MovableImageItem::AxisConstraint::None);
    QCOMPARE(canvas->undoStack()->count(), 1);
    canvas->performUndo();
    QCOMPARE(a->pos(), QPointF(0, 0));
    QCOMPARE(b->pos(), QPointF(200, 0));
}

void tst_CanvasInput::rubberBandSelectsWhatItTouches()
{
    MovableImageItem *a = picture(canvas, {0, 0});
    MovableImageItem *b = picture(canvas, {200, 0});
    // Tells a band from a drag that merely ended in the right selection: the view emits this
    // signal only when a rubber band is drawn or changes.
    QSignalSpy band(canvas, &QGraphicsView::rubberBandChanged);
    // The band reaches only a's corner.
    drag(at({-300, -200}), at({10, 10}));
    QVERIFY(band.count() > 0);
    // The band overlaps a by 10 by 10 units. Touching is enough; the picture need not lie wholly
    // inside.
    QCOMPARE(selection(canvas), QSet<QGraphicsItem *>({a}));
    QCOMPARE(b->pos(), QPointF(200, 0));
    QCOMPARE(canvas->undoStack()->count(), 0);
}

void tst_CanvasInput::ctrlAndShiftBands()
{
    MovableImageItem *a = picture(canvas, {0, 0});
    MovableImageItem *b = picture(canvas, {150, 0});
    MovableImageItem *c = picture(canvas, {300, 0});
    MovableImageItem *d = picture(canvas, {0, 150});
    a->setSelected(true);
    b->setSelected(true);
    c->setSelected(true);
    // Ctrl band over a and b takes them out of the selection.
    drag(at({-50, -50}), at({160, 60}), Qt::ControlModifier);
    // The band spanned x -50 to 160 and y -50 to 60, so it cut into a and reached 10 units into b
    // at x 150. c at x 300 was out of reach and keeps its selection.
    QCOMPARE(selection(canvas), QSet<QGraphicsItem *>({c}));
    // Shift band adds what it touches and keeps the rest.
    drag(at({-50, 300}), at({20, 200}), Qt::ShiftModifier);
    // The band ran upwards from y 300 to 200 and met the lower part of d, which covers y 150 to
    // 250. A band drawn from bottom to top has to work as well as one drawn downwards.
    QCOMPARE(selection(canvas), QSet<QGraphicsItem *>({c, d}));
}

void tst_CanvasInput::marqueeBandNeverSelectsGroups()
{
    MovableImageItem *a = picture(canvas, {0, 0}, 1, 100, 50);
    MovableImageItem *b = picture(canvas, {200, 0}, 1, 100, 50);
    auto *group = new GroupItem(canvas);
    canvas->scene()->addItem(group);
    group->addItem(a);
    group->addItem(b);
    canvas->addGroupToScene(group);
    canvas->setGroupMarqueeMode(true);
    // The press lands inside the frame: in marquee mode it starts a band.
    drag(at({150, 25}), at({-100, -100}));
    // The band covers the upper half of a, from y 0 to 25, and stops short of b at x 200. The
    // group is left out although the press began inside its frame.
    QCOMPARE(selection(canvas), QSet<QGraphicsItem *>({a}));
    // The press must not have started a drag of the group as well.
    QCOMPARE(group->pos(), QPointF(0, 0));
}

void tst_CanvasInput::bandDoesNotRecordStaleDragStarts()
{
    MovableImageItem *a = picture(canvas, {0, 0});
    MovableImageItem *b = picture(canvas, {200, 0});
    a->setSelected(true);
    // Clicking b deselects a during a press that recorded a's drag start.
    click(at({250, 50}));
    QCOMPARE(selection(canvas), QSet<QGraphicsItem *>({b}));
    // Moves a in code, past the undo stack, so its position now differs from the (0, 0) recorded
    // at the earlier press.
    a->setPos(-150, 100);
    // A band that selects a again must not turn the old record into a move.
    drag(at({-300, -200}), at({-140, 110}));
    QCOMPARE(selection(canvas), QSet<QGraphicsItem *>({a}));
    // A release that compared the old record (0, 0) with the present (-150, 100) would push a move
    // nobody made, and the count would be 1.
    QCOMPARE(canvas->undoStack()->count(), 0);
}

void tst_CanvasInput::dragOverGroupHighlightsDropTarget()
{
    MovableImageItem *member = picture(canvas, {0, 0}, 1);
    auto *group = new GroupItem(canvas);
    canvas->scene()->addItem(group);
    group->addItem(member);
    canvas->addGroupToScene(group);
    MovableImageItem *free = picture(canvas, {-300, 0}, 2, 40, 40);

    // The middle of the small picture, so the press drags that picture and not the group.
    const QPoint start = at({-280, 20});
    mouse(QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    // Still over empty board, left of the group. The highlight has to depend on where the pointer
    // is, not on a drag being under way.
    mouse(QEvent::MouseMove, at({-100, 20}), Qt::NoButton, Qt::LeftButton);
    QVERIFY(!group->isHoverHighlighted());
    mouse(QEvent::MouseMove, at({50, 50}), Qt::NoButton, Qt::LeftButton);
    QVERIFY(group->isHoverHighlighted());
    mouse(QEvent::MouseButtonRelease, at({50, 50}), Qt::LeftButton, Qt::NoButton);
    // Dropping ends the highlight at once; no further move is needed to clear it.
    QVERIFY(!group->isHoverHighlighted());
    QVERIFY(free->pos() != QPointF(-300, 0));
}

void tst_CanvasInput::groupFrameHoverCursors()
{
    MovableImageItem *a = picture(canvas, {0, 0}, 1, 100, 50);
    auto *group = new GroupItem(canvas);
    canvas->scene()->addItem(group);
    group->addItem(a);
    canvas->addGroupToScene(group);
    // The extents are in the group's own coordinates, so they are mapped to the scene before
    // points on the frame are aimed at.
    const QRectF frame = group->mapRectToScene(group->extentsRect());
    QVERIFY(!frame.isEmpty());
    // A move with no button held is a hover, so the frame's handles react without a drag starting.
    const auto hover = [&](QPointF scenePos) { mouse(QEvent::MouseMove, at(scenePos), Qt::NoButton, Qt::NoButton); };

    hover(frame.topLeft());
    // The override cursor is global to the application, and this call gives null when none is set.
    // It is checked before its shape is read.
    QVERIFY(QGuiApplication::overrideCursor());
    QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::SizeFDiagCursor);
    QCOMPARE(group->hoveredCorner(), GroupItem::Corner::TopLeft);
    hover(frame.topRight());
    QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::SizeBDiagCursor);
    // Halfway down the side is away from both corners. Near the ends the corner is reported
    // instead, and the two are not set together here.
    hover(QPointF(frame.right(), frame.center().y()));
    QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::SizeHorCursor);
    QCOMPARE(group->hoveredEdge(), GroupItem::Edge::Right);
    QCOMPARE(group->hoveredCorner(), GroupItem::Corner::None);
    // Leaving the handle restores the normal cursor on that very move.
    hover(frame.center() + QPointF(0, 300));
    QVERIFY(!QGuiApplication::overrideCursor());
    QCOMPARE(group->hoveredEdge(), GroupItem::Edge::None);
    // A selected group's frame shows no frame resize cursor: its corner is
    // the selection box's, which shows the box's scale cursor.
    group->setSelected(true);
    hover(frame.topLeft());
    QCOMPARE(group->hoveredCorner(), GroupItem::Corner::None);
    QVERIFY(QGuiApplication::overrideCursor());
    // A bitmap cursor is a custom image, which sets it apart from the diagonal system cursor that
    // the same corner gave while the group was not selected.
    QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::BitmapCursor);
    hover(frame.center() + QPointF(0, 300));
    QVERIFY(!QGuiApplication::overrideCursor());
}

void tst_CanvasInput::plainMovesRenderOnlyWhatChanged()
{
    MovableImageItem *member = picture(canvas, {0, 0}, 1, 100, 50);
    auto *group = new GroupItem(canvas);
    canvas->scene()->addItem(group);
    group->addItem(member);
    canvas->addGroupToScene(group);
    MovableImageItem *selected = picture(canvas, {-300, -200});
    selected->setSelected(true);
    const QRectF frame = group->mapRectToScene(group->extentsRect());

    QSignalSpy frames(canvas->rhiViewport(), &RhiWidget::frameSubmitted);
    // Let the frames of the set-up pass.
    for (int i = 0; i < 20 && frames.wait(200); ++i) {
    }
    // Gives two counts for one move: the frames drawn before the handler returned, and the total
    // after up to 150 ms of event loop. The spy is cleared first, so each move is measured by
    // itself.
    const auto move = [&](QPointF scenePos) {
        frames.clear();
        mouse(QEvent::MouseMove, at(scenePos), Qt::NoButton, Qt::NoButton);
        const int during = int(frames.count());
        // When a frame comes, the wait ends early; when none is expected, it runs its full 150 ms,
        // so a delayed frame would still be noticed.
        frames.wait(150);
        return std::pair<int, int>{during, int(frames.count())};
    };

    // Over empty board, over a picture and into and out of a group's area,
    // with a selection shown: nothing visible changes, so no frame at all.
    const QPointF inside = frame.center();
    // The second and third points both lie near the middle of the selected picture, so the list
    // includes a move within one picture, besides moves between picture, board and group.
    for (const QPointF &p :
         {QPointF(-600, 100), QPointF(-250, -150), QPointF(-240, -140), inside, QPointF(-600, 120)}) {
        const auto [during, total] = move(p);
        QCOMPARE(during, 0);
        QCOMPARE(total, 0);
    }
    // Onto a group corner: its highlight changes, drawn by later frames and
    // never synchronously within the move.
    const auto [during, total] = move(frame.topLeft());
    QCOMPARE(group->hoveredCorner(), GroupItem::Corner::TopLeft);
    QCOMPARE(during, 0);
    // A lower bound only: the highlight has to be drawn, but how many frames that takes is not
    // fixed here.
    QVERIFY(total >= 1);
}

void tst_CanvasInput::wheelZoomKeepsPointUnderCursor()
{
    // Well off the centre, so that a zoom around the middle of the view instead of the cursor
    // would shift the point visibly.
    const QPoint cursor(612, 147);
    const QPointF under = canvas->mapToScene(cursor);
    // Unequal deltas on purpose. The list has four turns up and two down, which should leave the
    // scale at 1.15 squared, about 1.3225.
    const QList<QPoint> angles{{0, 120}, {0, 120}, {0, 120}, {0, -120}, {0, 360}, {0, -30}};
    double expected = 1.0;
    for (const QPoint &angle : angles) {
        QVERIFY(wheel(cursor, angle));
        // Only the sign of the delta counts: 360 is one step of 1.15, as 120 is, and -30 divides
        // by the full 1.15.
        expected *= angle.y() > 0 ? 1.15 : 1.0 / 1.15;
        QVERIFY(qFuzzyCompare(canvas->transform().m11(), expected));
        const QPointF now = canvas->mapToScene(cursor);
        // Scroll positions are whole pixels.
        const double tolerance = 1.0 / canvas->transform().m11();
        // One pixel is 1 / scale scene units, so the allowance shrinks as the view zooms in: at
        // 1.15 it is about 0.87 units.
        QVERIFY2(std::abs(now.x() - under.x()) <= tolerance && std::abs(now.y() - under.y()) <= tolerance,
                 qPrintable(QStringLiteral("%1,%2").arg(now.x()).arg(now.y())));
    }
    // A horizontal delta larger than the vertical one zooms by its own sign.
    const double before = canvas->transform().m11();
    wheel(cursor, QPoint(120, -10));
    QVERIFY(qFuzzyCompare(canvas->transform().m11(), before * 1.15));
    // A zoom step suspends smooth scaling, which comes back by itself a little later. The limit
    // test uses this flag to tell whether a step did anything.
    QVERIFY(canvas->isSmoothPixmapSuspended());
    TRY_VERIFY(!canvas->isSmoothPixmapSuspended());
}

void tst_CanvasInput::wheelZoomStopsAtLimits()
{
    // One step from 9.5 would give 10.925, so the zoom has to stop at exactly 10.0.
    canvas->setViewState(0, 0, 9.5);
    wheel(QPoint(400, 300), QPoint(0, 120));
    QCOMPARE(canvas->transform().m11(), 10.0);
    // Clears the flag that the last real step set. Without this, the check below could not tell an
    // ignored step from a performed one.
    canvas->restoreSmoothPixmap();
    wheel(QPoint(400, 300), QPoint(0, 120));
    QCOMPARE(canvas->transform().m11(), 10.0);
    // A step at the limit is silent.
    QVERIFY(!canvas->isSmoothPixmapSuspended());

    // Here a step out would give about 0.00091, below the lower limit of 0.001.
    canvas->setViewState(0, 0, 0.00105);
    wheel(QPoint(400, 300), QPoint(0, -120));
    QCOMPARE(canvas->transform().m11(), 0.001);
    canvas->restoreSmoothPixmap();
    // Zooming by key has to respect the same limit as the wheel, and be just as silent when it
    // cannot go further.
    canvas->zoomByKey(false);
    QCOMPARE(canvas->transform().m11(), 0.001);
    QVERIFY(!canvas->isSmoothPixmapSuspended());
    // Being at the limit must not block the way back: 0.001 times 1.15 is 0.00115.
    canvas->zoomByKey(true);
    QVERIFY(qFuzzyCompare(canvas->transform().m11(), 0.00115));
}

void tst_CanvasInput::presetDrags_data()
{
    // The number is cast to NavSettings::Preset in the test. The other columns give the zoom
    // drag's button and keys, whether it runs vertically, whether letting go of the keys starts
    // it, and then the pan drag's button and keys.
    QTest::addColumn<int>("preset");
    QTest::addColumn<int>("zoomButton");
    QTest::addColumn<int>("zoomMods");
    QTest::addColumn<bool>("vertical");
    QTest::addColumn<bool>("releaseFirst");
    QTest::addColumn<int>("panButton");
    QTest::addColumn<int>("panMods");
    const int alt = Qt::AltModifier;
    const int ctrl = Qt::ControlModifier;
    QTest::newRow("Maya") << 0 << int(Qt::RightButton) << alt << false << false << int(Qt::MiddleButton) << alt;
    QTest::newRow("Blender") << 1 << int(Qt::MiddleButton) << ctrl << true << false << int(Qt::MiddleButton) << 0;
    // Pan and zoom share the same button and key here. What tells them apart is letting Alt go
    // during the drag, hence the releaseFirst flag.
    QTest::newRow("ZBrush") << 2 << int(Qt::LeftButton) << alt << false << true << int(Qt::LeftButton) << alt;
    QTest::newRow("Custom") << 3 << int(Qt::RightButton) << alt << false << false << int(Qt::MiddleButton) << alt;
    QTest::newRow("BlenderPen") << 4 << int(Qt::LeftButton) << (ctrl | alt) << true << false << int(Qt::LeftButton)
                                << alt;
}

void tst_CanvasInput::presetDrags()
{
    QFETCH(int, preset);
    QFETCH(int, zoomButton);
    QFETCH(int, zoomMods);
    QFETCH(bool, vertical);
    QFETCH(bool, releaseFirst);
    QFETCH(int, panButton);
    QFETCH(int, panMods);
    canvas->tools().navigate().setSettings(NavSettings::fromPreset(static_cast<NavSettings::Preset>(preset)));
    // Covers the point where both drags begin, so a press that navigation failed to claim would
    // select or move it and show up in the last checks.
    MovableImageItem *item = picture(canvas, {-50, -50});
    const auto zb = Qt::MouseButton(zoomButton);
    const auto zm = Qt::KeyboardModifiers(zoomMods);

    // Zoom: 150 px of drag doubles the scale around the press point.
    const QPoint press = at({0, 0});
    const QPointF underPress = canvas->mapToScene(press);
    mouse(QEvent::MouseButtonPress, press, zb, zb, zm);
    QPoint anchor = press;
    if (releaseFirst) {
        // Pans while the keys are held; letting them go re-anchors the zoom.
        mouse(QEvent::MouseMove, press + QPoint(20, 0), Qt::NoButton, zb, zm);
        QCOMPARE(canvas->cursor().shape(), Qt::ClosedHandCursor);
        anchor = press + QPoint(20, 0);
        // The button stays down while the keys are let go. The pointer has not travelled since, so
        // the scale must still be 1.
        mouse(QEvent::MouseMove, anchor, Qt::NoButton, zb, Qt::NoModifier);
        QCOMPARE(canvas->transform().m11(), 1.0);
    }
    // Taken after the optional pan, because that pan has already moved the board under the
    // pointer.
    const QPointF underAnchor = canvas->mapToScene(anchor);
    QCOMPARE(canvas->cursor().shape(), vertical ? Qt::SizeVerCursor : Qt::SizeHorCursor);
    // Zooming in means dragging to the right, or up, which is negative y on screen.
    const QPoint travel = vertical ? QPoint(0, -150) : QPoint(150, 0);
    // Moves of 50, 100 and 150 px from the anchor. In the row that let its keys go, these moves
    // carry Alt again, and the running zoom must not fall back to a pan.
    for (int i = 1; i <= 3; ++i)
        mouse(QEvent::MouseMove, anchor + travel * i / 3, Qt::NoButton, zb, zm);
    QVERIFY(qFuzzyCompare(canvas->transform().m11(), 2.0));
    const QPointF nowUnder = canvas->mapToScene(anchor);
    // At scale 2, one scene unit is two pixels, which leaves room for scroll positions being whole
    // pixels.
    QVERIFY(std::abs(nowUnder.x() - underAnchor.x()) <= 1.0);
    QVERIFY(std::abs(nowUnder.y() - underAnchor.y()) <= 1.0);
    mouse(QEvent::MouseButtonRelease, anchor + travel, zb, Qt::NoButton, zm);
    QCOMPARE(canvas->cursor().shape(), Qt::ArrowCursor);
    // The gesture has to be over before the pan below starts, or its press would meet a zoom that
    // is still running.
    QVERIFY(!canvas->tools().navigate().gestureRunning());
    Q_UNUSED(underPress);

    // Pan: the board follows the pointer.
    const auto pb = Qt::MouseButton(panButton);
    const auto pm = Qt::KeyboardModifiers(panMods);
    // Mapped afresh, because the zoom has moved the scene under the viewport since the first
    // press.
    const QPoint from = at({0, 0});
    const QPointF grabbed = canvas->mapToScene(from);
    mouse(QEvent::MouseButtonPress, from, pb, pb, pm);
    QCOMPARE(canvas->cursor().shape(), Qt::ClosedHandCursor);
    mouse(QEvent::MouseMove, from + QPoint(37, -21), Qt::NoButton, pb, pm);
    mouse(QEvent::MouseMove, from + QPoint(80, 45), Qt::NoButton, pb, pm);
    mouse(QEvent::MouseButtonRelease, from + QPoint(80, 45), pb, Qt::NoButton, pm);
    const QPointF after = canvas->mapToScene(from + QPoint(80, 45));
    // Half a unit is one pixel at the scale of 2 that the zoom left behind.
    QVERIFY(std::abs(after.x() - grabbed.x()) <= 0.5);
    QVERIFY(std::abs(after.y() - grabbed.y()) <= 0.5);
    QCOMPARE(canvas->cursor().shape(), Qt::ArrowCursor);

    // Navigation neither selected nor moved anything.
    QVERIFY(selection(canvas).isEmpty());
    QCOMPARE(item->pos(), QPointF(-50, -50));
    QCOMPARE(canvas->undoStack()->count(), 0);
}

void tst_CanvasInput::middleDragPansByHand()
{
    // Maya binds middle + Alt; a plain middle drag is the hand pan.
    const QPoint from(300, 300);
    const QPointF grabbed = canvas->mapToScene(from);
    mouse(QEvent::MouseButtonPress, from, Qt::MiddleButton, Qt::MiddleButton);
    QCOMPARE(canvas->cursor().shape(), Qt::ClosedHandCursor);
    mouse(QEvent::MouseMove, from + QPoint(-25, 60), Qt::NoButton, Qt::MiddleButton);
    mouse(QEvent::MouseButtonRelease, from + QPoint(-25, 60), Qt::MiddleButton, Qt::NoButton);
    const QPointF after = canvas->mapToScene(from + QPoint(-25, 60));
    // At scale 1 this allows half a pixel, so a pan that is off by a single pixel fails.
    QVERIFY(std::abs(after.x() - grabbed.x()) <= 0.5);
    QVERIFY(std::abs(after.y() - grabbed.y()) <= 0.5);
    QCOMPARE(canvas->cursor().shape(), Qt::ArrowCursor);
}

void tst_CanvasInput::navigationPaintsTheViewOnce_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("hand pan") << 0;
    QTest::newRow("preset drag pan") << 1;
    QTest::newRow("wheel zoom") << 2;
    QTest::newRow("frame the board") << 3;
}

// A pan step, a zoom step or framing the board draws one frame and paints
// the view and the text overlay on it once, in one pass: painting the
// viewport apart, or the overlay on its own, would copy the frame into the
// window again.
void tst_CanvasInput::navigationPaintsTheViewOnce()
{
    QFETCH(int, kind);
    picture(canvas, {0, 0});
    picture(canvas, {150, 40});
    const QPoint from(400, 300);
    // Alt turns the middle drag into the preset's own pan, while without it the same drag is the
    // hand pan. The remaining kinds use no drag.
    const Qt::KeyboardModifiers mods = kind == 1 ? Qt::AltModifier : Qt::NoModifier;
    const bool drag = kind < 2;
    // The press belongs to the set-up, so that only the one move is measured and not what
    // beginning a drag may cause.
    if (drag)
        mouse(QEvent::MouseButtonPress, from, Qt::MiddleButton, Qt::MiddleButton, mods);
    QCoreApplication::sendPostedEvents();
    TRY_VERIFY(canvas->rhiViewport()->grab().size() == canvas->rhiViewport()->size());
    // The set-up's frames first: a turn of the loop that draws none.
    RhiViewport *rhiView = canvas->rhiViewport();
    int setUpFrames = 0;
    const QMetaObject::Connection counting =
        connect(rhiView, &RhiWidget::frameSubmitted, this, [&setUpFrames] { ++setUpFrames; });
    // Each try turns the event loop once and passes only if that turn drew nothing and no atlas
    // work is waiting. A late set-up frame would otherwise be counted as the step's own.
    TRY_VERIFY([&] {
        const int before = setUpFrames;
        QCoreApplication::processEvents();
        return setUpFrames == before && !rhiView->hasPendingAtlasWork();
    }());
    disconnect(counting);

    // Compared after the step to prove that the view really changed; without that, a step that did
    // nothing might pass for a cheap one.
    const QPointF centreBefore = canvas->mapToScene(canvas->viewport()->rect().center());
    // The counters and the spy are made only after the set-up has settled, so they start at zero
    // for the step itself.
    PaintCounter view(canvas->rhiViewport());
    PaintCounter overlay(canvas->textOverlay());
    QSignalSpy frames(canvas->rhiViewport(), &RhiWidget::frameSubmitted);
    if (kind == 2)
        QVERIFY(wheel(from, QPoint(0, 120)));
    else if (kind == 3)
        canvas->frameView(false);
    else
        mouse(QEvent::MouseMove, from + QPoint(-30, 20), Qt::NoButton, Qt::MiddleButton, mods);
    // What the step left for the event loop, the repaint it asked for among
    // it: one pass draws the frame and paints both.
    QCoreApplication::sendPostedEvents();
    QVERIFY(canvas->mapToScene(canvas->viewport()->rect().center()) != centreBefore);
    // The frame may have come with the posted events already. The wait is for the case where it
    // needs a turn of the event loop.
    if (frames.isEmpty())
        QVERIFY(frames.wait(TestSupport::deadline(5000)));
    QCOMPARE(frames.count(), 1);
    QCOMPARE(view.count, 1);
    QCOMPARE(overlay.count, 1);
    if (drag)
        mouse(QEvent::MouseButtonRelease, from + QPoint(-30, 20), Qt::MiddleButton, Qt::NoButton, mods);
}

// Picks the gesture of a row. The test switches on it twice, first to perform the gesture and then
// to check its effect, so a new value needs a case in both.
enum class Burst { SelectClick, MoveDrag, Band, CropRectangle, EraserStroke, EdgeExtension, WheelZoom };
// Lets Qt Test carry the enum in a data column. The macro specialises a global template, so it
// stands outside any namespace and ahead of the first use as a column type.
Q_DECLARE_METATYPE(Burst)

void tst_CanvasInput::aBurstOfInputDrawsOneFrame_data()
{
    QTest::addColumn<Burst>("burst");
    QTest::newRow("select click") << Burst::SelectClick;
    QTest::newRow("drag a picture") << Burst::MoveDrag;
    QTest::newRow("rubber band") << Burst::Band;
    QTest::newRow("crop rectangle") << Burst::CropRectangle;
    QTest::newRow("eraser stroke") << Burst::EraserStroke;
    QTest::newRow("edge extension") << Burst::EdgeExtension;
    QTest::newRow("wheel zoom") << Burst::WheelZoom;
}

// The input the window takes in at once (a click, the moves of a drag, the
// notches of a wheel) draws no frame while it is handled, whatever it does
// (selecting, moving, a tool's gesture, a pixel edit); the frame asked for
// comes once the event loop turns, one for all of it, and no turn of the
// loop after it draws more than one. A frame drawn from within a handler
// made the next event wait for it, and a burst drew one per event.
void tst_CanvasInput::aBurstOfInputDrawsOneFrame()
{
    QFETCH(Burst, burst);
    MovableImageItem *item = picture(canvas, {0, 0}, 0, 300, 200);
    picture(canvas, {-400, -250});
    // The click and the band have to do the selecting themselves. The other bursts act on a
    // picture that is selected beforehand, and the gizmo is updated so that its corners belong to
    // that picture.
    if (burst != Burst::SelectClick && burst != Burst::Band) {
        item->setSelected(true);
        canvas->updateGizmo();
    }
    if (burst == Burst::CropRectangle)
        canvas->tools().crop().enterCropMode();
    else if (burst == Burst::EraserStroke)
        canvas->tools().erase().activateMode();

    RhiViewport *view = canvas->rhiViewport();
    int frames = 0;
    connect(view, &RhiWidget::frameSubmitted, this, [&frames] { ++frames; });
    // The set-up's frames first: a turn of the loop that draws none.
    TRY_VERIFY([&] {
        const int before = frames;
        QCoreApplication::processEvents();
        return frames == before && !view->hasPendingAtlasWork();
    }());
    QCoreApplication::processEvents();
    // Frames from here on belong to the burst alone.
    frames = 0;
    const QPointF before = item->pos();
    const double zoomBefore = canvas->transform().m11();
    const int stepsBefore = canvas->undoStack()->count();

    switch (burst) {
    case Burst::SelectClick:
        click(at({150, 100}));
        break;
    case Burst::MoveDrag:
        drag(at({150, 100}), at({230, 160}));
        break;
    case Burst::Band:
        // Starts 40 units above the second picture, on empty board, so the press begins a band and
        // not a drag, and ends well inside the large one.
        drag(at({-390, -290}), at({100, 80}));
        break;
    case Burst::CropRectangle:
        drag(at({20, 20}), at({200, 150}));
        break;
    case Burst::EraserStroke:
        drag(at({40, 40}), at({260, 160}));
        break;
    case Burst::EdgeExtension: {
        QPointF tl, tr, bl, br;
        canvas->gizmo().sceneCorners(tl, tr, bl, br);
        // The mean of the two right-hand corners is the middle of the right edge, where the edge's
        // handle is taken. It is mapped to viewport pixels because the corners come in scene
        // coordinates.
        const QPoint handle = canvas->viewportTransform().map((tr + br) / 2).toPoint();
        drag(handle, handle + QPoint(60, 0), Qt::ShiftModifier);
        break;
    }
    case Burst::WheelZoom:
        // Three notches with no turn of the event loop between them, as when a wheel is spun
        // faster than frames are drawn.
        for (int notch = 0; notch < 3; ++notch)
            QVERIFY(wheel(at({150, 100}), QPoint(0, 120)));
        break;
    }
    // What the burst did, with no frame drawn for it yet.
    switch (burst) {
    case Burst::SelectClick:
        QVERIFY(item->isSelected());
        break;
    case Burst::MoveDrag:
        // The drag went from (150, 100) to (230, 160), so the picture is 80 to the right and 60
        // down, already before anything is drawn.
        QCOMPARE(item->pos(), before + QPointF(80, 60));
        break;
    case Burst::Band:
        QVERIFY(item->isSelected());
        break;
    case Burst::WheelZoom:
        QVERIFY(canvas->transform().m11() > zoomBefore);
        break;
    case Burst::CropRectangle:
    case Burst::EraserStroke:
    case Burst::EdgeExtension:
        // These three gestures change the picture in different ways, but each ends as exactly one
        // undo step.
        QCOMPARE(canvas->undoStack()->count(), stepsBefore + 1);
        break;
    }
    // Nothing since the reset may turn the event loop, or a frame could be drawn legitimately and
    // this check would say nothing about the handlers.
    QCOMPARE(frames, 0);

    // The frame asked for: one, drawn when the loop delivers what it was
    // left, and never more than one in a turn of the loop after it.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(frames, 1);
    // Further frames may follow, so the total is left open. The limit is on each turn: no more
    // than one frame in any of the 50.
    for (int turn = 0; turn < 50; ++turn) {
        const int drawn = frames;
        QCoreApplication::processEvents();
        QVERIFY2(frames - drawn <= 1,
                 qPrintable(QStringLiteral("turn %1 drew %2 frames").arg(turn).arg(frames - drawn)));
    }
}

// A frame asked for right after another (by input delivered once that one
// was drawn, in the same turn of the loop) waits for the timers that came due
// meanwhile, and the window is painted once for it: each turn of the loop
// delivers events before timers, so a run of such frames held every timer
// until its end.
void tst_CanvasInput::timersRunBetweenTwoFrames()
{
    picture(canvas, {0, 0}, 0, 300, 200);
    picture(canvas, {-400, -250});
    RhiViewport *view = canvas->rhiViewport();
    // The set-up's frames first: a turn of the loop that draws none.
    int frames = 0;
    const QMetaObject::Connection counting = connect(view, &RhiWidget::frameSubmitted, this, [&frames] { ++frames; });
    TRY_VERIFY([&] {
        const int before = frames;
        QCoreApplication::processEvents();
        return frames == before && !view->hasPendingAtlasWork();
    }());
    disconnect(counting);
    // Draws a frame right away, so that the request below comes straight after another frame,
    // which is the case under test. The count starts again after it.
    view->repaint();
    frames = 0;
    connect(view, &RhiWidget::frameSubmitted, this, [&frames] { ++frames; });
    PaintCounter painted(view);
    PaintCounter overlay(canvas->textOverlay());
    // Stays at -1 until the timer has run, which keeps "not yet run" apart from "ran before any
    // frame".
    int framesWhenTimerRan = -1;
    QTimer::singleShot(0, this, [&] { framesWhenTimerRan = frames; });
    canvas->renderNow();
    QCoreApplication::sendPostedEvents();
    // Delivering posted events does not fire timers. The count is still zero, so the frame is
    // being held back and was not drawn with them.
    QCOMPARE(frames, 0);
    TRY_COMPARE(frames, 1);
    // Zero means the timer came first. Had the frame been drawn ahead of it, the timer would have
    // seen 1.
    QCOMPARE(framesWhenTimerRan, 0);
    QCOMPARE(painted.count, 1);
    QCOMPARE(overlay.count, 1);
}

void tst_CanvasInput::ctrlMiddleClickFlips()
{
    MovableImageItem *item = picture(canvas, {0, 0});
    item->setSelected(true);
    // The local variable hides the member function of the same name, hence the explicit this.
    const QPoint at = this->at({50, 50});
    const QPointF before = canvas->mapToScene(at);
    QTest::mouseClick(vp(), Qt::MiddleButton, Qt::ControlModifier, at);
    QVERIFY(item->flippedH);
    QVERIFY(!item->flippedV);
    QCOMPARE(canvas->undoStack()->count(), 1);
    // It mirrors: the view does not pan, and nothing is grabbed.
    QCOMPARE(canvas->mapToScene(at), before);
    QCOMPARE(canvas->cursor().shape(), Qt::ArrowCursor);
    QCOMPARE(item->pos(), QPointF(0, 0));
    // A quick second click arrives as a double click and mirrors back.
    QTest::mouseDClick(vp(), Qt::MiddleButton, Qt::ControlModifier, at);
    QVERIFY(!item->flippedH);
    // The second flip restores the picture by a step of its own; it does not take the first one
    // off the stack.
    QCOMPARE(canvas->undoStack()->count(), 2);
    QCOMPARE(canvas->mapToScene(at), before);
}

void tst_CanvasInput::shiftAltDragFlipsOnce_data()
{
    QTest::addColumn<QPoint>("delta");
    QTest::addColumn<bool>("selected");
    QTest::addColumn<bool>("horizontal");
    QTest::addColumn<bool>("vertical");
    QTest::newRow("sideways") << QPoint(120, 30) << true << true << false;
    QTest::newRow("downwards") << QPoint(-20, 90) << true << false << true;
    // Equal distances count as sideways, so a drag of 60 by 60 mirrors horizontally.
    QTest::newRow("diagonal is sideways") << QPoint(-60, -60) << true << true << false;
    // A drag this short is taken for an unsteady hand: no flip and no undo step.
    QTest::newRow("within 9 px") << QPoint(9, -9) << true << false << false;
    QTest::newRow("nothing selected") << QPoint(120, 30) << false << false << false;
}

// Shift + Alt + drag over a selection mirrors it once, along the axis the
// pointer went farther; the pictures stay where they are.
void tst_CanvasInput::shiftAltDragFlipsOnce()
{
    QFETCH(QPoint, delta);
    QFETCH(bool, selected);
    QFETCH(bool, horizontal);
    QFETCH(bool, vertical);
    MovableImageItem *item = picture(canvas, {0, 0});
    MovableImageItem *other = picture(canvas, {200, 0});
    item->setSelected(selected);
    other->setSelected(selected);
    const Qt::KeyboardModifiers mods = Qt::ShiftModifier | Qt::AltModifier;
    const QPoint from = at({50, 50});
    const QPointF viewBefore = canvas->mapToScene(from);
    // Many moves along the way: still one flip.
    mouse(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton, mods);
    // In the first row each move adds 10 px, so the distance is reached early and the rest of the
    // drag goes on past it. A flip for each move would end in the wrong state or in several undo
    // steps.
    for (int i = 1; i <= 12; ++i)
        mouse(QEvent::MouseMove, from + delta * i / 12, Qt::NoButton, Qt::LeftButton, mods);
    mouse(QEvent::MouseButtonRelease, from + delta, Qt::LeftButton, Qt::NoButton, mods);

    for (MovableImageItem *picture : {item, other}) {
        QCOMPARE(picture->flippedH, horizontal);
        QCOMPARE(picture->flippedV, vertical);
    }
    // Alt with a drag also serves navigation, so this makes sure that the view did not pan or zoom
    // along with the flip.
    QCOMPARE(canvas->mapToScene(from), viewBefore);
    if (selected) {
        QCOMPARE(canvas->undoStack()->count(), horizontal || vertical ? 1 : 0);
        QCOMPARE(item->pos(), QPointF(0, 0));
        QCOMPARE(other->pos(), QPointF(200, 0));
        QCOMPARE(selection(canvas), QSet<QGraphicsItem *>({item, other}));
    }
}

void tst_CanvasInput::spaceHeldLeftDragPans()
{
    MovableImageItem *item = picture(canvas, {0, 0});
    // Set directly instead of by a key event, so the test does not depend on keyboard focus.
    canvas->tools().navigate().setSpaceHeld(true);
    // On the picture, where the same drag without Space would move it. The checks below show that
    // the pan takes precedence.
    const QPoint from = at({50, 50});
    const QPointF grabbed = canvas->mapToScene(from);
    drag(from, from + QPoint(70, -30));
    const QPointF after = canvas->mapToScene(from + QPoint(70, -30));
    QVERIFY(std::abs(after.x() - grabbed.x()) <= 0.5);
    QVERIFY(std::abs(after.y() - grabbed.y()) <= 0.5);
    // Space still held: the open hand shows that another drag would pan.
    QCOMPARE(canvas->cursor().shape(), Qt::OpenHandCursor);
    QCOMPARE(item->pos(), QPointF(0, 0));
    QVERIFY(selection(canvas).isEmpty());
    QCOMPARE(canvas->undoStack()->count(), 0);
}

void tst_CanvasInput::transientModesReturnToCreateMode()
{
    canvas->setInteractionMode(ImageCanvas::GizmoScale);
    // Create mode is not active here, so leaving a handle drag ends in no mode at all.
    canvas->endTransientMode();
    QCOMPARE(canvas->interactionMode(), int(ImageCanvas::None));
    // Whether create mode is active is kept apart from the current mode. A resize started within
    // it therefore returns to Create on the first exit, and the second exit leaves Create and
    // clears the flag.
    canvas->setCreateModeActive(true);
    canvas->setInteractionMode(ImageCanvas::ShapeResize);
    canvas->exitInteractionMode();
    QCOMPARE(canvas->interactionMode(), int(ImageCanvas::Create));
    canvas->exitInteractionMode();
    QCOMPARE(canvas->interactionMode(), int(ImageCanvas::None));
    QVERIFY(!canvas->isCreateModeActive());
}

void tst_CanvasInput::penNavigation()
{
    canvas->tools().navigate().setSettings(NavSettings::fromPreset(NavSettings::BlenderPen));
    // Lies under the pen, so a press that reached the selection code would show.
    MovableImageItem *item = picture(canvas, {-50, -50});
    const QPoint from = at({0, 0});
    const QPointF grabbed = canvas->mapToScene(from);

    QVERIFY(tablet(QEvent::TabletPress, from, Qt::LeftButton, Qt::LeftButton, Qt::AltModifier));
    QVERIFY(canvas->tools().navigate().gestureRunning());
    // The mouse copy of the pen press is ignored: it must not select.
    mouse(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton, Qt::AltModifier);
    QVERIFY(selection(canvas).isEmpty());
    // Accepted moves and an accepted release matter as much as the press: the gesture belongs to
    // the pen until the tip is lifted.
    QVERIFY(tablet(QEvent::TabletMove, from + QPoint(30, 40), Qt::NoButton, Qt::LeftButton, Qt::AltModifier));
    QVERIFY(tablet(QEvent::TabletRelease, from + QPoint(30, 40), Qt::LeftButton, Qt::NoButton, Qt::AltModifier));
    QVERIFY(!canvas->tools().navigate().gestureRunning());
    const QPointF after = canvas->mapToScene(from + QPoint(30, 40));
    QVERIFY(std::abs(after.x() - grabbed.x()) <= 0.5);
    QVERIFY(std::abs(after.y() - grabbed.y()) <= 0.5);

    // Pen zoom: Ctrl + Alt + tip, upwards zooms in.
    const QPoint p(400, 300);
    QVERIFY(tablet(QEvent::TabletPress, p, Qt::LeftButton, Qt::LeftButton, Qt::ControlModifier | Qt::AltModifier));
    tablet(QEvent::TabletMove, p + QPoint(0, -150), Qt::NoButton, Qt::LeftButton,
           Qt::ControlModifier | Qt::AltModifier);
    tablet(QEvent::TabletRelease, p + QPoint(0, -150), Qt::LeftButton, Qt::NoButton,
           Qt::ControlModifier | Qt::AltModifier);
    // The same measure as for a mouse: 150 px upwards doubles the scale, which the pan before had
    // left at 1.
    QVERIFY(qFuzzyCompare(canvas->transform().m11(), 2.0));

    // A pen press that no binding claims is left to the view as a mouse press.
    QVERIFY(!tablet(QEvent::TabletPress, p, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
    QVERIFY(!canvas->tools().navigate().gestureRunning());
    QCOMPARE(item->pos(), QPointF(-50, -50));
}

void tst_CanvasInput::lockedCanvasRefusesMove()
{
    MovableImageItem *a = picture(canvas, {0, 0});
    a->setSelected(true);
    // The spy counts the messages for both refused actions below. Exactly one is expected for the
    // drag and the nudge together.
    QSignalSpy toasts(canvas, &ImageCanvas::undoToastRequested);
    canvas->toggleCanvasLockAction();
    QVERIFY(canvas->isReadOnly());

    drag(at({50, 50}), at({50, 50}) + QPoint(80, 40));
    QCOMPARE(a->pos(), QPointF(0, 0));
    QCOMPARE(canvas->undoStack()->count(), 0);

    // Nudging does not pass through pointer events, so it has to refuse a locked canvas on its
    // own.
    SelectionOperations::nudgeSelection(*canvas, 64, 0);
    QCOMPARE(a->pos(), QPointF(0, 0));
    QCOMPARE(toasts.count(), 1);
    QCOMPARE(canvas->undoStack()->count(), 0);

    canvas->toggleCanvasLockAction();
    // Makes sure that the picture is selected again, whatever selection the refused drag left,
    // before the same drag is tried unlocked.
    click(at({50, 50}));
    drag(at({50, 50}), at({50, 50}) + QPoint(80, 40));
    QCOMPARE(a->pos(), QPointF(80, 40));
}

void tst_CanvasInput::lockLeavesTheRunningMode_data()
{
    // The columns give the mode running when the lock comes, whether create mode is active around
    // it, and the mode expected afterwards.
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("createMode");
    QTest::addColumn<int>("after");
    QTest::newRow("crop") << int(ImageCanvas::Crop) << false << int(ImageCanvas::None);
    QTest::newRow("rotate") << int(ImageCanvas::RotateMode) << false << int(ImageCanvas::None);
    QTest::newRow("eyedropper") << int(ImageCanvas::Eyedropper) << false << int(ImageCanvas::None);
    QTest::newRow("create") << int(ImageCanvas::Create) << true << int(ImageCanvas::None);
    // A handle drag started in create mode goes back to create mode.
    QTest::newRow("handle drag in create mode") << int(ImageCanvas::GizmoScale) << true << int(ImageCanvas::Create);
}

void tst_CanvasInput::lockLeavesTheRunningMode()
{
    QFETCH(int, mode);
    QFETCH(bool, createMode);
    QFETCH(int, after);
    canvas->setCreateModeActive(createMode);
    // Set last, so this is the mode that is running when the lock comes.
    canvas->setInteractionMode(mode);

    canvas->toggleCanvasLockAction();
    QVERIFY(canvas->isReadOnly());
    QCOMPARE(canvas->interactionMode(), after);
    // The flag has to agree with the mode: it stays set only where the lock returns to Create, and
    // is cleared when Create itself was the running mode.
    QCOMPARE(canvas->isCreateModeActive(), after == int(ImageCanvas::Create));

    // Unlocking starts nothing again.
    canvas->toggleCanvasLockAction();
    QVERIFY(!canvas->isReadOnly());
    QCOMPARE(canvas->interactionMode(), after);
}

void tst_CanvasInput::removedGroupIsForgotten_data()
{
    QTest::addColumn<bool>("dropTarget");
    QTest::newRow("hovered frame") << false;
    QTest::newRow("drop target of a drag") << true;
}

// The canvas remembers the group under the pointer; once the group is taken
// off the board and deleted, later pointer events must not reach it (under
// AddressSanitizer a stale pointer shows as a use after free).
void tst_CanvasInput::removedGroupIsForgotten()
{
    QFETCH(bool, dropTarget);
    MovableImageItem *member = picture(canvas, {0, 0}, 1);
    auto *group = new GroupItem(canvas);
    canvas->scene()->addItem(group);
    group->addItem(member);
    canvas->addGroupToScene(group);
    MovableImageItem *free = picture(canvas, {-300, 0}, 2, 40, 40);

    // In the drop target row the button stays down while the group is deleted, so the moves after
    // it still belong to a running drag.
    const Qt::MouseButtons held = dropTarget ? Qt::LeftButton : Qt::NoButton;
    if (dropTarget) {
        mouse(QEvent::MouseButtonPress, at({-280, 20}), Qt::LeftButton, Qt::LeftButton);
        mouse(QEvent::MouseMove, at({-100, 20}), Qt::NoButton, held);
        mouse(QEvent::MouseMove, at({50, 50}), Qt::NoButton, held);
        // Proves that the canvas has taken note of the group. Without this, the test could pass
        // with nothing to forget.
        QVERIFY(group->isHoverHighlighted());
    } else {
        const QRectF frame = group->mapRectToScene(group->extentsRect());
        mouse(QEvent::MouseMove, at(frame.topLeft()), Qt::NoButton, held);
        QCOMPARE(group->hoveredCorner(), GroupItem::Corner::TopLeft);
    }

    // The group leaves the canvas before it is deleted, and deleting it falls to the caller. From
    // here on the test must not use the pointer either.
    canvas->removeGroupFromScene(group);
    delete group;

    // The first move leaves the place where the group was, which is when a remembered group would
    // have its highlight or corner reset. The second follows once that state should be gone.
    mouse(QEvent::MouseMove, at({-200, -200}), Qt::NoButton, held);
    mouse(QEvent::MouseMove, at({-250, -250}), Qt::NoButton, held);
    if (dropTarget)
        mouse(QEvent::MouseButtonRelease, at({-250, -250}), Qt::LeftButton, Qt::NoButton);
    QVERIFY(canvas->sceneGroups().empty());
    QCOMPARE(free->scene(), canvas->scene());
    // The corner's resize cursor is global to the application, so it must not outlive the group
    // that set it.
    QVERIFY(!QGuiApplication::overrideCursor());
}

void tst_CanvasInput::nudgeMovesGroupOnce()
{
    MovableImageItem *a = picture(canvas, {0, 0}, 1, 100, 50);
    MovableImageItem *b = picture(canvas, {200, 0}, 1, 100, 50);
    auto *group = new GroupItem(canvas);
    canvas->scene()->addItem(group);
    group->addItem(a);
    group->addItem(b);
    canvas->addGroupToScene(group);
    MovableImageItem *free = picture(canvas, {-200, 0});
    group->setSelected(true);
    // A member is selected along with its own group. Moving both would carry the member twice as
    // far on screen.
    a->setSelected(true);
    free->setSelected(true);

    SelectionOperations::nudgeSelection(*canvas, 64, -640);
    QCOMPARE(group->pos(), QPointF(64, -640));
    QCOMPARE(a->pos(), QPointF(0, 0));
    // From (-200, 0) by 64 to the right and 640 up gives (-136, -640).
    QCOMPARE(free->pos(), QPointF(-136, -640));
    QCOMPARE(canvas->undoStack()->count(), 1);
    // Three items are selected, but the step counts two: the group and the free picture, with the
    // member covered by its group.
    QCOMPARE(canvas->undoStack()->text(0), QStringLiteral("Move 2 item(s)"));
    canvas->performUndo();
    QCOMPARE(group->pos(), QPointF(0, 0));
    QCOMPARE(free->pos(), QPointF(-200, 0));

    canvas->scene()->clearSelection();
    SelectionOperations::nudgeSelection(*canvas, 5, 5);
    QCOMPARE(canvas->undoStack()->count(), 1);
}

void tst_CanvasInput::pointerWarpAllowedOffWayland()
{
    // Only the beginning of the name is compared, so platform names such as "wayland-egl" count as
    // Wayland too.
    QCOMPARE(canWarpPointer(), !QGuiApplication::platformName().startsWith(QLatin1String("wayland")));
}

// The test class is defined in this source file, so the moc output included below has to be
// compiled with it; without that, the class's meta-object would be missing at link time.
TAVOLIX_TEST_MAIN(tst_CanvasInput)
#include "tst_canvasinput.moc"
