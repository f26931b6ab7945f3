// The program itself, started as a user starts it, after a window died:
// its question about that window's work is seen and answered through the X
// server. A start killed while the question is up leaves it to the next
// start, and so do Escape and the close button of the question's frame,
// which keep the backup on disk. A board saved after its backup is never set
// back to that backup by a later crash.
#include "common/crashchild.h"
#include "common/deadline.h"
#include "common/programprocess.h"
#include "common/realinput.h"
#include "common/testmain.h"
#include "common/trywait.h"

#include "app/mainwindow.h"
#include "board/crashrecovery.h"
#include "board/tvxformat.h"
#include "canvas/imagecanvas.h"
#include "items/movableimageitem.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGraphicsScene>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QUndoCommand>
#include <QUndoStack>

#include <cstdio>
#include <functional>

using ProgramProcess::Program;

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

// Clicks the close button that the window manager put into the title bar
// of the program's window of that title: the rightmost button of the
// default layout.
bool clickCloseButton(const Program &program, const QString &title)
{
    QString found;
    if (!ProgramProcess::xdotool(program.window(title, true), 30000, &found) || found.trimmed().isEmpty())
        return false;
    const QString window = found.split(QLatin1Char('\n'), Qt::SkipEmptyParts).first().trimmed();
    QProcess info;
    info.start(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window});
    QProcess extents;
    extents.start(QStringLiteral("xprop"), {QStringLiteral("-id"), window, QStringLiteral("_NET_FRAME_EXTENTS")});
    if (!info.waitForFinished(TestSupport::deadline(5000)) || !extents.waitForFinished(TestSupport::deadline(5000)))
        return false;
    const QString geometry = QString::fromUtf8(info.readAllStandardOutput());
    const auto field = [&geometry](const char *name) {
        const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral("%1:\\s*(-?\\d+)").arg(QLatin1String(name))).match(geometry);
        return match.hasMatch() ? match.captured(1).toInt() : -1;
    };
    // left, right, top, bottom
    const QStringList frame = QString::fromUtf8(extents.readAllStandardOutput())
                                  .section(QLatin1Char('='), 1)
                                  .split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (frame.size() != 4 || field("Width") <= 0)
        return false;
    const int x = field("Absolute upper-left X") + field("Width") + frame.at(1).trimmed().toInt() - 11;
    const int y = field("Absolute upper-left Y") - frame.at(2).trimmed().toInt() / 2;
    return ProgramProcess::xdotool({QStringLiteral("mousemove"), QString::number(x), QString::number(y),
                                    QStringLiteral("click"), QStringLiteral("1")});
}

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

// Where the pictures of the board at path stand.
QList<QPointF> positionsIn(const QString &path)
{
    QGraphicsScene scene;
    TvxFormat::LoadTarget target;
    target.scene = &scene;
    QList<QPointF> positions;
    if (!TvxFormat::readBoard(path, target, {}))
        return positions;
    for (QGraphicsItem *item : scene.items(Qt::AscendingOrder)) {
        if (dynamic_cast<MovableImageItem *>(item))
            positions.append(item->pos());
    }
    return positions;
}

MovableImageItem *onlyPicture(QGraphicsScene *scene)
{
    MovableImageItem *found = nullptr;
    for (QGraphicsItem *item : scene->items()) {
        if (auto *picture = dynamic_cast<MovableImageItem *>(item)) {
            if (found)
                return nullptr;
            found = picture;
        }
    }
    return found;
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

        // The close button of the question's frame does as Escape does.
        {
            RealInput::WindowManager manager;
            QVERIFY(manager.start());
            Program program;
            QVERIFY(program.start());
            QVERIFY(program.shows(Program::question()));
            QVERIFY(clickCloseButton(program, Program::question()));
            QVERIFY(program.gone(Program::question()));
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

    // A window moves a picture (its backup is written), moves it further,
    // saves and quits; a second opens the board, changes nothing and is
    // killed. The third start must not set the board back to the first
    // move: whatever it offers is recovered and saved, as the user who
    // found this did, and the board keeps the saved position.
    void savedWorkOutlivesAnOlderBackup()
    {
        QDir(CrashRecovery::appAutobackDir()).removeRecursively();
        QTemporaryDir boards;
        const QString board = boards.filePath(QStringLiteral("b.tvx"));
        {
            QGraphicsScene scene;
            QImage image(40, 30, QImage::Format_RGB32);
            image.fill(Qt::darkCyan);
            scene.addItem(new MovableImageItem(image, QImage::Format_RGB32));
            TvxFormat::SaveSource source;
            source.scene = &scene;
            QVERIFY(TvxFormat::writeBoard(board, source, {}, nullptr));
        }
        const QPointF firstMove(120, 0);
        const QPointF saved(300, 80);
        {
            MainWindow first;
            first.openAtStart({QStringLiteral("tavolix"), board});
            TRY_VERIFY(!first.imageCanvas()->activeLoadSession());
            MovableImageItem *picture = onlyPicture(first.imageCanvas()->scene());
            QVERIFY(picture);
            picture->setPos(firstMove);
            first.imageCanvas()->pushUndo(new QUndoCommand(QStringLiteral("move")));
            first.autoBackup();
            TRY_VERIFY(!first.isBackupInFlight());
            QCOMPARE(positionsIn(first.recoverySession()->autoBackupPathFor(board)), QList<QPointF>{firstMove});
            picture->setPos(saved);
            first.imageCanvas()->pushUndo(new QUndoCommand(QStringLiteral("move")));
            first.save();
            QVERIFY(first.imageCanvas()->undoStack()->isClean());
            QVERIFY(first.close());
        }
        QCOMPARE(positionsIn(board), QList<QPointF>{saved});

        // Opens the board and is killed with nothing changed.
        {
            Program second;
            QVERIFY(second.start({board}));
            QVERIFY(second.shows(QStringLiteral("^Tavolix - b\\.tvx$")));
            second.kill();
        }

        const QString offered = offeredNow();
        {
            Program third;
            QVERIFY(third.start());
            if (!offered.isEmpty()) {
                QVERIFY(third.shows(Program::question()));
                // Return answers Recover, the question's default.
                QVERIFY(third.pressUntilGone(Program::question(), QStringLiteral("Return")));
            }
            QVERIFY(third.shows(QStringLiteral("^Tavolix")));
            const QString unsaved = QStringLiteral("^Unsaved Changes$");
            QVERIFY(third.pressUntil(QStringLiteral("^Tavolix"), QStringLiteral("ctrl+q"),
                                     [&] { return !third.running() || !third.gone(unsaved, 0); }));
            if (third.running())
                QVERIFY(third.pressUntil(unsaved, QStringLiteral("Return"), [&] { return !third.running(); }));
            QVERIFY(third.endedNormally());
        }
        QCOMPARE(positionsIn(board), QList<QPointF>{saved});
        QCOMPARE(offered, QString());
    }
};

TAVOLIX_TEST_MAIN(tst_RecoveryProgram)
#include "tst_recoveryprogram.moc"
