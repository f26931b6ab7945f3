// The round-corner and background-removal previews on a real back end: the
// corner arcs appear over the selected picture while a radius is previewed
// and go with it; the removal preview shows the board's colour where a click
// would clear, over the picture mirrored like it, and the click's result
// and its undo show as well.
#include "common/deadline.h"
#include "common/testmain.h"

#include "canvas/imagecanvas.h"
#include "canvas/tools/bgremovetool.h"
#include "canvas/tools/canvastools.h"
#include "items/movableimageitem.h"
#include "render/rhiviewport.h"
#include "settings/canvaskeys.h"

#include <QGraphicsScene>
#include <QMouseEvent>
#include <QPainter>
#include <QUndoStack>

#include <cmath>

class tst_PixelToolsGpu final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { CanvasKeys::registerAll(); }
    void init();
    void cleanup();
    void cornerPreviewDrawsArcs();
    void removalPreviewAndResult();

private:
    QColor at(const QImage &frame, QPointF scene) const
    {
        const QPoint p = canvas->mapFromScene(scene);
        const qreal dpr = frame.devicePixelRatio();
        return frame.pixelColor(int(p.x() * dpr), int(p.y() * dpr));
    }
    void send(QEvent::Type type, QPointF scene, Qt::MouseButton button, Qt::MouseButtons buttons)
    {
        const QPoint pos = canvas->mapFromScene(scene);
        QMouseEvent event(type, QPointF(pos), QPointF(canvas->viewport()->mapToGlobal(pos)), button, buttons,
                          Qt::NoModifier);
        QApplication::sendEvent(canvas->viewport(), &event);
    }

    ImageCanvas *canvas = nullptr;
};

void tst_PixelToolsGpu::init()
{
    canvas = new ImageCanvas;
    canvas->setFrameShape(QFrame::NoFrame);
    canvas->resize(800, 600);
    canvas->show();
    QVERIFY(QTest::qWaitForWindowExposed(canvas, TestSupport::deadline(5000)));
    canvas->centerOn(0, 0);
}

void tst_PixelToolsGpu::cleanup()
{
    delete canvas;
    canvas = nullptr;
}

void tst_PixelToolsGpu::cornerPreviewDrawsArcs()
{
    QImage white(300, 200, QImage::Format_RGBA8888);
    white.fill(Qt::white);
    auto *item = new MovableImageItem(white);
    item->setPos(-150, -100);
    canvas->addItemToScene(item);
    item->setSelected(true);
    canvas->updateGizmo();

    // The arc of the top-left corner, halfway along: 40 units around the
    // corner's centre at 135 degrees.
    const QPointF centre(-150 + 40, -100 + 40);
    const QPointF onArc = centre + QPointF(-40 * std::cos(M_PI / 4), -40 * std::sin(M_PI / 4));
    // The 2-pixel line of a polygonal arc: accent blue within 2 pixels.
    const auto isAccent = [this](const QImage &frame, QPointF scene) {
        const QPoint p = canvas->mapFromScene(scene);
        for (int dy = -2; dy <= 2; ++dy) {
            for (int dx = -2; dx <= 2; ++dx) {
                const QColor c = frame.pixelColor(p + QPoint(dx, dy));
                if (c.blue() > 200 && c.red() < 120)
                    return true;
            }
        }
        return false;
    };
    canvas->setCornerRadiusPreview(40);
    QImage frame;
    QTRY_VERIFY_WITH_TIMEOUT((frame = canvas->rhiViewport()->grab(), isAccent(frame, onArc)),
                             TestSupport::deadline(5000));
    // Inside the picture away from the arcs it stays white.
    QCOMPARE(at(frame, {0, 0}), QColor(Qt::white));
    canvas->setCornerRadiusPreview(0);
    QTRY_VERIFY_WITH_TIMEOUT((frame = canvas->rhiViewport()->grab(), !isAccent(frame, onArc)),
                             TestSupport::deadline(5000));
}

void tst_PixelToolsGpu::removalPreviewAndResult()
{
    // Grey, with a red block at the left end; shown flipped left to right,
    // so the block is at the right on screen.
    QImage image(300, 200, QImage::Format_RGBA8888);
    image.fill(QColor(128, 128, 128));
    QPainter(&image).fillRect(0, 50, 60, 100, QColor(220, 0, 0));
    auto *item = new MovableImageItem(image);
    item->setPos(-150, -100);
    item->flippedH = true;
    canvas->addItemToScene(item);
    item->setSelected(true);
    canvas->updateGizmo();

    QImage frame;
    QTRY_VERIFY_WITH_TIMEOUT((frame = canvas->rhiViewport()->grab(), at(frame, {120, 0}) == QColor(220, 0, 0)),
                             TestSupport::deadline(5000));
    const QColor board = at(frame, {-250, 0});
    QCOMPARE(at(frame, {-100, 0}), QColor(128, 128, 128));

    canvas->tools().bgRemove().activateBgRemove();
    send(QEvent::MouseMove, {-140, -90}, Qt::NoButton, Qt::NoButton);
    QVERIFY(!canvas->bgPreviewEntries().empty());
    QTRY_VERIFY_WITH_TIMEOUT((frame = canvas->rhiViewport()->grab(), at(frame, {-100, 0}) == board),
                             TestSupport::deadline(5000));
    QCOMPARE(at(frame, {120, 0}), QColor(220, 0, 0));

    send(QEvent::MouseButtonPress, {-140, -90}, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, {-140, -90}, Qt::LeftButton, Qt::NoButton);
    QCOMPARE(canvas->undoStack()->count(), 1);
    QTRY_VERIFY_WITH_TIMEOUT((frame = canvas->rhiViewport()->grab(), at(frame, {-100, 0}) == board),
                             TestSupport::deadline(5000));
    QCOMPARE(at(frame, {120, 0}), QColor(220, 0, 0));
    canvas->performUndo();
    QTRY_VERIFY_WITH_TIMEOUT((frame = canvas->rhiViewport()->grab(), at(frame, {-100, 0}) == QColor(128, 128, 128)),
                             TestSupport::deadline(5000));
}

TAVOLIX_TEST_MAIN(tst_PixelToolsGpu)
#include "tst_pixeltoolsgpu.moc"
