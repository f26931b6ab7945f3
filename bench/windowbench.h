// What the benchmarks that drive the program's window share: a window under
// a virtual X server, driven by real input (xdotool), timed from the input
// until the picture is on the board with its levels in and a whole frame has
// drawn it, with the longest stretch the window's event loop did not turn (a
// 1 ms heartbeat) as wall time and as the GUI thread's own CPU time, and the
// levels and pixels made on the GUI thread, as the program's log tells them
// ("sync mip build", "sync rehydrate", "halved on the GUI thread").
#pragma once

#include "app/mainwindow.h"
#include "canvas/imagecanvas.h"
#include "imaging/mipchain.h"
#include "imaging/sourcecache.h"
#include "items/movableimageitem.h"
#include "render/rhiviewport.h"

#include "keyprobe.h"
#include "photolike.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsScene>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QProcess>
#include <QRandomGenerator>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

namespace WindowBench {

inline constexpr qint64 kSettleMs = 500;

inline qint64 threadCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

inline QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2);
}

// Lines of the log that tell of levels made on the GUI thread.
inline std::atomic<int> g_guiLevels{0};
inline QtMessageHandler g_previous = nullptr;

inline void countLevels(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.startsWith(QLatin1String("sync mip build")) || message.startsWith(QLatin1String("sync rehydrate"))
        || message.contains(QLatin1String("halved on the GUI thread"))) {
        ++g_guiLevels;
        std::printf("    log: %s\n", qPrintable(message));
    }
    if (g_previous && type >= QtWarningMsg)
        g_previous(type, context, message);
}

// The other program of the paste: owns the clipboard with the file's bytes
// as a PNG until it is killed or another program takes the clipboard.
inline int holdClipboard(int argc, char *argv[], const QString &path)
{
    QGuiApplication app(argc, argv);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    auto *mime = new QMimeData;
    mime->setData(QStringLiteral("image/png"), file.readAll());
    QGuiApplication::clipboard()->setMimeData(mime);
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}

inline QString makePicture(QSize size)
{
    const QString path = QDir::temp().filePath(
        QStringLiteral("tavolix-bench-bigpicture-%1x%2.png").arg(size.width()).arg(size.height()));
    if (QFileInfo::exists(path))
        return path;
    QRandomGenerator rng(67);
    const QImage image = QImage::fromData(photoLikeJpeg(rng, 3, size.width(), size.height(), 92));
    const QString part = path + QStringLiteral(".part");
    if (image.isNull() || !image.save(part, "PNG", 80) || !QFile::rename(part, path))
        return QString();
    return path;
}

struct Span
{
    qint64 seenMs = -1;
    qint64 placedMs = -1;
    qint64 readyMs = -1;
    qint64 doneMs = -1; // when `done` first held
    qint64 longestMs = 0;
    qint64 longestCpuMs = 0;
    int guiLevels = 0;
    bool timedOut = false;
    // Every stall over the reporting threshold: when it ended, how long it
    // was, the GUI thread's CPU in it.
    QString stalls;
    // The frames drawn meanwhile: how many, the longest (recording it, its
    // uploads included; the device drawing it and reading it back; copying
    // the read pixels), and how many took 50 ms or more.
    int frames = 0;
    double longestFrameMs = 0;
    double longestRecordMs = 0;
    double longestDeviceMs = 0;
    double longestCopyMs = 0;
    int slowFrames = 0;
    // Keys sent to the window every few milliseconds meanwhile, as a
    // keyboard would (see keyprobe.h): how late the latest arrived, the
    // median, and how many were sent and arrived. A key waits for the turn
    // of the event loop that runs when it comes, whatever that turn does.
    KeyProbe::Figures keys;
};

