// The interactive pixel tools on one 24-megapixel picture, each input event
// timed until the GPU view has submitted the frame that shows it: dragging
// the opacity, stepping the round-corner radius in its dialog (with the
// arcs previewed on the picture), hovering the background removal over new
// pixels, and applying a drawn crop (the button's release), each crop then
// undone, redone and undone again (the crop's rectangle drawn over half a
// second, as a hand draws it). Prints p50 and p90 per tool with the phases of
// the frames, and the crop's figures against their aims. Run under Xvfb with
// QT_QPA_PLATFORM=xcb for a real GPU view:
//   xvfb-run -a -s "-screen 0 1920x1080x24" ./bench_pixeltools [--window=WxH] [--only=opacity,corners,hover,crop]
// The view is 1600 x 1000 unless --window gives its size.
#include "canvas/imagecanvas.h"
#include "canvas/roundcornersoperations.h"
#include "canvas/sceneregistry.h"
#include "canvas/tools/bgremovetool.h"
#include "canvas/tools/canvastools.h"
#include "canvas/tools/croptool.h"
#include "canvas/tools/opacitytool.h"
#include "items/movableimageitem.h"
#include "render/rhiviewport.h"

#include "photolike.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRandomGenerator>
#include <QSettings>
#include <QSpinBox>
#include <QStandardPaths>
#include <QThreadPool>
#include <QTimer>
#include <QUndoStack>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[index];
}

QByteArray loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return "unknown";
    return file.readAll().split(' ').mid(0, 3).join(' ');
}

struct Figures
{
    std::vector<double> handleMs;
    std::vector<double> frameMs;
    std::vector<double> recordMs, deviceMs, copyMs, paintMs;
    int noFrame = 0; // inputs after which no frame was needed
};

void report(const char *name, const Figures &f)
{
    std::printf("%-30s events %3zu | handling p50 %6.2f p90 %6.2f | to frame p50 %6.2f p90 %6.2f max %6.2f ms"
                " | %d without a new frame\n",
                name, f.frameMs.size(), percentile(f.handleMs, 0.5), percentile(f.handleMs, 0.9),
                percentile(f.frameMs, 0.5), percentile(f.frameMs, 0.9), percentile(f.frameMs, 1.0), f.noFrame);
    if (!f.recordMs.empty()) {
        std::printf("%-30s frame phases p50: record %.2f, device and read-back %.2f, copy %.2f, paint %.2f ms\n", "",
                    percentile(f.recordMs, 0.5), percentile(f.deviceMs, 0.5), percentile(f.copyMs, 0.5),
                    percentile(f.paintMs, 0.5));
    }
    std::fflush(stdout);
}

class Driver
{
public:
    explicit Driver(ImageCanvas &c)
        : canvas(c)
    {
        QObject::connect(canvas.rhiViewport(), &RhiWidget::frameSubmitted, [this] { ++frames; });
    }

    // Runs `input` (one event sent, or a value set as an event would), then
    // lets the event loop run until the view has submitted a frame. With
    // `mayNeedNone`, an input after which the view asked for no frame (the
    // screen already shows what it changed) counts its handling alone.
    template<typename Input>
    void step(Input input, Figures &figures, bool mayNeedNone = false)
    {
        const int before = frames;
        QElapsedTimer timer;
        timer.start();
        input();
        const double handled = double(timer.nsecsElapsed()) / 1e6;
        figures.handleMs.push_back(handled);
        if (frames == before) {
            QEventLoop loop;
            QTimer guard;
            guard.setSingleShot(true);
            QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
            QObject::connect(canvas.rhiViewport(), &RhiWidget::frameSubmitted, &loop, &QEventLoop::quit);
            guard.start(mayNeedNone ? 200 : 3000);
            if (frames == before)
                loop.exec();
        }
        if (frames == before && mayNeedNone) {
            figures.frameMs.push_back(handled);
            ++figures.noFrame;
            return;
        }
        figures.frameMs.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (frames != before) {
            const RhiWidget::FrameTimes times = canvas.rhiViewport()->lastFrameTimes();
            figures.recordMs.push_back(double(times.recordNs) / 1e6);
            figures.deviceMs.push_back(double(times.deviceNs) / 1e6);
            figures.copyMs.push_back(double(times.copyNs) / 1e6);
            figures.paintMs.push_back(double(times.paintNs) / 1e6);
        }
    }

