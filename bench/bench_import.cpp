// Prints, for a folder of photo-like 6000 x 4000 JPEGs, the time until every
// picture is on the board and the peak resident memory: through the canvas's
// own import (a multi-file drop onto the board) and through the bare decode
// road one file after another, each with reduced decoding (the default) and
// without it, beside the time a full-size decode of the same files takes on
// all cores.
//
//   bench_import [count]          runs every mode, each in a fresh process
//   bench_import --mode M N DIR   one mode (canvasreduced | canvasfull |
//                                 reduced | full | fullparallel)
#include "canvas/imagecanvas.h"
#include "imaging/imagedecoder.h"
#include "imaging/memorypressure.h"
#include "imaging/rambudget.h"
#include "imaging/sourcecache.h"
#include "items/movableimageitem.h"

#include <QApplication>
#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGraphicsScene>
#include <QImageReader>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <QtConcurrent/QtConcurrentMap>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

constexpr QSize kPhotoSize(6000, 4000);
constexpr int kDistinctPhotos = 4;
constexpr int kReducedMaxDim = 512; // the resident floor of the default memory level

QImage photoLike(int seed)
{
    // Smooth gradients, shapes and fine noise: compresses like a camera JPEG
    // (a few MB), not like a flat fill.
    QImage image(kPhotoSize, QImage::Format_RGB32);
    QRandomGenerator rng(quint32(seed + 1));
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int noise = int(rng.bounded(24));
            line[x] = qRgb((x * 255 / image.width() + noise) & 0xff, ((y + seed * 40) / 16 + noise) & 0xff,
                           (((x / 8) ^ (y / 8)) + noise) & 0xff);
        }
    }
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < 40; ++i) {
        painter.setBrush(QColor::fromHsv(int(rng.bounded(360)), 160, 200, 140));
        painter.drawEllipse(QPointF(rng.bounded(6000), rng.bounded(4000)), rng.bounded(900), rng.bounded(900));
    }
    return image;
}

qint64 procStatusKb(const char *field)
{
    // /proc files report a size of 0, so read them whole rather than by atEnd().
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray key = QByteArray(field) + ':';
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

QStringList photoPaths(const QString &dir, int count)
{
    QStringList paths;
    for (int i = 0; i < count; ++i)
        paths << QDir(dir).filePath(QStringLiteral("photo_%1.jpg").arg(i, 4, 10, QLatin1Char('0')));
    return paths;
}

// One file as the import road handles it: header first, then the item.
std::unique_ptr<MovableImageItem> importOne(const QString &path, bool reduced)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    QImageReader probe(path);
    if (!imageWithinRamBudget(probe.size(), 1))
        return {};
    if (reduced) {
        const DecodedImage cold = ImageDecoder::decodeReduced(bytes, kReducedMaxDim, false, true);
        if (cold.isReduced()) {
            auto item = std::make_unique<MovableImageItem>(cold.fullSize, cold.decodedFormat);
            item->mutableTiers().exifOrientation = true;
            item->setCachedImageData(bytes, QStringLiteral("jpg"));
            if (item->installBornCold(cold.fullSize, cold.decodedFormat, cold.levels, cold.floorLevel))
                return item;
        }
    }
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    if (image.isNull())
        return {};
    auto item = std::make_unique<MovableImageItem>(image);
    item->mutableTiers().exifOrientation = true;
    item->setCachedImageData(bytes, QStringLiteral("jpg"));
    return item;
}

