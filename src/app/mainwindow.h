// The one window of this process. It owns the board canvas and everything
// that belongs to the document as a whole: the path of the open board, the
// title with its unsaved mark, the question before discarding changes, New,
// Open, Save, Save As, the recent boards and closing.
#pragma once

#include "app/recentfiles.h"

#include <QMainWindow>
#include <QString>
#include <QStringList>

#include <functional>
#include <QPointer>

#include <memory>
#include <optional>
#include <vector>

class CrashRecovery;
class EditWaitHost;
class ImageCanvas;
class InputGate;
class PictureEncoder;
class QKeyEvent;
class QMenu;
class QMouseEvent;
class QTimer;
class ToastNotification;
class ViewManager;
class TvxBoardLock;
class WindowActions;
class WriteWait;
namespace TvxFormat {
struct LoadReport;
struct SaveError;
}

class MainWindow final : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // The board named on the command line, as an absolute path: the first
    // argument when it names something that exists, empty otherwise; later
    // arguments are ignored. A folder is returned too, so that opening it
    // fails with the usual message.
    static QString startupPath(const QStringList &arguments);
    // What the window does once shown: opens the board named on the command
    // line, or offers the backup of a session that ended without closing.
    // When the board named is the one that backup belongs to, the backup is
    // offered first, as opening the board would soon write over it.
    void openAtStart(const QStringList &arguments);

    ImageCanvas *imageCanvas() const { return canvas; }
    ToastNotification *toastNotification() const { return toast; }
    const QString &currentFilePath() const { return currentFile; }
    QMenu *recentFilesMenu() const { return recentMenu; }
    // The window's actions by id (menus, key-only actions).
    const WindowActions &windowActions() const { return *keyActions; }
    ViewManager *windowModes() const { return viewManager; }
    // What File > New Window starts: this program, or the bundle it runs from.
    static QString newWindowProgram();

    // True while a save, an import or a load runs: their progress reports let
    // events through, so edits, other file commands and closing wait for it.
    bool isFileOperationActive() const { return fileOperationActive; }
    // Where the user's input goes while the window waits for something.
    InputGate &inputGate() const { return *gate; }
    // True while a save waits before it writes (for another window's save
    // of the board, for its pictures' bytes): see WriteWait, which also
    // tells which wait runs (WriteWait::running()) and cancels it.
    bool isWaitingToWrite() const;

    void updateWindowTitle();
    void setCurrentFile(const QString &path);
    bool maybeSave();
    void importBoardFile(const QString &path);
    void updateRecentMenu();
    void populateRecentMenu(QMenu *menu);

    // Automatic backup: the timer follows "autobackup/enabled" and
    // "autobackup/interval" (minutes, 1 to 120).
    void applyAutoBackupSettings();
    // Once at start: offers the backup of a session that ended without
    // closing. True when the backup was recovered onto the board.
    bool maybeShowRecoveryDialog();
    CrashRecovery *recoverySession() const { return crashRecovery; }
    QTimer *backupTimer() const { return autoBackupTimer; }
    bool isBackupInFlight() const { return backupInFlight; }

public slots:
    void newFile();
    void newFileAction();
    void openFile();
    void openFileAction();
    void openFilePath(const QString &path);
    void save();
    void saveAction();
    void saveAs();
    void saveAsAction();
    bool writeProject(const QString &path);
    // One tick of the automatic backup: written in the background while the
    // board has unsaved changes and no other file operation runs.
    void autoBackup();
    void exportImagesAction();
    // Starts another window of the program as a process of its own.
    void openNewWindow();
    // Opens one of the product's web pages (a path below its address) in the
    // desktop's browser; says so on screen, and gives the address to copy
    // when no browser could be started.
    void openHelpPage(const QString &path);
    void showAbout();
    // Opens a properties window beside each selected picture (and each
    // selected text that came from a file).
    // One non-modal preferences window per main window; asked again, it is raised.
    void showPreferences();
    // The shortcut reference, one per main window like the preferences.
    void showShortcuts();

