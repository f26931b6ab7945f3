/*
 * Keeps the recent files as one string list in the settings; addFile builds the new list from the
 * pruned result of files(), so vanished files drop out of the store then.
 */
#include "app/recentfiles.h"

#include <QFileInfo>
#include <QSettings>

QStringList RecentFiles::files() const
{
    const QStringList stored = QSettings().value(QLatin1String(kSettingsKey)).toStringList();
    QStringList existing;
    existing.reserve(stored.size());
    for (const QString &path : stored) {
        if (QFileInfo::exists(path))
            existing.append(path);
    }
    return existing;
}

void RecentFiles::addFile(const QString &path)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    QStringList list = files();
    // Moves a known path to the front instead of listing it twice.
    list.removeAll(absolute);
    list.prepend(absolute);
    while (list.size() > kMaxEntries)
        list.removeLast();
    QSettings().setValue(QLatin1String(kSettingsKey), list);
}

void RecentFiles::clear()
{
    QSettings().setValue(QLatin1String(kSettingsKey), QStringList());
}
