#pragma once

#include "board/tvxformat.h"
#include "items/movableimageitem.h"

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QFileInfo>
#include <QGraphicsScene>
#include <QImage>
#include <QImageReader>
#include <QLinearGradient>
#include <QPainter>
#include <QRandomGenerator>
#include <QString>
#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

// A JPEG that compresses like a photo rather than flat art: a gradient,
// translucent blobs and per-pixel grain, drawn from the caller's generator so
// every benchmark's boards stay the same from run to run.
inline QByteArray photoLikeJpeg(QRandomGenerator &rng, int seed, int w, int h, int quality)
{
    QImage image(w, h, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, w, h);
    gradient.setColorAt(0, QColor::fromHsv(seed * 37 % 360, 120, 220));
    gradient.setColorAt(1, QColor::fromHsv(seed * 53 % 360, 200, 60));
    painter.fillRect(image.rect(), gradient);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < 60; ++i) {
        painter.setBrush(QColor::fromHsv(rng.bounded(360), rng.bounded(256), rng.bounded(256), 160));
        painter.drawEllipse(QPointF(rng.bounded(w), rng.bounded(h)), rng.bounded(20, 200), rng.bounded(20, 200));
    }
    painter.end();
    for (int y = 0; y < h; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const int n = int(rng.bounded(24)) - 12;
            const QRgb c = line[x];
            line[x] = qRgb(std::clamp(qRed(c) + n, 0, 255), std::clamp(qGreen(c) + n, 0, 255),
                           std::clamp(qBlue(c) + n, 0, 255));
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", quality);
    return bytes;
}

// The shape of a benchmark board of photo-like pictures laid out on a grid.
struct PhotoLikeBoard
{
    int minSide = 800; // each side is drawn from minSide..maxSide
    int maxSide = 800;
    int quality = 88;
    double pitch = 850.0; // grid spacing in scene units
    double aspect = 1.0;  // columns = ceil(sqrt(pictures * aspect))
};

inline QByteArray photoLikeBoardPicture(int seed, const PhotoLikeBoard &shape)
{
    QRandomGenerator rng(static_cast<quint32>(seed));
    int w = shape.minSide;
    int h = shape.minSide;
    if (shape.maxSide > shape.minSide) {
        w += int(rng.bounded(shape.maxSide - shape.minSide + 1));
        h += int(rng.bounded(shape.maxSide - shape.minSide + 1));
    }
    return photoLikeJpeg(rng, seed, w, h, shape.quality);
}

// Writes the scene to a board file whose stored view shows all of it in a
// 1920 x 1080 window.
inline bool writeWholeViewBoard(const QString &path, QGraphicsScene &scene)
{
    const QRectF all = scene.itemsBoundingRect();
    TvxFormat::SaveSource source;
    source.scene = &scene;
    source.viewCenter = all.center();
    source.zoom = std::min(1920.0 / all.width(), 1080.0 / all.height()) * 0.95;
    TvxFormat::SaveError error;
    if (!TvxFormat::writeBoard(path, source, {}, &error)) {
        std::printf("save failed: %s\n", qPrintable(error.message));
        return false;
    }
    std::printf("board file: %.1f MB\n", QFileInfo(path).size() / 1048576.0);
    return true;
}

// Writes a board file of photo-like JPEG pictures, held as a reduced picture
// is (JPEG bytes, no full pixels), with a stored view that shows the whole
// board. The pictures are encoded on three threads; the file is the same from
// run to run.
inline bool writePhotoLikeBoard(const QString &path, int pictures, const PhotoLikeBoard &shape)
{
    std::printf("writing %d pictures to %s...\n", pictures, qPrintable(path));
    std::fflush(stdout);
    std::vector<QByteArray> blobs(size_t(std::max(0, pictures)));
    {
        QThreadPool pool;
        pool.setMaxThreadCount(3);
        for (int i = 0; i < pictures; ++i)
            pool.start([&blobs, &shape, i] { blobs[i] = photoLikeBoardPicture(i, shape); });
        pool.waitForDone();
    }

    QGraphicsScene scene;
    const int columns = std::max(1, int(std::ceil(std::sqrt(pictures * shape.aspect))));
    for (int i = 0; i < pictures; ++i) {
        QBuffer buffer;
        buffer.setData(blobs[i]);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        auto *item = new MovableImageItem(reader.size(), QImage::Format_RGB32);
        item->setCachedImageData(blobs[i], QStringLiteral("jpg"));
        item->setPos((i % columns) * shape.pitch, (i / columns) * shape.pitch);
        item->setZValue(i + 1);
        scene.addItem(item);
    }
    return writeWholeViewBoard(path, scene);
}

// A subject of coloured blobs on a flat, slightly grainy backdrop that
// covers most of the picture, so that the background removal has a large
// region to find; the same picture every run.
inline QImage subjectOnBackdrop(int w, int h)
{
    QImage image(w, h, QImage::Format_RGBA8888);
    QRandomGenerator rng(24);
    for (int y = 0; y < h; ++y) {
        auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const quint32 v = 225 + rng.bounded(6);
            line[x] = 0xff000000u | v << 16 | v << 8 | v;
        }
    }
    QPainter painter(&image);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < 40; ++i) {
        painter.setBrush(QColor::fromHsv(rng.bounded(360), 200, 60 + rng.bounded(120)));
        painter.drawEllipse(QPointF(w / 3 + rng.bounded(w / 3), h / 3 + rng.bounded(h / 3)), rng.bounded(100, 600),
                            rng.bounded(100, 600));
    }
    return image;
}
