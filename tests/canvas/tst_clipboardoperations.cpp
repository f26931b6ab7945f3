// Copy, paste, cut, duplicate and delete on a board: where the new items go,
// what one step records and what undo restores, titles and groups included.
#include "common/boardfixtures.h"
#include "common/deadline.h"
#include "common/testmain.h"

#include "annotate/annotationitem.h"
#include "annotate/drawitem.h"
#include "board/progressoverlay.h"
#include "board/tvxformat.h"
#include "board/tvxloadsession.h"
#include "canvas/clipboardoperations.h"
#include "canvas/imagecanvas.h"
#include "canvas/sceneregistry.h"
#include "canvas/undogate.h"
#include "common/imagefixtures.h"
#include "edit/selectionorder.h"
#include "imaging/mipchain.h"
#include "imaging/sourcecache.h"
#include "items/groupitem.h"
#include "items/movableimageitem.h"
#include "text/movabletextitem.h"
#include "text/tableitem.h"
#include "transfer/clipboardservice.h"
#include "transfer/tvxfragment.h"
#include "transfer/webdownloads.h"

#include <QBuffer>
#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QClipboard>
#include <QFile>
#include <QGraphicsScene>
#include <QMimeData>
#include <QPointer>
#include <QSet>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>
#include <QUndoStack>

#include <functional>
#include <optional>

namespace {

using Fixtures::groupOf;
using Fixtures::picture;
using Fixtures::titleOf;

// QGraphicsScene::items() also lists children, so pictures inside groups and titles are counted
// here. Group containers fail the cast and are skipped; groupCount() counts those.
std::vector<MovableImageItem *> boardItems(const QGraphicsScene *scene)
{
    std::vector<MovableImageItem *> out;
    for (QGraphicsItem *item : scene->items()) {
        if (auto *board = dynamic_cast<MovableImageItem *>(item))
            out.push_back(board);
    }
    return out;
}

// Nested groups count too: a group holding another group adds two.
int groupCount(const QGraphicsScene *scene)
{
    int n = 0;
    for (QGraphicsItem *item : scene->items())
        n += dynamic_cast<GroupItem *>(item) ? 1 : 0;
    return n;
}

// Scene coordinates are used so that items with different parents can be united. With nothing
// selected the result is a null rectangle, and uniting with a null rectangle gives the other one
// back, so the first item needs no special case.
QRectF selectionBounds(const QGraphicsScene *scene)
{
    QRectF bounds;
    for (QGraphicsItem *item : scene->selectedItems())
        bounds = bounds.united(item->sceneBoundingRect());
    return bounds;
}

// Copied items pasted without their in-memory copies (another window's, or
// this process's own once its board was cleared) are decoded on a worker:
// the paste has ended once nothing of it runs any more.
bool pasteEnded(ImageCanvas &board)
{
    // Returns at once when no download is running, so callers may also use it after a paste that
    // finished synchronously. False means the deadline passed first, which is why callers wrap it
    // in QVERIFY.
    return QTest::qWaitFor([&board] { return board.webDownloads().runningCount() == 0; }, TestSupport::deadline(20000));
}

// The tolerance is absolute. Positions that went through group transforms and centring pick up
// rounding errors, and a relative comparison would be too strict for coordinates close to zero.
bool near(QPointF a, QPointF b)
{
    return std::abs(a.x() - b.x()) < 1e-6 && std::abs(a.y() - b.y()) < 1e-6;
}

// Builds a tiny fragment whose picture list is empty, so rows made with it differ just in the
// program name and version. The version is a QCborValue, so a caller decides its CBOR type as well
// as its value.
QByteArray fragmentWith(const char *app, const QCborValue &version)
{
    QCborMap map;
    map.insert(QStringLiteral("v"), version);
    map.insert(QStringLiteral("app"), QLatin1String(app));
    map.insert(QStringLiteral("images"), QCborArray{});
    return map.toCborValue().toCbor();
}

} // namespace

// Qt Test runs init() and cleanup() around each test function and each row of its _data function,
// so a test starts with a new board and an empty undo history. The clipboard service and the
// system clipboard are shared by the whole process and survive from one test to the next.
class tst_ClipboardOperations final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void copyThenPasteTwice();
    void pasteFromFragmentKeepsGroups();
    void refusedFragmentAddsNothing_data();
    void refusedFragmentAddsNothing();
    void pasteOntoNegativeBoard();
    void pasteOfNothingRecordsNothing();
    void duplicateSitsBetweenSourceAndNext();
    void duplicateOfEqualZGetsDistinctValues();
    void duplicateWithTitleAndGroup();
    void groupedTitleIsClonedOnce_data();
    void groupedTitleIsClonedOnce();
    void cloneOfMemberOfUnselectedGroupLandsOnSource();
    void cutIsOneStep();
    void deleteAndUndoRestoreTitlesAndInnermostGroup_data();
    void deleteAndUndoRestoreTitlesAndInnermostGroup();
    void lockedBoardTakesNothing();
    void manyItemsAreSelectedInOneChange_data();
    void manyItemsAreSelectedInOneChange();
    void lostPicturesOfFragmentAreSaid_data();
    void lostPicturesOfFragmentAreSaid();
    void pastedPicturesGetLevelsOffTheGuiThread_data();
    void pastedPicturesGetLevelsOffTheGuiThread();
    void copyWhileOpeningCarriesStoredPictures_data();
    void copyWhileOpeningCarriesStoredPictures();
    void copyWaitingForTheFileIsGivenUpWithEscape();
    void cutWhileOpeningAndUndoneKeepsTheStoredBytes();

private:
    // Made in init() and deleted in cleanup(). scene() and undo() read through it, so they are
    // valid just between those two calls.
    ImageCanvas *canvas = nullptr;
    QGraphicsScene *scene() const { return canvas->scene(); }
    QUndoStack *undo() const { return canvas->undoStack(); }
};

// The application name has to be set before QSettings() is constructed, because the default
// constructor derives its storage from it. Clearing then removes values left by an earlier run,
// without which a stale setting could change how the boards behave.
void tst_ClipboardOperations::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("Tavolix-tst_clipboardoperations"));
    QSettings().clear();
}

// The tests compare undo()->count() and item totals with absolute numbers, which holds because
// each run gets a board of its own.
void tst_ClipboardOperations::init()
{
    canvas = new ImageCanvas;
}

void tst_ClipboardOperations::cleanup()
{
    // Let pending publications finish before the next test's copy.
    QTRY_COMPARE_WITH_TIMEOUT(ClipboardService::instance()->pendingPublications(), 0, TestSupport::deadline(20000));
    // The service outlives the board. Copies left in it would make the next test paste from memory
    // where it expects the clipboard's bytes, and the checks that hasPrototypes() is false would
    // fail.
    ClipboardService::instance()->clearPrototypes();
    delete canvas;
    canvas = nullptr;
}

