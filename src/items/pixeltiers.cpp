#include "items/pixeltiers.h"

#include "imaging/mipchain.h"
#include "items/cropperf.h"

#include <QElapsedTimer>

#include <algorithm>

StandInLevels::StandInLevels(QImage level)
{
    if (!level.isNull())
        levels.push_back(std::move(level));
}

StandInLevels::StandInLevels(std::vector<QImage> chain)
    : levels(std::move(chain))
{
    // Only a run of present levels from the first stands in.
    const auto firstNull = std::find_if(levels.begin(), levels.end(), [](const QImage &l) { return l.isNull(); });
    levels.erase(firstNull, levels.end());
}

const QImage &StandInLevels::front() const
{
    static const QImage none;
    return levels.empty() ? none : levels.front();
}

qint64 StandInLevels::sizeInBytes() const
{
    qint64 total = 0;
    for (const QImage &level : levels)
        total += level.sizeInBytes();
    return total;
}

bool PixelTiers::levelsMadeElsewhere(QSize size)
{
    return qint64(size.width()) * size.height() > levelsAtOnceMaxPixels
           || std::max(size.width(), size.height()) > MipChain::maxTextureSide;
}

const PixelTiers &PixelTiers::none()
{
    // The size a pixel-less item always reported: that of a null image.
    static const PixelTiers empty = [] {
        PixelTiers tiers;
        tiers.sourceSize = QImage().size();
        return tiers;
    }();
    return empty;
}

bool PixelTiers::makesLevelsHere() const
{
    return mipChain.empty() && (!levelsBuilding || !levelsMadeElsewhere(sourceSize));
}

void PixelTiers::buildMipChain()
{
    // Without pixels (a placeholder still waiting for them) there is nothing
    // to make, and nothing was made here.
    if (displayImage.isNull()) {
        offeredProxy = {};
        standInBelow.clear();
        mipChain.clear();
        return;
    }
    QElapsedTimer timer;
    timer.start();
    offeredProxy = {};
    standInBelow.clear();
    mipChain = MipChain::build(displayImage);
    // Made: a background build of them that comes later is not wanted.
    levelsBuilding = false;
    const qint64 ms = timer.elapsed();
    // Every build here is told (the short ones for debugging), so that a
    // picture whose levels should have come from elsewhere is seen.
    if (ms >= 20 && lcCropPerf().isInfoEnabled())
        qCInfo(lcCropPerf, "sync mip build %dx%d (%zu levels) took %lld ms on the GUI thread", sourceSize.width(),
               sourceSize.height(), mipChain.size(), ms);
    else if (ms < 20 && lcCropPerf().isDebugEnabled())
        qCDebug(lcCropPerf, "sync mip build %dx%d (%zu levels) took %lld ms on the GUI thread", sourceSize.width(),
                sourceSize.height(), mipChain.size(), ms);
}

