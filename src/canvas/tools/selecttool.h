// The board's default tool: clicks select, drags move the selection (recorded
// as one undo step on release, optionally locked to an axis with Shift, pulled
// onto the grid or smart guides) or draw a rubber band (Ctrl removes what it
// touches, Shift adds it), a drag over a group highlights it as a drop target.
// Presses on the selection's handles and group frames start their drags; a
// drag inside the selection's box but beside every item moves the selection;
// Ctrl + Alt or a Ctrl drag on the selection scales it.
#pragma once

#include "canvas/tools/canvastool.h"
#include "canvas/tools/dragsnapping.h"
#include "canvas/tools/gizmohandles.h"

#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QSet>

#include <vector>

class GroupItem;
class MovableImageItem;

class SelectTool final : public CanvasTool
{
public:
    explicit SelectTool(ImageCanvas &canvas);

    bool mousePress(QMouseEvent *event) override;
    bool mouseMove(QMouseEvent *event) override;
    bool mouseRelease(QMouseEvent *event) override;
    bool mouseDoubleClick(QMouseEvent *event) override;
    void forgetItem(const QGraphicsItem *item) override;
    void reset() override;

    // The view's rubber band changed (with its start and current points in
    // the scene); an empty rectangle means it ended.
    void rubberBandChanged(QRect viewportRect, QPointF fromScene, QPointF toScene);
    // The snap-to-grid key was let go.
    void forgetGridAnchor() { snapping.forgetGridAnchor(); }
    DragSnapping &dragSnapping() { return snapping; }

    // The topmost group other than the dragged pictures' own whose frame
    // contains the scene point.
    GroupItem *findGroupAtPosition(const QPointF &scenePos, const std::vector<MovableImageItem *> &dragged) const;

private:
    // Clicks select, drags move items or draw a rubber band.
    bool selectionGesturesActive() const;
    bool pressSelectionGestures(QMouseEvent *event, const QPointF &scenePos);
    void pressClicks(QMouseEvent *event, const QPointF &scenePos);
    void moveSelection(QMouseEvent *event, const QPointF &scenePos);
    bool pressBoxDrag(QMouseEvent *event, const QPointF &scenePos);
    bool moveBoxDrag(QMouseEvent *event, const QPointF &scenePos);
    void dropAndFinalizeMove();
    void releaseTail(QMouseEvent *event, bool callBase);
    void recordDragStarts();
    void updateBands();
    // A press on selected items has moved them: the drag carries items.
    bool selectionBeingMoved() const;
    void updateAxisLock(QMouseEvent *event);
    void releaseAxisLock();
    void checkGroupHover(const QPointF &scenePos);
    void endGroupDropHover();
    QGraphicsItem *topItemAt(const QPointF &scenePos) const;

    // Shift + Alt + drag over the selection flips it once, by the axis the
    // pointer moved farther along.
    bool flipGestureArmed = false;
    bool flipGestureDone = false;
    QPoint flipGesturePos;
    bool ctrlClickPending = false;
    QGraphicsItem *ctrlClickItem = nullptr;
    QPoint ctrlClickPos;
    bool shiftClickPending = false;
    QGraphicsItem *shiftClickItem = nullptr;
    bool axisLocked = false;
    bool ctrlBandActive = false;
    QSet<QGraphicsItem *> ctrlBandInitial;
    bool shiftBandActive = false;
    QSet<QGraphicsItem *> shiftBandInitial;
    GroupItem *dropTargetGroup = nullptr;
    // A press inside the selection's box but on no item: a click clears the
    // selection, a drag moves it.
    bool boxDragArmed = false;
    bool boxDragMoving = false;
    QPoint boxDragPressPos;
    QPointF boxDragPressScene;
    GizmoHandles handles;
    DragSnapping snapping;
};
