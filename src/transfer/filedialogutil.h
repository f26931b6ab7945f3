// The program's own file dialogs: Qt's widget dialog (never the platform's),
// dark, with a typed address bar, back and forward mouse buttons (up one
// folder and down again) and the quick-access sidebar. Saving appends the
// default suffix before it asks about overwriting, so the question names the
// file that will really be written.
#pragma once

#include <QFileDialog>
#include <QString>
#include <QStringList>

#include <functional>

class QAbstractItemView;
class QLineEdit;

namespace FileDialogUtil {

QString getOpenFileName(QWidget *parent, const QString &caption, const QString &startFolder, const QString &filters,
                        bool hideFilterDetails = false);
QStringList getOpenFileNames(QWidget *parent, const QString &caption, const QString &startFolder,
                             const QString &filters);
QString getSaveFileName(QWidget *parent, const QString &caption, const QString &startFolder, const QString &filters);

void applyDarkTheme(QFileDialog &dialog);
// onSameFolder runs when Return is pressed on the folder already shown.
void installAddressBar(QFileDialog &dialog, std::function<void()> onSameFolder);
void installMouseNavigation(QFileDialog &dialog);
void installQuickAccess(QFileDialog &dialog);

void restoreDefaultLocations();
bool hasHiddenDefaultLocations();

// The suffix a save dialog appends, taken from the first pattern of the first
// filter ("Boards (*.tvx)" gives "tvx"); none for wildcards.
QString defaultSuffixFor(const QString &filters);
// The dialog's folder: empty at the top level, where the drives are listed.
QString currentFolder(const QFileDialog *dialog);
// Empty for an empty path or a root; otherwise the folder that holds it.
QString parentFolder(const QString &path);
// Separators as "/", cleaned.
QString storedPath(const QString &path);
// Opens the typed folder: 0 nothing done, 1 moved, 2 already shown.
int navigateToPath(QFileDialog *dialog, const QString &text);

// A file dialog that takes the keyboard when it opens, the name field first,
// and hands it back to the window that opened it when it closes, also where
// no window manager does either.
class KeyboardFileDialog : public QFileDialog
{
    Q_OBJECT

public:
    using QFileDialog::QFileDialog;
    ~KeyboardFileDialog() override;

    void done(int result) override;

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

    // The field that takes the keyboard when the dialog opens.
    QLineEdit *keyboardField() const;
    // The name field's list of completions, a pop-up of its own.
    QAbstractItemView *completionList() const;

private:
    void fitColumns();
    void fitNames();
    void placeKeyboard();
    void takeKeyboard();
    void closeCompletionList();
    // Once the dialog has moved to another folder, the name field's
    // completion list comes again only for what is typed there.
    void forgetCompletedFolder();

protected:
    // Lets the one name in the name field decide what is chosen, not rows
    // of the file list its typing picked on the way (see the definition).
    void followTypedName();

private:
    bool watchingFolder = false;
    // A key typed before the dialog had the keyboard goes its way now.
    bool typingAhead = false;
};

// The dialog every operation above shows. Only in save mode does it step in:
// it completes the name with the default suffix and asks its own overwrite
// question about the completed file.
class SaveFileDialog : public KeyboardFileDialog
{
    Q_OBJECT

public:
    using KeyboardFileDialog::KeyboardFileDialog;
    ~SaveFileDialog() override;

    QString confirmedPath() const { return confirmed; }
    // Answers the overwrite question (file name alone) in place of a message
    // box; tests set it.
    std::function<bool(const QString &fileName)> confirmOverwrite;

    void accept() override;

private:
    QString confirmed;
};

} // namespace FileDialogUtil
