// After a window asks for its frame back, the window manager draws it when
// it gets round to it, which on a loaded machine can be seconds later. This
// follows the manager's notices about the window for a while and runs a
// check on each, so the frame's place is checked once it really exists.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>

#include <functional>

class QWidget;

class FrameReturnWatch final : public QObject, public QAbstractNativeEventFilter
{
public:
    // Replaces any watch already running for `window`. `check` runs after
    // each notice (and the events Qt makes of it); the watch ends when it
    // returns true, or after `lifetimeMs`.
    static void start(QWidget *window, std::function<bool()> check, int lifetimeMs = 10000);

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

    ~FrameReturnWatch() override;

private:
    FrameReturnWatch(QWidget *window, std::function<bool()> check, int lifetimeMs);
    void runCheck();

    QWidget *window;
    std::function<bool()> check;
    bool queued = false;
};
