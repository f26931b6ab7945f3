/*
 * Runs whole application windows through saving, opening, importing and closing boards, and checks
 * titles, files on disk and message boxes. A modal box blocks the call that raised it, so the
 * tests arm timers beforehand that find the box or file dialog and answer it from its own event
 * loop. Often one window writes a board to a temporary folder, the test alters the file through
 * SQL or another process, and a second window opens it. Opening can return before the pictures are
 * filled in, so a test that needs the finished board waits for the load session to end.
 */
#include "app/mainwindow.h"
#include "app/recentfiles.h"
#include "app/toastnotification.h"
#include "board/tvxformat.h"
#include "canvas/imagecanvas.h"
#include "common/poolblock.h"
#include "common/hugelengthtext.h"
#include "common/testmain.h"
#include "common/trywait.h"
#include "imaging/imagedecoder.h"
#include "items/movableimageitem.h"
#include "text/movabletextitem.h"
#include "text/tableitem.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QGraphicsScene>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>
#include <QUndoCommand>
#include <QUndoStack>
#include <QUrl>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// Answers the next modal message box with `button`, remembering its title and text.
struct BoxAnswer
{
    QString title;
    QString text;
    // Set just before the click that closes the box, so a test can tell a box that never opened
    // from one with an empty text.
    bool seen = false;
};

// Must be called before the code that opens the box, because that code does not return until the
// box is answered. The timer polls every 5 ms and stays armed until a message box is the active
// modal widget. The box has to offer `button`, and `seen` has to outlive the wait.
void answerNextBox(QMessageBox::StandardButton button, BoxAnswer *seen = nullptr)
{
    auto *timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, button, seen] {
        // The cast gives null for any other modal widget, such as a file dialog, so an answer
        // armed early waits until its own kind of window is in front.
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        if (seen) {
            seen->title = box->windowTitle();
            seen->text = box->text();
            seen->seen = true;
        }
        // Deferred, because the timer is still emitting the signal that runs this lambda.
        timer->deleteLater();
        box->button(button)->click();
    });
    timer->start();
}

// Answers the next modal message box with its button labelled `label`.
void answerNextBoxWith(const QString &label, BoxAnswer *seen = nullptr)
{
    auto *timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, label, seen] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        if (seen) {
            seen->title = box->windowTitle();
            seen->text = box->text();
            seen->seen = true;
        }
        timer->deleteLater();
        const QList<QAbstractButton *> buttons = box->buttons();
        for (QAbstractButton *button : buttons) {
            // The label has to match exactly, including any & that marks a mnemonic.
            if (button->text() == label) {
                button->click();
                return;
            }
        }
        // Without the label the box is cancelled, so the blocked call returns and the test fails
        // on its own checks instead of hanging.
        box->reject();
    });
    timer->start();
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Damages a saved board the way the test row says: its picture rows gone, or
// its manifest marked as written by a newer format.
bool damageBoard(const QString &path, const QString &damage)
{
    // Stays false when the file does not open or a statement fails, so the caller can verify that
    // the damage was really done before it tests anything on it.
    bool ok = false;
    {
        // The connection object and its query live in this block so that both are gone before
        // removeDatabase() below, which warns about a connection still in use.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("damage"));
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery query(db);
            if (damage == QLatin1String("rows")) {
                // The manifest still lists the pictures, so on opening each record lacks its data:
                // two pictures give the note about 2 items.
                ok = query.exec(QStringLiteral("DELETE FROM images"));
            } else if (damage == QLatin1String("no picture")) {
                // The second picture's stored data is no picture at all.
                ok = query.prepare(QStringLiteral("UPDATE images SET image_data = ? WHERE id = 1"));
                // The first words serve as a marker: the test looks for data starting with "plain
                // words" in the file saved under another name.
                query.addBindValue(QByteArray("plain words, not a picture ").repeated(20));
                // An UPDATE that matches no row also succeeds, so the row count is needed to know
                // that the picture was changed.
                ok = ok && query.exec() && query.numRowsAffected() == 1;
            } else if (query.exec(QStringLiteral("SELECT data FROM manifest WHERE id = 1")) && query.next()) {
                QJsonObject manifest = QJsonDocument::fromJson(query.value(0).toString().toUtf8()).object();
                QByteArray text;
                if (damage == QLatin1String("number")) {
                    // A number no JSON writer writes, in the second picture.
                    QJsonArray items = manifest.value(QStringLiteral("items")).toArray();
                    QJsonObject record = items.at(1).toObject();
                    // QJsonDocument cannot write a number beyond the range of a double, so a
                    // marker string goes in here and is swapped for the number in the finished
                    // text.
                    record.insert(QStringLiteral("rotation"), QStringLiteral("@BAD@"));
                    items.replace(1, record);
                    manifest.insert(QStringLiteral("items"), items);
                    // The marker's quotes are replaced with it, which leaves "rotation":1e999, a
                    // bare number far above the largest double of about 1.8e308.
                    text = QJsonDocument(manifest).toJson(QJsonDocument::Compact).replace("\"@BAD@\"", "1e999");
                } else {
                    // Reached for any damage name not handled above, in these tests "newer".
                    manifest.insert(QStringLiteral("version"), 99);
                    text = QJsonDocument(manifest).toJson(QJsonDocument::Compact);
                }
                // Ends the SELECT before the same query object is used to write to the table it
                // was reading.
                query.finish();
                query.prepare(QStringLiteral("UPDATE manifest SET data = ? WHERE id = 1"));
                query.addBindValue(QString::fromUtf8(text));
                ok = query.exec();
            }
        }
    }
    // Frees the connection name, so that the next data row can add a connection under it again.
    QSqlDatabase::removeDatabase(QStringLiteral("damage"));
    return ok;
}

