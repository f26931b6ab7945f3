/*
 * Runs picture downloads through an ImageCanvas against a local HTTP server and checks what the
 * user would find afterwards: the item on the board, the undo step, the hint or the progress pill.
 * A case starts from an address, a drop or ready bytes, then spins the event loop until the
 * outcome shows. Every case builds its own canvas, while the server and its routes, registered
 * once before the first case, are shared. A request still held by the server is therefore state
 * that could leak from one case into the next.
 */
#include "common/deadline.h"
#include "common/imagefixtures.h"
#include "common/testmain.h"

#include "canvas/imagecanvas.h"
#include "canvas/viewchrome.h"
#include "items/animatedimageitem.h"
#include "items/movableimageitem.h"
#include "transfer/downloadpill.h"
#include "transfer/localhttpserver.h"
#include "transfer/webdownloads.h"

#include <QDropEvent>
#include <QElapsedTimer>
#include <QGraphicsScene>
#include <QLabel>
#include <QMimeData>
#include <QProgressBar>
#include <QSignalSpy>
#include <QToolButton>
#include <QUndoStack>

using namespace Fixtures;

namespace {

// Filters the scene by cast, so other graphics items don't disturb the counts, while an animated
// picture is found as well. The scene keeps ownership of the returned items.
QList<MovableImageItem *> boardItems(const ImageCanvas &canvas)
{
    QList<MovableImageItem *> out;
    for (QGraphicsItem *item : canvas.scene()->items()) {
        if (auto *board = dynamic_cast<MovableImageItem *>(item))
            out << board;
    }
    return out;
}

QByteArray png(int w, int h)
{
    // A new QImage has undefined pixels, so the fill is what makes the encoded picture the same on
    // every run.
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    return encoded(image, "png");
}

// Text left behind in a hidden label reads as no hint. isHidden() is asked rather than isVisible()
// because some cases never show the canvas, and a child of an unshown window is not visible even
// when it has not been hidden itself.
QString hint(const ImageCanvas &canvas)
{
    const QLabel *label = canvas.chrome().toolHintLabel();
    return label->isHidden() ? QString() : label->text();
}

} // namespace

class tst_WebDownloads : public QObject
{
    Q_OBJECT

    LocalHttpServer server;

private slots:
    void initTestCase()
    {
        server.route("/p.png", {200, png(30, 20)});
        server.route("/slow.png", {200, png(10, 10), {}, 1200});
        // Answered only by releaseHeld(), so a case decides for itself how long the download stays
        // running.
        server.route("/held.png", {200, png(10, 10), {}, 0, false, true});
        server.route("/anim.gif", {200, gif(12, 9, 3)});
        // The width of 20000 is beyond the limit of 16384 named in the expected hint, while the
        // height of 4 keeps the file small.
        server.route("/wide.gif", {200, gif(20000, 4, 2)});
        server.route("/page.html", {200, "<html>not a picture</html>"});
    }

    // A case that failed half way leaves no request held for the next.
    void cleanup() { server.releaseHeld(); }

    void downloadedPictureIsPlaced()
    {
        ImageCanvas canvas;
        canvas.startWebImageDownload(server.url("/p.png"), QPointF(300, 200));
        QTRY_COMPARE_WITH_TIMEOUT(boardItems(canvas).size(), 1, TestSupport::deadline(10000));
        MovableImageItem *item = boardItems(canvas).front();
        QCOMPARE(item->sourcePath, server.url("/p.png"));
        // The given point is where the middle of the picture goes, not its top left corner.
        QCOMPARE(item->sceneBoundingRect().center(), QPointF(300, 200));
        QVERIFY(item->isSelected());
        QVERIFY(item->tiers().cachedImageData.isEmpty());
        QCOMPARE(canvas.undoStack()->count(), 1);
        // Read without waiting: by the time the item is on the board, its download must already be
        // out of the count.
        QCOMPARE(canvas.webDownloads().runningCount(), 0);
    }

