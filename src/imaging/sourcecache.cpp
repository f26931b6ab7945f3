#include "imaging/sourcecache.h"

#include "imaging/imagedecoder.h"
#include "imaging/mipchain.h"
#include "items/movableimageitem.h"
#include "items/stackingorder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QSettings>
#include <QThread>
#include <QThreadPool>

#include <malloc.h>

#include <algorithm>
#include <limits>
#include <utility>

namespace {
Q_LOGGING_CATEGORY(lcSourceCache, "tavolix.sourcecache", QtInfoMsg)

struct Tuning
{
    int residentMaxDim;
    int coldAfterSec;
};
// Per memory level 0..3; level 4 means off and borrows level 2 when the
// environment switches the cache on anyway.
constexpr Tuning kTuning[4] = {{512, 10}, {1024, 10}, {1024, 30}, {2048, 60}};

// At most this many decoding jobs of one cache run at once.
constexpr int kMaxJobs = 2;
// A group whose restore failed is not decoded again sooner than this.
constexpr qint64 kRetryAfterFailureMs = 10000;
// How long a restored picture waits to be shown with a more urgent one.
constexpr int kRepaintWaitMs = 250;
// An edit waiting for a picture's pixels comes before any picture the view
// would like sharper.
constexpr double kEditUrgency = std::numeric_limits<double>::max();

qint64 g_clockSkewMs = 0;

// Process-wide effective tuning, shared by every cache; GUI thread only.
int g_residentMaxDim = 512;
int g_coldAfterMs = 10000;
int g_sliderMaxDim = 512;
int g_sliderColdMs = 10000;
bool g_maxDimPinned = false;
bool g_coldPinned = false;

bool envSet(const char *name)
{
    return !qEnvironmentVariableIsEmpty(name);
}

// One level further down the chain: each side halves on its own; a side of
// 3 or less becomes 1.
QSize nextLevelSize(QSize s)
{
    auto side = [](int v) { return v <= 3 ? 1 : v / 2; };
    return {side(s.width()), side(s.height())};
}

// The bytes came from outside the program once: the decoder checks the size
// the header announces before it allocates for it.
QImage decodeKeptBytes(const QByteArray &bytes, bool applyOrientation, const QString &format)
{
    return ImageDecoder::decode(bytes, applyOrientation, format).image;
}

// Memory the process maps afresh costs a fault for every page on first
// touch, which on some systems takes several times as long as decoding into
// it. A restore therefore decodes into a spare image made ahead of time, in
// the background, with the size and format the decoder produced for the last
// restore; taking one starts making the next. Spares are plain images: the
// restored picture owns it from then on and frees it when it drops again.
class SpareImages
{
public:
    static SpareImages &instance()
    {
        // Never destroyed: a spare still being made at exit finishes into it.
        static SpareImages *const spares = new SpareImages;
        return *spares;
    }

    // A spare of the kind last asked for, or a null image. The decoder
    // ignores one that does not fit the picture.
    QImage take()
    {
        const QMutexLocker lock(&m_mutex);
        if (m_spares.empty())
            return QImage();
        QImage spare = std::move(m_spares.back());
        m_spares.pop_back();
        return spare;
    }

    // Keeps spares of this size and format from now on (spares of another
    // kind go) and makes the missing ones in the background.
    void refill(QSize size, QImage::Format format)
    {
        if (size.isEmpty() || format == QImage::Format_Invalid)
            return;
        const qint64 bytes = qint64(size.width()) * size.height() * QImage::toPixelFormat(format).bitsPerPixel() / 8;
        const int wanted = bytes > 0 ? int(std::min<qint64>(kMaxSpares, kMaxSpareBytes / bytes)) : 0;
        int missing = 0;
        quint64 generation = 0;
        {
            const QMutexLocker lock(&m_mutex);
            if (size != m_size || format != m_format) {
                m_spares.clear();
                m_size = size;
                m_format = format;
                ++m_generation;
                m_making = 0;
            }
            missing = wanted - int(m_spares.size()) - m_making;
            m_making += std::max(missing, 0);
            generation = m_generation;
        }
        // Each task belongs to the kind it was started for: one that finishes
        // after the kind changed neither adds its spare nor counts against
        // the new kind's.
        for (int i = 0; i < missing; ++i) {
            QThreadPool::globalInstance()->start([this, size, format, generation] {
                QImage spare(size, format);
                if (!spare.isNull())
                    spare.fill(0); // the first touch, here rather than in a restore
                const QMutexLocker lock(&m_mutex);
                if (generation != m_generation)
                    return;
                --m_making;
                if (!spare.isNull())
                    m_spares.push_back(std::move(spare));
            });
        }
    }

