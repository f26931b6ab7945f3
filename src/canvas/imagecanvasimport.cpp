// The import road: files and folders become board items. Every picture's size
// and frame count are read from its header before anything is decoded, so that
// pictures too large to hold are refused without allocating their pixels.
#include "canvas/imagecanvas.h"

#include "board/progressoverlay.h"
#include "board/tvxcodec.h"
#include "edit/importitemscommand.h"
#include "imaging/avifreader.h"
#include "imaging/hdrreader.h"
#include "imaging/metadataextractor.h"
#include "imaging/psdreader.h"
#include "imaging/rambudget.h"
#include "imaging/sourcecache.h"
#include "items/animatedimageitem.h"
#include "items/movableimageitem.h"
#include "items/skylinepacker.h"
#include "text/movabletextitem.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFuture>
#include <QGraphicsScene>
#include <QImageReader>
#include <QLoggingCategory>
#include <QPainter>
#include <QSettings>
#include <QStringDecoder>
#include <QSvgRenderer>
#include <QThreadPool>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>
#include <deque>
#include <utility>

Q_LOGGING_CATEGORY(lcImport, "tavolix.import")

const QSet<QString> ImageCanvas::IMAGE_EXTENSIONS = {
    QStringLiteral("png"),  QStringLiteral("jpg"),  QStringLiteral("jpeg"), QStringLiteral("jfif"),
    QStringLiteral("bmp"),  QStringLiteral("gif"),  QStringLiteral("webp"), QStringLiteral("tif"),
    QStringLiteral("tiff"), QStringLiteral("tga"),  QStringLiteral("avif"), QStringLiteral("psd"),
    QStringLiteral("hdr"),  QStringLiteral("exr"),  QStringLiteral("ico"),  QStringLiteral("svg"),
    QStringLiteral("svgz"),
};

const QSet<QString> ImageCanvas::TEXT_EXTENSIONS = {
    QStringLiteral("txt"),
    QStringLiteral("md"),
    QStringLiteral("log"),
};

namespace {

constexpr int kHintMs = 5000;
constexpr int kMaxAnimatedSide = 16384;
constexpr qint64 kMaxTextFileBytes = 1048576;
constexpr double kSvgRasterSide = 2048.0;

struct ImageProbe
{
    bool animated = false;
    QSize size{-1, -1};
    int frameCount = 1;
    double displayScale = 1.0;
};

// The lower-cased part of the file name after its last dot.
QString suffixOf(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot + 1).toLower();
}

bool isSvgSuffix(const QString &suffix)
{
    return suffix == QLatin1String("svg") || suffix == QLatin1String("svgz");
}

bool loadImageUsesQtReader(const QString &suffix)
{
    return suffix != QLatin1String("psd") && suffix != QLatin1String("avif") && suffix != QLatin1String("hdr")
           && suffix != QLatin1String("exr") && !isSvgSuffix(suffix);
}

bool importAppliesOrientation(const QString &path)
{
    return loadImageUsesQtReader(suffixOf(path));
}

QSize svgRasterSize(const QSizeF &size)
{
    const double c = kSvgRasterSide / std::max(size.width(), size.height());
    // std::lround rounds halves away from zero.
    return {std::max(1, int(std::lround(size.width() * c))), std::max(1, int(std::lround(size.height() * c)))};
}

// The drawing's own size: its default size, else its view box; empty when
// it has neither.
QSizeF svgNaturalSize(const QSvgRenderer &renderer)
{
    QSizeF natural = renderer.defaultSize();
    if (natural.width() <= 0 || natural.height() <= 0)
        natural = renderer.viewBoxF().size();
    return natural;
}

bool isEmptySize(const QSizeF &size)
{
    return size.width() <= 0 || size.height() <= 0;
}

QByteArray readWholeFile(const QString &path, bool *opened = nullptr)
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

