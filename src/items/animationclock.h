// The one time base and wake-up source of every playing animation in the
// process. It has no frame rate of its own: one single-shot timer is armed for
// the soonest frame boundary among the registered items, so an idle board runs
// no timer at all.
#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QTimer>

#include <functional>

class AnimatedImageItem;

class AnimationClock final : public QObject
{
public:
    static AnimationClock *instance();

    // The clock's time in ms; items measure their origins and phases on it.
    qint64 nowMs() const { return timeSource ? timeSource() : elapsed.elapsed(); }

    // Replaces the monotonic time base, so that a test can set the time and
    // wake the items itself; an empty function restores the real one.
    using TimeSource = std::function<qint64()>;
    void setTimeSource(TimeSource source);
    // Advances every item to the current time and arms for the next boundary;
    // the timer calls it, tests may too.
    void tick();

    void add(AnimatedImageItem *item);
    void remove(AnimatedImageItem *item);
    void reschedule();

    bool contains(const AnimatedImageItem *item) const;
    int itemCount() const { return int(items.size()); }
    bool isArmed() const { return timer.isActive(); }
    int armedIntervalMs() const { return timer.interval(); }

private:
    AnimationClock();

    QTimer timer;
    QElapsedTimer elapsed;
    TimeSource timeSource;
    QList<AnimatedImageItem *> items;
};