    // Gives the spares' memory back; the next restore makes new ones.
    void release()
    {
        const QMutexLocker lock(&m_mutex);
        m_spares.clear();
        m_size = QSize();
        m_format = QImage::Format_Invalid;
        ++m_generation;
        m_making = 0;
    }

private:
    static constexpr int kMaxSpares = 4;
    static constexpr qint64 kMaxSpareBytes = 48LL * 1024 * 1024;

    QMutex m_mutex;
    std::vector<QImage> m_spares;
    QSize m_size;
    QImage::Format m_format = QImage::Format_Invalid;
    quint64 m_generation = 0;
    int m_making = 0;
};

// Hands a job's result to the GUI thread; the application object is the
// context, so the call runs there even after the cache is gone.
template<typename F>
void postToGuiThread(F &&completion)
{
    if (QCoreApplication *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::forward<F>(completion), Qt::QueuedConnection);
}
} // namespace

SourceCache::RestoreWrapper &SourceCache::restoreWrapper()
{
    static RestoreWrapper wrapper;
    return wrapper;
}

void SourceCache::setRestoreWrapperForTesting(RestoreWrapper wrapper)
{
    restoreWrapper() = std::move(wrapper);
}

qint64 SourceCache::nowMs()
{
    static const QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed() + 1 + g_clockSkewMs;
}

void SourceCache::advanceClockForTesting(qint64 ms)
{
    g_clockSkewMs += ms;
}

void SourceCache::rehydrateSync(MovableImageItem *item)
{
    if (!item || !item->tiers().cold)
        return;
    if (QCoreApplication::instance() && QThread::currentThread() != QCoreApplication::instance()->thread())
        qCWarning(lcSourceCache, "sync rehydrate off the GUI thread - caller must read pixels on the GUI thread");

    QElapsedTimer timer;
    timer.start();
    const QImage full =
        decodeKeptBytes(item->tiers().cachedImageData, item->tiers().exifOrientation, item->tiers().cachedImageFormat);
    if (full.isNull()) {
        qCWarning(lcSourceCache, "sync rehydrate decode failed for %dx%d", item->tiers().sourceSize.width(),
                  item->tiers().sourceSize.height());
        return;
    }
    const std::vector<QImage> levels = MipChain::build(full);

    // One decode serves every picture of the scene sharing these bytes.
    QList<MovableImageItem *> members;
    const GroupKey key = keyOf(item);
    if (const SourceCache *cache = forItem(item)) {
        members = cache->groupItems(key);
    } else if (QGraphicsScene *scene = item->scene()) {
        const QList<QGraphicsItem *> all = scene->items();
        for (QGraphicsItem *candidate : all) {
            auto *other = qgraphicsitem_cast<MovableImageItem *>(candidate);
            if (other && !other->tiers().cachedImageData.isEmpty() && keyOf(other) == key)
                members.append(other);
        }
    }
    if (!members.contains(item))
        members.append(item);
    const qint64 now = nowMs();
    for (MovableImageItem *member : std::as_const(members)) {
        if (!member->tiers().cold)
            continue;
        member->installRehydrated(full, levels);
        if (!member->tiers().cold)
            member->lastUseMs = now;
    }
    qCInfo(lcSourceCache, "sync rehydrate %dx%d took %lld ms", full.width(), full.height(), timer.elapsed());
}

SourceCache::SourceCache(QGraphicsView *canvas)
    : QObject(canvas)
    , m_canvas(canvas)
{
    m_sweepTimer.setInterval(5000);
    connect(&m_sweepTimer, &QTimer::timeout, this, &SourceCache::sweep);
    // A restored picture waits at most this long for a more urgent one.
    m_repaintTimer.setSingleShot(true);
    m_repaintTimer.setInterval(kRepaintWaitMs);
    connect(&m_repaintTimer, &QTimer::timeout, this, [this] {
        if (m_repaintOwed) {
            m_repaintOwed = false;
            emit detailChanged();
        }
    });
    MemoryPressure *monitor = MemoryPressure::instance();
    connect(monitor, &MemoryPressure::levelChanged, this, &SourceCache::onPressureChanged);
    m_pressure = monitor->level();
    reloadSettings();
}

