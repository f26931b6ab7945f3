#include "board/tvxloadsession.h"

#include "board/tvxcodec.h"
#include "board/tvxloadparts.h"
#include "imaging/rambudget.h"
#include "items/groupitem.h"
#include "items/movableimageitem.h"

#include <QFutureWatcher>
#include <QGraphicsScene>
#include <QJsonArray>
#include <QLoggingCategory>
#include <QPointer>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

#include <vector>

namespace {

Q_LOGGING_CATEGORY(lcSourceCache, "tavolix.sourcecache")

struct DecodeJob
{
    int index = 0;
    QByteArray bytes;
    bool exifAutoTransform = false;
    QString format;
};

bool hasResult(const DecodedImage &result)
{
    return !result.image.isNull() || result.isReduced();
}

} // namespace

TvxLoadSession::TvxLoadSession(TvxFormat::LoadTarget loadTarget, QObject *parent)
    : QObject(parent)
    , target(std::move(loadTarget))
{
    drainTimer.setInterval(kTickMs);
    drainTimer.setSingleShot(false);
    connect(&drainTimer, &QTimer::timeout, this, &TvxLoadSession::onDrainTick);
}

TvxLoadSession::~TvxLoadSession()
{
    if (watcher) {
        watcher->future().cancel();
        watcher->future().waitForFinished();
        delete watcher;
        watcher = nullptr;
    }
    imageRecs.clear();
}

