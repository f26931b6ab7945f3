// Dense packing: justified rows that keep the selection's area, free-space
// packing at the items' own sizes without overlaps, the reading order that
// is not transitive, titles travelling with their images.
#include "common/testmain.h"

#include "edit/densepackcontroller.h"
#include "items/movableimageitem.h"
#include "text/movabletextitem.h"

#include <QGraphicsScene>
#include <QRandomGenerator>
#include <QSettings>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace {

// The scene takes ownership of the item, so the returned pointer stays valid only as long as the
// scene does. The rect gives the position and the size before scaling: a 100 wide rect at scale
// 0.5 is a 100 pixel image shown smaller. Fractions of a pixel are cut off. The item is left
// selected because packSelection is given just the scene.
MovableImageItem *picture(QGraphicsScene &scene, QRectF rect, double scale = 1.0)
{
    auto *item = new MovableImageItem(QSize(int(rect.width()), int(rect.height())), QImage::Format_RGBA8888);
    item->setScale(scale);
    item->setPos(rect.topLeft());
    scene.addItem(item);
    item->setSelected(true);
    return item;
}

// Mixed sizes and aspect ratios, scattered with overlaps.
std::vector<MovableImageItem *> scatter(QGraphicsScene &scene, int count, quint32 seed)
{
    // The seed is fixed by the caller, so a failing layout can be produced again. Sides run from
    // 40 to 439 and scales from 0.5 up to, but not including, 2.
    QRandomGenerator random(seed);
    std::vector<MovableImageItem *> items;
    for (int i = 0; i < count; ++i) {
        const double w = 40 + random.bounded(400);
        const double h = 40 + random.bounded(400);
        items.push_back(
            picture(scene, QRectF(random.bounded(3000), random.bounded(2000), w, h), 0.5 + random.bounded(1.5)));
    }
    return items;
}

// Adds up each item's own bounds instead of measuring a union. Scattered items overlap and packed
// ones do not, so a covered area would change even when no item changed size.
double totalArea(const std::vector<MovableImageItem *> &items)
{
    double area = 0.0;
    for (MovableImageItem *item : items) {
        const QRectF r = item->sceneBoundingRect();
        area += r.width() * r.height();
    }
    return area;
}

// Two rectangles are apart when at least one axis separates them by the gap; the other axis may
// overlap freely. With gap 6, a right edge at 100 and a left edge at 106 pass. With gap 0,
// touching edges pass too, and eps absorbs rounding.
bool apart(const QRectF &a, const QRectF &b, double gap)
{
    const double eps = 1e-6;
    return a.right() + gap <= b.left() + eps || b.right() + gap <= a.left() + eps || a.bottom() + gap <= b.top() + eps
           || b.bottom() + gap <= a.top() + eps;
}

} // namespace

// Qt Test calls each slot ending in _data before its namesake, then runs the namesake once per
// row. Tests that need a scene build their own on the stack, so the stored settings are the state
// that carries over between them.
class tst_DensePackController final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void justifiedRowsKeepAreaAndWidth_data();
    void justifiedRowsKeepAreaAndWidth();
    void rowClosesWithAnOvershootNoLargerThanTheShortfall();
    void ownSizesNeverOverlap_data();
    void ownSizesNeverOverlap();
    void readingOrderThatIsNotTransitive();
    void titleTravelsWithItsPicture();
    void fewerThanTwoPiecesDoNothing();
    void storedMode_data();
    void storedMode();
};

void tst_DensePackController::initTestCase()
{
    // Values left by a previous run would otherwise remain: the last row of storedMode leaves a 7
    // behind.
    QSettings().clear();
}

void tst_DensePackController::justifiedRowsKeepAreaAndWidth_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("spacing");
    QTest::newRow("three") << 3 << 0;
    QTest::newRow("twelve with gaps") << 12 << 10;
    QTest::newRow("forty") << 40 << 4;
}

