#include "transfer/filedialogutil.h"

#include "transfer/quickaccesssidebar.h"

#include <QApplication>
#include <QCompleter>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStyle>
#include <QTimer>
#include <QToolTip>
#include <QTreeView>

#include <algorithm>
#include <memory>

namespace FileDialogUtil {

namespace {

const QString kHiddenDefaults = QStringLiteral("fileDialog/hiddenDefaults");

// Return in the address field opens the typed folder; a second Return on the
// folder already shown hands over to the dialog.
class AddressBarReturnFilter final : public QObject
{
public:
    AddressBarReturnFilter(QFileDialog *dialogArg, QLineEdit *editArg, std::function<void()> sameFolder)
        : QObject(dialogArg)
        , dialog(dialogArg)
        , edit(editArg)
        , onSameFolder(std::move(sameFolder))
    {}

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == edit && event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent *>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                if (navigateToPath(dialog, edit->text()) == 2 && onSameFolder)
                    onSameFolder();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QFileDialog *dialog;
    QLineEdit *edit;
    std::function<void()> onSameFolder;
};

// The mouse's back button goes up one folder, forward goes down the same
// chain again as long as the user has not gone elsewhere.
class MouseNavFilter final : public QObject
{
public:
    explicit MouseNavFilter(QFileDialog *dialogArg)
        : QObject(dialogArg)
        , dialog(dialogArg)
    {
        qApp->installEventFilter(this);
        if (auto *model = dialog->findChild<QFileSystemModel *>(QStringLiteral("qt_filesystem_model")))
            connect(model, &QFileSystemModel::rootPathChanged, this, [this] {
                if (!navigating)
                    forwardStack.clear();
            });
    }
    ~MouseNavFilter() override { qApp->removeEventFilter(this); }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease
            && type != QEvent::MouseButtonDblClick)
            return false;
        auto *widget = qobject_cast<QWidget *>(watched);
        const Qt::MouseButton button = static_cast<QMouseEvent *>(event)->button();
        if (!widget || widget->window() != dialog || (button != Qt::BackButton && button != Qt::ForwardButton))
            return false;
        if (type == QEvent::MouseButtonRelease)
            return true;
        const QString current = currentFolder(dialog);
        if (button == Qt::BackButton) {
            if (!current.isEmpty()) {
                forwardStack.append(current);
                go(parentFolder(current));
            }
        } else if (!forwardStack.isEmpty()) {
            const QString target = forwardStack.last();
            if (storedPath(parentFolder(target)) == (current.isEmpty() ? QString() : storedPath(current))
                && QFileInfo(target).isDir()) {
                forwardStack.removeLast();
                go(target);
            }
        }
        return true;
    }

    QStringList forwardStack;

private:
    void go(const QString &target)
    {
        navigating = true;
        dialog->setDirectory(target);
        navigating = false;
        emit dialog->directoryEntered(target);
    }

    QFileDialog *dialog;
    bool navigating = false;
};

// A name the view had to cut shows whole in its tooltip.
class ElidedNameTips final : public QObject
{
public:
    explicit ElidedNameTips(QAbstractItemView *viewArg)
        : QObject(viewArg)
        , view(viewArg)
    {
        view->setTextElideMode(Qt::ElideRight);
        view->viewport()->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The kind of event first: the viewport's own teardown sends events
        // here while the view is being destroyed and is an item view no more.
        if (event->type() != QEvent::ToolTip || watched != view->viewport())
            return false;
        const auto *help = static_cast<QHelpEvent *>(event);
        const QModelIndex index = view->indexAt(help->pos());
        if (!index.isValid())
            return false;
        const QString text = index.data(Qt::DisplayRole).toString();
        const QRect rect = view->visualRect(index);
        if (text.isEmpty() || view->sizeHintForIndex(index).width() <= rect.width())
            return false;
        QToolTip::showText(help->globalPos(), text, view->viewport(), rect);
        return true;
    }

private:
    QAbstractItemView *view;
};

