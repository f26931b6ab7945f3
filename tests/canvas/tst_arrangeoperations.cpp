// Stacking order, stacking pieces edge to edge, aligning, sorting, matching
// sizes and resetting rotation on a canvas: each records one undo step that
// puts everything back, and does nothing when there is nothing to change.
#include "common/testmain.h"

#include "canvas/arrangeoperations.h"
#include "canvas/imagecanvas.h"
#include "edit/titlegrouphelper.h"
#include "items/groupitem.h"
#include "items/movableimageitem.h"
#include "text/movabletextitem.h"

#include <QGraphicsScene>
#include <QSettings>
#include <QUndoStack>

namespace {

// Written to the layout/spacing setting before the tests run and used again in the expected
// positions of the stacking rows, so the gap the operations apply and the gap the tests expect
// come from one number.
constexpr int Spacing = 10;

// Makes a picture whose scene rectangle equals rect. The image size is rounded to whole pixels, so
// a fractional size would no longer match. Adding a piece this way leaves the undo stack empty,
// which the checks for zero or one step rely on.
MovableImageItem *picture(ImageCanvas *canvas, QRectF rect)
{
    QImage image(rect.size().toSize(), QImage::Format_RGBA8888);
    image.fill(Qt::green);
    auto *item = new MovableImageItem(image);
    item->setPos(rect.topLeft());
    canvas->addItemToScene(item);
    return item;
}

// Creates a text linked to parent as its title. That link is what makes align and sort pass over
// it: a text made without it, as in matchSizes, is treated as a piece of its own.
MovableTextItem *title(ImageCanvas *canvas, QGraphicsItem *parent, QPointF pos)
{
    auto *text = new MovableTextItem(QStringLiteral("title"));
    text->setPos(pos);
    canvas->addItemToScene(text);
    text->setTitleParent(parent);
    return text;
}

// Adds to whatever is already selected; nothing is deselected first.
void select(const std::vector<QGraphicsItem *> &items)
{
    for (QGraphicsItem *item : items)
        item->setSelected(true);
}

using Rects = QList<QRectF>;

} // namespace

// Each test builds a small scene, selects pieces, calls one operation and compares geometry and
// the undo count. Qt Test runs the private slots by name, and a slot ending in _data supplies the
// rows for the slot it is named after.
class tst_ArrangeOperations final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    // Runs before each test function and again before each data row, so no row sees the items,
    // selection or undo steps of another.
    void init();
    void cleanup();

    void restack_data();
    void restack();
    void restackGroupsOnlyRecordsNothing();
    void zSlotsAbove_data();
    void zSlotsAbove();
    void zSlotsAboveInsideGroupSeesOnlySiblings();
    void sortByStackingOrderPutsStrangersFirst();
    void stack_data();
    void stack();
    void lonePieceStacksAgainstNeighbours_data();
    void lonePieceStacksAgainstNeighbours();
    void alignIgnoresTitles();
    void alignSinglePieceDoesNothing();
    void sortMakesBlockAndSkipsTitles();
    void matchSizes_data();
    void matchSizes();
    void resetRotation();
    void lockedCanvasRecordsNothing();

private:
    ImageCanvas *canvas = nullptr;
};

void tst_ArrangeOperations::initTestCase()
{
    // Must come before the first QSettings(): the default constructor picks its store from the
    // application name, and the clear() calls would otherwise empty a different store.
    QCoreApplication::setApplicationName(QStringLiteral("Tavolix-tst_arrangeoperations"));
    // Drops values left by an earlier run that ended before cleanupTestCase, so the spacing
    // written next is the only setting the tests start with.
    QSettings().clear();
    QSettings().setValue(QStringLiteral("layout/spacing"), Spacing);
}

void tst_ArrangeOperations::cleanupTestCase()
{
    QSettings().clear();
}

void tst_ArrangeOperations::init()
{
    // A new canvas gives an empty undo stack, so the tests can compare count() with absolute
    // numbers.
    canvas = new ImageCanvas;
}

void tst_ArrangeOperations::cleanup()
{
    delete canvas;
    canvas = nullptr;
}

