// The undo steps that change where items lie or how they look: each is built
// after the change, so its first redo does nothing; undo and redo then swap
// between the recorded states.
#include "common/testmain.h"

#include "canvas/imagecanvas.h"
#include "edit/aligncommand.h"
#include "edit/changeopacitycommand.h"
#include "edit/flipcommand.h"
#include "edit/movecommand.h"
#include "edit/togglegreyscalecommand.h"
#include "edit/togglevisibilitycommand.h"
#include "edit/transformcommand.h"
#include "edit/zordercommand.h"
#include "items/groupitem.h"
#include "items/movableimageitem.h"
#include "text/movabletextitem.h"

#include <QGraphicsScene>
#include <QUndoStack>

namespace {

// Makes a plain 40 x 30 picture without a parent. The caller must hand it to the canvas or delete
// it.
MovableImageItem *picture()
{
    QImage image(40, 30, QImage::Format_RGBA8888);
    image.fill(Qt::blue);
    return new MovableImageItem(image);
}

} // namespace

// Every test starts with a new canvas and an empty stack. A test first changes the items by hand,
// as the user's action would, and then pushes the command that describes the change. The push runs
// the command's first redo, so the checks right after it show that the live state was left alone.
// Later undo and redo calls must bring back the states given to the command.
class tst_PlacementCommands final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void texts();
    void moveSkipsFirstRedoThenSwaps();
    void zOrderAndOpacitySwap();
    void transformAppliesTitlesLast();
    void transformSkipsItemsOffTheBoard();
    void alignForgetsGroupDragStart();
    void hideUndoneShowsAndSelects();
    void flipTwiceUndoneRestores();
    void greyscaleTogglesBothWays();

private:
    ImageCanvas *canvas = nullptr;
    QUndoStack stack;
};

void tst_PlacementCommands::init()
{
    canvas = new ImageCanvas;
}

void tst_PlacementCommands::cleanup()
{
    // The commands were built from raw item and canvas pointers, so they are dropped while the
    // canvas still exists. Clearing the stack destroys them without running undo.
    stack.clear();
    delete canvas;
    canvas = nullptr;
}

void tst_PlacementCommands::texts()
{
    MovableImageItem *a = picture();
    canvas->addItemToScene(a);
    // The same picture is entered twice on purpose: the text counts entries, not distinct items,
    // so this gives 2. The three copies of one picture passed to the hide command below give 3 in
    // the same way.
    std::vector<MoveCommand::Entry> moves{{a, {}, {}}, {a, {}, {}}};
    QCOMPARE(MoveCommand(std::move(moves)).text(), QStringLiteral("Move 2 item(s)"));
    QCOMPARE(TransformCommand(canvas, {{a}}).text(), QStringLiteral("Transform 1 item(s)"));
    QCOMPARE(ZOrderCommand({}).text(), QStringLiteral("Change Z-order"));
    QCOMPARE(AlignCommand(canvas, {}, QStringLiteral("Down")).text(), QStringLiteral("Stack Down"));
    QCOMPARE(ChangeOpacityCommand({}).text(), QStringLiteral("Change opacity"));
    QCOMPARE(ToggleVisibilityCommand({a, a, a}, true).text(), QStringLiteral("Hide 3 item(s)"));
    QCOMPARE(ToggleVisibilityCommand({a}, false).text(), QStringLiteral("Unhide 1 item(s)"));
    QCOMPARE(FlipCommand(canvas, {a}, true).text(), QStringLiteral("Flip horizontal"));
    QCOMPARE(FlipCommand(canvas, {a}, false).text(), QStringLiteral("Flip vertical"));
    QCOMPARE(ToggleGreyscaleCommand(canvas, {a}).text(), QStringLiteral("Toggle Greyscale"));
}

