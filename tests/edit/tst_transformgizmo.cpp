// The selection's transform box: how it is built from the selection (shared
// or mean rotation, groups standing for their members, the text wrap handle),
// its hit test in view pixels at any zoom and rotation, the pivots of the
// handles and the records the view draws.
#include "common/testmain.h"

#include "edit/transformgizmo.h"
#include "items/groupitem.h"
#include "items/movableimageitem.h"

#include <QGraphicsScene>
#include <QPolygonF>
#include <QTransform>

#include <cmath>
#include <memory>

namespace {

// A sized text item: the gizmo asks only whether an item is text.
class TextLike final : public MovableImageItem
{
public:
    TextLike()
        : MovableImageItem(QImage(120, 40, QImage::Format_RGBA8888))
    {}
    bool isTextItem() const override { return true; }
};

// Builds a grey picture, selectable but not yet selected, and hands it to the scene. The scene
// owns it from addItem on, so callers keep the returned pointer without deleting it.
MovableImageItem *picture(QGraphicsScene &scene, QPointF pos, double rotation = 0, int w = 100, int h = 50)
{
    QImage image(w, h, QImage::Format_RGBA8888);
    image.fill(Qt::gray);
    auto *item = new MovableImageItem(image);
    // Qt ignores setSelected(true) on an item without this flag, and the selection tests would
    // then run on an empty selection.
    item->setFlag(QGraphicsItem::ItemIsSelectable);
    item->setPos(pos);
    item->setRotation(rotation);
    scene.addItem(item);
    return item;
}

// An axis-aligned 200 x 100 box at the origin.
TransformGizmo plainBox()
{
    // The rotation stays at its default, so the tests can give their points directly in box
    // coordinates.
    TransformGizmo gizmo;
    gizmo.rect = QRectF(0, 0, 200, 100);
    // The box is built by hand, without updateFromSelection, so it has to be marked valid here; an
    // invalid gizmo is expected to answer None to a hit test.
    gizmo.valid = true;
    return gizmo;
}

// Compares each axis on its own with an absolute tolerance, which also works for coordinates that
// should be exactly 0.
bool near(QPointF a, QPointF b, double tolerance = 1e-6)
{
    return std::abs(a.x() - b.x()) <= tolerance && std::abs(a.y() - b.y()) <= tolerance;
}

// A point `d` pixels out from the top-left corner along the diagonal.
QPointF outsideTopLeft(double d)
{
    // Both offsets are negative because y grows downwards. For d = 20 this gives (-14.14, -14.14),
    // whose distance from the origin is 20 again. It fits only a box whose top-left corner is at
    // (0, 0), seen through an identity transform.
    return {-d / std::sqrt(2.0), -d / std::sqrt(2.0)};
}

} // namespace

// QTest runs each private slot as a test, and calls a slot named with the suffix _data first to
// fill the rows that its partner then fetches one at a time. Tests about building the box use a
// real scene and updateFromSelection; those about hits, pivots and drawing start from plainBox()
// and set the fields directly.
class tst_TransformGizmo final : public QObject
{
    Q_OBJECT

private slots:
    void emptySelectionHasNoBox();
    void rotationOfTheSelection_data();
    void rotationOfTheSelection();
    void groupStandsForItsMembers();
    void textItemShowsWrapHandle();
    void rotatedBoxContainsAndCorners();
    void fitToPolygonKeepsRotation();
    void hitTest_data();
    void hitTest();
    void hitTestFollowsZoomAndRotation();
    void pivots_data();
    void pivots();
    void drawingRecords();
};

