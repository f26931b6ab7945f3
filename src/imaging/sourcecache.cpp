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
#include <QSettings>
#include <QThread>

#include <malloc.h>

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
    const QImage full = decodeKeptBytes(item->cachedImageData, item->exifOrientation, item->cachedImageFormat);
    if (full.isNull()) {
        qCWarning(lcSourceCache, "sync rehydrate decode failed for %dx%d",
                  item->sourceSize.width(), item->sourceSize.height());
        return;
    }
    const std::vector<QImage> levels = MipChain::build(full);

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

SourceCache::SourceCache(QGraphicsView *canvas)
    : QObject(canvas)
    , m_canvas(canvas)
{
    m_sweepTimer.setInterval(5000);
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
            qCInfo(lcSourceCache, "retuned: resident floor %d px, cold after %.1f s (pressure %s)",
                   residentMaxDim(), coldAfterMs() / 1000.0, MemoryPressure::levelName(m_pressure));
        return;
    }
    m_active = active;
    if (active) {
        // Large pixel buffers get mappings of their own, so that freeing a
        // dropped picture really returns its memory to the system.
        static const bool mmapThresholdSet = [] {
            mallopt(M_MMAP_THRESHOLD, 1048576);
            return true;
        }();
        Q_UNUSED(mmapThresholdSet);
        m_sweepTimer.start();
        qCInfo(lcSourceCache, "enabled: resident floor %d px, cold after %.1f s (pressure %s)",
               residentMaxDim(), coldAfterMs() / 1000.0, MemoryPressure::levelName(m_pressure));
    } else {
        m_sweepTimer.stop();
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
               MemoryPressure::levelName(level), oldDim, g_residentMaxDim, oldCold / 1000.0,
               g_coldAfterMs / 1000.0);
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
    const int n = int(item->mipChain.size());
    if (n <= 0)
        return n - 1;
    QSize size = item->sourceSize;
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
    return {item->cachedImageData.constData(), item->exifOrientation};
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

bool SourceCache::eligible(const MovableImageItem *item, qint64 now) const
{
    if (item->isTextItem() || item->isDrawItem() || item->isAnnotationItem() || item->isTableItem()
        || item->isAnimated())
        return false;
    if (item->displayImage.isNull() || item->cold)
        return false;
    if (item->sourceSize.width() > 16384 || item->sourceSize.height() > 16384)
        return false;
    if (item->cachedImageData.isEmpty() || item->contentVersion != item->cachedDataVersion)
        return false;
    if (item->isSelected())
        return false;
    if (item->mipChain.empty() || item->mipChain.front().size() != item->sourceSize)
        return false;
    if (qMax(item->sourceSize.width(), item->sourceSize.height()) <= residentMaxDim())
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
        auto *item = dynamic_cast<MovableImageItem *>(candidate);
        if (item && !item->cachedImageData.isEmpty() && keyOf(item) == key)
            members.append(item);
    }
    return members;
}
