// Drawing on the canvas as a user does: the keys that enter and leave create
// mode, drags that draw strokes and shapes, and the undo steps they leave.
#include "annotate/annotationitem.h"
#include "annotate/createtoolbar.h"
#include "annotate/drawitem.h"
#include "canvas/imagecanvas.h"
#include "canvas/tools/canvastools.h"
#include "canvas/tools/createtool.h"
#include "canvas/tools/drawcursors.h"
#include "common/testmain.h"
#include "common/viewinput.h"
#include "items/movableimageitem.h"
#include "settings/canvaskeys.h"

#include <QGraphicsScene>
#include <QKeyEvent>
#include <QUndoStack>

namespace {

void key(ImageCanvas *canvas, int code, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
        QKeyEvent event(type, code, mods, QString());
        QApplication::sendEvent(canvas, &event);
    }
}

template<typename Item>
int countOf(const ImageCanvas *canvas)
{
    int count = 0;
    for (QGraphicsItem *item : canvas->scene()->items())
        count += qgraphicsitem_cast<Item *>(item) != nullptr;
    return count;
}

} // namespace

class tst_CreateTool : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { CanvasKeys::registerAll(); }

    void init()
    {
        canvas = new ImageCanvas;
        canvas->resize(800, 600);
        canvas->show();
        QVERIFY(QTest::qWaitForWindowExposed(canvas));
    }
    void cleanup()
    {
        delete canvas;
        canvas = nullptr;
    }

    void drawAndShapeWithKeys()
    {
        QWidget *vp = canvas->viewport();
        key(canvas, Qt::Key_D);
        QCOMPARE(canvas->interactionMode(), int(ImageCanvas::Create));
        ViewInput::drag(vp, QPoint(100, 100), QPoint(300, 180));
        QCOMPARE(countOf<DrawItem>(canvas), 1);
        key(canvas, Qt::Key_3);
        QCOMPARE(canvas->tools().create().createTool(), 2);
        ViewInput::drag(vp, QPoint(400, 300), QPoint(500, 380));
        QCOMPARE(countOf<AnnotationItem>(canvas), 1);
        // A drag under 4 view pixels makes no shape and no step.
        const int steps = canvas->undoStack()->count();
        ViewInput::drag(vp, QPoint(600, 300), QPoint(602, 302));
        QCOMPARE(countOf<AnnotationItem>(canvas), 1);
        QCOMPARE(canvas->undoStack()->count(), steps);
        key(canvas, Qt::Key_Escape);
        QCOMPARE(canvas->interactionMode(), int(ImageCanvas::None));
        QCOMPARE(canvas->undoStack()->count(), 2);
        canvas->performUndo();
        QCOMPARE(countOf<AnnotationItem>(canvas), 0);
        QCOMPARE(countOf<DrawItem>(canvas), 1);
    }

    // Switching tools commits the stroke being drawn; Escape discards it.
    void switchCommitsEscapeDiscards()
    {
        QWidget *vp = canvas->viewport();
        key(canvas, Qt::Key_D);
        QCOMPARE(canvas->createTool(), 1);
        QVERIFY(!canvas->isStrokeInProgress());
        ViewInput::mouse(vp, QEvent::MouseButtonPress, QPoint(100, 100), Qt::LeftButton, Qt::LeftButton);
        ViewInput::mouse(vp, QEvent::MouseMove, QPoint(150, 120), Qt::NoButton, Qt::LeftButton);
        QVERIFY(canvas->isStrokeInProgress());
        key(canvas, Qt::Key_3);
        QVERIFY(!canvas->isStrokeInProgress());
        QCOMPARE(canvas->createTool(), 2);
        QCOMPARE(countOf<DrawItem>(canvas), 1);
        QCOMPARE(canvas->undoStack()->count(), 1);
        ViewInput::mouse(vp, QEvent::MouseButtonRelease, QPoint(150, 120), Qt::LeftButton, Qt::NoButton);
        key(canvas, Qt::Key_2);
        ViewInput::mouse(vp, QEvent::MouseButtonPress, QPoint(300, 100), Qt::LeftButton, Qt::LeftButton);
        ViewInput::mouse(vp, QEvent::MouseMove, QPoint(350, 120), Qt::NoButton, Qt::LeftButton);
        QVERIFY(canvas->isStrokeInProgress());
        key(canvas, Qt::Key_Escape);
        QVERIFY(!canvas->isStrokeInProgress());
        ViewInput::mouse(vp, QEvent::MouseButtonRelease, QPoint(350, 120), Qt::LeftButton, Qt::NoButton);
        QCOMPARE(countOf<DrawItem>(canvas), 1);
        QCOMPARE(canvas->undoStack()->count(), 1);
        QCOMPARE(canvas->interactionMode(), int(ImageCanvas::None));
    }

    // Outside create mode the bar edits the selected stroke, one step per run.
    void barEditsTheSelection()
    {
        QWidget *vp = canvas->viewport();
        key(canvas, Qt::Key_D);
        ViewInput::drag(vp, QPoint(100, 100), QPoint(300, 180));
        key(canvas, Qt::Key_Escape);
        auto *stroke = qgraphicsitem_cast<DrawItem *>(canvas->scene()->items().value(0));
        QVERIFY(stroke);
        stroke->setSelected(true);
        CreateTool &create = canvas->tools().create();
        QVERIFY(create.bar()->isVisible());
        const double before = stroke->strokeWidth();
        key(canvas, Qt::Key_BracketRight);
        key(canvas, Qt::Key_BracketRight);
        QVERIFY(stroke->strokeWidth() > before);
        QCOMPARE(canvas->undoStack()->count(), 2);
        canvas->performUndo();
        QCOMPARE(stroke->strokeWidth(), before);
        stroke->setSelected(false);
        QVERIFY(!create.bar()->isVisible());
    }

    // Alt held in the Draw tool picks the colour under a click as the draw colour.
    void altPicksTheDrawColour()
    {
        QImage red(200, 200, QImage::Format_RGBA8888);
        red.fill(Qt::red);
        auto *picture = new MovableImageItem(red);
        canvas->addItemToScene(picture);
        canvas->centerOn(picture);
        key(canvas, Qt::Key_D);
        QKeyEvent alt(QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier);
        QApplication::sendEvent(canvas, &alt);
        QVERIFY(canvas->tools().create().isAltEyedropperActive());
        const QPoint at = canvas->mapFromScene(QPointF(100, 100));
        ViewInput::mouse(canvas->viewport(), QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton,
                         Qt::AltModifier);
        ViewInput::mouse(canvas->viewport(), QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton,
                         Qt::AltModifier);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Alt, Qt::NoModifier);
        QApplication::sendEvent(canvas, &release);
        QVERIFY(!canvas->tools().create().isAltEyedropperActive());
        QCOMPARE(canvas->tools().create().drawController().strokeColor(), QColor(Qt::red));
        QCOMPARE(countOf<DrawItem>(canvas), 0); // the click drew nothing
    }

    // Alt + right drag resizes the brush: two screen pixels per pixel of width.
    void altRightDragResizesTheBrush()
    {
        key(canvas, Qt::Key_D);
        CreateTool &create = canvas->tools().create();
        create.drawController().setStrokeWidth(7);
        create.setCreateTool(1);
        QWidget *vp = canvas->viewport();
        ViewInput::mouse(vp, QEvent::MouseButtonPress, QPoint(200, 200), Qt::RightButton, Qt::RightButton,
                         Qt::AltModifier);
        ViewInput::mouse(vp, QEvent::MouseMove, QPoint(220, 200), Qt::NoButton, Qt::RightButton, Qt::AltModifier);
        ViewInput::mouse(vp, QEvent::MouseButtonRelease, QPoint(220, 200), Qt::RightButton, Qt::NoButton,
                         Qt::AltModifier);
        QCOMPARE(create.drawController().strokeWidth(), 17.0);
        QCOMPARE(countOf<DrawItem>(canvas), 0);
        QVERIFY(!create.isAltEyedropperActive());
    }

    void brushPreviewSizes_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("leftHanded");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPoint>("hotSpot");
        QTest::newRow("1 px") << 1 << false << QSize(22, 23) << QPoint(3, 20);
        QTest::newRow("50 px") << 50 << false << QSize(54, 54) << QPoint(27, 27);
        QTest::newRow("1 px left-handed") << 1 << true << QSize(22, 23) << QPoint(18, 20);
    }
    void brushPreviewSizes()
    {
        QFETCH(int, width);
        QFETCH(bool, leftHanded);
        QFETCH(QSize, size);
        QFETCH(QPoint, hotSpot);
        QPoint centre;
        QCOMPARE(DrawCursors::drawPreviewPixmap(width, leftHanded, centre).size(), size);
        QCOMPARE(centre, hotSpot);
    }

private:
    ImageCanvas *canvas = nullptr;
};

TAVOLIX_TEST_MAIN(tst_CreateTool)
#include "tst_createtool.moc"
