// The program itself, started as a user starts it, after a window died with
// unsaved work: its question about that work is seen and answered through
// the X server. A start killed while the question is up leaves it to the
// next start; Escape closes it and the work's backup stays on disk.
#include "common/crashchild.h"
#include "common/deadline.h"
#include "common/testmain.h"

#include "app/mainwindow.h"
#include "board/crashrecovery.h"
#include "canvas/imagecanvas.h"
#include "items/movableimageitem.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QUndoCommand>

#include <cstdio>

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

// The program as a user starts it, with no board named. Its data folder is
// the one this test's recovery files use.
class Program
{
public:
    bool start()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), QDir::homePath() + QStringLiteral("/.qttest/share"));
        env.insert(QStringLiteral("TAVOLIX_RHI_API"), QStringLiteral("null"));
        process.setProcessEnvironment(env);
        process.setProgram(QStringLiteral(TAVOLIX_PROGRAM));
        process.start();
        return process.waitForStarted(TestSupport::deadline(10000));
    }
    bool running() const { return process.state() == QProcess::Running; }
    void kill()
    {
        process.kill();
        process.waitForFinished(TestSupport::deadline(10000));
    }
    ~Program() { kill(); }

    // Its question about the crashed session's work, searched among its own
    // windows only, then the steps given.
    QStringList question(bool wait, const QStringList &then = {}) const
    {
        QStringList arguments{QStringLiteral("search")};
        if (wait)
            arguments << QStringLiteral("--sync");
        arguments << QStringLiteral("--all") << QStringLiteral("--onlyvisible") << QStringLiteral("--pid")
                  << QString::number(process.processId()) << QStringLiteral("--name")
                  << QStringLiteral("^Recover Previous Session$");
        return arguments + then;
    }
    bool questionShows() const { return xdotool(question(true)); }
    bool questionGone(int timeoutMs = 30000) const
    {
        QElapsedTimer clock;
        clock.start();
        while (!clock.hasExpired(timeoutMs)) {
            if (!xdotool(question(false)))
                return true; // nothing found
            QThread::msleep(50);
        }
        return false;
    }
    // Presses Escape in the question as a user would. The window the search
    // finds may be replaced while it is being shown, losing the key: it is
    // pressed again while the question stays.
    bool escapeQuestion() const
    {
        const QStringList escape{QStringLiteral("windowfocus"), QStringLiteral("--sync"), QStringLiteral("key"),
                                 QStringLiteral("Escape")};
        QElapsedTimer clock;
        clock.start();
        const int limit = TestSupport::deadline(30000);
        while (!clock.hasExpired(limit)) {
            xdotool(question(false, escape));
            if (questionGone(1000))
                return true;
        }
        return false;
    }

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
            QVERIFY(program.questionShows());
            program.kill();
        }
        QCOMPARE(offeredNow(), backup);

        // Escape closes the question; the program runs on, and the backup
        // stays on disk but is offered no more.
        {
            Program program;
            QVERIFY(program.start());
            QVERIFY(program.questionShows());
            QVERIFY(program.escapeQuestion());
            // The answer's last step: the dead session's marker goes.
            QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(deadMarker), TestSupport::deadline(30000));
            QVERIFY(program.running());
        }
        QVERIFY(offeredNow().isEmpty());
        QCOMPARE(contentOf(backup), work);
    }
};

TAVOLIX_TEST_MAIN(tst_RecoveryProgram)
#include "tst_recoveryprogram.moc"
