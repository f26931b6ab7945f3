// Reading boards of the BeeRef program (".bee" files): SQLite databases with
// an "items" table and the stored pictures in an SQLite Archive table
// ("sqlar") whose extra column "item_id" names the item a file belongs to.
// The file is opened read-only; nothing here touches a scene.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QString>
#include <QStringList>

#include <vector>

Q_DECLARE_LOGGING_CATEGORY(lcBeeImport)

// One item of a board joined with one of its stored files.
struct BeeRow
{
    qint64 id = 0;
    QString type;
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    double scale = 1.0;
    double rotation = 0.0; // degrees
    int flip = 1;          // negative: mirrored horizontally about the item origin
    QJsonObject data;      // the item's JSON; empty unless it parses into an object
    bool hasBlob = false;  // a stored file belongs to the item
    QByteArray blob;       // the stored file, compressed unless sz equals its length
    qint64 sz = -1;        // the stored file's uncompressed size, -1 when unknown
    QString name;          // the stored file's name
};

namespace BeeBoard {

// Reads every item of the board in stacking order (lowest z first, equal z by
// id), one row per stored file. Messages for the user (an unexpected identifier
// or a newer format) are appended to messages. False when the file cannot be
// opened or does not have the tables of a board.
bool readBoard(const QString &path, std::vector<BeeRow> *rows, QStringList *messages);

// "Item <id> (<file name, stored name or type>)" for messages.
QString describe(const BeeRow &row);

} // namespace BeeBoard
