// Saving a board: the location check, the full write into a sibling file that
// replaces the board only once complete, and the per-mille progress reports.
#include "board/tvxformat.h"

#include "annotate/annotationitem.h"
#include "annotate/drawitem.h"

#include "board/tvxcodec.h"
#include "board/tvxloadparts.h"
#include "board/tvxschema.h"
#include "board/tvxwriteclaim.h"
#include "items/animatedimageitem.h"
#include "items/groupitem.h"
#include "items/movableimageitem.h"
#include "items/stackingorder.h"
#include "text/movabletextitem.h"
#include "text/tableitem.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsScene>
#include <QHash>
#include <QImageWriter>
#include <QJsonDocument>
#include <QMutex>
#include <QRandomGenerator>
#include <QSet>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStorageInfo>
#include <QStringList>
#include <QTemporaryFile>
#include <QThread>
#include <QUuid>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include <sqlite3.h>

namespace TvxFormat {

namespace {

const QString kSaveConnection = QStringLiteral("tvx_save");

struct SaveProgress
{
    const SaveProgressCallback &callback;
    qint64 totalUnits = 1;
    qint64 commitUnits = 50;
    qint64 unitsDone = 0;
    int lastReported = -1;
    SavePhase phase = SavePhase::Writing;

    void report(bool force)
    {
        if (!callback)
            return;
        const int value = static_cast<int>(std::clamp<qint64>(unitsDone * 1000 / totalUnits, 0, 999));
        if (!force && value == lastReported)
            return;
        lastReported = value;
        callback(phase, value, 1000);
    }
};

// Whether the item's kept bytes reproduce the pixels it shows now. Bytes of
// a cold picture always do; so do those of a picture without pixels, which
// are all it has.
bool keptBytesMatch(const MovableImageItem *item)
{
    const PixelTiers &tiers = item->tiers();
    if (tiers.cachedImageData.isEmpty())
        return false;
    return tiers.cold || tiers.displayImage.isNull() || tiers.cachedDataVersion == item->contentVersion;
}

// A format name as a picture keeps it with its bytes: lower case, "jpeg" as
// "jpg", "tiff" as "tif"; a record that names none was read as "png".
QString heldFormatName(const QString &stored)
{
    const QString name = stored.toLower();
    if (name.isEmpty())
        return QStringLiteral("png");
    if (name == QLatin1String("jpeg"))
        return QStringLiteral("jpg");
    if (name == QLatin1String("tiff"))
        return QStringLiteral("tif");
    return name;
}

bool keepsSourceBytes(const MovableImageItem *item, const QString &target)
{
    const PixelTiers &tiers = item->tiers();
    if (!keptBytesMatch(item))
        return false;
    return (tiers.displayImage.isNull() && !tiers.cold) || target == QLatin1String("source")
           || tiers.cachedImageFormat == target;
}

qint64 imageBlobUnits(const MovableImageItem *item, const QString &target, qint64 &byteEstimate)
{
    const PixelTiers &tiers = item->tiers();
    if (keepsSourceBytes(item, target)) {
        const qint64 size = tiers.cachedImageData.size();
        byteEstimate += size;
        return size / 10240 + 5;
    }
    const qint64 p = qint64(std::max(0, tiers.sourceSize.width())) * std::max(0, tiers.sourceSize.height());
    const qint64 e = target == QLatin1String("tif") ? 4 * p : 2 * p;
    byteEstimate += e;
    return p / 300 + e / 10240 + 5;
}

// The bytes of one still picture's row. False only when the pixels had to be
// encoded and the encoder failed: an empty or partial blob must never be
// stored as if it were the picture. A picture that has neither pixels nor
// bytes (a board held an empty blob for it) is written back as it was read.
// The pictures needsEncoding() names are the ones encoded here; bytes made
// for them ahead (PictureEncoder) are kept bytes by then.
bool encodeImage(MovableImageItem *item, QString target, QByteArray &bytes, QString &format)
{
    const PixelTiers &tiers = item->tiers();
    // Bytes made from other pixels than those shown (an edit since they were
    // kept) would store the wrong picture under this one's record.
    const bool hasBytes = keptBytesMatch(item);
    if (tiers.displayImage.isNull() && !tiers.cold && hasBytes) {
        bytes = tiers.cachedImageData;
        format = tiers.cachedImageFormat;
        return true;
    }
    if (target == QLatin1String("source")) {
        if (hasBytes) {
            bytes = tiers.cachedImageData;
            format = tiers.cachedImageFormat;
            return true;
        }
        target = QStringLiteral("png");
    }
    if (hasBytes && tiers.cachedImageFormat == target) {
        bytes = tiers.cachedImageData;
        format = target;
        return true;
    }
    if (tiers.cold)
        item->rehydrateNow();
    if (tiers.displayImage.isNull() && !tiers.cachedImageData.isEmpty()) {
        bytes = tiers.cachedImageData;
        format = tiers.cachedImageFormat;
        return true;
    }
    if (tiers.displayImage.isNull()) {
        // An empty but non-null array: the column takes no NULL.
        bytes = QByteArray("");
        format = tiers.cachedImageFormat.isEmpty() ? QStringLiteral("png") : tiers.cachedImageFormat;
        return true;
    }
    if (!encodePixels(tiers.displayImage, target, bytes, format))
        return false;
    item->setCachedImageData(bytes, format);
    return true;
}

} // namespace

QString targetSaveFormat()
{
    const QString value = QSettings().value(QStringLiteral("imageSaveFormat"), QStringLiteral("source")).toString();
    if (value == QLatin1String("png") || value == QLatin1String("tif"))
        return value;
    return QStringLiteral("source");
}

bool needsEncoding(const MovableImageItem *item, const QString &target)
{
    // The pictures encodeImage encodes from the pixels shown, but for those
    // kept at reduced detail, which it first brings back.
    const PixelTiers &tiers = item->tiers();
    if (tiers.cold || tiers.displayImage.isNull())
        return false;
    if (!keptBytesMatch(item))
        return true;
    return target != QLatin1String("source") && tiers.cachedImageFormat != target;
}

bool encodePixels(const QImage &pixels, const QString &target, QByteArray &bytes, QString &format)
{
    bytes.clear();
    if (target == QLatin1String("tif")) {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "tiff");
        writer.setCompression(1);
        if (writer.write(pixels.convertToFormat(QImage::Format_RGBA8888))) {
            buffer.close();
            format = QStringLiteral("tif");
            return true;
        }
        buffer.close();
        bytes.clear();
    }
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    const bool written = pixels.save(&buffer, "PNG", -1);
    buffer.close();
    if (!written || bytes.isEmpty())
        return false;
    format = QStringLiteral("png");
    return true;
}

SaveError fileSaveError(int errnoValue)
{
    SaveError error;
    switch (errnoValue) {
    case EACCES:
    case EPERM:
    case EROFS:
        error.code = NoWriteAccess;
        break;
    case ENOSPC:
    case EDQUOT:
        error.code = NoSpace;
        break;
    case ENOENT:
        error.code = FolderMissing;
        break;
    case ENAMETOOLONG:
        error.code = PathTooLong;
        break;
    default:
        error.code = OtherFailure;
        break;
    }
    error.message = QString::fromLocal8Bit(std::strerror(errnoValue));
    return error;
}

