// Grouping, ungrouping, dropping dragged items into a group and releasing
// titles: the steps they record and what undo restores.
#include "common/boardfixtures.h"
#include "common/deadline.h"
#include "common/testmain.h"
#include "common/viewinput.h"

#include "board/tvxcodec.h"
#include "board/tvxformat.h"
#include "canvas/clipboardoperations.h"
#include "canvas/groupoperations.h"
#include "canvas/imagecanvas.h"
#include "canvas/selectionoperations.h"
#include "items/groupitem.h"
#include "items/movableimageitem.h"
#include "text/movabletextitem.h"

#include <QGraphicsScene>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSettings>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUndoStack>

#include <algorithm>
#include <cmath>

namespace {

using Fixtures::groupOf;
using Fixtures::picture;

// Lets the frames grow to their members' last changes, as they do on the
// next turn of the event loop after every step a user takes.
void settle()
{
    // More than one pass, so that work which one pass leaves for the next turn also runs before a
    // frame is measured.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// Every group and board item with what holds it, where it is on the board,
// its stacking place in its group and, for a group, its frame: what undo
// must give back exactly.
struct Placed
{
    // Item and parent are compared and printed as addresses and never followed. Undo therefore has
    // to bring back the same objects in the same holders, not equal copies.
    const QGraphicsItem *item = nullptr;
    const QGraphicsItem *parent = nullptr;
    // The place is in board coordinates while rotation and scale are the item's own, relative to
    // its parent. An item put back under the wrong transform shows up in one or the other.
    QPointF scenePos;
    double rotation = 0;
    double scale = 1;
    // Stays -1 for a top-level item, which has no siblings in a group to be ordered among.
    qsizetype stackIndex = -1;
    // Empty for a picture, so two pictures always match here.
    QRectF frame;
    bool operator==(const Placed &o) const
    {
        // The tolerance is absolute: 100 and 100.0000000001 count as equal, 100.001 does not. It
        // absorbs the rounding left when positions go into a turned group and back out, which an
        // exact comparison would report as a change.
        const auto near = [](double x, double y) { return std::abs(x - y) < 1e-9; };
        const auto nearRect = [&near](const QRectF &r, const QRectF &q) {
            return near(r.x(), q.x()) && near(r.y(), q.y()) && near(r.width(), q.width())
                   && near(r.height(), q.height());
        };
        return item == o.item && parent == o.parent && near(scenePos.x(), o.scenePos.x())
               && near(scenePos.y(), o.scenePos.y()) && near(rotation, o.rotation) && near(scale, o.scale)
               && stackIndex == o.stackIndex && nearRect(frame, o.frame);
    }
};

QList<Placed> layout(QGraphicsScene *scene)
{
    // Taking a layout runs the event loop first, so frames that still have to grow do so before
    // they are recorded. It also means that calling this can change the board.
    settle();
    QList<Placed> out;
    const QList<QGraphicsItem *> all = scene->items(Qt::AscendingOrder);
    for (QGraphicsItem *item : all) {
        // The cast gives null for other item types, so titles and other text are left out and only
        // frames and pictures are recorded.
        auto *group = qgraphicsitem_cast<GroupItem *>(item);
        if (!group && !qgraphicsitem_cast<MovableImageItem *>(item))
            continue;
        // The stacking among the members of a group (the scene's own order of
        // top-level items of equal z is not kept by Qt across removals).
        const qsizetype stackIndex = item->parentItem() ? item->parentItem()->childItems().indexOf(item) : -1;
        out.append({item, item->parentItem(), item->scenePos(), item->rotation(), item->scale(), stackIndex,
                    group ? group->extentsRect() : QRectF()});
    }
    // The scene's order is not part of the comparison, so the list is sorted by address. The same
    // objects then stand at the same index in two lists, and operator== can compare them entry by
    // entry.
    std::sort(out.begin(), out.end(), [](const Placed &a, const Placed &b) { return a.item < b.item; });
    return out;
}

QString describe(const QList<Placed> &list)
{
    // Each arg() call fills the lowest numbered marker still open, so the calls must stay in the
    // order of the numbers in the text.
    QString out;
    for (const Placed &p : list)
        out += QStringLiteral("%1 parent %2 at (%3, %4) rot %5 scale %6 index %7 frame (%8, %9 %10x%11)\n")
                   .arg(quintptr(p.item), 0, 16)
                   .arg(quintptr(p.parent), 0, 16)
                   .arg(p.scenePos.x())
                   .arg(p.scenePos.y())
                   .arg(p.rotation)
                   .arg(p.scale)
                   .arg(p.stackIndex)
                   .arg(p.frame.x())
                   .arg(p.frame.y())
                   .arg(p.frame.width())
                   .arg(p.frame.height());
    return out;
}

// A macro and not a function, because QVERIFY2 returns from the function it stands in: here that
// ends the test itself, and the failure is reported at the caller's line. Both arguments are
// copied first, so layout() runs once per comparison even though the lists are used again in the
// message.
#define COMPARE_LAYOUT(actual, expected)                                                                               \
    do {                                                                                                               \
        const QList<Placed> a_ = (actual);                                                                             \
        const QList<Placed> e_ = (expected);                                                                           \
        QVERIFY2(a_ == e_, qPrintable(QStringLiteral("\nactual:\n") + describe(a_) + QStringLiteral("expected:\n")     \
                                      + describe(e_)));                                                                \
    } while (false)

// The group records of a board file.
QJsonArray storedGroups(const QString &path)
{
    // Stays empty when the file cannot be opened or has no manifest row, which looks the same to
    // the caller as a board without groups.
    QJsonArray groups;
    {
        // The connection has its own name, apart from the default one. The inner block ends the
        // life of the query and the database handle, as Qt wants both gone before the connection
        // is removed.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("groups"));
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(QStringLiteral("SELECT data FROM manifest WHERE id = 1")) && query.next())
                groups = QJsonDocument::fromJson(query.value(0).toString().toUtf8())
                             .object()
                             .value(QLatin1String("groups"))
                             .toArray();
        }
    }
    // Frees the name, so the next row of a data-driven test can add the connection again.
    QSqlDatabase::removeDatabase(QStringLiteral("groups"));
    return groups;
}

