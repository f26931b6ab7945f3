// Opens a board of photo-like JPEG pictures (800 to 1,000 px, or square ones
// of a given side; JPEG bytes kept as stored) the two ways a user does and
// prints the time to the first frame that shows the whole board (placeholders
// count) and to the first frame in which every picture is drawn (the load has
// filled in every picture), and the peak resident memory of the process.
// Beside them: where the open's CPU went (its stretches and its threads),
// for "command" the times from the program's start, and the decode floor:
// the same pictures read by the same JPEG reader at the open's reduction on
// the open's decode threads, with nothing else, and the open's ratios to it.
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
//   bench_load texts <open|command> [board file] [--window=WxH]
//
// "texts" opens a board of 300 rich texts (headings, styled runs, lists) and
// ten tables of 20 x 10 cells instead, timed until every one of them is
// drawn (no frame leaves a text or a table for later).
//
// The window is 1920 x 1080 unless --window gives its size.
//
// Run under Xvfb with QT_QPA_PLATFORM=xcb for a real GPU view.
#include "app/mainwindow.h"
#include "app/startup.h"
#include "board/tvxloadsession.h"
#include "canvas/imagecanvas.h"
#include "canvas/viewchrome.h"
#include "imaging/hugepages.h"
#include "imaging/imagedecoder.h"
#include "imaging/jpegreduced.h"
#include "imaging/memoryledger.h"
#include "imaging/mipchain.h"
#include "items/movableimageitem.h"
#include "photolike.h"
#include "render/rhiviewport.h"
#include "text/movabletextitem.h"
#include "text/tableitem.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsScene>
#include <QStandardPaths>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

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

// Milliseconds since the kernel started this process, the restart for huge
// pages included (it keeps the process): "from the program's start" as the
// user sees it, at the kernel's clock-tick resolution (10 ms).
double msSinceProgramStart()
{
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // The fields after the command name, which may hold spaces; starttime
    // is the 22nd field, the 20th after the name.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 20)
        return -1;
    const double startedMs = fields.at(19).toDouble() * 1e3 / double(sysconf(_SC_CLK_TCK));
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6 - startedMs;
}

// CPU time of each live thread of the process, in ms, summed by the
// thread's name with its digits left out (the renderer's "llvmpipe-3" and
// the rest of its kind count as one).
std::map<QByteArray, double> cpuByThreadKind()
{
    std::map<QByteArray, double> kinds;
    const double tick = double(sysconf(_SC_CLK_TCK));
    const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &task : tasks) {
        QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(task));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const qsizetype open = text.indexOf('(');
        const qsizetype close = text.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        QByteArray name;
        for (const char c : text.mid(open + 1, close - open - 1)) {
            if (c < '0' || c > '9')
                name += c;
        }
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        if (fields.size() < 13)
            continue;
        // utime and stime, the 14th and 15th fields.
        kinds[name] += (fields.at(11).toDouble() + fields.at(12).toDouble()) * 1e3 / tick;
    }
    return kinds;
}

// The decode floor: every picture of the board read by the same JPEG reader
// at the same reduction as the open read it (its floor level, at most 1/8),
// one job per picture on the open's own decode pool, and nothing else: no
// file read, no levels, no board. The pixels are dropped as each is made,
// so the allocator hands the next decode the same memory. With `keep` every
// picture's pixels stay until all are read, as the open keeps them: each
// decode then writes into memory touched for the first time, which on some
// machines costs more than the decoding.
struct DecodeFloor
{
    int pictures = 0;
    int failed = 0;
    double wallMs = 0;
    double cpuMs = 0;
};

