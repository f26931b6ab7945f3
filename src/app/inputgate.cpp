#include "app/inputgate.h"

#include "app/keyboardreturn.h"

#include "settings/windowcommandkeys.h"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPointer>
#include <QPointingDevice>
#include <QTimer>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>

#include <private/qguiapplication_p.h>
#include <private/qshortcutmap_p.h>

#include <algorithm>
#include <utility>

namespace {

// What it takes to make an input event again later, in plain values. A
// copy of a pointer event would not do: Qt's pointer events share their
// point with the device's, which every later event of that device changes
// (a press kept through a save would go back where the pointer was let go).
InputGate::Remade remakeOf(const QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove: {
        const auto *mouse = static_cast<const QMouseEvent *>(event);
        return [type = mouse->type(), position = mouse->position(), scene = mouse->scenePosition(),
                global = mouse->globalPosition(), button = mouse->button(), buttons = mouse->buttons(),
                modifiers = mouse->modifiers(), device = QPointer<const QPointingDevice>(mouse->pointingDevice()),
                time = mouse->timestamp()]() -> std::unique_ptr<QEvent> {
            auto copy = std::make_unique<QMouseEvent>(type, position, scene, global, button, buttons, modifiers,
                                                      device ? device.data() : QPointingDevice::primaryPointingDevice());
            copy->setTimestamp(time);
            return copy;
        };
    }
    case QEvent::Wheel: {
        const auto *wheel = static_cast<const QWheelEvent *>(event);
        return [position = wheel->position(), global = wheel->globalPosition(), pixels = wheel->pixelDelta(),
                angle = wheel->angleDelta(), buttons = wheel->buttons(), modifiers = wheel->modifiers(),
                phase = wheel->phase(), inverted = wheel->inverted(), source = wheel->source(),
                device = QPointer<const QPointingDevice>(wheel->pointingDevice()),
                time = wheel->timestamp()]() -> std::unique_ptr<QEvent> {
            auto copy = std::make_unique<QWheelEvent>(position, global, pixels, angle, buttons, modifiers, phase,
                                                      inverted, source,
                                                      device ? device.data() : QPointingDevice::primaryPointingDevice());
            copy->setTimestamp(time);
            return copy;
        };
    }
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        const auto *key = static_cast<const QKeyEvent *>(event);
        return [type = key->type(), code = key->key(), modifiers = key->modifiers(), scan = key->nativeScanCode(),
                virtualKey = key->nativeVirtualKey(), nativeModifiers = key->nativeModifiers(), text = key->text(),
                repeat = key->isAutoRepeat(), count = key->count(), device = QPointer<const QInputDevice>(key->device()),
                time = key->timestamp()]() -> std::unique_ptr<QEvent> {
            auto copy = std::make_unique<QKeyEvent>(type, code, modifiers, scan, virtualKey, nativeModifiers, text,
                                                    repeat, count,
                                                    device ? device.data() : QInputDevice::primaryKeyboard());
            copy->setTimestamp(time);
            return copy;
        };
    }
    case QEvent::ContextMenu: {
        const auto *menu = static_cast<const QContextMenuEvent *>(event);
        return [reason = menu->reason(), position = menu->pos(), global = menu->globalPos(),
                modifiers = menu->modifiers()]() -> std::unique_ptr<QEvent> {
            return std::make_unique<QContextMenuEvent>(reason, position, global, modifiers);
        };
    }
    default:
        return {};
    }
}

bool isPlainEscapeKey(const QKeyEvent &key)
{
    return key.key() == Qt::Key_Escape && (key.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

// How long a dialog that has shown may take to get the keyboard, or the
// window to get it back after a dialog, before what was typed meanwhile goes
// on without it (a window system that never hands it over, the user gone to
// another program); a busy machine takes seconds.
constexpr int kDialogKeyboardLimitMs = 5000;

} // namespace

class InputGate::DialogWatch final : public QObject
{
public:
    explicit DialogWatch(InputGate *gate)
        : gate(gate)
    {
        qApp->installEventFilter(this);
    }
    ~DialogWatch() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        if (type != QEvent::Show && type != QEvent::Hide && type != QEvent::WindowActivate)
            return false;
        auto *widget = qobject_cast<QWidget *>(watched);
        if (!widget || !widget->isWindow())
            return false;
        // Any open window of the program that takes the keyboard ends the
        // wait for it after a dialog: there the user's input goes now (not
        // the dialog itself, given it in the moment it closed).
        if (type == QEvent::WindowActivate && widget->isVisible())
            gate->keyboardBack();
        auto *dialog = qobject_cast<QDialog *>(widget);
        if (!dialog) {
            if (type == QEvent::Hide && widget == gate->window)
                gate->keyboardBack();
            return false;
        }
        if (type == QEvent::Show) {
            gate->dialogShown(dialog);
        } else if (dialog == gate->opening) {
            gate->dialogSettled();
        }
        if (type == QEvent::Hide)
            gate->dialogHidden(dialog);
        return false;
    }

private:
    InputGate *gate;
};

