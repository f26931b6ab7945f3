/*
 * Runs a modal file dialog whose answer may mix files and whole folders. choose builds it, adds
 * the shared navigation helpers and theme, and returns the picked list after the dialog closes.
 * accept decides whether the selection is taken as it stands or goes through QFileDialog's own
 * rules, and fills that list only on success.
 */
#include "canvas/importdialog.h"

#include "transfer/filedialogutil.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

ImportDialog::ImportDialog(QWidget *parent, const QString &startFolder, const QString &filter)
    : FileDialogUtil::KeyboardFileDialog(parent, tr("Import"), startFolder, filter)
{
    setFileMode(QFileDialog::ExistingFiles);
    // The lookups by object name here, in relabel and in accept need Qt's own widgets; a native
    // dialog has none to find.
    setOption(QFileDialog::DontUseNativeDialog, true);
    setLabelText(QFileDialog::Accept, tr("Import"));
    // The zero timer runs relabel once control is back in the event loop, after QFileDialog has
    // finished its own handling of the change and set its label.
    connect(this, &QFileDialog::currentChanged, this, [this] { QTimer::singleShot(0, this, &ImportDialog::relabel); });
    connect(this, &QFileDialog::directoryEntered, this,
            [this] { QTimer::singleShot(0, this, &ImportDialog::relabel); });
    if (auto *name = findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
        connect(name, &QLineEdit::textChanged, this, [this] { QTimer::singleShot(0, this, &ImportDialog::relabel); });
}

QStringList ImportDialog::choose(QWidget *parent, const QString &startFolder, const QString &filter)
{
    ImportDialog dialog(parent, startFolder, filter);
    FileDialogUtil::installQuickAccess(dialog);
    FileDialogUtil::installMouseNavigation(dialog);
    FileDialogUtil::installAddressBar(dialog, {});
    FileDialogUtil::applyDarkTheme(dialog);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.chosen();
}

void ImportDialog::relabel()
{
    if (auto *box = findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))) {
        if (QPushButton *button = box->button(QDialogButtonBox::Open))
            button->setText(tr("Import"));
    }
}

void ImportDialog::accept()
{
    // Return in the name field keeps its usual meaning: a typed folder is
    // entered. The button takes what is selected, folders included.
    const QWidget *focus = focusWidget();
    const bool typing = focus && focus->objectName() == QLatin1String("fileNameEdit");
    const QStringList selected = selectedFiles();
    bool anyFolder = false;
    // Starts false for an empty selection, so that case goes to QFileDialog.
    bool allExist = !selected.isEmpty();
    for (const QString &path : selected) {
        const QFileInfo info(path);
        anyFolder = anyFolder || info.isDir();
        allExist = allExist && info.exists();
    }
    // A folder and two existing pictures are taken as they are; pictures alone, or a list with a
    // missing path, go the usual way.
    if (!typing && anyFolder && allExist) {
        picked = selected;
        // Skips QFileDialog::accept, which would enter the folder instead of closing.
        QDialog::accept();
        return;
    }
    QFileDialog::accept();
    // QFileDialog::accept can return with the dialog still open, after entering a folder for
    // instance, so the result is checked before the list is taken.
    if (result() == QDialog::Accepted)
        picked = selectedFiles();
}
