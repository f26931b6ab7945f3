#include "transfer/clipboardservice.h"

#include "board/tvxloadsession.h"
#include "canvas/imagecanvas.h"
#include "imaging/imagedecoder.h"
#include "imaging/rambudget.h"
#include "items/animatedimageitem.h"
#include "items/groupitem.h"
#include "items/movableimageitem.h"
#include "text/movabletextitem.h"
#include "text/tableitem.h"
#include "transfer/itemclone.h"
#include "transfer/selectionreader.h"
#include "transfer/selectionserver.h"
#include "transfer/tablemimedata.h"

#include <QBuffer>
#include <QClipboard>
#include <QCoreApplication>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QImageWriter>
#include <QMimeData>
#include <QPainter>
#include <QThread>
#include <QThreadPool>
#include <QTransform>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <utility>

QPointer<ClipboardService> ClipboardService::service;

namespace {

// Longest side of the composite picture put on the clipboard.
constexpr int kMaxCompositeSide = 16384;

// One item to draw into the composite picture.
struct ClipEntry
{
    QImage image;
    // Kept file bytes to decode off the GUI thread when the item holds no
    // full-resolution pixels (a cold picture).
    QByteArray bytes;
    QString format;
    bool exif = false;
    // The bytes are an animation's, shown at this frame.
    bool animation = false;
    int animationFrame = 0;
    QRectF localRect;
    QTransform sceneTransform;
    double opacity = 1.0;
    bool flipH = false;
    bool flipV = false;
    bool greyscale = false;
};

struct FragmentResult
{
    QByteArray bytes;
    bool tooLarge = false;
};

struct ImageResult
{
    QByteArray png;
    QImage image; // kept only when the PNG could not be made
    bool made = false;
};

// Drops the last references to large buffers on a pool thread: freeing a
// few hundred megabytes gives the pages back to the system, which takes
// longer than the GUI thread may be held.
template<typename... Buffers>
void releaseOffThread(Buffers &&...buffers)
{
    // While the application closes down there is no global pool any more:
    // the buffers are simply let go here.
    if (QThreadPool *pool = QThreadPool::globalInstance())
        pool->start([... held = std::move(buffers)]() mutable { ((held = {}), ...); });
}

void collectCompositeItems(const std::vector<GroupItem *> &groups, const std::vector<MovableImageItem *> &items,
                           std::vector<MovableImageItem *> &out)
{
    out = items;
    for (GroupItem *group : groups) {
        std::vector<MovableImageItem *> below;
        ItemClone::collectDescendantImages(group, below);
        out.insert(out.end(), below.begin(), below.end());
        for (MovableTextItem *title : group->titles())
            out.push_back(title);
        for (MovableImageItem *item : below) {
            for (MovableTextItem *title : item->titleItems)
                out.push_back(title);
        }
    }
}

std::vector<ClipEntry> captureClipEntries(const std::vector<GroupItem *> &groups,
                                          const std::vector<MovableImageItem *> &items, QRectF &rect)
{
    std::vector<MovableImageItem *> list;
    collectCompositeItems(groups, items, list);
    std::vector<ClipEntry> entries;
    entries.reserve(list.size());
    for (MovableImageItem *item : list) {
        rect = rect.united(item->sceneBoundingRect());
        ClipEntry entry;
        if (!item->hasPixels()) {
            entry.image = item->renderToImage(std::max(1.0, item->scale()));
            entry.localRect = item->boundingRect();
        } else {
            const bool bytesMatch =
                !item->tiers().cachedImageData.isEmpty() && item->tiers().cachedDataVersion == item->contentVersion;
            // A picture without pixels in memory (cold, or one a board's
            // open has not filled in yet) is drawn from its kept bytes.
            const bool noPixels = item->tiers().cold || item->currentFrameImage().isNull();
            auto *animated = qgraphicsitem_cast<AnimatedImageItem *>(item);
            if (noPixels && bytesMatch && !animated) {
                entry.bytes = item->tiers().cachedImageData;
                entry.format = item->tiers().cachedImageFormat;
                entry.exif = item->tiers().exifOrientation;
            } else if (animated && animated->frameImages().isEmpty()) {
                // An animation not decoded yet shows the frame its record keeps.
                entry.bytes = animated->rawGifData();
                entry.animationFrame = std::max(0, animated->savedPlayback().frame);
                entry.animation = true;
            } else {
                entry.image = item->currentFrameImage();
            }
            entry.localRect = QRectF(0, 0, item->tiers().sourceSize.width(), item->tiers().sourceSize.height());
            if (!entry.image.isNull())
                entry.localRect = QRectF(0, 0, entry.image.width(), entry.image.height());
        }
        entry.greyscale = item->greyscale;
        entry.sceneTransform = item->sceneTransform();
        entry.opacity = item->opacity();
        entry.flipH = item->flippedH;
        entry.flipV = item->flippedV;
        entries.push_back(std::move(entry));
    }
    return entries;
}

// A cold picture's kept bytes decoded only as finely as the composite draws
// it (with a margin), which for a JPEG is much quicker than a full decode.
QImage decodeForComposite(const ClipEntry &entry, double factor)
{
    if (entry.animation) {
        const AnimatedImageItem::DecodedFrames decoded = AnimatedImageItem::decodeBytes(entry.bytes);
        return decoded.frames.isEmpty() ? QImage() : decoded.frames.value(entry.animationFrame, decoded.frames.front());
    }
    const QTransform &t = entry.sceneTransform;
    const double drawnScale = std::sqrt(std::abs(t.determinant())) * factor;
    const double longer = std::max(entry.localRect.width(), entry.localRect.height());
    const int needed = int(std::ceil(longer * drawnScale * 2.0));
    if (needed > 0 && needed < longer) {
        const DecodedImage reduced =
            ImageDecoder::decodeReduced(entry.bytes, std::max(needed, 128), true, entry.exif, entry.format);
        if (!reduced.image.isNull())
            return reduced.image;
        if (reduced.isReduced() && reduced.floorLevel >= 0 && size_t(reduced.floorLevel) < reduced.levels.size())
            return reduced.levels[size_t(reduced.floorLevel)];
    }
    return ImageDecoder::decode(entry.bytes, entry.exif, entry.format).image;
}

// One pixel per scene unit, shrunk as needed so the picture keeps within the
// side limit and the memory one picture may take.
ImageResult renderComposite(std::vector<ClipEntry> entries, QRectF rect)
{
    ImageResult result;
    try {
        double factor = 1.0;
        const double longer = std::max(rect.width(), rect.height());
        if (longer > kMaxCompositeSide)
            factor = kMaxCompositeSide / longer;
        const double budget = double(maxInRamSourceBytes());
        const double bytes = rect.width() * rect.height() * 4.0 * factor * factor;
        if (bytes > budget)
            factor *= std::sqrt(budget / bytes) * 0.99;
        const QSize size(std::max(1, int(std::lround(rect.width() * factor))),
                         std::max(1, int(std::lround(rect.height() * factor))));
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        if (image.isNull())
            return result;
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
            const QTransform base = QTransform::fromScale(factor, factor);
            for (ClipEntry &entry : entries) {
                QImage picture = entry.image;
                if (picture.isNull() && !entry.bytes.isEmpty())
                    picture = decodeForComposite(entry, factor);
                if (picture.isNull())
                    continue;
                if (entry.greyscale)
                    picture = MovableImageItem::toGreyscale(picture);
                painter.save();
                painter.setTransform(entry.sceneTransform * QTransform::fromTranslate(-rect.left(), -rect.top())
                                     * base);
                painter.setOpacity(entry.opacity);
                if (entry.flipH || entry.flipV) {
                    const QPointF c = entry.localRect.center();
                    painter.translate(c);
                    painter.scale(entry.flipH ? -1.0 : 1.0, entry.flipV ? -1.0 : 1.0);
                    painter.translate(-c);
                }
                painter.drawImage(entry.localRect, picture);
                painter.restore();
                entry = ClipEntry(); // the pixels are no longer needed
            }
        }
        QBuffer buffer(&result.png);
        if (buffer.open(QIODevice::WriteOnly)) {
            QImageWriter writer(&buffer, "png");
            // A light compression: the picture is large and wanted soon.
            writer.setQuality(80);
            if (!writer.write(image))
                result.png.clear();
        }
        // The clipboard gets the encoded picture, so the pixels go here, off
        // the GUI thread; only a failed encoding hands them over.
        if (result.png.isEmpty())
            result.image = image;
        result.made = true;
    } catch (...) {
        return {};
    }
    return result;
}

} // namespace

