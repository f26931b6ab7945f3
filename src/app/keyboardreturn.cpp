#include "app/keyboardreturn.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <qpa/qplatformnativeinterface.h>
#include <qpa/qplatformwindow.h>
#include <qpa/qwindowsysteminterface_p.h>

#include <private/qguiapplication_p.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>

namespace {

// Marks a main window that takes the keyboard at its first show.
const char *const kTakesKeyboard = "tavolixTakesKeyboardOnShow";

// Qt stamps its focus requests with the time of the last event it saw. A
// window that closed since has moved the server's focus at a later time,
// and the server ignores requests older than that: fetch the time of now.
void catchUpWithServerTime(QWidget *window)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
    QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!native || !screen)
        return;
    const auto now = quint32(quintptr(native->nativeResourceForScreen("gettimestamp", screen)));
    using SetTime = void (*)(QScreen *, quint32);
    // The integration hands its functions out under one generic type.
    const auto setTime =
        reinterpret_cast<SetTime>(reinterpret_cast<void (*)()>(native->nativeResourceFunctionForScreen("setapptime")));
    if (now != 0 && setTime)
        setTime(screen, now);
}

// The window a closing window was opened from. A list that pops up for a
// field (its completions) has no parent: it serves the field it hands its
// keyboard focus to.
QWidget *windowBehind(const QWidget *closing)
{
    QWidget *parent = closing->parentWidget();
    if (!parent && closing->windowType() == Qt::Popup)
        parent = closing->focusProxy();
    return parent ? parent->window() : nullptr;
}

// The head of an XInput 2 pointer event (press, release, motion) as the X
// library hands it over, with its full sequence number after the first 32
// bytes, as Qt reads it too; positions are 16.16 fixed point.
struct PointerEventHead
{
    uint8_t responseType;
    uint8_t extension;
    uint16_t sequence;
    uint32_t length;
    uint16_t eventType;
    uint16_t deviceId;
    uint32_t time;
    uint32_t detail;
    uint32_t root;
    uint32_t event;
    uint32_t child;
    uint32_t fullSequence;
    int32_t rootX;
    int32_t rootY;
    int32_t eventX;
    int32_t eventY;
};
constexpr uint16_t kXiButtonPress = 4;
constexpr uint16_t kXiButtonRelease = 5;
constexpr uint16_t kXiMotion = 6;

// The X server's number for the XInput extension, whose events carry the
// pointer; 0 when it has none.
uint8_t pointerExtension()
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11)
        return 0;
    xcb_connection_t *connection = x11->connection();
    const char name[] = "XInputExtension";
    xcb_query_extension_reply_t *reply = xcb_query_extension_reply(
        connection, xcb_query_extension(connection, uint16_t(sizeof(name) - 1), name), nullptr);
    const uint8_t opcode = reply && reply->present ? reply->major_opcode : 0;
    std::free(reply);
    return opcode;
}

// Input the window system sent to one window that reaches another by the
// time Qt hands it out (the user goes on faster than the window answers).
// Keys typed in the moment a dialog opens over a window (the user types on
// right after the command, faster than the window system moves the keyboard
// to the dialog) are still addressed to the window, which the dialog blocks:
// Qt would drop them unread. They go to the dialog, which they were meant for.
// The repeats of a key held down since before (V held for the opacity when
// Save As was chosen) stay with the window its press went to, wherever the
// keyboard is now: they would type into the dialog what the user never typed
// there.
// A click given in the moment a dialog or a list closes (right after the
// Return that closed them) is sent to that window, which still covered the
// spot or held the pointer; read once it has closed, it would go nowhere.
// It goes to the window under it, as the user saw it.
// The keyboard given to a window in the moment a dialog over it closes (a
// window manager focuses the window clicked) reaches Qt while the dialog
// still blocks it; Qt hands it to the dialog, which has closed by the time
// that lands, and the window never counts as active: its shortcuts would
// not act. What the window system says about the keyboard holds.
class InputToOpenWindows final : public QWindowSystemEventHandler
{
public:
    // The window that took over from a closed one; the window of the
    // program that holds the keyboard, by the window system's word.
    using BackOf = std::function<QWindow *(QWindow *closed)>;
    using Holder = std::function<QWindow *()>;
    InputToOpenWindows(BackOf backOf, Holder holder)
        : backOf(std::move(backOf))
        , holder(std::move(holder))
    {}

