// Labels the parts of a very large picture with a compute shader on the GPU
// view's rendering interface, and builds the same parts as the processor
// would from the labels it reads back. Whenever the GPU cannot do the work
// (no device that computes, the null back end, a picture too large for one
// dispatch, any resource that fails, or labels that have not settled), the
// processor does it instead, silently: callers always get a result.
#pragma once

#include "edit/imageseparator.h"

class QRhi;

class ImageSeparatorGpu
{
public:
    explicit ImageSeparatorGpu(QRhi *rhi);

    bool isAvailable() const;

    std::vector<ImageSeparator::SeparatedImage> separate(const QImage &image, int alphaThreshold, int minPixels) const;
    // The labelling of the picture, from the GPU when it can.
    ImageSeparator::Labelling label(const QImage &image, int alphaThreshold, int minPixels) const;

    // Whether the last call was answered by the GPU (tests, benchmarks).
    bool lastRunOnGpu() const { return ranOnGpu; }

    // Hook and compress rounds for a picture whose longer side is `side`.
    static int iterationsFor(int side);

private:
    // Empty when the GPU could not give settled labels.
    std::vector<quint32> gpuLabels(const QImage &rgba, int alphaThreshold) const;

    QRhi *rhi = nullptr;
    mutable bool ranOnGpu = false;
};
