// Real X input for the tests that drive a window under Xvfb: xdotool sends
// the keys and clicks through the X server, so the program sees what a user's
// keyboard and mouse would give it, and a window manager (openbox) can be
// started and stopped between cases.
#pragma once

#include "common/deadline.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMessageBox>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QProcess>
#include <QShortcutEvent>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <xcb/xcb.h>

#include <sched.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace RealInput {

inline bool available()
{
    return !QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty();
}

// Runs one xdotool command line while the program goes on handling events
// (dialogs it opens run their own loops inside this one).
inline bool xdo(const QStringList &steps)
{
    QProcess tool;
    tool.start(QStringLiteral("xdotool"), steps);
    if (!tool.waitForStarted(TestSupport::deadline(5000)))
        return false;
    QElapsedTimer clock;
    clock.start();
    const int limit = TestSupport::deadline(30000);
    while (tool.state() != QProcess::NotRunning) {
        if (clock.hasExpired(limit))
            return false;
        QTest::qWait(20);
    }
    return tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

// Switches the X server's key auto-repeat off while any of these lives.
// Text is typed, never held; but the server repeats a key whose release
// comes later than its repeat delay (660 ms) after the press, and a typist
// descheduled between the two on a busy machine then types that key several
// times ("ff2000" became "fffff2000", a path got doubled slashes). Every
// helper here that types holds one while its keys go out; a case that holds
// a key down on purpose (to see its repeats) sends it with xdo() alone.
class NoKeyRepeat final
{
public:
    NoKeyRepeat()
    {
        if (holders()++ == 0)
            switchedOff() = setRepeat(false);
    }
    ~NoKeyRepeat()
    {
        if (--holders() == 0 && switchedOff())
            setRepeat(true);
    }
    NoKeyRepeat(const NoKeyRepeat &) = delete;
    NoKeyRepeat &operator=(const NoKeyRepeat &) = delete;
    bool isActive() const { return switchedOff(); }

private:
    static int &holders()
    {
        static int count = 0;
        return count;
    }
    static bool &switchedOff()
    {
        static bool off = false;
        return off;
    }
    static bool setRepeat(bool on)
    {
        xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
        bool done = false;
        if (!xcb_connection_has_error(connection)) {
            const uint32_t mode = on ? XCB_AUTO_REPEAT_MODE_ON : XCB_AUTO_REPEAT_MODE_OFF;
            xcb_generic_error_t *error = xcb_request_check(
                connection, xcb_change_keyboard_control_checked(connection, XCB_KB_AUTO_REPEAT_MODE, &mode));
            done = !error;
            std::free(error);
        }
        xcb_disconnect(connection);
        return done;
    }
};

// What the program saw of the keys meant to open a menu, told when none
// opened: the key events and where they went, and the menus shown and hidden.
class KeyTrail final : public QObject
{
public:
    KeyTrail() { qApp->installEventFilter(this); }
    ~KeyTrail() override { qApp->removeEventFilter(this); }
    QString told() const { return seen.join(QLatin1String("; ")); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        if (type == QEvent::KeyPress || type == QEvent::KeyRelease || type == QEvent::ShortcutOverride) {
            const auto *key = static_cast<const QKeyEvent *>(event);
            seen << QStringLiteral("%1 %2 mods %3%4 to %5")
                        .arg(type == QEvent::KeyPress     ? QStringLiteral("press")
                             : type == QEvent::KeyRelease ? QStringLiteral("release")
                                                          : QStringLiteral("override"))
                        .arg(QKeySequence(key->key()).toString())
                        .arg(int(key->modifiers()), 0, 16)
                        .arg(key->isAutoRepeat() ? QStringLiteral(" (repeat)") : QString())
                        .arg(QString::fromLatin1(watched->metaObject()->className()));
        } else if (type == QEvent::Shortcut) {
            seen << QStringLiteral("shortcut %1 to %2")
                        .arg(static_cast<const QShortcutEvent *>(event)->key().toString(),
                             QString::fromLatin1(watched->metaObject()->className()));
        } else if ((type == QEvent::Show || type == QEvent::Hide) && qobject_cast<QMenu *>(watched)) {
            seen << QStringLiteral("menu %1 %2")
                        .arg(static_cast<QMenu *>(watched)->title(),
                             type == QEvent::Show ? QStringLiteral("shown") : QStringLiteral("hidden"));
        }
        return false;
    }

private:
    QStringList seen;
};

// Whether the X server sends keys to `window` now. Qt calls a window active
// once told so, but after a dialog closes a window manager on a busy
// machine may hand the focus over a while later: keys sent meanwhile go to
// no window of the program.
inline bool holdsXFocus(const QWidget *window)
{
    if (!window)
        return false;
    QProcess tool;
    tool.start(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")});
    if (!tool.waitForFinished(TestSupport::deadline(5000)) || tool.exitCode() != 0)
        return false;
    bool ok = false;
    const qulonglong focus = tool.readAllStandardOutput().trimmed().toULongLong(&ok);
    return ok && focus == qulonglong(window->window()->winId());
}

// One key or several in turn, apart by spaces ("alt+f n"), typed as a user
// types them, with key repeat off. A key after one that opens a menu (Alt
// and a letter) waits for the menu to show, as a user's eyes do; and the
// Alt key goes out once the active window holds the X focus, where the
// menu bar is.
inline bool key(const QString &keys)
{
    NoKeyRepeat noRepeat;
    const QStringList each = keys.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < each.size(); ++i) {
        const bool opensMenu = i + 1 < each.size() && each.at(i).startsWith(QLatin1String("alt+"));
        if (opensMenu
            && !QTest::qWaitFor([] { return holdsXFocus(QApplication::activeWindow()); },
                                TestSupport::deadline(5000))) {
            qWarning("%s: the active window %s does not hold the X focus", qPrintable(each.at(i)),
                     QApplication::activeWindow() ? qPrintable(QApplication::activeWindow()->windowTitle()) : "(none)");
            return false;
        }
        std::unique_ptr<KeyTrail> trail = opensMenu ? std::make_unique<KeyTrail>() : nullptr;
        if (!xdo({QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("40"), each.at(i)}))
            return false;
        if (opensMenu
            && !QTest::qWaitFor([] { return QApplication::activePopupWidget() != nullptr; },
                                TestSupport::deadline(5000))) {
            const QWidget *focus = QApplication::focusWidget();
            qWarning("%s opened no menu; the keyboard is with %s (%s), X focus there: %d; seen: %s",
                     qPrintable(each.at(i)), focus ? focus->metaObject()->className() : "(nothing)",
                     QApplication::activeWindow() ? qPrintable(QApplication::activeWindow()->windowTitle()) : "",
                     int(holdsXFocus(QApplication::activeWindow())), qPrintable(trail->told()));
            return false;
        }
    }
    return true;
}

// Text typed as a user types it, with key repeat off.
inline bool type(const QString &text)
{
    NoKeyRepeat noRepeat;
    return xdo({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), text});
}

