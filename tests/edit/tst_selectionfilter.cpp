// The selection filter's rule by item kind and its bar: toggling kinds, the
// empty mask falling back to all kinds, one report per click, the active
// button styles and the bar's place over the canvas.
#include "common/deadline.h"
#include "common/testmain.h"

#include "edit/selectionfilter.h"
#include "edit/selectionfilterbar.h"
#include "items/movableimageitem.h"

#include <QGraphicsScene>
#include <QGraphicsView>
#include <QSignalSpy>
#include <QToolButton>

namespace {

// Stands for the item kinds the filter tells apart.
class KindItem final : public MovableImageItem
{
public:
    // Both flags false stands for a picture. The flags are independent, so an item can claim to be
    // text and a stroke at once, which acceptsByKind needs for its last column.
    KindItem(bool text, bool stroke)
        : MovableImageItem(QImage(4, 4, QImage::Format_RGBA8888))
        , text(text)
        , stroke(stroke)
    {}
    bool isTextItem() const override { return text; }
    bool isDrawItem() const override { return stroke; }

private:
    bool text;
    bool stroke;
};

// The tests pick buttons by position, so this relies on children being listed in the order they
// joined the bar: all, pictures, text, strokes. A button added in front of these would shift every
// index.
QList<QToolButton *> buttons(const SelectionFilterBar &bar)
{
    return bar.findChildren<QToolButton *>(QString(), Qt::FindDirectChildrenOnly);
}

} // namespace

class tst_SelectionFilter final : public QObject
{
    Q_OBJECT

private slots:
    void acceptsByKind_data();
    void acceptsByKind();
    void barClicks_data();
    void barClicks();
    void barPlacement();
};

void tst_SelectionFilter::acceptsByKind_data()
{
    QTest::addColumn<int>("mask");
    QTest::addColumn<bool>("picture");
    QTest::addColumn<bool>("text");
    QTest::addColumn<bool>("stroke");
    QTest::addColumn<bool>("textThatIsAlsoStroke");
    // The mask is a sum of bits: 1 for pictures, 2 for text, 4 for strokes.
    QTest::newRow("all kinds") << 7 << true << true << true << true;
    QTest::newRow("text only") << 2 << false << true << false << true;
    QTest::newRow("pictures only") << 1 << true << false << false << false;
    QTest::newRow("strokes only") << 4 << false << false << true << false;
    // 5 is 1 + 4. The item that is both text and stroke is refused although the stroke bit is set,
    // because being text decides first.
    QTest::newRow("pictures and strokes") << 5 << true << false << true << false;
}

void tst_SelectionFilter::acceptsByKind()
{
    QFETCH(int, mask);
    QFETCH(bool, picture);
    QFETCH(bool, text);
    QFETCH(bool, stroke);
    QFETCH(bool, textThatIsAlsoStroke);
    SelectionFilter filter;
    filter.mask = SelectionTypes::fromInt(mask);
    const KindItem pictureItem(false, false), textItem(true, false), strokeItem(false, true), both(true, true);
    QCOMPARE(filter.accepts(&pictureItem), picture);
    QCOMPARE(filter.accepts(&textItem), text);
    QCOMPARE(filter.accepts(&strokeItem), stroke);
    QCOMPARE(filter.accepts(&both), textThatIsAlsoStroke);
}

void tst_SelectionFilter::barClicks_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("button"); // 0 all, 1 images, 2 text, 3 strokes
    QTest::addColumn<int>("expected");
    QTest::newRow("images off from all") << 7 << 1 << 6;
    QTest::newRow("text on") << 1 << 2 << 3;
    // Clearing bit 2 from mask 2 leaves 0, which would accept nothing, so the bar goes to 7
    // instead.
    QTest::newRow("last kind off means all") << 2 << 2 << 7;
    QTest::newRow("all from two kinds") << 5 << 0 << 7;
    // The mask stays 7 here, yet the click must still be reported once.
    QTest::newRow("all from all") << 7 << 0 << 7;
}

void tst_SelectionFilter::barClicks()
{
    QFETCH(int, start);
    QFETCH(int, button);
    QFETCH(int, expected);
    // Declared before the bar so that it is destroyed after it; the bar is a stack object and must
    // not be left for a parent widget to delete.
    QGraphicsView canvas;
    SelectionFilterBar bar(&canvas, &canvas);
    const QList<QToolButton *> all = buttons(bar);
    QCOMPARE(all.size(), 4);
    QCOMPARE(bar.size(), QSize(160, 50));
    // Reach the start mask through clicks.
    if (start != 7) {
        // Each clear bit of the start mask costs one click: for 1 the bar goes 7, 5, 1. A start of
        // 0 could not be reached this way, as the last click would bring back 7.
        for (int bit = 0; bit < 3; ++bit) {
            if (!(start & (1 << bit)))
                all.at(bit + 1)->click();
        }
    }
    QCOMPARE(bar.mask().toInt(), start);

    // Created after the setup clicks, so that only the click under test is counted.
    QSignalSpy changed(&bar, &SelectionFilterBar::filterChanged);
    all.at(button)->click();
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).value<SelectionTypes>().toInt(), expected);
    QCOMPARE(bar.mask().toInt(), expected);
    // Active buttons are the set kinds, and "all" only for all kinds.
    const auto active = [](const QToolButton *b) { return b->styleSheet().contains(QLatin1String("0, 120, 215")); };
    QCOMPARE(active(all.at(0)), expected == 7);
    for (int bit = 0; bit < 3; ++bit)
        QCOMPARE(active(all.at(bit + 1)), bool(expected & (1 << bit)));
}

void tst_SelectionFilter::barPlacement()
{
    QGraphicsView canvas;
    // Without a frame the viewport is as wide as the view, so the wait for a width of 100 below
    // can succeed.
    canvas.setFrameShape(QFrame::NoFrame);
    canvas.resize(600, 400);
    canvas.show();
    QVERIFY(QTest::qWaitForWindowExposed(&canvas, TestSupport::deadline(5000)));
    SelectionFilterBar bar(&canvas, &canvas);
    bar.updatePosition();
    QCOMPARE(bar.pos(), QPoint((canvas.viewport()->width() - 160) / 2, 12));
    canvas.resize(100, 400);
    // A shown window may be resized with a delay, and the bar is placed by the viewport's width.
    QTRY_COMPARE_WITH_TIMEOUT(canvas.viewport()->width(), 100, TestSupport::deadline(2000));
    bar.updatePosition();
    // Centring would give (100 - 160) / 2 = -30; the bar stops at the left edge instead.
    QCOMPARE(bar.pos(), QPoint(0, 12));
}

TAVOLIX_TEST_MAIN(tst_SelectionFilter)
#include "tst_selectionfilter.moc"
