// A big picture (6000 x 4000 PNG by default) by every road a user takes, in
// the program's window under a virtual X server with the GPU view, driven by
// real input (xdotool):
//
//   paste   another process holds the picture on the X clipboard as
//           image/png (xclip, or this program as --hold-clipboard), Ctrl+V;
//   crop    the pasted picture cropped with C held and a drag, then
//           Ctrl+Z and Ctrl+Shift+Z;
//   drop    the file dragged in from another process (tavolix_dragsource);
//   import  the file imported as File > Import does after its dialog;
//   reload  F5 on the imported picture.
//
// For each step it prints, from the input on: when the window saw it, when
// the picture was on the board, when its levels were in (or, for a picture
// reduced on import, when it had nothing left to restore) and a frame had
// shown it; the longest stretch the window's event loop did not turn (a 1 ms
// heartbeat) until half a second after that, as wall time and as the GUI
// thread's own CPU time (a busy machine also stalls a thread that only
// waits for a core); and how many levels were made on the GUI thread (the
// "sync mip build", "sync rehydrate" and "halved on the GUI thread" lines
// of the program's log). The load average is printed beside the figures.
// Aim: no level made on the GUI thread, no stretch over 100 ms at a load of
// 2 or less, none over 300 ms beside a full build.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" env QT_QPA_PLATFORM=xcb bench_bigpicture
//       [--png=FILE] [--roads=paste,crop,drop,import,reload] [--runs=N]
//       [--holder=xclip|self] [--whole]
//   bench_bigpicture --hold-clipboard FILE
//
// --whole keeps pictures whole in memory (no reduced decoding, as with the
// source cache off). Without --png a picture is made once in the temporary
// folder and kept.
#include "app/mainwindow.h"
#include "canvas/imagecanvas.h"
#include "imaging/mipchain.h"
#include "imaging/sourcecache.h"
#include "items/movableimageitem.h"
#include "render/rhiviewport.h"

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
#include <QImageReader>
#include <QLoggingCategory>
#include <QMimeData>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTimer>
#include <QUndoStack>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>

#ifndef TAVOLIX_DRAG_SOURCE
#define TAVOLIX_DRAG_SOURCE ""
#endif

namespace {

constexpr qint64 kSettleMs = 500;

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

// Lines of the log that tell of levels made on the GUI thread.
std::atomic<int> g_guiLevels{0};
QtMessageHandler g_previous = nullptr;

void countLevels(QtMsgType type, const QMessageLogContext &context, const QString &message)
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
int holdClipboard(int argc, char *argv[], const QString &path)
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

QString makePicture(QSize size)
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
    qint64 longestMs = 0;
    qint64 longestCpuMs = 0;
    int guiLevels = 0;
    bool timedOut = false;
    // Every stall over the aim: when it ended, how long it was, the GUI
    // thread's CPU in it.
    QString stalls;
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
        qApp->installEventFilter(&watcher);
        watcher.onInput = [this] {
            if (seenAt < 0)
                seenAt = clock.elapsed();
        };
        longest = 0;
        longestCpu = 0;
        stalls.clear();
        clock.start();
        lastBeat = 0;
        lastBeatCpu = threadCpuNs();
        heartbeat.start();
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
        qApp->removeEventFilter(&watcher);
        span.seenMs = seenAt;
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
        if (!span.stalls.isEmpty())
            std::printf("  %-14s stalls over 100 ms (ended at / length / CPU): %s\n", "", qPrintable(span.stalls));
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

private:
    void beat()
    {
        const qint64 now = clock.elapsed();
        const qint64 cpu = threadCpuNs();
        if (now - lastBeat > longest) {
            longest = now - lastBeat;
            longestCpu = (cpu - lastBeatCpu) / 1000000;
        }
        if (now - lastBeat > 100)
            stalls += QStringLiteral("%1/%2/%3 ").arg(now).arg(now - lastBeat).arg((cpu - lastBeatCpu) / 1000000);
        lastBeat = now;
        lastBeatCpu = cpu;
    }

