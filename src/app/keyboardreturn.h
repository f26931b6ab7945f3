// Where the keyboard goes when windows open and close. A window manager
// usually gives it to a new main window and hands it back to the window a
// dialog came from; on a bare X server nobody does, and the keys would go
// nowhere until the user clicks. Keys typed at a dialog in the moment it
// closes (the user types on right after its Return, faster than the window
// answers) go where the keyboard went back to, in their order; keys typed at
// a window in the moment a dialog opens over it go to the dialog. A click
// given in the moment a dialog closes goes to the window under it.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QPointer>

#include <cstdint>
#include <memory>
#include <vector>

class QWidget;
class QWindow;
class QWindowSystemEventHandler;
struct xcb_focus_in_event_t;

class KeyboardReturn final : public QObject, public QAbstractNativeEventFilter
{
public:
    // Watches every window of the application (once), and lets
    // `mainWindow` take the keyboard when it is first shown.
    static void install(QWidget *mainWindow);

    // Activates `window` on behalf of the user. On X the request carries
    // the server's time of now, so it is not turned down as older than the
    // focus change a closing window has just caused.
    static void giveKeyboardTo(QWidget *window);

    // Whether `window` holds the keyboard: it has it, or a list popped up
    // for one of its fields does.
    static bool holdsKeyboard(const QWidget *window);

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit KeyboardReturn(QObject *parent);
    ~KeyboardReturn() override;

    // A window that closed holding the keyboard, and the window that got
    // it back. The keys the user typed at it meanwhile are still on their
    // way: Qt has them queued for the closed window, or the X server sent
    // them to its window, which may be gone by the time they are read.
    struct Closed
    {
        QPointer<QWindow> window;
        quintptr nativeId = 0;
        QPointer<QWidget> back;
    };
    void remember(QWidget *closing, QWidget *back);
    // The window system's focus, as its events tell it, and the window of
    // the program that holds it when Qt could hand it the keyboard.
    void noteFocus(const xcb_focus_in_event_t *focus, bool in);
    QWindow *keyboardHolder() const;
    void settleActivation();
    bool readdressPointer(void *message);
    const Closed *closedFor(const QObject *window, quintptr nativeId) const;
    std::vector<Closed> closed;
    uint8_t pointerOpcode = 0;
    quintptr focusedId = 0;
    std::unique_ptr<QWindowSystemEventHandler> readdress;
};
