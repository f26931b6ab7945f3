/*
 * Holds a board picture as a set of pixel tiers: the full image, its mip levels and its encoded
 * bytes. Level queries first make the chain where that is allowed, then pick a level and bring
 * back dropped ones, finer levels through the installed DetailRestorer and the tail through the
 * tiers themselves. contentVersion ties the encoded bytes to the pixels, so code that changes
 * either must keep the stamp right. Items without pixels own no tiers and read a shared empty set.
 * Moves pass through itemChange(), which applies the axis constraint, tells the titles and has the
 * group refit.
 */
#include "items/movableimageitem.h"

#include "imaging/mipchain.h"
#include "items/cropperf.h"
#include "items/detailrestorer.h"
#include "items/groupitem.h"
#include "items/itemserial.h"
#include "items/titlefollower.h"

#include <QPainterPath>

#include <algorithm>
#include <atomic>

Q_LOGGING_CATEGORY(lcCropPerf, "tavolix.cropperf", QtInfoMsg)

namespace {
QImage asRgba8888(const QImage &image)
{
    return image.format() == QImage::Format_RGBA8888 ? image : image.convertToFormat(QImage::Format_RGBA8888);
}

std::unique_ptr<PixelTiers> makeTiers(const QImage &image, QSize size, QImage::Format format)
{
    auto tiers = std::make_unique<PixelTiers>();
    tiers->displayImage = image;
    tiers->sourceSize = size;
    tiers->originalFormat = format;
    return tiers;
}
} // namespace

MovableImageItem::MovableImageItem(const QImage &image, QImage::Format format, QGraphicsItem *parent)
    : QGraphicsItem(parent)
    , pixelTiers(makeTiers(image, image.size(), format))
    , serial(nextItemSerial())
{
    initItem();
}

// Pixels are stored as RGBA8888 while originalFormat keeps the format they arrived in, so an RGB32
// picture is converted but still remembered as RGB32.
MovableImageItem::MovableImageItem(const QImage &image, QGraphicsItem *parent)
    : MovableImageItem(asRgba8888(image), image.format(), parent)
{}

MovableImageItem::MovableImageItem(QSize size, QImage::Format format, QGraphicsItem *parent)
    : QGraphicsItem(parent)
    , pixelTiers(makeTiers(QImage(), size, format))
    , serial(nextItemSerial())
{
    initItem();
}

MovableImageItem::MovableImageItem(WithoutPixels, QGraphicsItem *parent)
    : QGraphicsItem(parent)
    , serial(nextItemSerial())
{
    initItem();
}

// The copy is a new item with its own uuid and serial, no parent, and neither the titles nor the
// position of the original. QImage and QByteArray share their data until written, so no pixels are
// duplicated here.
MovableImageItem::MovableImageItem(const MovableImageItem &other)
    : QGraphicsItem(nullptr)
    , sourcePath(other.sourcePath)
    , exportName(other.exportName)
    , flippedH(other.flippedH)
    , flippedV(other.flippedV)
    , greyscale(other.greyscale)
    , serial(nextItemSerial())
{
    initItem();
    if (!other.pixelTiers)
        return;
    const PixelTiers &from = *other.pixelTiers;
    pixelTiers = makeTiers(from.displayImage, from.sourceSize, from.originalFormat);
    PixelTiers &to = *pixelTiers;
    to.sourceVerified = from.sourceVerified;
    to.cold = from.cold;
    to.coldLevels = from.coldLevels;
    to.cachedImageData = from.cachedImageData;
    to.cachedImageFormat = from.cachedImageFormat;
    to.exifOrientation = from.exifOrientation;
    // Versions count per item, so the original's number means nothing to the copy. Bytes stamped 3
    // on an original at version 3 match and become 0; bytes stamped 2 there are stale and become
    // -1.
    const bool bytesMatched = !from.cachedImageData.isEmpty() && from.cachedDataVersion == other.contentVersion;
    to.cachedDataVersion = bytesMatched ? 0 : -1;
    // A proxy chain stays with the original; the copy builds its own when needed.
    if (!from.mipChain.empty() && (from.cold || from.mipChain.front().size() == from.sourceSize))
        to.mipChain = from.mipChain;
}

MovableImageItem::~MovableImageItem() = default;

void MovableImageItem::initItem()
{
    uuid = QUuid::createUuid();
    setFlags(ItemIsMovable | ItemIsSelectable | ItemSendsGeometryChanges);
    setCacheMode(NoCache);
}

