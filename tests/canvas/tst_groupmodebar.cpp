// The group mode pill: shown while a group is selected or the in-group mode
// is on, its check mark follows the mode whoever changes it, and it sits at
// the top centre of the board (at the left edge when the board is narrower).
#include "common/testmain.h"

#include "canvas/groupmodebar.h"
#include "canvas/imagecanvas.h"
#include "items/groupitem.h"
#include "items/movableimageitem.h"
#include "settings/canvaskeys.h"

#include <QGraphicsScene>
#include <QKeyEvent>
#include <QSettings>
#include <QToolButton>

class tst_GroupModeBar final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void shownWhileRelevant();
    void checkFollowsTheMode();
    void placement_data();
    void placement();
};

void tst_GroupModeBar::initTestCase()
{
    QSettings().clear();
    CanvasKeys::registerAll();
}

void tst_GroupModeBar::shownWhileRelevant()
{
    ImageCanvas canvas;
    canvas.resize(800, 600);
    canvas.show();
    QVERIFY(QTest::qWaitForWindowExposed(&canvas));
    GroupModeBar *bar = canvas.groupModeBar();
    QVERIFY(!bar->isVisible());
    auto *item = new MovableImageItem(QSize(50, 50), QImage::Format_RGBA8888);
    canvas.addItemToScene(item);
    item->setSelected(true);
    QVERIFY(!bar->isVisible());
    auto *group = new GroupItem(&canvas);
    canvas.addGroupToScene(group);
    group->setSelected(true);
    QVERIFY(bar->isVisible());
    canvas.scene()->clearSelection();
    QVERIFY(!bar->isVisible());
    canvas.setGroupMarqueeMode(true);
    QVERIFY(bar->isVisible());
    canvas.setGroupMarqueeMode(false);
    QVERIFY(!bar->isVisible());
}

void tst_GroupModeBar::checkFollowsTheMode()
{
    ImageCanvas canvas;
    canvas.resize(800, 600);
    GroupModeBar *bar = canvas.groupModeBar();
    QVERIFY(bar->unitModeButton()->isChecked());
    QKeyEvent q(QEvent::KeyPress, Qt::Key_Q, Qt::NoModifier);
    QApplication::sendEvent(&canvas, &q);
    QVERIFY(canvas.isGroupMarqueeMode());
    QVERIFY(bar->marqueeModeButton()->isChecked());
    QVERIFY(!bar->unitModeButton()->isChecked());
    bar->unitModeButton()->click();
    QVERIFY(!canvas.isGroupMarqueeMode());
    QVERIFY(bar->unitModeButton()->isChecked());
    // A click on the checked button keeps it checked.
    bar->unitModeButton()->click();
    QVERIFY(bar->unitModeButton()->isChecked());
    QVERIFY(!bar->marqueeModeButton()->isChecked());
}

void tst_GroupModeBar::placement_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("centred");
    QTest::newRow("wide") << 800 << true;
    QTest::newRow("narrower than the bar") << 40 << false;
}

void tst_GroupModeBar::placement()
{
    QFETCH(int, width);
    QFETCH(bool, centred);
    ImageCanvas canvas;
    canvas.resize(width, 400);
    canvas.show();
    QVERIFY(QTest::qWaitForWindowExposed(&canvas));
    canvas.setGroupMarqueeMode(true);
    GroupModeBar *bar = canvas.groupModeBar();
    bar->updatePosition();
    QCOMPARE(bar->y(), 12);
    QCOMPARE(bar->height(), 50);
    if (centred)
        QCOMPARE(bar->x(), (canvas.viewport()->width() - bar->width()) / 2);
    else
        QCOMPARE(bar->x(), 0);
}

TAVOLIX_TEST_MAIN(tst_GroupModeBar)
#include "tst_groupmodebar.moc"
