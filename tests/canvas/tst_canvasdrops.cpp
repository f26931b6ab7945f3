/*
 * Sends hand-made drag and drop events to an ImageCanvas and checks what is accepted, what lands
 * on the board and where, and which notice the user gets. The events go through the viewport as Qt
 * would send them, or straight to CanvasDrops where Qt would not deliver them. An accepted drop
 * does its work later from the event loop, so the tests wait before they count items, also where
 * none may come. Nearly all of them build their own canvas and data; only the folder of fixture
 * files is shared.
 */
#include "common/contentfixtures.h"
#include "common/fixturefile.h"
#include "common/imagefixtures.h"
#include "common/testmain.h"
#include "common/trywait.h"

#include "canvas/canvasdrops.h"
#include "canvas/imagecanvas.h"
#include "canvas/viewchrome.h"
#include "items/movableimageitem.h"
#include "transfer/mimeimage.h"
#include "transfer/tvxfragment.h"
#include "transfer/webdownloads.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QGraphicsScene>
#include <QLabel>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QUndoStack>
#include <QUrl>

using namespace Fixtures;

namespace {

// Delivers a drop at the viewport point and reports whether it was taken.
bool dropOn(ImageCanvas &canvas, QMimeData *mime, QPoint at = QPoint(100, 80))
{
    // Drag events reach only widgets on screen, and a drop only one that
    // took the drag when it entered.
    canvas.show();
    QDragEnterEvent enter(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(canvas.viewport(), &enter);
    QDropEvent event(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    // Cleared beforehand, so that a true result can only come from the handling of the drop. A
    // drop whose drag was refused on entering is not delivered and so reports false too.
    event.setAccepted(false);
    QCoreApplication::sendEvent(canvas.viewport(), &event);
    return event.isAccepted();
}

// Tells whether the canvas would take the data, judged from the entering drag alone; nothing is
// dropped.
bool enterOn(ImageCanvas &canvas, QMimeData *mime)
{
    canvas.show();
    QDragEnterEvent event(QPoint(10, 10), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    event.setAccepted(false);
    QCoreApplication::sendEvent(canvas.viewport(), &event);
    return event.isAccepted();
}

} // namespace

class tst_CanvasDrops : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

    // Returns the path of the written file. The tests use names of their own (route/, q/, move/,
    // acts/, locked.png), so they do not overwrite each other's files in the shared folder.
    QString write(const QString &name, const QByteArray &bytes) { return TestSupport::writeFixture(dir, name, bytes); }

private slots:
    // Which road a drop takes: copied items first, then web content, board
    // files, other files and raw picture data.
    void routing_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("items");
        // An empty source is not compared; it is left so where no single picture is expected.
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("boardOpened");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("png data") << "png" << 1 << "(web image)" << false << true;
        QTest::newRow("png data with page address")
            << "png+address" << 1 << "https://example.org/p.png" << false << true;
        // The board takes the whole drop: the picture beside it is not imported, hence 0 items.
        QTest::newRow("board and pictures") << "board+pictures" << 0 << "" << true << true;
        QTest::newRow("picture files") << "files" << 2 << "" << false << true;
        QTest::newRow("raw image only") << "raw" << 1 << "(dropped image)" << false << true;
        QTest::newRow("plain words") << "words" << 0 << "" << false << false;
    }
    void routing()
    {
        QFETCH(QString, kind);
        QFETCH(int, items);
        QFETCH(QString, source);
        QFETCH(bool, boardOpened);
        QFETCH(bool, accepted);

        ImageCanvas canvas;
        canvas.resize(400, 300);
        QSignalSpy board(&canvas, &ImageCanvas::tvxFileDropped);
        // The upper-case endings of B.PNG and board.TVX show that file types are told without
        // regard to case.
        const QString a = write(QStringLiteral("route/a.png"), encoded(solid(8, 6, Qt::red), "png"));
        const QString b = write(QStringLiteral("route/B.PNG"), encoded(solid(6, 6, Qt::green), "png"));
        // The content need not be a board, because the canvas only passes the path on through
        // tvxFileDropped, and nothing in this test listens but the spy.
        const QString tvx = write(QStringLiteral("route/board.TVX"), "not opened here");

        QMimeData mime;
        // Matches both "png" and "png+address"; the second also gets the address as text, which
        // then has to turn up as the picture's source instead of "(web image)".
        if (kind.startsWith(QLatin1String("png")))
            mime.setData(QStringLiteral("image/png"), encoded(solid(5, 5, Qt::blue), "png"));
        if (kind == QLatin1String("png+address"))
            mime.setText(QStringLiteral("https://example.org/p.png"));
        // The picture is listed before the board, so the board is not chosen merely for coming
        // first.
        if (kind == QLatin1String("board+pictures"))
            mime.setUrls({QUrl::fromLocalFile(b), QUrl::fromLocalFile(tvx)});
        if (kind == QLatin1String("files"))
            mime.setUrls({QUrl::fromLocalFile(a), QUrl::fromLocalFile(b)});
        if (kind == QLatin1String("raw"))
            mime.setImageData(solid(7, 3, Qt::yellow));
        if (kind == QLatin1String("words"))
            mime.setText(QStringLiteral("just words"));

        QCOMPARE(dropOn(canvas, &mime), accepted);
        // The work runs from the event loop, after the drop returned.
        QVERIFY(boardItems(canvas).isEmpty());
        // Rows that expect 0 items would pass the next check at once; the wait gives a picture
        // that should not come the time to show up.
        QTest::qWait(20);
        TRY_COMPARE(boardItems(canvas).size(), items);
        QCOMPARE(board.size(), boardOpened ? 1 : 0);
        if (boardOpened)
            QCOMPARE(board.front().front().toString(), tvx);
        if (!source.isEmpty())
            QCOMPARE(boardItems(canvas).front()->sourcePath, source);
        // A single picture is centred on the drop point, selected, and added as one undo step. Two
        // files cannot both be centred there, so that row skips these checks.
        if (items == 1) {
            const MovableImageItem *item = boardItems(canvas).front();
            QCOMPARE(item->sceneBoundingRect().center(), canvas.mapToScene(QPoint(100, 80)));
            QVERIFY(item->isSelected());
            QCOMPARE(canvas.undoStack()->count(), 1);
        }
    }

    // Items copied in another window come first; a fragment that does not
    // decode leaves the drop to the other kinds of data.
    void copiedItemsAreDropped()
    {
        // The fragment is captured from a second canvas, around the item's centre. That centre is
        // what has to land on the drop point, not the place the item had on its old board.
        ImageCanvas from;
        auto *item = new MovableImageItem(solid(10, 10, Qt::red).convertToFormat(QImage::Format_RGBA8888));
        item->setPos(100, 100);
        from.addItemToScene(item);
        const QByteArray bytes =
            TvxFragment::encode(TvxFragment::capture({}, {item}, item->sceneBoundingRect().center()));
        QVERIFY(!bytes.isEmpty());

        ImageCanvas canvas;
        canvas.resize(400, 300);
        QMimeData mime;
        mime.setData(QLatin1String(TvxFragment::kMimeType), bytes);
        // A raw picture of another size travels along: the 10 x 10 found below proves that the
        // copied item was taken, and the count of 1 that the 7 x 3 picture was not added as well.
        mime.setImageData(solid(7, 3, Qt::yellow));
        QVERIFY(dropOn(canvas, &mime));
        TRY_COMPARE(boardItems(canvas).size(), 1);
        QCOMPARE(boardItems(canvas).front()->tiers().sourceSize, QSize(10, 10));
        QCOMPARE(boardItems(canvas).front()->sceneBoundingRect().center(), canvas.mapToScene(QPoint(100, 80)));

        // Dropped on the same canvas, so the count goes from 1 to 2 when the raw picture is used
        // in place of the unreadable fragment.
        QMimeData foreign;
        foreign.setData(QLatin1String(TvxFragment::kMimeType), "not a fragment");
        foreign.setImageData(solid(7, 3, Qt::yellow));
        QVERIFY(dropOn(canvas, &foreign));
        TRY_COMPARE(boardItems(canvas).size(), 2);
    }

    // Only the question of origin is asked here; no event is sent. The canvas, its viewport and
    // the window around them all count as this window. A null source is what Qt gives for a drag
    // from another program, and it must not count.
    void sameWindowDragsAreRefused()
    {
        QWidget window;
        auto *canvas = new ImageCanvas(&window);
        QWidget other;
        CanvasDrops &drops = canvas->drops();
        QVERIFY(drops.fromThisWindow(canvas));
        QVERIFY(drops.fromThisWindow(canvas->viewport()));
        QVERIFY(drops.fromThisWindow(&window));
        QVERIFY(!drops.fromThisWindow(&other));
        QVERIFY(!drops.fromThisWindow(nullptr));
    }

    // A locked canvas refuses a drag it would otherwise take and says why
    // once for that drag, whether the lock was there before the drag came
    // (the drop then never reaches the canvas), came while it hovered, or
    // came just before the drop. Data the canvas would not take anyway gets
    // no notice.
    void lockedCanvasRefusesWithOneNotice_data()
    {
        QTest::addColumn<QString>("lockAt");
        QTest::addColumn<bool>("picture");
        // whileHovering is the number of notices after the three moves, notices the number after
        // the drop as well. Locked just before the drop, a canvas has said nothing while hovering
        // (0) and speaks once at the end (1).
        QTest::addColumn<int>("whileHovering");
        QTest::addColumn<int>("notices");
        QTest::newRow("locked before the drag") << "enter" << true << 1 << 1;
        QTest::newRow("locked while hovering") << "move" << true << 1 << 1;
        QTest::newRow("locked before the drop") << "drop" << true << 0 << 1;
        QTest::newRow("words over a locked canvas") << "enter" << false << 0 << 0;
    }
    void lockedCanvasRefusesWithOneNotice()
    {
        QFETCH(QString, lockAt);
        QFETCH(bool, picture);
        QFETCH(int, whileHovering);
        QFETCH(int, notices);

        ImageCanvas canvas;
        canvas.resize(400, 300);
        canvas.show();
        QSignalSpy spy(&canvas, &ImageCanvas::undoToastRequested);
        // Locks the canvas if the row asks for it at this step. The spy is cleared afterwards, so
        // that anything the locking itself announces is not counted as a refusal.
        auto lockIfAt = [&](const char *step) {
            if (lockAt == QLatin1String(step)) {
                canvas.toggleCanvasLockAction();
                spy.clear();
            }
        };
        QMimeData mime;
        if (picture)
            mime.setUrls(
                {QUrl::fromLocalFile(write(QStringLiteral("locked.png"), encoded(solid(4, 4, Qt::red), "png")))});
        else
            mime.setText(QStringLiteral("no address here"));

        lockIfAt("enter");
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        enter.setAccepted(false);
        QCoreApplication::sendEvent(canvas.viewport(), &enter);
        // On entering, only the row locked from the start refuses a picture; words are refused in
        // any case.
        QCOMPARE(enter.isAccepted(), picture && lockAt != QLatin1String("enter"));
        lockIfAt("move");
        // Three moves, at x = 20, 21 and 22, so that a notice given per move would show up as
        // three. They are accepted only in the row that locks later, before the drop.
        for (int i = 0; i < 3; ++i) {
            QDragMoveEvent move(QPoint(20 + i, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            move.setAccepted(false);
            canvas.drops().dragMove(&move);
            QCOMPARE(move.isAccepted(), picture && lockAt == QLatin1String("drop"));
        }
        QCOMPARE(spy.size(), whileHovering);
        lockIfAt("drop");
        // By now each row has locked the canvas at one of its steps, so the drop below must be
        // refused in all of them.
        QVERIFY(canvas.isReadOnly());
        // Moves and the drop are handed over directly: Qt sends them to the
        // widget that took the drag on entering, and would not deliver the
        // drop after a refused hover.
        QDropEvent event(QPoint(22, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        event.setAccepted(false);
        canvas.drops().drop(&event);
        QVERIFY(!event.isAccepted());
        // Where the notice came while hovering, the drop adds none: the count stays at 1.
        QCOMPARE(spy.size(), notices);
        // Gives work queued by mistake the time to put something on the board.
        QTest::qWait(20);
        QVERIFY(boardItems(canvas).isEmpty());
    }

    // A link given as plain text is enough to be taken, while other words are not. The fragment
    // holds just "x" and is still taken: hovering goes by the kind of data, and whether it decodes
    // matters only at the drop.
    void hoverAcceptsWhatTheCanvasTakes()
    {
        ImageCanvas canvas;
        QMimeData words;
        words.setText(QStringLiteral("no address here"));
        QVERIFY(!enterOn(canvas, &words));
        QMimeData link;
        link.setText(QStringLiteral("https://example.org/a.jpg"));
        QVERIFY(enterOn(canvas, &link));
        QMimeData fragment;
        fragment.setData(QStringLiteral("application/x-tavolix-items-v2"), "x");
        QVERIFY(enterOn(canvas, &fragment));
    }

    // A second file drop during a dropped import waits, then lands around its
    // own drop point.
    void dropsDuringAnImportWait()
    {
        ImageCanvas canvas;
        canvas.resize(400, 300);
        const QList<QUrl> first = {
            QUrl::fromLocalFile(write(QStringLiteral("q/1.png"), encoded(solid(10, 10, Qt::red), "png"))),
            QUrl::fromLocalFile(write(QStringLiteral("q/2.png"), encoded(solid(10, 10, Qt::red), "png")))};
        const QList<QUrl> second = {
            QUrl::fromLocalFile(write(QStringLiteral("q/3.png"), encoded(solid(12, 12, Qt::blue), "png")))};
        // Set from inside the first import and checked after it. If that import never let events
        // through, the timer would not have fired yet and the flag would still be false.
        bool queuedWhileRunning = false;
        // Runs inside the first import, which lets events through per file.
        QTimer::singleShot(0, &canvas, [&] {
            // This call returns with its files queued: the first import still runs, and one import
            // waits behind it.
            canvas.drops().runDroppedImport(second, QPointF(5000, 5000));
            queuedWhileRunning = canvas.drops().isImportRunning() && canvas.drops().queuedImports() == 1;
        });
        // Returns when its own two files are on the board. The waiting import has not run by then,
        // which is why the count is exactly 2 first and reaches 3 only through the event loop.
        canvas.drops().runDroppedImport(first, QPointF(0, 0));
        QVERIFY(queuedWhileRunning);
        QCOMPARE(boardItems(canvas).size(), 2);
        TRY_COMPARE(boardItems(canvas).size(), 3);
        QVERIFY(!canvas.drops().isImportRunning());
        // The picture from the second drop is centred on that drop's own point, not near the first
        // one's (0, 0).
        for (MovableImageItem *item : boardItems(canvas)) {
            if (item->sourcePath.endsWith(QLatin1String("3.png")))
                QCOMPARE(item->sceneBoundingRect().center(), QPointF(5000, 5000));
        }
    }

    // A file manager that honours Move deletes the originals once the drop
    // is done: files and pictures are always taken as copies.
    void dropsAreTakenAsCopies_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("files") << "files";
        QTest::newRow("png data") << "png";
        QTest::newRow("raw image") << "raw";
    }
    void dropsAreTakenAsCopies()
    {
        QFETCH(QString, kind);
        ImageCanvas canvas;
        canvas.resize(400, 300);
        canvas.show();
        QMimeData mime;
        if (kind == QLatin1String("files"))
            mime.setUrls(
                {QUrl::fromLocalFile(write(QStringLiteral("move/m.png"), encoded(solid(4, 4, Qt::red), "png")))});
        else if (kind == QLatin1String("png"))
            mime.setData(QStringLiteral("image/png"), encoded(solid(5, 5, Qt::blue), "png"));
        else
            mime.setImageData(solid(7, 3, Qt::yellow));
        // Both actions are offered, so that answering with a copy is the canvas's own choice and
        // not the only one left to it.
        const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction;
        // Shift asks for a move.
        QDragEnterEvent enter(QPoint(10, 10), offered, &mime, Qt::LeftButton, Qt::ShiftModifier);
        // Checks the test's own premise: unless the event proposes a move, finding a copy further
        // down would prove nothing.
        QCOMPARE(enter.proposedAction(), Qt::MoveAction);
        enter.setAccepted(false);
        QCoreApplication::sendEvent(canvas.viewport(), &enter);
        QVERIFY(enter.isAccepted());
        // The drop action is what the source is told. Enter, move and drop are each checked, as
        // each event carries its own answer and starts from the proposed move.
        QCOMPARE(enter.dropAction(), Qt::CopyAction);
        QDragMoveEvent move(QPoint(12, 10), offered, &mime, Qt::LeftButton, Qt::ShiftModifier);
        move.setAccepted(false);
        canvas.drops().dragMove(&move);
        QVERIFY(move.isAccepted());
        QCOMPARE(move.dropAction(), Qt::CopyAction);
        QDropEvent drop(QPoint(12, 10), offered, &mime, Qt::LeftButton, Qt::ShiftModifier);
        drop.setAccepted(false);
        canvas.drops().drop(&drop);
        QVERIFY(drop.isAccepted());
        QCOMPARE(drop.dropAction(), Qt::CopyAction);
        TRY_COMPARE(boardItems(canvas).size(), 1);
    }

    // Copy is what the board answers; a source that offers no copy gets a
    // link, and one that can only move is refused with one notice.
    void dropActionsBySource_data()
    {
        // The actions are kept as plain ints in the table and turned back into Qt's types in the
        // test.
        QTest::addColumn<int>("offered");
        QTest::addColumn<int>("taken"); // IgnoreAction: refused
        QTest::newRow("copy, move and link")
            << int(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction) << int(Qt::CopyAction);
        QTest::newRow("move and link") << int(Qt::MoveAction | Qt::LinkAction) << int(Qt::LinkAction);
        QTest::newRow("move only") << int(Qt::MoveAction) << int(Qt::IgnoreAction);
    }
    void dropActionsBySource()
    {
        QFETCH(int, offered);
        QFETCH(int, taken);
        ImageCanvas canvas;
        canvas.resize(400, 300);
        canvas.show();
        QSignalSpy toasts(&canvas, &ImageCanvas::undoToastRequested);
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(write(QStringLiteral("acts/m.png"), encoded(solid(4, 4, Qt::red), "png")))});
        // No modifier is held here, so the rows differ only in what the source offers.
        const auto actions = Qt::DropActions(offered);
        QDragEnterEvent enter(QPoint(10, 10), actions, &mime, Qt::LeftButton, Qt::NoModifier);
        enter.setAccepted(false);
        QCoreApplication::sendEvent(canvas.viewport(), &enter);
        QDragMoveEvent move(QPoint(12, 10), actions, &mime, Qt::LeftButton, Qt::NoModifier);
        move.setAccepted(false);
        canvas.drops().dragMove(&move);
        QDropEvent drop(QPoint(12, 10), actions, &mime, Qt::LeftButton, Qt::NoModifier);
        drop.setAccepted(false);
        canvas.drops().drop(&drop);
        const bool refused = taken == int(Qt::IgnoreAction);
        // The three event types share QDropEvent as their base, so one loop can hold them all to
        // the same answer. The action is compared only when the event was accepted, as a refusal
        // leaves none to speak of.
        for (const QDropEvent *event : {static_cast<QDropEvent *>(&enter), static_cast<QDropEvent *>(&move), &drop}) {
            QCOMPARE(event->isAccepted(), !refused);
            if (!refused)
                QCOMPARE(int(event->dropAction()), taken);
        }
        // Three refused events in a row, yet a single notice for the whole drag.
        QCOMPARE(toasts.size(), refused ? 1 : 0);
        QTest::qWait(20);
        // A drop answered with a link still puts the picture on the board, just as a copy does.
        QCOMPARE(boardItems(canvas).size(), refused ? 0 : 1);
    }

    // Data the canvas took while it hovered, but from which nothing can be
    // read, is not refused in silence.
    void unreadableDropsAreSaid_data()
    {
        QTest::addColumn<QString>("format");
        QTest::newRow("gif bytes that are no gif") << "image/gif";
        QTest::newRow("webp bytes that are no webp") << "image/webp";
    }
    void unreadableDropsAreSaid()
    {
        QFETCH(QString, format);
        ImageCanvas canvas;
        canvas.resize(400, 300);
        QSignalSpy toasts(&canvas, &ImageCanvas::undoToastRequested);
        QMimeData mime;
        mime.setData(format, "not a picture at all");
        // The drag is taken for its format name alone; the bytes are not a picture in either row.
        QVERIFY(enterOn(canvas, &mime));
        // The bytes are found unreadable during the drop itself: it comes back refused, and the
        // notice is there before the event loop has had a turn.
        QVERIFY(!dropOn(canvas, &mime));
        QCOMPARE(toasts.size(), 1);
        QCOMPARE(toasts.front().front().toString(),
                 QStringLiteral("The dropped data holds no picture that can be read."));
        QTest::qWait(20);
        QVERIFY(boardItems(canvas).isEmpty());
    }

    void formatsAreDumpedForDiagnosis()
    {
        QTemporaryDir dumpRoot;
        // Neither "new" nor "dump" exists yet, so the folders have to be made along with the dump.
        const QString folder = dumpRoot.filePath(QStringLiteral("new/dump"));
        qputenv("TAVOLIX_DRAGIN_DUMP", folder.toLocal8Bit());
        ImageCanvas canvas;
        QMimeData mime;
        // Files are numbered in the order the formats are set here. The application/x-qt-image
        // entry is left out and uses up no number, so text/html becomes 01 and not 02; the slash
        // in a type turns into an underscore.
        mime.setData(QStringLiteral("text/uri-list"), "file:///nonexistent/x.png\r\n");
        mime.setData(QStringLiteral("application/x-qt-image"), "ignored");
        mime.setData(QStringLiteral("text/html"), "<b>x</b>");
        // Whether the drop is accepted does not matter here, as the file it names need not exist;
        // only the dump is looked at.
        dropOn(canvas, &mime);
        // Unset before the first check, because a failing check returns at once and would leave
        // the variable set for the tests that follow.
        qunsetenv("TAVOLIX_DRAGIN_DUMP");
        QStringList files = QDir(folder).entryList(QDir::Files, QDir::Name);
        QCOMPARE(files, QStringList({"00_text_uri-list.bin", "01_text_html.bin"}));
        QFile html(QDir(folder).filePath(files[1]));
        QVERIFY(html.open(QIODevice::ReadOnly));
        QCOMPARE(html.readAll(), QByteArray("<b>x</b>"));
    }

    // A large dropped picture decodes on a worker thread with the download
    // pill counting it; it is placed when it is ready.
    void largeDropDecodesInTheBackground()
    {
        ImageCanvas canvas;
        canvas.resize(400, 300);
        // 4300 x 4300 is about 18.5 million pixels, or some 74 MB at four bytes each.
        QImage picture(4300, 4300, QImage::Format_ARGB32);
        picture.fill(Qt::darkMagenta);
        QMimeData mime;
        mime.setData(QStringLiteral("image/png"), encoded(picture, "png"));
        QVERIFY(dropOn(canvas, &mime));
        // Counted as soon as the drop returns, before the event loop has run.
        QCOMPARE(canvas.webDownloads().runningCount(), 1);
        // Encoding aside, decoding this many pixels takes a while on a slow machine, so the limit
        // is given here in full, scaled by deadline().
        QTRY_COMPARE_WITH_TIMEOUT(boardItems(canvas).size(), 1, TestSupport::deadline(20000));
        QCOMPARE(boardItems(canvas).front()->tiers().sourceSize, QSize(4300, 4300));
        // No running work may be left in the count once the picture is on the board.
        QCOMPARE(canvas.webDownloads().runningCount(), 0);
    }

    void oversizedDropsShowTheBudgetHint_data()
    {
        QTest::addColumn<QString>("format");
        QTest::newRow("web png") << "image/png";
        QTest::newRow("raw windows png") << QString::fromLatin1(MimeImage::kWindowsPngMime);
    }
    void oversizedDropsShowTheBudgetHint()
    {
        QFETCH(QString, format);
        ImageCanvas canvas;
        canvas.resize(400, 300);
        QMimeData mime;
        // The size given is 250000 x 250000, which is 62.5 billion pixels, or 250 GB at four bytes
        // each.
        mime.setData(format, pngHeaderOnly(250000, 250000));
        // A tiny picture that could be read comes along. It must not be put on the board in place
        // of the one that is too large, so the board has to stay empty.
        mime.setImageData(solid(2, 2, Qt::red));
        // Unlike unreadable data, a picture over the budget is accepted as a drop; the user learns
        // of the refusal from the hint on the canvas.
        QVERIFY(dropOn(canvas, &mime));
        QTest::qWait(20);
        QVERIFY(boardItems(canvas).isEmpty());
        QCOMPARE(canvas.chrome().toolHintLabel()->text(),
                 QStringLiteral("The image is too large - please reduce the size and try again"));
    }
};

TAVOLIX_TEST_MAIN(tst_CanvasDrops)
#include "tst_canvasdrops.moc"
