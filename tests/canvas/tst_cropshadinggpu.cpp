// The GPU view's crop overlay on a real back end: while crop mode runs, the
// cropped bounds outside the drawn rectangle are shaded at half strength, the
// inside stays as it is, the rectangle gets a white frame and the transform
// box is not drawn.
#include "common/deadline.h"
#include "common/testmain.h"

#include "canvas/imagecanvas.h"
#include "canvas/tools/canvastools.h"
#include "canvas/tools/croptool.h"
#include "items/movableimageitem.h"
#include "render/rhiviewport.h"
#include "settings/canvaskeys.h"

#include <QGraphicsScene>
#include <QMouseEvent>

class tst_CropShadingGpu final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { CanvasKeys::registerAll(); }

    void shadesOutsideTheRectangle()
    {
        ImageCanvas canvas;
        canvas.setFrameShape(QFrame::NoFrame);
        canvas.resize(800, 600);
        canvas.show();
        QVERIFY(QTest::qWaitForWindowExposed(&canvas, TestSupport::deadline(5000)));
        canvas.centerOn(0, 0);
        QImage white(300, 200, QImage::Format_RGBA8888);
        white.fill(Qt::white);
        auto *item = new MovableImageItem(white);
        item->setPos(-150, -100);
        canvas.addItemToScene(item);
        item->setSelected(true);
        canvas.updateGizmo();

        canvas.tools().crop().enterCropMode();
        const QRectF rect(-100, -50, 150, 100);
        const auto send = [&canvas](QEvent::Type type, QPointF scene, Qt::MouseButtons buttons) {
            const QPoint pos = canvas.mapFromScene(scene);
            QMouseEvent event(type, QPointF(pos), QPointF(canvas.viewport()->mapToGlobal(pos)), Qt::LeftButton,
                              buttons, Qt::NoModifier);
            QApplication::sendEvent(canvas.viewport(), &event);
        };
        send(QEvent::MouseButtonPress, rect.topLeft(), Qt::LeftButton);
        send(QEvent::MouseMove, rect.bottomRight(), Qt::LeftButton);

        const auto at = [&canvas](const QImage &frame, QPointF scene) {
            const QPoint p = canvas.mapFromScene(scene);
            const qreal dpr = frame.devicePixelRatio();
            return frame.pixelColor(int(p.x() * dpr), int(p.y() * dpr));
        };
        QImage frame;
        QTRY_VERIFY_WITH_TIMEOUT((frame = canvas.rhiViewport()->grab(), at(frame, {-20, 0}) == QColor(Qt::white)),
                                 TestSupport::deadline(5000));
        const QColor shaded = at(frame, {-140, 0});
        QVERIFY2(std::abs(shaded.red() - 128) <= 2 && shaded.red() == shaded.blue(), qPrintable(shaded.name()));
        QCOMPARE(at(frame, {100, 80}), shaded);
        // The frame around the rectangle is white even over the shaded board
        // beside it, where the view has nothing else white to show.
        QCOMPARE(at(frame, {-20, rect.top()}), QColor(Qt::white));
        // Outside the cropped bounds nothing is shaded, and there is no box.
        const QColor board = at(frame, {-250, 0});
        QVERIFY(board != shaded);
        QCOMPARE(at(frame, {-153, 0}), board); // where the box's side bar would be

        send(QEvent::MouseButtonRelease, rect.bottomRight(), Qt::NoButton);
        QCOMPARE(item->tiers().sourceSize, QSize(150, 100));
    }
};

TAVOLIX_TEST_MAIN(tst_CropShadingGpu)
#include "tst_cropshadinggpu.moc"
