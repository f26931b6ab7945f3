// In a real window: a text typed on the board with the text key is in the
// saved board file, and after opening that file in a new board it is drawn
// again where it was.
#include "common/testmain.h"

#include "board/tvxformat.h"
#include "canvas/imagecanvas.h"
#include "canvas/textoverlaywidget.h"
#include "settings/canvaskeys.h"
#include "text/movabletextitem.h"

#include <QGraphicsScene>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlQuery>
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
            QVERIFY(QTest::qWaitForWindowExposed(&canvas));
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
            QTRY_VERIFY(brightPixels(canvas.textOverlay(), where) > 20);
            TvxFormat::SaveError error;
            QVERIFY2(TvxFormat::save(path, &canvas, {}, &error), qPrintable(error.message));
        }

        const QJsonArray texts = storedManifest(path).value(QStringLiteral("texts")).toArray();
        QCOMPARE(texts.size(), qsizetype(1));
        QCOMPARE(texts.first().toObject().value(QStringLiteral("text")).toString(), QStringLiteral("Moodboard 42"));

        ImageCanvas reopened;
        reopened.resize(900, 700);
        reopened.show();
        QVERIFY(QTest::qWaitForWindowExposed(&reopened));
        QVERIFY(TvxFormat::load(path, &reopened, {}, nullptr));
        MovableTextItem *back = onlyText(reopened);
        QVERIFY(back);
        QCOMPARE(back->plainText(), QStringLiteral("Moodboard 42"));
        const QRect again = back->deviceTransform(reopened.viewportTransform()).mapRect(back->boundingRect()).toRect();
        QVERIFY((again.center() - where.center()).manhattanLength() <= 2);
        QTRY_VERIFY(brightPixels(reopened.textOverlay(), again) > 20);
    }
};

TAVOLIX_TEST_MAIN(tst_TextBoardGpu)
#include "tst_textboardgpu.moc"