InputGate::InputGate(QMainWindow *mainWindow, std::function<void()> refusedNote)
    : QObject(mainWindow)
    , window(mainWindow)
    , refused(std::move(refusedNote))
    , dialogWatch(std::make_unique<DialogWatch>(this))
{
    openingLimit = new QTimer(this);
    openingLimit->setSingleShot(true);
    openingLimit->setInterval(kDialogKeyboardLimitMs);
    connect(openingLimit, &QTimer::timeout, this, &InputGate::dialogSettled);
    closedLimit = new QTimer(this);
    closedLimit->setSingleShot(true);
    closedLimit->setInterval(kDialogKeyboardLimitMs);
    connect(closedLimit, &QTimer::timeout, this, &InputGate::keyboardBack);
}

InputGate::~InputGate()
{
    if (filtering)
        qApp->removeEventFilter(this);
}

void InputGate::dialogShown(QDialog *dialog)
{
    // A dialog of this window, opened by a command, that takes the keyboard
    // (not one that shows beside the work without it).
    QWidget *parent = dialog->parentWidget();
    if (!window || !parent || parent->window() != window || dialog->testAttribute(Qt::WA_ShowWithoutActivating)
        || dialog->isActiveWindow())
        return;
    if (!opening)
        begin(Wait::DialogOpening);
    opening = dialog;
    openingLimit->start();
}

void InputGate::dialogHidden(QDialog *dialog)
{
    // A dialog of this window that held the keyboard closes: the window
    // system hands it back to the window, some moments later on a busy
    // machine. Until then the window is not the active one, and a key
    // typed on would miss the window's shortcuts (Delete would not delete
    // the picture just clicked); what the user gives meanwhile waits for
    // the keyboard to be back.
    QWidget *parent = dialog->parentWidget();
    if (!window || !parent || parent->window() != window || !window->isVisible() || window->isActiveWindow()
        || !KeyboardReturn::holdsKeyboard(dialog) || isWaiting(Wait::DialogClosed))
        return;
    begin(Wait::DialogClosed);
    closedLimit->start();
}

void InputGate::keyboardBack()
{
    if (!isWaiting(Wait::DialogClosed))
        return;
    closedLimit->stop();
    end(Wait::DialogClosed);
}

void InputGate::dialogSettled()
{
    if (!isWaiting(Wait::DialogOpening))
        return;
    opening = nullptr;
    openingLimit->stop();
    end(Wait::DialogOpening);
}

bool InputGate::isWaiting() const
{
    return std::any_of(waits.begin(), waits.end(), [](int count) { return count > 0; });
}

bool InputGate::keepsOnlyFollowUps() const
{
    // The wait for the keyboard after a dialog changes nothing of what a
    // save keeps: the save that the dialog began still runs.
    return isWaiting(Wait::Save) && !isWaiting(Wait::HeldEdit) && !isWaiting(Wait::DialogOpening);
}

void InputGate::begin(Wait wait)
{
    if (!isWaiting())
        givenSinceBegin = 0;
    ++waits[index(wait)];
    startFiltering();
}

void InputGate::end(Wait wait)
{
    int &count = waits[index(wait)];
    if (count == 0)
        return;
    --count;
    if (isWaiting())
        return;
    keysDown.clear();
    buttonsDown = Qt::NoButton;
    escapeDown = false;
    onEscape = {};
    // What was kept goes out once the command that waited has returned (its
    // title, its notice), one event per turn of the event loop.
    if (!kept.empty())
        scheduleGiveBack();
    else
        stopFilteringWhenDone();
}

