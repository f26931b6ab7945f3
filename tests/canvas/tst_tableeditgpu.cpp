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
};

TAVOLIX_TEST_MAIN(tst_TableEditGpu)
#include "tst_tableeditgpu.moc"
