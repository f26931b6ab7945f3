// The handles around the selection and around group frames: what a left
// press on one starts (a scale or rotate drag of the selection through the
// transform tool, or a resize of a group's frame), the frame resize itself
// with its undo step, the double-click that fits a frame to its members, and
// the cursors shown while the pointer hovers a handle.
#pragma once

#include "items/groupitem.h"

#include <QPointF>
#include <QRectF>

class ImageCanvas;
class QGraphicsItem;
class QMouseEvent;

class GizmoHandles
{
public:
    explicit GizmoHandles(ImageCanvas &canvas);

    // A left press on a writable board: group frame handles first, then the
    // selection's gizmo handles. True when the press started a drag.
    bool press(QMouseEvent *event, const QPointF &scenePos);

    bool isFrameResizing() const { return frameGroup != nullptr; }
    // The frame follows the pointer but never shrinks inside its members.
    void moveFrameResize(const QPointF &scenePos);
    // One undo step when the frame changed.
    void releaseFrameResize();

    // A double-click on a group with members fits its frame to them with a
    // margin; true when the click was used.
    bool fitGroupFrame(QGraphicsItem *hit);

    // Hover without a button: group frame handles, then gizmo handles. True
    // when a hover cursor was set.
    bool hover(const QPointF &viewportPos, const QPointF &scenePos, Qt::KeyboardModifiers mods);

    void forgetItem(const QGraphicsItem *item);
    void reset();

private:
    bool pressFrame(const QPointF &scenePos);
    bool pressGizmo(QMouseEvent *event, const QPointF &scenePos);
    bool hoverFrame(const QPointF &viewportPos, const QPointF &scenePos);
    bool hoverGizmo(const QPointF &viewportPos, Qt::KeyboardModifiers mods);

    ImageCanvas &canvas;
    GroupItem *frameGroup = nullptr;
    GroupItem::Corner frameCorner = GroupItem::Corner::None;
    GroupItem::Edge frameEdge = GroupItem::Edge::None;
    QRectF frameStartExtents;
    GroupItem *hoverGroup = nullptr;
};