    // A web drop that carries only an address starts its download at once.
    void addressDropDownloads()
    {
        ImageCanvas canvas;
        canvas.resize(400, 300);
        canvas.show();
        QMimeData mime;
        // Set as raw bytes so that the list keeps its comment line and CRLF ending; the address
        // has to be found on the line after the comment.
        mime.setData(QStringLiteral("text/uri-list"), "# from a page\r\n" + server.url("/anim.gif").toUtf8());
        // The enter event goes first, as in a real drag, and both go to the viewport, which is
        // where a scroll area takes its drops.
        QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(canvas.viewport(), &enter);
        QDropEvent event(QPoint(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(canvas.viewport(), &event);
        QVERIFY(event.isAccepted());
        // No event loop has run since the drop, so a count of 1 means the drop handler itself
        // started the download.
        QCOMPARE(canvas.webDownloads().runningCount(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(boardItems(canvas).size(), 1, TestSupport::deadline(10000));
        auto *animated = dynamic_cast<AnimatedImageItem *>(boardItems(canvas).front());
        QVERIFY(animated);
        QCOMPARE(animated->frameImages().size(), 3);
        QCOMPARE(animated->sourcePath, server.url("/anim.gif"));
    }

    void failuresAreHinted_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QString>("expected");
        // No route is registered for this path. The hint names the host alone, without port or
        // path.
        QTest::newRow("404") << QByteArray("/missing.png") << "Couldn't download image from 127.0.0.1 (network error)";
        // The page is answered with status 200, so this failure comes from the bytes and not from
        // the transfer.
        QTest::newRow("not a picture") << QByteArray("/page.html") << "Unsupported image format";
        QTest::newRow("animation too wide")
            << QByteArray("/wide.gif")
            << "Animated images this large aren't supported - the longest side is limited to 16384 pixels";
    }
    void failuresAreHinted()
    {
        QFETCH(QByteArray, path);
        QFETCH(QString, expected);
        ImageCanvas canvas;
        canvas.startWebImageDownload(server.url(path), QPointF(0, 0));
        // The hint marks the end of the attempt, so the board and the undo stack are looked at
        // after it; a failed download must leave no undo step.
        QTRY_COMPARE_WITH_TIMEOUT(hint(canvas), expected, TestSupport::deadline(10000));
        QVERIFY(boardItems(canvas).isEmpty());
        QCOMPARE(canvas.undoStack()->count(), 0);
    }

    // Bytes handed to the canvas as a finished download: a picture or an
    // animation lands on its point as one step, other bytes are said to be
    // no picture; with nothing left running no pill shows afterwards.
    void bytesHandedToTheCanvas_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("placed");
        QTest::addColumn<QString>("expectedHint");
        // Rows that place an item leave the hint empty, and the test does not compare it for them.
        QTest::newRow("picture") << png(30, 20) << true << QString();
        QTest::newRow("animation") << gif(12, 9, 3) << true << QString();
        QTest::newRow("not a picture") << QByteArray("<html>not a picture</html>") << false
                                       << "Unsupported image format";
    }
    void bytesHandedToTheCanvas()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, placed);
        QFETCH(QString, expectedHint);
        ImageCanvas canvas;
        canvas.resize(600, 400);
        canvas.show();
        // Serves as the item's recorded source; the picture itself comes from the row's bytes.
        const QString url = QStringLiteral("https://example.org/a");
        canvas.placeDownloadedImage(bytes, url, QPointF(120, 80));
        if (placed) {
            QTRY_COMPARE_WITH_TIMEOUT(boardItems(canvas).size(), 1, TestSupport::deadline(10000));
            MovableImageItem *item = boardItems(canvas).front();
            QCOMPARE(item->sourcePath, url);
            QCOMPARE(item->sceneBoundingRect().center(), QPointF(120, 80));
            QCOMPARE(canvas.undoStack()->count(), 1);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(hint(canvas), expectedHint, TestSupport::deadline(10000));
            QVERIFY(boardItems(canvas).isEmpty());
            QCOMPARE(canvas.undoStack()->count(), 0);
        }
        // Asks for a refresh with nothing running, then waits 100 ms past the pill's delay, so
        // that a timer started by mistake would have fired before the check.
        canvas.refreshDownloadPill();
        QTest::qWait(WebDownloads::pillDelayMs + 100);
        QVERIFY(canvas.webDownloads().pill()->isHidden());
    }

