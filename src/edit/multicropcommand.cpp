#include "edit/multicropcommand.h"

#include "edit/boardhost.h"
#include "items/animatedimageitem.h"
#include "items/groupitem.h"
#include "items/movableimageitem.h"
#include "text/movabletextitem.h"

#include <QObject>

#include <algorithm>

namespace {

// The titles of one item handed to another, in their order.
void moveTitles(MovableImageItem *from, MovableImageItem *to)
{
    // The list changes while titles move.
    const std::vector<MovableTextItem *> titles = from->titleItems;
    for (MovableTextItem *title : titles) {
        title->setTitleParent(to);
        title->repositionTitle();
    }
}

// Up through every group around the item, one level per call, so it ends at
// the top level with its scene place unchanged.
void leaveGroups(QGraphicsItem *item)
{
    while (auto *group = qgraphicsitem_cast<GroupItem *>(item->parentItem()))
        group->removeItem(item);
}

// The stand-in of the cropped pixels while the item shows them: first the
// one shown when the crop was applied, later the finest reduced level of
// their own once those have replaced it, with as many levels below it as
// before (the same sizes, so the step's cost stays as counted, and exact).
void keepNewStandIn(MultiCropCommand::Entry &entry, bool applied)
{
    if (!entry.item || entry.item->tiers().displayImage.cacheKey() != entry.newImage.cacheKey())
        return;
    StandInLevels level = PixelEdit::standInOf(entry.item);
    if (applied) {
        entry.newStandIn = std::move(level);
    } else if (!level.isNull() && level.size() == entry.newStandIn.size()) {
        level.levels.resize(std::min(level.levels.size(), entry.newStandIn.levels.size()));
        entry.newStandIn = std::move(level);
    }
}

} // namespace

MultiCropCommand::MultiCropCommand(BoardHost *board, QUndoCommand *parent)
    : MemoryAwareUndoCommand(QObject::tr("Crop"), parent)
    , board(board)
{}

MultiCropCommand::~MultiCropCommand()
{
    for (const VectorEntry &entry : std::as_const(vectorEntries)) {
        if (!vectorApplied)
            delete entry.pixelItem;
        else if (!entry.keepVectorItem)
            delete entry.vectorItem;
    }
}

void MultiCropCommand::addEntry(Entry entry)
{
    // The canvas applied the crop before adding it: the item shows the new
    // pixels with whatever stand-in or levels it has for them.
    keepNewStandIn(entry, true);
    entries.append(std::move(entry));
}

void MultiCropCommand::addAnimEntry(AnimEntry entry)
{
    animEntries.append(std::move(entry));
}

void MultiCropCommand::addVectorEntry(VectorEntry entry)
{
    vectorEntries.append(std::move(entry));
}

void MultiCropCommand::redo()
{
    if (!vectorApplied && !vectorEntries.isEmpty()) {
        for (const VectorEntry &entry : std::as_const(vectorEntries))
            applyNew(entry);
        vectorApplied = true;
        if (board)
            board->scheduleAtlasRebuild();
    }
    if (skipFirstRedo) {
        skipFirstRedo = false;
        return;
    }
    for (const Entry &entry : std::as_const(entries))
        applyNew(entry);
    for (const AnimEntry &entry : std::as_const(animEntries))
        applyNew(entry);
}

void MultiCropCommand::undo()
{
    for (Entry &entry : entries) {
        keepNewStandIn(entry, false);
        applyOld(entry);
    }
    for (const AnimEntry &entry : std::as_const(animEntries))
        applyOld(entry);
    if (vectorApplied) {
        for (auto it = vectorEntries.crbegin(); it != vectorEntries.crend(); ++it)
            applyOld(*it);
        vectorApplied = false;
        if (board)
            board->scheduleAtlasRebuild();
    }
}

void MultiCropCommand::applyNew(const Entry &entry) const
{
    PixelEdit::offerStandIn(entry.item, entry.newImage, entry.newStandIn);
    PixelEdit::applyStill(board, entry.item, entry.newImage, entry.newPos, entry.newRotation, entry.scale, false,
                          false, nullptr);
}

void MultiCropCommand::applyOld(const Entry &entry) const
{
    PixelEdit::applyStill(board, entry.item, entry.oldImage, entry.oldPos, entry.oldRotation, entry.scale,
                          entry.oldFlipH, entry.oldFlipV, &entry.oldSource);
}

void MultiCropCommand::applyNew(const AnimEntry &entry) const
{
    PixelEdit::applyAnimated(board, entry.item, entry.newFrames, entry.newDelays, QByteArray(), entry.newPos,
                             entry.newRotation, entry.scale, false, false, nullptr);
}

void MultiCropCommand::applyOld(const AnimEntry &entry) const
{
    PixelEdit::applyAnimated(board, entry.item, entry.oldFrames, entry.oldDelays, entry.oldRawBytes, entry.oldPos,
                             entry.oldRotation, entry.scale, entry.oldFlipH, entry.oldFlipV, &entry.oldSource);
}

void MultiCropCommand::applyNew(const VectorEntry &entry) const
{
    if (!entry.vectorItem || !entry.pixelItem || !board)
        return;
    if (entry.keepVectorItem) {
        entry.vectorItem->setVisible(false);
    } else {
        leaveGroups(entry.vectorItem);
        board->removeItemFromScene(entry.vectorItem);
    }
    board->addItemToScene(entry.pixelItem);
    // A group that left the board meanwhile cannot take it: it stays at the top.
    if (entry.group && entry.group->scene())
        entry.group->addItem(entry.pixelItem);
    entry.pixelItem->setZValue(entry.z);
    moveTitles(entry.vectorItem, entry.pixelItem);
}

void MultiCropCommand::applyOld(const VectorEntry &entry) const
{
    if (!entry.vectorItem || !entry.pixelItem || !board)
        return;
    moveTitles(entry.pixelItem, entry.vectorItem);
    leaveGroups(entry.pixelItem);
    board->removeItemFromScene(entry.pixelItem);
    if (entry.keepVectorItem) {
        entry.vectorItem->setVisible(true);
        return;
    }
    board->addItemToScene(entry.vectorItem);
    if (entry.group && entry.group->scene())
        entry.group->addItem(entry.vectorItem);
    entry.vectorItem->setZValue(entry.z);
}

void MultiCropCommand::releasePayload()
{
    for (Entry &entry : entries) {
        entry.newImage = QImage();
        entry.oldImage = QImage();
        entry.newStandIn = {};
        entry.oldSource = {};
    }
    for (AnimEntry &entry : animEntries) {
        entry.newFrames.clear();
        entry.oldFrames.clear();
        entry.oldRawBytes.clear();
    }
    // Vector entries stay whole: their pictures are board items.
    markReleased();
}

qint64 MultiCropCommand::computeByteCost() const
{
    qint64 total = 0;
    for (const Entry &entry : entries)
        total += heldBytes(entry.oldImage) + heldBytes(entry.newImage) + entry.newStandIn.sizeInBytes()
                 + PixelEdit::byteCost(entry.oldSource);
    for (const AnimEntry &entry : animEntries)
        total += heldBytes(entry.oldFrames) + heldBytes(entry.newFrames) + entry.oldRawBytes.size();
    for (const VectorEntry &entry : vectorEntries) {
        if (!entry.pixelItem)
            continue;
        const QSize size = entry.pixelItem->tiers().sourceSize;
        total += qint64(4) * size.width() * size.height();
    }
    return total;
}
