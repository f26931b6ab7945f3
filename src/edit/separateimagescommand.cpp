#include "edit/separateimagescommand.h"

#include "edit/boardhost.h"
#include "items/movableimageitem.h"

#include <QCoreApplication>
#include <QGraphicsScene>

#include <utility>

SeparateImagesCommand::SeparateImagesCommand(BoardHost *board, MovableImageItem *source,
                                             std::vector<MovableImageItem *> parts,
                                             std::shared_ptr<RhiRenderer::PreparedThumb> sourceThumbnail,
                                             QUndoCommand *parent)
    : QUndoCommand(parent)
    , board(board)
    , source(source)
    , parts(std::move(parts))
    , sourceThumbnail(std::move(sourceThumbnail))
{
    setText(QCoreApplication::translate("QObject", "Separate Images (%1 parts)").arg(this->parts.size()));
}

SeparateImagesCommand::~SeparateImagesCommand()
{
    if (sourceOut) {
        delete source;
        return;
    }
    for (MovableImageItem *part : parts)
        delete part;
}

void SeparateImagesCommand::undo()
{
    // The parts leave unselected: a selected item leaving the scene tells
    // all who follow the selection, each of whom looks at the whole of it
    // again, hundreds of times for a sheet of cut-outs.
    board->boardScene()->clearSelection();
    for (MovableImageItem *part : parts)
        board->removeItemFromScene(part);
    // Kept, not handed over: the step may be undone again after a redo.
    if (sourceThumbnail)
        board->offerAtlasThumbnail(source, sourceThumbnail);
    board->addItemToScene(source);
    source->setSelected(true);
    sourceOut = false;
    board->scheduleAtlasRebuild();
}

void SeparateImagesCommand::redo()
{
    if (skipFirstRedo) {
        skipFirstRedo = false;
        return;
    }
    board->removeItemFromScene(source);
    board->boardScene()->clearSelection();
    for (MovableImageItem *part : parts) {
        board->addItemToScene(part);
        part->setSelected(true);
    }
    sourceOut = true;
    board->scheduleAtlasRebuild();
}

MergeItemsCommand::MergeItemsCommand(BoardHost *board, MovableImageItem *merged, QUndoCommand *parent)
    : QUndoCommand(parent)
    , board(board)
    , merged(merged)
{
    setText(QCoreApplication::translate("QObject", "Merge Items"));
}

MergeItemsCommand::~MergeItemsCommand()
{
    if (owned)
        delete merged;
}

void MergeItemsCommand::undo()
{
    board->removeItemFromScene(merged);
    owned = true;
    board->scheduleAtlasRebuild();
}

void MergeItemsCommand::redo()
{
    if (skipFirstRedo) {
        skipFirstRedo = false;
        return;
    }
    board->addItemToScene(merged);
    owned = false;
    board->scheduleAtlasRebuild();
}
