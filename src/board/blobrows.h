// Rows of (id, bytes) read from a board's file through SQLite's own calls on
// a connection Qt opened. Qt's driver copies each value into fresh memory
// that faults in page by page as it is written; the bytes of a big board's
// pictures, kept while it is open, are gigabytes of such pages, and on some
// virtual machines first touching them costs more than the reading. Here
// each row's bytes are copied once, into memory made present in one call.
#pragma once

#include <QByteArray>

#include <atomic>
#include <functional>

class QSqlDatabase;

namespace BlobRows {

enum class Outcome {
    Done,    // every row was handed over, or `stop` was set
    Refused, // `take` refused a row: none after it was read
    Failed,  // the query could not be run or a row could not be read
};

// Runs a query whose first column is an integer id and second the bytes, on
// the thread that owns the connection, handing each row to `take` until
// `stop` is set or `take` refuses one (returns false). An empty value comes as
// empty bytes; a value that is not bytes comes as SQLite's text for it.
Outcome read(QSqlDatabase &db, const char *query, const std::atomic<bool> &stop,
             const std::function<bool(int id, const QByteArray &bytes)> &take);

} // namespace BlobRows
