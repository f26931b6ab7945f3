// Drawing on the canvas as a user does: the keys that enter and leave create
// mode, drags that draw strokes and shapes, and the undo steps they leave.
#include "annotate/annotationitem.h"
#include "annotate/colorpickerpopover.h"
#include "annotate/createtoolbar.h"
#include "annotate/drawcontroller.h"
#include "annotate/drawitem.h"
#include "annotate/shapescontroller.h"
#include "board/tvxcodec.h"
#include "canvas/imagecanvas.h"
#include "canvas/tools/canvastools.h"
#include "canvas/tools/createtool.h"
#include "canvas/tools/drawcursors.h"
#include "common/testmain.h"
#include "common/trywait.h"
#include "common/viewinput.h"
#include "items/movableimageitem.h"
#include "settings/canvaskeys.h"
#include "settings/dragspinbox.h"

#include <QGraphicsScene>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSettings>
#include <QSpinBox>
#include <QToolButton>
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

// The board's stroke, or its shape of that type.
DrawItem *strokeOn(const ImageCanvas *canvas)
{
    for (QGraphicsItem *item : canvas->scene()->items()) {
        if (auto *found = qgraphicsitem_cast<DrawItem *>(item))
            return found;
    }
    return nullptr;
}

AnnotationItem *shapeOn(const ImageCanvas *canvas, AnnotationItem::ShapeType type)
{
    for (QGraphicsItem *item : canvas->scene()->items()) {
        auto *found = qgraphicsitem_cast<AnnotationItem *>(item);
        if (found && found->shapeType() == type)
            return found;
    }
    return nullptr;
}

