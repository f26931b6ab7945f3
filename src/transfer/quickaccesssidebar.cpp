/*
 * Composes the side list of a file dialog from stored settings and writes the user's changes back
 * to them. An addition or removal is saved first and the list is then rebuilt from the settings,
 * so the rows on screen are only a copy. Folders are compared by keyOf, where an empty key stands
 * for the top level. A second object stores and restores the width of the panel around the list.
 * Both objects are children of the dialog and go away with it, and the dialog's own widgets must
 * exist before they are installed.
 */
#include "transfer/quickaccesssidebar.h"

#include "transfer/filedialogutil.h"

#include <QAbstractItemView>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QListView>
#include <QMenu>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStandardPaths>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

namespace FileDialogUtil {

namespace {

const QString kBookmarksKey = QStringLiteral("fileDialog/bookmarks");
const QString kRecentKey = QStringLiteral("fileDialog/recentFolders");
const QString kHiddenDefaultsKey = QStringLiteral("fileDialog/hiddenDefaults");
const QString kSidebarWidthKey = QStringLiteral("fileDialog/sidebarWidth");
// Stored in the hidden list like the ids in kPlaces, but kept apart from them because the top
// level has no folder to look up.
const QString kComputerId = QStringLiteral("computer");
constexpr int kRecentShown = 4;
// More are stored than shown, so that older folders can move up when newer ones are gone,
// bookmarked or already listed as places.
constexpr int kRecentStored = 12;

struct Place
{
    // Written to the settings when the user hides the place, so changing an id would bring a
    // hidden place back.
    const char *id;
    QStandardPaths::StandardLocation location;
};
constexpr Place kPlaces[] = {{"desktop", QStandardPaths::DesktopLocation},
                             {"downloads", QStandardPaths::DownloadLocation},
                             {"documents", QStandardPaths::DocumentsLocation},
                             {"pictures", QStandardPaths::PicturesLocation}};

QStringList loadList(const QString &key)
{
    return QSettings().value(key).toStringList();
}

void saveList(const QString &key, const QStringList &list)
{
    QSettings().setValue(key, list);
}

// Both sides of a comparison must pass through here, or two spellings of one folder count as
// different. Empty stays empty, which lets the top level match its own entry.
QString keyOf(const QString &path)
{
    return path.isEmpty() ? QString() : storedPath(path);
}

// Compares normal forms, so every spelling of the folder goes, duplicates included.
void removePath(QStringList &list, const QString &path)
{
    const QString key = keyOf(path);
    list.erase(std::remove_if(list.begin(), list.end(), [&](const QString &entry) { return keyOf(entry) == key; }),
               list.end());
}

QString localKey(const QUrl &url)
{
    return keyOf(url.toLocalFile());
}

// The list as wide as its longest name with its icon, in the list's own
// font, so no place is cut to a few letters; a very long bookmark name stops
// at a third of the screen and is elided at its end (its tooltip shows it
// whole).
int preferredWidth(QListView *sidebar)
{
    // A list without rows has no width to offer; the 0 returned then tells callers to leave the
    // width alone.
    const int content = sidebar->sizeHintForColumn(0);
    if (content <= 0)
        return 0;
    // The scroll bar is counted even while it is hidden, so its appearance does not cut the names.
    const int need = content + 2 * sidebar->frameWidth() + 2 * sidebar->spacing()
                     + sidebar->verticalScrollBar()->sizeHint().width() + 4;
    const QScreen *screen = sidebar->screen();
    // On a screen with 1920 usable pixels the cap is 640; 320 serves when no screen is known.
    const int widest = screen ? screen->availableGeometry().width() / 3 : 320;
    return std::min(need, widest);
}

class QuickAccess final : public QObject
{
public:
    QuickAccess(QFileDialog *dialogArg, QListView *sidebarArg, QToolButton *addArg)
        : QObject(dialogArg)
        , dialog(dialogArg)
        , sidebar(sidebarArg)
        , addButton(addArg)
    {
        // Drops every receiver of this signal, so the dialog's own menu does not open beside ours.
        // It has to come before our own connect, which it would otherwise undo.
        QObject::disconnect(sidebar, &QWidget::customContextMenuRequested, nullptr, nullptr);
        sidebar->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(sidebar, &QWidget::customContextMenuRequested, this, &QuickAccess::showMenu);
        sidebar->installEventFilter(this);
        // Folders can be dropped in, but rows cannot be dragged out or into another order.
        sidebar->setDragDropMode(QAbstractItemView::DropOnly);
        connect(sidebar->model(), &QAbstractItemModel::rowsInserted, this, &QuickAccess::queueSync);
        connect(sidebar->model(), &QAbstractItemModel::rowsRemoved, this, &QuickAccess::queueSync);
        connect(addButton, &QToolButton::clicked, this, &QuickAccess::addCurrentFolder);
        // Found by the name Qt gives its model. Without it the button keeps the state set at the
        // end of this constructor.
        if (auto *model = dialog->findChild<QFileSystemModel *>(QStringLiteral("qt_filesystem_model")))
            connect(model, &QFileSystemModel::rootPathChanged, this, &QuickAccess::updateAddButton);
        connect(dialog, &QDialog::accepted, this, [this] {
            const QStringList selected = dialog->selectedFiles();
            if (!selected.isEmpty())
                recordRecentFolder(selected.first());
        });
        rebuild();
        updateAddButton();
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == sidebar
            && (event->type() == QEvent::Show || event->type() == QEvent::FontChange
                || event->type() == QEvent::StyleChange))
            fitWidth();
        // Press and release are both swallowed, so the list's own handling of Delete does not act
        // on the row as well. The removal happens on release.
        if (watched == sidebar && (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)
            && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Delete) {
            if (event->type() == QEvent::KeyRelease) {
                const QModelIndexList selected = sidebar->selectionModel()->selectedIndexes();
                if (!selected.isEmpty())
                    removeRow(selected.first().row());
            }
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

    void rebuild()
    {
        entries = buildEntries();
        QList<QUrl> urls;
        // The top level has no path and is given as a bare file: address, which localKey turns
        // back into the empty key.
        for (const SidebarEntry &entry : std::as_const(entries))
            urls.append(entry.path.isEmpty() ? QUrl(QStringLiteral("file:")) : QUrl::fromLocalFile(entry.path));
        // Setting the rows fires the same insert and remove signals as a drop; the flag keeps
        // queueSync from taking our own change for one of Qt's.
        rebuilding = true;
        {
            // Replacing rows can move the current index, and the dialog would follow it to another
            // folder as if the user had picked a place.
            const QSignalBlocker blocker(sidebar->selectionModel());
            dialog->setSidebarUrls(urls);
        }
        rebuilding = false;
        sidebar->selectionModel()->clear();
        const QString current = keyOf(currentFolder(dialog));
        for (int row = 0; row < urls.size(); ++row) {
            if (localKey(urls.at(row)) == current) {
                // Only the selection is set, not the current index, so marking the open folder's
                // row does not navigate.
                sidebar->selectionModel()->select(sidebar->model()->index(row, 0), QItemSelectionModel::Select);
                break;
            }
        }
        sidebar->viewport()->update();
        fitWidth();
    }

private:
    // The dialog opens with the list as wide as its longest name (see
    // preferredSidebarWidth), but when room is short the list gives way
    // before the file view does: its long names are elided, down to a
    // floor where a place's icon and the start of its name still show.
    void fitWidth()
    {
        const int preferred = preferredWidth(sidebar);
        if (preferred <= 0)
            return;
        // With a 16 pixel icon, 7 pixel letters, a 1 pixel frame and a 14 pixel scroll bar the
        // floor is 16 + 70 + 2 + 14 = 102. A list that needs only 90 gets 90 as its minimum.
        const int floor = sidebar->iconSize().width() + 10 * sidebar->fontMetrics().averageCharWidth()
                          + 2 * sidebar->frameWidth() + sidebar->verticalScrollBar()->sizeHint().width();
        sidebar->setMinimumWidth(std::min(preferred, floor));
    }

    // One change by Qt can send several signals. They are gathered into a single sync that runs
    // from the event loop, after the model has finished its change.
    void queueSync()
    {
        if (rebuilding || syncQueued)
            return;
        syncQueued = true;
        QTimer::singleShot(0, this, [this] {
            // Cleared before the sync, so a change that arrives during it can queue another.
            syncQueued = false;
            syncFromSidebar();
        });
    }

    // A folder dropped on the list through Qt becomes the last bookmark; any
    // other change Qt made is put back in the composed order.
    void syncFromSidebar()
    {
        const QList<QUrl> urls = dialog->sidebarUrls();
        std::set<QString> known;
        for (const SidebarEntry &entry : std::as_const(entries))
            known.insert(entry.key);
        QStringList bookmarks = loadList(kBookmarksKey);
        bool added = false;
        for (const QUrl &url : urls) {
            const QString path = url.toLocalFile();
            // Skips the top level, rows we composed ourselves and anything that is not an existing
            // folder.
            if (path.isEmpty() || known.count(keyOf(path)) || !QFileInfo(path).isDir())
                continue;
            // The folder may be stored already though it was not shown, for instance while it was
            // missing; the old entry goes so that it is listed once, at the end.
            removePath(bookmarks, path);
            bookmarks.append(storedPath(path));
            known.insert(keyOf(path));
            added = true;
        }
        if (added)
            saveList(kBookmarksKey, bookmarks);
        // Compared row by row, so order counts too. With entries A, B, C and rows A, C the sizes
        // differ, and the rebuild brings B back.
        bool same = urls.size() == entries.size();
        for (int i = 0; same && i < urls.size(); ++i)
            same = localKey(urls.at(i)) == entries.at(i).key;
        if (added || !same)
            rebuild();
    }

    void addCurrentFolder()
    {
        const QString folder = currentFolder(dialog);
        if (folder.isEmpty() || !QFileInfo(folder).isDir())
            return;
        const QString key = keyOf(folder);
        // A folder with a row of any kind is left as it is, so one shown as a recent folder does
        // not become a bookmark here.
        if (std::any_of(entries.begin(), entries.end(), [&](const SidebarEntry &e) { return e.key == key; }))
            return;
        QStringList bookmarks = loadList(kBookmarksKey);
        removePath(bookmarks, folder);
        bookmarks.append(key);
        saveList(kBookmarksKey, bookmarks);
        rebuild();
    }

    void removeRow(int row)
    {
        const QList<QUrl> urls = dialog->sidebarUrls();
        if (row < 0 || row >= urls.size())
            return;
        const QString key = localKey(urls.at(row));
        // Looked up by key and not by row number, because the view can differ from entries until a
        // queued sync has run. Keys are unique in entries, so at most one matches.
        const auto it =
            std::find_if(entries.begin(), entries.end(), [&](const SidebarEntry &e) { return e.key == key; });
        if (it != entries.end()) {
            if (it->kind == SidebarEntry::Recent || it->kind == SidebarEntry::Bookmark) {
                const QString listKey = it->kind == SidebarEntry::Recent ? kRecentKey : kBookmarksKey;
                QStringList list = loadList(listKey);
                removePath(list, it->path);
                saveList(listKey, list);
            } else {
                // Standard places are composed anew each time and have no stored entry to delete,
                // so their id is remembered as hidden instead.
                QStringList hidden = loadList(kHiddenDefaultsKey);
                if (!hidden.contains(it->id)) {
                    hidden.append(it->id);
                    saveList(kHiddenDefaultsKey, hidden);
                }
            }
        }
        rebuild();
    }

    void showMenu(const QPoint &pos)
    {
        const QModelIndex index = sidebar->indexAt(pos);
        if (!index.isValid())
            return;
        QMenu menu(sidebar);
        QAction *remove = menu.addAction(QFileDialog::tr("Remove location from list"));
        // A menu closed without a choice returns null, which does not equal the action, so nothing
        // is removed.
        if (menu.exec(sidebar->viewport()->mapToGlobal(pos)) == remove)
            removeRow(index.row());
    }

    // The top level has no folder path to bookmark, so the button is off there.
    void updateAddButton() { addButton->setEnabled(!currentFolder(dialog).isEmpty()); }

    QFileDialog *dialog;
    QListView *sidebar;
    QToolButton *addButton;
    // The rows as last composed; syncFromSidebar tells dropped folders and Qt's own changes by
    // comparing against them.
    QList<SidebarEntry> entries;
    bool rebuilding = false;
    bool syncQueued = false;
};

// Remembers the width the user gave the sidebar and applies it to the next
// dialog, never wider than two thirds of the splitter.
class SidebarWidthKeeper final : public QObject
{
public:
    SidebarWidthKeeper(QObject *parent, QSplitter *splitterArg, QWidget *panelArg)
        : QObject(parent)
        , splitter(splitterArg)
        , panel(panelArg)
    {
        // Sent when the handle is moved, not by setSizes, so widths set in apply are not stored as
        // the user's. A collapsed panel has size 0 and is not stored either, so the next dialog
        // does not open without its list.
        connect(splitter, &QSplitter::splitterMoved, this, [this] {
            const int index = splitter->indexOf(panel);
            const QList<int> sizes = splitter->sizes();
            if (index >= 0 && index < sizes.size() && sizes.at(index) > 0)
                QSettings().setValue(kSidebarWidthKey, sizes.at(index));
        });
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && !applied && watched == parent()) {
            // Only the first show counts; a dialog hidden and shown again keeps the width it has.
            applied = true;
            apply();
            // The splitter's sizes can still change while the dialog is laid out, so the width is
            // worked out again afterwards. If it already fits, apply returns without a change.
            QTimer::singleShot(0, this, [this] { apply(); });
        }
        return QObject::eventFilter(watched, event);
    }