int SourceCache::memoryLevel()
{
    QSettings settings;
    if (settings.contains(QStringLiteral("memory/level")))
        return qBound(0, settings.value(QStringLiteral("memory/level")).toInt(), 4);
    if (settings.contains(QStringLiteral("memory/sourceCache"))
        && !settings.value(QStringLiteral("memory/sourceCache")).toBool())
        return 4;
    return 0;
}

bool SourceCache::enabled()
{
    if (envSet("TAVOLIX_SOURCE_CACHE"))
        return qgetenv("TAVOLIX_SOURCE_CACHE") != "0";
    return memoryLevel() <= 3;
}

void SourceCache::loadTuning()
{
    const int level = memoryLevel();
    const Tuning row = kTuning[level <= 3 ? level : 2];

    bool ok = false;
    const int dim = qEnvironmentVariableIntValue("TAVOLIX_RESIDENT_MAX_DIM", &ok);
    g_sliderMaxDim = ok ? qMax(dim, 128) : row.residentMaxDim;

    const int coldSec = qEnvironmentVariableIntValue("TAVOLIX_COLD_AFTER_SEC", &ok);
    g_sliderColdMs = (ok ? (coldSec > 0 ? coldSec : 1) : row.coldAfterSec) * 1000;

    // A variable that is present pins its value even when it does not parse.
    g_maxDimPinned = envSet("TAVOLIX_RESIDENT_MAX_DIM");
    g_coldPinned = envSet("TAVOLIX_COLD_AFTER_SEC");
}

int SourceCache::residentMaxDim()
{
    return g_residentMaxDim;
}

int SourceCache::coldAfterMs()
{
    return g_coldAfterMs;
}

void SourceCache::applyEffectiveTuning(bool active)
{
    int dim = g_sliderMaxDim;
    int cold = g_sliderColdMs;
    if (active) {
        if (m_pressure == MemoryPressure::Low) {
            dim = qMin(dim, 1024);
            cold = qMin(cold, 5000);
        } else if (m_pressure == MemoryPressure::Critical) {
            dim = qMin(dim, 512);
            cold = qMin(cold, 2000);
        }
    }
    g_residentMaxDim = g_maxDimPinned ? g_sliderMaxDim : dim;
    g_coldAfterMs = g_coldPinned ? g_sliderColdMs : cold;
}

void SourceCache::reloadSettings()
{
    loadTuning();
    const bool active = enabled();
    applyEffectiveTuning(active);
    setActive(active);
}

void SourceCache::setActive(bool active)
{
    if (active == m_active) {
        if (m_active)
            qCInfo(lcSourceCache, "retuned: resident floor %d px, cold after %.1f s (pressure %s)", residentMaxDim(),
                   coldAfterMs() / 1000.0, MemoryPressure::levelName(m_pressure));
        return;
    }
    m_active = active;
    if (active) {
        // Large pixel buffers get mappings of their own, so that freeing a
        // dropped picture really returns its memory to the system. Setting
        // that threshold also freezes the heap's trim threshold at its small
        // default, which would hand every freed top of a thread's heap back
        // and fault it in again on the next decode (on some machines a page
        // fault costs more than copying the page); the heaps keep a working
        // margin instead, and a sweep that drops pictures still trims them.
        // A thread's new heap is also made usable whole: grown only as far
        // as each allocation needs, it took one mprotect() per picture kept,
        // and each such call waits for every thread making memory present
        // and holds them all up, which left cores idle through a big open.
        static const bool mmapThresholdSet = [] {
            mallopt(M_MMAP_THRESHOLD, 1048576);
            mallopt(M_TRIM_THRESHOLD, 64 * 1048576);
            mallopt(M_TOP_PAD, 64 * 1048576);
            return true;
        }();
        Q_UNUSED(mmapThresholdSet);
        m_sweepTimer.start();
        qCInfo(lcSourceCache, "enabled: resident floor %d px, cold after %.1f s (pressure %s)", residentMaxDim(),
               coldAfterMs() / 1000.0, MemoryPressure::levelName(m_pressure));
    } else {
        m_sweepTimer.stop();
        // Verifications already running still complete; nothing new starts.
        m_verifyQueue.clear();
        m_pendingVerify.clear();
        int restoring = 0;
        if (QGraphicsScene *scene = m_canvas ? m_canvas->scene() : nullptr) {
            const QList<QGraphicsItem *> all = itemsInStackingOrder(scene, Qt::DescendingOrder);
            for (QGraphicsItem *candidate : all) {
                auto *item = qgraphicsitem_cast<MovableImageItem *>(candidate);
                if (item && item->tiers().cold) {
                    requestRehydrate(item);
                    ++restoring;
                }
            }
        }
        qCInfo(lcSourceCache, "disabled: restoring %d image(s)", restoring);
    }
}

