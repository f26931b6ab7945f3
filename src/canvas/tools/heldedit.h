// An edit of pictures whose full pixels were dropped to save memory waits
// for them without holding the window: the source cache restores them on its
// workers (see RestoreWait) while the board goes on drawing and says what is
// coming (a line over the board and a busy pointer). Meanwhile what the user
// does on the board (keys, buttons, the pointer's moves, the wheel) is held
// and given back in order once the edit has been made, so nothing typed or
// clicked is lost and nothing reaches the pictures before the edit does.
//
// A tool hands over the event that asked for the edit (the eraser's press,
// background removal's click): it is given back first, to the tool, which
// then finds the pixels in place. The held input goes back one event per turn
// of the event loop, so that a stroke drawn meanwhile does not hold the
// window for all its frames at once; input that comes while it goes back
// waits behind it. Escape cancels the edit while it waits and says so; Undo
// and Redo, by key or menu, come after it, as after any gesture. An edit
// whose picture left the board, changed meanwhile, or whose pixels cannot be
// restored is cancelled with a word.
//
// On a board in a window (see EditWaitHost) the window keeps the input
// instead, all of it: its shortcuts, menus and close too, which then act
// after the edit as if the pixels had been there. Escape cancels the edit
// only when given before anything else (an Escape after a tool key chosen
// meanwhile is that tool's). A command that settles the board while the edit
// still waits (one that did not come through the window's input) waits for
// the edit with the window answering and saying so; Escape there cancels the
// edit and the command goes on. A board on its own has nowhere to wait: such
// a command makes the edit at once when its pixels are back and otherwise
// cancels it visibly, and gives back what was held, before it goes on.
//
// The pixel work of an edit of large pictures (round corners, background
// removal) waits the same way for a worker that makes the new pixels from
// plain copies of the old ones (swapSoon): the input is held meanwhile and
// given back after the edit, Escape cancels it (the worker's pixels are then
// dropped), a window command waits for the worker, which reads and writes
// nothing of the board, and makes the edit, and a picture leaving the board
// or changing meanwhile cancels it with a word.
#pragma once

#include "canvas/tools/canvastool.h"
#include "edit/pixeledit.h"
#include "imaging/sourcecache.h"

#include <QCursor>
#include <QObject>
#include <QPointer>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

class MovableImageItem;
class QEvent;
class RestoreWait;
template<typename T>
class QFutureWatcher;

class HeldEdit final : public QObject, public CanvasTool
{
public:
    explicit HeldEdit(ImageCanvas &canvas);
    ~HeldEdit() override;

    // Starts the cold pictures' restores for a tool about to edit them.
    static void prefetch(const std::vector<MovableImageItem *> &pictures);

    // False, doing nothing, when none of the pictures is cold: the caller
    // edits them at once. Otherwise holds the board's input, `trigger`
    // (null, or the event that asked for the edit) first, until their
    // pixels are back; then runs `apply` (may be empty) and gives the held
    // input back. `what` names the edit for the board's notices ("Crop").
    // When the edit cannot be made, `cancelled` runs (may be empty) and the
    // board says why.
    bool hold(const std::vector<MovableImageItem *> &pictures, const QString &what, const QEvent *trigger,
              std::function<void()> apply, std::function<void()> cancelled = {});

    // New pixels for each of the pictures, made by
    // `compute` (the picture's index and its pixels in, the new pixels out;
    // it runs on any thread and may touch nothing else) from their pixels,
    // none of which may be cold: on a worker, with the board's input held as
    // above, when they are large together, otherwise here at once. `done`
    // gets the results (pixels before and after, the source kept for undo)
    // here, in the pictures' order, and makes them the board's; a picture
    // without pixels, or whose new pixels could not be made, has none. When
    // the edit is not made (see above), `cancelled` runs (may be empty).
    using PixelWork = std::function<QImage(size_t index, const QImage &pixels)>;
    void swapSoon(const std::vector<MovableImageItem *> &pictures, const QString &what, PixelWork compute,
                  std::function<void(std::vector<PixelEdit::SwapResult>)> done, std::function<void()> cancelled = {});
    // Pictures whose pixels together take more than this are worked on by
    // a worker.
    static constexpr qint64 workerBytes = 8LL * 1024 * 1024;
    // An edit waits for its pixels.
    bool holding() const { return m_state == State::Waiting; }
    // Input is held: an edit waits, or what was held meanwhile goes back.
    bool holdsInput() const { return m_state != State::Idle; }
    // An event the board was handing out when a wait began under it (a
    // held key's release it settled first started an edit that waits): it
    // is kept, right behind the event that asked for the edit, and given
    // back after the edit, also when the edit is cancelled. False when no
    // input is held: it goes on now.
    bool keepFollowing(QObject *receiver, const QEvent *event);
    // A command (Undo or Redo from the menu) that must come after the edit
    // and the input held meanwhile: kept in its turn. False when nothing is
    // held: run it now.
    bool runAfter(std::function<void()> command);

    void forgetItem(const QGraphicsItem *item) override;
    // The board is emptied or locked: the edit is cancelled and what was
    // held is dropped.
    void reset() override;
    // A window command: see above.
    bool hasPendingChange() const override { return m_state != State::Idle; }
    void commitPendingChange() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    enum class State { Idle, Waiting, GivingBack };
    enum class End { Made, Escape, Failed, Gone, Changed, Command, Reset };
    struct Held;
    struct Work;

    // Holds the input, saying `text`, as hold() does once its wait began.
    void beginHolding(const QString &what, const QString &text, std::function<void()> apply,
                      std::function<void()> cancelled);
    // How the worker's edit ends, once its pixels are made.
    End judgeWork() const;

    void ended(End how);
    // The same, when the window keeps the input (see EditWaitHost).
    void endForHost(End how, std::function<void()> apply, std::function<void()> cancelled);
    // The busy pointer and line go; input is still held until it is back.
    void stopWaiting();
    // Gives back the next held event, or ends holding once none is left.
    void giveBackNext();
    void scheduleGiveBack();
    // Gives back everything held now, in order.
    void giveBackAll();
    void stopHoldingInput();
    QString noteFor(End how) const;

    // Keeps the pictures of the waiting edit as they are until it is made
    // or cancelled: a picture the sweep dropped again meanwhile would be
    // decoded here by the edit.
    void keepWarm(const std::vector<MovableImageItem *> &pictures);

    RestoreWait *m_wait = nullptr;
    std::vector<SourceCache::WarmPin> m_pins;
    // The worker an edit waits for instead of restores, and its pictures.
    std::shared_ptr<Work> m_work;
    QFutureWatcher<void> *m_workWatcher = nullptr;
    State m_state = State::Idle;
    // Waits begun with the window's host and not ended yet.
    int m_hostWaits = 0;
    bool m_giveBackQueued = false;
    bool m_givingBack = false; // an event or command going back now
    QString m_what;
    std::function<void()> m_apply;
    std::function<void()> m_cancelled;
    std::deque<Held> m_input;
    // What the board showed before: given back when the hold ends.
    QCursor m_cursor;
    bool m_hadCursor = false;
    QString m_hint;
    bool m_hintShown = false;
};