class Bench
{
public:
    Bench(MainWindow &window, QString png)
        : window(window)
        , canvas(*window.imageCanvas())
        , png(std::move(png))
    {
        heartbeat.setTimerType(Qt::PreciseTimer);
        heartbeat.setInterval(1);
        QObject::connect(&heartbeat, &QTimer::timeout, [this] { beat(); });
        QObject::connect(canvas.rhiViewport(), &RhiViewport::frameRendered,
                         [this](bool deferred) { lastFrameWhole = !deferred; });
        QObject::connect(canvas.rhiViewport(), &RhiWidget::frameSubmitted, [this] {
            if (!measuring)
                return;
            const RhiWidget::FrameTimes times = this->canvas.rhiViewport()->lastFrameTimes();
            const double record = times.recordNs / 1e6;
            const double device = times.deviceNs / 1e6;
            const double copy = times.copyNs / 1e6;
            const double total = record + device + copy;
            frameLog.push_back({clock.elapsed(), record, device, copy});
            ++frameStats.frames;
            if (total >= 50.0)
                ++frameStats.slowFrames;
            if (total > frameStats.longestFrameMs) {
                frameStats.longestFrameMs = total;
                frameStats.longestRecordMs = record;
                frameStats.longestDeviceMs = device;
                frameStats.longestCopyMs = copy;
            }
        });
    }

    // Sends `input` (a shell line of xdotool steps, or a function), then runs
    // the window's events until `done` holds, a whole frame has been drawn
    // after it and half a second has passed.
    Span measure(const std::function<void()> &input, const std::function<bool()> &placed,
                 const std::function<bool()> &done, int limitMs = 120000)
    {
        Span span;
        const int levelsBefore = g_guiLevels;
        seenAt = -1;
        watcher.probeKey = keyProbe.key();
        qApp->installEventFilter(&watcher);
        watcher.onInput = [this] {
            if (seenAt < 0)
                seenAt = clock.elapsed();
        };
        longest = 0;
        longestCpu = 0;
        stalls.clear();
        frameLog.clear();
        frameStats = Span();
        measuring = true;
        clock.start();
        lastBeat = 0;
        lastBeatCpu = threadCpuNs();
        heartbeat.start();
        if (keyProbe.usable())
            keyProbe.start(10);
        input();
        qint64 doneAt = -1;
        QEventLoop loop;
        QTimer check;
        QObject::connect(&check, &QTimer::timeout, [&] {
            if (span.placedMs < 0 && placed())
                span.placedMs = clock.elapsed();
            if (doneAt < 0 && span.placedMs >= 0 && done()) {
                lastFrameWhole = false;
                canvas.rhiViewport()->update();
                doneAt = clock.elapsed();
            }
            if (span.readyMs < 0 && doneAt >= 0 && lastFrameWhole && done())
                span.readyMs = clock.elapsed();
            if (span.readyMs >= 0 && clock.elapsed() > span.readyMs + kSettleMs)
                loop.quit();
            if (clock.elapsed() > limitMs) {
                span.timedOut = true;
                loop.quit();
            }
        });
        check.start(5);
        loop.exec();
        heartbeat.stop();
        span.keys = keyProbe.stop();
        measuring = false;
        span.frames = frameStats.frames;
        span.longestFrameMs = frameStats.longestFrameMs;
        span.longestRecordMs = frameStats.longestRecordMs;
        span.longestDeviceMs = frameStats.longestDeviceMs;
        span.longestCopyMs = frameStats.longestCopyMs;
        span.slowFrames = frameStats.slowFrames;
        qApp->removeEventFilter(&watcher);
        span.seenMs = seenAt;
        span.doneMs = doneAt;
        span.longestMs = longest;
        span.longestCpuMs = longestCpu;
        span.guiLevels = g_guiLevels - levelsBefore;
        span.stalls = stalls;
        return span;
    }

