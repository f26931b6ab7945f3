// The synchronous board load: reads the manifest and every stored blob, then
// clears the target, decodes the pictures on a pool while a nested event loop
// (without user input) waits, and builds the items.
#include "board/tvxformat.h"

#include "board/blobrows.h"
#include "board/tvxcodec.h"
#include "board/tvxloadparts.h"
#include "imaging/imagedecoder.h"
#include "imaging/ownedmap.h"
#include "imaging/processpools.h"
#include "imaging/rambudget.h"
#include "imaging/sourcecache.h"
#include "items/animatedimageitem.h"
#include "items/groupitem.h"
#include "items/movableimageitem.h"
#include "text/movabletextitem.h"
#include "text/tableitem.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QGraphicsScene>
#include <QHash>
#include <QImageReader>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTextDocument>
#include <QThread>
#include <QThreadPool>
#include <QUrl>
#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace TvxFormat {

// Only a connection that may write can roll a journal back, so one is opened
// for that, before the board is read read-only or replaced.
void rollBackInterruptedWrite(const QString &path)
{
    if (!QFileInfo::exists(path + QLatin1String("-journal")))
        return;
    const QString name = QStringLiteral("tvx_rollback_%1").arg(quintptr(&path));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery query(db);
            query.exec(QStringLiteral("SELECT count(*) FROM sqlite_master"));
            query.finish();
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
}

namespace {

const QString kLoadConnection = QStringLiteral("tvx_load");

// Longest side a reduced decode may have (as the decoder's reduced decoding); the
// coarsest reduction limit the board budget falls back to.
constexpr int kMaxReducibleSide = 16384;
constexpr int kMinReducedSide = 128;

struct DecodeJob
{
    int index = 0;
    QByteArray bytes;
    bool exifAutoTransform = false;
    // Reduction limit for this picture (0: in full); below 0 it is not
    // decoded because the board's budget is spent.
    int limit = 0;
    // Whether its cost was counted from its header before decoding.
    bool counted = true;
    QString format; // the suffix the bytes were stored with
};

QString storedFormatOf(const QJsonObject &record)
{
    return record.value(QLatin1String("source_format")).toString();
}

QSize probeBlobDimensions(const QByteArray &bytes, bool exifAutoTransform, const QString &format)
{
    const QSize header = ImageDecoder::probeBytes(bytes, exifAutoTransform, format);
    if (header.width() >= 0 && header.height() >= 0)
        return header;
    const TvxDecodedImage decoded = TvxCodec::decodeBlob(bytes, exifAutoTransform, format);
    return decoded.image.isNull() ? QSize(0, 0) : decoded.image.size();
}

// The reason a read of the board file failed, in the user's words; never the
// database's own text.
QString readFailure(const QSqlError &error)
{
    const int code = error.nativeErrorCode().toInt();
    if (code == 1544) // read only for want of files it needs beside the board
        return QCoreApplication::translate("TvxFormat", "SQLite cannot create the files it needs to read the board "
                                                        "beside it: Tavolix may not write into its folder. Copy the "
                                                        "board into a folder you may write to and open it there.");
    switch (code & 0xff) {
    case 26: // not a database
        return QCoreApplication::translate("TvxFormat", "It is not a Tavolix board: the file is no board database.");
    case 11: // damaged
        return QCoreApplication::translate("TvxFormat", "The file is damaged: its board description cannot be read.");
    case 10: // the disk
        return QCoreApplication::translate("TvxFormat", "The file could not be read from the disk.");
    case 3: // permission
    case 23:
        return QCoreApplication::translate("TvxFormat", "Tavolix may not read the file.");
    case 5: // busy
    case 6:
        return QCoreApplication::translate("TvxFormat", "Another program holds the file locked.");
    default:
        return QCoreApplication::translate("TvxFormat", "The file is damaged or cannot be read.");
    }
}

// Why a file that does not open as a database cannot be opened.
QString openFailure(const QString &path, const QSqlError &error)
{
    const QFileInfo info(path);
    if (!info.exists())
        return QCoreApplication::translate("TvxFormat", "The file does not exist.");
    if (info.isDir())
        return QCoreApplication::translate("TvxFormat", "It is a folder, not a board file.");
    if (!info.isReadable())
        return QCoreApplication::translate("TvxFormat", "Tavolix may not read the file.");
    if (info.size() == 0)
        return QCoreApplication::translate("TvxFormat", "The file is empty.");
    return readFailure(error);
}

// How a read-only connection opens a board file. A board in write-ahead-log
// mode (another program's) is read through a shared-memory index beside it
// ("-shm"), which SQLite creates when it is not there; in a folder the user
// may not write to it cannot, and the board would not open. Such a board is
// read as a file nobody changes, which needs no index, as long as no log
// beside it ("-wal") holds changes not yet in the board: those could then
// not be read, and the open fails saying so.
struct ReadOnlyOpen
{
    QString databaseName;
    QString options = QStringLiteral("QSQLITE_OPEN_READONLY");
    QString failure;
};

ReadOnlyOpen readOnlyOpenOf(const QString &path)
{
    ReadOnlyOpen how;
    how.databaseName = path;
    const QFileInfo info(path);
    if (QFileInfo::exists(path + QLatin1String("-shm"))
        || ::faccessat(AT_FDCWD, QFile::encodeName(info.absolutePath()).constData(), W_OK, AT_EACCESS) == 0)
        return how;
    {
        // SQLite's header keeps the journal mode at offset 18: 2 for a log.
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly) || !file.seek(18))
            return how;
        const QByteArray versions = file.read(2);
        if (versions.size() != 2 || versions[0] != 2 || versions[1] != 2)
            return how;
    }
    if (QFileInfo(path + QLatin1String("-wal")).size() > 0) {
        how.failure = QCoreApplication::translate(
                          "TvxFormat", "Its latest changes are in a log file beside it (%1-wal), which SQLite can "
                                       "read only with a file it cannot create in this folder: Tavolix may not write "
                                       "there. Copy the board and its log file into a folder you may write to and "
                                       "open it there.")
                          .arg(info.fileName());
        return how;
    }
    // The path goes into the name as a percent-encoded file URL, so that no
    // character of it can be taken for a parameter of the URL.
    how.databaseName = QString::fromLatin1(QUrl::fromLocalFile(info.absoluteFilePath()).toEncoded())
                       + QStringLiteral("?mode=ro&immutable=1");
    how.options = QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_OPEN_URI");
    return how;
}

bool hasTable(QSqlDatabase &db, const QString &name, bool &ok)
{
    QSqlQuery query(db);
    query.prepare(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?"));
    query.addBindValue(name);
    ok = query.exec() && query.next();
    return ok && query.value(0).toInt() > 0;
}

// Reads every row of a picture table. A read that stops early (a damaged
// file) is a failure, not the end; the rows read before it are kept.
bool readRows(QSqlDatabase &db, const QString &sql, QHash<int, QByteArray> *blobs, QSet<int> *ids)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.exec(sql))
        return false;
    while (query.next()) {
        if (blobs)
            blobs->insert(query.value(0).toInt(), query.value(1).toByteArray());
        else
            ids->insert(query.value(0).toInt());
    }
    return !query.lastError().isValid();
}

// The ids of a board's records of one kind ("image_id" or "gif_id").
QSet<int> referencedIds(const QJsonArray &records, const char *key)
{
    QSet<int> ids;
    for (const QJsonValue &value : records)
        ids.insert(value.toObject().value(QLatin1String(key)).toInt(0));
    return ids;
}

// After a whole-table read failed: each row the records name, on its own,
// so that one damaged row costs only its own record. Rows whose read fails
// are unreadable; rows that are not there stay missing.
void readRowsOneByOne(QSqlDatabase &db, const QString &table, const QString &column, const QSet<int> &wanted,
                      QHash<int, QByteArray> *blobs, QSet<int> *ids, QSet<int> &unreadable)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.prepare(
            QStringLiteral("SELECT id, %1 FROM %2 WHERE id = ?").arg(blobs ? column : QStringLiteral("id"), table))) {
        unreadable.unite(wanted);
        return;
    }
    for (const int id : wanted) {
        if ((blobs && blobs->contains(id)) || (ids && ids->contains(id)))
            continue;
        query.bindValue(0, id);
        if (!query.exec()) {
            unreadable.insert(id);
            continue;
        }
        if (query.next()) {
            if (blobs)
                blobs->insert(id, query.value(1).toByteArray());
            else
                ids->insert(id);
        } else if (query.lastError().isValid()) {
            unreadable.insert(id);
        }
        query.finish();
    }
}

