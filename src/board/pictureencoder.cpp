#include "board/pictureencoder.h"

#include "board/tvxformat.h"
#include "items/movableimageitem.h"

#include <QFutureWatcher>
#include <QGraphicsScene>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace {

struct Encoded
{
    QByteArray bytes;
    QString format;
    bool ok = false;
};

MovableImageItem *pictureBySerial(QGraphicsScene *scene, quint64 serial)
{
    const QList<QGraphicsItem *> items = scene->items();
    for (QGraphicsItem *candidate : items) {
        auto *picture = qgraphicsitem_cast<MovableImageItem *>(candidate);
        if (picture && picture->itemSerial() == serial)
            return picture;
    }
    return nullptr;
}

} // namespace

PictureEncoder::PictureEncoder(QObject *parent)
    : QObject(parent)
    , pool(new QThreadPool(this))
{
    // Several pictures encode side by side; half the cores stay for the
    // window, its view and the other workers.
    pool->setMaxThreadCount(std::max(1, QThread::idealThreadCount() / 2));
}

PictureEncoder::~PictureEncoder()
{
    pool->waitForDone();
}

int PictureEncoder::encodeFor(QGraphicsScene *board)
{
    if (!board)
        return runningCount();
    scene = board;
    const QString target = TvxFormat::targetSaveFormat();
    const QList<QGraphicsItem *> items = board->items();
    for (QGraphicsItem *candidate : items) {
        auto *picture = qgraphicsitem_cast<MovableImageItem *>(candidate);
        if (!picture || !picture->isStillPicture() || !picture->hasPixelTiers()
            || !TvxFormat::needsEncoding(picture, target))
            continue;
        const QImage pixels = picture->tiers().displayImage;
        const Job job{picture->itemSerial(), picture->contentVersion, pixels.cacheKey()};
        const auto same = running.constFind(job.serial);
        if (same != running.cend() && same->version == job.version && same->pixelsKey == job.pixelsKey)
            continue; // these very pixels are being encoded
        // An encode of older pixels of the picture may still run: its
        // result will not match and is dropped.
        running.insert(job.serial, job);
        auto *watcher = new QFutureWatcher<Encoded>(this);
        connect(watcher, &QFutureWatcher<Encoded>::finished, this, [this, watcher, job] {
            const Encoded encoded = watcher->result();
            watcher->deleteLater();
            handBack(job, encoded.ok ? encoded.bytes : QByteArray(), encoded.format);
        });
        watcher->setFuture(QtConcurrent::run(pool, [pixels, target] {
            Encoded encoded;
            encoded.ok = TvxFormat::encodePixels(pixels, target, encoded.bytes, encoded.format);
            return encoded;
        }));
    }
    return runningCount();
}

void PictureEncoder::handBack(const Job &job, const QByteArray &bytes, const QString &format)
{
    const auto entry = running.find(job.serial);
    if (entry != running.end() && entry->version == job.version && entry->pixelsKey == job.pixelsKey)
        running.erase(entry);
    // Kept only while the picture still shows exactly the pixels encoded;
    // bytes that failed to encode are left to the save, which says so.
    if (!bytes.isEmpty() && scene) {
        MovableImageItem *picture = pictureBySerial(scene, job.serial);
        if (picture && picture->contentVersion == job.version && !picture->tiers().cold
            && picture->tiers().displayImage.cacheKey() == job.pixelsKey)
            picture->setCachedImageData(bytes, format);
    }
    if (running.isEmpty())
        emit idle();
}