// Return on the folder already shown: accept a typed name, else move into
// the list so the keyboard can go on from there.
void reenterFromAddressBar(SaveFileDialog &dialog)
{
    auto *nameEdit = dialog.findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    if (nameEdit && !nameEdit->text().trimmed().isEmpty()) {
        dialog.accept();
        return;
    }
    if (dialog.acceptMode() == QFileDialog::AcceptSave) {
        if (nameEdit)
            nameEdit->setFocus();
        return;
    }
    QAbstractItemView *view = nullptr;
    auto *list = dialog.findChild<QListView *>(QStringLiteral("listView"));
    auto *tree = dialog.findChild<QTreeView *>(QStringLiteral("treeView"));
    if (list && list->isVisible())
        view = list;
    else if (tree && tree->isVisible())
        view = tree;
    if (!view)
        return;
    view->setFocus();
    if (!view->currentIndex().isValid() && view->model()) {
        const QModelIndex first = view->model()->index(0, 0, view->rootIndex());
        if (first.isValid())
            view->setCurrentIndex(first);
    }
}

QStringList runFileDialog(QWidget *parent, const QString &caption, const QString &startFolder, const QString &filters,
                          QFileDialog::AcceptMode acceptMode, QFileDialog::FileMode fileMode, bool hideFilterDetails)
{
    SaveFileDialog dialog(parent, caption, startFolder);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    if (hideFilterDetails)
        dialog.setOption(QFileDialog::HideNameFilterDetails, true);
    dialog.setAcceptMode(acceptMode);
    dialog.setFileMode(fileMode);
    if (!filters.isEmpty())
        dialog.setNameFilters(filters.split(QStringLiteral(";;")));
    if (acceptMode == QFileDialog::AcceptSave) {
        dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
        if (!filters.isEmpty())
            dialog.setDefaultSuffix(defaultSuffixFor(filters));
    }
    installQuickAccess(dialog);
    installMouseNavigation(dialog);
    installAddressBar(dialog, [&dialog] { reenterFromAddressBar(dialog); });
    applyDarkTheme(dialog);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    if (!dialog.confirmedPath().isEmpty())
        return {dialog.confirmedPath()};
    return dialog.selectedFiles();
}

} // namespace

KeyboardFileDialog::~KeyboardFileDialog() = default;

SaveFileDialog::~SaveFileDialog() = default;

void KeyboardFileDialog::fitColumns()
{
    auto *tree = findChild<QTreeView *>(QStringLiteral("treeView"));
    if (!tree || !tree->header() || tree->header()->count() < 1)
        return;
    // The size, type and date columns follow their contents, the name
    // column takes the rest of the width.
    QHeaderView *header = tree->header();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int column = 1; column < header->count(); ++column)
        header->setSectionResizeMode(column, QHeaderView::ResizeToContents);

    // The view never gets narrower than those columns need, with room left
    // for names: what the folder holds is read later, so the widest values
    // of each column stand in for it.
    tree->ensurePolished();
    const QFontMetrics metrics(tree->font());
    const QLocale locale = QLocale::system();
    const QDateTime late(QDate(2024, 12, 28), QTime(23, 58, 58));
    QStringList types{QFileDialog::tr("Folder")};
    for (const char *mime : {"image/png", "image/jpeg", "image/webp", "image/tiff", "image/gif", "image/svg+xml"})
        types << QMimeDatabase().mimeTypeForName(QLatin1String(mime)).comment();
    const QStringList samples[] = {
        {},
        {locale.formattedDataSize(1023), locale.formattedDataSize(qint64(1023.99 * 1024 * 1024))},
        types,
        {locale.toString(late, QLocale::ShortFormat)},
    };
    const int padding = 2 * metrics.averageCharWidth() + 2 * style()->pixelMetric(QStyle::PM_FocusFrameHMargin);
    int need = 2 * tree->frameWidth() + tree->verticalScrollBar()->sizeHint().width();
    need += std::max(header->sectionSizeHint(0), 24 * metrics.averageCharWidth());
    for (int column = 1; column < header->count(); ++column) {
        int widest = header->sectionSizeHint(column);
        if (column < int(std::size(samples)))
            for (const QString &sample : samples[column])
                widest = std::max(widest, metrics.horizontalAdvance(sample) + padding);
        need += widest;
    }
    tree->setMinimumWidth(need);

    // The dialog opens wide enough for the sidebar's names and those
    // columns, as far as the screen allows.
    auto *splitter = findChild<QSplitter *>(QStringLiteral("splitter"));
    auto *views = findChild<QWidget *>(QStringLiteral("stackedWidget"));
    if (!splitter || splitter->count() < 2 || !views || !layout())
        return;
    layout()->activate();
    int filePane = -1;
    for (int index = 0; index < splitter->count(); ++index)
        if (splitter->widget(index)->isAncestorOf(views))
            filePane = index;
    if (filePane < 0)
        return;
    // The window around the splitter, the sidebar, the handle, and the file
    // pane's margins around its views.
    int want = width() - splitter->width() + preferredSidebarWidth(*this) + splitter->handleWidth()
               + splitter->widget(filePane)->width() - views->width() + tree->minimumWidth();
    const QScreen *screen = parentWidget() ? parentWidget()->screen() : this->screen();
    if (screen)
        want = std::min(want, screen->availableGeometry().width());
    if (want > width())
        resize(want, height());
}

