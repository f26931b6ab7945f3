// Compacting the selection into rows: order kept, rows by vertical centre,
// rows stacked the spacing apart and the mean centre kept.
#include "common/testmain.h"

#include "canvas/imagecanvas.h"
#include "canvas/packoperations.h"
#include "edit/packcontroller.h"
#include "edit/titlegrouphelper.h"
#include "items/movableimageitem.h"
#include "text/movabletextitem.h"

#include <QGraphicsScene>
#include <QSettings>
#include <QUndoStack>

namespace {

using Rects = QList<QRectF>;

// The pixel size is the rect's size rounded to whole numbers while the position keeps its
// fraction. Each call adds its item to the selection, so a test that calls it several times ends
// with all of them selected.
MovableImageItem *picture(ImageCanvas *canvas, QRectF rect)
{
    QImage image(rect.size().toSize(), QImage::Format_RGBA8888);
    image.fill(Qt::green);
    auto *item = new MovableImageItem(image);
    item->setPos(rect.topLeft());
    canvas->addItemToScene(item);
    item->setSelected(true);
    return item;
}

// Every item counts the same, whatever its size. The list must not be empty, since the sum is
// divided by its length.
QPointF meanCentre(const std::vector<MovableImageItem *> &items)
{
    QPointF sum;
    for (MovableImageItem *item : items)
        sum += item->sceneBoundingRect().center();
    return sum / double(items.size());
}

} // namespace

class tst_PackOperations final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void pack_data();
    void pack();
    void titleMovesWithItsImage();
    void nothingMovesNothingRecorded();

private:
    ImageCanvas *canvas = nullptr;
};

void tst_PackOperations::initTestCase()
{
    // The name has to be set before the first QSettings object, because a default-constructed one
    // picks its store by it. The clear() below then empties this test's own store.
    QCoreApplication::setApplicationName(QStringLiteral("Tavolix-tst_packoperations"));
    QSettings().clear();
    // The expected layouts rest on this spacing: a picture 100 wide at x 0 puts its neighbour at
    // 101.
    QSettings().setValue(QStringLiteral("layout/spacing"), 1);
}

void tst_PackOperations::init()
{
    canvas = new ImageCanvas;
}

void tst_PackOperations::cleanup()
{
    delete canvas;
    canvas = nullptr;
}

void tst_PackOperations::pack_data()
{
    QTest::addColumn<Rects>("before");
    // Expected relative layout: each rect as placed, up to one common shift.
    QTest::addColumn<Rects>("shape");
    QTest::newRow("one row, gaps close, order kept") << Rects{{0, 0, 100, 100}, {150, 10, 100, 100}, {300, 0, 100, 100}}
                                                     << Rects{{0, 0, 100, 100}, {101, 0, 100, 100}, {202, 0, 100, 100}};
    // The centres lie at y 50 and 250, too far apart for one row. The second row starts at 100 + 1
    // = 101, and its item goes from x 300 to the left edge.
    QTest::newRow("two rows, left-aligned, spacing apart")
        << Rects{{0, 0, 100, 100}, {300, 200, 100, 100}} << Rects{{0, 0, 100, 100}, {0, 101, 100, 100}};
    // The centres are at y 50 and 100, so they differ by 50, half the item height.
    QTest::newRow("centre exactly at the threshold joins the row")
        << Rects{{0, 0, 100, 100}, {200, 50, 100, 100}} << Rects{{0, 0, 100, 100}, {101, 0, 100, 100}};
    // The centres are 50, 95 and 120. The third is 70 from the first, but 47.5 from the mean of
    // the first two, 72.5.
    QTest::newRow("running mean keeps a slow drift in one row")
        << Rects{{0, 0, 100, 100}, {200, 45, 100, 100}, {400, 70, 100, 100}}
        << Rects{{0, 0, 100, 100}, {101, 0, 100, 100}, {202, 0, 100, 100}};
}

void tst_PackOperations::pack()
{
    QFETCH(Rects, before);
    QFETCH(Rects, shape);
    std::vector<MovableImageItem *> items;
    for (const QRectF &rect : before)
        items.push_back(picture(canvas, rect));
    const QPointF centre = meanCentre(items);
    PackOperations::packSelected(*canvas);
    QCOMPARE(canvas->undoStack()->count(), 1);
    QCOMPARE(canvas->undoStack()->text(0), QStringLiteral("Compact rows"));
    // The first item gives the common shift. In the first data row the mean centre x is 200 before
    // and 151 in the expected shape, so the shape lies about 49 further right.
    const QPointF shift = items.front()->sceneBoundingRect().topLeft() - shape.front().topLeft();
    for (size_t i = 0; i < items.size(); ++i)
        QCOMPARE(items[i]->sceneBoundingRect(), shape[i].translated(shift));
    const QPointF after = meanCentre(items);
    QVERIFY(std::abs(after.x() - centre.x()) < 0.5 && std::abs(after.y() - centre.y()) < 0.5);
    canvas->undoStack()->undo();
    for (size_t i = 0; i < items.size(); ++i)
        QCOMPARE(items[i]->sceneBoundingRect(), before[i]);
}

void tst_PackOperations::titleMovesWithItsImage()
{
    MovableImageItem *a = picture(canvas, {0, 0, 100, 100});
    MovableImageItem *b = picture(canvas, {300, 0, 100, 100});
    auto *caption = new MovableTextItem(QStringLiteral("caption"));
    caption->setPos(300, 110);
    canvas->addItemToScene(caption);
    caption->setTitleParent(b);
    caption->setSelected(true);
    // The controller is called directly, so its entries can be read. The items already stand at
    // their new places when it returns.
    const std::vector<MoveCommand::Entry> entries = PackController::packSelection(canvas->scene(), 1);
    for (const MoveCommand::Entry &entry : entries)
        QVERIFY(entry.item != caption);
    // The caption's box counts with its picture's: the gap is between the two
    // pictures' boxes with their titles.
    QCOMPARE(TitleGroupHelper::boundsWithTitles(b).left() - a->sceneBoundingRect().right(), 1.0);
    QCOMPARE(caption->scenePos() - b->scenePos(), QPointF(0, 110));

    // One item plus its own title: nothing to pack.
    a->setSelected(false);
    // The picture and its caption are still selected but form one unit, which has no neighbour to
    // close up to.
    QVERIFY(PackController::packSelection(canvas->scene(), 1).empty());
}

void tst_PackOperations::nothingMovesNothingRecorded()
{
    picture(canvas, {0, 0, 100, 100});
    // The gap is 1.2 where the spacing asks for 1. With the mean centre kept, each picture would
    // move by about 0.1, which is too little to count as a move.
    picture(canvas, {101.2, 0, 100, 100});
    PackOperations::packSelected(*canvas);
    QCOMPARE(canvas->undoStack()->count(), 0);
}

TAVOLIX_TEST_MAIN(tst_PackOperations)
#include "tst_packoperations.moc"
