/*
 * Checks the skyline packer at two levels: direct place and findPosition calls on a strip 100
 * wide, and whole boards sent through arrangeItems. The direct tests compare the packer's
 * segments, written out as text, so a wrong split or merge shows as a different string. The board
 * tests make graphics items in a Board, pass its item list along with a function that reads an
 * item's rectangle, and turn the returned corners back into rectangles. From those they check
 * spacing, overlap and shape, and that the arrangement stays centred where the items were before.
 */
#include "common/testmain.h"

#include "items/skylinepacker.h"

#include <QGraphicsRectItem>

#include <random>

namespace {
using Placement = QList<std::pair<QGraphicsItem *, QPointF>>;

// Owns the items and keeps a parallel list of plain pointers in the form arrangeItems takes. The
// pointers stay valid while the vector grows, because only the unique_ptrs move, but not beyond
// the life of the Board. rectOf casts without a check, so it may only be given items made by add.
struct Board
{
    std::vector<std::unique_ptr<QGraphicsRectItem>> owned;
    QList<QGraphicsItem *> items;

    QGraphicsItem *add(const QRectF &rect)
    {
        owned.push_back(std::make_unique<QGraphicsRectItem>(rect));
        items.append(owned.back().get());
        return items.back();
    }
    static QRectF rectOf(QGraphicsItem *item) { return static_cast<QGraphicsRectItem *>(item)->rect(); }
};

// Joins each returned corner with the size the item had before. The items themselves are not
// moved, so rectOf still gives the old position and only its size counts here. The result follows
// the order of the placement.
QList<QRectF> placedRects(const Placement &placement)
{
    QList<QRectF> out;
    for (const auto &[item, corner] : placement)
        out.append(QRectF(corner, Board::rectOf(item).size()));
    return out;
}

// An empty list gives a null rectangle. Space between the rectangles counts: (0, 0, 50, 50) and
// (60, 0, 50, 50) give a box 110 wide and 50 high.
QRectF boundsOf(const QList<QRectF> &rects)
{
    QRectF all;
    for (const QRectF &r : rects)
        all = all.isNull() ? r : all.united(r);
    return all;
}

// The tolerance is an absolute distance, so it is equally strict near the origin and far from it.
bool closeTo(QPointF a, QPointF b)
{
    return QLineF(a, b).length() < 1e-6;
}

// Whole numbers print without decimals, so a segment at x 0 with top 10 and width 30 reads
// {0,10,30}. Segments appear in stored order, which makes the comparisons sensitive to order as
// well as to values.
QString segmentsText(const SkylinePacker &packer)
{
    QStringList parts;
    for (const SkylinePacker::Segment &s : packer.segments)
        parts << QStringLiteral("{%1,%2,%3}").arg(s.x).arg(s.y).arg(s.width);
    return parts.join(u' ');
}
} // namespace

class tst_SkylinePacker final : public QObject
{
    Q_OBJECT

private slots:
    void freshPacker();
    void placeRaisesSkyline();
    void lowerTopThenLessWasteThenLeftmost();
    void adjacentEqualSegmentsMerge();
    void trivialArrangements();
    void overlappingPair_data();
    void overlappingPair();
    void separatePairTakesGeneralPath();
    void fourSquaresMakeTwoByTwo();
    void manyItemsNearSquareWithoutOverlap_data();
    void manyItemsNearSquareWithoutOverlap();
};

void tst_SkylinePacker::freshPacker()
{
    SkylinePacker packer(100);
    // The width check allows a tiny excess for rounding: 0.0009 too wide still fits, 0.01 does
    // not.
    QCOMPARE(packer.findPosition({100.0009, 5}), std::optional<QPointF>(QPointF(0, 0)));
    // The same corner comes back as in the call before, so a search reserves nothing. The strip
    // has no height limit either: 500 fits.
    QCOMPARE(packer.findPosition({1, 500}), std::optional<QPointF>(QPointF(0, 0)));
    QVERIFY(!packer.findPosition({100.01, 5}));
    QCOMPARE(packer.usedHeight, 0.0);
}

void tst_SkylinePacker::placeRaisesSkyline()
{
    SkylinePacker packer(100);
    packer.place({0, 0}, {30, 10});
    QCOMPARE(segmentsText(packer), QStringLiteral("{0,10,30} {30,0,70}"));
    QCOMPARE(packer.usedHeight, 10.0);
    // Exactly the 70 units right of the block are free. One unit more would end at 101, so the
    // next search has to start at x = 0 and rest on the block's top at 10.
    QCOMPARE(packer.findPosition({70, 5}), std::optional<QPointF>(QPointF(30, 0)));
    QCOMPARE(packer.findPosition({71, 5}), std::optional<QPointF>(QPointF(0, 10)));
}