void tst_ArrangeOperations::restack_data()
{
    QTest::addColumn<bool>("toFront");
    QTest::addColumn<QList<int>>("selected");
    // Entry i is the z expected for item i in creation order, not in stacking order.
    QTest::addColumn<QList<double>>("expected");
    // Three items at z 1, 2, 3.
    QTest::newRow("front keeps mutual order") << true << QList<int>{0, 1} << QList<double>{4, 5, 3};
    // The lowest z in use is 1, so two pieces need the two whole numbers below it: item 1 gets -1
    // and item 2 gets 0, which keeps item 2 above item 1.
    QTest::newRow("back keeps mutual order") << false << QList<int>{1, 2} << QList<double>{1, -1, 0};
    // The highest z is taken over all items, the selected one included, so the piece at 3 goes to
    // 4 and a step is recorded even though it was already on top.
    QTest::newRow("topmost alone still moves") << true << QList<int>{2} << QList<double>{1, 2, 4};
}

void tst_ArrangeOperations::restack()
{
    QFETCH(bool, toFront);
    QFETCH(QList<int>, selected);
    QFETCH(QList<double>, expected);
    std::vector<MovableImageItem *> items;
    for (int i = 0; i < 3; ++i) {
        items.push_back(picture(canvas, QRectF(i * 10, 0, 50, 50)));
        // Set after the item is on the canvas, so the rows start from exactly 1, 2 and 3 whatever
        // z the canvas gives a new item.
        items.back()->setZValue(i + 1);
    }
    for (int index : selected)
        items[index]->setSelected(true);
    if (toFront)
        ArrangeOperations::bringToFront(*canvas);
    else
        ArrangeOperations::sendToBack(*canvas);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(items[i]->zValue(), expected[i]);
    // One step covers the whole selection, so the single undo below has to restore every moved
    // item.
    QCOMPARE(canvas->undoStack()->count(), 1);
    canvas->undoStack()->undo();
    for (int i = 0; i < 3; ++i)
        QCOMPARE(items[i]->zValue(), double(i + 1));
}

void tst_ArrangeOperations::restackGroupsOnlyRecordsNothing()
{
    // Only the group is selected, not the picture inside it. Groups are left out of restacking, so
    // both calls find nothing to move and the group keeps its z of -100.
    auto *group = new GroupItem(canvas);
    canvas->addGroupToScene(group);
    group->addItem(picture(canvas, QRectF(0, 0, 50, 50)));
    group->setSelected(true);
    ArrangeOperations::bringToFront(*canvas);
    ArrangeOperations::sendToBack(*canvas);
    QCOMPARE(canvas->undoStack()->count(), 0);
    QCOMPARE(group->zValue(), -100.0);
}

void tst_ArrangeOperations::zSlotsAbove_data()
{
    // The item asked about sits at z 3 and two slots are requested. Since only values above 3
    // matter, 0 is free to mark the rows without a higher neighbour.
    QTest::addColumn<double>("nextAbove"); // 0 means no item above
    QTest::addColumn<QList<double>>("expected");
    // The distance from 3 to 6 is split into three equal parts, one more than the slots wanted,
    // giving 4 and 5. With nothing above, the next row simply counts up by one from 3.
    QTest::newRow("gap") << 6.0 << QList<double>{4, 5};
    QTest::newRow("nothing above") << 0.0 << QList<double>{4, 5};
    // When the neighbour is too close to fit distinct values between, each slot falls back to the
    // item's own z. Callers still get as many entries as they asked for, but the entries are
    // equal.
    QTest::newRow("gap too small") << 3.0 + 1e-14 << QList<double>{3, 3};
}

void tst_ArrangeOperations::zSlotsAbove()
{
    QFETCH(double, nextAbove);
    QFETCH(QList<double>, expected);
    MovableImageItem *item = picture(canvas, QRectF(0, 0, 10, 10));
    item->setZValue(3);
    if (nextAbove != 0.0)
        picture(canvas, QRectF(0, 0, 10, 10))->setZValue(nextAbove);
    picture(canvas, QRectF(0, 0, 10, 10))->setZValue(1); // below: no part
    QCOMPARE(ArrangeOperations::zSlotsAbove(item, 2), expected);
    // Asking for no slots is valid and gives an empty list.
    QVERIFY(ArrangeOperations::zSlotsAbove(item, 0).isEmpty());
}

