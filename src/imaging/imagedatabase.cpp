#include "imaging/imagedatabase.h"

#include <QSqlQuery>
#include <QVariant>

ImageDatabase::ImageDatabase()
    : m_connectionName(QStringLiteral("tavolix_metadata_") + QString::number(quintptr(this), 16))
{
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
    m_db.setDatabaseName(QStringLiteral(":memory:"));
    m_db.open();
    createTables();
}

ImageDatabase::~ImageDatabase()
{
    m_db.close();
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
    QSqlQuery query(m_db);
    query.prepare(
        QStringLiteral("INSERT OR REPLACE INTO images (uuid, original_width, original_height, "
                       "source_path, addition_date,  original_format, original_bit_depth, "
                       "original_file_size, color_space, frame_count) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    query.addBindValue(metadata.uuid);
    query.addBindValue(metadata.original_width);
    query.addBindValue(metadata.original_height);
    query.addBindValue(metadata.source_path);
    query.addBindValue(metadata.addition_date);
    query.addBindValue(metadata.original_format);
    query.addBindValue(metadata.original_bit_depth);
    query.addBindValue(metadata.original_file_size);
    query.addBindValue(metadata.color_space);
    query.addBindValue(metadata.frame_count);
    query.exec();
}

std::optional<ImageMetadata> ImageDatabase::getImage(const QString &uuid) const
{
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("SELECT * FROM images WHERE uuid = ?"));
    query.addBindValue(uuid);
    if (!query.exec() || !query.next())
        return std::nullopt;
    ImageMetadata m;
    m.uuid = query.value(QStringLiteral("uuid")).toString();
    m.original_width = query.value(QStringLiteral("original_width")).toInt();
    m.original_height = query.value(QStringLiteral("original_height")).toInt();
    m.source_path = query.value(QStringLiteral("source_path")).toString();
    m.addition_date = query.value(QStringLiteral("addition_date")).toString();
    m.original_format = query.value(QStringLiteral("original_format")).toString();
    m.original_bit_depth = query.value(QStringLiteral("original_bit_depth")).toInt();
    m.original_file_size = query.value(QStringLiteral("original_file_size")).toLongLong();
    m.color_space = query.value(QStringLiteral("color_space")).toString();
    m.frame_count = query.value(QStringLiteral("frame_count")).toInt();
    return m;
}

void ImageDatabase::removeImage(const QString &uuid)
{
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("DELETE FROM images WHERE uuid = ?"));
    query.addBindValue(uuid);
    query.exec();
}

void ImageDatabase::clear()
{
    QSqlQuery query(m_db);
    query.exec(QStringLiteral("DELETE FROM images"));
}
