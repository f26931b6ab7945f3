// Memory of a big board over its life: a board of photo-like 800 x 800 JPEG
// pictures is opened, panned across at 1:1 zoom from end to end, then left
// idle past the cold-after time; then single cold pictures are zoomed into.
// Prints the peak resident memory, the memory after the idle sweep (the
// process's and the board's own account) and the time from zooming into a
// cold picture until the frame that draws its full detail.
//
//   bench_sweep [pictures] [board file] [restores]
//
// The memory-pressure level is forced with TAVOLIX_MEM_PRESSURE
// (normal|low|critical). Run under Xvfb with QT_QPA_PLATFORM=xcb for a real
// GPU view.
#include "app/mainwindow.h"
#include "board/tvxformat.h"
#include "canvas/imagecanvas.h"
#include "canvas/viewchrome.h"
#include "imaging/hugepages.h"
#include "imaging/memoryledger.h"
#include "imaging/memorypressure.h"
#include "imaging/sourcecache.h"
#include "items/movableimageitem.h"
#include "photolike.h"
#include "render/rhiviewport.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGraphicsScene>
#include <QRandomGenerator>
#include <QSettings>
#include <QStandardPaths>

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr PhotoLikeBoard kBoard{800, 800, 88, 850.0, 1.0};

double mb(qint64 bytes)
{
    return double(bytes) / 1048576.0;
}

void spin(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

void printMemory(const char *when, const ImageCanvas &canvas)
{
    const MemoryLedger::Snapshot s = ViewChrome::memorySnapshot(canvas);
    std::printf("%-14s rss %7.1f MB (peak %7.1f) | pixels: full %7.1f mip %7.1f MB | encoded %6.1f MB"
                " | GPU: atlas %6.1f, pictures %6.1f (%d), tiles %6.1f MB | cold %d/%d\n",
                when, mb(s.osResident), mb(s.osPeakResident), mb(s.decodedSourceBytes), mb(s.mipBytes),
                mb(s.encodedBytes), mb(s.gpuAtlasBytes), mb(s.gpuItemTexBytes), s.itemTexCount, mb(s.gpuTileBytes),
                s.coldItems, s.imageItems);
    // The allocator's side: what the program holds in the heap and in
    // mappings of their own, and what is free in the heap but not yet given
    // back to the system.
    const struct mallinfo2 heap = mallinfo2();
    std::printf("%-14s heap: in use %7.1f MB, free %7.1f MB (releasable at the top %6.1f) | mapped blocks %7.1f MB"
                " (%zu)\n",
                "", mb(qint64(heap.uordblks)), mb(qint64(heap.fordblks)), mb(qint64(heap.keepcost)),
                mb(qint64(heap.hblkhd)), size_t(heap.hblks));
    std::fflush(stdout);
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5))];
}

} // namespace