void tst_PlacementCommands::moveSkipsFirstRedoThenSwaps()
{
    MovableImageItem *a = picture();
    MovableImageItem *b = picture();
    canvas->addItemToScene(a);
    canvas->addItemToScene(b);
    // The drag already happened.
    a->setPos(10, 20);
    b->setPos(-5, 7);
    // The old place of the second picture, (1, 1), is one it never had in this test. Reaching it
    // on undo shows that the place comes from the entry and not from the item.
    stack.push(new MoveCommand({{a, {0, 0}, {10, 20}}, {b, {1, 1}, {-5, 7}}}));
    QCOMPARE(a->pos(), QPointF(10, 20));
    QCOMPARE(b->pos(), QPointF(-5, 7));
    // The second round shows that the skipped redo is used up by the push: later redo calls do
    // move the items.
    for (int round = 0; round < 2; ++round) {
        stack.undo();
        QCOMPARE(a->pos(), QPointF(0, 0));
        QCOMPARE(b->pos(), QPointF(1, 1));
        stack.redo();
        QCOMPARE(a->pos(), QPointF(10, 20));
        QCOMPARE(b->pos(), QPointF(-5, 7));
    }
}

void tst_PlacementCommands::zOrderAndOpacitySwap()
{
    MovableImageItem *a = picture();
    canvas->addItemToScene(a);
    a->setZValue(5);
    a->setOpacity(0.25);
    stack.push(new ZOrderCommand({{a, 1.0, 5.0}}));
    stack.push(new ChangeOpacityCommand({{a, 1.0, 0.25}}));
    QCOMPARE(a->zValue(), 5.0);
    QCOMPARE(a->opacity(), 0.25);
    // The stack undoes the last push first, so this step brings back the opacity and the next one
    // the Z value. The two redo calls then run in push order.
    stack.undo();
    QCOMPARE(a->opacity(), 1.0);
    stack.undo();
    QCOMPARE(a->zValue(), 1.0);
    stack.redo();
    stack.redo();
    QCOMPARE(a->zValue(), 5.0);
    QCOMPARE(a->opacity(), 0.25);
}

void tst_PlacementCommands::transformAppliesTitlesLast()
{
    MovableImageItem *image = picture();
    canvas->addItemToScene(image);
    auto *title = new MovableTextItem(QStringLiteral("Title"));
    canvas->addItemToScene(title);
    title->setPos(0, -50);
    title->setTitleParent(image);

    // The live change: the image moved and rotated, the title was then placed
    // somewhere of its own.
    image->setPos(100, 0);
    // The title is placed after the image has moved, because moving the image carries its title
    // along.
    title->setPos(300, 300);
    // Given title first: applied in that order, the image's move would carry
    // the title away from its recorded place.
    stack.push(new TransformCommand(
        canvas, {{title, {0, -50}, {300, 300}, 0, 0, 1, 1}, {image, {0, 0}, {100, 0}, 0, 0, 1, 1}}));
    stack.undo();
    QCOMPARE(image->pos(), QPointF(0, 0));
    QCOMPARE(title->pos(), QPointF(0, -50));
    stack.redo();
    QCOMPARE(image->pos(), QPointF(100, 0));
    QCOMPARE(title->pos(), QPointF(300, 300));
}

void tst_PlacementCommands::transformSkipsItemsOffTheBoard()
{
    MovableImageItem *kept = picture();
    MovableImageItem *gone = picture();
    canvas->addItemToScene(kept);
    canvas->addItemToScene(gone);
    auto *group = new GroupItem(canvas);
    canvas->scene()->addItem(group);
    // Inside a group the picture is no longer a top-level item of the scene, yet it must still
    // count as being on the board.
    group->addItem(kept);

    kept->setScale(2.0);
    kept->setRotation(30);
    stack.push(new TransformCommand(
        canvas, {{gone, {0, 0}, {5, 5}, 0, 45, 1, 3}, {kept, kept->pos(), kept->pos(), 0, 30, 1, 2}}));
    canvas->removeItemFromScene(gone);
    // A place found in neither recorded state, (0, 0) or (5, 5), so any write by undo would show.
    gone->setPos(9, 9);
    stack.undo();
    QCOMPARE(kept->scale(), 1.0);
    QCOMPARE(kept->rotation(), 0.0);
    QCOMPARE(gone->pos(), QPointF(9, 9));
    QCOMPARE(gone->scale(), 1.0);
    stack.redo();
    QCOMPARE(kept->scale(), 2.0);
    // The recorded new rotation is 45, so 0 means that redo passed over the removed picture as
    // well.
    QCOMPARE(gone->rotation(), 0.0);
    // The picture is off the canvas, so the test deletes it. The command on the stack was built
    // with this pointer, so no undo or redo may follow.
    delete gone;
}

