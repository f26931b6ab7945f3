#include "board/tvxcodec.h"

#include "imaging/avifreader.h"
#include "imaging/rambudget.h"
#include "imaging/sourcecache.h"
#include "items/movableimageitem.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImageReader>
#include <QImageWriter>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

namespace {

constexpr int kMaxReducibleSide = 16384;

QSemaphore &fullDecodeSlots()
{
    static QSemaphore permits(3);
    return permits;
}

// Holds one of the process's full-decode slots for its scope, but only on
// worker threads: the GUI thread never waits for a slot.
class FullDecodeSlot
{
public:
    FullDecodeSlot()
    {
        const QCoreApplication *app = QCoreApplication::instance();
        if (app && QThread::currentThread() == app->thread())
            return;
        fullDecodeSlots().acquire();
        m_taken = true;
    }
    ~FullDecodeSlot()
    {
        if (m_taken)
            fullDecodeSlots().release();
    }
    FullDecodeSlot(const FullDecodeSlot &) = delete;
    FullDecodeSlot &operator=(const FullDecodeSlot &) = delete;

private:
    bool m_taken = false;
};

bool rotatesQuarter(const QImageReader &reader)
{
    return reader.transformation() & QImageIOHandler::TransformationRotate90;
}

int longerSide(QSize s)
{
    return qMax(s.width(), s.height());
}

QSize halvedSize(QSize s)
{
    auto side = [](int v) { return v > 3 ? v >> 1 : 1; };
    return {side(s.width()), side(s.height())};
}

void warnOverBudget(QSize size)
{
    qWarning("TvxCodec: %dx%d image exceeds the RAM budget - not decoded", size.width(), size.height());
}

TvxDecodedImage coldResult(QSize fullSize, QImage::Format format, std::vector<QImage> &&levels, int floor)
{
    if (int(levels.size()) != MovableImageItem::mipChainLengthFor(fullSize) || floor < 0
        || floor >= int(levels.size()) || levels[size_t(floor)].isNull())
        return {};
    for (int i = 0; i < floor; ++i)
        levels[size_t(i)] = QImage();
    TvxDecodedImage result;
    result.decodedFormat = format;
    result.fullSize = fullSize;
    result.floorLevel = floor;
    result.levels = std::move(levels);
    return result;
}

// Whether a picture of this (displayed) size is worth keeping reduced.
bool reducible(QSize size, int maxDim)
{
    if (size.width() < 0 || size.height() < 0)
        return false;
    const int longer = longerSide(size);
    if (longer <= maxDim || longer > kMaxReducibleSide)
        return false;
    const int floor = SourceCache::floorLevelForSize(size, maxDim);
    return floor > 0 && floor < MovableImageItem::mipChainLengthFor(size);
}

TvxDecodedImage fullRoad(const QByteArray &bytes, int maxDim, bool fullWhenNotReduced, bool applyExif)
{
    FullDecodeSlot slot;
    TvxDecodedImage full = TvxCodec::decodeBlob(bytes, applyExif);
    if (full.image.isNull())
        return full;
    const QSize s = full.image.size();
    if (!reducible(s, maxDim))
        return fullWhenNotReduced ? full : TvxDecodedImage{};
    const QImage::Format format = full.decodedFormat;
    std::vector<QImage> chain = MovableImageItem::buildMipChainFor(full.image);
    full = TvxDecodedImage{};
    TvxDecodedImage reduced = coldResult(s, format, std::move(chain), SourceCache::floorLevelForSize(s, maxDim));
    if (reduced.isReduced())
        return reduced;
    return fullWhenNotReduced ? TvxCodec::decodeBlob(bytes, applyExif) : TvxDecodedImage{};
}

TvxDecodedImage bornCold(const QByteArray &bytes, int maxDim, bool fullWhenNotReduced, bool applyExif)
{
    if (maxDim <= 0)
        return fullWhenNotReduced ? TvxCodec::decodeBlob(bytes, applyExif) : TvxDecodedImage{};
    if (AvifReader::isAvif(bytes))
        return fullRoad(bytes, maxDim, fullWhenNotReduced, applyExif);

    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    QSize size = reader.size();
    const bool swapped = applyExif && rotatesQuarter(reader);
    if (swapped)
        size.transpose();
    if (size.width() < 0 || size.height() < 0)
        return fullRoad(bytes, maxDim, fullWhenNotReduced, applyExif);
    if (!imageWithinRamBudget(size, 1)) {
        warnOverBudget(size);
        return {};
    }
    if (longerSide(size) <= maxDim)
        return fullWhenNotReduced ? TvxCodec::decodeBlob(bytes, applyExif) : TvxDecodedImage{};
    const int floor = SourceCache::floorLevelForSize(size, maxDim);
    const int chainLength = MovableImageItem::mipChainLengthFor(size);
    if (longerSide(size) > kMaxReducibleSide || floor <= 0 || floor >= chainLength) {
        if (!fullWhenNotReduced)
            return {};
        FullDecodeSlot slot;
        return TvxCodec::decodeBlob(bytes, applyExif);
    }
    if (reader.format() != "jpeg")
        return fullRoad(bytes, maxDim, fullWhenNotReduced, applyExif);

    // JPEG: let the decoder scale by 1/2, 1/4 or 1/8 while reading, so the
    // full-size pixels never exist.
    const int steps = qMin(floor, 3);
    QSize scaled = size;
    for (int i = 0; i < steps; ++i)
        scaled = halvedSize(scaled);
    QImage::Format format = reader.imageFormat();
    reader.setAutoTransform(applyExif);
    reader.setScaledSize(swapped ? scaled.transposed() : scaled);
    const QImage image = reader.read();
    if (image.isNull() || image.size() != scaled)
        return fullRoad(bytes, maxDim, fullWhenNotReduced, applyExif);
    if (format == QImage::Format_Invalid)
        format = image.format();
    std::vector<QImage> levels(static_cast<size_t>(steps));
    std::vector<QImage> chain = MovableImageItem::buildMipChainFor(image);
    levels.insert(levels.end(), std::make_move_iterator(chain.begin()), std::make_move_iterator(chain.end()));
    TvxDecodedImage reduced = coldResult(size, format, std::move(levels), floor);
    if (reduced.isReduced())
        return reduced;
    return fullRoad(bytes, maxDim, fullWhenNotReduced, applyExif);
}

} // namespace

