/*
 * Steps a prepared SQLite statement on the connection Qt already holds open and passes each row to
 * a callback as an id and its own copy of the bytes. The connection stays Qt's: only the statement
 * is created and released here.
 */
#include "board/blobrows.h"

#include "imaging/freshmemory.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QVariant>

#include <cstring>

#include <sqlite3.h>

namespace {

sqlite3 *handleOf(QSqlDatabase &db)
{
    if (!db.isOpen() || !db.driver())
        return nullptr;
    const QVariant handle = db.driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    // The variant stores the pointer itself, so constData() yields the address of a sqlite3*,
    // hence the extra dereference. The type name check above makes this cast valid.
    return *static_cast<sqlite3 *const *>(handle.constData());
}

} // namespace

BlobRows::Outcome BlobRows::read(QSqlDatabase &db, const char *query, const std::atomic<bool> &stop,
                                 const std::function<bool(int id, const QByteArray &bytes)> &take)
{
    sqlite3 *handle = handleOf(db);
    if (!handle)
        return Outcome::Failed;
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(handle, query, -1, &statement, nullptr) != SQLITE_OK || !statement) {
        sqlite3_finalize(statement);
        return Outcome::Failed;
    }
    Outcome outcome = Outcome::Done;
    while (!stop.load(std::memory_order_relaxed)) {
        const int step = sqlite3_step(statement);
        if (step == SQLITE_DONE)
            break;
        if (step != SQLITE_ROW) {
            outcome = Outcome::Failed;
            break;
        }
        const int id = sqlite3_column_int(statement, 0);
        // The blob is fetched before its size, since fetching may convert the value and change its
        // length. The pointer lasts only until the next step or finalize, hence the copy below.
        const void *data = sqlite3_column_blob(statement, 1);
        const int size = sqlite3_column_bytes(statement, 1);
        // A value that could not be had (out of memory) is a failed read,
        // not an empty picture.
        if (!data && size > 0) {
            outcome = Outcome::Failed;
            break;
        }
        // Null with size 0 is also what an empty or NULL value gives; only the error code tells
        // them apart.
        if (!data && sqlite3_errcode(handle) == SQLITE_NOMEM) {
            outcome = Outcome::Failed;
            break;
        }
        QByteArray bytes;
        if (size > 0) {
            bytes = QByteArray(size, Qt::Uninitialized);
            FreshMemory::populateForWriting(bytes.data(), size);
            std::memcpy(bytes.data(), data, size_t(size));
        }
        if (!take(id, bytes)) {
            outcome = Outcome::Refused;
            break;
        }
    }
    // Every way out of the loop is a break, so the statement is released here whatever the
    // outcome.
    sqlite3_finalize(statement);
    return outcome;
}