// Types `path` into the next file dialog and accepts it.
void answerNextFileDialog(const QString &path)
{
    // Arm this before the call that opens the dialog. It may be armed together with a message box
    // answer: each timer reacts to its own type of window, so the order in which the two appear
    // does not matter.
    auto *timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, path] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        timer->deleteLater();
        dialog->selectFile(path);
        // accept() is protected in QFileDialog, but it is a slot and can be called by name through
        // the meta-object.
        QMetaObject::invokeMethod(dialog, "accept");
    });
    timer->start();
}

// Puts a picture on the board and marks the board as modified. The item goes straight into the
// scene, so the command pushed afterwards carries no change: undoing it moves the undo stack but
// leaves the picture where it is.
void addPicture(MainWindow &window)
{
    QImage image(16, 16, QImage::Format_RGBA8888);
    image.fill(Qt::blue);
    auto *item = new MovableImageItem(image, QImage::Format_RGB32);
    window.imageCanvas()->addItemToScene(item);
    window.imageCanvas()->pushUndo(new QUndoCommand(QStringLiteral("edit")));
}

// The dynamic_cast also matches classes derived from MovableImageItem, so on a board with other
// items the result can be higher than the number of plain pictures.
int pictureCount(MainWindow &window)
{
    int n = 0;
    const QList<QGraphicsItem *> items = window.imageCanvas()->scene()->items();
    for (QGraphicsItem *item : items)
        n += dynamic_cast<MovableImageItem *>(item) ? 1 : 0;
    return n;
}

// Another program on the same board: a child process that, once told, saves
// its own board of one picture over the file (a full save) or into it (in
// place), and exits. Forked before the window starts any thread.
class OtherProgram
{
public:
    OtherProgram(const QString &path, bool inPlace)
    {
        // With no pipe, `child` stays -1 and started() reports the failure.
        if (::pipe(channel) != 0)
            return;
        // fork() returns 0 in the child, the child's id in the parent and -1 on failure. The
        // parent and the failure case both leave at the next check, so the rest of the constructor
        // runs in the child alone.
        child = ::fork();
        if (child != 0)
            return;
        ::close(channel[1]);
        char go = 0;
        // Blocks until save() sends its byte. The child has closed its own copy of the write end,
        // so it reads end of file and exits with 2 if the parent goes away without asking.
        if (::read(channel[0], &go, 1) != 1)
            ::_exit(2);
        QGraphicsScene scene;
        QImage image(24, 24, QImage::Format_RGBA8888);
        // Size and colour differ from those of addPicture(), so this program's board cannot match
        // the window's.
        image.fill(Qt::red);
        scene.addItem(new MovableImageItem(image, QImage::Format_RGB32));
        TvxFormat::SaveSource source;
        source.scene = &scene;
        // The child then leaves through _exit(), which skips the exit handlers and the buffered
        // output it copied from the parent. Its exit code carries the result: 0 for a save that
        // succeeded, 1 for one that failed.
        const bool saved = inPlace ? TvxFormat::writeBoardIncremental(path, source, {}, nullptr)
                                   : TvxFormat::writeBoard(path, source, {}, nullptr);
        ::_exit(saved ? 0 : 1);
    }
    ~OtherProgram()
    {
        // A child that save() has already waited for must not be signalled, since the system may
        // have given its id to another process. One that was never told to save is killed and then
        // collected, so that it does not stay behind as a zombie.
        if (child > 0 && !finished) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
    }
    bool started() const { return child > 0; }
    // Tells it to save and waits until it has; true when its save succeeded.
    bool save()
    {
        ::close(channel[0]);
        // One byte is enough to release the child's read. The pipe is closed around this call, so
        // an object can be asked to save once.
        if (::write(channel[1], "s", 1) != 1)
            return false;
        ::close(channel[1]);
        int status = 0;
        // Set only when this child was really collected, because the destructor relies on it to
        // decide whether there is still a process to end.
        finished = ::waitpid(child, &status, 0) == child;
        // A child ended by a signal has no exit code, so WIFEXITED is checked before the code is
        // compared with 0.
        return finished && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    int channel[2] = {-1, -1};
    pid_t child = -1;
    bool finished = false;
};

// Notes every message box that opens while it lives and cancels it.
class UnaskedCheck
{
public:
    // Has to exist before the call under test, like the answering timers. It should not overlap
    // with one of them, because both would act on the same box.
    UnaskedCheck()
    {
        timer.setInterval(5);
        // The connection ends with the timer, which is a member, so the lambda does not outlive
        // the `this` it captures.
        QObject::connect(&timer, &QTimer::timeout, [this] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                asked.append(box->text());
                box->reject();
            }
        });
        timer.start();
    }
    QStringList asked;

private:
    QTimer timer;
};

} // namespace

class tst_MainWindow : public QObject
{
    Q_OBJECT

private slots:
    // The list of recent files is shared by all RecentFiles objects and outlasts a window, so
    // entries from one test would otherwise show up in the next.
    void init() { RecentFiles().clear(); }

