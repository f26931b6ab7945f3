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
};

// Every row, in registration order.
const QList<Row> &rows();

// The row of an id, or null.
const Row *find(const char *id);

} // namespace ActionTable
