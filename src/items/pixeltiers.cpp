#include "items/pixeltiers.h"

#include "imaging/mipchain.h"
#include "items/cropperf.h"

#include <QElapsedTimer>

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

void PixelTiers::buildMipChain()
{
    QElapsedTimer timer;
    timer.start();
    offeredProxy = QImage();
    mipChain = MipChain::build(displayImage);
    const qint64 ms = timer.elapsed();
    if (ms >= 20 && lcCropPerf().isInfoEnabled())
        qCInfo(lcCropPerf, "sync mip build %dx%d (%zu levels) took %lld ms on the GUI thread", sourceSize.width(),
               sourceSize.height(), mipChain.size(), ms);
}

void PixelTiers::installProxyMip()
{
    QImage proxy;
    if (!offeredProxy.isNull() && offeredProxyKey == displayImage.cacheKey())
        proxy = std::move(offeredProxy);
    offeredProxy = QImage();
    if (displayImage.isNull())
        return;
    if (proxy.isNull())
        proxy = displayImage.scaled(proxySide, proxySide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (proxy.format() != QImage::Format_RGBA8888)
        proxy.convertTo(QImage::Format_RGBA8888);
    mipChain.clear();
    mipChain.push_back(std::move(proxy));
}

void PixelTiers::offerProxy(const QImage &forPixels, QImage proxy)
{
    offeredProxy = forPixels.isNull() ? QImage() : std::move(proxy);
    offeredProxyKey = forPixels.cacheKey();
}

void PixelTiers::setMipChain(std::vector<QImage> &&chain)
{
    offeredProxy = QImage();
    mipChain = std::move(chain);
    cold = false;
    coldLevels = 0;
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
    return true;
}

bool PixelTiers::trimColdLevels(int levels)
{
    if (!cold || coldLevels >= levels || levels < 0 || size_t(levels) >= mipChain.size()
        || mipChain[size_t(levels)].isNull())
        return false;
    for (int i = coldLevels; i < levels; ++i)
        mipChain[size_t(i)] = QImage();
    coldLevels = levels;
    return true;
}

void PixelTiers::installRehydrated(const QImage &full, const std::vector<QImage> &levels)
{
    if (!cold || full.size() != sourceSize || levels.size() != mipChain.size())
        return;
    displayImage = full;
    for (int i = 0; i < coldLevels; ++i)
        mipChain[size_t(i)] = levels[size_t(i)];
    cold = false;
    coldLevels = 0;
}