void SourceCache::onPressureChanged(MemoryPressure::Level level)
{
    if (level == m_pressure)
        return;
    m_pressure = level;
    const int oldDim = g_residentMaxDim;
    const int oldCold = g_coldAfterMs;
    applyEffectiveTuning(m_active);
    if (oldDim != g_residentMaxDim || oldCold != g_coldAfterMs)
        qCInfo(lcSourceCache, "memory pressure %s: resident floor %d -> %d px, cold after %.1f -> %.1f s",
               MemoryPressure::levelName(level), oldDim, g_residentMaxDim, oldCold / 1000.0, g_coldAfterMs / 1000.0);
    if (level != MemoryPressure::Normal)
        SpareImages::instance().release();
    if (level != MemoryPressure::Normal && m_active)
        sweep();
}

int SourceCache::bornColdMaxDim() const
{
    static const bool reducedDecoding = qgetenv("TAVOLIX_BORN_COLD") != "0";
    if (!m_active || !reducedDecoding)
        return 0;
    return residentMaxDim();
}

int SourceCache::floorLevelFor(const MovableImageItem *item)
{
    const int n = int(item->tiers().mipChain.size());
    if (n <= 0)
        return n - 1;
    QSize size = item->tiers().sourceSize;
    for (int level = 0; level < n - 1; ++level) {
        if (qMax(size.width(), size.height()) <= residentMaxDim())
            return level;
        size = nextLevelSize(size);
    }
    return n - 1;
}

int SourceCache::floorLevelForSize(QSize size, int maxDim)
{
    return MipChain::floorLevelFor(size, maxDim);
}

SourceCache::GroupKey SourceCache::keyOf(const MovableImageItem *item)
{
    // constData() of an empty array points at the shared empty data.
    return {item->tiers().cachedImageData.constData(), item->tiers().exifOrientation};
}

SourceCache *SourceCache::forItem(const MovableImageItem *item)
{
    if (!item || !item->scene())
        return nullptr;
    const QList<QGraphicsView *> views = item->scene()->views();
    for (QGraphicsView *view : views) {
        if (auto *cache = view->findChild<SourceCache *>(QString(), Qt::FindDirectChildrenOnly))
            return cache;
    }
    return nullptr;
}

SourceCache::WarmPin::WarmPin(SourceCache *owner, const MovableImageItem *item)
{
    if (!owner || !item || item->tiers().cachedImageData.isEmpty())
        return;
    cache = owner;
    key = keyOf(item);
    ++owner->m_warmPins[key];
}

SourceCache::WarmPin::WarmPin(WarmPin &&other) noexcept
    : cache(std::exchange(other.cache, nullptr))
    , key(other.key)
{
}

SourceCache::WarmPin &SourceCache::WarmPin::operator=(WarmPin &&other) noexcept
{
    if (this != &other) {
        release();
        cache = std::exchange(other.cache, nullptr);
        key = other.key;
    }
    return *this;
}

void SourceCache::WarmPin::release()
{
    SourceCache *owner = std::exchange(cache, nullptr);
    if (!owner)
        return;
    const auto pins = owner->m_warmPins.find(key);
    if (pins != owner->m_warmPins.end() && --*pins <= 0)
        owner->m_warmPins.erase(pins);
}

bool SourceCache::isKeptWarm(const MovableImageItem *item) const
{
    return item && !item->tiers().cachedImageData.isEmpty() && m_warmPins.contains(keyOf(item));
}