    void pillShowsOnlyAfterItsDelay()
    {
        ImageCanvas canvas;
        canvas.resize(600, 400);
        canvas.show();
        DownloadPill *pill = canvas.webDownloads().pill();
        // Started before the first download, so the measured time can't come out shorter than the
        // pill's own wait.
        QElapsedTimer clock;
        clock.start();
        // Answered only once the pill has been seen: a busy machine may
        // take longer than the pill's delay to answer any request.
        canvas.startWebImageDownload(server.url("/held.png"), QPointF(0, 0));
        canvas.startWebImageDownload(server.url("/held.png"), QPointF(0, 0));
        canvas.startWebImageDownload(server.url("/held.png"), QPointF(0, 0));
        QTest::qWait(300);
        // On a busy machine the 300 ms wait may overrun the delay, and then the pill may rightly
        // be showing, so the check is skipped.
        if (clock.elapsed() < WebDownloads::pillDelayMs)
            QVERIFY(pill->isHidden());
        QTRY_VERIFY_WITH_TIMEOUT(pill->isVisible(), TestSupport::deadline(10000));
        // The delay is a coarse timer, which may fire up to 5% early.
        QVERIFY2(clock.elapsed() >= WebDownloads::pillDelayMs * 95 / 100, qPrintable(QString::number(clock.elapsed())));
        // Three downloads of one address count as three; they are not merged.
        QCOMPARE(pill->labelWidget()->text(), QStringLiteral("Downloading 3 images…"));
        // With a minimum of 0 as well, a maximum of 0 makes QProgressBar show a busy indicator
        // instead of a percentage.
        QCOMPARE(pill->progressBar()->maximum(), 0);
        // The pill can appear before the requests reach the server. Releasing only once three are
        // held keeps a late one from missing the release and being held on.
        QTRY_COMPARE_WITH_TIMEOUT(server.heldCount(), 3, TestSupport::deadline(10000));
        server.releaseHeld();
        QTRY_COMPARE_WITH_TIMEOUT(boardItems(canvas).size(), 3, TestSupport::deadline(10000));
        QTRY_VERIFY_WITH_TIMEOUT(pill->isHidden(), TestSupport::deadline(5000));

        // A quick download never shows it.
        canvas.startWebImageDownload(server.url("/p.png"), QPointF(0, 0));
        // The three released pictures are still on the board, so the quick one makes four.
        QTRY_COMPARE_WITH_TIMEOUT(boardItems(canvas).size(), 4, TestSupport::deadline(10000));
        QTest::qWait(WebDownloads::pillDelayMs + 100);
        QVERIFY(pill->isHidden());
    }

    void cancelStopsEverythingQuietly()
    {
        ImageCanvas canvas;
        canvas.resize(600, 400);
        canvas.show();
        canvas.startWebImageDownload(server.url("/held.png"), QPointF(0, 0));
        canvas.startWebImageDownload(server.url("/held.png"), QPointF(0, 0));
        DownloadPill *pill = canvas.webDownloads().pill();
        QTRY_VERIFY_WITH_TIMEOUT(pill->isVisible(), TestSupport::deadline(10000));
        // Both requests must have arrived before the cancel, or there would be no held answers to
        // send afterwards.
        QTRY_COMPARE_WITH_TIMEOUT(server.heldCount(), 2, TestSupport::deadline(10000));
        // click() runs its directly connected slots before it returns, so the pill and the count
        // are checked at once, without waiting.
        pill->cancelButtonWidget()->click();
        QVERIFY(pill->isHidden());
        QCOMPARE(canvas.webDownloads().runningCount(), 0);
        // The answers go out once the downloads are given up; the aborted
        // requests have closed their connections and take nothing in.
        server.releaseHeld();
        // Closed connections show that the server is done with both requests; the pass through the
        // event loop then delivers what is still queued for the canvas before the board is
        // checked.
        QTRY_COMPARE_WITH_TIMEOUT(server.openConnections(), 0, TestSupport::deadline(10000));
        QCoreApplication::processEvents();
        QVERIFY(boardItems(canvas).isEmpty());
        // Giving up by hand is not a failure, so no error hint may appear.
        QVERIFY(hint(canvas).isEmpty());
    }

    void lockedWhenItArrives()
    {
        ImageCanvas canvas;
        QSignalSpy notices(&canvas, &ImageCanvas::undoToastRequested);
        canvas.startWebImageDownload(server.url("/slow.png"), QPointF(0, 0));
        // The lock is toggled before the event loop runs again, so the answer can't be handled
        // ahead of it. The download starts on an unlocked canvas and finishes on a locked one.
        canvas.toggleCanvasLockAction();
        QTRY_COMPARE_WITH_TIMEOUT(canvas.webDownloads().runningCount(), 0, TestSupport::deadline(10000));
        // Counts from before the lock: toggling and the refused arrival together give exactly one
        // notice, and it must be out by the time the download leaves the count.
        QCOMPARE(notices.size(), 1);
        QVERIFY(boardItems(canvas).isEmpty());
    }
};

TAVOLIX_TEST_MAIN(tst_WebDownloads)
#include "tst_webdownloads.moc"
