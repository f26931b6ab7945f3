#include "app/windowactions.h"

#include "settings/actiontable.h"
#include "settings/shortcutmanager.h"

#include <QAction>
#include <QCoreApplication>
#include <QWidget>

namespace {

// A menu shows the text after a tab as the row's keys; the canvas handles
// them, so the action itself carries none.
void showCanvasKey(QAction *action, const QString &text, const QString &id)
{
    ShortcutManager *registry = ShortcutManager::instance();
    const auto refresh = [action, text, id, registry] {
        const QString keys = registry->currentDisplayString(id);
        action->setText(keys.isEmpty() ? text : text + QLatin1Char('\t') + keys);
    };
    refresh();
    QObject::connect(registry, &ShortcutManager::changed, action, [refresh, id](const QString &changed) {
        if (changed == id)
            refresh();
    });
}

} // namespace

WindowActions::WindowActions(QWidget *window)
{
    ShortcutManager *registry = ShortcutManager::instance();
    for (const ActionTable::Row &row : ActionTable::rows()) {
        auto *action = new QAction(QCoreApplication::translate("MainWindow", row.text), window);
        action->setObjectName(QLatin1String(row.id));
        action->setCheckable(row.checkable);
        if (row.registered) {
            registry->registerAction(QLatin1String(row.id), QCoreApplication::translate("MainWindow", row.category),
                                     QCoreApplication::translate("MainWindow", row.label), action, row.defaults,
                                     row.locked, row.hidden);
        }
        if (row.canvasKey)
            showCanvasKey(action, QCoreApplication::translate("MainWindow", row.text), QLatin1String(row.id));
        byId.insert(QLatin1String(row.id), action);
        ordered.append(action);
    }
}

QAction *WindowActions::action(const char *id) const
{
    return byId.value(QLatin1String(id), nullptr);
}
