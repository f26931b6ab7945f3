// The base of every board item except groups: a plain QGraphicsItem that
// carries the item's identity, its display flags, its drag and axis state and
// its companion titles. A picture also owns its pixels in tiers (see
// PixelTiers); items drawn from vectors (text, strokes, shapes, tables) own
// none. It paints nothing; the GPU view draws pictures from their mip levels.
//
// The shared fields are public because several subsystems read them (saving,
// the source cache, the GPU view, the canvas).
#pragma once

#include "items/itemtypes.h"
#include "items/pixeltiers.h"

#include <QByteArray>
#include <QGraphicsItem>
#include <QImage>
#include <QPointF>
#include <QSize>
#include <QString>
#include <QUuid>

#include <memory>
#include <vector>

class MovableTextItem;
class TitleFollower;

class MovableImageItem : public QGraphicsItem
{
public:
    enum class AxisConstraint { None = 0, Horizontal = 1, Vertical = 2 };
    // Subclasses take their own numbers inside ItemType's movable range.
    enum { Type = ItemType::Image };

    explicit MovableImageItem(const QImage &image, QImage::Format originalFormat, QGraphicsItem *parent = nullptr);
    explicit MovableImageItem(const QImage &image, QGraphicsItem *parent = nullptr);
    MovableImageItem(QSize size, QImage::Format originalFormat, QGraphicsItem *parent = nullptr);
    MovableImageItem(const MovableImageItem &other);
    MovableImageItem &operator=(const MovableImageItem &) = delete;
    ~MovableImageItem() override;

    // QGraphicsItem
    int type() const override { return Type; }
    QRectF boundingRect() const override;
    QPainterPath shape() const override;
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget = nullptr) override;

    // Kinds and generations; the subclasses answer for themselves.
    virtual bool isAnimated() const;
    virtual qint32 frameGeneration() const;
    virtual const QImage &currentFrameImage() const;
    virtual bool isTextItem() const;
    virtual bool isDrawItem() const;
    virtual bool isTableItem() const;
    virtual bool isAnnotationItem() const;
    virtual QImage renderToImage(double scale) const;
    // The raster the board view draws of an item without pixels: by default
    // renderToImage(). An item whose raster takes long may hand back one it
    // drew before (or a part) and move its contentGeneration() on once the
    // new one is whole.
    virtual QImage viewRaster(double scale) const { return renderToImage(scale); }
    virtual qint32 contentGeneration() const;
    virtual void paintVectorContent(QPainter &painter) const;
    virtual void setGreyscale(bool on);

    // The one answer to "does this item carry a picture's pixels": a still or
    // an animated picture, unlike the items drawn from vectors (text, strokes,
    // shapes, tables), which own no pixel tiers.
    bool hasPixels() const;
    // A picture with pixels that does not animate.
    bool isStillPicture() const { return hasPixels() && !isAnimated(); }

    // The pixel tiers: a picture's own, and for an item without pixels an
    // empty set that answers "nothing" (no image, no chain, no bytes).
    const PixelTiers &tiers() const { return pixelTiers ? *pixelTiers : PixelTiers::none(); }
    // For changing the tiers; only pictures have them to change.
    PixelTiers &mutableTiers();
    bool hasPixelTiers() const { return pixelTiers != nullptr; }

    // Unique for the life of the process, never reused (unlike an address), so
    // background work can tell whether its item still exists.
    quint64 itemSerial() const { return serial; }

    // Encoded source bytes; the format suffix is normalised ("jpeg" -> "jpg").
    void setCachedImageData(const QByteArray &bytes, const QString &format);

    static QImage toGreyscale(const QImage &image);

    // Companion titles; only MovableTextItem::setTitleParent edits the list,
    // handing the title over also as the follower that notifyTitles() tells.
    void addTitleItem(MovableTextItem *title, TitleFollower *follower);
    void removeTitleItem(MovableTextItem *title);
    void notifyTitles();

    void setAxisConstraint(AxisConstraint constraint, const QPointF &anchor);
    void clearAxisConstraint();

    // Mip chain and detail tiers.
    static int mipChainLengthFor(QSize size);
    static std::vector<QImage> buildMipChainFor(const QImage &image); // any thread
    void buildMipChain();
    void ensureMipChain() const;
    void installProxyMip();
    void setMipChain(std::vector<QImage> &&chain);
    const QImage &thumbnailImage(int minSide) const;
    // A level of the chain; reading a dropped one restores it (a finer level
    // by decoding, a level of a dropped tail by making the tail again, which
    // the picture then keeps until the source cache drops it again).
    const QImage &mipImage(int level) const;
    // The levels from `first` to the chain's end as mipImage gives them,
    // except that a dropped tail is made again for the caller and not kept.
    std::vector<QImage> levelsFrom(int first) const;
    void setSourceImage(const QImage &image);

    // Cold tier, driven by the source cache.
    bool dropToCold(int levels);
    bool trimColdLevels(int levels);
    void installRehydrated(const QImage &full, const std::vector<QImage> &levels);
    void rehydrateNow() const;
    bool installBornCold(QSize fullSize, QImage::Format originalFormat, std::vector<QImage> levels, int floorLevel);
    // The GPU view holds a thumbnail of the picture's levels at most `side`
    // long (0: no longer): while the picture is cold, those of them coarser
    // than its floor need not stay in memory.
    void setTailHeldUpTo(int side);
    bool dropTail();

    // The one null image every level accessor returns when it has nothing.
    static const QImage &nullImage();

    qint32 contentVersion = 0;
    // Which pixels the picture shows, as a number: every edit gives it one
    // that no pixels had before, and the edit's undo puts the earlier one
    // back with the earlier pixels, so equal numbers mean equal pixels.
    // savedGeneration is the number of the pixels that the board file last
    // loaded from or written to holds for this picture.
    quint64 pixelGeneration = 0;
    quint64 savedGeneration = 0;
    // Whether a save must write the picture's pixels again.
    bool changedSinceSave() const { return pixelGeneration != savedGeneration; }
    // The picture now shows pixels that no save has written.
    void markPixelsChanged();
    // The source cache's clock (SourceCache::nowMs) at the last frame that
    // needed the item's finer levels; 0 means never. The GPU view stamps it
    // and the source cache reads it to find idle pictures.
    qint64 lastUseMs = 0;
    QUuid uuid;
    QString sourcePath;
    QString exportName;
    bool flippedH = false;
    bool flippedV = false;
    bool greyscale = false;
    QPointF dragStartPos;
    bool dragStartValid = false;
    AxisConstraint axisConstraint = AxisConstraint::None;
    QPointF axisAnchor;
    std::vector<MovableTextItem *> titleItems;

