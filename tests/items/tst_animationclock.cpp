/*
 * Checks the clock that drives playing animations from a single timer armed for the soonest frame
 * boundary. One test replaces the time source and calls tick() by hand, so its intervals are
 * exact; others let real time pass and wait for frameChanged. The clock is one object for the
 * whole process, so each test has to leave it without items, because later ones check its item
 * count and whether it is armed.
 */
#include "common/deadline.h"
#include "common/testmain.h"

#include "items/animatedimageitem.h"
#include "items/animationclock.h"

#include <QSignalSpy>

namespace {
QList<QImage> frames(int count)
{
    QList<QImage> out;
    for (int i = 0; i < count; ++i) {
        QImage image(4, 4, QImage::Format_RGBA8888);
        image.fill(QColor(i * 30, 0, 0));
        out.append(image);
    }
    return out;
}

// A paused item with equal frame delays, not yet registered with the clock.
std::unique_ptr<AnimatedImageItem> makeItem(int delayMs, int count = 3)
{
    // Without play() the item stays out of the clock, so a test can set the origin or connect to
    // signals first.
    auto item = std::make_unique<AnimatedImageItem>(QByteArray());
    item->setAnimationData(frames(count), QList<int>(count, delayMs), QByteArray());
    return item;
}
} // namespace

class tst_AnimationClock final : public QObject
{
    Q_OBJECT

private slots:
    void armsForSoonestBoundary();
    void drivesSeveralAnimationsWithOneTimer();
    void addAndRemoveAreIdempotent();
    void itemRemovedDuringTickIsSkipped();
    void stopsWhenLastItemPauses();
};

void tst_AnimationClock::armsForSoonestBoundary()
{
    AnimationClock *clock = AnimationClock::instance();
    qint64 now = 1000;
    // The lambda refers to the local `now`, so moving time on is a plain assignment. No event loop
    // runs in this test, so the real timer cannot fire in between.
    clock->setTimeSource([&now] { return now; });
    auto fast = makeItem(30);
    auto slow = makeItem(45);
    fast->setPlaybackOrigin(now);
    slow->setPlaybackOrigin(now);
    fast->play();
    slow->play();
    QVERIFY(clock->isArmed());
    // The frames end at 1030 and 1045, so the clock waits for the nearer one.
    QCOMPARE(clock->armedIntervalMs(), 30);

    // At the fast item's boundary only it moves on; next is the slow one's, 15 ms later.
    now += 30;
    clock->tick();
    QCOMPARE(fast->currentFrameIndex(), 1);
    QCOMPARE(slow->currentFrameIndex(), 0);
    QCOMPARE(clock->armedIntervalMs(), 15);

    // A late wake-up advances both, and the fast item's next boundary comes first.
    now += 40;
    clock->tick();
    QCOMPARE(fast->currentFrameIndex(), 2);
    QCOMPARE(slow->currentFrameIndex(), 1);
    // At 1070 both phases are 70. The fast item's frame 2 ends at 90 and so does the slow item's
    // frame 1, which leaves 20 ms.
    QCOMPARE(clock->armedIntervalMs(), 20);
    fast->pause();
    slow->pause();
    // The clock outlives this function and `now` does not, so the source must be removed before
    // returning.
    clock->setTimeSource({});
}

void tst_AnimationClock::drivesSeveralAnimationsWithOneTimer()
{
    AnimationClock *clock = AnimationClock::instance();
    std::vector<std::unique_ptr<AnimatedImageItem>> items;
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    for (int delay : {20, 35, 50, 65}) {
        items.push_back(makeItem(delay));
        // The spy is attached before play(), so no change is missed. `spies` is declared after
        // `items` and is therefore destroyed first.
        spies.push_back(std::make_unique<QSignalSpy>(items.back().get(), &AnimatedImageItem::frameChanged));
        items.back()->play();
    }
    QCOMPARE(clock->itemCount(), 4);
    // Every item advances although the clock owns the only timer involved.
    for (const auto &spy : spies)
        QTRY_VERIFY_WITH_TIMEOUT(spy->size() >= 2, TestSupport::deadline(3000));
    QCOMPARE(clock->findChildren<QTimer *>().size(), 1);
    for (auto &item : items)
        item->pause();
    QCOMPARE(clock->itemCount(), 0);
}

void tst_AnimationClock::addAndRemoveAreIdempotent()
{
    AnimationClock *clock = AnimationClock::instance();
    auto item = makeItem(40);
    clock->add(item.get());
    clock->add(item.get());
    clock->add(nullptr);
    // Adding twice makes one entry and null is ignored, so the single remove() below empties the
    // clock and disarms it.
    QCOMPARE(clock->itemCount(), 1);
    clock->remove(item.get());
    QVERIFY(!clock->isArmed());
    auto other = makeItem(40);
    clock->remove(other.get()); // not registered: nothing to re-arm
    QVERIFY(!clock->isArmed());
    QCOMPARE(clock->itemCount(), 0);
}

void tst_AnimationClock::itemRemovedDuringTickIsSkipped()
{
    AnimationClock *clock = AnimationClock::instance();
    auto first = makeItem(30);
    auto second = makeItem(30);
    const qint64 now = clock->nowMs();
    first->setPlaybackOrigin(now);
    second->setPlaybackOrigin(now); // both reach their boundary in the same tick
    first->play();
    second->play();
    // Kept only as an address to look up after the item is deleted; it must not be dereferenced.
    AnimatedImageItem *victim = second.get();
    // Connected before the spy below, so this runs first and `second` is already gone when wait()
    // returns. The deletion happens inside the clock's tick, while the other item is due as well.
    connect(first.get(), &AnimatedImageItem::frameChanged, this, [&] {
        if (second) {
            second.reset(); // deleting unregisters it
        }
    });
    QSignalSpy firstChanged(first.get(), &AnimatedImageItem::frameChanged);
    QVERIFY(firstChanged.wait(TestSupport::deadline(1000)));
    QVERIFY(!second);
    QVERIFY(!clock->contains(victim));
    QCOMPARE(clock->itemCount(), 1);
    first->pause();
}

void tst_AnimationClock::stopsWhenLastItemPauses()
{
    AnimationClock *clock = AnimationClock::instance();
    auto a = makeItem(25);
    auto b = makeItem(25);
    a->play();
    b->play();
    QVERIFY(clock->isArmed());
    a->pause();
    // One item still plays, so the clock must stay armed until the last one leaves.
    QVERIFY(clock->isArmed());
    b->pause();
    QVERIFY(!clock->isArmed());
}

TAVOLIX_TEST_MAIN(tst_AnimationClock)
#include "tst_animationclock.moc"
