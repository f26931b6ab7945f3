// Transforming the selection on a canvas: rotating and scaling through the
// gizmo's handles and through the rotate and scale modes, one undo step per
// transform (or none), exact cancelling, groups and their members recorded
// once, group frame resizes that never cut into the members, the box drag,
// smart guides and grid snapping during drags, the selection filter and the
// selection order of bands.
#include "common/deadline.h"
#include "common/testmain.h"
#include "common/viewinput.h"

#include "canvas/canvasappearance.h"
#include "canvas/imagecanvas.h"
#include "canvas/textoverlaywidget.h"
#include "canvas/tools/canvastools.h"
#include "canvas/tools/transformtool.h"
#include "edit/selectionfilterbar.h"
#include "edit/selectionorder.h"
#include "edit/smartguides.h"
#include "edit/transformgizmo.h"
#include "items/groupitem.h"
#include "items/movableimageitem.h"
#include "settings/canvaskeys.h"
#include "text/movabletextitem.h"

#include <QCursor>
#include <QGraphicsScene>
#include <QKeyEvent>
#include <QSettings>
#include <QSignalSpy>
#include <QToolButton>
#include <QUndoStack>

#include <cmath>

namespace {

// Positions the item before handing it to the canvas, so it enters the scene where the test wants
// it. The returned pointer is for inspection; the helper keeps no other reference to the item.
MovableTextItem *textItem(ImageCanvas *canvas, const QString &content, QPointF pos)
{
    auto *text = new MovableTextItem(content);
    text->setPos(pos);
    canvas->addItemToScene(text);
    return text;
}

// A sized text item: the filter asks only whether an item is text.
class TextLike final : public MovableImageItem
{
public:
    // The fixed 120 by 40 image gives the item a known box whatever fonts the machine has. Placed
    // at (100, -20), it covers x 100 to 220 and y -20 to 20.
    TextLike()
        : MovableImageItem(QImage(120, 40, QImage::Format_RGBA8888))
    {}
    bool isTextItem() const override { return true; }
};

// With no rotation and scale 1, the picture covers the scene rectangle from pos to pos plus (w,
// h), and the tests work out their pointer targets from that. A rotation given here turns the
// picture about its own origin, so pos stays as passed and the covered area changes.
MovableImageItem *picture(ImageCanvas *canvas, QPointF pos, int w = 100, int h = 50, double rotation = 0)
{
    QImage image(w, h, QImage::Format_RGBA8888);
    image.fill(Qt::green);
    auto *item = new MovableImageItem(image);
    item->setPos(pos);
    item->setRotation(rotation);
    canvas->addItemToScene(item);
    return item;
}

// Compares each axis on its own, so the tolerance is a square around b and not a circle. The
// default only allows for floating-point rounding; positions that went through whole pixels need a
// wider one.
bool near(QPointF a, QPointF b, double tolerance = 1e-6)
{
    return std::abs(a.x() - b.x()) <= tolerance && std::abs(a.y() - b.y()) <= tolerance;
}

// The three values the transform tests compare before and after a gesture. For a group member they
// are relative to the group, since pos, rotation and scale are all in the parent's coordinates.
struct Pose
{
    QPointF pos;
    double rotation = 0;
    double scale = 1;
};

Pose poseOf(const QGraphicsItem *item)
{
    return {item->pos(), item->rotation(), item->scale()};
}

// Rotation and scale must match to the last bit, while the == of QPointF allows a tiny difference.
// A cancel or undo therefore has to put the recorded numbers back; calculating the inverse could
// leave a rounding error and fail here.
bool samePose(const QGraphicsItem *item, const Pose &pose)
{
    return item->pos() == pose.pos && item->rotation() == pose.rotation && item->scale() == pose.scale;
}

// Text for QVERIFY2, because a plain QVERIFY reports just the failed expression and not where the
// item ended up.
QString describe(QPointF p)
{
    return QStringLiteral("(%1, %2)").arg(p.x()).arg(p.y());
}

} // namespace

// Runs each test on a new, visible canvas centred on the scene's origin. A test either sends real
// mouse and key events, which take the canvas's own route to its tools, or calls the transform
// tool directly to check exact numbers without pixel rounding. It then reads the item's pose, the
// interaction mode and the undo count. At zoom 1 one view pixel is one scene unit, and several
// tests rely on that when they compare a drag in pixels with a position.
class tst_TransformTool final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void rotationOfMixedSelectionAboutItsCentre();
    void shiftScalesEachItemAboutItsOwnCentre();
    void commitIsOneStepOrNone();
    void escapeCancelsExactly();
    void groupAndMemberRecordedOnce();
    void memberOfUnselectedGroupKeepsItsFrameFitted();
    void undoGivesTheGrownFrameBack();
    void scaleStopsAtItsLimits();
    void cursorsRenderedOncePerStep();
    void gizmoHandleDrags_data();
    void gizmoHandleDrags();
    void rotateAndScaleKeys();
    void ctrlAltDragScales();
    void ctrlDragOnSelectionScales();
    void boxDragMovesOrClears();
    void groupFrameResizeNeverCutsIntoMembers();
    void doubleClickFitsGroupFrame();
    void wrapHandleDragIsOneStep_data();
    void wrapHandleDragIsOneStep();
    void wrapHandleEscapeRestores();
    void linkToggleFlipsLinks();
    void smartGuidesSnapWithinEightPixels_data();
    void smartGuidesSnapWithinEightPixels();
    void gridSnappingTurnsGuidesOff();
    void smartGuidesSwitch();
    void filterLimitsClicksAndBands();
    void bandOrderFollowsTheDrag();

private:
    // Mouse events go to the viewport, because that is the widget where a QGraphicsView receives
    // them. Key events go to the canvas itself.
    QWidget *vp() const { return canvas->viewport(); }
    // The result is rounded to whole pixels. Checks that depend on where the pointer was therefore
    // allow a small error, such as 0.05 on a scale.
    QPoint at(QPointF scenePos) const { return canvas->mapFromScene(scenePos); }
    TransformTool &transform() const { return canvas->tools().transform(); }
    // button is the one that changed and buttons is the state after the event, as in Qt: a press
    // passes left and left, a release passes left and none, and a hover passes none twice.
    void mouse(QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons,
               Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        ViewInput::mouse(vp(), type, pos, button, buttons, mods);
    }
    void press(QPoint pos, Qt::KeyboardModifiers mods = Qt::NoModifier);
    void moveTo(QPoint pos, Qt::KeyboardModifiers mods = Qt::NoModifier);
    void release(QPoint pos, Qt::KeyboardModifiers mods = Qt::NoModifier);
    // A whole gesture in one call, for tests that look only at the result. Tests that check the
    // state half way use press, moveTo and release instead.
    void drag(QPoint from, QPoint to, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        ViewInput::drag(vp(), from, to, mods);
    }
    void key(QEvent::Type type, int code, Qt::KeyboardModifiers mods = Qt::NoModifier);
    void selectOnly(std::initializer_list<QGraphicsItem *> items);

    // Created by init and deleted by cleanup, so no selection, undo step or zoom carries over from
    // one test to the next.
    ImageCanvas *canvas = nullptr;
};

