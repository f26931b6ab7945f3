#include "imaging/imagedecoder.h"

#include "imaging/avifreader.h"
#include "imaging/hdrreader.h"
#include "imaging/jpegreduced.h"
#include "imaging/jpegscan.h"
#include "imaging/mipchain.h"
#include "imaging/processpools.h"
#include "imaging/psdreader.h"
#include "imaging/rambudget.h"
#include "imaging/svgreader.h"
#include "imaging/tgareader.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QSemaphore>
#include <QStringDecoder>
#include <QSvgRenderer>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kSvgRasterSide = 2048.0;
constexpr int kMaxDecoderReducibleSide = 16384;

// Which reader decodes a picture.
enum class Reader { Qt, Avif, Psd, Radiance, Exr, Svg, Tga };

Reader readerForSuffix(const QString &suffix)
{
    if (suffix == QLatin1String("avif"))
        return Reader::Avif;
    if (suffix == QLatin1String("psd"))
        return Reader::Psd;
    if (suffix == QLatin1String("hdr"))
        return Reader::Radiance;
    if (suffix == QLatin1String("exr"))
        return Reader::Exr;
    // Qt's TGA reader takes only uncompressed files with the 2.0 footer and
    // ignores the image id field, and without a usable hint Qt takes a
    // footer-less TGA for a cursor file: every TGA goes through ours.
    if (suffix == QLatin1String("tga"))
        return Reader::Tga;
    if (ImageDecoder::isSvgSuffix(suffix))
        return Reader::Svg;
    return Reader::Qt;
}

// Stored bytes: the formats of our own readers are known by their
// signature; otherwise the suffix they were stored with decides, and Qt's
// readers get it as their format hint (TGA, for one, has no signature).
Reader readerForBytes(const QByteArray &bytes, const QString &format)
{
    if (AvifReader::isAvif(bytes))
        return Reader::Avif;
    if (bytes.startsWith("8BPS"))
        return Reader::Psd;
    if (bytes.startsWith("#?RADIANCE") || bytes.startsWith("#?RGBE"))
        return Reader::Radiance;
    if (bytes.startsWith(QByteArray("\x76\x2f\x31\x01", 4)))
        return Reader::Exr;
    const Reader bySuffix = readerForSuffix(format.toLower());
    if (bySuffix == Reader::Svg || ImageDecoder::isSvgContent(bytes))
        return Reader::Svg;
    // TGA has no signature: bytes stored as one are read as one, never
    // guessed at by Qt (which takes many TGAs for cursor files).
    if (bySuffix == Reader::Tga)
        return Reader::Tga;
    // A signature-less blob named as one of our own formats is not one.
    return Reader::Qt;
}

// The format Qt's readers are asked for: the stored suffix when its reader
// accepts the bytes, else none (Qt then tells the format from the content).
QByteArray qtFormatFor(const QByteArray &bytes, const QString &format)
{
    const QString lower = format.toLower();
    if (lower.isEmpty() || readerForSuffix(lower) != Reader::Qt)
        return {};
    const QByteArray hint = lower.toLatin1();
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, hint);
    reader.setAutoDetectImageFormat(false);
    return reader.canRead() ? hint : QByteArray();
}

QSize svgRasterSize(const QSizeF &size)
{
    const double c = kSvgRasterSide / std::max(size.width(), size.height());
    // std::lround rounds halves away from zero.
    return {std::max(1, int(std::lround(size.width() * c))), std::max(1, int(std::lround(size.height() * c)))};
}

bool isEmptySize(const QSizeF &size)
{
    return size.width() <= 0 || size.height() <= 0;
}

// The drawing's own size: its default size, else its view box; empty when
// it has neither.
QSizeF svgNaturalSize(const QSvgRenderer &renderer)
{
    QSizeF natural = renderer.defaultSize();
    if (isEmptySize(natural))
        natural = renderer.viewBoxF().size();
    return natural;
}

// Drawings are rasterised with their longer side at kSvgRasterSide; one
// without a size of its own becomes a square.
ImageDecoder::Probe probeSvg(const QSvgRenderer &renderer)
{
    ImageDecoder::Probe probe;
    if (!renderer.isValid())
        return probe;
    const QSizeF natural = svgNaturalSize(renderer);
    if (isEmptySize(natural)) {
        probe.size = svgRasterSize(QSizeF(kSvgRasterSide, kSvgRasterSide));
    } else {
        probe.size = svgRasterSize(natural);
        probe.displayScale = std::max(natural.width(), natural.height()) / kSvgRasterSide;
    }
    return probe;
}

