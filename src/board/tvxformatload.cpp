// The synchronous board load: reads the manifest and every stored blob, then
// clears the target, decodes the pictures on a pool while a nested event loop
// (without user input) waits, and builds the items.
#include "board/tvxformat.h"

#include "board/tvxcodec.h"
#include "items/animatedimageitem.h"
#include "items/groupitem.h"
#include "items/movableimageitem.h"

#include <QEventLoop>
#include <QFutureWatcher>
#include <QGraphicsScene>
#include <QHash>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

namespace TvxFormat {

namespace {

const QString kLoadConnection = QStringLiteral("tvx_load");

struct DecodeJob
{
    int index = 0;
    QByteArray bytes;
    bool exifAutoTransform = false;
};

QSize probeBlobDimensions(const QByteArray &bytes, bool exifAutoTransform)
{
    const QSize header = TvxCodec::probeBlobHeaderSize(bytes, exifAutoTransform);
    if (header.width() >= 0 && header.height() >= 0)
        return header;
    const TvxDecodedImage decoded = TvxCodec::decodeBlob(bytes, exifAutoTransform);
    return decoded.image.isNull() ? QSize(0, 0) : decoded.image.size();
}

struct StoredBoard
{
    QJsonObject manifest;
    QHash<int, QByteArray> images;
    QHash<int, QByteArray> gifs;
};

bool readBlobs(QSqlDatabase &db, const char *sql, QHash<int, QByteArray> &blobs)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.exec(QLatin1String(sql)))
        return false;
    while (query.next())
        blobs.insert(query.value(0).toInt(), query.value(1).toByteArray());
    // A read that stopped early (a damaged file) is a failure, not the end.
    return !query.lastError().isValid();
}

// Everything the load needs from the file, read before anything is changed.
bool readStoredBoard(const QString &path, StoredBoard &board)
{
    if (QSqlDatabase::contains(kLoadConnection))
        return false;
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), kLoadConnection);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            ok = [&] {
                QSqlQuery query(db);
                if (!query.exec(QStringLiteral("SELECT data FROM manifest WHERE id = 1")) || !query.next())
                    return false;
                const QJsonDocument doc = QJsonDocument::fromJson(query.value(0).toString().toUtf8());
                if (!doc.isObject())
                    return false;
                board.manifest = doc.object();
                query.finish();
                if (!board.manifest.value(QLatin1String("items")).toArray().isEmpty()
                    && !readBlobs(db, "SELECT id, image_data FROM images", board.images))
                    return false;
                if (!board.manifest.value(QLatin1String("gifs")).toArray().isEmpty()
                    && !readBlobs(db, "SELECT id, gif_data FROM gifs", board.gifs))
                    return false;
                return true;
            }();
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(kLoadConnection);
    return ok;
}

std::vector<TvxDecodedImage> decodeAll(const std::vector<DecodeJob> &jobs, int limit,
                                       const LoadProgressCallback &progress)
{
    const int n = static_cast<int>(jobs.size());
    if (progress)
        progress(LoadPhase::Decoding, 0, n);
    QThreadPool *pool = limit > 0 ? TvxCodec::bornColdDecodePool() : QThreadPool::globalInstance();
    std::function<TvxDecodedImage(const DecodeJob &)> decode = [limit](const DecodeJob &job) {
        if (limit > 0)
            return TvxCodec::decodeBlobBornCold(job.bytes, limit, true, job.exifAutoTransform);
        return TvxCodec::decodeBlob(job.bytes, job.exifAutoTransform);
    };
    QFuture<TvxDecodedImage> future = QtConcurrent::mapped(pool, jobs, decode);
    if (!future.isFinished()) {
        QFutureWatcher<TvxDecodedImage> watcher;
        QEventLoop loop;
        if (progress) {
            QObject::connect(&watcher, &QFutureWatcher<TvxDecodedImage>::progressValueChanged, &loop,
                             [&progress, n](int value) { progress(LoadPhase::Decoding, value, n); });
        }
        QObject::connect(&watcher, &QFutureWatcher<TvxDecodedImage>::finished, &loop, &QEventLoop::quit);
        watcher.setFuture(future);
        if (!future.isFinished())
            loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    std::vector<TvxDecodedImage> results;
    results.reserve(jobs.size());
    for (int i = 0; i < future.resultCount(); ++i)
        results.push_back(future.resultAt(i));
    if (progress)
        progress(LoadPhase::Decoding, n, n);
    return results;
}

// One still picture from its record, blob and decode result; null when no
// positive size can be found for it.
MovableImageItem *buildImage(const QJsonObject &record, const QByteArray &blob, const TvxDecodedImage *result)
{
    const bool exif = TvxCodec::exifOrientationOf(record);
    const bool reduced = result && result->fullSize.width() >= 0 && result->fullSize.height() >= 0;
    MovableImageItem *item = nullptr;
    if (reduced) {
        item = new MovableImageItem(result->fullSize, result->decodedFormat);
    } else if (result && !result->image.isNull()) {
        item = new MovableImageItem(result->image, result->decodedFormat);
    } else {
        QSize size(record.value(QLatin1String("w")).toInt(0), record.value(QLatin1String("h")).toInt(0));
        if (size.width() <= 0 || size.height() <= 0)
            size = probeBlobDimensions(blob, exif);
        if (size.width() <= 0 || size.height() <= 0)
            return nullptr;
        item = new MovableImageItem(size, QImage::Format_Invalid);
    }
    TvxCodec::applyImageFields(item, record);
    QString format = record.value(QLatin1String("source_format")).toString();
    if (format.isEmpty())
        format = QStringLiteral("png");
    item->setCachedImageData(blob, format);
    if (reduced
        && !item->installBornCold(result->fullSize, result->decodedFormat, result->levels, result->floorLevel)) {
        const TvxDecodedImage full = TvxCodec::decodeBlob(blob, exif);
        if (!full.image.isNull()) {
            item->setSourceImage(full.image);
            item->setCachedImageData(blob, format);
        }
    }
    return item;
}

} // namespace