    class InputWatcher : public QObject
    {
    public:
        std::function<void()> onInput;

    protected:
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            const QEvent::Type type = event->type();
            if ((type == QEvent::KeyPress || type == QEvent::MouseButtonRelease || type == QEvent::Drop
                 || type == QEvent::ShortcutOverride)
                && onInput)
                onInput();
            return QObject::eventFilter(watched, event);
        }
    };

    QElapsedTimer clock;
    QTimer heartbeat;
    qint64 lastBeat = 0;
    qint64 lastBeatCpu = 0;
    qint64 longest = 0;
    qint64 longestCpu = 0;
    QString stalls;
    qint64 seenAt = -1;
    bool lastFrameWhole = false;
    InputWatcher watcher;
};

// The other program holding the picture on the clipboard.
std::unique_ptr<QProcess> startHolder(const QString &holder, const QString &png, const QString &self)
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

void stopProcess(QProcess *process)
{
    if (!process || process->state() == QProcess::NotRunning)
        return;
    process->terminate();
    if (!process->waitForFinished(3000)) {
        process->kill();
        process->waitForFinished(3000);
    }
}

void runPaste(Bench &bench, const QString &holder, const QString &self, MovableImageItem *&pasted)
{
    std::unique_ptr<QProcess> other = startHolder(holder, bench.png, self);
    if (!other) {
        std::printf("  paste: the other program did not take the clipboard\n");
        return;
    }
    if (!bench.focusWindow())
        std::printf("  (the window may not hold the keyboard focus)\n");
    // The pointer over the board: the paste lands under it.
    const QWidget *vp = bench.canvas.viewport();
    const QPoint centre = vp->mapToGlobal(vp->rect().center());
    bench.xdotool({QStringLiteral("mousemove"), QString::number(centre.x()), QString::number(centre.y())});
    const QString source = QStringLiteral("clipboard");
    const Span span = bench.measure(
        [&] {
            bench.xdotoolAsync({QStringLiteral("key"), QStringLiteral("ctrl+v")});
        },
        [&] { return bench.pictureFrom(source) != nullptr; }, [&] { return bench.settled(bench.pictureFrom(source)); });
    Bench::print("paste", span);
    pasted = bench.pictureFrom(source);
    stopProcess(other.get());
}

void runCrop(Bench &bench, MovableImageItem *picture)
{
    if (!picture) {
        std::printf("  crop: nothing pasted to crop\n");
        return;
    }
    bench.showAlone(picture);
    const QRectF shown = bench.canvas.mapFromScene(picture->sceneBoundingRect()).boundingRect();
    // About 3500 x 2250 pixels of the 6000 x 4000 are kept, as in the
    // report: fewer than 4096 on the longer side.
    const QPoint from = bench.canvas.viewport()->mapToGlobal(
        QPointF(shown.left() + shown.width() * 0.2, shown.top() + shown.height() * 0.2).toPoint());
    const QPoint to = bench.canvas.viewport()->mapToGlobal(
        QPointF(shown.left() + shown.width() * 0.78, shown.top() + shown.height() * 0.76).toPoint());
    const QSize before = picture->tiers().sourceSize;
    const auto move = [](QPoint at) {
        return QStringList{QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())};
    };
    // C held, the rectangle drawn; letting go of the button applies it.
    bench.xdotool(QStringList{QStringLiteral("keydown"), QStringLiteral("c")} + move(from)
                  + QStringList{QStringLiteral("mousedown"), QStringLiteral("1")});
    bench.xdotool(move((from + to) / 2));
    bench.xdotool(move(to));
    Span apply = bench.measure(
        [&] {
            bench.xdotoolAsync(QStringList{QStringLiteral("mouseup"), QStringLiteral("1"), QStringLiteral("keyup"),
                                           QStringLiteral("c")});
        },
        [&] { return picture->tiers().sourceSize != before; }, [&] { return bench.settled(picture); });
    Bench::print("crop", apply);
    const QSize cropped = picture->tiers().sourceSize;
    Span undo = bench.measure(
        [&] {
            bench.xdotoolAsync({QStringLiteral("key"), QStringLiteral("ctrl+z")});
        },
        [&] { return picture->tiers().sourceSize == before; }, [&] { return bench.settled(picture); });
    Bench::print("crop undo", undo);
    Span redo = bench.measure(
        [&] {
            bench.xdotoolAsync({QStringLiteral("key"), QStringLiteral("ctrl+shift+z")});
        },
        [&] { return picture->tiers().sourceSize == cropped; }, [&] { return bench.settled(picture); });
    Bench::print("crop redo", redo);
}

