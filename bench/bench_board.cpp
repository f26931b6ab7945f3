// Saves a board of photo-like 1,000 x 1,000 JPEG pictures and prints the time
// of a full save, of a save into the same file after one picture was moved
// (written in place) and the file size; for boards of up to 500 pictures
// also the synchronous load until the first rendered frame.
//
//   bench_board [pictures...]     (default: 500)
//
// Run under Xvfb with QT_QPA_PLATFORM=xcb for a real GPU view.
#include "board/tvxformat.h"
#include "canvas/imagecanvas.h"
#include "items/movableimageitem.h"
#include "photolike.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGraphicsScene>
#include <QPainter>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

QByteArray photoLikeJpeg(int seed)
{
    QRandomGenerator rng(static_cast<quint32>(seed));
    return photoLikeJpeg(rng, seed, 1000, 1000, 90);
}

int runBoard(int pictures)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bench.tvx"));
    std::printf("preparing %d pictures...\n", pictures);
    std::fflush(stdout);
    QList<int> seeds;
    for (int i = 0; i < pictures; ++i)
        seeds << i;
    QThreadPool pool;
    pool.setMaxThreadCount(3);
    const QList<QByteArray> blobs =
        QtConcurrent::blockingMapped(&pool, seeds, [](int seed) { return photoLikeJpeg(seed); });
    {
        ImageCanvas canvas;
        canvas.resize(1920, 1080);
        canvas.show();
        std::vector<MovableImageItem *> items;
        for (int i = 0; i < pictures; ++i) {
            // As a reduced picture is held: its JPEG bytes, no full pixels.
            auto *item = new MovableImageItem(QSize(1000, 1000), QImage::Format_RGB32);
            item->setCachedImageData(blobs[i], QStringLiteral("jpg"));
            item->setPos((i % 25) * 1050.0, (i / 25) * 1050.0);
            canvas.scene()->addItem(item);
            items.push_back(item);
        }
        QElapsedTimer timer;
        TvxFormat::SaveError error;
        // The first save of a new board writes the whole file.
        timer.start();
        if (!TvxFormat::save(path, &canvas, {}, &error)) {
            std::printf("save failed: %s\n", qPrintable(error.message));
            return 1;
        }
        const qint64 fullMs = timer.elapsed();
        timer.start();
        if (!TvxFormat::saveFull(path, &canvas, {}, &error)) {
            std::printf("save failed: %s\n", qPrintable(error.message));
            return 1;
        }
        const qint64 fullAgainMs = timer.elapsed();
        canvas.setBoardFileStamp(TvxFormat::boardFileStamp(path));
        // Moving one picture, then Save: only the manifest is written. The
        // median of many rounds, as single saves vary with the machine's load
        // (the commit waits for the disk).
        std::vector<double> incrementalMs;
        constexpr int kRounds = 21;
        for (int round = 0; round < kRounds; ++round) {
            items[size_t(round * 7 % pictures)]->moveBy(13.0, 7.0);
            timer.start();
            if (!TvxFormat::save(path, &canvas, {}, &error)) {
                std::printf("save failed: %s\n", qPrintable(error.message));
                return 1;
            }
            incrementalMs.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
        std::sort(incrementalMs.begin(), incrementalMs.end());
        std::printf("%d pictures: full save %lld ms (again %lld ms), save after moving one picture %.1f ms "
                    "(median of %d; fastest %.1f, slowest %.1f), file %.1f MB\n",
                    pictures, static_cast<long long>(fullMs), static_cast<long long>(fullAgainMs),
                    incrementalMs[kRounds / 2], kRounds, incrementalMs.front(), incrementalMs.back(),
                    QFileInfo(path).size() / 1048576.0);
        std::fflush(stdout);
    }
    if (pictures > 500)
        return 0;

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
    std::printf("synchronous load to first frame: %lld ms (%lld items; decoded at %lld ms, built at %lld ms)\n",
                static_cast<long long>(loadMs), static_cast<long long>(canvas.scene()->items().size()),
                static_cast<long long>(decodedMs), static_cast<long long>(builtMs));
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QApplication::setApplicationName(QStringLiteral("Tavolix"));
    QApplication::setOrganizationName(QStringLiteral("Velmorra"));
    QList<int> sizes;
    for (int i = 1; i < argc; ++i)
        sizes << QString::fromLocal8Bit(argv[i]).toInt();
    if (sizes.isEmpty())
        sizes << 500;
    for (const int pictures : sizes) {
        if (pictures <= 0 || runBoard(pictures) != 0)
            return 1;
    }
    return 0;
}
