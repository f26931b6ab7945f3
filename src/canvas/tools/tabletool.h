// Table mode: press, drag until the grid has the wanted rows and columns,
// release. A label beside the table reads its size ("3 × 4") while it is
// drawn and fades out when the drag or the mode ends. A release that moved
// less than 10 screen pixels makes no table and the mode stays; a real
// table becomes one undo step and the mode ends. Escape, the action again,
// or any other way out leaves the mode and drops an unfinished table.
#pragma once

#include "canvas/tools/canvastool.h"
#include "text/tablecontroller.h"

#include <QPointF>

class QGraphicsOpacityEffect;
class QLabel;
class QPropertyAnimation;
class TableItem;

class TableTool final : public CanvasTool
{
public:
    explicit TableTool(ImageCanvas &canvas);
    ~TableTool() override;

    bool mousePress(QMouseEvent *event) override;
    bool mouseMove(QMouseEvent *event) override;
    bool mouseRelease(QMouseEvent *event) override;
    bool mouseDoubleClick(QMouseEvent *event) override;
    bool keyPress(QKeyEvent *event) override;
    void forgetItem(const QGraphicsItem *item) override;
    void reset() override;

    // The action and its key: on when off, off when on; another running
    // interaction is ended first.
    void toggle();
    // Refused on a locked board and while another interaction runs.
    void activate();
    void deactivate();

    void updateSizeLabel(const TableItem *table);
    void repositionSizeLabel();
    void fadeOutSizeLabel();
    QLabel *sizeLabel() const { return label; }
    const TableController &controller() const { return tables; }

private:
    TableController tables;
    QPointF pressPoint;
    bool dragging = false;
    QLabel *label = nullptr;
    QGraphicsOpacityEffect *effect = nullptr;
    QPropertyAnimation *fade = nullptr;
};
