// The program itself, started as a user starts it, and driven through the X
// server with xdotool: its windows are found by title among its own, keys go
// to the focused window as a keyboard's would, and a click lands where the
// pointer is put. Shared by the tests and the soak that run several program
// processes on one board.
#pragma once

// deadline.h reads the environment through QString.
#include <QString>

#include "common/deadline.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QThread>

#include <csignal>
#include <functional>

namespace ProgramProcess {

// Runs xdotool with these arguments; false when it fails or takes too long
// (a search that never finds its window). Its output goes into *out.
inline bool xdotool(const QStringList &arguments, int timeoutMs = 60000, QString *out = nullptr)
{
    QProcess tool;
    tool.start(QStringLiteral("xdotool"), arguments);
    if (!tool.waitForStarted(TestSupport::deadline(5000)))
        return false;
    if (!tool.waitForFinished(TestSupport::deadline(timeoutMs))) {
        tool.kill();
        tool.waitForFinished(TestSupport::deadline(5000));
        return false;
    }
    if (out)
        *out = QString::fromUtf8(tool.readAllStandardOutput());
    return tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

// Waits until `done` holds, looking every 50 ms, for at most `timeoutMs`
// (stretched for a busy machine).
inline bool waitFor(const std::function<bool()> &done, int timeoutMs = 30000)
{
    QElapsedTimer clock;
    clock.start();
    const int limit = TestSupport::deadline(timeoutMs);
    for (;;) {
        if (done())
            return true;
        if (clock.hasExpired(limit))
            return false;
        QThread::msleep(50);
    }
}

// One process of the program, with no board named or with one. Its data
// folder is the one the calling test's recovery files use (the test mode
// location under the same home), and its settings lie under that home.
class Program
{
public:
    bool start(const QStringList &arguments = {}, const QString &program = QString())
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), QDir::homePath() + QStringLiteral("/.qttest/share"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), QDir::homePath() + QStringLiteral("/.config"));
        env.insert(QStringLiteral("TAVOLIX_RHI_API"), QStringLiteral("null"));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.setProgram(program.isEmpty() ? QStringLiteral(TAVOLIX_PROGRAM) : program);
        process.setArguments(arguments);
        process.start();
        return process.waitForStarted(TestSupport::deadline(10000));
    }
    qint64 pid() const { return process.processId(); }
    // What it wrote to its output and error streams so far, and how it
    // ended when it did: for telling why a window did not come.
    QString report()
    {
        process.waitForFinished(0);
        QString text = QString::fromLocal8Bit(process.readAll()).trimmed();
        if (process.state() == QProcess::NotRunning)
            text += QStringLiteral(" [ended: %1 %2]")
                        .arg(process.exitStatus() == QProcess::CrashExit ? QStringLiteral("crashed, signal")
                                                                         : QStringLiteral("exit code"))
                        .arg(process.exitCode());
        return text;
    }
    bool running()
    {
        // Its end is noticed only when looked for.
        process.waitForFinished(0);
        return process.state() == QProcess::Running;
    }
    void kill()
    {
        process.kill();
        process.waitForFinished(TestSupport::deadline(10000));
    }
    void signal(int number)
    {
        if (process.state() == QProcess::Running)
            ::kill(pid_t(process.processId()), number);
    }
    // Whether it ended by itself, as a quit ends it.
    bool endedNormally(int timeoutMs = 30000)
    {
        if (process.state() != QProcess::NotRunning)
            process.waitForFinished(TestSupport::deadline(timeoutMs));
        return process.state() == QProcess::NotRunning && process.exitStatus() == QProcess::NormalExit
               && process.exitCode() == 0;
    }
    ~Program() { kill(); }

    // Its window whose title matches `title` (a regular expression),
    // searched among its own visible windows only, then the steps given.
    QStringList window(const QString &title, bool wait, const QStringList &then = {}) const
    {
        QStringList arguments{QStringLiteral("search")};
        if (wait)
            arguments << QStringLiteral("--sync");
        arguments << QStringLiteral("--all") << QStringLiteral("--onlyvisible") << QStringLiteral("--pid")
                  << QString::number(process.processId()) << QStringLiteral("--name") << title;
        return arguments + then;
    }
    // Whether a window of that title is there now.
    bool showsNow(const QString &title) const { return xdotool(window(title, false), 10000); }
    bool shows(const QString &title, int timeoutMs = 60000) const
    {
        return waitFor([&] { return showsNow(title); }, timeoutMs);
    }
    bool gone(const QString &title, int timeoutMs = 30000) const
    {
        return waitFor([&] { return !showsNow(title); }, timeoutMs);
    }
    // The titles of its visible windows whose title matches `title`.
    QStringList titles(const QString &title = QStringLiteral(".")) const
    {
        QString out;
        if (!xdotool(window(title, false, {QStringLiteral("getwindowname"), QStringLiteral("%@")}), 10000, &out))
            return {};
        return out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // Gives the keyboard to its window of that title, then presses each key
    // (xdotool's names, such as "ctrl+s") through the server, press and
    // release alike, as a keyboard does.
    bool keys(const QString &title, const QStringList &keyNames) const
    {
        if (!xdotool(window(title, true, {QStringLiteral("windowfocus"), QStringLiteral("--sync")}), 30000))
            return false;
        for (const QString &key : keyNames) {
            if (!xdotool({QStringLiteral("key"), key}))
                return false;
        }
        return true;
    }
    // Presses the keys as keys() does, again until `done` holds: a window
    // that still reads its board lets keys go by until the board's layout
    // is in, and its title does not say so.
    bool keysUntil(const QString &title, const QStringList &keyNames, const std::function<bool()> &done) const
    {
        QElapsedTimer clock;
        clock.start();
        const int limit = TestSupport::deadline(30000);
        while (!clock.hasExpired(limit)) {
            if (keys(title, keyNames) && waitFor(done, 1000))
                return true;
        }
        return done();
    }
    // Presses `key` in the window as a user would, until `done` holds. The
    // window the search finds may be replaced while it is being shown,
    // losing the key: it is pressed again while `done` does not hold.
    // The key goes to the focused window through the server, press and
    // release alike: sent to the searched window, xdotool sends the release
    // to that window by itself once the press has closed it, and the
    // server keeps the key down, repeating it into the next program's
    // question.
    bool pressUntil(const QString &title, const QString &key, const std::function<bool()> &done) const
    {
        const QStringList focus{QStringLiteral("windowfocus"), QStringLiteral("--sync")};
        QElapsedTimer clock;
        clock.start();
        const int limit = TestSupport::deadline(30000);
        while (!clock.hasExpired(limit)) {
            if (xdotool(window(title, false, focus)))
                xdotool({QStringLiteral("key"), key});
            QElapsedTimer settle;
            settle.start();
            while (!settle.hasExpired(1000)) {
                if (done())
                    return true;
                QThread::msleep(50);
            }
        }
        return false;
    }
    bool pressUntilGone(const QString &title, const QString &key) const
    {
        return pressUntil(title, key, [this, title] { return !showsNow(title); });
    }

    // The title of a main window showing the board file `name`, clean or
    // with unsaved changes, as a pattern for window().
    static QString boardTitle(const QString &name, bool modified)
    {
        return QStringLiteral("^Tavolix - %1%2$")
            .arg(QRegularExpression::escape(name), modified ? QStringLiteral(" \\*") : QString());
    }
    static QString question() { return QStringLiteral("^Recover Previous Session$"); }

private:
    QProcess process;
};

} // namespace ProgramProcess
