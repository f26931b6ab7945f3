/*
 * Passes each request of the drawing interface straight on to the canvas, with no state but the
 * reference to it, so the canvas must outlive this host.
 */
#include "canvas/tools/canvasdrawinghost.h"

#include "canvas/imagecanvas.h"
#include "render/rhiviewport.h"

QGraphicsScene *CanvasDrawingHost::drawingScene() const
{
    return canvas.scene();
}

QTransform CanvasDrawingHost::drawingViewTransform() const
{
    return canvas.viewTransform();
}

double CanvasDrawingHost::nextTopZValue() const
{
    return canvas.nextTopZValue();
}

void CanvasDrawingHost::addDrawnItem(MovableImageItem *item)
{
    canvas.addItemToScene(item);
}

void CanvasDrawingHost::removeDrawnItem(MovableImageItem *item)
{
    canvas.removeItemFromScene(item);
}

void CanvasDrawingHost::beginItemLiveEdit(MovableImageItem *item, const QImage &image)
{
    canvas.beginItemLiveEdit(item, image);
}

void CanvasDrawingHost::updateItemLiveRegion(MovableImageItem *item, const QImage &image, const QRect &rect)
{
    canvas.updateItemLiveRegion(item, image, rect);
}

void CanvasDrawingHost::endItemLiveEdit(MovableImageItem *item)
{
    canvas.endItemLiveEdit(item);
}

void CanvasDrawingHost::reloadItemInRenderer(MovableImageItem *item)
{
    canvas.reloadItemInRenderer(item);
}

// Read from the canvas's appearance at each call, not remembered here.
QColor CanvasDrawingHost::boardBackgroundColor() const
{
    return canvas.appearance().canvasColor;
}

// The viewport and not the view itself: mapping from the scene yields viewport coordinates, so a
// child placed here can use them without an offset for the view's frame.
QWidget *CanvasDrawingHost::previewParent() const
{
    return canvas.viewport();
}