protected:
    void closeEvent(QCloseEvent *event) override;
    // Escape that nothing on the board took cancels an open whose pictures
    // are still filling in, as the loading pill's Cancel does.
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend class FileOperationScope;
    friend class EditHold;
    friend class SaveCommand;
    // keysFollow: keys typed while it runs are kept and reach the window
    // after it (a save); otherwise they are swallowed (an open, an import).
    void beginFileOperation(bool keysFollow = false);
    void endFileOperation();
    // A close put off while a file operation or a save command ran goes
    // ahead once neither does.
    void runDeferredClose();

    void setupMenu();
    // One of the menus the menu bar opens (not their submenus).
    bool isMenuOfBar(const QObject *object) const;
    // The command of every menu row this window offers; rows without one
    // stay out of the menus.
    void registerCommands();
    // A file command that must wait while a save, import or load runs.
    std::function<void()> whenIdle(std::function<void()> command);
    void connectToggleToasts();
    void addRecentEntries(QMenu *menu);
    // Once an open is over: tells the user, in one notice, what it left out,
    // repaired or met (a newer format), and makes a plain Save ask before
    // replacing that file; a cancel that left pictures unfilled says so.
    void noteIncompleteOpen(const QString &path, const TvxFormat::LoadReport &report);
    // The same in two steps: the first marks the file at once, the second
    // shows the notice (a message box, or a toast when nothing is missing).
    struct OpenNotice
    {
        QString box;
        QString details;
        QString toast;
    };
    OpenNotice markIncompleteOpen(const QString &path, const TvxFormat::LoadReport &report);
    void showOpenNotice(const OpenNotice &notice);
    // True when Save may write over the current file; false when the user
    // chose another name (Save As runs) or cancelled.
    bool confirmReplacingIncompleteFile();
    // While a progressive load fills the board, saving waits (a notice says so).
    bool refuseSaveWhileLoading();
    // Writes the board to path under the lock of the board. With an expected
    // saved state (TvxFormat::boardState; empty: no file), it writes only
    // while the file holds that state or none; otherwise it writes nothing,
    // says nothing and gives the state found. Cancelled: the user ended its
    // wait before the write (nothing written, the board still unsaved).
    enum class WriteOutcome { Written, Failed, ChangedOnDisk, Cancelled };
    WriteOutcome writeProjectUnlessChanged(const QString &path, const std::optional<QString> &expected, QString *found);
    // What a save waits for before it writes: its pictures' bytes, made on
    // workers, then the board's lock, which it takes. Written when it may
    // write; Cancelled by the user; Failed, with why, when another save of
    // the board made no progress for long.
    WriteOutcome waitToWrite(const QString &path, TvxBoardLock &lock, TvxFormat::SaveError &error);
    // Before closing, or replacing the board, while Separate Images or a
    // download runs: true when nothing runs or the user lets that work go
    // (it is stopped), false to keep the window and its board.
    enum class WorkStop { Quit, NewBoard, OtherBoard };
    bool confirmStoppingRunningWork(WorkStop why);

    ImageCanvas *canvas = nullptr;
    std::unique_ptr<WindowActions> keyActions;
    ViewManager *viewManager = nullptr;
    QString currentFile;
    QString incompleteFile; // opened with something missing; empty when none
    QString incompleteNote;
    RecentFiles recentFiles;
    QMenu *recentMenu = nullptr;
    ToastNotification *toast = nullptr;
    CrashRecovery *crashRecovery = nullptr;
    WriteWait *writeWait = nullptr;
    PictureEncoder *pictureEncoder = nullptr;
    // Save commands running (a Save As runs inside a Save that asked).
    int saveCommands = 0;
    QTimer *autoBackupTimer = nullptr;
    // A backup due while a gesture runs is taken shortly after it ends.
    QTimer *backupRetryTimer = nullptr;
    // Window dialogs open over an edit of a text or cell that goes on.
    int editHolds = 0;
    // Open asked about the unsaved changes before its file dialog.
    bool changesAnswered = false;
    // Counts the opens: the end of one that another open replaced says nothing.
    int openSerial = 0;
    bool backupInFlight = false;
    bool fileOperationActive = false;
    bool keysFollow = false;
    InputGate *gate = nullptr;
    std::unique_ptr<EditWaitHost> editWaits;
    bool closeDeferred = false;
    // The BeeRef board the untitled board was opened from; the title names it.
    QString importedBoard;
    // The board whose backup the untitled board was recovered from, after
    // the board was changed since: Save As proposes its folder.
    QString recoveredBoard;
    QPointer<QDialog> preferences;
    QPointer<QDialog> shortcutsWindow;
};