    bool sendEvent(QWindowSystemInterfacePrivate::WindowSystemEvent *event) override
    {
        if (event->type == QWindowSystemInterfacePrivate::ActivatedWindow) {
            auto *activated = static_cast<QWindowSystemInterfacePrivate::ActivatedWindowEvent *>(event);
            if (!activated->activated || !activated->activated->isVisible()) {
                if (QWindow *holding = holder())
                    activated->activated = holding;
            }
            return QWindowSystemEventHandler::sendEvent(event);
        }
        if (event->type == QWindowSystemInterfacePrivate::Mouse) {
            auto *mouse = static_cast<QWindowSystemInterfacePrivate::MouseEvent *>(event);
            const bool press = mouse->buttonType == QEvent::MouseButtonPress;
            // The rest of a drag whose press went on goes where it did.
            const bool dragging = pressedFrom && mouse->window == pressedFrom;
            if (QWindow *back = dragging ? pressedTo.data() : backAt(mouse->window, mouse->globalPos)) {
                if (press && !pressedFrom) {
                    pressedFrom = mouse->window;
                    pressedTo = back;
                }
                mouse->window = back;
                mouse->localPos = back->mapFromGlobal(mouse->globalPos);
            }
            if (mouse->buttonType == QEvent::MouseButtonRelease && mouse->buttons == Qt::NoButton) {
                pressedFrom = nullptr;
                pressedTo = nullptr;
            }
            return QWindowSystemEventHandler::sendEvent(event);
        }
        if (event->type == QWindowSystemInterfacePrivate::Wheel) {
            auto *wheel = static_cast<QWindowSystemInterfacePrivate::WheelEvent *>(event);
            if (QWindow *back = backAt(wheel->window, wheel->globalPos)) {
                wheel->window = back;
                wheel->localPos = back->mapFromGlobal(wheel->globalPos);
            }
            return QWindowSystemEventHandler::sendEvent(event);
        }
        if (event->type == QWindowSystemInterfacePrivate::Key) {
            auto *key = static_cast<QWindowSystemInterfacePrivate::KeyEvent *>(event);
            // The server repeats a key as a release and a press of the same
            // moment; on a busy machine Qt may read the pair apart and not
            // see a repeat in it.
            const auto released = releasedAt.find(key->key);
            const bool repeat = key->repeat
                                || (key->keyType == QEvent::KeyPress && released != releasedAt.end()
                                    && released->second.time == key->timestamp);
            if (repeat) {
                const QPointer<QWindow> pressedWindow =
                    released != releasedAt.end() && !key->repeat ? released->second.window : pressedAt[key->key];
                if (pressedWindow)
                    key->window = pressedWindow;
                pressedAt[key->key] = pressedWindow;
                return QWindowSystemEventHandler::sendEvent(event);
            }
            QWindow *blocking = nullptr;
            if (key->window && QGuiApplicationPrivate::instance()->isWindowBlocked(key->window, &blocking) && blocking
                && blocking->isVisible())
                key->window = blocking;
            if (key->keyType == QEvent::KeyPress) {
                pressedAt[key->key] = key->window;
                releasedAt.erase(key->key);
            } else {
                // Should a press of the same moment follow, it is a repeat of
                // the press this release ends.
                const auto pressed = pressedAt.find(key->key);
                releasedAt[key->key] = {key->timestamp, pressed != pressedAt.end() ? pressed->second : nullptr};
                pressedAt.erase(key->key);
            }
        }
        return QWindowSystemEventHandler::sendEvent(event);
    }

private:
    struct Release
    {
        ulong time = 0;
        QPointer<QWindow> window;
    };
    // The open window behind `closed` that lies under `global`; elsewhere
    // the pointer was meant for no window of the program.
    QWindow *backAt(QWindow *closed, const QPointF &global) const
    {
        if (!closed || closed->isVisible())
            return nullptr;
        QWindow *back = backOf(closed);
        if (!back || !back->isVisible())
            return nullptr;
        return QRect(back->mapToGlobal(QPoint(0, 0)), back->size()).contains(global.toPoint()) ? back : nullptr;
    }

    BackOf backOf;
    Holder holder;
    std::map<int, QPointer<QWindow>> pressedAt;
    std::map<int, Release> releasedAt;
    QPointer<QWindow> pressedFrom;
    QPointer<QWindow> pressedTo;
};

} // namespace

// How many closed windows are remembered: keys reach a closed window only
// in the moment it closes, and a user closes one window at a time.
constexpr std::size_t kClosedKept = 8;

KeyboardReturn::KeyboardReturn(QObject *parent)
    : QObject(parent)
{
    qApp->installEventFilter(this);
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        pointerOpcode = pointerExtension();
        qApp->installNativeEventFilter(this);
    }
    // Only one handler can be in place; none other is.
    if (!QWindowSystemInterfacePrivate::eventHandler) {
        readdress = std::make_unique<InputToOpenWindows>(
            [this](QWindow *window) -> QWindow * {
                const Closed *entry = closedFor(window, 0);
                return entry ? entry->back->windowHandle() : nullptr;
            },
            [this] { return keyboardHolder(); });
        QWindowSystemInterfacePrivate::installWindowSystemEventHandler(readdress.get());
    }
}