std::vector<GroupItem *> topLevelGroups(ImageCanvas *canvas)
{
    // Keeps the groups that nobody holds; a group nested in another has a parent item and is
    // passed over.
    std::vector<GroupItem *> groups;
    for (GroupItem *group : canvas->sceneGroups()) {
        if (!group->parentItem())
            groups.push_back(group);
    }
    return groups;
}

} // namespace

// Qt Test calls init() and cleanup() around each test function and around each row of its data, so
// a test starts with an empty board and no undo steps. The fixtures picture() and groupOf() put
// items on the board without recording steps, which is why the tests can count steps from zero.
class tst_GroupOperations final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void groupTwoFreePictures();
    void groupTakesAttachedTitle();
    void regroupFromOldGroup_data();
    void regroupFromOldGroup();
    void groupWithOwnMemberTakesOnlyTheGroup();
    void ungroup_data();
    void ungroup();
    void ungroupWithNothingGroupedReleasesTitles();
    void frameOffTheBoardGoesWithItsStep_data();
    void frameOffTheBoardGoesWithItsStep();
    void dropIntoMovedGroupThenUndo_data();
    void dropIntoMovedGroupThenUndo();
    void dropLeavesGroupedItemsAlone();
    void undoGivesTheFrameBack_data();
    void undoGivesTheFrameBack();
    void noGroupIsLeftEmpty_data();
    void noGroupIsLeftEmpty();
    void emptyGroupsAreNotWrittenOrRead();
    void groupingStopsAtTheDeepestNesting();

private:
    // Made in init() and deleted in cleanup(). Item pointers taken in one test must not be kept
    // for the next.
    ImageCanvas *canvas = nullptr;
    QUndoStack *undo() const { return canvas->undoStack(); }
};

void tst_GroupOperations::initTestCase()
{
    // The name has to be set before QSettings is constructed, since the default constructor picks
    // its storage by it. Set later, clear() would empty another store than this test's own.
    QCoreApplication::setApplicationName(QStringLiteral("Tavolix-tst_groupoperations"));
    QSettings().clear();
}

void tst_GroupOperations::init()
{
    canvas = new ImageCanvas;
}

void tst_GroupOperations::cleanup()
{
    delete canvas;
    canvas = nullptr;
}

void tst_GroupOperations::groupTwoFreePictures()
{
    MovableImageItem *a = picture(canvas, {0, 0});
    MovableImageItem *b = picture(canvas, {100, 0});
    a->setSelected(true);
    b->setSelected(true);
    // Two pictures become one step, and a's new parent is the frame that was made.
    GroupOperations::groupSelected(*canvas);
    QCOMPARE(undo()->count(), 1);
    QCOMPARE(undo()->text(0), QStringLiteral("Group Items"));
    auto *group = dynamic_cast<GroupItem *>(a->parentItem());
    QVERIFY(group);
    QCOMPARE(b->parentItem(), group);
    // Siblings are stacked by z, so at -100 the frame lies under free items with a higher value.
    QCOMPARE(group->zValue(), -100.0);
    QVERIFY(!group->parentItem());
    // The picture now has a parent and its pos() is relative to the frame, so the place is checked
    // on the board instead.
    QCOMPARE(a->scenePos(), QPointF(0, 0));
    undo()->undo();
    // Undo takes the frame off the scene but does not delete it: the undone step still needs it,
    // and redo below puts the same object back.
    QVERIFY(!group->scene());
    QVERIFY(!a->parentItem());
    QCOMPARE(a->scenePos(), QPointF(0, 0));
    QCOMPARE(b->scenePos(), QPointF(100, 0));
    undo()->redo();
    QCOMPARE(a->parentItem(), group);
    QCOMPARE(group->scene(), canvas->scene());
}