void tst_TransformGizmo::emptySelectionHasNoBox()
{
    QGraphicsScene scene;
    // The picture is in the scene but not selected, so an item merely being present must not
    // produce a box.
    picture(scene, {0, 0});
    // Starting from a valid box with a wrap handle shows that the update clears old state rather
    // than leaving it untouched.
    TransformGizmo gizmo = plainBox();
    gizmo.hasWrapHandle = true;
    gizmo.updateFromSelection(&scene, QTransform());
    QVERIFY(!gizmo.valid);
    QVERIFY(!gizmo.hasWrapHandle);
    // (0, 0) is the corner of the box set above, so a hit test still using that rectangle would
    // answer TopLeft here.
    QCOMPARE(gizmo.hitTest({0, 0}, QTransform(), false), TransformGizmo::None);
    QVERIFY(gizmo.handleRects(QTransform()).isEmpty());
    QVERIFY(gizmo.extraHandleRects(QTransform()).isEmpty());
    QVERIFY(gizmo.edgeBars(QTransform()).isEmpty());
    QVERIFY(!gizmo.containsScenePoint({0, 0}));
}

void tst_TransformGizmo::rotationOfTheSelection_data()
{
    QTest::addColumn<double>("first");
    QTest::addColumn<double>("second");
    QTest::addColumn<double>("expected");
    QTest::newRow("mean of 10 and 30") << 10.0 << 30.0 << 20.0;
    QTest::newRow("shared 10") << 10.0 << 10.0 << 10.0;
    // (170 + 210) / 2 = 190, which is brought into the range of half a turn either way: 190 - 360
    // = -170.
    QTest::newRow("mean 190 normalised") << 170.0 << 210.0 << -170.0;
    // The same wrap from the other side: (-170 - 220) / 2 = -195, and -195 + 360 = 165.
    QTest::newRow("mean below -180") << -170.0 << -220.0 << 165.0;
}

void tst_TransformGizmo::rotationOfTheSelection()
{
    QFETCH(double, first);
    QFETCH(double, second);
    QFETCH(double, expected);
    QGraphicsScene scene;
    picture(scene, {0, 0}, first)->setSelected(true);
    picture(scene, {300, 0}, second)->setSelected(true);
    TransformGizmo gizmo;
    gizmo.updateFromSelection(&scene, QTransform());
    QVERIFY(gizmo.valid);
    QVERIFY2(std::abs(gizmo.rotation - expected) < 1e-9, qPrintable(QString::number(gizmo.rotation)));
    // Every selected corner lies inside (or on) the box.
    for (QGraphicsItem *item : scene.selectedItems()) {
        // mapToScene() on a rectangle returns a polygon of its turned corners, not an upright
        // bounding box, so the check uses the real outline of the item.
        for (const QPointF &corner : item->mapToScene(item->boundingRect())) {
            const QPointF c = gizmo.rect.center();
            // The rectangle is stored unrotated and turns about its own centre. Turning the scene
            // corner back by the same angle about that centre lets a plain contains() decide.
            const QPointF local = QTransform().rotate(-gizmo.rotation).map(corner - c) + c;
            // The outermost corners lie exactly on the edges, so rounding could put them just
            // outside without this small margin.
            QVERIFY(gizmo.rect.adjusted(-1e-6, -1e-6, 1e-6, 1e-6).contains(local));
        }
    }
}

