#include "app/keyboardreturn.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <qpa/qplatformnativeinterface.h>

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

// The window a closing window was opened from.
QWidget *windowBehind(const QWidget *closing)
{
    QWidget *parent = closing->parentWidget();
    return parent ? parent->window() : nullptr;
}

} // namespace

KeyboardReturn::KeyboardReturn(QObject *parent)
    : QObject(parent)
{
    qApp->installEventFilter(this);
}

void KeyboardReturn::install(QWidget *mainWindow)
{
    static QPointer<KeyboardReturn> watcher;
    if (!watcher)
        watcher = new KeyboardReturn(qApp);
    mainWindow->setProperty(kTakesKeyboard, true);
}

void KeyboardReturn::giveKeyboardTo(QWidget *window)
{
    catchUpWithServerTime(window);
    window->activateWindow();
}

bool KeyboardReturn::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::Show && type != QEvent::Hide)
        return false;
    auto *widget = qobject_cast<QWidget *>(watched);
    if (!widget || !widget->isWindow())
        return false;
    if (type == QEvent::Show) {
        // The program's first window takes the keyboard as it appears.
        if (widget->property(kTakesKeyboard).toBool()) {
            widget->setProperty(kTakesKeyboard, false);
            if (!QApplication::activeWindow())
                giveKeyboardTo(widget);
        }
        return false;
    }
    // A dialog or window that held the keyboard closes: it goes back to the
    // window it was opened from.
    // (Qt has let go of the active window by now; the window system's focus
    // is still on the closing one.)
    const QWindow *focus = QGuiApplication::focusWindow();
    if (!focus || focus != widget->windowHandle())
        return false;
    QWidget *back = windowBehind(widget);
    if (back && back != widget && back->isVisible())
        giveKeyboardTo(back);
    return false;
}