namespace {

int codeForSqliteResult(int primary)
{
    if (primary == 13)
        return NoSpace;
    // SQLITE_BUSY, SQLITE_LOCKED: another program writes the file.
    if (primary == 5 || primary == 6)
        return BoardBusy;
    if (primary > 14)
        return OtherFailure;
    if (primary == 3 || primary == 8 || primary == 14)
        return NoWriteAccess;
    return OtherFailure;
}

void setSaveError(SaveError *error, const QSqlError &sqlError)
{
    if (!error)
        return;
    bool ok = false;
    const int native = sqlError.nativeErrorCode().toInt(&ok);
    error->code = ok ? codeForSqliteResult(native & 0xff) : OtherFailure;
    error->message = sqlError.text();
}

void setFileError(SaveError *error, int errnoValue, const QString &message)
{
    if (!error)
        return;
    *error = fileSaveError(errnoValue);
    error->message = message;
}

void setOtherError(SaveError *error, const QString &message)
{
    if (!error)
        return;
    error->code = OtherFailure;
    error->message = message;
}

// Flushes the directory entry of a finished rename to the disk.
void syncDirectory(const QString &dir)
{
    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

constexpr int kMaxLinkHops = 40;

// The sibling file a save writes into: created exclusively, with the mode any
// new file gets under the user's umask, and claimed while the save runs so
// that no cleaning takes it for a leftover. Removed again unless it was
// handed over; the claim ends with the object, which must outlive the
// database connection on the file.
class SiblingFile final
{
public:
    SiblingFile() = default;
    ~SiblingFile()
    {
        if (!filePath.isEmpty()) {
            QFile::remove(filePath);
            QFile::remove(filePath + QLatin1String("-journal"));
        }
    }
    SiblingFile(const SiblingFile &) = delete;
    SiblingFile &operator=(const SiblingFile &) = delete;

    // 0 on success, else the errno of the failure.
    int create(const QDir &folder, const QString &fileName)
    {
        static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        const QString prefix = folder.filePath(savingSiblingPrefix(folder.absolutePath(), fileName));
        for (int attempt = 0; attempt < 100; ++attempt) {
            QString candidate = prefix;
            for (int i = 0; i < 6; ++i)
                candidate += QLatin1Char(alphabet[QRandomGenerator::global()->bounded(int(sizeof alphabet) - 1)]);
            const int err = claim.create(candidate);
            if (err == 0) {
                filePath = candidate;
                struct stat created;
                if (::lstat(QFile::encodeName(candidate).constData(), &created) == 0) {
                    device = created.st_dev;
                    inode = created.st_ino;
                }
                return 0;
            }
            if (err != EEXIST && err != EAGAIN)
                return err;
        }
        return EEXIST;
    }
    const QString &path() const { return filePath; }
    void release() { filePath.clear(); }
    // Whether the path still names the file created: the database is
    // written on another thread, which opens it by its path, and one that
    // went meanwhile would be made anew there, half written.
    bool stillNamed() const
    {
        struct stat named;
        return ::lstat(QFile::encodeName(filePath).constData(), &named) == 0 && named.st_dev == device
               && named.st_ino == inode;
    }

private:
    QString filePath;
    dev_t device = 0;
    ino_t inode = 0;
    TvxWriteClaim claim;
};

// The pictures whose pixels a save wrote, each with the generation of the
// pixels it wrote. Once the file holds them for good, that generation is the
// saved one; an edit that came in between still counts as a change.
class WrittenPictures
{
public:
    void note(MovableImageItem *item)
    {
        if (item->hasPixelTiers())
            pictures.emplace_back(item, item->pixelGeneration);
    }
    void markSaved() const
    {
        for (const auto &[item, generation] : pictures)
            item->savedGeneration = generation;
    }

private:
    std::vector<std::pair<MovableImageItem *, quint64>> pictures;
};

struct WriteResult
{
    QSqlError sqlError;
    QString otherError;
    int fileError = 0; // the errno of a file operation that failed
    // Not empty when the board file was found in another saved state than
    // the one the save was to write over: this state.
    QString changedState;
    bool failed() const
    {
        return sqlError.isValid() || !otherError.isEmpty() || fileError != 0 || !changedState.isEmpty();
    }
};

// Fills the error record with the first failure of a save.
void reportFailure(SaveError *error, const WriteResult &result)
{
    if (!error)
        return;
    if (!result.changedState.isEmpty()) {
        error->code = ChangedOnDisk;
        error->message.clear();
        error->foundState = result.changedState;
    } else if (result.sqlError.isValid()) {
        setSaveError(error, result.sqlError);
    } else if (result.fileError != 0) {
        *error = fileSaveError(result.fileError);
    } else {
        setOtherError(error, result.otherError.isEmpty() ? QStringLiteral("The board could not be written.")
                                                         : result.otherError);
    }
}

bool execute(QSqlQuery &query, WriteResult &result)
{
    if (query.exec())
        return true;
    result.sqlError = query.lastError();
    return false;
}

bool executeStatement(QSqlDatabase &db, const QString &sql, WriteResult &result)
{
    QSqlQuery query(db);
    if (!query.prepare(sql)) {
        result.sqlError = query.lastError();
        return false;
    }
    return execute(query, result);
}

// Ends a write into the open database that failed, before the connection
// closes. A write that ran out of space or met an I/O error puts SQLite's
// pager into its error state, in which its own rollback, and the ROLLBACK
// after it, leave the file alone: the file keeps the pages written so far,
// grown, beside its journal, which only the next connection to read the
// file plays back. Closed so, the board would stand on disk as a damaged
// file beside a journal, the disk as full as the write left it. Once the
// pager has let the failed transaction go, a read on this same connection
// plays the journal back: the file is as it was, cut back to its old size,
// and the journal is gone.
void rollBackFailedWrite(QSqlDatabase &db)
{
    {
        QSqlQuery rollback(db);
        rollback.exec(QStringLiteral("ROLLBACK"));
    }
    QSqlQuery read(db);
    read.setForwardOnly(true);
    if (read.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")))
        read.next();
}

// While the file TAVOLIX_HOLD_SAVE_WRITE names exists, a save's writer
// waits before it writes into the board file in place, or before it puts
// its new file in place of the board, having written which of the two
// ("in place", "new file") into that name followed by "-reached" once it
// got there: how the tests let another program write the board while a
// save runs. On the save's writing thread.
void holdWhileAsked(const char *road)
{
    static const QString hold = qEnvironmentVariable("TAVOLIX_HOLD_SAVE_WRITE");
    if (hold.isEmpty())
        return;
    QFile reached(hold + QStringLiteral("-reached"));
    if (reached.open(QIODevice::WriteOnly))
        reached.write(road);
    reached.close();
    while (QFileInfo::exists(hold))
        QThread::msleep(20);
}

// The saved state of the board file open on `db`, read inside the
// transaction the connection holds, as boardState() gives it.
QString stateOfOpenBoard(QSqlDatabase &db, const QString &file);

// Takes SQLite's write lock on the open board (BEGIN IMMEDIATE): once it
// holds, no other connection can commit a write into the file until this
// one ends its transaction, and a commit under way elsewhere has landed.
bool beginWriting(QSqlDatabase &db, WriteResult &result)
{
    return executeStatement(db, QStringLiteral("BEGIN IMMEDIATE"), result);
}

// Under the write lock: whether the board still holds the saved state it
// is to hold; when not, the state found goes into the result.
bool holdsExpectedState(QSqlDatabase &db, const QString &file, const std::optional<QString> &expected,
                        WriteResult &result)
{
    if (!expected)
        return true;
    const QString now = stateOfOpenBoard(db, file);
    if (now.isEmpty() || now == *expected)
        return true;
    result.changedState = now;
    return false;
}

// Every item of the scene and its board items, the lowest first: one sort
// serves the records' order and their stacking ranks.
struct StackedItems
{
    QList<QGraphicsItem *> all;
    std::vector<MovableImageItem *> board;
};

StackedItems stackedItems(const QGraphicsScene *scene)
{
    StackedItems stacked;
    stacked.all = itemsInStackingOrder(scene);
    stacked.board.reserve(size_t(stacked.all.size()));
    for (QGraphicsItem *graphicsItem : std::as_const(stacked.all)) {
        if (auto *item = qgraphicsitem_cast<MovableImageItem *>(graphicsItem))
            stacked.board.push_back(item);
    }
    return stacked;
}

// The manifest of a save: the picture and text records as written, the
// groups, the view and the palette.
QJsonObject manifestOf(const SaveSource &source, TvxSchema::ManifestParts parts)
{
    for (const GroupItem *group : source.groups) {
        if (TvxCodec::holdsBoardItems(group))
            parts.groups.append(TvxCodec::groupToJson(group));
    }
    parts.viewState = TvxSchema::viewState(source.viewCenter, source.zoom);
    parts.palette = source.palette;
    return TvxSchema::manifest(parts);
}

// What a board file's manifest says about its picture rows.
struct StoredRows
{
    QHash<QString, int> imageIdByUuid;
    QHash<QString, QString> formatByUuid;
    QHash<QString, int> gifIdByUuid;
    // Stored ids that more than one record shows: such a row is never
    // rewritten in place, or the other record would show the new pixels.
    QSet<int> sharedImageIds;
    QSet<int> sharedGifIds;
    int nextImageId = 0;
    int nextGifId = 0;
    QHash<int, int> imageUses;
    QHash<int, int> gifUses;

    void noteImage(const QString &uuid, int id, const QString &format)
    {
        nextImageId = std::max(nextImageId, id + 1);
        if (++imageUses[id] > 1)
            sharedImageIds.insert(id);
        if (uuid.isEmpty() || imageIdByUuid.contains(uuid))
            return;
        imageIdByUuid.insert(uuid, id);
        formatByUuid.insert(uuid, format);
    }
    void noteGif(const QString &uuid, int id)
    {
        nextGifId = std::max(nextGifId, id + 1);
        if (++gifUses[id] > 1)
            sharedGifIds.insert(id);
        if (!uuid.isEmpty() && !gifIdByUuid.contains(uuid))
            gifIdByUuid.insert(uuid, id);
    }
};

QString uuidText(const MovableImageItem *item)
{
    return item->uuid.toString(QUuid::WithoutBraces);
}

// The serialised records of still pictures, kept from one save to the next
// by item. A record is a function of the picture's record fields, its row id
// and its format alone, so a kept one is used again only while all three are
// equal, whatever happened to the item in between; a board of thousands of
// pictures then serialises only the records of the pictures that changed.
class StillRecordCache
{
public:
    static StillRecordCache &instance()
    {
        static StillRecordCache cache;
        return cache;
    }

    // A new save begins: records it does not ask for are dropped at its end.
    quint64 begin()
    {
        const QMutexLocker lock(&mutex);
        return ++serial;
    }

    // The compact JSON of the picture's record.
    QByteArray record(const MovableImageItem *item, int id, const QString &format, quint64 save)
    {
        TvxCodec::ImageFields fields = TvxCodec::imageFields(item);
        const QMutexLocker lock(&mutex);
        Entry &entry = records[item];
        if (entry.json.isEmpty() || entry.id != id || entry.format != format || !(entry.fields == fields)) {
            QJsonObject record = TvxCodec::imageToJson(fields);
            record.insert(QLatin1String("image_id"), id);
            record.insert(QLatin1String("source_format"), format);
            entry.json = QJsonDocument(record).toJson(QJsonDocument::Compact);
            entry.fields = std::move(fields);
            entry.id = id;
            entry.format = format;
        }
        entry.save = save;
        return entry.json;
    }

    // Drops the records of pictures that the save did not write.
    void end(quint64 save)
    {
        const QMutexLocker lock(&mutex);
        records.removeIf([save](const auto &entry) { return entry.value().save != save; });
    }

    // The manifest of the last save is assembled in memory kept from one
    // save to the next: fresh pages for a large manifest cost more than its
    // serialisation.
    QByteArray takeBuffer()
    {
        const QMutexLocker lock(&mutex);
        return std::exchange(buffer, QByteArray());
    }
    void keepBuffer(QByteArray &&used)
    {
        const QMutexLocker lock(&mutex);
        if (used.isDetached() && used.capacity() > buffer.capacity())
            buffer = std::move(used);
    }

private:
    struct Entry
    {
        TvxCodec::ImageFields fields;
        int id = -1;
        QString format;
        QByteArray json;
        quint64 save = 0;
    };
    QMutex mutex;
    QHash<const MovableImageItem *, Entry> records;
    quint64 serial = 0;
    QByteArray buffer;
};

// The compact JSON of one value, as QJsonDocument writes it inside a document.
QByteArray compactJson(const QJsonValue &value)
{
    if (value.isObject())
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    if (value.isArray())
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

// One row a save writes: made ready on the GUI thread, from the items, and
// written on the save's writing thread, which touches nothing but these.
struct RowWrite
{
    enum Kind { InsertImage, UpdateImage, InsertAnimation, DeleteImage, DeleteAnimation };
    Kind kind = InsertImage;
    int id = 0;
    QByteArray bytes; // shared with the item's kept bytes, not copied
    QString format;
    qint64 units = 0; // of the save's progress
};

// The rows and records of one save. The full and the incremental writer put
// every picture's bytes into its row and every item's record into the
// manifest through here, and it notes the rows the new manifest lists. The
// rows are written later, all at once, by writeRows().
class RecordWriter
{
public:
    // Every picture that must be encoded anew is encoded to `target`.
    explicit RecordWriter(QString target)
        : target(std::move(target))
    {}
    ~RecordWriter()
    {
        StillRecordCache &cache = StillRecordCache::instance();
        cache.end(save);
        cache.keepBuffer(std::move(manifest));
    }
    RecordWriter(const RecordWriter &) = delete;
    RecordWriter &operator=(const RecordWriter &) = delete;

    void addText(const MovableTextItem *text) { texts.append(TvxCodec::textToJson(text)); }
    void addStroke(const DrawItem *stroke) { strokes.append(TvxCodec::strokeToJson(stroke)); }
    void addShape(const AnnotationItem *shape) { shapes.append(TvxCodec::shapeToJson(shape)); }
    void addTable(const TableItem *table) { tables.append(TvxCodec::tableToJson(table)); }

    // The animation's frames, to be written as the new row `id`.
    void writeAnimationRow(AnimatedImageItem *item, int id, qint64 units)
    {
        QByteArray raw = item->rawGifData();
        // An animation read from an empty blob is written back empty; the
        // column takes no NULL.
        if (raw.isNull())
            raw = QByteArray("");
        rowWrites.push_back({RowWrite::InsertAnimation, id, raw, QString(), units});
    }

    void addAnimationRecord(const AnimatedImageItem *item, int id, const QString &uuid)
    {
        QJsonObject record = TvxCodec::gifToJson(item);
        record.insert(QLatin1String("gif_id"), id);
        gifs.append(record);
        rows.noteGif(uuid, id);
    }

    // Encodes the still picture (bytes made ahead are used as they are) for
    // its bytes to be written as row `id`: a new row, or the stored one
    // rewritten when `replace`. Gives the format written.
    bool writeImageRow(MovableImageItem *item, int id, bool replace, QString &format, qint64 units, WriteResult &result)
    {
        QByteArray bytes;
        if (!encodeImage(item, target, bytes, format)) {
            result.otherError = QStringLiteral("A picture could not be encoded.");
            return false;
        }
        rowWrites.push_back({replace ? RowWrite::UpdateImage : RowWrite::InsertImage, id, bytes, format, units});
        return true;
    }

    // A stored row to be deleted.
    void deleteRow(RowWrite::Kind kind, int id) { rowWrites.push_back({kind, id, QByteArray(), QString(), 0}); }
    const std::vector<RowWrite> &writes() const { return rowWrites; }

    // The record of a still picture shown by row `id` in the given format.
    void addImageRecord(const MovableImageItem *item, int id, const QString &format, const QString &uuid)
    {
        images.push_back(StillRecordCache::instance().record(item, id, format, save));
        imageBytes += images.back().size() + 1;
        rows.noteImage(uuid, id, format);
    }

    // The manifest as compact UTF-8 JSON, as QJsonDocument writes it but for
    // the save token, which comes first: the object's other keys in its
    // order, the picture records as serialised. Valid until the writer is
    // destroyed.
    const QByteArray &manifestJson(const SaveSource &source)
    {
        // The picture records go in below as they were serialised.
        const QJsonObject skeleton =
            manifestOf(source, {.gifs = gifs, .texts = texts, .strokes = strokes, .shapes = shapes, .tables = tables});
        QByteArray &json = manifest;
        json = StillRecordCache::instance().takeBuffer();
        json.resize(0);
        json.reserve(imageBytes + 4096);
        // The save's token goes first, where boardState finds it without
        // reading the whole manifest.
        json += "{\"";
        json += TvxSchema::kSaveIdKey;
        json += "\":";
        json += compactJson(skeleton.value(QLatin1String(TvxSchema::kSaveIdKey)));
        for (auto it = skeleton.constBegin(); it != skeleton.constEnd(); ++it) {
            if (it.key() == QLatin1String(TvxSchema::kSaveIdKey))
                continue;
            json += ",\"";
            json += it.key().toUtf8();
            json += "\":";
            if (it.key() != QLatin1String("items")) {
                json += compactJson(it.value());
                continue;
            }
            json += '[';
            for (size_t i = 0; i < images.size(); ++i) {
                if (i > 0)
                    json += ',';
                json += images[i];
            }
            json += ']';
        }
        json += '}';
        return json;
    }
    // The rows the written manifest lists.
    StoredRows takeRows() { return std::move(rows); }

private:
    std::vector<RowWrite> rowWrites;
    const QString target;
    quint64 save = StillRecordCache::instance().begin();
    std::vector<QByteArray> images; // the still pictures' records
    qsizetype imageBytes = 0;
    QByteArray manifest;
    QJsonArray gifs;
    QJsonArray texts;
    QJsonArray strokes;
    QJsonArray shapes;
    QJsonArray tables;
    StoredRows rows;
};

StoredRows storedRowsOf(const QJsonObject &manifest)
{
    StoredRows rows;
    const QJsonArray images = manifest.value(QLatin1String("items")).toArray();
    for (const QJsonValue &value : images) {
        const QJsonObject record = value.toObject();
        rows.noteImage(record.value(QLatin1String("uuid")).toString(), record.value(QLatin1String("image_id")).toInt(0),
                       record.value(QLatin1String("source_format")).toString());
    }
    const QJsonArray gifs = manifest.value(QLatin1String("gifs")).toArray();
    for (const QJsonValue &value : gifs) {
        const QJsonObject record = value.toObject();
        rows.noteGif(record.value(QLatin1String("uuid")).toString(), record.value(QLatin1String("gif_id")).toInt(0));
    }
    return rows;
}

// The place and the file-system identity, size and time of change of a
// regular file, as "FILE\nDEV:INODE:SIZE:SECONDS.NANOSECONDS"; empty for
// anything else.
QString statStampOf(const QString &file, const struct stat &info)
{
    if (!S_ISREG(info.st_mode))
        return QString();
    return QStringLiteral("%1\n%2:%3:%4:%5.%6")
        .arg(file)
        .arg(quint64(info.st_dev))
        .arg(quint64(info.st_ino))
        .arg(qint64(info.st_size))
        .arg(qint64(info.st_mtim.tv_sec))
        .arg(qint64(info.st_mtim.tv_nsec));
}

// The kinds of saved state: a save's token, a manifest without one, a file
// that is no readable board, and a basis that is not known.
bool isStateLine(QStringView line)
{
    for (const char *kind : {"save:", "text:", "other:", "unknown"}) {
        if (line.startsWith(QLatin1String(kind)))
            return true;
    }
    return false;
}

QString statStamp(const QString &path)
{
    const QString file = boardFilePath(path);
    struct stat info;
    if (::stat(QFile::encodeName(file).constData(), &info) != 0)
        return QString();
    return statStampOf(file, info);
}

// The file's stamp with the change counter SQLite keeps in its header,
// which every committed write raises: the rows remembered under it are the
// file's even when another write kept its size and landed within the same
// tick of the modification time.
QString rowsStampOf(const QString &path)
{
    const QString stamp = statStamp(path);
    if (stamp.isEmpty())
        return QString();
    QFile file(boardFilePath(path));
    if (!file.open(QIODevice::ReadOnly) || !file.seek(24))
        return QString();
    const QByteArray counter = file.read(4);
    if (counter.size() != 4)
        return QString();
    return stamp + QLatin1Char(':') + QString::fromLatin1(counter.toHex());
}

// What the last save or load learnt about the rows of one board file, with
// the file's stamp at that moment. While the stamp holds, the file has
// exactly those rows, and an incremental save takes them from here instead
// of reading and parsing the whole stored manifest again.
struct RememberedRows
{
    QMutex mutex;
    QString stamp;
    std::optional<StoredRows> rows;
    // A load keeps the manifest it read; its rows are worked out when the
    // first save asks for them.
    QJsonObject manifest;
};

RememberedRows &rememberedRows()
{
    static RememberedRows remembered;
    return remembered;
}

void rememberRows(const QString &stamp, std::optional<StoredRows> rows, const QJsonObject &manifest = QJsonObject())
{
    RememberedRows &remembered = rememberedRows();
    const QMutexLocker lock(&remembered.mutex);
    remembered.stamp = stamp;
    remembered.rows = std::move(rows);
    remembered.manifest = manifest;
}

void forgetRows()
{
    rememberRows(QString(), std::nullopt);
}

std::optional<StoredRows> rememberedRowsFor(const QString &stamp)
{
    RememberedRows &remembered = rememberedRows();
    const QMutexLocker lock(&remembered.mutex);
    if (stamp.isEmpty() || remembered.stamp != stamp)
        return std::nullopt;
    if (!remembered.rows && !remembered.manifest.isEmpty()) {
        remembered.rows = storedRowsOf(remembered.manifest);
        remembered.manifest = QJsonObject();
    }
    return remembered.rows;
}

// What a row of an item stands for of the save's progress is counted in two
// parts: this much as its bytes are made ready (a picture kept at reduced
// detail is brought back and encoded then), the rest as they are written.
qint64 readyUnits(qint64 units)
{
    return units / 4;
}

// Writes the rows into the open database, in their order, inside its open
// transaction, adding the units of each to `done`; notes whether a row was
// deleted. Stops at the first failure. On the save's writing thread.
bool writeRows(QSqlDatabase &db, const std::vector<RowWrite> &writes, std::atomic<qint64> &done, bool &deleted,
               WriteResult &result)
{
    QSqlQuery insertImage(db);
    QSqlQuery updateImage(db);
    QSqlQuery insertGif(db);
    QSqlQuery deleteImage(db);
    QSqlQuery deleteGif(db);
    const std::pair<QSqlQuery *, QString> statements[] = {
        {&insertImage, TvxSchema::insertImage()},
        {&updateImage, QStringLiteral("UPDATE images SET image_data = ?, format = ? WHERE id = ?")},
        {&insertGif, TvxSchema::insertAnimation()},
        {&deleteImage, QStringLiteral("DELETE FROM images WHERE id = ?")},
        {&deleteGif, QStringLiteral("DELETE FROM gifs WHERE id = ?")},
    };
    for (const auto &[query, sql] : statements) {
        if (!query->prepare(sql)) {
            result.sqlError = query->lastError();
            return false;
        }
    }
    for (const RowWrite &row : writes) {
        QSqlQuery *query = nullptr;
        switch (row.kind) {
        case RowWrite::InsertImage:
            query = &insertImage;
            query->bindValue(0, row.id);
            query->bindValue(1, row.bytes);
            query->bindValue(2, row.format);
            break;
        case RowWrite::UpdateImage:
            query = &updateImage;
            query->bindValue(0, row.bytes);
            query->bindValue(1, row.format);
            query->bindValue(2, row.id);
            break;
        case RowWrite::InsertAnimation:
            query = &insertGif;
            query->bindValue(0, row.id);
            query->bindValue(1, row.bytes);
            break;
        case RowWrite::DeleteImage:
        case RowWrite::DeleteAnimation:
            query = row.kind == RowWrite::DeleteImage ? &deleteImage : &deleteGif;
            query->bindValue(0, row.id);
            deleted = true;
            break;
        }
        if (!execute(*query, result))
            return false;
        // A row the manifest lists but the file lacks: the picture would be
        // lost without a word.
        if (row.kind == RowWrite::UpdateImage && query->numRowsAffected() != 1) {
            result.otherError = QStringLiteral("The board file lacks a picture it lists.");
            return false;
        }
        done += row.units;
    }
    return true;
}

// How far the save's writing thread has come, for the GUI thread to show.
struct WritingProgress
{
    std::atomic<qint64> done{0};
    std::atomic<bool> committing{false};
};

// Runs the writing of a save's rows on a thread of its own, so that the
// window's thread is never held by SQLite writing big pictures, committing or
// vacuuming, and waits for it. With a progress callback this thread goes on
// answering (the callback lets events through) while the bar follows the
// writing; without one, it only waits.
void runWriting(SaveProgress &progress, const WritingProgress &writing, const std::function<void()> &work)
{
    const qint64 base = progress.unitsDone;
    std::unique_ptr<QThread> thread(QThread::create(work));
    thread->setObjectName(QStringLiteral("board writer"));
    thread->start();
    if (!progress.callback) {
        thread->wait();
        return;
    }
    const auto follow = [&] {
        progress.unitsDone = base + writing.done.load();
        if (writing.committing.load() && progress.commitUnits > 9999)
            progress.phase = SavePhase::Committing;
    };
    while (!thread->wait(QDeadlineTimer(20))) {
        const SavePhase phase = progress.phase;
        follow();
        // The callback lets events through when it reports; it reports
        // only a new figure or phase.
        const int reported = progress.lastReported;
        progress.report(progress.phase != phase);
        if (progress.lastReported == reported)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    follow();
}

// Makes ready every row and record of the whole board; the rows are then
// written into a new, empty database. Stops at the first failure.
void planContent(const StackedItems &stacked, SaveProgress &progress, WrittenPictures &written, RecordWriter &records,
                 WriteResult &result)
{
    // Every record of this save carries its dense stacking rank.
    const TvxCodec::ZRankScope ranks(stacked.all);
    const std::vector<MovableImageItem *> &items = stacked.board;
    const QString target = targetSaveFormat();
    std::vector<qint64> units(items.size(), 0);
    qint64 itemUnits = 0;
    qint64 byteEstimate = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        MovableImageItem *item = items[i];
        if (!item->hasPixels()) {
            units[i] = 5;
        } else if (auto *animated = qgraphicsitem_cast<AnimatedImageItem *>(item)) {
            const qint64 size = animated->rawGifData().size();
            byteEstimate += size;
            units[i] = size / 10240 + 5;
        } else {
            units[i] = imageBlobUnits(item, target, byteEstimate);
        }
        itemUnits += units[i];
    }
    progress.commitUnits = byteEstimate / 4096 + 50;
    progress.totalUnits = std::max<qint64>(1, itemUnits + progress.commitUnits);
    progress.report(true);

    int nextImageId = 0;
    int nextGifId = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        MovableImageItem *item = items[i];
        if (auto *text = qgraphicsitem_cast<MovableTextItem *>(item)) {
            records.addText(text);
            written.note(item);
        } else if (auto *shape = qgraphicsitem_cast<AnnotationItem *>(item)) {
            records.addShape(shape);
            written.note(item);
        } else if (auto *stroke = qgraphicsitem_cast<DrawItem *>(item)) {
            records.addStroke(stroke);
            written.note(item);
        } else if (auto *table = qgraphicsitem_cast<TableItem *>(item)) {
            records.addTable(table);
            written.note(item);
        } else if (auto *animated = qgraphicsitem_cast<AnimatedImageItem *>(item)) {
            const int id = nextGifId++;
            records.writeAnimationRow(animated, id, units[i] - readyUnits(units[i]));
            records.addAnimationRecord(animated, id, uuidText(item));
            written.note(item);
            units[i] = readyUnits(units[i]);
        } else {
            const int id = nextImageId++;
            QString format;
            if (!records.writeImageRow(item, id, false, format, units[i] - readyUnits(units[i]), result))
                return;
            records.addImageRecord(item, id, format, uuidText(item));
            written.note(item);
            units[i] = readyUnits(units[i]);
        }
        progress.unitsDone += units[i];
        progress.report(false);
    }
}

// Writes the board made ready into the open, empty database, in one
// transaction. Stops at the first failure; the caller rolls back. On the
// save's writing thread.
void writeContent(QSqlDatabase &db, const QByteArray &manifest, const std::vector<RowWrite> &writes,
                  WritingProgress &writing, WriteResult &result)
{
    for (const QString &sql : TvxSchema::creation()) {
        if (!executeStatement(db, sql, result))
            return;
    }
    bool deleted = false;
    if (!writeRows(db, writes, writing.done, deleted, result))
        return;
    writing.committing = true;
    // The UTF-8 text goes in as it is: the new file's text is UTF-8.
    QSqlQuery insertManifest(db);
    if (!insertManifest.prepare(TvxSchema::insertManifest())) {
        result.sqlError = insertManifest.lastError();
        return;
    }
    insertManifest.bindValue(0, manifest);
    if (!execute(insertManifest, result))
        return;
    executeStatement(db, QStringLiteral("COMMIT"), result);
}

const QString kPlaceConnection = QStringLiteral("tvx_save_place");

// Whether the file is a database in write-ahead mode, by its header.
bool inWriteAheadMode(const QString &file)
{
    QFile database(file);
    if (!database.open(QIODevice::ReadOnly))
        return false;
    const QByteArray header = database.read(20);
    return header.size() == 20 && header.startsWith("SQLite format 3") && (header[18] == 2 || header[19] == 2);
}

// Renames the new file over the board: a board saved again keeps its mode,
// a new one keeps what the file got when it was created under the user's
// umask. Companions of the old file would be taken for part of the new one.
void renameOver(const SiblingFile &sibling, const QString &target, const struct stat *existing, WriteResult &result)
{
    if (existing)
        ::chmod(QFile::encodeName(sibling.path()).constData(), existing->st_mode & 07777);
    QFile::remove(target + QLatin1String("-wal"));
    QFile::remove(target + QLatin1String("-shm"));
    if (std::rename(QFile::encodeName(sibling.path()).constData(), QFile::encodeName(target).constData()) != 0)
        result.fileError = errno;
}

// Whether a board file found where none was expected, or one known only by
// what a fresh look gives, holds the saved state expected.
bool stateLooksAsExpected(const QString &target, const std::optional<QString> &expected, WriteResult &result)
{
    if (!expected)
        return true;
    const QString now = boardState(target);
    if (now.isEmpty() || now == *expected)
        return true;
    result.changedState = now;
    return false;
}

// Puts the committed new file in place of the board at target, unless the
// board holds another saved state than expected by then. The state is
// looked at under SQLite's write lock on the board, held until the rename
// is done: a commit another program began before the look has landed by
// then and is seen; one it tries after it meets the board renamed over
// (SQLite refuses to write a file renamed since it was opened). Where no
// board file stands, the rename makes none that came meanwhile go unseen
// (it replaces nothing). On the save's writing thread.
void putInPlace(SiblingFile &sibling, const QString &target, const std::optional<QString> &expected,
                WriteResult &result)
{
    holdWhileAsked("new file");
    if (!sibling.stillNamed()) {
        result.otherError = QStringLiteral("The new file was removed while it was written.");
        return;
    }
    struct stat existing;
    if (::stat(QFile::encodeName(target).constData(), &existing) != 0) {
        if (::renameat2(AT_FDCWD, QFile::encodeName(sibling.path()).constData(), AT_FDCWD,
                        QFile::encodeName(target).constData(), RENAME_NOREPLACE)
            == 0)
            return;
        const int err = errno;
        if (err == EEXIST) {
            // Another window or program made a board there meanwhile.
            if (stateLooksAsExpected(target, expected, result))
                renameOver(sibling, target, nullptr, result);
        } else if (err == EINVAL || err == ENOSYS) {
            renameOver(sibling, target, nullptr, result); // a file system without the exclusive rename
        } else {
            result.fileError = err;
        }
        return;
    }
    if (!expected || !S_ISREG(existing.st_mode) || inWriteAheadMode(target)) {
        if (stateLooksAsExpected(target, expected, result))
            renameOver(sibling, target, &existing, result);
        return;
    }
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), kPlaceConnection);
        db.setDatabaseName(target);
        if (!db.open()) {
            result.sqlError = db.lastError();
        } else {
            WriteResult locking;
            if (beginWriting(db, locking)) {
                if (holdsExpectedState(db, target, expected, result))
                    renameOver(sibling, target, &existing, result);
                QSqlQuery end(db);
                end.exec(QStringLiteral("ROLLBACK"));
            } else if (bool ok = false;
                       codeForSqliteResult(locking.sqlError.nativeErrorCode().toInt(&ok) & 0xff) == BoardBusy && ok) {
                // Another program kept the board locked for writing.
                result.sqlError = locking.sqlError;
            } else if (stateLooksAsExpected(target, expected, result)) {
                // No database (another program put something else there),
                // or none this program may lock: known by the file alone.
                renameOver(sibling, target, &existing, result);
            }
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(kPlaceConnection);
}

} // namespace

int checkSaveLocation(const QString &path)
{
    const QFileInfo info(boardFilePath(path));
    const QDir folder = info.absoluteDir();
    if (!folder.exists())
        return FolderMissing;
    // A name the file system cannot hold is said before anything is made
    // ready for it.
    if (QFile::encodeName(info.fileName()).size() > fileNameLimit(folder.absolutePath())
        || QFile::encodeName(info.absoluteFilePath()).size() >= PATH_MAX)
        return PathTooLong;
    // A uniquely named, exclusively created file: never one of the user's.
    {
        QTemporaryFile probe(folder.filePath(QStringLiteral(".tavolix-probe-XXXXXX")));
        if (!probe.open())
            return NoWriteAccess;
    }
    if (info.exists() && !info.isWritable())
        return NoWriteAccess;
    const QStorageInfo storage(folder.absolutePath());
    if (!storage.isValid())
        return NoError;
    const qint64 needed = std::max<qint64>(4194304, info.exists() ? info.size() : 0);
    if (storage.bytesAvailable() < needed)
        return NoSpace;
    return NoError;
}

QString boardFilePath(const QString &path)
{
    QFileInfo info(path);
    // A loop of links is left as it is; the save then fails on it.
    for (int hops = 0; hops < kMaxLinkHops && info.isSymLink(); ++hops)
        info = QFileInfo(info.symLinkTarget());
    return info.absoluteFilePath();
}

bool writeBoard(const QString &path, const SaveSource &source, const SaveProgressCallback &progressCallback,
                SaveError *error)
{
    const QFileInfo targetInfo(boardFilePath(path));
    if (targetInfo.isSymLink()) {
        setFileError(error, ELOOP, QString::fromLocal8Bit(std::strerror(ELOOP)));
        return false;
    }
    const QString targetPath = targetInfo.absoluteFilePath();
    const QDir folder = targetInfo.absoluteDir();
    if (!folder.exists()) {
        if (error) {
            error->code = FolderMissing;
            error->message.clear();
        }
        return false;
    }
    if (QSqlDatabase::contains(kSaveConnection)) {
        setOtherError(error, QStringLiteral("Another save is still running."));
        return false;
    }
    const StackedItems stacked = stackedItems(source.scene);

    // The board is written into a new file beside the old one, which stays
    // untouched until the new file is complete. What saves and backups that
    // were killed left in the folder is cleared first.
    removeLeftoversIn(folder.absolutePath());
    // A journal that a write into the old file cut short left beside it
    // would be taken for the new file's at its next opening, and its pages
    // of the old board written into the new one: it is rolled back into the
    // old file first. One that cannot be (no write access to the old file)
    // goes with the old file below.
    rollBackInterruptedWrite(targetPath);
    const QString journalPath = targetPath + QLatin1String("-journal");
    struct stat staleJournal;
    const bool hasStaleJournal = ::lstat(QFile::encodeName(journalPath).constData(), &staleJournal) == 0;
    SiblingFile sibling;
    if (const int err = sibling.create(folder, targetInfo.fileName()); err != 0) {
        setFileError(error, err, QString::fromLocal8Bit(std::strerror(err)));
        return false;
    }

    SaveProgress progress{progressCallback};
    WrittenPictures written;
    StoredRows rowsWritten;
    WriteResult result;
    {
        RecordWriter records(targetSaveFormat());
        planContent(stacked, progress, written, records, result);
        if (!result.failed()) {
            const QByteArray &manifest = records.manifestJson(source);
            WritingProgress writing;
            runWriting(progress, writing, [&] {
                {
                    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), kSaveConnection);
                    db.setDatabaseName(sibling.path());
                    if (!db.open()) {
                        result.sqlError = db.lastError();
                    } else {
                        writeContent(db, manifest, records.writes(), writing, result);
                        if (result.failed())
                            rollBackFailedWrite(db);
                        db.close();
                    }
                }
                QSqlDatabase::removeDatabase(kSaveConnection);
                if (!result.failed())
                    putInPlace(sibling, targetPath, source.expectedState, result);
            });
            if (!result.failed())
                rowsWritten = records.takeRows();
        }
    }

    if (result.failed()) {
        reportFailure(error, result);
        return false;
    }
    sibling.release();
    struct stat journal;
    if (hasStaleJournal && ::lstat(QFile::encodeName(journalPath).constData(), &journal) == 0
        && journal.st_dev == staleJournal.st_dev && journal.st_ino == staleJournal.st_ino)
        ::unlink(QFile::encodeName(journalPath).constData());
    syncDirectory(folder.absolutePath());
    rememberRows(rowsStampOf(targetPath), std::move(rowsWritten));

    // Only now does the file on disk hold these pictures' pixels.
    written.markSaved();
    if (progressCallback)
        progressCallback(SavePhase::Committing, 1000, 1000);
    return true;
}