void tst_GroupOperations::groupTakesAttachedTitle()
{
    MovableImageItem *a = picture(canvas, {0, 0});
    MovableImageItem *b = picture(canvas, {100, 0});
    auto *caption = new MovableTextItem(QStringLiteral("caption"));
    caption->setPos(0, 60);
    canvas->addItemToScene(caption);
    caption->setTitleParent(a);
    // The caption itself is not selected. It must come along because its picture does, as a
    // sibling in the same group and without moving on the board.
    a->setSelected(true);
    b->setSelected(true);
    GroupOperations::groupSelected(*canvas);
    QVERIFY(a->parentItem());
    QCOMPARE(caption->parentItem(), a->parentItem());
    QCOMPARE(caption->scenePos(), QPointF(0, 60));
}

void tst_GroupOperations::regroupFromOldGroup_data()
{
    QTest::addColumn<bool>("bothMembers");
    QTest::newRow("one member: old group keeps the other") << false;
    QTest::newRow("both members: emptied old group goes") << true;
}

void tst_GroupOperations::regroupFromOldGroup()
{
    QFETCH(bool, bothMembers);
    MovableImageItem *a = picture(canvas, {0, 0});
    MovableImageItem *b = picture(canvas, {100, 0});
    MovableImageItem *free = picture(canvas, {300, 0});
    GroupItem *old = groupOf(canvas, {a, b});
    a->setSelected(true);
    // In the first row this passes false, so b stays unselected and has to remain in the old
    // group.
    b->setSelected(bothMembers);
    free->setSelected(true);
    GroupOperations::groupSelected(*canvas);
    QCOMPARE(undo()->count(), 1);
    QCOMPARE(undo()->text(0), QStringLiteral("Group Items"));
    auto *created = dynamic_cast<GroupItem *>(a->parentItem());
    // With one member taken, a and free are in the new group and b keeps the old one on the board.
    // With both taken, the old group has nothing left and leaves the scene within the same step.
    QVERIFY(created && created != old);
    QCOMPARE(free->parentItem(), created);
    QCOMPARE(b->parentItem(), bothMembers ? created : old);
    QCOMPARE(old->scene() != nullptr, !bothMembers);
    QCOMPARE(a->scenePos(), QPointF(0, 0));

    // A single undo has to reverse the whole exchange: the old frame returns with both members,
    // the new one goes, and the free picture has no parent again. One top-level group is then
    // left.
    undo()->undo();
    QCOMPARE(old->scene(), canvas->scene());
    QVERIFY(!created->scene());
    QCOMPARE(a->parentItem(), old);
    QCOMPARE(b->parentItem(), old);
    QVERIFY(!free->parentItem());
    QCOMPARE(topLevelGroups(canvas).size(), size_t(1));
    QCOMPARE(a->scenePos(), QPointF(0, 0));
    QCOMPARE(free->scenePos(), QPointF(300, 0));
}

void tst_GroupOperations::groupWithOwnMemberTakesOnlyTheGroup()
{
    MovableImageItem *a = picture(canvas, {0, 0});
    MovableImageItem *free = picture(canvas, {300, 0});
    GroupItem *old = groupOf(canvas, {a});
    old->setSelected(true);
    // Both the group and its own member are selected. The member already travels inside its group,
    // so moving it separately as well would pull it out and flatten the nesting; a must still be
    // in the old group afterwards.
    a->setSelected(true);
    free->setSelected(true);
    GroupOperations::groupSelected(*canvas);
    auto *created = dynamic_cast<GroupItem *>(old->parentItem());
    QVERIFY(created);
    QCOMPARE(a->parentItem(), old);
    QCOMPARE(free->parentItem(), created);
}

void tst_GroupOperations::ungroup_data()
{
    QTest::addColumn<int>("groups");
    QTest::addColumn<int>("steps");
    QTest::newRow("one group") << 1 << 1;
    QTest::newRow("two groups, two steps") << 2 << 2;
}

void tst_GroupOperations::ungroup()
{
    QFETCH(int, groups);
    QFETCH(int, steps);
    std::vector<MovableImageItem *> members;
    std::vector<GroupItem *> made;
    // One picture per group, 200 apart, so with two groups the members are at x 0 and x 200 and a
    // mix-up between them would show in the positions.
    for (int i = 0; i < groups; ++i) {
        members.push_back(picture(canvas, {i * 200.0, 0}));
        made.push_back(groupOf(canvas, {members.back()}));
        made.back()->setSelected(true);
    }
    GroupOperations::ungroupSelected(*canvas);
    // Each selected group is a step of its own, so two groups need two undos; the loop further
    // down takes back as many as there are.
    QCOMPARE(undo()->count(), steps);
    for (int i = 0; i < groups; ++i) {
        QVERIFY(!members[i]->parentItem());
        QVERIFY(!made[i]->scene());
        QCOMPARE(members[i]->scenePos(), QPointF(i * 200.0, 0));
    }
    while (undo()->canUndo())
        undo()->undo();
    for (int i = 0; i < groups; ++i)
        QCOMPARE(members[i]->parentItem(), made[i]);
}

