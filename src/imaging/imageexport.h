// Writing the board's pictures into a folder as image files: which pictures,
// under which names and formats, and what happens when files of those names
// exist already. The dialogs that drive it live with the window.
//
// Names and suffixes come from board records and the user, so every planned
// file name is cleaned and every final path is checked to lie directly in the
// chosen folder before anything is written. A symbolic link in the folder
// holds its name like a file; nothing is ever written through one.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class MovableImageItem;
class QGraphicsScene;

namespace ImageExport {

// What to do with target files that exist already. Stored as text.
enum class OverwritePolicy : int { Ask = 0, Overwrite = 1, Rename = 2 };

struct ExportResult
{
    // False when nothing was exported because there was nothing to export or
    // the user cancelled; true once the writing step ran, also with failures.
    bool ran = false;
    int exported = 0;
    int total = 0;
    QString folder;
    QStringList errors; // one per file that failed, with the reason, in writing order
};

// What the dialog's optional name field asked for.
struct NameAndFormat
{
    QString name;   // base name for every file; empty: each picture's own name
    QString format; // lower-case suffix ("png", "jpg", "tif"); empty: per picture
};

// Gets the full paths of planned files that exist already (links included).
// Returns false to cancel the export, or true after setting `policy` to
// Overwrite or Rename. Overwrite replaces files only: a picture whose name a
// link holds takes the next free name instead.
using ConflictHandler = std::function<bool(const QStringList &conflicts, OverwritePolicy &policy)>;

// The pictures to export, in export order: the selection, or with none every
// picture from the bottom of the stacking order to the top. Text items and
// group frames are left out.
QList<MovableImageItem *> gatherExportImages(QGraphicsScene *scene);

// Plans names and formats, asks `onConflict` when planned files exist, writes.
// A file that exists is replaced by a hidden file written beside it and
// renamed over it; the ones an export killed half way left in the folder
// are removed first.
ExportResult writeExport(const QList<MovableImageItem *> &items, const QString &folder, const NameAndFormat &request,
                         bool pngOnly, const ConflictHandler &onConflict);

// The request typed into the name field: cleaned, split into base name and a
// format when the suffix names a format that can be written.
NameAndFormat requestFromText(const QString &text);

// Drops the characters that may not appear in a file name on any common file
// system (/ \ : * ? " < > |) and trims blanks at both ends.
QString sanitizeFilename(const QString &name);

QString policyToString(OverwritePolicy policy);
OverwritePolicy policyFromString(const QString &text);
OverwritePolicy loadPolicy();
void savePolicy(OverwritePolicy policy);

} // namespace ImageExport
