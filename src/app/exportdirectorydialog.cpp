/*
 * Asks for an export folder and an optional name, settles name conflicts and hands the images to
 * writeExport. exportImages drives it: it collects the images, runs the dialog with its added
 * helpers, remembers the folder and passes on a conflict handler. The dialog turns a file dialog
 * in directory mode into a folder chooser with its own name field; accept first resolves a typed
 * folder into typedFolder, which chosenFolder then prefers. The conflict handler asks for a
 * standing policy while none has been chosen and, under Ask, for a decision on the export at hand.
 */
#include "app/exportdirectorydialog.h"

#include "transfer/filedialogutil.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGraphicsScene>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSpacerItem>
#include <QTimer>
#include <QVBoxLayout>

namespace {

const char *const kLastExportDir = "lastExportDir";

} // namespace

ExportDirectoryDialog::ExportDirectoryDialog(QWidget *parent, const QString &startFolder)
    : FileDialogUtil::KeyboardFileDialog(parent, tr("Select Export Directory"), startFolder)
{
    setFileMode(QFileDialog::Directory);
    // The widget lookups by object name below work only on Qt's own dialog, which has such
    // children; a native dialog has none. It has to come before them.
    setOption(QFileDialog::DontUseNativeDialog, true);
    setLabelText(QFileDialog::Accept, tr("Export Here"));
    if (auto *typeCombo = findChild<QComboBox *>(QStringLiteral("fileTypeCombo")))
        typeCombo->setEnabled(false);
    installNameField();
    const auto boxes = findChildren<QDialogButtonBox *>();
    for (QDialogButtonBox *box : boxes)
        box->setLayoutDirection(Qt::RightToLeft);

    // Runs from the event loop, after the file dialog's own handlers for the change have had their
    // turn at the button's state.
    connect(this, &QFileDialog::directoryEntered, this,
            [this] { QTimer::singleShot(0, this, &ExportDirectoryDialog::enableAccept); });
    connect(this, &QFileDialog::currentChanged, this, [this](const QString &path) {
        const QFileInfo info(path);
        if (info.isFile() && nameEdit)
            nameEdit->setText(info.fileName());
        QTimer::singleShot(0, this, &ExportDirectoryDialog::enableAccept);
    });
    QTimer::singleShot(0, this, &ExportDirectoryDialog::enableAccept);
}

// Puts a field of its own into the grid cells of the standard name field. The old widgets are
// hidden and not deleted, because QFileDialog still works with them. If the grid or either widget
// is not found, the standard field stays and nameEdit is not set, which nameText and the
// currentChanged handler allow for.
void ExportDirectoryDialog::installNameField()
{
    auto *grid = qobject_cast<QGridLayout *>(layout());
    auto *oldEdit = findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    auto *oldLabel = findChild<QLabel *>(QStringLiteral("fileNameLabel"));
    if (!grid || !oldEdit || !oldLabel)
        return;
    const int editIndex = grid->indexOf(oldEdit);
    const int labelIndex = grid->indexOf(oldLabel);
    if (editIndex < 0 || labelIndex < 0)
        return;
    int editRow = 0, editColumn = 0, editRows = 0, editColumns = 0;
    int labelRow = 0, labelColumn = 0, labelRows = 0, labelColumns = 0;
    grid->getItemPosition(editIndex, &editRow, &editColumn, &editRows, &editColumns);
    grid->getItemPosition(labelIndex, &labelRow, &labelColumn, &labelRows, &labelColumns);
    oldEdit->hide();
    oldLabel->hide();
    auto *label = new QLabel(tr("Filename:"), this);
    nameEdit = new QLineEdit(this);
    nameEdit->setObjectName(QStringLiteral("exportNameEdit"));
    nameEdit->setPlaceholderText(
        tr("Optional — replaces the exported file names; a suffix (.png, .jpg, .tif …) also sets the format"));
    nameEdit->setClearButtonEnabled(true);
    label->setBuddy(nameEdit);
    grid->addWidget(label, labelRow, labelColumn, labelRows, labelColumns);
    grid->addWidget(nameEdit, editRow, editColumn, editRows, editColumns);
}

QString ExportDirectoryDialog::nameText() const
{
    return nameEdit ? nameEdit->text() : QString();
}

