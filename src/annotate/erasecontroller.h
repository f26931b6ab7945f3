// The raster eraser: while the user drags over a picture it clears pixels to
// transparency with a round antialiased brush, shows the result live on the
// GPU view (changed regions only, at most once per 32 ms), and at the end
// hands the pixels before and after the stroke back for the undo step. The
// picture's own pixels are replaced only once, at the end of the stroke.
//
// The working copy of a large picture is not made at once on the GUI
// thread: it is filled in blocks of blockSide pixels, those a stamp (or a
// region shown live) reaches first right then, the rest by two worker
// threads of the stroke's own meanwhile, which write only blocks they have
// claimed and hand each over when done. A stamp that needs a block a worker
// is copying sleeps until that block is done; the stroke's end sleeps until
// the workers have copied the rest (usually long done by then). The GUI
// thread never spins for them. The workers read the picture's pixels
// (shared, never written) and are stopped by the stroke's cancelling and the
// controller's destruction, which wait only for the blocks they copy.
#pragma once

#include "annotate/strokesmoothing.h"

#include <QByteArray>
#include <QImage>
#include <QPointF>
#include <QRect>
#include <QString>

#include <functional>
#include <memory>

class DrawingHost;
class MovableImageItem;

class EraseController
{
public:
    enum SizeMode { ImagePixels = 0, ScreenPixels = 1 };

    // One finished stroke. Besides the pixels it keeps what the picture was
    // saved from before the stroke (its kept source bytes and the generation
    // of its pixels), so undoing the stroke gives the board back exactly,
    // file bytes included.
    struct Result
    {
        MovableImageItem *item = nullptr;
        QImage before;
        QImage after;
        QByteArray beforeBytes; // empty when the kept bytes no longer matched
        QString beforeFormat;
        quint64 beforeGeneration = 0;
    };

    EraseController();

    void activate(DrawingHost *host);
    // A stroke in progress is cancelled.
    void deactivate();
    bool isActive() const { return active; }
    MovableImageItem *target() const { return targetItem; }

    // True when a stroke began on the still picture.
    bool startStroke(MovableImageItem *item, const QPointF &scenePos);
    void continueStroke(const QPointF &scenePos);
    Result finishStroke();
    // The GPU view shows the picture's own pixels again; the picture itself
    // (pixels, kept bytes, pixel generation) was never touched.
    void cancelStroke();

    void setBrushSize(int size);
    void setSmoothingEnabled(bool on);
    void setSizeMode(SizeMode mode);
    int brushSize() const { return brush; }
    bool smoothingEnabled() const { return smoothing; }
    SizeMode sizeMode() const { return mode; }

    // The brush diameter in screen pixels over a picture (the ring cursor).
    double screenDiameterFor(const MovableImageItem *item) const;
    // The brush diameter in pixels of the current target.
    double localBrushDiameter() const;
    // Scene point to the target's stored (unflipped) pixel coordinates.
    QPointF sceneToLocal(const QPointF &scenePos) const;

    // Milliseconds of a monotonic clock; tests give their own.
    void setClock(std::function<qint64()> clock);
    // Live updates handed to the GPU view during the running stroke.
    int liveUploadCount() const { return uploads; }

    static constexpr int flushIntervalMs = 32;
    // The side of the blocks in which a large picture's working copy is
    // filled; the regions shown live always cover whole blocks filled, and a
    // pixel around them. Not above the GPU view's blocks of a live edit
    // (RhiViewport::pictureBlockSide), which go up whole the first time.
    static constexpr int blockSide = 256;
    // Pictures up to this size are copied at once when a stroke begins.
    static constexpr qint64 copyAtOnceBytes = 4LL * 1024 * 1024;

    ~EraseController();
    EraseController(const EraseController &) = delete;
    EraseController &operator=(const EraseController &) = delete;

private:
    struct WorkingCopy;

    // Makes sure the working copy holds the picture's pixels in the
    // blocks this rectangle (clipped to the picture) reaches.
    void fillBlocks(const QRect &rect);
    // Ends the filling workers, waiting for the blocks they copy; with
    // `complete` first sleeps until they have filled every block.
    void stopFilling(bool complete);
    void stampSegment(const QPointF &a, const QPointF &b);
    void flushToItem();
    void clearStroke();
    QImage liveView() const;

    DrawingHost *host = nullptr;
    MovableImageItem *targetItem = nullptr;
    bool active = false;
    int brush = 30;
    bool smoothing = true;
    SizeMode mode = ImagePixels;
    QImage startImage;
    QImage workingImage;
    QPointF lastLocalPoint;
    bool hasLastPoint = false;
    ExponentialMovingAverage smoother{0.25};
    QPointF lastViewPos;
    qint64 lastFlushMs = -1;
    QRect dirtyRect;
    bool liveEditBegun = false;
    int uploads = 0;
    std::function<qint64()> now;
    std::unique_ptr<WorkingCopy> filling;
};