bool TvxLoadSession::start(const QString &path, TvxFormat::LoadReport *report)
{
    using namespace TvxFormat::LoadParts;
    // What a killed save of this board left beside it goes when it is opened.
    TvxFormat::removeSaveLeftovers(path);
    StoredBoard board;
    const QString connection = QStringLiteral("tvx_load_progressive_%1").arg(quintptr(this));
    if (!readStoredBoard(path, connection, board))
        return false;
    const QJsonObject &manifest = board.manifest;

    if (target.clear)
        target.clear();
    if (target.setPalette)
        target.setPalette(manifest.value(QLatin1String("palette_colors")).toArray());
    const QJsonObject view = manifest.value(QLatin1String("view_state")).toObject();
    const double centerX = view.value(QLatin1String("center_x")).toDouble(0.0);
    const double centerY = view.value(QLatin1String("center_y")).toDouble(0.0);
    const double zoom = view.value(QLatin1String("zoom")).toDouble(1.0);
    if (target.setViewState)
        target.setViewState(centerX, centerY, zoom);

    TvxCodec::UuidIndex index;
    int built = 0;
    const auto add = [&](MovableImageItem *item, bool recordMetadata, const QJsonObject &record) {
        if (target.addItem)
            target.addItem(item, recordMetadata);
        else if (target.scene)
            target.scene->addItem(item);
        const QString uuid = record.value(QLatin1String("uuid")).toString();
        if (!uuid.isEmpty())
            index.images.insert(uuid, item);
        ++built;
    };

    // Every still picture as a placeholder of its stored size that keeps its
    // stored bytes: the whole layout is there before anything is decoded.
    const QJsonArray images = manifest.value(QLatin1String("items")).toArray();
    for (const QJsonValue &value : images) {
        const QJsonObject record = value.toObject();
        const auto blob = board.images.constFind(record.value(QLatin1String("image_id")).toInt(0));
        if (blob == board.images.constEnd())
            continue;
        const bool exif = TvxCodec::exifOrientationOf(record);
        QString format = storedFormatOf(record);
        if (format.isEmpty())
            format = QStringLiteral("png");
        QSize size = clampStoredSize(
            QSize(record.value(QLatin1String("w")).toInt(0), record.value(QLatin1String("h")).toInt(0)));
        if (size.isEmpty())
            size = clampStoredSize(probeBlobDimensions(blob.value(), exif, storedFormatOf(record)));
        if (size.isEmpty())
            continue;
        auto *item = new MovableImageItem(size, QImage::Format_Invalid);
        item->setCachedImageData(blob.value(), format);
        TvxCodec::applyImageFields(item, record);
        add(item, false, record);
        imageRecs.append({blob.value(), item, format, item->exifOrientation, false, false});
    }
    total = int(imageRecs.size());

    qint64 remaining = target.decodeBudgetBytes >= 0 ? target.decodeBudgetBytes : maxInRamSourceBytes();
    const QJsonArray gifs = manifest.value(QLatin1String("gifs")).toArray();
    for (const QJsonValue &value : gifs) {
        const QJsonObject record = value.toObject();
        const auto blob = board.gifs.constFind(record.value(QLatin1String("gif_id")).toInt(0));
        if (blob == board.gifs.constEnd())
            continue;
        if (MovableImageItem *item = buildAnimation(record, blob.value(), remaining))
            add(item, true, record);
    }
    TvxCodec::buildGroups(manifest.value(QLatin1String("groups")).toArray(), target.groupHost, index,
                          [this](GroupItem *group) {
                              if (target.addGroup)
                                  target.addGroup(group);
                              else if (target.scene)
                                  target.scene->addItem(group);
                          });
    if (target.finishView)
        target.finishView(centerX, centerY, zoom);
    if (report) {
        // Kinds this loader builds no items of yet count as dropped.
        const qsizetype unbuilt = manifest.value(QLatin1String("texts")).toArray().size()
                                  + manifest.value(QLatin1String("strokes")).toArray().size()
                                  + manifest.value(QLatin1String("shapes")).toArray().size()
                                  + manifest.value(QLatin1String("tables")).toArray().size();
        report->version = manifest.value(QLatin1String("version")).toInt(0);
        report->droppedRecords = int(images.size() + gifs.size() + unbuilt) - built;
    }

    if (imageRecs.isEmpty()) {
        emitFinishedOnce();
        return true;
    }
    emit started(total);

    std::vector<DecodeJob> jobs;
    jobs.reserve(size_t(imageRecs.size()));
    for (int i = 0; i < imageRecs.size(); ++i) {
        const ImageRec &rec = imageRecs.at(i);
        jobs.push_back({i, rec.bytes, rec.exifAutoTransform, rec.sourceFormat});
    }
    bornColdFloor = std::max(0, target.reductionLimit);
    budget = std::make_shared<std::atomic<qint64>>(remaining);
    watcher = new QFutureWatcher<int>(this);
    connect(watcher, &QFutureWatcher<int>::finished, this, &TvxLoadSession::onAllDecodeDone);
    QThreadPool *pool = bornColdFloor > 0 ? ImageDecoder::reducedDecodePool() : QThreadPool::globalInstance();
    // Each result is handed to the session as it comes, not kept in the
    // future: the pixels belong to the items once installed.
    QPointer<TvxLoadSession> self(this);
    std::function<int(const DecodeJob &)> decode = [self, limit = bornColdFloor,
                                                    shared = budget](const DecodeJob &job) {
        DecodedImage result =
            TvxFormat::LoadParts::decodeWithinBudget(job.bytes, job.exifAutoTransform, job.format, limit, *shared);
        if (TvxLoadSession *session = self.data()) {
            QMetaObject::invokeMethod(
                session,
                [session, index = job.index, result = std::move(result)]() mutable {
                    session->receive(index, std::move(result));
                },
                Qt::QueuedConnection);
        }
        return job.index;
    };
    watcher->setFuture(QtConcurrent::mapped(pool, std::move(jobs), decode));
    return true;
}

void TvxLoadSession::receive(int index, DecodedImage result)
{
    if (cancelled || finishedEmitted || index < 0 || index >= imageRecs.size())
        return;
    arrived.insert(index, std::move(result));
    onResultReady(index);
}

void TvxLoadSession::onResultReady(int index)
{
    if (cancelled)
        return;
    pending.append(index);
    if (!drainTimer.isActive())
        drainTimer.start();
}

void TvxLoadSession::onDrainTick()
{
    for (int n = 0; n < kBatch && !pending.isEmpty(); ++n)
        promoteItem(pending.takeFirst());
    emit progress(done, total);
    if (pending.isEmpty()) {
        drainTimer.stop();
        if (target.scheduleAtlasRebuild)
            target.scheduleAtlasRebuild();
        if (allDecodeDone)
            finalizeAndFinish();
    }
}

