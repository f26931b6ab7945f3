// Prints the time and the peak memory of cutting a 24-megapixel picture
// (applying the crop and undoing it) and of growing it by 2,000 columns
// through its edge, on a canvas with the view off screen. Peak memory is the
// process's resident high-water mark during the operation, above what was
// resident just before it. Run with QT_QPA_PLATFORM=offscreen.
#include "canvas/imagecanvas.h"
#include "canvas/sceneregistry.h"
#include "canvas/tools/canvastools.h"
#include "canvas/tools/croptool.h"
#include "canvas/tools/edgeextendtool.h"
#include "edit/transformgizmo.h"
#include "items/movableimageitem.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGraphicsScene>
#include <QMouseEvent>
#include <QPainter>
#include <QStandardPaths>
#include <QThreadPool>
#include <QUndoStack>

#include <cstdio>
#include <cstring>
#include <cstdlib>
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

void mouse(ImageCanvas &canvas, QEvent::Type type, QPointF scenePoint, Qt::MouseButton button,
           Qt::MouseButtons buttons, Qt::KeyboardModifiers mods = Qt::NoModifier)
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

    // A crop of the middle of the picture through the crop tool.
    item->setSelected(true);
    const Figure apply = measure(canvas, [&] {
        canvas.tools().crop().enterCropMode();
        mouse(canvas, QEvent::MouseButtonPress, {600, 400}, Qt::LeftButton, Qt::LeftButton);
        mouse(canvas, QEvent::MouseMove, {5400, 3600}, Qt::NoButton, Qt::LeftButton);
        mouse(canvas, QEvent::MouseButtonRelease, {5400, 3600}, Qt::LeftButton, Qt::NoButton);
    });
    const QSize cropped = item->tiers().sourceSize;
    const Figure undo = measure(canvas, [&] { canvas.performUndo(); });
    const QSize restored = item->tiers().sourceSize;
    std::printf("crop 6000x4000 -> %dx%d: apply %.1f ms, peak +%.1f MiB\n", cropped.width(), cropped.height(), apply.ms,
                apply.peakMiB);
    std::printf("crop undo -> %dx%d: %.1f ms, peak +%.1f MiB\n", restored.width(), restored.height(), undo.ms,
                undo.peakMiB);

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
    const bool ok = std::abs(cropped.width() - 4800) < 10 && std::abs(cropped.height() - 3200) < 10 && restored == QSize(w, h) && grown == QSize(w + 2000, h);
    return ok ? 0 : 1;
}