bool SourceCache::eligible(const MovableImageItem *item, qint64 now) const
{
    const PixelTiers &tiers = item->tiers();
    if (!item->isStillPicture())
        return false;
    if (tiers.displayImage.isNull() || tiers.cold)
        return false;
    if (tiers.sourceSize.width() > 16384 || tiers.sourceSize.height() > 16384)
        return false;
    if (tiers.cachedImageData.isEmpty() || item->contentVersion != tiers.cachedDataVersion)
        return false;
    if (item->isSelected())
        return false;
    if (tiers.mipChain.empty() || tiers.mipChain.front().size() != tiers.sourceSize)
        return false;
    if (qMax(tiers.sourceSize.width(), tiers.sourceSize.height()) <= residentMaxDim())
        return false;
    return item->lastUseMs != 0 && now - item->lastUseMs >= coldAfterMs();
}

QList<MovableImageItem *> SourceCache::groupItems(const GroupKey &key) const
{
    QList<MovableImageItem *> members;
    QGraphicsScene *scene = m_canvas ? m_canvas->scene() : nullptr;
    if (!scene)
        return members;
    const QList<QGraphicsItem *> all = itemsInStackingOrder(scene, Qt::DescendingOrder);
    for (QGraphicsItem *candidate : all) {
        auto *item = qgraphicsitem_cast<MovableImageItem *>(candidate);
        if (item && !item->tiers().cachedImageData.isEmpty() && keyOf(item) == key)
            members.append(item);
    }
    return members;
}

void SourceCache::sweep()
{
    if (!m_active || (m_busy && m_busy()))
        return;
    const qint64 now = nowMs();
    QGraphicsScene *scene = m_canvas ? m_canvas->scene() : nullptr;
    if (!scene)
        return;

    // Group the kept-bytes pictures, topmost first within each group.
    QHash<GroupKey, QList<MovableImageItem *>> groups;
    QList<GroupKey> order;
    const QList<QGraphicsItem *> all = itemsInStackingOrder(scene, Qt::DescendingOrder);
    int arrived = 0;
    for (QGraphicsItem *candidate : all) {
        auto *item = qgraphicsitem_cast<MovableImageItem *>(candidate);
        if (!item || item->tiers().cachedImageData.isEmpty() || !item->isStillPicture())
            continue;
        // The idle time of a picture never drawn large starts now.
        if (item->lastUseMs == 0) {
            item->lastUseMs = now;
            ++arrived;
        }
        const GroupKey key = keyOf(item);
        auto it = groups.find(key);
        if (it == groups.end()) {
            it = groups.insert(key, {});
            order.append(key);
        }
        it->append(item);
    }

    // Spares wait for restores; with none asked for in a while they go.
    if (now - m_lastRestoreMs >= coldAfterMs())
        SpareImages::instance().release();

    // Existing cold pictures are never trimmed below the 512-px level, even
    // when the environment sets a lower floor for new drops.
    const int trimFloorPx = std::max(512, residentMaxDim());
    int dropped = 0;
    int trimmed = 0;
    int tails = 0;
    for (const GroupKey &key : std::as_const(order)) {
        if (m_mismatched.contains(key) || m_pendingRehydrate.contains(key) || m_warmPins.contains(key))
            continue;
        const QList<MovableImageItem *> &members = groups[key];
        bool anyWarm = false;
        bool allEligible = true;
        bool allVerified = true;
        for (MovableImageItem *member : members) {
            if (member->tiers().cold)
                continue;
            anyWarm = true;
            allEligible = allEligible && eligible(member, now);
            allVerified = allVerified && member->tiers().sourceVerified && !member->tiers().cachedImageData.isEmpty()
                          && member->contentVersion == member->tiers().cachedDataVersion;
        }

        if (!anyWarm) {
            // One member in use keeps the whole group at its level.
            const int floor = floorLevelForSize(members.front()->tiers().sourceSize, trimFloorPx);
            bool needed = false;
            bool skip = false;
            for (const MovableImageItem *member : members) {
                if (member->isSelected() || member->lastUseMs == 0 || now - member->lastUseMs < coldAfterMs()) {
                    skip = true;
                    break;
                }
                needed = needed || floor > member->tiers().coldLevels;
            }
            if (!skip && needed) {
                for (MovableImageItem *member : members) {
                    if (member->trimColdLevels(floor))
                        ++trimmed;
                }
            }
            // A tail made again for a reader (the view drops it as soon as
            // the atlas holds the picture) goes once the picture rests.
            if (!skip) {
                for (MovableImageItem *member : members) {
                    if (member->dropTail())
                        ++tails;
                }
            }
            continue;
        }
        if (!allEligible)
            continue;
        if (allVerified) {
            const int floor = floorLevelFor(members.front());
            for (MovableImageItem *member : members) {
                if (!member->tiers().cold && member->dropToCold(floor))
                    ++dropped;
            }
        } else if (!m_pendingVerify.contains(key)) {
            m_pendingVerify.insert(key);
            m_verifyQueue.enqueue(key);
        }
    }

    if (trimmed > 0)
        qCInfo(lcSourceCache, "trimmed %d cold item(s) to a %d px floor", trimmed, trimFloorPx);
    if (dropped > 0)
        qCInfo(lcSourceCache, "dropped %d item(s) to cold", dropped);
    // Pictures arrived since the last sweep: the load or paste that brought
    // them has freed its decoding buffers, which stay in the threads' heaps
    // (each keeps a working margin, see setActive) until handed back here.
    if (trimmed > 0 || dropped > 0 || tails > 0 || arrived > 0)
        malloc_trim(0);
    if (trimmed > 0 || dropped > 0)
        emit detailChanged();
    pump();
}