void tst_GroupOperations::frameOffTheBoardGoesWithItsStep_data()
{
    QTest::addColumn<bool>("ungroup");
    QTest::addColumn<bool>("undoIt");
    QTest::addColumn<bool>("dropRedo");
    // Whether the frame object must be gone at the end. It depends on who holds the frame when its
    // steps are deleted: a frame off the board has the steps alone, one on the board has the
    // scene.
    QTest::addColumn<bool>("frees");
    // A frame no step can bring back is deleted with the last step that held it.
    QTest::newRow("undone grouping, then another step") << false << true << true << true;
    QTest::newRow("undone grouping, history cleared") << false << true << false << true;
    QTest::newRow("ungrouping, history cleared") << true << false << false << true;
    // On the board the scene owns it.
    QTest::newRow("grouping, history cleared") << false << false << false << false;
    QTest::newRow("undone ungrouping, history cleared") << true << true << false << false;
}

void tst_GroupOperations::frameOffTheBoardGoesWithItsStep()
{
    QFETCH(bool, ungroup);
    QFETCH(bool, undoIt);
    QFETCH(bool, dropRedo);
    QFETCH(bool, frees);
    MovableImageItem *a = picture(canvas, {0, 0});
    MovableImageItem *b = picture(canvas, {100, 0});
    a->setSelected(true);
    b->setSelected(true);
    GroupOperations::groupSelected(*canvas);
    // A QPointer turns null when the object is deleted, so the test can ask about the frame
    // afterwards without touching freed memory.
    QPointer<GroupItem> group = dynamic_cast<GroupItem *>(a->parentItem());
    QVERIFY(group);
    if (ungroup) {
        // Leaves the frame as the sole selected item, so that the ungrouping acts on the group and
        // not on members still selected from before.
        canvas->scene()->clearSelection();
        group->setSelected(true);
        GroupOperations::ungroupSelected(*canvas);
        QVERIFY(!group->scene());
    }
    if (undoIt)
        undo()->undo();
    if (dropRedo) {
        undo()->push(new QUndoCommand(QStringLiteral("another step"))); // drops the undone one
        QVERIFY(!undo()->canRedo());
    } else {
        // Clearing the stack deletes its steps, done and undone alike.
        undo()->clear();
    }
    // For the undone grouping the deleted step was the last holder, so the pointer is null. For
    // the grouping that was not undone the same deletion must leave the frame alone, as it is
    // still in the scene.
    QCOMPARE(group.isNull(), frees);
    // Both pictures stay on the board either way.
    QCOMPARE(a->scene(), canvas->scene());
    QCOMPARE(b->scene(), canvas->scene());
}

void tst_GroupOperations::ungroupWithNothingGroupedReleasesTitles()
{
    MovableImageItem *a = picture(canvas, {0, 0});
    auto *caption = new MovableTextItem(QStringLiteral("caption"));
    caption->setPos(0, 60);
    canvas->addItemToScene(caption);
    caption->setTitleParent(a);
    auto *loose = new MovableTextItem(QStringLiteral("loose"));
    canvas->addItemToScene(loose);
    loose->setSelected(true);
    GroupOperations::ungroupSelected(*canvas);
    QCOMPARE(undo()->count(), 0); // a free text item has nothing to release

    // The loose text is still selected too. The result is one step, for the caption, and nothing
    // for the text that has no picture.
    caption->setSelected(true);
    GroupOperations::ungroupSelected(*canvas);
    QCOMPARE(undo()->count(), 1);
    QVERIFY(!caption->isTitle());
    // The link is kept on both sides, so the picture's own list has to lose the title as well.
    QVERIFY(a->titleItems.empty());
    QCOMPARE(caption->scenePos(), QPointF(0, 60));
    undo()->undo();
    QCOMPARE(caption->titleParent(), a);
    // Shows that undo restored the working link and not just the pointer: the picture moves by
    // (10, 10) and the caption goes from (0, 60) to (10, 70).
    a->setPos(10, 10); // the title follows again
    QCOMPARE(caption->scenePos(), QPointF(10, 70));
}

void tst_GroupOperations::dropIntoMovedGroupThenUndo_data()
{
    QTest::addColumn<double>("groupRotation");
    QTest::addColumn<double>("groupScale");
    QTest::newRow("moved") << 0.0 << 1.0;
    QTest::newRow("moved, rotated and scaled") << 30.0 << 2.0;
}

