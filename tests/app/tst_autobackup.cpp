#include "app/mainwindow.h"
#include "app/toastnotification.h"
#include "board/crashrecovery.h"
#include "board/tvxformat.h"
#include "canvas/imagecanvas.h"
#include "common/crashchild.h"
#include "common/lockholder.h"
#include "common/poolblock.h"
#include "common/testmain.h"
#include "common/trywait.h"
#include "items/movableimageitem.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGraphicsScene>
#include <QMessageBox>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUndoCommand>
#include <QUndoStack>

#include <cstdio>
#include <functional>

namespace {

// Recovery files and settings of these tests live under a home of their own;
// the child sessions started below share it through the environment.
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

QImage pattern(int w, int h, int seed)
{
    QImage image(w, h, QImage::Format_RGBA8888);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixelColor(x, y, QColor((x * 9 + seed) % 256, (y * 3 + seed) % 256, (seed * 40) % 256));
    return image;
}

MovableImageItem *addPicture(MainWindow &window, int seed, QPointF pos = {})
{
    auto *item = new MovableImageItem(pattern(24 + seed, 16, seed), QImage::Format_RGB32);
    item->setPos(pos);
    window.imageCanvas()->addItemToScene(item);
    window.imageCanvas()->pushUndo(new QUndoCommand(QStringLiteral("edit")));
    return item;
}

struct Picture
{
    QPointF pos;
    QImage image;
    bool operator==(const Picture &o) const { return pos == o.pos && image == o.image; }
};

QList<Picture> picturesOf(QGraphicsScene *scene)
{
    QList<Picture> pictures;
    const QList<QGraphicsItem *> items = scene->items(Qt::AscendingOrder);
    for (QGraphicsItem *item : items) {
        if (auto *picture = dynamic_cast<MovableImageItem *>(item)) {
            if (picture->tiers().cold)
                picture->rehydrateNow();
            pictures.append({picture->pos(), picture->tiers().displayImage});
        }
    }
    return pictures;
}

QList<Picture> picturesIn(const QString &path)
{
    QGraphicsScene scene;
    TvxFormat::LoadTarget target;
    target.scene = &scene;
    if (!TvxFormat::readBoard(path, target, {}))
        return {};
    return picturesOf(&scene);
}

QList<Picture> expectedPictures()
{
    return {{QPointF(0, 0), pattern(25, 16, 1)},
            {QPointF(100, 40), pattern(26, 16, 2)},
            {QPointF(-300, 5), pattern(27, 16, 3)}};
}

// Clicks the button with this text on the next message box.
void answerNextBox(const QString &buttonText, QString *seenText = nullptr)
{
    auto *timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, buttonText, seenText] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        if (seenText)
            *seenText = box->windowTitle() + QLatin1Char('|') + box->informativeText();
        timer->deleteLater();
        for (QAbstractButton *button : box->buttons()) {
            if (button->text() == buttonText) {
                button->click();
                return;
            }
        }
        box->reject();
    });
    timer->start();
}

// Chooses path in the next file dialog; *proposed gets what the dialog
// offered first.
void answerNextFileDialog(const QString &path, QString *proposed = nullptr)
{
    auto *timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, path, proposed] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        timer->deleteLater();
        if (proposed)
            *proposed = dialog->selectedFiles().value(0);
        dialog->selectFile(path);
        QMetaObject::invokeMethod(dialog, "accept");
    });
    timer->start();
}

// Answers every "Save Failed" box while it lives, and keeps what each said:
// a save that fails where it should land fails the case at once, and one
// refused says why.
class SaveFailures final : public QObject
{
public:
    SaveFailures()
    {
        connect(&poll, &QTimer::timeout, this, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || box->windowTitle() != QLatin1String("Save Failed"))
                return;
            texts << box->text();
            box->accept();
        });
        poll.start(5);
    }
    QStringList texts;

private:
    QTimer poll;
};

// A window that edits a board, waits for its automatic backup and dies.
bool crashChildSession(const QString &folder = QString(), const QString &board = QString())
{
    return CrashChild::killOnceItSays(QStringLiteral("childSession"), "backup written", folder, board);
}

// A window that starts, asks about a crashed session's backup and dies
// while the question is up.
bool crashWhileAsking()
{
    return CrashChild::killOnceItSays(QStringLiteral("childAsks"), "asking");
}

