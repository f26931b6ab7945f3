// What the drawing tools (strokes, shapes, the eraser and the eyedropper) ask
// of the board they draw on: its scene and view, the stacking top, putting
// their items on and off the board, and the GPU view's live edit of a picture.
// The canvas implements it, so these controllers never need the canvas.
#pragma once

#include <QColor>
#include <QPoint>
#include <QPointF>
#include <QTransform>

class MovableImageItem;
class QGraphicsScene;
class QImage;
class QRect;
class QWidget;

class DrawingHost
{
public:
    virtual ~DrawingHost() = default;

    virtual QGraphicsScene *drawingScene() const = 0;
    // Scene to viewport pixels.
    virtual QTransform drawingViewTransform() const = 0;
    // The z value above everything on the board.
    virtual double nextTopZValue() const = 0;
    virtual void addDrawnItem(MovableImageItem *item) = 0;
    // Takes the item off the board; the caller owns it afterwards.
    virtual void removeDrawnItem(MovableImageItem *item) = 0;

    // The GPU view shows `image` in place of the item's pixels until the end.
    virtual void beginItemLiveEdit(MovableImageItem *item, const QImage &image) = 0;
    virtual void updateItemLiveRegion(MovableImageItem *item, const QImage &image, const QRect &rect) = 0;
    virtual void endItemLiveEdit(MovableImageItem *item) = 0;
    virtual void reloadItemInRenderer(MovableImageItem *item) = 0;

    // The colour behind every item.
    virtual QColor boardBackgroundColor() const = 0;
    // The widget over which previews float (the canvas's viewport).
    virtual QWidget *previewParent() const = 0;

    // The view pixel (whole numbers) of a scene point.
    QPoint viewPixel(const QPointF &scenePos) const { return drawingViewTransform().map(scenePos).toPoint(); }
    // The view's horizontal scale factor.
    double viewScale() const { return drawingViewTransform().m11(); }
};
