// Prints how long the mip chain of a large picture takes to build and how long
// a 100-frame container takes to decode, as medians of a few runs.
#include "items/animatedimageitem.h"
#include "items/movableimageitem.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
QImage photoLike(int w, int h, int seed)
{
    // Gradients plus a few shapes: compresses like a real picture, not like a flat fill.
    QImage image(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < w; ++x)
            line[x] = qRgb(x * 255 / w, (y + seed * 7) % 256, (x ^ y) & 0xff);
    }
    {
        QPainter painter(&image);
        painter.setBrush(QColor(200, 40, 40, 160));
        painter.drawEllipse(QRect(w / 4 + seed, h / 4, w / 2, h / 2));
    }
    return image.convertToFormat(QImage::Format_RGBA8888);
}

template<typename F>
double medianMs(int runs, F &&work)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);

    const QImage big = photoLike(8000, 6000, 0);
    size_t levels = 0;
    const double mipMs = medianMs(5, [&] { levels = MovableImageItem::buildMipChainFor(big).size(); });
    std::printf("mip chain 8000x6000 (%zu levels): %.1f ms (median of 5)\n", levels, mipMs);

    QList<QImage> frames;
    QList<int> delays;
    for (int i = 0; i < 100; ++i) {
        frames.append(photoLike(480, 270, i));
        delays.append(40);
    }
    const QByteArray container = AnimatedImageItem::encodeFrames(frames, delays);
    qsizetype decoded = 0;
    const double decodeMs = medianMs(5, [&] {
        QList<QImage> outFrames;
        QList<int> outDelays;
        AnimatedImageItem::decodeFrames(container, outFrames, outDelays);
        decoded = outFrames.size();
    });
    std::printf("decode 100-frame 480x270 container (%.1f MB, %lld frames): %.1f ms (median of 5)\n",
                double(container.size()) / 1e6, qlonglong(decoded), decodeMs);
    return 0;
}
