#include "edit/restorewait.h"

#include "items/movableimageitem.h"

#include <algorithm>

RestoreWait::RestoreWait(QObject *parent)
    : QObject(parent)
{}

std::vector<MovableImageItem *> RestoreWait::coldAmong(const std::vector<MovableImageItem *> &items)
{
    std::vector<MovableImageItem *> cold;
    for (MovableImageItem *item : items) {
        if (item && item->hasPixelTiers() && item->tiers().cold
            && std::find(cold.cbegin(), cold.cend(), item) == cold.cend())
            cold.push_back(item);
    }
    return cold;
}

void RestoreWait::prefetch(const std::vector<MovableImageItem *> &items)
{
    for (MovableImageItem *item : coldAmong(items)) {
        if (SourceCache *cache = SourceCache::forItem(item))
            cache->restoreForEdit(item);
    }
}

bool RestoreWait::start(const std::vector<MovableImageItem *> &items)
{
    cancel();
    const std::vector<MovableImageItem *> cold = coldAmong(items);
    if (cold.empty())
        return false;
    m_active = true;
    m_asksLeft = kMaxAsksAgain;
    for (MovableImageItem *item : cold) {
        m_items.push_back({item, item->itemSerial(), item->pixelGeneration});
        SourceCache *cache = SourceCache::forItem(item);
        if (!cache)
            continue; // judged below: nothing will restore it
        cache->restoreForEdit(item);
        if (std::find(m_caches.cbegin(), m_caches.cend(), cache) == m_caches.cend()) {
            m_caches.emplace_back(cache);
            connect(cache, &SourceCache::restoreEnded, this, &RestoreWait::restoreEnded);
        }
    }
    // A picture nothing restores, or whose restore could not be asked for,
    // is told of from the event loop like every other outcome.
    judgeSoon();
    return true;
}

void RestoreWait::cancel()
{
    for (const QPointer<SourceCache> &cache : m_caches) {
        if (cache)
            disconnect(cache, nullptr, this, nullptr);
    }
    m_caches.clear();
    m_items.clear();
    m_failed.clear();
    m_gone = false;
    m_active = false;
}

void RestoreWait::forget(const QGraphicsItem *item)
{
    if (!m_active)
        return;
    const auto held = std::find_if(m_items.cbegin(), m_items.cend(), [item](const Held &entry) {
        return static_cast<const QGraphicsItem *>(entry.item) == item;
    });
    if (held == m_items.cend())
        return;
    // Never followed again.
    m_items.erase(held);
    m_gone = true;
    judgeSoon();
}

bool RestoreWait::ready() const
{
    if (!m_active || m_gone)
        return false;
    return std::all_of(m_items.cbegin(), m_items.cend(), [](const Held &held) {
        return held.item->itemSerial() == held.serial && held.item->pixelGeneration == held.generation
               && !held.item->tiers().cold;
    });
}

void RestoreWait::restoreEnded(const SourceCache::GroupKey &key, bool restored)
{
    if (!m_active)
        return;
    if (!restored)
        m_failed.push_back(key);
    judgeSoon();
}

void RestoreWait::judgeSoon()
{
    if (m_judging)
        return;
    m_judging = true;
    // The cache tells of a restore from inside its own bookkeeping: the
    // edit that follows runs once that is done.
    QMetaObject::invokeMethod(this, &RestoreWait::judge, Qt::QueuedConnection);
}

void RestoreWait::judge()
{
    m_judging = false;
    if (!m_active)
        return;
    if (m_gone) {
        finish(Gone);
        return;
    }
    bool cold = false;
    for (const Held &held : m_items) {
        MovableImageItem *item = held.item;
        if (item->itemSerial() != held.serial) {
            finish(Gone);
            return;
        }
        if (item->pixelGeneration != held.generation) {
            finish(Changed);
            return;
        }
        if (!item->tiers().cold)
            continue;
        const SourceCache::GroupKey key = SourceCache::keyOf(item);
        if (std::find(m_failed.cbegin(), m_failed.cend(), key) != m_failed.cend()) {
            finish(Failed);
            return;
        }
        // Still cold with no restore on its way (none could be asked for,
        // or the picture was dropped again after one): ask again, a few
        // times at most, as a restore that lands without filling the
        // picture would fail the same way every time.
        SourceCache *cache = SourceCache::forItem(item);
        if (cache && !cache->isPending(item) && m_asksLeft > 0) {
            --m_asksLeft;
            cache->restoreForEdit(item);
        }
        if (!cache || !cache->isPending(item)) {
            finish(Failed);
            return;
        }
        if (std::find(m_caches.cbegin(), m_caches.cend(), cache) == m_caches.cend()) {
            m_caches.emplace_back(cache);
            connect(cache, &SourceCache::restoreEnded, this, &RestoreWait::restoreEnded);
        }
        cold = true;
    }
    if (!cold)
        finish(Ready);
}

void RestoreWait::finish(Outcome outcome)
{
    cancel();
    emit finished(outcome);
}