// ---- prototypes --------------------------------------------------------------

ClipboardService::GroupClip::GroupClip() = default;
ClipboardService::GroupClip::GroupClip(GroupClip &&) noexcept = default;
ClipboardService::GroupClip &ClipboardService::GroupClip::operator=(GroupClip &&) noexcept = default;

ClipboardService::GroupClip::~GroupClip()
{
    // Titles first: they may point into the tree.
    for (TitleProto &proto : titles) {
        if (proto.title)
            proto.title->setTitleParent(nullptr);
    }
    titles.clear();
    group.reset();
}

struct ClipboardService::PublishState
{
    ~PublishState()
    {
        // A copy that was overtaken may hold the only references left.
        releaseOffThread(std::move(image), std::move(png), std::move(fragment));
    }

    QImage image;
    QByteArray png;
    bool composite = false;
    QByteArray fragment;
    bool fragmentTooLarge = false;
    bool imageDone = false;
    bool fragmentDone = false;
    bool fragmentPublished = false;
};

ClipboardService *ClipboardService::instance()
{
    if (!service)
        service = new ClipboardService(QCoreApplication::instance());
    return service;
}

ClipboardService::ClipboardService(QObject *parent)
    : QObject(parent)
    , instanceUuid(QUuid::createUuid())
{
    publishPool.setObjectName(QStringLiteral("clipboardPublish"));
    publishPool.setMaxThreadCount(std::max(2, QThread::idealThreadCount()));
    // A few reads at once: each waits for a program that may never answer.
    clipboardReadPool.setObjectName(QStringLiteral("clipboardRead"));
    clipboardReadPool.setMaxThreadCount(4);
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        connect(clipboard, &QClipboard::dataChanged, this, &ClipboardService::onSystemClipboardChanged);
    if (SelectionServer::available()) {
        SelectionServer::Reports reports;
        reports.lost = [this] { onServedClipboardLost(); };
        reports.stopped = [this](const QString &format) {
            if (!copyNotice)
                return;
            copyNotice(format == QLatin1String(TvxFragment::kMimeType)
                           ? QCoreApplication::translate("ClipboardService", "The copied items did not reach the "
                                                                             "window pasting them: it stopped taking "
                                                                             "them.")
                           : QCoreApplication::translate("ClipboardService", "The copy did not reach the program "
                                                                             "pasting it: it stopped taking it."));
        };
        server = std::make_unique<SelectionServer>(std::move(reports));
    }
    if (SelectionReader::available())
        readOtherProgramFormats();
}

