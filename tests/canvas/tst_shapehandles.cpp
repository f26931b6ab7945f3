// The handles of a single selected shape: dragging them reshapes the shape as
// one undo step, and Escape puts it back.
#include "annotate/annotationitem.h"
#include "canvas/imagecanvas.h"
#include "common/deadline.h"
#include "common/testmain.h"
#include "common/viewinput.h"
#include "edit/transformgizmo.h"

#include <QGraphicsScene>
#include <QKeyEvent>
#include <QUndoStack>

#include <cmath>

// Drives the on-canvas handles with synthetic mouse input and checks what ends up in the shape,
// the interaction mode and the undo stack. A test adds one shape, sets its geometry and only then
// selects it, because selecting also refreshes the gizmo the handle positions are read from. Those
// positions are in scene coordinates, so they are mapped to viewport pixels before the mouse is
// sent there. The canvas is new for each test, so undo counts start at zero.
class tst_ShapeHandles : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        canvas = new ImageCanvas;
        canvas->resize(800, 600);
        canvas->show();
        QVERIFY(QTest::qWaitForWindowExposed(canvas, TestSupport::deadline(5000)));
        // The shapes start at the scene origin and reach at most 200 units from it, so centring
        // there keeps their handles inside the 800 × 600 view.
        canvas->centerOn(0, 0);
    }
    void cleanup()
    {
        delete canvas;
        canvas = nullptr;
    }

    void resizeRectangleByCorner()
    {
        AnnotationItem *shape = add(AnnotationItem::Rectangle);
        shape->setLocalRect(QRectF(0, 0, 100, 60));
        select(shape);
        QPointF tl, tr, bl, br;
        canvas->gizmo().sceneCorners(tl, tr, bl, br);
        const QPoint from = canvas->mapFromScene(br);
        ViewInput::drag(canvas->viewport(), from, from + QPoint(40, 20));
        // One view pixel is one scene unit here: 100 + 40 by 60 + 20 gives 140 × 80. The size goes
        // into the local rectangle, and the item's scale stays at 1.
        QCOMPARE(shape->localRect().size(), QSizeF(140, 80));
        QCOMPARE(shape->scale(), 1.0);
        QCOMPARE(canvas->interactionMode(), int(ImageCanvas::None));
        QCOMPARE(canvas->undoStack()->count(), 1);
        canvas->performUndo();
        QCOMPARE(shape->localRect(), QRectF(0, 0, 100, 60));
    }

    void escapeRestores()
    {
        AnnotationItem *shape = add(AnnotationItem::Ellipse);
        shape->setLocalRect(QRectF(0, 0, 100, 60));
        select(shape);
        QPointF tl, tr, bl, br;
        canvas->gizmo().sceneCorners(tl, tr, bl, br);
        const QPoint from = canvas->mapFromScene(br);
        QWidget *vp = canvas->viewport();
        // Press and move are sent without a release, so the drag is still under way when Escape
        // arrives.
        ViewInput::mouse(vp, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        ViewInput::mouse(vp, QEvent::MouseMove, from + QPoint(30, 30), Qt::NoButton, Qt::LeftButton);
        QCOMPARE(canvas->interactionMode(), int(ImageCanvas::ShapeResize));
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(canvas, &escape);
        QCOMPARE(shape->localRect(), QRectF(0, 0, 100, 60));
        QCOMPARE(canvas->interactionMode(), int(ImageCanvas::None));
        // The button comes up after the cancel, and this late release must not record a step.
        ViewInput::mouse(vp, QEvent::MouseButtonRelease, from + QPoint(30, 30), Qt::LeftButton, Qt::NoButton);
        QCOMPARE(canvas->undoStack()->count(), 0);
    }

    void lineEndSnapsWithShift()
    {
        AnnotationItem *arrow = add(AnnotationItem::Arrow);
        arrow->setEndpoints(QPointF(0, 0), QPointF(100, 0));
        arrow->setArrowEnd(AnnotationItem::Filled);
        select(arrow);
        QVERIFY(canvas->gizmo().lineMode);
        const QPoint from = canvas->mapFromScene(canvas->gizmo().lineEnd);
        // The end moves from (100, 0) to (90, 95), about 46.5° from the start point; Shift snaps
        // that to 45°, where x equals y.
        ViewInput::drag(canvas->viewport(), from, from + QPoint(-10, 95), Qt::ShiftModifier);
        const QPointF end = arrow->endPoint();
        QVERIFY2(std::abs(end.x() - end.y()) < 1e-6, qPrintable(QStringLiteral("%1 %2").arg(end.x()).arg(end.y())));
        QCOMPARE(canvas->undoStack()->count(), 1);
    }

    void roundnessFollowsTheDrag()
    {
        AnnotationItem *arrow = add(AnnotationItem::Arrow);
        arrow->setStrokeWidth(6);
        arrow->setEndpoints(QPointF(0, 0), QPointF(200, 0));
        arrow->setArrowEnd(AnnotationItem::Filled);
        select(arrow);
        QVERIFY(canvas->gizmo().hasRoundnessHandle);
        const QPoint from = canvas->mapFromScene(canvas->gizmo().roundnessHandle);
        ViewInput::drag(canvas->viewport(), from, from + QPoint(40, 0));
        // From 0, 40 pixels towards the tip give 0.5 at this stroke width.
        QCOMPARE(arrow->arrowRoundness(), 0.5);
        canvas->performUndo();
        QCOMPARE(arrow->arrowRoundness(), 0.0);
    }

private:
    AnnotationItem *add(AnnotationItem::ShapeType type)
    {
        auto *shape = new AnnotationItem(type);
        // Adding this way records no undo step, so the counts in the tests cover the drag alone.
        canvas->addItemToScene(shape);
        return shape;
    }
    void select(AnnotationItem *shape)
    {
        shape->setSelected(true);
        canvas->updateGizmo();
        QVERIFY(canvas->gizmo().valid);
    }

    ImageCanvas *canvas = nullptr;
};

TAVOLIX_TEST_MAIN(tst_ShapeHandles)
#include "tst_shapehandles.moc"