// Pastes the same copy at two points and checks both results against the originals, then checks
// that the uuids are distinct and that one undo removes one whole paste.
void tst_ClipboardOperations::copyThenPasteTwice()
{
    // A group holding a picture and a nested group, a title on the group, and
    // a loose picture with its own title.
    MovableImageItem *a = picture(canvas, {0, 0});
    MovableImageItem *b = picture(canvas, {100, 0});
    MovableImageItem *c = picture(canvas, {100, 100});
    GroupItem *inner = groupOf(canvas, {b, c});
    // The extents are widened by 30 on each side, so they no longer follow from the members alone.
    // A paste that recomputed them from the members would fail the comparison of
    // nested->extentsRect() below.
    inner->setExtents(inner->extentsRect().adjusted(-30, -30, 30, 30));
    GroupItem *outer = groupOf(canvas, {a, inner});
    outer->setBgColor(QColor(10, 20, 30, 40));
    outer->setCornerRadius(12);
    titleOf(canvas, outer, {0, -40});
    MovableImageItem *loose = picture(canvas, {400, 0});
    MovableTextItem *looseTitle = titleOf(canvas, loose, {400, 50});
    outer->setSelected(true);
    loose->setSelected(true);

    // Measured before the copy, because each paste moves the selection to the new items and
    // selectionBounds() would then describe those.
    const QRectF copied = selectionBounds(scene());
    QSet<QUuid> uuids;
    for (MovableImageItem *item : boardItems(scene()))
        uuids.insert(item->uuid);
    // Six board items (a, b, c, the group's title, the loose picture and its title) and two
    // groups. Each paste must add the same numbers again.
    const int before = int(boardItems(scene()).size());
    const int groupsBefore = groupCount(scene());
    ClipboardOperations::copySelected(*canvas);

    for (const QPointF at : {QPointF(1000, 1000), QPointF(-500, 300)}) {
        ClipboardOperations::pasteAt(*canvas, at);
        // The three are the outer group, the loose picture and its title, the same three found
        // selected below. What lies inside the group is not counted, although six board items and
        // two groups arrive.
        QCOMPARE(undo()->text(undo()->count() - 1), QStringLiteral("Paste 3 item(s)"));
        // The copied selection's layout, centred at the paste point.
        const QRectF pasted = selectionBounds(scene());
        QVERIFY(near(QPointF(pasted.width(), pasted.height()), QPointF(copied.width(), copied.height())));
        QVERIFY(near(pasted.center(), at));
        std::vector<GroupItem *> groups;
        std::vector<MovableImageItem *> items;
        // The order of selectedItems() is unspecified, so the entries are sorted by type first.
        // Later code tells the picture from its title with isTextItem() instead of relying on an
        // index.
        for (QGraphicsItem *item : scene()->selectedItems()) {
            if (auto *group = dynamic_cast<GroupItem *>(item))
                groups.push_back(group);
            else
                items.push_back(dynamic_cast<MovableImageItem *>(item));
        }
        QCOMPARE(groups.size(), size_t(1));
        QCOMPARE(items.size(), size_t(2)); // the loose picture and its title
        GroupItem *group = groups.front();
        QCOMPARE(group->backgroundColor(), QColor(10, 20, 30, 40));
        QCOMPARE(group->radius(), 12.0);
        QCOMPARE(group->titles().size(), size_t(1));
        // The nested group keeps its own extents.
        GroupItem *nested = nullptr;
        // Keeps the first child that is a group. Pictures and other children give a null cast and
        // leave the search going.
        for (QGraphicsItem *child : group->childItems())
            nested = nested ? nested : dynamic_cast<GroupItem *>(child);
        QVERIFY(nested);
        QCOMPARE(nested->extentsRect(), inner->extentsRect());
        // The loose picture's title follows it at the same offset.
        MovableImageItem *pastedLoose = items[0]->isTextItem() ? items[1] : items[0];
        QCOMPARE(pastedLoose->titleItems.size(), size_t(1));
        // Both the stored offset and the real distance in the scene are compared, since a title
        // could carry the right offset and still have been placed wrongly.
        QCOMPARE(pastedLoose->titleItems[0]->titleOffset(), looseTitle->titleOffset());
        QVERIFY(near(pastedLoose->titleItems[0]->scenePos() - pastedLoose->scenePos(),
                     looseTitle->scenePos() - loose->scenePos()));
    }
    // Fresh uuids for every pasted item, each time.
    const std::vector<MovableImageItem *> all = boardItems(scene());
    // With six items before, two pastes make 18, and the two groups become 6.
    QCOMPARE(int(all.size()), before * 3);
    QCOMPARE(groupCount(scene()), groupsBefore * 3);
    for (MovableImageItem *item : all)
        uuids.insert(item->uuid);
    // The set holds the originals' uuids from before the copy plus those of all items now on the
    // board. A uuid used twice would collapse into one entry and leave the set smaller than 18.
    QCOMPARE(uuids.size(), qsizetype(all.size()));

    // Undo takes the second paste away whole.
    undo()->undo();
    QCOMPARE(int(boardItems(scene()).size()), before * 2);
    undo()->redo();
    QCOMPARE(int(boardItems(scene()).size()), before * 3);
}

// Takes the route through the system clipboard: the copy is published, the in-memory copies are
// dropped, and the paste has to rebuild the group from the encoded fragment alone.
void tst_ClipboardOperations::pasteFromFragmentKeepsGroups()
{
    MovableImageItem *a = picture(canvas, {0, 0});
    MovableImageItem *b = picture(canvas, {200, 0});
    GroupItem *group = groupOf(canvas, {a, b});
    group->setExtents(group->extentsRect().adjusted(-50, -50, 50, 50));
    group->setSelected(true);
    ClipboardOperations::copySelected(*canvas);
    // Publishing runs after copySelected() has returned. Without this wait the clipboard might not
    // hold the fragment yet when the in-memory copies are cleared.
    QTRY_COMPARE_WITH_TIMEOUT(ClipboardService::instance()->pendingPublications(), 0, TestSupport::deadline(20000));
    // What another window sees: no prototypes, only the system clipboard.
    ClipboardService::instance()->clearPrototypes();
    QVERIFY(QGuiApplication::clipboard()->mimeData()->hasFormat(QLatin1String(TvxFragment::kMimeType)));

    ClipboardOperations::pasteAt(*canvas, {5000, 5000});
    QVERIFY(pasteEnded(*canvas));
    QCOMPARE(groupCount(scene()), 2);
    // One selected item means the group alone is selected, not the two pictures inside it.
    const QList<QGraphicsItem *> selected = scene()->selectedItems();
    QCOMPARE(selected.size(), 1);
    auto *pasted = dynamic_cast<GroupItem *>(selected.first());
    QVERIFY(pasted);
    QCOMPARE(pasted->extentsRect(), group->extentsRect());
    QCOMPARE(pasted->items().size(), size_t(2));
    QVERIFY(near(pasted->sceneBoundingRect().center(), QPointF(5000, 5000)));
    QVERIFY(pasted->uuid != group->uuid);
    QVERIFY(pasted->items()[0]->uuid != a->uuid && pasted->items()[0]->uuid != b->uuid);
}

