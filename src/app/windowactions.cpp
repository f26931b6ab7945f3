#include "app/windowactions.h"

#include "settings/actiontable.h"
#include "settings/shortcutmanager.h"

#include <QAction>
#include <QCoreApplication>
#include <QWidget>

WindowActions::WindowActions(QWidget *window)
{
    ShortcutManager *registry = ShortcutManager::instance();
    for (const ActionTable::Row &row : ActionTable::rows()) {
        auto *action = new QAction(QCoreApplication::translate("MainWindow", row.text), window);
        action->setObjectName(QLatin1String(row.id));
        action->setCheckable(row.checkable);
        if (row.registered) {
            registry->registerAction(QLatin1String(row.id),
                                     QCoreApplication::translate("MainWindow", row.category),
                                     QCoreApplication::translate("MainWindow", row.label), action,
                                     row.defaults, row.locked, row.hidden);
        }
        byId.insert(QLatin1String(row.id), action);
        ordered.append(action);
    }
}

QAction *WindowActions::action(const char *id) const
{
    return byId.value(QLatin1String(id), nullptr);
}
