#include "edit/cropcontroller.h"

#include "imaging/mipchain.h"
#include "items/animatedimageitem.h"
#include "items/cropperf.h"
#include "items/movableimageitem.h"

#include <QElapsedTimer>
#include <QPainter>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>
#include <QtMath>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

namespace {

constexpr double minCropSide = 2.0;

// The parent's x axis in the scene (m11, m12 of its scene transform); none
// without a parent or when that axis has no usable length, as in a parent
// scaled to nothing.
std::optional<QPointF> parentAxis(const QGraphicsItem *item)
{
    const QGraphicsItem *parent = item->parentItem();
    if (!parent)
        return std::nullopt;
    const QTransform t = parent->sceneTransform();
    const double length = std::hypot(t.m11(), t.m12());
    if (!std::isfinite(length) || length <= 1e-9)
        return std::nullopt;
    return QPointF(t.m11(), t.m12());
}

// The length of the parent's x axis in the scene: how much the parent scales
// what it holds. 1 without a usable parent.
double parentScale(const QGraphicsItem *item)
{
    const std::optional<QPointF> axis = parentAxis(item);
    return axis ? std::hypot(axis->x(), axis->y()) : 1.0;
}

// The parent's rotation in the scene, in degrees; 0 without a usable parent.
double parentRotation(const QGraphicsItem *item)
{
    const std::optional<QPointF> axis = parentAxis(item);
    return axis ? qRadiansToDegrees(std::atan2(axis->y(), axis->x())) : 0.0;
}

QPointF toParent(const QGraphicsItem *item, const QPointF &scenePoint)
{
    const QGraphicsItem *parent = item->parentItem();
    return parent ? parent->mapFromScene(scenePoint) : scenePoint;
}

// Item coordinates to output pixels: the item's flips about the centre of
// its rectangle, its place in the scene, then the region's corner and the
// output density.
QTransform regionTransform(const QGraphicsItem *item, const QRectF &local, bool flipH, bool flipV, const QRectF &region,
                           double pixelsPerUnit)
{
    QTransform flip;
    if (flipH || flipV) {
        const QPointF c = local.center();
        flip.translate(c.x(), c.y());
        flip.scale(flipH ? -1.0 : 1.0, flipV ? -1.0 : 1.0);
        flip.translate(-c.x(), -c.y());
    }
    QTransform place;
    place.scale(pixelsPerUnit, pixelsPerUnit);
    place.translate(-region.left(), -region.top());
    return flip * item->sceneTransform() * place;
}

// Where the region lies in the source's pixels when the picture is drawn
// upright, unscaled and unflipped: the region's pixel rectangle, its corner
// rounded to whole pixels, and whether it needed no rounding and lies wholly
// inside the picture, which makes the crop a plain copy of those pixels.
struct UprightCut
{
    QRect rect;
    bool plainCopy = false;
};

// The picture's scale on the scene, its groups' included; 1 where that is
// not a usable number.
double sceneScaleOf(const MovableImageItem *item)
{
    const double s = std::abs(item->scale()) * parentScale(item);
    return std::isfinite(s) && s > 0.0 ? s : 1.0;
}

std::optional<UprightCut> uprightCut(const MovableImageItem *item, const QImage &source, const QRectF &region)
{
    const double s = sceneScaleOf(item);
    const int width = std::max(1, int(std::lround(region.width() / s)));
    const int height = std::max(1, int(std::lround(region.height() / s)));
    const QRectF local(0, 0, source.width(), source.height());
    const QTransform t = regionTransform(item, local, item->flippedH, item->flippedV, region, 1.0 / s);
    if (t.type() > QTransform::TxTranslate)
        return std::nullopt;
    const double dx = t.dx();
    const double dy = t.dy();
    UprightCut cut;
    cut.rect = QRect(int(-std::lround(dx)), int(-std::lround(dy)), width, height);
    cut.plainCopy = std::abs(dx - std::round(dx)) < 1e-6 && std::abs(dy - std::round(dy)) < 1e-6
                    && local.toRect().contains(cut.rect);
    return cut;
}

} // namespace

