/*
 * Turns mouse and key events in create mode into strokes, shapes, colour picks and brush resizes,
 * and routes the tool bar's signals. A press starts a gesture in the draw or the shapes
 * controller, moves extend it, and the release has the controller finish the item, which is then
 * pushed as an undo command. The flags strokeActive, shapeActive, brushResizeActive and
 * altEyedropperActive say which gesture is running, and the handlers test them in a fixed order.
 * With Select as the current tool, mouse events go on to the select tool. Bar changes set the
 * defaults of the drawing tool while one is active and otherwise edit the selected items.
 */
#include "canvas/tools/createtool.h"

#include "annotate/annotationitem.h"
#include "annotate/createtoolbar.h"
#include "annotate/drawitem.h"
#include "annotate/eyedroppercontroller.h"
#include "canvas/canvaskeyhandler.h"
#include "canvas/imagecanvas.h"
#include "canvas/pointerwarp.h"
#include "canvas/tools/canvastools.h"
#include "canvas/tools/drawcursors.h"
#include "canvas/tools/eyedroppertool.h"
#include "canvas/tools/selecttool.h"
#include "edit/selectionorder.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGraphicsScene>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QTimer>
#include <QUndoStack>

#include <algorithm>
#include <cmath>

namespace {

bool isShapeTool(int tool)
{
    return tool == CreateToolBar::Rectangle || tool == CreateToolBar::Ellipse || tool == CreateToolBar::Arrow;
}

} // namespace

// The bar is a child of the viewport and so lies over the board. Its signals are connected before
// the scene, the undo stack and the lock are watched for rebinding.
CreateTool::CreateTool(ImageCanvas &canvas)
    : CanvasTool(canvas)
    , host(canvas)
{
    leftHanded = canvas.canvasSettings().leftHanded;
    toolBar = new CreateToolBar(canvas.viewport());
    toolBar->setLabelsVisible(canvas.canvasSettings().toolLabelsVisible);
    toolBar->drawPreviewLive = [this] {
        return this->canvas().interactionMode() == ImageCanvas::Create && current == CreateToolBar::Draw
            && !strokeActive;
    };
    // A palette edit is part of the board but not of its history.
    toolBar->paletteEdited = [this] { this->canvas().undoStack()->resetClean(); };
    connectBar();
    // The bar follows the selection and every undo or redo of a style change.
    connect(canvas.scene(), &QGraphicsScene::selectionChanged, this, &CreateTool::updateCreateBarBinding);
    // The index also moves on a push, so each recorded change makes the bar read the selected item
    // again.
    connect(canvas.undoStack(), &QUndoStack::indexChanged, this, &CreateTool::updateCreateBarBinding);
    connect(&canvas, &ImageCanvas::canvasLockToggled, this, &CreateTool::updateCreateBarBinding);
    canvas.viewport()->installEventFilter(this);
}

// Only watches the viewport: the base call returns false, so the event still reaches the view.
bool CreateTool::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Resize || event->type() == QEvent::Wheel) {
        // After the view has handled it (a zoom changes the widths shown).
        QTimer::singleShot(0, this, &CreateTool::repositionCreateChrome);
    }
    return QObject::eventFilter(watched, event);
}

// Nothing to delete by hand: the bar and the brush indicator have Qt parents, the viewport and the
// canvas.
CreateTool::~CreateTool() = default;

