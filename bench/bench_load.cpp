// Opens a board of photo-like JPEG pictures (800 to 1,000 px, or square ones
// of a given side; JPEG bytes kept as stored) the two ways a user does and
// prints the time to the first frame that shows the whole board (placeholders
// count) and to the first frame in which every picture is drawn (the load has
// filled in every picture), and the peak resident memory of the process.
// A frame counts once it is on screen: the device has drawn it, its pixels are
// read back and the window has been flushed, not when its commands were
// recorded (the device's share of a frame is most of it on a software driver).
//   open     the window is up and idle, then File > Open loads the board;
//   command  the board is opened right after the window is shown, before it
//            has drawn anything, as a board named on the command line is.
// The board is written once (in parallel) and kept, so "before" and "after"
// runs read the same file.
//
//   bench_load <pictures> <open|command> [side] [board file] [--window=WxH]
//
// The window is 1920 x 1080 unless --window gives its size.
//
// Run under Xvfb with QT_QPA_PLATFORM=xcb for a real GPU view.
#include "app/mainwindow.h"
#include "canvas/imagecanvas.h"
#include "canvas/viewchrome.h"
#include "imaging/hugepages.h"
#include "imaging/memoryledger.h"
#include "items/movableimageitem.h"
#include "photolike.h"
#include "render/rhiviewport.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsScene>
#include <QStandardPaths>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <utility>

#include <sys/resource.h>

namespace {

// How long the benchmark lets the program idle before it reads the settled memory.
constexpr int kSettleMs = 6000;

// CPU time of the whole process (every thread, the renderer's too), in ms:
// on a shared machine a steadier measure of work than the wall clock.
double processCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
           + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// Pages of memory the process touched for the first time (minor faults):
// where first touching memory is dear, as in some virtual machines, a count
// of work that does not depend on what else the machine runs.
long processMinorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Pictures of 800 to 1,000 px on a grid wider than tall.
constexpr PhotoLikeBoard kBoard{800, 1000, 88, 1050.0, 1.6};

// The process's resident memory (VmRSS) and its peak so far (VmHWM), in kB.
std::pair<qint64, qint64> residentKb()
{
    qint64 rss = -1, peak = -1;
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("VmHWM:"))
                peak = line.mid(6).trimmed().split(' ').value(0).toLongLong();
            else if (line.startsWith("VmRSS:"))
                rss = line.mid(6).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return {rss, peak};
}

// Stamps a frame when the window that shows it has been flushed: the view's
// image reaches the backing store in its paint event and the screen when the
// top-level window's update request has been handled.
class BenchApplication : public QApplication
{
public:
    using QApplication::QApplication;

    std::function<void()> afterWindowUpdate;
    QWidget *watched = nullptr;

    bool notify(QObject *receiver, QEvent *event) override
    {
        const bool flush = event->type() == QEvent::UpdateRequest && receiver == watched;
        const bool result = QApplication::notify(receiver, event);
        if (flush && afterWindowUpdate)
            afterWindowUpdate();
        return result;
    }
};

} // namespace