void tst_GroupOperations::dropIntoMovedGroupThenUndo()
{
    QFETCH(double, groupRotation);
    QFETCH(double, groupScale);
    MovableImageItem *member = picture(canvas, {0, 0});
    GroupItem *group = groupOf(canvas, {member});
    // Moved, and in the second row also turned and doubled, the group's coordinates differ from
    // the board's. A drop that kept the picture's numbers as they are would make it jump.
    group->setPos(500, 300);
    group->setRotation(groupRotation);
    group->setScale(groupScale);

    // A drag from (1000, 0) to somewhere over the group.
    MovableImageItem *dragged = picture(canvas, {1000, 0});
    dragged->setSelected(true);
    // Stands in for a mouse drag: the start place is noted and marked valid before the picture
    // moves. It is set in board coordinates, as the picture has no parent yet.
    dragged->dragStartPos = dragged->pos();
    dragged->dragStartValid = true;
    dragged->setPos(520, 320);
    const QPointF droppedAt = dragged->scenePos();

    // The drop comes before the move is finished, so finalizeMove() meets a picture that already
    // has a parent while its start place was taken without one. The two undos below check that it
    // still returns to (1000, 0) on the board.
    GroupOperations::dropIntoGroup(*canvas, group);
    SelectionOperations::finalizeMove(*canvas);
    QCOMPARE(dragged->parentItem(), group);
    QVERIFY(QLineF(dragged->scenePos(), droppedAt).length() < 1e-9);
    QCOMPARE(undo()->count(), 2);

    undo()->undo();
    undo()->undo();
    QVERIFY(!dragged->parentItem());
    QVERIFY(QLineF(dragged->scenePos(), QPointF(1000, 0)).length() < 1e-9);
    // Joining a turned and scaled group may change the picture's own rotation and scale, so undo
    // must give these back too.
    QCOMPARE(dragged->rotation(), 0.0);
    QCOMPARE(dragged->scale(), 1.0);
}

void tst_GroupOperations::dropLeavesGroupedItemsAlone()
{
    MovableImageItem *inOther = picture(canvas, {0, 0});
    GroupItem *other = groupOf(canvas, {inOther});
    GroupItem *target = groupOf(canvas, {picture(canvas, {500, 0})});
    // The selected picture belongs to another group. A drop takes free items, so this one keeps
    // its group and no step is recorded.
    inOther->setSelected(true);
    GroupOperations::dropIntoGroup(*canvas, target);
    QCOMPARE(inOther->parentItem(), other);
    QCOMPARE(undo()->count(), 0);
}

// What is done to the group before everything is undone and redone. Ungroup and Delete take the
// frame off the board; the others leave it there.
enum class FrameStep { DropAndMove, Ungroup, Delete, TakeMemberOut, NudgeMemberOut, NestedNudge, DragMemberOut };
// Lets the enum be stored in a QVariant as a test column. It has to stand ahead of the first
// addColumn that uses the type.
Q_DECLARE_METATYPE(FrameStep)

void tst_GroupOperations::undoGivesTheFrameBack_data()
{
    QTest::addColumn<FrameStep>("step");
    QTest::addColumn<bool>("userSized"); // the frame was made wider by hand first
    QTest::newRow("drop into the group, undo drop and move") << FrameStep::DropAndMove << false;
    QTest::newRow("drop into a user-sized group") << FrameStep::DropAndMove << true;
    QTest::newRow("ungroup a user-sized group") << FrameStep::Ungroup << true;
    QTest::newRow("delete a user-sized group") << FrameStep::Delete << true;
    QTest::newRow("take a member out") << FrameStep::TakeMemberOut << false;
    QTest::newRow("nudge a member past the frame") << FrameStep::NudgeMemberOut << false;
    QTest::newRow("nudge a member of a nested group") << FrameStep::NestedNudge << true;
    QTest::newRow("drag a member past the frame") << FrameStep::DragMemberOut << false;
}