inline QStringList at(QPoint global)
{
    return {QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y())};
}

inline bool click(QPoint global)
{
    return xdo(at(global) << QStringLiteral("click") << QStringLiteral("1"));
}

inline bool click(const QWidget *widget, QPoint local)
{
    return click(widget->mapToGlobal(local));
}

// A double-click at `global`, its two clicks within the double-click time as
// a user's hand gives them. On a busy machine xdotool may be held between
// the two for longer than that, and the window gets two single clicks: no
// double-click was given, so it is given again (as a user whose double-click
// did not take does). The window answering a double-click it did get is left
// to the case to check.
inline bool doubleClick(QPoint global)
{
    class Clicks final : public QObject
    {
    public:
        Clicks() { qApp->installEventFilter(this); }
        ~Clicks() override { qApp->removeEventFilter(this); }
        QList<ulong> presses;
        bool doubled = false;

    protected:
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            if (watched->isWindowType() && event->type() == QEvent::MouseButtonPress)
                presses << static_cast<QInputEvent *>(event)->timestamp();
            else if (watched->isWindowType() && event->type() == QEvent::MouseButtonDblClick)
                doubled = true;
            return false;
        }
    };
    const ulong interval = ulong(QApplication::doubleClickInterval());
    for (int attempt = 0; attempt < 4; ++attempt) {
        // A second try waits out the time in which it would make a triple
        // click of the clicks before.
        if (attempt > 0)
            QTest::qWait(int(interval) + 100);
        Clicks clicks;
        if (!xdo(at(global) << QStringLiteral("click") << QStringLiteral("--repeat") << QStringLiteral("2")
                            << QStringLiteral("--delay") << QStringLiteral("60") << QStringLiteral("1")))
            return false;
        if (!QTest::qWaitFor([&clicks] { return clicks.doubled || clicks.presses.size() >= 2; },
                             TestSupport::deadline(5000)))
            return false;
        if (clicks.doubled || clicks.presses.size() < 2 || clicks.presses.at(1) - clicks.presses.at(0) <= interval)
            return true;
        qWarning("the double-click came apart (%lu ms between its clicks); given again",
                 clicks.presses.at(1) - clicks.presses.at(0));
    }
    return false;
}

