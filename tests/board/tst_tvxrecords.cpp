/*
 * Checks the conversion between board items and their JSON records that TvxCodec performs in both
 * directions. Image and animated items are written to a record, read back into another item and
 * compared property by property. Stacking is tested by opening a rank scope around the writing,
 * because the scope in force decides which number lands in "z_index". Groups are built in bulk
 * from an array of records: the images are first entered in a uuid index, then buildGroups links
 * members by uuid and hands the groups it makes to a callback that puts them in a scene. The group
 * tests also feed it shared members, a cycle, an abandoned run and a chain nested too deeply.
 */
#include "board/recordsalvage.h"
#include "board/tvxcodec.h"
#include "common/testmain.h"
#include "items/animatedimageitem.h"
#include "items/grouphost.h"
#include "items/groupitem.h"
#include "items/movableimageitem.h"

#include <QGraphicsScene>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// The smallest host a GroupItem can be built with. Groups receive its address, so each test
// declares the host before the scene: locals are destroyed in reverse order, and the scene deletes
// its groups while the host still exists.
class TestHost final : public GroupHost
{
public:
    bool isGroupMarqueeMode() const override { return false; }
};

QImage solid(int w, int h, QColor color)
{
    QImage image(w, h, QImage::Format_RGBA8888);
    image.fill(color);
    return image;
}

// Encodes count frames of 8 by 6 pixels that differ in hue and delay; a count of 4 gives hues 0,
// 60, 120, 180 and delays 40, 50, 60, 70. Keep count at 6 or less, since a seventh frame would ask
// for hue 360 and QColor accepts 0 to 359.
QByteArray framesContainer(int count)
{
    QList<QImage> frames;
    QList<int> delays;
    for (int i = 0; i < count; ++i) {
        frames.append(solid(8, 6, QColor::fromHsv(i * 60, 200, 200)));
        delays.append(40 + i * 10);
    }
    return AnimatedImageItem::encodeFrames(frames, delays);
}