// Taken from sourceSize and not from the image, so a cold picture that dropped its full pixels
// keeps its extent on the board.
QRectF MovableImageItem::boundingRect() const
{
    const QSize size = tiers().sourceSize;
    return QRectF(0, 0, size.width(), size.height());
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
// True unless one of the four vector kinds is claimed; the base class claims none of them.
bool MovableImageItem::hasPixels() const
{
    return !isTextItem() && !isDrawItem() && !isTableItem() && !isAnnotationItem();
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

PixelTiers &MovableImageItem::mutableTiers()
{
    // Nothing writes the tiers of an item without pixels; should something
    // still do, it gets a set of its own rather than the shared empty one.
    Q_ASSERT_X(pixelTiers, "MovableImageItem::mutableTiers", "pixel tiers written on an item without pixels");
    if (!pixelTiers)
        pixelTiers = std::make_unique<PixelTiers>(PixelTiers::none());
    return *pixelTiers;
}

void MovableImageItem::markPixelsChanged()
{
    // One counter for every picture: a number taken from it never comes back,
    // so no undo or save elsewhere can make it look written.
    static std::atomic<quint64> lastGeneration{0};
    pixelGeneration = ++lastGeneration;
}

// Stamps the bytes with the current contentVersion, so it belongs after setSourceImage(), whose
// increment would make earlier bytes stale. The format name is kept in lower case with one
// spelling per type: "JPEG" becomes "jpg", "TIFF" becomes "tif" and "PNG" becomes "png".
void MovableImageItem::setCachedImageData(const QByteArray &bytes, const QString &format)
{
    PixelTiers &tiers = mutableTiers();
    tiers.cachedImageData = bytes;
    tiers.cachedDataVersion = contentVersion;
    tiers.sourceVerified = false;
    tiers.cachedImageFormat = format.toLower();
    if (tiers.cachedImageFormat == QLatin1String("tiff"))
        tiers.cachedImageFormat = QStringLiteral("tif");
    else if (tiers.cachedImageFormat == QLatin1String("jpeg"))
        tiers.cachedImageFormat = QStringLiteral("jpg");
}

QImage MovableImageItem::toGreyscale(const QImage &image)
{
    // ARGB32 lets each line be read as QRgb, with colours not premultiplied by alpha. scanLine()
    // detaches shared data, so the caller's image is not altered.
    QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(argb.scanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            const QRgb p = line[x];
            // The integer weights add up to 1000: pure red gives 299 * 255 / 1000 = 76, and white
            // stays 255.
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

// The anchor is in the parent's coordinates, like the positions itemChange() receives. Until
// clearAxisConstraint() is called the limit also holds for positions set in code, such as the
// setPos() in GroupItem::addItem().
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
        // The returned point replaces the requested one. With the anchor at (10, 20), a move to
        // (50, 70) lands on (50, 20) when horizontal and on (10, 70) otherwise.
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
        if (auto *group = qgraphicsitem_cast<GroupItem *>(parentItem()))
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
    // Static, so that references to it stay valid after the call.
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
    if (pixelTiers)
        pixelTiers->buildMipChain();
}

void MovableImageItem::ensureMipChain() const
{
    // Level queries are const for their callers; the chain is a cache (see
    // PixelTiers::makesLevelsHere for when it is not made here).
    if (pixelTiers && pixelTiers->makesLevelsHere())
        pixelTiers->buildMipChain();
}

void MovableImageItem::installProxyMip()
{
    if (pixelTiers)
        pixelTiers->installProxyMip();
}

void MovableImageItem::setMipChain(std::vector<QImage> &&chain)
{
    mutableTiers().setMipChain(std::move(chain));
}

const QImage &MovableImageItem::thumbnailImage(int minSide) const
{
    ensureMipChain();
    const PixelTiers &px = tiers();
    if (px.mipChain.empty())
        return nullImage();
    // The coarsest level at least minSide long, but none finer than a cold
    // picture keeps; the floor (or the picture) when no level is that long.
    // Chosen by the levels' sizes, so a dropped tail chooses as a kept one.
    const int floor = px.cold ? px.coldLevels : 0;
    int wanted = floor;
    QSize size = px.sourceSize;
    // Runs to the end so that the last fit, the coarsest, wins. With levels 1000, 500, 250 and 125
    // long, minSide 200 picks 250 and minSide 2000 falls back to 1000; a cold picture whose floor
    // is the 125 level gives that one for both.
    for (int level = 0; size_t(level) < px.mipChain.size(); ++level) {
        if (level >= floor && std::max(size.width(), size.height()) >= minSide)
            wanted = level;
        size = MipChain::nextLevelSize(size);
    }
    // The tail is restored only when the choice falls on a dropped level. If the level is still
    // null afterwards, the floor level is returned instead.
    if (px.mipChain[size_t(wanted)].isNull() && px.tailDropped())
        pixelTiers->restoreTail();
    if (px.mipChain[size_t(wanted)].isNull())
        return px.mipChain[size_t(floor)];
    return px.mipChain[size_t(wanted)];
}

// A level outside the chain gives a null image. A dropped level is brought back first, but with no
// restorer installed a cold picture stays as it is, so callers must be ready for a null image here
// too.
const QImage &MovableImageItem::mipImage(int level) const
{
    ensureMipChain();
    const PixelTiers &px = tiers();
    if (level < 0 || size_t(level) >= px.mipChain.size())
        return nullImage();
    if (px.cold && level < px.coldLevels)
        rehydrateNow();
    else if (px.mipChain[size_t(level)].isNull() && px.tailDropped())
        pixelTiers->restoreTail();
    return px.mipChain[size_t(level)];
}

std::vector<QImage> MovableImageItem::levelsFrom(int first) const
{
    ensureMipChain();
    const PixelTiers &px = tiers();
    if (first < 0 || size_t(first) >= px.mipChain.size())
        return {};
    // A stand-in with the levels that came with it.
    if (px.showsStandIn()) {
        std::vector<QImage> chain{px.mipChain.front()};
        chain.insert(chain.end(), px.standInBelow.cbegin(), px.standInBelow.cend());
        return chain;
    }
    // Reading the finest asked level restores dropped finer ones, once.
    if (px.cold && first < px.coldLevels)
        rehydrateNow();
    // The chain is a vector of its own, so cutting it leaves the item's levels alone. With five
    // levels and first 2, it ends up holding levels 2, 3 and 4, and index 0 is level 2.
    std::vector<QImage> chain = px.withTail();
    chain.erase(chain.begin(), chain.begin() + first);
    return chain;
}

const QImage &MovableImageItem::currentFrameImage() const
{
    const PixelTiers &px = tiers();
    // The picture's own pixels while it has them: level 0 of a whole chain is
    // this very image, and a stand-in shown while the levels are made is a
    // reduction, not the picture (copied or exported, it would lose detail).
    if (!px.displayImage.isNull())
        return px.displayImage;
    ensureMipChain();
    if (px.mipChain.empty())
        return nullImage();
    // Level 0 is among the dropped ones whenever coldLevels is above 0, so it must come back
    // before it is read.
    if (px.cold && px.coldLevels > 0)
        rehydrateNow();
    return px.mipChain.front();
}

void MovableImageItem::setSourceImage(const QImage &image)
{
    PixelTiers &px = mutableTiers();
    // A null image would wipe the levels a cold picture still has, together with its cold state. A
    // picture that is not cold accepts one.
    if (image.isNull() && px.cold) {
        qWarning("setSourceImage: refusing null pixels for a cold image");
        return;
    }
    // Has to come before sourceSize changes, because boundingRect() is computed from it.
    prepareGeometryChange();
    px.originalFormat = image.format();
    px.displayImage = asRgba8888(image);
    px.sourceSize = image.size();
    px.mipChain.clear();
    px.standInBelow.clear();
    px.levelsBuilding = false;
    // Makes cachedImageData stale without deleting it: bytes stamped 4 no longer match version 5
    // until setCachedImageData() stamps new ones.
    ++contentVersion;
    px.coldLevels = 0;
    px.sourceVerified = false;
    px.cold = false;
}

bool MovableImageItem::dropToCold(int levels)
{
    return pixelTiers && pixelTiers->dropToCold(levels);
}

bool MovableImageItem::trimColdLevels(int levels)
{
    return pixelTiers && pixelTiers->trimColdLevels(levels);
}

void MovableImageItem::installRehydrated(const QImage &full, const std::vector<QImage> &levels)
{
    if (pixelTiers)
        pixelTiers->installRehydrated(full, levels);
}

void MovableImageItem::setTailHeldUpTo(int side)
{
    if (pixelTiers)
        pixelTiers->tailHeldUpToSide = std::max(0, side);
}

bool MovableImageItem::dropTail()
{
    return pixelTiers && pixelTiers->dropTail();
}

void MovableImageItem::rehydrateNow() const
{
    // Restoring dropped detail is part of reading a level, which callers see as const.
    if (DetailRestorer *restorer = DetailRestorer::installed())
        restorer->restoreNow(const_cast<MovableImageItem *>(this));
}

// Turns the item into a cold picture without it ever holding the full pixels. The encoded bytes
// must already be set. The levels must have the full chain length; those finer than floorLevel may
// be null, but floorLevel itself needs an image. With a chain of five, floorLevel can be 1 to 4. A
// refusal returns false before anything is changed.
bool MovableImageItem::installBornCold(QSize fullSize, QImage::Format format, std::vector<QImage> levels,
                                       int floorLevel)
{
    const int length = mipChainLengthFor(fullSize);
    if (!pixelTiers || pixelTiers->cachedImageData.isEmpty() || fullSize.width() <= 0 || fullSize.height() <= 0
        || int(levels.size()) != length || floorLevel < 1 || floorLevel > length - 1
        || levels[size_t(floorLevel)].isNull())
        return false;
    PixelTiers &px = *pixelTiers;
    prepareGeometryChange();
    px.originalFormat = format;
    px.displayImage = QImage();
    px.sourceSize = fullSize;
    px.mipChain = std::move(levels);
    px.standInBelow.clear();
    px.levelsBuilding = false;
    px.coldLevels = floorLevel;
    lastUseMs = 0;
    px.sourceVerified = true;
    px.cold = true;
    // Incremented before the stamp is taken, so the bytes count as matching these levels; the
    // other order would leave them one version behind.
    ++contentVersion;
    px.cachedDataVersion = contentVersion;
    return true;
}
