// Saves and loads a board of 500 photo-like 1,000 x 1,000 JPEG pictures and
// prints the save time, the load time until the first rendered frame and the
// file size. Run under Xvfb with QT_QPA_PLATFORM=xcb for a real GPU view.
#include "board/tvxformat.h"
#include "canvas/imagecanvas.h"
#include "items/movableimageitem.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGraphicsScene>
#include <QPainter>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>

namespace {

QByteArray photoLikeJpeg(int seed)
{
    QImage image(1000, 1000, QImage::Format_RGB32);
    QRandomGenerator rng(static_cast<quint32>(seed));
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 1000, 1000);
    gradient.setColorAt(0, QColor::fromHsv(seed * 37 % 360, 120, 220));
    gradient.setColorAt(1, QColor::fromHsv(seed * 53 % 360, 200, 60));
    painter.fillRect(image.rect(), gradient);
    for (int i = 0; i < 60; ++i) {
        painter.setBrush(QColor::fromHsv(rng.bounded(360), rng.bounded(256), rng.bounded(256), 160));
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QPointF(rng.bounded(1000), rng.bounded(1000)), rng.bounded(20, 200), rng.bounded(20, 200));
    }
    painter.end();
    // Grain, so the bytes look like a photo's rather than flat art.
    for (int y = 0; y < 1000; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < 1000; ++x) {
            const int n = int(rng.bounded(24)) - 12;
            const QRgb c = line[x];
            line[x] = qRgb(std::clamp(qRed(c) + n, 0, 255), std::clamp(qGreen(c) + n, 0, 255),
                           std::clamp(qBlue(c) + n, 0, 255));
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return bytes;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QApplication::setApplicationName(QStringLiteral("Tavolix"));
    QApplication::setOrganizationName(QStringLiteral("Velmorra"));
    constexpr int kPictures = 500;

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bench.tvx"));
    std::printf("preparing %d pictures...\n", kPictures);
    {
        ImageCanvas canvas;
        canvas.resize(1920, 1080);
        canvas.show();
        for (int i = 0; i < kPictures; ++i) {
            // As a reduced picture is held: its JPEG bytes, no full pixels.
            auto *item = new MovableImageItem(QSize(1000, 1000), QImage::Format_RGB32);
            item->setCachedImageData(photoLikeJpeg(i), QStringLiteral("jpg"));
            item->setPos((i % 25) * 1050.0, (i / 25) * 1050.0);
            canvas.scene()->addItem(item);
        }
        QElapsedTimer timer;
        timer.start();
        TvxFormat::SaveError error;
        const bool saved = TvxFormat::save(path, &canvas, {}, &error);
        const qint64 saveMs = timer.elapsed();
        if (!saved) {
            std::printf("save failed: %s\n", qPrintable(error.message));
            return 1;
        }
        std::printf("save: %lld ms\n", static_cast<long long>(saveMs));
        std::printf("file size: %.1f MB\n", QFileInfo(path).size() / 1048576.0);
    }

    ImageCanvas canvas;
    canvas.resize(1920, 1080);
    canvas.show();
    QElapsedTimer timer;
    timer.start();
    qint64 decodedMs = -1;
    qint64 builtMs = -1;
    const bool loaded = TvxFormat::load(path, &canvas, [&](LoadPhase phase, int done, int total) {
        if (phase == LoadPhase::Decoding && done == total)
            decodedMs = timer.elapsed();
        if (phase == LoadPhase::WaitingForFrame && done == 0)
            builtMs = timer.elapsed();
    });
    const qint64 loadMs = timer.elapsed();
    if (!loaded) {
        std::printf("load failed\n");
        return 1;
    }
    std::printf("load to first frame: %lld ms (%lld items; decoded at %lld ms, built at %lld ms)\n",
                static_cast<long long>(loadMs), static_cast<long long>(canvas.scene()->items().size()),
                static_cast<long long>(decodedMs), static_cast<long long>(builtMs));
    return 0;
}
