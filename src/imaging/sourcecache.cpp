#include "imaging/sourcecache.h"

#include "imaging/rambudget.h"
#include "items/movableimageitem.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGraphicsScene>
#include <QImageReader>
#include <QLoggingCategory>
#include <QThread>

namespace {
Q_LOGGING_CATEGORY(lcSourceCache, "tavolix.sourcecache", QtInfoMsg)

QImage decodeKeptBytes(const QByteArray &bytes, bool applyOrientation)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(applyOrientation);
    // The bytes came from outside the program once; check the size the header
    // announces before the reader allocates for it.
    const QSize announced = reader.size();
    if (announced.isValid()
        && qint64(announced.width()) * announced.height() * 4 > maxInRamSourceBytes())
        return {};
    QImage image = reader.read();
    if (image.isNull())
        return {};
    return image.convertToFormat(QImage::Format_RGBA8888);
}
} // namespace

qint64 SourceCache::nowMs()
{
    static const QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed() + 1;
}

void SourceCache::rehydrateSync(MovableImageItem *item)
{
    if (!item || !item->cold)
        return;
    if (QCoreApplication::instance()
        && QThread::currentThread() != QCoreApplication::instance()->thread())
        qCWarning(lcSourceCache,
                  "sync rehydrate off the GUI thread - caller must read pixels on the GUI thread");

    QElapsedTimer timer;
    timer.start();
    const QImage full = decodeKeptBytes(item->cachedImageData, item->exifOrientation);
    if (full.isNull()) {
        qCWarning(lcSourceCache, "sync rehydrate decode failed for %dx%d",
                  item->sourceSize.width(), item->sourceSize.height());
        return;
    }
    const std::vector<QImage> levels = MovableImageItem::buildMipChainFor(full);

    const qint64 now = nowMs();
    auto install = [&](MovableImageItem *target) {
        target->installRehydrated(full, levels);
        if (!target->cold)
            target->lastUseMs = now;
    };
    install(item);
    if (QGraphicsScene *scene = item->scene()) {
        const char *shared = item->cachedImageData.constData();
        const QList<QGraphicsItem *> all = scene->items();
        for (QGraphicsItem *candidate : all) {
            auto *other = dynamic_cast<MovableImageItem *>(candidate);
            if (other && other != item && other->cold
                && other->cachedImageData.constData() == shared)
                install(other);
        }
    }
    qCInfo(lcSourceCache, "sync rehydrate %dx%d took %lld ms", full.width(), full.height(),
           timer.elapsed());
}