void KeyboardFileDialog::fitNames()
{
    auto *tree = findChild<QTreeView *>(QStringLiteral("treeView"));
    if (!tree || !tree->isVisible() || !tree->model() || !tree->header() || tree->header()->count() < 1)
        return;
    // The names are known once the folder has been read: the dialog grows
    // until the longest shows whole, as far as the screen allows (beyond
    // that the name is cut at its end and its tooltip shows it).
    const QAbstractItemModel *model = tree->model();
    const QModelIndex root = tree->rootIndex();
    const int rows = std::min(model->rowCount(root), 5000);
    int need = 0;
    for (int row = 0; row < rows; ++row)
        need = std::max(need, tree->sizeHintForIndex(model->index(row, 0, root)).width());
    if (tree->rootIsDecorated())
        need += tree->indentation();
    const int missing = need - tree->header()->sectionSize(0);
    const QScreen *screen = this->screen();
    if (missing <= 0 || !screen)
        return;
    const QRect area = screen->availableGeometry();
    const int frame = frameGeometry().width() - width();
    const int wider = std::min(width() + missing, area.width() - frame);
    if (wider <= width())
        return;
    QRect placed = frameGeometry();
    placed.setWidth(placed.width() + wider - width());
    resize(wider, height());
    // Kept on the screen: a dialog grown past its right edge moves left.
    if (placed.right() > area.right())
        move(pos() - QPoint(placed.right() - area.right(), 0));
}

