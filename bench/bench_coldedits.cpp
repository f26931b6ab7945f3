// The pixel edits of a big picture whose pixels the source cache dropped, and
// pastes of a big picture into a view at 100 %, in the program's window under
// a virtual X server with the GPU view, driven by real input (xdotool):
//
//   crop     a board with one 6000 x 4000 PNG, opened from its file, left
//            idle until the picture goes cold; then a click selects it and,
//            at once, C held and a drag crops it;
//   round    the same, then Ctrl+Alt+R (round corners);
//   erase    the same, then Shift+E and a stroke over it;
//   bgremove the same, then Space+R and a click on it;
//   edge     the same, then Shift held and a drag of the handle in the
//            middle of its right side, outwards (edge extension);
//   paste    another process holds the PNG on the X clipboard; the view at
//            100 %, Ctrl+V; the first paste of the process and a later one.
//
// With --save, each edit (crop, round, erase, edge) is also followed by
// Ctrl+S, on a copy of the board: "now" the moment the edit is on the
// board, "later" 3 s after; timed from Ctrl+S until the board is saved (the
// title clean), with the longest stretch the event loop did not turn, and
// the saved picture read back against the pixels the edit made. The edited
// picture's new bytes are made on workers from the moment the edit lands.
// Aims at a load of 2 or less: the title clean under 1 s after Ctrl+S for
// the save 3 s after the edit, under 2.5 s for the save at once; the keys
// sent meanwhile all answered; the saved picture exactly the edited pixels.
// The save figures of all four edits on a quiet machine:
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" env QT_QPA_PLATFORM=xcb build/bench/bench_coldedits
//       --roads=crop,round,erase,edge --save=now,later --runs=1          (one line)
//
// For each step it prints, from the first input on: when the edit was on
// the board and when its levels were in and drawn; the longest stretch the
// window's event loop did not turn (a 1 ms heartbeat), with the GUI thread's
// CPU time in it, and every stall over 50 ms; and what was made on the GUI
// thread ("sync rehydrate" is a cold picture decoded there). The load
// average is printed beside the figures. Aims: no picture decoded on the GUI
// thread, no stall over 100 ms at a load of 2 or less, none over 300 ms
// beside a full build; no frame of 50 ms or more on an idle machine.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" env QT_QPA_PLATFORM=xcb bench_coldedits
//       [--png=FILE] [--roads=crop,round,erase,bgremove,edge,paste] [--runs=N] [--holder=xclip|self]
//       [--band-kb=N] [--save=now,later]
//   bench_coldedits --hold-clipboard FILE
//
// Each process is a fresh window: one road with --runs=1 times the first
// use of that tool in a window (its first eraser stroke, background removal
// or paste), which also meets what the view makes the first time it draws
// with a kind of texture; the second run of a road, a later use.
//
// TAVOLIX_COLD_AFTER_SEC (2 unless set) shortens the wait for the picture to
// go cold. --band-kb sets how much of a large texture the view uploads in
// one frame (to compare sizes).
#include "windowbench.h"

#include "board/tvxformat.h"

#include <QImageReader>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QUndoStack>
#include <QUrl>

#include <algorithm>

namespace {

using namespace WindowBench;

QStringList moveTo(QPoint at)
{
    return {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())};
}

QStringList pause(double seconds)
{
    return {QStringLiteral("sleep"), QString::number(seconds)};
}

// A point of the picture, as fractions of its width and height, on the screen.
QPoint onScreen(Bench &bench, const MovableImageItem *picture, double fx, double fy)
{
    const QRectF shown = bench.canvas.mapFromScene(picture->sceneBoundingRect()).boundingRect();
    return bench.canvas.viewport()->mapToGlobal(
        QPointF(shown.left() + shown.width() * fx, shown.top() + shown.height() * fy).toPoint());
}

// The board file: the picture imported once and saved, then kept.
QString makeBoard(Bench &bench)
{
    const QString path = QDir::temp().filePath(
        QStringLiteral("tavolix-bench-coldedits-%1.tvx").arg(QFileInfo(bench.png).completeBaseName()));
    if (QFileInfo::exists(path))
        return path;
    ImageCanvas &canvas = bench.canvas;
    canvas.importPaths({QUrl::fromLocalFile(bench.png)}, QPointF(0, 0));
    QElapsedTimer wait;
    wait.start();
    while (!bench.settled(bench.pictureFrom(bench.png)) && wait.elapsed() < 60000)
        bench.idle(50);
    TvxFormat::SaveError error;
    const QString part = path + QStringLiteral(".part.tvx");
    const bool saved = TvxFormat::save(
        part, &canvas, [](SavePhase, int, int) {}, &error);
    bench.clearBoard();
    canvas.undoStack()->setClean();
    if (!saved || !QFile::rename(part, path))
        return QString();
    return path;
}