ClipboardService::~ClipboardService()
{
    if (formatsCancel)
        formatsCancel->store(true);
    clearPrototypes();
}

void ClipboardService::readOtherProgramFormats()
{
    if (formatsCancel)
        formatsCancel->store(true);
    foreignFormats.reset();
    auto cancel = std::make_shared<std::atomic_bool>(false);
    formatsCancel = cancel;
    auto *watcher = new QFutureWatcher<std::optional<QStringList>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, cancel] {
        std::optional<QStringList> formats = watcher->future().takeResult();
        watcher->deleteLater();
        if (!cancel->load() && formats)
            foreignFormats = std::move(formats);
    });
    watcher->setFuture(QtConcurrent::run(&clipboardReadPool, [cancel]() -> std::optional<QStringList> {
        SelectionReader::Limits limits;
        SelectionReader::Session session(limits, cancel);
        QStringList formats;
        const SelectionReader::Outcome outcome = session.formats(formats);
        if (outcome == SelectionReader::Outcome::NoOwner)
            return QStringList();
        if (outcome != SelectionReader::Outcome::Read)
            return std::nullopt;
        return formats;
    }));
}

void ClipboardService::clearPrototypes()
{
    // The open that fills them must not fill them once they are gone.
    if (TvxLoadSession *session = fillingSession.data()) {
        for (const std::unique_ptr<MovableImageItem> &proto : prototypes)
            session->notifyItemRemoved(proto.get());
        for (const GroupClip &clip : groupClips) {
            std::vector<MovableImageItem *> below;
            ItemClone::collectDescendantImages(clip.group.get(), below);
            for (const MovableImageItem *item : below)
                session->notifyItemRemoved(item);
        }
    }
    fillingSession = nullptr;
    prototypes.clear();
    titleLinks.clear();
    groupClips.clear();
}

