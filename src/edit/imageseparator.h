// Splits one picture into its separate parts: connected regions of pixels that
// are not (nearly) transparent, or, for opaque pictures, what is left after a
// plain background colour touching the border is cleared.
//
// The work goes in two stages so that the caller can decide on the rectangles
// and pixel counts before any pixel is copied: a labelling (one 32-bit key per
// pixel and the components it found) and the cutting of part images from it.
// A picture of more than 2^31 pixels is refused (its labels would not fit).
#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>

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

    // Labels of a picture and the components of at least the minimum size,
    // sorted by rectangle top, then left. `image` is the RGBA8888 picture the
    // labels describe (the source, or a copy with its background cleared).
    struct Labelling
    {
        QImage image;
        std::vector<quint32> labels;
        std::vector<Component> components;
    };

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
    // Labels of the picture on the processor; empty labels when refused.
    static Labelling label(const QImage &image, int alphaThreshold, int minPixels);
    // Components of an existing label array (from the processor or the GPU).
    static std::vector<Component> componentsFromLabels(const quint32 *labels, int width, int height, int minPixels);
    // The labelling of the best background colour; no components when none
    // gives two parts or more.
    static Labelling labelByColor(const QImage &image, int tolerance, int minPixels);
    // Rectangles united while they overlap (sharing at least one pixel),
    // sorted by top, then left.
    static std::vector<QRect> mergeRects(std::vector<QRect> rects);

    // Pixel bytes the parts of these rectangles take together.
    static qint64 bytesFor(const std::vector<QRect> &rects);
    static std::vector<QRect> rectsOf(const std::vector<Component> &components);

    static std::vector<SeparatedImage> cut(const Labelling &labelling);
    static std::vector<SeparatedImage> copyRects(const QImage &image, const std::vector<QRect> &rects);
};