// The rows of one picture table that the records name. A table that is not
// there leaves its records without rows; a damaged one gives what can be
// read. False only when the file cannot be read at all.
bool readPictureRows(QSqlDatabase &db, LoadParts::StoredBoard &board, const QJsonArray &records, const char *idKey,
                     const QString &table, const QString &column, QHash<int, QByteArray> *blobs, QSet<int> *ids,
                     QSet<int> &unreadable)
{
    if (records.isEmpty())
        return true;
    bool ok = false;
    if (!hasTable(db, table, ok)) {
        if (!ok)
            return false;
        TvxCodec::RecordNote note;
        note.reason = table == QLatin1String("images")
                          ? QCoreApplication::translate("TvxFormat", "The file holds no stored pictures (its "
                                                                     "table of pictures is missing).")
                          : QCoreApplication::translate("TvxFormat", "The file holds no stored animations (its "
                                                                     "table of animations is missing).");
        board.notes.append(note);
        return true;
    }
    const QString sql = blobs ? QStringLiteral("SELECT id, %1 FROM %2").arg(column, table)
                              : QStringLiteral("SELECT id FROM %1").arg(table);
    if (readRows(db, sql, blobs, ids))
        return true;
    readRowsOneByOne(db, table, column, referencedIds(records, idKey), blobs, ids, unreadable);
    return true;
}

// Runs `use` on a read-only connection of its own to the board file, which is
// closed and removed again before this returns (the queries `use` made are
// gone by then). False when the name is taken or the file cannot be opened
// (with the database's reason in `openError`, or ours in `failure`), else
// what `use` returns.
bool withReadOnlyBoard(const QString &path, const QString &connectionName,
                       const std::function<bool(QSqlDatabase &db)> &use, QSqlError *openError = nullptr,
                       QString *failure = nullptr)
{
    if (QSqlDatabase::contains(connectionName))
        return false;
    const ReadOnlyOpen how = readOnlyOpenOf(path);
    if (!how.failure.isEmpty()) {
        if (failure)
            *failure = how.failure;
        return false;
    }
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
        db.setDatabaseName(how.databaseName);
        db.setConnectOptions(how.options);
        if (db.open()) {
            ok = use(db);
            db.close();
        } else if (openError) {
            *openError = db.lastError();
        }
    }
    QSqlDatabase::removeDatabase(connectionName);
    return ok;
}

// Whether a board description holds any item or group record.
bool holdsRecords(const QJsonObject &manifest)
{
    for (const char *kind : {"items", "gifs", "texts", "strokes", "shapes", "tables", "groups"}) {
        if (!manifest.value(QLatin1String(kind)).toArray().isEmpty())
            return true;
    }
    return false;
}

// Everything the load needs from the file, read before anything is changed,
// on an open connection. Without the pictures' blobs only their ids are
// read: a progressive load reads the bytes later, off the GUI thread.
// False, with the reason in the board's failure, when the file holds no board
// that can be read; a record that cannot be read costs only itself.
bool readStoredContent(QSqlDatabase &db, LoadParts::StoredBoard &board, bool imageBlobs)
{
    bool ok = false;
    if (!hasTable(db, QStringLiteral("manifest"), ok)) {
        if (ok) {
            board.failure = QCoreApplication::translate(
                "TvxFormat", "It is not a Tavolix board: the file holds no board description.");
        } else {
            QSqlQuery probe(db);
            board.failure = probe.exec(QStringLiteral("SELECT count(*) FROM sqlite_master"))
                                ? QCoreApplication::translate("TvxFormat", "The file is damaged or cannot be read.")
                                : readFailure(probe.lastError());
        }
        return false;
    }
    {
        // The board's description is row 1; another row is taken only when
        // row 1 cannot be read or holds no records while another one does
        // (a file written by another tool). The rows are fetched one by one:
        // sorting them with their text would copy a description of any size
        // once more.
        QList<qint64> ids;
        {
            QSqlQuery list(db);
            list.setForwardOnly(true);
            if (!list.exec(QStringLiteral("SELECT rowid FROM manifest ORDER BY id = 1 DESC, id"))) {
                board.failure = readFailure(list.lastError());
                return false;
            }
            while (list.next())
                ids.append(list.value(0).toLongLong());
        }
        const int rows = int(ids.size());
        QString parseFailure;
        QSqlError lastError;
        // The first readable description, kept while a later one may turn
        // out to hold the records.
        bool found = false;
        int chosenId = 0;
        QList<TvxCodec::RecordNote> chosenNotes;
        bool firstReadable = true;
        bool chosenIsFirst = true;
        QSqlQuery query(db);
        query.setForwardOnly(true);
        query.prepare(QStringLiteral("SELECT id, CAST(data AS BLOB) FROM manifest WHERE rowid = ?"));
        for (const qint64 rowid : std::as_const(ids)) {
            query.bindValue(0, rowid);
            if (!query.exec() || !query.next()) {
                lastError = query.lastError();
                continue;
            }
            const int id = query.value(0).toInt();
            QByteArray stored = query.value(1).toByteArray();
            query.finish();
            QList<TvxCodec::RecordNote> notes;
            const QByteArray text = TvxCodec::salvageRecordsJson(stored, QString(), notes);
            stored.clear();
            QJsonParseError error;
            const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
            if (doc.isObject()) {
                const bool hasRecords = holdsRecords(doc.object());
                if (!found || hasRecords) {
                    found = true;
                    board.manifest = doc.object();
                    chosenId = id;
                    chosenNotes = std::move(notes);
                    chosenIsFirst = firstReadable;
                }
                firstReadable = false;
                if (hasRecords)
                    break;
                continue;
            }
            if (parseFailure.isEmpty()) {
                parseFailure = error.error != QJsonParseError::NoError
                                   ? QCoreApplication::translate("TvxFormat", "The board description is damaged "
                                                                              "(%1 at character %2).")
                                         .arg(error.errorString())
                                         .arg(error.offset)
                                   : QCoreApplication::translate("TvxFormat", "The board description is not one "
                                                                              "a board holds.");
            }
        }
        if (lastError.isValid() && board.manifest.isEmpty() && parseFailure.isEmpty()) {
            board.failure = readFailure(lastError);
            return false;
        }
        if (board.manifest.isEmpty()) {
            board.failure = rows == 0 ? QCoreApplication::translate("TvxFormat", "It is not a Tavolix board: its "
                                                                                 "board description is missing.")
                                      : parseFailure;
            return false;
        }
        board.notes.append(chosenNotes);
        if (chosenId != 1) {
            TvxCodec::RecordNote note;
            note.reason = QCoreApplication::translate("TvxFormat", "The board description was not in its "
                                                                   "usual place; the one found was read.");
            board.notes.prepend(note);
        }
        if (rows > 1) {
            TvxCodec::RecordNote note;
            note.reason = chosenIsFirst ? QCoreApplication::translate("TvxFormat", "The file holds %1 board "
                                                                                   "descriptions; the first readable "
                                                                                   "one was opened.")
                                              .arg(rows)
                                        : QCoreApplication::translate("TvxFormat", "The file holds %1 board "
                                                                                   "descriptions; the first one that "
                                                                                   "holds items was opened.")
                                              .arg(rows);
            board.notes.prepend(note);
        }
    }
    const QJsonArray images = board.manifest.value(QLatin1String("items")).toArray();
    const QJsonArray gifs = board.manifest.value(QLatin1String("gifs")).toArray();
    if (!readPictureRows(db, board, images, "image_id", QStringLiteral("images"), QStringLiteral("image_data"),
                         imageBlobs ? &board.images : nullptr, imageBlobs ? nullptr : &board.imageIds,
                         board.unreadableImages)
        || !readPictureRows(db, board, gifs, "gif_id", QStringLiteral("gifs"), QStringLiteral("gif_data"), &board.gifs,
                            nullptr, board.unreadableGifs)) {
        board.failure = QCoreApplication::translate("TvxFormat", "The file is damaged or cannot be read.");
        return false;
    }
    return true;
}

bool readStoredBoardOn(const QString &path, const QString &connectionName, LoadParts::StoredBoard &board,
                       QString *fileStamp = nullptr)
{
    if (QSqlDatabase::contains(connectionName)) {
        board.failure = QCoreApplication::translate("TvxFormat", "Another board is still being opened.");
        return false;
    }
    // SQLite takes an empty file for an empty database.
    if (const QFileInfo info(path); info.isFile() && info.size() == 0) {
        board.failure = QCoreApplication::translate("TvxFormat", "The file is empty.");
        return false;
    }
    rollBackInterruptedWrite(path);
    // Taken before the read: a change during the read counts as one since.
    if (fileStamp)
        *fileStamp = boardFileStamp(path);
    const QString stamp = LoadParts::storedRowsStamp(path);
    bool opened = false;
    QSqlError openError;
    QString cannotOpen;
    const bool ok = withReadOnlyBoard(
        path, connectionName,
        [&](QSqlDatabase &db) {
            opened = true;
            // One read transaction: the manifest and the rows come from one
            // state of the file, even when another program writes into it.
            QSqlQuery begin(db);
            return begin.exec(QStringLiteral("BEGIN")) && readStoredContent(db, board, true);
        },
        &openError, &cannotOpen);
    if (!opened)
        board.failure = cannotOpen.isEmpty() ? openFailure(path, openError) : cannotOpen;
    else if (!ok && board.failure.isEmpty())
        board.failure = QCoreApplication::translate("TvxFormat", "The file is damaged or cannot be read.");
    if (ok)
        LoadParts::noteStoredRows(path, stamp, board.manifest);
    return ok;
}