void tst_ArrangeOperations::zSlotsAboveInsideGroupSeesOnlySiblings()
{
    auto *group = new GroupItem(canvas);
    canvas->addGroupToScene(group);
    MovableImageItem *inner = picture(canvas, QRectF(0, 0, 10, 10));
    MovableImageItem *sibling = picture(canvas, QRectF(20, 0, 10, 10));
    group->addItem(inner);
    group->addItem(sibling);
    inner->setZValue(1);
    sibling->setZValue(2);
    // Halfway between the siblings at 1 and 2 is 1.5. If this top-level picture were counted as
    // the next item above, the slot would come out as 1.25 instead.
    picture(canvas, QRectF(0, 0, 10, 10))->setZValue(1.5); // top level: no part
    QCOMPARE(ArrangeOperations::zSlotsAbove(inner, 1), QList<double>{1.5});
}

void tst_ArrangeOperations::sortByStackingOrderPutsStrangersFirst()
{
    MovableImageItem *low = picture(canvas, QRectF(0, 0, 10, 10));
    MovableImageItem *high = picture(canvas, QRectF(0, 0, 10, 10));
    low->setZValue(1);
    high->setZValue(2);
    // Never added to the canvas, so it has no place in the stacking order and sorts before all
    // items that do. Being a local, it is destroyed when the test ends, before cleanup() deletes
    // the canvas.
    MovableImageItem stranger(QImage(4, 4, QImage::Format_RGBA8888));
    // high is listed twice on purpose: sorting must keep duplicates, not merge them.
    std::vector<QGraphicsItem *> items{high, low, high, &stranger};
    ArrangeOperations::sortByStackingOrder(canvas->scene(), items);
    const std::vector<QGraphicsItem *> expected{&stranger, low, high, high};
    QVERIFY(items == expected);

    // The board's scene keeps no index: items that arrived in another order
    // than they stack in still sort by how they stack.
    MovableImageItem *top = picture(canvas, QRectF(0, 0, 10, 10));
    MovableImageItem *bottom = picture(canvas, QRectF(0, 0, 10, 10));
    top->setZValue(5);
    bottom->setZValue(-5);
    std::vector<QGraphicsItem *> mixed{top, high, bottom, low};
    ArrangeOperations::sortByStackingOrder(canvas->scene(), mixed);
    // The extra parentheses are needed because the preprocessor splits macro arguments at commas
    // inside braces.
    QVERIFY((mixed == std::vector<QGraphicsItem *>{bottom, low, high, top}));
}

void tst_ArrangeOperations::stack_data()
{
    QTest::addColumn<QString>("direction");
    QTest::addColumn<Rects>("before");
    QTest::addColumn<Rects>("after");
    const double s = Spacing;
    // The lowest piece stays at y 300. The middle one ends 10 above it at 300 - 50 - 10 = 240, and
    // the top one at 300 - 100 - 20 = 180.
    QTest::newRow("down, separate: onto the lowest")
        << QStringLiteral("Down") << Rects{{0, 0, 100, 50}, {0, 100, 100, 50}, {0, 300, 100, 50}}
        << Rects{{0, 300 - 100 - 2 * s, 100, 50}, {0, 300 - 50 - s, 100, 50}, {0, 300, 100, 50}};
    // Pieces that overlap at the start are handled differently: the topmost stays put and the
    // others are pushed down to 60 and 120, so here the last piece moves and the first does not.
    QTest::newRow("down, overlapping: spread from the topmost")
        << QStringLiteral("Down") << Rects{{0, 0, 100, 50}, {0, 20, 100, 50}, {0, 40, 100, 50}}
        << Rects{{0, 0, 100, 50}, {0, 50 + s, 100, 50}, {0, 100 + 2 * s, 100, 50}};
    // Only x changes: the second piece goes to 50 + 10 = 60 and keeps its y of 10.
    QTest::newRow("left, separate: toward the leftmost")
        << QStringLiteral("Left") << Rects{{0, 0, 50, 50}, {200, 10, 50, 50}}
        << Rects{{0, 0, 50, 50}, {50 + s, 10, 50, 50}};
    // The pieces share no x range, so neither blocks the other. The first drops until it is level
    // with the second at y 200, with no spacing taken off.
    QTest::newRow("down, different columns do not meet")
        << QStringLiteral("Down") << Rects{{0, 0, 50, 50}, {100, 200, 50, 50}}
        << Rects{{0, 200, 50, 50}, {100, 200, 50, 50}};
}