// The typed folder wins; then the first selected path, where a file stands for its folder, so
// /pics/a.png gives /pics; with no selection the folder shown is used.
QString ExportDirectoryDialog::chosenFolder() const
{
    if (!typedFolder.isEmpty())
        return typedFolder;
    const QStringList files = selectedFiles();
    if (files.isEmpty())
        return directory().absolutePath();
    const QFileInfo info(files.front());
    return info.isDir() ? info.absoluteFilePath() : info.absolutePath();
}

bool ExportDirectoryDialog::currentFolderWritable() const
{
    const QFileInfo folder(directory().absolutePath());
    return folder.isDir() && folder.isWritable();
}

// Only ever enables buttons. In a folder that cannot be written to it leaves the state to the file
// dialog.
void ExportDirectoryDialog::enableAccept()
{
    if (!currentFolderWritable())
        return;
    const auto boxes = findChildren<QDialogButtonBox *>();
    for (QDialogButtonBox *box : boxes) {
        const auto buttons = box->buttons();
        for (QAbstractButton *button : buttons) {
            if (box->buttonRole(button) == QDialogButtonBox::AcceptRole)
                button->setEnabled(true);
        }
    }
}

// Reads the address bar into typedFolder and returns false only when the path does not exist,
// which stops accept. An empty or absent field returns true with typedFolder empty, meaning that
// the dialog's own selection counts.
bool ExportDirectoryDialog::takeTypedFolder()
{
    typedFolder.clear();
    auto *field = findChild<QLineEdit *>(QStringLiteral("addressBar"));
    QString typed = field ? field->text().trimmed() : QString();
    if (typed.isEmpty())
        return true;
    // Qt does not expand the tilde: ~/out loses its first character and becomes the home path plus
    // /out. A form such as ~name is left as it is.
    if (typed == QLatin1String("~") || typed.startsWith(QLatin1String("~/")))
        typed = QDir::homePath() + typed.mid(1);
    // A relative entry counts from the folder shown: with /pics open, out means /pics/out; an
    // absolute one is kept.
    const QFileInfo info(directory().absoluteFilePath(typed));
    if (!info.exists()) {
        // Never another folder in its place: the user says where.
        QMessageBox::warning(this, windowTitle(),
                             tr("%1\nThis folder does not exist. Type or choose an existing folder.")
                                 .arg(QDir::toNativeSeparators(info.absoluteFilePath())));
        field->setFocus(Qt::OtherFocusReason);
        field->selectAll();
        return false;
    }
    // A file's folder, as the folder field itself reads a typed file.
    const QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
    // When the field just names the folder shown, typedFolder stays empty, so that a subfolder
    // selected in the list can still be the target.
    if (QFileInfo(folder) != QFileInfo(directory().absolutePath()))
        typedFolder = QDir::cleanPath(folder);
    return true;
}

void ExportDirectoryDialog::showEvent(QShowEvent *event)
{
    // The folder field is added once the dialog is built; its Return is
    // taken over before the field's own handling, which only opens a folder.
    if (!folderField) {
        // Qt calls the filter installed last first, so installing it here, at showing, puts it
        // ahead of filters set while the dialog was being built. The outer test keeps repeated
        // showings from looking the field up again once found.
        folderField = findChild<QLineEdit *>(QStringLiteral("addressBar"));
        if (folderField)
            folderField->installEventFilter(this);
    }
    FileDialogUtil::KeyboardFileDialog::showEvent(event);
}

bool ExportDirectoryDialog::eventFilter(QObject *watched, QEvent *event)
{
    // All the dialog asks for is a folder: Return on a typed folder exports
    // there at once, and a folder that does not exist is refused with the
    // message the button gives, instead of a first Return that only opens
    // the folder and a second that exports.
    if (watched == folderField && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            accept();
            return true;
        }
    }
    return FileDialogUtil::KeyboardFileDialog::eventFilter(watched, event);
}

// Closes by one of three ways: a typed folder, a selected file, or the standard accept. The first
// two call done directly and so bypass QFileDialog's own checks, which in directory mode do not
// take a file.
void ExportDirectoryDialog::accept()
{
    // A folder typed in the folder field but not opened yet is where the
    // export goes, not the folder still shown.
    if (!takeTypedFolder())
        return;
    if (!typedFolder.isEmpty()) {
        // Shown as well, so what the dialog reports as chosen agrees.
        setDirectory(typedFolder);
        done(QDialog::Accepted);
        return;
    }
    const QStringList files = selectedFiles();
    if (!files.isEmpty() && QFileInfo(files.front()).isFile()) {
        done(QDialog::Accepted);
        return;
    }
    // The standard folder accept refuses a folder that does not exist.
    QFileDialog::accept();
}