// Each handler chooses its target when the signal arrives, not when it is connected, so a change
// of tool or selection needs no reconnecting.
void CreateTool::connectBar()
{
    connect(toolBar, &CreateToolBar::toolChanged, this, [this](int tool) { setCreateTool(tool); });
    connect(toolBar, &CreateToolBar::shapeTypeChanged, this,
            [this](int type) { shapes.setShapeType(AnnotationItem::shapeTypeFromInt(type)); });
    connect(toolBar, &CreateToolBar::strokeWidthChanged, this, &CreateTool::onWidth);
    connect(toolBar, &CreateToolBar::colorChanged, this, [this](const QColor &color) {
        if (drawingToolActive())
            draw.setStrokeColor(color);
        else
            applyStrokeProperty(StrokeProperty::StrokeColor, color);
    });
    // The four outline and fill signals change selected shapes at once and push no undo step
    // themselves. A pick is recorded as a whole by beginShapeStylePick() and endShapeStylePick().
    connect(toolBar, &CreateToolBar::strokeColorChanged, this, [this](const QColor &color) {
        onShapeLive([color](AnnotationItem *shape) { shape->setStrokeColor(color); },
                    [this, color] { shapes.setStrokeColor(color); });
    });
    connect(toolBar, &CreateToolBar::strokeEnabledChanged, this, [this](bool on) {
        onShapeLive([on](AnnotationItem *shape) { shape->setStrokeEnabled(on); },
                    [this, on] { shapes.setStrokeEnabled(on); });
    });
    connect(toolBar, &CreateToolBar::fillColorChanged, this, [this](const QColor &color) {
        onShapeLive([color](AnnotationItem *shape) { shape->setFillColor(color); },
                    [this, color] { shapes.setFillColor(color); });
    });
    connect(toolBar, &CreateToolBar::fillEnabledChanged, this, [this](bool on) {
        onShapeLive([on](AnnotationItem *shape) { shape->setFillEnabled(on); },
                    [this, on] { shapes.setFillEnabled(on); });
    });
    connect(toolBar, &CreateToolBar::channelPickStarted, this,
            [this](bool stroke) { canvas().beginShapeStylePick(stroke); });
    connect(toolBar, &CreateToolBar::channelPickFinished, this,
            [this](bool stroke, bool commit) { canvas().endShapeStylePick(stroke, commit); });
    connect(toolBar, &CreateToolBar::penStyleChanged, this, [this](Qt::PenStyle style) {
        if (drawingToolActive())
            draw.setPenStyle(style);
        else
            applyStrokeProperty(StrokeProperty::LineStyle, int(style));
    });
    connect(toolBar, &CreateToolBar::capStyleChanged, this, [this](Qt::PenCapStyle cap) {
        if (drawingToolActive())
            draw.setCapStyle(cap);
        else
            applyStrokeProperty(StrokeProperty::CapStyle, int(cap));
    });
    connect(toolBar, &CreateToolBar::cornerRadiusChanged, this, [this](int radius) {
        // The radius on the bar is in view pixels, while an item keeps scene units. With the bar
        // bound at zoom 2, a radius of 12 is stored as 6. The lower bound keeps the division away
        // from zero. The shape tool's default takes the pixel value as it is.
        if (drawingToolActive())
            shapes.setCornerRadius(radius);
        else
            applyShapeProperty(ShapeProperty::CornerRadius, radius / std::max(1e-4, lastBarZoom));
    });
    connect(toolBar, &CreateToolBar::arrowStartChanged, this, [this](int style) {
        if (drawingToolActive())
            shapes.setArrowStart(AnnotationItem::arrowheadFromInt(style));
        else
            applyShapeProperty(ShapeProperty::ArrowStart, style);
    });
    connect(toolBar, &CreateToolBar::arrowEndChanged, this, [this](int style) {
        if (drawingToolActive())
            shapes.setArrowEnd(AnnotationItem::arrowheadFromInt(style));
        else
            applyShapeProperty(ShapeProperty::ArrowEnd, style);
    });
    // The bar counts in percent, the shapes in fractions: 35 becomes 0.35.
    connect(toolBar, &CreateToolBar::arrowRoundnessChanged, this, [this](int percent) {
        if (drawingToolActive())
            shapes.setArrowRoundness(percent / 100.0);
        else
            applyShapeProperty(ShapeProperty::ArrowheadRoundness, percent / 100.0);
    });
}

// The switch between editing tool defaults and editing the selection. Select inside create mode
// counts as not drawing, so there the bar works on the selected items.
bool CreateTool::drawingToolActive() const
{
    return canvas().isCreateModeActive() && current != CreateToolBar::Select;
}

void CreateTool::onWidth(int px)
{
    if (drawingToolActive()) {
        if (current == CreateToolBar::Draw) {
            draw.setStrokeWidth(px);
            // Shows the brush at its new width as the cursor until the next stroke starts.
            brushPreviewCursor = true;
            updateDrawCursor();
        } else {
            shapes.setStrokeWidth(px);
        }
        return;
    }
    // The first selected stroke or shape decides which kind is changed. In a mixed selection that
    // starts with a stroke, the shapes keep their outline width.
    MovableImageItem *item = canvas().firstBindableSelected();
    if (!item)
        return;
    // View pixels to scene units: 6 px gives 3 at zoom 2 and 12 at zoom 0.5.
    const double width = px / std::max(1e-4, canvas().viewTransform().m11());
    if (item->isDrawItem())
        applyStrokeProperty(StrokeProperty::StrokeWidth, width);
    else
        applyShapeProperty(ShapeProperty::OutlineWidth, width);
}