namespace {

const QString kIncrementalConnection = QStringLiteral("tvx_incr");

enum class Incremental { Written, Failed, NotABoard };

bool withBoardDatabase(const QString &file, const std::function<void(QSqlDatabase &db)> &use);

// Makes ready the changes of the board against the rows the board file
// holds (read from its manifest when not known): the rows to write and to
// delete, and the records. Stops at the first failure.
Incremental planChanges(const QString &file, const StackedItems &stacked, qint64 fileSize,
                        std::optional<StoredRows> known, SaveProgress &progress, WrittenPictures &written,
                        RecordWriter &records, WriteResult &result)
{
    if (!known) {
        withBoardDatabase(file, [&known](QSqlDatabase &db) {
            QSqlQuery query(db);
            if (!query.exec(QStringLiteral("SELECT data FROM manifest WHERE id = 1")) || !query.next())
                return;
            const QJsonDocument doc = QJsonDocument::fromJson(query.value(0).toString().toUtf8());
            if (doc.isObject())
                known = storedRowsOf(doc.object());
        });
        if (!known)
            return Incremental::NotABoard;
    }
    StoredRows &rows = *known;
    const QList<int> storedImageIds = rows.imageIdByUuid.values();
    const QList<int> storedGifIds = rows.gifIdByUuid.values();

    const TvxCodec::ZRankScope ranks(stacked.all);
    const std::vector<MovableImageItem *> &items = stacked.board;
    const QString target = targetSaveFormat();
    const auto unchangedStill = [&](const MovableImageItem *item, const QString &uuid) {
        if (item->changedSinceSave() || !rows.imageIdByUuid.contains(uuid))
            return false;
        const QString stored = rows.formatByUuid.value(uuid);
        // Bytes the load found to be no picture go by another name than the
        // one stored: the row and its record are written anew under it.
        if (keptBytesMatch(item) && heldFormatName(stored) != item->tiers().cachedImageFormat)
            return false;
        return target == QLatin1String("source") || stored == target;
    };
    std::vector<QString> uuids(items.size());
    std::vector<qint64> units(items.size(), 0);
    qint64 itemUnits = 0;
    qint64 byteEstimate = 0;
    {
        QSet<QString> claimedImages;
        QSet<QString> claimedGifs;
        int stillFound = 0;
        int animatedFound = 0;
        for (size_t i = 0; i < items.size(); ++i) {
            MovableImageItem *item = items[i];
            if (item->isTextItem() || item->isTableItem()) {
                // Texts and tables live in the manifest alone.
                units[i] = 1;
                itemUnits += units[i];
                continue;
            }
            const QString &uuid = uuids[i] = uuidText(item);
            if (auto *animated = qgraphicsitem_cast<AnimatedImageItem *>(item)) {
                if (rows.gifIdByUuid.contains(uuid) && !claimedGifs.contains(uuid)) {
                    claimedGifs.insert(uuid);
                    ++animatedFound;
                    if (!item->changedSinceSave()) {
                        units[i] = 5;
                        itemUnits += units[i];
                        continue;
                    }
                }
                const qint64 size = animated->rawGifData().size();
                byteEstimate += size;
                units[i] = size / 10240 + 5;
            } else {
                const bool stored = rows.imageIdByUuid.contains(uuid) && !claimedImages.contains(uuid);
                if (stored) {
                    claimedImages.insert(uuid);
                    ++stillFound;
                }
                units[i] = stored && unchangedStill(item, uuid) ? 5 : imageBlobUnits(item, target, byteEstimate);
            }
            itemUnits += units[i];
        }
        progress.commitUnits = byteEstimate / 4096 + 50;
        if (stillFound < rows.imageIdByUuid.size() || animatedFound < rows.gifIdByUuid.size())
            progress.commitUnits += fileSize / 2048;
    }
    progress.totalUnits = std::max<qint64>(1, itemUnits + progress.commitUnits);
    progress.report(true);

    QSet<int> keptImageIds;
    QSet<int> keptGifIds;
    for (size_t i = 0; i < items.size(); ++i) {
        MovableImageItem *item = items[i];
        if (auto *text = qgraphicsitem_cast<MovableTextItem *>(item)) {
            records.addText(text);
            written.note(item);
            progress.unitsDone += units[i];
            continue;
        }
        if (auto *shape = qgraphicsitem_cast<AnnotationItem *>(item)) {
            records.addShape(shape);
            written.note(item);
            progress.unitsDone += units[i];
            continue;
        }
        if (auto *stroke = qgraphicsitem_cast<DrawItem *>(item)) {
            records.addStroke(stroke);
            written.note(item);
            progress.unitsDone += units[i];
            continue;
        }
        if (auto *table = qgraphicsitem_cast<TableItem *>(item)) {
            records.addTable(table);
            written.note(item);
            progress.unitsDone += units[i];
            continue;
        }
        const QString &uuid = uuids[i];
        if (auto *animated = qgraphicsitem_cast<AnimatedImageItem *>(item)) {
            int id = -1;
            const auto stored = rows.gifIdByUuid.constFind(uuid);
            if (stored != rows.gifIdByUuid.constEnd()) {
                const int storedId = stored.value();
                rows.gifIdByUuid.erase(stored);
                if (!item->changedSinceSave())
                    id = storedId;
            }
            if (id < 0) {
                id = rows.nextGifId++;
                records.writeAnimationRow(animated, id, units[i] - readyUnits(units[i]));
                written.note(item);
                units[i] = readyUnits(units[i]);
            }
            keptGifIds.insert(id);
            records.addAnimationRecord(animated, id, uuid);
        } else {
            int id = -1;
            bool unchanged = false;
            const auto stored = rows.imageIdByUuid.constFind(uuid);
            if (stored != rows.imageIdByUuid.constEnd()) {
                unchanged = unchangedStill(item, uuid);
                id = stored.value();
                rows.imageIdByUuid.erase(stored);
            }
            QString format;
            if (unchanged) {
                format = rows.formatByUuid.value(uuid);
            } else {
                const bool replace = id >= 0 && !rows.sharedImageIds.contains(id);
                if (!replace)
                    id = rows.nextImageId++;
                if (!records.writeImageRow(item, id, replace, format, units[i] - readyUnits(units[i]), result))
                    return Incremental::Failed;
                written.note(item);
                units[i] = readyUnits(units[i]);
            }
            keptImageIds.insert(id);
            records.addImageRecord(item, id, format.isEmpty() ? QStringLiteral("png") : format, uuid);
        }
        progress.unitsDone += units[i];
        progress.report(false);
    }

    // Rows of stored pictures that no written record shows any more.
    const auto deleteRows = [&](RowWrite::Kind kind, const QList<int> &storedIds, const QSet<int> &kept) {
        QSet<int> done;
        for (const int id : storedIds) {
            if (kept.contains(id) || done.contains(id))
                continue;
            done.insert(id);
            records.deleteRow(kind, id);
        }
    };
    deleteRows(RowWrite::DeleteImage, storedImageIds, keptImageIds);
    deleteRows(RowWrite::DeleteAnimation, storedGifIds, keptGifIds);
    return Incremental::Written;
}

// Writes the changes made ready into the open database in one transaction,
// once the file is found still to hold the saved state expected. Stops at
// the first failure; the caller rolls back. On the save's writing thread.
Incremental writeChanges(QSqlDatabase &db, const QString &file, const std::optional<QString> &expected,
                         const QByteArray &manifest, const std::vector<RowWrite> &writes, bool utf8,
                         WritingProgress &writing, bool &deletedRows, WriteResult &result)
{
    if (!beginWriting(db, result))
        return Incremental::Failed;
    if (!holdsExpectedState(db, file, expected, result))
        return Incremental::Failed;
    if (!writeRows(db, writes, writing.done, deletedRows, result))
        return Incremental::Failed;
    writing.committing = true;
    // The UTF-8 text goes in as it is where the file keeps its text in UTF-8
    // (every file this program creates); otherwise SQLite converts it.
    QSqlQuery updateManifest(db);
    if (!updateManifest.prepare(utf8 ? QStringLiteral("UPDATE manifest SET data = CAST(? AS TEXT) WHERE id = 1")
                                     : QStringLiteral("UPDATE manifest SET data = ? WHERE id = 1"))) {
        result.sqlError = updateManifest.lastError();
        return Incremental::Failed;
    }
    if (utf8)
        updateManifest.bindValue(0, manifest);
    else
        updateManifest.bindValue(0, QString::fromUtf8(manifest));
    if (!execute(updateManifest, result))
        return Incremental::Failed;
    if (!executeStatement(db, QStringLiteral("COMMIT"), result))
        return Incremental::Failed;
    return Incremental::Written;
}

// Whether the board file holds exactly one board description, row 1.
bool holdsOneDescription(QSqlDatabase &db)
{
    QSqlQuery rows(db);
    rows.setForwardOnly(true);
    return rows.exec(QStringLiteral("SELECT count(*), min(id) FROM manifest")) && rows.next()
           && rows.value(0).toLongLong() == 1 && rows.value(1).toLongLong() == 1;
}

} // namespace