    static void print(const char *what, const Span &span)
    {
        std::printf("  %-14s seen %5lld ms, on board %6lld ms, levels in and drawn %6lld ms%s; longest stall %5lld ms "
                    "(GUI thread CPU %4lld ms); levels made on the GUI thread: %d  [load %s]\n",
                    what, static_cast<long long>(span.seenMs), static_cast<long long>(span.placedMs),
                    static_cast<long long>(span.readyMs), span.timedOut ? " (timed out)" : "",
                    static_cast<long long>(span.longestMs), static_cast<long long>(span.longestCpuMs), span.guiLevels,
                    qPrintable(loadAverage()));
        std::printf(
            "  %-14s %d frames, longest %.1f ms (recorded %.1f, device %.1f, copied %.1f), %d of 50 ms or more\n", "",
            span.frames, span.longestFrameMs, span.longestRecordMs, span.longestDeviceMs, span.longestCopyMs,
            span.slowFrames);
        if (span.keys.sent > 0)
            std::printf("  %-14s keys sent every 10 ms: the latest answered after %lld ms, median %lld ms (%d of %d "
                        "answered)\n",
                        "", static_cast<long long>(span.keys.latestMs), static_cast<long long>(span.keys.medianMs),
                        span.keys.answered, span.keys.sent);
        if (!span.stalls.isEmpty())
            std::printf("  %-14s stalls over %lld ms (ended at / length / CPU [frames in it: recorded / device / "
                        "copied]): %s\n",
                        "", static_cast<long long>(stallReportMs), qPrintable(span.stalls));
        std::fflush(stdout);
    }

    // Lets the window settle (idle frames, the source cache's first sweep).
    void idle(int ms)
    {
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }

    // The picture alone selected and filling the view, the view settled and
    // the window holding the keyboard: how a user starts a step on it.
    void showAlone(MovableImageItem *picture)
    {
        canvas.scene()->clearSelection();
        picture->setSelected(true);
        canvas.fitInView(picture, Qt::KeepAspectRatio);
        idle(1500);
        focusWindow();
    }

    bool focusWindow()
    {
        const QString id = QString::number(window.winId());
        // Under a window manager the window is activated; on a bare server
        // it is given the input focus.
        xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), id});
        xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), id});
        idle(300);
        return QGuiApplication::focusWindow() == window.windowHandle();
    }

    // Starts xdotool without waiting for it: the window's events go on.
    void xdotoolAsync(const QStringList &steps)
    {
        auto *tool = new QProcess(&window);
        QObject::connect(tool, &QProcess::finished, tool, &QObject::deleteLater);
        tool->start(QStringLiteral("xdotool"), steps);
    }

    bool xdotool(const QStringList &steps)
    {
        QProcess tool;
        tool.start(QStringLiteral("xdotool"), steps);
        if (!tool.waitForStarted(5000))
            return false;
        while (tool.state() != QProcess::NotRunning)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return tool.exitCode() == 0;
    }

    // The picture on the board with this source, else null.
    MovableImageItem *pictureFrom(const QString &source) const
    {
        for (QGraphicsItem *item : canvas.scene()->items()) {
            auto *picture = qgraphicsitem_cast<MovableImageItem *>(item);
            if (picture && picture->isStillPicture() && picture->sourcePath == source)
                return picture;
        }
        return nullptr;
    }

    // Its levels are in: all of them, or for a picture reduced on import
    // nothing left to restore; and nothing is being made for it.
    bool settled(const MovableImageItem *picture) const
    {
        if (!picture)
            return false;
        const PixelTiers &tiers = picture->tiers();
        if (tiers.levelsBuilding)
            return false;
        if (tiers.cold)
            return !(canvas.sourceCache() && canvas.sourceCache()->isPending(picture));
        return !tiers.mipChain.empty() && tiers.mipChain.front().size() == tiers.sourceSize
               && tiers.mipChain.size() == size_t(MipChain::lengthFor(tiers.sourceSize));
    }

    void clearBoard()
    {
        canvas.clearCanvas();
        idle(500);
    }

    MainWindow &window;
    ImageCanvas &canvas;
    QString png;
    // Stalls longer than this are listed one by one.
    static inline qint64 stallReportMs = 100;

