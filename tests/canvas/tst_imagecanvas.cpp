/*
 * Drives an ImageCanvas through its public calls and compares what it reports with fixed
 * expectations, from stored settings and locking to undo, framing, background level builds and
 * clearing. Tests build their own canvas on the stack and hand it heap-allocated items, which the
 * scene then owns until they are removed again. Stored settings could leak from one test to the
 * next, so init() empties them, and a test that needs a value writes it before constructing the
 * canvas or reloads it explicitly. Results of background builds arrive through the event loop, so
 * those tests block the pool, wait for it, or keep events running before they check.
 */
#include "common/poolblock.h"
#include "common/testmain.h"
#include "common/trywait.h"

#include "app/infohud.h"
#include "board/tvxloadsession.h"
#include "canvas/canvasappearance.h"
#include "canvas/imagecanvas.h"
#include "canvas/sceneregistry.h"
#include "canvas/textoverlaywidget.h"
#include "canvas/undogate.h"
#include "canvas/viewchrome.h"
#include "edit/memoryawareundocommand.h"
#include "edit/undobudget.h"
#include "imaging/sourcecache.h"
#include "items/animatedimageitem.h"
#include "items/groupitem.h"
#include "items/movableimageitem.h"
#include "text/movabletextitem.h"

#include <QBuffer>
#include <QGraphicsScene>
#include <QLabel>
#include <QPointer>
#include <QSettings>
#include <QSignalSpy>
#include <QThreadPool>
#include <QUndoStack>

#include <cmath>
#include <limits>

namespace {

// Returns a plain red picture that the caller owns until it goes into a scene or under a parent
// item. The uniform colour lets a later test tell these pixels from blue replacements.
MovableImageItem *picture(int w = 100, int h = 50)
{
    QImage image(w, h, QImage::Format_RGBA8888);
    // A QImage built from a size alone holds uninitialised memory, so the fill is what makes the
    // content predictable.
    image.fill(Qt::red);
    return new MovableImageItem(image);
}

// An edit carried out live and recorded afterwards: the first redo only
// clears the skip flag.
class MoveStep final : public QUndoCommand
{
public:
    // The item is borrowed, not owned, and must stay alive for as long as the step can be undone
    // or redone. The counter is optional; with null, nothing is counted.
    MoveStep(QGraphicsItem *item, QPointF from, QPointF to, int *redoRuns = nullptr)
        : item(item)
        , from(from)
        , to(to)
        , redoRuns(redoRuns)
    {}
    void undo() override { item->setPos(from); }
    void redo() override
    {
        // Counted before the skip test, so the run that changes nothing is counted as well. That
        // lets a test tell a pushed step (1 run) from a refused one (0 runs).
        if (redoRuns)
            ++*redoRuns;
        if (skip) {
            // QUndoStack::push() calls redo() at once, when the item already stands at its target.
            // Only that call is swallowed: the flag stays false afterwards, so a redo that follows
            // an undo does move the item.
            skip = false;
            return;
        }
        item->setPos(to);
    }

private:
    QGraphicsItem *item;
    QPointF from, to;
    int *redoRuns;
    bool skip = true;
};

// A pixel step whose payload the budget can drop.
class PixelStep final : public MemoryAwareUndoCommand
{
public:
    explicit PixelStep(qint64 bytes, int *ranReleased)
        : bytes(bytes)
        , ranReleased(ranReleased)
    {}
    void undo() override { ranReleased += isReleased() ? 1 : 0; }
    void redo() override {}
    void releasePayload() override
    {
        // The cost drops to zero with the payload, so computeByteCost() reports 0 for a released
        // step from here on. The byte sums in undoStopsAtTheOldestKeptStep() depend on this.
        bytes = 0;
        markReleased();
    }
    qint64 computeByteCost() const override { return bytes; }

private:
    qint64 bytes;
    int *ranReleased;
};

// Counts the paint events of the widget it is installed on. It needs no Q_OBJECT, as it declares
// no signals or slots and only overrides a virtual method.
class PaintCounter final : public QObject
{
public:
    int paints = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        // Returning false lets the event go on to the widget, which still paints as usual.
        return false;
    }
};

} // namespace

// Qt Test runs the private slots as tests, in the order declared here. A slot whose name ends in
// _data is not a test itself: it fills the table for the slot with the same stem, which then runs
// once per row. Because Q_OBJECT stands in a .cpp file, the moc output has to be included at the
// end of that file.
class tst_ImageCanvas final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void freshSettingsGiveDefaults();
    void settingsAreClamped_data();
    void settingsAreClamped();
    void appearanceSettersChangeOnlyOnNewValues();
    void registeredItemsFollowTheLock();
    void removalKeepsTheItemAndUnregisters();
    void removedAnimationStopsPlaying();
    void sceneChangesRepaintTheOverlay();
    void groupsRegisterTheirPictures();
    void undoAndRedoRestoreTheExactState();
    void lockedEditsAreDiscardedWithOneNotice();
    void undoStopsAtTheOldestKeptStep();
    void lockBadgeFollowsThePreference();
    void framingGivesTheExpectedRectangle();
    void storedViewStateIsClamped();
    void framingTheSelection();
    void selectionQueries();
    void nextTopZValue();
    void hugePicturesGetTheirChainInTheBackground();
    void largePicturesGetTheirLevelsInTheBackground_data();
    void largePicturesGetTheirLevelsInTheBackground();
    void replacedPixelsGetABuildOfTheirOwn();
    void removedItemNeverGetsAStaleChain();
    void clearingLeavesNothingBehind();
    void hudAndToolHint();
    void sweepWaitsForARunningLoad();
    void switchesReadBackAsToggled_data();
    void switchesReadBackAsToggled();
    void firstFrameWaitReportsBothEnds();
    void modeTogglesEnterAndLeave_data();
    void modeTogglesEnterAndLeave();
};

void tst_ImageCanvas::init()
{
    // Qt Test calls init() before each test function and again before each data row, so a value
    // stored by one row cannot reach the next.
    QSettings().clear();
}

