// Reading pictures, animations and texts again from the files they came from,
// and what the properties windows of the selection are given. Each reload is
// one undo step.
#pragma once

#include "imaging/imagemetadata.h"

#include <QList>
#include <QPoint>
#include <QSize>
#include <QString>

class ImageCanvas;
class MovableImageItem;
class QGraphicsItem;

namespace ReloadOperations {

// Whether a source path names a file that can be read again: an absolute
// path of an existing regular file. Pasted and dropped pictures ("clipboard",
// "(dropped image)"), web addresses, folders, devices and pipes are not.
bool isReloadableSource(const QString &path);

// The notice for items whose source file is gone, or a null string: one
// notice covers pictures and texts together.
QString missingSourceNote(const QList<QGraphicsItem *> &items);

// Reloads one item (the properties window's button); shows the missing-file
// notice and records one undo step when the file was read.
void reloadItem(ImageCanvas &canvas, MovableImageItem *item);
// Reloads every selected item as one undo step.
void reloadSelected(ImageCanvas &canvas);

// Whether the Properties command has something to show: a selected picture,
// or a selected text item that came from a file.
bool canShowProperties(const ImageCanvas &canvas);

// What one properties window shows, and where: beside the middle of the
// item's right edge, in global screen coordinates.
struct PropertiesTarget
{
    MovableImageItem *item = nullptr;
    ImageMetadata metadata;
    QPoint anchor;
    bool isText = false;
    // The picture's size now (the record keeps the size it came in with).
    QSize pixelSize;
};
// One target per selected item that has properties, in selection order.
QList<PropertiesTarget> propertiesTargets(ImageCanvas &canvas);

} // namespace ReloadOperations