DecodeFloor measureDecodeFloor(const QList<QGraphicsItem *> &items, bool keep)
{
    struct Job
    {
        QByteArray bytes;
        QSize scaled;
    };
    std::vector<Job> jobs;
    for (QGraphicsItem *candidate : items) {
        auto *picture = dynamic_cast<MovableImageItem *>(candidate);
        if (!picture || picture->tiers().cachedImageData.isEmpty())
            continue;
        const PixelTiers &tiers = picture->tiers();
        // What the open decoded: the floor level, the JPEG reader reaching
        // at most 1/8 of the size (the levels below are halvings).
        QSize scaled = tiers.sourceSize;
        for (int i = 0; i < std::min(3, int(tiers.coldLevels)); ++i)
            scaled = MipChain::nextLevelSize(scaled);
        jobs.push_back({tiers.cachedImageData, scaled});
    }
    DecodeFloor floor;
    floor.pictures = int(jobs.size());
    std::atomic<int> failed{0};
    std::vector<QImage> kept(keep ? jobs.size() : 0);
    QThreadPool *pool = ImageDecoder::reducedDecodePool();
    const double cpuBefore = processCpuMs();
    QElapsedTimer wall;
    wall.start();
    for (size_t i = 0; i < jobs.size(); ++i) {
        pool->start([&jobs, &kept, &failed, i] {
            // Decoding alone: the rows as the library reduces them, without
            // the rescale of a side that does not halve evenly, which is
            // part of what the open is set against this.
            QImage image = JpegReduced::readUnscaled(jobs[i].bytes, jobs[i].scaled);
            if (image.isNull())
                ++failed;
            else if (!kept.empty())
                kept[i] = std::move(image);
        });
    }
    pool->waitForDone();
    floor.wallMs = double(wall.nsecsElapsed()) / 1e6;
    floor.cpuMs = processCpuMs() - cpuBefore;
    floor.failed = failed.load();
    return floor;
}

// Pictures of 800 to 1,000 px on a grid wider than tall.
constexpr PhotoLikeBoard kBoard{800, 1000, 88, 1050.0, 1.6};

// The texts board: 300 rich texts of a few paragraphs each (a heading,
// styled runs, a list) and ten tables of 20 x 10 cells, on a grid, with a
// stored view that shows all of it.
constexpr int kBoardTexts = 300;
constexpr int kBoardTables = 10;

QString richText(int i)
{
    static const char *const kWords[] = {"board",  "reference", "colour",  "light",  "shadow",  "study",
                                         "figure", "pose",      "palette", "stroke", "texture", "sketch"};
    QString body;
    for (int w = 0; w < 40; ++w) {
        const QString word = QLatin1String(kWords[(i * 7 + w * 3) % 12]);
        switch ((i + w) % 9) {
        case 0:
            body += QStringLiteral("<b>%1</b> ").arg(word);
            break;
        case 3:
            body += QStringLiteral("<i>%1</i> ").arg(word);
            break;
        case 5:
            body += QStringLiteral("<span style=\"color:#%1\">%2</span> ")
                        .arg(QString::number(0x203040 + i * 4099 % 0xdfdfdf, 16))
                        .arg(word);
            break;
        case 7:
            body += QStringLiteral("<span style=\"font-size:%1pt\">%2</span> ").arg(10 + i % 8).arg(word);
            break;
        default:
            body += word + QLatin1Char(' ');
        }
    }
    return QStringLiteral("<p><span style=\"font-size:18pt; font-weight:700\">Note %1</span></p><p>%2</p>"
                          "<ul><li>first <u>point</u> of %1</li><li>second point</li></ul><p>%2</p>")
        .arg(i)
        .arg(body);
}

