// Prints how long a dense pack of 5,000 pictures of mixed aspect ratios takes
// in each mode, and how well the block fills its bounding rectangle (summed
// item area over the area of the union), as medians of a few runs.
#include "edit/densepackcontroller.h"
#include "items/movableimageitem.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGraphicsScene>
#include <QRandomGenerator>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

struct Figures
{
    double ms = 0.0;
    double fill = 0.0;
};

Figures packOnce(int count, DensePackController::Mode mode, quint32 seed)
{
    QGraphicsScene scene;
    QRandomGenerator random(seed);
    std::vector<MovableImageItem *> items;
    for (int i = 0; i < count; ++i) {
        // Aspect ratios from 1:4 to 4:1, longer sides 100 to 1,000 scene units.
        const double aspect = std::pow(4.0, random.generateDouble() * 2.0 - 1.0);
        const double longSide = 100.0 + random.bounded(900.0);
        const QSize size =
            aspect >= 1.0 ? QSize(int(longSide), int(longSide / aspect)) : QSize(int(longSide * aspect), int(longSide));
        auto *item = new MovableImageItem(size, QImage::Format_RGBA8888);
        item->setPos(random.bounded(60000.0), random.bounded(40000.0));
        scene.addItem(item);
        item->setSelected(true);
        items.push_back(item);
    }
    QElapsedTimer timer;
    timer.start();
    const auto entries = DensePackController::packSelection(&scene, 4, mode);
    Figures figures;
    figures.ms = double(timer.nsecsElapsed()) / 1e6;
    QRectF all;
    double area = 0.0;
    for (MovableImageItem *item : items) {
        const QRectF r = item->sceneBoundingRect();
        all = all.united(r);
        area += r.width() * r.height();
    }
    figures.fill = area / (all.width() * all.height());
    if (entries.empty())
        std::printf("  (nothing packed)\n");
    return figures;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const int count = 5000;
    const int runs = 3;
    for (const auto mode : {DensePackController::AllowRescaling, DensePackController::NoRescaling}) {
        std::vector<double> times;
        double fill = 0.0;
        for (int run = 0; run < runs; ++run) {
            const Figures figures = packOnce(count, mode, quint32(run + 1));
            times.push_back(figures.ms);
            fill = figures.fill;
        }
        std::sort(times.begin(), times.end());
        std::printf("dense pack, %s, %d pictures: median %.1f ms, fill ratio %.3f\n",
                    mode == DensePackController::AllowRescaling ? "rescaling" : "own sizes", count,
                    times[times.size() / 2], fill);
    }
    return 0;
}
