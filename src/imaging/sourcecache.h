// The source cache drops picture detail that the view does not need and
// restores it from the pictures' kept encoded bytes on demand.
#pragma once

#include "imaging/memorypressure.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QQueue>
#include <QSet>
#include <QSize>
#include <QTimer>
#include <QTransform>

#include <functional>
#include <vector>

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
    // Moves that clock forward by ms for the whole process (tests of the
    // time rules; the program never calls it).
    static void advanceClockForTesting(qint64 ms);
    // Runs on a background restore's worker before it decodes (tests hold
    // restores there to look at the board meanwhile); empty by default.
    // Set while no restore runs.
    using RestoreWrapper = std::function<void()>;
    static void setRestoreWrapperForTesting(RestoreWrapper wrapper);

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

    // The canvas tells whether a board load or an interaction is running;
    // while it says so, the sweep leaves every picture as it is.
    void setBusyCheck(std::function<bool()> busy) { m_busy = std::move(busy); }

    // One pass that drops idle verified groups to their resident floor,
    // queues verifications for idle unverified ones and trims cold groups
    // further when the floor has fallen. Runs from the sweep timer.
    void sweep();

    // Asks for a background restore of the item's group; returns at once.
    // Ignored while one is queued or running, and for 10 s after one failed.
    // Of the waiting restores the most urgent starts first (equal ones in
    // the order asked); asking again for a waiting one renews its urgency.
    // startAtOnce: the view's most urgent picture; its restore starts when a
    // job is free instead of at the end of the frame.
    void requestRehydrate(MovableImageItem *item, double urgency = 0.0, bool startAtOnce = false);
    // The view brackets the requests of one frame. A restore the view asked
    // for in an earlier frame and not in this one shows a picture that left
    // the view: it leaves the queue (a running one completes). Restores
    // asked for in the frame start at its end, so the most urgent of them
    // goes first. Once the view has moved, its waiting restores start no
    // sooner than its next frame, which tells whether they are still wanted.
    void beginViewRequests();
    void endViewRequests();
    // Whether a background restore of the item's group is queued or running.
    bool isPending(const MovableImageItem *item) const;
    // An edit needs the item's full pixels: its group's restore goes ahead
    // of every other (asked again, even within 10 s of a failed one: the
    // user asked for it) and starts as soon as a job is free. True when a
    // restore is queued or running for it; false for an item that is not
    // cold or keeps no bytes to restore from. restoreEnded() tells the end.
    bool restoreForEdit(MovableImageItem *item);

    // An edit waits for the item's full pixels or works on them: the sweep
    // leaves its group as it is (neither drops nor trims it) for as long as
    // the pin lives, however long the wait takes, so that the edit never
    // finds them gone again and decodes them here. Pins of one group add up.
    class WarmPin
    {
    public:
        WarmPin() = default;
        WarmPin(SourceCache *cache, const MovableImageItem *item);
        ~WarmPin() { release(); }
        WarmPin(WarmPin &&other) noexcept;
        WarmPin &operator=(WarmPin &&other) noexcept;
        WarmPin(const WarmPin &) = delete;
        WarmPin &operator=(const WarmPin &) = delete;
        void release();

    private:
        QPointer<SourceCache> cache;
        GroupKey key;
    };
    static WarmPin keepWarm(const MovableImageItem *item) { return WarmPin(forItem(item), item); }
    // Whether a pin keeps the item's group as it is.
    bool isKeptWarm(const MovableImageItem *item) const;

    // Background jobs started and not yet completed (at most two), and the
    // groups waiting for a job.
    int runningJobs() const { return m_running; }
    int queuedRestores() const { return int(m_rehydrateQueue.size()); }
    int queuedVerifications() const { return int(m_verifyQueue.size()); }
    // The waiting restore that starts next; a null key when none waits.
    GroupKey nextRestore() const;
    // Whether the group's bytes were found not to reproduce its pixels.
    bool isMismatched(const GroupKey &key) const { return m_mismatched.contains(key); }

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

signals:
    // Pictures were dropped or restored: the view should draw again.
    void detailChanged();
    // A background restore of the group ended, its cold members given their
    // pixels back (restored) or left cold because the bytes did not decode.
    // Emitted once the group's pictures are as they stay.
    void restoreEnded(SourceCache::GroupKey key, bool restored);

public slots:
    void onPressureChanged(MemoryPressure::Level level);

private:
    static RestoreWrapper &restoreWrapper();
    void pump();
    // skipViewRestores: pass over the restores only the view asked for.
    QQueue<GroupKey>::const_iterator mostUrgentRestore(bool skipViewRestores = false) const;
    // Whether the view scrolled, zoomed or changed size since its last frame.
    bool viewMovedSinceFrame() const;
    // Starts a waiting restore at once when a job is free.
    void startQueuedRestore(const GroupKey &key);
    // Takes a key off the queue's bookkeeping and starts its job.
    void launchRestore(const GroupKey &key);
    // Asks the view for a frame for restored pictures, unless a restore
    // more urgent than urgency still runs (its completion asks for both).
    void repaintUnlessMoreUrgentRuns(double urgency);
    bool startVerify(const GroupKey &key);
    bool startRehydrate(const GroupKey &key);
    void finishVerify(const GroupKey &key, const QImage &copy, bool matches);
    void finishRehydrate(const GroupKey &key, const QImage &image, const std::vector<QImage> &levels);

    QGraphicsView *m_canvas;
    QTimer m_sweepTimer;
    std::function<bool()> m_busy;
    QQueue<GroupKey> m_rehydrateQueue;
    QHash<GroupKey, double> m_restoreUrgency; // of the queued restores
    QSet<GroupKey> m_viewRestores;            // queued ones only the view wants
    QHash<GroupKey, double> m_runningUrgency; // of the running restores, as the last frame saw them
    bool m_repaintOwed = false;               // restored pictures wait for a frame
    QTimer m_repaintTimer;
    QSet<GroupKey> m_frameRequests; // asked for in the open view frame
    bool m_inViewFrame = false;
    // Where the view looked in its last frame.
    QTransform m_frameView;
    QSize m_frameViewport;
    bool m_frameViewKnown = false;
    QQueue<GroupKey> m_verifyQueue;
    QSet<GroupKey> m_pendingRehydrate;
    QSet<GroupKey> m_pendingVerify;
    QSet<GroupKey> m_mismatched;
    QHash<GroupKey, qint64> m_failedAt;
    QHash<GroupKey, int> m_warmPins;
    int m_running = 0;
    qint64 m_lastRestoreMs = 0; // when the last background restore started
    bool m_active = false;
    MemoryPressure::Level m_pressure = MemoryPressure::Normal;
};
