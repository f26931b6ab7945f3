// Pans and zooms a board of 2,000 pictures with synthetic pointer events and
// prints, for each run, the time the canvas spends handling one event and the
// time until the GPU view has submitted the frame that shows it; then counts
// the frames that plain pointer moves cause. Run under
// Xvfb with QT_QPA_PLATFORM=xcb for a real GPU view:
//   xvfb-run -a -s "-screen 0 1920x1080x24" ./bench_navigation [--window=WxH] [--plain-moves-only]
// The view is 1920 x 1080 unless --window gives its size.
#include "canvas/imagecanvas.h"
#include "canvas/navgesture.h"
#include "canvas/tools/canvastools.h"
#include "canvas/tools/navigatetool.h"
#include "items/movableimageitem.h"
#include "render/rhiviewport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGraphicsScene>
#include <QMap>
#include <QMouseEvent>
#include <QPainter>
#include <QStandardPaths>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int kPictures = 2000;
constexpr int kColumns = 50;
// Events per run; software rendering under Xvfb makes every frame slow.
constexpr int kEvents = 120;
// How long the loop runs after a plain move to catch the frames it causes.
constexpr int kQuietMs = 60;

QImage pictureFor(int i)
{
    QImage image(320, 240, QImage::Format_RGBA8888);
    image.fill(QColor::fromHsv(i * 37 % 360, 140, 200));
    QPainter painter(&image);
    painter.setBrush(QColor::fromHsv(i * 53 % 360, 220, 90));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QRectF(40 + i % 60, 30, 180, 160));
    return image;
}

// Every paint event the application delivers from one input event until the
// frame that shows it, with the time it arrived: which widgets a frame
// repaints, in what order, and the gaps between them show where an event's
// time goes outside the GPU view's own frame.
class PaintLog final : public QObject
{
public:
    struct Entry
    {
        QByteArray widget;
        qint64 ns = 0;
    };
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && clock.isValid())
            entries.push_back({watched->metaObject()->className(), clock.nsecsElapsed()});
        return false;
    }
    void start()
    {
        entries.clear();
        clock.start();
    }
    QElapsedTimer clock;
    std::vector<Entry> entries;
};

struct Figures
{
    std::vector<double> handleMs;
    std::vector<double> frameMs;
    // The phases of the frame each event ended with (see RhiWidget::FrameTimes).
    std::vector<double> recordMs, deviceMs, copyMs, paintMs;
    // Per event: from the event to the first paint, and for each widget
    // painted (in order, by class) the time from its paint event to the next
    // paint event or to the frame that shows the event.
    std::vector<double> beforePaintMs;
    QMap<QByteArray, std::vector<double>> paintSpanMs;
    QMap<QByteArray, int> paintCount;
    QByteArray sample; // the paints of one event, in order, with their spans
    int frames = 0;
    // Events after which no frame came (a zoom already at its limit changes
    // nothing): counted apart, as the wait for them is the guard's, not a frame's.
    int withoutFrame = 0;
};

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[index];
}

double mean(const std::vector<double> &values)
{
    double sum = 0.0;
    for (double v : values)
        sum += v;
    return values.empty() ? 0.0 : sum / double(values.size());
}

