#include "edit/erasestrokecommand.h"

#include "edit/boardhost.h"
#include "items/movableimageitem.h"

#include <QCoreApplication>

EraseStrokeCommand::EraseStrokeCommand(BoardHost *host, EraseController::Result erased, QUndoCommand *parent)
    : MemoryAwareUndoCommand(QCoreApplication::translate("EraseStrokeCommand", "Erase"), parent)
    , host(host)
    , result(std::move(erased))
{}

void EraseStrokeCommand::undo()
{
    MovableImageItem *item = result.item;
    if (!item)
        return;
    standIns.swap(item, result.before);
    item->setSourceImage(result.before);
    if (!result.beforeBytes.isEmpty()) {
        item->setCachedImageData(result.beforeBytes, result.beforeFormat);
    } else {
        // Bytes a save made of the erased pixels must not stand for these.
        PixelTiers &tiers = item->mutableTiers();
        tiers.cachedImageData.clear();
        tiers.cachedImageFormat.clear();
    }
    // The pixels' own generation: after a save of the erased pixels the
    // picture counts as changed again, without one it does not.
    item->pixelGeneration = result.beforeGeneration;
    host->reloadItemInRenderer(item);
}

void EraseStrokeCommand::redo()
{
    if (skip) {
        skip = false;
        return;
    }
    MovableImageItem *item = result.item;
    if (!item)
        return;
    standIns.swap(item, result.after);
    item->setSourceImage(result.after);
    item->markPixelsChanged();
    PixelTiers &tiers = item->mutableTiers();
    tiers.cachedImageData.clear();
    tiers.cachedImageFormat.clear();
    host->reloadItemInRenderer(item);
}

void EraseStrokeCommand::releasePayload()
{
    result.before = QImage();
    result.after = QImage();
    result.beforeBytes = QByteArray();
    standIns.clear();
    markReleased();
}

qint64 EraseStrokeCommand::computeByteCost() const
{
    return result.before.sizeInBytes() + result.after.sizeInBytes() + result.beforeBytes.size()
           + standIns.sizeInBytes();
}
