// Drag and drop with another process through the X drag-and-drop protocol
// (runs under Xvfb): a picture file dragged in lands on the board, and a
// picture dragged off the board reaches the other program as a file. The
// pointer is driven by xdotool, so both sides see real X events.
#include "common/contentfixtures.h"
#include "common/deadline.h"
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
using TestSupport::deadline;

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
    // window is on screen. It creates `agreed` once the two sides agree on
    // the drop.
    static bool startPeer(QProcess &peer, const QStringList &arguments, const QString &agreed, QByteArray &said)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TAVOLIX_DRAG_MARK"), agreed);
        peer.setProcessEnvironment(environment);
        peer.start(QStringLiteral(TAVOLIX_DRAG_SOURCE), arguments);
        if (!peer.waitForStarted(deadline(5000)))
            return false;
        QElapsedTimer clock;
        clock.start();
        const int limit = deadline(10000);
        while (!(said += peer.readAllStandardOutput()).contains("ready")) {
            if (clock.hasExpired(limit) || peer.state() == QProcess::NotRunning)
                return false;
            QTest::qWait(20);
        }
        return true;
    }

    // Presses at `from`, carries the pointer to `to` in steps and lets go
    // once the file `agreed` says the two sides agree on the drop: the
    // source cancels a drag released before the target's answer reached it.
    static bool carry(QPoint from, QPoint to, const QString &agreed)
    {
        const auto move = [](QPoint at) { return QStringLiteral("mousemove %1 %2").arg(at.x()).arg(at.y()); };
        QStringList steps = {move(from), QStringLiteral("sleep 0.2 mousedown 1 sleep 0.3")};
        for (int i = 1; i <= 4; ++i)
            steps << move(from + (to - from) * i / 4) << QStringLiteral("sleep 0.2");
        steps << move(to + QPoint(5, 5));
        // The button is let go in any case, so a drag that never agreed
        // ends and the test goes on to report it.
        const QString script =
            QStringLiteral("xdotool %1 && { i=0; while [ ! -e '%2' ] && [ $i -lt %3 ]; do sleep 0.05; i=$((i+1)); "
                           "done; xdotool mouseup 1; test -e '%2'; }")
                .arg(steps.join(QLatin1Char(' ')), agreed)
                .arg(deadline(15000) / 50);
        QProcess pointer;
        pointer.start(QStringLiteral("sh"), {QStringLiteral("-c"), script});
        if (!pointer.waitForStarted(deadline(5000)))
            return false;
        QElapsedTimer clock;
        clock.start();
        const int limit = deadline(30000);
        while (pointer.state() != QProcess::NotRunning) {
            if (clock.hasExpired(limit))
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
        QVERIFY(QTest::qWaitForWindowExposed(&canvas, deadline(5000)));

        QProcess source;
        QByteArray said;
        const QString agreed = dir.filePath(QStringLiteral("agreed"));
        QVERIFY2(startPeer(source, {path, QStringLiteral("20"), QStringLiteral("20")}, agreed, said), said.constData());
        QVERIFY(carry(QPoint(60, 60), QPoint(700, 300), agreed));

        QTRY_COMPARE_WITH_TIMEOUT(boardItems(canvas).size(), 1, deadline(10000));
        QCOMPARE(boardItems(canvas).front()->sourcePath, path);
        QCOMPARE(boardItems(canvas).front()->tiers().sourceSize, QSize(24, 16));
        // The source learns that the copy was taken.
        QTRY_VERIFY2_WITH_TIMEOUT((said += source.readAllStandardOutput()).contains("done 1"), said.constData(),
                                  deadline(5000));
        source.kill();
        source.waitForFinished(deadline(5000));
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
        QVERIFY(QTest::qWaitForWindowExposed(&canvas, deadline(5000)));

        QProcess source;
        QByteArray said;
        const QString agreed = dir.filePath(QStringLiteral("agreed"));
        QVERIFY2(startPeer(source, {path, QStringLiteral("20"), QStringLiteral("20"), QStringLiteral("prefer-move")},
                           agreed, said),
                 said.constData());
        QVERIFY(carry(QPoint(60, 60), QPoint(700, 300), agreed));

        QTRY_COMPARE_WITH_TIMEOUT(boardItems(canvas).size(), 1, deadline(10000));
        QTRY_VERIFY2_WITH_TIMEOUT((said += source.readAllStandardOutput()).contains("done "), said.constData(),
                                  deadline(5000));
        QVERIFY2(said.contains("done 1"), said.constData());
        source.kill();
        source.waitForFinished(deadline(5000));
    }

    // The receiving program reads the data only after the drop has ended on
    // this side, so what it gets shows that the drag still answers then.
    void pictureDraggedOutToAnotherProcess()
    {
        ImageCanvas canvas;
        showCanvas(canvas);
        QVERIFY(QTest::qWaitForWindowExposed(&canvas, deadline(5000)));
        auto *item = new MovableImageItem(solid(40, 30, Qt::cyan));
        item->exportName = QStringLiteral("carried");
        canvas.addItemToScene(item);
        item->setPos(canvas.mapToScene(canvas.viewport()->rect().center()) - QPointF(20, 15));
        const QPoint onItem = canvas.viewport()->mapToGlobal(canvas.mapFromScene(item->sceneBoundingRect().center()));

        QProcess receiver;
        QByteArray said;
        QTemporaryDir marks;
        const QString agreed = marks.filePath(QStringLiteral("agreed"));
        QVERIFY2(startPeer(receiver, {QStringLiteral("--receive"), QStringLiteral("20"), QStringLiteral("20")}, agreed,
                           said),
                 said.constData());
        QVERIFY(carry(onItem, QPoint(60, 60), agreed));

        QTRY_VERIFY2_WITH_TIMEOUT((said += receiver.readAllStandardOutput()).contains("received 1"), said.constData(),
                                  deadline(10000));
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
        receiver.waitForFinished(deadline(5000));
    }
};

TAVOLIX_TEST_MAIN(tst_DropGpu)
#include "tst_dropgpu.moc"