void tst_DensePackController::justifiedRowsKeepAreaAndWidth()
{
    QFETCH(int, count);
    QFETCH(int, spacing);
    QGraphicsScene scene;
    const std::vector<MovableImageItem *> items = scatter(scene, count, quint32(count));
    // Must be measured before packing moves and rescales the items. The size factor works on
    // lengths, so its error is squared in the area: 1.0001 squared is about 1.0002, which is why
    // the tolerance below is 2.1e-4 and not 1e-4.
    const double before = totalArea(items);
    const auto entries = DensePackController::packSelection(&scene, spacing, DensePackController::AllowRescaling);
    QVERIFY(!entries.empty());
    // The correction stops once the size factor is within 1e-4 of 1.
    QVERIFY(std::abs(totalArea(items) / before - 1.0) < 2.1e-4);

    // Rows: items sharing a top. Every row but the last ends at the same right
    // edge, and its pictures share one height.
    std::map<long long, std::vector<QRectF>> rows;
    for (MovableImageItem *item : items) {
        const QRectF r = item->sceneBoundingRect();
        // Tops are keyed in rounded thousandths, so rounding noise such as 12.3400001 against
        // 12.34 gives one key, 12340. The map iterates its keys in ascending order, and the check
        // for the last row relies on that to walk from top to bottom.
        rows[std::llround(r.top() * 1000)].push_back(r);
    }
    QVERIFY(!rows.empty());
    // NaN marks an edge that has not been measured yet, since any ordinary number could be a real
    // coordinate. The right edge is taken from the first row that is not the last, so with a
    // single row it stays NaN.
    double left = std::numeric_limits<double>::quiet_NaN();
    double right = std::numeric_limits<double>::quiet_NaN();
    double lastJustifiedHeight = 0.0;
    size_t index = 0;
    for (auto &[top, row] : rows) {
        // Pictures were collected in creation order. The edge checks and the gap between
        // neighbours need them from left to right.
        std::sort(row.begin(), row.end(), [](const QRectF &a, const QRectF &b) { return a.left() < b.left(); });
        if (std::isnan(left))
            left = row.front().left();
        QVERIFY(std::abs(row.front().left() - left) < 1e-6);
        for (size_t i = 1; i < row.size(); ++i) {
            QVERIFY(std::abs(row[i].height() - row[0].height()) < 1e-6);
            QVERIFY(std::abs(row[i].left() - row[i - 1].right() - spacing) < 1e-6);
        }
        // The index is raised before the comparison, so with three rows this becomes true on the
        // third. The last row may end short of the right edge; if it does reach the edge, its
        // height is not compared with the row above.
        const bool last = ++index == rows.size();
        if (!last) {
            if (std::isnan(right))
                right = row.back().right();
            QVERIFY(std::abs(row.back().right() - right) < 1e-6);
            lastJustifiedHeight = row.front().height();
        } else if (rows.size() > 1 && row.back().right() < right - 1e-6) {
            // An unfinished last row keeps the height of the row above it.
            QVERIFY(std::abs(row.front().height() - lastJustifiedHeight) < 1e-6);
        }
    }
}

void tst_DensePackController::rowClosesWithAnOvershootNoLargerThanTheShortfall()
{
    // Pieces 100 wide at the row height, width 250: the third piece would
    // overshoot by 50, exactly the shortfall without it, so it joins the row.
    std::vector<DensePackController::Piece> pieces(4);
    for (auto &piece : pieces) {
        piece.baseWidth = 100;
        piece.baseHeight = 100;
    }
    // Three pieces come to 300 at height 100 and are shrunk by 250/300, to about 83.3 each, so the
    // third ends at 250. The fourth has to open a new row. A tie between overshoot and shortfall
    // therefore counts as joining.
    const auto layout = DensePackController::layoutJustified(pieces, 300 - 50, 0, 100);
    QCOMPARE(layout.size(), size_t(4));
    QCOMPARE(layout[0].first.top(), layout[2].first.top());
    QVERIFY(layout[3].first.top() > layout[2].first.top());
    QVERIFY(std::abs(layout[2].first.right() - 250) < 1e-9);
}

// The gap column holds the distance the result must show, which differs from the spacing passed in
// when that is negative.
void tst_DensePackController::ownSizesNeverOverlap_data()
{
    QTest::addColumn<int>("spacing");
    QTest::addColumn<int>("gap");
    QTest::newRow("spacing 6") << 6 << 6;
    QTest::newRow("spacing 0") << 0 << 0;
    QTest::newRow("negative spacing acts as 0") << -5 << 0;
}

void tst_DensePackController::ownSizesNeverOverlap()
{
    QFETCH(int, spacing);
    QFETCH(int, gap);
    QGraphicsScene scene;
    const std::vector<MovableImageItem *> items = scatter(scene, 60, 7);
    // Scales are recorded in item order before packing, so index i in both lists means the same
    // picture.
    std::vector<double> scales;
    for (MovableImageItem *item : items)
        scales.push_back(item->scale());
    const auto entries = DensePackController::packSelection(&scene, spacing, DensePackController::NoRescaling);
    QVERIFY(!entries.empty());
    for (size_t i = 0; i < items.size(); ++i) {
        QCOMPARE(items[i]->scale(), scales[i]);
        // The apart test is symmetric, so starting at i + 1 covers each pair once: 1770 pairs for
        // 60 items.
        for (size_t j = i + 1; j < items.size(); ++j)
            QVERIFY2(apart(items[i]->sceneBoundingRect(), items[j]->sceneBoundingRect(), gap),
                     qPrintable(QStringLiteral("%1 and %2").arg(i).arg(j)));
    }
    for (const auto &entry : entries)
        QCOMPARE(entry.oldScale, entry.newScale);
}

