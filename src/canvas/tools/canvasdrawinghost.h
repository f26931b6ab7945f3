// The board as the drawing controllers see it: the canvas's scene, view and
// GPU view behind the small drawing host interface.
#pragma once

#include "annotate/drawinghost.h"

class ImageCanvas;

class CanvasDrawingHost final : public DrawingHost
{
public:
    explicit CanvasDrawingHost(ImageCanvas &canvas)
        : canvas(canvas)
    {}

    QGraphicsScene *drawingScene() const override;
    QTransform drawingViewTransform() const override;
    double nextTopZValue() const override;
    void addDrawnItem(MovableImageItem *item) override;
    void removeDrawnItem(MovableImageItem *item) override;
    void beginItemLiveEdit(MovableImageItem *item, const QImage &image) override;
    void updateItemLiveRegion(MovableImageItem *item, const QImage &image, const QRect &rect) override;
    void endItemLiveEdit(MovableImageItem *item) override;
    void reloadItemInRenderer(MovableImageItem *item) override;
    QColor boardBackgroundColor() const override;
    QWidget *previewParent() const override;

private:
    ImageCanvas &canvas;
};