    void apply()
    {
        bool ok = false;
        int w = QSettings().value(kSidebarWidthKey, -1).toInt(&ok);
        // Without a width of the user's, the width where every name shows.
        if (!ok || w < 1) {
            auto *sidebar = panel->findChild<QListView *>(QStringLiteral("sidebar"));
            w = sidebar ? preferredWidth(sidebar) : 0;
            ok = true;
        }
        const int index = splitter->indexOf(panel);
        QList<int> sizes = splitter->sizes();
        if (!ok || w < 1 || index < 0 || sizes.size() <= 1)
            return;
        int total = 0;
        for (int s : std::as_const(sizes))
            total += s;
        if (total < 1)
            return;
        // The order of the limits decides which one wins. Of a total of 900, a stored 700 becomes
        // 600; the panel's minimum may raise it again, and the last step leaves the other side at
        // least one pixel.
        w = std::min(w, 2 * total / 3);
        w = std::max(w, panel->minimumSizeHint().width());
        w = std::min(w, total - 1);
        if (w == sizes.at(index))
            return;
        // The neighbour takes the difference, so the total stays the same: 200 and 700 with a
        // wanted width of 260 become 260 and 640.
        const int other = index == 0 ? 1 : 0;
        sizes[other] += sizes.at(index) - w;
        sizes[index] = w;
        splitter->setSizes(sizes);
    }

private:
    QSplitter *splitter;
    QWidget *panel;
    bool applied = false;
};

} // namespace

int preferredSidebarWidth(const QFileDialog &dialog)
{
    auto *sidebar = dialog.findChild<QListView *>(QStringLiteral("sidebar"));
    return sidebar ? preferredWidth(sidebar) : 0;
}

// The order of the blocks is the order of the rows and also settles duplicates: a folder already
// in the list is refused later, so a place wins over a recent folder or bookmark with the same
// path.
QList<SidebarEntry> buildEntries()
{
    const QStringList hidden = loadList(kHiddenDefaultsKey);
    const QStringList bookmarks = loadList(kBookmarksKey);
    const QStringList recent = loadList(kRecentKey);
    QList<SidebarEntry> list;
    const auto add = [&list](SidebarEntry::Kind kind, const QString &id, const QString &folder) {
        const QString key = keyOf(folder);
        if (std::any_of(list.begin(), list.end(), [&](const SidebarEntry &e) { return e.key == key; }))
            return false;
        // An empty folder is the top level and needs no check. A missing folder is only left out
        // of the rows; its stored entry stays, so it shows again once the folder is back.
        if (!folder.isEmpty() && !QFileInfo(folder).isDir())
            return false;
        list.append({kind, id, key, key});
        return true;
    };
    for (const Place &place : kPlaces) {
        const QString id = QLatin1String(place.id);
        const QString location = QStandardPaths::writableLocation(place.location);
        if (!hidden.contains(id) && !location.isEmpty())
            add(SidebarEntry::Place, id, storedPath(location));
    }
    if (!hidden.contains(kComputerId))
        add(SidebarEntry::Place, kComputerId, QString());
    // Recent folders come before bookmarks, so without this set a bookmarked folder would be
    // listed as recent and its bookmark then refused as a duplicate.
    std::set<QString> bookmarkKeys;
    for (const QString &bookmark : bookmarks)
        if (!bookmark.isEmpty())
            bookmarkKeys.insert(keyOf(bookmark));
    int recentAdded = 0;
    for (const QString &folder : recent) {
        if (recentAdded >= kRecentShown)
            break;
        if (folder.isEmpty() || bookmarkKeys.count(keyOf(folder)))
            continue;
        // Only accepted folders use up a slot. With A, B, C, D, E stored and B bookmarked, the
        // rows are A, C, D, E.
        if (add(SidebarEntry::Recent, QString(), storedPath(folder)))
            ++recentAdded;
    }
    for (const QString &bookmark : bookmarks)
        if (!bookmark.isEmpty())
            add(SidebarEntry::Bookmark, QString(), storedPath(bookmark));
    return list;
}

void recordRecentFolder(const QString &path)
{
    const QFileInfo info(path);
    // A path that is not an existing folder, such as a file about to be saved, counts as a file
    // and gives its parent.
    const QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return;
    QStringList recent = loadList(kRecentKey);
    // Taking the old entry out first moves a known folder to the front instead of listing it
    // twice.
    removePath(recent, folder);
    recent.prepend(storedPath(folder));
    // The oldest are last: a new folder on top of twelve makes thirteen, and the last one is
    // dropped.
    while (recent.size() > kRecentStored)
        recent.removeLast();
    saveList(kRecentKey, recent);
}

void installQuickAccess(QFileDialog &dialog)
{
    auto *sidebar = dialog.findChild<QListView *>(QStringLiteral("sidebar"));
    auto *splitter = dialog.findChild<QSplitter *>(QStringLiteral("splitter"));
    // The names are those Qt's own dialog gives its widgets. When one is missing, nothing has been
    // changed yet and the dialog keeps its usual list.
    if (!sidebar || !splitter || splitter->indexOf(sidebar) < 0 || !sidebar->model() || !sidebar->selectionModel())
        return;
    const int index = splitter->indexOf(sidebar);
    // Read before the panel goes in, since inserting it and moving the list shift the sizes.
    const QList<int> sizes = splitter->sizes();
    auto *panel = new QWidget;
    panel->setSizePolicy(sidebar->sizePolicy());
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    splitter->insertWidget(index, panel);
    // Gives the list a new parent and so takes it out of the splitter; the panel now holds its old
    // index and the number of parts is as before.
    layout->addWidget(sidebar, 1);
    sidebar->setTextElideMode(Qt::ElideRight);
    auto *add = new QToolButton;
    add->setObjectName(QStringLiteral("quickAccessAdd"));
    add->setText(QStringLiteral("+"));
    add->setToolTip(QFileDialog::tr("Add current folder to the list"));
    add->setAutoRaise(true);
    layout->addWidget(add, 0, Qt::AlignLeft);
    // A splitter that is not laid out yet can report zeros, which are not worth putting back.
    if (sizes.size() == splitter->count() && !sizes.isEmpty() && sizes.first() > 0)
        splitter->setSizes(sizes);
    dialog.installEventFilter(new SidebarWidthKeeper(&dialog, splitter, panel));
    new QuickAccess(&dialog, sidebar, add);
}

} // namespace FileDialogUtil
