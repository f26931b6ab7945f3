// The source cache drops picture detail that the view does not need and
// restores it from the pictures' kept encoded bytes on demand.
#pragma once

#include "imaging/memorypressure.h"

#include <QObject>
#include <QPair>
#include <QSize>
#include <QTimer>

class MovableImageItem;
class QGraphicsView;

class SourceCache final : public QObject
{
    Q_OBJECT

public:
    // Items sharing one byte buffer and one orientation flag are dropped,
    // checked and restored together; the buffer is known by its address.
    using GroupKey = QPair<const void *, bool>;

    // canvas: the board view that owns the cache (as its parent) and whose scene it serves.
    explicit SourceCache(QGraphicsView *canvas);

    // The memory level 0..4 from the settings; 4 means the cache is off.
    static int memoryLevel();
    // Whether the cache should be active (environment first, then the level).
    static bool enabled();
    // Reads the level's tuning and the environment overrides.
    static void loadTuning();
    // The effective resident floor (px) and cold-after time (ms) of the process.
    static int residentMaxDim();
    static int coldAfterMs();

    // Milliseconds of one process-wide monotonic clock since its first use,
    // plus 1, so 0 never occurs as a stamp and can mean "never".
    static qint64 nowMs();

    // The finest mip level a cold picture keeps resident. floorLevelForSize is
    // pure and safe on decoding threads.
    static int floorLevelFor(const MovableImageItem *item);
    static int floorLevelForSize(QSize size, int maxDim);

    static GroupKey keyOf(const MovableImageItem *item);
    // The cache serving the item's scene, or null.
    static SourceCache *forItem(const MovableImageItem *item);

    // Restores a cold item at once on the calling thread by decoding its kept
    // bytes; every other cold item of the same scene that shares those bytes is
    // restored too. An item that is not cold is left alone; when the bytes no
    // longer decode the item stays cold.
    static void rehydrateSync(MovableImageItem *item);

    bool isActive() const { return m_active; }
    MemoryPressure::Level pressureLevel() const { return m_pressure; }

    void reloadSettings();
    void setActive(bool active);
    void applyEffectiveTuning(bool active);

    // Above 0: loaders decode reduced, keeping the mip levels whose longer side
    // is at most this. 0: decode in full.
    int bornColdMaxDim() const;

    bool eligible(const MovableImageItem *item, qint64 now) const;
    QList<MovableImageItem *> groupItems(const GroupKey &key) const;

public slots:
    void onPressureChanged(MemoryPressure::Level level);

private:
    QGraphicsView *m_canvas;
    QTimer m_sweepTimer;
    bool m_active = false;
    MemoryPressure::Level m_pressure = MemoryPressure::Normal;
};
