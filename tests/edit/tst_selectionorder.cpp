// The order in which items became selected: clicks keep their order, bulk
// selections and select-all go by reading order, rubber bands by the moment
// they reached each item and the direction they were dragged in.
#include "common/testmain.h"

#include "edit/selectionorder.h"

#include <QGraphicsRectItem>
#include <QGraphicsScene>

#include <vector>

class tst_SelectionOrder final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void clicksKeepTheirOrder();
    void bulkSelectionGoesByReadingOrder();
    void selectAllSortsEverything();
    void bandFollowsItsDirection_data();
    void bandFollowsItsDirection();
    void bandKeepsTheMomentItemsWereReached();
    void leavingTheBandLosesThePlace();
    void verticalBandKeepsTheDirection();
    void selectionOutsideTheBandGoesLast();
    void forgottenItemLeavesTheOrder();
    void itemSelectedAloneTakesTheClickPlace();

private:
    QGraphicsItem *add(double x, double y);
    void select(std::initializer_list<QGraphicsItem *> items, bool on = true);
    std::vector<QGraphicsItem *> order() const { return tracker->order(); }

    QGraphicsScene *scene = nullptr;
    SelectionOrder *tracker = nullptr;
};

void tst_SelectionOrder::init()
{
    scene = new QGraphicsScene;
    tracker = new SelectionOrder(scene, scene);
}

void tst_SelectionOrder::cleanup()
{
    delete scene;
    scene = nullptr;
    tracker = nullptr;
}

QGraphicsItem *tst_SelectionOrder::add(double x, double y)
{
    auto *item = new QGraphicsRectItem(0, 0, 40, 40);
    item->setFlag(QGraphicsItem::ItemIsSelectable);
    item->setPos(x, y);
    scene->addItem(item);
    return item;
}

// All at once, with one selection change, like a bulk selection.
void tst_SelectionOrder::select(std::initializer_list<QGraphicsItem *> items, bool on)
{
    const bool blocked = scene->blockSignals(true);
    for (QGraphicsItem *item : items)
        item->setSelected(on);
    scene->blockSignals(blocked);
    emit scene->selectionChanged();
}

void tst_SelectionOrder::clicksKeepTheirOrder()
{
    QGraphicsItem *a = add(0, 0);
    QGraphicsItem *b = add(100, 0);
    QGraphicsItem *c = add(0, 100);
    c->setSelected(true);
    a->setSelected(true);
    b->setSelected(true);
    QCOMPARE(order(), (std::vector<QGraphicsItem *>{c, a, b}));
    QCOMPARE(tracker->indexOf(b), 2);

    // Deselecting keeps the rest in place; selecting again goes to the end.
    a->setSelected(false);
    QCOMPARE(order(), (std::vector<QGraphicsItem *>{c, b}));
    QCOMPARE(tracker->indexOf(a), -1);
    a->setSelected(true);
    QCOMPARE(order(), (std::vector<QGraphicsItem *>{c, b, a}));
    scene->clearSelection();
    QVERIFY(order().empty());
}

void tst_SelectionOrder::bulkSelectionGoesByReadingOrder()
{
    QGraphicsItem *first = add(500, 0);
    QGraphicsItem *lowRight = add(200, 100);
    QGraphicsItem *lowLeft = add(0, 100);
    QGraphicsItem *top = add(300, -50);
    first->setSelected(true);
    select({lowRight, lowLeft, top});
    QCOMPARE(order(), (std::vector<QGraphicsItem *>{first, top, lowLeft, lowRight}));
}

void tst_SelectionOrder::selectAllSortsEverything()
{
    // A 3 x 2 grid; two picked by hand first, bottom-right then top-left.
    std::vector<QGraphicsItem *> grid;
    for (int row = 0; row < 2; ++row) {
        for (int column = 0; column < 3; ++column)
            grid.push_back(add(column * 100, row * 100));
    }
    grid[5]->setSelected(true);
    grid[0]->setSelected(true);
    QCOMPARE(order(), (std::vector<QGraphicsItem *>{grid[5], grid[0]}));
    tracker->setResortPending();
    select({grid[0], grid[1], grid[2], grid[3], grid[4], grid[5]});
    QCOMPARE(order(), grid);
    // The resort was a one-off: the next click appends again.
    QGraphicsItem *extra = add(-100, -100);
    extra->setSelected(true);
    QCOMPARE(order().back(), extra);
}

void tst_SelectionOrder::bandFollowsItsDirection_data()
{
    QTest::addColumn<bool>("leftwards");
    QTest::newRow("left to right") << false;
    QTest::newRow("right to left") << true;
}

void tst_SelectionOrder::bandFollowsItsDirection()
{
    QFETCH(bool, leftwards);
    QGraphicsItem *a = add(0, 0);
    QGraphicsItem *b = add(100, 0);
    QGraphicsItem *c = add(200, 0);
    tracker->rubberBandStarted();
    const QPointF start = leftwards ? QPointF(300, -10) : QPointF(-10, -10);
    const QPointF end = leftwards ? QPointF(-10, 50) : QPointF(300, 50);
    // One update reaches all three; the view selects them meanwhile.
    tracker->rubberBandUpdated(start, end, {b, c, a});
    select({a, b, c});
    QVERIFY(order().empty());
    tracker->rubberBandFinished();
    const std::vector<QGraphicsItem *> expected =
        leftwards ? std::vector<QGraphicsItem *>{c, b, a} : std::vector<QGraphicsItem *>{a, b, c};
    QCOMPARE(order(), expected);
}

