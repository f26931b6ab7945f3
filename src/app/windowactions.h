// The window's actions, one menu row per row of the action table, created once
// and registered with the shortcut registry in table order. Each row runs the
// command the window registers for its id; a row without a command belongs to
// a feature this build does not have and stays out of every menu and off the
// window, so a feature makes its rows live by registering its command. Menus
// are filled from the table's menu layouts by id.
#pragma once

#include "settings/actiontable.h"

#include <QHash>
#include <QList>
#include <QString>

#include <functional>

class OptionsMenuAction;
class QMenu;
class QObject;
class QWidget;

class WindowActions final
{
public:
    struct Command
    {
        std::function<void()> run;
        // Context menu: a condition beyond the row's flags; empty: none.
        std::function<bool()> enabled;
        // Checkable rows: the state the row shows when a menu opens.
        std::function<bool()> checked;
    };

    // The actions get `window` as their parent; the canvas keys must be
    // registered before, so they win every contested binding.
    explicit WindowActions(QWidget *window);

    // The action of an id of the table; null for any other id.
    OptionsMenuAction *action(const char *id) const;
    // Every action, in table order.
    const QList<OptionsMenuAction *> &all() const { return ordered; }

    // Makes the row of `id` live: its action runs `command.run`.
    void setCommand(const char *id, Command command);
    bool isBuilt(const char *id) const;
    // Runs the command of an id; false when none is registered.
    bool run(const char *id) const;
    // Whether a row of the board's context menu can be chosen now.
    bool isEnabled(const ActionTable::MenuEntry &entry, const std::function<bool(int)> &flagsHold) const;
    bool isChecked(const char *id) const;

    // The entries of a layout that a menu shows: built rows, submenus that
    // keep a row, and separators between shown rows only.
    QList<ActionTable::MenuEntry> shownEntries(const QList<ActionTable::MenuEntry> &entries) const;

    // Adds the built rows of a layout to a menu (this window's actions, which
    // carry the keys), with their submenus; recentFiles fills an Open Recent
    // submenu. Each menu is aligned after its last row, and its checkable rows
    // are refreshed whenever it opens.
    void fillMenu(QMenu *menu, const QList<ActionTable::MenuEntry> &entries,
                  const std::function<void(QMenu *)> &recentFiles) const;

    // A new row for one opening of a menu: the table's text (or `text`), the
    // live key text, the settings button when its command is built, and the
    // row's command on activation. The parent owns it.
    OptionsMenuAction *makeRow(const char *id, const char *text, QObject *parent) const;

    // Every built action goes on the window, so its keys act also while the
    // menu bar is hidden, and every key column follows the registry from now.
    void finish(QWidget *window);

    // The table's row text, translated, with the program's name filled in.
    static QString rowText(const char *text);

private:
    void prepareSettingsButton(OptionsMenuAction *row, const ActionTable::Row &data) const;

    QHash<QString, OptionsMenuAction *> byId;
    QList<OptionsMenuAction *> ordered;
    QHash<QString, Command> commands;
};
