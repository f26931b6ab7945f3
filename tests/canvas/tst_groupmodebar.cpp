// The group mode pill: shown while a group is selected or the in-group mode
// is on, its check mark follows the mode whoever changes it, and it sits at
// the top centre of the board (at the left edge when the board is narrower).
#include "common/deadline.h"
#include "common/testmain.h"

#include "canvas/groupmodebar.h"
#include "canvas/imagecanvas.h"
#include "edit/selectionfilterbar.h"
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
    void neverCoversTheFilterBar_data();
    void neverCoversTheFilterBar();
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
    QVERIFY(QTest::qWaitForWindowExposed(&canvas, TestSupport::deadline(5000)));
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
    QVERIFY(QTest::qWaitForWindowExposed(&canvas, TestSupport::deadline(5000)));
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

void tst_GroupModeBar::neverCoversTheFilterBar_data()
{
    QTest::addColumn<bool>("filterBarFirst");
    QTest::newRow("filter bar shown first") << true;
    QTest::newRow("group mode bar shown first") << false;
}

// Both bars sit at the top centre: the one shown later goes below the other,
// stays there when either places itself again, and moves up once the other
// goes.
void tst_GroupModeBar::neverCoversTheFilterBar()
{
    QFETCH(bool, filterBarFirst);
    ImageCanvas canvas;
    canvas.resize(800, 600);
    canvas.show();
    QVERIFY(QTest::qWaitForWindowExposed(&canvas, TestSupport::deadline(5000)));
    SelectionFilterBar *filterBar = canvas.selectionFilterBar();
    GroupModeBar *groupBar = canvas.groupModeBar();
    if (filterBarFirst) {
        canvas.setInfoHudVisible(true);
        canvas.setGroupMarqueeMode(true);
    } else {
        canvas.setGroupMarqueeMode(true);
        canvas.setInfoHudVisible(true);
    }
    QVERIFY(filterBar->isVisible());
    QVERIFY(groupBar->isVisible());
    QWidget *first = filterBarFirst ? static_cast<QWidget *>(filterBar) : groupBar;
    QWidget *second = filterBarFirst ? static_cast<QWidget *>(groupBar) : filterBar;
    const auto check = [&] {
        QCOMPARE(first->y(), 12);
        QVERIFY2(!first->geometry().intersects(second->geometry()), "the bars overlap");
        QVERIFY(second->y() > first->geometry().bottom());
    };
    check();
    if (QTest::currentTestFailed())
        return;
    // Each bar puts itself back at the top when it updates (a pointer move,
    // a selection change).
    filterBar->updatePosition();
    groupBar->updatePosition();
    check();
    canvas.resize(700, 500);
    check();

    if (filterBarFirst)
        canvas.setInfoHudVisible(false);
    else
        canvas.setGroupMarqueeMode(false);
    QCOMPARE(second->y(), 12);
}

TAVOLIX_TEST_MAIN(tst_GroupModeBar)
#include "tst_groupmodebar.moc"