// Reports at most one update per interval; the first and last report of each
// phase always pass. The window's callback processes events, so a report per
// item would make the load quadratic.
class ThrottledProgress
{
public:
    explicit ThrottledProgress(const LoadProgressCallback &callback)
        : callback(callback)
    {}

    void operator()(LoadPhase phase, int done, int total)
    {
        if (!callback)
            return;
        const bool edge = phase != lastPhase || done <= 0 || done >= total;
        if (!edge && clock.isValid() && clock.elapsed() < kProgressIntervalMs)
            return;
        lastPhase = phase;
        clock.start();
        callback(phase, done, total);
    }

private:
    static constexpr qint64 kProgressIntervalMs = 100;
    const LoadProgressCallback &callback;
    LoadPhase lastPhase = LoadPhase::WaitingForFrame;
    QElapsedTimer clock;
};

std::vector<TvxDecodedImage> decodeAll(const std::vector<DecodeJob> &jobs, int limit, ThrottledProgress &progress)
{
    const int n = static_cast<int>(jobs.size());
    progress(LoadPhase::Decoding, 0, n);
    QThreadPool *pool = limit > 0 ? TvxCodec::bornColdDecodePool() : QThreadPool::globalInstance();
    std::function<TvxDecodedImage(const DecodeJob &)> decode = [](const DecodeJob &job) {
        if (job.limit < 0)
            return TvxDecodedImage{}; // over the board's budget: left as a placeholder
        if (job.limit > 0)
            return TvxCodec::decodeBlobBornCold(job.bytes, job.limit, true, job.exifAutoTransform, job.format);
        return TvxCodec::decodeBlob(job.bytes, job.exifAutoTransform, job.format);
    };
    QFuture<TvxDecodedImage> future = QtConcurrent::mapped(pool, jobs, decode);
    if (!future.isFinished()) {
        QFutureWatcher<TvxDecodedImage> watcher;
        QEventLoop loop;
        QObject::connect(&watcher, &QFutureWatcher<TvxDecodedImage>::progressValueChanged, &loop,
                         [&progress, n](int value) { progress(LoadPhase::Decoding, value, n); });
        QObject::connect(&watcher, &QFutureWatcher<TvxDecodedImage>::finished, &loop, &QEventLoop::quit);
        watcher.setFuture(future);
        if (!future.isFinished())
            loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    std::vector<TvxDecodedImage> results;
    results.reserve(jobs.size());
    for (int i = 0; i < future.resultCount(); ++i)
        results.push_back(future.resultAt(i));
    progress(LoadPhase::Decoding, n, n);
    return results;
}

// Bytes a picture of this size holds resident when its mip levels from
// `floor` on are kept (RGBA, 4 bytes a pixel).
qint64 levelBytes(QSize size, int floor)
{
    const int length = MovableImageItem::mipChainLengthFor(size);
    qint64 bytes = 0;
    for (int level = 0; level < length; ++level) {
        if (level >= floor)
            bytes += qint64(size.width()) * size.height() * 4;
        size = QSize(size.width() <= 3 ? 1 : size.width() / 2, size.height() <= 3 ? 1 : size.height() / 2);
    }
    return bytes;
}

// What a picture of this size keeps resident when decoded with the given
// reduction limit (0: in full), as the decoder's reduced decoding decides it.
qint64 residentBytes(QSize size, int limit)
{
    const int longer = qMax(size.width(), size.height());
    if (limit <= 0 || longer <= limit || longer > kMaxReducibleSide)
        return levelBytes(size, 0);
    const int floor = SourceCache::floorLevelForSize(size, limit);
    if (floor <= 0 || floor >= MovableImageItem::mipChainLengthFor(size))
        return levelBytes(size, 0);
    return levelBytes(size, floor);
}

// Chooses how each stored picture is decoded so that all a load keeps
// resident fits one budget for the whole board: every picture with the finest
// reduction limit at which all of them fit (the source cache restores detail
// when the view needs it); should not even the coarsest fit them all, in
// record order while it lasts, and otherwise not at all. Sizes come from the
// headers; a picture whose header tells none is decoded and counted once its
// size is known.
void planDecodes(std::vector<DecodeJob> &jobs, int limit, qint64 &remaining)
{
    const std::vector<QSize> sizes = ownedMap(QThreadPool::globalInstance(), jobs, [](const DecodeJob &job) {
        try {
            return ImageDecoder::probeBytes(job.bytes, job.exifAutoTransform, job.format);
        } catch (...) {
            return QSize(-1, -1);
        }
    });
    limit = LoadParts::boardReductionLimit(QList<QSize>(sizes.begin(), sizes.end()), limit, remaining);
    for (size_t i = 0; i < jobs.size(); ++i) {
        DecodeJob &job = jobs[i];
        const QSize size = sizes[i];
        job.limit = limit;
        if (size.width() <= 0 || size.height() <= 0) {
            job.counted = false;
            continue;
        }
        job.limit = -1;
        for (int dim = limit; job.limit < 0; dim /= 2) {
            const qint64 cost = residentBytes(size, dim);
            if (cost <= remaining) {
                remaining -= cost;
                job.limit = dim;
            }
            if (dim < 2 * kMinReducedSide)
                break;
        }
    }
}

qint64 resultBytes(const TvxDecodedImage &result)
{
    if (result.isReduced())
        return levelBytes(result.fullSize, result.floorLevel);
    return result.image.isNull() ? 0 : levelBytes(result.image.size(), 0);
}

// A stored or announced size as a board item may take it: none when a side is
// not positive; shrunk, keeping its shape, to what an import would accept.
QSize clampStoredSize(QSize size)
{
    if (size.width() <= 0 || size.height() <= 0)
        return {};
    if (imageWithinRamBudget(size, 1))
        return size;
    const double pixels = double(size.width()) * double(size.height());
    const double factor = std::sqrt(double(maxInRamSourceBytes() / 4) / pixels);
    QSize clamped(qMax(1, int(size.width() * factor)), qMax(1, int(size.height() * factor)));
    while (!imageWithinRamBudget(clamped, 1))
        clamped = QSize(qMax(1, clamped.width() - 1 - clamped.width() / 64),
                        qMax(1, clamped.height() - 1 - clamped.height() / 64));
    return clamped;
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
        QSize size = clampStoredSize(
            QSize(record.value(QLatin1String("w")).toInt(0), record.value(QLatin1String("h")).toInt(0)));
        if (size.isEmpty())
            size = clampStoredSize(probeBlobDimensions(blob, exif, storedFormatOf(record)));
        if (size.isEmpty())
            return nullptr;
        item = new MovableImageItem(size, QImage::Format_Invalid);
    }
    TvxCodec::applyImageFields(item, record);
    QString format = storedFormatOf(record);
    if (format.isEmpty())
        format = QStringLiteral("png");
    item->setCachedImageData(blob, format);
    if (reduced
        && !item->installBornCold(result->fullSize, result->decodedFormat, result->levels, result->floorLevel)) {
        const TvxDecodedImage full = TvxCodec::decodeBlob(blob, exif, format);
        if (!full.image.isNull()) {
            item->setSourceImage(full.image);
            item->setCachedImageData(blob, format);
        }
    }
    return item;
}

// How one animation record is built: from frames decoded for it, as a
// placeholder keeping its bytes (over the board's budget, or to be filled in
// later), or not at all (its bytes are missing).
struct AnimationPlan
{
    enum Kind { Missing, Decode, OverBudget, Deferred };
    Kind kind = Missing;
    QByteArray bytes;
    QSize size;
    int job = -1; // the decode's index
};

} // namespace

namespace LoadParts {

bool readStoredBoard(const QString &path, const QString &connectionName, StoredBoard &board)
{
    return readStoredBoardOn(path, connectionName, board);
}

// The reader of a snapshot: its thread, the connection that lives there, and
// the file descriptor kept open on the file to tell whether it still holds
// what was opened.
struct BoardSnapshot::Reader
{
    QThread thread;
    QObject *context = nullptr; // lives on `thread`; the reader's calls run through it
    QString connection;
    QString path;
    int fd = -1;
    struct stat opened = {};
    QByteArray counter; // the database's change counter when it was opened
    QString fileStamp;
    QString rowsStamp;
    QString failure; // why the open failed
    bool isOpen = false;

