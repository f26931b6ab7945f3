// The one window of this process.
#pragma once

#include <QMainWindow>

class ToastNotification;

class MainWindow final : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);

    ToastNotification *toast() const { return m_toast; }

private:
    ToastNotification *m_toast = nullptr;
};
