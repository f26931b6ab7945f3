// The base of every board item except groups: a plain QGraphicsItem that
// carries a picture's pixels in tiers (full size, mip chain, encoded source
// bytes), the item's identity and its display flags. It paints nothing; the
// GPU view draws it from its mip levels.
//
// The fields are public because several subsystems share them (saving,
// the source cache, the GPU view, the canvas). Code that changes pixels or the
// cold tier must go through the operations below, which keep these invariants:
// - displayImage is null or RGBA8888 of exactly sourceSize;
// - the kept bytes reproduce the pixels exactly when cachedDataVersion equals
//   contentVersion and the bytes are non-empty;
// - cold implies 1 <= coldLevels < mipChain.size(), levels below coldLevels and
//   displayImage null and level coldLevels present; not cold implies coldLevels 0.
#pragma once

#include <QByteArray>
#include <QGraphicsItem>
#include <QImage>
#include <QPointF>
#include <QSize>
#include <QString>
#include <QUuid>

#include <vector>

class MovableTextItem;
class TitleFollower;

class MovableImageItem : public QGraphicsItem
{
public:
    enum class AxisConstraint { None = 0, Horizontal = 1, Vertical = 2 };

    explicit MovableImageItem(const QImage &image, QImage::Format originalFormat, QGraphicsItem *parent = nullptr);
    explicit MovableImageItem(const QImage &image, QGraphicsItem *parent = nullptr);
    MovableImageItem(QSize size, QImage::Format originalFormat, QGraphicsItem *parent = nullptr);
    MovableImageItem(const MovableImageItem &other);
    MovableImageItem &operator=(const MovableImageItem &) = delete;
    ~MovableImageItem() override;

    // QGraphicsItem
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
    virtual qint32 contentGeneration() const;
    virtual void paintVectorContent(QPainter &painter) const;
    virtual void setGreyscale(bool on);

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
    const QImage &mipImage(int level) const;
    void setSourceImage(const QImage &image);

    // Cold tier, driven by the source cache.
    bool dropToCold(int levels);
    bool trimColdLevels(int levels);
    void installRehydrated(const QImage &full, const std::vector<QImage> &levels);
    void rehydrateNow() const;
    bool installBornCold(QSize fullSize, QImage::Format originalFormat, std::vector<QImage> levels, int floorLevel);

    // The one null image every level accessor returns when it has nothing.
    static const QImage &nullImage();

    mutable std::vector<QImage> mipChain;
    QImage displayImage;
    QSize sourceSize;
    QImage::Format originalFormat = QImage::Format_Invalid;
    qint32 contentVersion = 0;
    qint32 cachedDataVersion = -1;
    bool sourceVerified = false;
    bool cold = false;
    qint32 coldLevels = 0;
    qint64 lastUseMs = 0;
    QUuid uuid;
    QString sourcePath;
    QString exportName;
    QByteArray cachedImageData;
    QString cachedImageFormat;
    bool exifOrientation = false;
    bool flippedH = false;
    bool flippedV = false;
    bool greyscale = false;
    bool pixelsDirty = false;
    QPointF dragStartPos;
    bool dragStartValid = false;
    AxisConstraint axisConstraint = AxisConstraint::None;
    QPointF axisAnchor;
    std::vector<MovableTextItem *> titleItems;

protected:
    QVariant itemChange(GraphicsItemChange change, const QVariant &value) override;

private:
    void initItem();

    // The same titles as titleItems, in the same order.
    std::vector<TitleFollower *> titleFollowers;

    const quint64 serial;
};
