#include "edit/importitemscommand.h"

#include "edit/boardhost.h"
#include "items/movableimageitem.h"
#include "text/movabletextitem.h"

#include <QCoreApplication>
#include <QGraphicsItem>

#include <utility>

namespace {

// Attaches a title to its parent again at the offset it had when recorded.
void reattachTitle(MovableTextItem *title, QGraphicsItem *parent, QPointF offset)
{
    // Attaching takes the offset from the current positions, so put the
    // title where the recorded offset says first.
    QPointF target = parent->mapToScene(offset);
    if (QGraphicsItem *own = title->parentItem())
        target = own->mapFromScene(target);
    title->setPos(target);
    title->setTitleParent(parent);
    title->updateFromParent();
}

} // namespace

ImportItemsCommand::ImportItemsCommand(BoardHost *board, std::vector<MovableImageItem *> items, QUndoCommand *parent)
    : QUndoCommand(parent)
    , board(board)
    , items(std::move(items))
{
    setText(QCoreApplication::translate("QObject", "Import %1 image(s)").arg(this->items.size()));
    for (int i = 0; i < int(this->items.size()); ++i) {
        auto *text = qgraphicsitem_cast<MovableTextItem *>(this->items[size_t(i)]);
        if (text && text->titleParent())
            titles.push_back({i, text->titleParent(), text->titleOffset()});
    }
}

ImportItemsCommand::~ImportItemsCommand()
{
    if (!owned)
        return;
    for (MovableImageItem *item : items)
        delete item;
}

void ImportItemsCommand::undo()
{
    for (const TitleInfo &info : titles) {
        if (auto *text = qgraphicsitem_cast<MovableTextItem *>(items[size_t(info.index)]))
            text->setTitleParent(nullptr);
    }
    for (MovableImageItem *item : items)
        board->removeItemFromScene(item);
    owned = true;
    board->scheduleAtlasRebuild();
}

void ImportItemsCommand::redo()
{
    if (skipFirstRedo) {
        skipFirstRedo = false;
        return;
    }
    for (MovableImageItem *item : items)
        board->addItemToScene(item);
    for (const TitleInfo &info : titles) {
        // A parent that a later step took off the board stays gone: the
        // title remains a free text item.
        if (!info.parent || !info.parent->scene())
            continue;
        if (auto *text = qgraphicsitem_cast<MovableTextItem *>(items[size_t(info.index)]))
            reattachTitle(text, info.parent, info.offset);
    }
    owned = false;
    board->scheduleAtlasRebuild();
}
