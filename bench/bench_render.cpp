// Frame times of the GPU view at 1920 x 1080: a board of 2,000 small pictures
// zoomed to fit, panning through one 30,000 x 20,000 picture at full detail,
// the time until every visible picture has its final detail after a jump,
// and the GPU memory that picture holds once panned off screen. Run under
// Xvfb with QT_QPA_PLATFORM=xcb (Vulkan by default, TAVOLIX_RHI_API=opengl
// for OpenGL). A frame here is the whole repaint of the view: drawing plus
// the read-back of the offscreen frame.
#include "canvas/imagecanvas.h"
#include "items/movableimageitem.h"
#include "render/rhiviewport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGraphicsScene>
#include <QLoggingCategory>
#include <QPainter>
#include <QStandardPaths>
#include <QtEndian>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// The canvas's view, also timing the recording of each frame on the CPU (the
// rest of a repaint is the device's work and the read-back).
class TimedView final : public RhiViewport
{
public:
    using RhiViewport::RhiViewport;
    double lastRecordMs = 0;

protected:
    void render(QRhiCommandBuffer *cb) override
    {
        QElapsedTimer clock;
        clock.start();
        RhiViewport::render(cb);
        lastRecordMs = double(clock.nsecsElapsed()) / 1e6;
    }
};

constexpr int screenWidth = 1920;
constexpr int screenHeight = 1080;

QImage smallPicture(int seed)
{
    QImage image(160, 120, QImage::Format_RGBA8888);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 160, 120);
    gradient.setColorAt(0, QColor::fromHsv(seed * 37 % 360, 140, 230));
    gradient.setColorAt(1, QColor::fromHsv(seed * 53 % 360, 200, 70));
    painter.fillRect(image.rect(), gradient);
    painter.setBrush(QColor::fromHsv(seed * 91 % 360, 200, 200));
    painter.drawEllipse(QPointF(40 + seed % 80, 60), 30, 30);
    return image;
}

// A 30,000 x 20,000 picture of bands and stripes, made row by row from a
// repeating pattern (setting 600 million pixels one by one would take minutes).
QImage hugePicture()
{
    QImage image(30000, 20000, QImage::Format_RGBA8888);
    if (image.isNull())
        return image;
    std::vector<quint32> pattern(30000);
    for (int y = 0; y < image.height(); ++y) {
        if (y % 64 == 0) {
            for (int x = 0; x < 30000; ++x) {
                const int r = (x / 97) % 256, g = (y / 61) % 256, b = ((x + y) / 409) % 256;
                pattern[size_t(x)] = qToBigEndian(quint32(r) << 24 | quint32(g) << 16 | quint32(b) << 8 | 0xffu);
            }
        }
        std::memcpy(image.scanLine(y), pattern.data(), pattern.size() * 4);
    }
    return image;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(double(values.size()) * p))];
}

class Bench
{
public:
    explicit Bench(TimedView *view)
        : m_view(view)
    {
        QObject::connect(m_view, &RhiViewport::frameRendered, m_view,
                         [this](bool deferred) { m_lastDeferred = deferred; });
    }

    // One repaint, in milliseconds.
    double frame()
    {
        QElapsedTimer clock;
        clock.start();
        m_view->repaint();
        m_records.push_back(m_view->lastRecordMs);
        return double(clock.nsecsElapsed()) / 1e6;
    }

    // Median CPU time spent recording the frames since the last call.
    double recordMedian()
    {
        const double value = median(m_records);
        m_records.clear();
        return value;
    }

    // Frames until one leaves no work behind; events run in between so
    // results of background work arrive (and the frames the view asks for
    // itself are drawn). Returns the elapsed milliseconds.
    double settle(int maxFrames = 5000)
    {
        QElapsedTimer clock;
        clock.start();
        int count = 0;
        do {
            frame();
            ++count;
            QCoreApplication::processEvents();
        } while ((m_lastDeferred || m_view->hasPendingAtlasWork()) && count < maxFrames);
        return double(clock.nsecsElapsed()) / 1e6;
    }

    std::vector<double> frames(int count)
    {
        std::vector<double> times;
        for (int i = 0; i < count; ++i) {
            times.push_back(frame());
            QCoreApplication::processEvents();
        }
        return times;
    }

    bool lastDeferred() const { return m_lastDeferred; }

private:
    TimedView *m_view;
    bool m_lastDeferred = false;
    std::vector<double> m_records;
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QApplication::setApplicationName(QStringLiteral("Tavolix"));
    QApplication::setOrganizationName(QStringLiteral("Velmorra"));
    // The view's per-frame timing lines would flood the output.
    QLoggingCategory::setFilterRules(QStringLiteral("tavolix.zoomperf.info=false"));

