/*
 * Finds a window's command actions by object name, hands them to other widgets, and tells whether
 * a pressed key belongs to a command or a menu. Lending and isFileCommandKey work on the live
 * actions of the window around a widget, while actsWhileTyping asks the ShortcutManager for the
 * bindings and needs no widget. The key tests compare whole combinations, with the keypad flag
 * taken out first.
 */
#include "settings/windowcommandkeys.h"

#include "settings/actionids.h"
#include "settings/shortcutmanager.h"

#include <QAction>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenuBar>
#include <QWidget>

#include <initializer_list>

namespace WindowCommandKeys {

namespace {

// The result follows the order of the ids, with at most one action for each. An id that no action
// carries is skipped, so the list can be shorter than the ids, or empty.
QList<QAction *> windowActions(const QWidget *inWindow, std::initializer_list<const char *> ids)
{
    QList<QAction *> found;
    if (!inWindow)
        return found;
    const QList<QAction *> all = inWindow->window()->actions();
    for (const char *id : ids) {
        for (QAction *action : all) {
            if (action->objectName() == QLatin1String(id)) {
                found.append(action);
                break;
            }
        }
    }
    return found;
}

} // namespace

QList<QAction *> fileCommands(const QWidget *inWindow)
{
    using namespace ActionId;
    return windowActions(inWindow, {FileNew, FileOpen, FileSave, FileSaveAs, FileExport, FileQuit});
}

void lendFileCommands(QWidget *target, const QWidget *inWindow)
{
    if (target)
        target->addActions(fileCommands(inWindow));
}

void lendUndoRedo(QWidget *target, const QWidget *inWindow)
{
    if (target)
        target->addActions(windowActions(inWindow, {ActionId::EditUndo, ActionId::EditRedo}));
}

bool isFileCommandKey(const QWidget *inWindow, const QKeyEvent &key)
{
    // With the keypad flag left in, a keypad key would not equal the same key in a binding. Shift,
    // Ctrl and Alt stay and must match exactly.
    const QKeySequence pressed(QKeyCombination(key.modifiers() & ~Qt::KeypadModifier, Qt::Key(key.key())));
    const QList<QAction *> commands = fileCommands(inWindow);
    for (const QAction *action : commands) {
        if (action->isEnabled() && action->shortcuts().contains(pressed))
            return true;
    }
    return false;
}

bool actsWhileTyping(const QKeyEvent &key)
{
    using namespace ActionId;
    const QKeySequence pressed(QKeyCombination(key.modifiers() & ~Qt::KeypadModifier, Qt::Key(key.key())));
    for (const char *id : {FileNewWindow, FileOpen, FileSave, FileSaveAs, FileExport, FileQuit, EditPreferences,
                           HelpDocs, HelpShortcuts}) {
        const ShortcutAction *action = ShortcutManager::instance()->find(QLatin1String(id));
        if (action && action->current.contains(pressed))
            return true;
    }
    return false;
}

bool opensMenu(const QWidget *inWindow, const QKeyEvent &key)
{
    const Qt::KeyboardModifiers mods = key.modifiers() & ~Qt::KeypadModifier;
    if (!inWindow || !(mods & Qt::AltModifier) || (mods & (Qt::ControlModifier | Qt::MetaModifier)))
        return false;
    const QKeySequence pressed(QKeyCombination(mods, Qt::Key(key.key())));
    const QList<QMenuBar *> bars = inWindow->window()->findChildren<QMenuBar *>();
    for (const QMenuBar *bar : bars) {
        if (!bar->isVisible())
            continue;
        const QList<QAction *> titles = bar->actions();
        for (const QAction *title : titles) {
            // A title "&File" yields Alt+F, so Alt+Shift+F passes the test above but matches
            // nothing here.
            if (title->isVisible() && title->isEnabled() && QKeySequence::mnemonic(title->text()) == pressed)
                return true;
        }
    }
    return false;
}

} // namespace WindowCommandKeys