void tst_TransformGizmo::groupStandsForItsMembers()
{
    QGraphicsScene scene;
    auto *group = new GroupItem(nullptr);
    scene.addItem(group);
    group->setFlag(QGraphicsItem::ItemIsSelectable);
    MovableImageItem *member = picture(scene, {0, 0}, 40);
    group->addItem(member);
    group->refreshBounds();
    // An unselected picture far away: if it were counted, the bottom-right corner compared below
    // would move out towards (500, 500).
    MovableImageItem *loose = picture(scene, {500, 500}, 0);
    Q_UNUSED(loose);

    // Group and member selected: one entry, the group, whose rotation (0)
    // is the box's; the member's own 40 degrees play no part.
    group->setSelected(true);
    member->setSelected(true);
    TransformGizmo gizmo;
    gizmo.updateFromSelection(&scene, QTransform());
    QVERIFY(gizmo.valid);
    QCOMPARE(gizmo.rotation, 0.0);
    // With rotation 0 the stored rectangle equals the scene rectangle, so two opposite corners are
    // enough to compare them.
    QVERIFY(near(gizmo.rect.topLeft(), group->sceneBoundingRect().topLeft()));
    QVERIFY(near(gizmo.rect.bottomRight(), group->sceneBoundingRect().bottomRight()));

    // A member of an unselected group counts on its own.
    group->setSelected(false);
    // The same gizmo is reused, so the rotation has to change from 0 to 40 and cannot simply be
    // left over.
    gizmo.updateFromSelection(&scene, QTransform());
    QVERIFY(gizmo.valid);
    QCOMPARE(gizmo.rotation, 40.0);
    // The size is the picture's own 100 x 50. An upright box around the picture turned by 40
    // degrees would be about 109 x 103.
    QVERIFY(std::abs(gizmo.rect.width() - 100) < 1e-6 && std::abs(gizmo.rect.height() - 50) < 1e-6);
}

void tst_TransformGizmo::textItemShowsWrapHandle()
{
    QGraphicsScene scene;
    auto *text = new TextLike;
    text->setFlag(QGraphicsItem::ItemIsSelectable);
    scene.addItem(text);
    text->setSelected(true);
    TransformGizmo gizmo;
    gizmo.updateFromSelection(&scene, QTransform());
    QVERIFY(gizmo.valid);
    QVERIFY(gizmo.hasWrapHandle);
    QPointF tl, tr, bl, br;
    gizmo.sceneCorners(tl, tr, bl, br);
    // The handle is given in scene coordinates, halfway along the right edge between the two right
    // corners.
    QVERIFY(near(gizmo.wrapHandle, (tr + br) / 2));
    QCOMPARE(gizmo.extraHandleRects(QTransform()).size(), 1);

    // Two items: no special handles.
    picture(scene, {400, 0})->setSelected(true);
    // hasWrapHandle was true after the first update, so this one must reset it when a second item
    // joins the selection.
    gizmo.updateFromSelection(&scene, QTransform());
    QVERIFY(!gizmo.hasWrapHandle);
}

void tst_TransformGizmo::rotatedBoxContainsAndCorners()
{
    QGraphicsScene scene;
    MovableImageItem *item = picture(scene, {0, 0}, 90, 200, 100);
    item->setSelected(true);
    TransformGizmo gizmo;
    gizmo.updateFromSelection(&scene, QTransform());
    QCOMPARE(gizmo.rotation, 90.0);
    // The rectangle keeps the unrotated size; the upright outline of the turned picture would
    // measure 100 x 200.
    QVERIFY(std::abs(gizmo.rect.width() - 200) < 1e-6 && std::abs(gizmo.rect.height() - 100) < 1e-6);
    QPointF tl, tr, bl, br;
    gizmo.sceneCorners(tl, tr, bl, br);
    // The box's corners are the picture's corners, rotated with it.
    QVERIFY(near(tl, item->mapToScene(QPointF(0, 0)), 1e-6));
    QVERIFY(near(tr, item->mapToScene(QPointF(200, 0)), 1e-6));
    QVERIFY(near(bl, item->mapToScene(QPointF(0, 100)), 1e-6));
    QVERIFY(near(br, item->mapToScene(QPointF(200, 100)), 1e-6));
    // The points are chosen in the picture's own coordinates: (190, 90) is 10 units inside its
    // right and bottom edges, while (210, 50) below is 10 units past the right edge.
    QVERIFY(gizmo.containsScenePoint(item->mapToScene(QPointF(190, 90))));
    QVERIFY(!gizmo.containsScenePoint(item->mapToScene(QPointF(210, 50))));
    QVERIFY(!gizmo.containsScenePoint(QPointF(150, -20)));
}