// Takes the same change in two forms and runs one of them: `toTool` for the defaults of the active
// drawing tool, `change` for each selected shape. The second form leaves no undo entry, so a
// colour dragged through many values does not fill the history.
void CreateTool::onShapeLive(const std::function<void(AnnotationItem *)> &change, const std::function<void()> &toTool)
{
    if (drawingToolActive()) {
        toTool();
        return;
    }
    if (canvas().isReadOnly())
        return;
    for (AnnotationItem *shape : selectedAnnotationItems())
        change(shape);
    canvas().renderNow();
}

// Enters create mode or switches tools inside it. The order matters: finish what is being drawn,
// clear the gesture flags, set tool and mode, then swap controllers and refresh cursor and bar,
// which read the new state.
void CreateTool::setCreateTool(int tool)
{
    const int mode = canvas().interactionMode();
    // A switch is refused on a read-only board or while another interaction mode runs. The bar is
    // set back to the tool that is really current.
    if (canvas().readOnlyBlocked() || (mode != ImageCanvas::None && mode != ImageCanvas::Create)) {
        toolBar->setTool(CreateToolBar::CreateTool(current));
        return;
    }
    // Must come before the controllers are deactivated below. exitCreateMode() leaves this step
    // out, and that is how it drops an unfinished stroke or shape.
    canvas().commitActiveStroke();
    canvas().commitActiveShape();
    if (altEyedropperActive)
        endAltEyedropper(true);
    brushResizeActive = false;
    altUsedForBrushResize = false;
    updateBrushResizeIndicator();

    // Out-of-range numbers land on the nearest tool: 7 becomes 4, Arrow, and -1 becomes 0, Select.
    current = std::clamp(tool, 0, 4);
    // Both are needed: the mouse cursor code tests the interaction mode, drawingToolActive() the
    // create mode flag.
    canvas().setInteractionMode(ImageCanvas::Create);
    canvas().setCreateModeActive(true);
    toolBar->setTool(CreateToolBar::CreateTool(current));
    QString hint;
    if (current == CreateToolBar::Draw) {
        // The other controller is switched off before this one goes on, so one at most is active.
        // The bar then loads the values of the active one.
        shapes.deactivate();
        draw.activate(&host);
        toolBar->restoreFrom(draw);
        canvas().setDragMode(QGraphicsView::NoDrag);
        // Without tracking, moves with no button down would not arrive, and the Alt eyedropper
        // could not follow the pointer.
        canvas().viewport()->setMouseTracking(true);
        hint = tr("Draw on canvas. [ ] or Alt+right-drag change size. 1–5 switch tools. D or Escape to exit.");
    } else if (isShapeTool(current)) {
        draw.deactivate();
        shapes.activate(&host);
        toolBar->restoreFrom(shapes);
        canvas().setDragMode(QGraphicsView::NoDrag);
        canvas().viewport()->setMouseTracking(true);
        hint = tr("Drag to create a shape. 1–5 switch tools. Escape to exit.");
    } else {
        // Select needs neither controller. The view's rubber band comes back, which the drawing
        // tools turn off because it would start on the same left drag.
        draw.deactivate();
        shapes.deactivate();
        canvas().setDragMode(QGraphicsView::RubberBandDrag);
        hint = tr("Select items. 1–5 switch tools. Escape to exit.");
    }
    updateCreateCursor();
    canvas().setFocus(Qt::OtherFocusReason);
    canvas().updateCreateBarBinding();
    canvas().showToolHint(hint, 0);
    canvas().renderNow();
}

