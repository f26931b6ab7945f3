// Two windows, or a window and another program, on one board: neither loses
// what the other saved without being asked. The program runs as a user
// starts it, driven through the X server; a window that crashes is a child
// of this test that holds the board, backs it up when told and is killed.
//
// - A window's backup taken before another window saved the board is never
//   recovered over that save without a question.
// - Neither is one taken before another program rewrote the board with an
//   older time stamp (cp -p, or a copy renamed into place as rsync -t and
//   tar x do).
// - Nor one taken before another program changed the board and kept its
//   save token (a JSON tool rewriting the manifest, the sqlite3 shell
//   replacing a picture's bytes); an open window asks before its save
//   replaces such a change too.
// - Nor does a save replace a change another program commits while the
//   save runs, in place or into a new file renamed over the board: the
//   save looks again at the last moment, under SQLite's write lock.
// - A save of one board held up for long (its window stopped while it holds
//   the board's lock) does not hold up the save of another board in the
//   same folder.
// - Two windows saving at once: the second waits for the first and asks;
//   no window shows a clean title while its work is not in the file, and a
//   window killed at any moment of those saves leaves the file whole.
#include "common/deadline.h"
#include "common/lockholder.h"
#include "common/movedboard.h"
#include "common/programprocess.h"
#include "common/testmain.h"
#include "common/trywait.h"

#include "app/mainwindow.h"
#include "board/crashrecovery.h"
#include "board/tvxformat.h"
#include "board/tvxwriteclaim.h"
#include "canvas/imagecanvas.h"
#include "items/movableimageitem.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsScene>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QUndoCommand>
#include <QUndoStack>

#include <cstdio>

#include <sys/stat.h>
#include <utime.h>

using MovedBoard::positionsIn;
using MovedBoard::Work;
using MovedBoard::workIn;
using ProgramProcess::Program;