void tst_TransformGizmo::fitToPolygonKeepsRotation()
{
    TransformGizmo gizmo = plainBox();
    // An empty polygon changes nothing: the rectangle from plainBox() must survive.
    gizmo.fitBoundsToScenePolygon(QPolygonF());
    QCOMPARE(gizmo.rect, QRectF(0, 0, 200, 100));
    gizmo.fitBoundsToScenePolygon(QPolygonF(QRectF(-50, 0, 300, 100)));
    QCOMPARE(gizmo.rect, QRectF(-50, 0, 300, 100));
    QVERIFY(gizmo.valid);
    // Both points have y = 5, so the fitted box would have no height; it becomes invalid instead.
    gizmo.fitBoundsToScenePolygon(QPolygonF({QPointF(5, 5), QPointF(50, 5)}));
    QVERIFY(!gizmo.valid);
}

void tst_TransformGizmo::hitTest_data()
{
    // The rows are in view pixels, as hitTest() runs them through an identity transform on the 200
    // x 100 box. Pairs of rows on either side of a limit pin down each zone without naming its
    // exact size.
    QTest::addColumn<int>("setup"); // 0 plain, 1 special handles, 2 line mode
    QTest::addColumn<QPointF>("point");
    QTest::addColumn<bool>("large");
    QTest::addColumn<int>("expected");

    QTest::newRow("inside the middle") << 0 << QPointF(100, 50) << false << int(TransformGizmo::None);
    // This point is also within reach of the top and left edges, so it shows that a corner is
    // preferred to an edge.
    QTest::newRow("inside near a corner") << 0 << QPointF(5, 6) << false << int(TransformGizmo::TopLeft);
    QTest::newRow("inside near bottom-right") << 0 << QPointF(194, 95) << false << int(TransformGizmo::BottomRight);
    QTest::newRow("outside corner 15 px") << 0 << outsideTopLeft(15) << false << int(TransformGizmo::TopLeft);
    // Going outwards along the diagonal, scaling gives way to rotating somewhere between 15 and 20
    // px, and rotating ends between 40 and 45 px.
    QTest::newRow("outside corner 20 px") << 0 << outsideTopLeft(20) << false << int(TransformGizmo::RotateTopLeft);
    QTest::newRow("outside corner 40 px") << 0 << outsideTopLeft(40) << false << int(TransformGizmo::RotateTopLeft);
    QTest::newRow("outside corner 45 px") << 0 << outsideTopLeft(45) << false << int(TransformGizmo::None);
    // The larger zones move both limits out: without them 25 px falls in the rotation range, and
    // 60 px is past its end.
    QTest::newRow("large: 25 px is the corner") << 0 << outsideTopLeft(25) << true << int(TransformGizmo::TopLeft);
    QTest::newRow("large: 60 px rotates") << 0 << outsideTopLeft(60) << true << int(TransformGizmo::RotateTopLeft);
    // The distance to the corner (200, 0) is sqrt(30² + 10²), about 31.6 px, so it is in the
    // rotation range.
    QTest::newRow("beside top-right") << 0 << QPointF(230, -10) << false << int(TransformGizmo::RotateTopRight);
    QTest::newRow("below bottom-left") << 0 << QPointF(-5, 130) << false << int(TransformGizmo::RotateBottomLeft);
    QTest::newRow("inside 8 px from top") << 0 << QPointF(100, 8) << false << int(TransformGizmo::Top);
    QTest::newRow("inside 12 px from top") << 0 << QPointF(100, 12) << false << int(TransformGizmo::None);
    // Edges reach further outwards than inwards: 15 px still hits outside, while 12 px already
    // misses inside.
    QTest::newRow("outside 15 px above") << 0 << QPointF(100, -15) << false << int(TransformGizmo::Top);
    QTest::newRow("outside 20 px above") << 0 << QPointF(100, -20) << false << int(TransformGizmo::None);
    QTest::newRow("bottom edge") << 0 << QPointF(60, 104) << false << int(TransformGizmo::Bottom);
    QTest::newRow("left edge") << 0 << QPointF(-10, 50) << false << int(TransformGizmo::Left);
    QTest::newRow("right edge") << 0 << QPointF(195, 50) << false << int(TransformGizmo::Right);

    // Special handles: link toggle beyond top-right, radius handle on the
    // top-left corner, wrap handle on the right edge.
    const QPointF toggle(200 + 18.38477628, -18.38477628);
    // The shifted point is about 26.3 px from the corner (200, 0), where RotateTopRight would
    // answer if there were no toggle.
    QTest::newRow("link toggle wins over the rotation zone")
        << 1 << toggle + QPointF(3, 3) << false << int(TransformGizmo::LinkToggle);
    QTest::newRow("radius handle wins over the corner")
        << 1 << QPointF(4, 4) << false << int(TransformGizmo::RadiusHandle);
    // 8 px right of the handle's centre and 8 px outside the edge, so Right would answer without
    // the handle.
    QTest::newRow("wrap handle wins over the edge") << 1 << QPointF(208, 50) << false << int(TransformGizmo::WrapWidth);
    QTest::newRow("roundness handle") << 1 << QPointF(100, 60) << false << int(TransformGizmo::ArrowRoundness);
    // About 20.6 px from the handle's centre at (200, 50), but 5 px inside the edge, which takes
    // over again.
    QTest::newRow("beyond the wrap handle") << 1 << QPointF(195, 70) << false << int(TransformGizmo::Right);

    QTest::newRow("line start") << 2 << QPointF(28, 55) << false << int(TransformGizmo::LineStart);
    QTest::newRow("line end") << 2 << QPointF(170, 45) << false << int(TransformGizmo::LineEnd);
    QTest::newRow("line: corners still answer")
        << 2 << outsideTopLeft(30) << false << int(TransformGizmo::RotateTopLeft);
    // In the plain setup a point 5 px above the top edge answers Top.
    QTest::newRow("line: edges do not") << 2 << QPointF(100, -5) << false << int(TransformGizmo::None);
}