void tst_ImageCanvas::freshSettingsGiveDefaults()
{
    ImageCanvas canvas;
    QCOMPARE(canvas.layoutPreferences().spacing, 1);
    QCOMPARE(canvas.appearance().grid.dotSize, 1);
    QCOMPARE(canvas.appearance().grid.spacing, 64);
    QVERIFY(!canvas.appearance().grid.dotColor.isValid());
    QVERIFY(!canvas.appearance().grid.visible);
    QCOMPARE(canvas.undoStack()->undoLimit(), 100);
    // The budget is stored in MB but kept in bytes: the default of 1024 MB reads back as
    // 1,073,741,824.
    QCOMPARE(canvas.undoBudget().budgetBytes(), qint64(1024) * 1024 * 1024);
    QCOMPARE(canvas.appearance().canvasColor, QColor(QStringLiteral("#131313")));
    QVERIFY(!canvas.appearance().gradientEnabled);
    QCOMPARE(canvas.appearance().gradientColor1, QColor(QStringLiteral("#131313")));
    QCOMPARE(canvas.appearance().gradientColor2, QColor(QStringLiteral("#282828")));
    QCOMPARE(canvas.canvasSettings().groupColor, QColor(60, 60, 70, 80));
    QCOMPARE(canvas.canvasSettings().groupCornerRadius, 30);
    QVERIFY(!canvas.canvasSettings().leftHanded);
    QVERIFY(canvas.canvasSettings().toolLabelsVisible);
    QVERIFY(canvas.canvasSettings().lockBadgeEnabled);
    QVERIFY(canvas.canvasSettings().smartPasteSplit);
    QCOMPARE(canvas.canvasSettings().cropVectorMode, 0);
    // The scene has a fixed rectangle of 2,000,000 units a side centred on the origin, so it does
    // not grow or shrink with the items.
    QCOMPARE(canvas.scene()->sceneRect(), QRectF(-1000000, -1000000, 2000000, 2000000));
    // Without an index the scene looks through its items linearly and has no search tree to
    // maintain when they move.
    QCOMPARE(canvas.scene()->itemIndexMethod(), QGraphicsScene::NoIndex);
    QCOMPARE(canvas.scene()->backgroundBrush().color(), QColor(QStringLiteral("#131313")));
    QCOMPARE(canvas.dragMode(), QGraphicsView::RubberBandDrag);
}

void tst_ImageCanvas::settingsAreClamped_data()
{
    // Each row stores one raw value and names what the canvas must make of it. The numeric rows
    // come in pairs, one below and one above the allowed range, so the expected values are the
    // limits themselves: a spacing of 5 becomes 10, and 5000 becomes 1000.
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<qint64>("expected");
    QTest::newRow("dot size low") << "grid/dotSize" << QVariant(0) << qint64(1);
    QTest::newRow("dot size high") << "grid/dotSize" << QVariant(50) << qint64(20);
    QTest::newRow("spacing low") << "grid/spacing" << QVariant(5) << qint64(10);
    QTest::newRow("spacing high") << "grid/spacing" << QVariant(5000) << qint64(1000);
    QTest::newRow("steps low") << "undo/maxSteps" << QVariant(2) << qint64(5);
    QTest::newRow("steps high") << "undo/maxSteps" << QVariant(4000) << qint64(1000);
    QTest::newRow("budget low") << "undo/memoryBudgetMB" << QVariant(10) << qint64(64);
    // The expected value is in MB, like the stored one. In bytes this limit is 17,179,869,184,
    // which does not fit in 32 bits.
    QTest::newRow("budget high") << "undo/memoryBudgetMB" << QVariant(100000) << qint64(16384);
    QTest::newRow("vector convert") << "crop/vectorMode" << QVariant("convert") << qint64(1);
    QTest::newRow("vector copy") << "crop/vectorMode" << QVariant("copy") << qint64(2);
    // The stored word is matched with its case: "Convert" is not "convert" and falls back to 0,
    // the default mode.
    QTest::newRow("vector other case") << "crop/vectorMode" << QVariant("Convert") << qint64(0);
}

void tst_ImageCanvas::settingsAreClamped()
{
    QFETCH(QString, key);
    QFETCH(QVariant, stored);
    QFETCH(qint64, expected);
    // Must come before the canvas is constructed, which is when the stored values are read here.
    QSettings().setValue(key, stored);
    ImageCanvas canvas;
    // All five settings are read in each row and the row's key picks one. A new row with a new key
    // needs an entry here too, because value() returns 0 for a key it does not find.
    const QHash<QString, qint64> read{
        {QStringLiteral("grid/dotSize"), canvas.appearance().grid.dotSize},
        {QStringLiteral("grid/spacing"), canvas.appearance().grid.spacing},
        {QStringLiteral("undo/maxSteps"), canvas.undoStack()->undoLimit()},
        {QStringLiteral("undo/memoryBudgetMB"), canvas.undoBudget().budgetBytes() / (1024 * 1024)},
        {QStringLiteral("crop/vectorMode"), canvas.canvasSettings().cropVectorMode},
    };
    QCOMPARE(read.value(key), expected);
}

void tst_ImageCanvas::appearanceSettersChangeOnlyOnNewValues()
{
    ImageCanvas canvas;
    QSignalSpy colour(&canvas, &ImageCanvas::canvasColorChanged);
    // The same colour as the default, so nothing changes and no signal may be sent.
    canvas.setCanvasColor(QColor(QStringLiteral("#131313")));
    QCOMPARE(colour.count(), 0);

    canvas.setOverlayMode(true);
    QCOMPARE(canvas.scene()->backgroundBrush().color(), QColor(Qt::transparent));
    // In overlay mode the new colour is accepted and announced, but the scene background stays
    // transparent. The blue appears once overlay mode ends, which shows that the colour is kept
    // apart from the brush in use.
    canvas.setCanvasColor(Qt::blue);
    QCOMPARE(colour.count(), 1);
    QCOMPARE(canvas.scene()->backgroundBrush().color(), QColor(Qt::transparent));
    canvas.setOverlayMode(false);
    QCOMPARE(canvas.scene()->backgroundBrush().color(), QColor(Qt::blue));
    QCOMPARE(canvas.frameShape(), QFrame::StyledPanel);

    QSettings().setValue(QStringLiteral("undo/memoryBudgetMB"), 100);
    // The canvas exists already, so the changed setting takes effect only through this explicit
    // reload.
    canvas.reloadUndoBudgetFromSettings();
    QCOMPARE(canvas.undoBudget().budgetBytes(), qint64(100) * 1024 * 1024);
}

