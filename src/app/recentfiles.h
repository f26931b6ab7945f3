// The list of recently opened and saved boards. It lives only in the settings,
// so every window (each its own process) shares one list; this class keeps no
// state and reads or writes the settings on every call.
#pragma once

#include <QStringList>

class RecentFiles final
{
public:
    static constexpr const char *kSettingsKey = "recentFiles";
    static constexpr int kMaxEntries = 10;

    // Stored paths, newest first, without those whose file no longer exists.
    // The pruned list is not written back.
    QStringList files() const;

    // Puts the absolute form of the path in front and stores the list.
    void addFile(const QString &path);

    void clear();
};
