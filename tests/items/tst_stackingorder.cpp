#include "common/testmain.h"
#include "items/stackingorder.h"

#include <QGraphicsRectItem>
#include <QGraphicsScene>

namespace {

// Builds the same small board into a scene: top-level items with equal and
// distinct z values added out of z order, children under a parent (one of
// them stacked behind it), and a nested child.
QList<QGraphicsItem *> buildBoard(QGraphicsScene &scene)
{
    QList<QGraphicsItem *> made;
    const auto add = [&](double z, QGraphicsItem *parent) {
        auto *item = new QGraphicsRectItem(0, 0, 10, 10, parent);
        item->setZValue(z);
        if (!parent)
            scene.addItem(item);
        made.append(item);
        return item;
    };
    add(5, nullptr);                           // 0
    QGraphicsItem *frame = add(-100, nullptr); // 1
    add(0, nullptr);                           // 2
    add(0, nullptr);                           // 3
    add(-150, nullptr);                        // 4
    add(3, frame);                             // 5
    QGraphicsItem *behind = add(9, frame);     // 6
    behind->setFlag(QGraphicsItem::ItemStacksBehindParent);
    QGraphicsItem *inner = add(1, frame); // 7
    add(2, inner);                        // 8
    add(1, frame);                        // 9: same z as its sibling 7, added later
    add(-100, nullptr);                   // 10: same z as the frame, added later
    return made;
}

QList<int> positions(const QList<QGraphicsItem *> &order, const QList<QGraphicsItem *> &made)
{
    QList<int> out;
    for (const QGraphicsItem *item : order)
        out.append(int(made.indexOf(const_cast<QGraphicsItem *>(item))));
    return out;
}

} // namespace

class tst_StackingOrder : public QObject
{
    Q_OBJECT

private slots:
    void followsTheDrawingOrderWithoutAnIndex_data()
    {
        QTest::addColumn<int>("order");
        QTest::newRow("lowest first") << int(Qt::AscendingOrder);
        QTest::newRow("topmost first") << int(Qt::DescendingOrder);
    }

    void followsTheDrawingOrderWithoutAnIndex()
    {
        QFETCH(int, order);
        const auto sortOrder = Qt::SortOrder(order);

        // Qt sorts the items of an indexed scene itself: the reference.
        QGraphicsScene indexed;
        const QList<QGraphicsItem *> indexedMade = buildBoard(indexed);
        const QList<int> expected = positions(indexed.items(sortOrder), indexedMade);

        // The board's own scene has no index: there items(order) lists the
        // items as they were added, whatever order is asked for.
        QGraphicsScene plain;
        plain.setItemIndexMethod(QGraphicsScene::NoIndex);
        const QList<QGraphicsItem *> plainMade = buildBoard(plain);
        QCOMPARE(positions(itemsInStackingOrder(&plain, sortOrder), plainMade), expected);
        QCOMPARE(positions(itemsInStackingOrder(&indexed, sortOrder), indexedMade), expected);

        const QList<int> ascending{4, 6, 1, 7, 8, 9, 5, 10, 2, 3, 0};
        if (sortOrder == Qt::AscendingOrder)
            QCOMPARE(expected, ascending);
    }

    void restackingIsSeen()
    {
        QGraphicsScene scene;
        scene.setItemIndexMethod(QGraphicsScene::NoIndex);
        auto *low = scene.addRect(0, 0, 1, 1);
        auto *high = scene.addRect(0, 0, 1, 1);
        QCOMPARE(itemsInStackingOrder(&scene), (QList<QGraphicsItem *>{low, high}));
        low->setZValue(1);
        QCOMPARE(itemsInStackingOrder(&scene), (QList<QGraphicsItem *>{high, low}));
        QCOMPARE(itemsInStackingOrder(&scene, Qt::DescendingOrder), (QList<QGraphicsItem *>{low, high}));
        QVERIFY(itemsInStackingOrder(nullptr).isEmpty());
    }
};

TAVOLIX_TEST_MAIN(tst_StackingOrder)
#include "tst_stackingorder.moc"