// Does nothing in other modes, so reset() may call it at any time. An unfinished stroke or shape
// is lost, but a colour under the Alt eyedropper is still taken.
void CreateTool::exitCreateMode()
{
    if (canvas().interactionMode() != ImageCanvas::Create)
        return;
    if (altEyedropperActive)
        endAltEyedropper(true);
    draw.deactivate();
    shapes.deactivate();
    // With the flags cleared, a later commitActiveStroke() or commitActiveShape() returns at once
    // and finds nothing to record.
    strokeActive = false;
    shapeActive = false;
    brushResizeActive = false;
    altUsedForBrushResize = false;
    updateBrushResizeIndicator();
    canvas().hideToolHint();
    canvas().setCreateModeActive(false);
    canvas().setInteractionMode(ImageCanvas::None);
    canvas().setDragMode(QGraphicsView::RubberBandDrag);
    canvas().setCursor(Qt::ArrowCursor);
    canvas().viewport()->unsetCursor();
    // Runs after the mode is left, so the bar now shows the style of a selected stroke or shape,
    // or hides.
    updateCreateBarBinding();
    canvas().renderNow();
}

// Leaves from whichever create tool is current, while toggleDrawMode() leaves only from Draw and
// goes from Rectangle, say, to Draw.
void CreateTool::toggleCreateMode()
{
    if (canvas().interactionMode() == ImageCanvas::Create)
        exitCreateMode();
    else
        setCreateTool(CreateToolBar::Draw);
}

void CreateTool::toggleDrawMode()
{
    if (canvas().interactionMode() == ImageCanvas::Create && current == CreateToolBar::Draw)
        exitCreateMode();
    else
        setCreateTool(CreateToolBar::Draw);
}

void CreateTool::itemContentChanged()
{
    canvas().renderNow();
}

// Safe to call with no stroke running. The flag is cleared first, so a second call does nothing,
// and when the controller returns no item there is no undo step.
void CreateTool::commitActiveStroke()
{
    if (!strokeActive)
        return;
    strokeActive = false;
    if (DrawItem *stroke = draw.finishStroke()) {
        // The unique connection keeps one render per content change even if the item is already
        // connected.
        connect(stroke, &DrawItem::contentChanged, this, &CreateTool::itemContentChanged, Qt::UniqueConnection);
        canvas().pushUndo(new CreateStrokeCommand(&canvas(), stroke));
    }
}

// Works like commitActiveStroke(). A press sets one of the two flags according to the tool, so
// callers can run both functions without asking which gesture it was.
void CreateTool::commitActiveShape()
{
    if (!shapeActive)
        return;
    shapeActive = false;
    if (AnnotationItem *shape = shapes.finishShape()) {
        connect(shape, &AnnotationItem::contentChanged, this, &CreateTool::itemContentChanged, Qt::UniqueConnection);
        canvas().pushUndo(new CreateShapeCommand(&canvas(), shape));
    }
}

// Strokes in the order they were selected. If that order holds none, the scene's own selection is
// used, whose order is not defined. Items of other types are skipped.
QList<DrawItem *> CreateTool::selectedDrawItems() const
{
    QList<DrawItem *> items;
    for (QGraphicsItem *item : canvas().selectionOrder().order()) {
        if (auto *stroke = qgraphicsitem_cast<DrawItem *>(item))
            items.append(stroke);
    }
    if (items.isEmpty()) {
        for (QGraphicsItem *item : canvas().scene()->selectedItems()) {
            if (auto *stroke = qgraphicsitem_cast<DrawItem *>(item))
                items.append(stroke);
        }
    }
    return items;
}

QList<AnnotationItem *> CreateTool::selectedAnnotationItems() const
{
    QList<AnnotationItem *> items;
    for (QGraphicsItem *item : canvas().selectionOrder().order()) {
        if (auto *shape = qgraphicsitem_cast<AnnotationItem *>(item))
            items.append(shape);
    }
    if (items.isEmpty()) {
        for (QGraphicsItem *item : canvas().scene()->selectedItems()) {
            if (auto *shape = qgraphicsitem_cast<AnnotationItem *>(item))
                items.append(shape);
        }
    }
    return items;
}

