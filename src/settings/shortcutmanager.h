// The one registry of the remappable actions of this process: default and
// current key bindings, kept free of reserved keys and of conflicts, stored
// under "shortcuts/<id>" when the user changed them, and shown as text.
#pragma once

#include <QHash>
#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class QAction;

struct ShortcutAction
{
    QString id;
    QString category;
    QString label;
    QList<QKeySequence> defaults;
    QList<QKeySequence> current;
    bool locked = false;
    bool hidden = false;
    QAction *action = nullptr; // not owned; null for canvas keys
};

class ShortcutManager final : public QObject
{
    Q_OBJECT

public:
    static ShortcutManager *instance();

    void registerAction(const QString &id, const QString &category, const QString &label,
                        QAction *action, const QList<QKeySequence> &defaults,
                        bool locked = false, bool hidden = false);

    // Use at once; do not keep: the list may grow.
    const ShortcutAction *find(const QString &id) const;

    QString conflictFor(const QKeySequence &sequence, const QString &ignoreId) const;
    bool isReservedKey(const QKeySequence &sequence) const;
    QList<QKeySequence> filterAssignable(const QString &id,
                                         const QList<QKeySequence> &sequences) const;

    QString currentDisplayString(const QString &actionId) const;
    static QString displayString(const QKeySequence &sequence);
    static QString displayString(const QList<QKeySequence> &sequences);

    void applyToAction(const ShortcutAction &record);
    void loadFromSettings(ShortcutAction &record);
    void saveToSettings(const ShortcutAction &record);
    void healShortcutsOnRegister(ShortcutAction &record);

    // Read by the Shortcuts page and the reference window; never modified there.
    QList<ShortcutAction> actions;
    QHash<QString, int> index;
    QStringList categories;

private:
    ShortcutManager() = default;
};
