// The state of the crop tool and the crops themselves, computed without
// changing any item. The crop is an axis-aligned rectangle in scene
// coordinates; whatever an item's rotation, scale and flips, its cropped
// result shows exactly that rectangle, upright, at the item's own pixel
// density, with rotation and flips baked into the pixels.
//
// The canvas holds one by value: it enters single mode for a lone animation
// and multi mode for every other crop, feeds the dragged rectangle, and on
// release asks for the cropped pixels of each item, which it applies and
// records as one undo step. The GPU view shades the board from active(),
// itemSceneBounds() and cropRect().
#pragma once

#include "edit/cropspare.h"
#include "items/pixeltiers.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QPointF>
#include <QRectF>

#include <functional>

class AnimatedImageItem;
class MovableImageItem;

class CropController
{
public:
    // One still picture cropped. newImage is null when nothing is cropped.
    struct CropResult
    {
        QImage newImage; // RGBA8888
        QPointF newPos;  // the cropped area's top-left in the parent's coordinates
        double newRotation = 0.0;
        QImage oldImage;
        QPointF oldPos;
        double oldRotation = 0.0;
        double scale = 0.0;
        bool oldFlipH = false;
        bool oldFlipV = false;
        // A reduced stand-in for newImage (with the levels below it) cut from
        // the levels the picture held, shown while the new levels are built;
        // may be null.
        StandInLevels proxy;
    };

    // A shape or stroke rasterised; image is null when nothing was painted.
    struct VectorCropResult
    {
        QImage image; // ARGB32_Premultiplied
        QPointF scenePos;
        double scale = 1.0; // 1 / render scale
    };

    // An animation cropped frame by frame; newFrames is empty when nothing is
    // cropped.
    struct CropAnimatedResult
    {
        QList<QImage> newFrames;
        QList<int> newDelays;
        QPointF newPos;
        double newRotation = 0.0;
        QList<QImage> oldFrames;
        QList<int> oldDelays;
        QByteArray oldRawBytes;
        QPointF oldPos;
        double oldRotation = 0.0;
        double scale = 0.0;
        bool oldFlipH = false;
        bool oldFlipV = false;
    };

    // Rasterised shapes and strokes never exceed this on their longer side.
    static constexpr int maxVectorSide = 8192;
    // The longer side of the stand-in shown while a cropped picture's levels
    // are built, as for any picture whose levels are built in the background.
    static constexpr int proxySide = 2048;

    // Single mode on one item; false (and nothing changes) for null.
    bool activate(MovableImageItem *target);
    // Multi mode over the items and their scene bounds; false for no items.
    bool activateMulti(const QList<MovableImageItem *> &targets, const QRectF &bounds);
    void deactivate();

    void beginDraw(const QPointF &scenePoint);
    void updateDraw(const QPointF &scenePoint);
    void endDraw() { isDrawing = false; }

    bool active() const { return isActive; }
    bool drawing() const { return isDrawing; }
    // 0 single item, 1 several items.
    int mode() const { return cropMode; }
    MovableImageItem *item() const { return single; }
    const QList<MovableImageItem *> &items() const { return multi; }
    QRectF cropRect() const { return rect; }
    QRectF itemSceneBounds() const;
    bool hasValidCrop() const;

    CropResult computeCrop();
    CropAnimatedResult computeAnimatedCrop() const;

    // None of these changes the item; a picture whose pixels were dropped to
    // save memory gets them back first. A still picture's pixels go into the
    // spare room when it fits them.
    static CropResult cropItem(MovableImageItem *item, const QRectF &sceneRect, CropSpare *spare = nullptr);
    static VectorCropResult cropVectorItem(const MovableImageItem *item, const QRectF &sceneRect, double scale);
    static CropAnimatedResult cropAnimatedItem(AnimatedImageItem *item, const QRectF &sceneRect);

    // The part of the item's scene bounds inside the rectangle; empty when
    // either side is below 2 scene units.
    static QRectF croppedRegion(const MovableImageItem *item, const QRectF &sceneRect);

    // Runs `work` for bands of the image's rows side by side on the worker
    // threads, each with an image of its own over the same pixels (to paint
    // on, clipped to its band) and the band's rectangle.
    static void forEachBand(QImage &image, const std::function<void(QImage &whole, const QRect &band)> &work);

    // Room for the crop of the largest picture being cropped, made ready
    // while the rectangle is drawn (see CropSpare); null for other items.
    CropSpare *spareFor(const MovableImageItem *item) { return item && item == roomItem ? &room : nullptr; }
    bool hasRoomFor(const MovableImageItem *item) const
    {
        return item && item == roomItem && !room.preparedSize().isEmpty();
    }
    // The largest image a crop of the item can give: its scene bounds at its
    // own density.
    static QSize largestCropOf(const MovableImageItem *item);

private:
    MovableImageItem *single = nullptr;
    QList<MovableImageItem *> multi;
    QRectF multiBounds;
    QPointF drawStart;
    QRectF rect;
    int cropMode = 0;
    bool isActive = false;
    bool isDrawing = false;
    CropSpare room;
    const MovableImageItem *roomItem = nullptr;
};
