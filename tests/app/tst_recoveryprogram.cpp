// The program itself, started as a user starts it, after a window died:
// its question about that window's work is seen and answered through the X
// server. A start killed while the question is up leaves it to the next
// start, and so does Escape, which keeps the backup on disk.
#include "common/crashchild.h"
#include "common/deadline.h"
#include "common/testmain.h"

#include "app/mainwindow.h"
#include "board/crashrecovery.h"
#include "canvas/imagecanvas.h"
#include "items/movableimageitem.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QUndoCommand>

#include <cstdio>
#include <functional>

namespace {

// The recovery files of this test, of its child sessions and of the program
// all live under one home of their own.
const bool homeSet = [] {
    QByteArray home = qgetenv("TAVOLIX_TEST_HOME");
    if (home.isEmpty()) {
        static QTemporaryDir dir;
        home = QFile::encodeName(dir.path());
        qputenv("TAVOLIX_TEST_HOME", home);
    }
    qputenv("HOME", home);
    return true;
}();

// Runs xdotool with these arguments; false when it fails or takes too long
// (a search that never finds its window).
bool xdotool(const QStringList &arguments, int timeoutMs = 60000)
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
    return tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

// The program as a user starts it, with no board named or with one. Its
// data folder is the one this test's recovery files use.
class Program
{
public:
    bool start(const QStringList &arguments = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), QDir::homePath() + QStringLiteral("/.qttest/share"));
        env.insert(QStringLiteral("TAVOLIX_RHI_API"), QStringLiteral("null"));
        process.setProcessEnvironment(env);
        process.setProgram(QStringLiteral(TAVOLIX_PROGRAM));
        process.setArguments(arguments);
        process.start();
        return process.waitForStarted(TestSupport::deadline(10000));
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
    // Whether it ended by itself, as a quit ends it.
    bool endedNormally(int timeoutMs = 30000)
    {
        if (process.state() != QProcess::NotRunning)
            process.waitForFinished(TestSupport::deadline(timeoutMs));
        return process.state() == QProcess::NotRunning && process.exitStatus() == QProcess::NormalExit
               && process.exitCode() == 0;
    }
    ~Program() { kill(); }

    // Its window whose title matches `title`, searched among its own
    // windows only, then the steps given.
    QStringList window(const QString &title, bool wait, const QStringList &then = {}) const
    {
        QStringList arguments{QStringLiteral("search")};
        if (wait)
            arguments << QStringLiteral("--sync");
        arguments << QStringLiteral("--all") << QStringLiteral("--onlyvisible") << QStringLiteral("--pid")
                  << QString::number(process.processId()) << QStringLiteral("--name") << title;
        return arguments + then;
    }
    bool shows(const QString &title) const { return xdotool(window(title, true)); }
    bool gone(const QString &title, int timeoutMs = 30000) const
    {
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            if (!xdotool(window(title, false)))
                return true; // nothing found
            if (clock.hasExpired(timeoutMs))
                return false;
            QThread::msleep(50);
        }
    }
    // Presses `key` in the window as a user would, until `done` holds. The
    // window the search finds may be replaced while it is being shown,
    // losing the key: it is pressed again while `done` does not hold.
    bool pressUntil(const QString &title, const QString &key, const std::function<bool()> &done) const
    {
        const QStringList press{QStringLiteral("windowfocus"), QStringLiteral("--sync"), QStringLiteral("key"), key};
        QElapsedTimer clock;
        clock.start();
        const int limit = TestSupport::deadline(30000);
        while (!clock.hasExpired(limit)) {
            xdotool(window(title, false, press));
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
        return pressUntil(title, key, [this, title] { return gone(title, 0); });
    }

    static QString question() { return QStringLiteral("^Recover Previous Session$"); }

private:
    QProcess process;
};

// What a start would offer now, looked at without asking.
QString offeredNow()
{
    CrashRecovery probe;
    probe.beginSession();
    const QString offered = probe.orphan().backupPath;
    probe.keepOrphanForLater();
    probe.endSession();
    return offered;
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class tst_RecoveryProgram : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!CrashChild::role().isEmpty())
            return;
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            QSKIP("xdotool is not installed (scripts/deps.sh installs it)");
        QVERIFY(QFile::exists(QStringLiteral(TAVOLIX_PROGRAM)));
    }

    // Not a test of its own: the body of the crashing child process.
    void childSession()
    {
        if (CrashChild::role() != "childSession")
            QSKIP("runs only inside the crash test's child process");
        MainWindow window;
        QImage picture(40, 30, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        auto *item = new MovableImageItem(picture, QImage::Format_RGB32);
        window.imageCanvas()->addItemToScene(item);
        window.imageCanvas()->pushUndo(new QUndoCommand(QStringLiteral("edit")));
        window.autoBackup();
        QTRY_VERIFY_WITH_TIMEOUT(!window.isBackupInFlight(), TestSupport::deadline(30000));
        std::printf("backup written\n");
        std::fflush(stdout);
        for (;;)
            QThread::sleep(1); // until killed
    }

    void askedUntilAnswered()
    {
        QDir(CrashRecovery::appAutobackDir()).removeRecursively();
        QVERIFY(CrashChild::killOnceItSays(QStringLiteral("childSession"), "backup written"));
        const QString backup = offeredNow();
        QVERIFY(backup.endsWith(QStringLiteral("_unsaved_autoback.tvx")));
        const QByteArray work = contentOf(backup);
        const QString deadMarker = backup.chopped(int(qstrlen("_unsaved_autoback.tvx"))) + QStringLiteral(".json");
        QVERIFY(QFile::exists(deadMarker));
        QVERIFY(!work.isEmpty());

        // Killed while it asks: the next start asks again.
        {
            Program program;
            QVERIFY(program.start());
            QVERIFY(program.shows(Program::question()));
            program.kill();
        }
        QCOMPARE(offeredNow(), backup);

        // Escape closes the question with neither answer: the program runs
        // on, the backup stays on disk, and the next start asks again.
        {
            Program program;
            QVERIFY(program.start());
            QVERIFY(program.shows(Program::question()));
            QVERIFY(program.pressUntilGone(Program::question(), QStringLiteral("Escape")));
            QVERIFY(program.shows(QStringLiteral("^Tavolix$")));
            QVERIFY(program.running());
            QVERIFY(QFile::exists(deadMarker));
        }
        QCOMPARE(offeredNow(), backup);
        QCOMPARE(contentOf(backup), work);
        {
            Program program;
            QVERIFY(program.start());
            QVERIFY(program.shows(Program::question()));
        }
    }
};

TAVOLIX_TEST_MAIN(tst_RecoveryProgram)
#include "tst_recoveryprogram.moc"