void PixelTiers::installProxyMip()
{
    StandInLevels proxy;
    if (!offeredProxy.isNull() && offeredProxyKey == displayImage.cacheKey())
        proxy = std::move(offeredProxy);
    offeredProxy = {};
    if (displayImage.isNull())
        return;
    mipChain.clear();
    standInBelow.clear();
    if (proxy.isNull()) {
        // Reducing the whole of a picture this large here would take as long
        // as the frames its levels are made elsewhere to spare.
        if (qint64(sourceSize.width()) * sourceSize.height() > levelsAtOnceMaxPixels)
            return;
        proxy = StandInLevels(displayImage.scaled(proxySide, proxySide, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }
    for (QImage &level : proxy.levels) {
        if (level.format() != QImage::Format_RGBA8888)
            level.convertTo(QImage::Format_RGBA8888);
    }
    mipChain.push_back(std::move(proxy.levels.front()));
    standInBelow.assign(std::make_move_iterator(proxy.levels.begin() + 1), std::make_move_iterator(proxy.levels.end()));
}

void PixelTiers::offerProxy(const QImage &forPixels, StandInLevels proxy)
{
    offeredProxy = forPixels.isNull() ? StandInLevels() : std::move(proxy);
    offeredProxyKey = forPixels.cacheKey();
}

void PixelTiers::setMipChain(std::vector<QImage> &&chain)
{
    offeredProxy = {};
    standInBelow.clear();
    levelsBuilding = false;
    mipChain = std::move(chain);
    cold = false;
    coldLevels = 0;
}

bool PixelTiers::showsStandIn() const
{
    return !cold && mipChain.size() == 1 && !mipChain.front().isNull() && mipChain.front().size() != sourceSize;
}

bool PixelTiers::dropToCold(int levels)
{
    if (cold || levels <= 0 || mipChain.empty() || size_t(levels) >= mipChain.size())
        return false;
    for (int i = 0; i < levels; ++i)
        mipChain[size_t(i)] = QImage();
    displayImage = QImage();
    cold = true;
    coldLevels = levels;
    dropTail();
    return true;
}

bool PixelTiers::trimColdLevels(int levels)
{
    if (!cold || coldLevels >= levels || levels < 0 || size_t(levels) >= mipChain.size())
        return false;
    // The new floor may be in the dropped tail.
    if (mipChain[size_t(levels)].isNull())
        restoreTail();
    if (mipChain[size_t(levels)].isNull())
        return false;
    for (int i = coldLevels; i < levels; ++i)
        mipChain[size_t(i)] = QImage();
    coldLevels = levels;
    dropTail();
    return true;
}

void PixelTiers::installRehydrated(const QImage &full, const std::vector<QImage> &levels)
{
    if (!cold || full.size() != sourceSize || levels.size() != mipChain.size())
        return;
    // A picture with all its detail keeps its whole chain: the tools that
    // edit it read every level.
    restoreTail();
    displayImage = full;
    for (int i = 0; i < coldLevels; ++i)
        mipChain[size_t(i)] = levels[size_t(i)];
    cold = false;
    coldLevels = 0;
}

namespace {

// The index of the last level kept of a cold picture's chain, counting from
// its floor; -1 when the floor itself is missing.
int lastKeptLevel(const std::vector<QImage> &chain, int floor)
{
    if (floor < 0 || size_t(floor) >= chain.size() || chain[size_t(floor)].isNull())
        return -1;
    int last = floor;
    while (size_t(last + 1) < chain.size() && !chain[size_t(last + 1)].isNull())
        ++last;
    return last;
}

} // namespace

bool PixelTiers::dropTail()
{
    if (!cold || tailHeldUpToSide <= 0)
        return false;
    bool dropped = false;
    for (size_t i = size_t(coldLevels) + 1; i < mipChain.size(); ++i) {
        QImage &level = mipChain[i];
        if (level.isNull() || std::max(level.width(), level.height()) > tailHeldUpToSide)
            continue;
        level = QImage();
        dropped = true;
    }
    return dropped;
}

bool PixelTiers::tailDropped() const
{
    return cold && !mipChain.empty() && mipChain.back().isNull() && lastKeptLevel(mipChain, coldLevels) >= 0;
}

std::vector<QImage> PixelTiers::withTail() const
{
    std::vector<QImage> chain = mipChain;
    if (!tailDropped())
        return chain;
    const int last = lastKeptLevel(chain, coldLevels);
    // The chain's own scaling from the last level kept: the same steps from
    // the same pixels as when the whole chain was made.
    std::vector<QImage> tail = MipChain::build(chain[size_t(last)]);
    QImage previous = chain[size_t(last)];
    for (size_t i = size_t(last) + 1; i < chain.size(); ++i) {
        const size_t t = i - size_t(last);
        QImage level = t < tail.size() ? tail[t] : QImage();
        if (level.size() != MipChain::nextLevelSize(previous.size()))
            level = MipChain::halved(previous);
        chain[i] = level;
        previous = std::move(level);
    }
    return chain;
}

void PixelTiers::restoreTail()
{
    if (tailDropped())
        mipChain = withTail();
}

void PixelTiers::installTail(std::vector<QImage> &&chain)
{
    if (!tailDropped() || chain.size() != mipChain.size() || chain.back().isNull())
        return;
    for (size_t i = size_t(coldLevels) + 1; i < chain.size(); ++i) {
        if (mipChain[i].isNull())
            mipChain[i] = std::move(chain[i]);
    }
}