// Gives the record as text, so a test can check how a number is spelled and where its key stands,
// which reading the value back would not show.
QString compact(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace

// Qt Test runs each private slot as a separate test, and a slot ending in _data supplies the rows
// for the slot of the same name. The class has no fields, so the tests share no state and can run
// in any order.
class tst_TvxRecords : public QObject
{
    Q_OBJECT

private slots:
    void imageRecordRoundTrip()
    {
        // Each property is moved off its default, so a key that is not written or not read back
        // shows up as a difference in the copy.
        MovableImageItem source(solid(40, 30, Qt::red), QImage::Format_RGB32);
        source.setPos(12.5, -7.25);
        source.setScale(1.75);
        source.setRotation(33.0);
        source.setZValue(4.0);
        source.setOpacity(0.4);
        source.flippedH = true;
        source.flippedV = true;
        source.setVisible(false);
        source.sourcePath = QStringLiteral("/pictures/a b.png");
        source.exportName = QStringLiteral("hero");
        source.setGreyscale(true);
        source.mutableTiers().exifOrientation = true;

        const QJsonObject record = TvxCodec::imageToJson(&source);
        QCOMPARE(record.value("w").toInt(), 40);
        QCOMPARE(record.value("h").toInt(), 30);
        // The uuid is stored without braces. Group records list their members in the same form, so
        // both sides have to agree on it.
        QCOMPARE(record.value("uuid").toString(), source.uuid.toString(QUuid::WithoutBraces));
        QVERIFY(record.value("hidden").toBool());

        // The copy starts with a size and no picture. The properties compared below can therefore
        // only have come from the record.
        MovableImageItem copy(QSize(40, 30), QImage::Format_Invalid);
        TvxCodec::applyImageFields(&copy, record);
        QCOMPARE(copy.pos(), source.pos());
        QCOMPARE(copy.scale(), 1.75);
        QCOMPARE(copy.rotation(), 33.0);
        QCOMPARE(copy.zValue(), 4.0);
        QCOMPARE(copy.opacity(), 0.4);
        QVERIFY(copy.flippedH && copy.flippedV);
        QVERIFY(!copy.isVisible());
        QCOMPARE(copy.uuid, source.uuid);
        QCOMPARE(copy.sourcePath, source.sourcePath);
        QCOMPARE(copy.exportName, source.exportName);
        QVERIFY(copy.greyscale);
        QVERIFY(copy.tiers().exifOrientation);
        QVERIFY(TvxCodec::exifOrientationOf(record));
    }

    // A missing key is read as the property's default, not as zero: scale and opacity become 1,
    // although a missing JSON number by itself reads as 0. The uuid and greyscale are exceptions
    // and keep what the item already had.
    void emptyRecordGivesDefaultsAndKeepsOwnUuid()
    {
        MovableImageItem item(QSize(5, 5), QImage::Format_Invalid);
        item.setGreyscale(true);
        const QUuid own = item.uuid;
        TvxCodec::applyImageFields(&item, QJsonObject());
        QCOMPARE(item.pos(), QPointF(0, 0));
        QCOMPARE(item.scale(), 1.0);
        QCOMPARE(item.rotation(), 0.0);
        QCOMPARE(item.zValue(), 0.0);
        QCOMPARE(item.opacity(), 1.0);
        QVERIFY(item.isVisible());
        QVERIFY(!item.flippedH && !item.flippedV);
        QCOMPARE(item.uuid, own);
        // "greyscale" false (here: absent) never turns greyscale off.
        QVERIFY(item.greyscale);

        // A uuid that is present but malformed is treated differently from a missing one: it
        // replaces the item's own uuid with a null one.
        TvxCodec::applyImageFields(&item, QJsonObject{{"uuid", "not-a-uuid"}, {"hidden", false}});
        QVERIFY(item.uuid.isNull());
        QVERIFY(item.isVisible());
    }

    void visibleItemHasNoHiddenKeyAndRawZWithoutScope()
    {
        MovableImageItem item(QSize(5, 5), QImage::Format_Invalid);
        item.setZValue(2.5);
        QJsonObject record = TvxCodec::imageToJson(&item);
        // Both keys are written only when they apply, so their absence stands for a visible item
        // without the orientation flag.
        QVERIFY(!record.contains("hidden"));
        QVERIFY(!record.contains("exif_orientation"));
        // No rank scope is open here, so the item's own z value is written, fraction included.
        QVERIFY(compact(record).contains(QLatin1String("\"z_index\":2.5")));
        item.setZValue(7);
        record = TvxCodec::imageToJson(&item);
        // A whole z value is written as 7, without a decimal part. The closing brace also requires
        // "z_index" to be the last key; QJsonObject sorts its keys, so a new key sorting after it
        // would break this check.
        QVERIFY(compact(record).contains(QLatin1String("\"z_index\":7}")));
    }

    void animatedRecordRoundTrip()
    {
        const QByteArray bytes = framesContainer(4);
        AnimatedImageItem source(bytes);
        QCOMPARE(source.frameImages().size(), 4);
        source.setPos(100, 200);
        source.setCurrentFrame(2);
        source.play();

        const QJsonObject record = TvxCodec::gifToJson(&source);
        QCOMPARE(record.value("current_frame").toInt(), 2);
        QVERIFY(record.value("is_playing").toBool());

        // The encoded frames are passed next to the record, which supplies only the properties.
        // The caller owns the returned item, hence the unique_ptr.
        std::unique_ptr<AnimatedImageItem> copy(TvxCodec::gifFromJson(source.rawGifData(), record));
        QVERIFY(copy);
        QCOMPARE(copy->frameImages().size(), 4);
        QCOMPARE(copy->uuid, source.uuid);
        QCOMPARE(copy->pos(), QPointF(100, 200));
        QVERIFY(copy->isPlaying());

        // Only "is_playing" differs from the first record, so this flag alone decides whether
        // playback starts. The item that stays paused must still show frame 2.
        QJsonObject paused = record;
        paused.insert("is_playing", false);
        std::unique_ptr<AnimatedImageItem> still(TvxCodec::gifFromJson(bytes, paused));
        QVERIFY(!still->isPlaying());
        QCOMPARE(still->currentFrameIndex(), 2);
    }

    void stackingRanks_data()
    {
        QTest::addColumn<QList<double>>("zValues");    // items in insertion order
        QTest::addColumn<int>("groupAt");              // insertion index of a top-level group, -1 none
        QTest::addColumn<QList<int>>("expectedRanks"); // per item, in insertion order

        // Ranks above the groups count upwards from 1. The two items at 0 tie, so the one inserted
        // first is lower and gets 1, the other 2, and the item at 5 gets 3.
        QTest::newRow("equal z keep their stacking order") << QList<double>{0, 0, 5} << -1 << QList<int>{1, 2, 3};
        // Ranks below the groups end at -101 for the topmost item and count down from there. From
        // bottom to top the order is -150, the first -120, the second -120, which gives -103, -102
        // and -101.
        QTest::newRow("below the groups") << QList<double>{-120, -150, -120} << -1 << QList<int>{-102, -103, -101};
        QTest::newRow("at -100 without a group is above") << QList<double>{-100, 3} << -1 << QList<int>{1, 2};
        // The z value alone does not settle the side at -100. The group is inserted between the
        // two items, so the first is stacked beneath it and gets -101, while the second is above
        // it and gets 1.
        QTest::newRow("at -100 before the lowest group is below")
            << QList<double>{-100, -100} << 1 << QList<int>{-101, 1};
    }

    void stackingRanks()
    {
        QFETCH(QList<double>, zValues);
        QFETCH(int, groupAt);
        QFETCH(QList<int>, expectedRanks);

        TestHost host;
        QGraphicsScene scene;
        std::vector<MovableImageItem *> items;
        for (int i = 0; i < zValues.size(); ++i) {
            // Items with equal z are stacked in the order they were added, so the group has to
            // enter the scene just before the item with this index. With -1 the test never matches
            // and no group is added.
            if (i == groupAt)
                scene.addItem(new GroupItem(&host));
            auto *item = new MovableImageItem(QSize(10, 10), QImage::Format_Invalid);
            item->setZValue(zValues[i]);
            scene.addItem(item);
            items.push_back(item);
        }
        // imageToJson takes no scope argument; it finds the open one through current(). The scope
        // therefore only has to be alive while the records are written.
        TvxCodec::ZRankScope scope(&scene);
        QCOMPARE(TvxCodec::ZRankScope::current(), &scope);
        for (size_t i = 0; i < items.size(); ++i) {
            const QJsonObject record = TvxCodec::imageToJson(items[i]);
            QCOMPARE(record.value("z_index").toInt(), expectedRanks[static_cast<int>(i)]);
        }
    }

    void scopesNestAndNullSceneHoldsNoRanks()
    {
        QGraphicsScene scene;
        auto *item = new MovableImageItem(QSize(10, 10), QImage::Format_Invalid);
        item->setZValue(42);
        scene.addItem(item);
        QVERIFY(!TvxCodec::ZRankScope::current());
        {
            TvxCodec::ZRankScope outer(&scene);
            QCOMPARE(TvxCodec::imageToJson(item).value("z_index").toInt(), 1);
            {
                // A scope on a null scene still becomes the current one and hides the outer scope,
                // but it has no ranks to give, so the raw z value 42 is written instead of rank 1.
                TvxCodec::ZRankScope inner(nullptr);
                QCOMPARE(TvxCodec::ZRankScope::current(), &inner);
                QCOMPARE(TvxCodec::imageToJson(item).value("z_index").toInt(), 42);
            }
            // The end of the inner scope brings the outer one back, ranks included. Scopes must
            // therefore close in the reverse order of opening, which block lifetime ensures.
            QCOMPARE(TvxCodec::ZRankScope::current(), &outer);
            QCOMPARE(TvxCodec::imageToJson(item).value("z_index").toInt(), 1);
        }
        QVERIFY(!TvxCodec::ZRankScope::current());
    }

    void groupsRoundTripWithNestingAndMembership()
    {
        TestHost host;
        QGraphicsScene scene;
        auto *a = new MovableImageItem(QSize(10, 10), QImage::Format_Invalid);
        auto *b = new MovableImageItem(QSize(10, 10), QImage::Format_Invalid);
        auto *c = new MovableImageItem(QSize(10, 10), QImage::Format_Invalid);
        auto *outer = new GroupItem(&host);
        auto *inner = new GroupItem(&host);
        for (QGraphicsItem *item : std::initializer_list<QGraphicsItem *>{a, b, c, outer, inner})
            scene.addItem(item);
        outer->setPos(50, 60);
        outer->setBgColor(QColor(1, 2, 3, 4));
        outer->setCornerRadius(12);
        a->setParentItem(outer);
        // Positions are relative to the parent: with the outer group at (50, 60), this item lies
        // at (55, 66) in the scene. The record has to carry (5, 6) for the rebuilt item to match.
        a->setPos(5, 6);
        b->setParentItem(inner);
        inner->setParentItem(outer);
        inner->setExtents(QRectF(-3, -4, 100, 80));

        // The inner group is listed before the group that contains it, so linking cannot rely on a
        // parent being read first. The groups come out in record order, which is why built[0] is
        // the inner one below.
        const QJsonArray records{TvxCodec::groupToJson(inner), TvxCodec::groupToJson(outer)};
        // The colour text puts alpha first, while the QColor constructor takes it last: (1, 2, 3,
        // 4) becomes 04, then 01, 02, 03.
        QCOMPARE(records.at(1).toObject().value("bg_color").toString(), QStringLiteral("#04010203"));

        // Rebuild in a fresh scene from the records.
        QGraphicsScene target;
        TvxCodec::UuidIndex index;
        std::vector<MovableImageItem *> fresh;
        for (MovableImageItem *original : {a, b, c}) {
            auto *copy = new MovableImageItem(QSize(10, 10), QImage::Format_Invalid);
            TvxCodec::applyImageFields(copy, TvxCodec::imageToJson(original));
            target.addItem(copy);
            // buildGroups looks members up by this text, so every image must be in the index
            // before the call. The third image is entered too, but no record lists it and it stays
            // without a parent.
            index.images.insert(original->uuid.toString(QUuid::WithoutBraces), copy);
            fresh.push_back(copy);
        }
        std::vector<GroupItem *> built;
        TvxCodec::buildGroups(records, &host, index, [&](GroupItem *group) {
            target.addItem(group);
            built.push_back(group);
        });
        QCOMPARE(built.size(), size_t(2));
        GroupItem *newInner = built[0];
        GroupItem *newOuter = built[1];
        QCOMPARE(newOuter->uuid, outer->uuid);
        QCOMPARE(newOuter->pos(), QPointF(50, 60));
        QCOMPARE(newOuter->backgroundColor(), QColor(1, 2, 3, 4));
        QCOMPARE(newOuter->radius(), 12.0);
        QCOMPARE(fresh[0]->parentItem(), newOuter);
        QCOMPARE(fresh[0]->pos(), QPointF(5, 6));
        QCOMPARE(fresh[1]->parentItem(), newInner);
        QCOMPARE(newInner->parentItem(), newOuter);
        QVERIFY(!fresh[2]->parentItem());
        QCOMPARE(newInner->extentsRect(), QRectF(-3, -4, 100, 80));
        QCOMPARE(newInner->itemUuids(), inner->itemUuids());
        QCOMPARE(newOuter->itemUuids().size(), outer->itemUuids().size());
    }

    void groupBuildingEdgeCases()
    {
        TestHost host;
        QGraphicsScene scene;
        TvxCodec::UuidIndex index;
        auto *item = new MovableImageItem(QSize(10, 10), QImage::Format_Invalid);
        item->setPos(10, 10);
        scene.addItem(item);
        index.images.insert(QStringLiteral("m"), item);
        const QString g1 = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString g2 = QUuid::createUuid().toString(QUuid::WithoutBraces);
        // Both list the shared member and each other: the later group wins the
        // member, and the cycle is refused rather than built.
        const QJsonArray records{
            QJsonObject{{"uuid", g1}, {"member_uuids", QJsonArray{"m", g2}}},
            QJsonObject{{"uuid", g2}, {"member_uuids", QJsonArray{"m", g1, "unknown"}}},
        };
        std::vector<GroupItem *> built;
        TvxCodec::buildGroups(records, &host, index, [&](GroupItem *group) {
            scene.addItem(group);
            built.push_back(group);
        });
        QCOMPARE(built.size(), size_t(2));
        // The first group takes the member and the second group. The second then takes the member
        // over, but cannot take the first group, which is already its parent. The unknown uuid is
        // skipped without affecting the rest.
        QCOMPARE(item->parentItem(), built[1]);
        QCOMPARE(built[1]->parentItem(), built[0]);
        QVERIFY(!built[0]->parentItem());
        // Without "ext_w" the frame is taken from the members.
        QVERIFY(built[1]->extentsRect().contains(item->mapRectToParent(item->boundingRect())));
    }

    // Given up while the records are read, no group is made and the members
    // stay where they are; the result counts the groups left out.
    void groupsGivenUpBeforeAnyIsMade()
    {
        TestHost host;
        QGraphicsScene scene;
        TvxCodec::UuidIndex index;
        auto *item = new MovableImageItem(QSize(10, 10), QImage::Format_Invalid);
        scene.addItem(item);
        index.images.insert(QStringLiteral("m"), item);
        const QString g1 = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString g2 = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QJsonArray records{
            QJsonObject{{"uuid", g1}, {"member_uuids", QJsonArray{g2}}},
            QJsonObject{{"uuid", g2}, {"member_uuids", QJsonArray{"m"}}},
        };
        int steps = 0;
        int made = 0;
        // The three callbacks receive each group made, count progress and ask whether to give up.
        // The first progress step raises steps to 1, so the next question is answered with yes,
        // and both records count as left out.
        const int leftOut = TvxCodec::buildGroups(
            records, &host, index, [&](GroupItem *) { ++made; }, [&] { ++steps; }, [&] { return steps >= 1; });
        QCOMPARE(leftOut, 2);
        QCOMPARE(made, 0);
        QVERIFY(!item->parentItem());
        QVERIFY(index.groups.isEmpty());

        // Never given up: all are made, and none is counted as left out.
        QCOMPARE(TvxCodec::buildGroups(records, &host, index, [&](GroupItem *group) { scene.addItem(group); }, {},
                                       [] { return false; }),
                 0);
        QVERIFY(item->parentItem());
    }

    void deepNestingIsFlattened_data()
    {
        // Both listing orders must lead to the same board: in one each parent is read before its
        // child, in the other each child before its parent.
        QTest::addColumn<bool>("outerFirst");
        QTest::newRow("outer groups listed first") << true;
        QTest::newRow("inner groups listed first") << false;
    }

    // A crafted chain of groups, each listing the next one as its member and
    // placed a little off its parent: the groups below the deepest level a
    // board may hold are dissolved, what they held goes into the group at
    // that level where it stays on the board, and the reader says so once.
    void deepNestingIsFlattened()
    {
        QFETCH(bool, outerFirst);
        constexpr int levels = 2000;
        TestHost host;
        QGraphicsScene scene;
        TvxCodec::UuidIndex index;
        // Adds an image to the scene, which then owns it, and enters it in the index under the
        // given key. Once a group takes the image, pos counts from that group's origin.
        const auto leafAt = [&](const QString &key, QPointF pos) {
            auto *leaf = new MovableImageItem(QSize(10, 10), QImage::Format_Invalid);
            leaf->setPos(pos);
            scene.addItem(leaf);
            index.images.insert(key, leaf);
            return leaf;
        };
        MovableImageItem *deepest = leafAt(QStringLiteral("deepest"), QPointF(3, 4));
        MovableImageItem *middle = leafAt(QStringLiteral("middle"), QPointF(-7, 1));
        MovableImageItem *kept = leafAt(QStringLiteral("kept"), QPointF(2, 2));
        // This level has to lie below the deepest one allowed and above the end of the chain.
        // Otherwise the image would stay in a group that is kept, and the check that it moved into
        // the last group would fail.
        constexpr int middleLevel = 1000;
        const int cap = TvxCodec::maxGroupDepth;
        QJsonArray records;
        for (int i = 0; i < levels; ++i) {
            QJsonArray members;
            if (i + 1 < levels)
                members.append(QStringLiteral("g%1").arg(i + 1));
            else
                members.append(QStringLiteral("deepest"));
            if (i == middleLevel)
                members.append(QStringLiteral("middle"));
            if (i == cap - 1)
                members.append(QStringLiteral("kept"));
            // Each group sits (10, -5) from its parent, so the group at index i has its origin at
            // (i + 1) times that offset in the scene. The checks on scene positions rest on this
            // sum.
            const QJsonObject record{
                {"uuid", QStringLiteral("g%1").arg(i)}, {"pos_x", 10}, {"pos_y", -5}, {"member_uuids", members}};
            if (outerFirst)
                records.append(record);
            else
                records.prepend(record);
        }
        // The collector is not passed to buildGroups, yet it receives the note, so it has to exist
        // before the call.
        TvxCodec::RecordNotes notes;
        std::vector<GroupItem *> built;
        int steps = 0;
        TvxCodec::buildGroups(
            records, &host, index,
            [&](GroupItem *group) {
                scene.addItem(group);
                built.push_back(group);
            },
            [&steps] { ++steps; });
        QCOMPARE(int(built.size()), cap);
        // Progress is reported for at least as many steps as there are records, although far fewer
        // groups are made.
        QVERIFY(steps >= levels);
        // Counts the item itself as well, so a group without a parent has depth 1 and the group at
        // index cap - 1 has depth cap.
        const auto depth = [](const QGraphicsItem *item) {
            int d = 0;
            for (const QGraphicsItem *p = item; p; p = p->parentItem())
                ++d;
            return d;
        };
        int deepestGroup = 0;
        for (GroupItem *group : built)
            deepestGroup = std::max(deepestGroup, depth(group));
        QCOMPARE(deepestGroup, cap);
        // The first levels keep their nesting; everything below the last one
        // is in it, where the full chain would have shown it.
        GroupItem *last = index.groups.value(QStringLiteral("g%1").arg(cap - 1));
        QVERIFY(last);
        QCOMPARE(depth(last), cap);
        // Dissolved groups are not left in the index, so a later lookup cannot find a group that
        // was never made.
        QVERIFY(!index.groups.contains(QStringLiteral("g%1").arg(cap)));
        for (MovableImageItem *item : {deepest, middle, kept})
            QCOMPARE(item->parentItem(), last);
        QCOMPARE(kept->scenePos(), QPointF(2, 2) + cap * QPointF(10, -5));
        // The image was listed by the group at index 1000, beneath 1001 offsets: (-7, 1) plus
        // (10010, -5005) gives (10003, -5004). Moving it into a higher group must add the offsets
        // of the dissolved groups to its position, or it would jump.
        QCOMPARE(middle->scenePos(), QPointF(-7, 1) + (middleLevel + 1) * QPointF(10, -5));
        QCOMPARE(deepest->scenePos(), QPointF(3, 4) + levels * QPointF(10, -5));
        QVERIFY(last->extentsRect().contains(last->mapFromScene(deepest->sceneBoundingRect()).boundingRect()));
        // One note covers all dissolved groups and gives their number, rather than one note for
        // each. Its kind is empty.
        QCOMPARE(notes.notes().size(), 1);
        const TvxCodec::RecordNote note = notes.notes().constFirst();
        QVERIFY(note.kind.isEmpty());
        QVERIFY2(note.reason.contains(QString::number(levels - cap)), qPrintable(note.reason));
    }

    // Frames without stored extents come from the members, nested frames
    // included, however the records are ordered.
    void nestedFramesEncloseTheirMembers()
    {
        TestHost host;
        QGraphicsScene scene;
        TvxCodec::UuidIndex index;
        auto *item = new MovableImageItem(QSize(40, 30), QImage::Format_Invalid);
        item->setPos(100, 100);
        scene.addItem(item);
        index.images.insert(QStringLiteral("m"), item);
        // The outermost group comes first, yet its frame depends on the frame of the middle one,
        // and that on the inner one. Frames therefore have to be worked out from the inside
        // outwards, whatever the record order.
        const QJsonArray records{
            QJsonObject{{"uuid", "outer"}, {"member_uuids", QJsonArray{"middle"}}},
            QJsonObject{{"uuid", "middle"}, {"member_uuids", QJsonArray{"inner"}}},
            QJsonObject{{"uuid", "inner"}, {"member_uuids", QJsonArray{"m"}}},
        };
        TvxCodec::buildGroups(records, &host, index, [&](GroupItem *group) { scene.addItem(group); });
        GroupItem *outer = index.groups.value("outer");
        GroupItem *middle = index.groups.value("middle");
        GroupItem *inner = index.groups.value("inner");
        QCOMPARE(item->parentItem(), inner);
        QVERIFY(inner->extentsRect().contains(item->mapRectToParent(item->boundingRect())));
        // The child's frame is mapped into the parent's coordinates before comparing. Containing
        // it without being equal to it means that the parent's frame is larger and leaves some
        // margin.
        for (auto [parent, child] : {std::pair{middle, inner}, std::pair{outer, middle}}) {
            const QRectF childFrame = child->mapRectToParent(child->extentsRect());
            QVERIFY(parent->extentsRect().contains(childFrame));
            QVERIFY(parent->extentsRect() != childFrame);
        }
    }
};

// The class with Q_OBJECT is defined in a source file, so the moc output has to be included after
// it. That include follows the file name and must change if the file is renamed.
TAVOLIX_TEST_MAIN(tst_TvxRecords)
#include "tst_tvxrecords.moc"