// Four kinds of bytes that must be turned down: a foreign program name, another version, data that
// breaks off early, and a length that the data cannot fulfil.
void tst_ClipboardOperations::refusedFragmentAddsNothing_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("another program") << fragmentWith("Other", QCborValue(2));
    QTest::newRow("older version") << fragmentWith("Tavolix", QCborValue(1));
    const QByteArray valid = fragmentWith("Tavolix", QCborValue(2));
    // The name and version match what this program writes, so the missing tail is what has to make
    // the decoder give up.
    QTest::newRow("truncated") << valid.left(valid.size() - 3);
    QByteArray huge;
    huge.append(char(0xa1));
    huge.append(QCborValue(QStringLiteral("images")).toCbor());
    huge.append(char(0x5a)); // a byte string of 2 GiB
    huge.append(QByteArray("\x80\x00\x00\x00", 4));
    // Just 100 bytes follow the announced length. A decoder that reserved memory by the
    // announcement before looking at the remaining input would ask for 2 GiB here.
    huge.append(QByteArray(100, 'x'));
    QTest::newRow("announcing 2 GiB") << huge;
}

void tst_ClipboardOperations::refusedFragmentAddsNothing()
{
    QFETCH(QByteArray, bytes);
    // One picture is on the board beforehand, so the final count of 1 shows both that nothing was
    // added and that nothing was lost.
    picture(canvas, {0, 0});
    auto *mime = new QMimeData;
    mime->setData(QLatin1String(TvxFragment::kMimeType), bytes);
    // The clipboard takes ownership of the mime object, so the test does not delete it.
    QGuiApplication::clipboard()->setMimeData(mime);
    // With in-memory copies present the paste could succeed without reading these bytes, and the
    // row would prove nothing.
    QVERIFY(!ClipboardService::instance()->hasPrototypes());
    QSignalSpy notices(canvas, &ImageCanvas::undoToastRequested);
    ClipboardOperations::pasteAt(*canvas, {10, 10});
    QVERIFY(pasteEnded(*canvas));
    QCOMPARE(boardItems(scene()).size(), size_t(1));
    QCOMPARE(undo()->count(), 0);
    // The refusal is told exactly once: neither silently dropped nor reported by more than one
    // stage of the paste.
    QCOMPARE(notices.count(), 1);
}

// The highest z on this board is -2, yet the pasted items get 1 and 2. Counting up from the
// highest value would give -1 and 0, so new items start above zero even when the whole board lies
// below it.
void tst_ClipboardOperations::pasteOntoNegativeBoard()
{
    picture(canvas, {0, 0}, {50, 40}, -5.0);
    picture(canvas, {60, 0}, {50, 40}, -2.0);
    MovableImageItem *a = picture(canvas, {0, 100});
    MovableImageItem *b = picture(canvas, {100, 100});
    a->setZValue(-20);
    b->setZValue(-10);
    a->setSelected(true);
    b->setSelected(true);
    ClipboardOperations::copySelected(*canvas);
    ClipboardOperations::pasteAt(*canvas, {0, 0});
    QList<double> zs;
    for (QGraphicsItem *item : scene()->selectedItems())
        zs.append(item->zValue());
    // selectedItems() has no fixed order, so the values are sorted. This checks which values were
    // handed out, not which copy received which.
    std::sort(zs.begin(), zs.end());
    QCOMPARE(zs, (QList<double>{1.0, 2.0}));
}

void tst_ClipboardOperations::pasteOfNothingRecordsNothing()
{
    // An empty result must be refused by commitPaste() itself. Otherwise a step that changes
    // nothing would land in the history and undo would appear to do nothing.
    QVERIFY(!canvas->commitPaste(TvxFragment::Pasted{}));
    QCOMPARE(undo()->count(), 0);
    // A clipboard with nothing any paste takes (blank text) pastes nothing.
    QGuiApplication::clipboard()->setText(QStringLiteral("  \n  "));
    ClipboardOperations::pasteAt(*canvas, {0, 0});
    QCOMPARE(undo()->count(), 0);
    QVERIFY(boardItems(scene()).empty());
}

// A duplicate lies exactly on its source and just above it: with the source at z 0 and the next
// item at z 1, the clone's z must fall strictly between them, so it does not cover the neighbour.
void tst_ClipboardOperations::duplicateSitsBetweenSourceAndNext()
{
    MovableImageItem *a = picture(canvas, {0, 0}, {50, 40}, 0.0);
    picture(canvas, {10, 10}, {50, 40}, 1.0);
    a->setSelected(true);
    ClipboardOperations::duplicateSelected(*canvas);
    QCOMPARE(undo()->count(), 1);
    QCOMPARE(undo()->text(0), QStringLiteral("Duplicate 1 item(s)"));
    const QList<QGraphicsItem *> selected = scene()->selectedItems();
    QCOMPARE(selected.size(), 1);
    auto *clone = dynamic_cast<MovableImageItem *>(selected.first());
    QVERIFY(clone && clone != a);
    QCOMPARE(clone->pos(), a->pos());
    QVERIFY(clone->zValue() > 0.0 && clone->zValue() < 1.0);
    QVERIFY(clone->uuid != a->uuid);
    undo()->undo();
    // The clone is off the board but still alive, since the undo step keeps it. That is why this
    // pointer may be used here and again after the redo, which brings back the same object and
    // selects it.
    QVERIFY(!clone->scene());
    QCOMPARE(boardItems(scene()).size(), size_t(2));
    undo()->redo();
    QVERIFY(clone->scene() && clone->isSelected());
}

// Two sources share z 3 and the next item is at 4, so both clones have to fit between 3 and 4 with
// values of their own. Equal values would leave their stacking undefined by z.
void tst_ClipboardOperations::duplicateOfEqualZGetsDistinctValues()
{
    MovableImageItem *a = picture(canvas, {0, 0}, {50, 40}, 3.0);
    MovableImageItem *b = picture(canvas, {100, 0}, {50, 40}, 3.0);
    picture(canvas, {200, 0}, {50, 40}, 4.0);
    a->setSelected(true);
    b->setSelected(true);
    ClipboardOperations::duplicateSelected(*canvas);
    QList<double> zs;
    for (QGraphicsItem *item : scene()->selectedItems())
        zs.append(item->zValue());
    std::sort(zs.begin(), zs.end());
    QCOMPARE(zs.size(), 2);
    QVERIFY(zs[0] > 3.0 && zs[0] < zs[1] && zs[1] < 4.0);
}