bool readBoard(const QString &path, const LoadTarget &target, const LoadProgressCallback &progress,
               LoadReport *report)
{
    // What a killed save of this board left beside it goes when it is opened.
    removeSaveLeftovers(path);
    StoredBoard board;
    if (!readStoredBoard(path, board))
        return false;
    const QJsonObject &manifest = board.manifest;

    if (target.clear)
        target.clear();
    if (target.setPalette)
        target.setPalette(manifest.value(QLatin1String("palette_colors")).toArray());

    const QJsonArray images = manifest.value(QLatin1String("items")).toArray();
    const QJsonArray gifs = manifest.value(QLatin1String("gifs")).toArray();
    // Kinds this loader builds no items of yet; every such record is dropped.
    const qsizetype unbuilt = manifest.value(QLatin1String("texts")).toArray().size()
                              + manifest.value(QLatin1String("strokes")).toArray().size()
                              + manifest.value(QLatin1String("shapes")).toArray().size()
                              + manifest.value(QLatin1String("tables")).toArray().size();
    const int total = static_cast<int>(images.size() + gifs.size() + unbuilt);
    if (progress)
        progress(LoadPhase::Building, 0, total);

    std::vector<DecodeJob> jobs;
    for (qsizetype i = 0; i < images.size(); ++i) {
        const QJsonObject record = images.at(i).toObject();
        const auto blob = board.images.constFind(record.value(QLatin1String("image_id")).toInt(0));
        if (blob != board.images.constEnd())
            jobs.push_back({static_cast<int>(i), blob.value(), TvxCodec::exifOrientationOf(record)});
    }
    std::vector<TvxDecodedImage> results;
    if (!jobs.empty())
        results = decodeAll(jobs, target.reductionLimit, progress);

    TvxCodec::UuidIndex index;
    int done = 0;
    auto add = [&](MovableImageItem *item, bool recordMetadata, const QJsonObject &record) {
        if (target.addItem)
            target.addItem(item, recordMetadata);
        else if (target.scene)
            target.scene->addItem(item);
        const QString uuid = record.value(QLatin1String("uuid")).toString();
        if (!uuid.isEmpty())
            index.images.insert(uuid, item);
        ++done;
        if (progress)
            progress(LoadPhase::Building, done, total);
    };

    for (size_t j = 0; j < jobs.size(); ++j) {
        const QJsonObject record = images.at(jobs[j].index).toObject();
        const TvxDecodedImage *result = j < results.size() ? &results[j] : nullptr;
        MovableImageItem *item = buildImage(record, jobs[j].bytes, result);
        if (!item)
            continue;
        const bool hasPixels = !item->displayImage.isNull() || item->cold;
        add(item, hasPixels, record);
    }
    for (const QJsonValue &value : gifs) {
        const QJsonObject record = value.toObject();
        const auto blob = board.gifs.constFind(record.value(QLatin1String("gif_id")).toInt(0));
        if (blob == board.gifs.constEnd())
            continue;
        add(TvxCodec::gifFromJson(blob.value(), record), true, record);
    }

    TvxCodec::buildGroups(manifest.value(QLatin1String("groups")).toArray(), target.groupHost, index,
                          [&target](GroupItem *group) {
                              if (target.scene)
                                  target.scene->addItem(group);
                          });

    const QJsonObject view = manifest.value(QLatin1String("view_state")).toObject();
    if (target.setViewState) {
        target.setViewState(view.value(QLatin1String("center_x")).toDouble(0.0),
                            view.value(QLatin1String("center_y")).toDouble(0.0),
                            view.value(QLatin1String("zoom")).toDouble(1.0));
    }
    if (report) {
        report->version = manifest.value(QLatin1String("version")).toInt(0);
        report->droppedRecords = static_cast<int>(images.size() + gifs.size() + unbuilt) - done;
    }
    if (target.waitForFirstFrame)
        target.waitForFirstFrame(progress);
    return true;
}

} // namespace TvxFormat
