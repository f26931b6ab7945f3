// The quick-access list that replaces the file dialogs' own sidebar: the
// standard places, the top level, the four newest recent folders and the
// user's bookmarks, composed from the settings on every change.
#pragma once

#include <QList>
#include <QString>

class QFileDialog;

namespace FileDialogUtil {

struct SidebarEntry
{
    enum Kind : int { Place = 0, Recent = 1, Bookmark = 2 };
    Kind kind = Place;
    QString id;   // the place id, empty for recent folders and bookmarks
    QString path; // normal form; empty for the top level
    QString key;
};

// The rows a sidebar shows for the stored bookmarks, recents and hidden places.
QList<SidebarEntry> buildEntries();
// Puts the folder (or the folder of a file) first in the recent folders.
void recordRecentFolder(const QString &path);
// The width of the dialog's sidebar where every place shows its whole name
// (a very long one is capped); 0 without the sidebar.
int preferredSidebarWidth(const QFileDialog &dialog);

} // namespace FileDialogUtil
