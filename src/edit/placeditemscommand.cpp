/*
 * Takes a placed set of items, groups and companion titles off the board and puts it back, handing
 * over ownership each time. The constructor records which titles hang on other items of the set;
 * undo cuts these attachments before the items leave the scene, and redo makes them again once the
 * items are back. Undo removes companions, then items, then groups, and redo adds them in reverse.
 * Both change the selection with a single signal.
 */
#include "edit/placeditemscommand.h"

#include "edit/boardhost.h"
#include "items/groupitem.h"
#include "items/movableimageitem.h"
#include "text/movabletextitem.h"

#include <QCoreApplication>
#include <QGraphicsScene>

#include <algorithm>
#include <utility>

namespace {

// Sets the selection state of all these items as one change of the scene's
// selection. Changed one by one (also by taking a selected item off the
// scene), each item would make every follower of the selection look at all
// of it again: thousands of items would take minutes.
void selectAllAtOnce(QGraphicsScene *scene, const std::vector<MovableImageItem *> &items,
                     const std::vector<GroupItem *> &groups, bool selected)
{
    // The earlier block state is put back afterwards, so a caller that already blocks the scene
    // keeps its block, and the signal emitted below then stays silent too.
    const bool wasBlocked = scene && scene->blockSignals(true);
    if (scene && selected)
        scene->clearSelection();
    for (MovableImageItem *item : items)
        item->setSelected(selected);
    for (GroupItem *group : groups)
        group->setSelected(selected);
    if (scene) {
        scene->blockSignals(wasBlocked);
        emit scene->selectionChanged();
    }
}

void attachAt(MovableTextItem *title, QGraphicsItem *parent, QPointF offset)
{
    title->setTitleParent(parent);
    title->setTitleOffset(offset);
    title->updateFromParent();
}

} // namespace

PlacedItemsCommand::PlacedItemsCommand(const char *text, BoardHost *board, std::vector<MovableImageItem *> placed,
                                       std::vector<GroupItem *> placedGroups, std::vector<CompanionTitleLink> titles,
                                       QUndoCommand *parent)
    : QUndoCommand(parent)
    , board(board)
    , items(std::move(placed))
    , groups(std::move(placedGroups))
    , companions(std::move(titles))
{
    // Companions are not counted: three items, one group and two companions read as 4.
    setText(QCoreApplication::translate("QObject", text).arg(items.size() + groups.size()));
    // Links hold indexes into items, so an image followed by its title gives titleIndex 1 and
    // parentIndex 0. A title whose parent lies outside the set gets no link.
    for (int j = 0; j < int(items.size()); ++j) {
        auto *title = qgraphicsitem_cast<MovableTextItem *>(items[size_t(j)]);
        if (!title || !title->parentImage())
            continue;
        const auto it = std::find(items.begin(), items.end(), title->parentImage());
        if (it != items.end())
            links.push_back({j, int(it - items.begin()), title->titleOffset()});
    }
}

// Deletes only while the set is off the board: after construction or a redo the flag is false and
// the objects are left alone.
PlacedItemsCommand::~PlacedItemsCommand()
{
    if (!owned)
        return;
    for (const CompanionTitleLink &link : companions)
        delete link.title;
    for (MovableImageItem *item : items)
        delete item;
    for (GroupItem *group : groups)
        delete group;
}

void PlacedItemsCommand::undo()
{
    // Deselecting comes first, while the items are still in the scene, so that taking them off
    // changes no selection.
    selectAllAtOnce(board->boardScene(), items, groups, false);
    for (const TitleLink &link : links)
        static_cast<MovableTextItem *>(items[size_t(link.titleIndex)])->setTitleParent(nullptr);
    for (const CompanionTitleLink &link : companions) {
        link.title->setTitleParent(nullptr);
        board->removeItemFromScene(link.title);
    }
    for (MovableImageItem *item : items)
        board->removeItemFromScene(item);
    for (GroupItem *group : groups)
        board->removeGroupFromScene(group);
    owned = true;
    board->scheduleAtlasRebuild();
}

void PlacedItemsCommand::redo()
{
    // QUndoStack::push calls redo at once, when the items already lie on the board; that call is
    // used up without touching them or their ownership.
    if (skipFirstRedo) {
        skipFirstRedo = false;
        return;
    }
    // Taken off the board while selected, they would come back selected one
    // change at a time; they are selected together below.
    selectAllAtOnce(nullptr, items, groups, false);
    for (GroupItem *group : groups)
        board->addGroupToScene(group);
    for (MovableImageItem *item : items)
        board->addItemToScene(item);
    // Runs after the loop that adds the items, so a title listed before its parent still finds it
    // on the board.
    for (const TitleLink &link : links)
        attachAt(static_cast<MovableTextItem *>(items[size_t(link.titleIndex)]), items[size_t(link.parentIndex)],
                 link.offset);
    for (const CompanionTitleLink &link : companions) {
        board->addItemToScene(link.title);
        if (link.parent)
            attachAt(link.title, link.parent, link.offset);
    }
    owned = false;
    selectAllAtOnce(board->boardScene(), items, groups, true);
    board->scheduleAtlasRebuild();
}

// The macro only marks the text for translation; the base constructor looks it up, and its context
// has to match the one given here.
DuplicateCommand::DuplicateCommand(BoardHost *board, std::vector<MovableImageItem *> items,
                                   std::vector<GroupItem *> groups, std::vector<CompanionTitleLink> titles,
                                   QUndoCommand *parent)
    : PlacedItemsCommand(QT_TRANSLATE_NOOP("QObject", "Duplicate %1 item(s)"), board, std::move(items),
                         std::move(groups), std::move(titles), parent)
{}

PasteCommand::PasteCommand(BoardHost *board, std::vector<MovableImageItem *> items, std::vector<GroupItem *> groups,
                           std::vector<CompanionTitleLink> titles, QUndoCommand *parent)
    : PlacedItemsCommand(QT_TRANSLATE_NOOP("QObject", "Paste %1 item(s)"), board, std::move(items), std::move(groups),
                         std::move(titles), parent)
{}