// Size, animation and frame count from the file's header; nothing is decoded.
// Qt cannot size PSD, HDR and EXR files and counts no AVIF frames, so our own
// readers answer for those.
ImageProbe probeImageFile(const QString &path)
{
    ImageProbe probe;
    const QString suffix = suffixOf(path);
    if (isSvgSuffix(suffix)) {
        const QSvgRenderer renderer(path);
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
    if (suffix == QLatin1String("avif")) {
        bool opened = false;
        const QByteArray bytes = readWholeFile(path, &opened);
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
    if (suffix == QLatin1String("psd")) {
        probe.size = PsdReader::probeSize(path);
        return probe;
    }
    if (suffix == QLatin1String("hdr") || suffix == QLatin1String("exr")) {
        probe.size = HdrReader::probeSize(path);
        return probe;
    }
    QImageReader reader(path);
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
    return probe;
}

QImage loadImage(const QString &path, bool applyOrientation)
{
    const QString suffix = suffixOf(path);
    if (suffix == QLatin1String("psd"))
        return PsdReader::read(path);
    if (suffix == QLatin1String("avif"))
        return AvifReader::read(path);
    if (suffix == QLatin1String("hdr") || suffix == QLatin1String("exr"))
        return HdrReader::read(path);
    if (isSvgSuffix(suffix)) {
        QSvgRenderer renderer(path);
        if (!renderer.isValid())
            return {};
        QSizeF natural = svgNaturalSize(renderer);
        if (isEmptySize(natural))
            natural = QSizeF(kSvgRasterSide, kSvgRasterSide);
        const QSize raster = svgRasterSize(natural);
        QImage image(raster, QImage::Format_ARGB32_Premultiplied);
        if (image.isNull())
            return {};
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, raster.width(), raster.height()));
        return image;
    }
    QImageReader reader(path);
    reader.setAutoTransform(applyOrientation);
    return reader.read();
}

// A reduced item built from an already decoded result, keeping the file's
// bytes; null when the result is not reduced.
MovableImageItem *bornColdItemFrom(const QString &path, const QByteArray &bytes, const TvxDecodedImage &decoded)
{
    if (!decoded.isReduced())
        return nullptr;
    auto *item = new MovableImageItem(decoded.fullSize, decoded.decodedFormat);
    item->exifOrientation = true;
    item->setCachedImageData(bytes, suffixOf(path));
    if (!item->installBornCold(decoded.fullSize, decoded.decodedFormat, decoded.levels, decoded.floorLevel)) {
        delete item;
        return nullptr;
    }
    item->sourcePath = path;
    return item;
}

MovableImageItem *bornColdImportItem(const QString &path, int maxDim)
{
    if (maxDim <= 0 || !loadImageUsesQtReader(suffixOf(path)))
        return nullptr;
    bool opened = false;
    const QByteArray bytes = readWholeFile(path, &opened);
    if (!opened)
        return nullptr;
    return bornColdItemFrom(path, bytes, TvxCodec::decodeBlobBornCold(bytes, maxDim, false, true));
}

QString readTextFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxTextFileBytes)
        return {};
    const QByteArray bytes = file.readAll();
    if (bytes.size() > kMaxTextFileBytes) // a file that grew while we read it
        return {};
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
    return text;
}

} // namespace

// The decode of one picture done ahead on a worker thread while the GUI
// thread creates the items before it. Only pictures that Qt's readers decode
// (the ones that can be kept reduced) are done ahead.
struct ImageCanvas::ImportPrefetch
{
    ImageProbe probe;
    bool opened = false;
    QByteArray bytes;
    TvxDecodedImage decoded;
};

namespace {

ImageCanvas::ImportPrefetch prefetchImport(const QString &path, int maxDim)
{
    ImageCanvas::ImportPrefetch result;
    result.probe = probeImageFile(path);
    // Refusals and animations are the GUI thread's business; nothing is read
    // for them here.
    if (result.probe.animated || !imageWithinRamBudget(result.probe.size, 1))
        return result;
    result.bytes = readWholeFile(path, &result.opened);
    if (result.opened)
        result.decoded = TvxCodec::decodeBlobBornCold(result.bytes, maxDim, false, true);
    return result;
}

} // namespace

bool ImageCanvas::imageWithinRamBudget(QSize size, int frames)
{
    return ::imageWithinRamBudget(size, frames);
}

bool ImageCanvas::isImageWithinRamBudget(QSize size, int frames)
{
    if (imageWithinRamBudget(size, frames))
        return true;
    showToolHint(tr("The image is too large - please reduce the size and try again"), kHintMs);
    return false;
}

bool ImageCanvas::isAnimatedImportWithinLimits(QSize size, int frames)
{
    if (size.width() > kMaxAnimatedSide || size.height() > kMaxAnimatedSide) {
        showToolHint(tr("Animated images this large aren't supported - the longest side is limited to 16384 pixels"),
                     kHintMs);
        return false;
    }
    return isImageWithinRamBudget(size, frames);
}

void ImageCanvas::setupImport()
{
    progress = new ProgressOverlay(this);
    connect(progress, &ProgressOverlay::cancelled, this, [this] { importCancelRequested = true; });
}

void ImageCanvas::recordItemMetadata(MovableImageItem *item)
{
    if (item->isTextItem() || item->isDrawItem() || item->isTableItem() || item->isAnnotationItem())
        return;
    const QString key = item->uuid.toString(QUuid::WithoutBraces);
    // A picture registered again (redo, a group added back) keeps its record.
    if (metadata.getImage(key))
        return;
    metadata.addImage(MetadataExtractor::extract(item));
}

