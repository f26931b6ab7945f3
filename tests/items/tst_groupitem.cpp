/*
 * Checks a group item that draws a frame around its members. Moving a member only schedules a
 * recalculation for the next turn of the event loop, so most geometry tests change something, let
 * the loop run and then compare the frame. That automatic frame only grows while members with a
 * size remain; setExtents can shrink it. Other tests cover scale, rotation and position when
 * members join or leave, hit testing in screen pixels, mouse presses, and titles that move with
 * what they belong to.
 */
#include "common/testmain.h"
#include "common/trywait.h"

#include "items/grouphost.h"
#include "items/groupitem.h"
#include "items/movableimageitem.h"
#include "text/movabletextitem.h"

#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>
#include <QSignalSpy>

namespace {
class FakeHost final : public GroupHost
{
public:
    bool isGroupMarqueeMode() const override { return marquee; }
    bool marquee = false;
};

// The scene takes ownership, so the raw pointer is valid as long as the scene is. The pixels are
// left uninitialised, since only the geometry matters here.
MovableImageItem *addImage(QGraphicsScene &scene, QSizeF size, QPointF pos)
{
    auto *item = new MovableImageItem(QImage(size.toSize(), QImage::Format_RGBA8888));
    scene.addItem(item);
    item->setPos(pos);
    return item;
}

// Lets the group's zero-delay recalculation run.
void settle()
{
    // The first pass runs the recalculation, the second what it queued in turn, such as the
    // scene's own change notice.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}
} // namespace

class tst_GroupItem final : public QObject
{
    Q_OBJECT

private slots:
    void frameFollowsMembers();
    void oneRecalculationPerTurn();
    void emptyGroupHasNullFrame();
    void explicitExtents();
    void nestedGroupsFollow();
    void addAndRemoveKeepPlace();
    void hitTests();
    void hoverCornerAndEdgeExclusive();
    void visualChangesAnnounced();
    void marqueeModeLetsPressThrough();
    void titlesFollowGroup();
    void memberQueries();
};

void tst_GroupItem::frameFollowsMembers()
{
    QGraphicsScene scene;
    auto *group = new GroupItem(nullptr);
    scene.addItem(group);
    MovableImageItem *a = addImage(scene, {60, 50}, {0, 0});
    MovableImageItem *b = addImage(scene, {40, 30}, {60, 0});
    group->addItem(a);
    group->addItem(b);
    settle();
    QCOMPARE(group->childrenBounds(), QRectF(0, 0, 100, 50));
    // The members span 0 to 100 by 0 to 50, and a margin of 20 on each side gives 140 x 90.
    QCOMPARE(group->extentsRect(), QRectF(-20, -20, 140, 90));
    QCOMPARE(group->boundingRect(), group->extentsRect());
    QCOMPARE(group->zValue(), -100.0);

    b->setPos(560, 0); // 500 further right
    settle();
    // The members now reach x = 600, so the width is 600 plus two margins.
    QCOMPARE(group->extentsRect(), QRectF(-20, -20, 640, 90));
    b->setPos(60, 0); // back again: the frame does not shrink on its own
    settle();
    QCOMPARE(group->extentsRect(), QRectF(-20, -20, 640, 90));
}

void tst_GroupItem::oneRecalculationPerTurn()
{
    QGraphicsScene scene;
    auto *group = new GroupItem(nullptr);
    scene.addItem(group);
    MovableImageItem *a = addImage(scene, {10, 10}, {0, 0});
    group->addItem(a);
    settle();
    QCOMPARE(group->extentsRect(), QRectF(-20, -20, 50, 50));

    // Three changes before the event loop turns: nothing is recalculated yet,
    // and the one recalculation that follows sees only the last state (a
    // recalculation per change would have grown the frame down to y = 510).
    a->setPos(0, 500);
    a->setRotation(90);
    a->setRotation(0);
    a->setPos(200, 0);
    QCOMPARE(group->extentsRect(), QRectF(-20, -20, 50, 50));
    settle();
    // The width is 210 plus two margins. The height is still 50 because the stop at y = 500 was
    // never measured.
    QCOMPARE(group->extentsRect(), QRectF(-20, -20, 250, 50));
}

void tst_GroupItem::emptyGroupHasNullFrame()
{
    QGraphicsScene scene;
    auto *group = new GroupItem(nullptr);
    scene.addItem(group);
    MovableImageItem *a = addImage(scene, {10, 10}, {0, 0});
    group->addItem(a);
    settle();
    QVERIFY(!group->extentsRect().isNull());
    group->removeItem(a);
    settle();
    // Losing the last member resets the frame instead of keeping the grown one.
    QVERIFY(group->extentsRect().isNull());
    // (0, 0) is where the corners of a null rectangle lie, so this shows that an empty group is
    // ruled out before distances are compared.
    QCOMPARE(group->cornerHitTest(group->mapToScene(0, 0), 1.0), GroupItem::Corner::None);
    QCOMPARE(group->edgeHitTest(group->mapToScene(0, 0), 1.0), GroupItem::Edge::None);

    // Members of zero size count as none.
    group->addItem(addImage(scene, {0, 0}, {5, 5}));
    // refreshBounds recalculates at once, so no settle() is needed before the check.
    group->refreshBounds();
    QVERIFY(group->extentsRect().isNull());
}

void tst_GroupItem::explicitExtents()
{
    QGraphicsScene scene;
    auto *group = new GroupItem(nullptr);
    scene.addItem(group);
    MovableImageItem *a = addImage(scene, {100, 100}, {0, 0});
    group->addItem(a);
    settle();
    // Shrinking is explicit, and drops the pending automatic recalculation.
    a->setPos(10, 10);
    group->setExtents(QRectF(0, 0, 50, 50));
    settle();
    QCOMPARE(group->extentsRect(), QRectF(0, 0, 50, 50));
    QCOMPARE(group->childrenBounds(), QRectF(10, 10, 100, 100));

    // The next automatic recalculation grows from the fixed frame again.
    a->setPos(20, 20);
    settle();
    // The member spans 20 to 120 and its margins make that 0 to 140, which is then united with the
    // fixed 50 x 50 frame.
    QCOMPARE(group->extentsRect(), QRectF(0, 0, 140, 140));

    // Setting the same frame does not repaint.
    settle();
    QSignalSpy changed(&scene, &QGraphicsScene::changed);
    // The height differs by 1e-10, so the comparison has to be approximate; an exact one would see
    // a new frame.
    group->setExtents(QRectF(0, 0, 140, 140.0000000001));
    settle();
    QCOMPARE(changed.size(), 0);
}

void tst_GroupItem::nestedGroupsFollow()
{
    QGraphicsScene scene;
    auto *outer = new GroupItem(nullptr);
    scene.addItem(outer);
    auto *inner = new GroupItem(nullptr);
    scene.addItem(inner);
    MovableImageItem *a = addImage(scene, {10, 10}, {0, 0});
    inner->addItem(a);
    outer->addItem(inner);
    // Each level adds its own margin: the picture's 10 becomes 50 for the inner group and 90 for
    // the outer. The outer frame depends on the inner one, which settles first, so this waits for
    // the result instead of counting event loop turns.
    TRY_COMPARE(outer->extentsRect(), QRectF(-40, -40, 90, 90));
    a->setPos(100, 0);
    TRY_COMPARE(inner->extentsRect(), QRectF(-20, -20, 150, 50));
    TRY_COMPARE(outer->extentsRect(), QRectF(-40, -40, 190, 90));
}

void tst_GroupItem::addAndRemoveKeepPlace()
{
    QGraphicsScene scene;
    auto *group = new GroupItem(nullptr);
    scene.addItem(group);
    group->setPos(100, 50);
    group->setScale(0.5);
    group->setRotation(30);
    MovableImageItem *a = addImage(scene, {10, 10}, {300, 200});
    a->setScale(2);
    a->setRotation(45);
    group->addItem(a);
    QVERIFY(group->containsItem(a));
    // The member's own values change so that it looks the same in the scene: 2 / 0.5 = 4 and 45 -
    // 30 = 15. Leaving the group reverses both: 4 x 0.5 = 2 and 15 + 30 = 45.
    QCOMPARE(a->scale(), 4.0);
    QCOMPARE(a->rotation(), 15.0);
    QCOMPARE(a->scenePos(), QPointF(300, 200));
    group->addItem(a); // already a member: nothing changes
    // A second conversion would have given a scale of 8, so the repeated call must be recognised.
    QCOMPARE(a->scale(), 4.0);

    group->removeItem(a);
    QVERIFY(!group->containsItem(a));
    QCOMPARE(a->parentItem(), nullptr);
    QCOMPARE(a->scale(), 2.0);
    QCOMPARE(a->rotation(), 45.0);
    // The position has gone through a rotated and scaled transform and back, so a tiny rounding
    // error is allowed.
    QVERIFY(QLineF(a->scenePos(), QPointF(300, 200)).length() < 1e-9);
}

void tst_GroupItem::hitTests()
{
    QGraphicsScene scene;
    auto *group = new GroupItem(nullptr);
    scene.addItem(group);
    group->setExtents(QRectF(0, 0, 200, 100));
    // 28 screen pixels at scale 2 are 14 units.
    QCOMPARE(group->cornerHitTest({13, 0}, 2.0), GroupItem::Corner::TopLeft);
    QCOMPARE(group->cornerHitTest({15, 0}, 2.0), GroupItem::Corner::None);
    QCOMPARE(group->cornerHitTest({200, 100}, 2.0), GroupItem::Corner::BottomRight);
    // The point lies on two edges and a corner, and only one of the tests may claim it.
    QCOMPARE(group->edgeHitTest({0, 0}, 2.0), GroupItem::Edge::None); // corners win
    QCOMPARE(group->edgeHitTest({-3, 50}, 2.0), GroupItem::Edge::Left);
    QCOMPARE(group->edgeHitTest({203, 50}, 2.0), GroupItem::Edge::Right);
    QCOMPARE(group->edgeHitTest({100, -3}, 2.0), GroupItem::Edge::Top);
    QCOMPARE(group->edgeHitTest({100, 104}, 2.0), GroupItem::Edge::Bottom);
    QCOMPARE(group->edgeHitTest({100, 50}, 2.0), GroupItem::Edge::None);
    // Far zoomed out the tolerance stays finite: 28,000 units.
    QCOMPARE(group->cornerHitTest({100, -27000}, 0.0001), GroupItem::Corner::TopLeft);
    QCOMPARE(group->cornerHitTest({0, -29000}, 0.0001), GroupItem::Corner::None);
    // The right and bottom borders belong to the frame; one unit further is outside.
    QVERIFY(group->containsScenePoint({200, 100}));
    QVERIFY(!group->containsScenePoint({201, 100}));
}

void tst_GroupItem::hoverCornerAndEdgeExclusive()
{
    GroupItem group(nullptr);
    group.setHoverEdge(GroupItem::Edge::Left);
    group.setHoverCorner(GroupItem::Corner::TopRight);
    QCOMPARE(group.hoveredEdge(), GroupItem::Edge::None);
    group.setHoverEdge(GroupItem::Edge::Bottom);
    QCOMPARE(group.hoveredCorner(), GroupItem::Corner::None);
    // Hovering over an edge or corner must not raise the highlight, which is separate.
    QCOMPARE(group.highlightLevel(), 0.0);
}

void tst_GroupItem::visualChangesAnnounced()
{
    GroupItem group(nullptr);
    QSignalSpy visual(&group, &GroupItem::visualChanged);
    QCOMPARE(group.backgroundColor(), QColor(60, 60, 70, 80));
    QCOMPARE(group.radius(), 30.0);
    // Both calls repeat the default values, so nothing is announced; the two real changes below
    // give one signal each.
    group.setBgColor(QColor(60, 60, 70, 80));
    group.setCornerRadius(30.0);
    QCOMPARE(visual.size(), 0);
    group.setBgColor(Qt::red);
    group.setCornerRadius(12);
    QCOMPARE(visual.size(), 2);
}

void tst_GroupItem::marqueeModeLetsPressThrough()
{
    // Declared before the scene so that it outlives the group, which is given a pointer to it and
    // is deleted with the scene.
    FakeHost host;
    QGraphicsScene scene;
    auto *group = new GroupItem(&host);
    scene.addItem(group);
    group->setExtents(QRectF(0, 0, 100, 100));

    // Sends the events straight to the scene, with no view involved, so the scene position has to
    // be set for it to find the item. The release ends the first press, so the second call starts
    // afresh.
    auto press = [&] {
        QGraphicsSceneMouseEvent event(QEvent::GraphicsSceneMousePress);
        event.setButton(Qt::LeftButton);
        event.setButtons(Qt::LeftButton);
        event.setScenePos({50, 50});
        event.setPos({50, 50});
        QCoreApplication::sendEvent(&scene, &event);
        QGraphicsSceneMouseEvent release(QEvent::GraphicsSceneMouseRelease);
        release.setButton(Qt::LeftButton);
        release.setScenePos({50, 50});
        QCoreApplication::sendEvent(&scene, &release);
    };
    host.marquee = true;
    press();
    QVERIFY(!group->isSelected());
    host.marquee = false;
    press();
    QVERIFY(group->isSelected());
}

void tst_GroupItem::titlesFollowGroup()
{
    QGraphicsScene scene;
    auto *group = new GroupItem(nullptr);
    scene.addItem(group);
    MovableImageItem *a = addImage(scene, {50, 50}, {0, 0});
    group->addItem(a);
    auto *groupTitle = new MovableTextItem(QStringLiteral("Group"));
    auto *imageTitle = new MovableTextItem(QStringLiteral("Picture"));
    scene.addItem(groupTitle);
    scene.addItem(imageTitle);
    groupTitle->setPos(0, -40);
    imageTitle->setPos(10, -20);
    groupTitle->setTitleParent(group);
    imageTitle->setTitleParent(a);
    // With two entries a single move of the group could shift the title twice.
    groupTitle->setTitleParent(group); // no duplicate entry
    QCOMPARE(group->titles().size(), size_t(1));

    group->setPos(100, 100);
    QCOMPARE(groupTitle->scenePos(), QPointF(100, 60));
    // The picture's position within the group has not changed, yet its title moves too: 10 + 100
    // and -20 + 100. Titles therefore follow moves of an enclosing group, not only of their own
    // item.
    QCOMPARE(imageTitle->scenePos(), QPointF(110, 80));

    groupTitle->setTitleParent(nullptr);
    QVERIFY(group->titles().empty());
    group->setPos(0, 0);
    // A detached title stays where it was when the group moves back.
    QCOMPARE(groupTitle->scenePos(), QPointF(100, 60));
}

void tst_GroupItem::memberQueries()
{
    QGraphicsScene scene;
    auto *group = new GroupItem(nullptr);
    scene.addItem(group);
    auto *nested = new GroupItem(nullptr);
    scene.addItem(nested);
    MovableImageItem *a = addImage(scene, {5, 5}, {0, 0});
    MovableImageItem *b = addImage(scene, {5, 5}, {10, 0});
    group->addItem(a);
    group->addItem(nested);
    group->addItem(b);
    // items() leaves nested groups out, while itemUuids() includes them, so the two lists cannot
    // be matched by index.
    QCOMPARE(group->items(), (std::vector<MovableImageItem *>{a, b}));
    QCOMPARE(group->itemUuids(), (std::vector<QUuid>{nested->uuid, a->uuid, b->uuid}));
    QVERIFY(!group->containsItem(nullptr));
    // (Children come in stacking order, and groups sit below items.)
}

TAVOLIX_TEST_MAIN(tst_GroupItem)
#include "tst_groupitem.moc"
