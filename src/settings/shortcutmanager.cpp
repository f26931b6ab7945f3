/*
 * Keeps the key bindings of registered actions in step across the record, its QAction and
 * QSettings. Registration loads the stored bindings, drops what is reserved or already taken,
 * pushes the rest to the action and then adds the record to the list. A later edit is checked in
 * full before it touches the record, and then goes to the action, the settings and the changed
 * signal in that order. Conflict checks read the shared record list, so a record under
 * registration is compared with earlier ones alone.
 */
#include "settings/shortcutmanager.h"

#include <QAction>
#include <QDebug>
#include <QSettings>

namespace {

// Joins the bindings of one action in a stored value, as in "Ctrl+A || F5". Saving and loading
// must agree on it: another text here would leave stored lists of several bindings unsplit.
const QString separator = QStringLiteral(" || ");

QString settingsKey(const QString &id)
{
    return QStringLiteral("shortcuts/") + id;
}

// Keys that navigation and dialogs need; no action may take them.
const QList<QKeySequence> &reservedKeys()
{
    // Matching is by whole sequence, so Return is refused while Ctrl+Return, or a chord that
    // starts with Return, can still be bound.
    static const QList<QKeySequence> keys{
        QKeySequence(Qt::Key_Escape),
        QKeySequence(Qt::Key_Return),
        QKeySequence(Qt::Key_Enter),
        QKeySequence(Qt::Key_Left),
        QKeySequence(Qt::Key_Right),
        QKeySequence(Qt::Key_Up),
        QKeySequence(Qt::Key_Down),
        QKeySequence(Qt::SHIFT | Qt::Key_Left),
        QKeySequence(Qt::SHIFT | Qt::Key_Right),
        QKeySequence(Qt::SHIFT | Qt::Key_Up),
        QKeySequence(Qt::SHIFT | Qt::Key_Down),
    };
    return keys;
}

} // namespace

ShortcutManager *ShortcutManager::instance()
{
    static ShortcutManager manager;
    return &manager;
}

void ShortcutManager::registerAction(const QString &id, const QString &category, const QString &label, QAction *action,
                                     const QList<QKeySequence> &defaults, bool locked, bool hidden)
{
    if (!categoryNames.contains(category))
        categoryNames.append(category);
    // For a known id the defaults, locked and hidden arguments are ignored; the first registration
    // decided them.
    if (ShortcutAction *existing = findMutable(id)) {
        // A second window registers its own actions under the same ids: the
        // bindings are the process's, so they stay and go to the new action.
        existing->category = category;
        existing->label = label;
        existing->action = action;
        applyToAction(*existing);
        return;
    }
    ShortcutAction record;
    record.id = id;
    record.category = category;
    record.label = label;
    record.action = action;
    record.defaults = defaults;
    record.current = defaults;
    record.locked = locked;
    record.hidden = hidden;
    // Locked and hidden actions keep their defaults whatever the settings hold, and are not
    // checked against other actions.
    if (!locked && !hidden) {
        loadFromSettings(record);
        // Only earlier registrations are looked at, so the earlier one keeps
        // a contested binding.
        healShortcutsOnRegister(record);
    }
    applyToAction(record);
    // The size before the append is the position the record is about to take. Records are not
    // removed or reordered, so the stored positions stay valid.
    index.insert(id, int(records.size()));
    records.append(record);
}

const ShortcutAction *ShortcutManager::find(const QString &id) const
{
    const auto it = index.constFind(id);
    if (it == index.constEnd())
        return nullptr;
    return &records.at(*it);
}

ShortcutAction *ShortcutManager::findMutable(const QString &id)
{
    const auto it = index.constFind(id);
    if (it == index.constEnd())
        return nullptr;
    return &records[*it];
}

// Checks the whole list, then commits. Empty sequences pass the check and are stored with the
// rest, and a sequence repeated within the list is accepted, since conflicts are sought in other
// actions alone. An unknown, locked or hidden id returns false with both out parameters untouched.
bool ShortcutManager::setShortcuts(const QString &id, const QList<QKeySequence> &sequences, QString *conflictId,
                                   QString *reservedKey)
{
    ShortcutAction *record = findMutable(id);
    if (!record || record->locked || record->hidden)
        return false;
    // The first offending sequence decides, and nothing changes.
    for (const QKeySequence &sequence : sequences) {
        if (sequence.isEmpty())
            continue;
        if (isReservedKey(sequence)) {
            if (reservedKey)
                *reservedKey = displayString(sequence);
            return false;
        }
        const QString owner = conflictFor(sequence, id);
        if (!owner.isEmpty()) {
            if (conflictId)
                *conflictId = owner;
            return false;
        }
    }
    record->current = sequences;
    applyToAction(*record);
    saveToSettings(*record);
    emit changed(id);
    return true;
}