MovableImageItem *ImageCanvas::createImportItem(const QString &path, int maxDim, ImportPrefetch *prefetched,
                                                bool &still)
{
    const ImageProbe probe = prefetched ? prefetched->probe : probeImageFile(path);
    still = !probe.animated;
    if (probe.animated) {
        if (!isAnimatedImportWithinLimits(probe.size, probe.frameCount))
            return nullptr;
        auto *animated = new AnimatedImageItem(path);
        if (animated->sourceSize.isEmpty()) {
            qCWarning(lcImport, "Could not import %s: the animation does not decode", qPrintable(path));
            delete animated;
            return nullptr;
        }
        return animated;
    }

    if (!isImageWithinRamBudget(probe.size, 1))
        return nullptr;
    MovableImageItem *item = nullptr;
    if (prefetched) {
        if (prefetched->opened)
            item = bornColdItemFrom(path, prefetched->bytes, prefetched->decoded);
    } else {
        item = bornColdImportItem(path, maxDim);
    }
    if (!item) {
        const bool orient = importAppliesOrientation(path);
        const QImage image = loadImage(path, orient);
        if (image.isNull()) {
            qCWarning(lcImport, "Could not import %s: not a picture that can be read", qPrintable(path));
            return nullptr;
        }
        item = new MovableImageItem(image);
        item->exifOrientation = orient;
        item->sourcePath = path;
        const QString suffix = suffixOf(path);
        if (!isSvgSuffix(suffix)) {
            bool opened = false;
            QByteArray bytes = prefetched && prefetched->opened ? prefetched->bytes : readWholeFile(path, &opened);
            if (!bytes.isEmpty() || opened)
                item->setCachedImageData(bytes, suffix);
        }
    }
    if (probe.displayScale != 1.0)
        item->setScale(probe.displayScale);
    return item;
}

void ImageCanvas::addImageFile(const QString &path, QPointF scenePos)
{
    const int maxDim = cache ? cache->bornColdMaxDim() : 0;
    bool still = true;
    MovableImageItem *item = createImportItem(path, maxDim, nullptr, still);
    if (!item)
        return;
    const double s = item->scale();
    item->setPos(scenePos - QPointF(item->sourceSize.width() * s / 2.0, item->sourceSize.height() * s / 2.0));
    addItemToScene(item);
    if (still)
        scheduleAtlasRebuild();
    scene()->clearSelection();
    item->setSelected(true);
    pushUndo(new ImportItemsCommand(this, {item}));
}

double ImageCanvas::textScreenScale() const
{
    return 24.0 / (14.0 * transform().m11());
}

MovableTextItem *ImageCanvas::addTextItem(const QString &text, QPointF scenePos)
{
    auto *item = new MovableTextItem(text);
    item->setZValue(nextTopZValue());
    const double s = textScreenScale();
    item->setScale(s);
    const QRectF bounds = item->boundingRect();
    item->setPos(scenePos - QPointF(s * bounds.width() / 2.0, s * bounds.height() / 2.0));
    addItemToScene(item);
    return item;
}