inline bool click(const QWidget *widget)
{
    return click(widget, widget->rect().center());
}

// Starts a shell line of xdotool commands as a user would type them and
// returns at once: a dialog it opens runs its own loop in the caller's wait.
// A dialog still open after the time given (on a quiet machine; longer on a
// busy one) is closed, so a lost key fails the test instead of hanging it;
// the watch ends with the returned process, so it never closes a later
// case's dialog.
inline std::unique_ptr<QProcess> typeAlong(const QString &script, int closeAfterMs = 15000)
{
    // Key repeat stays off while the line runs.
    struct Typist final : QProcess
    {
        NoKeyRepeat noRepeat;
    };
    std::unique_ptr<QProcess> tool = std::make_unique<Typist>();
    tool->start(QStringLiteral("sh"), {QStringLiteral("-c"), script});
    QTimer::singleShot(TestSupport::deadline(closeAfterMs), tool.get(), [] {
        if (QWidget *modal = QApplication::activeModalWidget())
            modal->close();
    });
    return tool;
}

// Whether `window` is on the screen and holds the keyboard: the X server
// sends keys to the focus, and a window that is only mapped may get it a
// while later (much later on a busy machine).
inline bool holdsKeyboard(const QWidget *window)
{
    return window && window->isVisible() && window->isActiveWindow();
}

// The open modal dialog titled `title` once it holds the keyboard.
inline std::function<bool()> modalTitled(const QString &title)
{
    return [title] {
        const QWidget *modal = QApplication::activeModalWidget();
        return holdsKeyboard(modal) && modal->windowTitle() == title;
    };
}

// Starts a shell line of xdotool commands once `ready` holds, as checked
// from whatever loop runs (a dialog's or a menu's included), and returns at
// once: keys typed the moment a window shows may come before it holds the
// keyboard and go to the window behind. Should `ready` not come in the time
// given (stretched on a busy machine), the open menus and dialogs are closed,
// so the test fails instead of hanging.
class SendWhen
{
public:
    SendWhen(std::function<bool()> readyArg, const QString &scriptArg, int giveUpAfterMs = 30000)
        : ready(std::move(readyArg))
        , script(scriptArg)
        , limit(TestSupport::deadline(giveUpAfterMs))
    {
        clock.start();
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, &poll, [this] { check(); });
        poll.start();
    }
    SendWhen(const SendWhen &) = delete;
    SendWhen &operator=(const SendWhen &) = delete;
    ~SendWhen()
    {
        if (tool.state() != QProcess::NotRunning) {
            tool.kill();
            tool.waitForFinished(TestSupport::deadline(30000));
        }
    }

    bool sent() const { return started; }
    bool finished() const { return started && tool.state() == QProcess::NotRunning; }
    bool succeeded() const { return finished() && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0; }