    void mouse(QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons)
    {
        QWidget *vp = canvas.viewport();
        QMouseEvent event(type, QPointF(pos), QPointF(vp->mapToGlobal(pos)), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(vp, &event);
    }

    // Lets background work (detail levels, uploads) finish between runs.
    void settle(int ms = 300)
    {
        if (QThreadPool *pool = canvas.sceneRegistry().mipBuildPool())
            pool->waitForDone();
        canvas.waitForCanvasReady(10000);
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    }

    ImageCanvas &canvas;
    int frames = 0;
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QApplication::setApplicationName(QStringLiteral("Tavolix"));
    QApplication::setOrganizationName(QStringLiteral("Velmorra"));
    QSettings().setValue(QStringLiteral("bgRemoveTolerance"), 30);
    QSettings().setValue(QStringLiteral("roundCorners/radius"), 20);

    QSize viewSize(1600, 1000);
    QStringList only;
    for (const QString &arg : QCoreApplication::arguments()) {
        if (arg.startsWith(QLatin1String("--window="))) {
            const QStringList wh = arg.mid(9).split(QLatin1Char('x'));
            if (wh.size() == 2 && wh[0].toInt() > 0 && wh[1].toInt() > 0)
                viewSize = QSize(wh[0].toInt(), wh[1].toInt());
        } else if (arg.startsWith(QLatin1String("--only="))) {
            only = arg.mid(7).split(QLatin1Char(','));
        }
    }
    const auto wanted = [&only](const char *name) { return only.isEmpty() || only.contains(QLatin1String(name)); };

    ImageCanvas canvas;
    canvas.resize(viewSize);
    canvas.show();
    auto *item = new MovableImageItem(subjectOnBackdrop(kWidth, kHeight));
    canvas.addItemToScene(item);
    canvas.fitInView(item, Qt::KeepAspectRatio);
    {
        QEventLoop loop;
        QObject::connect(canvas.rhiViewport(), &RhiWidget::frameSubmitted, &loop, &QEventLoop::quit);
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    Driver driver(canvas);
    driver.settle();
    std::printf("load average at start: %s\n", loadAverage().constData());
    std::printf("backend %s, view %dx%d, picture %dx%d at scale %.4f\n", qPrintable(canvas.rhiViewport()->apiName()),
                viewSize.width(), viewSize.height(), kWidth, kHeight, canvas.transform().m11());
    const QPoint centre(viewSize.width() / 2, viewSize.height() / 2);
    const auto scenePoint = [&](QPointF local) { return canvas.mapFromScene(item->mapToScene(local)); };

    // Opacity: horizontal moves, back and forth, with the picture selected.
    if (wanted("opacity")) {
        item->setSelected(true);
        QCursor::setPos(canvas.viewport()->mapToGlobal(centre));
        canvas.tools().opacity().activateOpacityMode();
        Figures f;
        for (int i = 1; i <= 60; ++i) {
            const QPoint at(centre.x() - int(120 * std::sin(i * 0.15)), centre.y());
            driver.step([&] { driver.mouse(QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton); }, f);
        }
        canvas.tools().opacity().cancelOpacity();
        report("opacity drag", f);
        driver.settle();
    }

    // Round corners: the radius dialog, its spin box stepped by key presses.
    if (wanted("corners")) {
        item->setSelected(true);
        Figures f;
        QTimer::singleShot(0, [&] {
            QWidget *dialog = QApplication::activeModalWidget();
            QSpinBox *spin = dialog ? dialog->findChild<QSpinBox *>() : nullptr;
            if (spin) {
                spin->setFocus();
                driver.settle(200);
                for (int i = 0; i < 40; ++i) {
                    const Qt::Key key = i < 20 ? Qt::Key_PageUp : Qt::Key_PageDown;
                    driver.step(
                        [&] {
                            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
                            QApplication::sendEvent(spin, &press);
                            QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
                            QApplication::sendEvent(spin, &release);
                        },
                        f);
                }
            }
            if (dialog) {
                QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                QApplication::sendEvent(dialog, &escape);
            }
        });
        RoundCornersOperations::openRoundCornersSettings(canvas);
        report("round-corner radius", f);
        driver.settle();
    }

    // Background removal: moves each on a new pixel, first alternating
    // between the backdrop and the subject in the middle (a new region at
    // every move), then across the backdrop alone (one region).
    if (wanted("hover")) {
        item->setSelected(true);
        canvas.tools().bgRemove().activateBgRemove();
        driver.mouse(QEvent::MouseMove, scenePoint({40.5, 40.5}), Qt::NoButton, Qt::NoButton);
        driver.settle();
        Figures changing;
        for (int i = 1; i <= 40; ++i) {
            const QPointF local = i % 2 == 0 ? QPointF(50.5 + (i % 20) * 60, 60.5 + (i % 7) * 45)
                                             : QPointF(kWidth / 2 + 0.5 + (i % 5) * 7, kHeight / 2 + 0.5 + (i % 3) * 5);
            const QPoint at = scenePoint(local);
            driver.step([&] { driver.mouse(QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton); }, changing, true);
        }
        report("bg-removal hover, new region", changing);
        Figures same;
        for (int i = 1; i <= 40; ++i) {
            const QPoint at = scenePoint({50.5 + (i % 20) * 60, 60.5 + (i % 7) * 45});
            driver.step([&] { driver.mouse(QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton); }, same, true);
        }
        canvas.tools().bgRemove().deactivateBgRemove();
        report("bg-removal hover, one region", same);
        driver.settle();
    }

    // Crop: a rectangle drawn inside the picture; the release applies it,
    // then undo, redo and undo again. Undo must give back every pixel.
    if (wanted("crop")) {
        Figures f, undo, redo;
        const QImage original = item->tiers().displayImage;
        const auto restored = [&] {
            if (item->tiers().sourceSize != QSize(kWidth, kHeight) || item->tiers().displayImage != original) {
                std::printf("crop undo left %dx%d, %s\n", item->tiers().sourceSize.width(),
                            item->tiers().sourceSize.height(),
                            item->tiers().displayImage == original ? "the same pixels" : "other pixels");
                return false;
            }
            return true;
        };
        for (int run = 0; run < 9; ++run) {
            canvas.scene()->clearSelection();
            item->setSelected(true);
            canvas.tools().crop().enterCropMode();
            const QPointF from(600.0 + run * 10, 400.0);
            const QPointF to(5400.0 - run * 10, 3600.0);
            driver.mouse(QEvent::MouseButtonPress, scenePoint(from), Qt::LeftButton, Qt::LeftButton);
            // Drawn as a hand draws it: a move every 40 ms for half a second.
            for (int step = 1; step <= 12; ++step) {
                driver.mouse(QEvent::MouseMove, scenePoint(from + (to - from) * step / 12.0), Qt::NoButton,
                             Qt::LeftButton);
                QEventLoop pause;
                QTimer::singleShot(40, &pause, &QEventLoop::quit);
                pause.exec();
            }
            const QPoint end = scenePoint(to);
            driver.settle(100);
            driver.step([&] { driver.mouse(QEvent::MouseButtonRelease, end, Qt::LeftButton, Qt::NoButton); }, f);
            driver.settle();
            const QImage cropped = item->tiers().displayImage;
            driver.step([&] { canvas.performUndo(); }, undo);
            driver.settle();
            if (!restored())
                return 1;
            driver.step([&] { canvas.performRedo(); }, redo);
            driver.settle();
            if (item->tiers().displayImage != cropped) {
                std::printf("crop redo left %dx%d, not the cropped pixels\n", item->tiers().sourceSize.width(),
                            item->tiers().sourceSize.height());
                return 1;
            }
            canvas.performUndo();
            driver.settle();
            if (!restored())
                return 1;
        }
        report("crop applied", f);
        report("crop undone", undo);
        report("crop redone", redo);
        const auto against = [](const char *name, const Figures &figures, double aimMs) {
            const double p50 = percentile(figures.frameMs, 0.5);
            std::printf("%-30s input to frame p50 %.0f ms (aim <= %.0f) %s\n", name, p50, aimMs,
                        p50 <= aimMs ? "MET" : "MISSED");
        };
        against("crop applied (24 MP)", f, 150.0);
        against("crop undone (24 MP)", undo, 100.0);
        against("crop redone (24 MP)", redo, 100.0);
    }
    std::printf("load average at the end: %s\n", loadAverage().constData());
    return 0;
}