QImage rasteriseSvg(QSvgRenderer &renderer)
{
    const ImageDecoder::Probe probe = probeSvg(renderer);
    if (!probe.size.isValid())
        return {};
    QImage image(probe.size, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return {};
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(0, 0, probe.size.width(), probe.size.height()));
    return image;
}

QByteArray readFileBytes(const QString &path, bool *opened = nullptr)
{
    QFile file(path);
    const bool ok = file.open(QIODevice::ReadOnly);
    if (opened)
        *opened = ok;
    return ok ? file.readAll() : QByteArray();
}

// The logical screen of a GIF, which every decoded frame fills.
QSize gifScreenSize(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray header = file.read(10);
    if (header.size() < 10 || !(header.startsWith("GIF87a") || header.startsWith("GIF89a")))
        return {};
    const auto byte = [&header](int i) { return int(quint8(header[i])); };
    return {byte(6) | (byte(7) << 8), byte(8) | (byte(9) << 8)};
}

// ---- stored bytes ----------------------------------------------------------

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
    return std::max(s.width(), s.height());
}

void warnOverBudget(QSize size)
{
    qWarning("ImageDecoder: %dx%d image exceeds the RAM budget - not decoded", size.width(), size.height());
}

DecodedImage coldResult(QSize fullSize, QImage::Format format, std::vector<QImage> &&levels, int floor)
{
    if (int(levels.size()) != MipChain::lengthFor(fullSize) || floor < 0 || floor >= int(levels.size())
        || levels[size_t(floor)].isNull())
        return {};
    for (int i = 0; i < floor; ++i)
        levels[size_t(i)] = QImage();
    DecodedImage result;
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
    if (longer <= maxDim || longer > kMaxDecoderReducibleSide)
        return false;
    const int floor = MipChain::floorLevelFor(size, maxDim);
    return floor > 0 && floor < MipChain::lengthFor(size);
}

// How many levels a reduced result of a picture of `size` makes, starting
// at level `first`: every level down to the floor, and below it those still
// longer than the thumbnails hold. Levels never made are never touched, so
// an open does not first fill and then give back memory for each picture.
int reducedLevelsFrom(QSize size, int first, int floor)
{
    const int length = MipChain::lengthFor(size);
    int last = floor;
    for (int level = 0; level < length; ++level) {
        if (level > floor && longerSide(size) > MipChain::thumbnailHeldSide)
            last = level;
        size = MipChain::nextLevelSize(size);
    }
    return std::max(1, last - first + 1);
}

DecodedImage fullRoad(const QByteArray &bytes, int maxDim, bool fullWhenNotReduced, bool applyExif,
                      const QString &format)
{
    FullDecodeSlot slot;
    DecodedImage full = ImageDecoder::decode(bytes, applyExif, format);
    if (full.image.isNull())
        return full;
    const QSize s = full.image.size();
    if (!reducible(s, maxDim))
        return fullWhenNotReduced ? full : DecodedImage{};
    const QImage::Format decodedFormat = full.decodedFormat;
    const int floor = MipChain::floorLevelFor(s, maxDim);
    std::vector<QImage> chain = MipChain::build(full.image, reducedLevelsFrom(s, 0, floor));
    full = DecodedImage{};
    DecodedImage reduced = coldResult(s, decodedFormat, std::move(chain), floor);
    if (reduced.isReduced())
        return reduced;
    return fullWhenNotReduced ? ImageDecoder::decode(bytes, applyExif, format) : DecodedImage{};
}

