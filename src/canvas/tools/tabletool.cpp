/*
 * Lets the user draw a new table with the mouse and records it as one undo step. activate takes
 * over the canvas's mode, cursor and drag behaviour; a press then starts a table in the
 * controller, moves carry it on, and the release either deletes it or hands it to a
 * CreateTableCommand and leaves the mode. The dragging flag ties the three together: a move or
 * release without a press that started a table changes nothing. The size label fades on its own
 * animation and may outlast the mode.
 */
#include "canvas/tools/tabletool.h"

#include "canvas/imagecanvas.h"
#include "edit/tablecommands.h"
#include "text/tableitem.h"

#include <QCoreApplication>
#include <QGraphicsOpacityEffect>
#include <QGraphicsScene>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPropertyAnimation>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kFadeMs = 280;
// Below this many screen pixels in both directions a release is a click.
constexpr double kMinDragPixels = 10.0;

} // namespace

// The label is a child of the canvas, and the effect and the animation are children of the label,
// so Qt's parent ownership frees all three and the destructor has nothing to delete.
TableTool::TableTool(ImageCanvas &canvas)
    : CanvasTool(canvas)
    , label(new QLabel(&canvas))
    , effect(new QGraphicsOpacityEffect(label))
    , fade(new QPropertyAnimation(effect, "opacity", label))
{
    label->setStyleSheet(QStringLiteral("QLabel {  background-color: rgba(0, 0, 0, 200);  color: white;  "
                                        "font-size: 14px;  font-weight: bold;  padding: 12px 20px;  "
                                        "border-radius: 8px;}"));
    label->setAlignment(Qt::AlignCenter);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    effect->setOpacity(1.0);
    label->setGraphicsEffect(effect);
    label->hide();
    fade->setDuration(kFadeMs);
    // Without the hide the label would stay visible at opacity 0, and fadeOutSizeLabel, which
    // tests visibility, would fade it again.
    QObject::connect(fade, &QPropertyAnimation::finished, label, &QLabel::hide);
}

TableTool::~TableTool() = default;

void TableTool::toggle()
{
    if (canvas().interactionMode() == ImageCanvas::TableCreate) {
        canvas().deactivateTableMode();
        return;
    }
    // activate refuses unless the mode is None, so the running interaction has to end before it is
    // called.
    canvas().exitInteractionMode();
    canvas().activateTableMode();
}

void TableTool::activate()
{
    if (canvas().readOnlyBlocked() || canvas().interactionMode() != ImageCanvas::None)
        return;
    canvas().scene()->clearSelection();
    canvas().setInteractionMode(ImageCanvas::TableCreate);
    tables.activate(&canvas());
    dragging = false;
    canvas().setDragMode(QGraphicsView::NoDrag);
    canvas().setCursor(Qt::CrossCursor);
    canvas().viewport()->setCursor(Qt::CrossCursor);
    canvas().viewport()->setMouseTracking(true);
    canvas().showToolHint(QCoreApplication::translate("ImageCanvas", "Click and drag to size table. Escape to exit."),
                          0);
    canvas().renderNow();
}

void TableTool::deactivate()
{
    // Read before the controller is switched off. When the mode was not on, only the label is
    // faded: the canvas's mode, cursor and drag behaviour may belong to another interaction and
    // stay untouched.
    const bool wasActive = tables.isActive() || canvas().interactionMode() == ImageCanvas::TableCreate;
    tables.deactivate();
    dragging = false;
    fadeOutSizeLabel();
    if (!wasActive)
        return;
    canvas().hideToolHint();
    canvas().setInteractionMode(ImageCanvas::None);
    canvas().setDragMode(QGraphicsView::RubberBandDrag);
    canvas().setCursor(Qt::ArrowCursor);
    canvas().viewport()->unsetCursor();
    canvas().renderNow();
}

bool TableTool::mousePress(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !tables.isActive())
        return true;
    const QPointF scenePoint = canvas().mapToScene(event->position().toPoint());
    TableItem *table = tables.startTable(scenePoint, canvas().transform().m11());
    if (!table)
        return true;
    table->setZValue(canvas().nextTopZValue());
    pressPoint = scenePoint;
    dragging = true;
    canvas().renderNow();
    event->accept();
    return true;
}