private:
    void beat()
    {
        const qint64 now = clock.elapsed();
        const qint64 cpu = threadCpuNs();
        if (now - lastBeat > longest) {
            longest = now - lastBeat;
            longestCpu = (cpu - lastBeatCpu) / 1000000;
        }
        if (now - lastBeat > stallReportMs) {
            stalls += QStringLiteral("%1/%2/%3").arg(now).arg(now - lastBeat).arg((cpu - lastBeatCpu) / 1000000);
            // The frames drawn within it: recorded, device, copied (ms).
            QStringList drawn;
            for (const FrameRecord &frame : frameLog) {
                if (frame.endMs >= lastBeat && frame.endMs <= now)
                    drawn << QStringLiteral("@%4 %1/%2/%3")
                                 .arg(frame.record, 0, 'f', 0)
                                 .arg(frame.device, 0, 'f', 0)
                                 .arg(frame.copy, 0, 'f', 0)
                                 .arg(frame.endMs);
            }
            if (!drawn.isEmpty())
                stalls += QStringLiteral("[frames %1]").arg(drawn.join(QLatin1Char(' ')));
            stalls += QLatin1Char(' ');
        }
        lastBeat = now;
        lastBeatCpu = cpu;
    }

    class InputWatcher : public QObject
    {
    public:
        std::function<void()> onInput;
        int probeKey = 0; // the key probe's key, which is not the user's

    protected:
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            const QEvent::Type type = event->type();
            if ((type == QEvent::KeyPress || type == QEvent::ShortcutOverride)
                && static_cast<QKeyEvent *>(event)->key() == probeKey)
                return QObject::eventFilter(watched, event);
            if ((type == QEvent::KeyPress || type == QEvent::MouseButtonRelease || type == QEvent::Drop
                 || type == QEvent::ShortcutOverride)
                && onInput)
                onInput();
            return QObject::eventFilter(watched, event);
        }
    };

    struct FrameRecord
    {
        qint64 endMs = 0;
        double record = 0;
        double device = 0;
        double copy = 0;
    };
    std::vector<FrameRecord> frameLog;
    QElapsedTimer clock;
    QTimer heartbeat;
    qint64 lastBeat = 0;
    qint64 lastBeatCpu = 0;
    qint64 longest = 0;
    qint64 longestCpu = 0;
    QString stalls;
    qint64 seenAt = -1;
    bool lastFrameWhole = false;
    bool measuring = false;
    Span frameStats;
    InputWatcher watcher;
    KeyProbe keyProbe;
};

// The other program holding the picture on the clipboard.
inline std::unique_ptr<QProcess> startHolder(const QString &holder, const QString &png, const QString &self)
{
    auto process = std::make_unique<QProcess>();
    if (holder == QLatin1String("xclip")) {
        // -quiet keeps it in the foreground, so it is this process.
        process->start(QStringLiteral("xclip"),
                       {QStringLiteral("-quiet"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                        QStringLiteral("-t"), QStringLiteral("image/png"), QStringLiteral("-i"), png});
    } else {
        process->start(self, {QStringLiteral("--hold-clipboard"), png});
    }
    if (!process->waitForStarted(5000))
        return nullptr;
    // The clipboard offers the picture once the other program owns it.
    QElapsedTimer wait;
    wait.start();
    while (wait.elapsed() < 20000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        const QMimeData *mime = QGuiApplication::clipboard()->mimeData();
        if (mime && mime->formats().contains(QStringLiteral("image/png")))
            return process;
    }
    return nullptr;
}

inline void stopProcess(QProcess *process)
{
    if (!process || process->state() == QProcess::NotRunning)
        return;
    process->terminate();
    if (!process->waitForFinished(3000)) {
        process->kill();
        process->waitForFinished(3000);
    }
}

} // namespace WindowBench