void tst_TransformGizmo::hitTest()
{
    QFETCH(int, setup);
    QFETCH(QPointF, point);
    QFETCH(bool, large);
    QFETCH(int, expected);
    TransformGizmo gizmo = plainBox();
    if (setup == 1) {
        // The special handles are enabled together, so each row of this setup also shows that the
        // others do not take its point.
        gizmo.hasLinkToggle = true;
        gizmo.linkAnchor = QPointF(200, 0);
        gizmo.hasCornerRadiusHandle = true;
        gizmo.cornerRadiusHandle = QPointF(5, 5);
        gizmo.hasWrapHandle = true;
        gizmo.wrapHandle = QPointF(200, 50);
        gizmo.hasRoundnessHandle = true;
        gizmo.roundnessHandle = QPointF(100, 65);
    } else if (setup == 2) {
        gizmo.lineMode = true;
        gizmo.lineStart = QPointF(20, 50);
        gizmo.lineEnd = QPointF(180, 50);
    }
    QCOMPARE(int(gizmo.hitTest(point, QTransform(), large)), expected);
}

void tst_TransformGizmo::hitTestFollowsZoomAndRotation()
{
    // At zoom 4 the zones keep their size in pixels: 20 px outside the
    // corner is 5 scene units.
    TransformGizmo gizmo = plainBox();
    // QTransform applies the translation first, then the scale: (200, 100) becomes (100, 50) and
    // then (400, 200), and the box's centre lands on the view origin.
    const QTransform zoom = QTransform::fromScale(4, 4).translate(-100, -50);
    const QPointF corner = zoom.map(QPointF(200, 100));
    // 14.2 px on each axis is about 20.1 px along the diagonal. Measured in scene units it would
    // be only 5, close enough to answer BottomRight.
    QCOMPARE(gizmo.hitTest(corner + QPointF(14.2, 14.2), zoom, false), TransformGizmo::RotateBottomRight);
    QCOMPARE(gizmo.hitTest(corner + QPointF(-6, -6), zoom, false), TransformGizmo::BottomRight);
    QCOMPARE(gizmo.hitTest(zoom.map(QPointF(100, 100)) + QPointF(0, -8), zoom, false), TransformGizmo::Bottom);
    // 12 px is 3 scene units here, so a limit measured in scene units would wrongly report the
    // edge.
    QCOMPARE(gizmo.hitTest(zoom.map(QPointF(100, 100)) + QPointF(0, -12), zoom, false), TransformGizmo::None);

    // Rotated by 90 degrees about its centre (100, 50): the top-left corner
    // lies at (150, -50) and the top edge runs down the right side.
    gizmo.rotation = 90;
    // From the centre, the top-left corner is at (-100, -50). A quarter turn maps (x, y) to (-y,
    // x), giving (50, -100), which is (150, -50) in the scene.
    QPointF tl, tr, bl, br;
    gizmo.sceneCorners(tl, tr, bl, br);
    QVERIFY(near(tl, QPointF(150, -50)));
    QVERIFY(near(tr, QPointF(150, 150)));
    QCOMPARE(gizmo.hitTest(QPointF(146, -46), QTransform(), false), TransformGizmo::TopLeft);
    // 5 px outside the side at x = 150; on the unrotated box this point lies in the middle and
    // hits nothing.
    QCOMPARE(gizmo.hitTest(QPointF(155, 50), QTransform(), false), TransformGizmo::Top);
    QCOMPARE(gizmo.hitTest(QPointF(100, 50), QTransform(), false), TransformGizmo::None);
}