// The item whose style the bar shows: the earliest selected stroke or shape, or null. Pictures and
// other items are passed over, and entries of the order that are no longer selected do not count.
MovableImageItem *CreateTool::firstBindableSelected() const
{
    const auto bindable = [](QGraphicsItem *item) -> MovableImageItem * {
        auto *board = qgraphicsitem_cast<MovableImageItem *>(item);
        return board && board->isSelected() && (board->isDrawItem() || board->isAnnotationItem()) ? board : nullptr;
    };
    for (QGraphicsItem *item : canvas().selectionOrder().order()) {
        if (MovableImageItem *board = bindable(item))
            return board;
    }
    for (QGraphicsItem *item : canvas().scene()->selectedItems()) {
        if (MovableImageItem *board = bindable(item))
            return board;
    }
    return nullptr;
}

// Tests in order of precedence. Read-only hides the bar; a drawing tool shows it with the tool's
// values untouched; a selected item is loaded into it; Select in create mode with nothing selected
// shows it unbound; anything else hides it.
void CreateTool::updateCreateBarBinding()
{
    // Stored before any return, since it is the scale for later corner radius changes and the
    // value repositionCreateChrome() compares with.
    lastBarZoom = canvas().viewTransform().m11();
    if (canvas().isReadOnly()) {
        toolBar->hideBar();
        return;
    }
    if (drawingToolActive()) {
        toolBar->showBar();
        return;
    }
    MovableImageItem *item = firstBindableSelected();
    if (item) {
        if (!canvas().isCreateModeActive())
            toolBar->setTool(CreateToolBar::Select);
        if (auto *stroke = qgraphicsitem_cast<DrawItem *>(item))
            toolBar->restoreFromItem(stroke, lastBarZoom);
        else if (auto *shape = qgraphicsitem_cast<AnnotationItem *>(item))
            toolBar->restoreFromItem(shape, lastBarZoom);
        toolBar->showBar();
    } else if (canvas().isCreateModeActive()) {
        toolBar->clearItemBinding();
        toolBar->showBar();
    } else {
        toolBar->hideBar();
    }
}

// A resize or a plain scroll only moves the bar. The values are loaded again only when the zoom
// differs from the one they were bound at.
void CreateTool::repositionCreateChrome()
{
    if (!toolBar->isVisible())
        return;
    toolBar->updatePosition();
    if (!qFuzzyCompare(canvas().viewTransform().m11(), lastBarZoom))
        updateCreateBarBinding();
}

// Only the bar's width is set here; onWidth() carries width changes from the bar to the brush, the
// shape tool or the selection.
bool CreateTool::stepWidth(int step)
{
    if (!toolBar->isVisible())
        return false;
    toolBar->setStrokeWidth(toolBar->strokeWidth() + step);
    return true;
}

void CreateTool::setLeftHandedCursor(bool left)
{
    if (left == leftHanded)
        return;
    leftHanded = left;
    updateDrawCursor();
}

void CreateTool::applyStrokeProperty(StrokeProperty property, const QVariant &value)
{
    if (canvas().readOnlyBlocked())
        return;
    const QList<DrawItem *> items = selectedDrawItems();
    if (items.isEmpty())
        return;
    // Created while the items still hold their old values, because only the new value is passed
    // in. Keep it ahead of the loop.
    auto *command = new ModifyStrokeCommand(&canvas(), items, property, value);
    for (DrawItem *item : items)
        command->applyValue(item, value);
    canvas().pushUndo(command);
}

// Lengths are expected in scene units; the bar handlers divide by the zoom before calling.
void CreateTool::applyShapeProperty(ShapeProperty property, const QVariant &value)
{
    if (canvas().readOnlyBlocked())
        return;
    const QList<AnnotationItem *> items = selectedAnnotationItems();
    if (items.isEmpty())
        return;
    auto *command = new ModifyShapePropertyCommand(&canvas(), items, property, value);
    for (AnnotationItem *item : items)
        ModifyShapePropertyCommand::applyTo(item, property, value);
    canvas().renderNow();
    canvas().pushUndo(command);
}

// Remembers one channel, outline or fill, of each selected shape before live changes reach it. It
// has to run before the first change, and the end call must name the same channel. With a drawing
// tool active the list stays empty, as the changes go to the defaults.
void CreateTool::beginShapeStylePick(bool stroke)
{
    shapeStyleBefore.clear();
    if (drawingToolActive())
        return;
    for (AnnotationItem *shape : selectedAnnotationItems()) {
        shapeStyleBefore.push_back({shape, stroke ? shape->strokeColor() : shape->fillColor(),
                                    stroke ? shape->strokeEnabled() : shape->fillEnabled()});
    }
}

