// The one time base and wake-up source of every playing animation in the
// process. It has no frame rate of its own: one single-shot timer is armed for
// the soonest frame boundary among the registered items, so an idle board runs
// no timer at all.
#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QTimer>

class AnimatedImageItem;

class AnimationClock final : public QObject
{
public:
    static AnimationClock *instance();

    // The clock's time in ms; items measure their origins and phases on it.
    qint64 nowMs() const { return elapsed.elapsed(); }

    void add(AnimatedImageItem *item);
    void remove(AnimatedImageItem *item);
    void reschedule();

    bool contains(const AnimatedImageItem *item) const;
    int itemCount() const { return int(items.size()); }
    bool isArmed() const { return timer.isActive(); }
    int armedIntervalMs() const { return timer.interval(); }

private:
    AnimationClock();
    void tick();

    QTimer timer;
    QElapsedTimer elapsed;
    QList<AnimatedImageItem *> items;
};