private:
    void check()
    {
        if (ready()) {
            poll.stop();
            started = true;
            tool.start(QStringLiteral("sh"), {QStringLiteral("-c"), script});
            return;
        }
        if (!clock.hasExpired(limit))
            return;
        poll.stop();
        // A few rounds: a box without an escape button refuses to close.
        for (int round = 0; round < 8; ++round) {
            if (QWidget *popup = QApplication::activePopupWidget())
                popup->close();
            else if (QWidget *modal = QApplication::activeModalWidget())
                modal->close();
        }
    }

    std::function<bool()> ready;
    QString script;
    int limit;
    QElapsedTimer clock;
    QTimer poll;
    NoKeyRepeat noRepeat;
    QProcess tool;
    bool started = false;
};

// Save As by keys, as a user does it: Ctrl+Shift+S, then the name and Return
// typed once the "Save Project As" dialog holds the X focus, as checked from
// the dialog's own loop (keys typed the moment it maps go to the window that
// had the focus, which on a busy machine keeps it for a while). Should the
// dialog not come, SendWhen closes what is open, so the test fails instead of
// hanging.
struct SaveAsByKeys
{
    QProcess press;
    std::unique_ptr<SendWhen> typist;
    bool finished() const { return press.state() == QProcess::NotRunning && typist->finished(); }
};

inline std::unique_ptr<SaveAsByKeys> saveAsByKeys(const QString &target)
{
    auto user = std::make_unique<SaveAsByKeys>();
    user->typist = std::make_unique<SendWhen>(
        [] {
            return modalTitled(QStringLiteral("Save Project As"))() && holdsXFocus(QApplication::activeModalWidget());
        },
        QStringLiteral("xdotool type --delay 10 '%1' && xdotool key Return").arg(target));
    user->press.start(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+shift+s")});
    return user;
}

// A window that works while the user's events come, as on a loaded machine:
// while one of these lives, every thread of this program runs on one core
// beside two busy loops held to that core, so the program gets a third of
// it and reads a line of input sent in one go in pieces, late. (A program
// merely stopped while the input is sent reads it all at once afterwards,
// which is not what a busy machine does.) Threads started meanwhile inherit
// the core; every thread gets its cores back at the end.
class BusyCore final
{
public:
    BusyCore()
    {
        cpu_set_t all;
        CPU_ZERO(&all);
        if (sched_getaffinity(0, sizeof(all), &all) != 0)
            return;
        const int current = sched_getcpu();
        core = current >= 0 && CPU_ISSET(current, &all) ? current : -1;
        for (int candidate = 0; core < 0 && candidate < CPU_SETSIZE; ++candidate) {
            if (CPU_ISSET(candidate, &all))
                core = candidate;
        }
        if (core < 0)
            return;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(core, &one);
        const QStringList threads =
            QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString &thread : threads) {
            const pid_t id = pid_t(thread.toInt());
            cpu_set_t before;
            CPU_ZERO(&before);
            if (sched_getaffinity(id, sizeof(before), &before) == 0 && sched_setaffinity(id, sizeof(one), &one) == 0)
                pinned.push_back({id, before});
        }
        for (auto &loop : loops) {
            loop = std::make_unique<QProcess>();
            loop->start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("while :; do :; done")});
            if (loop->waitForStarted(TestSupport::deadline(5000)))
                sched_setaffinity(pid_t(loop->processId()), sizeof(one), &one);
        }
    }
    ~BusyCore()
    {
        for (auto &loop : loops) {
            if (!loop)
                continue;
            loop->kill();
            loop->waitForFinished(TestSupport::deadline(5000));
        }
        // Threads started meanwhile got the one core from their starter.
        cpu_set_t all;
        CPU_ZERO(&all);
        for (const Pinned &thread : pinned)
            CPU_OR(&all, &all, &thread.before);
        const QStringList threads =
            QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString &thread : threads) {
            const pid_t id = pid_t(thread.toInt());
            const auto found =
                std::find_if(pinned.begin(), pinned.end(), [id](const Pinned &entry) { return entry.id == id; });
            sched_setaffinity(id, sizeof(cpu_set_t), found != pinned.end() ? &found->before : &all);
        }
    }
    BusyCore(const BusyCore &) = delete;
    BusyCore &operator=(const BusyCore &) = delete;

    // Whether the program is held to one core with both loops beside it.
    bool holds() const
    {
        return core >= 0 && !pinned.empty() && std::all_of(std::begin(loops), std::end(loops), [](const auto &loop) {
                   return loop && loop->state() == QProcess::Running;
               });
    }

