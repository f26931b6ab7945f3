/*
 * Writes small BeeRef boards as SQLite files and has the program read them, once merged into a
 * bare ImageCanvas and once opened in a MainWindow. The merge rows compare the message box that
 * ends the import and the number of pictures that arrived; the opening test follows the window
 * title and the name offered by Save As. Boxes and dialogs are modal and hold up the call that
 * shows them, so each is answered by a timer started before that call.
 */
#include "common/imagefixtures.h"
#include "common/testmain.h"

#include "app/mainwindow.h"
#include "canvas/imagecanvas.h"
#include "items/movableimageitem.h"

#include <QAbstractButton>
#include <QFile>
#include <QFileDialog>
#include <QGraphicsScene>
#include <QMessageBox>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>
#include <QUndoStack>

namespace {

// A BeeRef board holding one picture per entry of `pictures`.
QString writeBeeBoard(const QTemporaryDir &dir, const QString &name, const QList<QImage> &pictures)
{
    const QString path = dir.filePath(name);
    // The connection is named after the file, so boards with different names never share one.
    const QString connection = QStringLiteral("bee_%1").arg(name);
    {
        // The inner scope ends the database handle and the query before removeDatabase() below; Qt
        // warns of a connection still in use and leaves its queries broken if either is still
        // alive.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(path);
        if (!db.open())
            qFatal("cannot open fixture board");
        QSqlQuery q(db);
        for (const char *sql : {"PRAGMA application_id = 2060242126", "PRAGMA user_version = 2",
                                "CREATE TABLE items (id INTEGER PRIMARY KEY, type TEXT NOT NULL, x REAL DEFAULT 0, "
                                "y REAL DEFAULT 0, z REAL DEFAULT 0, scale REAL DEFAULT 1, rotation REAL DEFAULT 0, "
                                "flip INTEGER DEFAULT 1, data JSON)",
                                "CREATE TABLE sqlar (name TEXT PRIMARY KEY, item_id INTEGER NOT NULL, mode INT, "
                                "mtime INT default current_timestamp, sz INT, data BLOB)"}) {
            if (!q.exec(QLatin1String(sql)))
                qFatal("fixture statement failed");
        }
        // Row ids start at 1 and tie the two tables together: for i = 1 the item has id 2, x 40
        // and z 1, and its bytes go in as img2.png with item_id 2.
        for (int i = 0; i < pictures.size(); ++i) {
            const QByteArray bytes = Fixtures::encoded(pictures[i], "png");
            q.prepare(QStringLiteral("INSERT INTO items (id, type, x, z, data) VALUES (?, 'pixmap', ?, ?, '{}')"));
            q.addBindValue(i + 1);
            q.addBindValue(i * 40.0);
            q.addBindValue(double(i));
            if (!q.exec())
                qFatal("fixture insert failed");
            q.prepare(QStringLiteral("INSERT INTO sqlar (name, item_id, mode, sz, data) VALUES (?, ?, 420, ?, ?)"));
            q.addBindValue(QStringLiteral("img%1.png").arg(i + 1));
            q.addBindValue(i + 1);
            // The size column holds the length of the blob itself, which in SQLite's archive
            // layout marks data stored uncompressed.
            q.addBindValue(bytes.size());
            q.addBindValue(bytes);
            if (!q.exec())
                qFatal("fixture file insert failed");
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    return path;
}

// Filled in by answerBoxes(). The count tells "no box" from "a box with no text", which the
// strings alone cannot.
struct SeenBox
{
    QString title;
    QString text;
    int count = 0;
};

// Answers every message box with OK, noting the last one.
QTimer *answerBoxes(SeenBox *seen)
{
    // The timer has no parent: the caller deletes it, and must do so before `seen` goes out of
    // scope, as each tick may write through that pointer.
    auto *timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, timer, [seen] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        // Title and text are read before the click, which ends the box.
        seen->title = box->windowTitle();
        seen->text = box->text();
        ++seen->count;
        box->button(QMessageBox::Ok)->click();
    });
    timer->start();
    return timer;
}

// Counts by type, so anything else the scene holds is left out.
int pictures(const ImageCanvas &canvas)
{
    int n = 0;
    for (QGraphicsItem *item : canvas.scene()->items())
        n += dynamic_cast<MovableImageItem *>(item) ? 1 : 0;
    return n;
}

} // namespace

