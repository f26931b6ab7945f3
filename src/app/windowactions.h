// The window's actions, one QAction per row of the action table, created once
// and registered with the shortcut registry in table order. Menus and the
// window fetch them by id.
#pragma once

#include <QHash>
#include <QList>
#include <QString>

class QAction;
class QWidget;

class WindowActions final
{
public:
    // The actions get `window` as their parent; the canvas keys must be
    // registered before, so they win every contested binding.
    explicit WindowActions(QWidget *window);

    // The action of an id of the table; null for any other id.
    QAction *action(const char *id) const;
    // Every action, in table order.
    const QList<QAction *> &all() const { return ordered; }

private:
    QHash<QString, QAction *> byId;
    QList<QAction *> ordered;
};
