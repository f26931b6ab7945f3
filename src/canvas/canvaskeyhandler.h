// The board's keyboard: which canvas command a key means (through the shortcut
// registry's current bindings), the keys held down for hold commands and chords,
// auto-repeat, Escape leaving the running interaction, and the arrow keys
// that no command claims moving the selection.
//
// Holds follow the real state of the keys. Under X11 with the server's
// auto-repeat on, a held key often arrives as plain release + press pairs
// with one timestamp, not flagged as repeats; so the release of a held key
// waits a moment and a press of the same key inside the pair window cancels
// it. A release that goes to another window never arrives, so holds end when
// the canvas loses the keyboard (focus out, a dialog, a rename, an operation
// that swallows input while it runs).
//
// The wait is measured on the handler's clock; its timer only wakes the
// handler to look, so a late timer on a busy machine changes nothing.
#pragma once

#include "settings/canvaskeys.h"

#include <QPoint>
#include <QSet>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class ImageCanvas;
class QInputEvent;
class QKeyEvent;

class CanvasKeyHandler final
{
public:
    explicit CanvasKeyHandler(ImageCanvas *canvas);

    // Each returns true when the key was used; otherwise the view handles it.
    bool keyPress(QKeyEvent *event);
    bool keyRelease(QKeyEvent *event);
    void focusOut();
    // Something else takes the keyboard (a rename, a dialog): every hold ends
    // without its release command, as its release will not come here.
    void clearHolds();

    // How long the release of a held key waits for the press of its pair.
    static constexpr int kReleaseGraceMs = 50;
    // Timestamps (ms) of a release and a press that make one auto-repeat: X11
    // gives both the same time.
    static constexpr int kRepeatPairWindowMs = 2;
    // A held key's release that still waits for a possible pair press.
    bool hasPendingRelease() const { return pendingRelease != nullptr; }
    // Acts on that release now: input that came after it (the pointer, a
    // key that is not its pair) must find the board as the release left it,
    // however late the window reads them.
    void settlePendingRelease() { flushPendingRelease(); }
    // Whether `event` was made before the waiting release, by the window
    // system's clock, though read after it. A window manager that holds a
    // click while it decides whether the click is its own holds the
    // pointer's moves and release behind it, while the keyboard goes on:
    // the held key's release then comes ahead of a drag begun before it.
    // Such input acts before the release. Events without a time (made up,
    // not typed) count as coming after it.
    bool cameBeforePendingRelease(const QInputEvent &event) const;
    // Whether `event` (a press) is an auto-repeat of a hold key that never
    // went up, marked so by the platform or a pair with the waiting release.
    bool isRepeatOfHeldKey(const QKeyEvent &event) const;
    // The window's Undo (-1) or Redo (+1) key by its current bindings, 0 for
    // any other key and for every key while a text or a cell is typed in
    // (the edit has its own).
    int historyStep(const QKeyEvent &event) const;
    // Whether the board takes the window's Undo or Redo key itself rather
    // than leave it to the window's command: while a gesture or a mode's
    // edit is under way. The command ends that edit as one step first, so
    // there is something to undo even when the history was empty and the
    // window's command is off.
    bool takesHistoryKey(const QKeyEvent &event) const;
    // Milliseconds of a monotonic clock; tests give their own.
    void setClock(std::function<qint64()> clock);

    // A drag with Space held became a hand pan: its Space release is no
    // play/pause any more.
    void noteHandPan();

    // Where the pointer was when the key being handled now went down or up,
    // as the window system told with it (a window that reads its input late
    // has the pointer further on by then); where it is now when no key is
    // being handled (a menu's command) or the key came with no such word.
    QPoint pointerGlobal() const;
    // The key being handled, from its press or release reaching the board
    // until the returned value goes.
    class KeyInHand
    {
    public:
        KeyInHand(CanvasKeyHandler &handler, const QKeyEvent &event);
        ~KeyInHand();
        KeyInHand(const KeyInHand &) = delete;
        KeyInHand &operator=(const KeyInHand &) = delete;

    private:
        CanvasKeyHandler &handler;
    };

    // Snap-to-grid lasts while its key is held.
    bool isSnapToGridHeld() const { return snapToGridHeld; }
    const QSet<int> &heldKeys() const { return held; }

private:
    bool spaceHeld() const;
    bool panning() const;
    bool escape();
    void dispatchPress(CanvasKey key, QKeyEvent *event, bool repeat);
    void dispatchRelease(CanvasKey key, bool consumed);
    bool keyPressUnbound(QKeyEvent *event, bool repeat);
    bool nudge(QKeyEvent *event, int dx, int dy, bool repeat);
    // Acts on a release now: ends the holds of its key and runs their command.
    bool applyRelease(const QKeyEvent *event);
    bool isHeld(int key) const;
    // A press of the waiting release's key close enough to it to be the
    // other half of one X auto-repeat.
    bool pairsWithPendingRelease(const QKeyEvent &press) const;
    // Acts on the waiting release, if any.
    void flushPendingRelease();
    // The release timer woke: acts on the waiting release once it has waited
    // its time on the clock, otherwise waits for the rest.
    void releaseTimerFired();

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
    // The waiting release of a held key, when it came (on `now`), and the
    // timer that looks at it again.
    std::unique_ptr<QKeyEvent> pendingRelease;
    // The pointer as each key being handled found it, innermost last (a
    // key may open a loop that handles another).
    std::vector<std::optional<QPoint>> keysInHand;
    qint64 pendingSince = 0;
    QTimer releaseTimer;
    std::function<qint64()> now;
    // The last release acted on at once (keys that are not held, such as
    // the arrows): a press paired with it is a repeat.
    int lastReleaseKey = 0;
    quint64 lastReleaseTime = 0;
    bool lastReleaseEndedBurst = false;
};
