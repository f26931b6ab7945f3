// Splits one picture into its separate parts: connected regions of pixels that
// are not (nearly) transparent, or, for opaque pictures, what is left after a
// plain background colour touching the border is cleared.
//
// The work goes in two stages so that the caller can decide on the rectangles
// and pixel counts before any pixel is copied: a labelling (the components it
// found, and what tells which pixel belongs to which) and the cutting of part
// images from it. A picture of more than 2^31 pixels is refused (its labels
// would not fit).
//
// The processor labels stretches of foreground pixels along each row (runs)
// instead of single pixels, bands of rows at a time on the worker threads:
// far less to join than one entry per pixel, and no buffer the size of the
// picture to clear. The GPU hands over one label per pixel; both forms give
// the same parts.
#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>

#include <atomic>
#include <cstdint>
#include <vector>

class ImageSeparator
{
public:
    struct SeparatedImage
    {
        QImage image;  // the part's pixels, the size of its bounding rectangle
        QPoint offset; // top-left of that rectangle in the source picture
    };

    // One connected region of a labelling.
    struct Component
    {
        QRect rect;
        quint32 label = 0;
        qint64 pixels = 0;
    };

    // Foreground pixels x0 ≤ x < x1 of row y.
    struct Run
    {
        int y = 0;
        int x0 = 0;
        int x1 = 0;
    };

    // Labels of a picture and the components of at least the minimum size,
    // sorted by rectangle top, then left. `image` is the RGBA8888 picture
    // whose pixels the parts are cut from. A labelling holds either one
    // label per pixel (`labels`, from the GPU) or the foreground runs in
    // reading order with, per run, the index of the first run of its
    // component (`runs` and `runRoots`, from the processor); a component's
    // label is that key.
    struct Labelling
    {
        QImage image;
        std::vector<quint32> labels;
        std::vector<Run> runs;
        std::vector<quint32> runRoots;
        std::vector<Component> components;
    };

    // Set by another thread to stop a labelling or a cut early; what was
    // stopped returns an empty result.
    using CancelFlag = std::atomic<bool>;

    static constexpr quint32 kBackground = 0xffffffffu;
    // Labels are 32-bit pixel indices with the all-ones value reserved.
    static constexpr qint64 kMaxPixels = qint64(1) << 31;

    // Whether the picture is small enough to be labelled at all.
    static bool canLabel(QSize size);

    // Parts of pixels whose alpha exceeds the threshold, 4-connected, of at
    // least minPixels pixels each; transparent outside the part's own pixels.
    static std::vector<SeparatedImage> separate(const QImage &image, int alphaThreshold, int minPixels);
    static std::vector<SeparatedImage> extractFromLabels(const QImage &image, const quint32 *labels, int width,
                                                         int height, int minPixels);
    // Whole rectangles of the picture, overlapping rectangles united.
    static std::vector<SeparatedImage> mergeToRects(const QImage &image, const std::vector<SeparatedImage> &parts);
    // For opaque pictures: the best split after clearing one of the most
    // frequent border colours; empty when none gives two parts or more.
    static std::vector<SeparatedImage> separateByColor(const QImage &image, int tolerance, int minPixels);

    // Union-find steps over pixel indices (path halving, union by rank).
    static int find(std::vector<int> &parent, int i);
    static void unite(std::vector<int> &parent, std::vector<int> &rank, int a, int b);

    // ---- The two stages ----
    static QImage toRgba(const QImage &image);
    // Labels of the picture on the processor; no components when refused.
    static Labelling label(const QImage &image, int alphaThreshold, int minPixels, const CancelFlag *cancel = nullptr);
    // Components of an existing label array (from the processor or the GPU).
    static std::vector<Component> componentsFromLabels(const quint32 *labels, int width, int height, int minPixels);
    // The labelling of the best background colour; no components when none
    // gives two parts or more.
    static Labelling labelByColor(const QImage &image, int tolerance, int minPixels,
                                  const CancelFlag *cancel = nullptr);
    // What a plain "Separate Images" finds: the parts of the pixels that are
    // not fully transparent, and, when that gives one part or none, the
    // labelling of the best background colour (which reuses the first
    // pass's runs).
    static Labelling labelForSeparation(const QImage &image, int minPixels, int tolerance,
                                        const CancelFlag *cancel = nullptr);
    // One label per pixel (kBackground outside the foreground), whatever
    // form the labelling holds.
    static std::vector<quint32> pixelLabels(const Labelling &labelling);
    // Rectangles united while they overlap (sharing at least one pixel),
    // sorted by top, then left.
    static std::vector<QRect> mergeRects(std::vector<QRect> rects);

    // Pixel bytes the parts of these rectangles take together.
    static qint64 bytesFor(const std::vector<QRect> &rects);
    static std::vector<QRect> rectsOf(const std::vector<Component> &components);

    static std::vector<SeparatedImage> cut(const Labelling &labelling, const CancelFlag *cancel = nullptr);
    static std::vector<SeparatedImage> copyRects(const QImage &image, const std::vector<QRect> &rects);
};