bool writeTextsBoard(const QString &path)
{
    std::printf("writing %d texts and %d tables to %s...\n", kBoardTexts, kBoardTables, qPrintable(path));
    std::fflush(stdout);
    QGraphicsScene scene;
    for (int i = 0; i < kBoardTexts; ++i) {
        auto *text = new MovableTextItem(QString());
        text->setHtml(richText(i));
        text->setPos((i % 20) * 420.0, (i / 20) * 360.0);
        text->setZValue(i + 1);
        scene.addItem(text);
    }
    for (int t = 0; t < kBoardTables; ++t) {
        auto *table = new TableItem(20, 10);
        for (int r = 0; r < 20; ++r) {
            for (int c = 0; c < 10; ++c)
                table->setCellHtml(r, c,
                                   r == 0 ? QStringLiteral("<b>Column %1</b>").arg(c)
                                          : QStringLiteral("row %1, %2").arg(r).arg(c));
        }
        table->setPos((t % 5) * 1700.0, 15 * 360.0 + (t / 5) * 900.0);
        table->setZValue(kBoardTexts + t + 1);
        scene.addItem(table);
    }
    return writeWholeViewBoard(path, scene);
}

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
    // The program's own start, step by step, so "command" times what a user
    // starting it with a board waits for.
    HugePages::restartWithHugePages(argv);
    // When each step of the start ended, from the program's start.
    const double mainEnteredMs = msSinceProgramStart();
    Startup::prepareProcess();
    BenchApplication app(argc, argv);
    const double applicationMadeMs = msSinceProgramStart();
    QStandardPaths::setTestModeEnabled(true);
    Startup::dressApplication(app);
    const double dressedMs = msSinceProgramStart();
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
        std::printf("usage: bench_load <pictures|texts> <open|command> [side] [board file]\n");
        return 2;
    }
    const bool texts = args[1] == QLatin1String("texts");
    // For the texts board, every text and table counts as a picture below.
    const int pictures = texts ? kBoardTexts + kBoardTables : args[1].toInt();
    const bool fromCommandLine = args[2] == QLatin1String("command");
    // A number after the mode asks for square pictures of that side.
    int next = 3;
    PhotoLikeBoard shape = kBoard;
    QString boardName = texts ? QStringLiteral("tavolix-bench-load-texts.tvx")
                              : QStringLiteral("tavolix-bench-load-%1.tvx").arg(pictures);
    bool sideGiven = false;
    const int side = !texts && args.size() > next ? args[next].toInt(&sideGiven) : 0;
    if (sideGiven && side > 0) {
        shape.minSide = shape.maxSide = side;
        shape.pitch = side * 1.05;
        boardName = QStringLiteral("tavolix-bench-load-%1x%2.tvx").arg(pictures).arg(side);
        ++next;
    }
    const QString path = args.size() > next ? args[next] : QDir::temp().filePath(boardName);
    if (!QFileInfo::exists(path) && !(texts ? writeTextsBoard(path) : writePhotoLikeBoard(path, pictures, shape)))
        return 1;

    MainWindow window;
    const double windowMadeMs = msSinceProgramStart();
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
        recordedAll = allDrawnMs < 0 && !deferred && !view->hasPendingAtlasWork() && !canvas->activeLoadSession();
    });
    // The process's CPU time when the open began, at its first frame, when
    // the last picture was decoded and when every picture was drawn, and the
    // threads' CPU at the two ends, for where the open's time goes.
    double cpuAtOpenMs = 0, cpuAtFirstMs = -1, cpuAtDecodedMs = -1, cpuAtDrawnMs = -1;
    std::map<QByteArray, double> threadsAtOpen, threadsAtDecoded, threadsAtDrawn;
    const auto stamp = [&](qint64 at) {
        if (shownFirst && firstFrameMs < 0) {
            firstFrameMs = at;
            cpuAtFirstMs = processCpuMs();
        }
        if (shownAll && allDrawnMs < 0) {
            allDrawnMs = at;
            cpuAtDrawnMs = processCpuMs();
            threadsAtDrawn = cpuByThreadKind();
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
    const double shownMs = msSinceProgramStart();
    if (!fromCommandLine) {
        // An idle window that has drawn its empty board, as before File > Open.
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 1500)
            waitForEvents();
    }
    measuring = true;
    threadsAtOpen = cpuByThreadKind();
    const double cpuBeforeMs = processCpuMs();
    cpuAtOpenMs = cpuBeforeMs;
    const long faultsBefore = processMinorFaults();
    const double programStartMs = msSinceProgramStart();
    const qint64 rssBeforeKb = residentKb().first;
    clock.start();
    window.openFilePath(path);
    const qint64 openReturnedMs = clock.elapsed();
    // When the load had decoded every picture and handed it to its item
    // (polled, so late by up to 10 ms): what remains after it is the view's.
    qint64 loadEndedMs = -1;
    // When the load heard that the last picture's decode ended: from then on
    // no core decodes.
    qint64 decodedMs = -1;
    if (TvxLoadSession *session = canvas->activeLoadSession()) {
        const auto noteDecoded = [&, session] {
            if (decodedMs < 0 && session->isDecodingDone()) {
                decodedMs = clock.elapsed();
                cpuAtDecodedMs = processCpuMs();
                // The board's reader ends with the load: its share is read now.
                threadsAtDecoded = cpuByThreadKind();
            }
        };
        QObject::connect(session, &TvxLoadSession::progress, &app, noteDecoded);
        QObject::connect(session, &TvxLoadSession::finished, &app, noteDecoded);
    }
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
    const double processCpuAtDrawnMs = cpuAtDrawnMs;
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
    std::printf("load ended (every picture decoded) at %lld ms; RSS before the open %.0f MB\n",
                static_cast<long long>(loadEndedMs), double(rssBeforeKb) / 1024.0);
    std::printf("settled RSS %.0f MB (%d s after the idle frames; peak %.0f MB)\n", double(settledKb) / 1024.0,
                kSettleMs / 1000, double(residentKb().second) / 1024.0);
    std::printf("%d pictures, %s: open returned %lld ms, first frame %lld ms, every picture drawn %lld ms, "
                "peak RSS %.0f MB at every picture drawn, %.0f MB after idle frames (%d frames, %d from the atlas, "
                "%lld items; idle frame %.1f ms, %.1f ms CPU)\n"
                "CPU time from open to every picture drawn: %.0f ms (%.2f ms per megapixel of pictures), %ld minor "
                "page faults\n",
                pictures, fromCommandLine ? "command line" : "File > Open", static_cast<long long>(openReturnedMs),
                static_cast<long long>(firstFrameMs), static_cast<long long>(allDrawnMs),
                double(peakAtDrawnKb) / 1024.0, double(peakKb) / 1024.0, framesDuringLoad, view->atlasBatchedCount(),
                static_cast<long long>(canvas->scene()->items().size()), idleFrameMs, idleFrameCpuMs, loadCpuMs,
                megapixels > 0 ? loadCpuMs / megapixels : 0.0, loadFaults);
    // Where the memory is once everything is drawn: the pictures' resident
    // levels, their kept bytes and the view's textures.
    const MemoryLedger::Snapshot memory = ViewChrome::memorySnapshot(*canvas);
    const auto mb = [](qint64 bytes) { return double(bytes) / 1048576.0; };
    std::printf("memory after: rss %.0f MB | pixels full %.0f MB, levels %.0f MB | kept bytes %.0f MB | GPU atlas %.0f "
                "MB in %d page(s), item textures %.0f MB\n",
                mb(memory.osResident), mb(memory.decodedSourceBytes), mb(memory.mipBytes), mb(memory.encodedBytes),
                mb(memory.gpuAtlasBytes), view->gpuMemStats().pageCount,
                mb(memory.gpuItemTexBytes + memory.gpuTileBytes));

    // Where the open's time went: each stretch's wall time, CPU time and the
    // cores that CPU kept busy on average (of the machine's).
    const int cores = QThread::idealThreadCount();
    const auto stretch = [cores](const char *name, qint64 fromMs, qint64 toMs, double cpuFrom, double cpuTo) {
        if (fromMs < 0 || toMs < 0 || cpuFrom < 0 || cpuTo < 0)
            return;
        const double wall = double(std::max<qint64>(1, toMs - fromMs));
        std::printf("  %-34s %6lld ms wall, %7.0f ms CPU, %.1f of %d cores busy\n", name,
                    static_cast<long long>(toMs - fromMs), cpuTo - cpuFrom, (cpuTo - cpuFrom) / wall, cores);
    };
    std::printf("stretches of the open:\n");
    stretch("open to first frame", 0, firstFrameMs, cpuAtOpenMs, cpuAtFirstMs);
    stretch("first frame to last decode", firstFrameMs, decodedMs, cpuAtFirstMs, cpuAtDecodedMs);
    stretch("last decode to every picture drawn", decodedMs, allDrawnMs, cpuAtDecodedMs, cpuAtDrawnMs);
    std::printf("CPU by thread from open to every picture drawn (ms):");
    double threadsTotal = 0;
    for (const auto &[kind, ms] : threadsAtDecoded) {
        if (threadsAtDrawn[kind] < ms)
            threadsAtDrawn[kind] = ms;
    }
    for (const auto &[kind, ms] : threadsAtDrawn) {
        const auto before = threadsAtOpen.find(kind);
        const double spent = ms - (before != threadsAtOpen.end() ? before->second : 0.0);
        threadsTotal += spent;
        if (spent >= 1.0)
            std::printf(" %s %.0f;", kind.constData(), spent);
    }
    std::printf(" threads that ended %.0f\n", std::max(0.0, (cpuAtDrawnMs - cpuAtOpenMs) - threadsTotal));
    if (texts) {
        // The process's own CPU, its start-up included, until every text and
        // table was drawn: the figure that does not depend on how busy the
        // machine is.
        std::printf("texts board: every text and table drawn %.0f ms after the program's start, process CPU %.0f ms "
                    "by then\n",
                    programStartMs + double(allDrawnMs), processCpuAtDrawnMs);
    }
    if (fromCommandLine && programStartMs >= 0) {
        std::printf("from the program's start: main() %.0f ms, application %.0f ms, fonts and style %.0f ms, "
                    "window made %.0f ms, shown %.0f ms, open began %.0f ms, first frame %.0f ms, every picture "
                    "drawn %.0f ms\n",
                    mainEnteredMs, applicationMadeMs, dressedMs, windowMadeMs, shownMs, programStartMs,
                    programStartMs + double(firstFrameMs), programStartMs + double(allDrawnMs));
    }

    if (texts)
        return allDrawnMs < 0 ? 1 : 0;
    // The decode floor, measured now on the same pool, and the open beside it.
    const DecodeFloor floor = measureDecodeFloor(canvas->scene()->items(), false);
    const DecodeFloor keeping = measureDecodeFloor(canvas->scene()->items(), true);
    const double floorCpuPerMp = megapixels > 0 ? floor.cpuMs / megapixels : 0.0;
    const double openCpuPerMp = megapixels > 0 ? loadCpuMs / megapixels : 0.0;
    std::printf("decode floor: %d pictures (%d not read) at the open's reduction on %d threads: %.0f ms wall, %.0f ms "
                "CPU (%.2f ms per megapixel)\n",
                floor.pictures, floor.failed, ImageDecoder::reducedDecodePool()->maxThreadCount(), floor.wallMs,
                floor.cpuMs, floorCpuPerMp);
    std::printf("decoding as the floor but keeping every picture's pixels (fresh memory): %.0f ms wall, %.0f ms "
                "CPU (%.2f ms per megapixel)\n",
                keeping.wallMs, keeping.cpuMs, megapixels > 0 ? keeping.cpuMs / megapixels : 0.0);
    if (floor.wallMs > 0 && floorCpuPerMp > 0) {
        std::printf("open against the floor: CPU per megapixel %.2fx, every picture drawn %.2fx the floor's wall "
                    "time, last decode %.2fx\n",
                    openCpuPerMp / floorCpuPerMp, double(allDrawnMs) / floor.wallMs,
                    decodedMs >= 0 ? double(decodedMs) / floor.wallMs : 0.0);
    }
    return allDrawnMs < 0 ? 1 : 0;
}