private:
    struct Pinned
    {
        pid_t id;
        cpu_set_t before;
    };
    int core = -1;
    std::vector<Pinned> pinned;
    std::unique_ptr<QProcess> loops[2];
};

// Whether a window manager owns the screen: it holds the manager selection
// of the screen and has put up its check window, which openbox does once
// the requests of new windows come to it.
inline bool managerOwnsScreen()
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11)
        return false;
    xcb_connection_t *connection = x11->connection();
    const auto atom = [connection](const char *name) {
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t found = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return found;
    };
    // The window a window property names, or none.
    const auto windowIn = [connection](xcb_window_t holder, xcb_atom_t property) {
        xcb_get_property_reply_t *reply = xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, holder, property, XCB_ATOM_WINDOW, 0, 1), nullptr);
        xcb_window_t found = XCB_WINDOW_NONE;
        if (reply && reply->type == XCB_ATOM_WINDOW && xcb_get_property_value_length(reply) >= 4)
            std::memcpy(&found, xcb_get_property_value(reply), sizeof(found));
        std::free(reply);
        return found;
    };
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    xcb_get_selection_owner_reply_t *owner =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom("WM_S0")), nullptr);
    const bool selectionHeld = owner && owner->owner != XCB_WINDOW_NONE;
    std::free(owner);
    if (!selectionHeld)
        return false;
    // The root names the check window, and the check window names itself
    // while the manager that made it lives.
    const xcb_atom_t check = atom("_NET_SUPPORTING_WM_CHECK");
    const xcb_window_t checkWindow = windowIn(screen->root, check);
    return checkWindow != XCB_WINDOW_NONE && windowIn(checkWindow, check) == checkWindow;
}

// Waits until the window manager answers requests from its running loop:
// one that owns the screen may still be starting, and a window shown then
// can be left unmapped for good. A frame extents request for a window of
// our own that is never shown is answered by setting a property on it; it
// is asked again now and then, as a request that comes while the manager
// starts may go unheard.
inline bool managerAnswers(int limitMs)
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11)
        return false;
    xcb_connection_t *connection = x11->connection();
    const auto atom = [connection](const char *name) {
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t found = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return found;
    };
    const xcb_atom_t request = atom("_NET_REQUEST_FRAME_EXTENTS");
    const xcb_atom_t extents = atom("_NET_FRAME_EXTENTS");
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const xcb_window_t probe = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, probe, screen->root, -100, -100, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    const auto answered = [connection, probe, extents] {
        xcb_get_property_reply_t *reply = xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, probe, extents, XCB_ATOM_CARDINAL, 0, 4), nullptr);
        const bool found = reply && reply->type == XCB_ATOM_CARDINAL;
        std::free(reply);
        return found;
    };
    QElapsedTimer clock;
    clock.start();
    bool done = false;
    while (!done && !clock.hasExpired(limitMs)) {
        xcb_client_message_event_t ask;
        std::memset(&ask, 0, sizeof(ask));
        ask.response_type = XCB_CLIENT_MESSAGE;
        ask.format = 32;
        ask.window = probe;
        ask.type = request;
        xcb_send_event(connection, 0, screen->root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char *>(&ask));
        xcb_flush(connection);
        done = QTest::qWaitFor(answered, 200);
    }
    xcb_destroy_window(connection, probe);
    xcb_flush(connection);
    return done;
}

