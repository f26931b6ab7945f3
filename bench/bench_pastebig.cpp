// Paste of a 24-megapixel picture copied in another window, as a board kept
// whole in memory (no reduced decoding) takes it, or with --reduced as a
// board with reduced decoding (the default) does.
//
// First in this process, from the fragment on its own clipboard, as this
// process's own last copy is pasted once the board it came from was cleared
// (its in-memory copies gone): how long the paste call held the GUI thread,
// when the picture was on the board, the longest stall of the event loop
// until then, the view's first request for the picture's levels, and the
// longest stall from then until the pasted picture had every level, each as
// wall time and as the GUI thread's own CPU time (a loaded machine also
// stalls a thread that only waits for a core).
//
// Then, under an X server, from another process of the program: it holds
// the picture with a source file of about 72 MB (a PNG) and copies it, and
// Ctrl+V in a window here takes it over the X clipboard. From the key until
// the picture is on the board and a second after: how long it took, how late
// the window got the keys sent to it meanwhile (one every 20 ms, see
// keyprobe.h: the latest and the median) and the longest stretch its event
// loop did not turn.
//
// With --items=N the other window copies N small pictures (320 x 240 JPEGs)
// along with the big one, and the paste over X takes them all.
//
// --x-only leaves out the paste in this process.
//
//   bench_pastebig [runs] [width height] [--reduced] [--items=N] [--x-only]
#include "app/mainwindow.h"
#include "canvas/clipboardoperations.h"
#include "canvas/imagecanvas.h"
#include "items/movableimageitem.h"
#include "transfer/clipboardservice.h"
#include "transfer/tvxfragment.h"

#include "keyprobe.h"
#include "photolike.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QGraphicsScene>
#include <QImageWriter>
#include <QMimeData>
#include <QProcess>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QTimer>
#include <QUndoStack>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include <unistd.h>

namespace {

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2);
}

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

void idle(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// The other window: holds a w x h picture whose source file is a PNG stored
// without compression (about 3 bytes a pixel), copies it as Ctrl+C does,
// says "ready" once the clipboard holds the copied items, and serves them
// until its input closes.
int runPeer(int w, int h, int items)
{
    QRandomGenerator rng(11);
    QImage pixels = QImage::fromData(photoLikeJpeg(rng, 1, w, h, 90)).convertToFormat(QImage::Format_RGB888);
    QByteArray source;
    QBuffer buffer(&source);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    writer.setQuality(100);
    writer.write(pixels);
    ImageCanvas canvas;
    auto *item = new MovableImageItem(pixels.convertToFormat(QImage::Format_RGBA8888));
    item->setCachedImageData(source, QStringLiteral("png"));
    pixels = QImage();
    canvas.addItemToScene(item);
    item->setSelected(true);
    for (int i = 0; i < items; ++i) {
        const QByteArray jpeg = photoLikeJpeg(rng, 1, 320, 240, 85);
        auto *small = new MovableImageItem(QImage::fromData(jpeg).convertToFormat(QImage::Format_RGBA8888));
        small->setCachedImageData(jpeg, QStringLiteral("jpg"));
        small->setPos(w + 40 + (i % 20) * 340, (i / 20) * 260);
        canvas.addItemToScene(small);
        small->setSelected(true);
    }
    ClipboardOperations::copySelected(canvas);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&poll, &source] {
        const QMimeData *mime = QGuiApplication::clipboard()->mimeData();
        if (ClipboardService::instance()->pendingPublications() == 0 && mime
            && mime->hasFormat(QLatin1String(TvxFragment::kMimeType))) {
            poll.stop();
            std::printf("ready %lld\n", static_cast<long long>(source.size()));
            std::fflush(stdout);
        }
    });
    poll.start(20);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [] {
        char c = 0;
        if (::read(STDIN_FILENO, &c, 1) <= 0)
            QCoreApplication::quit();
    });
    return QCoreApplication::exec();
}

