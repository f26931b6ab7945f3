#include "app/mainwindow.h"

#include "app/toastnotification.h"

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Tavolix"));
    auto *central = new QWidget(this);
    central->setObjectName(QStringLiteral("boardArea"));
    central->setAutoFillBackground(true);
    QPalette pal = central->palette();
    pal.setColor(QPalette::Window, QColor(0x1e, 0x1e, 0x1e));
    central->setPalette(pal);
    setCentralWidget(central);
    m_toast = new ToastNotification(central);
    resize(1280, 800);
}
