/*
 * Loads a board database into a flat list of rows. readBoard() opens the file under a fixed
 * connection name and hands it to readRows(), which looks at the format markers, insists on both
 * tables, finds out which columns exist and then reads everything with one joined query.
 * Unexpected markers only add a message, while missing tables or a failing query end the read with
 * false. After such a failure rows may already hold some entries, so its content counts only when
 * the result is true.
 */
#include "board/beeboard.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

// Info messages and above are logged by default; debug output has to be switched on.
Q_LOGGING_CATEGORY(lcBeeImport, "tavolix.beeimport", QtInfoMsg)

namespace {

const QString kConnName = QStringLiteral("bee_import");
constexpr qint64 kApplicationId = 2060242126;
constexpr qint64 kNewestVersion = 2;

QSet<QString> itemColumns(QSqlDatabase &db)
{
    QSet<QString> columns;
    QSqlQuery query(db);
    if (query.exec(QStringLiteral("PRAGMA table_info(items)"))) {
        // Column 1 of a table_info row is the name of the column it describes.
        while (query.next())
            columns.insert(query.value(1).toString().toLower());
    }
    return columns;
}

// Null, broken JSON and JSON that is no object, such as an array, all give an empty object, so
// later lookups fall back to their defaults.
QJsonObject parseObject(const QVariant &value)
{
    if (value.isNull())
        return {};
    const QJsonDocument doc = QJsonDocument::fromJson(value.toString().toUtf8());
    return doc.isObject() ? doc.object() : QJsonObject();
}

bool readRows(QSqlDatabase &db, const QString &path, std::vector<BeeRow> *rows, QStringList *messages)
{
    QSqlQuery pragma(db);
    if (pragma.exec(QStringLiteral("PRAGMA application_id")) && pragma.next()) {
        const qint64 id = pragma.value(0).toLongLong();
        if (id != kApplicationId) {
            qCWarning(lcBeeImport) << "unexpected application_id" << id;
            messages->append(QObject::tr("The file does not carry the expected board identifier. "
                                         "The import was attempted anyway."));
        }
    }
    if (pragma.exec(QStringLiteral("PRAGMA user_version")) && pragma.next()) {
        const qint64 version = pragma.value(0).toLongLong();
        if (version > kNewestVersion) {
            qCWarning(lcBeeImport) << "board format version" << version << "is newer than supported";
            messages->append(QObject::tr("The board was saved in a newer format (version %1). "
                                         "Some content may be missing.")
                                 .arg(version));
        }
    }
    pragma.finish();

    QSqlQuery tables(db);
    // Both names have to be found: a file with items but no sqlar counts 1 and is refused.
    if (!tables.exec(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table' "
                                    "AND name IN ('items', 'sqlar')"))
        || !tables.next() || tables.value(0).toInt() != 2) {
        qCWarning(lcBeeImport) << "missing items/sqlar tables in" << path;
        messages->append(QObject::tr("It is not a BeeRef board: the file has no table of items and stored "
                                     "pictures."));
        return false;
    }
    tables.finish();

