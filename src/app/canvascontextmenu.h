// The board's right-click menu. It is built anew for every opening, so its
// enabled states, check marks and key texts show the present state; a right
// click while it is open closes it and opens a fresh one at the click. Its
// rows run the same commands as the menu bar's.
#pragma once

#include "settings/actiontable.h"

#include <QMenu>
#include <QPoint>
#include <QPointF>

class ImageCanvas;
class MainWindow;

// A menu that remembers a right press (anywhere while it is open) and closes,
// so its owner can open a new menu there. Submenus report to the top menu.
class ReopenableMenu final : public QMenu
{
    Q_OBJECT

public:
    explicit ReopenableMenu(QWidget *parent, ReopenableMenu *top = nullptr);

    bool reopenRequested = false;
    QPoint reopenPos;

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    ReopenableMenu *top;
};

class ContextMenu final
{
public:
    ContextMenu(ImageCanvas *canvas, MainWindow *window);

    // Runs the menu at a global point until it closes without a reopen.
    void show(const QPoint &globalPos, const QPointF &scenePos);
    // A new menu, parented to the canvas; the caller deletes it.
    ReopenableMenu *createMenu();

    // Whether every condition of an enable mask holds on the board now.
    static bool flagsHold(const ImageCanvas &canvas, int flags);

private:
    void fill(ReopenableMenu *menu, ReopenableMenu *top, const QList<ActionTable::MenuEntry> &entries);
    // Appends the View submenu to menu: the view rows, the window modes of the
    // window's ViewManager and the board's switches (grid, smart guides, lock,
    // info HUD), each checked as the window and the board are now.
    ReopenableMenu *addViewSubmenu(ReopenableMenu *menu, ReopenableMenu *top);

    ImageCanvas *canvas;
    MainWindow *window;
};
