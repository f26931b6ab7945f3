// The picture records of one canvas, in a private in-memory SQLite database
// that is never saved with the board.
#pragma once

#include "imaging/imagemetadata.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

#include <optional>

class ImageDatabase final
{
public:
    ImageDatabase();
    ~ImageDatabase();
    ImageDatabase(const ImageDatabase &) = delete;
    ImageDatabase &operator=(const ImageDatabase &) = delete;

    // Replaces any record with the same uuid.
    void addImage(const ImageMetadata &metadata);
    std::optional<ImageMetadata> getImage(const QString &uuid) const;
    void removeImage(const QString &uuid);
    void clear();

private:
    void createTables();

    QSqlDatabase m_db;
    QString m_connectionName;
    // Compiled once: a big board's open records thousands of pictures one
    // at a time on the GUI thread, and compiling each statement anew was
    // most of that.
    QSqlQuery m_insert;
    mutable QSqlQuery m_select;
    QSqlQuery m_remove;
};