bool writeBoardIncremental(const QString &path, const SaveSource &source, const SaveProgressCallback &progressCallback,
                           SaveError *error)
{
    const QString targetPath = boardFilePath(path);
    const QFileInfo targetInfo(targetPath);
    // A board whose name leaves no room for its journal's cannot be written
    // in place: it is written whole into a new file instead.
    if (!targetInfo.isFile() || !journalFits(targetPath))
        return false;
    if (QSqlDatabase::contains(kIncrementalConnection)) {
        setOtherError(error, QStringLiteral("Another save is still running."));
        return false;
    }
    // Taken before the file is opened: rows remembered under this stamp are
    // the rows of the file as it is now. A journal or write-ahead log beside
    // the file changes it when it is opened; then the rows are read from the
    // file itself.
    const bool sideFiles = QFileInfo::exists(targetPath + QLatin1String("-journal"))
                           || QFileInfo::exists(targetPath + QLatin1String("-wal"));
    const QString stamp = sideFiles ? QString() : rowsStampOf(targetPath);
    // What saves and backups that were killed left beside the board goes.
    removeLeftoversIn(targetInfo.absolutePath());
    const StackedItems stacked = stackedItems(source.scene);

    SaveProgress progress{progressCallback};
    WrittenPictures written;
    WriteResult result;
    bool deletedRows = false;
    StoredRows rowsWritten;
    RecordWriter records(targetSaveFormat());
    Incremental outcome = planChanges(targetPath, stacked, targetInfo.size(), rememberedRowsFor(stamp), progress,
                                      written, records, result);
    const QByteArray manifest = outcome == Incremental::Written ? records.manifestJson(source) : QByteArray();
    WritingProgress writing;
    const auto write = [&] {
        holdWhileAsked("in place");
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), kIncrementalConnection);
        db.setDatabaseName(targetPath);
        if (!db.open()) {
            result.sqlError = db.lastError();
            outcome = Incremental::Failed;
        } else {
            // A file that is no board of ours, or in another journal mode
            // than this program's, is replaced by a full save instead; so is
            // one holding more than one board description (another tool's),
            // where updating one would leave the others, and their pictures,
            // to be found again at every open: a board file holds one board.
            QSqlQuery mode(db);
            if (!mode.exec(QStringLiteral("PRAGMA journal_mode = DELETE")) || !mode.next()
                || mode.value(0).toString().compare(QLatin1String("delete"), Qt::CaseInsensitive) != 0
                || !holdsOneDescription(db)) {
                outcome = Incremental::NotABoard;
            } else {
                mode.finish();
                QSqlQuery encoding(db);
                const bool utf8 =
                    encoding.exec(QStringLiteral("PRAGMA encoding")) && encoding.next()
                    && encoding.value(0).toString().compare(QLatin1String("UTF-8"), Qt::CaseInsensitive) == 0;
                encoding.finish();
                outcome = writeChanges(db, targetPath, source.expectedState, manifest, records.writes(), utf8, writing,
                                       deletedRows, result);
                if (outcome != Incremental::Written) {
                    rollBackFailedWrite(db);
                } else if (deletedRows) {
                    // Gives the space of the deleted rows back; a failure
                    // (no room for its copy of the board) leaves a larger but
                    // complete board.
                    QSqlQuery vacuum(db);
                    if (!vacuum.exec(QStringLiteral("VACUUM"))) {
                        vacuum.finish();
                        rollBackFailedWrite(db);
                    }
                }
            }
            mode.finish();
            db.close();
        }
    };
    if (outcome == Incremental::Written) {
        runWriting(progress, writing, [&] {
            write();
            QSqlDatabase::removeDatabase(kIncrementalConnection);
            // What no rollback on the connection could undo (the file could
            // not be written back) is tried once more by another.
            if (QFileInfo::exists(targetPath + QLatin1String("-journal")))
                rollBackInterruptedWrite(targetPath);
        });
        if (outcome == Incremental::Written && !result.failed())
            rowsWritten = records.takeRows();
    }

    if (outcome == Incremental::Written && !result.failed())
        rememberRows(rowsStampOf(targetPath), std::move(rowsWritten));
    else
        forgetRows();
    if (outcome == Incremental::NotABoard)
        return false;
    if (outcome != Incremental::Written || result.failed()) {
        reportFailure(error, result);
        return false;
    }
    // Only now does the file on disk hold these pictures' pixels.
    written.markSaved();
    if (progressCallback)
        progressCallback(SavePhase::Committing, 1000, 1000);
    return true;
}