void tst_ImageCanvas::registeredItemsFollowTheLock()
{
    ImageCanvas canvas;
    MovableImageItem *free = picture();
    canvas.addItemToScene(free);
    QCOMPARE(free->scene(), canvas.scene());
    QVERIFY(free->flags() & QGraphicsItem::ItemIsSelectable);
    QVERIFY(free->flags() & QGraphicsItem::ItemIsMovable);
    free->setSelected(true);

    auto *group = new GroupItem(&canvas);
    // The group goes straight into the scene and not through addItemToScene(), yet it has to
    // follow the lock like the registered picture.
    canvas.scene()->addItem(group);

    canvas.toggleCanvasLockAction();
    QVERIFY(canvas.isReadOnly());
    // Locking also drops the selection made above; otherwise an item could stay selected while it
    // is no longer selectable.
    QVERIFY(canvas.scene()->selectedItems().isEmpty());
    QVERIFY(!(free->flags() & QGraphicsItem::ItemIsSelectable));
    QVERIFY(!(free->flags() & QGraphicsItem::ItemIsMovable));
    QVERIFY(!(group->flags() & QGraphicsItem::ItemIsSelectable));
    QVERIFY(!(group->flags() & QGraphicsItem::ItemIsMovable));

    MovableImageItem *lockedIn = picture();
    // An item that arrives while the canvas is locked must come in without the two flags, and must
    // gain them on unlocking like the items that were there before.
    canvas.addItemToScene(lockedIn);
    QVERIFY(!(lockedIn->flags() & QGraphicsItem::ItemIsSelectable));
    QVERIFY(!(lockedIn->flags() & QGraphicsItem::ItemIsMovable));

    // The spy is created after the first toggle, so it sees the unlocking alone: one signal
    // carrying false.
    QSignalSpy toggled(&canvas, &ImageCanvas::canvasLockToggled);
    canvas.toggleCanvasLockAction();
    QCOMPARE(toggled.count(), 1);
    QCOMPARE(toggled.at(0).at(0).toBool(), false);
    for (QGraphicsItem *item : {static_cast<QGraphicsItem *>(free), static_cast<QGraphicsItem *>(lockedIn),
                                static_cast<QGraphicsItem *>(group)}) {
        QVERIFY(item->flags() & QGraphicsItem::ItemIsSelectable);
        QVERIFY(item->flags() & QGraphicsItem::ItemIsMovable);
    }
}

void tst_ImageCanvas::removalKeepsTheItemAndUnregisters()
{
    ImageCanvas canvas;
    MovableImageItem *item = picture();
    canvas.addItemToScene(item);
    // Removal takes the item out of the scene without deleting it. The pointer stays valid and
    // belongs to the caller until it is added again, which undo steps for deletions rely on.
    canvas.removeItemFromScene(item);
    QVERIFY(!item->scene());
    QVERIFY(canvas.scene()->items().isEmpty());
    canvas.addItemToScene(item); // e.g. the redo of a deletion
    QCOMPARE(item->scene(), canvas.scene());
}

void tst_ImageCanvas::removedAnimationStopsPlaying()
{
    QImage a(8, 8, QImage::Format_RGBA8888);
    a.fill(Qt::red);
    // QImage shares its data on copy; the fill detaches b, so a stays red and the two frames
    // differ.
    QImage b = a;
    b.fill(Qt::blue);
    auto *animated = new AnimatedImageItem(AnimatedImageItem::encodeFrames({a, b}, {20, 20}));
    QCOMPARE(animated->frameImages().size(), 2);
    ImageCanvas canvas;
    canvas.addItemToScene(animated);
    animated->play();
    QSignalSpy frames(animated, &AnimatedImageItem::frameChanged);
    // Waiting for a real frame change proves that the animation runs. Without it, the count of
    // zero after the removal would say nothing.
    QVERIFY(frames.wait(TestSupport::deadline(2000)));

    canvas.removeItemFromScene(animated);
    QVERIFY(!animated->isPlaying());
    // Changes seen while the item was on the canvas are forgotten, so the wait below counts only
    // those after the removal.
    frames.clear();
    QTest::qWait(100);
    QCOMPARE(frames.size(), 0);
    // A removed item no longer belongs to the scene, so the test has to delete it.
    delete animated;
}

void tst_ImageCanvas::sceneChangesRepaintTheOverlay()
{
    ImageCanvas canvas;
    canvas.resize(400, 300);
    canvas.show();
    // A window that is not exposed gets no paint events, so the counter would stay at zero
    // whatever the canvas does.
    QVERIFY(QTest::qWaitForWindowExposed(&canvas, TestSupport::deadline(5000)));
    PaintCounter counter;
    // The counter is declared after the canvas and dies before it; Qt drops a destroyed event
    // filter by itself.
    canvas.textOverlay()->installEventFilter(&counter);
    QCoreApplication::processEvents();
    // Paints caused by showing the window have been handled just above. Resetting here leaves the
    // counter to the scene change alone.
    counter.paints = 0;

    MovableImageItem *item = picture();
    canvas.addItemToScene(item);
    TRY_VERIFY(counter.paints > 0);

    counter.paints = 0;
    canvas.pushUndo(new MoveStep(item, item->pos(), QPointF(10, 10)));
    canvas.performUndo();
    TRY_VERIFY(counter.paints > 0);
    QCOMPARE(canvas.textOverlay()->size(), canvas.viewport()->size());
}

void tst_ImageCanvas::groupsRegisterTheirPictures()
{
    ImageCanvas canvas;
    // Locking first makes registration visible: a picture the canvas knows about loses its flags,
    // while one it missed would keep them.
    canvas.toggleCanvasLockAction();
    auto *group = new GroupItem(&canvas);
    auto *inner = new GroupItem(&canvas, group);
    MovableImageItem *a = picture();
    MovableImageItem *b = picture();
    a->setParentItem(group);
    b->setParentItem(inner);
    // Only the outer group is handed over. The canvas has to find the picture directly inside it
    // and also the one a level deeper, in the nested group.
    canvas.addGroupToScene(group);
    QCOMPARE(b->scene(), canvas.scene());
    QVERIFY(!(group->flags() & QGraphicsItem::ItemIsMovable));
    QVERIFY(!(a->flags() & QGraphicsItem::ItemIsSelectable));
    QVERIFY(!(b->flags() & QGraphicsItem::ItemIsMovable));

    canvas.removeGroupFromScene(group);
    QVERIFY(!group->scene());
    QVERIFY(canvas.scene()->items().isEmpty());
    delete group; // owns the pictures and the nested group
}

