/*
 * Keeps picture records in a single SQL table keyed by uuid, on a SQLite connection that belongs
 * to one object. The constructor opens the connection, creates the table and compiles the insert,
 * select and delete statements. After that each call only binds values, runs its statement and
 * resets it for the next call.
 */
#include "imaging/imagedatabase.h"

#include <QSqlQuery>
#include <QVariant>

// Qt registers connections process-wide by name. The object's address in hex keeps the names of
// two living objects apart, so neither replaces the other's connection.
ImageDatabase::ImageDatabase()
    : m_connectionName(QStringLiteral("tavolix_metadata_") + QString::number(quintptr(this), 16))
{
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
    m_db.setDatabaseName(QStringLiteral(":memory:"));
    m_db.open();
    // Must come before the prepares: SQLite compiles a statement against the existing tables and
    // rejects one that names a missing table.
    createTables();
    m_insert = QSqlQuery(m_db);
    // The ten placeholders are bound by position, 0 to 9, in addImage(); a new column has to be
    // added in both places.
    m_insert.prepare(
        QStringLiteral("INSERT OR REPLACE INTO images (uuid, original_width, original_height, "
                       "source_path, addition_date,  original_format, original_bit_depth, "
                       "original_file_size, color_space, frame_count) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    m_select = QSqlQuery(m_db);
    m_select.setForwardOnly(true);
    m_select.prepare(QStringLiteral("SELECT uuid, original_width, original_height, source_path, addition_date, "
                                    "original_format, original_bit_depth, original_file_size, color_space, "
                                    "frame_count FROM images WHERE uuid = ?"));
    m_remove = QSqlQuery(m_db);
    m_remove.prepare(QStringLiteral("DELETE FROM images WHERE uuid = ?"));
}

ImageDatabase::~ImageDatabase()
{
    // The statements go before their connection.
    m_insert = QSqlQuery();
    m_select = QSqlQuery();
    m_remove = QSqlQuery();
    m_db.close();
    // Our own handle has to go too, as removeDatabase() expects no open handle or query on the
    // connection.
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
}

void ImageDatabase::createTables()
{
    QSqlQuery query(m_db);
    query.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS images (  uuid TEXT PRIMARY KEY,  original_width INTEGER "
                              "DEFAULT 0,  original_height INTEGER DEFAULT 0,  source_path TEXT DEFAULT '',  "
                              "addition_date TEXT DEFAULT '',  original_format TEXT DEFAULT '',  "
                              "original_bit_depth INTEGER DEFAULT 0,  original_file_size INTEGER DEFAULT 0,  "
                              "color_space TEXT DEFAULT '',  frame_count INTEGER DEFAULT 0)"));
}

void ImageDatabase::addImage(const ImageMetadata &metadata)
{
    m_insert.bindValue(0, metadata.uuid);
    m_insert.bindValue(1, metadata.original_width);
    m_insert.bindValue(2, metadata.original_height);
    m_insert.bindValue(3, metadata.source_path);
    m_insert.bindValue(4, metadata.addition_date);
    m_insert.bindValue(5, metadata.original_format);
    m_insert.bindValue(6, metadata.original_bit_depth);
    m_insert.bindValue(7, metadata.original_file_size);
    m_insert.bindValue(8, metadata.color_space);
    m_insert.bindValue(9, metadata.frame_count);
    m_insert.exec();
    m_insert.finish();
}

std::optional<ImageMetadata> ImageDatabase::getImage(const QString &uuid) const
{
    m_select.bindValue(0, uuid);
    // The result starts before its first row, so next() has to step onto it. An unknown uuid and a
    // failed query both give nullopt.
    if (!m_select.exec() || !m_select.next()) {
        m_select.finish();
        return std::nullopt;
    }
    ImageMetadata m;
    m.uuid = m_select.value(0).toString();
    m.original_width = m_select.value(1).toInt();
    m.original_height = m_select.value(2).toInt();
    m.source_path = m_select.value(3).toString();
    m.addition_date = m_select.value(4).toString();
    m.original_format = m_select.value(5).toString();
    m.original_bit_depth = m_select.value(6).toInt();
    // 64-bit, since a size such as 3,000,000,000 bytes does not fit an int.
    m.original_file_size = m_select.value(7).toLongLong();
    m.color_space = m_select.value(8).toString();
    m.frame_count = m_select.value(9).toInt();
    // Only after the values are copied out, as finish() ends access to the row.
    m_select.finish();
    return m;
}

void ImageDatabase::removeImage(const QString &uuid)
{
    m_remove.bindValue(0, uuid);
    m_remove.exec();
    m_remove.finish();
}

void ImageDatabase::clear()
{
    // Deletes rows but keeps the table, so the prepared statements remain usable.
    QSqlQuery query(m_db);
    query.exec(QStringLiteral("DELETE FROM images"));
}
