#include "edit/reloaditemcommand.h"

#include "items/animatedimageitem.h"
#include "items/movableimageitem.h"

#include <QCoreApplication>

namespace {

qint64 heldArrayBytes(const QByteArray &bytes)
{
    // Bytes the item (or another step) still shares are not freed by a release.
    return bytes.isDetached() ? bytes.size() : 0;
}

qint64 htmlBytes(const QString &html)
{
    return qint64(html.size()) * 2;
}

} // namespace

ReloadItemCommand::ReloadItemCommand(Hooks hooks, std::vector<Entry> entries, QUndoCommand *parent)
    : MemoryAwareUndoCommand(parent)
    , hooks(std::move(hooks))
    , list(std::move(entries))
{
    setText(list.size() == 1
                ? QCoreApplication::translate("ReloadItemCommand", "Reload from Source")
                : QCoreApplication::translate("ReloadItemCommand", "Reload %1 Items from Source").arg(list.size()));
}

void ReloadItemCommand::apply(const Entry &entry, bool newSide, const Hooks &hooks)
{
    MovableImageItem *item = entry.item;
    if (!item)
        return;
    if (entry.text) {
        if (hooks.setHtml)
            hooks.setHtml(item, newSide ? entry.newHtml : entry.oldHtml);
        return;
    }
    if (entry.animated) {
        // The item may have been turned into something else meanwhile.
        auto *animated = qgraphicsitem_cast<AnimatedImageItem *>(item);
        if (!animated)
            return;
        animated->setAnimationData(newSide ? entry.newFrames : entry.oldFrames,
                                   newSide ? entry.newDelays : entry.oldDelays, newSide ? entry.newRaw : entry.oldRaw);
    } else {
        const QImage &image = newSide ? entry.newImage : entry.oldImage;
        if (image.isNull())
            return;
        entry.standIns.swap(item, image);
        item->setSourceImage(image);
        // The file's bytes reproduce exactly these pixels, so they stay with
        // the item: a save can store them and the source cache can drop the
        // pixels.
        item->setCachedImageData(newSide ? entry.newBytes : entry.oldBytes,
                                 newSide ? entry.newFormat : entry.oldFormat);
    }
    // Either side may differ from what the board file holds: both count as
    // changed since the last save.
    item->markPixelsChanged();
    if (hooks.pixelsChanged)
        hooks.pixelsChanged(item);
}

void ReloadItemCommand::undo()
{
    for (const Entry &entry : list)
        apply(entry, false, hooks);
}

void ReloadItemCommand::redo()
{
    if (skipFirstRedo) {
        skipFirstRedo = false;
        return;
    }
    for (const Entry &entry : list)
        apply(entry, true, hooks);
}

qint64 ReloadItemCommand::computeByteCost() const
{
    qint64 total = 0;
    for (const Entry &entry : list) {
        total += heldBytes(entry.oldImage) + heldBytes(entry.newImage);
        total += heldArrayBytes(entry.oldBytes) + heldArrayBytes(entry.newBytes);
        if (entry.animated) {
            total += heldBytes(entry.oldFrames) + heldBytes(entry.newFrames);
            total += heldArrayBytes(entry.oldRaw) + heldArrayBytes(entry.newRaw);
        }
        total += htmlBytes(entry.oldHtml) + htmlBytes(entry.newHtml);
        total += entry.standIns.sizeInBytes();
    }
    return total;
}

void ReloadItemCommand::releasePayload()
{
    for (Entry &entry : list) {
        entry.oldImage = QImage();
        entry.newImage = QImage();
        entry.oldBytes.clear();
        entry.newBytes.clear();
        entry.oldFrames.clear();
        entry.newFrames.clear();
        entry.oldRaw.clear();
        entry.newRaw.clear();
        entry.oldHtml.clear();
        entry.newHtml.clear();
        entry.standIns.clear();
    }
    markReleased();
}