void InputGate::startFiltering()
{
    // Installed again, it comes first: before the filters of the waits
    // that began earlier, which keep nothing.
    qApp->installEventFilter(this);
    filtering = true;
}

void InputGate::stopFilteringWhenDone()
{
    if (!filtering || isWaiting() || !kept.empty())
        return;
    filtering = false;
    qApp->removeEventFilter(this);
}

void InputGate::dropKept()
{
    kept.clear();
    keysDown.clear();
    buttonsDown = Qt::NoButton;
    stopFilteringWhenDone();
}

void InputGate::scheduleGiveBack()
{
    if (replayQueued)
        return;
    replayQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            replayQueued = false;
            giveBackNext();
        },
        Qt::QueuedConnection);
}

void InputGate::giveBackNext()
{
    // Another wait began first: the rest goes out after it.
    if (isWaiting())
        return;
    if (kept.empty()) {
        stopFilteringWhenDone();
        return;
    }
    Kept entry = std::move(kept.front());
    kept.pop_front();
    // The last one goes back with the gate open: what it opens (a question,
    // a menu) takes the user's input as it comes.
    stopFilteringWhenDone();
    deliver(entry);
    if (!kept.empty() && !isWaiting())
        scheduleGiveBack();
    else
        stopFilteringWhenDone();
}

void InputGate::giveBackAll()
{
    while (!isWaiting() && !kept.empty()) {
        Kept entry = std::move(kept.front());
        kept.pop_front();
        stopFilteringWhenDone();
        deliver(entry);
    }
    stopFilteringWhenDone();
}

void InputGate::deliver(Kept &entry)
{
    ++delivering;
    deliverNow(entry);
    --delivering;
}

void InputGate::deliverNow(Kept &entry)
{
    if (entry.command) {
        entry.command();
        return;
    }
    if (entry.close) {
        if (!window)
            return;
        closingNow = true;
        window->close();
        closingNow = false;
        return;
    }
    if (!entry.remake)
        return;
    // Made now, so that nothing given since changed it.
    const std::unique_ptr<QEvent> event = entry.remake();
    QObject *receiver = entry.receiver;
    const bool key = event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease;
    // A key the window's commands may take reaches them as a key typed now
    // would: where the keyboard is now (a menu it opened), its shortcuts first.
    if (key && entry.shortcuts)
        receiver = keyReceiver();
    else if (key)
        receiver = pastModalDialog(receiver);
    if (!receiver)
        return;
    if (entry.shortcuts && event->type() == QEvent::KeyPress) {
        auto *press = static_cast<QKeyEvent *>(event.get());
        QKeyEvent ask(QEvent::ShortcutOverride, press->key(), press->modifiers(), press->nativeScanCode(),
                      press->nativeVirtualKey(), press->nativeModifiers(), press->text(), press->isAutoRepeat(),
                      press->count());
        ask.setAccepted(false);
        passing.append(&ask);
        QCoreApplication::sendEvent(receiver, &ask);
        passing.removeOne(&ask);
        if (!ask.isAccepted() && QGuiApplicationPrivate::instance()->shortcutMap.tryShortcut(press))
            return;
    }
    passing.append(event.get());
    QCoreApplication::sendEvent(receiver, event.get());
    passing.removeOne(event.get());
}

QObject *InputGate::keyReceiver() const
{
    // Where a key would go: the widget that has the keyboard.
    QObject *receiver = QWidget::keyboardGrabber();
    if (!receiver) {
        QWidget *popup = QApplication::activePopupWidget();
        receiver = popup ? (popup->focusWidget() ? popup->focusWidget() : popup) : QApplication::focusWidget();
    }
    // A key typed at a window that has closed since (the user typed on past
    // a dialog's Return), or while no window held the keyboard, goes where
    // the keyboard comes back to in this window.
    if (auto *widget = qobject_cast<QWidget *>(receiver); !receiver || (widget && !widget->isVisible())) {
        if (!window)
            return nullptr;
        receiver = window->focusWidget() ? static_cast<QObject *>(window->focusWidget()) : window;
    }
    return pastModalDialog(receiver);
}

