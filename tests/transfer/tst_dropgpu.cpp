// A picture file dragged from another process through the X drag-and-drop
// protocol lands on the board (runs under Xvfb).
#include "common/imagefixtures.h"
#include "common/testmain.h"

#include "canvas/imagecanvas.h"
#include "items/movableimageitem.h"

#include <QGraphicsScene>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace Fixtures;

class tst_DropGpu : public QObject
{
    Q_OBJECT

private slots:
    void fileDroppedFromAnotherProcess()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            QSKIP("xdotool is not installed (scripts/deps.sh installs it)");
        qputenv("TAVOLIX_RHI_API", "null");
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("dropped.png"));
        QImage image(24, 16, QImage::Format_RGB32);
        image.fill(Qt::magenta);
        QVERIFY(image.save(path));

        ImageCanvas canvas;
        canvas.setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
        canvas.setGeometry(400, 100, 600, 400);
        canvas.show();
        QVERIFY(QTest::qWaitForWindowExposed(&canvas));

        QProcess source;
        source.start(QStringLiteral(TAVOLIX_DRAG_SOURCE), {path, QStringLiteral("20"), QStringLiteral("20")});
        QVERIFY(source.waitForStarted(5000));
        QByteArray said;
        QTRY_VERIFY2_WITH_TIMEOUT((said += source.readAllStandardOutput()).contains("ready"),
                                  qPrintable(QString::fromLocal8Bit(said + source.readAllStandardError())), 10000);

        // Press on the source, carry the pointer over the board in steps and
        // let go there.
        QProcess pointer;
        pointer.start(QStringLiteral("xdotool"),
                      {"mousemove", "60",        "60",  "sleep",     "0.2",   "mousedown", "1",         "sleep",
                       "0.3",       "mousemove", "150", "100",       "sleep", "0.2",       "mousemove", "400",
                       "200",       "sleep",     "0.2", "mousemove", "650",   "280",       "sleep",     "0.2",
                       "mousemove", "700",       "300", "sleep",     "0.4",   "mouseup",   "1"});
        QVERIFY(pointer.waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(pointer.state() == QProcess::NotRunning, 15000);

        QList<MovableImageItem *> items;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                items.clear();
                for (QGraphicsItem *item : canvas.scene()->items()) {
                    if (auto *board = dynamic_cast<MovableImageItem *>(item))
                        items << board;
                }
                return items.size() == 1;
            }(),
            10000);
        QCOMPARE(items.front()->sourcePath, path);
        QCOMPARE(items.front()->sourceSize, QSize(24, 16));
        source.kill();
        source.waitForFinished(5000);
    }
};

TAVOLIX_TEST_MAIN(tst_DropGpu)
#include "tst_dropgpu.moc"
