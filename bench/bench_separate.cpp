// Prints the time of separating a 24-megapixel sheet of cut-outs into its
// parts on the processor and through the GPU path, of Separate Images on the
// board (whichever road the board takes, for the sheet and for the same
// parts on an opaque white ground), and of extracting the 100 frames of an
// animation into pictures. The GPU figure needs a view that
// computes: run under a virtual X server with QT_QPA_PLATFORM=xcb (there the
// "GPU" is a software renderer on the processor); with the offscreen platform
// only the processor figures are printed.
#include "canvas/animationglue.h"
#include "canvas/imagecanvas.h"
#include "edit/imageseparator.h"
#include "items/animatedimageitem.h"
#include "items/movableimageitem.h"
#include "render/imageseparatorgpu.h"
#include "render/rhiincludes.h"
#include "render/rhiviewport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGraphicsScene>
#include <QPainter>
#include <QRandomGenerator>
#include <QUndoStack>

#include <cstdio>
#include <functional>
#include <utility>

namespace {

// 6,000 × 4,000 transparent pixels with 400 opaque blobs of 40 to 240 px.
QImage sheet()
{
    QImage image(6000, 4000, QImage::Format_RGBA8888);
    image.fill(Qt::transparent);
    QRandomGenerator random(24);
    QPainter painter(&image);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < 400; ++i) {
        const int w = 40 + random.bounded(200);
        const int h = 40 + random.bounded(200);
        painter.setBrush(QColor::fromHsv(random.bounded(360), 200, 220));
        const QRect r(random.bounded(6000 - w), random.bounded(4000 - h), w, h);
        if (i % 2)
            painter.drawEllipse(r);
        else
            painter.drawRect(r);
    }
    return image;
}

double bestOf(int runs, const std::function<void()> &work)
{
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        best = std::min(best, timer.nsecsElapsed() / 1e6);
    }
    return best;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QImage image = sheet();
    std::printf("picture: %d x %d (%.1f MP)\n", image.width(), image.height(),
                image.width() * double(image.height()) / 1e6);

    size_t cpuParts = 0;
    const double labelMs = bestOf(3, [&] { cpuParts = ImageSeparator::label(image, 0, 4).components.size(); });
    const double cpuMs = bestOf(3, [&] { cpuParts = ImageSeparator::separate(image, 0, 4).size(); });
    std::printf("cpu: labelling %.0f ms, labelling and cutting %zu parts %.0f ms\n", labelMs, cpuParts, cpuMs);

    ImageCanvas canvas;
    canvas.resize(640, 480);
    canvas.show();
    QElapsedTimer wait;
    wait.start();
    while (!(canvas.rhiViewport() && canvas.rhiViewport()->rhi()) && wait.elapsed() < 5000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    QRhi *rhi = canvas.rhiViewport() ? canvas.rhiViewport()->rhi() : nullptr;
    // The shader itself, also on a software renderer (the board would not
    // ask one: see the figures of Separate Images below).
    ImageSeparatorGpu gpu(rhi);
    gpu.setSoftwareDeviceAllowed(true);
    if (gpu.isAvailable()) {
        size_t gpuParts = 0;
        bool onGpu = true;
        const double gpuLabelMs = bestOf(3, [&] {
            gpuParts = gpu.label(image, 0, 4).components.size();
            onGpu = onGpu && gpu.lastRunOnGpu();
        });
        const double gpuMs = bestOf(3, [&] { gpuParts = gpu.separate(image, 0, 4).size(); });
        std::printf("gpu path (%s on %s): labelling %.0f ms, labelling and cutting %zu parts %.0f ms%s\n",
                    rhi->backendName(), rhi->driverInfo().deviceName.constData(), gpuLabelMs, gpuParts, gpuMs,
                    onGpu ? "" : " (labels did not settle: the processor answered)");
    } else {
        std::printf("gpu path: no view that computes here (run under xvfb with QT_QPA_PLATFORM=xcb)\n");
    }

    // What the user waits for: Image > Separate Images on the picture on the
    // board, whichever road the canvas takes.
    QImage onWhite(image.size(), QImage::Format_RGBA8888);
    onWhite.fill(Qt::white);
    {
        QPainter painter(&onWhite);
        painter.drawImage(0, 0, image);
    }
    const std::pair<const char *, const QImage *> pictures[] = {{"cut-outs on transparency", &image},
                                                                {"the same on opaque white", &onWhite}};
    for (const auto &[name, picture] : pictures) {
        auto *item = new MovableImageItem(*picture);
        canvas.addItemToScene(item);
        canvas.scene()->clearSelection();
        item->setSelected(true);
        QElapsedTimer timer;
        timer.start();
        canvas.separateSelectedImages();
        const double ms = timer.nsecsElapsed() / 1e6;
        std::printf("Separate Images on the board, %s: %.0f ms, %d parts\n", name, ms,
                    int(canvas.scene()->selectedItems().size()));
        canvas.undoStack()->undo();
        canvas.removeItemFromScene(item);
        delete item;
        canvas.undoStack()->clear();
    }

    // 100 frames of 400 x 300 extracted at the board's scale 1.
    QList<QImage> frames;
    QList<int> delays;
    for (int i = 0; i < 100; ++i) {
        QImage frame(400, 300, QImage::Format_RGBA8888);
        frame.fill(QColor::fromHsv(i * 3, 200, 200));
        frames << frame;
        delays << 40;
    }
    auto *animation = new AnimatedImageItem(AnimatedImageItem::encodeFrames(frames, delays));
    animation->sourcePath = QStringLiteral("/tmp/bench.gif");
    canvas.addItemToScene(animation);
    animation->setSelected(true);
    QElapsedTimer timer;
    timer.start();
    canvas.animations().extractGifFrames();
    const double extractMs = timer.nsecsElapsed() / 1e6;
    std::printf("extracting 100 frames of 400 x 300: %.0f ms (%d pictures, %d undo step)\n", extractMs,
                int(canvas.scene()->selectedItems().size()), canvas.undoStack()->count());
    return 0;
}
