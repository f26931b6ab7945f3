// The window's actions as data: each row's id, registry category and label,
// the action's own text and its default keys. The window creates one QAction
// per row, registers it with the shortcut registry and fills its menus by id,
// so a new action is a new row here and one connection in the window.
#pragma once

#include <QKeySequence>
#include <QList>

namespace ActionTable {

struct Row
{
    const char *id = nullptr;
    const char *category = nullptr; // untranslated, context "MainWindow"
    const char *label = nullptr;    // registry label; untranslated, context "MainWindow"
    const char *text = nullptr;     // the action's text in menus; same context
    QList<QKeySequence> defaults;
    bool registered = true; // false: a plain row without keys, unknown to the registry
    bool locked = false;
    bool hidden = false; // keeps its default keys and is not listed for editing
    bool checkable = false;
    // An unregistered row of a canvas key (the row's id is the key's): the
    // menu shows the key's current bindings, which the canvas handles.
    bool canvasKey = false;
    // A fixed key column (untranslated), for rows whose keys the table above
    // does not describe (a held key, two keys of one canvas command).
    const char *keyText = nullptr;
    // The plain row whose command the row's settings button runs, and the
    // button's tooltip (untranslated, context "MainWindow"); null: no button.
    const char *settingsId = nullptr;
    const char *settingsTip = nullptr;
};

// Every row, in registration order.
const QList<Row> &rows();

// The row of an id, or null.
const Row *find(const char *id);

// When a row of the board's context menu can be chosen: every flag must hold.
// A command can add a condition of its own (the window registers it with the
// command). The menu bar's rows stay enabled; only Undo and Redo follow the
// undo stack there.
enum Enable : int {
    Always = 0,
    NotReadOnly = 1 << 0, // the board is not locked
    Selection = 1 << 1,   // something is selected
    Items = 1 << 2,       // the board holds items
    Multi = 1 << 3,       // at least two selected
    Image = 1 << 4,       // a selected item that is not a text
    Pieces = 1 << 5,      // at least two selected items or groups
};

// One entry of a menu: a row (by id), a separator, a submenu with its title
// (untranslated, context "MainWindow") or the recent-boards list. Rows whose
// command is not built are left out; separators that would then lead, trail
// or double are left out with them, and so are submenus left empty.
struct MenuEntry
{
    enum Kind { Row, Separator, Submenu, RecentFiles, HeadRow, ViewSubmenu };
    Kind kind = Row;
    const char *id = nullptr;   // Row, HeadRow: the row's id; Submenu: its title
    int enable = Always;        // context menu only; a submenu's applies to it whole
    const char *text = nullptr; // the context menu's own text, when it differs
    QList<MenuEntry> children;  // Submenu
};
// HeadRow: a context-menu row shown only while it can be chosen, followed by
// a separator.
// ViewSubmenu: a submenu of the View rows (Menu::View), which the menu that
// shows it builds itself.

enum class Menu { File, Edit, Transform, Image, Tools, View, Help, Context };

// The rows of a menu, top to bottom. The menu bar holds File to Help in this
// order; Context is the board's right-click menu.
const QList<MenuEntry> &menu(Menu which);

} // namespace ActionTable
