// Sessions that end as a crash ends them: a test that needs a real crashed
// window runs its own program again as a child in a role (the test slot the
// child runs), waits until the child prints what it waits for, and kills it
// with SIGKILL, so its lock, marker and backup stay as they were.
#pragma once

#include "common/deadline.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

namespace CrashChild {

// The role this process runs in; empty in the test itself.
inline QByteArray role()
{
    return qgetenv("TAVOLIX_TEST_CHILD");
}

// The board the child is to open, when it was given one.
inline QString board()
{
    return qEnvironmentVariable("TAVOLIX_TEST_CHILD_BOARD");
}

// Runs this test program as a child in `childRole` until it prints `wanted`,
// then kills it. With a board, the child starts in `folder`, as the program
// does when that board is named on its command line. False when the child
// never said it (it failed, or did not get there within a minute).
inline bool killOnceItSays(const QString &childRole, const QByteArray &wanted, const QString &folder = QString(),
                           const QString &childBoard = QString())
{
    QProcess child;
    child.setProgram(QCoreApplication::applicationFilePath());
    child.setArguments({childRole});
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TAVOLIX_TEST_CHILD"), childRole);
    if (!childBoard.isEmpty()) {
        env.insert(QStringLiteral("TAVOLIX_TEST_CHILD_BOARD"), childBoard);
        child.setWorkingDirectory(folder);
    }
    child.setProcessEnvironment(env);
    child.start();
    if (!child.waitForStarted(TestSupport::deadline(10000)))
        return false;
    QByteArray out;
    QElapsedTimer clock;
    clock.start();
    const int limit = TestSupport::deadline(60000);
    while (!out.contains(wanted) && clock.elapsed() < limit) {
        if (!child.waitForReadyRead(1000) && child.state() != QProcess::Running)
            break;
        out += child.readAllStandardOutput();
    }
    child.kill(); // SIGKILL
    child.waitForFinished(TestSupport::deadline(10000));
    return out.contains(wanted);
}

} // namespace CrashChild