// The key table belongs to the whole run and not to one canvas, so it is filled once, before the
// first init. The tests that send R, S and X come after it.
void tst_TransformTool::initTestCase()
{
    CanvasKeys::registerAll();
}

void tst_TransformTool::init()
{
    // Has to come before the canvas is built. smartGuidesSwitch leaves a value under this key, and
    // a new canvas must not find it, because tests expect the guides to start switched off.
    QSettings().remove(QStringLiteral("view/smartGuides"));
    canvas = new ImageCanvas;
    // A frame would take its width from the viewport and shift it inside the widget.
    canvas->setFrameShape(QFrame::NoFrame);
    canvas->resize(800, 600);
    canvas->show();
    // The wait lets the window reach its real size before anything is measured. A failure returns
    // from init here, and the view is then not centred.
    QVERIFY(QTest::qWaitForWindowExposed(canvas, TestSupport::deadline(5000)));
    // Centres only after the window is shown, because the result depends on the viewport's final
    // size.
    canvas->centerOn(0, 0);
}

void tst_TransformTool::cleanup()
{
    delete canvas;
    // Keeps no dangling pointer between two tests.
    canvas = nullptr;
}

void tst_TransformTool::press(QPoint pos, Qt::KeyboardModifiers mods)
{
    mouse(QEvent::MouseButtonPress, pos, Qt::LeftButton, Qt::LeftButton, mods);
}

void tst_TransformTool::moveTo(QPoint pos, Qt::KeyboardModifiers mods)
{
    // Events sent straight to a widget need not show up in the application's own button state, so
    // the left button is added by hand. Without it the move would count as a hover and no drag
    // would follow. Hover tests call mouse() with no buttons instead.
    mouse(QEvent::MouseMove, pos, Qt::NoButton, QGuiApplication::mouseButtons() | Qt::LeftButton, mods);
}

void tst_TransformTool::release(QPoint pos, Qt::KeyboardModifiers mods)
{
    mouse(QEvent::MouseButtonRelease, pos, Qt::LeftButton, Qt::NoButton, mods);
}

void tst_TransformTool::key(QEvent::Type type, int code, Qt::KeyboardModifiers mods)
{
    // sendEvent delivers at once and does not take ownership, so the event can live on the stack
    // and its effect can be checked on the next line.
    QKeyEvent event(type, code, mods);
    QApplication::sendEvent(canvas, &event);
}

// Selects in the order of the list, after clearing whatever was selected before. An empty list
// would just clear the selection.
void tst_TransformTool::selectOnly(std::initializer_list<QGraphicsItem *> items)
{
    canvas->scene()->clearSelection();
    for (QGraphicsItem *item : items)
        item->setSelected(true);
    // The tests read the box's centre, corners and handles straight after this call, so the gizmo
    // is brought up to date here.
    canvas->updateGizmo();
}

// Two items with different starting angles turn as one rigid body: positions circle the shared
// centre while each item's own angle grows by the same amount.
void tst_TransformTool::rotationOfMixedSelectionAboutItsCentre()
{
    MovableImageItem *a = picture(canvas, {-200, -100});
    MovableImageItem *b = picture(canvas, {100, 50}, 80, 40, 30);
    selectOnly({a, b});
    const QPointF pivot = canvas->gizmo().center();
    const Pose poseA = poseOf(a), poseB = poseOf(b);
    QVERIFY(transform().enterTransformMode(ImageCanvas::RotateMode, pivot, TransformGizmo::None));
    // The angles are totals since the start of the gesture and not increments. If they added up,
    // 90, 45 and 90 would leave the first picture at 225 degrees; the test expects 90.
    transform().applyRotation(90);
    transform().applyRotation(45); // every step starts from the recorded state
    transform().applyRotation(90);
    // A quarter turn about the pivot written without sine or cosine, so the expected value has no
    // rounding of its own. The scene's y axis points down, so an offset of (10, 0) becomes (0,
    // 10), which is clockwise on screen.
    const auto turned = [&pivot](QPointF p) {
        const QPointF d = p - pivot;
        return pivot + QPointF(-d.y(), d.x());
    };
    QVERIFY2(near(a->pos(), turned(poseA.pos)), qPrintable(describe(a->pos())));
    QVERIFY(near(b->pos(), turned(poseB.pos)));
    QCOMPARE(a->rotation(), 90.0);
    // The item began at 30 degrees, so a turn of 90 must give 120. Setting 90 on everything would
    // lose the angle between the items.
    QCOMPARE(b->rotation(), 120.0);
    // The box turned with them and kept its centre.
    QVERIFY(near(canvas->gizmo().center(), pivot, 1e-6));

    // Taken after the rotations and before the commit, so the next check counts what the commit
    // itself adds.
    const int steps = canvas->undoStack()->count();
    transform().commitTransform();
    QCOMPARE(canvas->undoStack()->count(), steps + 1);
    QCOMPARE(canvas->interactionMode(), int(ImageCanvas::None));
    canvas->undoStack()->undo();
    QVERIFY(samePose(a, poseA) && samePose(b, poseB));
    // Redo has to bring the turned pose back from the stored step alone, since the gesture's
    // recorded state is no longer in use.
    canvas->undoStack()->redo();
    QVERIFY(near(b->pos(), turned(poseB.pos)));
    QCOMPARE(b->rotation(), 120.0);
}

void tst_TransformTool::shiftScalesEachItemAboutItsOwnCentre()
{
    MovableImageItem *a = picture(canvas, {-200, -100});
    MovableImageItem *b = picture(canvas, {50, 20}, 60, 60, 45);
    selectOnly({a, b});
    // The centres are noted before the drag, as they are what must not move. Item positions do
    // change, because an item scales about its own origin and has to be shifted to hold its
    // centre.
    const QPointF centreA = a->sceneBoundingRect().center();
    const QPointF centreB = b->sceneBoundingRect().center();
    QPointF tl, tr, bl, br;
    canvas->gizmo().sceneCorners(tl, tr, bl, br);

    // Drag the bottom-right corner handle outwards with Shift.
    const QPoint corner = at(br) - QPoint(4, 4);
    // The press lies 4 pixels inside the corner, which is enough to hit the corner handle instead
    // of the rotation zone beyond it.
    press(corner, Qt::ShiftModifier);
    QCOMPARE(canvas->interactionMode(), int(ImageCanvas::GizmoScale));
    const QPointF pivot = transform().pivot();
    // Scaling from a corner is measured from the opposite one, so dragging bottom right uses the
    // top left as its pivot.
    QVERIFY(near(pivot, tl, 1e-6));
    // Doubles the pointer's distance from the pivot, which asks for a factor of 2. If the press
    // were at (150, 90) from the pivot, the end would be at (300, 180). Rounding to a pixel
    // explains the tolerance below.
    const QPoint end = at(pivot + (canvas->mapToScene(corner) - pivot) * 2);
    moveTo(end, Qt::ShiftModifier);
    release(end, Qt::ShiftModifier);

    QVERIFY2(std::abs(a->scale() - 2) < 0.05, qPrintable(QString::number(a->scale())));
    // Both started at scale 1 and share one factor, so the values must be equal even though the
    // factor itself is only close to 2.
    QCOMPARE(a->scale(), b->scale());
    QVERIFY2(near(a->sceneBoundingRect().center(), centreA, 1e-6),
             qPrintable(describe(a->sceneBoundingRect().center())));
    QVERIFY(near(b->sceneBoundingRect().center(), centreB, 1e-6));
    QCOMPARE(b->rotation(), 45.0);
    QCOMPARE(canvas->interactionMode(), int(ImageCanvas::None));
    QCOMPARE(canvas->undoStack()->count(), 1);
}

