#include "canvas/separationrun.h"

#include "canvas/imagecanvas.h"
#include "canvas/separatemergeoperations.h"
#include "edit/imageseparator.h"
#include "imaging/imagedecoder.h"
#include "imaging/rambudget.h"
#include "items/movableimageitem.h"
#include "render/rhiviewport.h"
#include "transfer/webdownloads.h"

#include <QCoreApplication>
#include <QGraphicsScene>
#include <QPointer>

#include <algorithm>
#include <memory>

namespace {

// What "Separate Images" asks of the separation: every pixel that is not
// fully transparent, parts of at least 4 pixels, and a background colour
// within 15 of the border's when the picture is one part.
constexpr int kMinPixels = 4;
constexpr int kTolerance = 15;

const QString &runName()
{
    static const QString name = QStringLiteral("tavolix-separation-run");
    return name;
}

SeparationRun::WorkWrapper &workWrapper()
{
    static SeparationRun::WorkWrapper wrapper;
    return wrapper;
}

using SeparateMergeOperations::FoundParts;

// One separation under way: the picture as it was when asked, to know on
// arrival of the parts whether they still belong to it. A child of the
// board, found by its name while it runs.
class Run final : public QObject
{
public:
    Run(ImageCanvas &canvas, MovableImageItem *item)
        : QObject(&canvas)
        , canvas(canvas)
        , item(item)
        , serial(item->itemSerial())
        , generation(item->pixelGeneration)
        , size(item->tiers().sourceSize)
        , flipH(item->flippedH)
        , flipV(item->flippedV)
    {
        setObjectName(runName());
    }

    ~Run() override { cancelFlag->store(true); }

    // No longer found as running; deleted once back in the event loop.
    void end()
    {
        cancelFlag->store(true);
        setObjectName(QString());
        deleteLater();
    }

    void finish(FoundParts found)
    {
        end();
        if (found.outcome == FoundParts::Cancelled)
            return;
        MovableImageItem *source = liveSource();
        if (!source || canvas.readOnlyBlocked() || canvas.interactionMode() != ImageCanvas::None)
            return;
        SeparateMergeOperations::placeParts(canvas, source, size, false, std::move(found));
    }

    const std::shared_ptr<ImageSeparator::CancelFlag> cancelFlag = std::make_shared<ImageSeparator::CancelFlag>(false);

private:
    // The picture, when it is still on this board showing the same pixels
    // the same way round; null otherwise. The pointer is compared before it
    // is followed: the picture may have been deleted meanwhile.
    MovableImageItem *liveSource() const
    {
        const QList<QGraphicsItem *> items = canvas.scene()->items();
        if (!items.contains(static_cast<QGraphicsItem *>(item)))
            return nullptr;
        const bool same = item->itemSerial() == serial && item->isStillPicture() && item->pixelGeneration == generation
                          && item->tiers().sourceSize == size && item->flippedH == flipH && item->flippedV == flipV;
        return same ? item : nullptr;
    }

    ImageCanvas &canvas;
    MovableImageItem *const item;
    const quint64 serial;
    const quint64 generation;
    const QSize size;
    const bool flipH;
    const bool flipV;
};

Run *runOf(const ImageCanvas &canvas)
{
    return static_cast<Run *>(canvas.findChild<QObject *>(runName(), Qt::FindDirectChildrenOnly));
}

} // namespace

namespace SeparationRun {

bool start(ImageCanvas &canvas, MovableImageItem *item)
{
    if (!item || !item->isStillPicture() || runOf(canvas))
        return false;
    // A picture whose pixels were dropped to save memory is decoded again
    // from its kept bytes on the worker, as a restore would decode it, and
    // stays as it is on the board; the separation needs nothing else.
    const PixelTiers &tiers = item->tiers();
    const bool fromBytes = tiers.cold && !tiers.cachedImageData.isEmpty();
    if (tiers.cold && !fromBytes)
        item->rehydrateNow();
    const QImage display = fromBytes ? QImage() : item->tiers().displayImage;
    if (!fromBytes && display.isNull())
        return false;
    if (!ImageSeparator::canLabel(item->tiers().sourceSize)) {
        canvas.showToolHint(
            QCoreApplication::translate("ImageCanvas", "This picture has too many pixels to be separated."),
            SeparateMergeOperations::kSplitNoticeMs);
        return false;
    }

    auto *run = new Run(canvas, item);
    auto found = std::make_shared<FoundParts>();
    const bool flipH = item->flippedH;
    const bool flipV = item->flippedV;
    const qint64 maxBytes = maxInRamSourceBytes();
    const int pageSideLimit = canvas.rhiViewport() ? canvas.rhiViewport()->packedAtlasPageSideLimit() : 0;
    const QByteArray bytes = fromBytes ? tiers.cachedImageData : QByteArray();
    const QString format = tiers.cachedImageFormat;
    const bool applyOrientation = tiers.exifOrientation;
    // The picture's whole chain of levels, when it has one, for its own atlas
    // thumbnail: made here beside the parts', it comes back with an undo
    // instead of being made while the frame that shows the picture waits.
    std::vector<QImage> levels;
    if (!tiers.cold && !tiers.mipChain.empty() && tiers.mipChain.front().size() == tiers.sourceSize
        && std::none_of(tiers.mipChain.cbegin(), tiers.mipChain.cend(), [](const QImage &l) { return l.isNull(); }))
        levels = tiers.mipChain;
    std::function<void()> work = [display, bytes, format, applyOrientation, flipH, flipV, maxBytes, pageSideLimit,
                                  levels, found, cancel = run->cancelFlag] {
        const QImage pixels = bytes.isEmpty() ? display : ImageDecoder::decode(bytes, applyOrientation, format).image;
        // Bytes that no longer decode leave the picture as it is, as its
        // restore would.
        if (pixels.isNull()) {
            *found = {FoundParts::Cancelled, 0, {}};
        } else if (!cancel->load()) {
            const QImage image = SeparateMergeOperations::shownPixels(pixels, flipH, flipV);
            *found = SeparateMergeOperations::cutParts(
                ImageSeparator::labelForSeparation(image, kMinPixels, kTolerance, cancel.get()), false, maxBytes,
                cancel.get());
            SeparateMergeOperations::makeLevels(*found, cancel.get(), pageSideLimit);
            if (found->outcome == FoundParts::Split && !levels.empty())
                found->sourceThumbnail = RhiRenderer::makeThumbnail(levels);
        }
        if (cancel->load())
            *found = {FoundParts::Cancelled, 0, {}};
    };
    if (const SeparationRun::WorkWrapper &wrapper = workWrapper())
        work = [wrapper, work] { wrapper(work); };
    QPointer<Run> alive(run);
    WebDownloads &pill = canvas.webDownloads();
    // The pill's Cancel ends the run at once; its work stops at its next
    // look at the flag and brings nothing.
    QObject::connect(&pill, &WebDownloads::cancelled, run, [run] { run->end(); });
    pill.runInBackground(QCoreApplication::translate("ImageCanvas", "Separating…"), std::move(work), [alive, found] {
        if (alive)
            alive->finish(std::move(*found));
    });
    return true;
}

bool running(const ImageCanvas &canvas)
{
    return runOf(canvas) != nullptr;
}

void setWorkWrapper(WorkWrapper wrapper)
{
    workWrapper() = std::move(wrapper);
}

} // namespace SeparationRun