// Frames grow on their own to hold their members and never shrink back, so
// every step that changes members gives the frames back itself: undo the
// frames from before, redo the ones the step had made.
void tst_GroupOperations::undoGivesTheFrameBack()
{
    QFETCH(FrameStep, step);
    QFETCH(bool, userSized);
    MovableImageItem *a = picture(canvas, {0, 0}, {200, 100});
    MovableImageItem *b = picture(canvas, {250, 120}, {200, 100});
    GroupItem *inner = nullptr;
    GroupItem *group = nullptr;
    // The inner group is made first, as it must exist to become a member of the outer one. Moving
    // b can then make both frames grow, and undo has to restore both.
    if (step == FrameStep::NestedNudge) {
        inner = groupOf(canvas, {b});
        group = groupOf(canvas, {a, inner});
    } else {
        group = groupOf(canvas, {a, b});
    }
    settle();
    if (userSized) {
        // Widens the frame by 100 on the right, as a user would by hand. A frame worked out again
        // from its members would lose this, so undo cannot get away with refitting it.
        group->setExtents(group->extentsRect().adjusted(0, 0, 100, 0));
        settle();
    }
    // Read after settling; otherwise growth still waiting in the event loop would later pass for a
    // change made by the step.
    const QRectF frameBefore = group->extentsRect();
    const QRectF innerBefore = inner ? inner->extentsRect() : QRectF();
    // The pictures cover x 0 to 450 and y 0 to 220. With a margin of 20 on each side the frame is
    // 490 by 260, or 590 wide when widened by hand. The nested case is left out, since its outer
    // frame holds a frame with a margin of its own.
    if (!inner)
        QCOMPARE(frameBefore.size(), QSizeF(userSized ? 590 : 490, 260));

    switch (step) {
    // The drop and the move are separate steps. If the move is undone first, the picture is back
    // at y 600 while still a member, and a frame grown to hold it would reach from y -20 to 720,
    // which is 740 high instead of 260.
    case FrameStep::DropAndMove: {
        // Dragged from far below and dropped over the group.
        MovableImageItem *dragged = picture(canvas, {100, 600}, {100, 100});
        dragged->setSelected(true);
        dragged->dragStartPos = dragged->pos();
        dragged->dragStartValid = true;
        dragged->setPos(150, 20);
        settle();
        GroupOperations::dropIntoGroup(*canvas, group);
        SelectionOperations::finalizeMove(*canvas);
        break;
    }
    case FrameStep::Ungroup:
        group->setSelected(true);
        GroupOperations::ungroupSelected(*canvas);
        break;
    case FrameStep::Delete:
        group->setSelected(true);
        ClipboardOperations::deleteSelected(*canvas);
        break;
    // The member is selected and not the group, so ungrouping takes just b out; a stays, and so
    // does the frame.
    case FrameStep::TakeMemberOut:
        b->setSelected(true);
        GroupOperations::ungroupSelected(*canvas);
        QVERIFY(!b->parentItem());
        break;
    case FrameStep::NudgeMemberOut:
    case FrameStep::NestedNudge:
        b->setSelected(true);
        // Before this b ends at x 450 and y 220, with the frame's edge 20 further out. A shift of
        // 400 puts it well past the edge and forces the frame to grow.
        SelectionOperations::nudgeSelection(*canvas, 0, 400, 0);
        break;
    case FrameStep::DragMemberOut: {
        // The frame grows during the drag, as the pointer moves.
        canvas->resize(1000, 800);
        // This case sends real mouse events to the viewport, so the window has to be exposed
        // first.
        canvas->show();
        QVERIFY(QTest::qWaitForWindowExposed(canvas, TestSupport::deadline(5000)));
        canvas->centerOn(group);
        b->setSelected(true);
        QWidget *viewport = canvas->viewport();
        // Worked out after centerOn(), because scrolling changes which viewport point lies over b.
        const QPoint from = canvas->mapFromScene(b->sceneBoundingRect().center());
        ViewInput::mouse(viewport, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        // Six moves of 50 pixels carry the pointer 300 down, to the point where the button is
        // released. Settling after each one lets the frame grow while the drag is still going on,
        // before any step has been recorded for it.
        for (int i = 1; i <= 6; ++i) {
            ViewInput::mouse(viewport, QEvent::MouseMove, from + QPoint(0, 50 * i), Qt::NoButton, Qt::LeftButton);
            settle();
        }
        // Makes sure the frame really grew during the drag; without that, the undo check would
        // pass with nothing to restore.
        QVERIFY(group->extentsRect().height() > frameBefore.height());
        ViewInput::mouse(viewport, QEvent::MouseButtonRelease, from + QPoint(0, 300), Qt::LeftButton, Qt::NoButton);
        QCOMPARE(b->parentItem(), group);
        break;
    }
    }
    settle();
    // With no step recorded the undo loop would do nothing and the comparison could pass for the
    // wrong reason.
    QVERIFY(undo()->count() > 0);
    const QRectF frameAfter = group->extentsRect();
    const QRectF innerAfter = inner ? inner->extentsRect() : QRectF();

    // Every step back, each with a turn of the event loop after it.
    while (undo()->canUndo()) {
        // Settling after each undo, and not once at the end, gives a frame the chance to grow in
        // every state in between. As frames do not shrink by themselves, one wrong growth would
        // last to the final check.
        undo()->undo();
        settle();
    }
    QCOMPARE(group->scene(), canvas->scene());
    QCOMPARE(group->extentsRect(), frameBefore);
    if (inner)
        QCOMPARE(inner->extentsRect(), innerBefore);

    while (undo()->canRedo()) {
        undo()->redo();
        settle();
    }
    // Redoing an ungrouping or a deletion takes the frame off the board again, and its size there
    // is not compared.
    if (group->scene())
        QCOMPARE(group->extentsRect(), frameAfter);
    if (inner)
        QCOMPARE(inner->extentsRect(), innerAfter);
}

// A group whose last members leave goes with them in the same step, also a
// nested one and the groups above it that hold nothing else; undo gives the
// board back exactly, and a save in between writes no empty group.
void tst_GroupOperations::noGroupIsLeftEmpty_data()
{
    QTest::addColumn<QString>("how");
    // Counts nested groups as well as top-level ones.
    QTest::addColumn<int>("groupsLeft");
    QTest::addColumn<QString>("stepText");
    // Select all, group, ungroup: the selection is then the members, not the frame.
    QTest::newRow("select all, group, ungroup") << "group then ungroup" << 0 << "Remove from Group";
    // outer { inner { a, b }, beside { c } }: a and b go to outer.
    QTest::newRow("members of a nested group taken out") << "members out" << 2 << "Remove from Group";
    // outer { inner { a, b } }, beside { c }: inner taken out leaves outer empty.
    QTest::newRow("nested group taken out of its only holder") << "inner out" << 2 << "Remove from Group";
    // outer { inner { a, b } }, beside { c }: a and b regrouped empty both.
    QTest::newRow("regrouped out of a group alone in another") << "regroup alone" << 2 << "Group Items";
    // outer { inner { a, b }, beside { c } }: inner goes, outer keeps beside.
    QTest::newRow("regrouped out of a nested group") << "regroup" << 3 << "Group Items";
}

void tst_GroupOperations::noGroupIsLeftEmpty()
{
    QFETCH(QString, how);
    QFETCH(int, groupsLeft);
    QFETCH(QString, stepText);
    MovableImageItem *a = picture(canvas, {0, 0});
    MovableImageItem *b = picture(canvas, {100, 0});
    MovableImageItem *c = picture(canvas, {300, 50});
    GroupItem *inner = nullptr;
    if (how == QLatin1String("group then ungroup")) {
        canvas->selectAll();
        canvas->groupSelected();
        QCOMPARE(canvas->sceneGroups().size(), size_t(1));
        QVERIFY(!canvas->sceneGroups().front()->isSelected());
        QVERIFY(a->isSelected() && b->isSelected() && c->isSelected());
    } else {
        // In these two rows the outer group holds the inner one and nothing else, and the third
        // picture's group stands beside it on the board.
        const bool alone = how == QLatin1String("inner out") || how == QLatin1String("regroup alone");
        inner = groupOf(canvas, {a, b});
        // Beside the inner group at the same z: put back, the inner frame
        // must go under it again.
        GroupItem *beside = groupOf(canvas, {c});
        GroupItem *outer =
            groupOf(canvas, alone ? std::vector<QGraphicsItem *>{inner} : std::vector<QGraphicsItem *>{inner, beside});
        // With the outer group turned, taking a member out or putting it back has to go through a
        // real transform. Plain copying of coordinates would fail the position checks.
        outer->setRotation(10);
        settle();
        canvas->scene()->clearSelection();
        if (how == QLatin1String("inner out")) {
            inner->setSelected(true);
        } else {
            a->setSelected(true);
            b->setSelected(true);
        }
    }
    const QPointF aAt = a->scenePos();
    const QList<Placed> before = layout(canvas->scene());
    // The first row already has its grouping step on the stack, so the new step is counted from
    // here and not from zero.
    const int steps = undo()->count();

    if (how.startsWith(QLatin1String("regroup")))
        canvas->groupSelected();
    else
        canvas->ungroupSelected();
    // Removing the emptied groups must be part of the same step. As a step of its own, a single
    // undo would bring back just half of the change.
    QCOMPARE(undo()->count(), steps + 1);
    QCOMPARE(undo()->text(steps), stepText);
    for (GroupItem *group : canvas->sceneGroups()) {
        QVERIFY2(!group->childItems().isEmpty(), "an empty group was kept");
    }
    // For "regroup", a and b move to a new group and the inner one goes, while outer still holds
    // beside: outer, beside and the new group make 3. For "regroup alone", outer is emptied along
    // with inner, which leaves the new group and beside.
    QCOMPARE(int(canvas->sceneGroups().size()), groupsLeft);
    QCOMPARE(a->scenePos(), aAt);
    const QList<Placed> after = layout(canvas->scene());

    // Saved now, the board holds no empty group, nor does it when reopened.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("board.tvx"));
    QVERIFY(TvxFormat::save(path, canvas, {}, nullptr));
    const QJsonArray stored = storedGroups(path);
    QCOMPARE(stored.size(), groupsLeft);
    for (const QJsonValue &record : stored)
        QVERIFY(!record.toObject().value(QLatin1String("member_uuids")).toArray().isEmpty());
    // A second canvas, so that reading the file leaves the first board and its undo steps as they
    // are for the checks below.
    ImageCanvas reopened;
    QVERIFY(TvxFormat::load(path, &reopened, {}));
    QCOMPARE(int(reopened.sceneGroups().size()), groupsLeft);

    // Undo gives the board back exactly, redo the result again.
    undo()->undo();
    COMPARE_LAYOUT(layout(canvas->scene()), before);
    undo()->redo();
    COMPARE_LAYOUT(layout(canvas->scene()), after);
    // Undone a second time, because redo has to leave the step able to restore the old state
    // again, including frames and stacking.
    undo()->undo();
    COMPARE_LAYOUT(layout(canvas->scene()), before);
}

// A group that holds nothing, however it came about, is not written, and
// such a record in a file is not built into an empty frame.
void tst_GroupOperations::emptyGroupsAreNotWrittenOrRead()
{
    MovableImageItem *a = picture(canvas, {0, 0});
    GroupItem *kept = groupOf(canvas, {a});
    auto *empty = new GroupItem(canvas);
    canvas->addGroupToScene(empty);
    auto *holdsOnlyEmpty = new GroupItem(canvas);
    canvas->addGroupToScene(holdsOnlyEmpty);
    auto *emptyInside = new GroupItem(canvas);
    canvas->addGroupToScene(emptyInside);
    // This group does have a child, but the child holds nothing. A check for children alone would
    // write it, so emptiness has to be judged through the nesting.
    holdsOnlyEmpty->addItem(emptyInside);
    auto *nestedEmpty = new GroupItem(canvas);
    canvas->addGroupToScene(nestedEmpty);
    kept->addItem(nestedEmpty);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("board.tvx"));
    QVERIFY(TvxFormat::save(path, canvas, {}, nullptr));
    const QJsonArray stored = storedGroups(path);
    // Five groups are on the board and one record remains. Its member list names the picture
    // alone, so the empty group nested in it is not mentioned either.
    QCOMPARE(stored.size(), 1);
    QCOMPARE(stored.at(0).toObject().value(QLatin1String("member_uuids")).toArray(),
             QJsonArray{a->uuid.toString(QUuid::WithoutBraces)});

    // Records of empty groups, as an older version wrote them, build nothing.
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("edit"));
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery query(db);
        QVERIFY(query.exec(QStringLiteral("SELECT data FROM manifest WHERE id = 1")) && query.next());
        QJsonObject manifest = QJsonDocument::fromJson(query.value(0).toString().toUtf8()).object();
        // Ends the SELECT, so that no open read is in the way when the same query object is used
        // for the UPDATE.
        query.finish();
        QJsonArray groups = manifest.value(QLatin1String("groups")).toArray();
        const QString outerId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString innerId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        // Names a member, but that member is the empty group recorded next. The reader has to find
        // the outer one empty too, although its list is not.
        groups.append(QJsonObject{{"uuid", outerId}, {"member_uuids", QJsonArray{innerId}}});
        groups.append(QJsonObject{{"uuid", innerId}, {"member_uuids", QJsonArray()}});
        // The list is not empty here either, but its single entry matches nothing on the board, so
        // no frame may come of it.
        groups.append(QJsonObject{{"uuid", QUuid::createUuid().toString(QUuid::WithoutBraces)},
                                  {"member_uuids", QJsonArray{QStringLiteral("not-on-the-board")}}});
        manifest.insert(QLatin1String("groups"), groups);
        QVERIFY(query.prepare(QStringLiteral("UPDATE manifest SET data = ? WHERE id = 1")));
        query.addBindValue(QString::fromUtf8(QJsonDocument(manifest).toJson(QJsonDocument::Compact)));
        QVERIFY(query.exec());
    }
    QSqlDatabase::removeDatabase(QStringLiteral("edit"));
    ImageCanvas reopened;
    TvxFormat::LoadReport report;
    QVERIFY(TvxFormat::load(path, &reopened, {}, &report));
    // The three added records build nothing, and the kept group comes back with its one picture.
    QCOMPARE(reopened.sceneGroups().size(), size_t(1));
    QCOMPARE(reopened.sceneGroups().front()->childItems().size(), 1);
}

