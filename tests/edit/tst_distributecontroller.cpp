// Distributing the selection: one row or column in the old order, the gap
// between neighbouring bounds, centred on the old union's centre.
#include "common/testmain.h"

#include "edit/distributecontroller.h"
#include "edit/titlegrouphelper.h"
#include "items/movableimageitem.h"
#include "text/movabletextitem.h"

#include <QGraphicsScene>

#include <algorithm>

namespace {

// The scene owns the item. No scale is set, so the rects in the tests, which have whole-number
// sizes, describe the pictures at their full size.
MovableImageItem *picture(QGraphicsScene &scene, QRectF rect)
{
    auto *item = new MovableImageItem(QSize(int(rect.width()), int(rect.height())), QImage::Format_RGBA8888);
    item->setPos(rect.topLeft());
    scene.addItem(item);
    item->setSelected(true);
    return item;
}

// Starts from a null rectangle, which QRectF::united ignores, so the origin is not pulled into the
// union.
QRectF unionOf(const std::vector<MovableImageItem *> &items)
{
    QRectF all;
    for (MovableImageItem *item : items)
        all = all.united(item->sceneBoundingRect());
    return all;
}

} // namespace

// Qt Test runs lineUp once for each row of lineUp_data; the other tests build their own fixed
// selection.
class tst_DistributeController final : public QObject
{
    Q_OBJECT

private slots:
    void lineUp_data();
    void lineUp();
    void titleCountsInTheHeight();
    void nothingMovesNothingRecorded();
};

void tst_DistributeController::lineUp_data()
{
    QTest::addColumn<QList<QRectF>>("before");
    QTest::addColumn<int>("spacing");
    QTest::addColumn<bool>("vertical");
    QTest::addColumn<QList<int>>("order"); // indexes in the new order
    // The union is 960 wide and 120 high, so a row is expected. The lefts are 400, 0 and 900,
    // which puts index 1 first, then 0, then 2.
    QTest::newRow("wide region makes a row in left-to-right order")
        << QList<QRectF>{{400, 0, 50, 40}, {0, 90, 80, 30}, {900, 40, 60, 60}} << 10 << false << QList<int>{1, 0, 2};
    QTest::newRow("a square union makes a column")
        << QList<QRectF>{{0, 0, 100, 100}, {200, 200, 100, 100}} << 5 << true << QList<int>{0, 1};
    // The union is 80 wide and 940 high, hence a column, and the tops 500, 0 and 900 give the
    // order 1, 0, 2.
    QTest::newRow("spacing 0 touches") << QList<QRectF>{{0, 500, 50, 50}, {30, 0, 50, 50}, {10, 900, 40, 40}} << 0
                                       << true << QList<int>{1, 0, 2};
    // With -8 the two pictures take up 50 + 50 - 8 = 92. Around the old centre at 325 the first
    // starts at 279 and the second at 321, which is 8 before the first one ends.
    QTest::newRow("negative spacing overlaps")
        << QList<QRectF>{{0, 0, 50, 50}, {600, 10, 50, 50}} << -8 << false << QList<int>{0, 1};
}

void tst_DistributeController::lineUp()
{
    QFETCH(QList<QRectF>, before);
    QFETCH(int, spacing);
    QFETCH(bool, vertical);
    QFETCH(QList<int>, order);
    QGraphicsScene scene;
    std::vector<MovableImageItem *> items;
    for (const QRectF &rect : before)
        items.push_back(picture(scene, rect));
    // Has to be read before the call, because distributing moves the items it is computed from.
    const QPointF oldCentre = unionOf(items).center();

    const auto entries = DistributeController::distributeCompact(&scene, spacing);
    QVERIFY(!entries.empty());
    // Walks neighbours in the expected new order, so a wrong order shows up as a wrong gap. On the
    // other axis the items must share the old centre line.
    for (int i = 1; i < order.size(); ++i) {
        const QRectF previous = items[size_t(order[i - 1])]->sceneBoundingRect();
        const QRectF next = items[size_t(order[i])]->sceneBoundingRect();
        if (vertical) {
            QCOMPARE(next.top() - previous.bottom(), double(spacing));
            QCOMPARE(next.center().x(), oldCentre.x());
        } else {
            QCOMPARE(next.left() - previous.right(), double(spacing));
            QCOMPARE(next.center().y(), oldCentre.y());
        }
    }
    // Correct gaps would also hold for a line shifted along its own direction; comparing the
    // centres of the unions rules that out.
    const QPointF newCentre = unionOf(items).center();
    QVERIFY((newCentre - oldCentre).manhattanLength() < 1e-9);
    // Entries follow the new order.
    int last = -1;
    // Ranks must strictly rise, which rejects duplicates but lets an item be absent. An entry for
    // an unknown item gets rank -1 from indexOf and fails as well.
    for (const auto &entry : entries) {
        const auto at = std::find(items.begin(), items.end(), entry.item) - items.begin();
        const int rank = int(order.indexOf(int(at)));
        QVERIFY(rank > last);
        last = rank;
        QCOMPARE(entry.newPos, entry.item->pos());
    }
}

void tst_DistributeController::titleCountsInTheHeight()
{
    QGraphicsScene scene;
    MovableImageItem *upper = picture(scene, QRectF(0, 0, 100, 100));
    MovableImageItem *lower = picture(scene, QRectF(0, 600, 100, 100));
    auto *title = new MovableTextItem(QStringLiteral("below"));
    scene.addItem(title);
    title->setPos(0, 110);
    title->setTitleParent(upper);
    title->setSelected(true);
    // The title's own box as the text item gives it (at least its place).
    const QRectF withTitle = TitleGroupHelper::boundsWithTitles(upper);
    QVERIFY(withTitle.bottom() >= title->scenePos().y() || title->sceneBoundingRect().isNull());
    // Distance from the picture's top to the lower end of picture and title together, measured
    // before anything moves. If the title ended at 130, the lower picture would have to start 134
    // below the upper one's top.
    const double titleBottom = withTitle.bottom() - upper->sceneBoundingRect().top();

    DistributeController::distributeCompact(&scene, 4);
    title->updateFromParent();
    QCOMPARE(lower->sceneBoundingRect().top() - upper->sceneBoundingRect().top(), titleBottom + 4);
}

void tst_DistributeController::nothingMovesNothingRecorded()
{
    QGraphicsScene scene;
    picture(scene, QRectF(0, 0, 100, 100));
    picture(scene, QRectF(0, 101, 100, 100));
    // Already a column one apart around its own centre.
    QVERIFY(DistributeController::distributeCompact(&scene, 1).empty());
    QVERIFY(DistributeController::distributeCompact(nullptr, 1).empty());
}

TAVOLIX_TEST_MAIN(tst_DistributeController)
#include "tst_distributecontroller.moc"