// The rows of an image in bands, each band written by a worker thread (the
// calling thread takes part): a large crop is a good part of a second of
// work for one thread, much of it the first touch of the new pixels' memory.
// Each band paints through its own image over the same pixels, clipped to
// its rows, with the one transform of the whole: every pixel comes out as
// one painter over the whole image would make it.
void CropController::forEachBand(QImage &image, const std::function<void(QImage &whole, const QRect &band)> &work)
{
    constexpr qint64 kMinBandPixels = 1 << 18;
    const int threads = std::max(1, QThreadPool::globalInstance()->maxThreadCount());
    const qint64 pixels = qint64(image.width()) * image.height();
    const int count = int(std::clamp<qint64>(pixels / kMinBandPixels, 1, std::min(threads * 2, image.height())));
    std::vector<QRect> bands;
    for (int i = 0; i < count; ++i) {
        const int top = int(qint64(image.height()) * i / count);
        const int bottom = int(qint64(image.height()) * (i + 1) / count);
        bands.emplace_back(0, top, image.width(), bottom - top);
    }
    uchar *bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    const auto run = [&](const QRect &band) {
        QImage whole(bits, image.width(), image.height(), stride, image.format());
        work(whole, band);
    };
    if (bands.size() == 1) {
        run(bands.front());
        return;
    }
    QtConcurrent::blockingMap(bands, run);
}

namespace {

// The cropped pixels of one source image (the picture's pixels or one frame
// of an animation): the region of the scene at the item's own density.
QImage renderCroppedRegion(const MovableImageItem *item, const QImage &source, const QRectF &region,
                           CropSpare *spare = nullptr)
{
    // Room made ready for the pixels, else fresh memory.
    const auto newImage = [spare](QSize size) {
        QImage image = spare ? spare->take(size) : QImage();
        return image.isNull() ? QImage(size, QImage::Format_RGBA8888) : image;
    };
    // A plain copy of the pixels is exact and far cheaper than painting.
    if (const std::optional<UprightCut> cut = uprightCut(item, source, region); cut && cut->plainCopy) {
        if (source.format() != QImage::Format_RGBA8888) {
            QImage copy = source.copy(cut->rect);
            return copy.convertToFormat(QImage::Format_RGBA8888);
        }
        QImage copy = newImage(cut->rect.size());
        if (copy.isNull())
            return copy;
        const QPoint corner = cut->rect.topLeft();
        CropController::forEachBand(copy, [&source, corner](QImage &whole, const QRect &band) {
            const size_t bytes = size_t(band.width()) * 4;
            for (int y = band.top(); y <= band.bottom(); ++y)
                std::memcpy(whole.scanLine(y), source.constScanLine(corner.y() + y) + qsizetype(corner.x()) * 4, bytes);
        });
        return copy;
    }

    const double s = sceneScaleOf(item);
    const int width = std::max(1, int(std::lround(region.width() / s)));
    const int height = std::max(1, int(std::lround(region.height() / s)));
    const QRectF local(0, 0, source.width(), source.height());
    const QTransform t = regionTransform(item, local, item->flippedH, item->flippedV, region, 1.0 / s);
    QImage out = newImage(QSize(width, height));
    if (out.isNull())
        return out;
    // A rotated picture's edges are rasterised as a polygon, whose spans
    // come out differently where a clip cuts them: one painter does it.
    if (t.type() > QTransform::TxScale) {
        out.fill(Qt::transparent);
        QPainter painter(&out);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setTransform(t);
        painter.drawImage(QPointF(0, 0), source);
        painter.end();
        return out;
    }
    CropController::forEachBand(out, [&source, &t](QImage &whole, const QRect &band) {
        // Transparent first, as a fill of the whole image would make it.
        for (int y = band.top(); y <= band.bottom(); ++y)
            std::memset(whole.scanLine(y), 0, size_t(whole.bytesPerLine()));
        QPainter painter(&whole);
        painter.setClipRect(band);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setTransform(t);
        painter.drawImage(QPointF(0, 0), source);
        painter.end();
    });
    return out;
}

// A stand-in for the cropped picture's levels while they are built: the
// same part of the finest level the picture already holds whose crop fits
// the stand-in's side, of the size the cropped picture's own level will
// have (on that level's whole pixels, so up to one of them off), and the
// same parts of the levels below it for the cropped picture's smaller
// levels. Cutting them costs next to nothing, where reducing the cropped
// pixels takes longer than several frames. Null when the picture holds no
// such level.
StandInLevels proxyFromLevels(const MovableImageItem *item, const QRect &cut)
{
    const PixelTiers &px = item->tiers();
    if (px.cold || px.mipChain.size() < 2 || px.mipChain.front().size() != px.sourceSize)
        return {};
    // The cropped picture's own chain has this many levels.
    const size_t croppedLength = size_t(MipChain::lengthFor(cut.size()));
    std::vector<QImage> levels;
    QSize levelSize = px.sourceSize;
    QSize cutSize = cut.size();
    for (size_t level = 1; level < px.mipChain.size() && level < croppedLength; ++level) {
        levelSize = MipChain::nextLevelSize(levelSize);
        cutSize = MipChain::nextLevelSize(cutSize);
        const QImage &image = px.mipChain[level];
        if (image.isNull() || image.size() != levelSize)
            break;
        if (std::max(cutSize.width(), cutSize.height()) > CropController::proxySide)
            continue;
        // At the level's scale, kept inside it where rounding pushes it out.
        const int x = std::clamp(cut.x() >> level, 0, std::max(0, levelSize.width() - cutSize.width()));
        const int y = std::clamp(cut.y() >> level, 0, std::max(0, levelSize.height() - cutSize.height()));
        const QRect part = QRect(QPoint(x, y), cutSize).intersected(image.rect());
        if (part.size() != cutSize)
            break;
        QImage proxy = image.copy(part);
        if (proxy.format() != QImage::Format_RGBA8888)
            proxy.convertTo(QImage::Format_RGBA8888);
        levels.push_back(std::move(proxy));
    }
    return StandInLevels(std::move(levels));
}

} // namespace