void tst_TransformTool::commitIsOneStepOrNone()
{
    MovableImageItem *a = picture(canvas, {0, 0});
    selectOnly({a});
    // Cleared by hand so that the later check proves the commit set it again, and that it was not
    // just left over from adding the picture.
    a->dragStartValid = false;
    // The pivot is the centre of the 100 by 50 picture at the origin. Entering the mode and
    // committing without any change in between must leave the undo stack empty.
    QVERIFY(transform().enterTransformMode(ImageCanvas::ScaleMode, {50, 25}, TransformGizmo::None));
    transform().commitTransform();
    QCOMPARE(canvas->undoStack()->count(), 0);
    // The next move is measured from here.
    QVERIFY(a->dragStartValid);
    QCOMPARE(a->dragStartPos, a->pos());

    QVERIFY(transform().enterTransformMode(ImageCanvas::ScaleMode, {50, 25}, TransformGizmo::None));
    transform().applyScale(1.5, false);
    // The second factor replaces the first: the result is 3 and not 4.5, and the two calls
    // together still make one undo step.
    transform().applyScale(3, false);
    transform().commitTransform();
    QCOMPARE(canvas->undoStack()->count(), 1);
    QCOMPARE(a->scale(), 3.0);
    // The view's own drag mode must be back after the transform, or the next drag on empty board
    // would not draw a selection band.
    QCOMPARE(canvas->dragMode(), QGraphicsView::RubberBandDrag);
}

void tst_TransformTool::escapeCancelsExactly()
{
    // Uneven position, angle and scale, so that a cancel which resets to defaults or to round
    // numbers is noticed.
    MovableImageItem *a = picture(canvas, {12.25, -7.5}, 100, 50, 17.5);
    a->setScale(1.25);
    selectOnly({a});
    const Pose before = poseOf(a);
    QVERIFY(transform().enterTransformMode(ImageCanvas::GizmoRotate, canvas->gizmo().center(),
                                           TransformGizmo::RotateTopLeft));
    // Rotates and scales within one gesture. Neither 33.3 nor 0.4 has an exact binary form, so
    // turning and scaling back by calculation could miss the start by a rounding error.
    transform().applyRotation(33.3);
    transform().applyScale(0.4, true);
    key(QEvent::KeyPress, Qt::Key_Escape);
    QVERIFY(samePose(a, before));
    QCOMPARE(a->pos(), before.pos);
    QCOMPARE(canvas->interactionMode(), int(ImageCanvas::None));
    QCOMPARE(canvas->undoStack()->count(), 0);
    // The recorded states must be dropped with the gesture, so that they cannot be applied to the
    // items later.
    QVERIFY(transform().recordedStates().empty());
}

void tst_TransformTool::groupAndMemberRecordedOnce()
{
    MovableImageItem *member = picture(canvas, {0, 0});
    MovableImageItem *other = picture(canvas, {150, 0});
    auto *group = new GroupItem(canvas);
    // The group enters the scene first, then takes its members, and only then is passed to the
    // canvas. From then on a member's position is relative to the group.
    canvas->scene()->addItem(group);
    group->addItem(member);
    group->addItem(other);
    canvas->addGroupToScene(group);
    MovableImageItem *loose = picture(canvas, {400, 0});
    // The group and one of its members are selected together. The member already moves with its
    // parent, so a second transform of its own would be applied on top.
    selectOnly({group, member, loose});
    const QPointF memberLocal = member->pos();
    const Pose groupBefore = poseOf(group);

    QVERIFY(transform().enterTransformMode(ImageCanvas::ScaleMode, {0, 0}, TransformGizmo::None));
    // The two records are the group and the loose picture. If the member had one as well, it would
    // get scale 2 inside a group of scale 2 and appear four times its size.
    QCOMPARE(transform().recordedStates().size(), size_t(2));
    transform().applyScale(2, false);
    QCOMPARE(group->scale(), 2.0);
    QCOMPARE(member->scale(), 1.0);
    QCOMPARE(member->pos(), memberLocal);
    // Scaling about (0, 0) by 2 moves the position as well as the size: 400 becomes 800.
    QCOMPARE(loose->pos(), QPointF(800, 0));
    transform().commitTransform();
    QCOMPARE(canvas->undoStack()->count(), 1);
    canvas->undoStack()->undo();
    QVERIFY(samePose(group, groupBefore));
    // The member's local position never changed, so this also holds after undo; its place in the
    // scene comes back through the group.
    QCOMPARE(member->pos(), memberLocal);
    QCOMPARE(loose->pos(), QPointF(400, 0));
}

void tst_TransformTool::memberOfUnselectedGroupKeepsItsFrameFitted()
{
    MovableImageItem *member = picture(canvas, {0, 0});
    MovableImageItem *other = picture(canvas, {150, 0});
    auto *group = new GroupItem(canvas);
    canvas->scene()->addItem(group);
    group->addItem(member);
    group->addItem(other);
    canvas->addGroupToScene(group);
    // Only the member is selected, so here it is transformed by itself and its group has to adapt.
    // This is the opposite case to selecting both.
    selectOnly({member});
    const QPointF centre = member->sceneBoundingRect().center();
    QVERIFY(transform().enterTransformMode(ImageCanvas::RotateMode, centre, TransformGizmo::None));
    // Turned about its centre (50, 25), the 100 by 50 picture reaches from y -25 to y 75, which is
    // 25 units past its old top and bottom.
    transform().applyRotation(90);
    QCOMPARE(member->parentItem(), group);
    QVERIFY(near(member->sceneBoundingRect().center(), centre, 1e-6));
    // The frame grew to the turned member at once (it is 100 tall now).
    QVERIFY(group->mapRectToScene(group->extentsRect()).contains(member->sceneBoundingRect()));
    transform().commitTransform();
}

// The frame grows with the member while the gesture runs; undo gives the
// frame from before it back, redo the one the gesture made.
void tst_TransformTool::undoGivesTheGrownFrameBack()
{
    MovableImageItem *member = picture(canvas, {0, 0});
    MovableImageItem *other = picture(canvas, {150, 0});
    auto *group = new GroupItem(canvas);
    canvas->scene()->addItem(group);
    group->addItem(member);
    group->addItem(other);
    canvas->addGroupToScene(group);
    // Settles the frame first. Otherwise a late refit could change it after the reading below, and
    // the comparison after undo would fail for the wrong reason.
    group->refreshBounds();
    const QRectF before = group->extentsRect();
    selectOnly({member});
    QVERIFY(transform().enterTransformMode(ImageCanvas::ScaleMode, {0, 0}, TransformGizmo::None));
    // At three times its size about the origin, the member is 150 tall instead of 50, so the frame
    // has to grow downwards to hold it.
    transform().applyScale(3, false);
    transform().commitTransform();
    // Runs pending events before the frame is read. A refit queued by the commit, or by the undo
    // and redo below, then shows its effect in the comparison and not after it.
    QCoreApplication::processEvents();
    const QRectF grown = group->extentsRect();
    QVERIFY(grown.height() > before.height());

    canvas->undoStack()->undo();
    QCoreApplication::processEvents();
    QCOMPARE(group->extentsRect(), before);
    canvas->undoStack()->redo();
    QCoreApplication::processEvents();
    QCOMPARE(group->extentsRect(), grown);
}