void ClipboardService::publish(QMimeData *mime, bool sameCopy)
{
    QByteArray fragment = std::exchange(heldFragment, {});
    QByteArray png = std::exchange(heldPng, {});
    QVariant image = std::exchange(heldImage, {});
    if (mime) {
        heldFragment = mime->data(QLatin1String(TvxFragment::kMimeType));
        heldPng = mime->data(QStringLiteral("image/png"));
        if (mime->hasImage())
            heldImage = mime->imageData();
    }
    // The copied items and their picture, which may be hundreds of
    // megabytes, are handed out by the server's thread: the platform's
    // clipboard would hand them out on this one, piece by piece, and give a
    // transfer up when this thread was held for a few seconds.
    const QStringList formats = mime ? mime->formats() : QStringList();
    const bool servable =
        server && !formats.isEmpty() && std::all_of(formats.cbegin(), formats.cend(), [](const QString &f) {
            return f == QLatin1String(TvxFragment::kMimeType) || f == QLatin1String("image/png");
        });
    QList<std::pair<QString, QByteArray>> offered;
    if (servable) {
        for (const QString &format : formats)
            offered.append({format, mime->data(format)});
    }
    if (servable && server->offer(offered, sameCopy)) {
        delete mime;
        foreignFormats = formats;
    } else {
        publishing = true;
        QGuiApplication::clipboard()->setMimeData(mime, QClipboard::Clipboard);
        publishing = false;
    }
    // The clipboard has deleted our previous data; what it held goes here.
    releaseOffThread(std::move(fragment), std::move(png), std::move(image));
}

void ClipboardService::onServedClipboardLost()
{
    if (server->failed()) {
        // The server's X connection failed: the platform's clipboard holds
        // the copy instead.
        if (heldFragment.isEmpty() && heldPng.isEmpty())
            return;
        auto *mime = new QMimeData;
        if (!heldPng.isEmpty())
            mime->setData(QStringLiteral("image/png"), heldPng);
        if (!heldFragment.isEmpty())
            mime->setData(QLatin1String(TvxFragment::kMimeType), heldFragment);
        publishing = true;
        QGuiApplication::clipboard()->setMimeData(mime, QClipboard::Clipboard);
        publishing = false;
        return;
    }
    // This process's own platform clipboard took it (a copied table's text).
    if (QGuiApplication::clipboard()->ownsClipboard())
        return;
    clipboardChangedHands();
}

void ClipboardService::onSystemClipboardChanged()
{
    // The server's own taking of the clipboard, or the platform's of it,
    // changes nothing; the server reports when it loses the clipboard.
    if (publishing || QGuiApplication::clipboard()->ownsClipboard() || (server && server->holds()))
        return;
    clipboardChangedHands();
}

