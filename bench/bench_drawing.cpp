// Prints what the drawing tools cost on large boards: an eraser stroke of 200
// moves on a 24-megapixel picture (press, each move's stamp and region upload,
// release), quick eraser dabs released before the stroke's working copy is
// filled (wall time and the GUI thread's CPU), committing a 5,000-point
// freehand stroke, and sampling a colour on a 24-megapixel picture and on a
// cold one (its full detail dropped).
//
//   QT_QPA_PLATFORM=offscreen bench_drawing
#include "windowbench.h"

#include "annotate/drawcontroller.h"
#include "annotate/drawinghost.h"
#include "annotate/drawitem.h"
#include "annotate/erasecontroller.h"
#include "annotate/eyedroppercontroller.h"
#include "items/movableimageitem.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGraphicsScene>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// The board without a window. A region upload copies the changed rectangle
// out of the working image, as the GPU view's staging of a texture update does.
class BenchHost final : public DrawingHost
{
public:
    QGraphicsScene *drawingScene() const override { return const_cast<QGraphicsScene *>(&scene); }
    QTransform drawingViewTransform() const override { return view; }
    double nextTopZValue() const override { return 0.0; }
    void addDrawnItem(MovableImageItem *item) override { scene.addItem(item); }
    void removeDrawnItem(MovableImageItem *item) override { scene.removeItem(item); }
    // Like the GPU view, the host keeps the image it was handed until the
    // next update or the end of the edit, and takes up only changed regions
    // (the view makes its texture of the first region's blocks).
    void beginItemLiveEdit(MovableImageItem *, const QImage &image) override { held = image; }
    void updateItemLiveRegion(MovableImageItem *, const QImage &image, const QRect &rect) override
    {
        held = image;
        staged = image.copy(rect);
        ++uploads;
    }
    void endItemLiveEdit(MovableImageItem *) override { held = QImage(); }
    void reloadItemInRenderer(MovableImageItem *) override {}
    QColor boardBackgroundColor() const override { return Qt::black; }
    QWidget *previewParent() const override { return nullptr; }

    QGraphicsScene scene;
    QTransform view;
    QImage held;
    QImage staged;
    int uploads = 0;
};

QImage photoLike(int w, int h)
{
    QImage image(w, h, QImage::Format_RGBA8888);
    for (int y = 0; y < h; ++y) {
        auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < w; ++x)
            line[x] =
                0xff000000u | quint32((x * 255 / w) << 16) | quint32(((y * 7) & 0xff) << 8) | quint32((x ^ y) & 0xff);
    }
    return image;
}