void tst_ImageCanvas::undoAndRedoRestoreTheExactState()
{
    ImageCanvas canvas;
    MovableImageItem *item = picture();
    canvas.addItemToScene(item);
    const QPointF start(5, 7);
    item->setPos(start);

    int redoRuns = 0;
    item->setPos(40, 80); // the live edit
    // The item already stands at (40, 80), so the redo run by the push is the skipped one: it is
    // counted, but the position stays as it is.
    canvas.pushUndo(new MoveStep(item, start, QPointF(40, 80), &redoRuns));
    QCOMPARE(redoRuns, 1);
    QCOMPARE(item->pos(), QPointF(40, 80));
    QCOMPARE(canvas.undoStack()->count(), 1);

    // The second round repeats the cycle with the skip flag long cleared, so both rounds must land
    // exactly on (5, 7) and (40, 80).
    for (int round = 0; round < 2; ++round) {
        canvas.performUndo();
        QCOMPARE(item->pos(), start);
        canvas.performRedo();
        QCOMPARE(item->pos(), QPointF(40, 80));
    }

    QSignalSpy notices(&canvas, &ImageCanvas::undoToastRequested);
    canvas.performUndo();
    // The first undo takes back the only step; this one finds nothing left and produces the single
    // notice.
    canvas.performUndo();
    QCOMPARE(notices.count(), 1);
    QCOMPARE(notices.at(0).at(0).toString(), QStringLiteral("No more undos"));
    canvas.performRedo();
    canvas.performRedo(); // nothing to redo: no notice
    QCOMPARE(notices.count(), 1);
}

void tst_ImageCanvas::lockedEditsAreDiscardedWithOneNotice()
{
    ImageCanvas canvas;
    MovableImageItem *item = picture();
    canvas.addItemToScene(item);
    canvas.toggleCanvasLockAction();
    QSignalSpy notices(&canvas, &ImageCanvas::undoToastRequested);

    // The query does two things: it tells that editing is blocked and sends the notice to the
    // user. That is why one notice is counted already, before any step is pushed.
    QVERIFY(canvas.readOnlyBlocked());
    int redoRuns = 0;
    // A refused step leaves no trace: redo() is not run, the stack and the byte total stay at
    // zero, and the item stays at the origin. The test gives the step away with the call and must
    // not use or delete it afterwards.
    canvas.pushUndo(new MoveStep(item, QPointF(), QPointF(9, 9), &redoRuns));
    QCOMPARE(redoRuns, 0);
    QCOMPARE(canvas.undoStack()->count(), 0);
    QCOMPARE(canvas.undoBudget().totalBytes(), qint64(0));
    QCOMPARE(item->pos(), QPointF());
    QCOMPARE(notices.count(), 1); // throttled: the push gave no second notice
    QCOMPARE(notices.at(0).at(0).toString(), QStringLiteral("Canvas locked — unlock it from View ▸ Lock Canvas."));

    // After a quiet period the next refusal speaks again.
    canvas.undoGate().forgetLockNotice();
    QVERIFY(canvas.readOnlyBlocked());
    QCOMPARE(notices.count(), 2);

    canvas.toggleCanvasLockAction();
    // Once unlocked, the query answers false and sends nothing, so the count stays at 2.
    QVERIFY(!canvas.readOnlyBlocked());
    QCOMPARE(notices.count(), 2);
}

void tst_ImageCanvas::undoStopsAtTheOldestKeptStep()
{
    // Three steps of 30 MiB make 90 MiB. Releasing the oldest brings the total to 60 MiB, which
    // fits in 64, so the other two keep their payloads and the first kept index is 1.
    QSettings().setValue(QStringLiteral("undo/memoryBudgetMB"), 64);
    ImageCanvas canvas;
    int ranReleased = 0;
    for (int i = 0; i < 3; ++i)
        canvas.pushUndo(new PixelStep(30 * 1024 * 1024, &ranReleased));
    // 90 MiB over 64: the oldest step gave its payload back.
    QCOMPARE(canvas.undoBudget().firstKeptIndex(), 1);

    QSignalSpy notices(&canvas, &ImageCanvas::undoToastRequested);
    canvas.performUndo();
    canvas.performUndo();
    QCOMPARE(canvas.undoStack()->index(), 1);
    // Two undos took the index from 3 to 1, the first kept index. The step below has no payload
    // left, so this third undo is refused: the index stays at 1 and a notice appears, with a
    // different text from that of an empty stack.
    canvas.performUndo();
    QCOMPARE(canvas.undoStack()->index(), 1);
    QCOMPARE(ranReleased, 0);
    QCOMPARE(notices.count(), 1);
    QCOMPARE(notices.at(0).at(0).toString(),
             QStringLiteral("No more undos. Increase undo memory for more undos if your system "
                            "supports it"));

    // Macros report once, when closed.
    canvas.undoStack()->beginMacro(QStringLiteral("Cut"));
    canvas.pushUndo(new PixelStep(1024, &ranReleased));
    canvas.pushUndo(new PixelStep(1024, &ranReleased));
    canvas.endUndoMacro();
    QCOMPARE(canvas.undoStack()->count(), 2);
    QCOMPARE(canvas.undoBudget().totalBytes(), qint64(2048));
}

void tst_ImageCanvas::lockBadgeFollowsThePreference()
{
    QSettings().setValue(QStringLiteral("ui/lockBadge"), false);
    ImageCanvas canvas;
    canvas.resize(600, 400);
    canvas.show();
    canvas.toggleCanvasLockAction();
    // isHidden() looks at the label's own state, whereas isVisible() also needs all its parents to
    // be shown. The canvas is therefore shown before the badge is checked.
    QVERIFY(canvas.chrome().lockBadgeLabel()->isHidden());
    canvas.setLockBadgeVisible(true);
    QVERIFY(canvas.chrome().lockBadgeLabel()->isVisible());
    // The badge sits 12 pixels from the top and right edges. A label 100 pixels wide would stand
    // at x = 600 - 100 - 12 = 488.
    QCOMPARE(canvas.chrome().lockBadgeLabel()->pos(), QPoint(600 - canvas.chrome().lockBadgeLabel()->width() - 12, 12));
    QVERIFY(canvas.chrome().lockBadgeLabel()->toolTip().startsWith(QStringLiteral("Canvas locked.")));
    canvas.toggleCanvasLockAction();
    QVERIFY(canvas.chrome().lockBadgeLabel()->isHidden());
}