QObject *InputGate::pastModalDialog(QObject *receiver)
{
    // A modal dialog open over the window a key would go to takes it: the
    // user typed at the dialog (or went on after the command that asks)
    // before the window system gave it the keyboard.
    QWidget *modal = QApplication::activeModalWidget();
    auto *widget = qobject_cast<QWidget *>(receiver);
    QWindow *handle = widget ? widget->window()->windowHandle() : nullptr;
    if (!modal || !handle || widget->window() == modal || !QGuiApplicationPrivate::instance()->isWindowBlocked(handle))
        return receiver;
    return modal->focusWidget() ? static_cast<QObject *>(modal->focusWidget()) : modal;
}

bool InputGate::isRefusedDuringSave(QObject *receiver, const QKeyEvent &key)
{
    // What the widget with the keyboard claims is its own (a text being
    // typed in claims nearly every key): it is asked as Qt asks it before
    // any shortcut.
    QKeyEvent ask(QEvent::ShortcutOverride, key.key(), key.modifiers(), key.nativeScanCode(), key.nativeVirtualKey(),
                  key.nativeModifiers(), key.text(), key.isAutoRepeat(), key.count());
    ask.setAccepted(false);
    passing.append(&ask);
    QCoreApplication::sendEvent(receiver, &ask);
    passing.removeOne(&ask);
    if (ask.isAccepted())
        return false;
    // The window's own commands: another save, an open, an export or the
    // window's end would stack behind the save the user may not know of.
    // A command on the board (Delete after a click, an undo, a tool) is the
    // user's next step, like the click before it: it acts in its turn.
    return WindowCommandKeys::actsWhileTyping(key) || WindowCommandKeys::isFileCommandKey(window, key);
}

bool InputGate::keepKey(QKeyEvent *key)
{
    QObject *receiver = keyReceiver();
    if (!receiver)
        return false;
    if (keepsOnlyFollowUps()) {
        // Only the release and the repeats of a key kept pressed; the others
        // were pressed before the save (its own Ctrl+S, the Return that chose
        // Save) and mean nothing later.
        if (key->type() == QEvent::KeyRelease || key->isAutoRepeat()) {
            if (!keysDown.contains(key->key()))
                return false;
            if (key->type() == QEvent::KeyRelease && !key->isAutoRepeat())
                keysDown.removeOne(key->key());
        } else {
            if (isRefusedDuringSave(receiver, *key)) {
                if (refused)
                    refused();
                return false;
            }
            keysDown.append(key->key());
            ++pressesKept;
        }
        keep(receiver, key);
        // Going back, a board command finds the window's shortcuts first.
        kept.back().shortcuts = true;
        return true;
    }
    // Its press kept, a key's release and repeats are kept too when a save
    // alone goes on waiting after this wait ends.
    if (key->type() == QEvent::KeyPress) {
        ++pressesKept;
        ++givenSinceBegin;
        if (!keysDown.contains(key->key()))
            keysDown.append(key->key());
    } else if (!key->isAutoRepeat()) {
        keysDown.removeOne(key->key());
    }
    keep(receiver, key);
    kept.back().shortcuts = true;
    return true;
}

bool InputGate::keepPointer(QObject *target, QMouseEvent *pointer)
{
    if (keepsOnlyFollowUps()) {
        switch (pointer->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            buttonsDown |= pointer->button();
            ++pressesKept;
            break;
        case QEvent::MouseButtonRelease:
            // A button pressed before the save (the gesture it ended) is let
            // go of as it was: the board took that press back already.
            if (!(buttonsDown & pointer->button()))
                return false;
            buttonsDown &= ~pointer->button();
            break;
        case QEvent::MouseMove:
            // The path of a drag begun meanwhile; a pointer only passing by
            // changes nothing worth keeping.
            if (!buttonsDown)
                return false;
            break;
        default:
            return false;
        }
    } else if (pointer->type() == QEvent::MouseButtonPress || pointer->type() == QEvent::MouseButtonDblClick) {
        ++pressesKept;
        ++givenSinceBegin;
        // A drag begun now goes on being kept, moves and release, when a
        // save alone waits after this wait: they must not reach the board
        // ahead of their press.
        buttonsDown |= pointer->button();
    } else if (pointer->type() == QEvent::MouseButtonRelease) {
        buttonsDown &= ~pointer->button();
    }
    keep(target, pointer);
    return true;
}

void InputGate::keep(QObject *receiver, const QEvent *event)
{
    Kept entry;
    entry.receiver = receiver;
    entry.remake = remakeOf(event);
    if (entry.remake)
        kept.push_back(std::move(entry));
}

