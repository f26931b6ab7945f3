// Prints the time and the peak memory of cutting a 24-megapixel picture
// (applying the crop, undoing and redoing it, several times over) and of
// growing it by 2,000 columns through its edge. Peak memory is the process's
// resident high-water mark during the operation, above what was resident just
// before it. With a GPU view (under a virtual X server) it also times undo and
// redo of the crop as the window shows them: from the input until the view has
// submitted the frame after it, with the longest stretch the event loop did
// not turn meanwhile.
//   bench_crop [runs]                       (QT_QPA_PLATFORM=offscreen)
//   xvfb-run -a -s "-screen 0 1920x1080x24" env QT_QPA_PLATFORM=xcb ./bench_crop [runs]
#include "canvas/imagecanvas.h"
#include "canvas/sceneregistry.h"
#include "canvas/tools/canvastools.h"
#include "canvas/tools/croptool.h"
#include "canvas/tools/edgeextendtool.h"
#include "edit/transformgizmo.h"
#include "items/movableimageitem.h"
#include "render/rhiviewport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGraphicsScene>
#include <QMouseEvent>
#include <QPainter>
#include <QStandardPaths>
#include <QThreadPool>
#include <QTimer>
#include <QUndoStack>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace {

qint64 statusKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Resets the high-water mark to what is resident now (Linux 4.0 and later).
void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

struct Figure
{
    double ms = 0;
    double peakMiB = 0;
};

// The time is the GUI thread's; the peak also covers the detail levels that
// a picture this large gets rebuilt in the background afterwards.
Figure measure(ImageCanvas &canvas, const std::function<void()> &work)
{
    resetPeak();
    const qint64 before = statusKiB("VmRSS:");
    QElapsedTimer timer;
    timer.start();
    work();
    Figure figure;
    figure.ms = double(timer.nsecsElapsed()) / 1e6;
    if (QThreadPool *pool = canvas.sceneRegistry().mipBuildPool())
        pool->waitForDone();
    QCoreApplication::processEvents();
    figure.peakMiB = double(statusKiB("VmHWM:") - before) / 1024.0;
    return figure;
}

// With a GPU view (under a virtual X server): the input until the view has
// submitted the first whole frame after it, and the longest the event loop
// stood still meanwhile (a 1 ms heartbeat), which is what the window shows.
struct FrameFigure
{
    double toFrameMs = -1;
    double gapMs = 0;
    // The longest the event loop stood still from the input until the
    // picture's levels built in the background are in and drawn.
    double settleGapMs = 0;
};

FrameFigure toFrame(ImageCanvas &canvas, const std::function<void()> &input)
{
    FrameFigure figure;
    RhiViewport *view = canvas.rhiViewport();
    if (!view || !view->rhi())
        return figure;
    QElapsedTimer clock;
    qint64 lastBeat = 0;
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    heartbeat.setInterval(1);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        figure.gapMs = std::max(figure.gapMs, (now - lastBeat) / 1e6);
        lastBeat = now;
    });
    QEventLoop loop;
    bool lastDeferred = true;
    const auto rendered = QObject::connect(view, &RhiViewport::frameRendered,
                                           [&lastDeferred](bool deferred) { lastDeferred = deferred; });
    const auto submitted = QObject::connect(view, &RhiWidget::frameSubmitted, [&] {
        if (!lastDeferred && figure.toFrameMs < 0) {
            figure.toFrameMs = clock.nsecsElapsed() / 1e6;
            loop.quit();
        }
    });
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
    guard.start(30000);
    heartbeat.start();
    clock.start();
    input();
    figure.gapMs = std::max(figure.gapMs, clock.nsecsElapsed() / 1e6);
    lastBeat = clock.nsecsElapsed();
    if (figure.toFrameMs < 0)
        loop.exec();
    figure.gapMs = std::max(figure.gapMs, (clock.nsecsElapsed() - lastBeat) / 1e6);
    QObject::disconnect(rendered);
    QObject::disconnect(submitted);
    // The levels built in the background land, and their frame is drawn,
    // while the heartbeat goes on.
    QObject::disconnect(&heartbeat, nullptr, nullptr, nullptr);
    figure.settleGapMs = figure.gapMs;
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        figure.settleGapMs = std::max(figure.settleGapMs, (now - lastBeat) / 1e6);
        lastBeat = now;
    });
    QThreadPool *pool = canvas.sceneRegistry().mipBuildPool();
    while (pool && pool->activeThreadCount() > 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 300)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    figure.settleGapMs = std::max(figure.settleGapMs, (clock.nsecsElapsed() - lastBeat) / 1e6);
    return figure;
}

QImage photoLike(int w, int h)
{
    QImage image(w, h, QImage::Format_RGBA8888);
    for (int y = 0; y < h; ++y) {
        auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < w; ++x)
            line[x] = 0xff000000u | quint32((x * 255 / w) << 16) | quint32((y % 256) << 8) | quint32((x ^ y) & 0xff);
    }
    return image;
}