void ClipboardService::clipboardChangedHands()
{
    // What another program offers is asked off the GUI thread; the window
    // never waits for it.
    if (SelectionReader::available())
        readOtherProgramFormats();
    clearPrototypes();
    // Someone else's content is newer than anything still being prepared
    // here: a publication that finishes later must not overwrite it.
    ++generation;
    // The clipboard has deleted our data; its buffers go off the GUI thread.
    releaseOffThread(std::exchange(heldFragment, {}), std::exchange(heldPng, {}), std::exchange(heldImage, {}));
}

void ClipboardService::fillLikePrototype(const MovableImageItem *proto, MovableImageItem *clone)
{
    if (TvxLoadSession *session = fillingSession.data())
        session->adopt(proto, clone);
}

void ClipboardService::copy(const std::vector<GroupItem *> &groups, const std::vector<MovableImageItem *> &items,
                            TvxLoadSession *filling, std::function<void(const QString &)> tell)
{
    clearPrototypes();
    copyNotice = std::move(tell);
    fillingSession = filling;
    QRectF bounds;
    for (GroupItem *source : groups) {
        GroupClip clip;
        ItemClone::CloneMap map;
        clip.group.reset(ItemClone::cloneGroupTree(source, nullptr, map));
        ItemClone::placeAtSceneOf(clip.group.get(), source);
        for (const auto &[from, to] : map) {
            if (const auto *picture = qgraphicsitem_cast<const MovableImageItem *>(from))
                fillLikePrototype(picture, qgraphicsitem_cast<MovableImageItem *>(to));
            const std::vector<MovableTextItem *> *titles = ItemClone::companionTitlesOf(from);
            if (!titles)
                continue;
            for (MovableTextItem *title : *titles) {
                if (const auto member = map.find(title); member != map.end()) {
                    clip.memberTitles.push_back({member->second, to, title->titleOffset()});
                    continue;
                }
                GroupClip::TitleProto proto;
                proto.title.reset(static_cast<MovableTextItem *>(ItemClone::cloneItem(title)));
                ItemClone::placeAtSceneOf(proto.title.get(), title);
                proto.title->setOpacity(title->opacity());
                proto.title->setZValue(title->zValue());
                proto.parent = to;
                proto.offset = title->titleOffset();
                clip.titles.push_back(std::move(proto));
            }
        }
        bounds = bounds.united(source->sceneBoundingRect());
        groupClips.push_back(std::move(clip));
    }
    for (MovableImageItem *source : items) {
        bounds = bounds.united(source->sceneBoundingRect());
        std::unique_ptr<MovableImageItem> clone(ItemClone::cloneItem(source));
        ItemClone::placeAtSceneOf(clone.get(), source);
        clone->setOpacity(source->opacity());
        clone->setZValue(source->zValue());
        fillLikePrototype(source, clone.get());
        prototypes.push_back(std::move(clone));
    }
    for (int i = 0; i < int(items.size()); ++i) {
        auto *text = qgraphicsitem_cast<MovableTextItem *>(items[size_t(i)]);
        if (!text || !text->parentImage())
            continue;
        const auto it = std::find(items.begin(), items.end(), text->parentImage());
        if (it != items.end())
            titleLinks.push_back({i, int(it - items.begin()), text->titleOffset()});
    }

    const qint64 copyGeneration = ++generation;
    center = QPointF(bounds.left() + bounds.width() / 2.0, bounds.top() + bounds.height() / 2.0);
    if (groups.empty() && items.empty())
        return;

    TvxFragment::Fragment fragment = TvxFragment::capture(groups, items, center);
    fragment.instance = instanceUuid;
    fragment.generation = copyGeneration;

    // A lone table goes out as text other programs read as a table too: tab
    // separated for spreadsheets, an HTML table for documents.
    if (groups.empty() && items.size() == 1) {
        if (const auto *table = qgraphicsitem_cast<const TableItem *>(items.front())) {
            QByteArray bytes;
            try {
                bytes = TvxFragment::encode(fragment);
            } catch (...) {
                bytes.clear();
            }
            publish(TableMimeData::create(*table, bytes));
            return;
        }
    }

    QRectF rect;
    std::vector<ClipEntry> entries = captureClipEntries(groups, items, rect);
    if (entries.empty() || rect.width() <= 0 || rect.height() <= 0)
        return;

    auto state = std::make_shared<PublishState>();
    ++pending;

    auto *fragmentWatcher = new QFutureWatcher<FragmentResult>(this);
    auto *imageWatcher = new QFutureWatcher<ImageResult>(this);
    connect(fragmentWatcher, &QFutureWatcherBase::finished, this, [this, fragmentWatcher, state, copyGeneration] {
        // Taken out of the future, so the state holds the only reference.
        FragmentResult result = fragmentWatcher->future().takeResult();
        state->fragment = std::move(result.bytes);
        state->fragmentTooLarge = result.tooLarge;
        state->fragmentDone = true;
        fragmentWatcher->deleteLater();
        if (state->imageDone)
            --pending;
        tryPublish(state, copyGeneration);
    });
    connect(imageWatcher, &QFutureWatcherBase::finished, this, [this, imageWatcher, state, copyGeneration] {
        ImageResult result = imageWatcher->future().takeResult();
        state->image = std::move(result.image);
        state->png = std::move(result.png);
        state->composite = result.made;
        state->imageDone = true;
        imageWatcher->deleteLater();
        if (state->fragmentDone)
            --pending;
        tryPublish(state, copyGeneration);
    });
    // Both jobs run on the service's own pool: the fragment's encoding waits
    // for picture encodes it hands to the global pool, and a task waiting for
    // work queued behind it on its own pool can wait forever once every
    // thread of that pool waits the same way (two copies on two cores).
    fragmentWatcher->setFuture(QtConcurrent::run(&publishPool, [fragment = std::move(fragment)] {
        FragmentResult result;
        try {
            result.bytes = TvxFragment::encode(fragment);
        } catch (...) {
            result.bytes.clear();
        }
        result.tooLarge = result.bytes.isEmpty();
        return result;
    }));
    imageWatcher->setFuture(QtConcurrent::run(&publishPool, [entries = std::move(entries), rect]() mutable {
        return renderComposite(std::move(entries), rect);
    }));
}