namespace {

// The recovery files and settings of this test, of its child windows and of
// the program all live under one home of their own.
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

// The settings file of the program processes (not this test's own store).
QString programSettingsPath()
{
    return QDir::homePath() + QStringLiteral("/.config/Velmorra/Tavolix.conf");
}

void setProgramSetting(const QString &key, const QVariant &value)
{
    QSettings settings(programSettingsPath(), QSettings::IniFormat);
    settings.setValue(key, value);
}

// A board of `count` square pictures of `side` pixels, the first at
// `origin`.
bool writeBoard(const QString &path, int count, int side, QPointF origin = {})
{
    return MovedBoard::write(path, count, QSize(side, side), origin);
}

const char *nameOf(Work work)
{
    switch (work) {
    case Work::Unmoved:
        return "nobody's move";
    case Work::Right:
        return "the move right";
    case Work::Down:
        return "the move down";
    case Work::Other:
        break;
    }
    return "no whole board";
}

// Another program changes the board and leaves its save token alone:
// "manifest" rewrites the description as a JSON tool does (every item 7
// down, the keys in the tool's order); "picture" replaces the bytes of one
// picture with another PNG.
bool changeKeepingToken(const QString &path, const QString &change)
{
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other program"));
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery query(db);
            if (change == QLatin1String("manifest")) {
                if (query.exec(QStringLiteral("SELECT data FROM manifest WHERE id = 1")) && query.next()) {
                    QJsonObject manifest = QJsonDocument::fromJson(query.value(0).toByteArray()).object();
                    query.finish();
                    QJsonArray items = manifest.value(QLatin1String("items")).toArray();
                    for (qsizetype i = 0; i < items.size(); ++i) {
                        QJsonObject record = items.at(i).toObject();
                        record.insert(QLatin1String("y"), record.value(QLatin1String("y")).toDouble() + 7);
                        items[i] = record;
                    }
                    manifest.insert(QLatin1String("items"), items);
                    ok = !items.isEmpty() && query.prepare(QStringLiteral("UPDATE manifest SET data = ? WHERE id = 1"));
                    query.addBindValue(QJsonDocument(manifest).toJson(QJsonDocument::Compact));
                    ok = ok && query.exec() && query.numRowsAffected() == 1;
                }
            } else {
                QImage other(64, 64, QImage::Format_RGB32);
                other.fill(Qt::magenta);
                QByteArray png;
                QBuffer buffer(&png);
                buffer.open(QIODevice::WriteOnly);
                ok = other.save(&buffer, "PNG")
                     && query.prepare(QStringLiteral("UPDATE images SET image_data = ?, format = 'png' WHERE id = 0"));
                query.addBindValue(png);
                ok = ok && query.exec() && query.numRowsAffected() == 1;
            }
            query.finish();
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("other program"));
    return ok;
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

qint64 modifiedMs(const QString &path)
{
    return QFileInfo(path).fileTime(QFileDevice::FileModificationTime).toMSecsSinceEpoch();
}

// A window of this test's own program holding the board: it opens the
// board, moves every picture right, and backs the board up once told.
class BoardHolder
{
public:
    bool start(const QString &board)
    {
        child.setProgram(QCoreApplication::applicationFilePath());
        child.setArguments({QStringLiteral("boardHolder")});
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TAVOLIX_TEST_CHILD"), QStringLiteral("boardHolder"));
        env.insert(QStringLiteral("TAVOLIX_TEST_CHILD_BOARD"), board);
        child.setProcessEnvironment(env);
        child.start();
        return child.waitForStarted(TestSupport::deadline(10000)) && says("moved");
    }
    // Its backup is written once this returns true.
    bool backUp()
    {
        child.write("backup\n");
        return says("backed up");
    }
    void kill()
    {
        child.kill(); // SIGKILL: its lock, marker and backup stay
        child.waitForFinished(TestSupport::deadline(10000));
    }
    ~BoardHolder() { kill(); }

private:
    bool says(const QByteArray &wanted)
    {
        QElapsedTimer clock;
        clock.start();
        const int limit = TestSupport::deadline(60000);
        while (!out.contains(wanted) && clock.elapsed() < limit) {
            if (!child.waitForReadyRead(1000) && child.state() != QProcess::Running)
                break;
            out += child.readAllStandardOutput();
        }
        return out.contains(wanted);
    }
    QProcess child;
    QByteArray out;
};

// A start after the crash: recovers what it is offered with Return, its
// default, and presses Ctrl+S. True when the save asked (for a name, or
// whether to replace the file) instead of writing over the board; the
// question is left with Escape and the program killed.
bool recoverAndSaveAsks(const QString &boardName)
{
    Program program;
    if (!program.start())
        return false;
    if (!program.shows(Program::question())) {
        qWarning("no recovery question");
        return false;
    }
    if (!program.pressUntilGone(Program::question(), QStringLiteral("Return")))
        return false;
    const QString recovered = QStringLiteral("^Tavolix.* \\*$");
    if (!program.shows(recovered))
        return false;
    if (!program.keys(recovered, {QStringLiteral("ctrl+s")}))
        return false;
    const QString saveAs = QStringLiteral("^Save Project As$");
    const QString replace = QStringLiteral("^Save Project$");
    const QString clean = Program::boardTitle(boardName, false);
    if (!ProgramProcess::waitFor(
            [&] { return program.showsNow(saveAs) || program.showsNow(replace) || program.showsNow(clean); })) {
        qWarning("the save showed nothing");
        return false;
    }
    if (program.showsNow(clean)) {
        qWarning("the save wrote the board without a question");
        return false;
    }
    program.kill();
    return true;
}

// After Ctrl+S over another program's change: true when the window asked
// about the file instead of writing over it. The question is left with
// Escape, and the window's work stays unsaved.
bool askedInsteadOfWriting(const Program &window, const QString &name)
{
    const QString asked = QStringLiteral("^Save Project$");
    if (!ProgramProcess::waitFor(
            [&] { return window.showsNow(asked) || window.showsNow(Program::boardTitle(name, false)); })) {
        qWarning("the save showed nothing");
        return false;
    }
    if (!window.showsNow(asked)) {
        qWarning("the save wrote over the other program's change without a question");
        return false;
    }
    return window.pressUntilGone(asked, QStringLiteral("Escape")) && window.shows(Program::boardTitle(name, true));
}

} // namespace

class tst_SharedBoard : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir boards;