void tst_ArrangeOperations::stack()
{
    QFETCH(QString, direction);
    QFETCH(Rects, before);
    QFETCH(Rects, after);
    std::vector<MovableImageItem *> items;
    for (const QRectF &rect : before) {
        items.push_back(picture(canvas, rect));
        items.back()->setSelected(true);
    }
    ArrangeOperations::stackSelected(*canvas, direction);
    for (size_t i = 0; i < items.size(); ++i)
        QCOMPARE(items[i]->sceneBoundingRect(), after[i]);
    QCOMPARE(canvas->undoStack()->count(), 1);
    // The direction string goes into the undo text unchanged, so renaming a direction also changes
    // what the undo step is called.
    QCOMPARE(canvas->undoStack()->text(0), QStringLiteral("Stack %1").arg(direction));
    canvas->undoStack()->undo();
    for (size_t i = 0; i < items.size(); ++i)
        QCOMPARE(items[i]->sceneBoundingRect(), before[i]);
}

void tst_ArrangeOperations::lonePieceStacksAgainstNeighbours_data()
{
    QTest::addColumn<QString>("direction");
    QTest::addColumn<QRectF>("other");
    QTest::addColumn<QRectF>("after"); // null: no move and no step
    // The neighbour's left edge is at 600, so the piece's right edge stops at 590 and its left
    // edge at 490. The two share the rows from 50 to 100, which is what makes them meet.
    QTest::newRow("right to the neighbour")
        << QStringLiteral("Right") << QRectF(600, 50, 100, 100) << QRectF(500 - Spacing, 0, 100, 100);
    // The other picture starts at y 500, below the piece's 0 to 100, so nothing lies in its path
    // and it stays where it is.
    QTest::newRow("right with nothing there") << QStringLiteral("Right") << QRectF(600, 500, 100, 100) << QRectF();
    // The piece has to rest on the other's top edge at 50, so it goes to 50 - 10 - 100 = -60,
    // against the named direction.
    QTest::newRow("down onto an overlapped item moves up")
        << QStringLiteral("Down") << QRectF(0, 50, 100, 100) << QRectF(0, 50 - Spacing - 100, 100, 100);
    // The upper item's bottom edge is at -400 + 100 = -300, so the piece stops 10 below it at
    // -290.
    QTest::newRow("up to the item above")
        << QStringLiteral("Up") << QRectF(50, -400, 100, 100) << QRectF(0, -300 + Spacing, 100, 100);
}

void tst_ArrangeOperations::lonePieceStacksAgainstNeighbours()
{
    QFETCH(QString, direction);
    QFETCH(QRectF, other);
    QFETCH(QRectF, after);
    const QRectF start(0, 0, 100, 100);
    MovableImageItem *piece = picture(canvas, start);
    // Left unselected: with a single piece selected, the rest of the canvas serves as the
    // obstacles.
    picture(canvas, other);
    piece->setSelected(true);
    ArrangeOperations::stackSelected(*canvas, direction);
    if (after.isNull()) {
        QCOMPARE(piece->sceneBoundingRect(), start);
        QCOMPARE(canvas->undoStack()->count(), 0);
        return;
    }
    QCOMPARE(piece->sceneBoundingRect(), after);
    canvas->undoStack()->undo();
    QCOMPARE(piece->sceneBoundingRect(), start);
}

void tst_ArrangeOperations::alignIgnoresTitles()
{
    MovableImageItem *left = picture(canvas, QRectF(0, 0, 50, 50));
    MovableImageItem *right = picture(canvas, QRectF(200, 100, 50, 50));
    // The title is selected along with the pictures but must neither be aligned itself nor count
    // towards the common edge.
    MovableTextItem *caption = title(canvas, right, QPointF(100, 100));
    select({left, right, caption});
    ArrangeOperations::alignSelected(*canvas, QStringLiteral("Left"));
    QCOMPARE(left->pos(), QPointF(0, 0));
    // Aligning left changes x only; y stays 100.
    QCOMPARE(right->pos(), QPointF(0, 100));
    QCOMPARE(canvas->undoStack()->count(), 1);
    QCOMPARE(canvas->undoStack()->text(0), QStringLiteral("Align Left"));
    canvas->undoStack()->undo();
    QCOMPARE(right->pos(), QPointF(200, 100));
}

