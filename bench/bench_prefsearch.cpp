// Prints how long one keystroke in the preferences search takes: filtering
// every row of the five pages (about 150, with the shortcut rows of a full
// action table) and restyling the row cards, with the window shown. Run with
// QT_QPA_PLATFORM=offscreen.
#include "canvas/imagecanvas.h"
#include "settings/preferencesdialog.h"
#include "settings/shortcutmanager.h"
#include "text/textpreferences.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QStandardPaths>

#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    // A registry the size of the program's: six categories of remappable actions.
    const char *categories[] = {"Edit", "Transform", "Image", "Tools", "View", "File"};
    std::vector<QAction *> actions;
    for (int i = 0; i < 115; ++i) {
        actions.push_back(new QAction(&app));
        ShortcutManager::instance()->registerAction(
            QStringLiteral("bench.action%1").arg(i), QLatin1String(categories[i % 6]),
            QStringLiteral("Action number %1 of the board").arg(i), actions.back(),
            {QKeySequence(QStringLiteral("Ctrl+Alt+Shift+F%1").arg(i % 12 + 1))});
    }
    ImageCanvas canvas;
    PreferencesDialog dialog(&canvas, canvas.textPreferences(), &canvas.layoutPreferences());
    dialog.show();
    QApplication::processEvents();
    int rows = 0;
    for (int page = 0; page < 5; ++page)
        for (const auto &section : dialog.sections(page))
            rows += int(section.rows.size());

    // Typing "grid spacing" one letter at a time, then deleting it again.
    const QString phrase = QStringLiteral("grid spacing");
    std::vector<double> ms;
    QElapsedTimer timer;
    for (int round = 0; round < 5; ++round) {
        for (int n = 1; n <= phrase.size(); ++n) {
            timer.start();
            dialog.searchField()->setText(phrase.left(n));
            ms.push_back(timer.nsecsElapsed() / 1e6);
        }
        for (int n = int(phrase.size()) - 1; n >= 0; --n) {
            timer.start();
            dialog.searchField()->setText(phrase.left(n));
            ms.push_back(timer.nsecsElapsed() / 1e6);
        }
    }
    std::sort(ms.begin(), ms.end());
    std::printf("preferences search: %d rows, %zu keystrokes, median %.2f ms, 95th %.2f ms, max %.2f ms\n", rows,
                ms.size(), ms[ms.size() / 2], ms[ms.size() * 95 / 100], ms.back());
    return 0;
}