bool CropController::activate(MovableImageItem *target)
{
    if (!target)
        return false;
    single = target;
    multi.clear();
    cropMode = 0;
    isActive = true;
    isDrawing = false;
    multiBounds = QRectF();
    rect = QRectF();
    roomItem = target;
    room.prepare(largestCropOf(target));
    return true;
}

bool CropController::activateMulti(const QList<MovableImageItem *> &targets, const QRectF &bounds)
{
    if (targets.isEmpty())
        return false;
    single = nullptr;
    multi = targets;
    cropMode = 1;
    isActive = true;
    isDrawing = false;
    multiBounds = bounds;
    rect = QRectF();
    QSize largest;
    roomItem = nullptr;
    for (const MovableImageItem *item : targets) {
        const QSize size = largestCropOf(item);
        if (qint64(size.width()) * size.height() > qint64(largest.width()) * largest.height()) {
            largest = size;
            roomItem = item;
        }
    }
    room.prepare(largest);
    return true;
}

QSize CropController::largestCropOf(const MovableImageItem *item)
{
    // Room pays for pictures whose pixels take a while to touch; an
    // animation's frames are cut one by one into images of their own.
    constexpr qint64 kWorthBytes = qint64(8) << 20;
    if (!item || !item->isStillPicture() || item->isDrawItem() || item->isAnnotationItem())
        return {};
    const double s = sceneScaleOf(item);
    const QRectF bounds = item->mapRectToScene(item->boundingRect());
    const double width = std::ceil(bounds.width() / s) + 1;
    const double height = std::ceil(bounds.height() / s) + 1;
    if (!(width * height * 4 >= double(kWorthBytes)) || width > 1e6 || height > 1e6)
        return {};
    return QSize(int(width), int(height));
}

void CropController::deactivate()
{
    room.release();
    roomItem = nullptr;
    single = nullptr;
    multi.clear();
    cropMode = 0;
    isActive = false;
    isDrawing = false;
    multiBounds = QRectF();
    rect = QRectF();
}

void CropController::beginDraw(const QPointF &scenePoint)
{
    isDrawing = true;
    drawStart = scenePoint;
    rect = QRectF(scenePoint, QSizeF(0, 0));
}

void CropController::updateDraw(const QPointF &scenePoint)
{
    rect = QRectF(drawStart, scenePoint).normalized();
}

QRectF CropController::itemSceneBounds() const
{
    if (cropMode == 1)
        return multiBounds;
    if (single)
        return single->mapRectToScene(single->boundingRect());
    return QRectF();
}

bool CropController::hasValidCrop() const
{
    if (!isActive || rect.width() <= 0 || rect.height() <= 0)
        return false;
    if (cropMode == 1)
        return rect.width() >= minCropSide && rect.height() >= minCropSide;
    if (!single)
        return false;
    const QRectF overlap = rect.intersected(itemSceneBounds());
    return overlap.width() >= minCropSide && overlap.height() >= minCropSide;
}

CropController::CropResult CropController::computeCrop()
{
    if (cropMode != 0 || !single)
        return {};
    return cropItem(single, rect, spareFor(single));
}

CropController::CropAnimatedResult CropController::computeAnimatedCrop() const
{
    return cropAnimatedItem(qgraphicsitem_cast<AnimatedImageItem *>(single), rect);
}