void CreateTool::endShapeStylePick(bool stroke, bool commit)
{
    std::vector<ShapeStyleBefore> recorded = std::move(shapeStyleBefore);
    // A moved-from vector has no promised content, so it is emptied explicitly.
    shapeStyleBefore.clear();
    if (!commit || canvas().readOnlyBlocked())
        return;
    std::vector<ModifyShapeStyleCommand::Entry> entries;
    for (const ShapeStyleBefore &before : recorded) {
        AnnotationItem *shape = before.item;
        const QColor now = stroke ? shape->strokeColor() : shape->fillColor();
        const bool on = stroke ? shape->strokeEnabled() : shape->fillEnabled();
        // Only shapes that really changed are recorded. If a red and a blue shape, both enabled,
        // are picked blue, the red one alone gets an entry; with no entries there is no undo step.
        if (now != before.color || on != before.enabled)
            entries.push_back({shape, before.color, before.enabled, now, on});
    }
    if (!entries.empty())
        canvas().pushUndo(new ModifyShapeStyleCommand(&canvas(), stroke, std::move(entries)));
}

// Snapping needs both the held key and a visible grid. `snapped` tells the stroke controller that
// the point lies on the grid; shapes are given the plain scene position instead.
QPointF CreateTool::drawPoint(const QPointF &scenePos, bool &snapped) const
{
    snapped = canvas().keys().isSnapToGridHeld() && canvas().appearance().grid.visible;
    return snapped ? canvas().appearance().grid.nearestGridPoint(scenePos) : scenePos;
}

void CreateTool::beginAltEyedropper()
{
    altUsedForBrushResize = false;
    altEyedropperActive = true;
    altEyedropperPicked = false;
    canvas().tools().eyedropper().controller().activate(&host);
    canvas().setCursor(DrawCursors::eyedropperCursor());
    canvas().viewport()->setCursor(DrawCursors::eyedropperCursor());
}

void CreateTool::endAltEyedropper(bool commit)
{
    EyedropperController &dropper = canvas().tools().eyedropper().controller();
    // A colour clicked during the pick wins: click red, move on, release Alt, and red stays.
    // Without a click the dropper's last colour is taken, and it is read before the dropper is
    // deactivated.
    if (commit && !altEyedropperPicked) {
        const QColor color = dropper.lastColor();
        if (color.isValid()) {
            draw.setStrokeColor(color);
            toolBar->setDrawColor(color);
        }
    }
    dropper.deactivate();
    altEyedropperActive = false;
    updateDrawCursor();
}

void CreateTool::updateCreateCursor()
{
    if (canvas().interactionMode() != ImageCanvas::Create)
        return;
    if (current == CreateToolBar::Select) {
        canvas().setCursor(Qt::ArrowCursor);
        canvas().viewport()->unsetCursor();
    } else if (current == CreateToolBar::Draw) {
        updateDrawCursor();
    } else {
        canvas().setCursor(Qt::CrossCursor);
        canvas().viewport()->setCursor(Qt::CrossCursor);
    }
}

void CreateTool::updateDrawCursor()
{
    if (canvas().interactionMode() != ImageCanvas::Create || current != CreateToolBar::Draw)
        return;
    // With a pointer that can be moved back, the real cursor is hidden and the indicator label
    // stands at the press point. Otherwise the code below puts the same preview into the cursor,
    // which follows the pointer.
    if (brushResizeActive && canWarpPointer()) {
        canvas().setCursor(Qt::BlankCursor);
        canvas().viewport()->setCursor(Qt::BlankCursor);
        updateBrushResizeIndicator();
        return;
    }
    updateBrushResizeIndicator();
    QCursor cursor = DrawCursors::pencilCursor(leftHanded);
    if (brushPreviewCursor && !strokeActive) {
        QPoint hotSpot;
        const QPixmap preview = DrawCursors::drawPreviewPixmap(toolBar->strokeWidth(), leftHanded, hotSpot);
        cursor = QCursor(preview, hotSpot.x(), hotSpot.y());
    }
    canvas().setCursor(cursor);
    canvas().viewport()->setCursor(cursor);
}

