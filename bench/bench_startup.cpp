// Start-up of the program's window with the GPU view, under a virtual X
// server: from show() until the view's first frame is submitted, and then,
// for the seconds after it (while the view makes ready what first uses of
// tools need), the longest stretch the event loop did not turn (a 1 ms
// heartbeat) with the GUI thread's own CPU time in it, and how many frames
// the view drew meanwhile. Each run is a new process (a new device).
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" env QT_QPA_PLATFORM=xcb bench_startup [--runs=N] [--after-ms=N]
//   bench_startup --one AFTER_MS   (one run, in this process; used by the above)
#include "app/mainwindow.h"
#include "canvas/imagecanvas.h"
#include "render/rhiviewport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace {

qint64 threadCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2);
}

int runOnce(int afterMs)
{
    MainWindow window;
    window.resize(1600, 1000);
    RhiViewport *view = window.imageCanvas()->rhiViewport();
    if (!view) {
        std::printf("no GPU view: run under Xvfb with QT_QPA_PLATFORM=xcb\n");
        return 1;
    }
    QElapsedTimer clock;
    qint64 firstFrameMs = -1;
    int frames = 0;
    QObject::connect(view, &RhiWidget::frameSubmitted, view, [&] {
        if (firstFrameMs < 0)
            firstFrameMs = clock.elapsed();
        ++frames;
    });
    clock.start();
    window.show();
    while (firstFrameMs < 0 && clock.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    if (firstFrameMs < 0) {
        std::printf("no frame within 60 s\n");
        return 1;
    }
    const int framesAtFirst = frames;
    // The heartbeat after the first frame.
    qint64 last = clock.nsecsElapsed();
    qint64 lastCpu = threadCpuNs();
    qint64 longest = 0;
    qint64 longestCpu = 0;
    qint64 longestEnd = 0;
    QTimer beat;
    beat.setInterval(1);
    QObject::connect(&beat, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        const qint64 cpu = threadCpuNs();
        if (now - last > longest) {
            longest = now - last;
            longestCpu = cpu - lastCpu;
            longestEnd = now;
        }
        last = now;
        lastCpu = cpu;
    });
    beat.start();
    const qint64 until = clock.elapsed() + afterMs;
    while (clock.elapsed() < until)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    std::printf("first frame %lld ms after show(); in the %d ms after it: %d frames, longest stall %lld ms (GUI "
                "thread CPU %lld ms) ended at %lld ms  [load %s]\n",
                static_cast<long long>(firstFrameMs), afterMs, frames - framesAtFirst,
                static_cast<long long>(longest / 1000000), static_cast<long long>(longestCpu / 1000000),
                static_cast<long long>(longestEnd / 1000000),
                qPrintable(loadAverage()));
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setApplicationName(QStringLiteral("Tavolix-bench"));
    QCoreApplication::setOrganizationName(QStringLiteral("Velmorra"));
    const QStringList args = QCoreApplication::arguments().mid(1);
    if (args.value(0) == QLatin1String("--one"))
        return runOnce(std::max(0, args.value(1).toInt()));
    int runs = 5;
    int afterMs = 3000;
    for (const QString &arg : args) {
        if (arg.startsWith(QLatin1String("--runs=")))
            runs = std::max(1, arg.mid(7).toInt());
        else if (arg.startsWith(QLatin1String("--after-ms=")))
            afterMs = std::max(0, arg.mid(11).toInt());
    }
    for (int run = 0; run < runs; ++run) {
        QProcess one;
        one.setProcessChannelMode(QProcess::ForwardedChannels);
        one.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--one"), QString::number(afterMs)});
        if (!one.waitForFinished(120000))
            one.kill();
    }
    return 0;
}
