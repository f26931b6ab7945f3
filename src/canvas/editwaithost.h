// What keeps the window's input while an edit of the board waits for its
// pixels or a worker (or a copy for the stored bytes of pictures a board
// still being opened has not read): the window around the board implements
// it, so that its shortcuts, menu commands and close wait behind the edit as
// the board's own keys and clicks do. A board on its own (no window) has
// none, and the edit keeps only the board's input itself.
#pragma once

#include <QString>

#include <functional>

class QEvent;
class QObject;

class EditWaitHost
{
public:
    virtual ~EditWaitHost() = default;

    // From here until the matching end, the user's input is kept; Escape,
    // pressed before anything else was given, runs `escape` instead. Waits
    // may nest (an edit made once its pixels are back may wait for a worker).
    virtual void beginEditWait(std::function<void()> escape) = 0;
    // What was kept goes back in order once no wait is left.
    virtual void endEditWait() = 0;
    // The event that asked for the edit goes back first, to `receiver`.
    virtual void keepTrigger(QObject *receiver, const QEvent *event) = 0;
    // The edit did not happen: what it asked for is not given back.
    virtual void dropTrigger() = 0;
    // An event that came after what began the wait, read as the wait began
    // (the window read them together): it goes back right after the
    // trigger, whether or not the edit happens.
    virtual void keepFollowing(QObject *receiver, const QEvent *event) = 0;
    // Keeps a command behind what is kept; false when nothing is kept (or
    // this is what goes back now): run it now.
    virtual bool keepCommand(std::function<void()> command) = 0;
    // Runs the window's events, saying `line`, until `ready` holds or the
    // user cancels (Escape, the line's Cancel): false then.
    virtual bool waitUntil(const QString &line, const std::function<bool()> &ready) = 0;

protected:
    EditWaitHost() = default;
    EditWaitHost(const EditWaitHost &) = default;
    EditWaitHost &operator=(const EditWaitHost &) = default;
};