void ShortcutManager::resetRecord(ShortcutAction &record)
{
    // No conflict check: a default another action took meanwhile is bound
    // twice until the next start, and lookups name the earlier owner.
    record.current = record.defaults;
    applyToAction(record);
    QSettings().remove(settingsKey(record.id));
    emit changed(record.id);
}

void ShortcutManager::resetToDefault(const QString &id)
{
    ShortcutAction *record = findMutable(id);
    if (record && !record->locked && !record->hidden)
        resetRecord(*record);
}

void ShortcutManager::resetAll()
{
    for (qsizetype i = 0; i < records.size(); ++i) {
        if (!records.at(i).locked && !records.at(i).hidden)
            resetRecord(records[i]);
    }
}

// Looks through locked and hidden records too, so their keys stay taken. The first owner in
// registration order is returned; an empty string means the sequence is free or empty.
QString ShortcutManager::conflictFor(const QKeySequence &sequence, const QString &ignoreId) const
{
    if (sequence.isEmpty())
        return {};
    for (const ShortcutAction &record : records) {
        if (record.id == ignoreId)
            continue;
        if (record.current.contains(sequence))
            return record.id;
    }
    return {};
}

bool ShortcutManager::isReservedKey(const QKeySequence &sequence) const
{
    return !sequence.isEmpty() && reservedKeys().contains(sequence);
}

QList<QKeySequence> ShortcutManager::filterAssignable(const QString &id, const QList<QKeySequence> &sequences) const
{
    QList<QKeySequence> kept;
    for (const QKeySequence &sequence : sequences) {
        if (sequence.isEmpty() || isReservedKey(sequence) || !conflictFor(sequence, id).isEmpty())
            continue;
        kept.append(sequence);
    }
    return kept;
}

QString ShortcutManager::currentDisplayString(const QString &actionId) const
{
    const ShortcutAction *record = find(actionId);
    return record ? displayString(record->current) : QString();
}

QString ShortcutManager::displayString(const QKeySequence &sequence)
{
    // A two-key chord reads "Space+F" rather than "Space, F".
    return sequence.toString(QKeySequence::NativeText).replace(QStringLiteral(", "), QStringLiteral("+"));
}

QString ShortcutManager::displayString(const QList<QKeySequence> &sequences)
{
    QStringList parts;
    for (const QKeySequence &sequence : sequences) {
        if (!sequence.isEmpty())
            parts.append(displayString(sequence));
    }
    return parts.join(QStringLiteral(" / "));
}

void ShortcutManager::applyToAction(const ShortcutAction &record)
{
    if (record.action)
        record.action->setShortcuts(record.current);
}

void ShortcutManager::loadFromSettings(ShortcutAction &record)
{
    QSettings settings;
    const QString key = settingsKey(record.id);
    // A missing key leaves the defaults in place, while a key with an empty value means no
    // bindings, so the two cases must be told apart.
    if (!settings.contains(key))
        return;
    const QString value = settings.value(key).toString();
    record.current.clear();
    if (value.isEmpty())
        return; // the user removed every binding
    const QStringList parts = value.split(separator, Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        // Text that names no key parses to an unknown key: keep it as an empty
        // sequence, which healing then drops.
        const QKeySequence sequence = QKeySequence::fromString(part, QKeySequence::PortableText);
        bool known = true;
        for (int i = 0; i < sequence.count(); ++i)
            known = known && sequence[i].key() != Qt::Key_unknown;
        record.current.append(known ? sequence : QKeySequence());
    }
}

void ShortcutManager::saveToSettings(const ShortcutAction &record)
{
    QStringList parts;
    for (const QKeySequence &sequence : record.current)
        parts.append(sequence.toString(QKeySequence::PortableText));
    QSettings().setValue(settingsKey(record.id), parts.join(separator));
}

void ShortcutManager::healShortcutsOnRegister(ShortcutAction &record)
{
    // Filtering only removes, so an equal size means that nothing was dropped. That also holds for
    // an empty list, so bindings the user removed do not return as defaults.
    QList<QKeySequence> kept = filterAssignable(record.id, record.current);
    if (kept.size() == record.current.size())
        return;
    // Defaults pass the same filter and can be lost too. If F5 was stored but is taken, and the
    // default F6 is free, the action gets F6; if F6 is taken as well, it ends with no binding.
    if (kept.isEmpty())
        kept = filterAssignable(record.id, record.defaults);
    qWarning().noquote() << "ShortcutManager: dropped a conflicting/reserved binding for" << record.id
                         << "— now:" << (kept.isEmpty() ? QStringLiteral("(none)") : displayString(kept));
    record.current = kept;
    // Lost defaults are not written when nothing was stored, so they are tried again at the next
    // start.
    if (QSettings().contains(settingsKey(record.id)))
        saveToSettings(record);
}
