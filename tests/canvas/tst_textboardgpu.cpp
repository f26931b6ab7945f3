// In a real window: a text typed on the board with the text key is in the
// saved board file, and after opening that file in a new board it is drawn
// again where it was.
#include "common/testmain.h"
#include "common/trywait.h"

#include "board/tvxformat.h"
#include "canvas/imagecanvas.h"
#include "canvas/textoverlaywidget.h"
#include "render/rhiviewport.h"
#include "settings/canvaskeys.h"
#include "text/movabletextitem.h"

#include <QGraphicsScene>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStyleOptionGraphicsItem>
#include <QTemporaryDir>

namespace {

MovableTextItem *onlyText(const ImageCanvas &canvas)
{
    MovableTextItem *found = nullptr;
    for (QGraphicsItem *item : canvas.scene()->items()) {
        if (auto *text = dynamic_cast<MovableTextItem *>(item))
            found = text;
    }
    return found;
}

QJsonObject storedManifest(const QString &path)
{
    QJsonObject manifest;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("peek"));
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(QStringLiteral("SELECT data FROM manifest WHERE id = 1")) && query.next())
                manifest = QJsonDocument::fromJson(query.value(0).toString().toUtf8()).object();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("peek"));
    return manifest;
}

// Bright pixels (the white text) inside a rectangle of the overlay.
int brightPixels(QWidget *overlay, const QRect &area)
{
    const QImage shot = overlay->grab().toImage();
    int count = 0;
    const QRect inside = area & shot.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            if (qGray(shot.pixel(x, y)) > 180 && qAlpha(shot.pixel(x, y)) > 128)
                ++count;
        }
    }
    return count;
}

// Pixels the overlay paints (it is transparent elsewhere) inside a rectangle.
int overlayInk(QWidget *overlay, const QRect &area)
{
    const QImage shot = overlay->grab().toImage();
    int count = 0;
    const QRect inside = area & shot.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x)
            count += qAlpha(shot.pixel(x, y)) > 64 ? 1 : 0;
    }
    return count;
}

// Pixels of the GPU view's frame inside a rectangle that differ from the
// empty board (its top-left pixel).
int viewInk(RhiViewport *view, const QRect &area)
{
    const QImage frame = view->grab().convertToFormat(QImage::Format_RGB32);
    const QRgb board = frame.pixel(2, 2);
    int count = 0;
    const QRect inside = area & frame.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QRgb p = frame.pixel(x, y);
            const int diff = std::max({std::abs(qRed(p) - qRed(board)), std::abs(qGreen(p) - qGreen(board)),
                                       std::abs(qBlue(p) - qBlue(board))});
            count += diff > 40 ? 1 : 0;
        }
    }
    return count;
}

} // namespace

