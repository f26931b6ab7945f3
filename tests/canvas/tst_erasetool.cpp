// The eraser on the canvas: what a stroke, its undo and a cancelled stroke
// leave in the saved board file.
#include "annotate/drawinghost.h"
#include "annotate/erasecontroller.h"
#include "board/tvxformat.h"
#include "canvas/imagecanvas.h"
#include "canvas/tools/canvastools.h"
#include "canvas/tools/erasetool.h"
#include "common/deadline.h"
#include "common/testmain.h"
#include "common/viewinput.h"
#include "items/movableimageitem.h"

#include <QBuffer>
#include <QGraphicsScene>
#include <QKeyEvent>
#include <QPainter>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QUndoStack>

#include <memory>

namespace {

QImage noise(QSize size, quint32 seed)
{
    QImage image(size, QImage::Format_RGBA8888);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            seed = seed * 1664525u + 1013904223u;
            line[x] = seed | 0xff000000u;
        }
    }
    return image;
}

// A board that takes up each live region as the GPU view does: the blocks
// the region reaches, with a pixel around them, copied out of the working
// image right when it is handed over.
class ViewLikeHost final : public DrawingHost
{
public:
    QGraphicsScene *drawingScene() const override { return const_cast<QGraphicsScene *>(&scene); }
    QTransform drawingViewTransform() const override { return {}; }
    double nextTopZValue() const override { return 0; }
    void addDrawnItem(MovableImageItem *item) override { scene.addItem(item); }
    void removeDrawnItem(MovableImageItem *item) override { scene.removeItem(item); }
    void beginItemLiveEdit(MovableImageItem *, const QImage &) override {}
    void updateItemLiveRegion(MovableImageItem *, const QImage &image, const QRect &rect) override
    {
        constexpr int side = EraseController::blockSide;
        const QRect blocks = QRect(QPoint(rect.left() / side * side, rect.top() / side * side),
                                   QPoint((rect.right() / side + 1) * side - 1, (rect.bottom() / side + 1) * side - 1))
                                 .adjusted(-1, -1, 1, 1)
                                 .intersected(image.rect());
        taken.push_back({blocks, image.copy(blocks)});
    }
    void endItemLiveEdit(MovableImageItem *) override {}
    void reloadItemInRenderer(MovableImageItem *) override {}
    QColor boardBackgroundColor() const override { return Qt::black; }
    QWidget *previewParent() const override { return nullptr; }

    QGraphicsScene scene;
    std::vector<std::pair<QRect, QImage>> taken;
};

// The stamps of a stroke through `points` (pixels of the picture) on a whole
// copy, as the eraser makes them.
QImage erasedAlong(const QImage &original, const std::vector<QPointF> &points, int brush)
{
    QImage expected = original;
    QPainter painter(&expected);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
    painter.setPen(QPen(QBrush(Qt::black), brush, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    for (size_t i = 0; i < points.size(); ++i) {
        if (i == 0)
            painter.drawPoint(points[i]);
        else
            painter.drawLine(points[i - 1], points[i]);
    }
    return expected;
}

// A 16-bit picture as a file would bring it: its bytes are not what an
// 8-bit re-encoding would give.
QByteArray sixteenBitPng()
{
    QImage image(64, 48, QImage::Format_RGBA64);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixelColor(x, y,
                                QColor::fromRgba64(QRgba64::fromRgba64(x * 1000 + 7, y * 1300 + 3, 40000, 65535)));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "png");
    return bytes;
}

QByteArray storedPictureBytes(const QString &path)
{
    QByteArray bytes;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("erase_check"));
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery query(QStringLiteral("SELECT image_data FROM images"), db);
            if (query.next())
                bytes = query.value(0).toByteArray();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("erase_check"));
    return bytes;
}

void escape(ImageCanvas *canvas)
{
    QKeyEvent event(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(canvas, &event);
}

// A shown board holding one selected green picture, centred.
struct GreenBoard
{
    GreenBoard()
        : green(64, 48, QImage::Format_RGBA8888)
    {
        canvas.resize(800, 600);
        canvas.show();
        green.fill(Qt::green);
        picture = new MovableImageItem(green);
        canvas.addItemToScene(picture);
        canvas.centerOn(picture);
        picture->setSelected(true);
    }

    ImageCanvas canvas;
    QImage green;
    MovableImageItem *picture = nullptr;
};

} // namespace

