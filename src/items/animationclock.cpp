/*
 * Wakes playing items through one timer armed for their nearest frame boundary. Items are listed
 * by bare pointer and leave through remove(); a change of the list or the time source ends in
 * reschedule(), as does each tick, since the timer fires only once.
 */
#include "items/animationclock.h"

#include "items/animatedimageitem.h"

#include <limits>

AnimationClock *AnimationClock::instance()
{
    static AnimationClock clock;
    return &clock;
}

AnimationClock::AnimationClock()
    : timer(this)
{
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    connect(&timer, &QTimer::timeout, this, &AnimationClock::tick);
    elapsed.start();
}

void AnimationClock::setTimeSource(TimeSource source)
{
    timeSource = std::move(source);
    // The armed interval was measured on the old source.
    reschedule();
}

void AnimationClock::add(AnimatedImageItem *item)
{
    if (!item)
        return;
    if (!items.contains(item))
        items.append(item);
    reschedule();
}

void AnimationClock::remove(AnimatedImageItem *item)
{
    if (items.removeAll(item) > 0)
        reschedule();
}

bool AnimationClock::contains(const AnimatedImageItem *item) const
{
    return items.contains(const_cast<AnimatedImageItem *>(item));
}

void AnimationClock::reschedule()
{
    const qint64 now = nowMs();
    if (items.isEmpty()) {
        timer.stop();
        return;
    }
    qint64 soonest = std::numeric_limits<qint64>::max();
    for (const AnimatedImageItem *item : std::as_const(items))
        soonest = std::min(soonest, item->msUntilNextFrame(now));
    // No listed item has a timeline, so there is nothing to wake for.
    if (soonest == std::numeric_limits<qint64>::max()) {
        timer.stop();
        return;
    }
    // QTimer takes an int, so a longer wait is cut short and tick() arms again.
    timer.start(int(std::clamp<qint64>(soonest, 0, std::numeric_limits<int>::max())));
}

void AnimationClock::tick()
{
    // One reading for all, so items with equal origins and timelines step together.
    const qint64 now = nowMs();
    // Receivers of frameChanged() may pause or delete items, which edits the
    // live list; walk a snapshot and skip whatever left meanwhile.
    const QList<AnimatedImageItem *> snapshot = items;
    for (AnimatedImageItem *item : snapshot) {
        if (items.isEmpty())
            break;
        if (items.contains(item))
            item->advanceTo(now);
    }
    reschedule();
}