// Ctrl+V in a window of this process while the other window's copy is on the
// X clipboard, `runs` times.
void pasteOverX(int runs, int w, int h, int items)
{
    QProcess peer;
    peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    peer.start(QCoreApplication::applicationFilePath(),
               {QStringLiteral("--peer"), QString::number(w), QString::number(h), QString::number(items)});
    QElapsedTimer wait;
    wait.start();
    while (!peer.canReadLine() && wait.elapsed() < 300000)
        peer.waitForReadyRead(200);
    const QByteArray ready = peer.readLine().trimmed();
    if (!ready.startsWith("ready")) {
        std::printf("the other window did not copy its picture\n");
        return;
    }
    MainWindow window;
    window.resize(1600, 1000);
    window.show();
    ImageCanvas *canvas = window.imageCanvas();
    KeyProbe probe;
    if (!probe.usable()) {
        std::printf("the X test extension cannot be used\n");
        return;
    }
    idle(500);
    probe.focus(&window);
    idle(500);
    std::printf("paste of a %dx%d picture (source %.1f MB) and %d small ones from another window over X\n", w, h,
                ready.mid(6).toDouble() / 1e6, items);
    for (int run = 0; run < runs; ++run) {
        const int steps = canvas->undoStack()->count();
        QElapsedTimer clock;
        clock.start();
        probe.start(20);
        probe.controlChord(KeyProbe::kV);
        while (canvas->undoStack()->count() == steps && clock.elapsed() < 120000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const qint64 placedMs = clock.elapsed();
        // The view draws it and its levels come meanwhile.
        idle(1000);
        const KeyProbe::Figures figures = probe.stop();
        std::printf("run %d: on the board after %lld ms; keys %d sent, %d answered, latest %lld ms, median %lld ms; "
                    "longest stall %lld ms (cpu %lld ms), ended at %lld ms\n",
                    run + 1, static_cast<long long>(placedMs), figures.sent, figures.answered,
                    static_cast<long long>(figures.latestMs), static_cast<long long>(figures.medianMs),
                    static_cast<long long>(figures.stallMs), static_cast<long long>(figures.stallCpuMs),
                    static_cast<long long>(figures.stallEndMs));
        std::printf("  [load %s]\n", qPrintable(loadAverage()));
        std::fflush(stdout);
        idle(500);
    }
    peer.closeWriteChannel();
    peer.waitForFinished(10000);
}

} // namespace

int main(int argc, char *argv[])
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    // Pictures kept whole: the road on which a paste decodes full pixels.
    const bool reduced = args.removeAll(QStringLiteral("--reduced")) > 0;
    const bool xOnly = args.removeAll(QStringLiteral("--x-only")) > 0;
    int items = 0;
    for (int i = int(args.size()) - 1; i >= 0; --i) {
        if (args.at(i).startsWith(QLatin1String("--items="))) {
            items = std::max(0, args.at(i).mid(8).toInt());
            args.removeAt(i);
        }
    }
    if (!reduced)
        qputenv("TAVOLIX_SOURCE_CACHE", "0");
    qputenv("TAVOLIX_RHI_API", qgetenv("TAVOLIX_RHI_API").isEmpty() ? "null" : qgetenv("TAVOLIX_RHI_API"));
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Tavolix-bench"));
    QCoreApplication::setOrganizationName(QStringLiteral("Velmorra"));
    if (args.value(0) == QLatin1String("--peer"))
        return runPeer(args.value(1).toInt(), args.value(2).toInt(), args.value(3).toInt());
    const int runs = !args.isEmpty() ? std::max(1, args.value(0).toInt()) : 3;
    const int w = args.size() > 2 ? args.value(1).toInt() : 6000;
    const int h = args.size() > 2 ? args.value(2).toInt() : 4000;

    if (xOnly) {
        if (QGuiApplication::platformName() == QLatin1String("xcb"))
            pasteOverX(runs, w, h, items);
        return 0;
    }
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

    std::printf("paste of a %dx%d picture from another window's copy in this process (%s)\n", w, h,
                reduced ? "reduced decoding" : "pictures kept whole");
    for (int run = 0; run < runs; ++run) {
        auto *mime = new QMimeData;
        mime->setData(QLatin1String(TvxFragment::kMimeType), bytes);
        QGuiApplication::clipboard()->setMimeData(mime);
        ClipboardService::instance()->clearPrototypes();
        QCoreApplication::processEvents();

        QElapsedTimer clock;
        clock.start();
        const qint64 cpu0 = threadCpuMs();
        const int steps = canvas.undoStack()->count();
        ClipboardOperations::pasteAt(canvas, QPointF(run * (w + 100.0), 0));
        const qint64 pasteMs = clock.elapsed();
        const qint64 pasteCpu = threadCpuMs() - cpu0;
        // The items decode on a worker: the longest stall until they are on
        // the board.
        qint64 beat = clock.elapsed();
        qint64 beatCpu = threadCpuMs();
        qint64 placingStall = pasteMs;
        qint64 placingStallCpu = pasteCpu;
        while (canvas.undoStack()->count() == steps && clock.elapsed() < 60000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            const qint64 now = clock.elapsed();
            const qint64 nowCpu = threadCpuMs();
            if (now - beat > placingStall) {
                placingStall = now - beat;
                placingStallCpu = nowCpu - beatCpu;
            }
            beat = now;
            beatCpu = nowCpu;
        }
        const qint64 placedMs = clock.elapsed();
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
        std::printf("run %d: paste call %lld ms (cpu %lld), on the board after %lld ms, longest stall until then %lld "
                    "ms (cpu %lld), levels %s with the paste; first frame and levels %lld ms (cpu %lld); longest stall "
                    "after %lld ms (cpu %lld)\n",
                    run + 1, static_cast<long long>(pasteMs), static_cast<long long>(pasteCpu),
                    static_cast<long long>(placedMs), static_cast<long long>(placingStall),
                    static_cast<long long>(placingStallCpu), levelsArrived ? "came" : "did not come",
                    static_cast<long long>(frameMs), static_cast<long long>(frameCpu), static_cast<long long>(longest),
                    static_cast<long long>(longestCpu));
        std::fflush(stdout);
    }
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        pasteOverX(runs, w, h, items);
    return 0;
}