void ImageCanvas::importPaths(const QList<QUrl> &urls, QPointF scenePos)
{
    if (readOnlyBlocked())
        return;

    QStringList picturePaths;
    QStringList textPaths;
    for (const QUrl &url : urls) {
        if (!url.isLocalFile())
            continue;
        const QString path = url.toLocalFile();
        if (QFileInfo(path).isDir()) {
            // Hidden files and folders stay out, and links to folders are not
            // followed (they could loop, or lead anywhere on the disk).
            QDirIterator it(path, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString file = it.next();
                if (IMAGE_EXTENSIONS.contains(suffixOf(file)))
                    picturePaths << file;
            }
            continue;
        }
        const QString suffix = suffixOf(path);
        if (IMAGE_EXTENSIONS.contains(suffix))
            picturePaths << path;
        else if (TEXT_EXTENSIONS.contains(suffix))
            textPaths << path;
    }

    if (!textPaths.isEmpty()) {
        scene()->clearSelection();
        std::vector<MovableImageItem *> texts;
        MovableTextItem *previous = nullptr;
        for (const QString &path : std::as_const(textPaths)) {
            const QString text = readTextFile(path);
            if (text.isNull()) {
                emit undoToastRequested(
                    tr("Could not read %1 (text files over 1 MB are skipped)").arg(QFileInfo(path).fileName()));
                continue;
            }
            if (text.isEmpty())
                continue;
            MovableTextItem *item = addTextItem(text, scenePos);
            item->sourcePath = path;
            if (previous) {
                const double top = previous->sceneBoundingRect().bottom() + 20.0 * textScreenScale();
                item->moveBy(0.0, top - item->sceneBoundingRect().top());
            }
            item->setSelected(true);
            texts.push_back(item);
            previous = item;
        }
        if (!texts.empty())
            pushUndo(new ImportItemsCommand(this, std::move(texts)));
    }

    if (picturePaths.isEmpty())
        return;
    if (picturePaths.size() == 1) {
        addImageFile(picturePaths.front(), scenePos);
        return;
    }

    const int n = int(picturePaths.size());
    const int maxDim = cache ? cache->bornColdMaxDim() : 0;
    importCancelRequested = false;
    progress->startCountMode(n);
    emit importStarted();

    // While reduced decoding is on, the next pictures are decoded on worker
    // threads while this thread creates the items in order; a small window
    // bounds the memory held by results waiting to be taken.
    QThreadPool *pool = TvxCodec::bornColdDecodePool();
    const int window = maxDim > 0 ? std::max(2, pool->maxThreadCount() * 2) : 0;
    std::deque<QFuture<ImportPrefetch>> ahead;
    int nextAhead = 0;
    auto fillAhead = [&](int from) {
        nextAhead = std::max(nextAhead, from);
        while (nextAhead < n && int(ahead.size()) < window) {
            const QString path = picturePaths[nextAhead];
            if (loadImageUsesQtReader(suffixOf(path)))
                ahead.push_back(QtConcurrent::run(pool, prefetchImport, path, maxDim));
            else
                ahead.push_back(QFuture<ImportPrefetch>());
            ++nextAhead;
        }
    };

    QList<MovableImageItem *> created;
    bool anyStill = false;
    for (int i = 0; i < n && !importCancelRequested; ++i) {
        fillAhead(i);
        ImportPrefetch prefetched;
        bool hasPrefetch = false;
        if (!ahead.empty()) {
            QFuture<ImportPrefetch> future = std::move(ahead.front());
            ahead.pop_front();
            if (future.isValid()) {
                prefetched = future.result();
                hasPrefetch = true;
            }
        }
        bool still = true;
        MovableImageItem *item =
            createImportItem(picturePaths[i], maxDim, hasPrefetch ? &prefetched : nullptr, still);
        if (item) {
            addItemToScene(item);
            created << item;
            anyStill = anyStill || still;
        }
        progress->updateCount(i + 1);
        QCoreApplication::processEvents();
    }
    // Results nobody will take (a cancel) finish on their own; they hold no
    // reference to the board.
    for (QFuture<ImportPrefetch> &future : ahead)
        future.cancel();
    progress->finish();
    emit importFinished();
    if (created.isEmpty())
        return;

    QList<QGraphicsItem *> items;
    for (MovableImageItem *item : std::as_const(created))
        items << item;
    const auto placed = arrangeItems(items, [](QGraphicsItem *item) { return item->sceneBoundingRect(); }, 0);
    QRectF block;
    for (int i = 0; i < placed.size(); ++i) {
        const QRectF rect(placed[i].second, placed[i].first->sceneBoundingRect().size());
        block = i == 0 ? rect : block.united(rect);
    }
    const QPointF shift = scenePos - block.center();
    for (const auto &[item, topLeft] : placed)
        item->setPos(item->pos() + (topLeft + shift - item->sceneBoundingRect().topLeft()));

    scene()->clearSelection();
    for (MovableImageItem *item : std::as_const(created))
        item->setSelected(true);
    if (anyStill)
        scheduleAtlasRebuild();
    pushUndo(new ImportItemsCommand(this, std::vector<MovableImageItem *>(created.begin(), created.end())));
    frameView(true);
}

void ImageCanvas::importImages()
{
    if (readOnlyBlocked())
        return;
    const QString startFolder = QSettings().value(QStringLiteral("lastImportDir")).toString();
    const QStringList chosen = QFileDialog::getOpenFileNames(
        this, tr("Import"), startFolder,
        QStringLiteral("*.png *.jpg *.jpeg *.jfif *.bmp *.gif *.webp *.tif *.tiff *.tga *.avif *.psd *.hdr *.exr "
                       "*.ico *.svg *.svgz *.bee *.txt *.md *.log;;All Files (*)"),
        nullptr, QFileDialog::DontUseNativeDialog);
    if (chosen.isEmpty())
        return;
    QSettings().setValue(QStringLiteral("lastImportDir"), QFileInfo(chosen.front()).absolutePath());
    QList<QUrl> urls;
    for (const QString &path : chosen) {
        // Boards of the other program are merged at once, each on its own.
        if (path.endsWith(QLatin1String(".bee"), Qt::CaseInsensitive))
            importBoardMerge(path);
        else
            urls << QUrl::fromLocalFile(path);
    }
    if (!urls.isEmpty())
        importPaths(urls, mapToScene(viewport()->rect().center()));
}