    void titleFollowsFileAndUnsavedMark()
    {
        QTemporaryDir dir;
        MainWindow window;
        QCOMPARE(window.windowTitle(), QStringLiteral("Tavolix"));
        addPicture(window);
        QCOMPARE(window.windowTitle(), QStringLiteral("Tavolix *"));

        const QString path = dir.filePath(QStringLiteral("first board.tvx"));
        answerNextFileDialog(path);
        window.save(); // no path yet: behaves as Save As
        QVERIFY(QFile::exists(path));
        QCOMPARE(window.currentFilePath(), path);
        QCOMPARE(window.windowTitle(), QStringLiteral("Tavolix - first board.tvx"));
        QCOMPARE(RecentFiles().files(), QStringList{path});

        // The save marked the stack clean after its one command. Undoing that command moves the
        // stack away from the clean point, so the board counts as modified again.
        window.imageCanvas()->undoStack()->undo();
        QCOMPARE(window.windowTitle(), QStringLiteral("Tavolix - first board.tvx *"));
        // The window has a path by now, so no dialog answer is armed: this save must go through
        // without asking for a name.
        window.save();
        QCOMPARE(window.windowTitle(), QStringLiteral("Tavolix - first board.tvx"));
    }

    void unsavedChangesQuestion()
    {
        MainWindow window;
        QVERIFY(window.maybeSave()); // clean: no question
        addPicture(window);

        BoxAnswer box;
        // Cancel must give false, which tells the caller to drop what it was about to do, while
        // Discard below gives true.
        answerNextBox(QMessageBox::Cancel, &box);
        QVERIFY(!window.maybeSave());
        QCOMPARE(box.title, QStringLiteral("Unsaved Changes"));
        QCOMPARE(box.text, QStringLiteral("The project has been modified.\nDo you want to save your changes?"));

        answerNextBox(QMessageBox::Discard);
        QVERIFY(window.maybeSave());
        QCOMPARE(pictureCount(window), 1); // discard leaves the board untouched

        // Save on a board without path, then cancel its dialog: not clean, so no.
        answerNextBox(QMessageBox::Save);
        // The file dialog is cancelled once it is open, after the box.
        QTimer cancel;
        cancel.setInterval(5);
        connect(&cancel, &QTimer::timeout, &cancel, [&cancel] {
            if (auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget())) {
                cancel.stop();
                dialog->reject();
            }
        });
        cancel.start();
        QVERIFY(!window.maybeSave());
        // The timer stops only in the branch that rejects a file dialog, so this shows that
        // choosing Save really led to one.
        QVERIFY(!cancel.isActive());

