#include "items/movableimageitem.h"

#include "imaging/mipchain.h"
#include "items/cropperf.h"
#include "items/detailrestorer.h"
#include "items/groupitem.h"
#include "items/itemserial.h"
#include "items/titlefollower.h"

#include <QElapsedTimer>
#include <QPainterPath>

#include <algorithm>

Q_LOGGING_CATEGORY(lcCropPerf, "tavolix.cropperf", QtInfoMsg)

namespace {
constexpr int kProxySide = 2048;

QImage toRgba(const QImage &image)
{
    return image.format() == QImage::Format_RGBA8888 ? image : image.convertToFormat(QImage::Format_RGBA8888);
}
} // namespace

MovableImageItem::MovableImageItem(const QImage &image, QImage::Format format, QGraphicsItem *parent)
    : QGraphicsItem(parent)
    , displayImage(image)
    , sourceSize(image.size())
    , originalFormat(format)
    , serial(nextItemSerial())
{
    initItem();
}

MovableImageItem::MovableImageItem(const QImage &image, QGraphicsItem *parent)
    : MovableImageItem(toRgba(image), image.format(), parent)
{}

MovableImageItem::MovableImageItem(QSize size, QImage::Format format, QGraphicsItem *parent)
    : QGraphicsItem(parent)
    , sourceSize(size)
    , originalFormat(format)
    , serial(nextItemSerial())
{
    initItem();
}

MovableImageItem::MovableImageItem(const MovableImageItem &other)
    : QGraphicsItem(nullptr)
    , displayImage(other.displayImage)
    , sourceSize(other.sourceSize)
    , originalFormat(other.originalFormat)
    , sourceVerified(other.sourceVerified)
    , cold(other.cold)
    , coldLevels(other.coldLevels)
    , sourcePath(other.sourcePath)
    , exportName(other.exportName)
    , cachedImageData(other.cachedImageData)
    , cachedImageFormat(other.cachedImageFormat)
    , exifOrientation(other.exifOrientation)
    , flippedH(other.flippedH)
    , flippedV(other.flippedV)
    , greyscale(other.greyscale)
    , serial(nextItemSerial())
{
    initItem();
    const bool bytesMatched = !other.cachedImageData.isEmpty() && other.cachedDataVersion == other.contentVersion;
    cachedDataVersion = bytesMatched ? 0 : -1;
    // A proxy chain stays with the original; the copy builds its own when needed.
    if (!other.mipChain.empty() && (other.cold || other.mipChain.front().size() == other.sourceSize))
        mipChain = other.mipChain;
}

MovableImageItem::~MovableImageItem() = default;

void MovableImageItem::initItem()
{
    uuid = QUuid::createUuid();
    setFlags(ItemIsMovable | ItemIsSelectable | ItemSendsGeometryChanges);
    setCacheMode(NoCache);
}

QRectF MovableImageItem::boundingRect() const
{
    return QRectF(0, 0, sourceSize.width(), sourceSize.height());
}

QPainterPath MovableImageItem::shape() const
{
    QPainterPath path;
    path.addRect(boundingRect());
    return path;
}

void MovableImageItem::paint(QPainter *, const QStyleOptionGraphicsItem *, QWidget *)
{
    // The GPU view draws items from their mip levels.
}

bool MovableImageItem::isAnimated() const
{
    return false;
}
qint32 MovableImageItem::frameGeneration() const
{
    return 0;
}
bool MovableImageItem::isTextItem() const
{
    return false;
}
bool MovableImageItem::isDrawItem() const
{
    return false;
}
bool MovableImageItem::isTableItem() const
{
    return false;
}
bool MovableImageItem::isAnnotationItem() const
{
    return false;
}
QImage MovableImageItem::renderToImage(double) const
{
    return {};
}
qint32 MovableImageItem::contentGeneration() const
{
    return 0;
}
void MovableImageItem::paintVectorContent(QPainter &) const {}

