// Paste of a 24-megapixel picture copied in another window, as a board kept
// whole in memory (no reduced decoding) takes it. Prints how long the GUI
// thread worked on the paste (the call, and then the view's first request
// for the picture's levels) and its longest stall from the paste until the
// pasted picture had every level, each as wall time and as the GUI thread's
// own CPU time (a loaded machine also stalls a thread that only waits for a
// core).
//
//   bench_pastebig [runs] [width height]
#include "canvas/clipboardoperations.h"
#include "canvas/imagecanvas.h"
#include "items/movableimageitem.h"
#include "transfer/clipboardservice.h"
#include "transfer/tvxfragment.h"

#include "photolike.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QGraphicsScene>
#include <QMimeData>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace {

qint64 threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

MovableImageItem *topPicture(const QGraphicsScene *scene)
{
    for (QGraphicsItem *item : scene->selectedItems()) {
        if (auto *picture = qgraphicsitem_cast<MovableImageItem *>(item); picture && picture->hasPixels())
            return picture;
    }
    return nullptr;
}

} // namespace

int main(int argc, char *argv[])
{
    // Pictures kept whole: the road on which a paste decodes full pixels.
    qputenv("TAVOLIX_SOURCE_CACHE", "0");
    qputenv("TAVOLIX_RHI_API", qgetenv("TAVOLIX_RHI_API").isEmpty() ? "null" : qgetenv("TAVOLIX_RHI_API"));
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Tavolix-bench"));
    QCoreApplication::setOrganizationName(QStringLiteral("Velmorra"));
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    const int w = argc > 3 ? atoi(argv[2]) : 6000;
    const int h = argc > 3 ? atoi(argv[3]) : 4000;

    // The fragment another window would publish: the picture's JPEG bytes.
    QRandomGenerator rng(11);
    const QByteArray jpeg = photoLikeJpeg(rng, 1, w, h, 90);
    QImage pixels = QImage::fromData(jpeg).convertToFormat(QImage::Format_RGBA8888);
    auto *source = new MovableImageItem(pixels);
    source->setCachedImageData(jpeg, QStringLiteral("jpg"));
    pixels = QImage();
    const TvxFragment::Fragment fragment = TvxFragment::capture({}, {source}, QPointF(w / 2.0, h / 2.0));
    delete source;
    const QByteArray bytes = TvxFragment::encode(fragment);

    ImageCanvas canvas;
    canvas.resize(1600, 1000);
    canvas.show();
    canvas.waitForCanvasReady(10000);
    QCoreApplication::processEvents();
    // The view shows all the pasted copies whole, as after a paste that the
    // user looks at; its first frame sets up what every later one uses and
    // is not counted.
    canvas.fitInView(QRectF(0, 0, runs * (w + 100.0), h), Qt::KeepAspectRatio);
    canvas.renderNow();
    QCoreApplication::processEvents();

    std::printf("paste of a %dx%d picture from another window (pictures kept whole)\n", w, h);
    for (int run = 0; run < runs; ++run) {
        auto *mime = new QMimeData;
        mime->setData(QLatin1String(TvxFragment::kMimeType), bytes);
        QGuiApplication::clipboard()->setMimeData(mime);
        ClipboardService::instance()->clearPrototypes();
        QCoreApplication::processEvents();

        QElapsedTimer clock;
        clock.start();
        const qint64 cpu0 = threadCpuMs();
        ClipboardOperations::pasteAt(canvas, QPointF(run * (w + 100.0), 0));
        const qint64 pasteMs = clock.elapsed();
        const qint64 pasteCpu = threadCpuMs() - cpu0;
        MovableImageItem *pasted = topPicture(canvas.scene());
        if (!pasted) {
            std::printf("nothing was pasted\n");
            return 1;
        }
        const bool levelsArrived = pasted->tiers().mipChain.size() > 1;

        // The view's first frame with the picture asks for its levels.
        QElapsedTimer frame;
        frame.start();
        const qint64 cpu1 = threadCpuMs();
        canvas.renderNow();
        pasted->ensureMipChain();
        const qint64 frameMs = frame.elapsed();
        const qint64 frameCpu = threadCpuMs() - cpu1;

        // The longest stall of the event loop until the picture has all its
        // levels (at most 30 s).
        qint64 last = clock.elapsed();
        qint64 lastCpu = threadCpuMs();
        qint64 longest = 0;
        qint64 longestCpu = 0;
        while (pasted->tiers().mipChain.size() < 2 && clock.elapsed() < 30000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            const qint64 now = clock.elapsed();
            const qint64 nowCpu = threadCpuMs();
            if (now - last > longest) {
                longest = now - last;
                longestCpu = nowCpu - lastCpu;
            }
            last = now;
            lastCpu = nowCpu;
        }
        std::printf("run %d: paste %lld ms (cpu %lld), levels %s with the paste; first frame and levels %lld ms "
                    "(cpu %lld); longest stall after %lld ms (cpu %lld)\n",
                    run + 1, static_cast<long long>(pasteMs), static_cast<long long>(pasteCpu),
                    levelsArrived ? "came" : "did not come", static_cast<long long>(frameMs),
                    static_cast<long long>(frameCpu), static_cast<long long>(longest),
                    static_cast<long long>(longestCpu));
        std::fflush(stdout);
    }
    return 0;
}