void report(const char *name, const Figures &f)
{
    std::printf("%-22s events %4zu | handling mean %6.3f p50 %6.3f p95 %6.3f max %7.3f ms"
                " | to frame mean %6.2f p50 %6.2f p95 %6.2f max %7.2f ms (%.0f fps)"
                " | %.2f frames/event, %d without a new frame\n",
                name, f.handleMs.size(), mean(f.handleMs), percentile(f.handleMs, 0.5), percentile(f.handleMs, 0.95),
                percentile(f.handleMs, 1.0), mean(f.frameMs), percentile(f.frameMs, 0.5), percentile(f.frameMs, 0.95),
                percentile(f.frameMs, 1.0), f.frameMs.empty() ? 0.0 : 1000.0 / mean(f.frameMs),
                f.handleMs.empty() ? 0.0 : double(f.frames) / double(f.handleMs.size()), f.withoutFrame);
    if (!f.beforePaintMs.empty()) {
        std::printf("%-22s p50 before the first paint %.2f ms; paint events per event, p50 per event from each to the next:",
                    "", percentile(f.beforePaintMs, 0.5));
        for (auto it = f.paintSpanMs.cbegin(); it != f.paintSpanMs.cend(); ++it) {
            std::printf(" %s %.2f x %.2f ms;", it.key().constData(),
                        double(f.paintCount.value(it.key())) / double(f.handleMs.size()), percentile(it.value(), 0.5));
        }
        std::printf("\n%-22s one event's paints in order: %s\n", "", f.sample.constData());
    }
    if (!f.recordMs.empty()) {
        std::printf("%-22s frame phases p50: record %.2f, device and read-back %.2f, copy %.2f, paint into the "
                    "window %.2f ms\n",
                    "", percentile(f.recordMs, 0.5), percentile(f.deviceMs, 0.5), percentile(f.copyMs, 0.5),
                    percentile(f.paintMs, 0.5));
    }
}

class Driver
{
public:
    explicit Driver(ImageCanvas &c)
        : canvas(c)
    {
        QObject::connect(canvas.rhiViewport(), &RhiWidget::frameSubmitted, [this] { ++frames; });
        QApplication::instance()->installEventFilter(&paints);
    }

    // Sends one event, then lets the view draw until it has submitted a
    // frame (the pan repaints within the event already).
    void step(QEvent &event, Figures &figures)
    {
        const int before = frames;
        QElapsedTimer timer;
        timer.start();
        paints.start();
        QApplication::sendEvent(canvas.viewport(), &event);
        figures.handleMs.push_back(timer.nsecsElapsed() / 1e6);
        if (frames == before) {
            QEventLoop loop;
            QTimer guard;
            guard.setSingleShot(true);
            QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
            QObject::connect(canvas.rhiViewport(), &RhiWidget::frameSubmitted, &loop, &QEventLoop::quit);
            guard.start(2000);
            if (frames == before)
                loop.exec();
        }
        // The paints logged run from the event to the frame that shows it:
        // within the event for a pan, from the event loop for a zoom.
        const qint64 endNs = paints.clock.nsecsElapsed();
        paints.clock.invalidate();
        if (frames == before)
            ++figures.withoutFrame;
        else
            figures.frameMs.push_back(timer.nsecsElapsed() / 1e6);
        if (!paints.entries.empty()) {
            figures.beforePaintMs.push_back(paints.entries.front().ns / 1e6);
            QMap<QByteArray, double> spans;
            QByteArray order;
            for (size_t i = 0; i < paints.entries.size(); ++i) {
                const qint64 end = i + 1 < paints.entries.size() ? paints.entries[i + 1].ns : endNs;
                spans[paints.entries[i].widget] += (end - paints.entries[i].ns) / 1e6;
                ++figures.paintCount[paints.entries[i].widget];
                order += paints.entries[i].widget + QByteArray::number((end - paints.entries[i].ns) / 1e6, 'f', 2) + ' ';
            }
            for (auto it = spans.cbegin(); it != spans.cend(); ++it)
                figures.paintSpanMs[it.key()].push_back(it.value());
            if (figures.handleMs.size() == 60)
                figures.sample = order;
        }
        figures.frames += frames - before;
        if (frames != before) {
            const RhiWidget::FrameTimes times = canvas.rhiViewport()->lastFrameTimes();
            figures.recordMs.push_back(times.recordNs / 1e6);
            figures.deviceMs.push_back(times.deviceNs / 1e6);
            figures.copyMs.push_back(times.copyNs / 1e6);
            figures.paintMs.push_back(times.paintNs / 1e6);
        }
    }

