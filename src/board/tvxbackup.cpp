// The automatic backup: a snapshot of the board taken on the GUI thread, and
// its background write into a new file that replaces the previous backup only
// once it is complete.
#include "board/tvxformat.h"

#include "annotate/annotationitem.h"
#include "annotate/drawitem.h"

#include "board/tvxcodec.h"
#include "board/tvxsavedata.h"
#include "board/tvxschema.h"
#include "board/tvxwriteclaim.h"
#include "items/animatedimageitem.h"
#include "items/groupitem.h"
#include "items/movableimageitem.h"
#include "items/stackingorder.h"
#include "text/movabletextitem.h"
#include "text/tableitem.h"

#include <QFile>
#include <QFileInfo>
#include <QGraphicsScene>
#include <QJsonDocument>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace TvxFormat {

namespace {

QString backupImageFormat()
{
    const QString value = QSettings().value(QStringLiteral("imageSaveFormat"), QStringLiteral("source")).toString();
    if (value == QLatin1String("png") || value == QLatin1String("tif"))
        return value;
    return QStringLiteral("source");
}

void removeWithCompanions(const QString &path)
{
    for (const char *suffix : {"", "-journal", "-wal", "-shm"})
        QFile::remove(path + QLatin1String(suffix));
}

// Runs the statement and stops the write at its first failure.
bool run(QSqlQuery &query, const QString &sql = QString())
{
    const bool ok = sql.isEmpty() ? query.exec() : query.exec(sql);
    if (!ok)
        qWarning() << "Backup write failed:" << query.lastError().text();
    return ok;
}

bool writeBackupContent(QSqlDatabase &db, const TvxSaveData &data)
{
    QSqlQuery query(db);
    for (const QString &sql : TvxSchema::creation()) {
        if (!run(query, sql))
            return false;
    }

    TvxSchema::ManifestParts parts{.texts = data.texts,
                                   .strokes = data.strokes,
                                   .shapes = data.shapes,
                                   .tables = data.tables,
                                   .groups = data.groups,
                                   .viewState = data.viewState,
                                   .palette = data.palette,
                                   .basedOn = data.basedOn};
    if (!query.prepare(TvxSchema::insertImage()))
        return false;
    for (const TvxSaveData::ImageRec &rec : data.images) {
        QByteArray bytes;
        QString format;
        TvxCodec::encodeImageRec(rec, data.imageFormat, bytes, format);
        // A picture with neither pixels nor bytes (the board held an empty row
        // for it) goes along empty, as a save writes it; only pixels that
        // would not encode fail the backup.
        const bool emptyAsRead = rec.image.isNull() && rec.bytes.isEmpty();
        if (bytes.isEmpty() && !emptyAsRead) {
            qWarning() << "Backup write failed: a picture could not be encoded";
            return false;
        }
        query.bindValue(0, rec.id);
        query.bindValue(1, bytes);
        query.bindValue(2, format);
        if (!run(query))
            return false;
        QJsonObject record = rec.json;
        record.insert(QLatin1String("image_id"), rec.id);
        record.insert(QLatin1String("source_format"), format);
        parts.images.append(record);
    }

    if (!query.prepare(TvxSchema::insertAnimation()))
        return false;
    for (const TvxSaveData::GifRec &rec : data.gifs) {
        query.bindValue(0, rec.id);
        query.bindValue(1, rec.bytes);
        if (!run(query))
            return false;
        parts.gifs.append(rec.json);
    }

    if (!query.prepare(TvxSchema::insertManifest()))
        return false;
    query.bindValue(0, QJsonDocument(TvxSchema::manifest(parts)).toJson(QJsonDocument::Compact));
    if (!run(query))
        return false;
    return run(query, QStringLiteral("COMMIT"));
}

void syncFolderOf(const QString &path)
{
    const int fd = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

TvxSaveData captureSaveData(const SaveSource &source)
{
    TvxSaveData data;
    data.imageFormat = backupImageFormat();
    if (!source.scene)
        return data;
    const TvxCodec::ZRankScope ranks(source.scene);
    int nextImage = 0;
    int nextGif = 0;
    // Records in stacking order, as a save writes them.
    const QList<QGraphicsItem *> all = itemsInStackingOrder(source.scene, Qt::AscendingOrder);
    for (QGraphicsItem *graphicsItem : all) {
        auto *item = qgraphicsitem_cast<MovableImageItem *>(graphicsItem);
        if (!item)
            continue;
        if (auto *text = qgraphicsitem_cast<MovableTextItem *>(item)) {
            data.texts.append(TvxCodec::textToJson(text));
        } else if (const auto *shape = qgraphicsitem_cast<AnnotationItem *>(item)) {
            data.shapes.append(TvxCodec::shapeToJson(shape));
        } else if (const auto *stroke = qgraphicsitem_cast<DrawItem *>(item)) {
            data.strokes.append(TvxCodec::strokeToJson(stroke));
        } else if (auto *table = qgraphicsitem_cast<TableItem *>(item)) {
            data.tables.append(TvxCodec::tableToJson(table));
        } else if (auto *animated = qgraphicsitem_cast<AnimatedImageItem *>(item)) {
            TvxSaveData::GifRec rec;
            rec.id = nextGif++;
            rec.bytes = animated->rawGifData();
            rec.json = TvxCodec::gifToJson(animated);
            rec.json.insert(QLatin1String("gif_id"), rec.id);
            data.gifs.append(rec);
        } else {
            TvxSaveData::ImageRec rec;
            rec.id = nextImage++;
            // Shared with the item, not copied: an edit after this detaches
            // the item's pixels, never the snapshot's.
            if (!item->tiers().cold)
                rec.image = item->tiers().displayImage;
            // Kept bytes count only while they still describe the pixels.
            if (item->tiers().cold || item->tiers().cachedDataVersion == item->contentVersion) {
                rec.bytes = item->tiers().cachedImageData;
                rec.format = item->tiers().cachedImageFormat;
            }
            rec.json = TvxCodec::imageToJson(item);
            rec.json.remove(QLatin1String("image_id"));
            rec.json.remove(QLatin1String("source_format"));
            data.images.append(rec);
        }
    }
    for (const GroupItem *group : source.groups) {
        if (TvxCodec::holdsBoardItems(group))
            data.groups.append(TvxCodec::groupToJson(group));
    }
    data.viewState = TvxSchema::viewState(source.viewCenter, source.zoom);
    data.palette = source.palette;
    return data;
}

bool writeFullFromData(const QString &path, const TvxSaveData &data, const QString &connectionName)
{
    if (QSqlDatabase::contains(connectionName))
        return false;
    // What killed saves and backups left in the backup's folder goes, this
    // backup's own temporary file among them, unless a backup of another
    // program on the same board writes into it right now: that one is left
    // alone, and this backup waits for the next round.
    const QString temp = path + QStringLiteral(".tmp");
    removeLeftoversIn(QFileInfo(path).absolutePath());
    removeBackupLeftover(temp);
    TvxWriteClaim claim;
    if (const int err = claim.create(temp); err != 0) {
        qWarning() << "Backup write failed:" << temp
                   << (err == EEXIST ? "is being written by another backup" : std::strerror(err));
        return false;
    }

    bool committed = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
        db.setDatabaseName(temp);
        if (db.open()) {
            committed = writeBackupContent(db, data);
            if (!committed) {
                QSqlQuery rollback(db);
                rollback.exec(QStringLiteral("ROLLBACK"));
            }
            db.close();
        } else {
            qWarning() << "Backup write failed:" << db.lastError().text();
        }
    }
    QSqlDatabase::removeDatabase(connectionName);
    if (!committed) {
        removeWithCompanions(temp);
        return false; // the previous backup stays as it was
    }

    // One rename replaces the previous backup, so at every moment the path
    // holds either the old backup or the new one. Companions of the old file
    // would be taken for part of the new one.
    for (const char *suffix : {"-journal", "-wal", "-shm"})
        QFile::remove(path + QLatin1String(suffix));
    if (std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(path).constData()) != 0) {
        removeWithCompanions(temp);
        return false;
    }
    syncFolderOf(path);
    return true;
}

} // namespace TvxFormat
