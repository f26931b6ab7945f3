// Separate Images on a 24-megapixel sheet of 210 cut-outs, on a transparent
// ground and on opaque white, as the user meets it: the input (the action the
// keys run) is timed until the GPU view has submitted the frame that shows
// the parts, and the window's longest gap (the longest time the event loop
// did not turn, watched by a 1 ms heartbeat) over the same span, with the
// GUI thread's own CPU time within that gap; undo is timed the same way. Also the processor labelling and cutting alone, and
// extracting the 100 frames of an animation. Prints each figure against its
// aim. Run under a virtual X server for a real GPU view:
//   xvfb-run -a -s "-screen 0 1920x1080x24" env QT_QPA_PLATFORM=xcb ./bench_separate [--runs=N] [--shader]
//   [--verbose]
// --shader adds the compute shader's own figure (slow on a software
// renderer, which the board never asks).
#include "canvas/animationglue.h"
#include "canvas/imagecanvas.h"
#include "canvas/separationrun.h"
#include "edit/imageseparator.h"
#include "items/animatedimageitem.h"
#include "items/movableimageitem.h"
#include "render/imageseparatorgpu.h"
#include "render/rhiincludes.h"
#include "render/rhiviewport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGraphicsScene>
#include <QPainter>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QThreadPool>
#include <QTimer>
#include <QUndoStack>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <utility>
#include <vector>

namespace {

// 6,000 × 4,000 transparent pixels with 400 opaque blobs of 40 to 240 px,
// which overlap into 210 parts.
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

// The GUI thread's own CPU time: on a busy machine a gap's wall time also
// counts the waits for a core.
double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1000 + ts.tv_nsec / 1e6;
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

QByteArray loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return "unknown";
    return file.readAll().split(' ').mid(0, 3).join(' ');
}

// Times one input until the first frame submitted after `shown()` holds,
// and the longest the event loop stood still meanwhile.
struct Timing
{
    double totalMs = 0;
    double gapMs = 0;
    double gapCpuMs = 0; // the GUI thread's CPU within the longest gap
    double handlingMs = 0; // the input's own call
    bool shown = false;
};

// With --verbose, every stall of the event loop over 20 ms and every frame
// is printed as it happens.
bool verbose = false;

Timing timeInput(ImageCanvas &canvas, const std::function<void()> &input, const std::function<bool()> &shown)
{
    Timing t;
    QElapsedTimer clock;
    qint64 lastBeat = 0;
    double lastBeatCpu = threadCpuMs();
    // Counts the stretch since the last beat, ending now, with the GUI
    // thread's CPU in it, towards the longest gap.
    const auto countStretch = [&](qint64 now, double cpu) {
        const double ms = (now - lastBeat) / 1e6;
        if (ms > 20 && verbose)
            std::printf("   gap %.0f ms (%.0f ms of GUI-thread CPU) ending at %.0f ms\n", ms, cpu - lastBeatCpu,
                        now / 1e6);
        if (ms > t.gapMs) {
            t.gapMs = ms;
            t.gapCpuMs = cpu - lastBeatCpu;
        }
        lastBeat = now;
        lastBeatCpu = cpu;
    };
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    heartbeat.setInterval(1);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] { countStretch(clock.nsecsElapsed(), threadCpuMs()); });
    QEventLoop loop;
    bool seen = false;
    bool lastDeferred = false;
    const auto rendered = QObject::connect(canvas.rhiViewport(), &RhiViewport::frameRendered,
                                           [&lastDeferred](bool deferred) { lastDeferred = deferred; });
    const auto connection = QObject::connect(canvas.rhiViewport(), &RhiWidget::frameSubmitted, [&] {
        if (verbose)
            std::printf("   frame at %.0f ms: record %.0f device %.0f copy %.0f paint %.0f\n",
                        clock.nsecsElapsed() / 1e6, canvas.rhiViewport()->lastFrameTimes().recordNs / 1e6,
                        canvas.rhiViewport()->lastFrameTimes().deviceNs / 1e6,
                        canvas.rhiViewport()->lastFrameTimes().copyNs / 1e6,
                        canvas.rhiViewport()->lastFrameTimes().paintNs / 1e6);
        if (!seen && !lastDeferred && shown()) {
            seen = true;
            t.totalMs = clock.nsecsElapsed() / 1e6;
            loop.quit();
        }
    });
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
    guard.start(60000);
    heartbeat.start();
    clock.start();
    lastBeatCpu = threadCpuMs();
    input();
    t.handlingMs = clock.nsecsElapsed() / 1e6;
    countStretch(clock.nsecsElapsed(), threadCpuMs());
    if (!seen)
        loop.exec();
    // The stretch from the last beat to the frame counts too.
    countStretch(clock.nsecsElapsed(), threadCpuMs());
    t.shown = seen;
    QObject::disconnect(connection);
    QObject::disconnect(rendered);
    return t;
}

