// The board's keyboard: which canvas command a key means (through the shortcut
// registry's current bindings), the keys held down for hold commands and chords,
// auto-repeat, Escape leaving the running interaction, and the arrow keys
// that no command claims moving the selection.
#pragma once

#include "settings/canvaskeys.h"

#include <QSet>

class ImageCanvas;
class QKeyEvent;

class CanvasKeyHandler final
{
public:
    explicit CanvasKeyHandler(ImageCanvas *canvas);

    // Each returns true when the key was used; otherwise the view handles it.
    bool keyPress(QKeyEvent *event);
    bool keyRelease(QKeyEvent *event);
    void focusOut();

    // A drag with Space held became a hand pan: its Space release is no
    // play/pause any more.
    void noteHandPan();

    // Snap-to-grid lasts while its key is held.
    bool isSnapToGridHeld() const { return snapToGridHeld; }
    const QSet<int> &heldKeys() const { return held; }

private:
    bool spaceHeld() const;
    bool panning() const;
    bool escape();
    void dispatchPress(CanvasKey key, QKeyEvent *event);
    void dispatchRelease(CanvasKey key, bool consumed);
    bool keyPressUnbound(QKeyEvent *event);
    bool nudge(QKeyEvent *event, int dx, int dy);

    ImageCanvas *canvas;
    // Combos (key with modifiers) of the hold-command keys now down; chords
    // are matched against them.
    QSet<int> held;
    // Held combos that already served as a chord's first key or as the Space
    // of a hand pan: their release does not run their own command.
    QSet<int> consumed;
    bool snapToGridHeld = false;
    // Nudges of one held arrow key form one undo step.
    quint64 nudgeBurst = 0;
    int nudgeBurstKey = 0;
};
