/*
 * Turns one stored blob into pixels ready for the board, or into an error text. decode() wraps the
 * real work so that no exception leaves it. The work runs in a fixed order: inflate, learn format
 * and size, check the budget, try the reduced decode, and otherwise decode in full, crop and
 * convert. Each failure returns early with error set and no image, which is what Result::failed()
 * goes by.
 */
#include "board/beedecode.h"

#include "imaging/avifreader.h"
#include "imaging/imagedecoder.h"
#include "imaging/rambudget.h"

#include <QBuffer>
#include <QImageReader>

#include <zlib.h>

#include <cmath>
#include <limits>

namespace BeeDecode {

namespace {

// zlib cannot inflate more than about 1032 bytes out of each byte it reads.
constexpr qint64 kMaxInflateRatio = 1032;
constexpr qint64 kMaxInflateChunk = 1 << 20;

// Position and size are rounded separately: 10.4, 5.6, 99.5, 50.2 becomes 10, 6, 100, 50.
QRect roundedRect(const QRectF &r)
{
    return QRect(int(std::lround(r.x())), int(std::lround(r.y())), int(std::lround(r.width())),
                 int(std::lround(r.height())));
}

// True when the crop leaves out part of the picture. For 100x80, a crop of 0, 0, 100, 80 cuts
// nothing, while 10, 0, 90, 80 does. A crop wholly outside counts as cutting too, which sends the
// picture to the full decode, where the crop is noted and ignored.
bool cropCuts(const QRectF &crop, const QSize &size)
{
    if (crop.width() <= 0 || crop.height() <= 0)
        return false;
    const QRect whole(QPoint(0, 0), size);
    return roundedRect(crop).intersected(whole) != whole;
}

Result decodeUnguarded(const Job &job)
{
    Result result;
    const QString inflateError = QStringLiteral("stored image data could not be decompressed");
    // In an SQLite Archive an equal size marks bytes stored without compression; a missing size is
    // treated the same way.
    if (job.sz < 0 || job.sz == job.blob.size()) {
        result.bytes = job.blob;
    } else if (!inflateStored(job.blob, job.sz, &result.bytes)) {
        result.bytes.clear();
        result.error = inflateError;
        return result;
    }

    QSize size(-1, -1);
    if (AvifReader::isAvif(result.bytes)) {
        result.format = QStringLiteral("avif");
        size = AvifReader::probeSize(result.bytes);
    } else {
        QBuffer buffer;
        buffer.setData(result.bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        result.format = QString::fromLatin1(reader.format()).toLower();
        size = ImageDecoder::probeBytes(result.bytes, false, result.format);
    }

    // This comes before the decode, so an oversized picture is refused without its pixels being
    // decoded. A size that stays unknown skips both the budget test and the reduced decode.
    if (size.width() >= 0 && size.height() >= 0) {
        if (!imageWithinRamBudget(size, 1)) {
            result.error = QStringLiteral("%1x%2 image exceeds the RAM budget").arg(size.width()).arg(size.height());
            return result;
        }
        // The reduced path applies no crop, so it is open only to pictures that keep all their
        // pixels.
        if (job.maxDim > 0 && !result.format.isEmpty() && !cropCuts(job.crop, size)) {
            result.reduced = TvxCodec::decodeBlobBornCold(result.bytes, job.maxDim, false, false);
            if (result.reduced.isReduced()) {
                result.pixelFormat = result.reduced.decodedFormat;
                result.kept = QRect(QPoint(0, 0), result.reduced.fullSize);
                return result;
            }
            // Reset so that nothing of the attempt mixes with the full decode that follows.
            result.reduced = TvxDecodedImage();
        }
    }

    QImage image;
    if (result.format == QLatin1String("avif"))
        image = AvifReader::read(result.bytes);
    else
        image = ImageDecoder::readBytes(result.bytes, false, result.format);
    if (image.isNull()) {
        result.error = QStringLiteral("image data could not be decoded");
        return result;
    }

    result.kept = image.rect();
    if (job.crop.width() > 0 && job.crop.height() > 0) {
        const QRect wanted = roundedRect(job.crop);
        // In a 100x80 picture a crop of 90, 70, 30, 30 keeps 90, 70, 10, 10 and is noted as
        // clamped.
        const QRect inside = wanted.intersected(image.rect());
        if (inside.isEmpty()) {
            result.note = QStringLiteral("crop lies outside the image and was ignored");
        } else if (inside != image.rect()) {
            image = image.copy(inside);
            result.cropped = true;
            result.kept = inside;
            if (inside != wanted)
                result.note = QStringLiteral("crop was clamped to the image bounds");
        }
    }

    result.pixelFormat = image.format();
    result.image = image.format() == QImage::Format_RGBA8888 ? image : image.convertToFormat(QImage::Format_RGBA8888);
    // convertToFormat() gives a null image when it cannot allocate the copy.
    if (result.image.isNull()) {
        result.pixelFormat = QImage::Format_Invalid;
        result.error = QStringLiteral("not enough memory to convert the image");
    }
    return result;
}

} // namespace

bool inflateStored(const QByteArray &blob, qint64 sz, QByteArray *out)
{
    out->clear();
    if (sz <= 0 || sz > std::numeric_limits<int>::max() || blob.isEmpty())
        return false;
    // For a blob of 1000 bytes, a claimed size above 1,032,064 is refused here.
    if (sz > qint64(blob.size()) * kMaxInflateRatio + 64 || sz > maxInRamSourceBytes())
        return false;

    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return false;
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(blob.constData()));
    stream.avail_in = uInt(blob.size());
    int status = Z_OK;
    qint64 produced = 0;
    while (status == Z_OK) {
        // Grow only as far as the stream really delivers, one chunk at a time,
        // and never past the size the archive claims (plus one byte to tell a
        // longer stream from an exact one).
        const qint64 room = std::min<qint64>(kMaxInflateChunk, sz + 1 - produced);
        if (room <= 0)
            break;
        out->resize(produced + room);
        // Set anew in each round, as resize() may have moved the buffer.
        stream.next_out = reinterpret_cast<Bytef *>(out->data() + produced);
        stream.avail_out = uInt(room);
        status = inflate(&stream, Z_NO_FLUSH);
        produced += room - stream.avail_out;
        if (status == Z_BUF_ERROR && stream.avail_in == 0)
            break; // the input ended before the stream did
    }
    inflateEnd(&stream);
    out->resize(produced);
    // Both tests are needed: a cut-off stream never reaches its end mark, and a complete one can
    // still differ from the claimed size.
    if (status != Z_STREAM_END || produced != sz) {
        out->clear();
        return false;
    }
    return true;
}

Result decode(const Job &job)
{
    // An exception, such as a failed allocation, becomes a failed result here, so that one picture
    // cannot end the parallel run over all of them.
    try {
        return decodeUnguarded(job);
    } catch (...) {
        Result failed;
        failed.error = QStringLiteral("image decode failed");
        return failed;
    }
}

} // namespace BeeDecode
