// Drag and drop with another process through the X drag-and-drop protocol
// (runs under Xvfb): a picture file dragged in lands on the board, and a
// picture dragged off the board reaches the other program as a file. The
// pointer is driven by xdotool, so both sides see real X events.
#include "common/contentfixtures.h"
#include "common/testmain.h"

#include "canvas/imagecanvas.h"
#include "items/movableimageitem.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGraphicsScene>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace Fixtures;

class tst_DropGpu : public QObject
{
    Q_OBJECT

private:
    // The canvas as a plain top-level window at a fixed place on the screen.
    static void showCanvas(ImageCanvas &canvas)
    {
        canvas.setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
        canvas.setGeometry(400, 100, 600, 400);
        canvas.show();
    }

    // Starts the other program with the given arguments and waits until its
    // window is on screen.
    static bool startPeer(QProcess &peer, const QStringList &arguments, QByteArray &said)
    {
        peer.start(QStringLiteral(TAVOLIX_DRAG_SOURCE), arguments);
        if (!peer.waitForStarted(5000))
            return false;
        QElapsedTimer clock;
        clock.start();
        while (!(said += peer.readAllStandardOutput()).contains("ready")) {
            if (clock.hasExpired(10000) || peer.state() == QProcess::NotRunning)
                return false;
            QTest::qWait(20);
        }
        return true;
    }

    // Presses at `from`, carries the pointer to `to` in steps and lets go.
    static bool carry(QPoint from, QPoint to)
    {
        QStringList steps = {"mousemove",
                             QString::number(from.x()),
                             QString::number(from.y()),
                             "sleep",
                             "0.2",
                             "mousedown",
                             "1",
                             "sleep",
                             "0.3"};
        for (int i = 1; i <= 4; ++i) {
            const QPoint at = from + (to - from) * i / 4;
            steps << "mousemove" << QString::number(at.x()) << QString::number(at.y()) << "sleep"
                  << "0.2";
        }
        steps << "mousemove" << QString::number(to.x() + 5) << QString::number(to.y() + 5) << "sleep"
              << "0.4"
              << "mouseup"
              << "1";
        QProcess pointer;
        pointer.start(QStringLiteral("xdotool"), steps);
        if (!pointer.waitForStarted(5000))
            return false;
        QElapsedTimer clock;
        clock.start();
        while (pointer.state() != QProcess::NotRunning) {
            if (clock.hasExpired(15000))
                return false;
            QTest::qWait(20);
        }
        return pointer.exitStatus() == QProcess::NormalExit && pointer.exitCode() == 0;
    }

private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            QSKIP("xdotool is not installed (scripts/deps.sh installs it)");
        qputenv("TAVOLIX_RHI_API", "null");
    }

    void fileDroppedFromAnotherProcess()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("dropped.png"));
        QVERIFY(solid(24, 16, Qt::magenta).save(path));

        ImageCanvas canvas;
        showCanvas(canvas);
        QVERIFY(QTest::qWaitForWindowExposed(&canvas));

        QProcess source;
        QByteArray said;
        QVERIFY2(startPeer(source, {path, QStringLiteral("20"), QStringLiteral("20")}, said), said.constData());
        QVERIFY(carry(QPoint(60, 60), QPoint(700, 300)));

        QTRY_COMPARE_WITH_TIMEOUT(boardItems(canvas).size(), 1, 10000);
        QCOMPARE(boardItems(canvas).front()->sourcePath, path);
        QCOMPARE(boardItems(canvas).front()->tiers().sourceSize, QSize(24, 16));
        // The source learns that the copy was taken.
        QTRY_VERIFY2_WITH_TIMEOUT((said += source.readAllStandardOutput()).contains("done 1"), said.constData(), 5000);
        source.kill();
        source.waitForFinished(5000);
    }

    // A file manager that offers a move, and prefers it, is answered with a
    // copy: were it told "move", it would delete the user's file.
    void moveOfferedIsTakenAsCopy()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("kept.png"));
        QVERIFY(solid(20, 12, Qt::cyan).save(path));

        ImageCanvas canvas;
        showCanvas(canvas);
        QVERIFY(QTest::qWaitForWindowExposed(&canvas));

        QProcess source;
        QByteArray said;
        QVERIFY2(
            startPeer(source, {path, QStringLiteral("20"), QStringLiteral("20"), QStringLiteral("prefer-move")}, said),
            said.constData());
        QVERIFY(carry(QPoint(60, 60), QPoint(700, 300)));

        QTRY_COMPARE_WITH_TIMEOUT(boardItems(canvas).size(), 1, 10000);
        QTRY_VERIFY2_WITH_TIMEOUT((said += source.readAllStandardOutput()).contains("done "), said.constData(), 5000);
        QVERIFY2(said.contains("done 1"), said.constData());
        source.kill();
        source.waitForFinished(5000);
    }

    // The receiving program reads the data only after the drop has ended on
    // this side, so what it gets shows that the drag still answers then.
    void pictureDraggedOutToAnotherProcess()
    {
        ImageCanvas canvas;
        showCanvas(canvas);
        QVERIFY(QTest::qWaitForWindowExposed(&canvas));
        auto *item = new MovableImageItem(solid(40, 30, Qt::cyan));
        item->exportName = QStringLiteral("carried");
        canvas.addItemToScene(item);
        item->setPos(canvas.mapToScene(canvas.viewport()->rect().center()) - QPointF(20, 15));
        const QPoint onItem = canvas.viewport()->mapToGlobal(canvas.mapFromScene(item->sceneBoundingRect().center()));

        QProcess receiver;
        QByteArray said;
        QVERIFY2(startPeer(receiver, {QStringLiteral("--receive"), QStringLiteral("20"), QStringLiteral("20")}, said),
                 said.constData());
        QVERIFY(carry(onItem, QPoint(60, 60)));

        QTRY_VERIFY2_WITH_TIMEOUT((said += receiver.readAllStandardOutput()).contains("received 1"), said.constData(),
                                  10000);
        const int at = said.indexOf("dropped ") + 8;
        const QString file = QString::fromLocal8Bit(said.mid(at, said.indexOf('\n', at) - at));
        QCOMPARE(QFileInfo(file).fileName(), QStringLiteral("carried.png"));
        const QImage written(file);
        QCOMPARE(written.size(), QSize(40, 30));
        QCOMPARE(written.pixelColor(20, 15), QColor(Qt::cyan));
        // The picture stays on the board.
        QCOMPARE(boardItems(canvas).size(), 1);
        QDir(QFileInfo(file).absolutePath()).removeRecursively();
        receiver.kill();
        receiver.waitForFinished(5000);
    }
};

TAVOLIX_TEST_MAIN(tst_DropGpu)
#include "tst_dropgpu.moc"