    // Sends one plain move (no button held) and lets the event loop run for a
    // while, counting every frame the move caused: none is awaited, since a
    // move that changes nothing visible should cause none.
    void plainMove(QPoint pos, Figures &figures)
    {
        const int before = frames;
        QMouseEvent event(QEvent::MouseMove, QPointF(pos), QPointF(canvas.viewport()->mapToGlobal(pos)), Qt::NoButton,
                          Qt::NoButton, Qt::NoModifier);
        QElapsedTimer timer;
        timer.start();
        QApplication::sendEvent(canvas.viewport(), &event);
        figures.handleMs.push_back(timer.nsecsElapsed() / 1e6);
        QEventLoop loop;
        QTimer::singleShot(kQuietMs, &loop, &QEventLoop::quit);
        loop.exec();
        figures.frames += frames - before;
    }

    void mouse(QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons,
               Qt::KeyboardModifiers mods, Figures &figures)
    {
        QMouseEvent event(type, QPointF(pos), QPointF(canvas.viewport()->mapToGlobal(pos)), button, buttons, mods);
        step(event, figures);
    }

    ImageCanvas &canvas;
    int frames = 0;
    PaintLog paints;
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QApplication::setApplicationName(QStringLiteral("Tavolix"));
    QApplication::setOrganizationName(QStringLiteral("Velmorra"));

    QSize viewSize(1920, 1080);
    for (const QString &arg : QCoreApplication::arguments()) {
        if (!arg.startsWith(QLatin1String("--window=")))
            continue;
        const QStringList wh = arg.mid(9).split(QLatin1Char('x'));
        if (wh.size() == 2 && wh[0].toInt() > 0 && wh[1].toInt() > 0)
            viewSize = QSize(wh[0].toInt(), wh[1].toInt());
    }

