// Prints the times of background removal on a 24-megapixel picture (a
// photo-like subject on a flat, slightly noisy backdrop that covers most of
// it): the hover preview from the pointer reaching a new pixel to the
// preview drawn, the first hover (which may build the picture's detail
// levels) and steady hovers; the click that clears the backdrop, up to the
// next frame drawn; and, for comparison, a whole-picture preview at full
// size. Run under Xvfb with QT_QPA_PLATFORM=xcb for a real GPU view (the
// uploads count), or offscreen (the Null back end draws nothing).
#include "canvas/imagecanvas.h"
#include "canvas/tools/bgremovetool.h"
#include "canvas/tools/canvastools.h"
#include "edit/bgremovecontroller.h"
#include "items/movableimageitem.h"
#include "render/rhiviewport.h"

#include "photolike.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPainter>
#include <QRandomGenerator>
#include <QSettings>
#include <QStandardPaths>
#include <QUndoStack>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

void mouse(ImageCanvas &canvas, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QWidget *vp = canvas.viewport();
    QMouseEvent event(type, QPointF(pos), QPointF(vp->mapToGlobal(pos)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(vp, &event);
}

double msSince(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QApplication::setApplicationName(QStringLiteral("Tavolix"));
    QApplication::setOrganizationName(QStringLiteral("Velmorra"));
    QSettings().setValue(QStringLiteral("bgRemoveTolerance"), 30);

    constexpr int w = 6000;
    constexpr int h = 4000;
    ImageCanvas canvas;
    canvas.resize(1600, 1000);
    canvas.show();
    const QImage pixels = subjectOnBackdrop(w, h);
    auto *item = new MovableImageItem(pixels);
    canvas.addItemToScene(item);
    canvas.fitInView(item, Qt::KeepAspectRatio);
    item->setSelected(true);
    canvas.renderNow();
    app.processEvents();
    std::printf("GPU view: %s\n", canvas.rhiViewport() ? qPrintable(canvas.rhiViewport()->apiName()) : "none");

    // For comparison: one preview of the whole picture at full size, as a
    // preview built from the full pixels with a full copy would take.
    QElapsedTimer timer;
    timer.start();
    const BgRemoveController::FloodPreview full =
        BgRemoveController::computeFloodPreview(pixels, 10, 10, 30, Qt::black);
    std::printf("full-size preview (flood, outline of %zu segments, full copy): %.1f ms\n", full.outline.size(),
                msSince(timer));

    BgRemoveTool &tool = canvas.tools().bgRemove();
    tool.activateBgRemove();
    if (canvas.interactionMode() != ImageCanvas::BackgroundRemoval)
        return 1;

    // Hovers over the backdrop, each on a new pixel of the picture.
    const auto hoverAt = [&](QPointF local) {
        const QPoint pos = canvas.mapFromScene(item->mapToScene(local));
        QElapsedTimer hover;
        hover.start();
        mouse(canvas, QEvent::MouseMove, pos, Qt::NoButton, Qt::NoButton);
        return msSince(hover);
    };
    const double first = hoverAt({50.5, 50.5});
    std::vector<double> hovers;
    for (int i = 1; i <= 30; ++i)
        hovers.push_back(hoverAt({50.5 + i * 40, 60.5 + (i % 7) * 30}));
    std::sort(hovers.begin(), hovers.end());
    const size_t entries = canvas.bgPreviewEntries().size();
    const QSize overlay = entries ? canvas.bgPreviewEntries().front().overlay.size() : QSize();
    const size_t segments = entries ? canvas.bgPreviewEntries().front().outline.size() : 0;
    std::printf("hover preview (new pixel -> preview drawn): first %.1f ms; steady median %.1f ms, worst %.1f ms "
                "(level %dx%d, %zu outline segments)\n",
                first, hovers[hovers.size() / 2], hovers.back(), overlay.width(), overlay.height(), segments);

    // The parts of a hover: the preview's own work, and a frame of the view
    // with nothing new to upload.
    BgRemoveController::FloodBuffers buffers;
    QImage overlayImage;
    std::vector<QLineF> outline;
    std::vector<double> works;
    for (int i = 0; i < 10; ++i) {
        timer.restart();
        BgRemoveController::previewTarget(item, QPoint(70 + i * 13, 90), 30, Qt::black, buffers, overlayImage, outline);
        works.push_back(msSince(timer));
    }
    std::sort(works.begin(), works.end());
    std::vector<double> frames;
    for (int i = 0; i < 10; ++i) {
        timer.restart();
        canvas.renderNow();
        frames.push_back(msSince(timer));
    }
    std::sort(frames.begin(), frames.end());
    std::printf("  of which: preview work median %.1f ms; a frame without new uploads median %.1f ms\n",
                works[works.size() / 2], frames[frames.size() / 2]);

    // The click: the flood on the full pixels, the new pixels installed, the
    // step recorded, then the next frame drawn.
    const QPoint at = canvas.mapFromScene(item->mapToScene(QPointF(30.5, 30.5)));
    timer.restart();
    mouse(canvas, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    const double click = msSince(timer);
    canvas.renderNow();
    const double drawn = msSince(timer);
    mouse(canvas, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
    const QImage after = item->tiers().displayImage;
    qint64 cleared = 0;
    for (int y = 0; y < h; ++y) {
        const uchar *line = after.constScanLine(y);
        for (int x = 0; x < w; ++x)
            cleared += line[x * 4 + 3] == 0 ? 1 : 0;
    }
    std::printf("removal click: %.1f ms, with the next frame drawn %.1f ms (%.1f%% of the picture cleared, %d step)\n",
                click, drawn, 100.0 * double(cleared) / (double(w) * h), canvas.undoStack()->count());
    timer.restart();
    canvas.performUndo();
    canvas.renderNow();
    std::printf("undo with the next frame drawn: %.1f ms\n", msSince(timer));
    return canvas.undoStack()->count() == 1 && cleared > 0 ? 0 : 1;
}