DecodedImage reducedRoad(const QByteArray &bytes, int maxDim, bool fullWhenNotReduced, bool applyExif,
                         const QString &format)
{
    if (maxDim <= 0)
        return fullWhenNotReduced ? ImageDecoder::decode(bytes, applyExif, format) : DecodedImage{};
    if (readerForBytes(bytes, format) != Reader::Qt)
        return fullRoad(bytes, maxDim, fullWhenNotReduced, applyExif, format);

    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, qtFormatFor(bytes, format));
    QSize size = reader.size();
    const bool swapped = applyExif && rotatesQuarter(reader);
    if (swapped)
        size.transpose();
    if (size.width() < 0 || size.height() < 0)
        return fullRoad(bytes, maxDim, fullWhenNotReduced, applyExif, format);
    if (!imageWithinRamBudget(size, 1)) {
        warnOverBudget(size);
        return {};
    }
    if (longerSide(size) <= maxDim)
        return fullWhenNotReduced ? ImageDecoder::decode(bytes, applyExif, format) : DecodedImage{};
    const int floor = MipChain::floorLevelFor(size, maxDim);
    const int chainLength = MipChain::lengthFor(size);
    if (longerSide(size) > kMaxDecoderReducibleSide || floor <= 0 || floor >= chainLength) {
        if (!fullWhenNotReduced)
            return {};
        FullDecodeSlot slot;
        return ImageDecoder::decode(bytes, applyExif, format);
    }
    const QByteArray readerFormat = reader.format();
    if (readerFormat != "jpeg" && readerFormat != "jpg" && readerFormat != "jfif")
        return fullRoad(bytes, maxDim, fullWhenNotReduced, applyExif, format);

    // JPEG: let the decoder scale by 1/2, 1/4 or 1/8 while reading, so the
    // full-size pixels never exist.
    const int steps = std::min(floor, 3);
    QSize scaled = size;
    for (int i = 0; i < steps; ++i)
        scaled = MipChain::nextLevelSize(scaled);
    QImage::Format decodedFormat = reader.imageFormat();
    // Colour pictures that need no turning are read straight into RGBA rows;
    // the rest, and whatever that reader declines, go through Qt's reader.
    QImage image;
    if (!applyExif || reader.transformation() == QImageIOHandler::TransformationNone)
        image = JpegReduced::read(bytes, scaled);
    if (image.isNull()) {
        reader.setAutoTransform(applyExif);
        reader.setScaledSize(swapped ? scaled.transposed() : scaled);
        image = reader.read();
        if (image.isNull() || image.size() != scaled)
            return fullRoad(bytes, maxDim, fullWhenNotReduced, applyExif, format);
    }
    if (decodedFormat == QImage::Format_Invalid)
        decodedFormat = image.format();
    // In place where the formats allow it (32-bit pictures, the common case):
    // the decoded pixels become the chain's first level instead of a copy.
    image.convertTo(QImage::Format_RGBA8888);
    std::vector<QImage> levels(static_cast<size_t>(steps));
    std::vector<QImage> chain = MipChain::build(image, reducedLevelsFrom(size, steps, floor));
    levels.insert(levels.end(), std::make_move_iterator(chain.begin()), std::make_move_iterator(chain.end()));
    DecodedImage reduced = coldResult(size, decodedFormat, std::move(levels), floor);
    if (reduced.isReduced())
        return reduced;
    return fullRoad(bytes, maxDim, fullWhenNotReduced, applyExif, format);
}

} // namespace

QString ImageDecoder::reasonText(Refusal refusal)
{
    switch (refusal) {
    case Refusal::None:
        return {};
    case Refusal::Unreadable:
        return QCoreApplication::translate("ImageDecoder", "The file is not a picture that can be read");
    case Refusal::OverBudget:
        return QCoreApplication::translate("ImageDecoder",
                                           "The image is too large - please reduce the size and try again");
    case Refusal::AnimationTooLarge:
        return QCoreApplication::translate(
            "ImageDecoder",
            "Animated images this large aren't supported - the longest side is limited to 16384 pixels");
    case Refusal::TextTooLarge:
        return QCoreApplication::translate("ImageDecoder", "Text files over 1 MB are skipped");
    }
    return {};
}

const QSet<QString> &ImageDecoder::pictureSuffixes()
{
    static const QSet<QString> suffixes = {
        QStringLiteral("png"),  QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("jfif"),
        QStringLiteral("bmp"),  QStringLiteral("gif"), QStringLiteral("webp"), QStringLiteral("tif"),
        QStringLiteral("tiff"), QStringLiteral("tga"), QStringLiteral("avif"), QStringLiteral("psd"),
        QStringLiteral("hdr"),  QStringLiteral("exr"), QStringLiteral("ico"),  QStringLiteral("svg"),
        QStringLiteral("svgz"),
    };
    return suffixes;
}

const QSet<QString> &ImageDecoder::textSuffixes()
{
    static const QSet<QString> suffixes = {
        QStringLiteral("txt"),
        QStringLiteral("md"),
        QStringLiteral("log"),
    };
    return suffixes;
}

QString ImageDecoder::suffixOf(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot + 1).toLower();
}