void tst_ImageCanvas::storedViewStateIsClamped()
{
    ImageCanvas canvas;
    canvas.resize(800, 600);
    canvas.setViewState(0, 0, 2.0);
    QCOMPARE(canvas.transform().m11(), 2.0);
    // A board file can hold anything; the view must stay usable.
    canvas.setViewState(0, 0, 0.0);
    QCOMPARE(canvas.transform().m11(), ImageCanvas::minViewScale());
    canvas.setViewState(0, 0, -5.0);
    QCOMPARE(canvas.transform().m11(), ImageCanvas::minViewScale());
    canvas.setViewState(0, 0, 1e9);
    QCOMPARE(canvas.transform().m11(), ImageCanvas::maxViewScale());
    // Values that are not finite are refused as a whole instead of being clamped. The scale from
    // the call before, the maximum, stays in place; in the next call even the valid 1.0 is
    // ignored, because the position beside it is infinite.
    canvas.setViewState(0, 0, std::nan(""));
    QCOMPARE(canvas.transform().m11(), ImageCanvas::maxViewScale());
    canvas.setViewState(std::numeric_limits<double>::infinity(), 0, 1.0);
    QCOMPARE(canvas.transform().m11(), ImageCanvas::maxViewScale());
}

void tst_ImageCanvas::framingGivesTheExpectedRectangle()
{
    ImageCanvas canvas;
    canvas.resize(800, 600);
    canvas.show();
    QVERIFY(QTest::qWaitForWindowExposed(&canvas, TestSupport::deadline(5000)));
    const QTransform before = canvas.transform();
    canvas.frameViewAction(); // empty board: nothing happens
    QCOMPARE(canvas.transform(), before);

    MovableImageItem *item = picture(1000, 500);
    canvas.addItemToScene(item);
    item->setPos(300, -200);
    canvas.frameView(false);
    const QRectF visible = canvas.mapToScene(canvas.viewport()->rect()).boundingRect();
    // The frame is the item's rectangle with 5% added on each side: 50 of 1000 across and 25 of
    // 500 down. It therefore starts at (250, -225) and measures 1100 × 550.
    const QRectF expected(300 - 50, -200 - 25, 1100, 550);
    // Aspect kept: the frame fits one way exactly and the other way loosely.
    QVERIFY2(visible.contains(expected.adjusted(2, 2, -2, -2)), "framed rectangle not visible");
    // The frame is 2:1 and the viewport close to 4:3, so the width should fit while the height
    // shows more than asked. One view pixel covers about 1100 / 800 = 1.4 scene units, which is
    // why the checks allow a few units of rounding.
    QVERIFY(qAbs(visible.width() - expected.width()) < 8 || qAbs(visible.height() - expected.height()) < 8);
    QVERIFY(qAbs(visible.center().x() - expected.center().x()) < 2);
    QVERIFY(qAbs(visible.center().y() - expected.center().y()) < 2);
}

void tst_ImageCanvas::framingTheSelection()
{
    ImageCanvas canvas;
    canvas.resize(800, 600);
    canvas.show();
    QVERIFY(QTest::qWaitForWindowExposed(&canvas, TestSupport::deadline(5000)));
    MovableImageItem *big = picture(1000, 1000);
    MovableImageItem *small = picture(100, 100);
    canvas.addItemToScene(big);
    canvas.addItemToScene(small);
    small->setPos(5000, 5000);
    small->setSelected(true);
    canvas.frameViewAction();
    QRectF visible = canvas.mapToScene(canvas.viewport()->rect()).boundingRect();
    QVERIFY(visible.contains(QRectF(5000, 5000, 100, 100)));
    // The big picture covers 0 to 1000 and the selected one starts at 5000. Framing the whole
    // board would show both, so this check proves that only the selection was framed.
    QVERIFY(!visible.intersects(big->sceneBoundingRect()));

    // A selection without area frames the whole board.
    auto *flat = new MovableImageItem(QSize(0, 0), QImage::Format_RGBA8888);
    canvas.addItemToScene(flat);
    // The small picture is still selected from above. Left so, the selection would have an area
    // and the case of an empty one would not be reached.
    canvas.scene()->clearSelection();
    flat->setSelected(true);
    canvas.frameViewAction();
    visible = canvas.mapToScene(canvas.viewport()->rect()).boundingRect();
    QVERIFY(visible.contains(big->sceneBoundingRect()));
    QVERIFY(visible.contains(small->sceneBoundingRect()));
}

void tst_ImageCanvas::selectionQueries()
{
    ImageCanvas canvas;
    auto *group = new GroupItem(&canvas);
    std::vector<MovableImageItem *> members;
    for (int i = 0; i < 3; ++i) {
        members.push_back(picture());
        members.back()->setParentItem(group);
    }
    canvas.addGroupToScene(group);
    group->setSelected(true);
    // The count leaves groups out, while hasSelection() includes them, so a lone selected group
    // gives 0 and true. Code that needs to know whether something is selected cannot test the
    // count.
    QCOMPARE(canvas.selectionCount(), 0);
    QVERIFY(canvas.hasSelection());
    QVERIFY(canvas.canGroup());
    QVERIFY(canvas.canUngroup());
    QVERIFY(!canvas.canMergeItems());
    QCOMPARE(members[0]->parentItem(), static_cast<QGraphicsItem *>(group));
    QCOMPARE(canvas.sceneGroups().size(), size_t(1));

    // Pictures inside a selected group are not groupable; the group is.
    members[0]->setSelected(true);
    members[1]->setSelected(true);
    QVERIFY(canvas.canGroup());
    // With the group deselected, the two selected pictures inside it count for themselves: they
    // can be merged, and ungrouping is still offered although the group itself is not selected.
    group->setSelected(false);
    QVERIFY(canvas.canGroup()); // selected pictures inside an unselected group
    QVERIFY(canvas.canUngroup());
    QVERIFY(canvas.canMergeItems());
    QVERIFY(!canvas.canSeparateImages());

    canvas.scene()->clearSelection();
    auto *text = new MovableTextItem(QStringLiteral("note"));
    canvas.addItemToScene(text);
    text->setSelected(true);
    QVERIFY(!canvas.canSeparateImages());
    QCOMPARE(canvas.selectedImageCount(), 0);
    QCOMPARE(canvas.selectionCount(), 1);
    QVERIFY(!canvas.isStrokeSelection());
    QVERIFY(canvas.hasItems());

    QColor colour(10, 20, 30, 40);
    // The new colour and radius reach a group that already exists and is not selected at this
    // point.
    canvas.setGroupColor(colour);
    QCOMPARE(group->backgroundColor(), colour);
    canvas.setGroupCornerRadius(12);
    QCOMPARE(group->radius(), 12.0);

    QSignalSpy grey(&canvas, &ImageCanvas::greyscaleAllToggled);
    canvas.toggleGreyscaleAllAction();
    // The toggle has switched greyscale on already, so setting it to true again changes nothing
    // and sends no second signal. The marquee mode below follows the same rule.
    canvas.setGreyscaleAll(true);
    QCOMPARE(grey.count(), 1);
    QSignalSpy marquee(&canvas, &ImageCanvas::groupMarqueeModeToggled);
    canvas.setGroupMarqueeMode(true);
    canvas.setGroupMarqueeMode(true);
    QCOMPARE(marquee.count(), 1);
    QVERIFY(canvas.isGroupMarqueeMode());
    canvas.toggleGridAction();
    QVERIFY(canvas.appearance().grid.visible);
}