// Shows or hides the brush preview label to match the resize state. The label is made on first use
// and ignores the mouse, so the drag under it goes on.
void CreateTool::updateBrushResizeIndicator()
{
    if (brushResizeActive && canWarpPointer()) {
        if (!brushIndicator) {
            brushIndicator = new QLabel(&canvas());
            brushIndicator->setAttribute(Qt::WA_TransparentForMouseEvents);
            brushIndicator->setStyleSheet(QStringLiteral("background: transparent;"));
        }
        QPoint hotSpot;
        const QPixmap preview = DrawCursors::drawPreviewPixmap(toolBar->strokeWidth(), leftHanded, hotSpot);
        brushIndicator->setPixmap(preview);
        brushIndicator->resize(preview.size());
        // Puts the hot spot on the press point: a press at (200, 150) with hot spot (25, 25)
        // places the label at (175, 125).
        brushIndicator->move(canvas().mapFromGlobal(brushResizePressGlobal) - hotSpot);
        brushIndicator->show();
        brushIndicator->raise();
    } else if (brushIndicator) {
        brushIndicator->hide();
    }
}

bool CreateTool::mousePress(QMouseEvent *event)
{
    if (current == CreateToolBar::Select)
        return canvas().tools().select().mousePress(event);
    const QPointF scenePos = canvas().mapToScene(event->position().toPoint());
    if (current == CreateToolBar::Draw && event->button() == Qt::RightButton && (event->modifiers() & Qt::AltModifier)
        && !strokeActive) {
        // Pressing Alt has usually started the eyedropper already; it is dropped without taking a
        // colour, since this Alt belongs to the resize.
        if (altEyedropperActive)
            endAltEyedropper(false);
        brushResizeActive = true;
        // Stays set after the drag until Alt is released, so the next move with Alt still down
        // does not open the eyedropper.
        altUsedForBrushResize = true;
        brushPreviewCursor = true;
        // Kept in both systems: the global point is where the pointer is put back, the viewport
        // point is what movement is measured from.
        brushResizePressGlobal = event->globalPosition().toPoint();
        brushResizePressPos = event->position().toPoint();
        brushResizeStartWidth = draw.strokeWidth();
        updateDrawCursor();
        event->accept();
        return true;
    }
    if (event->button() != Qt::LeftButton)
        return false;
    if (canvas().readOnlyBlocked()) {
        event->accept();
        return true;
    }
    if (current == CreateToolBar::Draw) {
        // With the eyedropper on, a press samples and never starts a stroke, even if the sample is
        // not a valid colour.
        if (altEyedropperActive) {
            const QColor color = canvas().tools().eyedropper().controller().sampleColor(scenePos);
            if (color.isValid()) {
                draw.setStrokeColor(color);
                toolBar->setDrawColor(color);
                altEyedropperPicked = true;
            }
            event->accept();
            return true;
        }
        bool snapped = false;
        const QPointF point = drawPoint(scenePos, snapped);
        if (draw.startStroke(point, snapped, event->modifiers() & Qt::ShiftModifier)) {
            strokeActive = true;
            brushPreviewCursor = false;
            updateDrawCursor();
        }
    } else if (shapes.beginShape(scenePos)) {
        shapeActive = true;
    }
    canvas().renderNow();
    event->accept();
    return true;
}

