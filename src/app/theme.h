// The application's dark look: the global style sheet, the dialog button styles
// and the preparation menus need to show their rounded corners.
#pragma once

#include <QString>

class QMenu;
class QMenuBar;

class Theme final
{
public:
    Theme() = delete;

    static QString globalStylesheet();
    static QString primaryButtonStyle();
    static QString secondaryButtonStyle();

    // Frameless and translucent, so the style sheet's rounded corners show
    // without a square window behind them. A null menu is ignored.
    static void styleMenu(QMenu *menu);
    // styleMenu for every menu of the bar and their submenus, at any depth.
    static void styleMenuBarMenus(QMenuBar *menuBar);
};