void tst_ImageCanvas::nextTopZValue()
{
    ImageCanvas canvas;
    QCOMPARE(canvas.nextTopZValue(), 1.0);
    MovableImageItem *low = picture();
    low->setZValue(-4);
    canvas.addItemToScene(low);
    // A lone picture at -4 does not give -3: the result does not go below 1. Above zero it is the
    // highest value plus one, as the 500001 further down shows.
    QCOMPARE(canvas.nextTopZValue(), 1.0);
    for (double z : {0.0, 3.0, 500000.0}) {
        MovableImageItem *item = picture();
        item->setZValue(z);
        canvas.addItemToScene(item);
    }
    QCOMPARE(canvas.nextTopZValue(), 500001.0);
}

void tst_ImageCanvas::hugePicturesGetTheirChainInTheBackground()
{
    ImageCanvas canvas;
    MovableImageItem *edge = picture(16384, 4);
    canvas.addItemToScene(edge);
    // Exactly 16,384 px does not qualify for a stand-in: its levels come in
    // a moment.
    QVERIFY(edge->tiers().mipChain.empty());
    QTRY_COMPARE_WITH_TIMEOUT(edge->tiers().mipChain.size(), size_t(MovableImageItem::mipChainLengthFor({16384, 4})),
                              TestSupport::deadline(30000));

    MovableImageItem *huge = picture(16385, 2);
    canvas.addItemToScene(huge);
    QVERIFY(canvas.sceneRegistry().mipBuildPool());
    QCOMPARE(huge->tiers().mipChain.size(), size_t(1));
    QCOMPARE(huge->tiers().mipChain.front().size(), QSize(2048, 1));
    QTRY_VERIFY_WITH_TIMEOUT(huge->tiers().mipChain.size() > 1, TestSupport::deadline(30000));
    QCOMPARE(huge->tiers().mipChain.front().size(), QSize(16385, 2));
}

void tst_ImageCanvas::largePicturesGetTheirLevelsInTheBackground_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("madeHereWhenAsked");
    // The limit goes by pixels, not by side length: 2048 × 2048 = 4,194,304 still gets a level on
    // demand, while one more row, 4,196,352, does not.
    QTest::newRow("2048 square") << QSize(2048, 2048) << true;
    QTest::newRow("a row more") << QSize(2048, 2049) << false;
    QTest::newRow("a photo") << QSize(4000, 3000) << false;
}

// A picture that comes to the board without levels gets them in the
// background, whatever its size; meanwhile the view shows a placeholder,
// having no stand-in to show. A picture of more pixels than a frame could
// afford to reduce never gets them here: a level asked for meanwhile is
// none. A smaller one's are made for a caller that needs one at once.
void tst_ImageCanvas::largePicturesGetTheirLevelsInTheBackground()
{
    QFETCH(QSize, size);
    QFETCH(bool, madeHereWhenAsked);
    ImageCanvas canvas;
    MovableImageItem *item = picture(size.width(), size.height());
    QThreadPool *pool = nullptr;
    {
        // The build waits until the level has been asked for.
        canvas.addItemToScene(picture(8, 8));
        pool = canvas.sceneRegistry().mipBuildPool();
        QVERIFY(pool);
        TestSupport::PoolBlock block(pool);
        canvas.addItemToScene(item);
        QVERIFY(item->tiers().levelsBuilding);
        QVERIFY(item->tiers().mipChain.empty());
        // With the build held back, a level can only come from being made here and now. The small
        // size must deliver one; the larger ones must answer with a null image.
        QCOMPARE(!item->thumbnailImage(512).isNull(), madeHereWhenAsked);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!item->tiers().mipChain.empty() && !item->tiers().levelsBuilding,
                             TestSupport::deadline(30000));
    QCOMPARE(item->tiers().mipChain.size(), size_t(MovableImageItem::mipChainLengthFor(size)));
    QCOMPARE(item->tiers().mipChain.front().size(), size);
    // Waits for the workers, so no build is still running when the canvas goes out of scope.
    pool->waitForDone();
}

// New pixels while the build of the earlier ones runs get a build of their
// own, and until it is in nothing makes their levels here; the earlier
// build's result is dropped.
void tst_ImageCanvas::replacedPixelsGetABuildOfTheirOwn()
{
    ImageCanvas canvas;
    // Both this picture (6,000,000 pixels) and its replacement (2500 × 1800 = 4,500,000) lie above
    // the limit for levels made on demand, so the null thumbnail checked below is the expected
    // answer.
    MovableImageItem *item = picture(3000, 2000);
    canvas.addItemToScene(item);
    QThreadPool *pool = canvas.sceneRegistry().mipBuildPool();
    QVERIFY(pool);
    {
        TestSupport::PoolBlock block(pool);
        QImage replaced(2500, 1800, QImage::Format_RGBA8888);
        replaced.fill(Qt::blue);
        item->setSourceImage(replaced);
        // Called after the new pixels are set, so that the canvas starts a build for them. The
        // blocked pool keeps that build from finishing before the checks.
        canvas.reloadItemPixels(item);
        QVERIFY(item->tiers().levelsBuilding);
        // The earlier build's result, should it be in, lands nowhere.
        QCoreApplication::processEvents();
        QVERIFY(item->thumbnailImage(512).isNull());
        QVERIFY(item->tiers().mipChain.empty());
    }
    QTRY_VERIFY_WITH_TIMEOUT(!item->tiers().mipChain.empty(), TestSupport::deadline(30000));
    QCOMPARE(item->tiers().mipChain.front().size(), QSize(2500, 1800));
    // The last level is the smallest one. A uniform fill survives reduction, so blue here proves
    // that the levels come from the new pixels and not from the red ones.
    QCOMPARE(item->tiers().mipChain.back().pixelColor(0, 0), QColor(Qt::blue));
}