// Whether any client holds the manager selection of the screen: it goes
// when the manager's connection has been closed, and with it the windows it
// framed are handed back to the root window.
inline bool managerGone()
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11)
        return true;
    xcb_connection_t *connection = x11->connection();
    xcb_intern_atom_reply_t *name =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, 5, "WM_S0"), nullptr);
    if (!name)
        return true;
    xcb_get_selection_owner_reply_t *owner =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, name->atom), nullptr);
    const bool gone = !owner || owner->owner == XCB_WINDOW_NONE;
    std::free(owner);
    std::free(name);
    return gone;
}

// Waits until a framed top-level window is on the screen where it is going
// to stay: a window manager frames and places a window after it is first
// shown, and a click aimed at it before then lands beside it.
inline bool shownAndPlaced(QWidget *window)
{
    if (!QTest::qWaitForWindowExposed(window, TestSupport::deadline(5000)))
        return false;
    if (!managerOwnsScreen())
        return true;
    return QTest::qWaitFor([window] { return window->windowHandle()->frameMargins().top() > 0; },
                           TestSupport::deadline(5000));
}

// The rows of a case that runs on a bare X server and under a window
// manager; the case calls WindowManager::use() with its column.
inline void managerRows()
{
    QTest::addColumn<bool>("withManager");
    QTest::newRow("bare X server") << false;
    QTest::newRow("openbox") << true;
}

// The window manager for the cases that want one; the others stop it, so
// the same case runs with and without one.
class WindowManager
{
public:
    // What the manager does with a press into a window.
    enum class Presses {
        // As it is set up out of the box: it holds the pointer on every
        // press until it has focused and raised the window, then gives the
        // press on. Input sent meanwhile waits, and the X server hands on
        // every button sent during the hold where the pointer is by then: on
        // a busy machine, where the manager gets its turn late, a drag sent
        // in one go ends where the line of input ends.
        FocusFirst,
        // Straight to the window, never held (the window keeps the keyboard
        // it was given when shown): input sent in one go arrives as sent.
        Straight,
    };

    explicit WindowManager(Presses presses = Presses::FocusFirst)
        : presses(presses)
    {}
    WindowManager(const WindowManager &) = delete;
    WindowManager &operator=(const WindowManager &) = delete;
    ~WindowManager() { stop(); }

    static bool installed() { return !QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty(); }

    bool start()
    {
        if (!installed())
            return false;
        if (process.state() == QProcess::NotRunning) {
            QStringList arguments;
            if (presses == Presses::Straight) {
                const QString config = straightConfig();
                if (config.isEmpty()) {
                    qWarning("openbox's installed rc.xml could not be read or rewritten");
                    return false;
                }
                arguments << QStringLiteral("--config-file") << config;
            }
            process.start(QStringLiteral("openbox"), arguments);
            if (!process.waitForStarted(TestSupport::deadline(5000)))
                return false;
            // Windows shown before it owns the screen are not framed, and
            // those shown while it starts may never be mapped.
            if (!QTest::qWaitFor([this] { return managerOwnsScreen() || !running(); }, TestSupport::deadline(10000))
                || !running() || !managerAnswers(TestSupport::deadline(10000)))
                return false;
        }
        return process.state() == QProcess::Running;
    }

