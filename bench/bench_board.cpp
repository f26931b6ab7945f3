// Saves and loads a board of 500 photo-like 1,000 x 1,000 JPEG pictures and
// prints the save time, the load time until the first rendered frame and the
// file size. Run under Xvfb with QT_QPA_PLATFORM=xcb for a real GPU view.
#include "photolike.h"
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
    QRandomGenerator rng(static_cast<quint32>(seed));
    return photoLikeJpeg(rng, seed, 1000, 1000, 90);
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