bool ImageDecoder::isSvgSuffix(const QString &suffix)
{
    return suffix == QLatin1String("svg") || suffix == QLatin1String("svgz");
}

bool ImageDecoder::isSvgFormat(const QByteArray &qtFormat)
{
    return qtFormat == "svg" || qtFormat == "svgz";
}

bool ImageDecoder::isSvgContent(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return isSvgFormat(QImageReader::imageFormat(&buffer));
}

bool ImageDecoder::usesQtReader(const QString &suffix)
{
    return readerForSuffix(suffix) == Reader::Qt;
}

// Size, animation and frame count from the file's header; nothing is decoded.
// Qt cannot size PSD, HDR and EXR files and counts no AVIF frames, so our own
// readers answer for those.
ImageDecoder::Probe ImageDecoder::probeFile(const QString &path)
{
    Probe probe;
    switch (readerForSuffix(suffixOf(path))) {
    case Reader::Svg:
        return probeSvg(QSvgRenderer(SvgReader::readFile(path)));
    case Reader::Avif: {
        bool opened = false;
        const QByteArray bytes = readFileBytes(path, &opened);
        if (!opened)
            return probe;
        probe.animated = AvifReader::isAnimatedAvif(bytes);
        // Every frame of a sequence is decoded and kept, so all of them count.
        const AvifReader::Probe parsed = AvifReader::probe(bytes);
        probe.size = parsed.size;
        if (probe.animated)
            probe.frameCount = std::max(1, parsed.frameCount);
        return probe;
    }
    case Reader::Psd:
        probe.size = PsdReader::probeSize(path);
        return probe;
    case Reader::Tga:
        probe.size = TgaReader::probeSize(path);
        return probe;
    case Reader::Radiance:
    case Reader::Exr:
        probe.size = HdrReader::probeSize(path);
        return probe;
    case Reader::Qt:
        break;
    }
    QImageReader reader(path);
    if (isSvgFormat(reader.format()))
        return probeSvg(QSvgRenderer(SvgReader::readFile(path)));
    probe.size = reader.size();
    if (reader.format() == "gif") {
        // Qt's GIF reader reports a wrong size for screens wider than 16383
        // px, yet decodes every frame at the full logical screen size.
        const QSize screen = gifScreenSize(path);
        if (screen.isValid())
            probe.size = probe.size.isValid() ? probe.size.expandedTo(screen) : screen;
    }
    if (reader.supportsAnimation() && reader.imageCount() >= 2) {
        probe.animated = true;
        probe.frameCount = std::max(1, reader.imageCount());
    }
    {
        // The JPEG reader makes a grey picture of whatever data is missing
        // and says nothing about it (other files are told by their first
        // two bytes).
        const JpegScan::Content content = JpegScan::scanFile(path);
        probe.truncated = content == JpegScan::Content::Truncated;
        probe.noPictureData = content == JpegScan::Content::NoPictureData;
    }
    return probe;
}

ImageDecoder::Refusal ImageDecoder::checkLimits(const Probe &probe)
{
    if (probe.animated && (probe.size.width() > maxAnimatedSide || probe.size.height() > maxAnimatedSide))
        return Refusal::AnimationTooLarge;
    if (!imageWithinRamBudget(probe.size, probe.animated ? probe.frameCount : 1))
        return Refusal::OverBudget;
    return Refusal::None;
}

QImage ImageDecoder::readFile(const QString &path, bool applyOrientation)
{
    switch (readerForSuffix(suffixOf(path))) {
    case Reader::Psd:
        return PsdReader::read(path);
    case Reader::Tga:
        return TgaReader::read(path);
    case Reader::Avif:
        return AvifReader::read(path);
    case Reader::Radiance:
    case Reader::Exr:
        return HdrReader::read(path);
    case Reader::Svg: {
        QSvgRenderer renderer(SvgReader::readFile(path));
        return rasteriseSvg(renderer);
    }
    case Reader::Qt:
        break;
    }
    QImageReader reader(path);
    if (isSvgFormat(reader.format())) {
        QSvgRenderer renderer(SvgReader::readFile(path));
        return rasteriseSvg(renderer);
    }
    reader.setAutoTransform(applyOrientation);
    return reader.read();
}

