/*
 * Splits an image into its connected foreground parts with a compute shader and falls back to the
 * processor whenever that is impossible or fails. separate() cuts what label() finds; label() asks
 * pays() whether the GPU is worth using, takes the labels from gpuLabels() and turns them into
 * components. An empty vector from gpuLabels() is the one sign of failure and sends the untouched
 * input to ImageSeparator::label(). ranOnGpu tells which way the last call went.
 */
#include "render/imageseparatorgpu.h"

#include "render/rhiincludes.h"

#include <QFile>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

namespace {

// Pixels per work group. Both the number of groups and the row length passed to the shader derive
// from it.
constexpr quint32 kGroupSize = 256;
constexpr quint32 kBackground = ImageSeparator::kBackground;

// Every foreground pixel points straight at a root that points at itself,
// and 4-neighbours in the foreground share their label. Labels that have not
// settled would split a part silently, so anything else sends the work back
// to the processor.
bool settled(const std::vector<quint32> &labels, int width, int height)
{
    // Labels are pixel indices, y * width + x, so a root is a pixel whose label is its own index.
    const size_t n = labels.size();
    for (int y = 0; y < height; ++y) {
        const size_t row = size_t(y) * size_t(width);
        for (int x = 0; x < width; ++x) {
            const size_t i = row + size_t(x);
            const quint32 label = labels[i];
            if (label == kBackground)
                continue;
            // The range test must come first, as it guards the lookup of the root.
            if (label >= n || labels[label] != label)
                return false;
            // Looking right and below is enough: the pairs to the left and above were compared
            // from the other pixel. In a row labelled 0, 0, 2 the last two differ, so the labels
            // are rejected.
            if (x + 1 < width && labels[i + 1] != kBackground && labels[i + 1] != label)
                return false;
            if (y + 1 < height && labels[i + size_t(width)] != kBackground && labels[i + size_t(width)] != label)
                return false;
        }
    }
    return true;
}

// Releases the GPU resources of one call, whatever was made of them.
struct Resources
{
    // Members are destroyed in reverse order, so the pipeline and the bindings go before the
    // buffers they refer to.
    std::unique_ptr<QRhiBuffer> pixels;
    std::unique_ptr<QRhiBuffer> labels;
    std::unique_ptr<QRhiBuffer> params;
    // One set per pass kind, each seeing its own slot of the parameters.
    std::unique_ptr<QRhiShaderResourceBindings> bindings[3];
    std::unique_ptr<QRhiComputePipeline> pipeline;
};

// Yields an invalid shader when the resource cannot be opened, which gpuLabels() tests for.
QShader loadShader()
{
    QFile file(QStringLiteral(":/shaders/src/shaders/separate.comp.qsb"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QShader::fromSerialized(file.readAll());
}

} // namespace

ImageSeparatorGpu::ImageSeparatorGpu(QRhi *rhi)
    : rhi(rhi)
{}

// Reading back is required too, because the labels end up in a storage buffer and not in a uniform
// one.
bool ImageSeparatorGpu::isAvailable() const
{
    // The null back end accepts every call and computes nothing.
    return rhi && rhi->backend() != QRhi::Null && rhi->isFeatureSupported(QRhi::Compute)
           && rhi->isFeatureSupported(QRhi::ReadBackNonUniformBuffer);
}

bool ImageSeparatorGpu::isSoftwareDevice(const QRhi *rhi)
{
    // No device and the null back end count as software, so neither is taken for a real GPU.
    if (!rhi || rhi->backend() == QRhi::Null)
        return true;
    const QRhiDriverInfo info = rhi->driverInfo();
    if (info.deviceType == QRhiDriverInfo::CpuDevice)
        return true;
    // OpenGL does not tell the device's kind: the renderer's name does.
    const QByteArray name = info.deviceName.toLower();
    // The names are in lower case to match the lowered device name, since contains() is
    // case-sensitive.
    for (const char *software : {"llvmpipe", "lavapipe", "softpipe", "swiftshader", "software rasterizer"}) {
        if (name.contains(software))
            return true;
    }
    return false;
}

// A pixel is background when its alpha is at or below the threshold. Without any background the
// whole image is one connected part, and there is nothing to split.
bool ImageSeparatorGpu::hasBackground(const QImage &image, int alphaThreshold)
{
    // Without an alpha channel each pixel counts as alpha 255, so only a threshold of 255 or more
    // makes background.
    if (!image.hasAlphaChannel())
        return alphaThreshold >= 255;
    const QImage rgba = ImageSeparator::toRgba(image);
    const int width = rgba.width();
    for (int y = 0; y < rgba.height(); ++y) {
        const uchar *row = rgba.constScanLine(y);
        for (int x = 0; x < width; ++x) {
            if (row[x * 4 + 3] <= alphaThreshold)
                return true;
        }
    }
    return false;
}

bool ImageSeparatorGpu::pays(const QImage &image, int alphaThreshold) const
{
    // The pixel scan comes last, so it is skipped when the device is already ruled out.
    // softwareAllowed lifts only the test for software devices, not isAvailable().
    return isAvailable() && (softwareAllowed || !isSoftwareDevice(rhi)) && hasBackground(image, alphaThreshold);
}

int ImageSeparatorGpu::iterationsFor(int side)
{
    // Rounds the base 2 logarithm up: a side of 1000 gives 10, since 1024 is the first power to
    // reach it, and a side of 3 gives 2, raised to 4. The shift is 64 bits wide because a large
    // int side needs 1 << 31.
    int levels = 0;
    while ((qint64(1) << levels) < side)
        ++levels;
    return std::clamp(levels, 4, 32);
}

std::vector<ImageSeparator::SeparatedImage> ImageSeparatorGpu::separate(const QImage &image, int alphaThreshold,
                                                                        int minPixels) const
{
    return ImageSeparator::cut(label(image, alphaThreshold, minPixels));
}

ImageSeparator::Labelling ImageSeparatorGpu::label(const QImage &image, int alphaThreshold, int minPixels) const
{
    // Cleared first, so each return to the processor path below leaves it false.
    ranOnGpu = false;
    if (image.isNull() || !ImageSeparator::canLabel(image.size()) || !pays(image, alphaThreshold))
        return ImageSeparator::label(image, alphaThreshold, minPixels);
    ImageSeparator::Labelling out;
    out.image = ImageSeparator::toRgba(image);
    out.labels = gpuLabels(out.image, alphaThreshold);
    // The image is not null here, so a successful run has at least one label and empty can only
    // mean failure.
    if (out.labels.empty())
        return ImageSeparator::label(image, alphaThreshold, minPixels);
    ranOnGpu = true;
    // minPixels is applied only at this point; the shader is not given it.
    out.components =
        ImageSeparator::componentsFromLabels(out.labels.data(), out.image.width(), out.image.height(), minPixels);
    return out;
}

std::vector<quint32> ImageSeparatorGpu::gpuLabels(const QImage &rgba, int alphaThreshold) const
{
    const int width = rgba.width();
    const int height = rgba.height();
    const qint64 n = qint64(width) * height;
    const qint64 bytes = n * 4;
    // The readback takes its size as an int. At 4 bytes per pixel, a square of side 23170 still
    // fits and one of 23171 does not.
    if (bytes > std::numeric_limits<int>::max())
        return {};

    // More work groups than one dimension takes go into rows of groups.
    const qint64 groups = (n + kGroupSize - 1) / kGroupSize;
    // With a limit of 65535, an image of 4096 by 4096 needs 65536 groups, which become 2 rows of
    // 65535. The last row may thus reach past the final pixel.
    const qint64 perDimension = std::max(1, rhi->resourceLimit(QRhi::MaxThreadGroupsPerDimension));
    const qint64 groupsX = std::min(groups, perDimension);
    const qint64 groupsY = (groups + groupsX - 1) / groupsX;
    if (groupsY > perDimension)
        return {};

    // The pixels as one contiguous array of words.
    QByteArray pixelWords;
    // Rows are copied one by one, so the words are packed whatever the image's stride, and a pixel
    // has the same index here as in the labels.
    pixelWords.resize(qsizetype(bytes));
    for (int y = 0; y < height; ++y)
        std::memcpy(pixelWords.data() + qsizetype(y) * width * 4, rgba.constScanLine(y), size_t(width) * 4);

    const QShader shader = loadShader();
    if (!shader.isValid())
        return {};
    Resources r;
    r.pixels.reset(rhi->newBuffer(QRhiBuffer::Immutable, QRhiBuffer::StorageBuffer, quint32(bytes)));
    // Nothing is uploaded into the labels; their contents come from the passes alone.
    r.labels.reset(rhi->newBuffer(QRhiBuffer::Static, QRhiBuffer::StorageBuffer, quint32(bytes)));
    // width, height, threshold, pass, then the invocations per row of groups;
    // one slot for each kind of pass. The slots are written once: writes to
    // a dynamic buffer between passes of one frame would all show the last.
    constexpr int kParamsBytes = 32;
    const int align = std::max(1, rhi->ubufAlignment());
    // Offsets into a uniform buffer must be multiples of the alignment. With 256 the slots start
    // at 0, 256 and 512; with 1 they are 32 bytes apart.
    const quint32 slot = quint32((kParamsBytes + align - 1) / align * align);
    r.params.reset(rhi->newBuffer(QRhiBuffer::Dynamic, QRhiBuffer::UniformBuffer, 3 * slot));
    if (!r.pixels->create() || !r.labels->create() || !r.params->create())
        return {};
    for (quint32 pass = 0; pass < 3; ++pass) {
        auto &set = r.bindings[pass];
        set.reset(rhi->newShaderResourceBindings());
        set->setBindings({
            QRhiShaderResourceBinding::bufferLoad(0, QRhiShaderResourceBinding::ComputeStage, r.pixels.get()),
            QRhiShaderResourceBinding::bufferLoadStore(1, QRhiShaderResourceBinding::ComputeStage, r.labels.get()),
            QRhiShaderResourceBinding::uniformBuffer(2, QRhiShaderResourceBinding::ComputeStage, r.params.get(),
                                                     pass * slot, kParamsBytes),
        });
        if (!set->create())
            return {};
    }
    r.pipeline.reset(rhi->newComputePipeline());
    r.pipeline->setShaderStage({QRhiShaderStage::Compute, shader});
    // One pipeline serves all three sets, because they share a layout and differ only in the
    // offset of the parameters.
    r.pipeline->setShaderResourceBindings(r.bindings[0].get());
    if (!r.pipeline->create())
        return {};

    QRhiCommandBuffer *cb = nullptr;
    // From here to endOffscreenFrame() there must be no early return, or the frame would stay
    // open.
    if (rhi->beginOffscreenFrame(&cb) != QRhi::FrameOpSuccess || !cb)
        return {};
    const int iterations = iterationsFor(std::max(width, height));
    // The batch is executed before its pass begins, so uploading with the first pass is enough for
    // all that follow.
    const auto runPass = [&](quint32 pass, bool upload) {
        QRhiResourceUpdateBatch *batch = rhi->nextResourceUpdateBatch();
        if (upload) {
            batch->uploadStaticBuffer(r.pixels.get(), pixelWords.constData());
            for (quint32 kind = 0; kind < 3; ++kind) {
                // Eight words fill the 32 bytes of kParamsBytes exactly, and only the pass kind
                // differs between slots.
                const quint32 params[8] = {quint32(width),
                                           quint32(height),
                                           quint32(alphaThreshold),
                                           kind,
                                           quint32(groupsX * kGroupSize),
                                           0,
                                           0,
                                           0};
                batch->updateDynamicBuffer(r.params.get(), kind * slot, sizeof(params), params);
            }
        }
        cb->beginComputePass(batch);
        cb->setComputePipeline(r.pipeline.get());
        cb->setShaderResources(r.bindings[pass].get());
        cb->dispatch(int(groupsX), int(groupsY), 1);
        cb->endComputePass();
    };
    // Pass 0 runs once, then passes 1 and 2 alternate. A longest side of 1000 gives 10 rounds, 21
    // dispatches in all.
    runPass(0, true);
    for (int i = 0; i < iterations; ++i) {
        runPass(1, false);
        runPass(2, false);
    }
    // Filled when the frame ends, so it must outlive endOffscreenFrame(), which waits for the
    // device.
    QRhiBufferReadbackResult readback;
    QRhiResourceUpdateBatch *read = rhi->nextResourceUpdateBatch();
    read->readBackBuffer(r.labels.get(), 0, int(bytes), &readback);
    cb->resourceUpdate(read);
    rhi->endOffscreenFrame();
    // Frees the pixel copy before the labels, which are just as large, are allocated.
    pixelWords = QByteArray();

    // A failed or short readback must not reach the memcpy, which reads the full size.
    if (readback.data.size() != bytes)
        return {};
    std::vector<quint32> labels(static_cast<size_t>(n));
    std::memcpy(labels.data(), readback.data.constData(), size_t(bytes));
    // The number of rounds is fixed, so winding shapes may need more than they got; this check
    // catches them.
    if (!settled(labels, width, height))
        return {};
    return labels;
}
