// What a board file is made of: its tables, the statements that write their
// rows, and the manifest's outline. The save and the automatic backup both
// write through these, so a new kind of record or row reaches every file
// this program writes, not one road of two.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QPointF>
#include <QString>

#include <vector>

namespace TvxSchema {

// The statements that make a new, empty board file's tables and open the
// transaction its rows go into, in order.
const std::vector<QString> &creation();

// Prepared statements of the rows, with their bound values in this order:
// a picture (id, bytes, format), an animation (id, bytes), and the manifest
// (its UTF-8 JSON bytes; the text is stored as it is).
QString insertImage();
QString insertAnimation();
QString insertManifest();

// The records and settings a manifest holds.
struct ManifestParts
{
    QJsonArray images;
    QJsonArray gifs;
    QJsonArray texts;
    QJsonArray strokes;
    QJsonArray shapes;
    QJsonArray tables;
    QJsonArray groups;
    QJsonObject viewState;
    QJsonArray palette;
    // The saved state of the board that an automatic backup was taken from
    // (TvxFormat::boardState); empty for a save, and for a backup of a
    // board that has no file.
    QString basedOn;
};

// The keys of the manifest that tell one saved state of a board from every
// other: "save_id", a fresh token that every write of a board file puts
// first into its manifest, and, in a backup only, "based_on", the saved
// state of the board the backup's work started from. Readers of the board
// ignore both.
inline constexpr char kSaveIdKey[] = "save_id";
inline constexpr char kBasedOnKey[] = "based_on";

// The view a board opens with: its centre on the board and its zoom.
QJsonObject viewState(QPointF centre, double zoom);

// The whole manifest object of a board file of this program's version, with
// a fresh save token.
QJsonObject manifest(const ManifestParts &parts);

} // namespace TvxSchema