namespace LoadParts {

QString storedRowsStamp(const QString &path)
{
    return rowsStampOf(path);
}

void noteStoredRows(const QString &path, const QString &stampBefore, const QJsonObject &manifest)
{
    // A reader's stamp carries the board's saved state on a line of its own
    // between the file's stat and its change counter; the rows are keyed
    // without it.
    QString key = stampBefore;
    const qsizetype stateLine = key.lastIndexOf(QLatin1Char('\n'));
    if (stateLine > 0 && isStateLine(QStringView(key).mid(stateLine + 1))) {
        const qsizetype counter = key.lastIndexOf(QLatin1Char(':'));
        key = key.left(stateLine) + (counter > stateLine ? key.mid(counter) : QString());
    }
    if (!key.isEmpty() && rowsStampOf(path) == key)
        rememberRows(key, std::nullopt, manifest);
}

} // namespace LoadParts

namespace {

// Board files that this program wrote name their saved state in the first
// bytes of the manifest: {"save_id":"<uuid>", ...
const QLatin1String kStatePrefix("{\"save_id\":\"");

QString savedStateToken(const QString &token)
{
    if (QUuid::fromString(token).isNull())
        return QString();
    return QStringLiteral("save:") + token;
}

sqlite3 *sqliteHandleOf(QSqlDatabase &db)
{
    if (!db.isOpen() || !db.driver())
        return nullptr;
    const QVariant handle = db.driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3 *const *>(handle.constData());
}

// The first bytes of the open database's file, read through SQLite's own
// file object: a descriptor of ours opened and closed on the file would
// drop every lock this process holds on it.
bool readDatabaseHeader(QSqlDatabase &db, unsigned char (&header)[100])
{
    sqlite3 *handle = sqliteHandleOf(db);
    sqlite3_file *file = nullptr;
    if (!handle || sqlite3_file_control(handle, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file
        || !file->pMethods)
        return false;
    return file->pMethods->xRead(file, header, int(sizeof header), 0) == SQLITE_OK;
}

void hashValue(QCryptographicHash &hash, const QVariant &value)
{
    // Each value with its kind and length, so that no two rows run into
    // one another.
    QByteArray bytes;
    char kind = 'N';
    if (value.isNull()) {
        kind = 'N';
    } else if (value.typeId() == QMetaType::QByteArray) {
        kind = 'B';
        bytes = value.toByteArray();
    } else if (value.typeId() == QMetaType::QString) {
        kind = 'S';
        bytes = value.toString().toUtf8();
    } else {
        kind = 'V';
        bytes = value.toString().toLatin1();
    }
    const QByteArray head = kind + QByteArray::number(bytes.size()) + ':';
    hash.addData(head);
    hash.addData(bytes);
}

// A hash of everything the database holds, its schema and every row of
// every table, as the connection reads it. For files whose header does not
// follow each write (write-ahead mode); empty when it cannot be read.
QByteArray contentHashOf(QSqlDatabase &db)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QStringList tables;
    {
        QSqlQuery schema(db);
        schema.setForwardOnly(true);
        if (!schema.exec(QStringLiteral("SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY name")))
            return QByteArray();
        while (schema.next()) {
            for (int column = 0; column < 4; ++column)
                hashValue(hash, schema.value(column));
            if (schema.value(0).toString() == QLatin1String("table"))
                tables << schema.value(1).toString();
        }
    }
    for (const QString &table : std::as_const(tables)) {
        QSqlQuery rows(db);
        rows.setForwardOnly(true);
        // The name comes from the file: quoted as an identifier, never
        // taken for SQL.
        QString quoted = table;
        quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
        hashValue(hash, table);
        if (!rows.exec(QStringLiteral("SELECT * FROM \"%1\"").arg(quoted)))
            return QByteArray();
        while (rows.next()) {
            const int columns = rows.record().count();
            hash.addData(QByteArrayView("R"));
            for (int column = 0; column < columns; ++column)
                hashValue(hash, rows.value(column));
        }
    }
    return hash.result();
}

// What tells this content of the open database from any other it may hold
// later. SQLite raises the change counter in the file's header with every
// committed write in rollback-journal mode (the mode boards are written
// in), whoever writes; a file in write-ahead mode leaves it standing, and
// is known by a hash of everything it holds instead.
QString changeOf(QSqlDatabase &db)
{
    unsigned char header[100] = {};
    if (readDatabaseHeader(db, header) && header[18] == 1 && header[19] == 1)
        return QStringLiteral("|change:")
               + QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(header) + 24, 4).toHex());
    const QByteArray content = contentHashOf(db);
    if (!content.isEmpty())
        return QStringLiteral("|content:") + QString::fromLatin1(content.toHex());
    // Not to be told: a state no later look at the file matches, so a save
    // asks rather than writing over what it cannot see.
    return QStringLiteral("|unread:") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// What the manifest says identifies the saved state: a save's token, or,
