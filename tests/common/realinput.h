// Real X input for the tests that drive a window under Xvfb: xdotool sends
// the keys and clicks through the X server, so the program sees what a user's
// keyboard and mouse would give it, and a window manager (openbox) can be
// started and stopped between cases.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QPoint>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <csignal>
#include <memory>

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
    if (!tool.waitForStarted(5000))
        return false;
    QElapsedTimer clock;
    clock.start();
    while (tool.state() != QProcess::NotRunning) {
        if (clock.hasExpired(30000))
            return false;
        QTest::qWait(20);
    }
    return tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

inline bool key(const QString &keys)
{
    return xdo({QStringLiteral("key"), keys});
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

inline bool click(const QWidget *widget)
{
    return click(widget, widget->rect().center());
}

// Starts a shell line of xdotool commands as a user would type them and
// returns at once: a dialog it opens runs its own loop in the caller's wait.
// A dialog still open after the time given is closed, so a lost key fails
// the test instead of hanging it; the watch ends with the returned process,
// so it never closes a later case's dialog.
inline std::unique_ptr<QProcess> typeAlong(const QString &script, int closeAfterMs = 15000)
{
    auto tool = std::make_unique<QProcess>();
    tool->start(QStringLiteral("sh"), {QStringLiteral("-c"), script});
    QTimer::singleShot(closeAfterMs, tool.get(), [] {
        if (QWidget *modal = QApplication::activeModalWidget())
            modal->close();
    });
    return tool;
}

// The window manager for the cases that want one; the others stop it, so
// the same case runs with and without one.
class WindowManager
{
public:
    WindowManager() = default;
    WindowManager(const WindowManager &) = delete;
    WindowManager &operator=(const WindowManager &) = delete;
    ~WindowManager() { stop(); }

    static bool installed() { return !QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty(); }

    bool start()
    {
        if (!installed())
            return false;
        if (process.state() == QProcess::NotRunning) {
            process.start(QStringLiteral("openbox"), {});
            if (!process.waitForStarted(5000))
                return false;
            // It owns the screen once it has set its check window.
            QTest::qWait(1500);
        }
        return process.state() == QProcess::Running;
    }

    void stop()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        resume();
        process.terminate();
        if (!process.waitForFinished(5000))
            process.kill();
        process.waitForFinished(2000);
        // Windows it framed are handed back to the root window.
        QTest::qWait(300);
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

private:
    QProcess process;
};

} // namespace RealInput