namespace ImageExport {

// Returns 1 for overwrite, 2 for rename and 0 for cancel. The handler in conflictQuestion switches
// on these numbers.
int askPerExportAction(QWidget *parent, const QStringList &conflicts)
{
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("confirmOverwriteDialog"));
    dialog.setWindowTitle(QObject::tr("Confirm Overwrite"));
    auto *layout = new QVBoxLayout(&dialog);
    auto *text =
        new QLabel(QObject::tr("Are you sure you want to overwrite the existing files in this location?"), &dialog);
    text->setWordWrap(true);
    layout->addWidget(text);
    auto *list = new QListWidget(&dialog);
    for (const QString &path : conflicts)
        list->addItem(QFileInfo(path).fileName());
    list->setMinimumHeight(160);
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(list);

    auto *box = new QDialogButtonBox(&dialog);
    QPushButton *overwrite = box->addButton(QObject::tr("Overwrite"), QDialogButtonBox::DestructiveRole);
    overwrite->setObjectName(QStringLiteral("overwriteButton"));
    // With autoDefault off, focus on this button does not make it the default, so Return is not
    // turned into an overwrite by focus alone.
    overwrite->setAutoDefault(false);
    QPushButton *rename = box->addButton(QObject::tr("Auto Rename to Keep Both"), QDialogButtonBox::AcceptRole);
    rename->setObjectName(QStringLiteral("renameButton"));
    rename->setDefault(true);
    QPushButton *cancel = box->addButton(QDialogButtonBox::Cancel);
    layout->addWidget(box);

    // Stays 0 when the dialog is closed by Escape or its title bar, so that counts as cancel.
    int choice = 0;
    QObject::connect(overwrite, &QPushButton::clicked, &dialog, [&] {
        choice = 1;
        dialog.accept();
    });
    QObject::connect(rename, &QPushButton::clicked, &dialog, [&] {
        choice = 2;
        dialog.accept();
    });
    QObject::connect(cancel, &QPushButton::clicked, &dialog, [&] {
        choice = 0;
        dialog.reject();
    });
    rename->setFocus(Qt::OtherFocusReason);
    dialog.exec();
    return choice;
}

// The returned handler sets policy and returns true to go on, or false to give the export up. A
// saved Overwrite or Rename answers without a dialog. Otherwise the standing question comes first
// if it has not been answered, and under Ask the per-export one follows. It keeps the bare parent
// pointer, so parent must outlive it.
ConflictHandler conflictQuestion(QWidget *parent)
{
    return [parent](const QStringList &conflicts, OverwritePolicy &policy) {
        QSettings settings;
        const bool chosen = settings.value(QStringLiteral("export/policyChosen"), false).toBool();
        if (chosen) {
            policy = loadPolicy();
            if (policy != OverwritePolicy::Ask)
                return true;
        } else {
            QMessageBox box(parent);
            box.setObjectName(QStringLiteral("policyQuestion"));
            box.setIcon(QMessageBox::Question);
            box.setWindowTitle(QObject::tr("Export Images"));
            box.setText(QObject::tr("One or more files in the chosen folder have the same name as the images "
                                    "you are exporting."));
            box.setInformativeText(QObject::tr("Choose how Tavolix should handle name conflicts from now on. "
                                               "You can change this later in Preferences."));
            QPushButton *ask = box.addButton(QObject::tr("Always Ask Before Overwriting"), QMessageBox::AcceptRole);
            QPushButton *overwrite = box.addButton(QObject::tr("Always Overwrite"), QMessageBox::DestructiveRole);
            QPushButton *rename = box.addButton(QObject::tr("Auto Rename Exports"), QMessageBox::ActionRole);
            ask->setObjectName(QStringLiteral("alwaysAskButton"));
            overwrite->setObjectName(QStringLiteral("alwaysOverwriteButton"));
            rename->setObjectName(QStringLiteral("alwaysRenameButton"));
            box.setDefaultButton(ask);
            // A message box keeps itself narrow and squeezes its buttons
            // below their width, cutting the long labels at both ends: each
            // button keeps at least the width its label and the style sheet's
            // padding need.
            for (QPushButton *button : {ask, overwrite, rename}) {
                // Polishing applies the style sheet first; before that sizeHint would lack its
                // padding.
                button->ensurePolished();
                button->setMinimumWidth(button->sizeHint().width());
            }
            box.exec();
            if (box.clickedButton() == overwrite) {
                savePolicy(OverwritePolicy::Overwrite);
                policy = OverwritePolicy::Overwrite;
                return true;
            }
            if (box.clickedButton() == rename) {
                savePolicy(OverwritePolicy::Rename);
                policy = OverwritePolicy::Rename;
                return true;
            }
            // Reached for the Ask button and for a box closed without a choice of the other two;
            // both are stored as Ask and go on to the question below.
            savePolicy(OverwritePolicy::Ask);
            policy = OverwritePolicy::Ask;
        }
        switch (askPerExportAction(parent, conflicts)) {
        case 1:
            policy = OverwritePolicy::Overwrite;
            return true;
        case 2:
            policy = OverwritePolicy::Rename;
            return true;
        default:
            return false;
        }
    };
}