void tst_ArrangeOperations::alignSinglePieceDoesNothing()
{
    auto *group = new GroupItem(canvas);
    canvas->addGroupToScene(group);
    MovableImageItem *a = picture(canvas, QRectF(0, 0, 50, 50));
    MovableImageItem *b = picture(canvas, QRectF(200, 0, 50, 50));
    group->addItem(a);
    group->addItem(b);
    // Three items are selected, but they count as one piece, which leaves nothing to align it
    // with.
    select({group, a, b}); // the members move with their group
    ArrangeOperations::alignSelected(*canvas, QStringLiteral("Right"));
    QCOMPARE(canvas->undoStack()->count(), 0);
    // Compared in scene coordinates, because the picture now belongs to a group.
    QCOMPARE(a->scenePos(), QPointF(0, 0));
}

void tst_ArrangeOperations::sortMakesBlockAndSkipsTitles()
{
    MovableImageItem *single = picture(canvas, QRectF(0, 0, 50, 50));
    MovableTextItem *caption = title(canvas, single, QPointF(0, 60));
    // A picture and its own title make one piece, so sorting has nothing to arrange.
    select({single, caption});
    ArrangeOperations::sortSelected(*canvas);
    QCOMPARE(canvas->undoStack()->count(), 0);

    std::vector<MovableImageItem *> items{single};
    // The first entry is where the existing picture already stands, so the loop below creates
    // pictures only from index 1 on.
    const QList<QPointF> starts{{0, 0}, {1000, 0}, {0, 1000}, {1000, 1000}};
    for (int i = 1; i < starts.size(); ++i)
        items.push_back(picture(canvas, QRectF(starts[i], QSizeF(50, 50))));
    QRectF oldUnion;
    for (MovableImageItem *item : items) {
        item->setSelected(true);
        // Titles are included because the block is centred on the bounds with titles. Leaving out
        // the caption below the first picture would shift the centre being compared.
        oldUnion |= TitleGroupHelper::boundsWithTitles(item);
    }
    ArrangeOperations::sortSelected(*canvas);
    QCOMPARE(canvas->undoStack()->count(), 1);
    QRectF newUnion;
    for (MovableImageItem *item : items)
        newUnion |= TitleGroupHelper::boundsWithTitles(item);
    // The pieces start out spread over 1050 units each way, so staying under 300 shows they were
    // packed together without fixing the exact layout.
    QVERIFY(newUnion.width() < 300 && newUnion.height() < 300);
    QVERIFY(qAbs(newUnion.center().x() - oldUnion.center().x()) < 1e-6);
    QVERIFY(qAbs(newUnion.center().y() - oldUnion.center().y()) < 1e-6);
    // Checks each pair once. Rectangles that only touch do not count as intersecting in QRectF.
    for (size_t i = 0; i < items.size(); ++i) {
        for (size_t j = i + 1; j < items.size(); ++j)
            QVERIFY(!items[i]->sceneBoundingRect().intersects(items[j]->sceneBoundingRect()));
    }
    canvas->undoStack()->undo();
    for (int i = 0; i < starts.size(); ++i)
        QCOMPARE(items[i]->pos(), starts[i]);
}

void tst_ArrangeOperations::matchSizes_data()
{
    QTest::addColumn<bool>("withText");
    QTest::addColumn<int>("orientation");
    QTest::addColumn<QList<double>>("scales"); // expected scale of each item
    // The smaller size is the target: 200 becomes 100 with a scale of 0.5, and the picture that is
    // already 100 wide keeps 1.0.
    QTest::newRow("widths: wider one shrinks") << false << int(Qt::Horizontal) << QList<double>{0.5, 1.0};
    QTest::newRow("heights") << false << int(Qt::Vertical) << QList<double>{0.5, 1.0};
    // With text in the selection the picture sets the size and stays at 1.0. The -1.0 only fills
    // the list, since the text's scale depends on its laid-out width and is checked by measuring
    // it.
    QTest::newRow("text scales to the picture") << true << int(Qt::Horizontal) << QList<double>{1.0, -1.0};
}

