// Drags pictures from the board into other programs as real files: one file
// per item is written into a fresh folder below the cache location, then a
// system drag offers their URLs. The files stay after the drop (the receiver
// reads them later); folders older than a day are swept at the next drag.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

class QGraphicsItem;
class QWidget;

namespace CanvasDragExport {

// One file to write.
struct Payload
{
    QByteArray bytes; // empty: nothing to write
    QString suffix;   // without the point
    QString baseName; // without the suffix
};

// Writes the files of the picture items in the list (other entries are
// skipped) and runs the drag from the source widget's window. True when a
// target accepted the drop.
bool startDrag(QWidget *source, const QList<QGraphicsItem *> &items);

// The parts of a drag, for those who need them without a drag.
// The folder every drag folder lives in.
QString dragRoot();
// Removes the drag root's entries older than 24 hours.
void sweepStaleDragFolders(const QString &dragRoot);
// The file name part of a name: path and reserved characters become "_",
// blanks at the ends go, an empty result becomes "image".
QString sanitizeBaseName(const QString &name);
// The name a picture had (its export name, else its file's base name);
// empty for pictures without one of their own.
QString baseNameForItem(const QGraphicsItem *item);
// The payloads of the picture items of the list as startDrag writes them, in
// list order (PNG encoding runs on the thread pool).
QList<Payload> payloadsFor(const QList<QGraphicsItem *> &items);
// Writes the payloads into the folder, names made unique within it as
// "name (1).ext"; returns one path per payload, empty for those not written.
QStringList writePayloads(const QString &folder, const QList<Payload> &payloads);

} // namespace CanvasDragExport