    Reader()
    {
        connection = QStringLiteral("tvx_snapshot_%1").arg(quintptr(this));
        thread.setObjectName(QStringLiteral("board reader"));
        context = new QObject;
        context->moveToThread(&thread);
        thread.start();
    }

    ~Reader()
    {
        thread.quit();
        thread.wait();
        delete context;
        // The descriptor goes only after the connection: closing a
        // descriptor of the file drops every lock this process holds on it.
        if (fd >= 0)
            ::close(fd);
    }

    // With `answering`, the calling thread runs its events until the work is
    // done, rather than sleeping: user input too, which whoever opens the
    // board guards.
    void runHere(const std::function<void()> &work, bool answering = false)
    {
        if (!answering) {
            QMetaObject::invokeMethod(context, work, Qt::BlockingQueuedConnection);
            return;
        }
        QEventLoop loop;
        std::atomic<bool> ran{false};
        QMetaObject::invokeMethod(
            context,
            [&work, &ran, &loop] {
                work();
                ran.store(true);
                QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
            },
            Qt::QueuedConnection);
        while (!ran.load())
            loop.exec(QEventLoop::AllEvents);
    }

    // Whether the file named by the path is still the one opened, unchanged.
    bool pathNamesOpenedFile() const
    {
        struct stat named;
        return ::stat(QFile::encodeName(path).constData(), &named) == 0 && named.st_dev == opened.st_dev
               && named.st_ino == opened.st_ino && intact();
    }

    // Whether a second connection may read rows beside this one: only a file
    // in rollback-journal mode, whose rows are all in the file itself (in
    // write-ahead mode a second connection opened by name could see another
    // log than this one), and only while the path still names the file
    // opened, unchanged.
    bool mayReadBeside() const
    {
        char versions[2] = {};
        if (fd < 0 || ::pread(fd, versions, sizeof versions, 18) != qint64(sizeof versions))
            return false;
        return versions[0] == 1 && versions[1] == 1 && pathNamesOpenedFile();
    }

    // On a thread of its own: reads the rows whose id is odd through a
    // connection of its own, handing each to `take` as the reader does, and
    // records which rows it handed. Each row's bytes count only if the path
    // still names the file opened, unchanged, once they are read; the first
    // that does not ends the pass and makes it fail, and the reader reads
    // what is left one row at a time on its own connection.
    bool readOddRowsBeside(const std::function<void(int id, const QByteArray &bytes)> &take,
                           const std::atomic<bool> &stop, QSet<int> &handed) const
    {
        const QString name = connection + QStringLiteral("_beside");
        bool ok = false;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(path);
            db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
            if (db.open() && pathNamesOpenedFile()) {
                ok = BlobRows::read(db, "SELECT id, image_data FROM images WHERE (id & 1) = 1", stop,
                                    [&](int id, const QByteArray &bytes) {
                                        if (!pathNamesOpenedFile())
                                            return false;
                                        handed.insert(id);
                                        take(id, bytes);
                                        return true;
                                    })
                     == BlobRows::Outcome::Done;
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
        return ok;
    }

    // The change counter SQLite keeps at offset 24 of the file's header.
    QByteArray counterNow() const
    {
        char bytes[4] = {};
        if (fd < 0 || ::pread(fd, bytes, sizeof bytes, 24) != qint64(sizeof bytes))
            return QByteArray();
        return QByteArray(bytes, sizeof bytes);
    }

    bool intact() const
    {
        struct stat now;
        if (fd < 0 || ::fstat(fd, &now) != 0)
            return false;
        return now.st_size == opened.st_size && now.st_mtim.tv_sec == opened.st_mtim.tv_sec
               && now.st_mtim.tv_nsec == opened.st_mtim.tv_nsec && counterNow() == counter;
    }

    void closeConnection()
    {
        {
            QSqlDatabase db = QSqlDatabase::database(connection, false);
            if (db.isOpen())
                db.close(); // ends the read transaction
        }
        QSqlDatabase::removeDatabase(connection);
    }

    // On the reader thread. The file named by path is opened twice, by the
    // descriptor and by the connection, and it is the same file only if it
    // was the same before and after both: a file replaced meanwhile is
    // opened again.
    bool openHere()
    {
        rollBackInterruptedWrite(path);
        for (int attempt = 0; attempt < 3; ++attempt) {
            fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 || ::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_size == 0) {
                failure = openFailure(path, QSqlError());
                break;
            }
            counter = counterNow();
            const QString stamp = LoadParts::openFileStamp(path, fd);
            bool ok = false;
            const ReadOnlyOpen how = readOnlyOpenOf(path);
            if (!how.failure.isEmpty()) {
                failure = how.failure;
                break;
            }
            {
                QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
                db.setDatabaseName(how.databaseName);
                db.setConnectOptions(how.options);
                if (db.open()) {
                    // The read transaction starts with the first read and
                    // holds until the connection closes.
                    QSqlQuery query(db);
                    ok = query.exec(QStringLiteral("BEGIN"))
                         && query.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")) && query.next();
                    if (!ok)
                        failure = readFailure(query.lastError());
                } else {
                    failure = openFailure(path, db.lastError());
                }
            }
            if (!ok)
                break;
            failure = QCoreApplication::translate("TvxFormat", "The file kept changing while it was opened.");
            struct stat named;
            if (::stat(QFile::encodeName(path).constData(), &named) == 0 && named.st_dev == opened.st_dev
                && named.st_ino == opened.st_ino && intact()) {
                fileStamp = stamp;
                rowsStamp =
                    counter.size() == 4 ? stamp + QLatin1Char(':') + QString::fromLatin1(counter.toHex()) : QString();
                isOpen = true;
                return true;
            }
            closeConnection();
            ::close(fd);
            fd = -1;
        }
        closeConnection();
        if (fd >= 0)
            ::close(fd);
        fd = -1;
        return false;
    }