void tst_PlacementCommands::alignForgetsGroupDragStart()
{
    auto *group = new GroupItem(canvas);
    canvas->scene()->addItem(group);
    group->dragStartPos = QPointF(7, 7);
    group->dragStartValid = true;
    // Placing a group this way also drops its stored drag start, which belongs to the place it had
    // before.
    AlignCommand::applyPos(group, QPointF(50, 0));
    QVERIFY(!group->dragStartValid);
    QCOMPARE(group->pos(), QPointF(50, 0));

    stack.push(new AlignCommand(canvas, {{group, {0, 0}, {50, 0}}}, QStringLiteral("Left")));
    // Set again because the direct call above cleared it. The same is done before the redo, since
    // undo clears it too; otherwise the later checks would pass without the command doing
    // anything.
    group->dragStartValid = true;
    stack.undo();
    QCOMPARE(group->pos(), QPointF(0, 0));
    QVERIFY(!group->dragStartValid);
    group->dragStartValid = true;
    stack.redo();
    QCOMPARE(group->pos(), QPointF(50, 0));
    QVERIFY(!group->dragStartValid);
}

void tst_PlacementCommands::hideUndoneShowsAndSelects()
{
    MovableImageItem *a = picture();
    MovableImageItem *b = picture();
    canvas->addItemToScene(a);
    canvas->addItemToScene(b);
    // Both pictures are hidden by hand first, as the command expects to be pushed after the
    // hiding.
    a->hide();
    b->hide();
    stack.push(new ToggleVisibilityCommand({a, b}, true));
    QVERIFY(!a->isVisible());
    stack.undo();
    QVERIFY(a->isVisible() && b->isVisible());
    QVERIFY(a->isSelected() && b->isSelected());
    stack.redo();
    QVERIFY(!a->isVisible() && !b->isVisible());

    // Unhiding selects what came back; its undo hides again.
    canvas->scene()->clearSelection();
    a->show();
    stack.push(new ToggleVisibilityCommand({a}, false));
    stack.undo();
    QVERIFY(!a->isVisible());
    stack.redo();
    QVERIFY(a->isVisible() && a->isSelected());
}

void tst_PlacementCommands::flipTwiceUndoneRestores()
{
    MovableImageItem *a = picture();
    canvas->addItemToScene(a);
    // The flag is set by hand in place of the live flip. It then goes true, false with the two
    // pushes, back to true and false with the two undo calls, and to true with the redo.
    a->flippedH = true;
    stack.push(new FlipCommand(canvas, {a}, true));
    a->flippedH = false;
    stack.push(new FlipCommand(canvas, {a}, true));
    QVERIFY(!a->flippedH);
    stack.undo();
    QVERIFY(a->flippedH);
    stack.undo();
    QVERIFY(!a->flippedH);
    QVERIFY(!a->flippedV);
    stack.redo();
    QVERIFY(a->flippedH);

    // One command is still undone here, and this push discards it. The vertical flag was not set
    // beforehand, so it is false at the push, and undo turns it to true. The command thus takes
    // whatever the flag holds as the flipped state, and leaves the horizontal flag alone.
    stack.push(new FlipCommand(canvas, {a}, false));
    stack.undo();
    QVERIFY(a->flippedV);
    QVERIFY(a->flippedH);
}

void tst_PlacementCommands::greyscaleTogglesBothWays()
{
    MovableImageItem *a = picture();
    MovableImageItem *b = picture();
    canvas->addItemToScene(a);
    canvas->addItemToScene(b);
    // One picture is grey and the other is not, so undo must turn each one over separately: true
    // and false become false and true. Giving both the same value would fail.
    a->setGreyscale(true);
    stack.push(new ToggleGreyscaleCommand(canvas, {a, b}));
    QVERIFY(a->greyscale);
    QVERIFY(!b->greyscale);
    stack.undo();
    QVERIFY(!a->greyscale);
    QVERIFY(b->greyscale);
    stack.redo();
    QVERIFY(a->greyscale);
    QVERIFY(!b->greyscale);
}

TAVOLIX_TEST_MAIN(tst_PlacementCommands)
#include "tst_placementcommands.moc"