void InputGate::keepFirst(QObject *receiver, const QEvent *event, bool trigger)
{
    Kept entry;
    entry.receiver = receiver;
    entry.remake = remakeOf(event);
    entry.trigger = trigger;
    if (!entry.remake)
        return;
    auto at = kept.begin();
    if (!trigger) {
        while (at != kept.end() && at->trigger)
            ++at;
        // Counted as the input it is: a press holds its button or key until
        // its release, which is kept behind it.
        const QEvent::Type type = event->type();
        if (type == QEvent::KeyPress) {
            const int code = static_cast<const QKeyEvent *>(event)->key();
            if (!keysDown.contains(code))
                keysDown.append(code);
            entry.shortcuts = true;
            ++pressesKept;
            ++givenSinceBegin;
        } else if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) {
            buttonsDown |= static_cast<const QMouseEvent *>(event)->button();
            ++pressesKept;
            ++givenSinceBegin;
        } else if (type == QEvent::MouseButtonRelease) {
            buttonsDown &= ~static_cast<const QMouseEvent *>(event)->button();
        }
    }
    kept.insert(at, std::move(entry));
    startFiltering();
}

void InputGate::dropFirstTrigger()
{
    if (!kept.empty() && kept.front().trigger)
        kept.pop_front();
}

bool InputGate::keepCommand(std::function<void()> command)
{
    // Nothing kept, or what goes back now runs it: its turn has come.
    if (!keepsInput() || (delivering > 0 && !isWaiting()))
        return false;
    Kept entry;
    entry.command = std::move(command);
    kept.push_back(std::move(entry));
    ++givenSinceBegin;
    return true;
}

bool InputGate::eventFilter(QObject *watched, QEvent *event)
{
    if (passing.contains(event) || (!isWaiting() && kept.empty()))
        return QObject::eventFilter(watched, event);
    const QEvent::Type type = event->type();
    const bool keepAll = !keepsOnlyFollowUps();
    const bool atWindow = watched->isWindowType();
    // What kept input sets off on its way back (the widget's copy of a click
    // its window passes on, the close Quit asks for) passes; new input still
    // comes in at its window, and is kept behind.
    if (delivering > 0 && !isWaiting() && !atWindow)
        return QObject::eventFilter(watched, event);

    // The window's close (its button, Alt+F4 from the desktop, Quit) acts in
    // its turn. A save alone leaves it to the window, which closes after it.
    if (type == QEvent::Close && watched == window) {
        if (closingNow || !keepAll)
            return QObject::eventFilter(watched, event);
        Kept entry;
        entry.close = true;
        kept.push_back(std::move(entry));
        ++givenSinceBegin;
        event->ignore();
        return true;
    }

    switch (type) {
    case QEvent::ShortcutOverride:
        // No shortcut runs now; the key press that follows is kept, and
        // tries the shortcuts when it goes back.
        event->accept();
        return true;
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        auto *key = static_cast<QKeyEvent *>(event);
        // Escape given first cancels the held edit; its release goes with it.
        if (isWaiting(Wait::HeldEdit) && isPlainEscapeKey(*key)) {
            if (type == QEvent::KeyPress && !key->isAutoRepeat() && givenSinceBegin == 0 && onEscape) {
                escapeDown = true;
                const std::function<void()> escape = onEscape;
                escape();
                return true;
            }
            if (type == QEvent::KeyRelease && escapeDown) {
                escapeDown = false;
                return true;
            }
        }
        // Keys are taken where they first come in: at their window, or at a
        // widget they were sent to straight.
        keepKey(key);
        return true;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
        // Clicks are taken where they first come in, at their window. One
        // sent to a widget straight is kept too, but for a save, which
        // leaves those to the window.
        if (!atWindow && (!keepAll || delivering > 0))
            return QObject::eventFilter(watched, event);
        keepPointer(watched, static_cast<QMouseEvent *>(event));
        return true;
    case QEvent::Wheel:
        if (!keepAll || !atWindow)
            return QObject::eventFilter(watched, event);
        keep(watched, event);
        return true;
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
        // A pen's event, left unaccepted, comes again as the mouse's, which
        // is kept (given back, a pen's event would not turn into one).
        if (!keepAll)
            return QObject::eventFilter(watched, event);
        event->ignore();
        return true;
    default:
        return QObject::eventFilter(watched, event);
    }
}