void tst_ClipboardOperations::duplicateWithTitleAndGroup()
{
    MovableImageItem *a = picture(canvas, {0, 0});
    MovableImageItem *member = picture(canvas, {200, 0});
    // This title belongs to the member but is not passed to groupOf(). The clone of the group has
    // to find it through the member's titleItems.
    MovableTextItem *memberTitle = titleOf(canvas, member, {200, 60});
    GroupItem *group = groupOf(canvas, {member});
    MovableTextItem *title = titleOf(canvas, a, {0, 50});
    a->setSelected(true);
    group->setSelected(true);
    member->setSelected(true); // inside a selected group: cloned with it, once
    ClipboardOperations::duplicateSelected(*canvas);
    QCOMPARE(undo()->count(), 1);
    QCOMPARE(groupCount(scene()), 2);
    // a, its title, the member, its title: each once more.
    QCOMPARE(boardItems(scene()).size(), size_t(8));
    MovableImageItem *aClone = nullptr;
    GroupItem *groupClone = nullptr;
    for (QGraphicsItem *item : scene()->selectedItems()) {
        if (auto *g = dynamic_cast<GroupItem *>(item))
            groupClone = g;
        else if (auto *board = dynamic_cast<MovableImageItem *>(item); board && !board->isTextItem())
            aClone = board;
    }
    QVERIFY(aClone && groupClone && groupClone != group);
    QCOMPARE(aClone->titleItems.size(), size_t(1));
    QCOMPARE(aClone->titleItems[0]->titleOffset(), title->titleOffset());
    MovableImageItem *memberClone = groupClone->items().at(0);
    QCOMPARE(memberClone->titleItems.size(), size_t(1));
    // Duplicating moves nothing, so the cloned title must stand at the same scene position as the
    // original, although its picture now sits in a different group.
    QVERIFY(near(memberClone->titleItems[0]->scenePos(), memberTitle->scenePos()));

    undo()->undo();
    QCOMPARE(boardItems(scene()).size(), size_t(4));
    QCOMPARE(groupCount(scene()), 1);
    // The sources' title lists must still hold one entry. A clone attached to the source instead
    // of to the cloned picture would show up here as a second one.
    QVERIFY(a->titleItems.size() == 1 && member->titleItems.size() == 1);
    undo()->redo();
    QCOMPARE(boardItems(scene()).size(), size_t(8));
    // The clone pointers from before the undo are used again, so the redo must bring back the same
    // objects with their titles attached.
    QCOMPARE(memberClone->titleItems.size(), size_t(1));
    QCOMPARE(aClone->titleItems.size(), size_t(1));
}

void tst_ClipboardOperations::groupedTitleIsClonedOnce_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("duplicate") << "duplicate";
    QTest::newRow("paste in the same window") << "paste";
    QTest::newRow("paste from the fragment") << "fragment";
}

void tst_ClipboardOperations::groupedTitleIsClonedOnce()
{
    // Grouping a titled picture takes its title into the group as well.
    QFETCH(QString, how);
    MovableImageItem *a = picture(canvas, {0, 0});
    MovableTextItem *title = titleOf(canvas, a, {0, 50}, QStringLiteral("caption"));
    // The title can now be reached in two ways, as a member of the group and through the picture's
    // titleItems. Code that follows both without noticing would clone it twice and leave seven
    // items on the board instead of six.
    GroupItem *group = groupOf(canvas, {a, title, picture(canvas, {100, 0})});
    group->setSelected(true);
    const QPointF shift = how == QLatin1String("duplicate") ? QPointF() : QPointF(500, 400);
    if (how == QLatin1String("duplicate")) {
        ClipboardOperations::duplicateSelected(*canvas);
    } else {
        ClipboardOperations::copySelected(*canvas);
        if (how == QLatin1String("fragment")) {
            QTRY_COMPARE_WITH_TIMEOUT(ClipboardService::instance()->pendingPublications(), 0,
                                      TestSupport::deadline(20000));
            ClipboardService::instance()->clearPrototypes();
        }
        // A paste is centred on the given point, so pasting at the group's own centre plus the
        // shift moves all of it by exactly (500, 400), whatever the group's size. A duplicate
        // stays in place, hence the zero shift above.
        ClipboardOperations::pasteAt(*canvas, group->sceneBoundingRect().center() + shift);
        QVERIFY(pasteEnded(*canvas));
    }
    QCOMPARE(undo()->count(), 1);
    QCOMPARE(boardItems(scene()).size(), size_t(6));
    const QList<QGraphicsItem *> selected = scene()->selectedItems();
    QCOMPARE(selected.size(), 1);
    auto *clone = dynamic_cast<GroupItem *>(selected.first());
    QVERIFY(clone && clone != group);
    MovableTextItem *clonedTitle = nullptr;
    for (MovableImageItem *member : clone->items()) {
        if (auto *text = dynamic_cast<MovableTextItem *>(member))
            clonedTitle = text;
    }
    QVERIFY(clonedTitle);
    QVERIFY(clonedTitle->parentImage() && clonedTitle->parentImage() != a);
    // The cloned title must hang on the cloned picture inside the cloned group, not on the
    // original picture or on a further copy outside the group.
    QCOMPARE(clonedTitle->parentImage()->parentItem(), clone);
    QVERIFY(near(clonedTitle->scenePos(), title->scenePos() + shift));
    QCOMPARE(a->titleItems.size(), size_t(1));

    undo()->undo();
    QCOMPARE(boardItems(scene()).size(), size_t(3));
    QCOMPARE(a->titleItems.size(), size_t(1));
}

// A clone of a member leaves the group behind, so the group's position, rotation and scale have to
// be folded into the clone itself for it to cover its source.
void tst_ClipboardOperations::cloneOfMemberOfUnselectedGroupLandsOnSource()
{
    MovableImageItem *member = picture(canvas, {100, 50}, {80, 30});
    member->setRotation(10);
    picture(canvas, {300, 50});
    GroupItem *group = groupOf(canvas, {member});
    group->setPos(400, -200);
    group->setRotation(30);
    group->setScale(2.0);
    member->setSelected(true);
    // The four corners are mapped to the scene instead of taking a bounding rectangle, because
    // different rotations can share one bounding rectangle while their corners differ.
    const QPolygonF source = member->mapToScene(member->boundingRect());
    ClipboardOperations::duplicateSelected(*canvas);
    auto *clone = dynamic_cast<MovableImageItem *>(scene()->selectedItems().value(0));
    QVERIFY(clone && clone != member);
    QVERIFY(!clone->parentItem());
    const QPolygonF landed = clone->mapToScene(clone->boundingRect());
    for (int i = 0; i < 4; ++i)
        QVERIFY2(QLineF(source[i], landed[i]).length() < 1e-6, "the clone lies on its source");

    // A copy keeps the same shape: a paste shows the member as the board does.
    scene()->clearSelection();
    member->setSelected(true);
    ClipboardOperations::copySelected(*canvas);
    ClipboardOperations::pasteAt(*canvas, member->sceneBoundingRect().center());
    auto *pasted = dynamic_cast<MovableImageItem *>(scene()->selectedItems().value(0));
    QVERIFY(pasted);
    // The member's 10 degrees and the group's 30 add up to 40, and the group's scale of 2
    // multiplies the member's 1.
    QCOMPARE(pasted->rotation(), 40.0);
    QCOMPARE(pasted->scale(), 2.0);
}