void KeyboardFileDialog::showEvent(QShowEvent *event)
{
    // Sized before the dialog places itself over its window.
    if (!watchingFolder)
        fitColumns();
    QFileDialog::showEvent(event);
    if (!watchingFolder) {
        watchingFolder = true;
        // The name field's completion list shows the folder it was opened
        // in; once the dialog moves on (a folder typed there and Return,
        // the address bar, the sidebar) it would stay open over the new one
        // and swallow the next click.
        if (auto *model = findChild<QFileSystemModel *>(QStringLiteral("qt_filesystem_model"))) {
            connect(model, &QFileSystemModel::rootPathChanged, this, &KeyboardFileDialog::closeCompletionList);
            connect(model, &QFileSystemModel::directoryLoaded, this, [this] {
                // After the views have taken the new rows in.
                QTimer::singleShot(0, this, &KeyboardFileDialog::fitNames);
            });
        }
        for (const char *name : {"treeView", "listView", "sidebar"})
            if (auto *view = findChild<QAbstractItemView *>(QLatin1String(name)))
                new ElidedNameTips(view);
        for (const char *name : {"treeView", "listView"})
            if (auto *view = findChild<QAbstractItemView *>(QLatin1String(name)))
                view->installEventFilter(this);
        if (QAbstractItemView *list = completionList())
            list->installEventFilter(this);
        if (auto *nameEdit = findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
            nameEdit->installEventFilter(this);
    }
    placeKeyboard();
    takeKeyboard();
    // Once more after the window system has mapped the window: without a
    // window manager the first request can come before the window exists
    // on the screen, and a name typed at once would go nowhere.
    QTimer::singleShot(0, this, &KeyboardFileDialog::takeKeyboard);
    QTimer::singleShot(150, this, &KeyboardFileDialog::takeKeyboard);
}

void KeyboardFileDialog::done(int result)
{
    // Without a window manager nobody hands the keyboard back to the window
    // that opened the dialog, and once the dialog is gone the X server turns
    // down a late request: its keys and shortcuts would wait for a click.
    // So the keyboard goes back while the dialog still holds it.
    if (QWidget *owner = parentWidget(); owner && owner->window()->isVisible())
        owner->window()->activateWindow();
    QFileDialog::done(result);
}

bool KeyboardFileDialog::eventFilter(QObject *watched, QEvent *event)
{
    // A key typed at the name field, or at its completion list, before the
    // dialog has the keyboard (the user typed on right after the command,
    // and the window system hands the keyboard over late): Qt reads the
    // field as changed by a click in the file list then, picks every folder
    // along a typed path and writes the names of the rows it picked over
    // what is typed. Typed it is: the key goes its way with the file list's
    // picks unheard, and what they picked on the way is let go of.
    auto *field = event->type() == QEvent::KeyPress && !typingAhead
                      ? findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))
                      : nullptr;
    if (field && !field->hasFocus() && (watched == field || watched == completionList())) {
        auto *list = findChild<QListView *>(QStringLiteral("listView"));
        QItemSelectionModel *picked = list ? list->selectionModel() : nullptr;
        typingAhead = true;
        {
            const QSignalBlocker unheard(picked);
            QCoreApplication::sendEvent(watched, event);
        }
        typingAhead = false;
        followTypedName();
        return true;
    }
    // Return while the name field's completion list is open, with no row of
    // it chosen, means the name as typed: the user typed it whole and
    // pressed Return faster than the list could follow (or did not look at
    // it). Qt would only close the list, and the keys typed on after the
    // Return would go into the name. A row chosen with the arrows is still
    // completed into the field, as Qt does.
    if (event->type() == QEvent::KeyPress && watched == completionList()) {
        auto *keyEvent = static_cast<QKeyEvent *>(event);
        auto *list = static_cast<QAbstractItemView *>(watched);
        const QModelIndex row = list->currentIndex();
        const bool rowChosen = row.isValid() && list->selectionModel() && list->selectionModel()->isSelected(row);
        auto *nameEdit = findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        if ((keyEvent->key() == Qt::Key_Return || keyEvent->key() == Qt::Key_Enter) && !rowChosen && nameEdit
            && nameEdit->isVisible()) {
            list->hide();
            // To the field, as when the list is closed: the dialog takes it.
            const std::unique_ptr<QKeyEvent> again(keyEvent->clone());
            QCoreApplication::sendEvent(nameEdit, again.get());
            return true;
        }
    }
    // Return in the file list acts on its current row only: it opens that
    // folder or takes that file, and with no current row (the click that
    // gave the list the keyboard landed on its header or between rows) it
    // does nothing at all. Several rows selected (Ctrl+A), or a selection
    // without a current row, are what the user means: Return takes them.
    auto *view = qobject_cast<QAbstractItemView *>(watched);
    if (view && event->type() == QEvent::KeyPress && view->selectionModel()) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        const QModelIndexList rows = view->selectionModel()->selectedRows();
        const QModelIndex current = view->currentIndex();
        const bool currentTaken =
            current.isValid() && view->selectionModel()->isRowSelected(current.row(), current.parent());
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && !rows.isEmpty() && (rows.size() > 1 || !currentTaken)) {
            accept();
            return true;
        }
    }
    return QFileDialog::eventFilter(watched, event);
}

QAbstractItemView *KeyboardFileDialog::completionList() const
{
    auto *nameEdit = findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    QCompleter *completer = nameEdit ? nameEdit->completer() : nullptr;
    return completer ? completer->popup() : nullptr;
}

QLineEdit *KeyboardFileDialog::keyboardField() const
{
    // The name field where the dialog shows one; a dialog that hides it
    // (a folder is all it asks for) types into its folder field.
    auto *nameEdit = findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    if (nameEdit && !nameEdit->isHidden())
        return nameEdit;
    return findChild<QLineEdit *>(QStringLiteral("addressBar"));
}

