/*
 * Holds a caller in a nested event loop until a condition is met, the user cancels or progress
 * stalls. run() asks ready() from a repeating timer, while an application-wide event filter picks
 * out Escape, the Cancel button and the window's close. Those routes meet in cancel(), which sets
 * a flag and quits the loop. The object's flags tie the filter to the wait in progress, and a
 * file-wide pointer keeps a second wait from starting inside the first.
 */
#include "app/writewait.h"

#include "board/progressoverlay.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace {

// Set by run() before its loop starts and cleared before ended() is emitted. It blocks a nested
// wait even when that wait belongs to another object.
WriteWait *g_running = nullptr;

constexpr int kPollMs = 50;

// Call this only with key events, as the cast is unchecked. The keypad flag is masked out, so
// Escape with it still counts, while Shift+Escape does not.
bool isPlainEscape(const QEvent *event)
{
    const auto *key = static_cast<const QKeyEvent *>(event);
    return key->key() == Qt::Key_Escape && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

} // namespace

WriteWait::WriteWait(QWidget *windowArg, ProgressOverlay *overlayArg, QObject *parent)
    : QObject(parent)
    , window(windowArg)
    , overlay(overlayArg)
{
    // During a wait eventFilter() takes mouse clicks on the button itself; this connection serves
    // a clicked() raised any other way.
    if (overlay && overlay->cancelButton)
        connect(overlay->cancelButton, &QPushButton::clicked, this, &WriteWait::cancel);
}

WriteWait::~WriteWait()
{
    if (g_running == this)
        g_running = nullptr;
}

WriteWait *WriteWait::running()
{
    return g_running;
}

WriteWait::Outcome WriteWait::run(const QString &line, const std::function<bool()> &ready, const Ends &ends)
{
    const std::function<QString()> &progress = ends.progress;
    const int stallMs = ends.stallMs;
    if (ready())
        return Outcome::Ready;
    // A wait inside a wait would leave the outer one's line and keys to it.
    if (loop || g_running)
        return Outcome::Cancelled;

    QEventLoop waiting;
    loop = &waiting;
    g_running = this;
    cancelled = false;
    cancelPressed = false;
    escapePressed = false;
    lineShown = false;
    endsOnClose = ends.onClose;
    // Installed after the window's own filter of input during a save, so
    // that this one sees Escape and the Cancel button's clicks first.
    qApp->installEventFilter(this);

    Outcome outcome = Outcome::Ready;
    QString lastSign = progress ? progress() : QString();
    QElapsedTimer sinceProgress;
    sinceProgress.start();
    QTimer showLine;
    showLine.setSingleShot(true);
    connect(&showLine, &QTimer::timeout, this, [this, line] {
        if (overlay) {
            overlay->startWaiting(line);
            lineShown = true;
        }
    });
    showLine.start(kLineDelayMs);
    QTimer poll;
    // The order settles ties: a cancel wins over ready, and ready over a stall. With stallMs 1000
    // and a sign that never changes, the first tick after more than 1000 ms ends the wait as
    // Stalled. The cancelled test is needed when a slot of started() cancels, because quit()
    // before exec() has no effect.
    connect(&poll, &QTimer::timeout, this, [&] {
        if (cancelled) {
            outcome = Outcome::Cancelled;
        } else if (ready()) {
            outcome = Outcome::Ready;
        } else if (progress) {
            const QString sign = progress();
            if (sign != lastSign) {
                lastSign = sign;
                sinceProgress.restart();
                return;
            }
            if (stallMs <= 0 || !sinceProgress.hasExpired(stallMs))
                return;
            outcome = Outcome::Stalled;
        } else {
            return;
        }
        waiting.quit();
    });
    poll.start(kPollMs);
    emit started();
    waiting.exec();
    // cancel() quits the loop without going through the poll, so outcome may still hold its
    // initial Ready here.
    if (cancelled)
        outcome = Outcome::Cancelled;

    poll.stop();
    showLine.stop();
    qApp->removeEventFilter(this);
    if (lineShown && overlay)
        overlay->finishWaiting();
    // The wait can end while the mouse still holds the button down, and the filter that would have
    // seen the release is gone by now.
    if (overlay && overlay->cancelButton)
        overlay->cancelButton->setDown(false);
    lineShown = false;
    // Reset before ended() is emitted, so that a slot of it can already start the next wait.
    loop = nullptr;
    g_running = nullptr;
    emit ended(outcome);
    return outcome;
}

void WriteWait::cancel()
{
    if (!loop)
        return;
    cancelled = true;
    // At once, not at the next look: the user sees the line go as the key
    // goes down.
    loop->quit();
}

bool WriteWait::isInWindow(QObject *object) const
{
    if (!window || !object)
        return false;
    // Input reaches the QWindow before the widgets inside it, so both kinds of object have to be
    // matched.
    if (object->isWindowType())
        return static_cast<QWindow *>(object) == window->windowHandle();
    const auto *widget = qobject_cast<QWidget *>(object);
    return widget && widget->window() == window;
}

bool WriteWait::landsOnCancel(const QEvent *event) const
{
    QPushButton *button = overlay ? overlay->cancelButton : nullptr;
    if (!lineShown || !button || !button->isVisible())
        return false;
    // Global coordinates are used because the event may have been sent to the QWindow or to some
    // widget, each with its own local origin.
    const QPoint global = static_cast<const QMouseEvent *>(event)->globalPosition().toPoint();
    return button->rect().contains(button->mapFromGlobal(global));
}

bool WriteWait::eventFilter(QObject *watched, QEvent *event)
{
    if (!loop)
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Close:
        // The window is closed while it waits for what may not come soon:
        // the wait gives way, and the close asks about the work at once.
        if (watched == window && endsOnClose)
            cancel();
        break;
    case QEvent::ShortcutOverride:
        // Accepting the override keeps Escape from firing a shortcut; it then arrives as the
        // KeyPress handled below.
        if (isInWindow(watched) && isPlainEscape(event)) {
            event->accept();
            return true;
        }
        break;
    case QEvent::KeyPress:
        if (isInWindow(watched) && isPlainEscape(event)) {
            escapePressed = true;
            cancel();
            return true;
        }
        break;
    case QEvent::KeyRelease:
        if (escapePressed && isInWindow(watched) && isPlainEscape(event)) {
            escapePressed = false;
            return true;
        }
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton && isInWindow(watched)
            && landsOnCancel(event)) {
            cancelPressed = true;
            // The press is swallowed before it gets to the button, so the pressed look has to be
            // set by hand.
            overlay->cancelButton->setDown(true);
            return true;
        }
        break;
    case QEvent::MouseButtonRelease:
        // Once a press was taken, its release is taken too, wherever it lands. Only a release over
        // the button cancels, so dragging off it keeps the wait going.
        if (cancelPressed && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
            cancelPressed = false;
            if (overlay && overlay->cancelButton)
                overlay->cancelButton->setDown(false);
            if (landsOnCancel(event))
                cancel();
            return true;
        }
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