void tst_DensePackController::readingOrderThatIsNotTransitive()
{
    // Each piece lies within half a height of its neighbours but not of the
    // piece two steps away, and lefts run against the tops: a < b < c < a.
    const QRectF a(200, 0, 100, 100);
    const QRectF b(100, 40, 100, 100);
    const QRectF c(0, 80, 100, 100);
    QVERIFY(DensePackController::readsBefore(b, a));
    QVERIFY(DensePackController::readsBefore(c, b));
    QVERIFY(DensePackController::readsBefore(a, c));

    // Many such staircases: sorting must stay in bounds and keep every piece,
    // and both modes pack them.
    for (const auto mode : {DensePackController::AllowRescaling, DensePackController::NoRescaling}) {
        QGraphicsScene scene;
        std::vector<MovableImageItem *> items;
        for (int i = 0; i < 300; ++i) {
            // Each group of three repeats the a, b, c staircase, and odd groups sit 10 lower. For
            // i = 4 the group is 1 and the step is 1, giving top 50 and left 1000 - 100 - 7 = 893.
            const double top = (i % 3) * 40 + (i / 3 % 2) * 10;
            const double left = 1000 - (i % 3) * 100 - (i / 3) * 7 % 90;
            items.push_back(picture(scene, QRectF(left, top, 100, 100)));
        }
        std::vector<DensePackController::Piece> pieces;
        for (MovableImageItem *item : items) {
            DensePackController::Piece piece;
            piece.item = item;
            piece.bounds = item->sceneBoundingRect();
            pieces.push_back(piece);
        }
        DensePackController::sortReadingOrder(pieces);
        // Collecting distinct items reveals a piece that was overwritten by a copy of another,
        // which the length of the vector alone would hide.
        std::set<MovableImageItem *> seen;
        for (const auto &piece : pieces)
            seen.insert(piece.item);
        QCOMPARE(seen.size(), items.size());
        QCOMPARE(DensePackController::packSelection(&scene, 2, mode).size(), items.size());
    }
}

void tst_DensePackController::titleTravelsWithItsPicture()
{
    QGraphicsScene scene;
    MovableImageItem *first = picture(scene, QRectF(0, 0, 200, 100));
    picture(scene, QRectF(500, 300, 100, 100));
    auto *title = new MovableTextItem(QStringLiteral("title"));
    scene.addItem(title);
    title->setPos(0, -40);
    title->setTitleParent(first);
    title->setSelected(true);
    // The offset is taken before packing, and the final check compares it with the offset after
    // the title has been updated from its parent.
    const QPointF offset = title->scenePos() - first->scenePos();

    const auto entries = DensePackController::packSelection(&scene, 0, DensePackController::NoRescaling);
    QCOMPARE(entries.size(), size_t(2)); // the title is no piece of its own
    for (const auto &entry : entries)
        QVERIFY(entry.item != title);
    title->updateFromParent();
    QVERIFY((title->scenePos() - first->scenePos() - offset).manhattanLength() < 1e-6);
}

void tst_DensePackController::fewerThanTwoPiecesDoNothing()
{
    QGraphicsScene scene;
    MovableImageItem *only = picture(scene, QRectF(10, 10, 50, 50));
    // An empty result means that nothing was packed. A lone picture has nothing to be packed
    // against, and a null scene must be accepted as well.
    QVERIFY(DensePackController::packSelection(&scene, 1, DensePackController::AllowRescaling).empty());
    QVERIFY(DensePackController::packSelection(nullptr, 1, DensePackController::AllowRescaling).empty());
    QCOMPARE(only->pos(), QPointF(10, 10));
}

// An invalid QVariant stands for a missing key. Both a missing key and the out-of-range 7 are
// expected to give 1, the rescaling mode.
void tst_DensePackController::storedMode_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("mode");
    QTest::newRow("none") << QVariant() << 1;
    QTest::newRow("0") << QVariant(0) << 0;
    QTest::newRow("1") << QVariant(1) << 1;
    QTest::newRow("7 reads as rescaling") << QVariant(7) << 1;
}

void tst_DensePackController::storedMode()
{
    QFETCH(QVariant, stored);
    QFETCH(int, mode);
    // The key is removed for the row without a value, so that a number stored by another row or
    // test cannot be read in its place.
    QSettings settings;
    if (stored.isValid())
        settings.setValue(QStringLiteral("densePack/mode"), stored);
    else
        settings.remove(QStringLiteral("densePack/mode"));
    QCOMPARE(int(DensePackController::mode()), mode);
}

TAVOLIX_TEST_MAIN(tst_DensePackController)
#include "tst_densepackcontroller.moc"