// The whole folder dropped onto a board: the canvas probes, decodes, arranges
// and records every picture before it returns.
int runCanvasMode(const QString &mode, int count, const QString &dir)
{
    const QStringList paths = photoPaths(dir, count);
    ImageCanvas canvas;
    canvas.resize(1600, 1000);
    canvas.sourceCache()->setActive(mode == QLatin1String("canvasreduced"));
    QList<QUrl> urls;
    for (const QString &path : paths)
        urls << QUrl::fromLocalFile(path);
    QElapsedTimer timer;
    timer.start();
    canvas.importPaths(urls, QPointF(0, 0));
    const qint64 ms = timer.elapsed();
    int items = 0;
    for (QGraphicsItem *item : canvas.scene()->items())
        items += dynamic_cast<MovableImageItem *>(item) ? 1 : 0;
    std::printf("%s %d %lld %lld %d\n", qPrintable(mode), count, ms, procStatusKb("VmHWM"), items);
    return 0;
}

int runMode(const QString &mode, int count, const QString &dir)
{
    const QStringList paths = photoPaths(dir, count);
    std::vector<std::unique_ptr<MovableImageItem>> board;
    QElapsedTimer timer;
    timer.start();
    if (mode == QLatin1String("fullparallel")) {
        // The bound for a full-size import: decode everything on all cores, keep nothing.
        QtConcurrent::blockingMap(paths, [](const QString &path) {
            QImageReader reader(path);
            reader.setAutoTransform(true);
            const QImage image = reader.read();
            Q_UNUSED(image);
        });
    } else {
        const bool reduced = mode == QLatin1String("reduced");
        for (const QString &path : paths) {
            if (auto item = importOne(path, reduced))
                board.push_back(std::move(item));
            QCoreApplication::processEvents();
        }
    }
    const qint64 ms = timer.elapsed();
    std::printf("%s %d %lld %lld %zu\n", qPrintable(mode), count, ms, procStatusKb("VmHWM"), board.size());
    return 0;
}

struct Result
{
    int files = 0;
    qint64 ms = -1;
    qint64 peakKb = -1;
};