bool CreateTool::mouseMove(QMouseEvent *event)
{
    if (current == CreateToolBar::Select)
        return canvas().tools().select().mouseMove(event);
    const QPointF scenePos = canvas().mapToScene(event->position().toPoint());
    if (brushResizeActive) {
        // The right button came up without a release arriving here. The resize ends and the event
        // goes on as an ordinary move.
        if (!(event->buttons() & Qt::RightButton)) {
            brushResizeActive = false;
            updateDrawCursor();
        } else {
            // Half a pixel of width per pixel of horizontal movement.
            const QPoint p = event->position().toPoint();
            // The unrounded width carries over between moves. From 10, a move of 5 px gives 12.5
            // and the bar shows 13; the next move continues from 12.5, so slow drags lose nothing.
            // The range is 1 to 50.
            const double width = std::clamp(brushResizeStartWidth + 0.5 * (p.x() - brushResizePressPos.x()), 1.0, 50.0);
            brushResizeStartWidth = width;
            if (toolBar->strokeWidth() != int(std::lround(width)))
                toolBar->setStrokeWidth(int(std::lround(width)));
            // The pointer stays where the drag began, so the circle grows in place.
            const QPoint home = canvas().viewport()->mapFromGlobal(brushResizePressGlobal);
            if (canWarpPointer() && p != home) {
                QCursor::setPos(brushResizePressGlobal);
                // Movement is next measured from where the pointer was put back. The move event
                // caused by the warp then has distance 0 and leaves the width alone.
                brushResizePressPos = home;
            } else {
                brushResizePressPos = p;
            }
            updateDrawCursor();
            event->accept();
            return true;
        }
    }
    if (current == CreateToolBar::Draw && !strokeActive) {
        // Alt is read from the move itself, so a press or release whose key event went elsewhere
        // is still noticed.
        const bool alt = event->modifiers() & Qt::AltModifier;
        if (alt && !altEyedropperActive && !altUsedForBrushResize)
            beginAltEyedropper();
        else if (!alt && altEyedropperActive)
            endAltEyedropper(true);
        if (altEyedropperActive) {
            EyedropperController &dropper = canvas().tools().eyedropper().controller();
            dropper.updatePreview(scenePos, event->position().toPoint());
            const bool overItem =
                !canvas().scene()->items(scenePos, Qt::IntersectsItemShape, Qt::DescendingOrder).isEmpty();
            const QCursor cursor = overItem ? DrawCursors::eyedropperSampleCursor() : DrawCursors::eyedropperCursor();
            canvas().setCursor(cursor);
            canvas().viewport()->setCursor(cursor);
            event->accept();
            return true;
        }
    }
    if (strokeActive && (event->buttons() & Qt::LeftButton)) {
        bool snapped = false;
        const QPointF point = drawPoint(scenePos, snapped);
        draw.continueStroke(point, snapped, event->modifiers() & Qt::ShiftModifier);
    } else if (shapeActive && (event->buttons() & Qt::LeftButton)) {
        shapes.updateShape(scenePos, event->modifiers() & Qt::ShiftModifier);
    }
    canvas().renderNow();
    event->accept();
    return true;
}

bool CreateTool::mouseRelease(QMouseEvent *event)
{
    if (current == CreateToolBar::Select)
        return canvas().tools().select().mouseRelease(event);
    if (brushResizeActive && event->button() == Qt::RightButton) {
        brushResizeActive = false;
        updateDrawCursor();
        event->accept();
        return true;
    }
    if (event->button() != Qt::LeftButton)
        return false;
    // The release position becomes the stroke's last point before the commit below takes the
    // stroke from the controller.
    if (strokeActive) {
        bool snapped = false;
        const QPointF point = drawPoint(canvas().mapToScene(event->position().toPoint()), snapped);
        draw.endStrokeAt(point, event->modifiers() & Qt::ShiftModifier);
    }
    commitActiveStroke();
    commitActiveShape();
    updateDrawCursor();
    canvas().renderNow();
    event->accept();
    return true;
}

// Starts the eyedropper as soon as Alt goes down, without waiting for a move. Key repeats are
// ignored, and a running stroke or resize is not interrupted.
bool CreateTool::keyPress(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Alt && !event->isAutoRepeat() && current == CreateToolBar::Draw && !strokeActive
        && !brushResizeActive && !altEyedropperActive) {
        beginAltEyedropper();
        event->accept();
        return true;
    }
    return false;
}

bool CreateTool::keyRelease(QKeyEvent *event)
{
    if (event->key() != Qt::Key_Alt || event->isAutoRepeat())
        return false;
    // Ends the block left by a brush resize, so the next Alt press can pick a colour again.
    altUsedForBrushResize = false;
    if (altEyedropperActive)
        endAltEyedropper(true);
    event->accept();
    return true;
}

void CreateTool::forgetItem(const QGraphicsItem *item)
{
    draw.forgetItem(item);
    // endShapeStylePick() reads the shapes through these pointers, so an item leaving the board
    // must not stay in the list.
    std::erase_if(shapeStyleBefore, [item](const ShapeStyleBefore &entry) { return entry.item == item; });
}

void CreateTool::reset()
{
    exitCreateMode();
    // Cleared here because exitCreateMode() does not touch the list, and a style pick can also run
    // outside create mode.
    shapeStyleBefore.clear();
}