void tst_SkylinePacker::lowerTopThenLessWasteThenLeftmost()
{
    // Skyline: {0,10,20} {20,0,20} {40,10,20} {60,5,40}
    SkylinePacker packer(100);
    // place takes the corner it is given and does not search, which is how the gap from x = 20 to
    // 40 stays open at top 0.
    packer.place({0, 0}, {20, 10});
    packer.place({40, 0}, {20, 10});
    packer.place({60, 0}, {40, 5});
    QCOMPARE(segmentsText(packer), QStringLiteral("{0,10,20} {20,0,20} {40,10,20} {60,5,40}"));
    // 20 wide: the gap at x = 20 has the lowest top.
    QCOMPARE(packer.findPosition({20, 1}), std::optional<QPointF>(QPointF(20, 0)));
    // 30 wide: tops 10 at x = 0, 20 and 40 but 5 at x = 60; the lowest wins.
    QCOMPARE(packer.findPosition({30, 1}), std::optional<QPointF>(QPointF(60, 5)));
    // 40 wide: top 10 at x = 0 (waste 200), 20 (waste 200) and 40 (waste 100);
    // x = 60 fits exactly with top 5. Lowest again.
    QCOMPARE(packer.findPosition({40, 1}), std::optional<QPointF>(QPointF(60, 5)));
    // 50 wide: x = 0, 20 and 40 all give top 10. Waste counts against the highest
    // top met so far in the walk, so the low gap at x = 20 costs nothing when the
    // walk starts there: wastes 200, 50 and 150, and x = 20 wins.
    QCOMPARE(packer.findPosition({50, 1}), std::optional<QPointF>(QPointF(20, 10)));

    // Equal top and waste: the leftmost wins.
    SkylinePacker flat(100);
    flat.place({0, 0}, {100, 10});
    QCOMPARE(flat.findPosition({30, 1}), std::optional<QPointF>(QPointF(0, 10)));
}

void tst_SkylinePacker::adjacentEqualSegmentsMerge()
{
    SkylinePacker packer(100);
    packer.place({0, 0}, {50, 10});
    packer.place({50, 0}, {50, 10});
    QCOMPARE(segmentsText(packer), QStringLiteral("{0,10,100}"));
    // The first block splits the merged segment into {0,15,30} and {30,10,70}. The second raises x
    // = 30 to 50 to the same 15, so it must join its left neighbour and leave the rest at 10.
    packer.place({0, 10}, {30, 5});
    packer.place({30, 10}, {20, 5});
    QCOMPARE(segmentsText(packer), QStringLiteral("{0,15,50} {50,10,50}"));
    packer.place({0, 15}, {100, 5}); // covers both segments
    QCOMPARE(segmentsText(packer), QStringLiteral("{0,20,100}"));
}

void tst_SkylinePacker::trivialArrangements()
{
    QVERIFY(arrangeItems({}, &Board::rectOf, 0).isEmpty());
    Board board;
    // A single item keeps its own corner, whatever the gap. The corner is off the origin, so a
    // result reset to (0, 0) would fail.
    QGraphicsItem *only = board.add({13, 17, 50, 40});
    const Placement placed = arrangeItems(board.items, &Board::rectOf, 20);
    QCOMPARE(placed.size(), 1);
    QCOMPARE(placed[0].first, only);
    QCOMPARE(placed[0].second, QPointF(13, 17));
}

void tst_SkylinePacker::overlappingPair_data()
{
    QTest::addColumn<QRectF>("first");
    QTest::addColumn<QRectF>("second");
    QTest::addColumn<int>("gap");
    QTest::addColumn<bool>("sideBySide");
    QTest::addColumn<double>("spacing");
    // The union is 50 × 110 with its centre at (25, 55). Two 40 wide items with 10 between them
    // span 90, so they run from x = -20 to 20 and from 30 to 70.
    QTest::newRow("tall pair, gap 0 becomes 10")
        << QRectF(0, 0, 40, 100) << QRectF(10, 10, 40, 100) << 0 << true << 10.0;
    QTest::newRow("tall pair, gap 25") << QRectF(0, 0, 40, 100) << QRectF(10, 10, 40, 100) << 25 << true << 25.0;
    QTest::newRow("wide pair stacks") << QRectF(0, 0, 100, 40) << QRectF(10, 10, 100, 40) << 0 << false << 10.0;
    // The tie case: equal width and height must choose the row, not the stack.
    QTest::newRow("as tall as wide: side by side")
        << QRectF(0, 0, 50, 50) << QRectF(20, 20, 50, 50) << 0 << true << 10.0;
}