bool TableTool::mouseMove(QMouseEvent *event)
{
    if (!dragging)
        return true;
    tables.continueTable(canvas().mapToScene(event->position().toPoint()));
    canvas().updateTableSizeLabel(tables.currentTable());
    canvas().renderNow();
    event->accept();
    return true;
}

bool TableTool::mouseRelease(QMouseEvent *event)
{
    if (!dragging || event->button() != Qt::LeftButton)
        return true;
    dragging = false;
    canvas().fadeOutTableSizeLabel();
    const QPointF releasePoint = canvas().mapToScene(event->position().toPoint());
    // Turns the pixel threshold into scene units, with 1.0 standing in for a scale that is not
    // positive. At a scale of 0.5 the limit is 5 units: a drag of 4 by 4 counts as a click, while
    // 4 by 6 makes a table, since both directions must stay below it.
    const double scale = tables.itemScale() > 0 ? tables.itemScale() : 1.0;
    TableItem *table = tables.finishTable();
    if (!table)
        return true;
    const QPointF moved = releasePoint - pressPoint;
    if (std::abs(moved.x()) < kMinDragPixels * scale && std::abs(moved.y()) < kMinDragPixels * scale) {
        // A click makes no table; the mode stays for the next try.
        canvas().removeItemFromScene(table);
        delete table;
        canvas().renderNow();
        return true;
    }
    canvas().scene()->clearSelection();
    table->setSelected(true);
    canvas().pushUndo(new CreateTableCommand(&canvas(), table));
    // Comes after finishTable, because leaving the mode drops a table that is still being drawn.
    deactivate();
    canvas().updateGizmo();
    event->accept();
    return true;
}

bool TableTool::mouseDoubleClick(QMouseEvent *event)
{
    event->accept();
    return true;
}

bool TableTool::keyPress(QKeyEvent *event)
{
    if (event->key() != Qt::Key_Escape)
        return false;
    deactivate();
    event->accept();
    return true;
}

void TableTool::forgetItem(const QGraphicsItem *item)
{
    // The scene is being emptied under a table still being drawn: the tool
    // lets go of it without deleting it twice.
    if (item && item == static_cast<const QGraphicsItem *>(tables.currentTable())) {
        tables.finishTable();
        dragging = false;
    }
}

void TableTool::reset()
{
    if (tables.isActive() || canvas().interactionMode() == ImageCanvas::TableCreate)
        deactivate();
}

void TableTool::updateSizeLabel(const TableItem *table)
{
    if (!table)
        return;
    // A new drag may begin while the label of the last one is still fading, so the fade is stopped
    // and full opacity restored.
    fade->stop();
    effect->setOpacity(1.0);
    label->setText(QStringLiteral("%1 × %2").arg(table->rowCount()).arg(table->columnCount()));
    label->adjustSize();
    repositionSizeLabel();
    label->show();
    label->raise();
}

void TableTool::repositionSizeLabel()
{
    const TableItem *table = tables.currentTable();
    if (!table)
        return;
    // The label is a child of the canvas, not of the viewport, so the corner needs the second
    // mapping.
    const QPoint corner =
        canvas().viewport()->mapTo(&canvas(), canvas().mapFromScene(table->sceneBoundingRect().bottomRight()));
    // Puts the label 8 pixels past the corner but keeps 6 pixels to the edges. With a room of 700,
    // a corner at 300 gives 308, one at 750 gives 694 and one at -50 gives 6. When there is too
    // little room, the near edge wins.
    const auto place = [](int at, int room) {
        int value = std::min(at + 8, room - 6);
        if (value <= 5)
            value = 6;
        return value;
    };
    label->move(place(corner.x(), canvas().width() - label->width()),
                place(corner.y(), canvas().height() - label->height()));
}

void TableTool::fadeOutSizeLabel()
{
    // A fade already under way runs on, so a second call does not restart it.
    if (!label->isVisible() || fade->state() == QAbstractAnimation::Running)
        return;
    fade->setStartValue(effect->opacity());
    fade->setEndValue(0.0);
    fade->start();
}