void tst_ImageCanvas::removedItemNeverGetsAStaleChain()
{
    ImageCanvas canvas;
    MovableImageItem *huge = picture(16385, 2);
    canvas.addItemToScene(huge);
    QVERIFY(canvas.sceneRegistry().mipBuildPool());
    // Undo of the import while the build runs: the item leaves and dies.
    canvas.removeItemFromScene(huge);
    // The item dies while a worker may still be building its levels, so the completion has to cope
    // with a receiver that no longer exists.
    delete huge;
    // A new picture, perhaps at the same address and with the same content
    // version, must not receive the old chain.
    MovableImageItem *next = picture(300, 200);
    canvas.addItemToScene(next);
    canvas.sceneRegistry().mipBuildPool()->waitForDone();
    QTest::qWait(50); // let the queued completion run
    QCoreApplication::processEvents();
    // The new picture's own build may or may not have landed by now, so both an empty chain and
    // one of its own size are right. A first level of any other size would be the deleted
    // picture's.
    QVERIFY(next->tiers().mipChain.empty() || next->tiers().mipChain.front().size() == QSize(300, 200));

    // Pixels replaced while a build runs: the old result is dropped, the
    // newer build's result is installed.
    MovableImageItem *edited = picture(16385, 2);
    canvas.addItemToScene(edited);
    // The size differs from the first 16385 × 2, so the first level shows which of the two builds
    // was installed.
    QImage cropped(16390, 3, QImage::Format_RGBA8888);
    cropped.fill(Qt::blue);
    edited->setSourceImage(cropped);
    canvas.reloadItemPixels(edited);
    canvas.sceneRegistry().mipBuildPool()->waitForDone();
    QTRY_VERIFY_WITH_TIMEOUT(edited->tiers().mipChain.size() > 1, TestSupport::deadline(30000));
    QCOMPARE(edited->tiers().mipChain.front().size(), QSize(16390, 3));
}

void tst_ImageCanvas::clearingLeavesNothingBehind()
{
    ImageCanvas canvas;
    auto *outer = new GroupItem(&canvas);
    auto *inner = new GroupItem(&canvas, outer);
    MovableImageItem *inOuter = picture();
    MovableImageItem *inInner = picture();
    inOuter->setParentItem(outer);
    inInner->setParentItem(inner);
    canvas.addGroupToScene(outer);

    MovableImageItem *titled = picture();
    canvas.addItemToScene(titled);
    auto *title = new MovableTextItem(QStringLiteral("title"));
    canvas.addItemToScene(title);
    // The text is tied to the picture as its title, so clearing has to deal with two items that
    // are linked, and with groups nested in each other.
    title->setTitleParent(titled);

    MovableImageItem *huge = picture(16385, 2); // build still running
    canvas.addItemToScene(huge);
    canvas.pushUndo(new MoveStep(titled, QPointF(), QPointF(1, 1)));
    // QPointer turns null when the object is destroyed. An empty scene alone would not tell
    // deleted items from ones merely taken out.
    QPointer<QGraphicsObject> outerGuard(outer);

    const QTransform view = canvas.transform();
    canvas.toggleCanvasLockAction(); // the lock survives clearing
    canvas.clearCanvas();
    QVERIFY(canvas.scene()->items().isEmpty());
    QVERIFY(outerGuard.isNull());
    QCOMPARE(canvas.undoStack()->count(), 0);
    QCOMPARE(canvas.undoBudget().totalBytes(), qint64(0));
    QCOMPARE(canvas.undoBudget().firstKeptIndex(), 0);
    QCOMPARE(canvas.undoBudget().statusKind(), 0);
    QVERIFY(!canvas.hasItems());
    QVERIFY(canvas.isCanvasLocked());
    QCOMPARE(canvas.transform(), view);

    // The running build finds nothing to land in.
    canvas.sceneRegistry().mipBuildPool()->waitForDone();
    QTest::qWait(50);
    QCoreApplication::processEvents();
    QVERIFY(canvas.scene()->items().isEmpty());
}

void tst_ImageCanvas::hudAndToolHint()
{
    ImageCanvas canvas;
    // The window hands the canvas its counts pill; here the test does.
    auto *info = new InfoHud(&canvas, canvas.viewport());
    canvas.chrome().setInfoHud(info);
    canvas.resize(800, 600);
    canvas.show();
    canvas.setHudVisible(true);
    QVERIFY(canvas.isHudVisible());
    const QStringList lines = canvas.chrome().hudLabel()->text().split(QLatin1Char('\n'));
    QVERIFY(canvas.rhiViewport());
    QVERIFY(lines.size() >= 4); // a low-memory line follows while the source cache is active
    QVERIFY(lines.at(0).startsWith(QStringLiteral("0.0 FPS | 0 items | Zoom: 1.000x")));
    QVERIFY(lines.at(1).startsWith(QStringLiteral("RHI: ")));
    // The cap of 100 is the default step limit, as init() has left no stored one.
    QVERIFY(lines.at(3).startsWith(QStringLiteral("Undo: 0 avail / 0 used / 100 cap")));

    canvas.setInfoHudVisible(true);
    MovableImageItem *item = picture();
    canvas.addItemToScene(item);
    item->setSelected(true);
    // Refreshes the pill directly, so that the text can be compared without waiting for events.
    canvas.chrome().updateInfoHud();
    QVERIFY(canvas.isInfoHudVisible());
    QCOMPARE(info->text(), QStringLiteral("Selected 1 / 1 items in scene"));
    QCOMPARE(info->pos(), QPoint(8, 8));

    canvas.showToolHint(QStringLiteral("stays"), 0);
    // A duration of 0 means no time limit, so the hint has to be visible still after the wait. The
    // later call with 40 replaces it and lets it disappear on its own.
    QTest::qWait(30);
    QVERIFY(canvas.chrome().toolHintLabel()->isVisible());
    QCOMPARE(canvas.chrome().toolHintLabel()->y(), 20);
    // Centred across the canvas in whole pixels: a hint 101 pixels wide would stand at (800 - 101)
    // / 2 = 349.
    QCOMPARE(canvas.chrome().toolHintLabel()->x(), (800 - canvas.chrome().toolHintLabel()->width()) / 2);
    canvas.showToolHint(QStringLiteral("goes"), 40);
    TRY_VERIFY(canvas.chrome().toolHintLabel()->isHidden());
}