namespace TvxCodec {

void encodeImageRec(const TvxSaveData::ImageRec &rec, const QString &targetFormat, QByteArray &outBytes,
                    QString &outFormat)
{
    outBytes.clear();
    const bool hasBytes = !rec.bytes.isEmpty();
    if (rec.image.isNull() && hasBytes) { // a cold picture: its bytes are all there is
        outBytes = rec.bytes;
        outFormat = rec.format;
        return;
    }
    if (rec.image.isNull()) {
        // Neither pixels nor bytes (the board held an empty blob): written back
        // as it was read, as an empty but non-null array.
        outBytes = QByteArray("");
        outFormat = rec.format.isEmpty() ? QStringLiteral("png") : rec.format;
        return;
    }
    QString target = targetFormat;
    if (target == QLatin1String("source")) {
        if (hasBytes) {
            outBytes = rec.bytes;
            outFormat = rec.format;
            return;
        }
        target = QStringLiteral("png");
    }
    if (hasBytes && rec.format == target) {
        outBytes = rec.bytes;
        outFormat = target;
        return;
    }
    if (target == QLatin1String("tif")) {
        QBuffer buffer(&outBytes);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "tiff");
        writer.setCompression(1); // LZW
        if (writer.write(rec.image.convertToFormat(QImage::Format_RGBA8888))) {
            outFormat = QStringLiteral("tif");
            return;
        }
        buffer.close();
        outBytes.clear();
    }
    QBuffer buffer(&outBytes);
    buffer.open(QIODevice::WriteOnly);
    rec.image.save(&buffer, "PNG", -1);
    outFormat = QStringLiteral("png");
}

QImage readImageBytes(const QByteArray &bytes, bool applyExif)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(applyExif);
    return reader.read();
}

QSize probeBlobHeaderSize(const QByteArray &bytes, bool applyExif)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    QSize size = reader.size();
    if (size.width() < 0 || size.height() < 0)
        return AvifReader::isAvif(bytes) ? AvifReader::probeSize(bytes) : QSize(-1, -1);
    if (applyExif && rotatesQuarter(reader))
        size.transpose();
    return size;
}

TvxDecodedImage decodeBlob(const QByteArray &bytes, bool applyExif)
{
    TvxDecodedImage result;
    try {
        const QSize size = probeBlobHeaderSize(bytes, applyExif);
        if (size.isValid() && !imageWithinRamBudget(size, 1)) {
            warnOverBudget(size);
            return {};
        }
        const QImage image = AvifReader::isAvif(bytes) ? AvifReader::read(bytes) : readImageBytes(bytes, applyExif);
        if (image.isNull())
            return {};
        result.decodedFormat = image.format();
        result.image = image.format() == QImage::Format_RGBA8888 ? image
                                                                : image.convertToFormat(QImage::Format_RGBA8888);
        if (result.image.isNull())
            result.decodedFormat = QImage::Format_Invalid;
    } catch (...) {
        return {};
    }
    return result;
}

TvxDecodedImage decodeBlobBornCold(const QByteArray &bytes, int maxDim, bool fullWhenNotReduced, bool applyExif)
{
    try {
        return bornCold(bytes, maxDim, fullWhenNotReduced, applyExif);
    } catch (...) {
        return {};
    }
}

QThreadPool *bornColdDecodePool()
{
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool(QCoreApplication::instance());
        p->setObjectName(QStringLiteral("bornColdDecode"));
        p->setMaxThreadCount(qMax(2, QThread::idealThreadCount()));
        return p;
    }();
    return pool;
}

} // namespace TvxCodec