void ClipboardService::tryPublish(const std::shared_ptr<PublishState> &state, qint64 copyGeneration)
{
    if (generation != copyGeneration)
        return; // a newer copy, or another program's content, came since
    if (!state->imageDone) {
        if (state->fragmentDone && !state->fragment.isEmpty() && !state->fragmentPublished) {
            auto *mime = new QMimeData;
            mime->setData(QLatin1String(TvxFragment::kMimeType), state->fragment);
            publish(mime);
            state->fragmentPublished = true;
        }
        return;
    }
    if (!state->fragmentDone)
        return;
    if (!state->composite && state->fragment.isEmpty())
        return;
    if (state->composite) {
        auto *mime = new QMimeData;
        // Already encoded: the bytes are handed out as they are.
        if (!state->png.isEmpty())
            mime->setData(QStringLiteral("image/png"), state->png);
        else
            mime->setImageData(state->image);
        if (!state->fragment.isEmpty())
            mime->setData(QLatin1String(TvxFragment::kMimeType), state->fragment);
        publish(mime, state->fragmentPublished);
    } else if (!state->fragmentPublished) {
        auto *mime = new QMimeData;
        mime->setData(QLatin1String(TvxFragment::kMimeType), state->fragment);
        publish(mime);
        state->fragmentPublished = true;
    }
    if (state->fragmentTooLarge && copyNotice)
        copyNotice(QCoreApplication::translate(
            "ImageCanvas", "Selection too large to copy as Tavolix items — pasted as an image in other windows."));
}

// ---- paste -------------------------------------------------------------------

