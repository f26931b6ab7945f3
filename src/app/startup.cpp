#include "app/startup.h"

#include "app/logfile.h"
#include "app/theme.h"
#include "imaging/rambudget.h"

#include <QApplication>
#include <QFontDatabase>
#include <QIcon>
#include <QImageReader>
#include <QPixmapCache>
#include <QSurfaceFormat>

void Startup::prepareProcess()
{
    QSurfaceFormat format;
    format.setSwapInterval(0);
    QSurfaceFormat::setDefaultFormat(format);

    // Qt's reader refuses anything over its own small default; ours is the
    // same budget the import road applies, so no picture it allows is refused
    // and no crafted header can ask for more.
    QImageReader::setAllocationLimit(maxInRamSourceMiB());
    QPixmapCache::setCacheLimit(2097152);

    LogFile::install(qgetenv("TAVOLIX_LOG_FILE"));
}

void Startup::dressApplication(QApplication &app)
{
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
}
