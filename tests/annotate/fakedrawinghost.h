// A board for the drawing controllers without a canvas: a scene, a view
// transform the test sets, and a record of what reached the GPU view.
#pragma once

#include "annotate/drawinghost.h"
#include "items/movableimageitem.h"

#include <QGraphicsScene>
#include <QImage>
#include <QRect>
#include <QWidget>

#include <vector>

// Stands in for the board in tests of drawing code: items go into a real scene, while live edits
// and reloads are only counted and recorded. A test sets `view` beforehand and reads the public
// fields afterwards; `liveImage` holds the latest image, and `regions` gathers each updated
// rectangle in call order.
class FakeDrawingHost final : public DrawingHost
{
public:
    QGraphicsScene *drawingScene() const override { return const_cast<QGraphicsScene *>(&scene); }
    QTransform drawingViewTransform() const override { return view; }
    double nextTopZValue() const override
    {
        // Starts at 0, so an empty scene gives 0, as do items all below -1; items at 0 and 3 give
        // 4.
        double top = 0;
        for (QGraphicsItem *item : scene.items())
            top = std::max(top, item->zValue() + 1);
        return top;
    }
    void addDrawnItem(MovableImageItem *item) override { scene.addItem(item); }
    // The scene gives up ownership here, so the caller must delete the item or add it again.
    void removeDrawnItem(MovableImageItem *item) override { scene.removeItem(item); }
    void beginItemLiveEdit(MovableImageItem *, const QImage &image) override
    {
        ++liveBegins;
        liveImage = image;
    }
    void updateItemLiveRegion(MovableImageItem *, const QImage &image, const QRect &rect) override
    {
        liveImage = image;
        regions.push_back(rect);
    }
    void endItemLiveEdit(MovableImageItem *) override { ++liveEnds; }
    void reloadItemInRenderer(MovableImageItem *) override { ++reloads; }
    QColor boardBackgroundColor() const override { return QColor(0x20, 0x20, 0x20); }
    QWidget *previewParent() const override { return const_cast<QWidget *>(&viewport); }

    QGraphicsScene scene;
    QTransform view;
    QWidget viewport;
    QImage liveImage;
    std::vector<QRect> regions;
    int liveBegins = 0;
    int liveEnds = 0;
    int reloads = 0;
};