// without one, the whole description. Empty when it holds none.
QString identityOf(QSqlDatabase &db)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT substr(data, 1, 64) FROM manifest WHERE id = 1")) || !query.next())
        return QString();
    const QString head = query.value(0).toString();
    query.finish();
    if (head.startsWith(kStatePrefix)) {
        const qsizetype end = head.indexOf(QLatin1Char('"'), kStatePrefix.size());
        const QString state = savedStateToken(head.mid(kStatePrefix.size(), end - kStatePrefix.size()));
        if (end > 0 && !state.isEmpty())
            return state;
    }
    // Written otherwise (a backup, another program, an older version):
    // its token wherever the manifest keeps it, or else what the manifest
    // says, all of it.
    if (!query.exec(QStringLiteral("SELECT data FROM manifest WHERE id = 1")) || !query.next())
        return QString();
    const QByteArray text = query.value(0).toString().toUtf8();
    const QJsonDocument doc = QJsonDocument::fromJson(text);
    if (doc.isObject()) {
        const QString state = savedStateToken(doc.object().value(QLatin1String(TvxSchema::kSaveIdKey)).toString());
        if (!state.isEmpty())
            return state;
    }
    return QStringLiteral("text:")
           + QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex());
}

// The saved state the open board database holds: its token (or
// description) with what tells its content, both read in one read
// transaction, so of one commit. Another program may change the file and
// keep the token (a JSON tool rewriting the manifest, a picture's bytes
// replaced): the token alone would not tell. Empty when the file holds no
// board description.
QString stateOfDatabase(QSqlDatabase &db)
{
    const bool reading = db.transaction();
    QString state = identityOf(db);
    if (!state.isEmpty())
        state += changeOf(db);
    if (reading)
        db.commit();
    return state;
}