double ms(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

// The calling thread's CPU time, in ms.
double threadCpuMs()
{
    return double(WindowBench::threadCpuNs()) / 1e6;
}

// A 24 MP picture on a board without a window, seen at 25 %, and an eraser
// of 80 pixels on it whose clock the bench moves as a pointer's reports
// would (about every 8 ms).
struct EraserOnAPicture
{
    EraserOnAPicture()
        : picture(new MovableImageItem(photoLike(6000, 4000)))
    {
        host.scene.addItem(picture);
        host.view = QTransform::fromScale(0.25, 0.25);
        eraser.setBrushSize(80);
        eraser.activate(&host);
        eraser.setClock([this] { return clockMs; });
    }

    BenchHost host;
    MovableImageItem *picture;
    EraseController eraser;
    qint64 clockMs = 0;
};

// A quick stroke on a fresh 24 MP picture: the press, a few moves and the
// release at once, before the working copy is filled, as a short dab of the
// eraser lands. Wall time and the GUI thread's CPU time of each.
void quickStroke(int moves)
{
    EraserOnAPicture board;
    EraseController &eraser = board.eraser;
    MovableImageItem *picture = board.picture;
    qint64 &clockMs = board.clockMs;
    QElapsedTimer timer;
    timer.start();
    double cpu = threadCpuMs();
    eraser.startStroke(picture, QPointF(500, 500));
    const double pressMs = ms(timer);
    const double pressCpu = threadCpuMs() - cpu;
    timer.restart();
    cpu = threadCpuMs();
    for (int i = 1; i <= moves; ++i) {
        clockMs += 8;
        eraser.continueStroke(QPointF(500 + i * 20, 500 + i * 10));
    }
    const double movesMs = ms(timer);
    const double movesCpu = threadCpuMs() - cpu;
    timer.restart();
    cpu = threadCpuMs();
    const EraseController::Result result = eraser.finishStroke();
    const double releaseMs = ms(timer);
    const double releaseCpu = threadCpuMs() - cpu;
    std::printf("eraser, 24 MP picture, a dab of %d moves released at once: press %.1f ms (CPU %.1f), moves %.1f ms "
                "(CPU %.1f), release %.1f ms (CPU %.1f)  [load %s]\n",
                moves, pressMs, pressCpu, movesMs, movesCpu, releaseMs, releaseCpu,
                qPrintable(WindowBench::loadAverage()));
    (void)result;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void eraserStroke()
{
    // A pointer reports about every 8 ms; the eraser's clock follows that
    // pace, so region uploads come at the real 32 ms spacing.
    EraserOnAPicture board;
    BenchHost &host = board.host;
    EraseController &eraser = board.eraser;
    MovableImageItem *picture = board.picture;
    qint64 &clockMs = board.clockMs;
    QElapsedTimer timer;
    timer.start();
    eraser.startStroke(picture, QPointF(500, 500));
    const double pressMs = ms(timer);
    std::vector<double> plain;
    std::vector<double> uploading;
    for (int i = 1; i <= 200; ++i) {
        clockMs += 8;
        const int before = host.uploads;
        timer.restart();
        eraser.continueStroke(QPointF(500 + i * 20, 500 + std::sin(i / 10.0) * 400));
        (host.uploads != before ? uploading : plain).push_back(ms(timer));
    }
    timer.restart();
    const double cpu = threadCpuMs();
    const EraseController::Result result = eraser.finishStroke();
    const double releaseMs = ms(timer);
    const double releaseCpu = threadCpuMs() - cpu;
    timer.restart();
    picture->ensureMipChain();
    const double mipMs = ms(timer);
    double total = 0.0;
    for (const double t : plain)
        total += t;
    for (const double t : uploading)
        total += t;
    std::printf("eraser, 24 MP picture, 200 moves: press %.1f ms; move (stamp) median %.2f ms, slowest %.2f ms; move "
                "with region upload median %.2f ms (%zu uploads); all moves %.1f ms; release %.1f ms (CPU %.1f), then "
                "the view's mip rebuild %.1f ms  [load %s]\n",
                pressMs, median(plain), *std::max_element(plain.begin(), plain.end()),
                uploading.empty() ? 0.0 : median(uploading), uploading.size(), total, releaseMs, releaseCpu, mipMs,
                qPrintable(WindowBench::loadAverage()));
    (void)result;
}

void commitLongStroke()
{
    BenchHost host;
    DrawController draw;
    draw.activate(&host);
    draw.startStroke(QPointF(0, 0), false, false);
    for (int i = 1; i < 5000; ++i)
        draw.continueStroke(QPointF(i * 3.0, std::sin(i / 50.0) * 300.0), false, false);
    QElapsedTimer timer;
    timer.start();
    DrawItem *stroke = draw.finishStroke();
    const double finishMs = ms(timer);
    timer.restart();
    const QImage raster = stroke->renderToImage(1.0);
    const double rasterMs = ms(timer);
    std::printf("5,000-point stroke: commit (smoothing to %zu points) %.1f ms, GPU raster %dx%d %.1f ms\n",
                stroke->points().size(), finishMs, raster.width(), raster.height(), rasterMs);
}

void sampling()
{
    BenchHost host;
    auto *picture = new MovableImageItem(photoLike(6000, 4000));
    host.scene.addItem(picture);
    auto *cold = new MovableImageItem(photoLike(6000, 4000));
    cold->setPos(7000, 0);
    cold->buildMipChain();
    cold->dropToCold(3);
    host.scene.addItem(cold);
    EyedropperController dropper;
    dropper.activate(&host);
    const auto perSample = [&](QPointF origin) {
        constexpr int samples = 2000;
        QElapsedTimer timer;
        timer.start();
        int valid = 0;
        for (int i = 0; i < samples; ++i)
            valid += dropper.sampleColor(origin + QPointF((i * 37) % 5000, (i * 53) % 3500)).isValid();
        return std::pair<double, int>(double(timer.nsecsElapsed()) / 1e3 / samples, valid);
    };
    const auto [warmUs, warmValid] = perSample(QPointF(100, 100));
    const auto [coldUs, coldValid] = perSample(QPointF(7100, 100));
    std::printf("colour sample: 24 MP picture %.1f us, cold picture %.1f us (%d and %d valid of 2000; the cold one "
                "stays cold: %s)\n",
                warmUs, coldUs, warmValid, coldValid, cold->tiers().cold ? "yes" : "no");
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    eraserStroke();
    quickStroke(0);
    quickStroke(3);
    commitLongStroke();
    sampling();
    return 0;
}