    // Runs `use` on the open connection on the reader thread; false when it
    // fails or the file no longer holds what was opened.
    bool use(const std::function<bool(QSqlDatabase &db)> &work, bool answering = false)
    {
        if (!isOpen)
            return false;
        bool ok = false;
        runHere(
            [&] {
                QSqlDatabase db = QSqlDatabase::database(connection, false);
                ok = db.isOpen() && work(db);
            },
            answering);
        return ok && intact();
    }
};

namespace {

// Readers whose layout read was given up, until their read has ended. What
// is left of them when the program ends is waited for then: a reader thread
// still reading while the program's globals go would take its database
// connection with it.
QSet<BoardSnapshot::Reader *> &orphans()
{
    static QSet<BoardSnapshot::Reader *> readers;
    return readers;
}

void deleteAllOrphans()
{
    const QSet<BoardSnapshot::Reader *> left = std::exchange(orphans(), {});
    for (BoardSnapshot::Reader *reader : left)
        delete reader;
}

} // namespace

void BoardSnapshot::adoptOrphan(Reader *reader)
{
    static const bool routine = [] {
        qAddPostRoutine(deleteAllOrphans);
        return true;
    }();
    Q_UNUSED(routine);
    orphans().insert(reader);
}

void BoardSnapshot::deleteOrphan(Reader *reader)
{
    if (orphans().remove(reader))
        delete reader;
}

BoardSnapshot::BoardSnapshot() = default;

BoardSnapshot::~BoardSnapshot()
{
    close();
}

bool BoardSnapshot::open(const QString &path)
{
    close();
    reader = std::make_unique<Reader>();
    reader->path = path;
    bool ok = false;
    reader->runHere([&] { ok = reader->openHere(); });
    if (!ok) {
        failed = reader->failure.isEmpty() ? QCoreApplication::translate("TvxFormat", "The file cannot be read.")
                                           : reader->failure;
        reader.reset();
    }
    return ok;
}

QString BoardSnapshot::failure() const
{
    return failed;
}

bool BoardSnapshot::readLayout(StoredBoard &board, bool answering, const std::function<bool()> &stopped)
{
    if (!reader)
        return false;
    if (answering && stopped) {
        // The board's description of a hostile file takes seconds to parse,
        // which a cancel or a close must not wait for. The read goes on its
        // own state, so that it can be left to finish by itself.
        enum : int { Running, Done, Abandoned };
        struct Read
        {
            StoredBoard board;
            bool ok = false;
            std::atomic<int> state{Running};
        };
        auto read = std::make_shared<Read>();
        Reader *here = reader.get();
        QMetaObject::invokeMethod(
            here->context,
            [here, read] {
                {
                    QSqlDatabase db = QSqlDatabase::database(here->connection, false);
                    read->ok = here->isOpen && db.isOpen() && readStoredContent(db, read->board, false);
                }
                if (read->state.exchange(Done) == Abandoned) {
                    // Nobody waits for this read: the reader ends its
                    // connection here and goes on the GUI thread.
                    here->closeConnection();
                    here->isOpen = false;
                    QMetaObject::invokeMethod(QCoreApplication::instance(), [here] { deleteOrphan(here); });
                    return;
                }
                // An event of nothing, to wake the wait below.
                QMetaObject::invokeMethod(QCoreApplication::instance(), [] {});
            },
            Qt::QueuedConnection);
        while (read->state.load() == Running && !stopped())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        int expected = Running;
        if (read->state.compare_exchange_strong(expected, Abandoned)) {
            givenUp = true;
            failed.clear();
            adoptOrphan(reader.release());
            return false;
        }
        if (read->ok && intact()) {
            board = std::move(read->board);
            return true;
        }
        board.failure = read->board.failure;
    } else if (reader->use([&](QSqlDatabase &db) { return readStoredContent(db, board, false); }, answering)) {
        return true;
    }
    failed = !intact() ? QCoreApplication::translate("TvxFormat", "The file changed on disk while it was being opened.")
             : board.failure.isEmpty()
                 ? QCoreApplication::translate("TvxFormat", "The file is damaged or cannot be read.")
                 : board.failure;
    board.failure = failed;
    return false;
}

bool BoardSnapshot::readImageBlobs(const QList<int> &ids, QHash<int, QByteArray> &blobs, QSet<int> *unreadable)
{
    return reader && reader->use([&](QSqlDatabase &db) {
        QSqlQuery query(db);
        query.setForwardOnly(true);
        if (!query.prepare(QStringLiteral("SELECT image_data FROM images WHERE id = ?")))
            return false;
        bool all = true;
        for (const int id : ids) {
            if (blobs.contains(id))
                continue;
            query.bindValue(0, id);
            // A row that cannot be read (a damaged file) costs only itself.
            if (!query.exec()) {
                all = false;
                if (unreadable)
                    unreadable->insert(id);
                continue;
            }
            if (query.next()) {
                blobs.insert(id, query.value(0).toByteArray());
            } else if (query.lastError().isValid()) {
                all = false;
                if (unreadable)
                    unreadable->insert(id);
            }
            query.finish();
        }
        return all || unreadable;
    });
}

void BoardSnapshot::streamImageBlobs(std::function<void(int id, const QByteArray &bytes)> take,
                                     const std::atomic<bool> &stop, std::function<void(bool ok)> done,
                                     const QList<int> &wanted)
{
    if (!reader || !reader->isOpen) {
        done(false);
        return;
    }
    Reader *here = reader.get();
    QMetaObject::invokeMethod(
        here->context,
        [here, take = std::move(take), &stop, done = std::move(done), wanted] {
            bool ok = false;
            {
                QSqlDatabase db = QSqlDatabase::database(here->connection, false);
                QSet<int> handed;
                // Copying each row's bytes out of the file takes most of the
                // reading, and one reader alone keeps the decoding threads
                // waiting: a second connection reads the rows with odd ids
                // beside this one, which reads the rest.
                QSet<int> handedBeside;
                bool besideOk = true;
                std::thread beside;
                if (db.isOpen() && wanted.size() > 1 && here->mayReadBeside()) {
                    beside = std::thread([here, &take, &stop, &handedBeside, &besideOk] {
                        besideOk = here->readOddRowsBeside(take, stop, handedBeside);
                    });
                }
                const char *select = beside.joinable() ? "SELECT id, image_data FROM images WHERE (id & 1) = 0"
                                                       : "SELECT id, image_data FROM images";
                ok = BlobRows::read(db, select, stop,
                                    [&](int id, const QByteArray &bytes) {
                                        // Checked after the read: bytes read before
                                        // the file changed are the opened file's.
                                        if (!here->intact())
                                            return false;
                                        handed.insert(id);
                                        take(id, bytes);
                                        return true;
                                    })
                     == BlobRows::Outcome::Done;
                if (beside.joinable()) {
                    beside.join();
                    handed.unite(handedBeside);
                    if (!besideOk)
                        ok = false;
                }
                // A damaged row ends the pass over the table; the rows after
                // it are read one by one, each failing on its own.
                if (!ok && here->intact() && db.isOpen()) {
                    QSqlQuery one(db);
                    one.setForwardOnly(true);
                    if (one.prepare(QStringLiteral("SELECT image_data FROM images WHERE id = ?"))) {
                        for (const int id : wanted) {
                            if (stop.load(std::memory_order_relaxed) || handed.contains(id))
                                continue;
                            one.bindValue(0, id);
                            if (one.exec() && one.next()) {
                                const QByteArray bytes = one.value(0).toByteArray();
                                if (!here->intact())
                                    break;
                                handed.insert(id);
                                take(id, bytes);
                            }
                            one.finish();
                        }
                    }
                }
            }
            done(ok);
        },
        Qt::QueuedConnection);
}

bool BoardSnapshot::intact() const
{
    return reader && reader->isOpen && reader->intact();
}

QString BoardSnapshot::fileStamp() const
{
    return reader ? reader->fileStamp : QString();
}

QString BoardSnapshot::rowsStamp() const
{
    return reader ? reader->rowsStamp : QString();
}

void BoardSnapshot::close()
{
    if (!reader)
        return;
    reader->runHere([here = reader.get()] {
        here->closeConnection();
        here->isOpen = false;
    });
    reader.reset();
}

int boardReductionLimit(const QList<QSize> &sizes, int limit, qint64 budget)
{
    if (limit <= 0)
        return limit;
    for (int dim = limit;; dim /= 2) {
        qint64 total = 0;
        for (const QSize &size : sizes) {
            if (size.width() > 0 && size.height() > 0)
                total += residentBytes(size, dim);
        }
        if (total <= budget || dim < 2 * kMinReducedSide)
            return dim;
    }
}

QString storedFormatOf(const QJsonObject &record)
{
    return TvxFormat::storedFormatOf(record);
}

QSize probeBlobDimensions(const QByteArray &bytes, bool exifAutoTransform, const QString &format)
{
    return TvxFormat::probeBlobDimensions(bytes, exifAutoTransform, format);
}

QSize clampStoredSize(QSize size)
{
    return TvxFormat::clampStoredSize(size);
}

namespace {

// Takes cost from the budget when it fits.
bool reserve(std::atomic<qint64> &remaining, qint64 cost)
{
    qint64 left = remaining.load();
    while (cost <= left) {
        if (remaining.compare_exchange_weak(left, left - cost))
            return true;
    }
    return false;
}

} // namespace

TvxDecodedImage decodeWithinBudget(const QByteArray &bytes, bool exifAutoTransform, const QString &format, int limit,
                                   std::atomic<qint64> &remaining, bool *overBudget)
{
    if (overBudget)
        *overBudget = false;
    const auto decodeWith = [&](int dim) {
        if (dim > 0)
            return TvxCodec::decodeBlobBornCold(bytes, dim, true, exifAutoTransform, format);
        return TvxCodec::decodeBlob(bytes, exifAutoTransform, format);
    };
    try {
        const QSize size = ImageDecoder::probeBytes(bytes, exifAutoTransform, format);
        if (size.width() > 0 && size.height() > 0) {
            for (int dim = limit;; dim /= 2) {
                if (reserve(remaining, residentBytes(size, dim)))
                    return decodeWith(dim);
                if (dim < 2 * kMinReducedSide)
                    break;
            }
            qWarning("TvxFormat: a stored picture exceeds the board's memory budget - not decoded");
            if (overBudget)
                *overBudget = true;
            return TvxDecodedImage{};
        }
        // The header tells no size: decoded first, counted once known.
        TvxDecodedImage result = decodeWith(limit);
        if (!reserve(remaining, resultBytes(result))) {
            qWarning("TvxFormat: a stored picture exceeds the board's memory budget - not decoded");
            if (overBudget)
                *overBudget = true;
            return TvxDecodedImage{};
        }
        return result;
    } catch (...) {
        return TvxDecodedImage{};
    }
}

StoredView replaceBoard(const QJsonObject &manifest, const LoadTarget &target)
{
    if (target.setLegacyColors && manifest.contains(QLatin1String("custom_colors")))
        target.setLegacyColors(manifest.value(QLatin1String("custom_colors")).toArray());
    if (target.clear)
        target.clear();
    if (target.setPalette)
        target.setPalette(manifest.value(QLatin1String("palette_colors")).toArray());
    // The canvas refuses a view it cannot show; a stored view that is no
    // view at all is the default one.
    const QJsonObject stored = manifest.value(QLatin1String("view_state")).toObject();
    StoredView view;
    view.centerX = stored.value(QLatin1String("center_x")).toDouble(0.0);
    view.centerY = stored.value(QLatin1String("center_y")).toDouble(0.0);
    view.zoom = stored.value(QLatin1String("zoom")).toDouble(1.0);
    if (!std::isfinite(view.centerX) || !std::isfinite(view.centerY) || !std::isfinite(view.zoom) || view.zoom <= 0.0)
        view = StoredView();
    return view;
}

void putOnBoard(const LoadTarget &target, MovableImageItem *item, bool recordMetadata, const QJsonObject &record,
                TvxCodec::UuidIndex &index)
{
    if (target.addItem)
        target.addItem(item, recordMetadata);
    else if (target.scene)
        target.scene->addItem(item);
    const QString uuid = record.value(QLatin1String("uuid")).toString();
    if (!uuid.isEmpty())
        index.images.insert(uuid, item);
}

void noteMissingImage(const StoredBoard &board, int imageId)
{
    TvxCodec::noteRecord(board.unreadableImages.contains(imageId)
                             ? QCoreApplication::translate("TvxFormat", "its stored picture cannot be read (that part "
                                                                        "of the file is damaged) - skipped.")
                             : QCoreApplication::translate("TvxFormat", "its stored picture is not in the file - "
                                                                        "skipped."),
                         true);
}

bool noteUnreadablePicture(MovableImageItem *item, const QByteArray &bytes, const QString &format, NoPixels cause,
                           TvxCodec::RecordNote *note)
{
    if (!item || item->tiers().cold || !item->tiers().displayImage.isNull())
        return false;
    QString reason;
    if (cause == NoPixels::RowUnreadable) {
        reason = QCoreApplication::translate(
            "TvxFormat", "its stored picture cannot be read (that part of the file is damaged); it is shown as an "
                         "empty box.");
    } else if (bytes.isEmpty()) {
        reason = QCoreApplication::translate("TvxFormat",
                                             "its stored picture is empty (0 bytes); it is shown as an empty box.");
    } else {
        QSize size;
        try {
            size = ImageDecoder::probeBytes(bytes, false, format);
        } catch (...) {
            size = QSize(-1, -1);
        }
        bool known = size.width() > 0 && size.height() > 0;
        if (!known) {
            QBuffer buffer;
            buffer.setData(bytes);
            buffer.open(QIODevice::ReadOnly);
            known = QImageReader(&buffer).canRead();
        }
        if (known && size.width() > 0 && !imageWithinRamBudget(size, 1)) {
            reason =
                QCoreApplication::translate(
                    "TvxFormat", "its picture is too large to open (%1 \u00d7 %2 pixels); it is shown as an empty box.")
                    .arg(size.width())
                    .arg(size.height());
        } else if (known && cause == NoPixels::BoardBudget) {
            reason = QCoreApplication::translate(
                "TvxFormat", "there was not enough memory left to open it beside the board's other pictures; it is "
                             "shown as an empty box.");
        } else if (known) {
            // A reader knows the data, but it breaks off or is spoilt.
            reason = QCoreApplication::translate(
                "TvxFormat", "its stored picture is damaged and cannot be decoded; it is shown as an empty box.");
        } else {
            // The bytes stay with the box, so a save loses nothing, but never
            // under the name of a picture format they are not. A name this
            // version does not know (a newer version's format) cannot be told
            // wrong and stays.
            const QString name = format.toLower();
            if (name.isEmpty() || ImageDecoder::pictureSuffixes().contains(name))
                item->setCachedImageData(bytes, kNotPictureFormat);
            reason = QCoreApplication::translate("TvxFormat",
                                                 "its stored data is not a picture; it is shown as an empty box.");
        }
    }
    if (note)
        note->reason = reason;
    else
        TvxCodec::noteRecord(reason);
    return true;
}

QThreadPool *recordReadingPool()
{
    return ProcessPools::pool(ProcessPools::Pool::RecordReading);
}

namespace {

// Runs the calling thread's events until `work` has finished, telling
// `progress` how far it got; false as soon as `stopped` says the load was
// given up (the work is then the caller's to cancel). User input is
// delivered too: whoever opens the board guards it, so that the window
// answers a cancel or a close at once and refuses the rest.
bool answerUntilDone(const QFuture<void> &work, const std::function<void(int done)> &progress,
                     const std::function<bool()> &stopped)
{
    const auto given = [&stopped] { return stopped && stopped(); };
    QFutureWatcher<void> watcher;
    if (progress)
        QObject::connect(&watcher, &QFutureWatcherBase::progressValueChanged, progress);
    // The watcher's news of the end wakes the wait below.
    watcher.setFuture(work);
    while (!work.isFinished() && !given())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    return !given();
}

// Every text record's HTML read into a document of its own on the pool's
// threads (null for a record without HTML); the documents belong to the
// calling thread, which alone lays them out. With `answering`, the calling
// thread runs its events until they are all read, and `answering` hears how
// many are; once `stopped` says so, the reading is given up and nothing is
// kept.
std::vector<std::unique_ptr<QTextDocument>> parseTexts(const QJsonArray &texts,
                                                       const std::function<void(int done)> &answering,
                                                       const std::function<bool()> &stopped)
{
    std::vector<std::unique_ptr<QTextDocument>> parsed(size_t(texts.size()));
    // One slot per record, which the reading fills in: what a given-up
    // reading made is all found again.
    struct Slot
    {
        QString html;
        QTextDocument *document = nullptr;
    };
    std::vector<Slot> entries(size_t(texts.size()));
    bool any = false;
    for (qsizetype i = 0; i < texts.size(); ++i) {
        entries[size_t(i)].html = texts.at(i).toObject().value(QLatin1String("html")).toString();
        any = any || !entries[size_t(i)].html.isEmpty();
    }
    if (!any)
        return parsed;
    QThread *owner = QThread::currentThread();
    const std::function<void(Slot &)> parseOne = [owner](Slot &slot) {
        if (!slot.html.isEmpty())
            slot.document = MovableTextItem::parseHtml(slot.html, owner).release();
        slot.html.clear();
    };
    QFuture<void> future = QtConcurrent::map(recordReadingPool(), entries, parseOne);
    bool kept = true;
    if (answering && !future.isFinished())
        kept = answerUntilDone(future, answering, stopped);
    if (!kept)
        future.cancel();
    future.waitForFinished();
    for (size_t i = 0; i < entries.size(); ++i) {
        if (kept)
            parsed[i].reset(entries[i].document);
        else
            delete entries[i].document;
    }
    return parsed;
}

// The group records that hold a board item the index knows, directly or
// through groups they list: a group holding nothing would only come back as
// a frame of no size. One pass up from the items' groups, whatever the depth.
// It only reads the records and the index, so it may run on any thread.
QJsonArray groupsHoldingItems(const QJsonArray &groups, const TvxCodec::UuidIndex &index)
{
    QHash<QString, QList<qsizetype>> listedBy; // member uuid: the records listing it
    std::vector<qsizetype> pending;
    for (qsizetype i = 0; i < groups.size(); ++i) {
        const QJsonArray members = groups.at(i).toObject().value(QLatin1String("member_uuids")).toArray();
        bool holds = false;
        for (const QJsonValue &member : members) {
            const QString key = member.toString();
            if (key.isEmpty())
                continue;
            if (index.images.contains(key))
                holds = true;
            else
                listedBy[key].append(i);
        }
        if (holds)
            pending.push_back(i);
    }
    std::vector<bool> kept(size_t(groups.size()), false);
    for (const qsizetype i : pending)
        kept[size_t(i)] = true;
    while (!pending.empty()) {
        const qsizetype i = pending.back();
        pending.pop_back();
        const QString key = groups.at(i).toObject().value(QLatin1String("uuid")).toString();
        if (key.isEmpty())
            continue;
        for (const qsizetype holder : listedBy.value(key)) {
            if (!kept[size_t(holder)]) {
                kept[size_t(holder)] = true;
                pending.push_back(holder);
            }
        }
    }
    if (std::all_of(kept.begin(), kept.end(), [](bool k) { return k; }))
        return groups;
    QJsonArray out;
    for (qsizetype i = 0; i < groups.size(); ++i) {
        if (kept[size_t(i)])
            out.append(groups.at(i));
    }
    return out;
}

} // namespace

void buildOtherRecords(const StoredBoard &board, const LoadTarget &target, TvxCodec::UuidIndex &index,
                       qint64 &remaining, const std::function<void()> &built, std::vector<PendingAnimation> *deferred,
                       const std::function<void(int done, int total)> &answering, const std::function<bool()> &stopped)
{
    const QJsonObject &manifest = board.manifest;
    TvxCodec::RecordNotes *notes = TvxCodec::RecordNotes::current();
    const QJsonArray gifs = manifest.value(QLatin1String("gifs")).toArray();

    // What each animation's header announces decides, in record order, whether
    // its frames fit what is left of the budget. One whose header tells no
    // size is decoded to learn it, and counted once decoded.
    std::vector<AnimationPlan> plans(size_t(gifs.size()));
    QList<AnimatedImageItem::DecodeJob> jobs;
    for (qsizetype i = 0; i < gifs.size(); ++i) {
        AnimationPlan &plan = plans[size_t(i)];
        const int id = gifs.at(i).toObject().value(QLatin1String("gif_id")).toInt(0);
        const auto blob = board.gifs.constFind(id);
        if (blob == board.gifs.constEnd())
            continue;
        plan.bytes = blob.value();
        const AnimatedImageItem::Probe probe = AnimatedImageItem::probe(plan.bytes);
        const qint64 frames = qMax(1, probe.frames);
        if (probe.size.width() > 0 && probe.size.height() > 0) {
            const qint64 pixels = qint64(probe.size.width()) * probe.size.height();
            plan.size = clampStoredSize(probe.size);
            if (pixels > remaining / 4 / frames) {
                qWarning("TvxFormat: %dx%d animation with %lld frames exceeds the board's memory budget - not decoded",
                         probe.size.width(), probe.size.height(), static_cast<long long>(frames));
                plan.kind = AnimationPlan::OverBudget;
                continue;
            }
            remaining -= pixels * 4 * frames;
            if (deferred && !plan.size.isEmpty()) {
                plan.kind = AnimationPlan::Deferred;
                continue;
            }
        }
        plan.kind = AnimationPlan::Decode;
        plan.job = int(jobs.size());
        jobs.append([bytes = plan.bytes] { return AnimatedImageItem::decodeBytes(bytes); });
    }
    QList<AnimatedImageItem::DecodedFrames> decoded = AnimatedImageItem::decodeWhileWaiting(
        jobs, answering ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);

    for (qsizetype i = 0; i < gifs.size(); ++i) {
        const QJsonObject record = gifs.at(i).toObject();
        if (notes)
            notes->setRecord(QStringLiteral("gifs"), int(i));
        AnimationPlan &plan = plans[size_t(i)];
        AnimatedImageItem *item = nullptr;
        switch (plan.kind) {
        case AnimationPlan::Missing: {
            const int id = record.value(QLatin1String("gif_id")).toInt(0);
            TvxCodec::noteRecord(
                board.unreadableGifs.contains(id)
                    ? QCoreApplication::translate("TvxFormat", "its stored frames cannot be read (that part of "
                                                               "the file is damaged) - skipped.")
                    : QCoreApplication::translate("TvxFormat", "its stored frames are not in the file - skipped."),
                true);
            continue;
        }
        case AnimationPlan::OverBudget:
        case AnimationPlan::Deferred:
            item = AnimatedImageItem::placeholder(plan.bytes, plan.size);
            TvxCodec::applyImageFields(item, record);
            item->holdStoredPlayback(record.value(QLatin1String("current_frame")).toInt(0),
                                     record.value(QLatin1String("is_playing")).toBool(false));
            if (plan.kind == AnimationPlan::Deferred)
                deferred->push_back({item, record, plan.bytes});
            break;
        case AnimationPlan::Decode: {
            const bool sized = !plan.size.isEmpty();
            item = new AnimatedImageItem(QString(), std::move(decoded[plan.job]));
            TvxCodec::applyImageFields(item, record);
            TvxCodec::applyGifPlayback(item, record);
            if (!sized) {
                qint64 bytes = 0;
                for (const QImage &frame : item->frameImages())
                    bytes += frame.sizeInBytes();
                remaining = qMax<qint64>(0, remaining - bytes);
            }
            break;
        }
        }
        putOnBoard(target, item, true, record, index);
        if (built)
            built();
    }

    // Reading the texts' HTML is most of what building them takes; the pool
    // reads them all at once, and the items take what was read.
    const QJsonArray texts = manifest.value(QLatin1String("texts")).toArray();
    const QJsonArray strokes = manifest.value(QLatin1String("strokes")).toArray();
    const QJsonArray shapes = manifest.value(QLatin1String("shapes")).toArray();
    const QJsonArray tables = manifest.value(QLatin1String("tables")).toArray();
    const int vectorTotal = int(texts.size() + strokes.size() + shapes.size() + tables.size());
    QJsonArray groups = manifest.value(QLatin1String("groups")).toArray();
    // The groups count too, so that the pill shows while they are read.
    const int recordTotal = vectorTotal + int(groups.size());
    std::function<void(int)> textsRead;
    if (answering && recordTotal > 0) {
        answering(0, recordTotal);
        textsRead = [&answering, recordTotal](int done) { answering(done, recordTotal); };
    }
    std::vector<std::unique_ptr<QTextDocument>> parsedTexts = parseTexts(texts, textsRead, stopped);
    // Building the rest (tables read their cells on the pool too, one table
    // at a time) lets the events run between records.
    int recordsIn = 0;
    int groupsIn = 0;
    QElapsedTimer sinceAnswer;
    sinceAnswer.start();
    const auto answer = [&] {
        if (sinceAnswer.elapsed() < kAnswerMs)
            return;
        if (recordTotal > 0)
            answering(std::min(recordTotal - 1, std::max(recordsIn, int(texts.size())) + groupsIn), recordTotal);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        sinceAnswer.restart();
    };
    TvxCodec::BuildPacing pacing;
    if (answering) {
        pacing.afterRecord = [&] {
            ++recordsIn;
            answer();
        };
        // The pool reads a table's cells while this thread lays out the rows
        // read, answering between slices.
        pacing.readCells = [&stopped](TableItem *table, const QJsonArray &cells) {
            QFutureWatcher<void> watcher; // its news of the reading wakes a wait for rows
            bool watching = false;
            return table->storeCellsHtml(cells, [&](QFuture<void> reading, bool idle) {
                if (!watching) {
                    watcher.setFuture(reading);
                    watching = true;
                }
                QCoreApplication::processEvents(idle && !reading.isFinished()
                                                    ? QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents
                                                    : QEventLoop::AllEvents);
                return !(stopped && stopped());
            });
        };
        pacing.stopped = stopped;
        // A cancel meanwhile takes effect once the work is done: it only
        // reads, and briefly.
        pacing.aside = [](const std::function<void()> &work) {
            QFuture<void> running = QtConcurrent::run(recordReadingPool(), work);
            answerUntilDone(running, {}, {});
            running.waitForFinished();
        };
    }
    std::vector<TvxCodec::PendingTitle> pendingTitles;
    const int unread = TvxCodec::buildVectorItems(
        texts, strokes, shapes, tables, index, pendingTitles,
        [&](MovableImageItem *item) {
            if (target.addItem)
                target.addItem(item, false);
            else if (target.scene)
                target.scene->addItem(item);
            if (built)
                built();
        },
        &parsedTexts, pacing);
    if (unread > 0) {
        if (TvxCodec::RecordNotes *scope = TvxCodec::RecordNotes::current()) {
            TvxCodec::RecordNote note;
            note.reason = QCoreApplication::translate("TvxFormat",
                                                      "the open was cancelled before %n text(s) and table(s) "
                                                      "were read; they are not on the board.",
                                                      nullptr, unread);
            note.cutShort = true;
            scope->add(note);
        }
    }
    if (answering && recordTotal > 0)
        answering(vectorTotal, recordTotal);
    // A cancel before the groups are made leaves them all out, and what they
    // hold on the board ungrouped, each member where it stands in its group;
    // once the first group is made they are all built. (Sorting out a
    // hostile board's hundred thousand groups takes seconds on a busy
    // machine, which a cancel must not wait for.)
    const qsizetype listedGroups = groups.size();
    const auto groupsGivenUp = [&stopped] { return stopped && stopped(); };
    int groupsLeftOut = 0;
    if (answering && !groups.isEmpty()) {
        // A board may list a hundred thousand groups: they are sorted out on
        // the pool while the window runs its events. The scan has its own
        // copy of the index, so a cancel need not wait for it to end.
        QFuture<QJsonArray> scan = QtConcurrent::run(
            recordReadingPool(), [groups, known = index] { return groupsHoldingItems(groups, known); });
        if (answerUntilDone(QFuture<void>(scan), {}, groupsGivenUp)) {
            groups = scan.result();
        } else {
            groups = QJsonArray();
            groupsLeftOut = int(listedGroups);
        }
    } else {
        groups = groupsHoldingItems(groups, index);
    }
    if (!groups.isEmpty()) {
        groupsLeftOut = TvxCodec::buildGroups(
            groups, target.groupHost, index,
            [&target, &groupsIn](GroupItem *group) {
                ++groupsIn;
                if (target.addGroup)
                    target.addGroup(group);
                else if (target.scene)
                    target.scene->addItem(group);
            },
            answering ? std::function<void()>(answer) : std::function<void()>(),
            answering ? std::function<bool()>(groupsGivenUp) : std::function<bool()>());
    }
    if (groupsLeftOut > 0) {
        if (TvxCodec::RecordNotes *scope = TvxCodec::RecordNotes::current()) {
            TvxCodec::RecordNote note;
            note.reason = QCoreApplication::translate("TvxFormat",
                                                      "the open was cancelled before %n group(s) were made; what "
                                                      "they hold is on the board, ungrouped, and may stand away from "
                                                      "where it was.",
                                                      nullptr, groupsLeftOut);
            note.cutShort = true;
            scope->add(note);
        }
    }
    if (answering && recordTotal > 0)
        answering(recordTotal, recordTotal);
    // Boards written before titles kept their own scale and rotation store
    // them relative to their parents.
    TvxCodec::linkTitles(pendingTitles, index, !manifest.value(QLatin1String("companion_titles")).toBool(false));
}

bool fillPendingAnimation(const PendingAnimation &pending, AnimatedImageItem::DecodedFrames decoded)
{
    if (decoded.frames.isEmpty())
        return false;
    // An edit that gave the placeholder other frames or bytes meanwhile wins:
    // its undo step holds the placeholder as it was.
    AnimatedImageItem *item = pending.item;
    const QByteArray kept = item->rawGifData();
    if (!item->frameImages().isEmpty() || (kept.constData() != pending.bytes.constData() && kept != pending.bytes))
        return false;
    item->setAnimationData(std::move(decoded.frames), std::move(decoded.delays), pending.bytes);
    TvxCodec::applyGifPlayback(item, pending.record);
    return true;
}

void fillReport(const StoredBoard &board, int built, const QString &fileStamp, const TvxCodec::RecordNotes &notes,
                LoadReport *report)
{
    if (!report)
        return;
    const QJsonObject &manifest = board.manifest;
    qsizetype records = 0;
    for (const char *kind : {"items", "gifs", "texts", "strokes", "shapes", "tables"})
        records += manifest.value(QLatin1String(kind)).toArray().size();
    report->version = manifest.value(QLatin1String("version")).toInt(0);
    report->droppedRecords = int(std::max<qsizetype>(0, records - built));
    report->fileStamp = fileStamp;
    // The board's own notes first, then record by record in the manifest's
    // order of kinds.
    QList<TvxCodec::RecordNote> ordered = notes.notes();
    const auto rank = [](const TvxCodec::RecordNote &note) {
        static const QStringList kinds{QStringLiteral("items"),   QStringLiteral("gifs"),   QStringLiteral("texts"),
                                       QStringLiteral("strokes"), QStringLiteral("shapes"), QStringLiteral("tables"),
                                       QStringLiteral("groups")};
        return note.kind.isEmpty() ? -1 : int(kinds.indexOf(note.kind));
    };
    std::stable_sort(ordered.begin(), ordered.end(), [&rank](const auto &a, const auto &b) {
        return rank(a) != rank(b) ? rank(a) < rank(b) : a.index < b.index;
    });
    report->notes = TvxCodec::describeNotes(ordered);
    report->cutShort = std::any_of(ordered.cbegin(), ordered.cend(), [](const auto &note) { return note.cutShort; });
    report->failure.clear();
}

} // namespace LoadParts