void showExportErrors(QWidget *parent, const ExportResult &result)
{
    // With 13 errors the box lists 10 and ends with "... and 3 more errors".
    constexpr int kShownErrors = 10;
    QString messages = result.errors.mid(0, kShownErrors).join(QLatin1Char('\n'));
    if (result.errors.size() > kShownErrors)
        messages += QObject::tr("\n... and %1 more errors").arg(result.errors.size() - kShownErrors);
    // The three values go in through one arg call, so a %1 inside a file name in the messages is
    // not replaced in turn.
    QMessageBox box(QMessageBox::Warning, QObject::tr("Export Complete with Errors"),
                    QObject::tr("Exported %1 of %2 images.\n\n%3")
                        .arg(QString::number(result.exported), QString::number(result.total), messages),
                    QMessageBox::Ok, parent);
    box.setObjectName(QStringLiteral("exportErrors"));
    // A message box is as wide as its text, and the window manager cuts a
    // title that does not fit into the frame beside its buttons. The frame
    // draws the title in a bold face of about this size, with a window
    // icon and three buttons, each about as wide as the frame is tall.
    QFont titleFont = box.font();
    titleFont.setBold(true);
    const QFontMetrics title(titleFont);
    // Title width plus four items of two line heights each and two more line heights of slack: at
    // a height of 20 that is 160 + 40 = 200 pixels on top of the title.
    const int wanted = title.horizontalAdvance(box.windowTitle()) + 4 * 2 * title.height() + 2 * title.height();
    // An empty spacer in a new last row across all columns widens the box through its layout,
    // which sets the size of a message box.
    if (auto *grid = qobject_cast<QGridLayout *>(box.layout()))
        grid->addItem(new QSpacerItem(wanted, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                      grid->columnCount());
    box.exec();
}

ExportResult exportImages(QGraphicsScene *scene, QWidget *parent)
{
    const QList<MovableImageItem *> items = gatherExportImages(scene);
    if (items.isEmpty()) {
        QMessageBox::information(parent, QObject::tr("Export Images"), QObject::tr("No images to export."),
                                 QMessageBox::Ok);
        return ExportResult();
    }
    QSettings settings;
    const QString startFolder = settings.value(QLatin1String(kLastExportDir)).toString();

    ExportDirectoryDialog dialog(parent, startFolder);
    FileDialogUtil::installQuickAccess(dialog);
    FileDialogUtil::installMouseNavigation(dialog);
    // Return on the folder already shown exports there.
    FileDialogUtil::installAddressBar(dialog, [&dialog] { dialog.accept(); });
    FileDialogUtil::applyDarkTheme(dialog);
    if (dialog.exec() != QDialog::Accepted)
        return ExportResult();
    const QString folder = dialog.chosenFolder();
    // Stored before writing, so the folder is offered again even if the export fails.
    settings.setValue(QLatin1String(kLastExportDir), folder);

    const bool pngOnly =
        settings.value(QStringLiteral("export/format"), QStringLiteral("auto")).toString() == QLatin1String("png");
    const NameAndFormat request = requestFromText(dialog.nameText());
    return writeExport(items, folder, request, pngOnly, conflictQuestion(parent));
}

} // namespace ImageExport