// Groups are made one inside the other up to the nesting a board holds;
// one level more is refused with a message and leaves the board and its
// undo steps as they were, so nothing is flattened when the board is read
// again.
void tst_GroupOperations::groupingStopsAtTheDeepestNesting()
{
    MovableImageItem *a = picture(canvas, {0, 0});
    QGraphicsItem *outer = a;
    // Each round wraps the outermost item in a new group, so after round n the picture lies n
    // groups deep. A single selected item is enough to make a group.
    for (int level = 1; level <= TvxCodec::maxGroupDepth; ++level) {
        canvas->scene()->clearSelection();
        outer->setSelected(true);
        GroupOperations::groupSelected(*canvas);
        auto *group = dynamic_cast<GroupItem *>(outer->parentItem());
        QVERIFY2(group, qPrintable(QStringLiteral("level %1 was not made").arg(level)));
        outer = group;
    }
    QCOMPARE(undo()->count(), TvxCodec::maxGroupDepth);

    // Listens from here on, so the count starts with the first refusal and not with messages from
    // the groupings above.
    QSignalSpy toast(canvas, &ImageCanvas::undoToastRequested);
    canvas->scene()->clearSelection();
    outer->setSelected(true);
    GroupOperations::groupSelected(*canvas);
    QVERIFY(!outer->parentItem());
    QCOMPARE(undo()->count(), TvxCodec::maxGroupDepth);
    QCOMPARE(toast.size(), 1);
    // The message has to state the limit itself, so it is checked against the constant and not a
    // fixed number.
    QVERIFY(toast.first().first().toString().contains(QString::number(TvxCodec::maxGroupDepth)));

    // A free picture grouped with the deepest chain is refused too; grouped
    // on its own it is not.
    MovableImageItem *b = picture(canvas, {300, 0});
    canvas->scene()->clearSelection();
    // The new group would lie one level above the full chain whatever else is in it. The whole
    // grouping is refused, and b is not grouped without the chain.
    outer->setSelected(true);
    b->setSelected(true);
    GroupOperations::groupSelected(*canvas);
    QVERIFY(!b->parentItem());
    QCOMPARE(toast.size(), 2);
    canvas->scene()->clearSelection();
    // Alone, b ends up one level deep. The limit is about the depth of what is selected, not the
    // groups already on the board, so this succeeds and the message count stays at 2.
    b->setSelected(true);
    GroupOperations::groupSelected(*canvas);
    QVERIFY(b->parentItem());
    QCOMPARE(toast.size(), 2);
}

TAVOLIX_TEST_MAIN(tst_GroupOperations)
#include "tst_groupoperations.moc"