void MovableImageItem::setGreyscale(bool on)
{
    if (on == greyscale)
        return;
    greyscale = on;
    update();
}

void MovableImageItem::setCachedImageData(const QByteArray &bytes, const QString &format)
{
    cachedImageData = bytes;
    cachedDataVersion = contentVersion;
    sourceVerified = false;
    cachedImageFormat = format.toLower();
    if (cachedImageFormat == QLatin1String("tiff"))
        cachedImageFormat = QStringLiteral("tif");
    else if (cachedImageFormat == QLatin1String("jpeg"))
        cachedImageFormat = QStringLiteral("jpg");
}

QImage MovableImageItem::toGreyscale(const QImage &image)
{
    QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(argb.scanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            const QRgb p = line[x];
            const int grey = (299 * qRed(p) + 587 * qGreen(p) + 114 * qBlue(p)) / 1000;
            line[x] = qRgba(grey, grey, grey, qAlpha(p));
        }
    }
    return argb.convertToFormat(QImage::Format_RGBA8888);
}

void MovableImageItem::addTitleItem(MovableTextItem *title, TitleFollower *follower)
{
    if (std::find(titleItems.begin(), titleItems.end(), title) != titleItems.end())
        return;
    titleItems.push_back(title);
    titleFollowers.push_back(follower);
}

void MovableImageItem::removeTitleItem(MovableTextItem *title)
{
    const auto found = std::find(titleItems.begin(), titleItems.end(), title);
    if (found == titleItems.end())
        return;
    titleFollowers.erase(titleFollowers.begin() + (found - titleItems.begin()));
    titleItems.erase(found);
}

void MovableImageItem::notifyTitles()
{
    for (TitleFollower *title : titleFollowers)
        title->updateFromParent();
}

void MovableImageItem::setAxisConstraint(AxisConstraint constraint, const QPointF &anchor)
{
    axisConstraint = constraint;
    axisAnchor = anchor;
}

void MovableImageItem::clearAxisConstraint()
{
    axisConstraint = AxisConstraint::None;
}

QVariant MovableImageItem::itemChange(GraphicsItemChange change, const QVariant &value)
{
    switch (change) {
    case ItemPositionChange:
        if (axisConstraint != AxisConstraint::None) {
            const QPointF p = value.toPointF();
            if (axisConstraint == AxisConstraint::Horizontal)
                return QPointF(p.x(), axisAnchor.y());
            return QPointF(axisAnchor.x(), p.y());
        }
        break;
    case ItemPositionHasChanged:
    case ItemTransformHasChanged:
    case ItemRotationHasChanged:
    case ItemScaleHasChanged:
        notifyTitles();
        if (auto *group = dynamic_cast<GroupItem *>(parentItem()))
            group->invalidateBounds();
        break;
    default:
        break;
    }
    return QGraphicsItem::itemChange(change, value);
}

// ---- mip chain and detail tiers -------------------------------------------

const QImage &MovableImageItem::nullImage()
{
    static const QImage null;
    return null;
}

int MovableImageItem::mipChainLengthFor(QSize size)
{
    return MipChain::lengthFor(size);
}

std::vector<QImage> MovableImageItem::buildMipChainFor(const QImage &image)
{
    return MipChain::build(image);
}

void MovableImageItem::buildMipChain()
{
    QElapsedTimer timer;
    timer.start();
    mipChain = buildMipChainFor(displayImage);
    const qint64 ms = timer.elapsed();
    if (ms >= 20 && lcCropPerf().isInfoEnabled())
        qCInfo(lcCropPerf, "sync mip build %dx%d (%zu levels) took %lld ms on the GUI thread", sourceSize.width(),
               sourceSize.height(), mipChain.size(), ms);
}

void MovableImageItem::ensureMipChain() const
{
    // Level queries are const for their callers; the chain is a cache.
    if (mipChain.empty())
        const_cast<MovableImageItem *>(this)->buildMipChain();
}

