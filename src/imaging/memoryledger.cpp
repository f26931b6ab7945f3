/*
 * Adds up the memory of one board in a single pass over the scene's items and formats the result
 * as text. take() sorts each picture item into a kind, then adds its pixel and encoded buffers,
 * using two sets of buffer addresses that live for that one call to leave out buffers met before.
 * A pixel buffer is booked under the kind that reaches it first, so the order of the counting
 * steps decides where shared memory shows up. The process figures come from /proc separately and
 * are filled in whether or not there is a scene.
 */
#include "imaging/memoryledger.h"

#include "items/animatedimageitem.h"
#include "items/movableimageitem.h"
#include "items/stackingorder.h"

#include <QFile>
#include <QGraphicsScene>
#include <QImage>
#include <QSet>

namespace {

// Adds the image's buffer unless an image met before shares it.
void countImage(const QImage &image, QSet<const uchar *> &seen, qint64 &total)
{
    // The buffer's address is its identity. constBits() does not detach, so copies that still
    // share pixels give the same address and only the first adds its bytes; a detaching call would
    // make every copy look separate and allocate memory while measuring it.
    const uchar *bits = image.isNull() ? nullptr : image.constBits();
    if (!bits || seen.contains(bits))
        return;
    seen.insert(bits);
    total += image.sizeInBytes();
}

QString mb(qint64 bytes)
{
    // One MB here is 1048576 bytes, so 1572864 gives "1.5" and anything under about 52000 bytes
    // shows as "0.0".
    return QString::number(double(bytes) / 1048576.0, 'f', 1);
}

} // namespace

MemoryLedger::Snapshot MemoryLedger::take(const QGraphicsScene *scene, qint64 undoBytes, const GpuFigures *gpu)
{
    Snapshot snapshot;
    if (scene) {
        QSet<const uchar *> pixels;
        QSet<const char *> encoded;
        const QList<QGraphicsItem *> all = itemsInStackingOrder(scene, Qt::DescendingOrder);
        for (QGraphicsItem *candidate : all) {
            auto *item = qgraphicsitem_cast<MovableImageItem *>(candidate);
            if (!item)
                continue;
            bool placeholder = false;
            // The order of these tests matters. Items without pixels go first, since they may have
            // no display image and would otherwise pass for placeholders. A cold picture without a
            // display image falls through and is counted as animated or still.
            if (!item->hasPixels()) {
                ++snapshot.vectorItems;
            } else if (item->tiers().displayImage.isNull() && !item->tiers().cold) {
                ++snapshot.placeholderItems;
                placeholder = true;
            } else if (item->isAnimated()) {
                ++snapshot.animatedItems;
                if (auto *animated = qgraphicsitem_cast<AnimatedImageItem *>(item)) {
                    for (const QImage &frame : animated->frameImages())
                        countImage(frame, pixels, snapshot.animFrameBytes);
                }
            } else {
                ++snapshot.imageItems;
            }
            if (item->tiers().cold && !placeholder)
                ++snapshot.coldItems;

            // Display images go before the mip levels, so a level sharing the display buffer adds
            // nothing to the mip figure. Animation frames were added earlier still: a display
            // image that shares a frame's buffer stays in the animation figure.
            countImage(item->tiers().displayImage, pixels, snapshot.decodedSourceBytes);
            for (const QImage &level : item->tiers().mipChain)
                countImage(level, pixels, snapshot.mipBytes);
            if (!item->tiers().cachedImageData.isEmpty()) {
                // Items whose byte arrays share one buffer return the same pointer here, so three
                // pictures sharing 5 MB of encoded data add 5 MB, not 15.
                const char *data = item->tiers().cachedImageData.constData();
                if (!encoded.contains(data)) {
                    encoded.insert(data);
                    snapshot.encodedBytes += item->tiers().cachedImageData.size();
                }
            }
        }
        snapshot.undoBytes = undoBytes;
        if (gpu) {
            snapshot.gpuAtlasBytes = gpu->atlasBytes;
            snapshot.gpuItemTexBytes = gpu->itemTexBytes;
            snapshot.itemTexCount = gpu->itemTexCount;
            snapshot.gpuTileBytes = gpu->tileBytes;
            snapshot.tileTexCount = gpu->tileTexCount;
        }
    }
    fillOsCounters(snapshot);
    return snapshot;
}

QString MemoryLedger::hudText(const Snapshot &s)
{
    QString text =
        QStringLiteral("Mem CPU: src %1 | mip %2 | enc %3 | anim %4 | undo %5 MB")
            .arg(mb(s.decodedSourceBytes), mb(s.mipBytes), mb(s.encodedBytes), mb(s.animFrameBytes), mb(s.undoBytes));
    if (s.coldItems > 0)
        text += QStringLiteral(" | cold %1/%2").arg(s.coldItems).arg(s.imageItems);
    text += QLatin1Char('\n');
    // Each arg() call fills the lowest-numbered markers left, so the calls have to follow the
    // order of the numbers in the text.
    text += QStringLiteral("GPU: atlas %1 | itemTex %2 (%3) | tiles %4 (%5) MB")
                .arg(mb(s.gpuAtlasBytes), mb(s.gpuItemTexBytes))
                .arg(s.itemTexCount)
                .arg(mb(s.gpuTileBytes))
                .arg(s.tileTexCount);
    text += QStringLiteral("\nOS: rss %1 (peak %2) | private %3 MB")
                .arg(mb(s.osResident), mb(s.osPeakResident), mb(s.osPrivate));
    return text;
}

void MemoryLedger::fillOsCounters(Snapshot &snapshot)
{
    // A field that could not be read is absent from the map, and value() then yields 0.
    const QMap<QString, qint64> status =
        readProcKb(QStringLiteral("/proc/self/status"), {QStringLiteral("VmRSS"), QStringLiteral("VmHWM")});
    snapshot.osResident = status.value(QStringLiteral("VmRSS"));
    snapshot.osPeakResident = status.value(QStringLiteral("VmHWM"));
    const QMap<QString, qint64> rollup = readProcKb(QStringLiteral("/proc/self/smaps_rollup"),
                                                    {QStringLiteral("Private_Clean"), QStringLiteral("Private_Dirty")});
    // Private memory is the sum of clean and dirty pages; pages shared with other processes are
    // left out, which makes it differ from the resident figure.
    snapshot.osPrivate = rollup.value(QStringLiteral("Private_Clean")) + rollup.value(QStringLiteral("Private_Dirty"));
}

QMap<QString, qint64> MemoryLedger::readProcKb(const QString &path, const QStringList &names)
{
    QMap<QString, qint64> values;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return values;
    // /proc files report a size of 0: read until the end instead.
    const QString text = QString::fromLatin1(file.readAll());
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon <= 0)
            continue;
        const QString name = line.left(colon);
        if (!names.contains(name))
            continue;
        // For "VmRSS:   123456 kB" the trimmed rest is "123456 kB"; cutting at the space leaves
        // 123456, stored as 126418944 bytes.
        QString value = line.mid(colon + 1).trimmed();
        const qsizetype space = value.indexOf(QLatin1Char(' '));
        if (space >= 0)
            value.truncate(space);
        bool ok = false;
        const qint64 kb = value.toLongLong(&ok, 10);
        // A missing key starts at 0, so the first line of a name and its repeats take the same
        // path. A value that is not a number adds no entry.
        if (ok)
            values[name] += kb * 1024;
    }
    return values;
}