void tst_TransformTool::scaleStopsAtItsLimits()
{
    MovableImageItem *a = picture(canvas, {0, 0});
    // Starting from 2 shows that the limits apply to the item's resulting scale and not to the
    // factor passed in.
    a->setScale(2);
    selectOnly({a});
    QVERIFY(transform().enterTransformMode(ImageCanvas::ScaleMode, {0, 0}, TransformGizmo::None));
    // 2 times 0.0001 would be 0.0002, so the result is held at 0.02. In the next call 2 times a
    // million is held at 200.
    transform().applyScale(0.0001, false);
    QCOMPARE(a->scale(), 0.02);
    transform().applyScale(1e6, false);
    QCOMPARE(a->scale(), 200.0);
    // Cancelling after both limits were reached still gives 2, because the start value is kept
    // apart from the limited one.
    transform().cancelTransform();
    QCOMPARE(a->scale(), 2.0);
}

void tst_TransformTool::cursorsRenderedOncePerStep()
{
    const QCursor first = TransformTool::scaleCursor(31);
    QCOMPARE(first.shape(), Qt::BitmapCursor);
    QCOMPARE(first.pixmap().size(), QSize(32, 32));
    // The hot spot is the middle of the 32 by 32 picture, so the cursor does not jump sideways as
    // its angle changes.
    QCOMPARE(first.hotSpot(), QPoint(16, 16));
    // Equal cache keys mean both cursors share one pixmap and nothing was drawn again. 29 and 31
    // degrees fall into the same step, while 33 already belongs to another.
    QCOMPARE(TransformTool::scaleCursor(29).pixmap().cacheKey(), first.pixmap().cacheKey());
    QVERIFY(TransformTool::scaleCursor(33).pixmap().cacheKey() != first.pixmap().cacheKey());
    // -90 and 270 degrees are the same direction, so the angle has to be brought into one range
    // before the stored cursor is looked up.
    QCOMPARE(TransformTool::rotateCursor(-90).pixmap().cacheKey(),
             TransformTool::rotateCursor(270).pixmap().cacheKey());
}

// Each row names the handle to press, the keys held and the mode that must follow. The last two
// rows press the same zone, so the Ctrl key alone decides between rotating and scaling there.
void tst_TransformTool::gizmoHandleDrags_data()
{
    QTest::addColumn<int>("handle"); // a gizmo hit type
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("mode");
    QTest::newRow("corner scales") << int(TransformGizmo::BottomRight) << 0 << int(ImageCanvas::GizmoScale);
    QTest::newRow("edge scales") << int(TransformGizmo::Right) << 0 << int(ImageCanvas::GizmoScale);
    QTest::newRow("rotation zone rotates")
        << int(TransformGizmo::RotateBottomRight) << 0 << int(ImageCanvas::GizmoRotate);
    QTest::newRow("Ctrl on a rotation zone scales")
        << int(TransformGizmo::RotateBottomRight) << int(Qt::ControlModifier) << int(ImageCanvas::GizmoScale);
}

void tst_TransformTool::gizmoHandleDrags()
{
    QFETCH(int, handle);
    QFETCH(int, modifiers);
    QFETCH(int, mode);
    const auto mods = Qt::KeyboardModifiers(modifiers);
    // The picture covers -100 to 100 by -50 to 50, so its centre is the origin and its corners are
    // easy to aim at.
    MovableImageItem *a = picture(canvas, {-100, -50}, 200, 100);
    selectOnly({a});
    const Pose before = poseOf(a);
    // Handles in view pixels: just inside the corner, on the right edge, and
    // 30 px out beyond the corner.
    QPoint from;
    if (handle == TransformGizmo::BottomRight)
        from = at({100, 50}) - QPoint(4, 4);
    else if (handle == TransformGizmo::Right)
        from = at({100, 0}) - QPoint(4, 0);
    else
        from = at({100, 50}) + QPoint(21, 21);
    // Checks the aim before pressing. If handle sizes change, the test stops here with the wrong
    // hit type instead of failing later on a mode or a scale.
    QCOMPARE(int(canvas->gizmo().hitTest(from, canvas->viewportTransform(), false)), handle);
    press(from, mods);
    QCOMPARE(canvas->interactionMode(), mode);
    // For rotating, the press is near (121, 71), about 30 degrees from the centre, and (-30, 200)
    // is at about 99. The turn is thus close to 68 degrees, inside the range checked below. The
    // other rows drag outwards to enlarge.
    const QPoint to = mode == ImageCanvas::GizmoRotate ? at({-30, 200}) : from + QPoint(60, 40);
    // Several moves, so that the single undo step below shows the moves being merged. The last
    // one, with i at 4, lands exactly on the end point.
    for (int i = 1; i <= 4; ++i)
        moveTo(from + (to - from) * i / 4, mods);
    release(to, mods);
    QCOMPARE(canvas->interactionMode(), int(ImageCanvas::None));
    QVERIFY(!samePose(a, before));
    if (mode == ImageCanvas::GizmoRotate)
        QVERIFY(a->rotation() > 60 && a->rotation() < 120);
    else
        QVERIFY(a->scale() > 1.1);
    QCOMPARE(canvas->undoStack()->count(), 1);
}

void tst_TransformTool::rotateAndScaleKeys()
{
    MovableImageItem *a = picture(canvas, {-50, -25});
    selectOnly({a});
    // The pointer to the right of the centre; R starts rotating from there.
    QCursor::setPos(vp()->mapToGlobal(at({200, 0})));
    // A key event carries no pointer position, so the real cursor is placed first and serves as
    // the start of the rotation.
    key(QEvent::KeyPress, Qt::Key_R);
    QCOMPARE(canvas->interactionMode(), int(ImageCanvas::RotateMode));
    // No button is held: once started by a key, the mode follows the bare pointer. Going from
    // (200, 0) to (0, 200) about the centre at the origin is a quarter turn.
    mouse(QEvent::MouseMove, at({0, 200}), Qt::NoButton, Qt::NoButton);
    QVERIFY2(std::abs(a->rotation() - 90) < 0.5, qPrintable(QString::number(a->rotation())));
    // Shift snaps to 45-degree steps.
    mouse(QEvent::MouseMove, at({100, 90}), Qt::NoButton, Qt::NoButton, Qt::ShiftModifier);
    // The pointer at (100, 90) stands at about 42 degrees, and the nearest 45-degree step gives
    // exactly 45, so no tolerance is needed.
    QCOMPARE(a->rotation(), 45.0);
    key(QEvent::KeyRelease, Qt::Key_R);
    // Pressing R again while rotating ends the mode and keeps the result as one step. The release
    // before it makes this a new press and not a held key.
    key(QEvent::KeyPress, Qt::Key_R);
    QCOMPARE(canvas->interactionMode(), int(ImageCanvas::None));
    QCOMPARE(canvas->undoStack()->count(), 1);
    key(QEvent::KeyRelease, Qt::Key_R);

    // S, then R: the scale is thrown away and rotating starts.
    QCursor::setPos(vp()->mapToGlobal(at({100, 0})));
    key(QEvent::KeyPress, Qt::Key_S);
    key(QEvent::KeyRelease, Qt::Key_S);
    QCOMPARE(canvas->interactionMode(), int(ImageCanvas::ScaleMode));
    // The pointer's distance from the centre goes from 100 to 200, which gives the factor 2. The
    // rotation before this left the centre in place.
    mouse(QEvent::MouseMove, at({200, 0}), Qt::NoButton, Qt::NoButton);
    QVERIFY(std::abs(a->scale() - 2) < 0.05);
    key(QEvent::KeyPress, Qt::Key_R);
    key(QEvent::KeyRelease, Qt::Key_R);
    QCOMPARE(canvas->interactionMode(), int(ImageCanvas::RotateMode));
    // The scale in progress was cancelled and not committed, so the item is back at 1 and the undo
    // count gains nothing from it.
    QCOMPARE(a->scale(), 1.0);
    // A click commits.
    mouse(QEvent::MouseMove, at({100, 100}), Qt::NoButton, Qt::NoButton);
    press(at({100, 100}));
    release(at({100, 100}));
    QCOMPARE(canvas->interactionMode(), int(ImageCanvas::None));
    // One step for the first rotation and one for the second; the abandoned scale in between left
    // none.
    QCOMPARE(canvas->undoStack()->count(), 2);

    // Nothing selected: the keys do nothing.
    canvas->scene()->clearSelection();
    key(QEvent::KeyPress, Qt::Key_S);
    QCOMPARE(canvas->interactionMode(), int(ImageCanvas::None));
}