// A cut both copies and removes, yet must record one step with its own text, so that a single undo
// brings the group and the loose picture back.
void tst_ClipboardOperations::cutIsOneStep()
{
    MovableImageItem *a = picture(canvas, {0, 0});
    MovableImageItem *b = picture(canvas, {100, 0});
    GroupItem *group = groupOf(canvas, {a, b});
    MovableImageItem *free = picture(canvas, {400, 0});
    group->setSelected(true);
    free->setSelected(true);
    ClipboardOperations::cutSelected(*canvas);
    QCOMPARE(undo()->count(), 1);
    QCOMPARE(undo()->text(0), QStringLiteral("Cut"));
    QVERIFY(!free->scene());
    QVERIFY(!group->scene());
    QVERIFY(ClipboardService::instance()->hasPrototypes());
    undo()->undo();
    QVERIFY(free->scene());
    // Undo has to put the member back under the same group object, not just back on the scene.
    QCOMPARE(a->parentItem(), group);
    QVERIFY(group->scene());
    // What was cut pastes back.
    ClipboardOperations::pasteAt(*canvas, {0, 0});
    // Three pictures restored by the undo plus three pasted from the cut. The in-memory copies
    // therefore have to survive the undo.
    QCOMPARE(boardItems(scene()).size(), size_t(6));
}

void tst_ClipboardOperations::deleteAndUndoRestoreTitlesAndInnermostGroup_data()
{
    QTest::addColumn<bool>("withTitle");
    QTest::newRow("picture and its title") << true;
    QTest::newRow("picture alone") << false;
}

void tst_ClipboardOperations::deleteAndUndoRestoreTitlesAndInnermostGroup()
{
    QFETCH(bool, withTitle);
    MovableImageItem *target = picture(canvas, {0, 0});
    MovableImageItem *other = picture(canvas, {200, 0});
    GroupItem *inner = groupOf(canvas, {target});
    GroupItem *outer = groupOf(canvas, {inner, other});
    // Moving the outer group after it was made gives the target a scene position that differs from
    // its position within its parent. An undo that mixed up the two would put it in the wrong
    // place.
    outer->setPos(50, 50);
    MovableTextItem *title = titleOf(canvas, target, {50, 120});
    const QPointF offset = title->titleOffset();
    const QPointF scenePos = target->scenePos();
    target->setSelected(true);
    title->setSelected(withTitle);
    ClipboardOperations::deleteSelected(*canvas);
    QCOMPARE(undo()->count(), 1);
    QVERIFY(!target->scene());
    // A selected title goes with its picture, while an unselected one stays on the board and loses
    // its link to the picture.
    QCOMPARE(bool(title->scene()), !withTitle);
    QVERIFY(!title->isTitle()); // a title left behind is free text
    QVERIFY(target->titleItems.empty());

    undo()->undo();
    // The parent must be the inner group that held the picture directly. Restoring it to the outer
    // group or to the scene would lose a level of nesting.
    QCOMPARE(target->parentItem(), inner);
    QVERIFY(near(target->scenePos(), scenePos));
    QVERIFY(title->scene());
    QCOMPARE(title->titleParent(), target);
    QCOMPARE(title->titleOffset(), offset);
    QCOMPARE(target->titleItems.size(), size_t(1));
    undo()->redo();
    QVERIFY(!target->scene());
    // The step owns what it took off the board; deleting the history frees it.
    canvas->undoGate().clear();
    // After the history is cleared, the target may have been freed and must not be touched. The
    // title is looked at just when it stayed on the board, because otherwise it was freed with the
    // step.
    if (!withTitle)
        QVERIFY(title->scene());
}

void tst_ClipboardOperations::lockedBoardTakesNothing()
{
    MovableImageItem *a = picture(canvas, {0, 0});
    a->setSelected(true);
    // Copied before the lock, so that the paste below has something to paste and is refused
    // because of the lock, not because the clipboard is empty.
    ClipboardOperations::copySelected(*canvas);
    canvas->toggleCanvasLockAction();
    ClipboardOperations::pasteAt(*canvas, {0, 0});
    ClipboardOperations::duplicateSelected(*canvas);
    ClipboardOperations::deleteSelected(*canvas);
    // Each of the four calls would change an unlocked board here, since the picture is still
    // selected. The single item and the empty history at the end cover all of them together.
    ClipboardOperations::cutSelected(*canvas);
    QCOMPARE(boardItems(scene()).size(), size_t(1));
    QCOMPARE(undo()->count(), 0);
}

// Each row names the one step whose selection changes are counted. The test brings the board into
// the state that the step needs before it starts counting.
void tst_ClipboardOperations::manyItemsAreSelectedInOneChange_data()
{
    QTest::addColumn<QString>("step");
    QTest::newRow("paste of this window's copy") << QStringLiteral("paste");
    QTest::newRow("paste from another window") << QStringLiteral("fragment");
    QTest::newRow("duplicate") << QStringLiteral("duplicate");
    QTest::newRow("undo of a paste") << QStringLiteral("undo");
    QTest::newRow("redo of a paste") << QStringLiteral("redo");
    QTest::newRow("delete") << QStringLiteral("delete");
    QTest::newRow("undo of a delete") << QStringLiteral("undelete");
}

void tst_ClipboardOperations::manyItemsAreSelectedInOneChange()
{
    // Every follower of the selection looks at all of it when it changes:
    // items selected one at a time made a paste of thousands take minutes.
    QFETCH(QString, step);
    constexpr int kCount = 60;
    std::vector<MovableImageItem *> texts;
    for (int i = 0; i < kCount; ++i)
        texts.push_back(canvas->addTextItem(QStringLiteral("note %1").arg(i), QPointF(i * 200.0, 0)));
    // Selected along with the 60 texts, which makes 61 items for copy and delete. The fragment
    // below captures the texts alone, so that row expects 60.
    picture(canvas, {0, 300})->setSelected(true);
    for (MovableImageItem *text : texts)
        text->setSelected(true);
    if (step == QLatin1String("fragment")) {
        auto *mime = new QMimeData;
        mime->setData(QLatin1String(TvxFragment::kMimeType),
                      TvxFragment::encode(TvxFragment::capture({}, texts, QPointF(0, 0))));
        QGuiApplication::clipboard()->setMimeData(mime);
        QVERIFY(!ClipboardService::instance()->hasPrototypes());
    } else {
        ClipboardOperations::copySelected(*canvas);
    }
    // Both rows need a paste to be in the history. The redo row also undoes it here, so that the
    // redo is all that remains to be measured.
    if (step == QLatin1String("undo") || step == QLatin1String("redo"))
        ClipboardOperations::pasteAt(*canvas, {0, 1000});
    if (step == QLatin1String("redo"))
        undo()->undo();
    if (step == QLatin1String("undelete"))
        ClipboardOperations::deleteSelected(*canvas);

    // Created after the preparation, because selecting the items one at a time above, and the
    // first paste or delete, emit changes that do not belong to the step being measured.
    QSignalSpy changes(scene(), &QGraphicsScene::selectionChanged);
    if (step == QLatin1String("duplicate"))
        ClipboardOperations::duplicateSelected(*canvas);
    else if (step == QLatin1String("redo"))
        undo()->redo();
    else if (step == QLatin1String("undo") || step == QLatin1String("undelete"))
        undo()->undo();
    else if (step == QLatin1String("delete"))
        ClipboardOperations::deleteSelected(*canvas);
    else
        ClipboardOperations::pasteAt(*canvas, {0, 1000});
    // The fragment row finishes in the background. Counting earlier would see the old selection
    // and possibly no change at all.
    QVERIFY(pasteEnded(*canvas));

    // Undoing a paste and deleting leave nothing selected, the fragment brings the 60 texts, and
    // the other rows end with all 61 items selected.
    const int expected = step == QLatin1String("fragment")                                  ? kCount
                         : step == QLatin1String("undo") || step == QLatin1String("delete") ? 0
                                                                                            : kCount + 1;
    QCOMPARE(int(scene()->selectedItems().size()), expected);
    // Dropping the old selection and setting the new one have to count as one change together.
    // Clearing first and selecting afterwards would be seen as two.
    QCOMPARE(int(changes.size()), 1);
    // The selection's order saw the new selection too.
    QCOMPARE(int(canvas->selectionOrder().order().size()), expected);
}