// Opens the board as File > Open does, frames the picture without selecting
// it and waits, idle, until the source cache has dropped its pixels.
MovableImageItem *openCold(Bench &bench, const QString &board)
{
    bench.canvas.undoStack()->setClean();
    bench.window.openFilePath(board);
    QElapsedTimer wait;
    wait.start();
    MovableImageItem *picture = nullptr;
    while (wait.elapsed() < 60000) {
        bench.idle(50);
        if (bench.canvas.activeLoadSession())
            continue;
        for (QGraphicsItem *item : bench.canvas.scene()->items()) {
            auto *candidate = qgraphicsitem_cast<MovableImageItem *>(item);
            if (candidate && candidate->isStillPicture() && !candidate->tiers().mipChain.empty())
                picture = candidate;
        }
        if (picture)
            break;
    }
    if (!picture)
        return nullptr;
    bench.canvas.scene()->clearSelection();
    bench.canvas.fitInView(picture, Qt::KeepAspectRatio);
    bench.focusWindow();
    // Drawn once framed (its detail comes back), then left alone until the
    // cache drops it again.
    bench.idle(1500);
    wait.restart();
    SourceCache *cache = bench.canvas.sourceCache();
    while (wait.elapsed() < 120000) {
        bench.idle(100);
        if (picture->tiers().cold && !(cache && cache->isPending(picture)) && wait.elapsed() > 1000)
            break;
    }
    if (!picture->tiers().cold)
        return nullptr;
    std::printf("  (cold after %.1f s idle)\n", wait.elapsed() / 1000.0);
    return picture;
}

// The edit is on the board: the picture shows other pixels than it did.
std::function<bool()> editedFrom(MovableImageItem *picture)
{
    const quint64 before = picture->pixelGeneration;
    return [picture, before] { return picture->pixelGeneration != before; };
}

// A copy of the board for an edit that is saved: the next step opens the
// board as it was.
QString freshCopy(const QString &board)
{
    const QString copy = board + QStringLiteral(".saved.tvx");
    QFile::remove(copy);
    return QFile::copy(board, copy) ? copy : QString();
}

// The picture the board file at `path` holds, as its file keeps it.
QImage storedPicture(const QString &path)
{
    QGraphicsScene scene;
    TvxFormat::LoadTarget target;
    target.scene = &scene;
    if (!TvxFormat::readBoard(path, target, {}))
        return {};
    for (QGraphicsItem *item : scene.items()) {
        auto *picture = qgraphicsitem_cast<MovableImageItem *>(item);
        if (picture && picture->isStillPicture())
            return picture->tiers().displayImage;
    }
    return {};
}