TvxFragment::Pasted ClipboardService::paste(ImageCanvas *canvas, QPointF scenePos, TvxFragment::DecodeFailure *failure)
{
    if (failure)
        *failure = TvxFragment::DecodeFailure::None;
    if (hasPrototypes())
        return pastePrototypes(canvas, scenePos);
    return pasteFragment(canvas, QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard), scenePos, failure);
}

TvxFragment::Pasted ClipboardService::pastePrototypes(ImageCanvas *canvas, QPointF scenePos)
{
    TvxFragment::Pasted pasted;
    const QPointF delta = scenePos - center;
    for (const std::unique_ptr<MovableImageItem> &proto : prototypes) {
        MovableImageItem *clone = ItemClone::cloneItem(proto.get());
        fillLikePrototype(proto.get(), clone);
        clone->setPos(proto->pos() + delta);
        clone->setRotation(proto->rotation());
        clone->setScale(proto->scale());
        clone->setOpacity(proto->opacity());
        clone->setZValue(proto->zValue());
        canvas->addItemToScene(clone);
        pasted.items.push_back(clone);
    }
    const int n = int(pasted.items.size());
    for (const TitleLink &link : titleLinks) {
        if (link.titleIndex >= n || link.parentIndex >= n)
            continue;
        auto *title = qgraphicsitem_cast<MovableTextItem *>(pasted.items[size_t(link.titleIndex)]);
        if (!title)
            continue;
        title->setTitleParent(pasted.items[size_t(link.parentIndex)]);
        title->setTitleOffset(link.offset);
        title->updateFromParent();
    }
    for (const GroupClip &clip : groupClips) {
        ItemClone::CloneMap map;
        GroupItem *group = ItemClone::cloneGroupTree(clip.group.get(), canvas, map);
        for (const auto &[from, to] : map) {
            if (const auto *picture = qgraphicsitem_cast<const MovableImageItem *>(from))
                fillLikePrototype(picture, qgraphicsitem_cast<MovableImageItem *>(to));
        }
        group->setPos(clip.group->pos() + delta);
        group->setRotation(clip.group->rotation());
        group->setScale(clip.group->scale());
        canvas->addGroupToScene(group);
        pasted.groups.push_back(group);
        for (const GroupClip::MemberTitle &member : clip.memberTitles)
            ItemClone::attachMemberTitle(map, member.title, member.parent, member.offset);
        for (const GroupClip::TitleProto &proto : clip.titles) {
            const auto it = map.find(proto.parent);
            QGraphicsItem *parent = it == map.end() ? nullptr : it->second;
            MovableTextItem *title =
                ItemClone::materializeCompanionTitle(proto.title.get(), parent, proto.offset, delta, canvas);
            pasted.titles.push_back({title, parent, proto.offset});
        }
    }
    return pasted;
}

TvxFragment::Pasted ClipboardService::pasteFragment(ImageCanvas *canvas, const QMimeData *mime, QPointF scenePos,
                                                    TvxFragment::DecodeFailure *failure)
{
    if (failure)
        *failure = TvxFragment::DecodeFailure::None;
    const QString format = QLatin1String(TvxFragment::kMimeType);
    if (!mime || !mime->hasFormat(format))
        return {};
    const std::optional<TvxFragment::Fragment> fragment = TvxFragment::decode(mime->data(format), failure);
    if (!fragment)
        return {};
    return TvxFragment::materialize(canvas, fragment->data, scenePos - fragment->center, fragment->notes);
}

bool ClipboardService::hasContent() const
{
    if (hasPrototypes())
        return true;
    if (SelectionReader::available()) {
        if (!foreignFormats)
            return true;
        for (const QString &format : *foreignFormats) {
            if (format == QLatin1String(TvxFragment::kMimeType) || format == QLatin1String("text/uri-list")
                || format.startsWith(QLatin1String("image/")))
                return true;
        }
        return false;
    }
    const QMimeData *mime = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (!mime)
        return false;
    return mime->hasFormat(QLatin1String(TvxFragment::kMimeType)) || mime->hasImage() || mime->hasUrls();
}