void tst_TransformGizmo::pivots_data()
{
    QTest::addColumn<int>("hit");
    QTest::addColumn<QPointF>("pivot");
    // A scaling handle has its pivot at the opposite corner, or at the middle of the opposite
    // edge, the point that stays put during the drag.
    QTest::newRow("top-left") << int(TransformGizmo::TopLeft) << QPointF(200, 100);
    QTest::newRow("top-right") << int(TransformGizmo::TopRight) << QPointF(0, 100);
    QTest::newRow("bottom-left") << int(TransformGizmo::BottomLeft) << QPointF(200, 0);
    QTest::newRow("bottom-right") << int(TransformGizmo::BottomRight) << QPointF(0, 0);
    QTest::newRow("top") << int(TransformGizmo::Top) << QPointF(100, 100);
    QTest::newRow("bottom") << int(TransformGizmo::Bottom) << QPointF(100, 0);
    QTest::newRow("left") << int(TransformGizmo::Left) << QPointF(200, 50);
    QTest::newRow("right") << int(TransformGizmo::Right) << QPointF(0, 50);
    // Rotation turns about the centre of the box. The next row expects the same centre for a line
    // end when line mode is off.
    QTest::newRow("rotation zone") << int(TransformGizmo::RotateBottomLeft) << QPointF(100, 50);
    QTest::newRow("line start outside line mode") << int(TransformGizmo::LineStart) << QPointF(100, 50);
    // The wrap handle is its own pivot: the expected point is the position set in pivots(), not
    // the opposite edge.
    QTest::newRow("wrap handle") << int(TransformGizmo::WrapWidth) << QPointF(200, 50);
}

void tst_TransformGizmo::pivots()
{
    QFETCH(int, hit);
    QFETCH(QPointF, pivot);
    TransformGizmo gizmo = plainBox();
    gizmo.hasWrapHandle = true;
    gizmo.wrapHandle = QPointF(200, 50);
    QVERIFY(near(gizmo.pivotForHit(TransformGizmo::HitType(hit)), pivot));

    gizmo.lineMode = true;
    gizmo.lineStart = QPointF(20, 50);
    gizmo.lineEnd = QPointF(180, 50);
    // Each end of the line pivots on the other end, so the expected points are swapped.
    QCOMPARE(gizmo.pivotForHit(TransformGizmo::LineStart), QPointF(180, 50));
    QCOMPARE(gizmo.pivotForHit(TransformGizmo::LineEnd), QPointF(20, 50));
}

