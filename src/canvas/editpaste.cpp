#include "canvas/editpaste.h"

#include "canvas/clipboardoperations.h"
#include "canvas/imagecanvas.h"
#include "text/movabletextitem.h"
#include "transfer/clipboardread.h"
#include "transfer/webdownloads.h"

#include <QCoreApplication>
#include <QKeyEvent>

#include <utility>

namespace {

constexpr int kEditPasteHintMs = 5000;

std::unique_ptr<QKeyEvent> copyOf(const QKeyEvent &event)
{
    auto copy = std::make_unique<QKeyEvent>(event.type(), event.key(), event.modifiers(), event.nativeScanCode(),
                                            event.nativeVirtualKey(), event.nativeModifiers(), event.text(),
                                            event.isAutoRepeat(), event.count());
    // The board tells a held key's repeats by their times.
    copy->setTimestamp(event.timestamp());
    return copy;
}

} // namespace

EditPaste::EditPaste(ImageCanvas &canvas, Target target, std::function<bool()> editRuns,
                     std::function<void(QKeyEvent *)> intoEdit)
    : canvas(canvas)
    , target(target)
    , editRuns(std::move(editRuns))
    , intoEdit(std::move(intoEdit))
    , alive(std::make_shared<int>(0))
{}

// The board's downloads may be gone already when the canvas goes (they stop
// their reads themselves then); a read's answer finds this gone and does
// nothing.
EditPaste::~EditPaste()
{
    QObject::disconnect(settled);
}

bool EditPaste::mustRead()
{
    return ClipboardOperations::otherProgramHoldsClipboard();
}

void EditPaste::start(ClipboardRead::Part part, std::function<void(const QMimeData &)> onLanded)
{
    // The edit ends: a Ctrl+V kept for it pastes nothing any more (that
    // nothing was pasted has just been said).
    if (ending)
        return;
    if (readId != 0 || awaiting) {
        // Pasted again before the first came: it follows, as a Ctrl+V
        // typed now would.
        kept.push_back(std::make_unique<QKeyEvent>(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier));
        kept.push_back(std::make_unique<QKeyEvent>(QEvent::KeyRelease, Qt::Key_V, Qt::ControlModifier));
        return;
    }
    land = std::move(onLanded);
    const std::weak_ptr<int> guard = alive;
    // The read's number is known only once it has started; its answers
    // come later, through the event loop, and are matched against it.
    auto id = std::make_shared<quint64>(0);
    *id = canvas.webDownloads().readClipboard(
        part,
        [this, guard, id](ClipboardRead::Content content) {
            if (!guard.expired())
                landed(*id, content);
        },
        [this, guard, id] {
            if (!guard.expired())
                stopped(*id);
        });
    readId = *id;
}

bool EditPaste::takeKey(QKeyEvent *event)
{
    if (readId == 0 && !awaiting)
        return false;
    event->accept();
    // Once the text is in, Escape is the edit's again (after the keys
    // before it).
    if (readId != 0 && event->type() == QEvent::KeyPress && event->key() == Qt::Key_Escape) {
        canvas.webDownloads().cancelRead(std::exchange(readId, 0));
        tell(QCoreApplication::translate("EditPaste", "Paste cancelled."));
        replay(false);
        return true;
    }
    kept.push_back(copyOf(*event));
    return true;
}

void EditPaste::editEnds(Keys keys)
{
    if (awaiting) {
        // The text is in; only its keys wait.
        stopAwaiting();
    } else if (readId != 0) {
        canvas.webDownloads().cancelRead(std::exchange(readId, 0));
        QString text;
        switch (target) {
        case Target::Text:
            text = QCoreApplication::translate("EditPaste", "Nothing was pasted: the text is no longer being edited.");
            break;
        case Target::Cell:
            text = QCoreApplication::translate("EditPaste", "Nothing was pasted: the table is no longer being edited.");
            break;
        case Target::Names:
            text = QCoreApplication::translate("EditPaste", "Nothing was pasted: the rename has ended.");
            break;
        }
        tell(text);
    } else {
        return;
    }
    // The kept keys go into the edit before it ends, or nowhere with their
    // item.
    if (keys == Keys::Dropped) {
        kept.clear();
        return;
    }
    const std::weak_ptr<int> guard = alive;
    ending = true;
    replay(true);
    if (!guard.expired())
        ending = false;
}

void EditPaste::landed(quint64 id, const ClipboardRead::Content &content)
{
    if (id == 0 || id != readId)
        return;
    readId = 0;
    if (content.outcome != SelectionReader::Outcome::Read) {
        // Nothing half is placed. An empty clipboard pastes nothing here, as
        // it does when this process holds it.
        const QString why = ClipboardRead::failureText(content.outcome);
        if (!why.isEmpty())
            tell(why);
    } else if (editRuns()) {
        const ClipboardRead::Snapshot read(content);
        if (land)
            land(read);
        if (awaitLayout())
            return;
    }
    replay(false);
}

bool EditPaste::awaitLayout()
{
    MovableTextItem *text = target == Target::Text ? canvas.editingTextItem() : nullptr;
    if (!text || text->isLaidOut())
        return false;
    awaiting = true;
    const std::weak_ptr<int> guard = alive;
    settled = QObject::connect(text, &MovableTextItem::laidOut, text, [this, guard] {
        if (guard.expired())
            return;
        stopAwaiting();
        replay(false);
    });
    return true;
}

void EditPaste::stopAwaiting()
{
    QObject::disconnect(settled);
    awaiting = false;
}

void EditPaste::stopped(quint64 id)
{
    // The pill's Cancel stopped it, as it stops every paste it counts: the
    // pill going is all that is said.
    if (id == 0 || id != readId)
        return;
    readId = 0;
    replay(false);
}

void EditPaste::tell(const QString &text) const
{
    // The rename's own hint stays where it is: its notices are toasts.
    if (target == Target::Names)
        emit canvas.undoToastRequested(text);
    else
        canvas.showToolHint(text, kEditPasteHintMs);
}

void EditPaste::replay(bool later)
{
    const std::weak_ptr<int> guard = alive;
    while (readId == 0 && !awaiting && !kept.empty()) {
        if (!editRuns()) {
            // A kept key ended the edit: the others are the board's, as they
            // would have been after that key.
            if (later) {
                for (std::unique_ptr<QKeyEvent> &key : kept)
                    QCoreApplication::postEvent(&canvas, key.release());
                kept.clear();
                return;
            }
            const std::unique_ptr<QKeyEvent> key = std::move(kept.front());
            kept.pop_front();
            QCoreApplication::sendEvent(&canvas, key.get());
        } else {
            const std::unique_ptr<QKeyEvent> key = std::move(kept.front());
            kept.pop_front();
            intoEdit(key.get());
        }
        if (guard.expired())
            return;
    }
}