void tst_SelectionOrder::bandKeepsTheMomentItemsWereReached()
{
    QGraphicsItem *upper = add(0, 0);
    QGraphicsItem *lower = add(0, 200);
    tracker->rubberBandStarted();
    tracker->rubberBandUpdated({-10, 300}, {50, 150}, {lower});
    select({lower});
    tracker->rubberBandUpdated({-10, 300}, {50, -10}, {upper, lower});
    select({upper});
    tracker->rubberBandFinished();
    QCOMPARE(order(), (std::vector<QGraphicsItem *>{lower, upper}));
}

void tst_SelectionOrder::leavingTheBandLosesThePlace()
{
    QGraphicsItem *a = add(0, 0);
    QGraphicsItem *b = add(100, 0);
    tracker->rubberBandStarted();
    tracker->rubberBandUpdated({-10, -10}, {60, 50}, {a});
    tracker->rubberBandUpdated({-10, -10}, {160, 50}, {a, b});
    // The band shrinks away from a, then grows over it again: a comes after b.
    tracker->rubberBandUpdated({-10, -10}, {160, 50}, {b});
    tracker->rubberBandUpdated({-10, -10}, {160, 50}, {b, a});
    select({a, b});
    tracker->rubberBandFinished();
    QCOMPARE(order(), (std::vector<QGraphicsItem *>{b, a}));
}

void tst_SelectionOrder::verticalBandKeepsTheDirection()
{
    QGraphicsItem *a = add(0, 0);
    QGraphicsItem *b = add(100, 0);
    // A first leftward update, then a vertical one reaching both at once.
    tracker->rubberBandStarted();
    tracker->rubberBandUpdated({200, -10}, {180, -5}, {});
    tracker->rubberBandUpdated({200, -10}, {199.5, 60}, {a, b});
    select({a, b});
    tracker->rubberBandFinished();
    QCOMPARE(order(), (std::vector<QGraphicsItem *>{b, a}));

    // A new band starts rightwards again, even when dragged straight down.
    scene->clearSelection();
    tracker->rubberBandStarted();
    tracker->rubberBandUpdated({50, -10}, {50.5, 60}, {b, a});
    select({a, b});
    tracker->rubberBandFinished();
    QCOMPARE(order(), (std::vector<QGraphicsItem *>{a, b}));
}

void tst_SelectionOrder::selectionOutsideTheBandGoesLast()
{
    QGraphicsItem *before = add(500, 500);
    QGraphicsItem *banded = add(300, 0);
    QGraphicsItem *otherLow = add(0, 90);
    QGraphicsItem *otherHigh = add(50, 10);
    before->setSelected(true);
    tracker->rubberBandStarted();
    tracker->rubberBandUpdated({250, -10}, {400, 60}, {banded});
    select({banded, otherLow, otherHigh});
    tracker->rubberBandFinished();
    QCOMPARE(order(), (std::vector<QGraphicsItem *>{before, banded, otherHigh, otherLow}));
}

void tst_SelectionOrder::forgottenItemLeavesTheOrder()
{
    QGraphicsItem *a = add(0, 0);
    QGraphicsItem *b = add(100, 0);
    a->setSelected(true);
    b->setSelected(true);
    tracker->forgetItem(a);
    QCOMPARE(order(), (std::vector<QGraphicsItem *>{b}));
}

// Told of items selected one at a time without the scene's signal, the
// order is the one the signal would have given: clicks append, a pending
// resort still sorts everything, a running band still decides at its end.
void tst_SelectionOrder::itemSelectedAloneTakesTheClickPlace()
{
    const auto quietly = [this](QGraphicsItem *item) {
        const bool blocked = scene->blockSignals(true);
        item->setSelected(true);
        scene->blockSignals(blocked);
        tracker->itemSelected(item);
    };
    QGraphicsItem *a = add(0, 0);
    QGraphicsItem *b = add(100, 0);
    QGraphicsItem *c = add(0, 100);
    c->setSelected(true);
    quietly(a);
    quietly(b);
    quietly(b);
    QCOMPARE(order(), (std::vector<QGraphicsItem *>{c, a, b}));
    QCOMPARE(tracker->indexOf(a), 1);

    QGraphicsItem *d = add(-100, -100);
    tracker->setResortPending();
    quietly(d);
    QCOMPARE(order(), (std::vector<QGraphicsItem *>{d, a, b, c}));

    QGraphicsItem *e = add(500, 500);
    QGraphicsItem *f = add(300, 0);
    tracker->rubberBandStarted();
    tracker->rubberBandUpdated({250, -10}, {400, 60}, {f});
    quietly(e);
    quietly(f);
    QCOMPARE(order(), (std::vector<QGraphicsItem *>{d, a, b, c}));
    tracker->rubberBandFinished();
    QCOMPARE(order(), (std::vector<QGraphicsItem *>{d, a, b, c, f, e}));
}

TAVOLIX_TEST_MAIN(tst_SelectionOrder)
#include "tst_selectionorder.moc"