KeyboardReturn::~KeyboardReturn()
{
    // As a child of the application this goes when the application object
    // is already torn down past the point where it answers as the instance.
    if (QCoreApplication *app = QCoreApplication::instance())
        app->removeNativeEventFilter(this);
    if (readdress)
        QWindowSystemInterfacePrivate::removeWindowSystemEventhandler(readdress.get());
}

const KeyboardReturn::Closed *KeyboardReturn::closedFor(const QObject *window, quintptr nativeId) const
{
    for (const Closed &entry : closed) {
        if (!entry.back || !entry.back->isVisible())
            continue;
        if ((window && entry.window == window) || (nativeId != 0 && entry.nativeId == nativeId))
            return &entry;
    }
    return nullptr;
}

bool KeyboardReturn::readdressPointer(void *message)
{
    // A click given in the moment a menu closes (the user clicked on while
    // the window had not yet answered the click that chose a row) goes to
    // the menu, which holds the pointer until then; when the menu is gone
    // by the time it is read, the click is meant for the window under it.
    auto *head = static_cast<PointerEventHead *>(message);
    if (pointerOpcode == 0 || head->extension != pointerOpcode
        || (head->eventType != kXiButtonPress && head->eventType != kXiButtonRelease && head->eventType != kXiMotion))
        return false;
    const Closed *entry = closedFor(nullptr, head->event);
    if (!entry || (entry->window && entry->window->handle()))
        return false;
    QWindow *back = entry->back->windowHandle();
    QPlatformWindow *platform = back ? back->handle() : nullptr;
    if (!platform)
        return false;
    const QPoint origin = platform->mapToGlobal(QPoint(0, 0));
    const QPoint at(head->rootX >> 16, head->rootY >> 16);
    // Elsewhere it was meant for no window of the program.
    if (!QRect(origin, platform->geometry().size()).contains(at))
        return false;
    head->event = uint32_t(back->winId());
    head->child = XCB_NONE;
    head->eventX = head->rootX - (origin.x() << 16);
    head->eventY = head->rootY - (origin.y() << 16);
    return false;
}

void KeyboardReturn::remember(QWidget *closing, QWidget *back)
{
    // What went back to the closing window goes on to where its keyboard
    // goes (a field's completion list closes with the Return that closes
    // its dialog, and both may be gone by the time their keys are read).
    for (Closed &entry : closed) {
        if (entry.back == closing)
            entry.back = back;
    }
    if (closed.size() >= kClosedKept)
        closed.erase(closed.begin());
    closed.push_back({closing->windowHandle(), quintptr(closing->windowHandle()->winId()), back});
}

bool KeyboardReturn::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    auto *event = static_cast<xcb_generic_event_t *>(message);
    const uint8_t type = event->response_type & ~0x80;
    if (type == XCB_FOCUS_IN || type == XCB_FOCUS_OUT) {
        noteFocus(reinterpret_cast<xcb_focus_in_event_t *>(event), type == XCB_FOCUS_IN);
        return false;
    }
    if (closed.empty())
        return false;
    if (type == XCB_GE_GENERIC)
        return readdressPointer(event);
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE)
        return false;
    // Both kinds share one layout.
    auto *key = reinterpret_cast<xcb_key_press_event_t *>(event);
    const Closed *entry = closedFor(nullptr, key->event);
    // A closed window that still has its window on the server gets them
    // from Qt, and eventFilter passes them on; one whose window is gone
    // would have them dropped unread.
    // Keys sent to a closed pop-up are dropped too: it held the keyboard
    // only while it was open.
    QWidget *back = entry ? entry->back : nullptr;
    const bool qtPassesThem = entry && entry->window && entry->window->handle() && entry->window->type() != Qt::Popup;
    if (!entry || qtPassesThem || !back->windowHandle())
        return false;
    key->event = xcb_window_t(back->windowHandle()->winId());
    key->child = XCB_NONE;
    return false;
}

void KeyboardReturn::noteFocus(const xcb_focus_in_event_t *focus, bool in)
{
    // A pop-up's grab of the keyboard leaves it where it was; the pointer
    // passing over a window is no focus either.
    if ((focus->mode != XCB_NOTIFY_MODE_NORMAL && focus->mode != XCB_NOTIFY_MODE_WHILE_GRABBED)
        || focus->detail == XCB_NOTIFY_DETAIL_POINTER || focus->detail == XCB_NOTIFY_DETAIL_POINTER_ROOT
        || focus->detail == XCB_NOTIFY_DETAIL_NONE)
        return;
    if (in)
        focusedId = focus->event;
    else if (focus->event == focusedId && focus->detail != XCB_NOTIFY_DETAIL_INFERIOR)
        focusedId = 0;
}