// Pictures still arriving from a board load are not idle: the source cache's
// sweep leaves every picture alone until the load has ended.
void tst_ImageCanvas::sweepWaitsForARunningLoad()
{
    QSettings().setValue(QStringLiteral("memory/level"), 0);
    ImageCanvas canvas;
    SourceCache *cache = canvas.sourceCache();
    // The setting was stored just before, so the cache is told to read it again; the rest of the
    // test means nothing unless the cache is active.
    cache->reloadSettings();
    QVERIFY(cache->isActive());
    QImage pixels(1200, 800, QImage::Format_RGBA8888);
    pixels.fill(Qt::darkCyan);
    QByteArray png;
    QBuffer buffer(&png);
    QVERIFY(buffer.open(QIODevice::WriteOnly) && pixels.save(&buffer, "PNG"));
    auto *item = new MovableImageItem(pixels);
    item->setCachedImageData(png, QStringLiteral("png"));
    // The levels are made before the picture goes in, so no background build is needed for it and
    // the jobs counted below are the cache's own.
    item->buildMipChain();
    canvas.addItemToScene(item);
    item->setSelected(false);
    item->lastUseMs = 1;
    // The last use is set to 1 and the clock moved past the idle threshold, which spares the test
    // a real wait.
    SourceCache::advanceClockForTesting(SourceCache::coldAfterMs() + 1);
    // Shows that the picture qualifies for the sweep by itself. When the next sweep leaves it
    // alone, the running load is the reason.
    QVERIFY(cache->eligible(item, SourceCache::nowMs()));

    auto *session = new TvxLoadSession(TvxFormat::LoadTarget{}, &canvas);
    canvas.setActiveLoadSession(session);
    QCOMPARE(canvas.activeLoadSession(), session);
    cache->sweep();
    QCOMPARE(cache->runningJobs() + cache->queuedVerifications(), 0);

    // Deleting the session is enough to end the load: the canvas then reports none, without being
    // told separately.
    delete session; // the load has ended
    QVERIFY(!canvas.activeLoadSession());
    cache->sweep();
    // The sum is compared, since the work for the one picture may be either running or queued at
    // this moment.
    QCOMPARE(cache->runningJobs() + cache->queuedVerifications(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(cache->runningJobs(), 0, TestSupport::deadline(10000));
    // One sweep starts the work and a later one completes it: the picture is checked for being
    // cold only after the job has ended and this second sweep has run.
    cache->sweep();
    QVERIFY(item->tiers().cold);
}

// The window's checkable rows read these switches back; each must follow
// its toggle both ways.
void tst_ImageCanvas::switchesReadBackAsToggled_data()
{
    // The number is an index into the two arrays in the test. A new row needs a reader and a
    // toggle at the same position in both.
    QTest::addColumn<int>("which");
    QTest::newRow("grid") << 0;
    QTest::newRow("smart guides") << 1;
    QTest::newRow("greyscale") << 2;
}

void tst_ImageCanvas::switchesReadBackAsToggled()
{
    QFETCH(int, which);
    ImageCanvas canvas;
    const std::function<bool()> read[] = {[&] { return canvas.isGridVisible(); },
                                          [&] { return canvas.smartGuidesEnabled(); },
                                          [&] { return canvas.isGreyscaleAll(); }};
    const std::function<void()> toggle[] = {[&] { canvas.toggleGridAction(); },
                                            [&] { canvas.toggleSmartGuidesAction(); },
                                            [&] { canvas.toggleGreyscaleAllAction(); }};
    // The starting state is read and not assumed, so the test holds whatever the default of a
    // switch is.
    const bool before = read[which]();
    toggle[which]();
    QCOMPARE(read[which](), !before);
    toggle[which]();
    QCOMPARE(read[which](), before);
    QCOMPARE(canvas.isGridVisible(), canvas.appearance().grid.visible);
}

// A load's progress display learns when the wait for the first frame starts
// and ends, also when there is nothing to wait for.
void tst_ImageCanvas::firstFrameWaitReportsBothEnds()
{
    ImageCanvas canvas;
    QList<QList<int>> reports;
    canvas.waitForFirstReadyFrame(
        [&](LoadPhase phase, int done, int total) { reports.append({int(phase), done, total}); }, 1000);
    // The board is empty, so there is no frame to wait for, yet both ends are reported: 0 of 1 at
    // the start and 1 of 1 at the end, under the same phase. A display that opens on the first
    // report can thus count on the second to close.
    QCOMPARE(reports, (QList<QList<int>>{{2, 0, 1}, {2, 1, 1}}));
    canvas.waitForFirstReadyFrame({}, 1000); // an empty callback is allowed
}

// The Tools rows enter their mode on a selected picture and leave it on the
// second press.
void tst_ImageCanvas::modeTogglesEnterAndLeave_data()
{
    QTest::addColumn<bool>("eraser");
    QTest::addColumn<int>("mode");
    QTest::newRow("eraser") << true << int(ImageCanvas::Erase);
    QTest::newRow("colour sampler") << false << int(ImageCanvas::Eyedropper);
}

void tst_ImageCanvas::modeTogglesEnterAndLeave()
{
    QFETCH(bool, eraser);
    QFETCH(int, mode);
    ImageCanvas canvas;
    canvas.resize(400, 300);
    canvas.show();
    QVERIFY(QTest::qWaitForWindowExposed(&canvas, TestSupport::deadline(5000)));
    MovableImageItem *item = picture();
    canvas.addItemToScene(item);
    // The modes are entered on a selected picture, so the selection has to be made before the
    // first toggle.
    item->setSelected(true);
    const auto toggle = [&] { eraser ? canvas.toggleEraseMode() : canvas.toggleEyedropperMode(); };
    toggle();
    QCOMPARE(canvas.interactionMode(), mode);
    toggle();
    // The second press must lead back to no mode at all, not to the other tool.
    QCOMPARE(canvas.interactionMode(), int(ImageCanvas::None));
}

TAVOLIX_TEST_MAIN(tst_ImageCanvas)
#include "tst_imagecanvas.moc"
