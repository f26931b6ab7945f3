// The GPU view over a table on a real back end: a selected table has its
// outline and transform box around it; while one of its cells is edited
// neither is drawn, and both come back when the edit ends.
#include "common/deadline.h"
#include "common/testmain.h"
#include "common/viewinput.h"

#include "canvas/imagecanvas.h"
#include "canvas/tools/canvastools.h"
#include "canvas/tools/tableedittool.h"
#include "render/rhiviewport.h"
#include "settings/canvaskeys.h"
#include "text/tableitem.h"

#include <QGraphicsScene>

class tst_TableEditGpu final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { CanvasKeys::registerAll(); }

    void editedTableShowsNoSelectionChrome()
    {
        ImageCanvas canvas;
        canvas.setFrameShape(QFrame::NoFrame);
        canvas.resize(800, 600);
        canvas.show();
        QVERIFY(QTest::qWaitForWindowExposed(&canvas, TestSupport::deadline(5000)));
        canvas.centerOn(0, 0);
        auto *table = new TableItem(3, 3);
        table->setPos(-table->boundingRect().center());
        canvas.addItemToScene(table);
        QWidget *viewport = canvas.viewport();

        // Pixels just outside the table, 1 to 14 px beyond the middle of each
        // side, where the outline, the box and its handles are drawn: how
        // many of them differ from the board drawn with nothing selected.
        const QRect bounds = canvas.mapFromScene(table->sceneBoundingRect()).boundingRect();
        std::vector<QPoint> spots;
        const QPoint c = bounds.center();
        for (int d = 1; d <= 14; ++d) {
            spots.insert(spots.end(), {QPoint(bounds.left() - d, c.y()), QPoint(bounds.right() + d, c.y()),
                                       QPoint(c.x(), bounds.top() - d), QPoint(c.x(), bounds.bottom() + d)});
        }
        const auto colours = [&canvas, &spots] {
            const QImage frame = canvas.rhiViewport()->grab();
            const qreal dpr = frame.devicePixelRatio();
            std::vector<QColor> out;
            for (const QPoint p : spots)
                out.push_back(frame.pixelColor(int(p.x() * dpr), int(p.y() * dpr)));
            return out;
        };
        std::vector<QColor> plain;
        QTRY_VERIFY_WITH_TIMEOUT((plain = colours(), plain.front().alpha() == 255), TestSupport::deadline(5000));
        const auto chrome = [&] {
            const std::vector<QColor> now = colours();
            int marked = 0;
            for (size_t i = 0; i < now.size(); ++i)
                marked += now[i] != plain[i];
            return marked;
        };

        const QPoint cell = canvas.mapFromScene(table->mapToScene(table->cellRect(1, 1).center()));
        ViewInput::mouse(viewport, QEvent::MouseButtonPress, cell, Qt::LeftButton, Qt::LeftButton);
        ViewInput::mouse(viewport, QEvent::MouseButtonRelease, cell, Qt::LeftButton, Qt::NoButton);
        QVERIFY(table->isSelected());
        QTRY_VERIFY_WITH_TIMEOUT(chrome() > 8, TestSupport::deadline(5000));

        ViewInput::mouse(viewport, QEvent::MouseButtonDblClick, cell, Qt::LeftButton, Qt::LeftButton);
        ViewInput::mouse(viewport, QEvent::MouseButtonRelease, cell, Qt::LeftButton, Qt::NoButton);
        QCOMPARE(canvas.tools().tableEdit().editingTable(), table);
        QVERIFY(table->isSelected());
        canvas.rhiViewport()->update();
        QTRY_COMPARE_WITH_TIMEOUT(chrome(), 0, TestSupport::deadline(5000));

        // A click beside the table ends the edit; the selection shows again
        // once the table is selected again.
        const QPoint away(30, 30);
        ViewInput::mouse(viewport, QEvent::MouseButtonPress, away, Qt::LeftButton, Qt::LeftButton);
        ViewInput::mouse(viewport, QEvent::MouseButtonRelease, away, Qt::LeftButton, Qt::NoButton);
        QVERIFY(!canvas.tools().tableEdit().editingTable());
        table->setSelected(true);
        canvas.updateGizmo();
        QTRY_VERIFY_WITH_TIMEOUT(chrome() > 8, TestSupport::deadline(5000));
    }

    // A table's raster larger than one frame may upload goes up in bands,
    // one a frame, each into its place: meanwhile every frame shows the
    // table's last raster over its whole grid, never the board behind it,
    // and then the new one.
    void bigRasterGoesUpInBands()
    {
        ImageCanvas canvas;
        canvas.setFrameShape(QFrame::NoFrame);
        const QColor board(255, 0, 255);
        canvas.setCanvasColor(board);
        canvas.resize(800, 600);
        canvas.show();
        QVERIFY(QTest::qWaitForWindowExposed(&canvas));
        RhiViewport *view = canvas.rhiViewport();
        view->setVectorBandBytes(16 * 1024);
        canvas.centerOn(0, 0);
        auto *table = new TableItem(8, 6);
        for (int r = 0; r < table->rowCount(); ++r) {
            for (int c = 0; c < table->columnCount(); ++c)
                table->setCellPlainText(r, c, QStringLiteral("r%1 c%2").arg(r).arg(c));
        }
        table->contentModified();
        table->setPos(-table->boundingRect().center());
        canvas.addItemToScene(table);
        QVERIFY(qint64(table->boundingRect().width()) * qint64(table->boundingRect().height()) * 4 > 16 * 16 * 1024);

        // The grid's pixels on screen, two in from its edges, and those of
        // its first cell.
        const QRect grid = canvas.mapFromScene(table->mapToScene(QRectF(0, 0, table->gridWidth(), table->gridHeight())))
                               .boundingRect()
                               .adjusted(2, 2, -2, -2);
        const QRect firstCell =
            canvas.mapFromScene(table->mapToScene(table->cellRect(0, 0))).boundingRect().adjusted(2, 2, -2, -2);
        const auto boardPixels = [&](const QImage &frame) {
            const qreal dpr = frame.devicePixelRatio();
            int seen = 0;
            for (int y = grid.top(); y <= grid.bottom(); ++y) {
                for (int x = grid.left(); x <= grid.right(); ++x)
                    seen += frame.pixelColor(int(x * dpr), int(y * dpr)) == board ? 1 : 0;
            }
            return seen;
        };
        const auto cellPixels = [&](const QImage &frame) {
            const qreal dpr = frame.devicePixelRatio();
            std::vector<QRgb> out;
            for (int y = firstCell.top(); y <= firstCell.bottom(); ++y) {
                for (int x = firstCell.left(); x <= firstCell.right(); ++x)
                    out.push_back(frame.pixel(int(x * dpr), int(y * dpr)));
            }
            return out;
        };
        // Every frame from here on, and whether it left work for later.
        bool deferred = true;
        int frames = 0;
        int framesShowingTheBoard = 0;
        QImage last;
        connect(view, &RhiViewport::frameRendered, this, [&](bool later) { deferred = later; });
        connect(view, &RhiWidget::frameSubmitted, this, [&] {
            last = view->grab();
            ++frames;
        });
        view->update();
        QTRY_VERIFY_WITH_TIMEOUT(frames > 0 && !deferred && boardPixels(last) == 0, TestSupport::deadline(10000));
        const std::vector<QRgb> before = cellPixels(last);

        table->setCellPlainText(0, 0, QStringLiteral("new"));
        table->contentModified();
        frames = 0;
        deferred = true;
        disconnect(view, &RhiWidget::frameSubmitted, this, nullptr);
        connect(view, &RhiWidget::frameSubmitted, this, [&] {
            last = view->grab();
            ++frames;
            framesShowingTheBoard += boardPixels(last) > 0 ? 1 : 0;
        });
        view->update();
        QTRY_VERIFY_WITH_TIMEOUT(frames > 0 && !deferred, TestSupport::deadline(10000));
        QVERIFY2(frames > 2, qPrintable(QString::number(frames)));
        QCOMPARE(framesShowingTheBoard, 0);
        QVERIFY(cellPixels(last) != before);
    }
};

TAVOLIX_TEST_MAIN(tst_TableEditGpu)
#include "tst_tableeditgpu.moc"
