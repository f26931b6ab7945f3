// Where the keyboard goes when windows open and close. A window manager
// usually gives it to a new main window and hands it back to the window a
// dialog came from; on a bare X server nobody does, and the keys would go
// nowhere until the user clicks.
#pragma once

#include <QObject>

class QWidget;

class KeyboardReturn final : public QObject
{
public:
    // Watches every window of the application (once), and lets
    // `mainWindow` take the keyboard when it is first shown.
    static void install(QWidget *mainWindow);

    // Activates `window` on behalf of the user. On X the request carries
    // the server's time of now, so it is not turned down as older than the
    // focus change a closing window has just caused.
    static void giveKeyboardTo(QWidget *window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit KeyboardReturn(QObject *parent);
};
