// The window's wait before a save writes: for another window's save of the
// same board to end (its lock), for the pictures whose bytes are still being
// encoded on workers. Every such wait goes through here, so that each says
// what it waits for and each can be left the same way.
//
// run() returns once what it waits for is there, and meanwhile runs the
// window's events in a loop of its own: the window keeps drawing and
// answering. After a moment a line over the board says what it waits for,
// with a Cancel button. Escape (typed at the window) and that button end the
// wait as cancelled; whoever runs it then writes nothing and keeps the work.
// A close of the window ends a wait that may last indefinitely (for another
// window's save) the same way, so that the close can ask about the work at
// once; it lets one that ends by itself run on (the close follows the save).
// What else the user gives the window meanwhile is left to the window's own
// handling of input during a save.
// A wait that is given a sign of progress ends as stalled once the sign
// has not changed for the time given, and never while it keeps changing.
//
// One wait runs at a time; GUI thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class ProgressOverlay;
class QEventLoop;
class QWidget;

class WriteWait final : public QObject
{
    Q_OBJECT

public:
    enum class Outcome { Ready, Cancelled, Stalled };

    // The line shows on `overlay`; Escape and the close are taken from
    // `window` and what is inside it.
    WriteWait(QWidget *window, ProgressOverlay *overlay, QObject *parent = nullptr);
    ~WriteWait() override;
    WriteWait(const WriteWait &) = delete;
    WriteWait &operator=(const WriteWait &) = delete;

    // How a wait may end besides `ready`.
    struct Ends
    {
        // A sign that what is waited for goes on; with a stallMs above 0
        // the wait ends as Stalled once the sign has not changed for it.
        std::function<QString()> progress;
        int stallMs = 0;
        // A close of the window ends it as cancelled.
        bool onClose = false;
    };
    // Waits until `ready` holds (asked at once, then about every 50 ms),
    // saying `line` meanwhile. Ready at once, with nothing shown, when
    // `ready` holds at the start; Cancelled at once when another wait runs.
    Outcome run(const QString &line, const std::function<bool()> &ready, const Ends &ends);
    Outcome run(const QString &line, const std::function<bool()> &ready) { return run(line, ready, Ends()); }
    // Ends the running wait as cancelled; nothing when none runs.
    void cancel();
    bool isRunning() const { return loop != nullptr; }
    // The wait of this process that runs now, or null.
    static WriteWait *running();

    // How long a wait runs before its line shows: a wait that ends sooner
    // shows nothing.
    static constexpr int kLineDelayMs = 100;

signals:
    void started();
    void ended(WriteWait::Outcome outcome);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool isInWindow(QObject *object) const;
    bool landsOnCancel(const QEvent *event) const;

    QPointer<QWidget> window;
    QPointer<ProgressOverlay> overlay;
    QEventLoop *loop = nullptr;
    bool cancelled = false;
    bool cancelPressed = false;
    bool escapePressed = false;
    bool lineShown = false;
    bool endsOnClose = false;
};