protected:
    // For the items drawn from vectors: no pixel tiers.
    struct WithoutPixels
    {};
    MovableImageItem(WithoutPixels, QGraphicsItem *parent);

    QVariant itemChange(GraphicsItemChange change, const QVariant &value) override;

private:
    void initItem();

    // The same titles as titleItems, in the same order.
    std::vector<TitleFollower *> titleFollowers;

    std::unique_ptr<PixelTiers> pixelTiers;
    const quint64 serial;
};

// A cast to MovableImageItem accepts every class derived from it.
template<>
inline MovableImageItem *qgraphicsitem_cast<MovableImageItem *>(QGraphicsItem *item)
{
    return castToItemRange<MovableImageItem *>(item, ItemType::MovableFirst, ItemType::MovableLast);
}
template<>
inline const MovableImageItem *qgraphicsitem_cast<const MovableImageItem *>(QGraphicsItem *item)
{
    return castToItemRange<const MovableImageItem *>(item, ItemType::MovableFirst, ItemType::MovableLast);
}
template<>
inline const MovableImageItem *qgraphicsitem_cast<const MovableImageItem *>(const QGraphicsItem *item)
{
    return castToItemRange<const MovableImageItem *>(item, ItemType::MovableFirst, ItemType::MovableLast);
}

// The item when it is a picture with pixels, otherwise null.
inline MovableImageItem *pixelPicture(QGraphicsItem *item)
{
    auto *picture = qgraphicsitem_cast<MovableImageItem *>(item);
    return picture && picture->hasPixels() ? picture : nullptr;
}