void tst_TransformTool::ctrlAltDragScales()
{
    MovableImageItem *a = picture(canvas, {-50, -25});
    selectOnly({a});
    QCursor::setPos(vp()->mapToGlobal(at({100, 0})));
    // The press is outside the picture, which ends at x 50. With Ctrl and Alt held, scaling starts
    // at once, without a handle and without first passing a drag distance.
    press(at({100, 0}), Qt::ControlModifier | Qt::AltModifier);
    QCOMPARE(canvas->interactionMode(), int(ImageCanvas::ScaleMode));
    QVERIFY(transform().isScaleDragActive());
    moveTo(at({150, 0}), Qt::ControlModifier | Qt::AltModifier);
    // Here the release commits, unlike a mode started by a key, which waits for a click.
    release(at({150, 0}), Qt::ControlModifier | Qt::AltModifier);
    QCOMPARE(canvas->interactionMode(), int(ImageCanvas::None));
    // The pointer's distance from the centre grows from 100 to 150, hence 1.5.
    QVERIFY(std::abs(a->scale() - 1.5) < 0.02);
    QCOMPARE(canvas->undoStack()->count(), 1);
}

void tst_TransformTool::ctrlDragOnSelectionScales()
{
    MovableImageItem *a = picture(canvas, {-50, -25});
    selectOnly({a});
    const QPoint from = at({30, 0});
    press(from, Qt::ControlModifier);
    // Two pixels are too little to count as a drag, so the press can still turn out to be a plain
    // Ctrl click.
    moveTo(from + QPoint(2, 0), Qt::ControlModifier);
    QCOMPARE(canvas->interactionMode(), int(ImageCanvas::None));
    moveTo(from + QPoint(30, 0), Qt::ControlModifier);
    QCOMPARE(canvas->interactionMode(), int(ImageCanvas::ScaleMode));
    // The factor is measured from the press at 30 and not from the place where the mode began: 60
    // / 30 gives 2, whereas counting from the second move would give 1.
    moveTo(at({60, 0}), Qt::ControlModifier);
    release(at({60, 0}), Qt::ControlModifier);
    QVERIFY2(std::abs(a->scale() - 2) < 0.05, qPrintable(QString::number(a->scale())));
    // Ctrl must not toggle the pressed item out of the selection once the gesture has become a
    // scale.
    QVERIFY(a->isSelected());
    QCOMPARE(canvas->undoStack()->count(), 1);
}

void tst_TransformTool::boxDragMovesOrClears()
{
    MovableImageItem *a = picture(canvas, {-300, -100});
    MovableImageItem *b = picture(canvas, {200, 100});
    selectOnly({a, b});
    // Between the two pictures, inside their box.
    const QPoint gap = at({0, 0});
    // The press hits neither picture, only the space inside their common box, and still moves both
    // by the same 40 by 30 units as one undo step.
    drag(gap, gap + QPoint(40, 30));
    QCOMPARE(a->pos(), QPointF(-260, -70));
    QCOMPARE(b->pos(), QPointF(240, 130));
    QVERIFY(a->isSelected() && b->isSelected());
    QCOMPARE(canvas->undoStack()->count(), 1);
    canvas->undoStack()->undo();
    QCOMPARE(a->pos(), QPointF(-300, -100));

    // A click there clears the selection.
    press(gap);
    // Without movement between press and release the same spot counts as a click on empty board,
    // so the choice between moving and clearing is made only after the press.
    release(gap);
    QVERIFY(canvas->scene()->selectedItems().isEmpty());
    QCOMPARE(a->pos(), QPointF(-300, -100));
}

void tst_TransformTool::groupFrameResizeNeverCutsIntoMembers()
{
    MovableImageItem *member = picture(canvas, {0, 0});
    auto *group = new GroupItem(canvas);
    canvas->scene()->addItem(group);
    group->addItem(member);
    canvas->addGroupToScene(group);
    canvas->scene()->clearSelection();
    const QRectF start = group->extentsRect();
    const QRectF members = group->childrenBounds();
    // Makes sure that the frame has a margin around its members; without one there would be
    // nothing to shrink and the check below would pass for no reason.
    QVERIFY(start.contains(members) && start != members);
    const QPoint corner = at(group->mapToScene(start.bottomRight()));

    // Far inwards: the corner stops at the members' box.
    drag(corner, at(group->mapToScene(members.center())));
    // The drag aims at the members' centre, well past their edge, and the corner is held at their
    // bottom right. The opposite corner must stay put, so only the dragged sides change.
    QCOMPARE(group->extentsRect().bottomRight(), members.bottomRight());
    QCOMPARE(group->extentsRect().topLeft(), start.topLeft());
    QCOMPARE(canvas->undoStack()->count(), 1);
    // Outwards it grows; back where it started records nothing.
    const QPoint now = at(group->mapToScene(group->extentsRect().bottomRight()));
    // The corner was looked up again because the first drag moved it; the old point would miss the
    // handle.
    press(now);
    moveTo(now + QPoint(80, 60));
    QVERIFY(group->extentsRect().right() > start.right());
    // Ends on the pixel where the press was, after the frame had really grown. No step is
    // recorded, because what counts is the frame at the end compared with the start.
    moveTo(now);
    release(now);
    QCOMPARE(canvas->undoStack()->count(), 1);
    canvas->undoStack()->undo();
    QCOMPARE(group->extentsRect(), start);
    // Pressing the frame's corner must not pass through and select the member behind it.
    QVERIFY(!member->isSelected());

    // A locked board starts no frame resize.
    canvas->toggleCanvasLockAction();
    // The old corner point is valid again here, since the undo brought the frame back to its first
    // size.
    drag(corner, corner - QPoint(30, 30));
    QCOMPARE(group->extentsRect(), start);
}

