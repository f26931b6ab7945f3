// A process that takes the lock a board is saved under and is then stopped
// (SIGSTOP), as a window whose save hangs or that the system stopped while it
// saved: whatever waits for that lock waits until the holder is killed. The
// holder is the calling test program itself, started again with the name of
// a test function that calls LockHolder::holdAndStop() when it runs in the
// child (TAVOLIX_TEST_CHILD is "lockHolder") and skips otherwise.
#pragma once

#include "common/deadline.h"

#include "board/tvxwriteclaim.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

class LockHolder
{
public:
    static bool isChild() { return qgetenv("TAVOLIX_TEST_CHILD") == "lockHolder"; }

    // The child's body: holds the lock of the board named in its
    // environment, says so, and stops itself. Never returns.
    [[noreturn]] static void holdAndStop()
    {
        TvxBoardLock lock;
        if (lock.tryLock(qEnvironmentVariable("TAVOLIX_TEST_CHILD_BOARD")) != TvxBoardLock::Held) {
            std::printf("refused\n");
            std::fflush(stdout);
            std::_Exit(1);
        }
        std::printf("held\n");
        std::fflush(stdout);
        ::raise(SIGSTOP);
        for (;;)
            ::pause(); // until killed
    }

    // Starts the child through the test function `slot`; true once it holds
    // the lock of `board` and has stopped.
    bool start(const QString &board, const QString &slot = QStringLiteral("lockHolder"))
    {
        child.setProgram(QCoreApplication::applicationFilePath());
        child.setArguments({slot});
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TAVOLIX_TEST_CHILD"), QStringLiteral("lockHolder"));
        env.insert(QStringLiteral("TAVOLIX_TEST_CHILD_BOARD"), board);
        child.setProcessEnvironment(env);
        child.start();
        if (!child.waitForStarted(TestSupport::deadline(10000)))
            return false;
        QByteArray out;
        QElapsedTimer clock;
        clock.start();
        const int limit = TestSupport::deadline(60000);
        while (!out.contains("held") && !clock.hasExpired(limit)) {
            if (!child.waitForReadyRead(500) && child.state() != QProcess::Running)
                return false;
            out += child.readAllStandardOutput();
        }
        while (!stopped() && !clock.hasExpired(limit))
            QThread::msleep(20);
        return stopped();
    }

    // Whether it is stopped now (its state in /proc is "T").
    bool stopped() const
    {
        if (child.state() != QProcess::Running)
            return false;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(child.processId()));
        if (!stat.open(QIODevice::ReadOnly))
            return false;
        const QByteArray line = stat.readAll();
        const qsizetype close = line.lastIndexOf(')');
        return close > 0 && line.mid(close + 2, 1) == "T";
    }

    void kill()
    {
        if (child.state() == QProcess::NotRunning)
            return;
        child.kill(); // SIGKILL ends a stopped process too; its lock goes with it
        child.waitForFinished(TestSupport::deadline(10000));
    }

    ~LockHolder() { kill(); }

private:
    QProcess child;
};