class tst_TextBoardGpu final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { CanvasKeys::registerAll(); }

    void typedTextIsSavedAndShownAgain()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("typed.tvx"));
        QRect where;
        {
            ImageCanvas canvas;
            canvas.resize(900, 700);
            canvas.show();
            QVERIFY(QTest::qWaitForWindowExposed(&canvas, TestSupport::deadline(5000)));
            canvas.activateWindow();
            canvas.setFocus();
            QCursor::setPos(canvas.viewport()->mapToGlobal(QPoint(450, 350)));
            QTest::keyClick(&canvas, Qt::Key_T);
            MovableTextItem *text = canvas.editingTextItem();
            QVERIFY(text);
            QTest::keyClicks(&canvas, QStringLiteral("Moodboard 42"));
            QTest::keyClick(&canvas, Qt::Key_Escape);
            QVERIFY(!canvas.editingTextItem());
            QCOMPARE(text->plainText(), QStringLiteral("Moodboard 42"));
            where = text->deviceTransform(canvas.viewportTransform()).mapRect(text->boundingRect()).toRect();
            TRY_VERIFY(brightPixels(canvas.textOverlay(), where) > 20);
            TvxFormat::SaveError error;
            QVERIFY2(TvxFormat::save(path, &canvas, {}, &error), qPrintable(error.message));
        }

        const QJsonArray texts = storedManifest(path).value(QStringLiteral("texts")).toArray();
        QCOMPARE(texts.size(), qsizetype(1));
        QCOMPARE(texts.first().toObject().value(QStringLiteral("text")).toString(), QStringLiteral("Moodboard 42"));

        ImageCanvas reopened;
        reopened.resize(900, 700);
        reopened.show();
        QVERIFY(QTest::qWaitForWindowExposed(&reopened, TestSupport::deadline(5000)));
        QVERIFY(TvxFormat::load(path, &reopened, {}, nullptr));
        MovableTextItem *back = onlyText(reopened);
        QVERIFY(back);
        QCOMPARE(back->plainText(), QStringLiteral("Moodboard 42"));
        const QRect again = back->deviceTransform(reopened.viewportTransform()).mapRect(back->boundingRect()).toRect();
        QVERIFY((again.center() - where.center()).manhattanLength() <= 2);
        TRY_VERIFY(brightPixels(reopened.textOverlay(), again) > 20);
    }

    // Zoomed far out the view draws a text from its texture and the overlay
    // leaves it alone, down and back up until the view takes it back; the
    // text being edited is the overlay's at every zoom.
    void farOutTextIsDrawnOnce()
    {
        ImageCanvas canvas;
        canvas.resize(900, 700);
        canvas.show();
        QVERIFY(QTest::qWaitForWindowExposed(&canvas, TestSupport::deadline(5000)));
        RhiViewport *view = canvas.rhiViewport();
        QVERIFY(view);
        MovableTextItem *text = canvas.addTextItem(QStringLiteral("MMMMMMMMMMMM"), QPointF(0, 0));
        canvas.scene()->clearSelection();
        // The text's level of detail on screen: the zoom times its own.
        const double own = QStyleOptionGraphicsItem::levelOfDetailFromTransform(text->sceneTransform());
        const auto showAt = [&](double detail) {
            const double zoom = detail / own / view->devicePixelRatioF();
            canvas.setTransform(QTransform::fromScale(zoom, zoom));
            canvas.centerOn(text->sceneBoundingRect().center());
            canvas.renderNow();
        };
        // Inside the text's box, clear of any outline drawn around it.
        const auto area = [&] {
            return text->deviceTransform(canvas.viewportTransform())
                .mapRect(text->boundingRect())
                .toAlignedRect()
                .adjusted(3, 3, -3, -3);
        };
        QWidget *overlay = canvas.textOverlay();

        showAt(0.4);
        QTRY_VERIFY_WITH_TIMEOUT(view->drawsTextAsTexture(text), TestSupport::deadline(5000));
        QTRY_VERIFY_WITH_TIMEOUT(viewInk(view, area()) > 10, TestSupport::deadline(5000));
        QCOMPARE(overlayInk(overlay, area()), 0);

        // On the way back up the view keeps the texture a little longer.
        showAt(0.6);
        QTest::qWait(100);
        QVERIFY(view->drawsTextAsTexture(text));
        QCOMPARE(overlayInk(overlay, area()), 0);

        showAt(0.8);
        QTRY_VERIFY_WITH_TIMEOUT(!view->drawsTextAsTexture(text), TestSupport::deadline(5000));
        QTRY_VERIFY_WITH_TIMEOUT(overlayInk(overlay, area()) > 10, TestSupport::deadline(5000));
        QCOMPARE(viewInk(view, area()), 0);

        // Editing far out: the overlay draws the text, the view does not.
        showAt(0.4);
        QTRY_VERIFY_WITH_TIMEOUT(view->drawsTextAsTexture(text), TestSupport::deadline(5000));
        canvas.startEditingText(text, false, QPointF());
        QVERIFY(canvas.isEditingTextItem(text));
        view->update();
        QTRY_VERIFY_WITH_TIMEOUT(!view->drawsTextAsTexture(text), TestSupport::deadline(5000));
        QTRY_COMPARE_WITH_TIMEOUT(viewInk(view, area()), 0, TestSupport::deadline(5000));
        QVERIFY(overlayInk(overlay, area()) > 10);
    }
};

TAVOLIX_TEST_MAIN(tst_TextBoardGpu)
#include "tst_textboardgpu.moc"
