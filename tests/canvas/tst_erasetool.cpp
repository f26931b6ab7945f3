// The eraser on the canvas: what a stroke, its undo and a cancelled stroke
// leave in the saved board file.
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
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUndoStack>

namespace {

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

    void needsOneStillPicture()
    {
        ImageCanvas canvas;
        canvas.tools().erase().activateMode();
        QCOMPARE(canvas.interactionMode(), int(ImageCanvas::None));
    }
};

TAVOLIX_TEST_MAIN(tst_EraseTool)
#include "tst_erasetool.moc"