QImage ImageDecoder::readBytes(const QByteArray &bytes, bool applyExif, const QString &format, QImage into)
{
    switch (readerForBytes(bytes, format)) {
    case Reader::Avif:
        return AvifReader::read(bytes);
    case Reader::Psd:
        return PsdReader::readData(bytes);
    case Reader::Tga:
        return TgaReader::readData(bytes);
    case Reader::Radiance:
        return HdrReader::readData(bytes, false);
    case Reader::Exr:
        return HdrReader::readData(bytes, true);
    case Reader::Svg: {
        QSvgRenderer renderer(SvgReader::selfContained(bytes));
        return rasteriseSvg(renderer);
    }
    case Reader::Qt:
        break;
    }
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, qtFormatFor(bytes, format));
    reader.setAutoTransform(applyExif);
    QImage image = std::move(into);
    if (!reader.read(&image))
        return QImage();
    return image;
}

QSize ImageDecoder::probeBytes(const QByteArray &bytes, bool applyExif, const QString &format)
{
    switch (readerForBytes(bytes, format)) {
    case Reader::Avif:
        return AvifReader::probeSize(bytes);
    case Reader::Psd:
        return PsdReader::probeData(bytes);
    case Reader::Tga:
        return TgaReader::probeData(bytes);
    case Reader::Radiance:
        return HdrReader::probeData(bytes, false);
    case Reader::Exr:
        return HdrReader::probeData(bytes, true);
    case Reader::Svg:
        return probeSvg(QSvgRenderer(SvgReader::selfContained(bytes))).size;
    case Reader::Qt:
        break;
    }
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, qtFormatFor(bytes, format));
    QSize size = reader.size();
    if (size.width() < 0 || size.height() < 0)
        return {-1, -1};
    if (applyExif && rotatesQuarter(reader))
        size.transpose();
    return size;
}

DecodedImage ImageDecoder::decode(const QByteArray &bytes, bool applyExif, const QString &format, QImage into)
{
    DecodedImage result;
    try {
        const QSize size = probeBytes(bytes, applyExif, format);
        if (size.isValid() && !imageWithinRamBudget(size, 1)) {
            warnOverBudget(size);
            return {};
        }
        QImage image = readBytes(bytes, applyExif, format, std::move(into));
        if (image.isNull())
            return {};
        result.decodedFormat = image.format();
        // In place where the formats allow it (32-bit pictures, the common
        // case): a second full-size buffer costs as much as the decode.
        image.convertTo(QImage::Format_RGBA8888);
        if (image.format() == QImage::Format_RGBA8888)
            result.image = std::move(image);
        if (result.image.isNull())
            result.decodedFormat = QImage::Format_Invalid;
    } catch (...) {
        return {};
    }
    return result;
}

DecodedImage ImageDecoder::decodeReduced(const QByteArray &bytes, int maxDim, bool fullWhenNotReduced, bool applyExif,
                                         const QString &format)
{
    try {
        return reducedRoad(bytes, maxDim, fullWhenNotReduced, applyExif, format);
    } catch (...) {
        return {};
    }
}

QThreadPool *ImageDecoder::reducedDecodePool()
{
    return ProcessPools::pool(ProcessPools::Pool::BornColdDecode);
}

ImageDecoder::FileRead ImageDecoder::readFileAhead(const QString &path, int maxDim)
{
    FileRead result;
    result.probe = probeFile(path);
    // Refusals and animations are the caller's business; nothing is read for
    // them here.
    if (result.probe.animated || result.probe.noPictureData || !imageWithinRamBudget(result.probe.size, 1))
        return result;
    result.bytes = readFileBytes(path, &result.opened);
    if (result.opened && maxDim > 0 && usesQtReader(suffixOf(path)))
        result.decoded = decodeReduced(result.bytes, maxDim, false, true, suffixOf(path));
    return result;
}

ImageDecoder::TextFile ImageDecoder::readTextFile(const QString &path)
{
    TextFile result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.refusal = Refusal::Unreadable;
        return result;
    }
    if (file.size() > maxTextFileBytes) {
        result.refusal = Refusal::TextTooLarge;
        return result;
    }
    const QByteArray bytes = file.readAll();
    if (bytes.size() > maxTextFileBytes) { // a file that grew while we read it
        result.refusal = Refusal::TextTooLarge;
        return result;
    }
    const auto encoding = QStringConverter::encodingForData(bytes).value_or(QStringConverter::Utf8);
    QStringDecoder decoder(encoding);
    QString text = decoder(bytes);
    if (decoder.hasError())
        text = QString::fromLatin1(bytes);
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    while (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    if (text.isNull())
        text = QLatin1String("");
    result.text = text;
    return result;
}