// A colour chosen in the bar's open picker: full saturation and value at a
// hue, then the picker closed (which keeps the choice).
void pickInOpenPicker(CreateToolBar *bar, double hue)
{
    ColorPickerPopover *picker = bar->openPicker();
    QVERIFY(picker);
    picker->pickHue(hue);
    picker->pickSquare(1.0, 1.0);
    picker->close();
    TRY_VERIFY(!bar->openPicker());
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
        QVERIFY(QTest::qWaitForWindowExposed(canvas, TestSupport::deadline(5000)));
    }
    void cleanup()
    {
        delete canvas;
        canvas = nullptr;
        // The tools keep their style in the settings; each test starts afresh.
        QSettings().clear();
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

    // The Draw tool's style buttons set the style of the next stroke; on a
    // selected stroke they are steps that undo takes back exactly.
    void drawStyleButtons()
    {
        QWidget *vp = canvas->viewport();
        CreateTool &create = canvas->tools().create();
        CreateToolBar *bar = create.bar();
        key(canvas, Qt::Key_D);
        QVERIFY(bar->penStyleButton()->isVisible());
        QCOMPARE(create.drawController().penStyle(), Qt::SolidLine);
        QCOMPARE(create.drawController().capStyle(), Qt::RoundCap);
        bar->penStyleButton()->click();
        bar->capStyleButton()->click();
        QCOMPARE(create.drawController().penStyle(), Qt::DashLine);
        QCOMPARE(create.drawController().capStyle(), Qt::FlatCap);
        ViewInput::drag(vp, QPoint(100, 100), QPoint(300, 180));
        DrawItem *stroke = strokeOn(canvas);
        QVERIFY(stroke);
        QCOMPARE(stroke->penStyle(), Qt::DashLine);
        QCOMPARE(stroke->capStyle(), Qt::FlatCap);
        key(canvas, Qt::Key_Escape);
        QCOMPARE(canvas->undoStack()->count(), 1);

        stroke->setSelected(true);
        QVERIFY(bar->capStyleButton()->isVisible());
        const QJsonObject before = TvxCodec::strokeToJson(stroke);
        bar->capStyleButton()->click();
        bar->penStyleButton()->click();
        QCOMPARE(stroke->capStyle(), Qt::RoundCap);
        QCOMPARE(stroke->penStyle(), Qt::DotLine);
        QCOMPARE(canvas->undoStack()->count(), 3);
        const QJsonObject after = TvxCodec::strokeToJson(stroke);
        canvas->performUndo();
        canvas->performUndo();
        QCOMPARE(TvxCodec::strokeToJson(stroke), before);
        // The bar follows the undo.
        canvas->performRedo();
        canvas->performRedo();
        QCOMPARE(TvxCodec::strokeToJson(stroke), after);
        // Only the selection changed: the tool keeps its own style.
        QCOMPARE(create.drawController().penStyle(), Qt::DashLine);
    }

    // The shape tools' bar sets what the next shape looks like: outline
    // width, corner radius, both colours and channels, and the arrowheads.
    void shapeStyleFromTheBar()
    {
        QWidget *vp = canvas->viewport();
        CreateTool &create = canvas->tools().create();
        CreateToolBar *bar = create.bar();
        const double zoom = canvas->viewTransform().m11();
        key(canvas, Qt::Key_D);
        key(canvas, Qt::Key_3);
        QCOMPARE(bar->shownOptionSet(), int(CreateToolBar::RectangleOptions));
        bar->widthField()->setValue(9);
        bar->cornerField()->setValue(12);
        bar->strokeButton()->click();
        pickInOpenPicker(bar, 0.5);
        bar->fillButton()->click();
        pickInOpenPicker(bar, 0.0);
        bar->strokeToggle()->click();
        const ShapesController &tool = create.shapesController();
        QVERIFY(!tool.strokeEnabled());
        const QColor stroke = tool.strokeColor();
        const QColor fill = tool.fillColor();
        QCOMPARE(stroke.rgb(), QColor(0, 255, 255).rgb());
        QCOMPARE(fill.rgb(), QColor(255, 0, 0).rgb());
        ViewInput::drag(vp, QPoint(100, 100), QPoint(200, 160));
        AnnotationItem *rectangle = shapeOn(canvas, AnnotationItem::Rectangle);
        QVERIFY(rectangle);
        QCOMPARE(rectangle->strokeWidth(), 9 / zoom);
        QCOMPARE(rectangle->cornerRadius(), 12 / zoom);
        QVERIFY(!rectangle->strokeEnabled());
        QCOMPARE(rectangle->strokeColor(), stroke);
        QVERIFY(rectangle->fillEnabled());
        QCOMPARE(rectangle->fillColor(), fill);

        // The channels switch for the ellipse: outline back on, fill off.
        key(canvas, Qt::Key_4);
        bar->strokeToggle()->click();
        bar->fillToggle()->click();
        ViewInput::drag(vp, QPoint(300, 100), QPoint(400, 160));
        AnnotationItem *ellipse = shapeOn(canvas, AnnotationItem::Ellipse);
        QVERIFY(ellipse);
        QVERIFY(ellipse->strokeEnabled());
        QVERIFY(!ellipse->fillEnabled());
        QCOMPARE(ellipse->strokeColor(), stroke);

        // A new arrow gets an end head; the buttons cycle each end.
        key(canvas, Qt::Key_5);
        QCOMPARE(tool.arrowEnd(), AnnotationItem::Filled);
        bar->arrowButtonFor(CreateToolBar::StartEnd)->click();
        bar->arrowButtonFor(CreateToolBar::EndEnd)->click();
        bar->roundnessField()->setValue(40);
        ViewInput::drag(vp, QPoint(100, 300), QPoint(300, 350));
        AnnotationItem *arrow = shapeOn(canvas, AnnotationItem::Arrow);
        QVERIFY(arrow);
        QCOMPARE(arrow->arrowStart(), AnnotationItem::Open);
        QCOMPARE(arrow->arrowEnd(), AnnotationItem::None);
        QCOMPARE(arrow->arrowRoundness(), 0.4);
        QCOMPARE(canvas->undoStack()->count(), 3); // one step per shape, none for the bar
    }

    // Outside create mode the bar edits the selected shapes: each change one
    // step, taken back exactly by undo and given again by redo.
    void barEditsSelectedShapes()
    {
        QWidget *vp = canvas->viewport();
        CreateToolBar *bar = canvas->tools().create().bar();
        key(canvas, Qt::Key_D);
        key(canvas, Qt::Key_3);
        ViewInput::drag(vp, QPoint(100, 100), QPoint(200, 160));
        key(canvas, Qt::Key_5);
        ViewInput::drag(vp, QPoint(100, 300), QPoint(300, 350));
        key(canvas, Qt::Key_Escape);
        QCOMPARE(canvas->interactionMode(), int(ImageCanvas::None));
        AnnotationItem *rectangle = shapeOn(canvas, AnnotationItem::Rectangle);
        AnnotationItem *arrow = shapeOn(canvas, AnnotationItem::Arrow);
        QVERIFY(arrow && rectangle);
        const int shapesDrawn = canvas->undoStack()->count();

        rectangle->setSelected(true);
        QVERIFY(bar->isVisible());
        QCOMPARE(bar->shownOptionSet(), int(CreateToolBar::RectangleOptions));
        const QJsonObject rectangleBefore = TvxCodec::shapeToJson(rectangle);
        bar->widthField()->setValue(bar->widthField()->value() + 4);
        bar->cornerField()->setValue(20);
        bar->fillToggle()->click();
        QVERIFY(!rectangle->fillEnabled());
        QCOMPARE(rectangle->cornerRadius(), 20 / canvas->viewTransform().m11());
        QCOMPARE(canvas->undoStack()->count(), shapesDrawn + 3);
        QCOMPARE(canvas->undoStack()->undoText(), QStringLiteral("Change Fill"));
        const QJsonObject rectangleAfter = TvxCodec::shapeToJson(rectangle);
        for (int i = 0; i < 3; ++i)
            canvas->performUndo();
        QCOMPARE(TvxCodec::shapeToJson(rectangle), rectangleBefore);
        for (int i = 0; i < 3; ++i)
            canvas->performRedo();
        QCOMPARE(TvxCodec::shapeToJson(rectangle), rectangleAfter);

        rectangle->setSelected(false);
        arrow->setSelected(true);
        QCOMPARE(bar->shownOptionSet(), int(CreateToolBar::ArrowOptions));
        const QJsonObject arrowBefore = TvxCodec::shapeToJson(arrow);
        bar->arrowButtonFor(CreateToolBar::StartEnd)->click();
        bar->roundnessField()->setValue(70);
        QCOMPARE(arrow->arrowStart(), AnnotationItem::Open);
        QCOMPARE(arrow->arrowRoundness(), 0.7);
        QCOMPARE(TvxCodec::shapeToJson(rectangle), rectangleAfter); // not selected
        canvas->performUndo();
        canvas->performUndo();
        QCOMPARE(TvxCodec::shapeToJson(arrow), arrowBefore);
    }

    // However fast the pointer went, a stroke ends where the button went up,
    // starts where it went down, and is still smoothed in between.
    void strokeEndsUnderThePointer_data()
    {
        QTest::addColumn<QList<QPoint>>("moves");
        QTest::addColumn<QPoint>("release");
        QTest::newRow("one fast move") << QList<QPoint>{{140, 300}, {500, 300}} << QPoint(500, 300);
        QTest::newRow("released beside the last move") << QList<QPoint>{{150, 320}, {300, 200}} << QPoint(330, 260);
        QList<QPoint> many;
        for (int i = 1; i <= 40; ++i)
            many.append(QPoint(100 + 8 * i, 300 - 4 * i));
        QTest::newRow("many moves") << many << many.last();
        QTest::newRow("last move under 2 px") << QList<QPoint>{{200, 300}, {400, 250}, {401, 251}} << QPoint(401, 251);
    }
    void strokeEndsUnderThePointer()
    {
        QFETCH(QList<QPoint>, moves);
        QFETCH(QPoint, release);
        QWidget *vp = canvas->viewport();
        key(canvas, Qt::Key_D);
        const QPoint press(100, 300);
        ViewInput::mouse(vp, QEvent::MouseButtonPress, press, Qt::LeftButton, Qt::LeftButton);
        for (const QPoint &move : moves)
            ViewInput::mouse(vp, QEvent::MouseMove, move, Qt::NoButton, Qt::LeftButton);
        ViewInput::mouse(vp, QEvent::MouseButtonRelease, release, Qt::LeftButton, Qt::NoButton);
        DrawItem *stroke = strokeOn(canvas);
        QVERIFY(stroke);
        const std::vector<QPointF> &points = stroke->points();
        const QPointF first = stroke->mapToScene(points.front());
        const QPointF last = stroke->mapToScene(points.back());
        const QPointF wanted = canvas->mapToScene(release);
        QVERIFY2(QLineF(last, wanted).length() < 0.01,
                 qPrintable(QStringLiteral("ends at %1,%2").arg(last.x()).arg(last.y())));
        QVERIFY(QLineF(first, canvas->mapToScene(press)).length() < 0.01);
        // Smoothed at the end: twice cut, four points for each drawn one.
        QVERIFY(points.size() >= 12);
        QCOMPARE(points.size() % 4, size_t(0));
        QCOMPARE(canvas->undoStack()->count(), 1);
    }

    // Shift + press continues from the end of the last stroke while that
    // stroke is on the board; once it is undone or deleted, it is a new stroke.
    void shiftPressContinuesOnlyAStrokeOnTheBoard_data()
    {
        QTest::addColumn<int>("gone"); // 0 kept, 1 undone, 2 deleted
        QTest::newRow("kept") << 0;
        QTest::newRow("undone") << 1;
        QTest::newRow("deleted") << 2;
    }
    void shiftPressContinuesOnlyAStrokeOnTheBoard()
    {
        QFETCH(int, gone);
        QWidget *vp = canvas->viewport();
        key(canvas, Qt::Key_D);
        ViewInput::drag(vp, QPoint(100, 100), QPoint(300, 180));
        DrawItem *first = strokeOn(canvas);
        QVERIFY(first);
        if (gone == 1) {
            canvas->performUndo();
        } else if (gone == 2) {
            first->setSelected(true);
            canvas->deleteSelected();
        }
        QCOMPARE(countOf<DrawItem>(canvas), gone == 0 ? 1 : 0);
        QCOMPARE(canvas->interactionMode(), int(ImageCanvas::Create));

        const QPoint click(400, 400);
        ViewInput::mouse(vp, QEvent::MouseButtonPress, click, Qt::LeftButton, Qt::LeftButton, Qt::ShiftModifier);
        ViewInput::mouse(vp, QEvent::MouseButtonRelease, click, Qt::LeftButton, Qt::NoButton, Qt::ShiftModifier);
        DrawItem *second = nullptr;
        for (QGraphicsItem *item : canvas->scene()->items()) {
            auto *stroke = qgraphicsitem_cast<DrawItem *>(item);
            if (stroke && (gone != 0 || stroke != first))
                second = stroke;
        }
        QVERIFY(second);
        if (gone == 0) {
            // A straight line from where the first stroke ended (its release).
            QCOMPARE(second->points().size(), size_t(2));
            QVERIFY(QLineF(second->mapToScene(second->points().front()), canvas->mapToScene(QPoint(300, 180))).length()
                    < 0.01);
        } else {
            QCOMPARE(second->points().size(), size_t(1)); // a dot where it was clicked
        }
        QVERIFY(QLineF(second->mapToScene(second->points().back()), canvas->mapToScene(click)).length() < 0.01);
    }

    // A stroke is hit on its line only: a click beside it in its box, or a
    // band through that empty part, reaches the picture under it.
    void strokeIsHitOnItsLineOnly()
    {
        QImage green(400, 400, QImage::Format_RGBA8888);
        green.fill(Qt::green);
        auto *picture = new MovableImageItem(green);
        picture->setPos(-200, -200);
        canvas->addItemToScene(picture);
        canvas->centerOn(0, 0);
        QWidget *vp = canvas->viewport();
        key(canvas, Qt::Key_D);
        // A diagonal across the picture, from its top-left to its bottom-right area.
        const QPoint from = canvas->mapFromScene(QPointF(-180, -180));
        ViewInput::mouse(vp, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        for (int i = 1; i <= 60; ++i)
            ViewInput::mouse(vp, QEvent::MouseMove, from + QPoint(6 * i, 6 * i), Qt::NoButton, Qt::LeftButton);
        ViewInput::mouse(vp, QEvent::MouseButtonRelease, from + QPoint(360, 360), Qt::LeftButton, Qt::NoButton);
        key(canvas, Qt::Key_Escape);
        DrawItem *stroke = strokeOn(canvas);
        QVERIFY(stroke);
        QVERIFY(stroke->zValue() > picture->zValue());
        canvas->scene()->clearSelection();

        // 100 px beside the line, well inside the stroke's box.
        const QPoint beside = canvas->mapFromScene(QPointF(50, -50));
        QVERIFY(stroke->sceneBoundingRect().contains(canvas->mapToScene(beside)));
        QTest::mouseClick(vp, Qt::LeftButton, {}, beside);
        QCOMPARE(canvas->scene()->selectedItems(), QList<QGraphicsItem *>{picture});
        canvas->scene()->clearSelection();
        QTest::mouseClick(vp, Qt::LeftButton, {}, canvas->mapFromScene(QPointF(0, 0)));
        QCOMPARE(canvas->scene()->selectedItems(), QList<QGraphicsItem *>{stroke});
        canvas->scene()->clearSelection();

        // A band from the empty board into the empty corner of the stroke's
        // box selects the picture only.
        ViewInput::drag(vp, canvas->mapFromScene(QPointF(250, -250)), canvas->mapFromScene(QPointF(100, -100)));
        QCOMPARE(canvas->scene()->selectedItems(), QList<QGraphicsItem *>{picture});
        canvas->scene()->clearSelection();
        // Starting off the picture, a band over the line takes the stroke too.
        ViewInput::drag(vp, canvas->mapFromScene(QPointF(-260, -10)), canvas->mapFromScene(QPointF(10, 10)));
        const QList<QGraphicsItem *> both = canvas->scene()->selectedItems();
        QCOMPARE(both.size(), 2);
        QVERIFY(both.contains(stroke) && both.contains(picture));
    }

    // The wheel over the bar's width field leaves the field and the board
    // under the bar as they are.
    void wheelOverTheBarLeavesTheBoard()
    {
        CreateToolBar *bar = canvas->tools().create().bar();
        key(canvas, Qt::Key_D);
        TRY_VERIFY(bar->isVisible());
        QLineEdit *field = bar->widthField()->findChild<QLineEdit *>();
        QVERIFY(field);
        const int width = bar->widthField()->value();
        const QTransform before = canvas->transform();
        ViewInput::wheel(field, field->rect().center());
        QCOMPARE(bar->widthField()->value(), width);
        QCOMPARE(canvas->transform(), before);
    }

    // The stroke and fill pickers preview on the selected shape and open
    // beside it, not over it.
    void shapePickerLeavesTheShapeInSight()
    {
        QWidget *vp = canvas->viewport();
        CreateToolBar *bar = canvas->tools().create().bar();
        key(canvas, Qt::Key_D);
        key(canvas, Qt::Key_3);
        TRY_VERIFY(bar->isVisible());
        // Right above the stroke button, where a picker opened above the
        // bar would land.
        const int x = bar->strokeButton()->mapTo(vp, QPoint(0, 0)).x();
        ViewInput::drag(vp, QPoint(x - 40, vp->height() - 260), QPoint(x + 60, vp->height() - 140));
        key(canvas, Qt::Key_Escape);
        AnnotationItem *rectangle = shapeOn(canvas, AnnotationItem::Rectangle);
        QVERIFY(rectangle);
        rectangle->setSelected(true);
        TRY_VERIFY(bar->isVisible());
        const QRect shape = canvas->mapFromScene(rectangle->sceneBoundingRect()).boundingRect();
        const QRect shapeOnScreen(vp->mapToGlobal(shape.topLeft()), shape.size());
        for (QToolButton *button : {bar->strokeButton(), bar->fillButton()}) {
            button->click();
            ColorPickerPopover *picker = bar->openPicker();
            QVERIFY(picker);
            QVERIFY2(!picker->frameGeometry().intersects(shapeOnScreen),
                     qPrintable(QStringLiteral("picker %1,%2 %3x%4 over the shape %5,%6 %7x%8")
                                    .arg(picker->x())
                                    .arg(picker->y())
                                    .arg(picker->width())
                                    .arg(picker->height())
                                    .arg(shapeOnScreen.x())
                                    .arg(shapeOnScreen.y())
                                    .arg(shapeOnScreen.width())
                                    .arg(shapeOnScreen.height())));
            picker->close();
            TRY_VERIFY(!bar->openPicker());
        }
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