void tst_SkylinePacker::overlappingPair()
{
    QFETCH(QRectF, first);
    QFETCH(QRectF, second);
    QFETCH(int, gap);
    QFETCH(bool, sideBySide);
    QFETCH(double, spacing);
    Board board;
    board.add(first);
    board.add(second);
    const QList<QRectF> rects = placedRects(arrangeItems(board.items, &Board::rectOf, gap));
    // The signed difference also fixes the order: the first item must end up left of, or above,
    // the second. The other axis has to share one centre line.
    if (sideBySide) {
        QCOMPARE(rects[1].left() - rects[0].right(), spacing);
        QCOMPARE(rects[0].center().y(), rects[1].center().y());
    } else {
        QCOMPARE(rects[1].top() - rects[0].bottom(), spacing);
        QCOMPARE(rects[0].center().x(), rects[1].center().x());
    }
    QVERIFY(closeTo(boundsOf(rects).center(), first.united(second).center()));
}

void tst_SkylinePacker::separatePairTakesGeneralPath()
{
    // Two touching squares are not spread 10 apart; the packer puts them side by side.
    Board board;
    board.add({0, 0, 50, 50});
    board.add({50, 0, 50, 50});
    const QList<QRectF> rects = placedRects(arrangeItems(board.items, &Board::rectOf, 0));
    QVERIFY(!rects[0].intersects(rects[1]));
    // Adding both distances accepts a row or a column in either order. A diagonal shift with the
    // same sum, such as 20 and 30, would overlap and fail the check before.
    QCOMPARE(std::abs(rects[1].left() - rects[0].left()) + std::abs(rects[1].top() - rects[0].top()), 50.0);
}

void tst_SkylinePacker::fourSquaresMakeTwoByTwo()
{
    Board board;
    board.add({0, 0, 100, 100});
    board.add({500, 0, 100, 100});
    board.add({0, 500, 100, 100});
    board.add({1000, 1000, 100, 100});
    const Placement placed = arrangeItems(board.items, &Board::rectOf, 0);
    const QList<QRectF> rects = placedRects(placed);
    const QRectF block = boundsOf(rects);
    QCOMPARE(block.size(), QSizeF(200, 200));
    // The items span 0 to 1100 both ways, so the centre is 550 and the 200 × 200 block starts at
    // (450, 450).
    QVERIFY(closeTo(block.center(), QPointF(550, 550)));
    for (int i = 0; i < 4; ++i)
        QCOMPARE(placed[i].first, board.items[i]); // input order kept
}

void tst_SkylinePacker::manyItemsNearSquareWithoutOverlap_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("gap");
    QTest::addColumn<unsigned>("seed");
    QTest::newRow("12 mixed, gap 0") << 12 << 0 << 1u;
    QTest::newRow("30 mixed, gap 15") << 30 << 15 << 2u;
    QTest::newRow("100 mixed, gap 5") << 100 << 5 << 3u;
}

void tst_SkylinePacker::manyItemsNearSquareWithoutOverlap()
{
    QFETCH(int, count);
    QFETCH(int, gap);
    QFETCH(unsigned, seed);
    // A fixed seed repeats the engine's sequence, but the distributions may turn it into other
    // numbers with another standard library. The checks below therefore test properties, not
    // coordinates.
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> side(40, 400);
    std::uniform_real_distribution<double> place(-3000, 3000);
    Board board;
    QRectF before;
    for (int i = 0; i < count; ++i) {
        const QRectF rect(place(random), place(random), side(random), side(random));
        board.add(rect);
        before = before.isNull() ? rect : before.united(rect);
    }
    const QList<QRectF> rects = placedRects(arrangeItems(board.items, &Board::rectOf, gap));
    // Ends the test on a wrong count, which keeps the indexing below within range.
    QCOMPARE(rects.size(), count);
    // The rectangles padded by the gap on the right and bottom may touch but never overlap.
    const double pad = gap - 0.001;
    for (int i = 0; i < count; ++i) {
        for (int j = i + 1; j < count; ++j) {
            // Whichever of the two lies left or above has its gap covered by its own padding. The
            // missing 0.001 absorbs rounding: with gap 0 the rectangles shrink slightly, so shared
            // edges do not count as overlap.
            const QRectF a = rects[i].adjusted(0, 0, pad, pad);
            const QRectF b = rects[j].adjusted(0, 0, pad, pad);
            QVERIFY2(!a.intersects(b), qPrintable(QStringLiteral("%1 and %2 overlap").arg(i).arg(j)));
        }
    }
    const QRectF block = boundsOf(rects);
    const double aspect = block.width() / block.height();
    QVERIFY2(aspect > 0.6 && aspect < 1.6, qPrintable(QString::number(aspect)));
    QVERIFY(closeTo(block.center(), before.center()));
    // A compact block: the items fill a good part of it.
    double area = 0;
    for (const QRectF &r : rects)
        area += r.width() * r.height();
    // The gaps count as unfilled space, so a larger gap makes this limit harder to reach.
    QVERIFY(area / (block.width() * block.height()) > 0.6);
}

TAVOLIX_TEST_MAIN(tst_SkylinePacker)
#include "tst_skylinepacker.moc"
