// The state of every board item that a pixel edit or its undo may change,
// compared exactly: which items are on the board and shown, their place in
// the scene and in groups, their flips, pixels, frames, kept file bytes and
// changed flag.
#pragma once

#include "items/animatedimageitem.h"
#include "items/groupitem.h"
#include "items/movableimageitem.h"

#include <QByteArray>
#include <QGraphicsScene>
#include <QImage>
#include <QList>
#include <QTest>

#include <algorithm>
#include <cmath>

namespace Fixtures {

struct ItemState
{
    // Compared as a pointer, so an equal copy in its place is a difference. Sorting and failure
    // messages read the serial through it, so the item has to be alive while a snapshot is in use.
    const MovableImageItem *item = nullptr;
    bool visible = true;
    const QGraphicsItem *parent = nullptr;
    QPointF scenePos;
    double rotation = 0;
    double scale = 1;
    double z = 0;
    bool flipH = false;
    bool flipV = false;
    QSize size;
    QImage pixels;
    QList<QImage> frames;
    QList<int> delays;
    // Empty when a still picture's kept bytes belong to another content version.
    QByteArray keptBytes;
    QString keptFormat;
    bool dirty = false;

    bool operator==(const ItemState &o) const
    {
        // Position, rotation and scale may carry rounding from being undone: 100.0000004 equals
        // 100, while 100.00001 does not. The z value and all other fields have to match exactly.
        const auto near = [](double a, double b) { return std::abs(a - b) < 1e-6; };
        return item == o.item && visible == o.visible && parent == o.parent && near(scenePos.x(), o.scenePos.x())
               && near(scenePos.y(), o.scenePos.y()) && near(rotation, o.rotation) && near(scale, o.scale)
               && z == o.z && flipH == o.flipH && flipV == o.flipV && size == o.size && pixels == o.pixels
               && frames == o.frames && delays == o.delays && keptBytes == o.keptBytes && keptFormat == o.keptFormat
               && dirty == o.dirty;
    }
};

inline QList<ItemState> snapshot(const QGraphicsScene *scene)
{
    QList<ItemState> out;
    // items() also returns hidden items and members of groups, which is why visibility and parent
    // are recorded for each.
    for (QGraphicsItem *candidate : scene->items()) {
        auto *item = qgraphicsitem_cast<MovableImageItem *>(candidate);
        if (!item)
            continue;
        ItemState s;
        s.item = item;
        s.visible = item->isVisible();
        s.parent = item->parentItem();
        s.scenePos = item->scenePos();
        s.rotation = item->rotation();
        s.scale = item->scale();
        s.z = item->zValue();
        s.flipH = item->flippedH;
        s.flipV = item->flippedV;
        s.size = item->tiers().sourceSize;
        // Taken as it stands, without bringing back a missing image, so taking a snapshot does not
        // alter the item.
        s.pixels = item->tiers().displayImage;
        if (auto *animated = qgraphicsitem_cast<AnimatedImageItem *>(item)) {
            s.frames = animated->frameImages();
            s.delays = animated->frameDelays();
            s.keptBytes = animated->rawGifData();
        } else if (item->tiers().cachedDataVersion == item->contentVersion) {
            s.keptBytes = item->tiers().cachedImageData;
            s.keptFormat = item->tiers().cachedImageFormat;
        }
        s.dirty = item->changedSinceSave();
        out << s;
    }
    // The scene lists items by stacking order, which an edit may change. Sorted by serial, the
    // same index means the same item in two snapshots of the same items.
    std::sort(out.begin(), out.end(), [](const ItemState &a, const ItemState &b) {
        return a.item->itemSerial() < b.item->itemSerial();
    });
    return out;
}

// Which item and which field differ first, for the failure message.
inline QString firstDifference(const QList<ItemState> &a, const QList<ItemState> &b)
{
    // Equal lengths are needed before the loop may use one index for both lists.
    if (a.size() != b.size())
        return QStringLiteral("%1 items instead of %2").arg(a.size()).arg(b.size());
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (!(a[i] == b[i]))
            return QStringLiteral("item %1 (serial %2) differs").arg(i).arg(a[i].item->itemSerial());
    }
    // An empty text means no difference; COMPARE_BOARD relies on this.
    return {};
}

} // namespace Fixtures

// Each argument is evaluated once. QVERIFY2 returns from the function that uses the macro, so that
// function has to return void, and a calling function has to check for the failure itself.
#define COMPARE_BOARD(actual, expected)                                                                                \
    do {                                                                                                               \
        const QString difference = Fixtures::firstDifference(actual, expected);                                        \
        QVERIFY2(difference.isEmpty(), qPrintable(difference));                                                        \
    } while (false)
