// Labels the parts of a very large picture with a compute shader on the GPU
// view's rendering interface, and builds the same parts as the processor
// would from the labels it reads back. Whenever the GPU cannot do the work
// (no device that computes, the null back end, a picture too large for one
// dispatch, any resource that fails, or labels that have not settled) or
// would only be slower (a renderer that runs on the processor itself, or a
// picture without transparency, which is one part whatever the labelling),
// the processor does it instead, silently: callers always get a result.
#pragma once

#include "edit/imageseparator.h"

class QRhi;

class ImageSeparatorGpu
{
public:
    explicit ImageSeparatorGpu(QRhi *rhi);

    bool isAvailable() const;
    // Whether the rendering device is the processor itself (a software
    // rasteriser such as llvmpipe or lavapipe, or the null back end): its
    // compute shaders are several times slower than the processor path.
    static bool isSoftwareDevice(const QRhi *rhi);
    // Whether any pixel is background (alpha at or below the threshold).
    static bool hasBackground(const QImage &image, int alphaThreshold);
    // Whether the GPU is asked for this picture: a device that computes and
    // is not software, and a picture with background in it.
    bool pays(const QImage &image, int alphaThreshold) const;
    // Lets a software device do the work all the same (tests and benchmarks
    // of the shader on machines without a GPU).
    void setSoftwareDeviceAllowed(bool allowed) { softwareAllowed = allowed; }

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
    bool softwareAllowed = false;
    mutable bool ranOnGpu = false;
};