void tst_TransformTool::doubleClickFitsGroupFrame()
{
    MovableImageItem *member = picture(canvas, {0, 0});
    auto *group = new GroupItem(canvas);
    canvas->scene()->addItem(group);
    group->addItem(member);
    canvas->addGroupToScene(group);
    // Sets a much too wide frame directly, which adds no undo step; the count of 1 further down
    // belongs to the double click alone.
    group->setExtents(group->childrenBounds().adjusted(-100, -100, 100, 100));
    const QRectF members = group->childrenBounds();
    // The empty part of the frame, beside the member.
    const QPoint inFrame = at(group->mapToScene(members.bottomRight() + QPointF(50, 50)));
    mouse(QEvent::MouseButtonDblClick, inFrame, Qt::LeftButton, Qt::LeftButton);
    // Fitting leaves 20 units on each side, so members measuring 100 by 50 get a frame of 140 by
    // 90.
    QCOMPARE(group->extentsRect(), members.adjusted(-20, -20, 20, 20));
    QCOMPARE(canvas->undoStack()->count(), 1);
    // This point is still in the empty margin of the fitted frame. The frame already fits, so the
    // second double click must not record a step without a change.
    mouse(QEvent::MouseButtonDblClick, at(group->mapToScene(members.bottomRight() + QPointF(10, 10))), Qt::LeftButton,
          Qt::LeftButton);
    QCOMPARE(canvas->undoStack()->count(), 1);
}

// The minimum column is 0 where the row does not test the lower limit. The row of -400 asks for
// far less than nothing and has to end at 25.
void tst_TransformTool::wrapHandleDragIsOneStep_data()
{
    QTest::addColumn<bool>("wrapped");   // wrapping was on before the drag
    QTest::addColumn<int>("dx");         // view pixels the handle moves right
    QTest::addColumn<double>("minimum"); // the width the drag cannot go below
    QTest::newRow("wider") << true << 60 << 0.0;
    QTest::newRow("narrower") << true << -40 << 0.0;
    QTest::newRow("never below the minimum") << true << -400 << 25.0;
    QTest::newRow("turns wrapping on") << false << -20 << 0.0;
}

void tst_TransformTool::wrapHandleDragIsOneStep()
{
    QFETCH(bool, wrapped);
    QFETCH(int, dx);
    QFETCH(double, minimum);
    MovableTextItem *text = textItem(canvas, QStringLiteral("Some words to wrap on the board"), {-100, -20});
    if (wrapped) {
        text->setWrapWidth(200);
        text->setWrapEnabled(true);
    }
    selectOnly({text});
    // The drag starts from the width of the box and not from the stored wrap width, which need not
    // match the box while wrapping is off.
    const double startBox = text->boundingRect().width();
    const double startWidth = text->wrapWidth();
    QVERIFY(canvas->gizmo().hasWrapHandle);
    const QPoint handle = at(canvas->gizmo().wrapHandle);
    QCOMPARE(int(canvas->gizmo().hitTest(handle, canvas->viewportTransform(), false)), int(TransformGizmo::WrapWidth));

    press(handle);
    QCOMPARE(canvas->interactionMode(), int(ImageCanvas::TextWrapDrag));
    // The width follows the pointer live, and the handle with it.
    for (int i = 1; i <= 4; ++i) {
        // The pointer also drifts down by 3 pixels a step, up to 12, and the width must ignore
        // that.
        moveTo(handle + QPoint(dx * i / 4, 3 * i));
        // For a box of 200 and dx of -400 the steps ask for 100, 0, -100 and -200, so the width
        // goes to 100 and then stays at 25.
        QCOMPARE(text->wrapWidth(), std::max(25.0, startBox + dx * i / 4));
    }
    QVERIFY(text->isWrapEnabled());
    const double expected = std::max({minimum, 25.0, startBox + dx});
    QCOMPARE(text->wrapWidth(), expected);
    QCOMPARE(text->boundingRect().width(), expected);
    // The handle sits on the right edge of the text and must follow it, or the next press would be
    // aimed at a stale place.
    QVERIFY(std::abs(canvas->gizmo().wrapHandle.x() - text->sceneBoundingRect().right()) < 1e-6);
    release(handle + QPoint(dx, 12));
    QCOMPARE(canvas->interactionMode(), int(ImageCanvas::None));
    QVERIFY(text->isSelected());
    QCOMPARE(canvas->undoStack()->count(), 1);

    canvas->undoStack()->undo();
    // The drag may have switched wrapping on, so one undo has to return both the switch and the
    // width.
    QCOMPARE(text->isWrapEnabled(), wrapped);
    QCOMPARE(text->boundingRect().width(), startBox);
    if (wrapped)
        QCOMPARE(text->wrapWidth(), startWidth);
    QVERIFY(std::abs(canvas->gizmo().wrapHandle.x() - text->sceneBoundingRect().right()) < 1e-6);
    canvas->undoStack()->redo();
    QVERIFY(text->isWrapEnabled());
    QCOMPARE(text->wrapWidth(), expected);

    // A drag that ends where it started records nothing.
    const QPoint now = at(canvas->gizmo().wrapHandle);
    press(now);
    moveTo(now + QPoint(30, 0));
    // The move before this one did change the width by 30, so the missing undo step comes from
    // comparing the end with the start and not from a lack of movement.
    moveTo(now);
    release(now);
    QCOMPARE(text->wrapWidth(), expected);
    QCOMPARE(canvas->undoStack()->count(), 1);
}

void tst_TransformTool::wrapHandleEscapeRestores()
{
    // Not wrapping, with a width kept from before: Escape brings back both.
    MovableTextItem *text = textItem(canvas, QStringLiteral("Some words to wrap on the board"), {-100, -20});
    // Sets a width without switching wrapping on, so the box still has the text's natural width.
    // Dragging then overwrites both values, and both have to be remembered.
    text->setWrapWidth(150);
    selectOnly({text});
    const QRectF startBox = text->boundingRect();
    const QPoint handle = at(canvas->gizmo().wrapHandle);
    press(handle);
    moveTo(handle - QPoint(60, 0));
    QVERIFY(text->isWrapEnabled());
    QVERIFY(text->boundingRect().width() < startBox.width());
    // The left button is still down at this point. The gesture ends here, but its remaining move
    // and release will still arrive.
    key(QEvent::KeyPress, Qt::Key_Escape);
    QCOMPARE(canvas->interactionMode(), int(ImageCanvas::None));
    QVERIFY(!text->isWrapEnabled());
    QCOMPARE(text->wrapWidth(), 150.0);
    QCOMPARE(text->boundingRect(), startBox);
    // The rest of the gesture changes nothing.
    moveTo(handle - QPoint(80, 0));
    release(handle - QPoint(80, 0));
    QCOMPARE(text->boundingRect(), startBox);
    QCOMPARE(canvas->undoStack()->count(), 0);

    // Locking the board half way puts the text back too: a locked board
    // neither changes nor records.
    press(handle);
    moveTo(handle + QPoint(50, 0));
    QVERIFY(text->isWrapEnabled());
    // The lock arrives in the middle of a drag and has to end it like a cancel; otherwise the
    // release would write to a locked board.
    canvas->toggleCanvasLockAction();
    QVERIFY(!text->isWrapEnabled());
    QCOMPARE(text->boundingRect(), startBox);
    QCOMPARE(canvas->interactionMode(), int(ImageCanvas::None));
    moveTo(handle + QPoint(70, 0));
    release(handle + QPoint(70, 0));
    QCOMPARE(text->boundingRect(), startBox);
    QCOMPARE(canvas->undoStack()->count(), 0);
}

