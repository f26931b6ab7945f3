/*
 * Checks the file names that SaveLocation proposes for a first save and for recovered work, then
 * the dialog a window opens with such a name. HOME points at a temporary folder while the tests
 * run, so real folders and files in it stand for the user's account. The two table-driven tests
 * empty that folder before each row and build what the row needs; the dialog test does the same
 * for itself. Expected paths are given relative to that home.
 */
#include "common/testmain.h"

#include "app/mainwindow.h"
#include "app/savelocation.h"

#include <QApplication>
#include <QFileDialog>
#include <QSettings>
#include <QTimer>

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

// Save As proposes a real board name in a folder that exists.
class tst_SaveLocation : public QObject
{
    Q_OBJECT

    QTemporaryDir home;
    // The HOME value from before the tests, put back by cleanupTestCase().
    QByteArray oldHome;

private slots:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        // A fresh account: a home folder with no desktop folder in it.
        oldHome = qgetenv("HOME");
        // On Unix, QStandardPaths derives the desktop folder from HOME, so this must come before
        // the check below and before any proposal is asked for.
        qputenv("HOME", home.path().toLocal8Bit());
        // writableLocation() names a desktop folder even where none exists. The rows that expect a
        // file directly in the home folder depend on its being absent.
        QVERIFY(!QFileInfo(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation)).isDir());
    }
    void cleanupTestCase() { qputenv("HOME", oldHome); }

    void proposedPath_data()
    {
        // Empty means no folder is remembered, a leading slash marks a path used as it stands, and
        // anything else is taken below the home folder.
        QTest::addColumn<QString>("lastSaveDir");
        QTest::addColumn<QString>("currentFile");
        QTest::addColumn<QStringList>("taken");
        QTest::addColumn<QString>("expected"); // below the home folder
        QTest::newRow("fresh account") << QString() << QString() << QStringList() << "Untitled.tvx";
        QTest::newRow("last folder gone") << "/nonexistent/boards" << QString() << QStringList() << "Untitled.tvx";
        // With both the plain name and number 2 in use, the count has to go on to 3.
        QTest::newRow("name taken") << QString() << QString() << QStringList{"Untitled.tvx", "Untitled 2.tvx"}
                                    << "Untitled 3.tvx";
        QTest::newRow("last folder") << "boards" << QString() << QStringList() << "boards/Untitled.tvx";
        // Only the file name of the current board counts here: its folder, /elsewhere, gives way
        // to the remembered one.
        QTest::newRow("saved board keeps its name") << "boards"
                                                    << "/elsewhere/Mood.tvx" << QStringList() << "boards/Mood.tvx";
        // The trailing slash makes proposedPath() create a folder instead of a file.
        QTest::newRow("desktop when it exists")
            << QString() << QString() << QStringList{"Desktop/"} << "Desktop/Untitled.tvx";
    }
    void proposedPath()
    {
        QFETCH(QString, lastSaveDir);
        QFETCH(QString, currentFile);
        QFETCH(QStringList, taken);
        QFETCH(QString, expected);
        QDir root(home.path());
        // All rows share one home, so a file left by an earlier row, such as Untitled.tvx, would
        // push the next proposal on to another number.
        for (const QString &entry : root.entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
            QVERIFY(QFileInfo(root.filePath(entry)).isDir() ? QDir(root.filePath(entry)).removeRecursively()
                                                            : root.remove(entry));
        QVERIFY(root.mkpath(QStringLiteral("boards")));
        for (const QString &name : taken) {
            if (name.endsWith(QLatin1Char('/'))) {
                QVERIFY(root.mkpath(name));
                continue;
            }
            QFile file(root.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        // An empty value must stay empty, because filePath() would turn it into the home folder
        // itself and the row would no longer test a missing setting.
        if (!lastSaveDir.isEmpty() && !lastSaveDir.startsWith(QLatin1Char('/')))
            lastSaveDir = root.filePath(lastSaveDir);
        QCOMPARE(SaveLocation::proposedPath(lastSaveDir, currentFile), root.filePath(expected));
    }

    // Work recovered beside a board that was changed since is offered in
    // the board's folder, under a name of its own that no file has.
    void proposedRecoveredPath_data()
    {
        QTest::addColumn<QString>("board"); // below the home folder, or absolute
        QTest::addColumn<QStringList>("taken");
        QTest::addColumn<QString>("expected");
        QTest::newRow("beside the board")
            << "boards/b.tvx" << QStringList{"boards/b.tvx"} << "boards/b (recovered).tvx";
        QTest::newRow("name taken") << "boards/b.tvx" << QStringList{"boards/b (recovered).tvx"}
                                    << "boards/b (recovered 2).tvx";
        // With the board's folder missing, the proposal falls back to the home folder and keeps
        // the board's name.
        QTest::newRow("folder gone") << "/nonexistent/b.tvx" << QStringList() << "b (recovered).tvx";
    }
    void proposedRecoveredPath()
    {
        QFETCH(QString, board);
        QFETCH(QStringList, taken);
        QFETCH(QString, expected);
        QDir root(home.path());
        for (const QString &entry : root.entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
            QVERIFY(QFileInfo(root.filePath(entry)).isDir() ? QDir(root.filePath(entry)).removeRecursively()
                                                            : root.remove(entry));
        QVERIFY(root.mkpath(QStringLiteral("boards")));
        for (const QString &name : taken) {
            QFile file(root.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        if (!board.startsWith(QLatin1Char('/')))
            board = root.filePath(board);
        QCOMPARE(SaveLocation::proposedRecoveredPath(board), root.filePath(expected));
    }

    void recoveredNameOfALongBoardFits_data()
    {
        QTest::addColumn<QString>("base"); // the board's name without ".tvx"
        // With ".tvx" the names come to 251 + 4 = 255 bytes and 83 * 3 + 4 = 253 bytes, so neither
        // has room for " (recovered)" unless it is shortened.
        QTest::newRow("ASCII, 251 bytes") << QStringLiteral("b").repeated(251);
        QTest::newRow("3-byte characters, 249 bytes") << QString::fromUtf8("\xe6\x9d\xbf").repeated(83);
    }

    // A board whose name is near the file system's limit: the name proposed
    // for its recovered work still fits (with room for its journal), keeps
    // the start of the board's name whole to a character, and two such
    // boards whose names begin alike get names of their own.
    void recoveredNameOfALongBoardFits()
    {
        QFETCH(QString, base);
        QDir root(home.path());
        QVERIFY(root.mkpath(QStringLiteral("long")));
        const QString folder = root.filePath(QStringLiteral("long"));
        // Only the folder exists; the long boards themselves are never created, just named.
        const QString proposed =
            QFileInfo(SaveLocation::proposedRecoveredPath(folder + "/" + base + ".tvx")).fileName();
        const QString other = QFileInfo(SaveLocation::proposedRecoveredPath(folder + "/" + base + "x.tvx")).fileName();
        // "-journal" adds 8 bytes, which leaves at most 247 for the proposed name. The size is
        // taken from the encoded name because the limit counts bytes, not characters.
        QVERIFY(QFile::encodeName(proposed + QStringLiteral("-journal")).size() <= 255);
        QVERIFY(proposed.endsWith(QStringLiteral(" (recovered).tvx")));
        // The part before "~" is what remains of the board's name. It must be over half of it, at
        // least 126 of 251 or 42 of 83 characters, and a character cut in two would break the
        // startsWith() check.
        const QString kept = proposed.left(proposed.indexOf(QLatin1Char('~')));
        QVERIFY(kept.size() > base.size() / 2 && base.startsWith(kept));
        QVERIFY(proposed != other);
        // Creating the file lets the real file system confirm that the name fits.
        QFile file(QDir(folder).filePath(proposed));
        QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(file.errorString()));
    }

    // The window's first Save As on a fresh account offers that name in the
    // home folder.
    void firstSaveAsOnAFreshAccount()
    {
        // Earlier tests leave folders and files in the shared home, so it is made anew and empty.
        QDir(home.path()).removeRecursively();
        QDir().mkpath(home.path());
        QSettings().remove(QStringLiteral("lastSaveDir"));
        MainWindow window;
        QString folder;
        QStringList selected;
        // saveAs() returns only after its dialog closes, so the dialog has to be read and
        // dismissed from a timer that runs in the dialog's own event loop. The timer must
        // therefore be started before the call.
        auto *timer = new QTimer(&window);
        timer->setInterval(5);
        connect(timer, &QTimer::timeout, timer, [&] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            // Stopped first, so that the dialog is read and rejected just once.
            timer->stop();
            folder = dialog->directory().absolutePath();
            selected = dialog->selectedFiles();
            dialog->reject();
        });
        timer->start();
        window.saveAs();
        QCOMPARE(folder, QDir(home.path()).absolutePath());
        QCOMPARE(selected, QStringList{QDir(home.path()).filePath(QStringLiteral("Untitled.tvx"))});
        // A cancelled Save As must not leave the window with a file path.
        QVERIFY(window.currentFilePath().isEmpty());
    }
};

TAVOLIX_TEST_MAIN(tst_SaveLocation)
#include "tst_savelocation.moc"
