// The canvas's drawing mode: the Draw, Rectangle, Ellipse and Arrow tools and
// the Select tool of the create tool bar. Press, drag and release draw a
// stroke or a shape, each finished one becomes an undo step; switching tools
// commits what is being drawn, leaving the mode (Escape) discards it. Outside
// the mode the same bar edits the style of a selected stroke or shape, each
// change one undo step. Alt picks the draw colour from the board, Alt and a
// right drag resize the brush.
#pragma once

#include "annotate/drawcontroller.h"
#include "annotate/shapescontroller.h"
#include "canvas/tools/canvasdrawinghost.h"
#include "canvas/tools/canvastool.h"
#include "edit/vectoritemcommands.h"

#include <QColor>
#include <QObject>
#include <QPoint>

#include <vector>

class CreateToolBar;
class MovableImageItem;
class QLabel;

class CreateTool final : public QObject, public CanvasTool
{
    Q_OBJECT

public:
    explicit CreateTool(ImageCanvas &canvas);
    ~CreateTool() override;

    // Tools as the bar numbers them: 0 Select, 1 Draw, 2 Rectangle, 3 Ellipse, 4 Arrow.
    void setCreateTool(int tool);
    int createTool() const { return current; }
    void toggleCreateMode();
    void toggleDrawMode();
    // Leaves the mode; what is being drawn is discarded.
    void exitCreateMode();
    void commitActiveStroke();
    void commitActiveShape();
    bool isStrokeActive() const { return strokeActive; }
    bool isShapeActive() const { return shapeActive; }

    void updateCreateBarBinding();
    void repositionCreateChrome();
    // The bracket keys: the bar's width plus `step`; false when the bar is hidden.
    bool stepWidth(int step);
    void setLeftHandedCursor(bool leftHanded);

    // Changes every selected stroke or shape as one undo step.
    void applyStrokeProperty(StrokeProperty property, const QVariant &value);
    void applyShapeProperty(ShapeProperty property, const QVariant &value);
    void beginShapeStylePick(bool stroke);
    void endShapeStylePick(bool stroke, bool commit);

    QList<DrawItem *> selectedDrawItems() const;
    QList<AnnotationItem *> selectedAnnotationItems() const;
    MovableImageItem *firstBindableSelected() const;

    CreateToolBar *bar() const { return toolBar; }
    DrawController &drawController() { return draw; }
    ShapesController &shapesController() { return shapes; }
    bool isAltEyedropperActive() const { return altEyedropperActive; }

    bool mousePress(QMouseEvent *event) override;
    bool mouseMove(QMouseEvent *event) override;
    bool mouseRelease(QMouseEvent *event) override;
    bool keyPress(QKeyEvent *event) override;
    bool keyRelease(QKeyEvent *event) override;
    void forgetItem(const QGraphicsItem *item) override;
    void reset() override;

protected:
    // The viewport's resizes and zooms re-place and re-bind the bar.
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void itemContentChanged();

private:
    struct ShapeStyleBefore
    {
        AnnotationItem *item = nullptr;
        QColor color;
        bool enabled = true;
    };

    bool drawingToolActive() const;
    QPointF drawPoint(const QPointF &scenePos, bool &snapped) const;
    void beginAltEyedropper();
    void endAltEyedropper(bool commit);
    void updateCreateCursor();
    void updateDrawCursor();
    void updateBrushResizeIndicator();
    void connectBar();
    // Bar signals go to the tool's defaults while a drawing tool is active.
    void onWidth(int px);
    void onShapeLive(const std::function<void(AnnotationItem *)> &change, const std::function<void()> &toTool);

    CanvasDrawingHost host;
    DrawController draw;
    ShapesController shapes;
    CreateToolBar *toolBar = nullptr;
    int current = 1;
    double lastBarZoom = 1.0;
    bool strokeActive = false;
    bool shapeActive = false;
    bool brushPreviewCursor = false;
    bool leftHanded = false;
    bool brushResizeActive = false;
    QPoint brushResizePressGlobal;
    QPoint brushResizePressPos; // viewport
    double brushResizeStartWidth = 0.0;
    bool altUsedForBrushResize = false;
    bool altEyedropperActive = false;
    bool altEyedropperPicked = false;
    QLabel *brushIndicator = nullptr;
    std::vector<ShapeStyleBefore> shapeStyleBefore;
};
