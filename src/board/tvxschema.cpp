/*
 * Supplies the SQL text and manifest JSON for a board file but runs none of it. A writer executes
 * creation() in order, binds its rows to the insert statements, serializes manifest() into the
 * single manifest row, and must commit the transaction itself.
 */
#include "board/tvxschema.h"

#include <QLatin1String>
#include <QUuid>

namespace TvxSchema {

const std::vector<QString> &creation()
{
    static const std::vector<QString> statements{
        QStringLiteral("PRAGMA journal_mode = DELETE"),
        QStringLiteral("CREATE TABLE manifest (id INTEGER PRIMARY KEY, data TEXT NOT NULL)"),
        QStringLiteral("CREATE TABLE images   (id INTEGER PRIMARY KEY, image_data BLOB NOT NULL, format TEXT NOT NULL)"),
        QStringLiteral("CREATE TABLE gifs     (id INTEGER PRIMARY KEY, gif_data BLOB NOT NULL)"),
        QStringLiteral("BEGIN TRANSACTION"),
    };
    return statements;
}

QString insertImage()
{
    // Both value columns are NOT NULL, so binding NULL fails the insert, while an empty value
    // passes; a repeated id fails too.
    return QStringLiteral("INSERT INTO images (id, image_data, format) VALUES (?, ?, ?)");
}

QString insertAnimation()
{
    return QStringLiteral("INSERT INTO gifs (id, gif_data) VALUES (?, ?)");
}

QString insertManifest()
{
    // The fixed id 1 lets the primary key refuse a second manifest. The cast turns bytes bound as
    // a blob into TEXT.
    return QStringLiteral("INSERT INTO manifest (id, data) VALUES (1, CAST(? AS TEXT))");
}

QJsonObject viewState(QPointF centre, double zoom)
{
    QJsonObject view;
    view.insert(QLatin1String("center_x"), centre.x());
    view.insert(QLatin1String("center_y"), centre.y());
    view.insert(QLatin1String("zoom"), zoom);
    return view;
}

QJsonObject manifest(const ManifestParts &parts)
{
    QJsonObject manifest;
    manifest.insert(QLatin1String("version"), 13);
    manifest.insert(QLatin1String("image_format"), QStringLiteral("source"));
    manifest.insert(QLatin1String("companion_titles"), true);
    manifest.insert(QLatin1String("items"), parts.images);
    manifest.insert(QLatin1String("gifs"), parts.gifs);
    manifest.insert(QLatin1String("texts"), parts.texts);
    manifest.insert(QLatin1String("strokes"), parts.strokes);
    manifest.insert(QLatin1String("shapes"), parts.shapes);
    manifest.insert(QLatin1String("tables"), parts.tables);
    manifest.insert(QLatin1String("groups"), parts.groups);
    manifest.insert(QLatin1String("arrows"), QJsonArray());
    manifest.insert(QLatin1String("view_state"), parts.viewState);
    manifest.insert(QLatin1String("saved_views"), QJsonObject());
    manifest.insert(QLatin1String("palette_colors"), parts.palette);
    // Equal parts still give different manifests, since each call draws a new UUID.
    manifest.insert(QLatin1String(kSaveIdKey), QUuid::createUuid().toString(QUuid::WithoutBraces));
    // Without a source state the key is left out, not written as an empty string.
    if (!parts.basedOn.isEmpty())
        manifest.insert(QLatin1String(kBasedOnKey), parts.basedOn);
    return manifest;
}

} // namespace TvxSchema