void tst_TransformTool::linkToggleFlipsLinks()
{
    MovableTextItem *text = textItem(canvas, QStringLiteral("see https://example.com/board"), {-100, -20});
    MovableTextItem *plain = textItem(canvas, QStringLiteral("no address here"), {-100, 100});
    // A text without an address is selected first, to show that the toggle depends on the content
    // and is not there for every text.
    selectOnly({plain});
    QVERIFY(!canvas->gizmo().hasLinkToggle);
    selectOnly({text});
    QVERIFY(canvas->gizmo().hasLinkToggle);
    QVERIFY(canvas->gizmo().linksEnabled);
    // Worked out while the links are on and used again for the later presses, so the text has to
    // stay in place for the whole test.
    const QPoint toggle = canvas->gizmo().linkToggleViewportPos(canvas->viewportTransform()).toPoint();
    const QPoint handle = at(canvas->gizmo().wrapHandle);

    // Drawn over the board as a blue disc while the links show, grey while
    // they do not; the icon sits in its middle.
    auto *overlay = canvas->viewport()->findChild<TextOverlayWidget *>();
    QVERIFY(overlay);
    // Samples 9 pixels below the disc's middle to miss the icon. The grabbed image is in device
    // pixels, so the point is multiplied by the ratio: at ratio 2, (100, 50) is read at (200,
    // 118).
    const auto discColour = [&] {
        const QImage shot = overlay->grab().toImage();
        return shot.pixelColor(QPoint(toggle.x(), toggle.y() + 9) * shot.devicePixelRatio());
    };
    QCOMPARE(discColour(), QColor(56, 164, 242));

    // Hover: a pointing hand over the toggle, a sideways arrow over the
    // wrap handle.
    mouse(QEvent::MouseMove, toggle, Qt::NoButton, Qt::NoButton);
    QVERIFY(QGuiApplication::overrideCursor());
    QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::PointingHandCursor);
    mouse(QEvent::MouseMove, handle, Qt::NoButton, Qt::NoButton);
    QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::SizeHorCursor);
    // Away from both controls the override cursor has to be removed and not just replaced, or it
    // would cover the cursor of whatever is used next.
    mouse(QEvent::MouseMove, at({-400, -300}), Qt::NoButton, Qt::NoButton);
    QVERIFY(!QGuiApplication::overrideCursor());

    // A click flips the links as one step, without a drag of anything.
    const QPointF before = text->pos();
    press(toggle);
    // Far enough to count as a drag elsewhere. A press that began on the toggle must not move the
    // selected text, and it still flips the links.
    moveTo(toggle + QPoint(15, 10));
    release(toggle + QPoint(15, 10));
    QVERIFY(!text->linksEnabled());
    QVERIFY(!canvas->gizmo().linksEnabled);
    QCOMPARE(discColour(), QColor(96, 96, 96));
    QCOMPARE(text->pos(), before);
    QVERIFY(text->isSelected());
    QCOMPARE(canvas->interactionMode(), int(ImageCanvas::None));
    QCOMPARE(canvas->undoStack()->count(), 1);
    canvas->undoStack()->undo();
    QVERIFY(text->linksEnabled());
    QVERIFY(canvas->gizmo().linksEnabled);
    canvas->undoStack()->redo();
    QVERIFY(!text->linksEnabled());

    // Locked, the toggle changes nothing.
    canvas->toggleCanvasLockAction();
    // The links are off after the redo, so a click that got through the lock would turn them back
    // on and be noticed below.
    selectOnly({text});
    press(toggle);
    release(toggle);
    QVERIFY(!text->linksEnabled());
    QCOMPARE(canvas->undoStack()->count(), 1);
}

// The distance counts in view pixels and includes 8 itself. The last row separates pixels from
// scene units: 12 pixels at zoom 2 are only 6 units, so a limit of 8 units would wrongly snap
// there.
void tst_TransformTool::smartGuidesSnapWithinEightPixels_data()
{
    QTest::addColumn<double>("zoom");
    QTest::addColumn<int>("gapPixels");
    QTest::addColumn<bool>("snaps");
    QTest::newRow("5 px at zoom 1") << 1.0 << 5 << true;
    QTest::newRow("8 px at zoom 1") << 1.0 << 8 << true;
    QTest::newRow("12 px at zoom 1") << 1.0 << 12 << false;
    QTest::newRow("6 px at zoom 2") << 2.0 << 6 << true;
    QTest::newRow("12 px at zoom 2") << 2.0 << 12 << false;
}

void tst_TransformTool::smartGuidesSnapWithinEightPixels()
{
    QFETCH(double, zoom);
    QFETCH(int, gapPixels);
    QFETCH(bool, snaps);
    canvas->setTransform(QTransform::fromScale(zoom, zoom));
    canvas->centerOn(0, 0);
    canvas->setSmartGuidesEnabled(true);
    picture(canvas, {-100, -150}, 100, 60);
    // Half as wide as the other picture, so when the left edges meet, the right edge falls on the
    // other's centre line. Both alignments ask for the same position and cannot pull against each
    // other.
    MovableImageItem *moving = picture(canvas, {40, 40}, 50, 80);
    selectOnly({moving});
    // Drag so that the left edge ends gapPixels right of the other's left
    // edge on screen (at -100), far from any other line.
    const QPoint grab = at({80, 80});
    // Calculated in view pixels, so the gap is exact at each zoom. At zoom 1 with a gap of 5 the
    // left edge goes from 40 to -95, which makes dx -135.
    const int dx = (at({-100, 0}).x() + gapPixels) - at({40, 0}).x();
    press(grab);
    for (int i = 1; i <= 5; ++i)
        moveTo(grab + QPoint(dx * i / 5, 30 * i / 5));
    // Without a snap the item follows the pointer: at zoom 2 with a gap of 12, dx is -268 and the
    // left edge ends at 40 - 134 = -94.
    const double expectedX = snaps ? -100.0 : 40.0 + dx / zoom;
    QVERIFY2(std::abs(moving->pos().x() - expectedX) < 1e-6, qPrintable(describe(moving->pos())));
    QCOMPARE(canvas->smartGuides().guides().empty(), !snaps);
    release(grab + QPoint(dx, 30));
    // Guides belong to the running drag, so they must be gone on release even if the item stays
    // aligned.
    QVERIFY(canvas->smartGuides().guides().empty());
    QCOMPARE(canvas->undoStack()->count(), 1);
}