void KeyboardFileDialog::placeKeyboard()
{
    QLineEdit *field = keyboardField();
    if (!field)
        return;
    field->setFocus(Qt::ActiveWindowFocusReason);
    // A folder field holds the folder shown: what is typed replaces it.
    if (field->objectName() == QLatin1String("addressBar"))
        field->selectAll();
}

void KeyboardFileDialog::takeKeyboard()
{
    if (!isVisible())
        return;
    raise();
    activateWindow();
    // Back to its field, unless the user has already moved into the dialog.
    QWidget *current = focusWidget();
    if (!current || current == this || !current->isVisible())
        placeKeyboard();
}

void KeyboardFileDialog::closeCompletionList()
{
    auto *nameEdit = findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    QCompleter *completer = nameEdit ? nameEdit->completer() : nullptr;
    if (completer && completer->popup() && completer->popup()->isVisible())
        completer->popup()->hide();
    // Qt makes the folder moved to the path the completer completes, right
    // after this notice.
    QMetaObject::invokeMethod(this, &KeyboardFileDialog::forgetCompletedFolder, Qt::QueuedConnection);
}

void KeyboardFileDialog::forgetCompletedFolder()
{
    auto *nameEdit = findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    QCompleter *completer = nameEdit ? nameEdit->completer() : nullptr;
    if (!completer)
        return;
    // Qt's completer opens its list again once a folder along the path it
    // completes has been read, should the list have been empty then (a
    // folder typed as "/some/folder/" before it was read). With the folder
    // moved to as that path and nothing typed, a folder above it read late
    // (a busy machine) or again (a file landed there) opened the list over
    // the folder shown, and the next click on a row or the sidebar only
    // closed it. The completer takes up what is typed with the next key.
    completer->setCompletionPrefix(QString());
    if (completer->popup() && completer->popup()->isVisible())
        completer->popup()->hide();
}

void KeyboardFileDialog::followTypedName()
{
    // While a name is typed, the file list picks each entry the field names
    // on the way ("/tmp", then the folder in it, then the file) and lets go
    // of the one before only while the field has the keyboard. Typed before
    // the dialog had the keyboard (the user typed on right after the
    // command, and the window system handed the keyboard over late), every
    // folder along the path stays picked, and Qt's accept takes those rows
    // in place of the name: the dialog went into the first of them and
    // emptied the field. One name in the field is what the user chose; rows
    // picked by a click put their own names there.
    auto *nameEdit = findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    auto *list = findChild<QListView *>(QStringLiteral("listView"));
    QItemSelectionModel *picked = list ? list->selectionModel() : nullptr;
    if (!nameEdit || !picked || !picked->hasSelection())
        return;
    QString typed = nameEdit->text().trimmed();
    if (typed.isEmpty() || typed.contains(QLatin1Char('"')))
        return;
    if (typed == QLatin1String("~") || typed.startsWith(QLatin1String("~/")))
        typed = QDir::homePath() + typed.mid(1);
    const QString named = storedPath(directory().absoluteFilePath(typed));
    const QString completed = defaultSuffix().isEmpty() ? named : named + QLatin1Char('.') + defaultSuffix();
    const QModelIndexList rows = picked->selectedRows();
    const bool others = std::any_of(rows.begin(), rows.end(), [&](const QModelIndex &row) {
        const QString path = storedPath(row.data(QFileSystemModel::FilePathRole).toString());
        return path != named && path != completed;
    });
    if (others)
        picked->clearSelection();
}

