// The keys of the window's file commands (New, Open, Save, Save As, Export and
// Quit) from the places that otherwise keep the keyboard to themselves: the
// small windows and pop-ups in front of the window, which are active windows
// of their own, and the fields the board draws itself. The actions are the
// window's own, found by their ids among the actions of the window a widget
// belongs to, so they follow the user's bindings.
#pragma once

#include <QList>

class QAction;
class QKeyEvent;
class QWidget;

namespace WindowCommandKeys {

// The file command actions of the window that `inWindow` belongs to.
QList<QAction *> fileCommands(const QWidget *inWindow);

// Adds them to `target` (a dialog or pop-up of that window), so their keys
// work while it is the active window.
void lendFileCommands(QWidget *target, const QWidget *inWindow);

// Also undo and redo of the board.
void lendUndoRedo(QWidget *target, const QWidget *inWindow);

// Whether the key pressed is bound to one of those commands.
bool isFileCommandKey(const QWidget *inWindow, const QKeyEvent &key);

// Whether the key pressed is bound, as the user has the keys now, to a
// command of the window itself that typing has no use for: the file
// commands, a new window, Preferences and the help. Such a key runs its
// command while a text, a cell or a name is typed, as its menu row says;
// every other key stays the typing's.
bool actsWhileTyping(const QKeyEvent &key);

// Whether the key pressed (Alt and a letter) opens a menu of the window's
// menu bar, as its title's underlined letter says.
bool opensMenu(const QWidget *inWindow, const QKeyEvent &key);

} // namespace WindowCommandKeys
