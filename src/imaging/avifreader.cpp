/*
 * Recognises AVIF data by its file header and decodes it from memory into RGBA8888 images. A
 * Decoder must have parsed successfully before its size, image count or next image is used;
 * toQImage then converts each decoded picture. Sizes are checked against the RAM budget before
 * decoding and, for sequences, again as frames pile up. Failures come back as null images, empty
 * lists or default values.
 */
#include "imaging/avifreader.h"

#include "imaging/rambudget.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <avif/avif.h>

#include <cstring>

namespace {

// Owns one libavif decoder over bytes that outlive it.
class Decoder
{
public:
    explicit Decoder(const QByteArray &bytes)
        : m_decoder(avifDecoderCreate())
    {
        if (!m_decoder)
            return;
        // Keep libavif's own pixel limit within our budget, so that even a
        // picture whose container gives no size cannot decode past it.
        const qint64 budgetPixels = maxInRamSourceBytes() / 4;
        // At 4 bytes a pixel, a budget of 400,000,000 bytes allows 100,000,000 pixels. The
        // library's default limit is the upper bound, so the result fits 32 bits.
        m_decoder->imageSizeLimit = uint32_t(qMin<qint64>(AVIF_DEFAULT_IMAGE_SIZE_LIMIT, budgetPixels));
        m_ioOk = avifDecoderSetIOMemory(m_decoder, reinterpret_cast<const uint8_t *>(bytes.constData()),
                                        size_t(bytes.size()))
                 == AVIF_RESULT_OK;
    }
    ~Decoder()
    {
        if (m_decoder)
            avifDecoderDestroy(m_decoder);
    }
    Decoder(const Decoder &) = delete;
    Decoder &operator=(const Decoder &) = delete;

    bool created() const { return m_decoder != nullptr; }
    // Covers a failed creation and a failed input setup too, so callers need only this test.
    // next() and parsedSize() do not check the pointer and rely on it.
    bool parse() { return m_decoder && m_ioOk && avifDecoderParse(m_decoder) == AVIF_RESULT_OK; }
    bool next() { return avifDecoderNextImage(m_decoder) == AVIF_RESULT_OK; }
    avifDecoder *get() const { return m_decoder; }

    QSize parsedSize() const
    {
        const avifImage *image = m_decoder->image;
        // Sizes are unsigned in libavif; one above INT_MAX would turn negative in a QSize.
        if (!image || image->width == 0 || image->height == 0 || image->width > uint32_t(INT_MAX)
            || image->height > uint32_t(INT_MAX))
            return {-1, -1};
        return {int(image->width), int(image->height)};
    }

private:
    avifDecoder *m_decoder;
    bool m_ioOk = false;
};

QImage toQImage(avifImage *image)
{
    if (!image || image->width == 0 || image->height == 0 || image->width > uint32_t(INT_MAX)
        || image->height > uint32_t(INT_MAX))
        return {};
    avifRGBImage rgb;
    std::memset(&rgb, 0, sizeof(rgb));
    // Fills in size, depth and format from the picture, so our own depth and format must be set
    // after it.
    avifRGBImageSetDefaults(&rgb, image);
    rgb.depth = 8;
    rgb.format = AVIF_RGB_FORMAT_RGBA;
#if AVIF_VERSION_MAJOR >= 1
    if (avifRGBImageAllocatePixels(&rgb) != AVIF_RESULT_OK)
        return {};
#else
    avifRGBImageAllocatePixels(&rgb); // returns nothing before libavif 1.0
#endif
    if (!rgb.pixels)
        return {};
    QImage out;
    if (avifImageYUVToRGB(image, &rgb) == AVIF_RESULT_OK) {
        out = QImage(int(rgb.width), int(rgb.height), QImage::Format_RGBA8888);
        if (!out.isNull()) {
            const size_t lineBytes = size_t(rgb.width) * 4;
            // Copied line by line because the two buffers may pad their rows differently.
            for (int y = 0; y < out.height(); ++y)
                std::memcpy(out.scanLine(y), rgb.pixels + size_t(y) * rgb.rowBytes, lineBytes);
        }
    }
    // Reached whether or not the conversion worked; an early return above it would leak the
    // pixels.
    avifRGBImageFreePixels(&rgb);
    return out;
}

// Reads the leading "ftyp" box: length in bytes 0 to 3, main brand at 8, compatible brands from 16
// on. With sequenceOnly just "avis" counts. "mif1" counts only as the main brand, as other HEIF
// pictures may list it too.
bool hasBrand(const QByteArray &bytes, bool sequenceOnly)
{
    if (bytes.size() < 12 || std::memcmp(bytes.constData() + 4, "ftyp", 4) != 0)
        return false;
    auto wordIs = [&](qsizetype offset, const char *brand) {
        return std::memcmp(bytes.constData() + offset, brand, 4) == 0;
    };
    if (wordIs(8, "avis") || (!sequenceOnly && (wordIs(8, "avif") || wordIs(8, "mif1"))))
        return true;
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData());
    const quint32 boxLength = (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | p[3];
    // The stated length is not relied on beyond the bytes present or 256. A length of 28 gives
    // brands at 16, 20 and 24; below 20 there is no room for one.
    const qsizetype limit = qMin<qint64>(boxLength, qMin<qsizetype>(bytes.size(), 256));
    if (limit < 20)
        return false;
    for (qsizetype offset = 16; offset + 4 <= limit; offset += 4) {
        if (wordIs(offset, "avis") || (!sequenceOnly && wordIs(offset, "avif")))
            return true;
    }
    return false;
}

} // namespace

