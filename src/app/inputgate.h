// Where the user's input goes while the window waits for something: a save
// running, an edit waiting for a picture's pixels or a worker, a dialog about
// to open or just closed. One per main window; every such wait goes through
// here, so that no wait forgets a kind of input.
//
// While any wait runs, the keys, clicks, drags, wheel turns, context menus
// and the window's close that come are kept in the order they came, and given
// back once no wait is left, one per turn of the event loop: a key to the
// widget that had the keyboard when it was typed (its window's shortcuts
// tried first, as Qt tries them), the pointer to the window it came to, which
// passes it on as it would have (to the widget under the pointer, or to a
// menu a click before it opened), a close to the window. Input that comes
// while kept input still goes back waits behind it.
//
// A save keeps what the user goes on with, commands on the board included
// (Delete after a click, an undo), not what they asked of the window itself:
// a key bound to one of the window's own commands (a second Save, Open,
// Export, Quit) is refused with a word, as the command's menu row is; the
// release or repeat of a key pressed before the save, and the pointer's
// moves without a button pressed meanwhile, mean nothing later and are not
// kept. Other waits keep everything, the window's commands included: they
// act after the wait, as if it had not been there.
//
// A dialog of the window that opens (a question, a file dialog,
// Preferences) is waited for by itself, from the moment it shows until it
// holds the keyboard: what the user typed on right after the command goes
// to it then, in order, instead of to the board behind it. Keys never go to
// a window a modal dialog blocks: they go to the dialog. When the dialog
// closes, what comes until the window has the keyboard back waits for it,
// so that a key after a click reaches the window's shortcuts.
//
// GUI thread only.
#pragma once

#include <QEvent>
#include <QList>
#include <QObject>
#include <QPointer>

#include <array>
#include <deque>
#include <functional>
#include <memory>

class QDialog;
class QKeyEvent;
class QMainWindow;
class QMouseEvent;
class QTimer;

class InputGate final : public QObject
{
public:
    enum class Wait { Save, HeldEdit, DialogOpening, DialogClosed };
    // Makes a kept input event again, to go back.
    using Remade = std::function<std::unique_ptr<QEvent>()>;

    // `refused` says that a command typed during a save waits (a toast).
    InputGate(QMainWindow *window, std::function<void()> refused);
    ~InputGate() override;
    InputGate(const InputGate &) = delete;
    InputGate &operator=(const InputGate &) = delete;

    // Waits nest and may overlap; input goes back once every one begun has
    // ended.
    void begin(Wait wait);
    void end(Wait wait);
    // A wait for the lifetime of a scope.
    class Scope final
    {
    public:
        Scope(InputGate &gate, Wait wait)
            : g(&gate)
            , w(wait)
        {
            g->begin(w);
        }
        ~Scope()
        {
            if (g)
                g->end(w);
        }
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

    private:
        QPointer<InputGate> g;
        Wait w;
    };

    bool isWaiting() const;
    bool isWaiting(Wait wait) const { return waits[index(wait)] > 0; }
    // Input is kept: a wait runs, or what was kept meanwhile still goes back.
    bool keepsInput() const { return isWaiting() || !kept.empty() || replayQueued; }
    // Key presses and clicks kept so far: a command that saved for another
    // (Quit, Open) learns whether the user went on meanwhile.
    int keptCount() const { return pressesKept; }
    // Whether input is kept now, waiting to go back.
    bool hasKept() const { return !kept.empty(); }

    // Drops what is kept: an open or an import replaces or fills the board,
    // and input kept before has nothing left to act on.
    void dropKept();
    // Gives back what is kept now, at once, in order (nothing while a wait
    // runs).
    void giveBackAll();

    // While the held edit waits: Escape, pressed before anything else was
    // given, runs `escape` instead of being kept.
    void setEscape(std::function<void()> escape) { onEscape = std::move(escape); }
    // Puts a copy of `event` first in line, to go back to `receiver` before
    // anything kept (the event that asked for the wait). Marked so that
    // dropFirstTrigger() can take it back. Not a trigger: an event read
    // right behind the one that began the wait, which goes back behind the
    // trigger whatever becomes of the edit.
    void keepFirst(QObject *receiver, const QEvent *event, bool trigger = true);
    // Takes back what keepFirst() put first, when still there.
    void dropFirstTrigger();
    // Keeps a command in its turn; false when nothing is kept: run it now.
    bool keepCommand(std::function<void()> command);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Kept
    {
        QPointer<QObject> receiver;
        Remade remake;
        std::function<void()> command;
        bool close = false; // the window's close
        bool trigger = false;
        bool shortcuts = false; // a key press tries the window's shortcuts first
    };

    static constexpr size_t index(Wait wait) { return static_cast<size_t>(wait); }
    // Whether only what the user goes on with is kept (a save alone runs).
    bool keepsOnlyFollowUps() const;
    void startFiltering();
    void stopFilteringWhenDone();
    void scheduleGiveBack();
    void giveBackNext();
    void deliver(Kept &entry);
    void deliverNow(Kept &entry);
    bool keepKey(QKeyEvent *key);
    bool keepPointer(QObject *window, QMouseEvent *pointer);
    void keep(QObject *receiver, const QEvent *event);
    QObject *keyReceiver() const;
    static QObject *pastModalDialog(QObject *receiver);
    bool isRefusedDuringSave(QObject *receiver, const QKeyEvent &key);
    // Watches the window's dialogs as they show and take the keyboard.
    class DialogWatch;
    void dialogShown(QDialog *dialog);
    void dialogSettled();
    void dialogHidden(QDialog *dialog);
    void keyboardBack();

    QMainWindow *window;
    std::function<void()> refused;
    std::function<void()> onEscape;
    std::array<int, 4> waits{};
    std::deque<Kept> kept;
    // Events being given back now (or asked about): they pass.
    QList<const QEvent *> passing;
    QList<int> keysDown; // keys whose press was kept, so their release is too
    Qt::MouseButtons buttonsDown; // the same for the pointer's buttons
    // Input given since the last wait began (the Escape that cancels comes first).
    int givenSinceBegin = 0;
    int pressesKept = 0;
    // Kept input going back now (and what it sets off, nested loops included).
    int delivering = 0;
    bool filtering = false;
    bool replayQueued = false;
    bool closingNow = false;
    bool escapeDown = false;
    std::unique_ptr<DialogWatch> dialogWatch;
    // The dialog that opens and does not hold the keyboard yet.
    QPointer<QDialog> opening;
    QTimer *openingLimit = nullptr;
    QTimer *closedLimit = nullptr;
};