void tst_ClipboardOperations::lostPicturesOfFragmentAreSaid_data()
{
    QTest::addColumn<bool>("grouped"); // the lost picture is the only member of a group
    QTest::addColumn<bool>("noData");  // the copy had neither pixels nor bytes of it
    QTest::addColumn<QString>("notice");
    // The notice counts pictures alone: the stroke, shape, table and text are not part of the 2. A
    // picture that arrived without data is reported in the same words as a damaged one.
    const QString alone = QStringLiteral("1 of 2 picture(s) could not be pasted: damaged, or too large for this "
                                         "machine's memory. Left out: cat.png.");
    QTest::newRow("on its own") << false << false << alone;
    QTest::newRow("alone in a group")
        << true << false
        << "1 of 2 picture(s) could not be pasted: damaged, or too large for this machine's memory. Left out: "
           "cat.png. 1 group(s) holding only those were left out too.";
    QTest::newRow("nothing of it copied") << false << true << alone;
}

void tst_ClipboardOperations::lostPicturesOfFragmentAreSaid()
{
    // Copied in another window: two pictures (one of them unreadable where
    // it is pasted), a stroke, a shape, a table and a text.
    QFETCH(bool, grouped);
    QFETCH(bool, noData);
    QFETCH(QString, notice);
    MovableImageItem *kept = picture(canvas, {0, 0});
    MovableImageItem *lost = picture(canvas, {200, 0});
    lost->exportName = QStringLiteral("cat.png");
    auto *stroke = new DrawItem(3.0, Qt::red, Qt::SolidLine, Qt::RoundCap);
    stroke->finalize({QPointF(0, 100), QPointF(10, 105), QPointF(20, 100)});
    canvas->addItemToScene(stroke);
    auto *shape = new AnnotationItem(AnnotationItem::ShapeType::Rectangle);
    shape->setLocalRect(QRectF(0, 0, 40, 30));
    canvas->addItemToScene(shape);
    auto *table = new TableItem(2, 3);
    canvas->addItemToScene(table);
    MovableTextItem *text = canvas->addTextItem(QStringLiteral("a note"), QPointF(300, 300));
    // The lost picture enters the capture either through its group or as a loose item. Listing it
    // in both would put it into the fragment twice.
    std::vector<GroupItem *> groups;
    std::vector<MovableImageItem *> items{kept, stroke, shape, table, text};
    if (grouped)
        groups.push_back(groupOf(canvas, {lost}));
    else
        items.push_back(lost);
    // The picture is sound on the board and gets damaged in the captured record, so the fragment's
    // structure is what a real copy produces and just the content of that one record is broken.
    TvxFragment::Fragment fragment = TvxFragment::capture(groups, items, QPointF(0, 0));
    int damaged = 0;
    for (TvxSaveData::ImageRec &rec : fragment.data.images) {
        if (rec.json.value(QLatin1String("export_name")).toString() != QLatin1String("cat.png"))
            continue;
        // The decoded pixels are dropped as well, otherwise the encoder could still write a whole
        // picture from them.
        rec.image = QImage();
        rec.bytes = noData ? QByteArray() : Fixtures::pngHeaderOnly(50, 40); // a size, and no pixels
        rec.format = QStringLiteral("png");
        ++damaged;
    }
    // Makes sure that the record was found exactly once. If the name no longer matched, nothing
    // would be damaged and the test would fail later for a less obvious reason.
    QCOMPARE(damaged, 1);
    auto *mime = new QMimeData;
    mime->setData(QLatin1String(TvxFragment::kMimeType), TvxFragment::encode(fragment));
    QGuiApplication::clipboard()->setMimeData(mime);
    const size_t before = boardItems(scene()).size();
    const int groupsBefore = groupCount(scene());

    QSignalSpy notices(canvas, &ImageCanvas::undoToastRequested);
    ClipboardOperations::pasteAt(*canvas, {0, 1000});
    QVERIFY(pasteEnded(*canvas));

    // The sound rest arrives as one step, and what was left out is told.
    QCOMPARE(boardItems(scene()).size() - before, size_t(5));
    QCOMPARE(groupCount(scene()), groupsBefore);
    QCOMPARE(undo()->count(), 1);
    QCOMPARE(notices.count(), 1);
    QCOMPARE(notices.first().first().toString(), notice);
}

void tst_ClipboardOperations::pastedPicturesGetLevelsOffTheGuiThread_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("standIn"); // shown while the levels are built in the background
    QTest::newRow("small: levels with the paste") << QSize(1200, 300) << false;
    QTest::newRow("large: levels in the background") << QSize(5000, 300) << true;
}

