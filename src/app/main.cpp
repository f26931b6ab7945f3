#include "app/mainwindow.h"
#include "app/startup.h"
#include "imaging/hugepages.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    // Opening a big board touches hundreds of megabytes of fresh memory;
    // on huge pages that takes far fewer page faults.
    HugePages::restartWithHugePages(argv);

    Startup::prepareProcess();
    QApplication app(argc, argv);
    Startup::dressApplication(app);

    MainWindow window;
    window.show();

    // A board named on the command line opens through the same road as
    // File > Open, save question and error message included; otherwise the
    // backup of a session that did not close cleanly is offered.
    window.openAtStart(QCoreApplication::arguments());

    return app.exec();
}