void SourceCache::requestRehydrate(MovableImageItem *item, double urgency, bool startAtOnce)
{
    if (!item || !item->tiers().cold || item->tiers().cachedImageData.isEmpty())
        return;
    const GroupKey key = keyOf(item);
    const auto queued = m_restoreUrgency.find(key);
    if (m_inViewFrame) {
        // Members of one group and repeated asks in one frame: the most
        // urgent one counts.
        if (m_frameRequests.contains(key)) {
            if (queued != m_restoreUrgency.end())
                *queued = std::max(*queued, urgency);
            const auto running = m_runningUrgency.find(key);
            if (running != m_runningUrgency.end())
                *running = std::max(*running, urgency);
            return;
        }
        m_frameRequests.insert(key);
    }
    if (m_pendingRehydrate.contains(key)) {
        if (queued != m_restoreUrgency.end())
            *queued = m_inViewFrame ? urgency : std::max(*queued, urgency);
        const auto running = m_runningUrgency.find(key);
        if (m_inViewFrame && running != m_runningUrgency.end())
            *running = urgency;
        // Asked for outside the view: wanted whether it is seen or not.
        if (!m_inViewFrame)
            m_viewRestores.remove(key);
        if (startAtOnce && queued != m_restoreUrgency.end())
            startQueuedRestore(key);
        return;
    }
    const auto failed = m_failedAt.constFind(key);
    if (failed != m_failedAt.cend() && nowMs() - *failed < kRetryAfterFailureMs)
        return;
    m_pendingRehydrate.insert(key);
    m_rehydrateQueue.enqueue(key);
    m_restoreUrgency.insert(key, urgency);
    if (m_inViewFrame) {
        m_viewRestores.insert(key);
        if (startAtOnce)
            startQueuedRestore(key);
    } else {
        pump();
    }
}

bool SourceCache::restoreForEdit(MovableImageItem *item)
{
    if (!item || !item->tiers().cold || item->tiers().cachedImageData.isEmpty())
        return false;
    // A failure a moment ago holds back the view's asks, not the user's.
    m_failedAt.remove(keyOf(item));
    // The most urgent restore of all: it starts first when a job is free.
    requestRehydrate(item, kEditUrgency, true);
    return m_pendingRehydrate.contains(keyOf(item));
}

void SourceCache::startQueuedRestore(const GroupKey &key)
{
    if (m_running >= kMaxJobs)
        return;
    const qsizetype at = m_rehydrateQueue.indexOf(key);
    if (at < 0)
        return;
    m_rehydrateQueue.removeAt(at);
    launchRestore(key);
}

void SourceCache::launchRestore(const GroupKey &key)
{
    const double urgency = m_restoreUrgency.take(key);
    m_viewRestores.remove(key);
    if (startRehydrate(key))
        m_runningUrgency.insert(key, urgency);
}