// Runs `use` on a read-only connection of its own to the board file, one
// whose journal a killed write left is rolled back first. False when the
// file cannot be opened as a database.
bool withBoardDatabase(const QString &file, const std::function<void(QSqlDatabase &db)> &use)
{
    rollBackInterruptedWrite(file);
    // Any thread may ask, several at once.
    static std::atomic<quint64> serial{0};
    const QString name = QStringLiteral("tvx_state_%1").arg(++serial);
    bool opened = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            opened = true;
            use(db);
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return opened;
}

// A file that is no board this program can read is known by the file alone.
QString otherFileState(const struct stat &info)
{
    return QStringLiteral("other:%1:%2:%3:%4.%5")
        .arg(quint64(info.st_dev))
        .arg(quint64(info.st_ino))
        .arg(qint64(info.st_size))
        .arg(qint64(info.st_mtim.tv_sec))
        .arg(qint64(info.st_mtim.tv_nsec));
}

QString stateOfFile(const QString &file, const struct stat &info)
{
    QString state;
    withBoardDatabase(file, [&state](QSqlDatabase &db) { state = stateOfDatabase(db); });
    return state.isEmpty() ? otherFileState(info) : state;
}

QString stateOfOpenBoard(QSqlDatabase &db, const QString &file)
{
    const QString identity = identityOf(db);
    if (!identity.isEmpty())
        return identity + changeOf(db);
    struct stat info;
    if (::stat(QFile::encodeName(file).constData(), &info) != 0)
        return QString();
    return otherFileState(info);
}