void tst_ArrangeOperations::matchSizes()
{
    QFETCH(bool, withText);
    QFETCH(int, orientation);
    QFETCH(QList<double>, scales);
    MovableImageItem *big = picture(canvas, QRectF(0, 0, 200, 200));
    MovableImageItem *other = nullptr;
    if (withText) {
        auto *text = new MovableTextItem(QStringLiteral("a short note"));
        canvas->addItemToScene(text);
        other = text;
    } else {
        other = picture(canvas, QRectF(300, 0, 100, 100));
    }
    select({big, other});
    const auto orient = Qt::Orientation(orientation);
    ArrangeOperations::matchSelectedSize(*canvas, orient);
    QCOMPARE(big->scale(), scales[0]);
    if (withText) {
        // The text now measures what the picture measures (when it has a
        // laid-out width at all; the picture never follows the text).
        if (other->boundingRect().width() > 0)
            QCOMPARE(other->scale() * other->boundingRect().width(), 200.0);
    } else {
        QCOMPARE(other->scale(), scales[1]);
    }
    // A text without a laid-out width cannot be scaled to match, so the checks on the undo step do
    // not apply.
    if (withText && other->boundingRect().width() <= 0)
        return;
    QCOMPARE(canvas->undoStack()->count(), 1);
    QCOMPARE(canvas->undoStack()->text(0),
             orient == Qt::Horizontal ? QStringLiteral("Match widths") : QStringLiteral("Match heights"));
    if (canvas->undoStack()->count() == 0)
        return;
    canvas->undoStack()->undo();
    QCOMPARE(big->scale(), 1.0);
    QCOMPARE(other->scale(), 1.0);
}

void tst_ArrangeOperations::resetRotation()
{
    MovableImageItem *turned = picture(canvas, QRectF(0, 0, 50, 50));
    MovableImageItem *straight = picture(canvas, QRectF(100, 0, 50, 50));
    // Already at 0 degrees, so the first reset has nothing to change. It stays selected for the
    // second call, which therefore gets a mix of turned and straight pieces and still records one
    // step.
    straight->setSelected(true);
    ArrangeOperations::resetRotation(*canvas);
    QCOMPARE(canvas->undoStack()->count(), 0);
    // Set directly on the item, so the rotation adds no undo step and the count of 1 below comes
    // from the reset alone.
    turned->setRotation(30);
    turned->setSelected(true);
    ArrangeOperations::resetRotation(*canvas);
    QCOMPARE(turned->rotation(), 0.0);
    QCOMPARE(canvas->undoStack()->count(), 1);
    canvas->undoStack()->undo();
    QCOMPARE(turned->rotation(), 30.0);
}

void tst_ArrangeOperations::lockedCanvasRecordsNothing()
{
    MovableImageItem *a = picture(canvas, QRectF(0, 0, 50, 50));
    // Size and position differ from the first picture so that the calls would have work to do if
    // unlocked: aligning up would move this one from y 100 to 0, and matching widths would scale
    // it to 0.5.
    MovableImageItem *b = picture(canvas, QRectF(200, 100, 100, 50));
    select({a, b});
    canvas->toggleCanvasLockAction();
    // The action is a toggle, so this confirms the canvas ended up locked; otherwise the checks
    // below would say nothing about locking.
    QVERIFY(canvas->isCanvasLocked());
    ArrangeOperations::bringToFront(*canvas);
    ArrangeOperations::stackSelected(*canvas, QStringLiteral("Down"));
    ArrangeOperations::alignSelected(*canvas, QStringLiteral("Up"));
    ArrangeOperations::sortSelected(*canvas);
    ArrangeOperations::matchSelectedSize(*canvas, Qt::Horizontal);
    QCOMPARE(canvas->undoStack()->count(), 0);
    QCOMPARE(b->pos(), QPointF(200, 100));
    QCOMPARE(b->scale(), 1.0);
}

// The test class is declared in a .cpp file, so its moc output has to be included here, after the
// class, for its meta-object and slots to be built.
TAVOLIX_TEST_MAIN(tst_ArrangeOperations)
#include "tst_arrangeoperations.moc"
