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
    // The flag says whether the board file differs from the pixels. When a
    // save ran after the stroke (it cleared the flag), the file holds the
    // erased pixels, so the restored ones are a change again.
    const bool savedSinceStroke = !item->tiers().pixelsDirty;
    item->setSourceImage(result.before);
    if (!result.beforeBytes.isEmpty())
        item->setCachedImageData(result.beforeBytes, result.beforeFormat);
    item->mutableTiers().pixelsDirty = result.beforeChanged || savedSinceStroke;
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
    item->setSourceImage(result.after);
    PixelTiers &tiers = item->mutableTiers();
    tiers.pixelsDirty = true;
    tiers.cachedImageData.clear();
    tiers.cachedImageFormat.clear();
    host->reloadItemInRenderer(item);
}

void EraseStrokeCommand::releasePayload()
{
    result.before = QImage();
    result.after = QImage();
    result.beforeBytes = QByteArray();
    markReleased();
}

qint64 EraseStrokeCommand::computeByteCost() const
{
    return result.before.sizeInBytes() + result.after.sizeInBytes() + result.beforeBytes.size();
}
