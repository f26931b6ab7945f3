// What the GPU view reads of the board it draws, each frame: the scene, where
// the viewport looks, the board's look and the marks drawn over the items.
// The canvas implements it; the view needs nothing else of the canvas.
#pragma once

#include <QColor>
#include <QImage>
#include <QLineF>
#include <QPointF>
#include <QRectF>

#include <cmath>
#include <vector>

class QGraphicsScene;
class QRect;
class QRectF;
class QTransform;
class MovableImageItem;
class SmartGuides;
class SourceCache;
class TransformGizmo;

// The dot grid the GPU view draws; an invalid colour means automatic.
struct BackgroundGrid
{
    bool visible = false;
    int dotSize = 1;
    int spacing = 64;
    QColor dotColor;

    // The grid point nearest to p (halves away from zero).
    QPointF nearestGridPoint(QPointF p) const
    {
        if (spacing <= 0)
            return p;
        const double s = spacing;
        return {std::round(p.x() / s) * s, std::round(p.y() / s) * s};
    }
};

// The look of the board as the GPU view and the text overlay draw it.
struct CanvasAppearance
{
    QColor canvasColor;
    bool gradientEnabled = false;
    QColor gradientColor1;
    QColor gradientColor2;
    BackgroundGrid grid;
    bool greyscaleAll = false;
    // The window shows what lies behind it where the board is empty.
    bool overlayMode = false;
};

// Crop mode as the view shades it: the bounds of what is cropped and the
// rectangle drawn so far (scene units, empty until one is drawn).
struct CropShading
{
    bool active = false;
    QRectF itemBounds;
    QRectF cropRect;
};

// What a background-removal click at the hovered pixel would clear in one
// picture: the region's outline in the picture's pixel coordinates (before
// flips) and an overlay, transparent except the region, stretched over the
// whole picture (it may be smaller than the picture).
struct BgPreviewEntry
{
    MovableImageItem *item = nullptr;
    std::vector<QLineF> outline;
    QImage overlay;
};

class ViewSource
{
public:
    virtual ~ViewSource() = default;

    // Null while there is no board to draw.
    virtual QGraphicsScene *boardScene() const = 0;
    // Scene to viewport pixels.
    virtual QTransform viewTransform() const = 0;
    // The part of the scene the viewport shows.
    virtual QRectF visibleSceneRect() const = 0;
    virtual const CanvasAppearance &appearance() const = 0;
    // Null where no source cache restores detail.
    virtual SourceCache *sourceCache() const = 0;

    // The rubber band in viewport pixels (its bottom-right is inclusive);
    // null when none is being dragged.
    virtual QRect selectionBand() const = 0;
    // The selection's transform box, and whether the current mode shows it.
    virtual const TransformGizmo &gizmo() const = 0;
    virtual bool gizmoShown() const = 0;
    // Whether the selected items get their outlines (not while a table's
    // cell is edited: the table shows its own edit state).
    virtual bool selectionOutlinesShown() const { return true; }
    virtual SmartGuides &smartGuides() const = 0;
    // Inactive where the board has no crop tool.
    virtual CropShading cropShading() const { return {}; }

    // The corner radius previewed on the selected pictures; 0 for none.
    virtual int cornerRadiusPreview() const { return 0; }
    // The background-removal preview, and a number that changes whenever
    // the entries do, so the view uploads their overlays only then.
    virtual const std::vector<BgPreviewEntry> &bgPreviewEntries() const
    {
        static const std::vector<BgPreviewEntry> none;
        return none;
    }
    virtual qint32 bgPreviewGeneration() const { return 0; }

    // The text being edited is drawn by the text overlay at every zoom, with
    // its caret and selection, never from a texture.
    virtual bool isEditingTextItem(const MovableImageItem *) const { return false; }
};