bool AvifReader::isAvif(const QByteArray &bytes)
{
    return hasBrand(bytes, false);
}

bool AvifReader::isAnimatedAvif(const QByteArray &bytes)
{
    return hasBrand(bytes, true);
}

int AvifReader::frameDelayMs(double seconds)
{
    // Worked out in double and clamped before it becomes an integer: a
    // duration of years would not fit one.
    const double ms = seconds * 1000.0 + 0.5;
    // Written as a negation so that NaN also ends up here. 0.01 s gives 10.5 and becomes 20, while
    // 0.04 s gives 40.5 and becomes 40.
    if (!(ms >= 20.0))
        return 20;
    return ms >= double(kMaxFrameDelayMs) ? kMaxFrameDelayMs : int(ms);
}

QImage AvifReader::read(const QByteArray &bytes)
{
    Decoder decoder(bytes);
    if (!decoder.parse())
        return {};
    // A size the container states must fit before a pixel is decoded; an
    // unstated one is bounded by the decoder's pixel limit set above.
    if (!imageWithinRamBudget(decoder.parsedSize(), 1))
        return {};
    if (!decoder.next())
        return {};
    return toQImage(decoder.get()->image);
}

QImage AvifReader::read(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The temporary array lives until read() returns, so the decoder's pointer into it stays
    // valid.
    return read(file.readAll());
}

AvifReader::Probe AvifReader::probe(const QByteArray &bytes)
{
    Probe result;
    Decoder decoder(bytes);
    if (!decoder.parse())
        return result;
    result.size = decoder.parsedSize();
    // At least 1 after a successful parse, so a count of 0 means that parsing failed.
    result.frameCount = qMax(1, decoder.get()->imageCount);
    return result;
}

QSize AvifReader::probeSize(const QByteArray &bytes)
{
    {
        // The inner block destroys this decoder before read() below creates its own.
        Decoder decoder(bytes);
        if (!decoder.created())
            return {-1, -1};
        if (decoder.parse()) {
            const QSize size = decoder.parsedSize();
            if (size.isValid())
                return size;
        }
    }
    // Without a usable size from the header, the first image is decoded just to measure it; if
    // that fails too, the null image gives 0 by 0.
    return read(bytes).size();
}

QList<AvifReader::Frame> AvifReader::readAnimated(const QByteArray &bytes,
                                                  const std::function<void(int done, int total)> &progress)
{
    QList<Frame> frames;
    Decoder decoder(bytes);
    if (!decoder.parse())
        return frames;
    // All frames are kept at once, so the whole sequence must fit.
    if (!imageWithinRamBudget(decoder.parsedSize(), qMax(1, decoder.get()->imageCount)))
        return frames;
    qint64 keptBytes = 0;
    // next() fails at the end of the sequence and also on a damaged frame, so the frames before
    // the damage are still returned.
    while (decoder.next()) {
        avifDecoder *d = decoder.get();
        QImage image = toQImage(d->image);
        // A frame that cannot be converted is skipped, so the count reported to progress can end
        // below the total.
        if (image.isNull())
            continue;
        // A sequence without a stated size is held to the budget as it grows.
        keptBytes += image.sizeInBytes();
        if (keptBytes > maxInRamSourceBytes())
            return {};
        // The image is moved away here, so its size has to be added up before this.
        frames.append(Frame{std::move(image), frameDelayMs(d->imageTiming.duration)});
        if (progress)
            progress(int(frames.size()), std::max(0, d->imageCount));
    }
    return frames;
}