// Presses Escape on the next message box once it is the active window, as a
// user's key would reach it; *ignored is set when the box stays up after it
// (and it is then closed, so that the test goes on).
void escapeNextBox(bool *ignored)
{
    auto *timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, ignored] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || QApplication::activeWindow() != box)
            return;
        timer->deleteLater();
        QTest::keyClick(box, Qt::Key_Escape);
        *ignored = box->isVisible();
        if (*ignored)
            box->reject();
    });
    timer->start();
}

} // namespace

class tst_AutoBackup : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        if (!CrashChild::role().isEmpty())
            return; // the parent's files are not ours to clear
        QSettings().clear();
        QDir(CrashRecovery::appAutobackDir()).removeRecursively();
    }

    // Not a test of its own: the body of the crashing child process.
    void childSession()
    {
        if (CrashChild::role() != "childSession")
            QSKIP("runs only inside the crash test's child process");
        MainWindow window;
        const QString board = CrashChild::board();
        if (!board.isEmpty()) {
            window.openAtStart({QStringLiteral("tavolix"), board});
            QCOMPARE(window.currentFilePath().isEmpty(), false);
            QTRY_VERIFY_WITH_TIMEOUT(!window.imageCanvas()->activeLoadSession(), TestSupport::deadline(30000));
        }
        for (const Picture &p : expectedPictures()) {
            auto *item = new MovableImageItem(p.image, QImage::Format_RGB32);
            item->setPos(p.pos);
            window.imageCanvas()->addItemToScene(item);
        }
        window.imageCanvas()->pushUndo(new QUndoCommand(QStringLiteral("edit")));
        window.autoBackup();
        QTRY_VERIFY_WITH_TIMEOUT(!window.isBackupInFlight(), TestSupport::deadline(30000));
        std::printf("backup written\n");
        std::fflush(stdout);
        for (;;)
            QThread::sleep(1); // until killed
    }

    // Not a test of its own: the body of the process that holds a board's
    // lock and is stopped.
    void lockHolder()
    {
        if (!LockHolder::isChild())
            QSKIP("runs only inside a child process of this test");
        LockHolder::holdAndStop();
    }

    // Not a test of its own: the body of a child that asks and is killed.
    void childAsks()
    {
        if (CrashChild::role() != "childAsks")
            QSKIP("runs only inside the crash test's child process");
        MainWindow window;
        window.show();
        QTimer watch;
        watch.setInterval(5);
        connect(&watch, &QTimer::timeout, this, [&watch] {
            if (!qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
                return;
            watch.stop();
            std::printf("asking\n");
            std::fflush(stdout);
        });
        watch.start();
        QVERIFY(!window.recoverySession()->orphan().backupPath.isEmpty());
        window.maybeShowRecoveryDialog(); // killed before it returns
    }

    void intervalFollowsSettings_data()
    {
        QTest::addColumn<QVariant>("enabled");
        QTest::addColumn<QVariant>("interval");
        QTest::addColumn<int>("expectedMs"); // 0: timer stopped
        QTest::newRow("defaults") << QVariant() << QVariant() << 60000;
        QTest::newRow("zero") << QVariant(true) << QVariant(0) << 60000;
        QTest::newRow("negative") << QVariant(true) << QVariant(-4) << 60000;
        QTest::newRow("seven") << QVariant(true) << QVariant(7) << 420000;
        QTest::newRow("too long") << QVariant(true) << QVariant(500) << 7200000;
        QTest::newRow("off") << QVariant(false) << QVariant(5) << 0;
    }

    void intervalFollowsSettings()
    {
        QFETCH(QVariant, enabled);
        QFETCH(QVariant, interval);
        QFETCH(int, expectedMs);
        QSettings settings;
        if (enabled.isValid())
            settings.setValue(QStringLiteral("autobackup/enabled"), enabled);
        if (interval.isValid())
            settings.setValue(QStringLiteral("autobackup/interval"), interval);
        settings.sync();
        MainWindow window;
        QCOMPARE(window.backupTimer()->isActive(), expectedMs > 0);
        if (expectedMs > 0)
            QCOMPARE(window.backupTimer()->interval(), expectedMs);
        // Switching it on again later takes effect at once.
        QSettings().setValue(QStringLiteral("autobackup/enabled"), true);
        QSettings().setValue(QStringLiteral("autobackup/interval"), 2);
        window.applyAutoBackupSettings();
        QVERIFY(window.backupTimer()->isActive());
        QCOMPARE(window.backupTimer()->interval(), 120000);
    }

    void editsAreBackedUpAfterTheInterval()
    {
        MainWindow window;
        const QString backup = window.recoverySession()->unsavedBackupPath();
        window.backupTimer()->start(20);
        QTest::qWait(200);
        QVERIFY(!QFile::exists(backup)); // clean: nothing to lose

        addPicture(window, 1);
        addPicture(window, 2, QPointF(100, 40));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(backup), TestSupport::deadline(10000));
        window.backupTimer()->stop();
        TRY_VERIFY(!window.isBackupInFlight());
        const QList<Picture> pictures = picturesIn(backup);
        QCOMPARE(pictures.size(), 2);
        QCOMPARE(pictures, expectedPictures().mid(0, 2));
        QVERIFY(window.imageCanvas()->undoStack()->isClean() == false);
    }

    void noBackupWhileSavingOrOfACleanBoard()
    {
        QTemporaryDir dir;
        MainWindow window;
        addPicture(window, 1);
        // A tick arrives while the save writes and lets events through; it
        // must not write. (While the save still waits to write, the board
        // stands still and is backed up.)
        bool tickDuringSave = false;
        std::function<void()> tick = [&] {
            if (window.isWaitingToWrite()) {
                QMetaObject::invokeMethod(&window, tick, Qt::QueuedConnection);
                return;
            }
            tickDuringSave = window.isFileOperationActive();
            window.autoBackup();
        };
        QMetaObject::invokeMethod(&window, tick, Qt::QueuedConnection);
        const QString path = dir.filePath(QStringLiteral("board.tvx"));
        QVERIFY(window.writeProject(path));
        QVERIFY(tickDuringSave);
        QVERIFY(!window.isBackupInFlight());
        QVERIFY(!QFile::exists(window.recoverySession()->unsavedBackupPath()));

        // A clean saved board is never backed up; an edit of it is, beside it.
        window.setCurrentFile(path);
        window.imageCanvas()->undoStack()->setClean();
        window.backupTimer()->start(20);
        QTest::qWait(200);
        const QString backup = window.recoverySession()->autoBackupPathFor(path);
        QCOMPARE(QFileInfo(backup).absolutePath(), dir.path());
        QVERIFY(!QFile::exists(backup));
        addPicture(window, 2, QPointF(100, 40));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(backup), TestSupport::deadline(10000));
        window.backupTimer()->stop();
        TRY_VERIFY(!window.isBackupInFlight());
        QCOMPARE(picturesIn(backup), expectedPictures().mid(0, 2));
    }

    void failedBackupKeepsThePreviousOneAndSaysSo()
    {
        MainWindow window;
        const QString backup = window.recoverySession()->unsavedBackupPath();
        addPicture(window, 1);
        window.autoBackup();
        TRY_VERIFY(!window.isBackupInFlight());
        QCOMPARE(picturesIn(backup).size(), 1);
        QCOMPARE(window.toastNotification()->isVisible(), false);

        // The temporary file cannot be made: the write fails.
        QVERIFY(QDir().mkpath(backup + QStringLiteral(".tmp")));
        addPicture(window, 2, QPointF(100, 40));
        window.autoBackup();
        TRY_VERIFY(!window.isBackupInFlight());
        QCOMPARE(picturesIn(backup).size(), 1);
        QCOMPARE(window.toastNotification()->text(),
                 QStringLiteral("Auto-backup failed \u2014 check disk space or antivirus"));
        QCOMPARE(window.toastNotification()->currentMode(), ToastNotification::Persistent);
        QDir(backup + QStringLiteral(".tmp")).removeRecursively();
    }

    void crashedSessionIsOfferedOnceAndRecovered()
    {
        QVERIFY(crashChildSession());

        MainWindow window;
        const CrashRecovery::Orphan orphan = window.recoverySession()->orphan();
        QVERIFY(orphan.backupPath.endsWith(QStringLiteral("_unsaved_autoback.tvx")));
        QVERIFY(orphan.projectPath.isEmpty());
        QString seen;
        answerNextBox(QStringLiteral("Recover"), &seen);
        window.maybeShowRecoveryDialog();
        QCOMPARE(seen, QStringLiteral("Recover Previous Session|An auto-backup of your unsaved work is available. "
                                      "Would you like to recover it?"));
        QCOMPARE(picturesOf(window.imageCanvas()->scene()), expectedPictures());
        QCOMPARE(window.windowTitle(), QStringLiteral("Tavolix *"));
        QVERIFY(window.currentFilePath().isEmpty());

        // A later start offers it no more.
        {
            MainWindow second;
            QVERIFY(second.recoverySession()->orphan().backupPath.isEmpty());
        }

        // Saving keeps the recovered pixels; the brought-back backup then goes.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("recovered.tvx"));
        answerNextFileDialog(path);
        window.save();
        QCOMPARE(window.currentFilePath(), path);
        QCOMPARE(picturesIn(path), expectedPictures());
        QVERIFY(!QFile::exists(orphan.backupPath));
    }

    // A backup with a bad record is recovered without it, and the window
    // says which record and why; one that holds no board says why it fails.
    void damagedBackupSaysWhatItLeftOut_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("pictures");
        QTest::newRow("a number JSON cannot hold")
            << "number"
            << "Board Not Fully Opened"
            << "Picture 1: a number that cannot be stored (1e999) in \"x\" was read as its default." << 3;
        QTest::newRow("no board at all") << "garbage"
                                         << "Recovery Failed"
                                         << "It is not a Tavolix board: the file is no board database." << 0;
    }
    void damagedBackupSaysWhatItLeftOut()
    {
        QFETCH(QString, damage);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QFETCH(int, pictures);
        QVERIFY(crashChildSession());
        MainWindow window;
        const QString backup = window.recoverySession()->orphan().backupPath;
        QVERIFY(QFile::exists(backup));
        if (damage == QLatin1String("garbage")) {
            QFile file(backup);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(QByteArray(5000, 'g'));
        } else {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("spoil"));
            db.setDatabaseName(backup);
            QVERIFY(db.open());
            QSqlQuery query(db);
            QVERIFY(query.exec(QStringLiteral("SELECT data FROM manifest WHERE id = 1")) && query.next());
            const QString stored = query.value(0).toString();
            query.finish();
            // The first record's "x", whatever its value, becomes 1e999.
            static const QRegularExpression firstX(QStringLiteral("\"x\":[-0-9.e+]+"));
            QString spoiled = stored;
            spoiled.replace(spoiled.indexOf(firstX), firstX.match(stored).capturedLength(),
                            QStringLiteral("\"x\":1e999"));
            QVERIFY(spoiled != stored);
            QVERIFY(query.prepare(QStringLiteral("UPDATE manifest SET data = ? WHERE id = 1")));
            query.addBindValue(spoiled);
            QVERIFY(query.exec());
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("spoil"));

        // Every box the recovery shows is answered; the last one is kept.
        QStringList seen;
        QTimer answering;
        answering.setInterval(5);
        connect(&answering, &QTimer::timeout, this, [&seen] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            seen << box->windowTitle() + QLatin1Char('|') + box->text();
            for (QAbstractButton *button : box->buttons()) {
                if (button->text() == QLatin1String("Recover")) {
                    button->click();
                    return;
                }
            }
            box->accept();
        });
        answering.start();
        window.maybeShowRecoveryDialog();
        TRY_VERIFY(seen.size() >= 2);
        answering.stop();
        QVERIFY2(seen.last().startsWith(title + QLatin1Char('|')), qPrintable(seen.join('\n')));
        QVERIFY2(seen.last().contains(text), qPrintable(seen.last()));
        QCOMPARE(int(picturesOf(window.imageCanvas()->scene()).size()), pictures);
    }

    // The program started as "tavolix boards/b.tvx" records the board by its
    // full path: after a crash its backup is offered at the next start, from
    // any folder, and also when the same board is named again.
    void crashedBoardOpenedByRelativePath_data()
    {
        QTest::addColumn<bool>("sameCommand"); // started again as "tavolix boards/b.tvx" in the same folder
        QTest::newRow("started with no board elsewhere") << false;
        QTest::newRow("started again the same way") << true;
    }
    void crashedBoardOpenedByRelativePath()
    {
        QFETCH(bool, sameCommand);
        QTemporaryDir work;
        QVERIFY(QDir(work.path()).mkpath(QStringLiteral("boards")));
        const QString board = QDir(work.path()).filePath(QStringLiteral("boards/b.tvx"));
        {
            QGraphicsScene empty;
            TvxFormat::SaveSource source;
            source.scene = &empty;
            QVERIFY(TvxFormat::writeBoard(board, source, {}, nullptr));
        }
        QVERIFY(crashChildSession(work.path(), QStringLiteral("boards/b.tvx")));

        const QString before = QDir::currentPath();
        const auto restore = qScopeGuard([&before] { QDir::setCurrent(before); });
        QTemporaryDir elsewhere;
        QVERIFY(QDir::setCurrent(sameCommand ? work.path() : elsewhere.path()));
        MainWindow window;
        QCOMPARE(window.recoverySession()->orphan().projectPath, board);
        const QString backup = window.recoverySession()->orphan().backupPath;
        QCOMPARE(QFileInfo(backup).absolutePath(), QFileInfo(board).absolutePath());
        QCOMPARE(picturesIn(backup), expectedPictures());
        QString seen;
        answerNextBox(QStringLiteral("Recover"), &seen);
        window.openAtStart(sameCommand ? QStringList{QStringLiteral("tavolix"), QStringLiteral("boards/b.tvx")}
                                       : QStringList{QStringLiteral("tavolix")});
        QCOMPARE(seen, QStringLiteral("Recover Previous Session|An auto-backup of <i>b.tvx</i> is available. "
                                      "Would you like to recover it?"));
        TRY_VERIFY(!window.imageCanvas()->activeLoadSession());
        QCOMPARE(picturesOf(window.imageCanvas()->scene()), expectedPictures());
        QCOMPARE(window.currentFilePath(), board);
        QCOMPARE(window.windowTitle(), QStringLiteral("Tavolix - b.tvx *"));
        // The backup stays beside the board, as this window's own now.
        QCOMPARE(picturesIn(window.recoverySession()->autoBackupPathFor(board)), expectedPictures());
        // The crashed session's marker went with the offer; only this one's is left.
        QCOMPARE(QDir(CrashRecovery::sessionsDir()).entryList({QStringLiteral("*.json")}, QDir::Files),
                 QStringList(window.recoverySession()->sessionId() + QStringLiteral(".json")));
    }

    // Another board named on the command line opens at once; the backup of
    // the crashed one is not dropped unoffered but waits for the next start.
    void otherBoardNamedAtStartKeepsTheOfferForLater()
    {
        QTemporaryDir work;
        QVERIFY(crashChildSession());
        const QString other = QDir(work.path()).filePath(QStringLiteral("other.tvx"));
        {
            QGraphicsScene scene;
            auto *item = new MovableImageItem(pattern(40, 30, 9), QImage::Format_RGB32);
            scene.addItem(item);
            TvxFormat::SaveSource source;
            source.scene = &scene;
            QVERIFY(TvxFormat::writeBoard(other, source, {}, nullptr));
        }
        QString backup;
        {
            MainWindow window;
            backup = window.recoverySession()->orphan().backupPath;
            QVERIFY(QFile::exists(backup));
            window.openAtStart({QStringLiteral("tavolix"), other});
            QCOMPARE(window.currentFilePath(), other);
            TRY_VERIFY(!window.imageCanvas()->activeLoadSession());
            QCOMPARE(picturesOf(window.imageCanvas()->scene()).size(), 1);
            window.recoverySession()->endSession();
        }
        MainWindow next;
        QCOMPARE(next.recoverySession()->orphan().backupPath, backup);
        answerNextBox(QStringLiteral("Recover"));
        QVERIFY(next.maybeShowRecoveryDialog());
        QCOMPARE(picturesOf(next.imageCanvas()->scene()), expectedPictures());
    }

    // A start that dies while it asks about a crashed session's backup leaves
    // the question to the next start; only an answer ends it. Escape is none:
    // the backup stays on disk and the next start asks again. Discard
    // deletes it, and Recover makes it the new window's own backup, so that
    // work is offered again should that window die before its next
    // automatic backup.
    void askedAgainUntilAnswered_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::newRow("Escape") << QStringLiteral("Escape");
        QTest::newRow("Discard") << QStringLiteral("Discard");
        QTest::newRow("Recover") << QStringLiteral("Recover");
    }
    void askedAgainUntilAnswered()
    {
        QFETCH(QString, answer);
        QVERIFY(crashChildSession());
        QVERIFY(crashWhileAsking());
        QVERIFY(crashWhileAsking());
        {
            MainWindow window;
            const CrashRecovery::Orphan orphan = window.recoverySession()->orphan();
            QVERIFY(orphan.backupPath.endsWith(QStringLiteral("_unsaved_autoback.tvx")));
            QCOMPARE(picturesIn(orphan.backupPath), expectedPictures());
            if (answer == QLatin1String("Escape")) {
                bool ignored = false;
                escapeNextBox(&ignored);
                QVERIFY(!window.maybeShowRecoveryDialog());
                QVERIFY(!ignored);
                QVERIFY(picturesOf(window.imageCanvas()->scene()).isEmpty());
                QCOMPARE(picturesIn(orphan.backupPath), expectedPictures());
            } else {
                answerNextBox(answer);
                QCOMPARE(window.maybeShowRecoveryDialog(), answer == QLatin1String("Recover"));
                QVERIFY(!QFile::exists(orphan.backupPath));
            }
            // A window started meanwhile offers what is left unanswered.
            MainWindow meanwhile;
            QCOMPARE(meanwhile.recoverySession()->orphan().backupPath,
                     answer == QLatin1String("Escape") ? orphan.backupPath : QString());
            if (answer == QLatin1String("Recover")) {
                QCOMPARE(picturesOf(window.imageCanvas()->scene()), expectedPictures());
                QCOMPARE(picturesIn(window.recoverySession()->unsavedBackupPath()), expectedPictures());
            }
        } // both windows end without closing, as in a crash

        MainWindow after;
        const CrashRecovery::Orphan offered = after.recoverySession()->orphan();
        if (answer == QLatin1String("Discard"))
            QVERIFY(offered.backupPath.isEmpty());
        else
            QCOMPARE(picturesIn(offered.backupPath), expectedPictures());
    }

    // A save writes everything the window's backup of the board held: the
    // backup goes, also one that was being written while the board was
    // saved, and the board keeps none at a normal end. A crash after the
    // save has nothing older to set the board back to.
    void saveRetiresTheBoardsBackup()
    {
        QTemporaryDir work;
        const QString board = QDir(work.path()).filePath(QStringLiteral("b.tvx"));
        {
            QGraphicsScene empty;
            TvxFormat::SaveSource source;
            source.scene = &empty;
            QVERIFY(TvxFormat::writeBoard(board, source, {}, nullptr));
        }
        MainWindow window;
        window.openAtStart({QStringLiteral("tavolix"), board});
        TRY_VERIFY(!window.imageCanvas()->activeLoadSession());
        const QString backup = window.recoverySession()->autoBackupPathFor(board);
        addPicture(window, 1);
        window.autoBackup();
        TRY_VERIFY(!window.isBackupInFlight());
        QCOMPARE(picturesIn(backup), expectedPictures().mid(0, 1));
        window.save();
        QVERIFY(window.imageCanvas()->undoStack()->isClean());
        QVERIFY(!QFile::exists(backup));

        // The backup's write waits on the pool until the save is done.
        addPicture(window, 2, QPointF(100, 40));
        {
            TestSupport::PoolBlock block;
            window.autoBackup();
            QVERIFY(window.isBackupInFlight());
            window.save();
            QVERIFY(window.imageCanvas()->undoStack()->isClean());
        }
        TRY_VERIFY(!window.isBackupInFlight());
        QVERIFY(!QFile::exists(backup));
        QCOMPARE(picturesIn(board), expectedPictures().mid(0, 2));

        QVERIFY(window.close());
        QCOMPARE(QDir(work.path()).entryList(QDir::Files), QStringList{QStringLiteral("b.tvx")});
    }

    // The board was saved (by another window) after a crashed window's
    // backup of it was written: each holds work the other lacks. The offer
    // says so, and the backup comes back as a new unsaved board, so that
    // Save asks for a name and the saved board stays as it is.
    void backupOlderThanItsBoardComesBackUnsaved()
    {
        QTemporaryDir work;
        const QString board = QDir(work.path()).filePath(QStringLiteral("b.tvx"));
        {
            QGraphicsScene empty;
            TvxFormat::SaveSource source;
            source.scene = &empty;
            QVERIFY(TvxFormat::writeBoard(board, source, {}, nullptr));
        }
        QVERIFY(crashChildSession(work.path(), board));
        {
            QGraphicsScene other;
            auto *item = new MovableImageItem(pattern(40, 30, 9), QImage::Format_RGB32);
            item->setPos(7, 7);
            other.addItem(item);
            TvxFormat::SaveSource source;
            source.scene = &other;
            QVERIFY(TvxFormat::writeBoard(board, source, {}, nullptr));
        }
        const QList<Picture> savedElsewhere{{QPointF(7, 7), pattern(40, 30, 9)}};
        QCOMPARE(picturesIn(board), savedElsewhere);

        MainWindow window;
        QString seen;
        answerNextBox(QStringLiteral("Recover"), &seen);
        QVERIFY(window.maybeShowRecoveryDialog());
        QCOMPARE(seen, QStringLiteral("Recover Previous Session|An auto-backup of <i>b.tvx</i> is available, but "
                                      "<i>b.tvx</i> was changed by another window or program after the work in the "
                                      "backup began, so each holds changes the other lacks. Recovering opens the "
                                      "backup as a new unsaved board and leaves the saved file as it is. Would you "
                                      "like to recover it?"));
        QCOMPARE(picturesOf(window.imageCanvas()->scene()), expectedPictures());
        QVERIFY(window.currentFilePath().isEmpty());
        QCOMPARE(window.windowTitle(), QStringLiteral("Tavolix *"));

        // Save asks for a name, beside the board and not its own.
        const QString copy = QDir(work.path()).filePath(QStringLiteral("recovered.tvx"));
        QString proposed;
        answerNextFileDialog(copy, &proposed);
        window.save();
        QCOMPARE(proposed, QDir(work.path()).filePath(QStringLiteral("b (recovered).tvx")));
        QCOMPARE(window.currentFilePath(), copy);
        QCOMPARE(picturesIn(copy), expectedPictures());
        QCOMPARE(picturesIn(board), savedElsewhere);
    }

    // Two windows on one board each back it up into a file of their own; when
    // one of them dies, its backup is offered while the other still runs.
    void sameBoardInTwoWindows()
    {
        QTemporaryDir work;
        const QString board = QDir(work.path()).filePath(QStringLiteral("shared.tvx"));
        {
            QGraphicsScene empty;
            TvxFormat::SaveSource source;
            source.scene = &empty;
            QVERIFY(TvxFormat::writeBoard(board, source, {}, nullptr));
        }
        MainWindow live;
        live.openAtStart({QStringLiteral("tavolix"), board});
        TRY_VERIFY(!live.imageCanvas()->activeLoadSession());
        addPicture(live, 9, QPointF(7, 7));
        live.autoBackup();
        QTRY_VERIFY_WITH_TIMEOUT(!live.isBackupInFlight(), TestSupport::deadline(30000));
        const QString liveBackup = live.recoverySession()->autoBackupPathFor(board);
        const QList<Picture> liveWork = picturesOf(live.imageCanvas()->scene());
        QCOMPARE(liveWork.size(), 1);
        QCOMPARE(picturesIn(liveBackup), liveWork);

        QVERIFY(crashChildSession(work.path(), board));
        QCOMPARE(picturesIn(liveBackup), liveWork);

        MainWindow next;
        const CrashRecovery::Orphan orphan = next.recoverySession()->orphan();
        QCOMPARE(orphan.projectPath, board);
        QVERIFY(orphan.backupPath != liveBackup);
        QCOMPARE(picturesIn(orphan.backupPath), expectedPictures());
        answerNextBox(QStringLiteral("Recover"));
        QVERIFY(next.maybeShowRecoveryDialog());
        TRY_VERIFY(!next.imageCanvas()->activeLoadSession());
        QCOMPARE(picturesOf(next.imageCanvas()->scene()), expectedPictures());
        QCOMPARE(picturesIn(liveBackup), liveWork);
    }

    void longBoardNames_data()
    {
        QTest::addColumn<QString>("name"); // the board file's name
        // Whether the file system takes it (255 bytes). The save dialog
        // itself refuses a name of more characters than that.
        QTest::addColumn<bool>("fits");
        const auto ascii = [](int bytes) -> QString {
            return QStringLiteral("b").repeated(bytes - 4) + QStringLiteral(".tvx");
        };
        // Three bytes each in UTF-8, four for the pair of the last one.
        const QString wide = QString::fromUtf8("\xe6\x9d\xbf");
        const QString widest = QString::fromUtf8("\xf0\x9f\x8e\xa8");
        for (const int bytes : {200, 233, 247, 248, 251, 255})
            QTest::addRow("ASCII, %d bytes", bytes) << ascii(bytes) << true;
        for (const int characters : {66, 81, 82, 83})
            QTest::addRow("3-byte characters, %d bytes", characters * 3 + 4)
                << QString(wide.repeated(characters) + QStringLiteral(".tvx")) << true;
        QTest::addRow("4-byte characters, 253 bytes")
            << QString(QStringLiteral("x") + widest.repeated(62) + QStringLiteral(".tvx")) << true;
        QTest::addRow("3-byte characters, 256 bytes") << QString(wide.repeated(84) + QStringLiteral(".tvx")) << false;
    }

    // A board whose name is as long as the file system takes, in single- and
    // multi-byte characters: Save As and Save land, a second window's save
    // waits for its lock, and its automatic backup is written and offered
    // after a crash. A name the file system cannot hold is refused, before
    // anything is made ready, saying why.
    void longBoardNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, fits);
        QTemporaryDir work;
        const QString path = QDir(work.path()).filePath(name);
        MainWindow window;
        addPicture(window, 1);
        SaveFailures failures;
        answerNextFileDialog(path);
        window.saveAs();
        if (!fits) {
            QCOMPARE(failures.texts.size(), 1);
            QVERIFY2(failures.texts.first().contains(QStringLiteral("The name is too long for the file system of this "
                                                                    "location: it takes names of at most 255 bytes")),
                     qPrintable(failures.texts.first()));
            QVERIFY(!window.imageCanvas()->undoStack()->isClean());
            QVERIFY(QDir(work.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
            return;
        }
        QCOMPARE(failures.texts, QStringList());
        QCOMPARE(window.currentFilePath(), path);
        QVERIFY(window.imageCanvas()->undoStack()->isClean());
        QCOMPARE(picturesIn(path), expectedPictures().mid(0, 1));
        addPicture(window, 2, QPointF(100, 40));
        window.save();
        QCOMPARE(failures.texts, QStringList());
        QVERIFY(window.imageCanvas()->undoStack()->isClean());
        QCOMPARE(picturesIn(path), expectedPictures().mid(0, 2));

        // Another window holds the board's lock: the save waits for it.
        {
            LockHolder holder;
            QVERIFY(holder.start(path));
            addPicture(window, 3, QPointF(-300, 5));
            bool waited = false;
            QTimer poll;
            connect(&poll, &QTimer::timeout, this, [&] {
                if (window.isWaitingToWrite() && !waited) {
                    waited = holder.stopped();
                    holder.kill();
                }
            });
            poll.start(20);
            window.save();
            QCOMPARE(failures.texts, QStringList());
            QVERIFY2(waited, "the save did not wait for the lock");
            QVERIFY(window.imageCanvas()->undoStack()->isClean());
            QCOMPARE(picturesIn(path), expectedPictures());
        }

        // A window on it backs it up and dies: its work is offered.
        QVERIFY(crashChildSession(work.path(), path));
        MainWindow next;
        const CrashRecovery::Orphan orphan = next.recoverySession()->orphan();
        QCOMPARE(orphan.projectPath, path);
        QCOMPARE(QFileInfo(orphan.backupPath).absolutePath(), work.path());
        QCOMPARE(picturesIn(orphan.backupPath).size(), 6);
        answerNextBox(QStringLiteral("Recover"));
        QVERIFY(next.maybeShowRecoveryDialog());
        TRY_VERIFY(!next.imageCanvas()->activeLoadSession());
        QCOMPARE(next.currentFilePath(), path);
        QCOMPARE(picturesOf(next.imageCanvas()->scene()).size(), 6);
    }

    void declinedRecoveryRemovesTheBackup()
    {
        QVERIFY(crashChildSession());
        MainWindow window;
        const CrashRecovery::Orphan orphan = window.recoverySession()->orphan();
        QVERIFY(QFile::exists(orphan.backupPath));
        answerNextBox(QStringLiteral("Discard"));
        window.maybeShowRecoveryDialog();
        QVERIFY(!QFile::exists(orphan.backupPath));
        QVERIFY(picturesOf(window.imageCanvas()->scene()).isEmpty());
        QCOMPARE(window.windowTitle(), QStringLiteral("Tavolix"));
    }
};

TAVOLIX_TEST_MAIN(tst_AutoBackup)
#include "tst_autobackup.moc"