        // newFile() asks the same question first, since the board is still modified after the
        // cancelled save.
        answerNextBox(QMessageBox::Discard);
        window.newFile();
        QCOMPARE(pictureCount(window), 0);
        QCOMPARE(window.windowTitle(), QStringLiteral("Tavolix"));
    }

    void saveAsNeverReplacesAFileNobodyAskedAbout()
    {
        QTemporaryDir dir;
        const QString existing = dir.filePath(QStringLiteral("mine.tvx"));
        QFile file(existing);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // These bytes are no board, so any write to the file would show in the comparison below.
        file.write("precious");
        file.close();

        MainWindow window;
        addPicture(window);
        // The user typed "mine"; the suffix is ours, so we ask before replacing.
        answerNextFileDialog(dir.filePath(QStringLiteral("mine")));
        BoxAnswer box;
        answerNextBox(QMessageBox::No, &box);
        // Declining leaves the dialog open on the name; the user then cancels.
        auto *cancel = new QTimer;
        cancel->setInterval(5);
        QObject::connect(cancel, &QTimer::timeout, cancel, [cancel, &box] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            // The file dialog is already open before the question appears. Without the check on
            // box.seen, this timer could cancel the dialog before the name was accepted, and the
            // question would never be asked.
            if (!box.seen || !dialog)
                return;
            cancel->deleteLater();
            dialog->reject();
        });
        cancel->start();
        window.saveAs();
        QVERIFY(box.seen);
        QVERIFY(box.text.startsWith(QLatin1String("mine.tvx already exists.")));
        QFile check(existing);
        QVERIFY(check.open(QIODevice::ReadOnly));
        QCOMPARE(check.readAll(), QByteArray("precious"));
        QVERIFY(window.currentFilePath().isEmpty());

        // A name ending in ".TVX" is kept as typed.
        const QString upper = dir.filePath(QStringLiteral("LOUD.TVX"));
        // No message box answer is armed: the suffix is recognised whatever its case, nothing is
        // appended, and the file does not exist yet.
        answerNextFileDialog(upper);
        window.saveAs();
        QCOMPARE(window.currentFilePath(), upper);
        QVERIFY(QFile::exists(upper));
    }

    void failedSaveKeepsStateAndExplains()
    {
        QTemporaryDir dir;
        MainWindow window;
        addPicture(window);
        // The folder "gone" is not created, which is what makes the save fail.
        const QString path = dir.filePath(QStringLiteral("gone/board.tvx"));
        BoxAnswer box;
        answerNextBox(QMessageBox::Ok, &box);
        QVERIFY(!window.writeProject(path));
        QCOMPARE(box.title, QStringLiteral("Save Failed"));
        QVERIFY(box.text.startsWith(QStringLiteral("Could not save %1\n\nThe specified save location").arg(path)));
        QCOMPARE(window.windowTitle(), QStringLiteral("Tavolix *"));
        // A path enters the list of recent files only through a save or an open that worked, so
        // the failed one must leave it empty.
        QVERIFY(RecentFiles().files().isEmpty());
    }

    void openReplacesTheBoardOrLeavesItOnFailure()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("saved.tvx"));
        {
            MainWindow writer;
            addPicture(writer);
            addPicture(writer);
            QVERIFY(writer.writeProject(path));
        }
        MainWindow window;
        window.openFilePath(path);
        QCOMPARE(pictureCount(window), 2);
        QCOMPARE(window.windowTitle(), QStringLiteral("Tavolix - saved.tvx"));
        QCOMPARE(RecentFiles().files(), QStringList{path});
        // File entries come before the action that clears the list.
        QCOMPARE(window.recentFilesMenu()->actions().first()->text(), QStringLiteral("saved.tvx"));

        const QString bad = dir.filePath(QStringLiteral("bad.tvx"));
        QFile file(bad);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Long enough to be read as a database file, but without the header SQLite expects, so
        // opening fails with the reason checked below.
        file.write(QByteArray(4096, 'z'));
        file.close();
        BoxAnswer box;
        answerNextBox(QMessageBox::Ok, &box);
        window.openFilePath(bad);
        QCOMPARE(box.title, QStringLiteral("Open Failed"));
        // The message names the reason, not only the file.
        QCOMPARE(box.text, QStringLiteral("Could not open %1\n\nIt is not a Tavolix board: the file is no board "
                                          "database.")
                               .arg(bad));
        // The failed open must leave both the two pictures and the path of the board opened
        // before.
        QCOMPARE(pictureCount(window), 2);
        QCOMPARE(window.currentFilePath(), path);

        answerNextBox(QMessageBox::Ok, &box);
        // This file was never created, and the failure must again leave the board alone.
        window.openFilePath(dir.filePath(QStringLiteral("other.BEE")));
        QCOMPARE(box.title, QStringLiteral("Open Failed"));
        QCOMPARE(pictureCount(window), 2);
    }

    void startupPath_data()
    {
        QTest::addColumn<QString>("argument"); // "<dir>" stands for a temporary folder
        QTest::addColumn<bool>("opened");
        QTest::newRow("board file") << QStringLiteral("<dir>/board.tvx") << true;
        QTest::newRow("folder") << QStringLiteral("<dir>") << true;
        QTest::newRow("missing") << QStringLiteral("<dir>/missing.tvx") << false;
        QTest::newRow("no argument") << QString() << false;
    }

    void startupPath()
    {
        QFETCH(QString, argument);
        QFETCH(bool, opened);
        QTemporaryDir dir;
        // The file stays empty, so startupPath() can be judging only that the path exists; whether
        // it holds a board is found out on opening.
        QFile board(dir.filePath(QStringLiteral("board.tvx")));
        QVERIFY(board.open(QIODevice::WriteOnly));
        board.close();
        argument.replace(QStringLiteral("<dir>"), dir.path());
        QStringList arguments{QStringLiteral("tavolix")};
        // The row without an argument holds a null string, which replace() leaves null, so only
        // the program name is passed. In the other rows the extra word shows that just the first
        // argument is looked at.
        if (!argument.isNull())
            arguments << argument << QStringLiteral("ignored");
        QCOMPARE(MainWindow::startupPath(arguments), opened ? argument : QString());
    }

    void startupFolderFailsToOpen()
    {
        // Something that exists but is no board goes the whole open road and
        // says so, rather than being taken for no argument at all.
        QTemporaryDir dir;
        MainWindow window;
        const QString path = MainWindow::startupPath({QStringLiteral("tavolix"), dir.path()});
        QCOMPARE(path, dir.path());
        BoxAnswer box;
        answerNextBox(QMessageBox::Ok, &box);
        window.openFilePath(path);
        QCOMPARE(box.title, QStringLiteral("Open Failed"));
        QVERIFY(window.currentFilePath().isEmpty());
    }

    void windowAttributesAndNewHasNoKey()
    {
        MainWindow window;
        // Overlay mode shows the desktop wherever the board has no items.
        QVERIFY(window.testAttribute(Qt::WA_TranslucentBackground));
        // Ctrl+N creates text at the cursor, so New carries no key of its own.
        QList<QAction *> actions = window.actions();
        for (QMenu *menu : window.findChildren<QMenu *>())
            actions += menu->actions();
        // Keeps the loop from passing without checking anything, as it would if no action were
        // called "&New".
        bool sawNew = false;
        for (const QAction *action : actions) {
            if (action->text() != QStringLiteral("&New"))
                continue;
            sawNew = true;
            QVERIFY2(!action->shortcuts().contains(QKeySequence(Qt::CTRL | Qt::Key_N)),
                     qPrintable(action->shortcut().toString()));
        }
        QVERIFY(sawNew);
    }

    void recentMenuHoldsEntriesAndClear()
    {
        MainWindow window;
        QList<QAction *> actions = window.recentFilesMenu()->actions();
        QCOMPARE(actions.size(), 1);
        QCOMPARE(actions.first()->text(), QStringLiteral("Clear Recent Files"));
        // init() emptied the list, so there is nothing to clear.
        QVERIFY(!actions.first()->isEnabled());
    }

    void fileOperationRefusesCommandsAndDefersClose()
    {
        QTemporaryDir dir;
        MainWindow window;
        window.show();
        addPicture(window);
        // With the board clean, newFile() and close() have no reason to ask about changes, so what
        // holds them back can only be the running save.
        window.imageCanvas()->undoStack()->setClean();
        // These run from the save's progress reports, as user commands would.
        bool sawBusy = false;
        // A timer of 0 ms fires the next time events are processed, which happens inside
        // writeProject(). If the save handled no events, sawBusy would still be false afterwards.
        QTimer::singleShot(0, &window, [&] {
            sawBusy = window.isFileOperationActive();
            window.newFile();
            window.close();
        });
        QVERIFY(window.writeProject(dir.filePath(QStringLiteral("busy.tvx"))));
        QVERIFY(sawBusy);
        QCOMPARE(pictureCount(window), 1); // New was refused mid-save
        // close() was called during the save, yet the window must still be there when the save
        // returns.
        QVERIFY(window.isVisible());
        TRY_VERIFY(!window.isVisible()); // the deferred close happens afterwards
    }

    void multiFileImportRefusesCommandsAndDefersClose()
    {
        QTemporaryDir dir;
        QList<QUrl> urls;
        for (int i = 0; i < 3; ++i) {
            const QString path = dir.filePath(QStringLiteral("p%1.png").arg(i));
            QImage image(8, 8, QImage::Format_RGB32);
            image.fill(Qt::red);
            QVERIFY(image.save(path));
            urls << QUrl::fromLocalFile(path);
        }
        MainWindow window;
        window.show();
        // Starts from a clean board, so that New is refused because of the import and not held up
        // by a question.
        window.imageCanvas()->undoStack()->setClean();
        bool sawBusy = false;
        // Stays -1 if the lambda does not run during the import. A value of at least 1 shows that
        // the first file was already on the board when the commands arrived.
        int countMidImport = -1;
        // The import processes events after each file, as user input would arrive.
        QTimer::singleShot(0, &window, [&] {
            sawBusy = window.isFileOperationActive();
            countMidImport = pictureCount(window);
            window.newFile();
            window.close();
        });
        window.imageCanvas()->importPaths(urls, QPointF());
        QVERIFY(sawBusy);
        QVERIFY(countMidImport >= 1);
        QCOMPARE(pictureCount(window), 3); // New was refused mid-import
        QVERIFY(!window.isFileOperationActive());
        QVERIFY(window.isVisible());
        // The deferred close asks about the imported pictures first.
        answerNextBox(QMessageBox::Discard);
        TRY_VERIFY(!window.isVisible());
    }

    // Open puts the layout up at once and fills the pictures in afterwards;
    // saving waits for that with a notice, and the load ends with the board.
    void saveWaitsWhileTheBoardFillsIn()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("board.tvx"));
        {
            MainWindow writer;
            for (int i = 0; i < 12; ++i)
                addPicture(writer);
            QVERIFY(writer.writeProject(path));
        }
        // The bytes are kept to tell a refused save from a real one: the file must equal them
        // after the first save and differ after the second.
        const QByteArray stored = readAll(path);
        MainWindow window;
        window.show();
        window.openFilePath(path);
        QCOMPARE(pictureCount(window), 12);
        QVERIFY(window.imageCanvas()->activeLoadSession());
        // Gives the refused save something to write, and the later save a change that alters the
        // file.
        addPicture(window);
        window.save();
        QCOMPARE(window.toastNotification()->text(), QStringLiteral("Wait for load to finish before saving"));
        QCOMPARE(readAll(path), stored);
        QTRY_VERIFY_WITH_TIMEOUT(!window.imageCanvas()->activeLoadSession(), TestSupport::deadline(20000));
        window.save();
        QVERIFY(readAll(path) != stored);
        QVERIFY(!window.windowTitle().endsWith(QLatin1Char('*')));

        // New ends a load still running.
        window.openFilePath(path);
        // The save just above left the board clean, so neither this open nor the New below stops
        // at a question.
        QVERIFY(window.imageCanvas()->activeLoadSession());
        window.newFile();
        QVERIFY(!window.imageCanvas()->activeLoadSession());
        QCOMPARE(pictureCount(window), 0);
    }

    void incompleteBoardsAreNamedAndNotSilentlyReplaced_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("note");
        QTest::newRow("picture rows missing") << "rows"
                                              << "2 item(s) could not be read and are not on the board.";
        QTest::newRow("newer format") << "newer"
                                      << "It was saved by a newer version of Tavolix.";
        // Which record, and why, is on screen.
        QTest::newRow("a number JSON cannot hold")
            << "number"
            << "Picture 2: a number that cannot be stored (1e999) in \"rotation\" was read as its default.";
        // Found only as the pictures are filled in.
        QTest::newRow("data that is no picture")
            << "no picture"
            << "Picture 2: its stored data is not a picture; it is shown as an empty box.";
    }

    void incompleteBoardsAreNamedAndNotSilentlyReplaced()
    {
        QFETCH(QString, damage);
        QFETCH(QString, note);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("board.tvx"));
        {
            MainWindow writer;
            addPicture(writer);
            addPicture(writer);
            QVERIFY(writer.writeProject(path));
        }
        QVERIFY(damageBoard(path, damage));
        const QByteArray stored = readAll(path);

        MainWindow window;
        BoxAnswer opened;
        answerNextBox(QMessageBox::Ok, &opened);
        window.openFilePath(path);
        // Missing rows and manifest trouble can be found while opening, but bad picture data comes
        // to light as the pictures are filled in, so the box may appear after openFilePath() has
        // returned.
        QTRY_VERIFY_WITH_TIMEOUT(opened.seen, TestSupport::deadline(20000));
        QCOMPARE(opened.title, QStringLiteral("Board Not Fully Opened"));
        QVERIFY2(opened.text.contains(note), qPrintable(opened.text));
        QCOMPARE(window.currentFilePath(), path);
        // Saving during a load is refused with a notice, which would hide the question this test
        // is about.
        QTRY_VERIFY_WITH_TIMEOUT(!window.imageCanvas()->activeLoadSession(), TestSupport::deadline(20000));

        // A plain Save asks first; cancelling leaves the file as it was.
        addPicture(window);
        BoxAnswer asked;
        answerNextBox(QMessageBox::Cancel, &asked);
        window.save();
        QVERIFY(asked.seen);
        QVERIFY2(asked.text.contains(note), qPrintable(asked.text));
        QCOMPARE(readAll(path), stored);
        // The cancelled save must leave the added picture marked as unsaved.
        QVERIFY(window.windowTitle().endsWith(QLatin1Char('*')));

        // Choosing another name saves there and leaves the file alone.
        const QString other = dir.filePath(QStringLiteral("other.tvx"));
        answerNextBoxWith(QStringLiteral("Save As..."));
        // Armed together with the box answer above. The box comes first, and this one waits until
        // the file dialog is in front.
        answerNextFileDialog(other);
        window.save();
        QCOMPARE(window.currentFilePath(), other);
        QVERIFY(QFile::exists(other));
        QCOMPARE(readAll(path), stored);
        if (damage == QLatin1String("no picture")) {
            // Its data went along, under no picture format's name.
            bool found = false;
            {
                QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
                db.setDatabaseName(other);
                QVERIFY(db.open());
                QSqlQuery query(db);
                QVERIFY(query.exec(QStringLiteral("SELECT image_data, format FROM images")));
                while (query.next()) {
                    // The intact first picture is skipped; the row with the marker words is the
                    // one damageBoard() planted.
                    if (!query.value(0).toByteArray().startsWith("plain words"))
                        continue;
                    found = true;
                    QCOMPARE(query.value(1).toString(), QStringLiteral("bin"));
                }
            }
            QSqlDatabase::removeDatabase(QStringLiteral("other"));
            QVERIFY(found);
        }

        // Replacing it is the user's explicit choice.
        BoxAnswer reopened;
        answerNextBox(QMessageBox::Ok, &reopened); // the note on opening
        window.openFilePath(path);
        // The board was clean after the save under the other name, so the armed answer is left for
        // the note and not used up by a question about changes.
        QCOMPARE(window.currentFilePath(), path);
        QTRY_VERIFY_WITH_TIMEOUT(reopened.seen, TestSupport::deadline(20000));
        QTRY_VERIFY_WITH_TIMEOUT(!window.imageCanvas()->activeLoadSession(), TestSupport::deadline(20000));
        addPicture(window);
        answerNextBoxWith(QStringLiteral("Replace"));
        window.save();
        QVERIFY(readAll(path) != stored);
        QVERIFY(!window.windowTitle().endsWith(QLatin1Char('*')));
    }

    // A board whose texts and cells nest too deeply for Qt (3,000 tables in
    // a cell took the open down; 50,000 divisions or 100,000 bold elements
    // kept it from finishing) opens at once with their plain text, says so,
    // and asks before a save replaces it.
    void deeplyNestedTextsOpenAsPlainText()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("board.tvx"));
        {
            MainWindow writer;
            addPicture(writer);
            QVERIFY(writer.writeProject(path));
        }
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("nested"));
            db.setDatabaseName(path);
            QVERIFY(db.open());
            QSqlQuery query(db);
            QVERIFY(query.exec(QStringLiteral("SELECT data FROM manifest WHERE id = 1")) && query.next());
            // The board is first saved normally and its manifest is then edited as JSON, which
            // keeps the rest of the file valid and the one picture in place.
            QJsonObject manifest = QJsonDocument::fromJson(query.value(0).toString().toUtf8()).object();
            query.finish();
            // The tags are not closed, so each one opens inside the last and the depth equals the
            // repeat count. The word at the end is the plain text that has to survive.
            const QString tables = QStringLiteral("<table><tr><td>").repeated(3000);
            manifest.insert(QStringLiteral("texts"),
                            QJsonArray{QJsonObject{{"html", QString(QStringLiteral("<div>").repeated(50000) + "divs")},
                                                   {"x", 0.0},
                                                   {"y", 0.0}}});
            manifest.insert(
                QStringLiteral("tables"),
                QJsonArray{QJsonObject{
                    {"rows", 1},
                    {"cols", 3},
                    {"cells", QJsonArray{QJsonArray{QString(tables + "tables"),
                                                    QString(QStringLiteral("<b>").repeated(100000) + "bold"),
                                                    "<i>fine</i>"}}}}});
            QVERIFY(query.prepare(QStringLiteral("UPDATE manifest SET data = ? WHERE id = 1")));
            query.addBindValue(QString::fromUtf8(QJsonDocument(manifest).toJson(QJsonDocument::Compact)));
            QVERIFY(query.exec());
        }
        QSqlDatabase::removeDatabase(QStringLiteral("nested"));

        MainWindow window;
        BoxAnswer opened;
        answerNextBox(QMessageBox::Ok, &opened);
        QElapsedTimer timer;
        timer.start();
        window.openFilePath(path);
        // openFilePath() alone is timed here, since reading the nested markup is what used to keep
        // it from returning.
        QVERIFY2(timer.elapsed() < TestSupport::deadline(20000), qPrintable(QString::number(timer.elapsed())));
        // Said once the picture is in too.
        QTRY_VERIFY_WITH_TIMEOUT(opened.seen, TestSupport::deadline(20000));
        QCOMPARE(opened.title, QStringLiteral("Board Not Fully Opened"));
        // Three are counted: the text item and the first two cells. The third cell, with a single
        // italic element, is within bounds and opens as written.
        QVERIFY2(opened.text.contains(QLatin1String("3 text(s) were too large or too deeply nested")),
                 qPrintable(opened.text));
        QTRY_VERIFY_WITH_TIMEOUT(!window.imageCanvas()->activeLoadSession(), TestSupport::deadline(20000));
        const TableItem *table = nullptr;
        const MovableTextItem *text = nullptr;
        // Keeps the first table and the first text it meets; the manifest holds one of each.
        for (QGraphicsItem *item : window.imageCanvas()->scene()->items()) {
            table = table ? table : qgraphicsitem_cast<TableItem *>(item);
            text = text ? text : qgraphicsitem_cast<MovableTextItem *>(item);
        }
        QVERIFY(table && text);
        QCOMPARE(text->plainText(), QStringLiteral("divs"));
        QCOMPARE(table->cellPlainText(0, 0), QStringLiteral("tables"));
        QCOMPARE(table->cellPlainText(0, 1), QStringLiteral("bold"));
        QCOMPARE(table->cellPlainText(0, 2), QStringLiteral("fine"));
        // The board holds one picture, one text and one table. pictureCount() gives 3 because its
        // cast matches the text and table items as well.
        QCOMPARE(pictureCount(window), 3);
        // Drawn like any board (the text overlay and the rasters of both).
        QVERIFY(!window.grab().isNull());
        QVERIFY(!table->renderToImage(1.0).isNull());
    }

    void hugeTableLengthsOpenWithinBounds_data() { HugeLengthText::addRows(); }

    // A text or cell whose table asks for a padding or spacing of 10^11
    // pixels (the window never answered again) opens with its formatting
    // and the length reduced, says what was reduced, and asks before a save
    // replaces the file.
    void hugeTableLengthsOpenWithinBounds()
    {
        QFETCH(QString, markup);
        QFETCH(QString, named);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("board.tvx"));
        {
            MainWindow writer;
            addPicture(writer);
            QVERIFY(writer.writeProject(path));
        }
        // The same markup goes into the text item and into the first cell, which is why the
        // message counts 2 texts.
        const QString html = HugeLengthText::boardTextHolding(markup);
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("lengths"));
            db.setDatabaseName(path);
            QVERIFY(db.open());
            QSqlQuery query(db);
            QVERIFY(query.exec(QStringLiteral("SELECT data FROM manifest WHERE id = 1")) && query.next());
            QJsonObject manifest = QJsonDocument::fromJson(query.value(0).toString().toUtf8()).object();
            query.finish();
            manifest.insert(QStringLiteral("texts"), QJsonArray{QJsonObject{{"html", html}, {"x", 0.0}, {"y", 0.0}}});
            manifest.insert(QStringLiteral("tables"),
                            QJsonArray{QJsonObject{{"rows", 1}, {"cols", 2}, {"cells", QJsonArray{QJsonArray{html, "<i>fine</i>"}}}}});
            QVERIFY(query.prepare(QStringLiteral("UPDATE manifest SET data = ? WHERE id = 1")));
            query.addBindValue(QString::fromUtf8(QJsonDocument(manifest).toJson(QJsonDocument::Compact)));
            QVERIFY(query.exec());
        }
        QSqlDatabase::removeDatabase(QStringLiteral("lengths"));

        MainWindow window;
        BoxAnswer opened;
        answerNextBox(QMessageBox::Ok, &opened);
        window.openFilePath(path);
        QTRY_VERIFY_WITH_TIMEOUT(opened.seen, TestSupport::deadline(20000));
        QCOMPARE(opened.title, QStringLiteral("Board Not Fully Opened"));
        // The second condition checks that the message also names the length that was reduced,
        // which differs from row to row.
        QVERIFY2(opened.text.contains(QLatin1String("2 text(s) had sizes too large to lay out")) && opened.text.contains(named),
                 qPrintable(opened.text));
        QTRY_VERIFY_WITH_TIMEOUT(!window.imageCanvas()->activeLoadSession(), TestSupport::deadline(20000));
        const TableItem *table = nullptr;
        const MovableTextItem *text = nullptr;
        for (QGraphicsItem *item : window.imageCanvas()->scene()->items()) {
            table = table ? table : qgraphicsitem_cast<TableItem *>(item);
            text = text ? text : qgraphicsitem_cast<MovableTextItem *>(item);
        }
        QVERIFY(table && text);
        // Both documents are checked, since a text item and a table cell each hold their own copy
        // of the markup.
        QVERIFY(HugeLengthText::tablesWithinBounds(text->document()));
        QVERIFY(HugeLengthText::tablesWithinBounds(table->cellDocument(0, 0)));
        QVERIFY(text->plainText().contains(QLatin1String("line 59")));
        QCOMPARE(table->cellPlainText(0, 1), QStringLiteral("fine"));
        QVERIFY(!window.grab().isNull());
        QVERIFY(!table->renderToImage(1.0).isNull());
    }

    void saveAsksBeforeWritingOverAnotherProgramsSave_data()
    {
        QTest::addColumn<bool>("inPlace");
        // Holds the label of the button to press. The box is expected to offer Cancel, Save As...
        // and Overwrite.
        QTest::addColumn<QString>("answer");
        QTest::newRow("saved over, cancel") << false << QStringLiteral("Cancel");
        QTest::newRow("saved into, cancel") << true << QStringLiteral("Cancel");
        QTest::newRow("saved over, save as") << false << QStringLiteral("Save As...");
        QTest::newRow("saved over, overwrite") << false << QStringLiteral("Overwrite");
        QTest::newRow("saved into, overwrite") << true << QStringLiteral("Overwrite");
    }

    // Two programs on one board: when the other one saved the file since this
    // window opened or saved it, Save asks before writing over that save,
    // even with no change of its own; its own saves never ask.
    void saveAsksBeforeWritingOverAnotherProgramsSave()
    {
        QFETCH(bool, inPlace);
        QFETCH(QString, answer);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("board.tvx"));
        {
            MainWindow writer;
            addPicture(writer);
            addPicture(writer);
            QVERIFY(writer.writeProject(path));
        }
        // Created now but idle until other.save(), so that its save falls after this window has
        // opened and saved the same file.
        OtherProgram other(path, inPlace);
        QVERIFY(other.started());

        MainWindow window;
        window.openFilePath(path);
        QTRY_VERIFY_WITH_TIMEOUT(!window.imageCanvas()->activeLoadSession(), TestSupport::deadline(20000));
        {
            // The block ends the check before an answer is armed below; otherwise its timer could
            // cancel the box that is meant to be answered.
            UnaskedCheck check;
            addPicture(window);
            window.save();
            // The second save has nothing new to write. It shows that the window does not take its
            // own previous save for someone else's.
            window.save();
            QCOMPARE(check.asked, QStringList());
        }
        const QByteArray ours = readAll(path);

        QVERIFY(other.save());
        const QByteArray theirs = readAll(path);
        // Without a difference in the bytes, the comparisons below could not tell whose save is in
        // the file.
        QVERIFY(theirs != ours);
        // Two pictures from the file and one added here: the other program's save must not change
        // what this window shows.
        QCOMPARE(pictureCount(window), 3);

        BoxAnswer asked;
        answerNextBoxWith(answer, &asked);
        const QString elsewhere = dir.filePath(QStringLiteral("elsewhere.tvx"));
        // Armed in this row alone, because in the others no file dialog opens and the timer would
        // go on waiting for one.
        if (answer == QLatin1String("Save As..."))
            answerNextFileDialog(elsewhere);
        // The board was saved above and not changed since, so the question comes from the file's
        // state and not from unsaved edits.
        window.save();
        QVERIFY(asked.seen);
        QCOMPARE(asked.title, QStringLiteral("Save Project"));
        QVERIFY2(asked.text.contains(QStringLiteral("changed on disk")), qPrintable(asked.text));
        if (answer == QLatin1String("Overwrite")) {
            QVERIFY(readAll(path) != theirs);
            // Loads the file into a separate canvas, so that the count comes from the disk. The 3
            // pictures are this window's board, where the other program had written a board of
            // one.
            ImageCanvas reopened;
            QVERIFY(TvxFormat::load(path, &reopened, {}));
            int pictures = 0;
            for (QGraphicsItem *item : reopened.scene()->items())
                pictures += dynamic_cast<MovableImageItem *>(item) ? 1 : 0;
            QCOMPARE(pictures, 3);
            // What it wrote is its own again: the next save does not ask.
            UnaskedCheck check;
            window.save();
            QCOMPARE(check.asked, QStringList());
            return;
        }
        // For Cancel and Save As alike, the other program's save must still be on disk byte for
        // byte.
        QCOMPARE(readAll(path), theirs);
        if (answer == QLatin1String("Save As...")) {
            QCOMPARE(window.currentFilePath(), elsewhere);
            QVERIFY(QFile::exists(elsewhere));
        } else {
            QCOMPARE(window.currentFilePath(), path);
        }
    }

    // A board overwritten in place while its pictures are still being read
    // (here: before any of them was decoded, then the load is cancelled)
    // cannot be read as it was: the window says so, keeps nothing of it and
    // no longer holds the file, so no Save writes over it.
    void boardOverwrittenWhileOpeningIsNotKept()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("board.tvx"));
        const QString other = dir.filePath(QStringLiteral("other.tvx"));
        {
            MainWindow writer;
            for (int i = 0; i < 6; ++i)
                addPicture(writer);
            QVERIFY(writer.writeProject(path));
            // The same window writes both files. Clearing it first makes the second a different
            // board, with one picture against six.
            writer.imageCanvas()->clearCanvas();
            addPicture(writer);
            QVERIFY(writer.writeProject(other));
        }
        MainWindow window;
        BoxAnswer told;
        {
            // Both pools are kept busy so that no picture gets decoded before the file is
            // overwritten. Otherwise the outcome would depend on how fast the load runs.
            TestSupport::PoolBlock global;
            TestSupport::PoolBlock reduced(ImageDecoder::reducedDecodePool());
            window.openFilePath(path);
            QVERIFY(window.imageCanvas()->activeLoadSession());
            QFile from(other);
            QFile to(path);
            // Truncating and rewriting keeps the same file on disk, so a reader that already has
            // it open meets the new bytes. Replacing it by a rename would leave that reader with
            // the old ones.
            QVERIFY(from.open(QIODevice::ReadOnly) && to.open(QIODevice::ReadWrite | QIODevice::Truncate));
            QVERIFY(to.write(from.readAll()) > 0);
            // Closing flushes the buffered bytes, so the new content is complete before the
            // decodes are let go.
            to.close();
            global.release();
            reduced.release();
            // Armed before the cancel, since the box may open during that call or later; the wait
            // below covers both cases.
            answerNextBox(QMessageBox::Ok, &told);
            window.imageCanvas()->cancelActiveLoadSession();
        }
        QTRY_VERIFY_WITH_TIMEOUT(told.seen, TestSupport::deadline(10000));
        QCOMPARE(told.title, QStringLiteral("Open Failed"));
        QVERIFY2(told.text.contains(QStringLiteral("changed on disk")), qPrintable(told.text));
        QVERIFY(!window.imageCanvas()->activeLoadSession());
        // With the path gone, a plain Save has no file to write to and would have to ask for a
        // name.
        QCOMPARE(window.currentFilePath(), QString());
        QCOMPARE(pictureCount(window), 0);
        // The file must still be exactly what was copied over it, which shows that the window
        // wrote nothing back.
        QCOMPARE(readAll(path), readAll(other));
    }
};

TAVOLIX_TEST_MAIN(tst_MainWindow)
#include "tst_mainwindow.moc"