    // Boards of the first format version keep the file name in its own column
    // and have no JSON column yet.
    const QSet<QString> columns = itemColumns(db);
    const bool hasData = columns.contains(QStringLiteral("data"));
    const bool legacyFilename = !hasData && columns.contains(QStringLiteral("filename"));
    // The left join keeps items without a stored file, with 0 in column 12, and turns an item with
    // two files into two rows. The column numbers read below follow this list: 8 is the JSON or
    // NULL, 9 to 11 are the stored file's name, size and bytes, and 13 exists only with a legacy
    // file name. Inserting a column shifts the numbers after it.
    QString sql = QStringLiteral("SELECT i.id, i.type, i.x, i.y, i.z, i.scale, i.rotation, i.flip, %1,        "
                                 "s.name, s.sz, s.data, s.item_id IS NOT NULL%2 FROM items i "
                                 "LEFT JOIN sqlar s ON s.item_id = i.id ORDER BY i.z ASC, i.id ASC")
                      .arg(hasData ? QStringLiteral("i.data") : QStringLiteral("NULL"),
                           legacyFilename ? QStringLiteral(", i.filename") : QString());
    QSqlQuery query(db);
    // Without this the driver would keep the rows already passed in its cache, picture bytes
    // included.
    query.setForwardOnly(true);
    if (!query.exec(sql)) {
        qCWarning(lcBeeImport) << "items query failed:" << query.lastError().text();
        messages->append(QObject::tr("The board's items cannot be read: the file is damaged."));
        return false;
    }
    while (query.next()) {
        BeeRow row;
        // A null converts to 0.0, which would be wrong for scale: a missing scale has to read as
        // 1.0.
        const auto number = [&query](int column, double fallback) {
            const QVariant v = query.value(column);
            return v.isNull() ? fallback : v.toDouble();
        };
        row.id = query.value(0).isNull() ? 0 : query.value(0).toLongLong();
        row.type = query.value(1).toString();
        row.x = number(2, 0.0);
        row.y = number(3, 0.0);
        row.z = number(4, 0.0);
        row.scale = number(5, 1.0);
        row.rotation = number(6, 0.0);
        row.flip = query.value(7).isNull() ? 1 : query.value(7).toInt();
        row.data = parseObject(query.value(8));
        // Stored under the same key that describe() and the import look up, so neither needs to
        // know which format the board had.
        if (legacyFilename && !query.value(13).isNull())
            row.data.insert(QLatin1String("filename"), query.value(13).toString());
        row.name = query.value(9).toString();
        row.sz = query.value(10).isNull() ? -1 : query.value(10).toLongLong();
        row.blob = query.value(11).toByteArray();
        row.hasBlob = query.value(12).toBool();
        rows->push_back(std::move(row));
    }
    // A read that stopped early (a damaged file) is a failure, not the end.
    if (query.lastError().isValid()) {
        qCWarning(lcBeeImport) << "items query failed:" << query.lastError().text();
        messages->append(QObject::tr("The board's items cannot be read: the file is damaged."));
        return false;
    }
    return true;
}

} // namespace

namespace BeeBoard {

bool readBoard(const QString &path, std::vector<BeeRow> *rows, QStringList *messages)
{
    // The fixed name doubles as a guard, since adding it a second time would replace the
    // connection in use. This refusal leaves no message.
    if (QSqlDatabase::contains(kConnName))
        return false; // another import is still reading
    bool ok = false;
    {
        // The handle lives in a block of its own because removeDatabase() needs every handle and
        // query of the connection to be gone first.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), kConnName);
        db.setDatabaseName(path);
        // Connect options have an effect only when set before open().
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (!QFileInfo(path).isFile() || !db.open()) {
            qCWarning(lcBeeImport) << "cannot open" << path << db.lastError().text();
            messages->append(!QFileInfo::exists(path)        ? QObject::tr("The file does not exist.")
                             : !QFileInfo(path).isReadable() ? QObject::tr("Tavolix may not read the file.")
                                                             : QObject::tr("The file cannot be read as a board."));
        } else {
            ok = readRows(db, path, rows, messages);
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(kConnName);
    return ok;
}

// The file name in the data comes first, then the stored name, then the type. Id 7 with the
// filename "/pics/cat.png" gives "Item 7 (cat.png)".
QString describe(const BeeRow &row)
{
    QString label = QFileInfo(row.data.value(QLatin1String("filename")).toString()).fileName();
    if (label.isEmpty())
        label = row.name;
    if (label.isEmpty())
        label = row.type;
    // The label goes in last, so a "%1" inside a file name is not taken for a placeholder.
    return QObject::tr("Item %1 (%2)").arg(row.id).arg(label);
}

} // namespace BeeBoard