QWindow *KeyboardReturn::keyboardHolder() const
{
    if (focusedId == 0)
        return nullptr;
    const QWindowList windows = QGuiApplication::topLevelWindows();
    for (QWindow *window : windows) {
        if (!window->handle() || window->winId() != focusedId)
            continue;
        // A window a dialog still blocks hands the keyboard on to the dialog.
        if (!window->isVisible() || window->type() == Qt::Popup
            || QGuiApplicationPrivate::instance()->isWindowBlocked(window))
            return nullptr;
        return window;
    }
    return nullptr;
}

void KeyboardReturn::settleActivation()
{
    // Qt counts no open window as active while the window system gave one
    // the keyboard: it is the active one.
    QWindow *focus = QGuiApplication::focusWindow();
    if (focus && focus->isVisible())
        return;
    if (QWindow *holding = keyboardHolder())
        QWindowSystemInterface::handleWindowActivated(holding, Qt::ActiveWindowFocusReason);
}

void KeyboardReturn::install(QWidget *mainWindow)
{
    static QPointer<KeyboardReturn> watcher;
    if (!watcher)
        watcher = new KeyboardReturn(qApp);
    mainWindow->setProperty(kTakesKeyboard, true);
}

bool KeyboardReturn::holdsKeyboard(const QWidget *window)
{
    const QWindow *focus = QGuiApplication::focusWindow();
    if (!focus || !window->windowHandle())
        return false;
    if (focus == window->windowHandle())
        return true;
    // A list popped up for one of its fields (the name field's completions)
    // holds the keyboard for it, and still does in the moment after it
    // closed with the Return that closes the window too.
    const QWidgetList windows = QApplication::topLevelWidgets();
    const auto popup = std::find_if(windows.begin(), windows.end(),
                                    [focus](const QWidget *top) { return top->windowHandle() == focus; });
    return popup != windows.end() && (*popup)->windowType() == Qt::Popup && windowBehind(*popup) == window;
}

void KeyboardReturn::giveKeyboardTo(QWidget *window)
{
    catchUpWithServerTime(window);
    window->activateWindow();
}

bool KeyboardReturn::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if ((type == QEvent::KeyPress || type == QEvent::KeyRelease) && !closed.empty() && watched->isWindowType()) {
        // Typed at a window that has closed since: the key goes to the
        // window the keyboard went back to, as every key after it does.
        const Closed *entry = closedFor(watched, 0);
        QWindow *back = entry ? entry->back->windowHandle() : nullptr;
        if (!entry || static_cast<QWindow *>(watched)->isVisible() || !back)
            return false;
        const std::unique_ptr<QEvent> passed(event->clone());
        QCoreApplication::sendEvent(back, passed.get());
        return true;
    }
    if (type != QEvent::Show && type != QEvent::Hide)
        return false;
    auto *widget = qobject_cast<QWidget *>(watched);
    if (!widget || !widget->isWindow())
        return false;
    if (type == QEvent::Show) {
        // Shown again: the keys it gets are its own.
        closed.erase(std::remove_if(closed.begin(), closed.end(),
                                    [widget](const Closed &entry) {
                                        return entry.window && entry.window == widget->windowHandle();
                                    }),
                     closed.end());
        // The program's first window takes the keyboard as it appears.
        if (widget->property(kTakesKeyboard).toBool()) {
            widget->setProperty(kTakesKeyboard, false);
            if (!QApplication::activeWindow())
                giveKeyboardTo(widget);
        }
        return false;
    }
    QWidget *back = windowBehind(widget);
    if (!back || back == widget || !back->isVisible() || !widget->windowHandle())
        return false;
    // A pop-up (a menu) holds the keyboard while it is open and leaves it,
    // closing, to the window under it, as Qt has it.
    if (widget->windowType() == Qt::Popup) {
        remember(widget, back);
        return false;
    }
    // A dialog or window that held the keyboard closes: it goes back to the
    // window it was opened from.
    // (Qt has let go of the active window by now; the window system's focus
    // is still on the closing one.)
    if (!holdsKeyboard(widget))
        return false;
    giveKeyboardTo(back);
    remember(widget, back);
    // Already given the keyboard while the dialog blocked it, the window
    // hears of it no more.
    QMetaObject::invokeMethod(this, &KeyboardReturn::settleActivation, Qt::QueuedConnection);
    return false;
}
