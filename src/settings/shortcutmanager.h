// The one registry of the remappable actions of this process: default and
// current key bindings, kept free of reserved keys and of conflicts, stored
// under "shortcuts/<id>" when the user changed them, and shown as text.
#pragma once

#include <QHash>
#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class QAction;

struct ShortcutAction
{
    QString id;
    QString category;
    QString label;
    QList<QKeySequence> defaults;
    QList<QKeySequence> current; // the first one is the primary binding
    bool locked = false;         // shown, but never changed
    bool hidden = false;         // stays at its defaults and is not listed
    // Receives the bindings; not owned, null for canvas keys. Guarded, since a
    // window's actions can go before the registry does.
    QPointer<QAction> action;
};

class ShortcutManager final : public QObject
{
    Q_OBJECT

public:
    static ShortcutManager *instance();

    // Adds an action. Stored bindings are loaded and healed against the
    // actions registered before, so an earlier registration keeps a contested
    // binding. Registering an id again (a second window) keeps its bindings
    // and hands them to the new action.
    void registerAction(const QString &id, const QString &category, const QString &label, QAction *action,
                        const QList<QKeySequence> &defaults, bool locked = false, bool hidden = false);

    // Use at once; do not keep: the list may grow.
    const ShortcutAction *find(const QString &id) const;

    // Replaces every binding of a changeable action. The whole list is refused
    // when one sequence is reserved (its display string goes to *reservedKey)
    // or owned by another action (that id goes to *conflictId).
    bool setShortcuts(const QString &id, const QList<QKeySequence> &sequences, QString *conflictId = nullptr,
                      QString *reservedKey = nullptr);
    void resetToDefault(const QString &id);
    void resetAll();

    QString conflictFor(const QKeySequence &sequence, const QString &ignoreId) const;
    bool isReservedKey(const QKeySequence &sequence) const;
    QList<QKeySequence> filterAssignable(const QString &id, const QList<QKeySequence> &sequences) const;

    QString currentDisplayString(const QString &actionId) const;
    static QString displayString(const QKeySequence &sequence);
    static QString displayString(const QList<QKeySequence> &sequences);

    void applyToAction(const ShortcutAction &record);
    void loadFromSettings(ShortcutAction &record);
    void saveToSettings(const ShortcutAction &record);
    void healShortcutsOnRegister(ShortcutAction &record);

    // Every action in registration order, and the categories in the order a
    // registration first named them (for the Shortcuts page and the reference).
    const QList<ShortcutAction> &actions() const { return records; }
    const QStringList &categories() const { return categoryNames; }

signals:
    // The bindings of this action changed.
    void changed(const QString &id);

private:
    ShortcutManager() = default;
    ShortcutAction *findMutable(const QString &id);
    void resetRecord(ShortcutAction &record);

    QList<ShortcutAction> records;
    QHash<QString, int> index;
    QStringList categoryNames;
};