void runDrop(Bench &bench)
{
    const QString helper = QStringLiteral(TAVOLIX_DRAG_SOURCE);
    if (helper.isEmpty() || !QFileInfo::exists(helper)) {
        std::printf("  drop: the drag source helper (tavolix_dragsource) is not built\n");
        return;
    }
    const QString agreed = QDir::temp().filePath(QStringLiteral("tavolix-bench-bigpicture-agreed"));
    QFile::remove(agreed);
    QProcess source;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TAVOLIX_DRAG_MARK"), agreed);
    source.setProcessEnvironment(environment);
    source.start(helper, {bench.png, QStringLiteral("20"), QStringLiteral("20")});
    QByteArray said;
    QElapsedTimer wait;
    wait.start();
    while (!(said += source.readAllStandardOutput()).contains("ready") && wait.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (!said.contains("ready")) {
        std::printf("  drop: the drag source did not show\n");
        stopProcess(&source);
        return;
    }
    const QWidget *vp = bench.canvas.viewport();
    const QPoint target = vp->mapToGlobal(vp->rect().center());
    const QPoint start(60, 60);
    QStringList steps{QStringLiteral("mousemove"), QString::number(start.x()), QString::number(start.y()),
                      QStringLiteral("sleep"),     QStringLiteral("0.2"),      QStringLiteral("mousedown"),
                      QStringLiteral("1"),         QStringLiteral("sleep"),    QStringLiteral("0.3")};
    for (int i = 1; i <= 4; ++i) {
        const QPoint at = start + (target - start) * i / 4;
        steps << QStringLiteral("mousemove") << QString::number(at.x()) << QString::number(at.y())
              << QStringLiteral("sleep") << QStringLiteral("0.2");
    }
    bench.xdotool(steps);
    // Let go once both sides agree on the drop (a release before that
    // cancels the drag).
    wait.restart();
    while (!QFileInfo::exists(agreed) && wait.elapsed() < 15000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    const Span span = bench.measure(
        [&] {
            bench.xdotoolAsync({QStringLiteral("mouseup"), QStringLiteral("1")});
        },
        [&] { return bench.pictureFrom(bench.png) != nullptr; },
        [&] { return bench.settled(bench.pictureFrom(bench.png)); });
    Bench::print("drop", span);
    stopProcess(&source);
    QFile::remove(agreed);
}

void runImport(Bench &bench, MovableImageItem *&imported)
{
    const QWidget *vp = bench.canvas.viewport();
    const QPointF centre = bench.canvas.mapToScene(vp->rect().center());
    const Span span = bench.measure(
        [&] {
            QTimer::singleShot(0, &bench.canvas,
                               [&] { bench.canvas.importPaths({QUrl::fromLocalFile(bench.png)}, centre); });
        },
        [&] { return bench.pictureFrom(bench.png) != nullptr; },
        [&] { return bench.settled(bench.pictureFrom(bench.png)); });
    Bench::print("import", span);
    imported = bench.pictureFrom(bench.png);
}

void runReload(Bench &bench, MovableImageItem *picture)
{
    if (!picture) {
        std::printf("  reload: nothing imported to reload\n");
        return;
    }
    bench.showAlone(picture);
    const qint32 version = picture->contentVersion;
    const Span span = bench.measure(
        [&] {
            bench.xdotoolAsync({QStringLiteral("key"), QStringLiteral("F5")});
        },
        [&] { return picture->contentVersion != version; }, [&] { return bench.settled(picture); });
    Bench::print("reload", span);
}

} // namespace

int main(int argc, char *argv[])
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (QByteArray(argv[i]) == "--hold-clipboard")
            return holdClipboard(argc, argv, QString::fromLocal8Bit(argv[i + 1]));
    }
    bool whole = false;
    for (int i = 1; i < argc; ++i)
        whole = whole || QByteArray(argv[i]) == "--whole";
    if (whole)
        qputenv("TAVOLIX_SOURCE_CACHE", "0");
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setApplicationName(QStringLiteral("Tavolix-bench"));
    QCoreApplication::setOrganizationName(QStringLiteral("Velmorra"));
    QLoggingCategory::setFilterRules(QStringLiteral("tavolix.cropperf.debug=true\ntavolix.sourcecache.info=true"));
    g_previous = qInstallMessageHandler(countLevels);

    QString png;
    QStringList roads{QStringLiteral("paste"), QStringLiteral("crop"), QStringLiteral("drop"), QStringLiteral("import"),
                      QStringLiteral("reload")};
    int runs = 2;
    QString holder = QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty() ? QStringLiteral("self")
                                                                                       : QStringLiteral("xclip");
    for (const QString &arg : QCoreApplication::arguments().mid(1)) {
        if (arg.startsWith(QLatin1String("--png=")))
            png = arg.mid(6);
        else if (arg.startsWith(QLatin1String("--roads=")))
            roads = arg.mid(8).split(QLatin1Char(','));
        else if (arg.startsWith(QLatin1String("--runs=")))
            runs = std::max(1, arg.mid(7).toInt());
        else if (arg.startsWith(QLatin1String("--holder=")))
            holder = arg.mid(9);
    }
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) {
        std::printf("xdotool is needed\n");
        return 1;
    }
    if (png.isEmpty())
        png = makePicture(QSize(6000, 4000));
    const QSize size = QImageReader(png).size();
    if (!size.isValid()) {
        std::printf("no picture at %s\n", qPrintable(png));
        return 1;
    }

    MainWindow window;
    window.resize(1600, 1000);
    window.show();
    RhiViewport *view = window.imageCanvas()->rhiViewport();
    if (!view) {
        std::printf("no GPU view: run under Xvfb with QT_QPA_PLATFORM=xcb\n");
        return 1;
    }
    Bench bench(window, png);
    bench.idle(2000);
    if (!view->rhi()) {
        std::printf("the GPU view did not start: run under Xvfb with QT_QPA_PLATFORM=xcb\n");
        return 1;
    }
    std::printf("a %dx%d PNG (%s, %.1f MB) by every road, %s; backend %s, clipboard held by %s\n", size.width(),
                size.height(), qPrintable(QFileInfo(png).fileName()), QFileInfo(png).size() / 1e6,
                whole ? "pictures kept whole" : "reduced decoding as set", qPrintable(view->apiName()),
                qPrintable(holder));
    for (int run = 0; run < runs; ++run) {
        std::printf("run %d\n", run + 1);
        MovableImageItem *pasted = nullptr;
        if (roads.contains(QLatin1String("paste")) || roads.contains(QLatin1String("crop")))
            runPaste(bench, holder, QCoreApplication::applicationFilePath(), pasted);
        if (roads.contains(QLatin1String("crop")))
            runCrop(bench, pasted);
        bench.clearBoard();
        if (roads.contains(QLatin1String("drop"))) {
            runDrop(bench);
            bench.clearBoard();
        }
        MovableImageItem *imported = nullptr;
        if (roads.contains(QLatin1String("import")) || roads.contains(QLatin1String("reload")))
            runImport(bench, imported);
        if (roads.contains(QLatin1String("reload")))
            runReload(bench, imported);
        bench.clearBoard();
    }
    // Nothing to save: the board is left as it is.
    window.imageCanvas()->undoStack()->setClean();
    return 0;
}