void settle(ImageCanvas &canvas, int ms = 300)
{
    if (QThreadPool *pool = QThreadPool::globalInstance())
        pool->waitForDone();
    canvas.waitForCanvasReady(10000);
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

double maximum(const std::vector<double> &values)
{
    return values.empty() ? 0.0 : *std::max_element(values.begin(), values.end());
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QApplication::setApplicationName(QStringLiteral("Tavolix"));
    QApplication::setOrganizationName(QStringLiteral("Velmorra"));
    int runs = 3;
    bool shader = false;
    for (const QString &arg : QCoreApplication::arguments()) {
        if (arg.startsWith(QLatin1String("--runs=")))
            runs = std::max(1, arg.mid(7).toInt());
        else if (arg == QLatin1String("--shader"))
            shader = true;
        else if (arg == QLatin1String("--verbose"))
            verbose = true;
    }
    std::printf("load average at start: %s; %d cores for the workers\n", loadAverage().constData(),
                QThreadPool::globalInstance()->maxThreadCount());

    const QImage image = sheet();
    std::printf("picture: %d x %d (%.1f MP)\n", image.width(), image.height(),
                image.width() * double(image.height()) / 1e6);
    QImage onWhite(image.size(), QImage::Format_RGBA8888);
    onWhite.fill(Qt::white);
    {
        QPainter painter(&onWhite);
        painter.drawImage(0, 0, image);
    }

    size_t cpuParts = 0;
    const double labelMs = bestOf(3, [&] { cpuParts = ImageSeparator::label(image, 0, 4).components.size(); });
    const double cpuMs = bestOf(3, [&] { cpuParts = ImageSeparator::separate(image, 0, 4).size(); });
    std::printf("processor, transparent sheet: labelling %.0f ms, labelling and cutting %zu parts %.0f ms\n", labelMs,
                cpuParts, cpuMs);
    size_t colourParts = 0;
    const double colourMs = bestOf(
        3, [&] { colourParts = ImageSeparator::cut(ImageSeparator::labelForSeparation(onWhite, 4, 15)).size(); });
    std::printf("processor, sheet on white: both passes and cutting %zu parts %.0f ms\n", colourParts, colourMs);

    ImageCanvas canvas;
    canvas.resize(1600, 1000);
    canvas.show();
    QElapsedTimer wait;
    wait.start();
    while (!(canvas.rhiViewport() && canvas.rhiViewport()->rhi()) && wait.elapsed() < 5000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    QRhi *rhi = canvas.rhiViewport() ? canvas.rhiViewport()->rhi() : nullptr;
    if (!rhi) {
        std::printf("no GPU view here: run under xvfb with QT_QPA_PLATFORM=xcb for the window's figures\n");
        return 1;
    }
    std::printf("view: %s on %s\n", rhi->backendName(), rhi->driverInfo().deviceName.constData());

    if (shader) {
        ImageSeparatorGpu gpu(rhi);
        gpu.setSoftwareDeviceAllowed(true);
        if (gpu.isAvailable()) {
            size_t gpuParts = 0;
            bool onGpu = true;
            const double gpuLabelMs = bestOf(1, [&] {
                gpuParts = gpu.label(image, 0, 4).components.size();
                onGpu = onGpu && gpu.lastRunOnGpu();
            });
            std::printf("compute shader: labelling %zu parts %.0f ms%s\n", gpuParts, gpuLabelMs,
                        onGpu ? "" : " (labels did not settle: the processor answered)");
        } else {
            std::printf("compute shader: the view does not compute\n");
        }
    }

    // What the user waits for: Separate Images on the picture on the board,
    // until the frame that shows the parts; then undo until the frame that
    // shows the picture whole again.
    struct Case
    {
        const char *name;
        const QImage *picture;
        double aimMs;
    };
    const Case cases[] = {{"transparent sheet", &image, 500.0}, {"sheet on opaque white", &onWhite, 1000.0}};
    constexpr double kGapAimMs = 100.0;
    bool allMet = true;
    for (const Case &c : cases) {
        auto *item = new MovableImageItem(*c.picture);
        canvas.addItemToScene(item);
        canvas.fitInView(item, Qt::KeepAspectRatio);
        settle(canvas);
        std::vector<double> totals, gaps, gapCpus, undoTotals, undoGaps, undoGapCpus;
        int parts = 0;
        for (int run = 0; run < runs; ++run) {
            canvas.scene()->clearSelection();
            item->setSelected(true);
            settle(canvas);
            const int steps = canvas.undoStack()->count();
            const Timing split = timeInput(
                canvas, [&] { canvas.separateSelectedImages(); },
                [&] { return canvas.undoStack()->count() > steps && !SeparationRun::running(canvas); });
            if (!split.shown) {
                std::printf("%s: the parts were never shown\n", c.name);
                return 1;
            }
            parts = int(canvas.scene()->selectedItems().size());
            totals.push_back(split.totalMs);
            gaps.push_back(split.gapMs);
            gapCpus.push_back(split.gapCpuMs);
            settle(canvas);
            const Timing undo = timeInput(
                canvas, [&] { canvas.performUndo(); }, [&] { return item->scene() != nullptr; });
            undoTotals.push_back(undo.totalMs);
            undoGaps.push_back(undo.gapMs);
            undoGapCpus.push_back(undo.gapCpuMs);
            settle(canvas);
            canvas.undoStack()->clear();
        }
        const bool met = median(totals) <= c.aimMs && maximum(gaps) <= kGapAimMs;
        allMet = allMet && met;
        std::printf("Separate Images, %s (%d parts), %d runs: input to frame median %.0f ms max %.0f (aim <= %.0f),"
                    " longest gap median %.0f ms max %.0f ms (aim <= %.0f) %s\n",
                    c.name, parts, runs, median(totals), maximum(totals), c.aimMs, median(gaps), maximum(gaps),
                    kGapAimMs, met ? "MET" : "MISSED");
        // On a busy machine a gap's wall time mostly waits for a core: the
        // GUI thread's own CPU in the longest gap says what the code costs.
        const auto worstCpu = [](const std::vector<double> &gapList, const std::vector<double> &cpuList) {
            return cpuList[size_t(std::max_element(gapList.begin(), gapList.end()) - gapList.begin())];
        };
        std::printf("  the longest gap held %.0f ms of the GUI thread's CPU (each run's longest gap: median %.0f ms,"
                    " max %.0f ms)\n",
                    worstCpu(gaps, gapCpus), median(gapCpus), maximum(gapCpus));
        std::printf("  undo: input to frame median %.0f ms, longest gap median %.0f ms max %.0f ms holding %.0f ms of the"
                    " GUI thread's CPU (each run's longest gap: median %.0f ms, max %.0f ms)\n",
                    median(undoTotals), median(undoGaps), maximum(undoGaps), worstCpu(undoGaps, undoGapCpus),
                    median(undoGapCpus), maximum(undoGapCpus));
        canvas.removeItemFromScene(item);
        delete item;
        settle(canvas);
    }
    std::printf("aims %s (load average now: %s)\n", allMet ? "all met" : "NOT all met", loadAverage().constData());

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