void TvxLoadSession::onAllDecodeDone()
{
    allDecodeDone = true;
    if (!cancelled && pending.isEmpty())
        finalizeAndFinish();
}

void TvxLoadSession::settle(ImageRec &rec)
{
    if (rec.settled)
        return;
    rec.settled = true;
    ++done;
}

void TvxLoadSession::promoteItem(int index)
{
    if (index < 0 || index >= imageRecs.size())
        return;
    ImageRec &rec = imageRecs[index];
    const DecodedImage result = arrived.take(index);
    if (rec.settled)
        return;
    if (rec.item) {
        if (!hasResult(result) || !promote(rec, result))
            rec.decodeFailed = true;
    }
    settle(rec);
}

bool TvxLoadSession::promote(ImageRec &rec, const DecodedImage &result)
{
    MovableImageItem *item = rec.item;
    if (!result.isReduced()) {
        item->setSourceImage(result.image);
        if (!rec.bytes.isEmpty())
            item->setCachedImageData(rec.bytes, rec.sourceFormat);
    } else {
        item->setCachedImageData(rec.bytes, rec.sourceFormat);
        if (item->installBornCold(result.fullSize, result.decodedFormat, result.levels, result.floorLevel)) {
            ++bornColdCount;
        } else {
            const DecodedImage full = ImageDecoder::decode(rec.bytes, rec.exifAutoTransform, rec.sourceFormat);
            if (full.image.isNull())
                return false;
            item->setSourceImage(full.image);
            item->setCachedImageData(rec.bytes, rec.sourceFormat);
        }
    }
    if (target.installed)
        target.installed(item);
    return true;
}

void TvxLoadSession::finalizeAndFinish()
{
    if (finishedEmitted)
        return;
    bool recovered = false;
    for (ImageRec &rec : imageRecs) {
        if (rec.settled)
            continue;
        if (rec.item && !rec.decodeFailed && !rec.bytes.isEmpty() && rec.item->displayImage.isNull()
            && !rec.item->cold) {
            qWarning("TvxLoadSession: decode wave missed an item \u2014 recovering synchronously");
            const DecodedImage result = TvxFormat::LoadParts::decodeWithinBudget(
                rec.bytes, rec.exifAutoTransform, rec.sourceFormat, bornColdFloor, *budget);
            if (!hasResult(result) || !promote(rec, result))
                rec.decodeFailed = true;
            recovered = true;
        }
        settle(rec);
    }
    if (recovered) {
        emit progress(done, total);
        if (target.scheduleAtlasRebuild)
            target.scheduleAtlasRebuild();
    }
    if (bornColdFloor > 0)
        qCInfo(lcSourceCache, "load: %d of %d image(s) born cold (floor %d px)", bornColdCount, total, bornColdFloor);
    emitFinishedOnce();
}

void TvxLoadSession::cancel()
{
    if (!cancelled) {
        cancelled = true;
        if (watcher) {
            watcher->future().cancel();
            watcher->future().waitForFinished();
        }
        drainTimer.stop();
        // What had arrived is installed; the rest stay placeholders with
        // their stored bytes.
        while (!pending.isEmpty())
            promoteItem(pending.takeFirst());
        if (!imageRecs.isEmpty() && target.scheduleAtlasRebuild)
            target.scheduleAtlasRebuild();
        arrived.clear();
        imageRecs.clear();
    }
    emitFinishedOnce();
}

void TvxLoadSession::notifyItemRemoved(const QGraphicsItem *item)
{
    if (!item)
        return;
    for (ImageRec &rec : imageRecs) {
        if (rec.item && static_cast<const QGraphicsItem *>(rec.item) == item) {
            rec.item = nullptr;
            return;
        }
    }
}

void TvxLoadSession::emitFinishedOnce()
{
    if (finishedEmitted)
        return;
    finishedEmitted = true;
    emit finished();
}
