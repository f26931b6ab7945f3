#include "common/imagefixtures.h"
#include "common/testmain.h"

#include "canvas/canvasdrops.h"
#include "canvas/imagecanvas.h"
#include "canvas/viewchrome.h"
#include "items/movableimageitem.h"
#include "transfer/mimeimage.h"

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

QList<MovableImageItem *> boardItems(const ImageCanvas &canvas)
{
    QList<MovableImageItem *> out;
    for (QGraphicsItem *item : canvas.scene()->items()) {
        if (auto *board = dynamic_cast<MovableImageItem *>(item))
            out << board;
    }
    return out;
}

QImage solid(int w, int h, QColor colour)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// Delivers a drop at the viewport point and reports whether it was taken.
bool dropOn(ImageCanvas &canvas, QMimeData *mime, QPoint at = QPoint(100, 80))
{
    // Drag events reach only widgets on screen, and a drop only one that
    // took the drag when it entered.
    canvas.show();
    QDragEnterEvent enter(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(canvas.viewport(), &enter);
    QDropEvent event(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    event.setAccepted(false);
    QCoreApplication::sendEvent(canvas.viewport(), &event);
    return event.isAccepted();
}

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

    QString write(const QString &name, const QByteArray &bytes)
    {
        const QString path = dir.filePath(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(bytes);
        return path;
    }

private slots:
    // Which road a drop takes: copied items first, then web content, board
    // files, other files and raw picture data.
    void routing_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("items");
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("boardOpened");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("png data") << "png" << 1 << "(web image)" << false << true;
        QTest::newRow("png data with page address")
            << "png+address" << 1 << "https://example.org/p.png" << false << true;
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
        const QString a = write(QStringLiteral("route/a.png"), encoded(solid(8, 6, Qt::red), "png"));
        const QString b = write(QStringLiteral("route/B.PNG"), encoded(solid(6, 6, Qt::green), "png"));
        const QString tvx = write(QStringLiteral("route/board.TVX"), "not opened here");

        QMimeData mime;
        if (kind.startsWith(QLatin1String("png")))
            mime.setData(QStringLiteral("image/png"), encoded(solid(5, 5, Qt::blue), "png"));
        if (kind == QLatin1String("png+address"))
            mime.setText(QStringLiteral("https://example.org/p.png"));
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
        QTest::qWait(20);
        QTRY_COMPARE(boardItems(canvas).size(), items);
        QCOMPARE(board.size(), boardOpened ? 1 : 0);
        if (boardOpened)
            QCOMPARE(board.front().front().toString(), tvx);
        if (!source.isEmpty())
            QCOMPARE(boardItems(canvas).front()->sourcePath, source);
        if (items == 1) {
            const MovableImageItem *item = boardItems(canvas).front();
            QCOMPARE(item->sceneBoundingRect().center(), canvas.mapToScene(QPoint(100, 80)));
            QVERIFY(item->isSelected());
            QCOMPARE(canvas.undoStack()->count(), 1);
        }
    }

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

    void lockedCanvasRefusesWithOneNotice()
    {
        ImageCanvas canvas;
        canvas.resize(400, 300);
        canvas.toggleCanvasLockAction();
        QVERIFY(canvas.isReadOnly());
        QSignalSpy notices(&canvas, &ImageCanvas::undoToastRequested);
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(write(QStringLiteral("locked.png"), encoded(solid(4, 4, Qt::red), "png")))});
        QVERIFY(!enterOn(canvas, &mime));
        QCOMPARE(notices.size(), 0);
        // A drop that gets through all the same (the lock came while the
        // drag hovered) is refused with the notice.
        QDropEvent event(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        event.setAccepted(false);
        canvas.drops().drop(&event);
        QVERIFY(!event.isAccepted());
        QCOMPARE(notices.size(), 1);
        QTest::qWait(20);
        QVERIFY(boardItems(canvas).isEmpty());
    }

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
        bool queuedWhileRunning = false;
        // Runs inside the first import, which lets events through per file.
        QTimer::singleShot(0, &canvas, [&] {
            canvas.runDroppedImport(second, QPointF(5000, 5000));
            queuedWhileRunning = canvas.drops().isImportRunning() && canvas.drops().queuedImports() == 1;
        });
        canvas.runDroppedImport(first, QPointF(0, 0));
        QVERIFY(queuedWhileRunning);
        QCOMPARE(boardItems(canvas).size(), 2);
        QTRY_COMPARE(boardItems(canvas).size(), 3);
        QVERIFY(!canvas.drops().isImportRunning());
        for (MovableImageItem *item : boardItems(canvas)) {
            if (item->sourcePath.endsWith(QLatin1String("3.png")))
                QCOMPARE(item->sceneBoundingRect().center(), QPointF(5000, 5000));
        }
    }

    void formatsAreDumpedForDiagnosis()
    {
        QTemporaryDir dumpRoot;
        const QString folder = dumpRoot.filePath(QStringLiteral("new/dump"));
        qputenv("TAVOLIX_DRAGIN_DUMP", folder.toLocal8Bit());
        ImageCanvas canvas;
        QMimeData mime;
        mime.setData(QStringLiteral("text/uri-list"), "file:///nonexistent/x.png\r\n");
        mime.setData(QStringLiteral("application/x-qt-image"), "ignored");
        mime.setData(QStringLiteral("text/html"), "<b>x</b>");
        dropOn(canvas, &mime);
        qunsetenv("TAVOLIX_DRAGIN_DUMP");
        QStringList files = QDir(folder).entryList(QDir::Files, QDir::Name);
        QCOMPARE(files, QStringList({"00_text_uri-list.bin", "01_text_html.bin"}));
        QFile html(QDir(folder).filePath(files[1]));
        QVERIFY(html.open(QIODevice::ReadOnly));
        QCOMPARE(html.readAll(), QByteArray("<b>x</b>"));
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
        mime.setData(format, pngHeaderOnly(250000, 250000));
        mime.setImageData(solid(2, 2, Qt::red));
        QVERIFY(dropOn(canvas, &mime));
        QTest::qWait(20);
        QVERIFY(boardItems(canvas).isEmpty());
        QCOMPARE(canvas.chrome().toolHintLabel()->text(),
                 QStringLiteral("The image is too large - please reduce the size and try again"));
    }
};

TAVOLIX_TEST_MAIN(tst_CanvasDrops)
#include "tst_canvasdrops.moc"