Result runChild(const QString &mode, int count, const QString &dir)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The board is never shown: no window system and no GPU are needed.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("TAVOLIX_RHI_API"), QStringLiteral("null"));
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("tavolix.*.info=false"));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--mode"), mode, QString::number(count), dir});
    child.waitForFinished(-1);
    const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
    Result r;
    if (fields.size() >= 4) {
        r.files = fields[1].toInt();
        r.ms = fields[2].toLongLong();
        r.peakKb = fields[3].toLongLong();
    }
    return r;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc == 5 && qstrcmp(argv[1], "--mode") == 0 && QByteArray(argv[2]).startsWith("canvas")) {
        QApplication app(argc, argv);
        // Never the user's settings.
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setApplicationName(QStringLiteral("Tavolix"));
        QCoreApplication::setOrganizationName(QStringLiteral("Velmorra"));
        QImageReader::setAllocationLimit(maxInRamSourceMiB()); // as the program does at start
        return runCanvasMode(QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]).toInt(),
                             QString::fromLocal8Bit(argv[4]));
    }
    QCoreApplication app(argc, argv);
    QImageReader::setAllocationLimit(0);
    const QStringList args = app.arguments();
    if (args.size() == 5 && args[1] == QLatin1String("--mode"))
        return runMode(args[2], args[3].toInt(), args[4]);

    const int count = args.size() > 1 ? qMax(1, args[1].toInt()) : 200;
    QTemporaryDir dir;
    std::printf("writing %d photo-like %dx%d JPEGs ...\n", count, kPhotoSize.width(), kPhotoSize.height());
    std::fflush(stdout);
    QList<QByteArray> encoded;
    for (int i = 0; i < kDistinctPhotos; ++i) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        photoLike(i).save(&buffer, "JPEG", 90);
        encoded << bytes;
    }
    qint64 totalBytes = 0;
    const QStringList paths = photoPaths(dir.path(), count);
    for (int i = 0; i < count; ++i) {
        QFile file(paths[i]);
        file.open(QIODevice::WriteOnly);
        const QByteArray &bytes = encoded[i % kDistinctPhotos];
        file.write(bytes);
        totalBytes += bytes.size();
    }

    // Without reduced decoding every picture stays at full size (96 MB each);
    // only as many run as fit comfortably in the memory available now (at most
    // 20: the per-file figures extrapolate).
    qint64 available = -1, total = -1;
    QFile meminfo(QStringLiteral("/proc/meminfo"));
    if (meminfo.open(QIODevice::ReadOnly)) {
        const QByteArray text = meminfo.readAll();
        MemoryPressure::parseMeminfo(text.constData(), text.size(), available, total);
    }
    const qint64 perFull = qint64(kPhotoSize.width()) * kPhotoSize.height() * 4;
    const qint64 fitting = qMin<qint64>(20, available > 0 ? available / 2 / perFull : 10);
    const int fullCount = int(qBound(qint64(1), fitting, qint64(count)));

    const Result canvasReduced = runChild(QStringLiteral("canvasreduced"), count, dir.path());
    const Result canvasFull = runChild(QStringLiteral("canvasfull"), fullCount, dir.path());
    const Result reduced = runChild(QStringLiteral("reduced"), count, dir.path());
    const Result full = runChild(QStringLiteral("full"), fullCount, dir.path());
    const Result parallel = runChild(QStringLiteral("fullparallel"), count, dir.path());

    const double mb = 1024.0 * 1024.0;
    std::printf("\nfiles: %d, %.0f MB in total (%.2f MB each), %d cores, RAM budget per picture %.0f MB\n", count,
                totalBytes / mb, totalBytes / mb / count, QThread::idealThreadCount(), maxInRamSourceBytes() / mb);
    std::printf("%-34s %8s %10s %12s %14s\n", "mode", "files", "time s", "ms / file", "peak RSS MB");
    auto row = [&](const char *name, const Result &r) {
        std::printf("%-34s %8d %10.2f %12.1f %14.0f\n", name, r.files, r.ms / 1000.0,
                    r.files ? double(r.ms) / r.files : 0.0, r.peakKb / 1024.0);
    };
    row("canvas import, reduced decoding on", canvasReduced);
    row("canvas import, reduced decoding off", canvasFull);
    row("reduced decoding on (GUI thread)", reduced);
    row("reduced decoding off (GUI thread)", full);
    row("full decode only, all cores", parallel);
    if (canvasFull.files < count && canvasFull.files > 0)
        std::printf("canvas import without reduced decoding ran %d of %d files: all would need about %.0f MB of "
                    "pixels and %.1f s\n",
                    canvasFull.files, count, double(perFull) * count / mb,
                    double(canvasFull.ms) / canvasFull.files * count / 1000.0);
    if (full.files < count && full.files > 0)
        std::printf("reduced decoding off ran %d of %d files: all would need about %.0f MB of pixels and %.1f s\n",
                    full.files, count, double(perFull) * count / mb, double(full.ms) / full.files * count / 1000.0);
    std::printf("aim: peak with reduced decoding %.0f MB <= files + 1 GB = %.0f MB: %s; "
                "time %.2f s <= all-core full decode %.2f s: %s\n",
                reduced.peakKb / 1024.0, totalBytes / mb + 1024.0,
                reduced.peakKb * 1024.0 <= totalBytes + 1024.0 * mb ? "met" : "missed", reduced.ms / 1000.0,
                parallel.ms / 1000.0, reduced.ms <= parallel.ms ? "met" : "missed");
    std::printf("aim (canvas import): peak %.0f MB <= %.0f MB: %s; time %.2f s <= %.2f s: %s\n",
                canvasReduced.peakKb / 1024.0, totalBytes / mb + 1024.0,
                canvasReduced.peakKb * 1024.0 <= totalBytes + 1024.0 * mb ? "met" : "missed", canvasReduced.ms / 1000.0,
                parallel.ms / 1000.0, canvasReduced.ms <= parallel.ms ? "met" : "missed");
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) == 3)
        std::printf("machine load average (1, 5, 15 min): %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    return 0;
}
