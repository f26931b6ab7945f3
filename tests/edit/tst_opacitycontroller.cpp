// The opacity fade: 300 pixels of horizontal movement for the whole range,
// clamped to 0.01..1, only board items recorded, and only items that changed
// reported on confirmation.
#include "common/testmain.h"

#include "edit/opacitycontroller.h"
#include "items/groupitem.h"
#include "items/movableimageitem.h"

#include <QGraphicsScene>

class tst_OpacityController final : public QObject
{
    Q_OBJECT

private slots:
    void dragAmounts_data();
    void dragAmounts();
    void groupsOnlyStayInactive();
    void inactiveCallsDoNothing();
    void cancelRestoresEveryOpacity();
    void forgottenItemIsNotTouched();
};

namespace {

// Makes a selected 4 x 4 picture, because the fade takes its items from the scene's selection. The
// scene owns the item, so the tests do not delete it unless they take it out early.
MovableImageItem *picture(QGraphicsScene &scene, double opacity)
{
    QImage image(4, 4, QImage::Format_RGBA8888);
    image.fill(Qt::red);
    auto *item = new MovableImageItem(image);
    // The flag has to be set before setSelected(), which Qt ignores on an item that is not
    // selectable.
    item->setFlag(QGraphicsItem::ItemIsSelectable);
    item->setOpacity(opacity);
    scene.addItem(item);
    item->setSelected(true);
    return item;
}

} // namespace

void tst_OpacityController::dragAmounts_data()
{
    QTest::addColumn<double>("start");
    QTest::addColumn<double>("dx");
    QTest::addColumn<double>("expected");
    QTest::addColumn<bool>("reported");
    // The change is dx / 300 added to the start: 0.5 + 150 / 300 reaches 1.0 and 0.2 + 30 / 300
    // gives 0.3.
    QTest::newRow("+150 px from 0.5") << 0.5 << 150.0 << 1.0 << true;
    QTest::newRow("-150 px from 1") << 1.0 << -150.0 << 0.5 << true;
    QTest::newRow("+30 px from 0.2") << 0.2 << 30.0 << 0.3 << true;
    QTest::newRow("+150 px from 1 clamps at 1") << 1.0 << 150.0 << 1.0 << false;
    // 0.7 - 600 / 300 would be -1.3, so the lower limit of 0.01 takes over and the item stays
    // faintly visible.
    QTest::newRow("-600 px clamps at 0.01") << 0.7 << -600.0 << 0.01 << true;
    QTest::newRow("back at the start") << 0.4 << 0.0 << 0.4 << false;
    // 0.15 / 300 moves the opacity by 0.0005. The item does show 0.4005, but so small a difference
    // is left out of the changes.
    QTest::newRow("0.15 px is below the report threshold") << 0.4 << 0.15 << 0.4005 << false;
}

void tst_OpacityController::dragAmounts()
{
    QFETCH(double, start);
    QFETCH(double, dx);
    QFETCH(double, expected);
    QFETCH(bool, reported);
    QGraphicsScene scene;
    MovableImageItem *item = picture(scene, start);
    OpacityController fade;
    fade.activate(&scene, 500.0);
    QVERIFY(fade.active());
    fade.update(500.0 + 77.0); // an intermediate move changes nothing at the end
    // The opacity follows from the distance to the activation point, not from the sum of the
    // moves. If moves added up, the 77 pixels before would leave a trace here.
    fade.update(500.0 + dx);
    QVERIFY(std::abs(item->opacity() - expected) < 1e-9);
    // Confirming also ends the fade, so the changes must be taken from this one call.
    const std::vector<OpacityController::Change> changes = fade.confirm();
    QVERIFY(!fade.active());
    QCOMPARE(changes.size(), reported ? size_t(1) : size_t(0));
    if (reported) {
        QCOMPARE(changes.front().item, static_cast<QGraphicsItem *>(item));
        QCOMPARE(changes.front().oldOpacity, start);
        QVERIFY(std::abs(changes.front().newOpacity - expected) < 1e-9);
    }
}

void tst_OpacityController::groupsOnlyStayInactive()
{
    QGraphicsScene scene;
    auto *group = new GroupItem(nullptr);
    group->setFlag(QGraphicsItem::ItemIsSelectable);
    scene.addItem(group);
    // The group really is selected, so the fade stays inactive because of the kind of item and not
    // because the selection is empty.
    group->setSelected(true);
    OpacityController fade;
    fade.activate(&scene, 0.0);
    QVERIFY(!fade.active());
    fade.activate(nullptr, 0.0);
    QVERIFY(!fade.active());
}

void tst_OpacityController::inactiveCallsDoNothing()
{
    QGraphicsScene scene;
    MovableImageItem *item = picture(scene, 0.6);
    OpacityController fade;
    fade.update(1000.0);
    fade.cancel();
    QCOMPARE(item->opacity(), 0.6);
    QVERIFY(fade.confirm().empty());
}

void tst_OpacityController::cancelRestoresEveryOpacity()
{
    QGraphicsScene scene;
    MovableImageItem *a = picture(scene, 0.5);
    MovableImageItem *b = picture(scene, 1.0);
    OpacityController fade;
    fade.activate(&scene, 0.0);
    // 150 pixels add 0.5 and bring both items to 1.0, although they started apart. Cancelling
    // therefore cannot work backwards from the current opacity and needs each item's own start
    // value.
    fade.update(150.0);
    QCOMPARE(a->opacity(), 1.0);
    QCOMPARE(b->opacity(), 1.0);
    // Two items, one unchanged by the clamp: only the other is reported.
    fade.update(-60.0);
    fade.cancel();
    QCOMPARE(a->opacity(), 0.5);
    QCOMPARE(b->opacity(), 1.0);
    QVERIFY(!fade.active());
}

void tst_OpacityController::forgottenItemIsNotTouched()
{
    QGraphicsScene scene;
    MovableImageItem *a = picture(scene, 0.5);
    MovableImageItem *b = picture(scene, 0.5);
    OpacityController fade;
    fade.activate(&scene, 0.0);
    // The item must be forgotten before it is deleted, since the controller would otherwise keep a
    // pointer to it and use it in the next update.
    fade.forgetItem(a);
    delete a;
    fade.update(30.0);
    // The remaining item keeps fading as before: 0.5 + 30 / 300 is 0.6.
    QVERIFY(std::abs(b->opacity() - 0.6) < 1e-9);
    const auto changes = fade.confirm();
    QCOMPARE(changes.size(), size_t(1));
    QCOMPARE(changes.front().item, static_cast<QGraphicsItem *>(b));
}

TAVOLIX_TEST_MAIN(tst_OpacityController)
#include "tst_opacitycontroller.moc"