void SaveFileDialog::accept()
{
    followTypedName();
    confirmed.clear();
    if (acceptMode() != QFileDialog::AcceptSave) {
        QFileDialog::accept();
        return;
    }
    const QStringList files = selectedFiles();
    QString path = files.isEmpty() ? QString() : files.first();
    if (path.isEmpty() || QFileInfo(path).isDir()) {
        QFileDialog::accept();
        return;
    }
    const QString suffix = defaultSuffix();
    if (!suffix.isEmpty() && !path.endsWith(QLatin1Char('.') + suffix, Qt::CaseInsensitive))
        path += QLatin1Char('.') + suffix;
    const QFileInfo info(path);
    if (info.exists() && !info.isDir()) {
        bool replace = false;
        if (confirmOverwrite) {
            replace = confirmOverwrite(info.fileName());
        } else {
            QMessageBox box(QMessageBox::Warning, windowTitle(),
                            QFileDialog::tr("%1 already exists.\nDo you want to replace it?").arg(info.fileName()),
                            QMessageBox::Yes | QMessageBox::No, this);
            box.setDefaultButton(QMessageBox::Yes);
            box.setEscapeButton(QMessageBox::No);
            replace = box.exec() == QMessageBox::Yes;
        }
        if (!replace) {
            if (auto *nameEdit = findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))) {
                nameEdit->setFocus();
                nameEdit->selectAll();
            }
            return;
        }
    }
    confirmed = path;
    QFileDialog::accept();
}

QString defaultSuffixFor(const QString &filters)
{
    QString first = filters.section(QStringLiteral(";;"), 0, 0);
    const int open = first.indexOf(QLatin1Char('('));
    const int close = open >= 0 ? first.indexOf(QLatin1Char(')'), open + 1) : -1;
    if (open >= 0 && close > open)
        first = first.mid(open + 1, close - open - 1);
    const QString pattern = first.simplified().section(QLatin1Char(' '), 0, 0);
    if (!pattern.startsWith(QLatin1String("*.")))
        return {};
    const QString suffix = pattern.mid(2);
    if (suffix.contains(QLatin1Char('*')) || suffix.contains(QLatin1Char('?')) || suffix.contains(QLatin1Char('[')))
        return {};
    return suffix;
}

QString getOpenFileName(QWidget *parent, const QString &caption, const QString &startFolder, const QString &filters,
                        bool hideFilterDetails)
{
    const QStringList paths = runFileDialog(parent, caption, startFolder, filters, QFileDialog::AcceptOpen,
                                            QFileDialog::ExistingFile, hideFilterDetails);
    return paths.isEmpty() ? QString() : paths.first();
}

QStringList getOpenFileNames(QWidget *parent, const QString &caption, const QString &startFolder,
                             const QString &filters)
{
    return runFileDialog(parent, caption, startFolder, filters, QFileDialog::AcceptOpen, QFileDialog::ExistingFiles,
                         false);
}

QString getSaveFileName(QWidget *parent, const QString &caption, const QString &startFolder, const QString &filters)
{
    const QStringList paths =
        runFileDialog(parent, caption, startFolder, filters, QFileDialog::AcceptSave, QFileDialog::AnyFile, false);
    return paths.isEmpty() ? QString() : paths.first();
}

QString storedPath(const QString &path)
{
    return QDir::cleanPath(QDir::fromNativeSeparators(path));
}

QString currentFolder(const QFileDialog *dialog)
{
    if (auto *model = dialog->findChild<QFileSystemModel *>(QStringLiteral("qt_filesystem_model")))
        return model->rootPath();
    return dialog->directory().absolutePath();
}

QString parentFolder(const QString &path)
{
    if (path.isEmpty() || QDir(path).isRoot())
        return {};
    return QFileInfo(storedPath(path)).absolutePath();
}

int navigateToPath(QFileDialog *dialog, const QString &text)
{
    QString path = text.trimmed();
    if (path.isEmpty())
        return 0;
    if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/")))
        path = QDir::homePath() + path.mid(1);
    // A relative path names a folder inside the one shown, not one in the
    // program's working folder, which the user never sees.
    const QFileInfo info(dialog->directory().absoluteFilePath(path));
    QString target;
    if (info.isDir())
        target = info.absoluteFilePath();
    else if (info.exists())
        target = info.absolutePath();
    else
        return 0;
    if (QFileInfo(target) == QFileInfo(dialog->directory().absolutePath()))
        return 2;
    dialog->setDirectory(target);
    return 1;
}