    void stop()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        resume();
        process.terminate();
        if (!process.waitForFinished(TestSupport::deadline(5000)))
            process.kill();
        process.waitForFinished(TestSupport::deadline(2000));
        // The windows it framed are handed back to the root window once the
        // X server has closed its connection.
        if (!QTest::qWaitFor(managerGone, TestSupport::deadline(5000)))
            qWarning("the window manager still holds the screen after it ended");
        QCoreApplication::processEvents();
    }

    // A manager that is slow to answer (a loaded machine): it stops handling
    // requests until resumed.
    void pause()
    {
        if (process.state() == QProcess::Running)
            ::kill(pid_t(process.processId()), SIGSTOP);
    }

    void resume()
    {
        if (process.state() == QProcess::Running)
            ::kill(pid_t(process.processId()), SIGCONT);
    }

    bool running() const { return process.state() == QProcess::Running; }

    // Runs the case with the manager or on a bare X server; false when the
    // manager is wanted and cannot be started.
    bool use(bool wanted)
    {
        if (!wanted) {
            stop();
            return true;
        }
        return start();
    }

private:
    // The installed set-up without the bindings of a press into a window,
    // written once; empty when it cannot be read or written.
    QString straightConfig()
    {
        if (!config)
            config = std::make_unique<QTemporaryDir>();
        const QString path = config->filePath(QStringLiteral("rc.xml"));
        if (!config->isValid())
            return {};
        if (QFile::exists(path))
            return path;
        QFile installed(
            QStandardPaths::locate(QStandardPaths::GenericConfigLocation, QStringLiteral("openbox/rc.xml")));
        if (!installed.open(QIODevice::ReadOnly))
            return {};
        QString text = QString::fromUtf8(installed.readAll());
        const QString opening = QStringLiteral("<context name=\"Client\">");
        const qsizetype from = text.indexOf(opening);
        const qsizetype to = from < 0 ? -1 : text.indexOf(QStringLiteral("</context>"), from);
        if (to < 0)
            return {};
        text.remove(from, to + qsizetype(std::strlen("</context>")) - from);
        QFile written(path);
        if (!written.open(QIODevice::WriteOnly) || written.write(text.toUtf8()) < 0 || !written.flush())
            return {};
        return path;
    }

    Presses presses;
    std::unique_ptr<QTemporaryDir> config;
    QProcess process;
};

// Fails the running case at once when the window shows a box that tells of
// a failure (a warning with one button, such as "Save Failed") that the case
// does not expect, and closes it: the case would otherwise wait out its
// whole time for a state the box stands in the way of, or hang behind it (a
// Save As whose typed path key repeat had spoiled waited eleven minutes
// behind "Could not save").
class UnexpectedBoxes final : public QObject
{
public:
    UnexpectedBoxes() { qApp->installEventFilter(this); }
    ~UnexpectedBoxes() override { qApp->removeEventFilter(this); }
    UnexpectedBoxes(const UnexpectedBoxes &) = delete;
    UnexpectedBoxes &operator=(const UnexpectedBoxes &) = delete;

    // A box of this title is part of the case.
    void expect(const QString &title) { expected << title; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Show)
            return false;
        auto *box = qobject_cast<QMessageBox *>(watched);
        if (!box || met.contains(box) || expected.contains(box->windowTitle()))
            return false;
        const bool warning = box->icon() == QMessageBox::Warning || box->icon() == QMessageBox::Critical;
        if (!warning || box->buttons().size() != 1)
            return false;
        met.append(box);
        const QByteArray told =
            QStringLiteral("the window showed \"%1\": %2").arg(box->windowTitle(), box->text()).toLocal8Bit();
        if (QTest::runningTest())
            QTest::qFail(told.constData(), __FILE__, __LINE__);
        QPointer<QMessageBox> shown(box);
        QTimer::singleShot(0, box, [shown] {
            if (shown)
                shown->close();
        });
        return false;
    }

private:
    QStringList expected;
    QList<QPointer<QMessageBox>> met;
};

} // namespace RealInput
