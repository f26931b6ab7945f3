// Prints how long the colour picker's saturation/value square takes to
// render at device pixel ratio 2 (a 464 x 312 picture for the 232 x 156
// widget), against the 16 ms of one frame at 60 Hz, and how long a repaint
// from the cached picture takes while the user drags in the square. It also
// counts the renders over a drag in the square and a drag along the hue
// strip: only hue changes may render again. Run with QT_QPA_PLATFORM=offscreen.
#include "annotate/colorpickerpopover.h"
#include "annotate/colorpickerwidgets.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double medianMs(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    constexpr int kRuns = 41;
    const QSize device(232 * 2, 156 * 2);

    std::vector<double> renders;
    for (int i = 0; i < kRuns; ++i) {
        QElapsedTimer timer;
        timer.start();
        const QImage image = SvSquare::renderSquare(i * 8.5, device);
        renders.push_back(timer.nsecsElapsed() / 1e6);
        if (image.isNull())
            return 1;
    }
    const double renderMs = medianMs(renders);
    std::printf("square render at ratio 2 (%dx%d): median %.2f ms, worst %.2f ms, frame budget 16 ms: %s\n",
                device.width(), device.height(), renderMs, *std::max_element(renders.begin(), renders.end()),
                renderMs <= 16.0 ? "within" : "OVER");

    // Repaints through the widget (at its screen's ratio) into an image.
    ColorPickerConfig config;
    config.initialColor = QColor(200, 40, 40);
    ColorPickerPopover popover(config, nullptr);
    SvSquare *square = popover.square();
    QImage target(device, QImage::Format_ARGB32_Premultiplied);
    target.setDevicePixelRatio(2.0);
    {
        // The first paint renders the square at the widget's own ratio.
        QPainter painter(&target);
        square->render(&painter);
    }
    const int before = square->cacheBuilds;
    std::vector<double> repaints;
    for (int i = 0; i < kRuns; ++i) {
        popover.pickSquare(i / double(kRuns), 1.0 - i / double(kRuns));
        QElapsedTimer timer;
        timer.start();
        QPainter painter(&target);
        square->render(&painter);
        painter.end();
        repaints.push_back(timer.nsecsElapsed() / 1e6);
    }
    const int dragRenders = square->cacheBuilds - before;
    std::vector<double> hueRepaints;
    for (int i = 0; i < kRuns; ++i) {
        popover.pickHue(i / double(kRuns));
        QElapsedTimer timer;
        timer.start();
        QPainter painter(&target);
        square->render(&painter);
        painter.end();
        hueRepaints.push_back(timer.nsecsElapsed() / 1e6);
    }
    const int hueRenders = square->cacheBuilds - before - dragRenders;
    std::printf("repaint while dragging in the square: median %.2f ms, renders %d over %d moves\n",
                medianMs(repaints), dragRenders, kRuns);
    std::printf("repaint while dragging the hue: median %.2f ms, renders %d over %d hue changes\n",
                medianMs(hueRepaints), hueRenders, kRuns);
    return 0;
}
