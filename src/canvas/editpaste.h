// Ctrl+V into what is being typed in (a text, a table cell, the rename box)
// while another program (or another window of this one) holds the
// clipboard. Its text is read on a worker by the board's own paste road
// (the pill counts it, its limits hold, its failures are said the same
// way), so the window never waits for that program. The keys typed
// meanwhile are the edit's: they are kept, in order, and go in after the
// pasted text once it lands, or once the paste failed or was stopped.
// Escape stops the read and the edit goes on. A paste whose edit ends
// first places nothing and says so; the keys kept for it go into the edit
// before it ends, or, when their edit is gone with its item, nowhere.
// A long text pasted into a text is laid out in steps between the window's
// events; the keys typed meanwhile are kept the same way until its layout
// is whole (typed at once they would lay the rest out in one go).
//
// Each edit that pastes owns one. GUI thread.
#pragma once

#include <QMetaObject>
#include <QtGlobal>

#include <deque>
#include <functional>
#include <memory>

class ImageCanvas;
class QKeyEvent;
class QMimeData;

namespace ClipboardRead {
enum class Part;
struct Content;
} // namespace ClipboardRead

class EditPaste final
{
public:
    // What is typed in, for what the user is told.
    enum class Target { Text, Cell, Names };

    // `editRuns` tells whether the edit still goes on; `intoEdit` takes a
    // kept key back into it, as the edit takes a key typed then.
    EditPaste(ImageCanvas &canvas, Target target, std::function<bool()> editRuns,
              std::function<void(QKeyEvent *)> intoEdit);
    ~EditPaste();
    EditPaste(const EditPaste &) = delete;
    EditPaste &operator=(const EditPaste &) = delete;

    // Whether a paste now has to be read from another program; otherwise
    // the clipboard is this process's own and is pasted at once.
    static bool mustRead();

    // Reads `part` of the clipboard; `land` gets what came, as mime data,
    // unless the read failed (which is said) or was stopped. A paste asked
    // for while one is read comes after it, as a Ctrl+V typed then would.
    void start(ClipboardRead::Part part, std::function<void(const QMimeData &)> land);
    bool isPending() const { return readId != 0 || awaiting; }

    // A key press or release for the edit. While a paste is read it is kept
    // for later, or, for Escape, stops the read; true then. False when no
    // paste is read: the key goes on as usual.
    bool takeKey(QKeyEvent *event);

    // What becomes of the kept keys when the edit ends under a paste.
    enum class Keys {
        IntoEdit, // they go into the edit first, as typed before it ended
        Dropped,  // the edit's item is gone: they have nowhere to go
    };
    // The edit ends (a click elsewhere, a command, its item gone, the board
    // cleared) while a paste is read: the read stops, nothing is placed, and
    // the user is told.
    void editEnds(Keys keys);

private:
    void landed(quint64 id, const ClipboardRead::Content &content);
    // After a paste landed in a text still laid out in steps: keeps the keys
    // until the layout is whole; false when there is nothing to wait for.
    bool awaitLayout();
    void stopAwaiting();
    void stopped(quint64 id);
    void tell(const QString &text) const;
    // The kept keys go out in order into the edit, until a new paste starts
    // reading (the rest then wait for it). A kept key may end the edit (Enter
    // in a text): those after it go to the board as typed keys do, at once
    // or, with `later`, after whatever is ending the edit now.
    void replay(bool later);

    ImageCanvas &canvas;
    Target target;
    quint64 readId = 0;
    // The kept keys wait for the layout of the text pasted into.
    bool awaiting = false;
    QMetaObject::Connection settled;
    bool ending = false;
    std::function<bool()> editRuns;
    std::function<void(QKeyEvent *)> intoEdit;
    std::function<void(const QMimeData &)> land;
    std::deque<std::unique_ptr<QKeyEvent>> kept;
    // Answers of reads never come to a gone paste.
    std::shared_ptr<int> alive;
};
