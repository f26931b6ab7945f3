// A big picture (6000 x 4000 PNG by default) by every road a user takes, in
// the program's window under a virtual X server with the GPU view, driven by
// real input (xdotool):
//
//   paste   another process holds the picture on the X clipboard as
//           image/png (xclip, or this program as --hold-clipboard), Ctrl+V
//           into the view at 100 %;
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
#include "windowbench.h"

#include <QImageReader>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QUndoStack>
#include <QUrl>

#include <algorithm>

#ifndef TAVOLIX_DRAG_SOURCE
#define TAVOLIX_DRAG_SOURCE ""
#endif

namespace {

using namespace WindowBench;

void runPaste(Bench &bench, const QString &holder, const QString &self, MovableImageItem *&pasted)
{
    std::unique_ptr<QProcess> other = startHolder(holder, bench.png, self);
    if (!other) {
        std::printf("  paste: the other program did not take the clipboard\n");
        return;
    }
    // The view at 100 %, where the picture needs its full detail (the crop
    // before a later paste leaves it zoomed out).
    const QPoint middle = bench.canvas.viewport()->rect().center();
    bench.canvas.zoomAt(middle, 1.0 / bench.canvas.transform().m11());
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