    ImageCanvas canvas;
    canvas.setFrameShape(QFrame::NoFrame);
    canvas.resize(screenWidth, screenHeight);
    canvas.scene()->setSceneRect(-1e6, -1e6, 2e6, 2e6);
    auto *view = new TimedView(&canvas, canvas.viewport());
    // "--single-sample" shows what the view's four-times multisampling costs.
    if (QCoreApplication::arguments().contains(QStringLiteral("--single-sample")))
        view->setSampleCount(1);
    canvas.setRhiViewport(view);
    view->resize(canvas.viewport()->size());
    view->show();
    canvas.show();
    Bench bench(view);
    bench.settle();
    std::printf("back end %s (%s), view %dx%d, %d samples\n", qPrintable(canvas.rhiViewport()->apiName()),
                qPrintable(canvas.rhiViewport()->gpuName()), canvas.rhiViewport()->width(), canvas.rhiViewport()->height(),
                canvas.rhiViewport()->sampleCount());
    bench.recordMedian();
    std::printf("empty board: median %.2f ms per frame (clear and read-back only)\n", median(bench.frames(60)));
    bench.recordMedian();

    // 2,000 small pictures, zoomed to fit.
    std::vector<MovableImageItem *> pictures;
    for (int i = 0; i < 2000; ++i) {
        auto *item = new MovableImageItem(smallPicture(i));
        item->setPos((i % 50) * 180.0, (i / 50) * 140.0);
        canvas.addItemToScene(item);
        pictures.push_back(item);
    }
    canvas.scheduleAtlasRebuild();
    canvas.frameView(false);
    const double atlasMs = bench.settle();
    std::printf("2,000 pictures: atlas built in %.0f ms\n", atlasMs);
    bench.recordMedian();
    const std::vector<double> board = bench.frames(120);
    std::printf("2,000 pictures zoomed to fit: median %.2f ms per frame (p90 %.2f ms; recording %.2f ms), "
                "%d from the atlas\n",
                median(board), percentile(board, 0.9), bench.recordMedian(), canvas.rhiViewport()->atlasBatchedCount());

    // A jump from the whole board to 4x onto its middle: the visible pictures
    // need their own textures, two uploads per frame.
    canvas.setTransform(QTransform::fromScale(4, 4));
    canvas.centerOn(pictures[1025]->sceneBoundingRect().center());
    const double jumpMs = bench.settle();
    std::printf("jump to 4x on the board: final detail after %.1f ms\n", jumpMs);

    for (MovableImageItem *item : pictures) {
        canvas.removeItemFromScene(item);
        delete item;
    }
    pictures.clear();
    bench.settle();

    if (QCoreApplication::arguments().contains(QStringLiteral("--board-only")))
        return 0;

    // One 30,000 x 20,000 picture.
    QElapsedTimer prepare;
    prepare.start();
    const QImage pixels = hugePicture();
    if (pixels.isNull()) {
        std::printf("30,000 x 20,000 picture: not enough memory\n");
        return 0;
    }
    auto *huge = new MovableImageItem(pixels);
    huge->buildMipChain();
    std::printf("30,000 x 20,000 picture: made with its mip chain in %.1f s\n", double(prepare.elapsed()) / 1000.0);
    canvas.addItemToScene(huge);
    canvas.scheduleAtlasRebuild();
    canvas.frameView(false);
    const double fitMs = bench.settle();
    std::printf("30,000 x 20,000 picture fitted: final detail after %.1f ms\n", fitMs);

    // Jump to 1:1 in the middle: tiles of level 0 are cut and uploaded.
    canvas.setTransform(QTransform());
    QPointF centre(15000, 10000);
    canvas.centerOn(centre);
    const double tileMs = bench.settle();
    std::printf("jump to 1:1 in the picture: final detail after %.1f ms\n", tileMs);

    // Panning at 1:1, 24 px per frame to the right and down.
    std::vector<double> pan;
    int deferredFrames = 0;
    bench.recordMedian();
    for (int i = 0; i < 240; ++i) {
        centre += QPointF(24, 8);
        canvas.centerOn(centre);
        pan.push_back(bench.frame());
        deferredFrames += bench.lastDeferred() ? 1 : 0;
        QCoreApplication::processEvents();
    }
    std::printf("panning at 1:1 through the picture: median %.2f ms per frame (p90 %.2f ms, max %.2f ms; "
                "recording %.2f ms), %d of %zu frames still waiting for tiles\n",
                median(pan), percentile(pan, 0.9), *std::max_element(pan.begin(), pan.end()), bench.recordMedian(),
                deferredFrames, pan.size());

    // GPU memory the picture holds in view, then once panned fully off screen.
    const auto printHeld = [&](const char *when) {
        const RhiViewport::TextureMemStats held = view->textureMemStats();
        std::printf("30,000 x 20,000 picture %s: %.1f MB held on the GPU (%d tiles, %.1f MB; %d own textures, "
                    "%.1f MB)\n",
                    when, double(held.tileBytes + held.itemTexBytes) / 1e6, held.tileCount,
                    double(held.tileBytes) / 1e6, held.itemTexCount, double(held.itemTexBytes) / 1e6);
    };
    bench.settle();
    printHeld("in view at 1:1");
    canvas.centerOn(QPointF(60000, 10000));
    bench.settle();
    printHeld("panned fully off screen");
    return 0;
}