bool readBoard(const QString &path, const LoadTarget &target, const LoadProgressCallback &progressCallback,
               LoadReport *report)
{
    // What a killed save of this board left beside it goes when it is opened.
    removeSaveLeftovers(path);
    LoadParts::StoredBoard board;
    QString fileStamp;
    if (!readStoredBoardOn(path, kLoadConnection, board, &fileStamp)) {
        if (report)
            report->failure = board.failure;
        return false;
    }
    TvxCodec::RecordNotes notes;
    notes.add(board.notes);
    const QJsonObject &manifest = board.manifest;
    ThrottledProgress progress(progressCallback);

    const LoadParts::StoredView view = LoadParts::replaceBoard(manifest, target);

    const QJsonArray images = manifest.value(QLatin1String("items")).toArray();
    qsizetype records = 0;
    for (const char *kind : {"items", "gifs", "texts", "strokes", "shapes", "tables"})
        records += manifest.value(QLatin1String(kind)).toArray().size();
    const int total = static_cast<int>(records);
    progress(LoadPhase::Building, 0, total);

    // One decode per stored picture, however many records show it.
    struct Placement
    {
        int record = 0;
        size_t job = 0;
    };
    std::vector<DecodeJob> jobs;
    std::vector<Placement> placements;
    QHash<std::pair<int, bool>, size_t> jobOfBlob;
    for (qsizetype i = 0; i < images.size(); ++i) {
        const QJsonObject record = images.at(i).toObject();
        const int id = record.value(QLatin1String("image_id")).toInt(0);
        const auto blob = board.images.constFind(id);
        if (blob == board.images.constEnd()) {
            notes.setRecord(QStringLiteral("items"), int(i));
            LoadParts::noteMissingImage(board, id);
            continue;
        }
        const bool exif = TvxCodec::exifOrientationOf(record);
        auto known = jobOfBlob.constFind({id, exif});
        if (known == jobOfBlob.constEnd()) {
            known = jobOfBlob.insert({id, exif}, jobs.size());
            jobs.push_back({static_cast<int>(i), blob.value(), exif});
            jobs.back().format = storedFormatOf(record);
        }
        placements.push_back({static_cast<int>(i), known.value()});
    }
    qint64 remaining = target.decodeBudgetBytes >= 0 ? target.decodeBudgetBytes : maxInRamSourceBytes();
    std::vector<TvxDecodedImage> results;
    if (!jobs.empty()) {
        planDecodes(jobs, target.reductionLimit, remaining);
        results = decodeAll(jobs, target.reductionLimit, progress);
    }
    // Pictures left undecoded because the board's budget was spent.
    std::vector<bool> overBudget(jobs.size(), false);
    for (size_t j = 0; j < jobs.size(); ++j)
        overBudget[j] = jobs[j].limit < 0;
    // Pictures whose size only the decode could tell are counted now, in
    // record order; one that does not fit stays a placeholder.
    for (size_t j = 0; j < jobs.size() && j < results.size(); ++j) {
        if (jobs[j].counted)
            continue;
        const qint64 cost = resultBytes(results[j]);
        if (cost > remaining) {
            qWarning("TvxFormat: a stored picture exceeds the board's memory budget - not decoded");
            results[j] = TvxDecodedImage{};
            overBudget[j] = true;
        } else {
            remaining -= cost;
        }
    }

    // The stored view first: nothing built below is ever shown at another zoom.
    if (target.setViewState)
        target.setViewState(view.centerX, view.centerY, view.zoom);
    // No frame of a half-built board: the view draws once everything is in.
    if (target.holdFrames)
        target.holdFrames(true);

    TvxCodec::UuidIndex index;
    int done = 0;
    // Items showing the same full picture share its pixels and its levels.
    std::vector<MovableImageItem *> firstOfJob(jobs.size(), nullptr);
    for (const Placement &placement : placements) {
        const QJsonObject record = images.at(placement.record).toObject();
        notes.setRecord(QStringLiteral("items"), placement.record);
        const TvxDecodedImage *result = placement.job < results.size() ? &results[placement.job] : nullptr;
        MovableImageItem *item = buildImage(record, jobs[placement.job].bytes, result);
        if (!item) {
            TvxCodec::noteRecord(QCoreApplication::translate("TvxFormat", "its stored picture has no size that can "
                                                                          "be told - skipped."),
                                 true);
            continue;
        }
        if (result && !result->isReduced() && !item->tiers().displayImage.isNull()) {
            MovableImageItem *&first = firstOfJob[placement.job];
            if (!first) {
                first = item;
            } else {
                first->ensureMipChain();
                item->setMipChain(std::vector<QImage>(first->tiers().mipChain));
            }
        }
        const bool hasPixels = !item->tiers().displayImage.isNull() || item->tiers().cold;
        if (!hasPixels)
            LoadParts::noteUnreadablePicture(item, jobs[placement.job].bytes, jobs[placement.job].format,
                                             overBudget[placement.job] ? LoadParts::NoPixels::BoardBudget
                                                                       : LoadParts::NoPixels::DecodeFailed);
        LoadParts::putOnBoard(target, item, hasPixels, record, index);
        progress(LoadPhase::Building, ++done, total);
    }
    LoadParts::buildOtherRecords(board, target, index, remaining,
                                 [&] { progress(LoadPhase::Building, ++done, total); });

    if (target.holdFrames)
        target.holdFrames(false);
    if (target.finishView)
        target.finishView(view.centerX, view.centerY, view.zoom);
    LoadParts::fillReport(board, done, fileStamp, notes, report);
    if (target.waitForFirstFrame)
        target.waitForFirstFrame(progressCallback);
    return true;
}

} // namespace TvxFormat