void installAddressBar(QFileDialog &dialog, std::function<void()> onSameFolder)
{
    auto *grid = qobject_cast<QGridLayout *>(dialog.layout());
    if (!grid)
        return;
    auto *label = new QLabel(QFileDialog::tr("Folder:"), &dialog);
    auto *edit = new QLineEdit(&dialog);
    edit->setObjectName(QStringLiteral("addressBar"));
    edit->setPlaceholderText(QFileDialog::tr("Paste or type a folder path, then press Enter"));
    edit->setClearButtonEnabled(true);
    edit->installEventFilter(new AddressBarReturnFilter(&dialog, edit, std::move(onSameFolder)));
    auto *go = new QPushButton(QFileDialog::tr("Go"), &dialog);
    go->setObjectName(QStringLiteral("addressGo"));
    go->setAutoDefault(false);
    go->setDefault(false);
    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(0, 0, 0, 0);
    bar->addWidget(edit, 1);
    bar->addWidget(go, 0);

    struct Cell
    {
        QLayoutItem *item;
        int row, column, rowSpan, columnSpan;
    };
    const int columns = std::max(2, grid->columnCount());
    QList<Cell> cells;
    while (grid->count() > 0) {
        int row = 0, column = 0, rowSpan = 1, columnSpan = 1;
        grid->getItemPosition(0, &row, &column, &rowSpan, &columnSpan);
        cells.append({grid->takeAt(0), row, column, rowSpan, columnSpan});
    }
    for (const Cell &cell : std::as_const(cells))
        grid->addItem(cell.item, cell.row + 1, cell.column, cell.rowSpan, cell.columnSpan);
    grid->addWidget(label, 0, 0);
    grid->addLayout(bar, 0, 1, 1, columns - 1);

    QFileDialog *target = &dialog;
    QObject::connect(go, &QPushButton::clicked, &dialog, [target, edit] { navigateToPath(target, edit->text()); });
    edit->setText(QDir::toNativeSeparators(dialog.directory().absolutePath()));
    const auto follow = [edit](const QString &folder) { edit->setText(QDir::toNativeSeparators(folder)); };
    QObject::connect(&dialog, &QFileDialog::directoryEntered, edit, follow);
    // Also where the dialog moves without announcing it, as when a folder
    // typed in the name field is opened with Return.
    if (auto *model = dialog.findChild<QFileSystemModel *>(QStringLiteral("qt_filesystem_model")))
        QObject::connect(model, &QFileSystemModel::rootPathChanged, edit, follow);
}

void installMouseNavigation(QFileDialog &dialog)
{
    new MouseNavFilter(&dialog);
}

void applyDarkTheme(QFileDialog &dialog)
{
    QPalette palette = dialog.palette();
    const std::pair<QPalette::ColorRole, QColor> all[] = {{QPalette::Window, QColor(0x1e, 0x1e, 0x1e)},
                                                          {QPalette::WindowText, QColor(0xdc, 0xdc, 0xdc)},
                                                          {QPalette::Base, QColor(0x14, 0x14, 0x14)},
                                                          {QPalette::AlternateBase, QColor(0x2d, 0x2d, 0x2d)},
                                                          {QPalette::Text, QColor(0xdc, 0xdc, 0xdc)},
                                                          {QPalette::Button, QColor(0x2d, 0x2d, 0x2d)},
                                                          {QPalette::ButtonText, QColor(0xdc, 0xdc, 0xdc)},
                                                          {QPalette::Highlight, QColor(0x00, 0x78, 0xd7)},
                                                          {QPalette::HighlightedText, QColor(0xff, 0xff, 0xff)},
                                                          {QPalette::ToolTipBase, QColor(0x2d, 0x2d, 0x2d)},
                                                          {QPalette::ToolTipText, QColor(0xdc, 0xdc, 0xdc)},
                                                          {QPalette::PlaceholderText, QColor(0x80, 0x80, 0x80)}};
    for (const auto &[role, color] : all)
        palette.setBrush(QPalette::All, role, color);
    for (QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
        palette.setBrush(QPalette::Disabled, role, QColor(0x80, 0x80, 0x80));
    dialog.setPalette(palette);
}

void restoreDefaultLocations()
{
    QSettings().remove(kHiddenDefaults);
}

bool hasHiddenDefaultLocations()
{
    return !QSettings().value(kHiddenDefaults).toStringList().isEmpty();
}

} // namespace FileDialogUtil