void tst_ClipboardOperations::pastedPicturesGetLevelsOffTheGuiThread()
{
    // Copied in another window, pasted on a board that keeps its pictures
    // whole (no reduced decoding): the paste decodes the full picture, and
    // the GUI thread must not be left to make its levels.
    QFETCH(QSize, size);
    QFETCH(bool, standIn);
    // Neighbouring pixels differ, so a wrongly built or swapped level shows up in the comparison.
    // The largest value, 4999 * 7 + 299 * 13 = 38880, stays far below the top byte, so the 0xff
    // there is never disturbed.
    QImage image(size, QImage::Format_RGBA8888);
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            line[x] = 0xff000000u | quint32(x * 7 + y * 13);
    }
    auto *source = new MovableImageItem(image);
    canvas->addItemToScene(source);
    auto *mime = new QMimeData;
    mime->setData(QLatin1String(TvxFragment::kMimeType),
                  TvxFragment::encode(TvxFragment::capture({}, {source}, QPointF(0, 0))));
    QGuiApplication::clipboard()->setMimeData(mime);
    // The setting has to be in place while the second board is constructed and is removed right
    // after, so later tests do not run with it. The check that follows confirms that this board
    // does no reduced decoding.
    QSettings().setValue(QStringLiteral("memory/level"), 4);
    ImageCanvas board;
    QSettings().remove(QStringLiteral("memory/level"));
    QCOMPARE(board.sourceCache() ? board.sourceCache()->bornColdMaxDim() : 0, 0);

    ClipboardOperations::pasteAt(board, {0, 0});
    QVERIFY(pasteEnded(board));
    QCOMPARE(int(board.scene()->selectedItems().size()), 1);
    auto *pasted = qgraphicsitem_cast<MovableImageItem *>(board.scene()->selectedItems().first());
    QVERIFY(pasted && pasted->hasPixels());
    // Built directly from the source image with the same builder, so the pasted levels must match
    // pixel for pixel, whichever thread made them.
    const std::vector<QImage> expected = MipChain::build(image);
    const std::vector<QImage> &chain = pasted->tiers().mipChain;
    if (standIn) {
        // Until the full chain is ready the item shows a single small picture no larger than
        // proxySide, so the view has something to draw without building levels itself.
        QCOMPARE(chain.size(), size_t(1));
        QVERIFY(std::max(chain.front().width(), chain.front().height()) <= PixelTiers::proxySide);
        QVERIFY(board.sceneRegistry().mipBuildPool());
        QTRY_COMPARE_WITH_TIMEOUT(pasted->tiers().mipChain.size(), expected.size(), TestSupport::deadline(20000));
    }
    QCOMPARE(chain.size(), expected.size());
    for (size_t level = 0; level < expected.size(); ++level)
        QCOMPARE(chain[level], expected[level]);
}

namespace {

// A board file of three flat pictures in a row (the last two grouped), each
// kept as PNG bytes; their colours, by their stored bytes.
QHash<QByteArray, QColor> writeOpenedBoard(const QString &path)
{
    // The source board is local: once the file is saved, the tests have just the file and the
    // returned table of bytes and colours.
    ImageCanvas source;
    QHash<QByteArray, QColor> colours;
    std::vector<QGraphicsItem *> grouped;
    int x = 0;
    for (const QColor colour : {QColor(200, 30, 30), QColor(30, 200, 30), QColor(30, 30, 200)}) {
        QImage image(60, 40, QImage::Format_RGBA8888);
        image.fill(colour);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        auto *item = new MovableImageItem(image);
        // The PNG bytes are handed over explicitly so that the saved file carries exactly these.
        // The tests later use them as keys to recognise each picture.
        item->setCachedImageData(bytes, QStringLiteral("png"));
        item->setPos(x, 0);
        x += 100;
        source.addItemToScene(item);
        colours.insert(bytes, colour);
        // The colour is inserted before this check, so the first picture sees a size of 1 and
        // stays loose, while the second and third see 2 and 3 and go into the group.
        if (grouped.size() < 2 && colours.size() > 1)
            grouped.push_back(item);
    }
    groupOf(&source, grouped);
    // A failed save gives an empty table, which callers catch by requiring three entries.
    return TvxFormat::saveFull(path, &source, {}, nullptr) ? colours : QHash<QByteArray, QColor>();
}

// A file whose presence holds part of a board's open back (see the load
// session), removed when it goes.
struct OpenHold
{
    OpenHold(const char *variable, const QString &path)
        : variable(variable)
        , path(path)
    {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        // The file is created before the variable points to it, so a load started afterwards finds
        // the hold in place.
        qputenv(variable, QFile::encodeName(path));
    }
    ~OpenHold()
    {
        // The variable goes first, so that a later load does not look for this file. Removing the
        // file then lets a load that is still held go on.
        qunsetenv(variable);
        release();
    }
    // May be called again after the file is gone, as the destructor does: QFile::remove() then
    // just returns false.
    void release() { QFile::remove(path); }
    // Not copied, so the name must outlive the hold. The tests pass string literals.
    const char *variable;
    QString path;
};

// Runs `then` once the wait for the board file's pictures shows.
struct WhenWaitShows
{
    WhenWaitShows(ImageCanvas *canvas, std::function<void()> then)
    {
        timer.setInterval(5);
        // The timer fires from the event loop that runs while the copy or cut waits, which is the
        // way to act in the middle of that blocking call. The lambda holds a pointer to this
        // object, so it must not be moved or copied.
        QObject::connect(&timer, &QTimer::timeout, [this, canvas, then] {
            if (canvas->progressOverlay()->isHidden())
                return;
            // Stopped before the callback runs, since the callback may process events itself and a
            // further tick would call it a second time.
            timer.stop();
            shown = true;
            then();
        });
        timer.start();
    }
    QTimer timer;
    bool shown = false;
};

QColor centreOf(const MovableImageItem *item)
{
    const QImage &image = item->currentFrameImage();
    // An item still without pixels gives an invalid colour, which differs from the expected ones,
    // so an unfilled picture fails the comparison instead of reading outside an empty image.
    return image.isNull() ? QColor() : image.pixelColor(image.width() / 2, image.height() / 2);
}

} // namespace

void tst_ClipboardOperations::copyWhileOpeningCarriesStoredPictures_data()
{
    QTest::addColumn<bool>("notRead"); // the pictures are not read yet: the copy waits for them
    QTest::addColumn<bool>("cancel");  // the open is cancelled while the copy waits
    QTest::newRow("read, not filled in") << false << false;
    QTest::newRow("not read yet") << true << false;
    QTest::newRow("not read yet, then the open is cancelled") << true << true;
}

