/*
 * Builds the board's context menu from the action table and runs it in a loop. show creates a
 * menu, executes it and reads the reopen request that a right press left in the top menu;
 * createMenu fills and styles it; fill turns table entries into rows and recurses for submenus.
 * Submenus carry a pointer to the same top menu, so a press at any depth ends the whole chain.
 */
#include "app/canvascontextmenu.h"

#include "app/mainwindow.h"
#include "app/optionsmenuaction.h"
#include "app/theme.h"
#include "app/windowactions.h"
#include "canvas/imagecanvas.h"
#include "items/groupitem.h"
#include "items/movableimageitem.h"

#include <QCoreApplication>
#include <QGraphicsScene>
#include <QMouseEvent>
#include <QPointer>

#include <memory>

// Without a topMenu the menu is its own top, so the press handler needs no null check.
ReopenableMenu::ReopenableMenu(QWidget *parent, ReopenableMenu *topMenu)
    : QMenu(parent)
    , top(topMenu ? topMenu : this)
{}

void ReopenableMenu::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::RightButton) {
        QMenu::mousePressEvent(event);
        return;
    }
    // An open menu gets the presses outside it too: the new menu opens there.
    top->reopenPos = event->globalPosition().toPoint();
    top->reopenRequested = true;
    event->accept();
    // A submenu closes itself first and then the top menu; closing the top makes exec return in
    // show.
    if (top != this)
        close();
    top->close();
}

ContextMenu::ContextMenu(ImageCanvas *boardCanvas, MainWindow *mainWindow)
    : canvas(boardCanvas)
    , window(mainWindow)
{}

// Tests only the conditions whose bit is set, so a mask of 0 holds.
bool ContextMenu::flagsHold(const ImageCanvas &board, int flags)
{
    using namespace ActionTable;
    if ((flags & NotReadOnly) && board.isReadOnly())
        return false;
    if ((flags & Selection) && !board.hasSelection())
        return false;
    if ((flags & Items) && !board.hasItems())
        return false;
    if ((flags & Multi) && board.selectionCount() < 2)
        return false;
    if ((flags & Image) && board.selectedImageCount() < 1)
        return false;
    if (flags & Pieces) {
        // Images and groups count as pieces and other items do not: an image and a group pass,
        // while one of either beside another kind of item gives 1 and fails.
        int pieces = 0;
        const QList<QGraphicsItem *> selected = board.scene()->selectedItems();
        for (QGraphicsItem *item : selected) {
            if (dynamic_cast<MovableImageItem *>(item) || qgraphicsitem_cast<GroupItem *>(item))
                ++pieces;
        }
        if (pieces < 2)
            return false;
    }
    return true;
}

void ContextMenu::show(const QPoint &globalPos, const QPointF &scenePos)
{
    Q_UNUSED(scenePos);
    QPoint position = globalPos;
    for (;;) {
        // The menu is deleted at the end of each round, after its reopen position has been copied.
        std::unique_ptr<ReopenableMenu> menu(createMenu());
        // The rows' commands run while exec is on the stack.
        menu->exec(position);
        if (!menu->reopenRequested)
            return;
        position = menu->reopenPos;
    }
}

ReopenableMenu *ContextMenu::createMenu()
{
    auto *menu = new ReopenableMenu(canvas);
    fill(menu, menu, ActionTable::menu(ActionTable::Menu::Context));
    Theme::styleMenu(menu);
    const QList<QAction *> entries = menu->actions();
    // A plain row has no submenu, so styleMenu also receives null here.
    for (QAction *entry : entries)
        Theme::styleMenu(entry->menu());
    return menu;
}

void ContextMenu::fill(ReopenableMenu *menu, ReopenableMenu *top, const QList<ActionTable::MenuEntry> &entries)
{
    using Entry = ActionTable::MenuEntry;
    const WindowActions &actions = window->windowActions();
    const ImageCanvas &board = *canvas;
    const auto flags = [&board](int mask) { return flagsHold(board, mask); };
    for (const Entry &entry : actions.shownEntries(entries)) {
        switch (entry.kind) {
        case Entry::HeadRow:
            // A head row that does not apply is left out together with its separator, while an
            // ordinary row stays and is greyed.
            if (!actions.isEnabled(entry, flags))
                break;
            menu->addAction(actions.makeRow(entry.id, entry.text, menu));
            menu->addSeparator();
            break;
        case Entry::Row: {
            OptionsMenuAction *row = actions.makeRow(entry.id, entry.text, menu);
            row->setEnabled(actions.isEnabled(entry, flags));
            menu->addAction(row);
            break;
        }
        case Entry::Separator:
            menu->addSeparator();
            break;
        case Entry::Submenu: {
            // Owned by its parent menu, and given the outermost menu so that right presses reach
            // it.
            auto *sub = new ReopenableMenu(menu, top);
            sub->setTitle(QCoreApplication::translate("MainWindow", entry.id));
            fill(sub, top, entry.children);
            menu->addMenu(sub)->setEnabled(actions.isEnabled(entry, flags));
            break;
        }
        case Entry::RecentFiles: {
            auto *sub = new ReopenableMenu(menu, top);
            sub->setTitle(QCoreApplication::translate("MainWindow", entry.id));
            window->populateRecentMenu(sub);
            menu->addMenu(sub);
            break;
        }
        case Entry::ViewSubmenu:
            addViewSubmenu(menu, top);
            break;
        }
    }
    // Needs the finished menu, so it comes after the loop.
    OptionsMenuAction::alignLabelsInMenu(menu);
}

ReopenableMenu *ContextMenu::addViewSubmenu(ReopenableMenu *menu, ReopenableMenu *top)
{
    auto *sub = new ReopenableMenu(menu, top);
    sub->setTitle(QCoreApplication::translate("MainWindow", "View"));
    // The rows' commands and check states are the window's: the same as in
    // the menu bar's View menu.
    fill(sub, top, ActionTable::menu(ActionTable::Menu::View));
    menu->addMenu(sub);
    return sub;
}
