// What keys and the keyboard's comings and goings mean for a text or a table
// cell being typed in. Shared by the two kinds of board text.
#pragma once

#include <QFocusEvent>
#include <Qt>

namespace EditInput {

// Whether the keyboard will come back to the edit by itself, so the edit
// goes on: the window lost the keyboard (a question, a file dialog, another
// program), or a menu took it for a while (one of the menu bar's, opened by
// a click or by Alt and its letter, or a pop-up). When it closes, the view
// gives the keyboard back to the item, and the user types on. Only the
// keyboard going elsewhere in the window ends the edit.
inline bool keyboardComesBack(const QFocusEvent &event)
{
    switch (event.reason()) {
    case Qt::ActiveWindowFocusReason:
    case Qt::PopupFocusReason:
    case Qt::MenuBarFocusReason:
        return true;
    default:
        return false;
    }
}

// Alt with a letter is the key of a menu (or of nothing), never typing.
// AltGr, which some systems report as Ctrl+Alt, still types.
inline bool isAltChord(Qt::KeyboardModifiers mods)
{
    return (mods & Qt::AltModifier) && !(mods & Qt::ControlModifier);
}

// A modifier pressed alone (Alt on its way to a menu's letter, Shift or Ctrl
// before the key they change) is no key typed yet.
inline bool isModifierAlone(int key)
{
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
        return true;
    default:
        return false;
    }
}

} // namespace EditInput