    ImageCanvas canvas;
    canvas.tools().navigate().setSettings(NavSettings::fromPreset(NavSettings::Maya));
    canvas.resize(viewSize);
    canvas.show();
    std::printf("preparing %d pictures...\n", kPictures);
    for (int i = 0; i < kPictures; ++i) {
        auto *item = new MovableImageItem(pictureFor(i));
        item->setPos((i % kColumns) * 340.0, (i / kColumns) * 260.0);
        canvas.addItemToScene(item);
    }
    // As every loading path does once its pictures are on the board: without
    // it no thumbnail atlas is built and every picture needs its own texture.
    canvas.scheduleAtlasRebuild();
    canvas.frameView(false);
    QElapsedTimer ready;
    ready.start();
    {
        // The GPU view sets itself up with its first frame, once the window is exposed.
        QEventLoop loop;
        QObject::connect(canvas.rhiViewport(), &RhiWidget::frameSubmitted, &loop, &QEventLoop::quit);
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    canvas.waitForCanvasReady(10000);
    std::printf("backend %s, first complete frame after %lld ms, view scale %.4f\n",
                qPrintable(canvas.rhiViewport()->apiName()), static_cast<long long>(ready.elapsed()),
                canvas.transform().m11());

    Driver driver(canvas);
    const QPoint centre(viewSize.width() / 2, viewSize.height() / 2);

    // "--plain-moves-only" skips the panning and zooming runs.
    const bool navigation = !QCoreApplication::arguments().contains(QStringLiteral("--plain-moves-only"));

    // Hand pan with the middle button across the whole board and back.
    if (navigation) {
        Figures f;
        driver.mouse(QEvent::MouseButtonPress, centre, Qt::MiddleButton, Qt::MiddleButton, Qt::NoModifier, f);
        f = {};
        for (int i = 1; i <= kEvents; ++i) {
            const int x = centre.x() + int(600 * std::sin(i * 0.06));
            const int y = centre.y() + int(300 * std::sin(i * 0.09));
            driver.mouse(QEvent::MouseMove, QPoint(x, y), Qt::NoButton, Qt::MiddleButton, Qt::NoModifier, f);
        }
        Figures unused;
        driver.mouse(QEvent::MouseButtonRelease, centre, Qt::MiddleButton, Qt::NoButton, Qt::NoModifier, unused);
        report("pan (hand, middle)", f);
    }

    // Wheel zoom in and out at moving cursor positions, over the whole board
    // down to a single picture and back.
    if (navigation) {
        Figures f;
        for (int i = 0; i < kEvents; ++i) {
            const QPoint at(300 + (i * 97) % 1300, 200 + (i * 53) % 700);
            const int delta = (i / 20) % 2 == 0 ? 120 : -120;
            QWheelEvent event(QPointF(at), QPointF(canvas.viewport()->mapToGlobal(at)), QPoint(), QPoint(0, delta),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            driver.step(event, f);
        }
        report("zoom (wheel)", f);
    }

    // The preset's drag zoom (Alt + right) and drag pan (Alt + middle).
    if (navigation) {
        Figures f;
        Figures unused;
        driver.mouse(QEvent::MouseButtonPress, centre, Qt::RightButton, Qt::RightButton, Qt::AltModifier, unused);
        for (int i = 1; i <= kEvents; ++i) {
            const int x = centre.x() + int(450 * std::sin(i * 0.08));
            driver.mouse(QEvent::MouseMove, QPoint(x, centre.y()), Qt::NoButton, Qt::RightButton, Qt::AltModifier, f);
        }
        driver.mouse(QEvent::MouseButtonRelease, centre, Qt::RightButton, Qt::NoButton, Qt::AltModifier, unused);
        report("zoom (Alt + right drag)", f);

        Figures g;
        driver.mouse(QEvent::MouseButtonPress, centre, Qt::MiddleButton, Qt::MiddleButton, Qt::AltModifier, unused);
        for (int i = 1; i <= kEvents; ++i) {
            const QPoint p(centre.x() + int(500 * std::sin(i * 0.06)), centre.y() + int(250 * std::cos(i * 0.06)));
            driver.mouse(QEvent::MouseMove, p, Qt::NoButton, Qt::MiddleButton, Qt::AltModifier, g);
        }
        driver.mouse(QEvent::MouseButtonRelease, centre, Qt::MiddleButton, Qt::NoButton, Qt::AltModifier, unused);
        report("pan (Alt + middle drag)", g);
    }
    // Plain moves (no button held) over pictures and the gaps between them,
    // with one picture selected: nothing visible changes.
    {
        canvas.frameView(false);
        canvas.setTransform(QTransform::fromScale(0.5, 0.5));
        canvas.centerOn(canvas.scene()->itemsBoundingRect().center());
        const QList<QGraphicsItem *> under = canvas.items(centre);
        if (!under.isEmpty())
            under.first()->setSelected(true);
        canvas.waitForCanvasReady(10000);
        // Moves without a button reach the canvas only with mouse tracking,
        // which the view turns on once the board holds a group or a tool
        // asked for it; this board has neither.
        canvas.viewport()->setMouseTracking(true);
        QEventLoop settle;
        QTimer::singleShot(500, &settle, &QEventLoop::quit);
        settle.exec();
        Figures f;
        for (int i = 1; i <= kEvents; ++i) {
            const QPoint p(centre.x() + int(700 * std::sin(i * 0.05)), centre.y() + int(350 * std::cos(i * 0.07)));
            driver.plainMove(p, f);
        }
        std::printf("%-22s events %4zu | handling mean %6.3f p50 %6.3f p95 %6.3f max %7.3f ms"
                    " | %d frames, %.2f frames/event\n",
                    "plain moves (hover)", f.handleMs.size(), mean(f.handleMs), percentile(f.handleMs, 0.5),
                    percentile(f.handleMs, 0.95), percentile(f.handleMs, 1.0), f.frames,
                    double(f.frames) / double(f.handleMs.size()));
    }
    std::printf("frames submitted: %d\n", driver.frames);
    return 0;
}