QRectF CropController::croppedRegion(const MovableImageItem *item, const QRectF &sceneRect)
{
    const QRectF region = sceneRect.intersected(item->mapRectToScene(item->boundingRect()));
    if (region.width() < minCropSide || region.height() < minCropSide)
        return QRectF();
    return region;
}

CropController::CropResult CropController::cropItem(MovableImageItem *item, const QRectF &sceneRect, CropSpare *spare)
{
    CropResult result;
    if (!item)
        return result;
    // A picture the rectangle leaves alone needs none of its pixels.
    const QRectF region = croppedRegion(item, sceneRect);
    if (region.isEmpty())
        return result;
    if (item->tiers().cold)
        item->rehydrateNow();
    result.oldImage = item->tiers().displayImage;
    result.oldPos = item->pos();
    result.oldRotation = item->rotation();
    result.scale = item->scale();
    result.oldFlipH = item->flippedH;
    result.oldFlipV = item->flippedV;
    if (result.oldImage.isNull())
        return result;

    QElapsedTimer timer;
    timer.start();
    result.newImage = renderCroppedRegion(item, result.oldImage, region, spare);
    if (const std::optional<UprightCut> cut = uprightCut(item, result.oldImage, region))
        result.proxy = proxyFromLevels(item, cut->rect);
    const double a = parentRotation(item);
    result.newRotation = a == 0.0 ? 0.0 : -a;
    result.newPos = toParent(item, region.topLeft());
    if (lcCropPerf().isInfoEnabled())
        qCInfo(lcCropPerf, "crop render %dx%d -> %dx%d in %lld ms", result.oldImage.width(), result.oldImage.height(),
               result.newImage.width(), result.newImage.height(), static_cast<long long>(timer.elapsed()));
    return result;
}

CropController::CropAnimatedResult CropController::cropAnimatedItem(AnimatedImageItem *item, const QRectF &sceneRect)
{
    CropAnimatedResult result;
    if (!item)
        return result;
    result.oldFrames = item->frameImages();
    result.oldDelays = item->frameDelays();
    result.oldRawBytes = item->rawGifData();
    result.oldPos = item->pos();
    result.oldRotation = item->rotation();
    result.scale = item->scale();
    result.oldFlipH = item->flippedH;
    result.oldFlipV = item->flippedV;

    const QRectF region = croppedRegion(item, sceneRect);
    if (region.isEmpty())
        return result;

    QElapsedTimer timer;
    timer.start();
    result.newDelays = result.oldDelays;
    result.newFrames.reserve(result.oldFrames.size());
    for (const QImage &frame : std::as_const(result.oldFrames))
        result.newFrames.append(renderCroppedRegion(item, frame, region));
    const qint64 renderMs = timer.elapsed();
    const double a = parentRotation(item);
    result.newRotation = a == 0.0 ? 0.0 : -a;
    result.newPos = toParent(item, region.topLeft());
    if (lcCropPerf().isInfoEnabled()) {
        const QSize first = result.newFrames.isEmpty() ? QSize(0, 0) : result.newFrames.front().size();
        qCInfo(lcCropPerf, "animated crop %d frames %dx%d -> %dx%d: render %lld ms", int(result.newFrames.size()),
               int(item->boundingRect().width()), int(item->boundingRect().height()), first.width(), first.height(),
               static_cast<long long>(renderMs));
    }
    return result;
}

CropController::VectorCropResult CropController::cropVectorItem(const MovableImageItem *item, const QRectF &sceneRect,
                                                                double scale)
{
    VectorCropResult result;
    if (!item)
        return result;
    const QRectF region = croppedRegion(item, sceneRect);
    if (region.isEmpty())
        return result;

    double r = std::isfinite(scale) && scale > 0.0 ? std::max(1.0, scale) : 1.0;
    const double longer = std::max(region.width(), region.height());
    if (r * longer > maxVectorSide)
        r = maxVectorSide / longer;
    const int width = std::max(1, int(std::lround(region.width() * r)));
    const int height = std::max(1, int(std::lround(region.height() * r)));
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return result;
    image.fill(Qt::transparent);

    // Only shapes and strokes have vector content to paint.
    if (!item->isDrawItem() && !item->isAnnotationItem())
        return result;
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setTransform(regionTransform(item, item->boundingRect(), item->flippedH, item->flippedV, region, r));
    item->paintVectorContent(painter);
    painter.end();

    result.image = image;
    result.scenePos = region.topLeft();
    result.scale = 1.0 / r;
    return result;
}