void mouse(ImageCanvas &canvas, QEvent::Type type, QPointF scenePoint, Qt::MouseButton button, Qt::MouseButtons buttons,
           Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QWidget *vp = canvas.viewport();
    const QPoint pos = canvas.mapFromScene(scenePoint);
    QMouseEvent event(type, QPointF(pos), QPointF(vp->mapToGlobal(pos)), button, buttons, mods);
    QApplication::sendEvent(vp, &event);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QApplication::setApplicationName(QStringLiteral("Tavolix"));
    QApplication::setOrganizationName(QStringLiteral("Velmorra"));

    constexpr int w = 6000;
    constexpr int h = 4000;
    ImageCanvas canvas;
    canvas.resize(1200, 800);
    canvas.show();
    auto *item = new MovableImageItem(photoLike(w, h));
    canvas.addItemToScene(item);
    canvas.fitInView(item, Qt::KeepAspectRatio);
    app.processEvents();

    // A crop of the middle of the picture through the crop tool, then undo
    // and redo of it, several times over: each figure is the GUI thread's
    // time for the input, from the input to its return.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    QSize cropped;
    QSize restored;
    for (int run = 0; run < runs; ++run) {
        canvas.undoStack()->clear();
        canvas.scene()->clearSelection();
        item->setSelected(true);
        const Figure apply = measure(canvas, [&] {
            canvas.tools().crop().enterCropMode();
            mouse(canvas, QEvent::MouseButtonPress, {600, 400}, Qt::LeftButton, Qt::LeftButton);
            mouse(canvas, QEvent::MouseMove, {5400, 3600}, Qt::NoButton, Qt::LeftButton);
            mouse(canvas, QEvent::MouseButtonRelease, {5400, 3600}, Qt::LeftButton, Qt::NoButton);
        });
        cropped = item->tiers().sourceSize;
        const Figure undo = measure(canvas, [&] { canvas.performUndo(); });
        restored = item->tiers().sourceSize;
        const Figure redo = measure(canvas, [&] { canvas.performRedo(); });
        const QSize redone = item->tiers().sourceSize;
        const Figure undoAgain = measure(canvas, [&] { canvas.performUndo(); });
        std::printf("run %d: crop 6000x4000 -> %dx%d: apply %.1f ms, peak +%.1f MiB\n", run + 1, cropped.width(),
                    cropped.height(), apply.ms, apply.peakMiB);
        std::printf("run %d: crop undo -> %dx%d: %.1f ms, peak +%.1f MiB\n", run + 1, restored.width(),
                    restored.height(), undo.ms, undo.peakMiB);
        std::printf("run %d: crop redo -> %dx%d: %.1f ms, peak +%.1f MiB\n", run + 1, redone.width(), redone.height(),
                    redo.ms, redo.peakMiB);
        std::printf("run %d: crop second undo: %.1f ms, peak +%.1f MiB\n", run + 1, undoAgain.ms, undoAgain.peakMiB);
        std::fflush(stdout);
    }

    // Undo and redo as the window shows them, with a GPU view.
    if (canvas.rhiViewport() && canvas.rhiViewport()->rhi()) {
        canvas.undoStack()->clear();
        canvas.scene()->clearSelection();
        item->setSelected(true);
        canvas.tools().crop().enterCropMode();
        mouse(canvas, QEvent::MouseButtonPress, {600, 400}, Qt::LeftButton, Qt::LeftButton);
        mouse(canvas, QEvent::MouseMove, {5400, 3600}, Qt::NoButton, Qt::LeftButton);
        mouse(canvas, QEvent::MouseButtonRelease, {5400, 3600}, Qt::LeftButton, Qt::NoButton);
        toFrame(canvas, [] {});
        for (int run = 0; run < runs; ++run) {
            const FrameFigure undo = toFrame(canvas, [&] { canvas.performUndo(); });
            const FrameFigure redo = toFrame(canvas, [&] { canvas.performRedo(); });
            std::printf("run %d, GPU view: crop undo to frame %.1f ms (longest gap %.1f ms, %.1f ms until its levels "
                        "are in), redo to frame %.1f ms (longest gap %.1f ms, %.1f ms until its levels are in)\n",
                        run + 1, undo.toFrameMs, undo.gapMs, undo.settleGapMs, redo.toFrameMs, redo.gapMs,
                        redo.settleGapMs);
            std::fflush(stdout);
        }
        canvas.performUndo();
        toFrame(canvas, [] {});
    }

    // 2,000 columns more at the right side.
    canvas.undoStack()->clear();
    canvas.scene()->clearSelection();
    item->setSelected(true);
    canvas.updateGizmo();
    EdgeExtendTool &edge = canvas.tools().edgeExtend();
    const Figure extend = measure(canvas, [&] {
        if (!edge.begin(TransformGizmo::Right, QPointF(w, h / 2.0)))
            return;
        edge.update(QPointF(w + 2000, h / 2.0));
        edge.commit();
    });
    const QSize grown = item->tiers().sourceSize;
    std::printf("edge extension 6000x4000 + 2000 -> %dx%d: %.1f ms, peak +%.1f MiB\n", grown.width(), grown.height(),
                extend.ms, extend.peakMiB);
    const Figure extendUndo = measure(canvas, [&] { canvas.performUndo(); });
    std::printf("edge extension undo -> %dx%d: %.1f ms, peak +%.1f MiB\n", item->tiers().sourceSize.width(),
                item->tiers().sourceSize.height(), extendUndo.ms, extendUndo.peakMiB);
    const bool ok = std::abs(cropped.width() - 4800) < 10 && std::abs(cropped.height() - 3200) < 10
                    && restored == QSize(w, h) && grown == QSize(w + 2000, h);
    return ok ? 0 : 1;
}