void tst_TransformGizmo::drawingRecords()
{
    TransformGizmo gizmo = plainBox();
    // A pure shift tells view coordinates from scene coordinates without changing any size.
    const QTransform vt = QTransform::fromTranslate(10, 20);
    const QList<TransformGizmo::HandleRect> handles = gizmo.handleRects(vt);
    QCOMPARE(handles.size(), 4);
    // The corner (0, 0) is drawn at (10, 20), and a 12 px square centred there starts at (4, 14).
    QCOMPARE(handles.at(0).rect, QRectF(4, 14, 12, 12));   // top-left
    QCOMPARE(handles.at(1).rect, QRectF(204, 14, 12, 12)); // top-right
    QCOMPARE(handles.at(2).rect, QRectF(4, 114, 12, 12));  // bottom-left
    QCOMPARE(handles.at(3).rect, QRectF(204, 114, 12, 12));

    // Bars on all four edges, 18 px long, on the edge middles, normals out.
    QList<TransformGizmo::EdgeBar> bars = gizmo.edgeBars(vt);
    // The order, as the normals below show, is top, bottom, left, right.
    QCOMPARE(bars.size(), 4);
    // The middle of the top edge is at (110, 20) in the view, and half of 18 px on each side gives
    // 101 to 119.
    QVERIFY(near(bars.at(0).p1, QPointF(101, 20)) && near(bars.at(0).p2, QPointF(119, 20)));
    QVERIFY(near(bars.at(0).normal, QPointF(0, -1)));
    QVERIFY(near(bars.at(1).normal, QPointF(0, 1)));
    QVERIFY(near(bars.at(2).normal, QPointF(-1, 0)));
    QVERIFY(near(bars.at(3).normal, QPointF(1, 0)));

    // An edge shorter than 64 px on screen has none: at zoom 0.5 the left
    // and right edges are 50 px long.
    QCOMPARE(gizmo.edgeBars(QTransform::fromScale(0.5, 0.5)).size(), 2);
    // The wrap handle sits where the right bar would.
    gizmo.hasWrapHandle = true;
    gizmo.wrapHandle = QPointF(200, 50);
    bars = gizmo.edgeBars(vt);
    QCOMPARE(bars.size(), 3);
    QCOMPARE(gizmo.extraHandleRects(vt).size(), 1);
    // Line mode: end point handles, no bars.
    gizmo.lineMode = true;
    gizmo.lineStart = QPointF(0, 0);
    gizmo.lineEnd = QPointF(10, 10);
    // The four corner handles stay, and the two line ends are added to them.
    QCOMPARE(gizmo.handleRects(vt).size(), 6);
    QVERIFY(gizmo.edgeBars(vt).isEmpty());

    // The link toggle: 26 px diagonally out from its corner, turning with the box.
    gizmo.linkAnchor = QPointF(200, 0);
    // 26 / sqrt(2) = 18.385 on each axis, to the right and up from the anchor (200, 0).
    QVERIFY(near(gizmo.linkToggleViewportPos(QTransform()), QPointF(218.38477628, -18.38477628), 1e-6));
    // The anchor is a scene point and stays at (200, 0); only the direction turns, from up-right
    // to down-right, so the sign of y flips.
    gizmo.rotation = 90;
    QVERIFY(near(gizmo.linkToggleViewportPos(QTransform()), QPointF(218.38477628, 18.38477628), 1e-6));
}

TAVOLIX_TEST_MAIN(tst_TransformGizmo)
#include "tst_transformgizmo.moc"
