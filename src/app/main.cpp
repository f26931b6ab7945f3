#include "app/logfile.h"
#include "app/mainwindow.h"
#include "app/theme.h"
#include "imaging/hugepages.h"
#include "imaging/rambudget.h"

#include <QApplication>
#include <QFontDatabase>
#include <QIcon>
#include <QImageReader>
#include <QPixmapCache>
#include <QSurfaceFormat>

int main(int argc, char *argv[])
{
    // Opening a big board touches hundreds of megabytes of fresh memory;
    // on huge pages that takes far fewer page faults.
    HugePages::restartWithHugePages(argv);

    QSurfaceFormat format;
    format.setSwapInterval(0);
    QSurfaceFormat::setDefaultFormat(format);

    // Qt's reader refuses anything over its own small default; ours is the
    // same budget the import road applies, so no picture it allows is refused
    // and no crafted header can ask for more.
    QImageReader::setAllocationLimit(maxInRamSourceMiB());
    QPixmapCache::setCacheLimit(2097152);

    LogFile::install(qgetenv("TAVOLIX_LOG_FILE"));

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tavolix"));
    QApplication::setOrganizationName(QStringLiteral("Velmorra"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/logo.png")));

    static const char *const fonts[] = {
        "Roboto-100",        "Roboto-200",        "Roboto-300",        "Roboto-325",
        "Roboto-350",        "Roboto-375",        "Roboto-400",        "Roboto-700",
        "Roboto-Italic-100", "Roboto-Italic-200", "Roboto-Italic-300", "Roboto-Italic-325",
        "Roboto-Italic-350", "Roboto-Italic-375", "Roboto-Italic-400", "Roboto-Italic-700",
    };
    for (const char *name : fonts)
        QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/%1.ttf").arg(QLatin1String(name)));

    app.setStyleSheet(Theme::globalStylesheet());

    MainWindow window;
    window.show();

    // A board named on the command line opens through the same road as
    // File > Open, save question and error message included; otherwise the
    // backup of a session that did not close cleanly is offered.
    window.openAtStart(QCoreApplication::arguments());

    return app.exec();
}