private slots:
    void initTestCase()
    {
        if (!qEnvironmentVariableIsEmpty("TAVOLIX_TEST_CHILD"))
            return;
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            QSKIP("xdotool is not installed (scripts/deps.sh installs it)");
        QVERIFY(QFile::exists(QStringLiteral(TAVOLIX_PROGRAM)));
        QVERIFY(boards.isValid());
    }

    void init()
    {
        if (!qEnvironmentVariableIsEmpty("TAVOLIX_TEST_CHILD"))
            return;
        QDir(CrashRecovery::appAutobackDir()).removeRecursively();
        QFile::remove(programSettingsPath());
    }

    // Not a test of its own: the body of the process that holds a board's
    // lock and is stopped.
    void lockHolder()
    {
        if (!LockHolder::isChild())
            QSKIP("runs only inside a child process of this test");
        LockHolder::holdAndStop();
    }

    // Not a test of its own: the body of the window that crashes.
    void boardHolder()
    {
        if (qgetenv("TAVOLIX_TEST_CHILD") != "boardHolder")
            QSKIP("runs only inside a child process of this test");
        MainWindow window;
        window.openAtStart({QStringLiteral("tavolix"), qEnvironmentVariable("TAVOLIX_TEST_CHILD_BOARD")});
        QTRY_VERIFY_WITH_TIMEOUT(!window.imageCanvas()->activeLoadSession(), TestSupport::deadline(30000));
        for (QGraphicsItem *item : window.imageCanvas()->scene()->items()) {
            if (dynamic_cast<MovableImageItem *>(item))
                item->moveBy(200, 0);
        }
        window.imageCanvas()->pushUndo(new QUndoCommand(QStringLiteral("move")));
        std::printf("moved\n");
        std::fflush(stdout);
        QFile in;
        QVERIFY(in.open(stdin, QIODevice::ReadOnly));
        QCOMPARE(in.readLine().trimmed(), QByteArray("backup"));
        window.autoBackup();
        QTRY_VERIFY_WITH_TIMEOUT(!window.isBackupInFlight(), TestSupport::deadline(30000));
        std::printf("backed up\n");
        std::fflush(stdout);
        for (;;)
            QThread::sleep(1); // until killed
    }

    // Window A moves everything right and does not save; window B moves
    // everything down and saves; A's backup is written after that save and
    // A dies; B quits. The next start offers A's work. Recovering it and
    // pressing Ctrl+S must ask before B's saved move is replaced.
    void recoveredBackupAsksBeforeReplacingANewerSave()
    {
        const QString board = boards.filePath(QStringLiteral("b.tvx"));
        QVERIFY(writeBoard(board, 3, 64));
        const QList<QPointF> before = positionsIn(board);

        BoardHolder a;
        QVERIFY(a.start(board));
        {
            Program b;
            QVERIFY(b.start({board}));
            QVERIFY(b.shows(Program::boardTitle(QStringLiteral("b.tvx"), false)));
            QVERIFY(b.keysUntil(Program::boardTitle(QStringLiteral("b.tvx"), false),
                                {QStringLiteral("ctrl+a"), QStringLiteral("shift+Down")},
                                [&] { return b.showsNow(Program::boardTitle(QStringLiteral("b.tvx"), true)); }));
            QVERIFY(b.keys(Program::boardTitle(QStringLiteral("b.tvx"), true), {QStringLiteral("ctrl+s")}));
            QVERIFY(b.shows(Program::boardTitle(QStringLiteral("b.tvx"), false)));
            QCOMPARE(workIn(board, before), Work::Down);
            // A's backup lands after B's save, so it is the newer file.
            QVERIFY(a.backUp());
            a.kill();
            QVERIFY(b.keys(Program::boardTitle(QStringLiteral("b.tvx"), false), {QStringLiteral("ctrl+q")}));
            QVERIFY(b.endedNormally());
        }
        QVERIFY(recoverAndSaveAsks(QStringLiteral("b.tvx")));
        QCOMPARE(workIn(board, before), Work::Down);
    }

    void rewrittenWithAnOlderTimeStampIsNotReplaced_data()
    {
        QTest::addColumn<bool>("renamed");
        QTest::newRow("copied in place (cp -p)") << false;
        QTest::newRow("renamed into place (rsync -t, tar x)") << true;
    }

    // A window moves everything right, is backed up and dies. Another
    // program then puts another board in the file, keeping that board's
    // older time stamp. Recovering the backup and pressing Ctrl+S must ask
    // before the other program's board is replaced.
    void rewrittenWithAnOlderTimeStampIsNotReplaced()
    {
        QFETCH(bool, renamed);
        const QString board = boards.filePath(QStringLiteral("c.tvx"));
        const QString other = boards.filePath(QStringLiteral("other.tvx"));
        QVERIFY(writeBoard(board, 3, 64));
        QVERIFY(writeBoard(other, 3, 64, QPointF(-500, -500)));
        // The other board is a day old.
        const time_t dayAgo = time_t(QDateTime::currentSecsSinceEpoch() - 86400);
        const utimbuf old{dayAgo, dayAgo};
        QCOMPARE(::utime(QFile::encodeName(other).constData(), &old), 0);

        {
            BoardHolder a;
            QVERIFY(a.start(board));
            QVERIFY(a.backUp());
            a.kill();
        }
        QProcess copy;
        if (renamed) {
            const QString temporary = boards.filePath(QStringLiteral(".c.tvx.partial"));
            copy.start(QStringLiteral("cp"), {QStringLiteral("-p"), other, temporary});
            QVERIFY(copy.waitForFinished(TestSupport::deadline(10000)) && copy.exitCode() == 0);
            QVERIFY(QFile::rename(temporary, board) || (QFile::remove(board) && QFile::rename(temporary, board)));
        } else {
            copy.start(QStringLiteral("cp"), {QStringLiteral("-p"), other, board});
            QVERIFY(copy.waitForFinished(TestSupport::deadline(10000)) && copy.exitCode() == 0);
        }
        const QByteArray theirs = contentOf(other);
        QCOMPARE(contentOf(board), theirs);
        QVERIFY(modifiedMs(board) < QDateTime::currentMSecsSinceEpoch() - 3600 * 1000);

        QVERIFY(recoverAndSaveAsks(QStringLiteral("c.tvx")));
        QCOMPARE(contentOf(board), theirs);
    }

    void changeKeepingTheTokenIsAskedAbout_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("recovered");
        for (const char *change : {"manifest", "picture"}) {
            QTest::addRow("%s, open window", change) << QString::fromLatin1(change) << false;
            QTest::addRow("%s, recovered after a crash", change) << QString::fromLatin1(change) << true;
        }
    }

    // Another program changes the board while a window holds unsaved work
    // of it, keeping the manifest's save token: the window's Ctrl+S asks
    // before replacing that change; so does Ctrl+S after the window died
    // and its backup was recovered at the next start.
    void changeKeepingTheTokenIsAskedAbout()
    {
        QFETCH(QString, change);
        QFETCH(bool, recovered);
        setProgramSetting(QStringLiteral("autobackup/enabled"), false);
        const QString name = QStringLiteral("e.tvx");
        const QString board = boards.filePath(name);
        QVERIFY(writeBoard(board, 3, 64));
        QByteArray theirs;
        if (recovered) {
            {
                BoardHolder a;
                QVERIFY(a.start(board));
                QVERIFY(a.backUp());
                a.kill();
            }
            QVERIFY(changeKeepingToken(board, change));
            theirs = contentOf(board);
            QVERIFY(recoverAndSaveAsks(name));
        } else {
            Program window;
            QVERIFY(window.start({board}));
            QVERIFY(window.shows(Program::boardTitle(name, false)));
            QVERIFY(window.keysUntil(Program::boardTitle(name, false),
                                     {QStringLiteral("ctrl+a"), QStringLiteral("shift+Right")},
                                     [&] { return window.showsNow(Program::boardTitle(name, true)); }));
            QVERIFY(changeKeepingToken(board, change));
            theirs = contentOf(board);
            QVERIFY(window.keys(Program::boardTitle(name, true), {QStringLiteral("ctrl+s")}));
            QVERIFY(askedInsteadOfWriting(window, name));
        }
        QCOMPARE(contentOf(board), theirs);
    }

    void changeCommittedWhileTheSaveRunsIsAskedAbout_data()
    {
        QTest::addColumn<bool>("inPlace");
        QTest::addColumn<QString>("change");
        for (const bool inPlace : {true, false}) {
            for (const char *change : {"manifest", "picture"})
                QTest::addRow("%s, %s", inPlace ? "in place" : "new file", change)
                    << inPlace << QString::fromLatin1(change);
        }
    }

    // A window saves a board; while its save runs (held before it writes
    // the board, or before it renames its new file over the board), another
    // program commits a change and keeps the save token. The window asks
    // before replacing that change, and leaves it as it is when the user
    // cancels. The new file's road is the one a board whose file was
    // touched since it was read takes.
    void changeCommittedWhileTheSaveRunsIsAskedAbout()
    {
        QFETCH(bool, inPlace);
        QFETCH(QString, change);
        setProgramSetting(QStringLiteral("autobackup/enabled"), false);
        QTemporaryDir dir;
        const QString name = QStringLiteral("w.tvx");
        const QString board = dir.filePath(name);
        QVERIFY(writeBoard(board, 3, 64));
        const QString hold = dir.filePath(QStringLiteral("hold"));
        QFile holdFile(hold);
        QVERIFY(holdFile.open(QIODevice::WriteOnly));
        holdFile.close();

        qputenv("TAVOLIX_HOLD_SAVE_WRITE", QFile::encodeName(hold));
        Program window;
        const bool started = window.start({board});
        qunsetenv("TAVOLIX_HOLD_SAVE_WRITE");
        QVERIFY(started);
        QVERIFY(window.shows(Program::boardTitle(name, false)));
        QVERIFY(window.keysUntil(Program::boardTitle(name, false),
                                 {QStringLiteral("ctrl+a"), QStringLiteral("shift+Right")},
                                 [&] { return window.showsNow(Program::boardTitle(name, true)); }));
        if (!inPlace) {
            const time_t earlier = time_t(QDateTime::currentSecsSinceEpoch() - 100);
            const utimbuf touched{earlier, earlier};
            QCOMPARE(::utime(QFile::encodeName(board).constData(), &touched), 0);
        }
        QVERIFY(window.keys(Program::boardTitle(name, true), {QStringLiteral("ctrl+s")}));
        const QString reached = hold + QStringLiteral("-reached");
        QVERIFY2(ProgramProcess::waitFor([&] { return !contentOf(reached).isEmpty(); }),
                 "the save never came to its write");
        QCOMPARE(contentOf(reached), QByteArray(inPlace ? "in place" : "new file"));
        QVERIFY(changeKeepingToken(board, change));
        const QByteArray theirs = contentOf(board);
        QVERIFY(QFile::remove(hold));
        QVERIFY(askedInsteadOfWriting(window, name));
        QCOMPARE(contentOf(board), theirs);
        // The new file the save wrote is gone with it.
        for (const QString &file : QDir(dir.path()).entryList(QDir::Files | QDir::Hidden))
            QVERIFY2(!file.contains(QLatin1String(".saving-")), qPrintable(file));
    }

    // One board's save is stopped while it holds the board's lock; a window
    // on another board of the same folder saves it at once.
    void saveOfAnotherBoardInTheFolderLandsAtOnce()
    {
        setProgramSetting(QStringLiteral("autobackup/enabled"), false);
        const QString held = boards.filePath(QStringLiteral("f.tvx"));
        const QString name = QStringLiteral("g.tvx");
        const QString board = boards.filePath(name);
        QVERIFY(writeBoard(held, 2, 64));
        QVERIFY(writeBoard(board, 3, 64));
        const QList<QPointF> before = positionsIn(board);
        LockHolder holder;
        QVERIFY(holder.start(held));

        Program window;
        QVERIFY(window.start({board}));
        QVERIFY(window.shows(Program::boardTitle(name, false)));
        QVERIFY(window.keysUntil(Program::boardTitle(name, false),
                                 {QStringLiteral("ctrl+a"), QStringLiteral("shift+Right")},
                                 [&] { return window.showsNow(Program::boardTitle(name, true)); }));
        QVERIFY(window.keys(Program::boardTitle(name, true), {QStringLiteral("ctrl+s")}));
        // The other save waited two minutes before it failed; a save of a
        // few small pictures takes well under this, also on a busy machine.
        QVERIFY2(window.shows(Program::boardTitle(name, false), 30000),
                 "the save waited for the save of another board");
        QCOMPARE(workIn(board, before), Work::Right);
        QVERIFY(holder.stopped());
        TvxBoardLock probe;
        QCOMPARE(probe.tryLock(held), TvxBoardLock::Busy);
    }

    void savesAtOnce_data()
    {
        QTest::addColumn<bool>("rightFirst");
        QTest::addColumn<int>("kill"); // 0: none; 1: the first to save; 2: the second
        QTest::newRow("right saves first") << true << 0;
        QTest::newRow("down saves first") << false << 0;
        QTest::newRow("first killed while saving") << true << 1;
        QTest::newRow("second killed while saving") << false << 2;
    }

    // Two windows on one board: one moves everything right, the other down,
    // and both press Ctrl+S, the second 100 ms after the first, while the
    // first still writes (its pictures are stored anew as PNG, which takes
    // a while). The second must wait and ask; a window whose title is clean
    // has its work in the file. A window killed in the middle of these
    // saves leaves the file whole.
    void savesAtOnce()
    {
        QFETCH(bool, rightFirst);
        QFETCH(int, kill);
        setProgramSetting(QStringLiteral("imageSaveFormat"), QStringLiteral("png"));
        setProgramSetting(QStringLiteral("autobackup/enabled"), false);
        const QString board = boards.filePath(QStringLiteral("d.tvx"));
        QVERIFY(writeBoard(board, 24, 512));
        const QList<QPointF> before = positionsIn(board);
        const QString name = QStringLiteral("d.tvx");

        Program right;
        Program down;
        QVERIFY(right.start({board}));
        QVERIFY(down.start({board}));
        QVERIFY(right.shows(Program::boardTitle(name, false)));
        QVERIFY(down.shows(Program::boardTitle(name, false)));
        // Each window takes the keys once it has read the board.
        QVERIFY(right.keysUntil(Program::boardTitle(name, false),
                                {QStringLiteral("ctrl+a"), QStringLiteral("shift+Right")},
                                [&] { return right.showsNow(Program::boardTitle(name, true)); }));
        QVERIFY(down.keysUntil(Program::boardTitle(name, false),
                               {QStringLiteral("ctrl+a"), QStringLiteral("shift+Down")},
                               [&] { return down.showsNow(Program::boardTitle(name, true)); }));

        Program &first = rightFirst ? right : down;
        Program &second = rightFirst ? down : right;
        QVERIFY(first.keys(Program::boardTitle(name, true), {QStringLiteral("ctrl+s")}));
        QThread::msleep(100);
        QVERIFY(second.keys(Program::boardTitle(name, true), {QStringLiteral("ctrl+s")}));

        if (kill != 0) {
            // Somewhere inside the saves: the first one's takes a second or more.
            QThread::msleep(QRandomGenerator::global()->bounded(50, 1200));
            (kill == 1 ? first : second).kill();
            QThread::msleep(200);
        }

        // Each window ends with a clean title, or a question about the
        // file, which is answered with Escape (Cancel).
        const QString asked = QStringLiteral("^Save Project$");
        const auto settled = [&](Program &window) {
            if (!window.running())
                return true;
            return window.showsNow(Program::boardTitle(name, false)) || window.showsNow(asked);
        };
        QVERIFY(ProgramProcess::waitFor([&] { return settled(first) && settled(second); }, 120000));
        int questions = 0;
        for (Program *window : {&first, &second}) {
            if (window->running() && window->showsNow(asked)) {
                ++questions;
                QVERIFY(window->pressUntilGone(asked, QStringLiteral("Escape")));
                QVERIFY(window->shows(Program::boardTitle(name, true)));
            }
        }

        const Work stored = workIn(board, before);
        QVERIFY2(stored != Work::Other, "the board is no longer whole");
        for (Program *window : {&right, &down}) {
            if (!window->running())
                continue;
            const Work own = window == &right ? Work::Right : Work::Down;
            if (window->showsNow(Program::boardTitle(name, false)))
                QVERIFY2(stored == own, qPrintable(QStringLiteral("a window's title is clean, but the file holds %1")
                                                       .arg(QLatin1String(nameOf(stored)))));
        }
        if (kill == 0)
            QCOMPARE(questions, 1);
    }
};

TAVOLIX_TEST_MAIN(tst_SharedBoard)
#include "tst_sharedboard.moc"