int main(int argc, char *argv[])
{
    HugePages::restartWithHugePages(argv);
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QApplication::setApplicationName(QStringLiteral("Tavolix"));
    QApplication::setOrganizationName(QStringLiteral("Velmorra"));
    const QStringList args = QCoreApplication::arguments();
    const int pictures = args.size() > 1 ? args[1].toInt() : 5000;
    const QString path =
        args.size() > 2 ? args[2] : QDir::temp().filePath(QStringLiteral("tavolix-bench-sweep-%1.tvx").arg(pictures));
    // "restores": only the zooms into cold pictures after opening.
    const bool quick = args.size() > 3 && args[3] == QLatin1String("restores");
    if (pictures <= 0)
        return 2;
    if (!QFileInfo::exists(path) && !writePhotoLikeBoard(path, pictures, kBoard))
        return 1;
    // The default memory level.
    QSettings().remove(QStringLiteral("memory"));

    MainWindow window;
    window.resize(1920, 1080);
    window.show();
    ImageCanvas *canvas = window.imageCanvas();
    RhiViewport *view = canvas->rhiViewport();
    SourceCache *cache = canvas->sourceCache();
    std::printf("pressure %s: resident floor %d px, cold after %.1f s, cache %s\n",
                MemoryPressure::levelName(cache->pressureLevel()), SourceCache::residentMaxDim(),
                SourceCache::coldAfterMs() / 1000.0, cache->isActive() ? "on" : "off");
    spin(500);

    QElapsedTimer clock;
    clock.start();
    window.openFilePath(path);
    // Until everything is in and drawn once (a loaded machine may take minutes).
    bool idleFrame = false;
    QObject::connect(view, &RhiViewport::frameRendered, &app, [&](bool deferred) { idleFrame = !deferred; });
    while (!(idleFrame && !view->hasPendingAtlasWork() && !canvas->activeLoadSession()) && clock.elapsed() < 900000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::printf("opened in %lld ms\n", static_cast<long long>(clock.elapsed()));
    printMemory("after open", *canvas);
    std::vector<MovableImageItem *> items;
    for (QGraphicsItem *candidate : canvas->scene()->items()) {
        if (auto *item = dynamic_cast<MovableImageItem *>(candidate))
            items.push_back(item);
    }

    // Paint events of the view: when each frame starts, so the time spent in
    // frames (render, read-back) can be told from the time spent between them.
    // TAVOLIX_BENCH_TRACE=1 prints, for each zoom, when frames start and end
    // and when the restore comes back.
    static const bool trace = qEnvironmentVariableIntValue("TAVOLIX_BENCH_TRACE") > 0;
    static QString timeline;
    static qint64 zoomAt = 0;
    const auto note = [](const QString &what) {
        if (trace)
            timeline += QStringLiteral(" %1@%2").arg(what).arg(SourceCache::nowMs() - zoomAt);
    };
    struct PaintWatch : QObject
    {
        qint64 lastStart = 0;
        std::function<void(const QString &)> note;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Paint) {
                lastStart = SourceCache::nowMs();
                note(QStringLiteral("paint"));
            }
            return false;
        }
    } paints;
    paints.note = note;
    view->installEventFilter(&paints);

    // Zoom into single cold pictures that have no texture of their own yet:
    // the time until a frame draws them with full detail, and where it goes.
    const auto measureRestores = [&](const char *when) {
        std::vector<double> latencies, asked, restored, inFrames, frameCounts;
        QRandomGenerator rng(7);
        for (int i = 0; i < 20 && !items.empty(); ++i) {
            MovableImageItem *item = items[rng.bounded(int(items.size()))];
            if (!item->tiers().cold || view->textureLevelOf(item) == 0)
                continue;
            canvas->setTransform(QTransform());
            const qint64 start = SourceCache::nowMs();
            zoomAt = start;
            timeline.clear();
            canvas->centerOn(item->sceneBoundingRect().center());
            qint64 askedAt = 0, restoredAt = 0, drawnAt = 0, frameMs = 0;
            int frames = 0;
            QMetaObject::Connection onRestore = QObject::connect(cache, &SourceCache::detailChanged, &app, [&] {
                note(item->tiers().cold ? QStringLiteral("other-restored") : QStringLiteral("restored"));
                if (!restoredAt && !item->tiers().cold)
                    restoredAt = SourceCache::nowMs();
            });
            QMetaObject::Connection onRecorded = QObject::connect(view, &RhiViewport::frameRendered, &app, [&] {
                note(QStringLiteral("recorded(jobs %1, level %2)")
                         .arg(cache->runningJobs())
                         .arg(view->textureLevelOf(item)));
            });
            QMetaObject::Connection onFrame = QObject::connect(view, &RhiWidget::frameSubmitted, &app, [&] {
                const qint64 now = SourceCache::nowMs();
                note(QStringLiteral("submitted"));
                ++frames;
                frameMs += now - std::max(paints.lastStart, start);
                if (!askedAt && (cache->isPending(item) || !item->tiers().cold))
                    askedAt = now;
                // Drawn from its full-size level (its neighbours may still wait).
                if (!drawnAt && view->textureLevelOf(item) == 0)
                    drawnAt = now;
            });
            view->update();
            while (!drawnAt && SourceCache::nowMs() - start < 5000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            QObject::disconnect(onRestore);
            QObject::disconnect(onFrame);
            QObject::disconnect(onRecorded);
            if (trace)
                std::printf("  zoom %d:%s\n", i, qPrintable(timeline));
            latencies.push_back(drawnAt ? double(drawnAt - start) : 5000.0);
            if (drawnAt && askedAt && restoredAt) {
                asked.push_back(double(askedAt - start));
                restored.push_back(double(restoredAt - start));
                inFrames.push_back(double(frameMs));
                frameCounts.push_back(double(frames));
            }
        }
        std::printf("cold picture to full detail (%s): %zu zooms, p50 %.0f ms, p95 %.0f ms, max %.0f ms\n", when,
                    latencies.size(), percentile(latencies, 0.5), percentile(latencies, 0.95),
                    percentile(latencies, 1.0));
        std::printf("  p50 since the zoom: restore asked (end of its frame) %.0f ms, restored %.0f ms; %.0f frame(s) "
                    "taking %.0f ms in all\n",
                    percentile(asked, 0.5), percentile(restored, 0.5), percentile(frameCounts, 0.5),
                    percentile(inFrames, 0.5));
    };
    if (quick) {
        measureRestores("after open");
        return 0;
    }

    measureRestores("after open");
    printMemory("after zooms", *canvas);

    // Pan at 1:1 along every row of the board, a viewport's width a step, each
    // step waiting (up to 2 s) for the frame that leaves nothing for later.
    const QRectF board = canvas->scene()->itemsBoundingRect();
    const QSize viewport = canvas->viewport()->size();
    canvas->setTransform(QTransform());
    clock.restart();
    int steps = 0;
    bool leftToRight = true;
    for (double y = board.top() + viewport.height() / 2.0; y < board.bottom() + viewport.height() / 2.0;
         y += viewport.height()) {
        std::vector<double> xs;
        for (double x = board.left() + viewport.width() / 2.0; x < board.right() + viewport.width() / 2.0;
             x += viewport.width())
            xs.push_back(x);
        if (!leftToRight)
            std::reverse(xs.begin(), xs.end());
        leftToRight = !leftToRight;
        for (double x : xs) {
            canvas->centerOn(x, y);
            idleFrame = false;
            view->update();
            QElapsedTimer step;
            step.start();
            while (!(idleFrame && cache->runningJobs() == 0) && step.elapsed() < 2000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            ++steps;
        }
    }
    std::printf("panned %d steps at 1:1 in %lld ms\n", steps, static_cast<long long>(clock.elapsed()));
    printMemory("after pan", *canvas);

    // Idle, the board framed small, past the cold-after time and until the
    // sweeps have nothing left to verify or drop.
    canvas->frameView(false);
    const int idleMs = SourceCache::coldAfterMs() + 12000;
    spin(idleMs);
    QElapsedTimer settle;
    settle.start();
    int warm = 1;
    while (settle.elapsed() < 240000) {
        warm = 0;
        for (const MovableImageItem *item : items)
            warm += item->tiers().cold ? 0 : 1;
        if (warm == 0 && cache->runningJobs() == 0)
            break;
        spin(1000);
    }
    std::printf("idle %d ms + %lld ms until settled, %d picture(s) still warm\n", idleMs,
                static_cast<long long>(settle.elapsed()), warm);
    printMemory("after sweep", *canvas);
    // What the pictures keep when every one is cold: the levels from each
    // one's resident floor down.
    qint64 floorBytes = 0;
    for (const MovableImageItem *item : items) {
        for (size_t level = size_t(std::max(0, SourceCache::floorLevelFor(item)));
             level < item->tiers().mipChain.size(); ++level)
            floorBytes += qint64(item->tiers().mipChain[level].sizeInBytes());
    }
    std::printf("floor levels' total %.1f MB\n", mb(floorBytes));
    // Every picture cold and the board settled: restores with nothing else
    // running.
    measureRestores("after sweep");

    printMemory("at the end", *canvas);
    return 0;
}
