// Background removal: a region of like colour around one pixel becomes
// transparent in one or several pictures of the same size at once, from the
// same displayed position in each. The region is the 4-connected set of
// pixels whose red, green and blue each lie within a tolerance of the seed
// pixel's (alpha is not compared). The controller holds the tool's targets
// and does the pixel work; it changes no item: the caller installs the
// results and records one RemoveBackgroundCommand.
//
// The hover preview runs at every new pixel under the pointer, so it works
// on a reduced level of each picture (at most previewSide pixels along its
// longer side) and reuses its buffers between pixels; the click itself
// always floods the full pixels.
#pragma once

#include "edit/pixeledit.h"

#include <QColor>
#include <QImage>
#include <QLineF>
#include <QPoint>
#include <QPointF>
#include <QRect>

#include <cstdint>
#include <vector>

class MovableImageItem;
class QGraphicsItem;
class QGraphicsScene;
class QWidget;

class BgRemoveController final
{
public:
    // One target's pixels before the click and with the region cleared after.
    using Result = PixelEdit::SwapResult;

    // What a click at a pixel would clear: the region's boundary as merged
    // unit edges on pixel borders, and the picture with the region painted.
    struct FloodPreview
    {
        std::vector<QLineF> outline;
        QImage overlay;
    };

    // The working memory of one flood, kept between floods so that a hover
    // preview allocates nothing at a new pixel of the same picture.
    struct FloodBuffers
    {
        std::vector<std::uint8_t> mask; // 1 where the region is; w * h bytes
        std::vector<std::uint32_t> pending;
        int width = 0;
        int height = 0;
        QRect bounds; // the region's bounding box; null when it is empty
        // What a hover preview's overlay was last painted from: the mask,
        // its box and the tint, so that the pointer moving within one
        // region repaints nothing and a new region repaints only the boxes.
        std::vector<std::uint8_t> shownMask;
        QRect shownBounds;
        QRgb shownTint = 0;
        bool shown = false;

        bool at(int x, int y) const { return mask[size_t(y) * size_t(width) + size_t(x)] != 0; }
    };

    static constexpr int defaultTolerance = 30;
    // The longer side of the level a hover preview floods.
    static constexpr int previewSide = 2048;

    // Starts on the selection's still pictures of one pixel size; false when
    // already active or nothing qualifies.
    bool activate(QGraphicsScene *scene);
    void deactivate();
    bool active() const { return isActive; }
    const std::vector<MovableImageItem *> &targets() const { return targetItems; }
    // An item leaving the board stops being a target.
    void forgetItem(const QGraphicsItem *item);

    // The pixel (lx, ly) of the first target under the scene point, before
    // flips; false when the point lies on none.
    bool hitPixel(const QPointF &scenePos, QPoint *pixel) const;
    // Clears the region at the clicked point in every target; one result per
    // target, or none when the point lies on no target. Items are not changed.
    std::vector<Result> handleClick(const QPointF &scenePos, int tolerance);

    // The pixel of a picture at a displayed pixel position, with its flips.
    static QPoint seedFor(const MovableImageItem *item, QPoint displayed);

    static std::vector<bool> floodFillMask(const QImage &image, int x, int y, int tolerance);
    static QImage removeBackground(const QImage &image, int x, int y, int tolerance);
    static FloodPreview computeFloodPreview(const QImage &image, int x, int y, int tolerance, const QColor &color);

    // The flood into reusable buffers, on RGBA8888 pixels, compared against
    // the given seed colour (the seed pixel's own when it is invalid). The
    // seed pixel always belongs to a region when it lies in the picture.
    static void flood(const QImage &rgba, int x, int y, int tolerance, FloodBuffers &buffers, QRgb seedColor = 0,
                      bool useSeedColor = false);
    // The region's boundary, horizontal segments sorted by y then x, then
    // vertical ones sorted by x then y; scaled by sx and sy.
    static std::vector<QLineF> outlineOf(const FloodBuffers &buffers, double sx = 1.0, double sy = 1.0);

    // The picture's level a hover preview floods: the finest one held in
    // memory whose longer side is at most previewSide (or the coarsest held).
    static QImage previewLevelOf(const MovableImageItem *item);
    // The hover preview of one target at a displayed pixel: flooded on the
    // preview level into `buffers`, the overlay painted into `overlay`
    // (transparent except the region, reused when its size fits), the
    // outline in the picture's full pixel coordinates. False when the
    // region is empty. When the region and tint are those the same buffers
    // last painted into this overlay, the overlay and outline are left as
    // they are and `unchanged` (when given) is set.
    static bool previewTarget(const MovableImageItem *item, QPoint displayed, int tolerance, const QColor &tint,
                              FloodBuffers &buffers, QImage &overlay, std::vector<QLineF> &outline,
                              bool *unchanged = nullptr);

    static int tolerance();
    static void setTolerance(int value);
    static void showToleranceDialog(QWidget *parent);

private:
    std::vector<MovableImageItem *> targetItems;
    bool isActive = false;
};