// Ctrl+S once the edit is on the board, after `delayMs`: timed until the
// board is saved (the title clean), and the saved picture read back against
// the pixels the edit made.
void saveAfterEdit(Bench &bench, const QString &road, MovableImageItem *picture, const std::function<bool()> &edited,
                   int delayMs)
{
    QElapsedTimer wait;
    wait.start();
    while (!edited() && wait.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (!edited()) {
        std::printf("  %s: the edit never came\n", qPrintable(road));
        return;
    }
    const QImage made = picture->tiers().displayImage;
    if (delayMs > 0)
        bench.idle(delayMs);
    bool began = false;
    const Span span = bench.measure(
        [&] {
            bench.xdotoolAsync({QStringLiteral("key"), QStringLiteral("ctrl+s")});
        },
        [&] { return began = began || bench.window.isFileOperationActive() || bench.canvas.undoStack()->isClean(); },
        [&] { return bench.canvas.undoStack()->isClean() && !bench.window.isFileOperationActive(); });
    const QString what = road + (delayMs > 0 ? QStringLiteral(", save 3 s on") : QStringLiteral(", save at once"));
    Bench::print(qPrintable(what), span);
    const QImage stored = storedPicture(bench.window.currentFilePath());
    std::printf("  %-14s from Ctrl+S to a clean title %lld ms; the saved picture %s  [load %s]\n", "",
                static_cast<long long>(span.doneMs), stored == made ? "is the edited pixels, exactly" : "DIFFERS",
                qPrintable(loadAverage()));
    std::fflush(stdout);
}

void runEdit(Bench &bench, const QString &board, const QString &road, int saveDelayMs = -1)
{
    MovableImageItem *picture = openCold(bench, board);
    if (!picture) {
        std::printf("  %s: the picture did not go cold\n", qPrintable(road));
        return;
    }
    const QPoint centre = onScreen(bench, picture, 0.5, 0.5);
    // A click selects it; the edit follows at once, as a quick hand does.
    QStringList steps = moveTo(centre) + QStringList{QStringLiteral("click"), QStringLiteral("1")} + pause(0.05);
    if (road == QLatin1String("crop")) {
        const QPoint from = onScreen(bench, picture, 0.2, 0.2);
        const QPoint to = onScreen(bench, picture, 0.78, 0.76);
        steps +=
            QStringList{QStringLiteral("keydown"), QStringLiteral("c")} + pause(0.05) + moveTo(from)
            + QStringList{QStringLiteral("mousedown"), QStringLiteral("1")} + moveTo((from + to) / 2) + pause(0.05)
            + moveTo(to) + pause(0.05)
            + QStringList{QStringLiteral("mouseup"), QStringLiteral("1"), QStringLiteral("keyup"), QStringLiteral("c")};
    } else if (road == QLatin1String("round")) {
        steps += QStringList{QStringLiteral("key"), QStringLiteral("ctrl+alt+r")};
    } else if (road == QLatin1String("erase")) {
        const QPoint from = onScreen(bench, picture, 0.3, 0.4);
        const QPoint to = onScreen(bench, picture, 0.7, 0.6);
        steps += QStringList{QStringLiteral("key"), QStringLiteral("shift+e")} + pause(0.05) + moveTo(from)
                 + QStringList{QStringLiteral("mousedown"), QStringLiteral("1")};
        for (int i = 1; i <= 8; ++i)
            steps += moveTo(from + (to - from) * i / 8) + pause(0.02);
        steps += QStringList{QStringLiteral("mouseup"), QStringLiteral("1")};
    } else if (road == QLatin1String("edge")) {
        const QPoint handle = onScreen(bench, picture, 1.0, 0.5);
        steps += pause(0.05) + QStringList{QStringLiteral("keydown"), QStringLiteral("shift")} + moveTo(handle)
                 + QStringList{QStringLiteral("mousedown"), QStringLiteral("1")};
        for (int i = 1; i <= 4; ++i)
            steps += moveTo(handle + QPoint(25 * i, 0)) + pause(0.02);
        steps += QStringList{QStringLiteral("mouseup"), QStringLiteral("1"), QStringLiteral("keyup"),
                             QStringLiteral("shift")};
    } else if (road == QLatin1String("bgremove")) {
        // Space+R starts the tool; its click comes once the window has taken
        // Space as let go (a click with Space still down pans the board).
        bench.xdotool(steps
                      + QStringList{QStringLiteral("keydown"), QStringLiteral("space"), QStringLiteral("key"),
                                    QStringLiteral("r"), QStringLiteral("keyup"), QStringLiteral("space")});
        QElapsedTimer wait;
        wait.start();
        while (bench.canvas.interactionMode() != ImageCanvas::BackgroundRemoval && wait.elapsed() < 10000)
            bench.idle(10);
        bench.idle(100);
        steps = moveTo(onScreen(bench, picture, 0.02, 0.02)) + pause(0.02)
                + QStringList{QStringLiteral("click"), QStringLiteral("1")};
    }
    const std::function<bool()> edited = editedFrom(picture);
    if (saveDelayMs >= 0) {
        bench.xdotoolAsync(steps);
        saveAfterEdit(bench, road, picture, edited, saveDelayMs);
        bench.canvas.undoStack()->setClean();
        return;
    }
    const Span span = bench.measure([&] { bench.xdotoolAsync(steps); }, edited, [&] { return bench.settled(picture); });
    Bench::print(qPrintable(road), span);
    bench.canvas.undoStack()->setClean();
}

// Frames of a still view of the picture, each asked for when the last is
// shown: what a frame costs without uploads, at the zoom the view is at.
void stillFrames(Bench &bench, const char *what, int count = 12)
{
    RhiViewport *view = bench.canvas.rhiViewport();
    std::vector<double> record;
    std::vector<double> device;
    for (int i = 0; i < count; ++i) {
        bool drawn = false;
        const QMetaObject::Connection done =
            QObject::connect(view, &RhiWidget::frameSubmitted, [&drawn] { drawn = true; });
        view->update();
        QElapsedTimer wait;
        wait.start();
        while (!drawn && wait.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
        QObject::disconnect(done);
        const RhiWidget::FrameTimes times = view->lastFrameTimes();
        record.push_back(times.recordNs / 1e6);
        device.push_back(times.deviceNs / 1e6);
    }
    std::sort(record.begin(), record.end());
    std::sort(device.begin(), device.end());
    std::printf(
        "  %-14s still frames at %.0f %%: recorded median %.1f ms, device median %.1f ms (max %.1f)  [load %s]\n", what,
        bench.canvas.transform().m11() * 100.0, record[record.size() / 2], device[device.size() / 2], device.back(),
        qPrintable(loadAverage()));
}

void runPaste(Bench &bench, const QString &holder, const QString &self, const char *what)
{
    bench.clearBoard();
    std::unique_ptr<QProcess> other = startHolder(holder, bench.png, self);
    if (!other) {
        std::printf("  paste: the other program did not take the clipboard\n");
        return;
    }
    // The view at 100 %, as the user zoomed it.
    ImageCanvas &canvas = bench.canvas;
    const QPoint middle = canvas.viewport()->rect().center();
    canvas.zoomAt(middle, 1.0 / canvas.transform().m11());
    if (!bench.focusWindow())
        std::printf("  (the window may not hold the keyboard focus)\n");
    const QPoint centre = canvas.viewport()->mapToGlobal(middle);
    bench.xdotool(moveTo(centre));
    bench.idle(500);
    const QString source = QStringLiteral("clipboard");
    const Span span = bench.measure(
        [&] {
            bench.xdotoolAsync({QStringLiteral("key"), QStringLiteral("ctrl+v")});
        },
        [&] { return bench.pictureFrom(source) != nullptr; }, [&] { return bench.settled(bench.pictureFrom(source)); });
    std::printf("  (zoom %.0f %%)\n", canvas.transform().m11() * 100.0);
    Bench::print(what, span);
    stillFrames(bench, what);
    stopProcess(other.get());
    canvas.undoStack()->setClean();
}

} // namespace

int main(int argc, char *argv[])
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (QByteArray(argv[i]) == "--hold-clipboard")
            return holdClipboard(argc, argv, QString::fromLocal8Bit(argv[i + 1]));
    }
    if (qEnvironmentVariableIsEmpty("TAVOLIX_COLD_AFTER_SEC"))
        qputenv("TAVOLIX_COLD_AFTER_SEC", "2");
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setApplicationName(QStringLiteral("Tavolix-bench"));
    QCoreApplication::setOrganizationName(QStringLiteral("Velmorra"));
    QLoggingCategory::setFilterRules(QStringLiteral("tavolix.cropperf.debug=true\ntavolix.sourcecache.info=true"));
    g_previous = qInstallMessageHandler(countLevels);
    Bench::stallReportMs = 50;

    QString png;
    QStringList roads{QStringLiteral("crop"),     QStringLiteral("round"), QStringLiteral("erase"),
                      QStringLiteral("bgremove"), QStringLiteral("edge"),  QStringLiteral("paste")};
    int runs = 2;
    int bandKb = 0;
    QStringList saves;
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
        else if (arg.startsWith(QLatin1String("--band-kb=")))
            bandKb = arg.mid(10).toInt();
        else if (arg.startsWith(QLatin1String("--save=")))
            saves = arg.mid(7).split(QLatin1Char(','), Qt::SkipEmptyParts);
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
    if (bandKb > 0)
        view->setPictureBandBytes(qint64(bandKb) * 1024);
    Bench bench(window, png);
    bench.idle(2000);
    if (!view->rhi()) {
        std::printf("the GPU view did not start: run under Xvfb with QT_QPA_PLATFORM=xcb\n");
        return 1;
    }
    stillFrames(bench, "empty board");
    const QString board = makeBoard(bench);
    if (board.isEmpty()) {
        std::printf("the board file could not be made\n");
        return 1;
    }
    std::printf("a %dx%d PNG (%s, %.1f MB) on a board opened from its file, cold after %s s; backend %s, "
                "clipboard held by %s\n",
                size.width(), size.height(), qPrintable(QFileInfo(png).fileName()), QFileInfo(png).size() / 1e6,
                qgetenv("TAVOLIX_COLD_AFTER_SEC").constData(), qPrintable(view->apiName()), qPrintable(holder));
    bool firstPaste = true;
    for (int run = 0; run < runs; ++run) {
        std::printf("run %d\n", run + 1);
        for (const QString &road : std::as_const(roads)) {
            if (road == QLatin1String("paste")) {
                runPaste(bench, holder, QCoreApplication::applicationFilePath(),
                         firstPaste ? "paste, first" : "paste, later");
                firstPaste = false;
                runPaste(bench, holder, QCoreApplication::applicationFilePath(), "paste, later");
            } else if (road == QLatin1String("bgremove") || saves.isEmpty()) {
                runEdit(bench, board, road);
            } else {
                for (const QString &when : std::as_const(saves)) {
                    const QString copy = freshCopy(board);
                    if (copy.isEmpty()) {
                        std::printf("  %s: the board could not be copied\n", qPrintable(road));
                        continue;
                    }
                    runEdit(bench, copy, road, when == QLatin1String("later") ? 3000 : 0);
                }
            }
        }
    }
    bench.clearBoard();
    window.imageCanvas()->undoStack()->setClean();
    return 0;
}