// Copy while a board's pictures are still empty boxes: the clipboard gets
// their stored bytes and a picture that shows them; a paste of the copy in
// the same window, and a duplicate of that, come filled in with the rest
// (or, when the open is cancelled, keep the stored bytes as the rest do).
void tst_ClipboardOperations::copyWhileOpeningCarriesStoredPictures()
{
    QFETCH(bool, notRead);
    QFETCH(bool, cancel);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("board.tvx"));
    const QHash<QByteArray, QColor> colours = writeOpenedBoard(path);
    QCOMPARE(colours.size(), 3);

    // Decodes held back keep the pictures empty boxes until the hold goes.
    OpenHold hold(notRead ? "TAVOLIX_HOLD_LOAD_READS" : "TAVOLIX_HOLD_LOAD_DECODES",
                  dir.filePath(QStringLiteral("hold")));
    QVERIFY(TvxFormat::loadProgressive(path, canvas));
    // Guarded, because the session can go away on its own when the open ends, and the callback
    // below may run at a time the test does not control.
    QPointer<TvxLoadSession> session = canvas->activeLoadSession();
    QVERIFY(session);
    const std::vector<MovableImageItem *> opened = boardItems(scene());
    QCOMPARE(opened.size(), size_t(3));
    for (const MovableImageItem *item : opened)
        QVERIFY(session->isWaitingForPixels(item));
    // Takes the loose picture and the group. The two grouped pictures have a parent and are copied
    // with it.
    for (QGraphicsItem *item : scene()->items()) {
        if (!item->parentItem())
            item->setSelected(true);
    }

    WhenWaitShows waitShown(canvas, [&] {
        if (cancel)
            session->cancel();
        else
            hold.release();
    });
    // When the pictures have been read, the copy has no need to wait. The timer must not fire
    // later and release the hold, because the paste and the duplicate below have to happen while
    // the pictures are still empty boxes.
    if (!notRead)
        waitShown.timer.stop();
    QVERIFY(ClipboardOperations::copySelected(*canvas));
    if (notRead)
        QVERIFY(waitShown.shown);
    QTRY_COMPARE_WITH_TIMEOUT(ClipboardService::instance()->pendingPublications(), 0, TestSupport::deadline(20000));

    const QMimeData *mime = QGuiApplication::clipboard()->mimeData();
    // Decoded straight from the clipboard, as another window would do it, so this checks the
    // published bytes and not the in-memory copies.
    const std::optional<TvxFragment::Fragment> fragment =
        TvxFragment::decode(mime->data(QLatin1String(TvxFragment::kMimeType)));
    QVERIFY(fragment);
    QCOMPARE(fragment->data.images.size(), 3);
    for (const TvxSaveData::ImageRec &rec : fragment->data.images)
        QVERIFY(colours.contains(rec.bytes));
    // The picture for other programs shows each of them where it stands.
    const QImage offered = QImage::fromData(mime->data(QStringLiteral("image/png")));
    // Three pictures 60 wide at x 0, 100 and 200 reach to 260. Their centres are therefore at x
    // 30, 130 and 230, at half the height of 40.
    QCOMPARE(offered.size(), QSize(260, 40));
    const QList<QColor> shown = {offered.pixelColor(30, 20), offered.pixelColor(130, 20), offered.pixelColor(230, 20)};
    QCOMPARE(QSet<QRgb>({shown[0].rgb(), shown[1].rgb(), shown[2].rgb()}),
             QSet<QRgb>({QColor(200, 30, 30).rgb(), QColor(30, 200, 30).rgb(), QColor(30, 30, 200).rgb()}));

    ClipboardOperations::pasteAt(*canvas, {1000, 1000});
    QCOMPARE(boardItems(scene()).size(), size_t(6));
    // The paste left its three items selected, so this duplicates copies that are themselves still
    // waiting for pixels: three opened, three pasted and three duplicated make nine.
    ClipboardOperations::duplicateSelected(*canvas);
    QCOMPARE(boardItems(scene()).size(), size_t(9));
    hold.release();
    QTRY_VERIFY_WITH_TIMEOUT(!canvas->activeLoadSession(), TestSupport::deadline(20000));
    for (const MovableImageItem *item : boardItems(scene())) {
        // A key that is not in the table yields an invalid colour, so the validity check proves
        // that the item still has one of the stored byte arrays. After a cancelled open the pixels
        // may never come, so they are compared just in the other rows.
        const QColor colour = colours.value(item->tiers().cachedImageData);
        QVERIFY(colour.isValid());
        if (!cancel)
            QCOMPARE(centreOf(item), colour);
    }
}

// Escape while a copy waits for pictures the open has not read: nothing is
// copied, and a cut takes nothing off the board.
void tst_ClipboardOperations::copyWaitingForTheFileIsGivenUpWithEscape()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("board.tvx"));
    QCOMPARE(writeOpenedBoard(path).size(), 3);
    // A known text shows afterwards that the abandoned cut left the clipboard as it was.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));

    OpenHold hold("TAVOLIX_HOLD_LOAD_READS", dir.filePath(QStringLiteral("hold")));
    QVERIFY(TvxFormat::loadProgressive(path, canvas));
    for (QGraphicsItem *item : scene()->items()) {
        if (!item->parentItem())
            item->setSelected(true);
    }
    // The key press goes to the overlay while cutSelected() is still waiting further up the call
    // stack. It returns once the wait has been given up.
    WhenWaitShows waitShown(canvas, [this] { QTest::keyClick(canvas->progressOverlay(), Qt::Key_Escape); });
    ClipboardOperations::cutSelected(*canvas);
    QVERIFY(waitShown.shown);
    QVERIFY(canvas->progressOverlay()->isHidden());
    // A cut that removed the items before its copy had succeeded would lose them here, with
    // neither a clipboard copy nor an undo step to bring them back.
    QCOMPARE(boardItems(scene()).size(), size_t(3));
    QCOMPARE(undo()->count(), 0);
    QVERIFY(!ClipboardService::instance()->hasPrototypes());
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));

    // The open itself goes on after the copy was given up, so it is let finish before cleanup()
    // deletes the board and the temporary directory disappears.
    hold.release();
    QTRY_VERIFY_WITH_TIMEOUT(!canvas->activeLoadSession(), TestSupport::deadline(20000));
}

// A picture cut before the open filled it in and brought back with undo
// keeps its stored bytes: a save or a copy of it still has them.
void tst_ClipboardOperations::cutWhileOpeningAndUndoneKeepsTheStoredBytes()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("board.tvx"));
    const QHash<QByteArray, QColor> colours = writeOpenedBoard(path);
    QCOMPARE(colours.size(), 3);
    OpenHold hold("TAVOLIX_HOLD_LOAD_DECODES", dir.filePath(QStringLiteral("hold")));
    QVERIFY(TvxFormat::loadProgressive(path, canvas));
    MovableImageItem *loose = nullptr;
    // The file holds one picture outside the group, so this finds exactly that one.
    for (MovableImageItem *item : boardItems(scene())) {
        if (!item->parentItem())
            loose = item;
    }
    QVERIFY(loose);
    loose->setSelected(true);
    ClipboardOperations::cutSelected(*canvas);
    QCOMPARE(boardItems(scene()).size(), size_t(2));
    undo()->undo();
    QCOMPARE(boardItems(scene()).size(), size_t(3));
    // Released after the undo, so the picture is off the board and back again before its decoded
    // pixels can arrive.
    hold.release();
    QTRY_VERIFY_WITH_TIMEOUT(!canvas->activeLoadSession(), TestSupport::deadline(20000));
    // Checks the bytes, not the pixels: they are what a save writes out again, and they must
    // survive the time the item spent in the undo step.
    QVERIFY(colours.contains(loose->tiers().cachedImageData));
}

// The test class with its Q_OBJECT macro is defined in this source file and not in a header, so
// the code that moc generates for it has to be included at the end, where the class is known.
TAVOLIX_TEST_MAIN(tst_ClipboardOperations)
#include "tst_clipboardoperations.moc"
