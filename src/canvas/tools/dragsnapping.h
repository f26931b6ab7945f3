// Pulling a dragged selection into alignment: while the snap-to-grid key is
// held over a visible grid, the corner of the pressed item nearest to the
// press jumps from grid point to grid point; otherwise, with smart guides on,
// the dragged items' common box snaps to the edges and centres of the other
// items in view and the guide lines are shown until the release.
#pragma once

#include <QPoint>
#include <QPointF>

class ImageCanvas;
class MovableImageItem;
class QGraphicsItem;
class QMouseEvent;

class DragSnapping
{
public:
    explicit DragSnapping(ImageCanvas &canvas);

    // After the view's own press: a left press prepares the grid anchor and
    // arms the guides; another button forgets both.
    void press(QMouseEvent *event, const QPointF &scenePos);
    // After the view moved the dragged items.
    void move(QMouseEvent *event);
    // The left button was let go.
    void release();

    // The snap-to-grid key was let go.
    void forgetGridAnchor() { anchorItem = nullptr; }
    void forgetItem(const QGraphicsItem *item);
    void reset();

    bool isGuideArmed() const { return guideArmed; }
    // Snaps the dragged selection to the items in view and shows the guides.
    void applySmartGuides();

private:
    bool gridSnapInForce() const;

    ImageCanvas &canvas;
    bool guideArmed = false;
    QPoint guidePressPos;
    MovableImageItem *anchorItem = nullptr;
    QPointF anchorCorner; // item coordinates
};