void tst_TransformTool::gridSnappingTurnsGuidesOff()
{
    canvas->setSmartGuidesEnabled(true);
    // Starts from the current grid and changes just the spacing and visibility, so its other
    // settings stay as they are.
    BackgroundGrid grid = canvas->appearance().grid;
    grid.spacing = 50;
    grid.visible = true;
    canvas->setGrid(grid);
    picture(canvas, {-100, -150}, 100, 60);
    MovableImageItem *moving = picture(canvas, {40, 40}, 80, 80);
    selectOnly({moving});

    // X held: the corner nearest the press (top-left) lands on grid points.
    key(QEvent::KeyPress, Qt::Key_X);
    const QPoint grab = at({50, 50});
    press(grab);
    // Unsnapped, the corner would be at (-30, 63); the nearest point of the 50-unit grid is (-50,
    // 50).
    moveTo(grab + QPoint(-70, 23));
    QCOMPARE(moving->pos(), QPointF(-50, 50));
    QVERIFY(canvas->smartGuides().guides().empty());
    // Unsnapped at (-97, 52), the left edge is 3 units from the other picture's edge, where a
    // guide would appear. The grid snap takes precedence and no guide is shown.
    moveTo(grab + QPoint(-137, 12));
    QCOMPARE(moving->pos(), QPointF(-100, 50));
    QVERIFY(canvas->smartGuides().guides().empty());
    release(grab + QPoint(-137, 12));
    key(QEvent::KeyRelease, Qt::Key_X);

    // Grid hidden: X held does not snap, and the guides work.
    canvas->toggleGridAction();
    key(QEvent::KeyPress, Qt::Key_X);
    const QPoint again = at(moving->sceneBoundingRect().center());
    press(again);
    moveTo(again + QPoint(2, 6));
    // The pointer goes 5 right, which would put the edge at -95. The guide pulls it back to -100,
    // and the guide list shows that this was not the grid's doing.
    moveTo(again + QPoint(5, 12));
    QCOMPARE(moving->pos().x(), -100.0);
    QVERIFY(!canvas->smartGuides().guides().empty());
    release(again + QPoint(5, 12));
    key(QEvent::KeyRelease, Qt::Key_X);
}

void tst_TransformTool::smartGuidesSwitch()
{
    QSignalSpy toggled(canvas, &ImageCanvas::smartGuidesToggled);
    QVERIFY(!canvas->smartGuides().isEnabled());
    // Shift with X switches the guides, while X held alone snaps to the grid, so the modifier
    // decides what the key does.
    key(QEvent::KeyPress, Qt::Key_X, Qt::ShiftModifier);
    key(QEvent::KeyRelease, Qt::Key_X, Qt::ShiftModifier);
    QVERIFY(canvas->smartGuides().isEnabled());
    QCOMPARE(QSettings().value(QStringLiteral("view/smartGuides")).toBool(), true);
    QCOMPARE(toggled.count(), 1);
    QCOMPARE(toggled.at(0).at(0).toBool(), true);
    // Setting the value it already has must not emit the signal again, so listeners hear only of
    // real changes.
    canvas->setSmartGuidesEnabled(true);
    QCOMPARE(toggled.count(), 1);

    // Switching off during a drag removes the shown guides at once.
    picture(canvas, {-100, -150}, 100, 60);
    MovableImageItem *moving = picture(canvas, {40, 40}, 80, 80);
    selectOnly({moving});
    const QPoint grab = at({80, 80});
    press(grab);
    moveTo(grab + QPoint(-70, 0));
    // Puts the left edge at -97, close enough to the other picture's edge at -100 for a guide to
    // show before the switch is used.
    moveTo(grab + QPoint(-137, 0));
    QVERIFY(!canvas->smartGuides().guides().empty());
    canvas->toggleSmartGuidesAction();
    QVERIFY(canvas->smartGuides().guides().empty());
    // The item is still within snapping distance, so a guide would come back on this move if the
    // drag had kept its own copy of the setting.
    moveTo(grab + QPoint(-138, 0));
    QVERIFY(canvas->smartGuides().guides().empty());
    release(grab + QPoint(-138, 0));
    QCOMPARE(toggled.count(), 2);
}

void tst_TransformTool::filterLimitsClicksAndBands()
{
    MovableImageItem *image = picture(canvas, {-200, -50});
    auto *text = new TextLike;
    text->setPos(100, -20);
    canvas->addItemToScene(text);
    // Selected before the filter is set, to show that the filter also acts on the existing
    // selection and not just on later clicks.
    image->setSelected(true);

    // Text only: the selected picture drops out of the selection.
    canvas->setSelectionFilter(SelectionType::Text);
    QVERIFY(!image->isSelected());
    // The filter works through the item's flags: without them neither a click nor a band can pick
    // the picture, and it cannot be dragged either.
    QVERIFY(!(image->flags() & QGraphicsItem::ItemIsSelectable));
    QVERIFY(!(image->flags() & QGraphicsItem::ItemIsMovable));

    press(at({-150, -25}));
    release(at({-150, -25}));
    QVERIFY(!image->isSelected());
    // The band encloses both items completely, so the filter alone explains why only the text is
    // selected.
    drag(at({-300, -200}), at({300, 200}));
    QVERIFY(text->isSelected());
    QVERIFY(!image->isSelected());

    // The bar sets the filter too; all kinds again.
    canvas->setInfoHudVisible(true);
    QVERIFY(canvas->selectionFilterBar()->isVisible());
    // Takes the first tool button among the bar's children, so the test depends on the button for
    // all kinds being created before the others.
    canvas->selectionFilterBar()->findChildren<QToolButton *>().constFirst()->click();
    QCOMPARE(canvas->selectionFilter().mask.toInt(), 7);
    drag(at({-300, -200}), at({300, 200}));
    QVERIFY(text->isSelected() && image->isSelected());
    canvas->setInfoHudVisible(false);
    QVERIFY(!canvas->selectionFilterBar()->isVisible());
}

void tst_TransformTool::bandOrderFollowsTheDrag()
{
    MovableImageItem *a = picture(canvas, {-250, 0}, 60, 60);
    MovableImageItem *b = picture(canvas, {-50, 0}, 60, 60);
    MovableImageItem *c = picture(canvas, {150, 0}, 60, 60);
    // Stands above the row and outside the band, which starts at y -20, so it must be missing from
    // the first order and appear only through its click.
    MovableImageItem *up = picture(canvas, {-50, -200}, 60, 60);
    // Right to left over the row: right to left.
    drag(at({300, -20}), at({-300, 80}));
    // The items were added from left to right, so this order can only come from the direction of
    // the drag and not from the order of creation.
    QCOMPARE(canvas->selectionOrder().order(), (std::vector<QGraphicsItem *>{c, b, a}));
    // Clicking one after another keeps the clicks' order.
    canvas->scene()->clearSelection();
    for (MovableImageItem *item : {c, up, a}) {
        // Shift adds to the selection instead of replacing it. The sequence right, top, left
        // matches neither the row nor the order of creation, so only the clicks can produce it.
        press(at(item->sceneBoundingRect().center()), Qt::ShiftModifier);
        release(at(item->sceneBoundingRect().center()), Qt::ShiftModifier);
    }
    QCOMPARE(canvas->selectionOrder().order(), (std::vector<QGraphicsItem *>{c, up, a}));
}

// The class with Q_OBJECT is declared in a source file, so the moc output has to be included after
// it; without that include its slots and meta-object would be missing at link time.
TAVOLIX_TEST_MAIN(tst_TransformTool)
#include "tst_transformtool.moc"