class tst_BeeImportCanvas : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

private slots:
    // What merging a board into the open one reports: never an empty box,
    // and a readable board with nothing on it is no failure.
    void mergeReports_data()
    {
        QTest::addColumn<int>("count");
        // A %1 in the expected text stands for the board's path, which is known only once the file
        // is written.
        QTest::addColumn<bool>("broken");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::newRow("clean board") << 2 << false << "Board Imported"
                                     << "Imported 2 item(s), skipped 0.";
        QTest::newRow("empty board") << 0 << false << "Board Imported"
                                     << "Imported 0 item(s), skipped 0.";
        QTest::newRow("not a board") << 0 << true << "Import Failed"
                                     << "Could not import %1\n\nIt is not a BeeRef board: the file has no table "
                                        "of items and stored pictures.";
    }
    void mergeReports()
    {
        QFETCH(int, count);
        QFETCH(bool, broken);
        QFETCH(QString, title);
        QFETCH(QString, text);
        // The row's name becomes the file name: "clean board" gives clean_board.bee.
        const QString name =
            QStringLiteral("%1.bee").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'));
        QString path;
        if (broken) {
            path = dir.filePath(name);
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("no database here");
        } else {
            QList<QImage> images;
            for (int i = 0; i < count; ++i)
                images << Fixtures::pattern(8 + i, 8);
            path = writeBeeBoard(dir, name, images);
        }
        ImageCanvas canvas;
        SeenBox seen;
        QTimer *answering = answerBoxes(&seen);
        canvas.importBoardMerge(path);
        // Deleted before the checks, because a failing QCOMPARE returns from the function at once
        // and would leave the timer behind.
        delete answering;
        QCOMPARE(seen.count, 1);
        QCOMPARE(seen.title, title);
        // arg() is called only where there is a %1 to fill, since Qt warns when the placeholder is
        // absent.
        QCOMPARE(seen.text, text.contains(QLatin1String("%1")) ? text.arg(path) : text);
        QCOMPARE(pictures(canvas), count);
    }

    // Opening an empty board replaces the board on screen and the title names
    // it; Save As then offers it under that name as a board of ours.
    void openingAnEmptyBoardShows()
    {
        const QString path = writeBeeBoard(dir, QStringLiteral("empty mood.bee"), {});
        MainWindow window;
        // The picture put on the board first makes the count of 0 below proof that opening
        // replaced it. The undo stack is marked clean before the opening, during which no box may
        // appear.
        window.imageCanvas()->addItemToScene(new MovableImageItem(Fixtures::pattern(8, 8)));
        window.imageCanvas()->undoStack()->setClean();
        QCOMPARE(window.windowTitle(), QStringLiteral("Tavolix"));
        SeenBox seen;
        // Nothing should ask here, but a box that did come up would be answered and counted, not
        // left to hang the test.
        QTimer *answering = answerBoxes(&seen);
        window.openFilePath(path);
        QCOMPARE(pictures(*window.imageCanvas()), 0);
        QCOMPARE(window.windowTitle(), QStringLiteral("Tavolix - empty mood.bee (imported)"));
        QCOMPARE(seen.count, 0);
        delete answering;

        QStringList offered;
        auto *timer = new QTimer(&window);
        timer->setInterval(5);
        // saveAs() is expected to stay in its dialog until that closes, so the timer reads the
        // offered name from within. It stops itself first, and rejecting the dialog means no file
        // is chosen.
        connect(timer, &QTimer::timeout, timer, [&offered, timer] {
            if (auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget())) {
                timer->stop();
                offered = dialog->selectedFiles();
                dialog->reject();
            }
        });
        timer->start();
        window.saveAs();
        // One entry also proves that the timer met the dialog at all.
        QCOMPARE(offered.size(), 1);
        QVERIFY2(offered.front().endsWith(QLatin1String("/empty mood.tvx")), qPrintable(offered.front()));

        // A new board drops the imported name from the title.
        window.newFile();
        QCOMPARE(window.windowTitle(), QStringLiteral("Tavolix"));
    }
};

TAVOLIX_TEST_MAIN(tst_BeeImportCanvas)
#include "tst_beeimportcanvas.moc"