int main(int argc, char *argv[])
{
    HugePages::restartWithHugePages(argv);
    BenchApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QApplication::setApplicationName(QStringLiteral("Tavolix"));
    QApplication::setOrganizationName(QStringLiteral("Velmorra"));
    QStringList args = QCoreApplication::arguments();
    QSize windowSize(1920, 1080);
    for (qsizetype i = args.size() - 1; i > 0; --i) {
        if (!args[i].startsWith(QLatin1String("--window=")))
            continue;
        const QStringList wh = args.takeAt(i).mid(9).split(QLatin1Char('x'));
        if (wh.size() == 2 && wh[0].toInt() > 0 && wh[1].toInt() > 0)
            windowSize = QSize(wh[0].toInt(), wh[1].toInt());
    }
    if (args.size() < 3 || (args[2] != QLatin1String("open") && args[2] != QLatin1String("command"))) {
        std::printf("usage: bench_load <pictures> <open|command> [side] [board file]\n");
        return 2;
    }
    const int pictures = args[1].toInt();
    const bool fromCommandLine = args[2] == QLatin1String("command");
    // A number after the mode asks for square pictures of that side.
    int next = 3;
    PhotoLikeBoard shape = kBoard;
    QString boardName = QStringLiteral("tavolix-bench-load-%1.tvx").arg(pictures);
    bool sideGiven = false;
    const int side = args.size() > next ? args[next].toInt(&sideGiven) : 0;
    if (sideGiven && side > 0) {
        shape.minSide = shape.maxSide = side;
        shape.pitch = side * 1.05;
        boardName = QStringLiteral("tavolix-bench-load-%1x%2.tvx").arg(pictures).arg(side);
        ++next;
    }
    const QString path = args.size() > next ? args[next] : QDir::temp().filePath(boardName);
    if (!QFileInfo::exists(path) && !writePhotoLikeBoard(path, pictures, shape))
        return 1;

    MainWindow window;
    window.resize(windowSize);
    ImageCanvas *canvas = window.imageCanvas();
    RhiViewport *view = canvas->rhiViewport();

    QElapsedTimer clock;
    qint64 firstFrameMs = -1;
    qint64 allDrawnMs = -1;
    qint64 peakAtDrawnKb = -1;
    int framesDuringLoad = 0;
    bool measuring = false;
    // Counting the scene's items costs a sort, so a frame checks at most every
    // 20 ms whether the whole board is in; the first frame is late by that much
    // at most.
    bool built = false;
    qint64 lastCheckMs = -100;
    // What the frame being recorded will show, decided while it is recorded
    // and stamped once it is on screen.
    bool recordedFirst = false, recordedAll = false;
    // The frame the device has finished and read back, awaiting the flush of
    // the window.
    bool shownFirst = false, shownAll = false;
    qint64 submittedMs = -1;
    QObject::connect(view, &RhiViewport::frameRendered, &app, [&](bool deferred) {
        recordedFirst = recordedAll = false;
        if (!measuring)
            return;
        ++framesDuringLoad;
        if (!built && clock.elapsed() - lastCheckMs >= 20) {
            lastCheckMs = clock.elapsed();
            built = canvas->scene()->items().size() >= pictures;
        }
        if (!built)
            return;
        recordedFirst = firstFrameMs < 0;
        // Every picture of the board is visible in its stored view: a frame
        // that left nothing for later drew each one, from the atlas or from
        // its own texture.
        recordedAll =
            allDrawnMs < 0 && !deferred && !view->hasPendingAtlasWork() && !canvas->activeLoadSession();
    });
    const auto stamp = [&](qint64 at) {
        if (shownFirst && firstFrameMs < 0)
            firstFrameMs = at;
        if (shownAll && allDrawnMs < 0) {
            allDrawnMs = at;
            peakAtDrawnKb = residentKb().second;
        }
        shownFirst = shownAll = false;
    };
    QObject::connect(view, &RhiWidget::frameSubmitted, &app, [&] {
        shownFirst = shownFirst || recordedFirst;
        shownAll = shownAll || recordedAll;
        recordedFirst = recordedAll = false;
        submittedMs = clock.elapsed();
    });
    app.watched = &window;
    app.afterWindowUpdate = [&] { stamp(clock.elapsed()); };

    // The loops below wait for events instead of spinning (a spinning loop
    // would take a core from the decoders and count as the open's CPU); this
    // timer wakes them at least every 10 ms to look at the clock.
    QTimer tick;
    tick.start(10);
    const auto waitForEvents = [] {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    };

    window.show();
    if (!fromCommandLine) {
        // An idle window that has drawn its empty board, as before File > Open.
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 1500)
            waitForEvents();
    }
    measuring = true;
    const double cpuBeforeMs = processCpuMs();
    const long faultsBefore = processMinorFaults();
    clock.start();
    window.openFilePath(path);
    const qint64 openReturnedMs = clock.elapsed();
    // When the load had decoded every picture and handed it to its item
    // (polled, so late by up to 10 ms): what remains after it is the view's.
    qint64 loadEndedMs = -1;
    QElapsedTimer limit;
    limit.start();
    while (allDrawnMs < 0 && limit.elapsed() < 300000) {
        waitForEvents();
        if (loadEndedMs < 0 && built && !canvas->activeLoadSession())
            loadEndedMs = clock.elapsed();
        // A frame painted outside an update request of the window (a direct
        // repaint) is on screen when its paint returns.
        if (shownFirst || shownAll)
            stamp(submittedMs);
    }

    measuring = false;
    double megapixels = 0;
    for (QGraphicsItem *candidate : canvas->scene()->items()) {
        if (auto *picture = dynamic_cast<MovableImageItem *>(candidate))
            megapixels += double(picture->tiers().sourceSize.width()) * picture->tiers().sourceSize.height() / 1e6;
    }
    const double loadCpuMs = processCpuMs() - cpuBeforeMs;
    const long loadFaults = processMinorFaults() - faultsBefore;
    // What one frame of the finished board costs when nothing changes: the
    // price every repaint pays (the pass, the read-back, the copy to the window).
    QElapsedTimer idle;
    constexpr int kIdleFrames = 10;
    const double idleCpuBeforeMs = processCpuMs();
    idle.start();
    for (int i = 0; i < kIdleFrames; ++i)
        view->repaint();
    const double idleFrameMs = double(idle.nsecsElapsed()) / 1e6 / kIdleFrames;
    const double idleFrameCpuMs = (processCpuMs() - idleCpuBeforeMs) / kIdleFrames;

    const qint64 peakKb = residentKb().second;
    // Resident memory once the program has settled after the open: its
    // source cache hands freed buffers back within one sweep.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < kSettleMs)
        waitForEvents();
    const qint64 settledKb = residentKb().first;
    std::printf("load ended (every picture decoded) at %lld ms\n", static_cast<long long>(loadEndedMs));
    std::printf("settled RSS %.0f MB (%d s after the idle frames; peak %.0f MB)\n", double(settledKb) / 1024.0,
                kSettleMs / 1000, double(residentKb().second) / 1024.0);
    std::printf("%d pictures, %s: open returned %lld ms, first frame %lld ms, every picture drawn %lld ms, "
                "peak RSS %.0f MB at every picture drawn, %.0f MB after idle frames (%d frames, %d from the atlas, %lld items; idle frame %.1f ms, %.1f ms CPU)\n"
                "CPU time from open to every picture drawn: %.0f ms (%.2f ms per megapixel of pictures), %ld minor "
                "page faults\n",
                pictures, fromCommandLine ? "command line" : "File > Open", static_cast<long long>(openReturnedMs),
                static_cast<long long>(firstFrameMs), static_cast<long long>(allDrawnMs), double(peakAtDrawnKb) / 1024.0, double(peakKb) / 1024.0,
                framesDuringLoad, view->atlasBatchedCount(), static_cast<long long>(canvas->scene()->items().size()),
                idleFrameMs, idleFrameCpuMs, loadCpuMs, megapixels > 0 ? loadCpuMs / megapixels : 0.0, loadFaults);
    // Where the memory is once everything is drawn: the pictures' resident
    // levels, their kept bytes and the view's textures.
    const MemoryLedger::Snapshot memory = ViewChrome::memorySnapshot(*canvas);
    const auto mb = [](qint64 bytes) { return double(bytes) / 1048576.0; };
    std::printf("memory after: rss %.0f MB | pixels full %.0f MB, levels %.0f MB | kept bytes %.0f MB | GPU atlas %.0f "
                "MB in %d page(s), item textures %.0f MB\n",
                mb(memory.osResident), mb(memory.decodedSourceBytes), mb(memory.mipBytes), mb(memory.encodedBytes),
                mb(memory.gpuAtlasBytes), view->gpuMemStats().pageCount,
                mb(memory.gpuItemTexBytes + memory.gpuTileBytes));
    return allDrawnMs < 0 ? 1 : 0;
}