void MovableImageItem::installProxyMip()
{
    if (displayImage.isNull())
        return;
    QImage proxy = displayImage.scaled(kProxySide, kProxySide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (proxy.format() != QImage::Format_RGBA8888)
        proxy.convertTo(QImage::Format_RGBA8888);
    mipChain.clear();
    mipChain.push_back(std::move(proxy));
}

void MovableImageItem::setMipChain(std::vector<QImage> &&chain)
{
    mipChain = std::move(chain);
    cold = false;
    coldLevels = 0;
}

const QImage &MovableImageItem::thumbnailImage(int minSide) const
{
    ensureMipChain();
    if (mipChain.empty())
        return nullImage();
    for (auto it = mipChain.rbegin(); it != mipChain.rend(); ++it) {
        if (it->isNull())
            break;
        if (std::max(it->width(), it->height()) >= minSide)
            return *it;
    }
    return cold ? mipChain[size_t(coldLevels)] : mipChain.front();
}

const QImage &MovableImageItem::mipImage(int level) const
{
    ensureMipChain();
    if (level < 0 || size_t(level) >= mipChain.size())
        return nullImage();
    if (cold && level < coldLevels)
        rehydrateNow();
    return mipChain[size_t(level)];
}

const QImage &MovableImageItem::currentFrameImage() const
{
    ensureMipChain();
    if (mipChain.empty())
        return nullImage();
    if (cold && coldLevels > 0)
        rehydrateNow();
    return mipChain.front();
}

void MovableImageItem::setSourceImage(const QImage &image)
{
    if (image.isNull() && cold) {
        qWarning("setSourceImage: refusing null pixels for a cold image");
        return;
    }
    prepareGeometryChange();
    originalFormat = image.format();
    displayImage = toRgba(image);
    sourceSize = image.size();
    mipChain.clear();
    ++contentVersion;
    coldLevels = 0;
    sourceVerified = false;
    cold = false;
}

bool MovableImageItem::dropToCold(int levels)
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

bool MovableImageItem::trimColdLevels(int levels)
{
    if (!cold || coldLevels >= levels || levels < 0 || size_t(levels) >= mipChain.size()
        || mipChain[size_t(levels)].isNull())
        return false;
    for (int i = coldLevels; i < levels; ++i)
        mipChain[size_t(i)] = QImage();
    coldLevels = levels;
    return true;
}

void MovableImageItem::installRehydrated(const QImage &full, const std::vector<QImage> &levels)
{
    if (!cold || full.size() != sourceSize || levels.size() != mipChain.size())
        return;
    displayImage = full;
    for (int i = 0; i < coldLevels; ++i)
        mipChain[size_t(i)] = levels[size_t(i)];
    cold = false;
    coldLevels = 0;
}

void MovableImageItem::rehydrateNow() const
{
    // Restoring dropped detail is part of reading a level, which callers see as const.
    if (DetailRestorer *restorer = DetailRestorer::installed())
        restorer->restoreNow(const_cast<MovableImageItem *>(this));
}

bool MovableImageItem::installBornCold(QSize fullSize, QImage::Format format, std::vector<QImage> levels,
                                       int floorLevel)
{
    const int length = mipChainLengthFor(fullSize);
    if (cachedImageData.isEmpty() || fullSize.width() <= 0 || fullSize.height() <= 0 || int(levels.size()) != length
        || floorLevel < 1 || floorLevel > length - 1 || levels[size_t(floorLevel)].isNull())
        return false;
    prepareGeometryChange();
    originalFormat = format;
    displayImage = QImage();
    sourceSize = fullSize;
    mipChain = std::move(levels);
    coldLevels = floorLevel;
    lastUseMs = 0;
    sourceVerified = true;
    cold = true;
    ++contentVersion;
    cachedDataVersion = contentVersion;
    return true;
}