class tst_EraseTool : public QObject
{
    Q_OBJECT

private slots:
    // After a cancelled stroke, and after a stroke and its undo, the board
    // saves the picture's original file bytes; after a stroke, its pixels.
    void savedBytes_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::addColumn<bool>("original");
        QTest::newRow("cancelled") << "cancel" << true;
        QTest::newRow("undone") << "undo" << true;
        QTest::newRow("kept") << "keep" << false;
    }
    void savedBytes()
    {
        QFETCH(QString, ending);
        QFETCH(bool, original);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("erase.tvx"));
        ImageCanvas canvas;
        canvas.resize(800, 600);
        canvas.show();
        QVERIFY(QTest::qWaitForWindowExposed(&canvas, TestSupport::deadline(5000)));
        const QByteArray bytes = sixteenBitPng();
        auto *picture = new MovableImageItem(QImage::fromData(bytes));
        picture->setCachedImageData(bytes, QStringLiteral("png"));
        canvas.addItemToScene(picture);
        canvas.centerOn(picture);
        picture->setSelected(true);
        QVERIFY(TvxFormat::save(path, &canvas, {}, nullptr));
        QCOMPARE(storedPictureBytes(path), bytes);

        canvas.tools().erase().activateMode();
        QCOMPARE(canvas.interactionMode(), int(ImageCanvas::Erase));
        QWidget *vp = canvas.viewport();
        const QPoint centre = canvas.mapFromScene(picture->sceneBoundingRect().center());
        ViewInput::mouse(vp, QEvent::MouseButtonPress, centre, Qt::LeftButton, Qt::LeftButton);
        ViewInput::mouse(vp, QEvent::MouseMove, centre + QPoint(10, 0), Qt::NoButton, Qt::LeftButton);
        if (ending == QLatin1String("cancel")) {
            escape(&canvas);
            QCOMPARE(canvas.interactionMode(), int(ImageCanvas::None));
            QCOMPARE(canvas.undoStack()->count(), 0);
        } else {
            ViewInput::mouse(vp, QEvent::MouseButtonRelease, centre + QPoint(10, 0), Qt::LeftButton, Qt::NoButton);
            QCOMPARE(canvas.undoStack()->count(), 1);
            QCOMPARE(picture->tiers().displayImage.pixelColor(32, 24).alpha(), 0);
            if (ending == QLatin1String("undo"))
                canvas.performUndo();
        }
        QVERIFY(TvxFormat::save(path, &canvas, {}, nullptr));
        const QByteArray stored = storedPictureBytes(path);
        QCOMPARE(stored == bytes, original);
        if (!original)
            QCOMPARE(QImage::fromData(stored).pixelColor(32, 24).alpha(), 0);
    }

    // An undo during a stroke ends the stroke as its own step and takes
    // that back: the earlier stroke stays, and the rest of the press neither
    // erases nor overwrites what the undo restored.
    void undoDuringAStroke()
    {
        GreenBoard board;
        QVERIFY(QTest::qWaitForWindowExposed(&board.canvas, TestSupport::deadline(5000)));
        ImageCanvas &canvas = board.canvas;
        const QImage &green = board.green;
        MovableImageItem *picture = board.picture;
        canvas.tools().erase().activateMode();
        QWidget *vp = canvas.viewport();
        const QPoint centre = canvas.mapFromScene(picture->sceneBoundingRect().center());
        ViewInput::drag(vp, centre, centre + QPoint(10, 0));
        QCOMPARE(canvas.undoStack()->count(), 1);
        const QImage afterFirst = picture->tiers().displayImage;
        QVERIFY(afterFirst != green);
        ViewInput::mouse(vp, QEvent::MouseButtonPress, centre + QPoint(0, 15), Qt::LeftButton, Qt::LeftButton);
        canvas.performUndo();
        ViewInput::mouse(vp, QEvent::MouseMove, centre + QPoint(10, 15), Qt::NoButton, Qt::LeftButton);
        ViewInput::mouse(vp, QEvent::MouseButtonRelease, centre + QPoint(10, 15), Qt::LeftButton, Qt::NoButton);
        QCOMPARE(canvas.undoStack()->index(), 1);
        QCOMPARE(canvas.undoStack()->count(), 2);
        QCOMPARE(picture->tiers().displayImage, afterFirst);
        canvas.performUndo();
        QCOMPARE(picture->tiers().displayImage, green);
    }

    // A stroke slower than the view's refresh hands the view each stretch
    // as it is erased, not only the first dab; faster moves wait for the
    // next refresh. What the stroke leaves is undone exactly.
    void slowStrokeShowsEachStretch()
    {
        GreenBoard board;
        QVERIFY(QTest::qWaitForWindowExposed(&board.canvas, TestSupport::deadline(5000)));
        ImageCanvas &canvas = board.canvas;
        const QImage &green = board.green;
        MovableImageItem *picture = board.picture;
        canvas.tools().erase().activateMode();
        QCOMPARE(canvas.interactionMode(), int(ImageCanvas::Erase));
        EraseController &eraser = canvas.tools().erase().controller();
        qint64 clock = 1000;
        eraser.setClock([&clock] { return clock; });
        QWidget *vp = canvas.viewport();
        const QPoint centre = canvas.mapFromScene(picture->sceneBoundingRect().center());
        ViewInput::mouse(vp, QEvent::MouseButtonPress, centre - QPoint(15, 0), Qt::LeftButton, Qt::LeftButton);
        QCOMPARE(eraser.liveUploadCount(), 1);
        clock += 5;
        ViewInput::mouse(vp, QEvent::MouseMove, centre - QPoint(5, 0), Qt::NoButton, Qt::LeftButton);
        QCOMPARE(eraser.liveUploadCount(), 1);
        clock += EraseController::flushIntervalMs + 1;
        ViewInput::mouse(vp, QEvent::MouseMove, centre + QPoint(15, 0), Qt::NoButton, Qt::LeftButton);
        QCOMPARE(eraser.liveUploadCount(), 2);
        ViewInput::mouse(vp, QEvent::MouseButtonRelease, centre + QPoint(15, 0), Qt::LeftButton, Qt::NoButton);
        QCOMPARE(canvas.undoStack()->count(), 1);
        QCOMPARE(picture->tiers().displayImage.pixelColor(32, 24).alpha(), 0);
        canvas.performUndo();
        QCOMPARE(picture->tiers().displayImage, green);
    }

    // A picture larger than the eraser copies at once: its working copy is
    // filled in blocks as the stroke reaches them and on a worker
    // meanwhile. The stroke erases exactly what the same stamps erase on a
    // whole copy (across the blocks' edges, with a brush wider than a
    // block, on a mirrored picture), undo gives the picture back exactly and
    // redo the erased pixels; Escape in the middle leaves it as it was. The
    // board is used again once the workers are gone.
    void aStrokeOnABigPictureErasesExactly_data()
    {
        QTest::addColumn<double>("zoom");
        QTest::addColumn<int>("brush");
        QTest::addColumn<bool>("mirrored");
        QTest::addColumn<bool>("cancelled");
        QTest::newRow("at 100 %") << 1.0 << 30 << false << false;
        QTest::newRow("zoomed out, a brush wider than a block") << 0.5 << 200 << false << false;
        QTest::newRow("mirrored") << 0.5 << 41 << true << false;
        QTest::newRow("cancelled") << 0.5 << 60 << false << true;
    }
    void aStrokeOnABigPictureErasesExactly()
    {
        QFETCH(double, zoom);
        QFETCH(int, brush);
        QFETCH(bool, mirrored);
        QFETCH(bool, cancelled);
        QImage original(1400, 1000, QImage::Format_RGBA8888);
        quint32 seed = 72;
        for (int y = 0; y < original.height(); ++y) {
            auto *line = reinterpret_cast<quint32 *>(original.scanLine(y));
            for (int x = 0; x < original.width(); ++x) {
                seed = seed * 1664525u + 1013904223u;
                line[x] = seed | 0xff000000u;
            }
        }
        QVERIFY(original.sizeInBytes() > EraseController::copyAtOnceBytes);

        ImageCanvas canvas;
        canvas.setFrameShape(QFrame::NoFrame);
        canvas.resize(800, 600);
        canvas.show();
        QVERIFY(QTest::qWaitForWindowExposed(&canvas, TestSupport::deadline(5000)));
        auto *picture = new MovableImageItem(original);
        picture->flippedH = mirrored;
        canvas.addItemToScene(picture);
        canvas.scale(zoom, zoom);
        canvas.centerOn(picture);
        picture->setSelected(true);
        EraseController &eraser = canvas.tools().erase().controller();
        eraser.setSmoothingEnabled(false);
        eraser.setSizeMode(EraseController::ImagePixels);
        eraser.setBrushSize(brush);
        canvas.tools().erase().activateMode();
        QCOMPARE(canvas.interactionMode(), int(ImageCanvas::Erase));

        // A zigzag over most of the picture, its points well apart on screen.
        QWidget *vp = canvas.viewport();
        const QRect shown = canvas.mapFromScene(picture->sceneBoundingRect()).boundingRect().intersected(vp->rect());
        std::vector<QPoint> points;
        for (int i = 0; i <= 12; ++i) {
            const int x = shown.left() + 20 + (shown.width() - 40) * i / 12;
            const int y = i % 2 ? shown.top() + 25 : shown.bottom() - 25;
            points.push_back(QPoint(x, y));
        }
        const std::vector<QPoint> stroke(points.begin(), points.begin() + (cancelled ? 5 : int(points.size())));
        // The same stamps on a whole copy, as the eraser makes them.
        QImage expected = original;
        {
            QPainter painter(&expected);
            painter.setRenderHint(QPainter::Antialiasing, true);
            painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
            painter.setPen(QPen(QBrush(Qt::black), brush, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            QPointF last;
            for (size_t i = 0; i < stroke.size(); ++i) {
                QPointF local = picture->mapFromScene(canvas.mapToScene(stroke[i]));
                if (mirrored)
                    local.setX(original.width() - local.x());
                if (i == 0)
                    painter.drawPoint(local);
                else
                    painter.drawLine(last, local);
                last = local;
            }
        }

        ViewInput::mouse(vp, QEvent::MouseButtonPress, stroke.front(), Qt::LeftButton, Qt::LeftButton);
        for (size_t i = 1; i < stroke.size(); ++i)
            ViewInput::mouse(vp, QEvent::MouseMove, stroke[i], Qt::NoButton, Qt::LeftButton);
        if (cancelled) {
            escape(&canvas);
            QCOMPARE(canvas.undoStack()->count(), 0);
            QCOMPARE(picture->tiers().displayImage, original);
        } else {
            ViewInput::mouse(vp, QEvent::MouseButtonRelease, stroke.back(), Qt::LeftButton, Qt::NoButton);
            QCOMPARE(canvas.undoStack()->count(), 1);
            QVERIFY(picture->tiers().displayImage == expected);
            canvas.performUndo();
            QVERIFY(picture->tiers().displayImage == original);
            canvas.performRedo();
            QVERIFY(picture->tiers().displayImage == expected);
        }

        // Once the workers are gone, a stroke again: the same stamps, the
        // same pixels.
        QThreadPool::globalInstance()->setExpiryTimeout(1);
        QThreadPool::globalInstance()->waitForDone(TestSupport::deadline(30000));
        QTRY_COMPARE_WITH_TIMEOUT(QThreadPool::globalInstance()->activeThreadCount(), 0, TestSupport::deadline(5000));
        if (!cancelled)
            canvas.performUndo();
        if (canvas.interactionMode() != ImageCanvas::Erase)
            canvas.tools().erase().activateMode();
        const std::vector<QPoint> again(points.begin(), points.begin() + int(stroke.size()));
        ViewInput::mouse(vp, QEvent::MouseButtonPress, again.front(), Qt::LeftButton, Qt::LeftButton);
        for (size_t i = 1; i < again.size(); ++i)
            ViewInput::mouse(vp, QEvent::MouseMove, again[i], Qt::NoButton, Qt::LeftButton);
        ViewInput::mouse(vp, QEvent::MouseButtonRelease, again.back(), Qt::LeftButton, Qt::NoButton);
        if (!cancelled)
            QVERIFY(picture->tiers().displayImage == expected);
        else
            QVERIFY(picture->tiers().displayImage != original);
        QThreadPool::globalInstance()->setExpiryTimeout(30000);
    }

    // Strokes on a picture whose working copy is filled in blocks by workers,
    // ended while the workers still copy: released at once (the release
    // waits for the blocks not copied yet), cancelled, or the eraser gone
    // with the stroke. Each live region handed to the view, and the pixels
    // that land, are exactly what the same stamps make on a whole copy; a
    // cancelled stroke leaves the picture as it was. Many times over, so
    // that stamps also meet blocks a worker is copying right then.
    void strokesEndingWhileTheCopyRuns_data()
    {
        QTest::addColumn<int>("points");
        QTest::addColumn<QString>("ending");
        QTest::newRow("a dab, released") << 1 << "release";
        QTest::newRow("across every block, released") << 14 << "release";
        QTest::newRow("across every block, cancelled") << 14 << "cancel";
        QTest::newRow("across every block, the eraser gone") << 14 << "destroy";
    }
    void strokesEndingWhileTheCopyRuns()
    {
        QFETCH(int, points);
        QFETCH(QString, ending);
        const QImage original = noise(QSize(1700, 1300), 7);
        QVERIFY(original.sizeInBytes() > EraseController::copyAtOnceBytes);
        constexpr int brush = 57;
        std::vector<QPointF> stroke;
        for (int i = 0; i < points; ++i)
            stroke.push_back(QPointF(60 + (1580.0 * i) / std::max(1, points - 1) + 0.25 * i, i % 2 ? 90.5 : 1210.0));
        const QImage expected = erasedAlong(original, stroke, brush);

        // What the view may see after each stamp.
        std::vector<QImage> afterStamp;
        for (size_t i = 1; i <= stroke.size(); ++i)
            afterStamp.push_back(
                erasedAlong(original, std::vector<QPointF>(stroke.begin(), stroke.begin() + i), brush));

        for (int round = 0; round < 20; ++round) {
            ViewLikeHost host;
            auto *picture = new MovableImageItem(original);
            host.scene.addItem(picture);
            auto eraser = std::make_unique<EraseController>();
            eraser->setSmoothingEnabled(false);
            eraser->setSizeMode(EraseController::ImagePixels);
            eraser->setBrushSize(brush);
            // Every move shows its region at once.
            qint64 clock = 0;
            eraser->setClock([&clock] { return clock += EraseController::flushIntervalMs + 1; });
            eraser->activate(&host);
            QVERIFY(eraser->startStroke(picture, stroke.front()));
            for (size_t i = 1; i < stroke.size(); ++i)
                eraser->continueStroke(stroke[i]);
            // Each stamp was shown at once, its blocks filled.
            QCOMPARE(host.taken.size(), stroke.size());
            for (size_t i = 0; i < host.taken.size(); ++i)
                QVERIFY2(host.taken[i].second == afterStamp[i].copy(host.taken[i].first),
                         qPrintable(QStringLiteral("round %1, region %2").arg(round).arg(i)));
            if (ending == QLatin1String("cancel")) {
                eraser->cancelStroke();
                QCOMPARE(picture->tiers().displayImage, original);
            } else if (ending == QLatin1String("destroy")) {
                eraser.reset();
                QCOMPARE(picture->tiers().displayImage, original);
            } else {
                const EraseController::Result result = eraser->finishStroke();
                QCOMPARE(result.item, picture);
                QVERIFY(result.before == original);
                QVERIFY2(result.after == expected, qPrintable(QStringLiteral("round %1").arg(round)));
                QVERIFY(picture->tiers().displayImage == expected);
            }
        }
    }

    void needsOneStillPicture()
    {
        ImageCanvas canvas;
        canvas.tools().erase().activateMode();
        QCOMPARE(canvas.interactionMode(), int(ImageCanvas::None));
    }
};

TAVOLIX_TEST_MAIN(tst_EraseTool)
#include "tst_erasetool.moc"