// The saved state a board file stamp was taken with: its last line (the
// file's name before it may hold line breaks of its own).
QStringView stateLineOf(const QString &stamp)
{
    const qsizetype last = stamp.lastIndexOf(QLatin1Char('\n'));
    const QStringView line = last < 0 ? QStringView() : QStringView(stamp).mid(last + 1);
    return isStateLine(line) ? line : QStringView();
}

} // namespace

QString boardState(const QString &path)
{
    const QString file = boardFilePath(path);
    struct stat info;
    if (::stat(QFile::encodeName(file).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return QString();
    return stateOfFile(file, info);
}

bool stateCoversWholeFile(const QString &state)
{
    if (state.startsWith(QLatin1String("save:")) || state.startsWith(QLatin1String("text:")))
        return state.contains(QLatin1Char('|'));
    return !state.isEmpty();
}

QString boardFileStamp(const QString &path)
{
    const QString file = boardFilePath(path);
    struct stat info;
    if (::stat(QFile::encodeName(file).constData(), &info) != 0)
        return QString();
    const QString stamp = statStampOf(file, info);
    return stamp.isEmpty() ? stamp : stamp + QLatin1Char('\n') + stateOfFile(file, info);
}

QString stateOfStamp(const QString &stamp)
{
    return stateLineOf(stamp).toString();
}

QString recoveredBoardStamp(const QString &boardPath, const QString &basedOn)
{
    // No file has an empty stat line: the stamp never lets a save update
    // the board in place. A basis that is not known is no file's state:
    // any board file there is asked about.
    return boardFilePath(boardPath) + QStringLiteral("\n\n")
           + (basedOn.isEmpty() ? QStringLiteral("unknown") : basedOn);
}

QString backupBasis(const QString &backupPath, bool *recorded)
{
    QString basis;
    bool found = false;
    withBoardDatabase(backupPath, [&](QSqlDatabase &db) {
        QSqlQuery query(db);
        query.setForwardOnly(true);
        if (!query.exec(QStringLiteral("SELECT data FROM manifest WHERE id = 1")) || !query.next())
            return;
        const QJsonObject manifest = QJsonDocument::fromJson(query.value(0).toString().toUtf8()).object();
        const QJsonValue value = manifest.value(QLatin1String(TvxSchema::kBasedOnKey));
        found = value.isString();
        basis = value.toString();
    });
    if (recorded)
        *recorded = found;
    return basis;
}

namespace LoadParts {

QString openFileStamp(const QString &path, int fd)
{
    struct stat info;
    if (::fstat(fd, &info) != 0)
        return QString();
    const QString file = boardFilePath(path);
    const QString stamp = statStampOf(file, info);
    return stamp.isEmpty() ? stamp : stamp + QLatin1Char('\n') + stateOfFile(file, info);
}

} // namespace LoadParts

bool changedOnDiskSince(const QString &path, const QString &stampThen)
{
    if (stampThen.isEmpty())
        return false;
    const QString now = boardState(path);
    if (now.isEmpty())
        return false;
    return stateLineOf(stampThen) != now;
}

} // namespace TvxFormat
