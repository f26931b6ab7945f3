// Copy and paste of 200 selected photo-like pictures on one board. Prints how
// long the copy held the GUI thread (the call itself and the longest stall of
// the event loop until the publication was done), when the system clipboard
// first held the items fragment and the whole publication, and how long a
// paste in the same window took until its items were on the board, selected,
// recorded and drawn.
//
//   bench_clipboard [count] [width height]
#include "canvas/clipboardoperations.h"
#include "canvas/imagecanvas.h"
#include "canvas/importroad.h"
#include "transfer/clipboardservice.h"
#include "transfer/tvxfragment.h"

#include "photolike.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QGraphicsItem>
#include <QGraphicsScene>
#include <QMimeData>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <QUndoStack>

#include <cstdio>
#include <ctime>

namespace {

qint64 threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("TAVOLIX_RHI_API", qgetenv("TAVOLIX_RHI_API").isEmpty() ? "null" : qgetenv("TAVOLIX_RHI_API"));
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Tavolix-bench"));
    QCoreApplication::setOrganizationName(QStringLiteral("Velmorra"));
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 200;
    const int w = argc > 3 ? atoi(argv[2]) : 2400;
    const int h = argc > 3 ? atoi(argv[3]) : 1600;

    // A few distinct photos, each written to several files, imported one by
    // one as the import road makes them.
    QTemporaryDir dir;
    QRandomGenerator rng(7);
    constexpr int kDistinct = 8;
    QList<QByteArray> photos;
    for (int i = 0; i < kDistinct; ++i)
        photos.append(photoLikeJpeg(rng, i, w, h, 90));
    ImageCanvas canvas;
    canvas.resize(1600, 1000);
    canvas.show();
    const int columns = 20;
    for (int i = 0; i < count; ++i) {
        const QString path = dir.filePath(QStringLiteral("p%1.jpg").arg(i));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(photos[i % kDistinct]) < 0)
            return 1;
        file.close();
        canvas.importRoad().addImageFile(path, QPointF((i % columns) * (w + 40), (i / columns) * (h + 40)));
    }
    QCoreApplication::processEvents();
    for (QGraphicsItem *item : canvas.scene()->items())
        item->setSelected(true);
    // Let the board settle (pictures uploaded and drawn, the selection shown)
    // so that what the copy measures is the copy: until a second passes
    // without the event loop stalling, at most 60 seconds.
    canvas.waitForCanvasReady(10000);
    {
        QElapsedTimer settle;
        settle.start();
        QElapsedTimer quiet;
        quiet.start();
        qint64 last = 0;
        while (quiet.elapsed() < 1000 && settle.elapsed() < 60000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            const qint64 now = settle.elapsed();
            if (now - last > 20)
                quiet.restart();
            last = now;
        }
    }

    // The event loop's longest stall while the copy is published.
    // Besides the wall time of the longest stall, the GUI thread's own CPU
    // time in it: on a loaded machine a thread that is merely waiting for a
    // core stalls as well, and that is not work the copy gave it.
    QElapsedTimer clock;
    qint64 lastTick = 0;
    qint64 lastCpu = 0;
    qint64 longestStall = 0;
    qint64 longestStallCpu = 0;
    qint64 longestBusy = 0;
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        const qint64 cpu = threadCpuMs();
        if (now - lastTick > longestStall) {
            longestStall = now - lastTick;
            longestStallCpu = cpu - lastCpu;
        }
        longestBusy = std::max(longestBusy, cpu - lastCpu);
        lastTick = now;
        lastCpu = cpu;
    });
    qint64 fragmentAt = -1;
    QObject::connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, [&] {
        const QMimeData *mime = QGuiApplication::clipboard()->mimeData();
        if (fragmentAt < 0 && mime && mime->hasFormat(QLatin1String(TvxFragment::kMimeType)))
            fragmentAt = clock.elapsed();
    });

    clock.start();
    canvas.copySelected();
    const qint64 copyCall = clock.elapsed();
    lastTick = copyCall;
    lastCpu = threadCpuMs();
    ticker.start();
    while (ClipboardService::instance()->pendingPublications() > 0 && clock.elapsed() < 600000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const qint64 published = clock.elapsed();
    ticker.stop();

    QElapsedTimer pasteClock;
    pasteClock.start();
    ClipboardOperations::pasteAt(canvas, QPointF(0, 0));
    const qint64 pasteOnBoard = pasteClock.elapsed();
    canvas.renderNow();
    QCoreApplication::processEvents();
    const qint64 paste = pasteClock.elapsed();
    const qsizetype pasted = canvas.scene()->selectedItems().size();

    // The same paste from the fragment, as another window does it.
    ClipboardService::instance()->clearPrototypes();
    pasteClock.restart();
    const int steps = canvas.undoStack()->count();
    ClipboardOperations::pasteAt(canvas, QPointF(0, 0));
    // Its items are decoded on a worker: the paste ends once they are placed.
    while (canvas.undoStack()->count() == steps && pasteClock.elapsed() < 600000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    canvas.renderNow();
    QCoreApplication::processEvents();
    const qint64 fragmentPaste = pasteClock.elapsed();
    const qsizetype fragmentPasted = canvas.scene()->selectedItems().size();
    const QByteArray bytes = QGuiApplication::clipboard()->mimeData()->data(QLatin1String(TvxFragment::kMimeType));

    std::printf("pictures %d (%dx%d JPEG)\n", count, w, h);
    std::printf("copy call on the GUI thread      %6lld ms\n", static_cast<long long>(copyCall));
    std::printf("longest event-loop stall after   %6lld ms (%lld ms of it on the GUI thread's CPU)\n",
                static_cast<long long>(longestStall), static_cast<long long>(longestStallCpu));
    std::printf("longest busy step of the GUI thread after %lld ms of CPU\n", static_cast<long long>(longestBusy));
    std::printf("fragment on the clipboard after  %6lld ms (%lld MB)\n", static_cast<long long>(fragmentAt),
                static_cast<long long>(bytes.size() >> 20));
    std::printf("whole publication after          %6lld ms\n", static_cast<long long>(published));
    std::printf("paste in the same window         %6lld ms on the board, %lld ms drawn (%lld items)\n",
                static_cast<long long>(pasteOnBoard), static_cast<long long>(paste), static_cast<long long>(pasted));
    std::printf("paste from the fragment          %6lld ms (%lld items)\n", static_cast<long long>(fragmentPaste),
                static_cast<long long>(fragmentPasted));
    return 0;
}