void SourceCache::repaintUnlessMoreUrgentRuns(double urgency)
{
    if (!m_repaintOwed)
        return;
    for (const double running : std::as_const(m_runningUrgency)) {
        if (running > urgency) {
            if (!m_repaintTimer.isActive())
                m_repaintTimer.start();
            return;
        }
    }
    m_repaintOwed = false;
    m_repaintTimer.stop();
    emit detailChanged();
}

void SourceCache::beginViewRequests()
{
    m_inViewFrame = true;
    m_frameRequests.clear();
}

void SourceCache::endViewRequests()
{
    m_inViewFrame = false;
    for (auto it = m_rehydrateQueue.begin(); it != m_rehydrateQueue.end();) {
        if (m_viewRestores.contains(*it) && !m_frameRequests.contains(*it)) {
            m_pendingRehydrate.remove(*it);
            m_restoreUrgency.remove(*it);
            m_viewRestores.remove(*it);
            it = m_rehydrateQueue.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = m_runningUrgency.begin(); it != m_runningUrgency.end(); ++it) {
        if (!m_frameRequests.contains(it.key()))
            *it = 0.0;
    }
    m_frameRequests.clear();
    if (m_canvas) {
        m_frameView = m_canvas->viewportTransform();
        m_frameViewport = m_canvas->viewport()->size();
        m_frameViewKnown = true;
    }
    pump();
}

bool SourceCache::viewMovedSinceFrame() const
{
    return m_frameViewKnown && m_canvas
           && (m_canvas->viewportTransform() != m_frameView || m_canvas->viewport()->size() != m_frameViewport);
}

bool SourceCache::isPending(const MovableImageItem *item) const
{
    return item && !item->tiers().cachedImageData.isEmpty() && m_pendingRehydrate.contains(keyOf(item));
}

void SourceCache::pump()
{
    // A place freed between frames of a view that has just moved goes to
    // what the next frame asks for, not to a restore of what the view
    // showed before: a running job cannot be taken back.
    const bool viewStale = !m_inViewFrame && !m_viewRestores.isEmpty() && viewMovedSinceFrame();
    // Restores first: someone is waiting to see the detail.
    while (m_running < kMaxJobs) {
        if (!m_rehydrateQueue.isEmpty()) {
            const auto best = mostUrgentRestore(viewStale);
            if (best == m_rehydrateQueue.cend())
                break;
            const GroupKey key = *best;
            m_rehydrateQueue.erase(best);
            launchRestore(key);
        } else if (!m_verifyQueue.isEmpty())
            startVerify(m_verifyQueue.dequeue());
        else
            break;
    }
}

QQueue<SourceCache::GroupKey>::const_iterator SourceCache::mostUrgentRestore(bool skipViewRestores) const
{
    // The first of the most urgent: equal ones start in the order asked.
    auto best = m_rehydrateQueue.cend();
    for (auto it = m_rehydrateQueue.cbegin(); it != m_rehydrateQueue.cend(); ++it) {
        if (skipViewRestores && m_viewRestores.contains(*it))
            continue;
        if (best == m_rehydrateQueue.cend() || m_restoreUrgency.value(*it) > m_restoreUrgency.value(*best))
            best = it;
    }
    return best;
}

SourceCache::GroupKey SourceCache::nextRestore() const
{
    return m_rehydrateQueue.isEmpty() ? GroupKey() : *mostUrgentRestore();
}

bool SourceCache::startVerify(const GroupKey &key)
{
    const QList<MovableImageItem *> members = groupItems(key);
    const auto warm = std::find_if(members.cbegin(), members.cend(),
                                   [](const MovableImageItem *member) { return !member->tiers().cold; });
    if (warm == members.cend()) {
        m_pendingVerify.remove(key);
        return false;
    }
    ++m_running;
    const QPointer<SourceCache> guard(this);
    const QByteArray bytes = (*warm)->tiers().cachedImageData;
    const QString format = (*warm)->tiers().cachedImageFormat;
    const QImage copy = (*warm)->tiers().displayImage;
    QThreadPool::globalInstance()->start([guard, key, bytes, format, copy] {
        bool matches = false;
        try {
            const QImage decoded = decodeKeptBytes(bytes, key.second, format);
            matches = !decoded.isNull() && decoded == copy;
        } catch (...) {
            matches = false;
        }
        postToGuiThread([guard, key, bytes, copy, matches] {
            if (guard)
                guard->finishVerify(key, copy, matches);
        });
    });
    return true;
}

void SourceCache::finishVerify(const GroupKey &key, const QImage &copy, bool matches)
{
    --m_running;
    m_pendingVerify.remove(key);
    if (matches) {
        // Only members still holding the very pixels that were compared.
        const QList<MovableImageItem *> members = groupItems(key);
        for (MovableImageItem *member : members) {
            if (member->tiers().displayImage.constBits() == copy.constBits()
                && !member->tiers().cachedImageData.isEmpty()
                && member->contentVersion == member->tiers().cachedDataVersion)
                member->mutableTiers().sourceVerified = true;
        }
    } else {
        m_mismatched.insert(key);
        qCWarning(lcSourceCache, "%dx%d: stored bytes do not reproduce the pixels - kept in memory", copy.width(),
                  copy.height());
    }
    pump();
}

bool SourceCache::startRehydrate(const GroupKey &key)
{
    const QList<MovableImageItem *> members = groupItems(key);
    if (members.isEmpty()) {
        m_pendingRehydrate.remove(key);
        return false;
    }
    ++m_running;
    const QPointer<SourceCache> guard(this);
    const QByteArray bytes = members.front()->tiers().cachedImageData;
    const QString format = members.front()->tiers().cachedImageFormat;
    // Only the levels the members dropped are made again; the coarser ones
    // are still theirs.
    int dropped = 1;
    for (const MovableImageItem *member : members) {
        if (member->tiers().cold)
            dropped = std::max(dropped, member->tiers().coldLevels);
    }
    m_lastRestoreMs = nowMs();
    const RestoreWrapper wrapper = restoreWrapper();
    QThreadPool::globalInstance()->start([guard, key, bytes, format, dropped, wrapper] {
        if (wrapper)
            wrapper();
        QImage image;
        std::vector<QImage> levels;
        try {
            SpareImages &spares = SpareImages::instance();
            QImage spare = spares.take();
            const uchar *spareBits = spare.constBits();
            DecodedImage decoded = ImageDecoder::decode(bytes, key.second, format, std::move(spare));
            image = std::move(decoded.image);
            // A spare the decoder could not use says nothing about the next
            // picture; one it used, or none at all, asks for the next.
            if (!image.isNull() && (!spareBits || image.constBits() == spareBits)) {
                spares.refill(image.size(), decoded.decodedFormat);
            }
            if (!image.isNull())
                levels = MipChain::build(image, dropped);
        } catch (...) {
            image = QImage();
            levels.clear();
        }
        postToGuiThread([guard, key, bytes, image, levels = std::move(levels)] {
            if (!guard)
                return;
            --guard->m_running;
            guard->finishRehydrate(key, image, levels);
            guard->pump();
        });
    });
    return true;
}

void SourceCache::finishRehydrate(const GroupKey &key, const QImage &image, const std::vector<QImage> &levels)
{
    m_pendingRehydrate.remove(key);
    const double urgency = m_runningUrgency.take(key);
    if (image.isNull()) {
        m_failedAt.insert(key, nowMs());
        qCWarning(lcSourceCache, "rehydrate decode failed - item stays at its resident level");
        repaintUnlessMoreUrgentRuns(urgency);
        emit restoreEnded(key, false);
        return;
    }
    m_failedAt.remove(key);
    const qint64 now = nowMs();
    int restored = 0;
    const QList<MovableImageItem *> members = groupItems(key);
    for (MovableImageItem *member : members) {
        // A member that dropped more levels than were made (none should,
        // while the restore is pending) is left for a later request.
        const int coldLevels = member->tiers().coldLevels;
        if (!member->tiers().cold || coldLevels <= 0 || size_t(coldLevels) > levels.size()
            || levels[size_t(coldLevels - 1)].isNull())
            continue;
        member->installRehydrated(image, levels);
        if (member->tiers().cold)
            continue;
        member->lastUseMs = now;
        ++restored;
    }
    // A frame takes long on a software renderer: a picture restored while
    // the one the user looks at is still decoding shows with it in one
    // frame, rather than in a frame of its own that the other must wait for.
    if (restored > 0)
        m_repaintOwed = true;
    repaintUnlessMoreUrgentRuns(urgency);
    emit restoreEnded(key, true);
}
