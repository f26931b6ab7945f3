#include "app/mainwindow.h"

#include "app/exportdirectorydialog.h"
#include "app/infohud.h"
#include "app/inputgate.h"
#include "app/keyboardreturn.h"
#include "app/loadingpill.h"
#include "app/optionsmenuaction.h"
#include "app/savelocation.h"
#include "app/theme.h"
#include "app/toastnotification.h"
#include "app/viewmanager.h"
#include "app/windowactions.h"
#include "app/writewait.h"
#include "board/beeimport.h"
#include "board/crashrecovery.h"
#include "board/pictureencoder.h"
#include "board/progressoverlay.h"
#include "board/tvxformat.h"
#include "board/tvxloadsession.h"
#include "board/tvxsavedata.h"
#include "board/tvxwriteclaim.h"
#include "canvas/arrangeoperations.h"
#include "canvas/beeimportcanvas.h"
#include "canvas/canvaskeyhandler.h"
#include "canvas/editwaithost.h"
#include "canvas/groupoperations.h"
#include "canvas/imagecanvas.h"
#include "canvas/labeloperations.h"
#include "canvas/loadprogressdisplay.h"
#include "canvas/packoperations.h"
#include "canvas/reloadoperations.h"
#include "canvas/selectionoperations.h"
#include "canvas/separationrun.h"
#include "canvas/viewchrome.h"
#include "imaging/sourcecache.h"
#include "items/movableimageitem.h"
#include "settings/actionids.h"
#include "settings/canvaskeys.h"
#include "settings/preferencesdialog.h"
#include "settings/shortcutsdialog.h"
#include "settings/windowcommandkeys.h"
#include "text/richtextlimits.h"
#include "transfer/filedialogutil.h"
#include "transfer/webdownloads.h"
#include "widgets/imagepropertiesdialog.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QGraphicsScene>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>
#include <QThreadPool>
#include <QTimer>
#include <QUndoStack>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <optional>
#include <utility>

namespace {

// Why a board could not be opened, as the load told it.
QString failureText(const TvxFormat::LoadReport &report)
{
    return report.failure.isEmpty() ? QCoreApplication::translate("MainWindow", "It cannot be read as a board.")
                                    : report.failure;
}

// A dialog closed by its frame's close button is rejected, as Escape
// rejects it.
class CloseRejects final : public QObject
{
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *dialog = qobject_cast<QDialog *>(watched);
        if (!dialog || event->type() != QEvent::Close || !dialog->isVisible())
            return false;
        dialog->reject();
        return true;
    }
};

// The answer to a question about a file that another window or program
// wrote since this window knew it.
enum class ChangedFileAnswer { SaveAs, Overwrite, Cancel };

ChangedFileAnswer askAboutChangedFile(QWidget *parent, const QString &text)
{
    QMessageBox box(QMessageBox::Warning, QCoreApplication::translate("MainWindow", "Save Project"), text,
                    QMessageBox::Cancel, parent);
    QPushButton *saveAsButton =
        box.addButton(QCoreApplication::translate("MainWindow", "Save As..."), QMessageBox::AcceptRole);
    QPushButton *overwriteButton =
        box.addButton(QCoreApplication::translate("MainWindow", "Overwrite"), QMessageBox::DestructiveRole);
    box.setDefaultButton(saveAsButton);
    box.exec();
    if (box.clickedButton() == saveAsButton)
        return ChangedFileAnswer::SaveAs;
    return box.clickedButton() == overwriteButton ? ChangedFileAnswer::Overwrite : ChangedFileAnswer::Cancel;
}

// How long a save waits for another window's or program's save of the same
// board that shows no sign of going on before it gives up. One that goes on
// (hundreds of pictures stored anew on a busy machine) is waited for.
constexpr int kStalledSaveMs = 120000;

} // namespace

// Marks a file operation on the window for its lifetime. While it runs, the
// window refuses other file commands and defers a close until the operation
// has ended. Its progress reports process events: user input is swallowed,
// but for a save, whose keys typed meanwhile are kept and reach the window
// after it (the board it writes is the one from before them).
class FileOperationScope final
{
public:
    enum Keys { KeysSwallowed, KeysFollow };
    explicit FileOperationScope(MainWindow *window, Keys keys = KeysSwallowed)
        : w(window)
    {
        w->beginFileOperation(keys == KeysFollow);
    }
    ~FileOperationScope() { w->endFileOperation(); }
    FileOperationScope(const FileOperationScope &) = delete;
    FileOperationScope &operator=(const FileOperationScope &) = delete;

private:
    MainWindow *w;
};

// A save command (Save, Save As) from its start until it has returned, with
// every question and message it showed: a close given meanwhile waits for its
// end, so that the close's own question never opens inside one of them.
class SaveCommand final
{
public:
    explicit SaveCommand(MainWindow *window)
        : w(window)
    {
        ++w->saveCommands;
    }
    ~SaveCommand()
    {
        --w->saveCommands;
        w->runDeferredClose();
    }
    SaveCommand(const SaveCommand &) = delete;
    SaveCommand &operator=(const SaveCommand &) = delete;

private:
    MainWindow *w;
};

// An edit of the board that waits for its pixels or a worker is a wait of
// the window's input gate: the window's shortcuts, menus and close wait
// behind it too. A command that must settle the board first waits for the
// edit with the window's one wait before writing, which says so and which
// Escape ends.
class WindowEditWaits final : public EditWaitHost
{
public:
    WindowEditWaits(InputGate &inputGate, WriteWait &wait)
        : gate(inputGate)
        , writeWait(wait)
    {}
    void beginEditWait(std::function<void()> escape) override
    {
        gate.begin(InputGate::Wait::HeldEdit);
        escapes.push_back(std::move(escape));
        gate.setEscape(escapes.back());
    }
    void endEditWait() override
    {
        // The wait begun before this one (an edit that waits again once
        // made) gets Escape back.
        if (!escapes.empty())
            escapes.pop_back();
        gate.setEscape(escapes.empty() ? std::function<void()>() : escapes.back());
        gate.end(InputGate::Wait::HeldEdit);
    }
    void keepTrigger(QObject *receiver, const QEvent *event) override { gate.keepFirst(receiver, event); }
    void dropTrigger() override { gate.dropFirstTrigger(); }
    bool keepCommand(std::function<void()> command) override { return gate.keepCommand(std::move(command)); }
    bool waitUntil(const QString &line, const std::function<bool()> &ready) override
    {
        return writeWait.run(line, ready) == WriteWait::Outcome::Ready;
    }

private:
    InputGate &gate;
    WriteWait &writeWait;
    std::vector<std::function<void()>> escapes;
};

// Keeps the edit of a text or a cell going through the window's questions
// and file dialogs, which take the keyboard from it: after a save, a Cancel
// or a closed dialog the user types on where they were.
class EditHold final
{
public:
    explicit EditHold(MainWindow *window)
        : w(window)
    {
        if (w->editHolds++ == 0)
            w->canvas->pauseTextFocusTracking();
    }
    ~EditHold()
    {
        if (--w->editHolds == 0)
            w->canvas->resumeTextFocusTracking();
    }
    EditHold(const EditHold &) = delete;
    EditHold &operator=(const EditHold &) = delete;

private:
    MainWindow *w;
};

namespace {

const QString kWindowAppName = QStringLiteral("Tavolix");

bool isUserInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::TabletMove:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::ContextMenu:
        return true;
    default:
        return false;
    }
}

// Whether a pointer event lands on `widget` while it is shown.
bool landsOn(const QWidget *widget, const QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
        break;
    default:
        return false;
    }
    if (!widget || !widget->isVisible())
        return false;
    const QPoint global = static_cast<const QMouseEvent *>(event)->globalPosition().toPoint();
    return widget->rect().contains(widget->mapFromGlobal(global));
}

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
{
    canvas = new ImageCanvas(this);
    // The board's item counts and load progress are drawn by the window's own pills.
    canvas->chrome().setInfoHud(new InfoHud(canvas, canvas->viewport()));
    canvas->chrome().setLoadingPill(new LoadingPill(canvas));
    writeWait = new WriteWait(this, canvas->progressOverlay(), this);
    gate = new InputGate(this, [this] {
        if (toast)
            toast->showTransient(tr("Wait for the current operation to finish"), 1500, ToastNotification::Top);
    });
    editWaits = std::make_unique<WindowEditWaits>(*gate, *writeWait);
    canvas->setEditWaitHost(editWaits.get());
    pictureEncoder = new PictureEncoder(this);
    viewManager = new ViewManager(this, canvas, this);
    KeyboardReturn::install(this);
    // Where the board draws no background (overlay mode) the desktop shows.
    setAttribute(Qt::WA_TranslucentBackground);
    setupMenu();
    setCentralWidget(canvas);
    menuBar()->setAutoFillBackground(true);

    connect(canvas->undoStack(), &QUndoStack::cleanChanged, this, &MainWindow::updateWindowTitle);
    connect(canvas, &ImageCanvas::typingChanged, this, &MainWindow::updateWindowTitle);

    toast = new ToastNotification(canvas);
    // The canvas's channel for short notices (canvas locked, no more undos).
    connect(canvas, &ImageCanvas::undoToastRequested, this, [this](const QString &message) {
        // A long notice (the files an import left out, and why) stays up
        // long enough to be read.
        constexpr int kShortChars = 60;
        const int extra = std::max(0, int(message.size()) - kShortChars);
        if (toast)
            toast->showTransient(message, std::min(9000, 1500 + 60 * extra), ToastNotification::Top);
    });
    connect(canvas, &ImageCanvas::groupMarqueeModeToggled, this, [this](bool on) {
        if (toast)
            toast->showTransient(on ? tr("ON: In-Group Marquee Selection Mode") : tr("ON: Group Selection Mode"), 1200,
                                 ToastNotification::Top);
    });
    connectToggleToasts();
    connect(canvas, &ImageCanvas::importStarted, this, [this] { beginFileOperation(); });
    connect(canvas, &ImageCanvas::importFinished, this, &MainWindow::endFileOperation);
    // A board dropped on the canvas opens like File > Open (a BeeRef board is imported).
    connect(canvas, &ImageCanvas::tvxFileDropped, this, &MainWindow::openFilePath);
    crashRecovery = new CrashRecovery(this);
    crashRecovery->beginSession();
    setCurrentFile(QString());

    autoBackupTimer = new QTimer(this);
    autoBackupTimer->setTimerType(Qt::VeryCoarseTimer);
    connect(autoBackupTimer, &QTimer::timeout, this, &MainWindow::autoBackup);
    backupRetryTimer = new QTimer(this);
    backupRetryTimer->setSingleShot(true);
    backupRetryTimer->setInterval(2000);
    connect(backupRetryTimer, &QTimer::timeout, this, &MainWindow::autoBackup);
    applyAutoBackupSettings();
    // Geometry and window modes of the last run; the menus exist by now.
    viewManager->restoreState();
}

MainWindow::~MainWindow()
{
    qApp->removeEventFilter(this);
    canvas->setEditWaitHost(nullptr);
    // The canvas is destroyed with our children, after this object has stopped
    // being a MainWindow; its undo stack still signals while it goes, so no
    // signal may reach this window's slots any more.
    canvas->undoStack()->disconnect(this);
    canvas->disconnect(this);
}

void MainWindow::setupMenu()
{
    using ActionTable::Menu;
    // Canvas keys first: they keep every binding a menu action also claims.
    CanvasKeys::registerAll();
    keyActions = std::make_unique<WindowActions>(this);
    registerCommands();
    const auto addMenu = [this](Menu which, const QString &title) {
        keyActions->fillMenu(menuBar()->addMenu(title), ActionTable::menu(which), [this](QMenu *recent) {
            recentMenu = recent;
            updateRecentMenu();
        });
    };
    addMenu(Menu::File, tr("&File"));
    addMenu(Menu::Edit, tr("&Edit"));
    addMenu(Menu::Transform, tr("&Transform"));
    addMenu(Menu::Image, tr("&Image"));
    addMenu(Menu::Tools, tr("&Tools"));
    viewManager->createViewMenu(menuBar(), *keyActions);
    addMenu(Menu::Help, tr("&Help"));
    // Every key works through the window itself, also while the menu bar is
    // hidden and for the actions that are in no menu.
    keyActions->finish(this);
    Theme::styleMenuBarMenus(menuBar());
    // Escape out of a menu of the bar is watched (see eventFilter).
    const QList<QAction *> titles = menuBar()->actions();
    for (QAction *title : titles) {
        if (QMenu *menu = title->menu())
            menu->installEventFilter(this);
    }
    // Undo is on wherever its key acts: also in the middle of a gesture or
    // a mode of the keyboard with an empty history, as long as a menu shows
    // it then. Once the menu has closed (and a row chosen there has run),
    // the row follows the history alone again, so that its key never runs
    // the window's Undo outside an edit that the board takes it for.
    OptionsMenuAction *undo = keyActions->action(ActionId::EditUndo);
    QUndoStack *stack = canvas->undoStack();
    for (QAction *title : titles) {
        QMenu *menu = title->menu();
        if (!menu || !menu->actions().contains(undo))
            continue;
        connect(menu, &QMenu::aboutToShow, undo,
                [this, undo, stack] { undo->setEnabled(stack->canUndo() || canvas->hasGestureInProgress()); });
        connect(menu, &QMenu::aboutToHide, undo, [undo, stack] {
            QMetaObject::invokeMethod(
                undo, [undo, stack] { undo->setEnabled(stack->canUndo()); }, Qt::QueuedConnection);
        });
    }
}

QString MainWindow::startupPath(const QStringList &arguments)
{
    if (arguments.size() < 2 || !QFileInfo::exists(arguments.at(1)))
        return QString();
    return QDir::cleanPath(QFileInfo(arguments.at(1)).absoluteFilePath());
}

void MainWindow::openAtStart(const QStringList &arguments)
{
    const QString startup = startupPath(arguments);
    if (startup.isEmpty()) {
        maybeShowRecoveryDialog();
        return;
    }
    const QString offered = crashRecovery ? crashRecovery->orphan().projectPath : QString();
    const auto sameFile = [](const QString &a, const QString &b) {
        const QString canonicalA = QFileInfo(a).canonicalFilePath();
        return canonicalA.isEmpty() ? a == b : canonicalA == QFileInfo(b).canonicalFilePath();
    };
    if (!offered.isEmpty() && sameFile(offered, startup)) {
        if (maybeShowRecoveryDialog())
            return;
    } else if (crashRecovery) {
        crashRecovery->keepOrphanForLater();
    }
    openFilePath(startup);
}

void MainWindow::updateWindowTitle()
{
    QString title = kWindowAppName;
    if (!currentFile.isEmpty())
        title += QStringLiteral(" - ") + QFileInfo(currentFile).fileName();
    else if (!importedBoard.isEmpty())
        title += QStringLiteral(" - ") + tr("%1 (imported)").arg(QFileInfo(importedBoard).fileName());
    if (!canvas->undoStack()->isClean() || canvas->hasUnrecordedTyping())
        title += QStringLiteral(" *");
    setWindowTitle(title);
}

void MainWindow::setCurrentFile(const QString &path)
{
    currentFile = path;
    importedBoard.clear();
    recoveredBoard.clear();
    if (crashRecovery)
        crashRecovery->setCurrentProjectPath(path);
    updateWindowTitle();
}

void MainWindow::applyAutoBackupSettings()
{
    QSettings settings;
    if (!settings.value(QStringLiteral("autobackup/enabled"), true).toBool()) {
        autoBackupTimer->stop();
        return;
    }
    const int minutes = std::clamp(settings.value(QStringLiteral("autobackup/interval"), 1).toInt(), 1, 120);
    autoBackupTimer->setInterval(minutes * 60000);
    if (!autoBackupTimer->isActive())
        autoBackupTimer->start();
}

void MainWindow::autoBackup()
{
    // A load, save or import in progress holds the board, but for a save
    // still waiting to write (for another window's save of the board, for
    // its pictures' bytes), which may last: the board stands still then and
    // is backed up as at any other time. A clean board has nothing to lose;
    // and one write at a time is enough.
    if ((fileOperationActive && !isWaitingToWrite())
        || (canvas->undoStack()->isClean() && !canvas->hasUnrecordedTyping()) || backupInFlight || !crashRecovery
        || canvas->activeLoadSession())
        return;
    // A drag, a stroke or a rotation under way is not written half done:
    // the backup keeps the board from before it until it has ended.
    if (canvas->hasGestureInProgress()) {
        backupRetryTimer->start();
        return;
    }
    TvxSaveData snapshot = TvxFormat::captureSaveData(canvas);
    // The saved state of the board this work started from: the recovery
    // offer and the first save after a recovery compare the board file with
    // it.
    if (!currentFile.isEmpty())
        snapshot.basedOn = TvxFormat::stateOfStamp(canvas->boardFileStamp());
    QString path = crashRecovery->autoBackupPathFor(currentFile);
    backupInFlight = true;
    auto *watcher = new QFutureWatcher<bool>(this);
    const QString board = currentFile;
    const quint64 mark = crashRecovery->saveMark();
    connect(watcher, &QFutureWatcher<bool>::finished, this, [this, watcher, written = path, board, mark] {
        backupInFlight = false;
        // The board got its file while this was written: the unsaved backup
        // that just landed belongs to nothing any more.
        if (crashRecovery && written == crashRecovery->unsavedBackupPath()
            && written != crashRecovery->autoBackupPathFor(currentFile))
            CrashRecovery::removeTvxTrio(written);
        // The board was saved while this was written: the file holds newer
        // work than the backup that just landed beside it.
        if (crashRecovery && crashRecovery->savedSince(board, mark))
            CrashRecovery::removeTvxTrio(written);
        if (!watcher->result() && toast)
            toast->showPersistent(tr("Auto-backup failed \u2014 check disk space or antivirus"), QString(), {});
        watcher->deleteLater();
    });
    watcher->setFuture(QtConcurrent::run(QThreadPool::globalInstance(), [path, data = std::move(snapshot)] {
        return TvxFormat::writeFullFromData(path, data, QStringLiteral("tvx_autoback_worker"));
    }));
}

bool MainWindow::maybeShowRecoveryDialog()
{
    if (!crashRecovery || crashRecovery->orphan().backupPath.isEmpty())
        return false;
    // The dead session's record stays until the question is answered: a
    // start that dies meanwhile leaves it to be asked again.
    const CrashRecovery::Orphan orphan = crashRecovery->orphan();
    const QString boardName = QFileInfo(orphan.projectPath).fileName().toHtmlEscaped();
    QMessageBox box(this);
    box.setWindowTitle(tr("Recover Previous Session"));
    box.setIcon(QMessageBox::Warning);
    box.setText(tr("<b>The previous session did not close cleanly.</b>"));
    if (orphan.projectPath.isEmpty())
        box.setInformativeText(tr("An auto-backup of your unsaved work is available. Would you like to recover it?"));
    else if (orphan.basisUnknown)
        // Written by an older version, which did not record what the board
        // held: the saved file is never replaced by it behind the user's back.
        box.setInformativeText(tr("An auto-backup of <i>%1</i> is available, but it cannot be told whether <i>%1</i> "
                                  "was saved after it was taken. Recovering opens the backup as a new unsaved board "
                                  "and leaves the saved file as it is. Would you like to recover it?")
                                   .arg(boardName));
    else if (orphan.boardChanged)
        // Both hold work the other lacks: the saved file is never replaced
        // by the backup behind the user's back. The file was written after
        // the backup's work began, whether before or after the backup itself.
        box.setInformativeText(tr("An auto-backup of <i>%1</i> is available, but <i>%1</i> was changed by another "
                                  "window or program after the work in the backup began, so each holds changes the "
                                  "other lacks. Recovering opens the backup as a new unsaved board and leaves the "
                                  "saved file as it is. Would you like to recover it?")
                                   .arg(boardName));
    else
        box.setInformativeText(
            tr("An auto-backup of <i>%1</i> is available. Would you like to recover it?").arg(boardName));
    QPushButton *recover = box.addButton(tr("Recover"), QMessageBox::AcceptRole);
    QPushButton *discard = box.addButton(tr("Discard"), QMessageBox::DestructiveRole);
    box.setDefaultButton(recover);
    // Escape, and the close button of the question's frame, close it with
    // neither answer: the backup stays. (A message box without a button of
    // the reject role refuses to be closed by its frame.)
    auto *later = new QAction(&box);
    later->setShortcut(QKeySequence::Cancel);
    box.addAction(later);
    connect(later, &QAction::triggered, &box, &QDialog::reject);
    CloseRejects closeRejects;
    box.installEventFilter(&closeRejects);
    box.exec();
    if (!box.clickedButton()) {
        // Neither answer: the next start asks again.
        crashRecovery->keepOrphanForLater();
        return false;
    }
    if (box.clickedButton() == discard)
        CrashRecovery::discardOrphan(orphan);
    if (box.clickedButton() != recover) {
        crashRecovery->markOrphanAnswered();
        return false;
    }

    bool loaded = false;
    TvxFormat::LoadReport report;
    {
        FileOperationScope busy(this);
        loaded = TvxFormat::load(orphan.backupPath, canvas, createLoadProgressCallback(canvas->progressOverlay(), 100),
                                 &report);
    }
    if (!loaded) {
        crashRecovery->markOrphanAnswered(); // the backup stays where the message says
        QMessageBox::warning(this, tr("Recovery Failed"),
                             tr("Could not load %1\n\n%2").arg(orphan.backupPath, failureText(report)),
                             QMessageBox::Ok);
        return false;
    }
    // A backup older than its board's file is unsaved work: Save asks for
    // a name instead of writing it over the newer file.
    const QString board = orphan.boardChanged ? QString() : orphan.projectPath;
    setCurrentFile(board);
    if (board.isEmpty())
        recoveredBoard = orphan.projectPath;
    if (!board.isEmpty()) {
        recentFiles.addFile(board);
        updateRecentMenu();
        // The board as the backup's work found it: the first save asks when
        // the file holds anything else by then.
        canvas->setBoardFileStamp(TvxFormat::recoveredBoardStamp(board, orphan.basedOn));
    }
    // Until the user saves, the recovered board counts as modified; Save
    // writes to the board's own file, never to the backup.
    canvas->undoStack()->resetClean();
    crashRecovery->retireOrphan();
    updateWindowTitle();
    toast->showTransient(tr("Session recovered"), 1200, ToastNotification::Top);
    noteIncompleteOpen(board.isEmpty() ? orphan.backupPath : board, report);
    return true;
}

bool MainWindow::maybeSave()
{
    // A gesture under way and what is being typed are changes like any
    // other: recorded before the question, so they are asked about and
    // saved; the typing goes on after a Cancel.
    canvas->settleEditsInProgress();
    if (canvas->undoStack()->isClean())
        return true;
    EditHold hold(this);
    const auto answer = QMessageBox::warning(this, tr("Unsaved Changes"),
                                             tr("The project has been modified.\nDo you want to save your changes?"),
                                             QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
    if (answer == QMessageBox::Save) {
        const int keptBefore = gate->keptCount();
        save();
        // The user typed or clicked on while it saved: that is work of
        // theirs still to come, which closing or replacing the board would
        // drop. It goes on, and the command that asked waits for the next
        // time.
        if (gate->keptCount() != keptBefore) {
            gate->giveBackAll();
            return false;
        }
        return canvas->undoStack()->isClean();
    }
    return answer == QMessageBox::Discard;
}

void MainWindow::newFileAction()
{
    newFile();
}

void MainWindow::openFileAction()
{
    openFile();
}

void MainWindow::saveAction()
{
    save();
}

void MainWindow::saveAsAction()
{
    saveAs();
}

void MainWindow::exportImagesAction()
{
    // A load or save still running may add or drop pictures under the export.
    if (fileOperationActive)
        return;
    // Pictures are written as they are, not half way through an erase, and
    // under the names still being typed in the rename box.
    canvas->settleEditsInProgress();
    EditHold hold(this);
    const ImageExport::ExportResult result = ImageExport::exportImages(canvas->scene(), this);
    if (!result.ran)
        return;
    if (result.errors.isEmpty()) {
        QString where = QFileInfo(result.folder).fileName();
        if (where.isEmpty())
            where = result.folder;
        const QString text =
            tr("Exported %1 image%2 to %3")
                .arg(QString::number(result.exported), result.exported == 1 ? QString() : QStringLiteral("s"), where);
        const QString folder = result.folder;
        toast->showPersistent(text, tr("Open output directory"),
                              [folder] { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); });
        return;
    }
    ImageExport::showExportErrors(this, result);
}

void MainWindow::newFile()
{
    if (fileOperationActive || !confirmStoppingRunningWork(WorkStop::NewBoard) || !maybeSave())
        return;
    canvas->cancelActiveLoadSession();
    canvas->clearCanvas();
    incompleteFile.clear();
    setCurrentFile(QString());
}

void MainWindow::openFile()
{
    if (fileOperationActive)
        return;
    EditHold hold(this);
    if (!maybeSave())
        return;
    const QString dir = QSettings().value(QStringLiteral("lastOpenDir")).toString();
    const QString path = FileDialogUtil::getOpenFileName(this, tr("Open Project"), dir,
                                                         tr("Tavolix Projects (*.tvx *.bee);;All Files (*)"));
    if (path.isEmpty())
        return;
    // The changes were asked about before the dialog: a Discard there is
    // not asked again.
    changesAnswered = true;
    openFilePath(path);
    changesAnswered = false;
}

void MainWindow::openFilePath(const QString &path)
{
    if (fileOperationActive || !confirmStoppingRunningWork(WorkStop::OtherBoard) || (!changesAnswered && !maybeSave()))
        return;
    const int serial = ++openSerial;
    if (path.endsWith(QLatin1String(".bee"), Qt::CaseInsensitive)) {
        importBoardFile(path);
        return;
    }
    // The layout is there at once; the pictures fill in while the user can
    // already look around, and the loading pill offers to cancel.
    TvxFormat::LoadReport report;
    // Texts are read as the board is laid out, before the call returns.
    RichTextLimits::Tally reduced;
    bool loaded = false;
    bool closing = false;
    {
        // The window answers while the texts and tables are read: the
        // pill's Cancel and Escape cancel the open, a close stops it and
        // closes the window once it has returned, the rest is refused.
        FileOperationScope busy(this);
        loaded = TvxFormat::loadProgressive(path, canvas, &report);
        closing = closeDeferred;
    }
    // The window is closing: nothing of the open is worth a message.
    if (closing)
        return;
    report.reducedTexts = reduced.count();
    report.boundedTexts = reduced.boundedCount();
    report.boundedKinds = reduced.boundedKinds();
    if (!loaded && report.cancelled) {
        // Nothing of the file was on the board yet: the board stays as it was.
        if (toast)
            toast->showTransient(tr("Opening %1 was cancelled.").arg(QFileInfo(path).fileName()), 2500,
                                 ToastNotification::Top);
        return;
    }
    if (!loaded) {
        QMessageBox::warning(this, tr("Open Failed"), tr("Could not open %1\n\n%2").arg(path, failureText(report)));
        return;
    }
    setCurrentFile(path);
    recentFiles.addFile(path);
    updateRecentMenu();
    QSettings().setValue(QStringLiteral("lastOpenDir"), QFileInfo(path).absolutePath());
    TvxLoadSession *session = canvas->activeLoadSession();
    if (!session) {
        noteIncompleteOpen(path, report);
        return;
    }
    // A file overwritten while its pictures were still read leaves the board
    // empty: this window then holds nothing of it to save over it.
    connect(session, &TvxLoadSession::failed, this, [this, path](const QString &message) {
        if (currentFile == path)
            setCurrentFile(QString());
        QMetaObject::invokeMethod(
            this,
            [this, path, message] {
                QMessageBox::warning(this, tr("Open Failed"), tr("Could not open %1\n\n%2").arg(path, message));
            },
            Qt::QueuedConnection);
    });
    // Pictures whose data turns out to be no picture are only found as they
    // are filled in, and a cancel may leave some unfilled: what the open
    // found is told once it is over, in one notice with what the layout
    // showed. An open or a New that took the board over, or a close, ends it
    // without a word.
    connect(session, &TvxLoadSession::finished, this, [this, session, path, report, serial] {
        if (serial != openSerial || !session->failureMessage().isEmpty())
            return;
        TvxFormat::LoadReport whole = report;
        whole.notes += session->pictureNotes();
        whole.unfilled = session->unfilledCount();
        // A Save from now on asks first; the notice comes from the event
        // loop, not from inside whatever ended the load.
        const OpenNotice notice = markIncompleteOpen(path, whole);
        QMetaObject::invokeMethod(
            this,
            [this, path, notice, serial] {
                const bool closed = testAttribute(Qt::WA_WState_ExplicitShowHide) && isHidden();
                if (serial == openSerial && currentFile == path && !closed)
                    showOpenNotice(notice);
            },
            Qt::QueuedConnection);
    });
}

void MainWindow::noteIncompleteOpen(const QString &path, const TvxFormat::LoadReport &report)
{
    showOpenNotice(markIncompleteOpen(path, report));
}

MainWindow::OpenNotice MainWindow::markIncompleteOpen(const QString &path, const TvxFormat::LoadReport &report)
{
    QStringList notes;
    if (report.newerVersion())
        notes << tr("It was saved by a newer version of Tavolix. Anything this version does not know is not "
                    "shown.");
    // A cancel is not damage: the reasons below say what it left out.
    if (report.cutShort)
        notes << tr("The open was cancelled before all of the board was read.");
    else if (report.droppedRecords > 0)
        notes << tr("%1 item(s) could not be read and are not on the board.").arg(report.droppedRecords);
    else if (!report.notes.isEmpty())
        notes << tr("Some items could not be read as they were stored and were repaired.");
    if (report.reducedTexts > 0 || report.boundedTexts > 0)
        notes << RichTextLimits::notice(report.reducedTexts, report.boundedTexts, report.boundedKinds);
    // Pictures a cancel left unfilled lose nothing: they keep their data.
    QString unfilled;
    if (report.unfilled > 0)
        unfilled = tr("%n picture(s) not filled in yet stay empty boxes that keep their data; they show when the "
                      "board is opened again.",
                      nullptr, report.unfilled);
    OpenNotice notice;
    if (notes.isEmpty()) {
        incompleteFile.clear();
        if (!unfilled.isEmpty())
            notice.toast =
                tr("Opening %1 was cancelled.").arg(QFileInfo(path).fileName()) + QLatin1Char(' ') + unfilled;
        return notice;
    }
    if (!unfilled.isEmpty())
        notes << (report.cutShort ? unfilled : tr("The open was cancelled.") + QLatin1Char(' ') + unfilled);
    incompleteFile = path;
    // Which records, and why: a few on screen, every one of them on demand;
    // each once, however many times the open came across it.
    QStringList records = report.notes;
    records.removeDuplicates();
    constexpr qsizetype kShownNotes = 8;
    incompleteNote = notes.join(QLatin1Char(' '));
    if (!records.isEmpty()) {
        incompleteNote += QStringLiteral("\n\n") + records.mid(0, kShownNotes).join(QLatin1Char('\n'));
        if (records.size() > kShownNotes)
            incompleteNote +=
                QLatin1Char('\n')
                + tr("... and %1 more: Show Details... lists them all.").arg(records.size() - kShownNotes);
    }
    notice.box = tr("%1 was not opened completely.\n\n%2\n\nSaving over the file would remove what is missing.")
                     .arg(QFileInfo(path).fileName(), incompleteNote);
    if (records.size() > kShownNotes)
        notice.details = records.join(QLatin1Char('\n'));
    return notice;
}

void MainWindow::showOpenNotice(const OpenNotice &notice)
{
    if (!notice.toast.isEmpty() && toast)
        toast->showTransient(notice.toast, 6000, ToastNotification::Top);
    if (notice.box.isEmpty())
        return;
    QMessageBox box(QMessageBox::Warning, tr("Board Not Fully Opened"), notice.box, QMessageBox::Ok, this);
    if (!notice.details.isEmpty())
        box.setDetailedText(notice.details);
    box.exec();
}

bool MainWindow::confirmReplacingIncompleteFile()
{
    if (incompleteFile.isEmpty() || incompleteFile != currentFile)
        return true;
    QMessageBox box(QMessageBox::Warning, tr("Save Project"),
                    tr("%1 was not opened completely.\n\n%2\n\nSaving over it would remove what is missing. "
                       "Do you want to save the board under another name?")
                        .arg(QFileInfo(currentFile).fileName(), incompleteNote),
                    QMessageBox::Cancel, this);
    QPushButton *saveAsButton = box.addButton(tr("Save As..."), QMessageBox::AcceptRole);
    QPushButton *replaceButton = box.addButton(tr("Replace"), QMessageBox::DestructiveRole);
    box.setDefaultButton(saveAsButton);
    box.exec();
    if (box.clickedButton() == replaceButton)
        return true;
    if (box.clickedButton() == saveAsButton)
        saveAs();
    return false;
}

void MainWindow::importBoardFile(const QString &path)
{
    BeeImport::Result result;
    bool imported = false;
    {
        FileOperationScope busy(this);
        // The board on screen goes only once the file has been read as a board.
        BeeImport::Target target = beeImportTargetFor(canvas);
        target.clear = [this] { canvas->clearCanvas(); };
        imported = BeeImport::importBoard(path, target, &result, {false, true},
                                          createLoadProgressCallback(canvas->progressOverlay(), 100));
    }
    QSettings().setValue(QStringLiteral("lastOpenDir"), QFileInfo(path).absolutePath());
    if (!imported) {
        const QString why = result.messages.isEmpty() ? tr("It cannot be read as a BeeRef board.")
                                                      : result.messages.join(QLatin1Char('\n'));
        QMessageBox::warning(this, tr("Open Failed"), tr("Could not open %1\n\n%2").arg(path, why));
        return;
    }
    // The imported board has never been saved as a board of ours; the title
    // names where it came from, so even an empty board shows it opened.
    setCurrentFile(QString());
    importedBoard = path;
    if (result.imported > 0)
        canvas->undoStack()->resetClean();
    updateWindowTitle();
    const QString summary = BeeImport::summary(result);
    if (!summary.isEmpty())
        QMessageBox::information(this, tr("Board Imported"), summary, QMessageBox::Ok);
}

bool MainWindow::refuseSaveWhileLoading()
{
    if (!canvas->activeLoadSession())
        return false;
    if (toast)
        toast->showTransient(tr("Wait for load to finish before saving"), 1500, ToastNotification::Top);
    return true;
}

void MainWindow::save()
{
    if (fileOperationActive || refuseSaveWhileLoading())
        return;
    SaveCommand command(this);
    // The file gets the board with the gesture ended and the typing so far
    // recorded; the typing goes on afterwards.
    canvas->settleEditsInProgress();
    EditHold hold(this);
    if (currentFile.isEmpty()) {
        saveAs();
        return;
    }
    if (!confirmReplacingIncompleteFile())
        return;
    // Another window or program may save the file at any moment: what it
    // holds is compared, under the lock the write is made under, with the
    // saved state this board was read from or last written as, and the user
    // is asked before anything saved there since is replaced. An Overwrite
    // holds for the state it was asked about, not for a later one.
    const QString known = canvas->boardFileStamp();
    std::optional<QString> expected;
    if (!known.isEmpty())
        expected = TvxFormat::stateOfStamp(known);
    for (;;) {
        QString found;
        const WriteOutcome outcome = writeProjectUnlessChanged(currentFile, expected, &found);
        if (outcome == WriteOutcome::Failed || outcome == WriteOutcome::Cancelled)
            return;
        if (outcome == WriteOutcome::Written)
            break;
        const ChangedFileAnswer answer = askAboutChangedFile(
            this, tr("%1 has changed on disk since it was opened or last saved here, perhaps in another program.\n\n"
                     "Saving over it would replace those changes with this board. Do you want to save the board "
                     "under another name?")
                      .arg(QFileInfo(currentFile).fileName()));
        if (answer == ChangedFileAnswer::SaveAs)
            saveAs();
        if (answer != ChangedFileAnswer::Overwrite)
            return;
        expected = found;
    }
    incompleteFile.clear();
    canvas->undoStack()->setClean();
    recentFiles.addFile(currentFile);
    updateRecentMenu();
    updateWindowTitle();
    toast->showTransient(tr("File saved"), 800, ToastNotification::Top);
}

void MainWindow::saveAs()
{
    if (fileOperationActive || refuseSaveWhileLoading())
        return;
    SaveCommand command(this);
    canvas->settleEditsInProgress();
    EditHold hold(this);
    // An imported board is offered under its own name, as a board of ours;
    // work recovered beside a board that was changed since, beside that
    // board under a name of its own.
    const QString named = currentFile.isEmpty() && !importedBoard.isEmpty()
                              ? QFileInfo(importedBoard).completeBaseName() + QStringLiteral(".tvx")
                              : currentFile;
    const QString proposed =
        currentFile.isEmpty() && !recoveredBoard.isEmpty()
            ? SaveLocation::proposedRecoveredPath(recoveredBoard)
            : SaveLocation::proposedPath(QSettings().value(QStringLiteral("lastSaveDir")).toString(), named);
    // The dialog completes a name typed without ".tvx" and asks about
    // replacing the completed file itself.
    const QString path =
        FileDialogUtil::getSaveFileName(this, tr("Save Project As"), proposed, tr("Tavolix Projects (*.tvx)"));
    if (path.isEmpty())
        return;
    // The dialog asked about the file as it was when it was chosen; one
    // that another window or program writes there meanwhile is asked about
    // again before it is replaced.
    std::optional<QString> expected = TvxFormat::boardState(path);
    for (;;) {
        QString found;
        const WriteOutcome outcome = writeProjectUnlessChanged(path, expected, &found);
        if (outcome == WriteOutcome::Failed || outcome == WriteOutcome::Cancelled)
            return;
        if (outcome == WriteOutcome::Written)
            break;
        const ChangedFileAnswer answer = askAboutChangedFile(
            this, tr("%1 was written by another window or program after it was chosen.\n\nSaving over it would "
                     "replace what it holds now with this board. Do you want to save the board under another name?")
                      .arg(QFileInfo(path).fileName()));
        if (answer == ChangedFileAnswer::SaveAs)
            saveAs();
        if (answer != ChangedFileAnswer::Overwrite)
            return;
        expected = found;
    }
    incompleteFile.clear(); // what the file holds now is the board
    setCurrentFile(path);
    canvas->undoStack()->setClean();
    recentFiles.addFile(path);
    updateRecentMenu();
    QSettings().setValue(QStringLiteral("lastSaveDir"), QFileInfo(path).absolutePath());
    updateWindowTitle();
    toast->showTransient(tr("File saved"), 800, ToastNotification::Top);
}

bool MainWindow::writeProject(const QString &path)
{
    return writeProjectUnlessChanged(path, std::nullopt, nullptr) == WriteOutcome::Written;
}

MainWindow::WriteOutcome MainWindow::waitToWrite(const QString &path, TvxBoardLock &lock, TvxFormat::SaveError &error)
{
    // The bytes of pictures whose pixels no kept bytes describe (edited
    // since) are made on workers: the write below only writes bytes.
    pictureEncoder->encodeFor(canvas->scene());
    if (writeWait->run(tr("Saving..."), [this] { return !pictureEncoder->isBusy(); }) == WriteWait::Outcome::Cancelled)
        return WriteOutcome::Cancelled;
    // A save of this board by another window or program ends first, and
    // what it wrote is looked at before this one writes.
    const QString name = QFileInfo(path).fileName();
    // It may take long, or never end (a window stopped while it saves): a
    // close gives the user the question about the work at once.
    TvxBoardLock::Outcome taken = TvxBoardLock::Busy;
    const WriteWait::Outcome locked = writeWait->run(
        tr("Waiting for another window or program's save of %1\u2026").arg(name),
        [&lock, &path, &taken] { return (taken = lock.tryLock(path)) != TvxBoardLock::Busy; },
        {.progress = [&path] { return TvxBoardLock::progressOf(path); }, .stallMs = kStalledSaveMs, .onClose = true});
    if (locked == WriteWait::Outcome::Cancelled)
        return WriteOutcome::Cancelled;
    // A lock that cannot be made guards nothing, and the save could not be
    // made there either: it says why.
    if (locked == WriteWait::Outcome::Ready && taken == TvxBoardLock::Failed) {
        error = TvxFormat::fileSaveError(lock.error());
        return WriteOutcome::Failed;
    }
    if (locked == WriteWait::Outcome::Stalled) {
        error.code = TvxFormat::OtherFailure;
        error.message = tr("Another window's or program's save of %1 has made no progress for two minutes. Nothing "
                           "was written; try again once it has finished.")
                            .arg(name);
        return WriteOutcome::Failed;
    }
    return WriteOutcome::Written;
}

bool MainWindow::isWaitingToWrite() const
{
    return writeWait && writeWait->isRunning();
}

MainWindow::WriteOutcome MainWindow::writeProjectUnlessChanged(const QString &path,
                                                               const std::optional<QString> &expected, QString *found)
{
    if (fileOperationActive || refuseSaveWhileLoading())
        return WriteOutcome::Failed;
    TvxFormat::SaveError error;
    int code = TvxFormat::checkSaveLocation(path);
    if (code == TvxFormat::NoError) {
        bool saved = false;
        {
            FileOperationScope busy(this, FileOperationScope::KeysFollow);
            TvxBoardLock lock;
            const WriteOutcome ready = waitToWrite(path, lock, error);
            if (ready == WriteOutcome::Cancelled) {
                if (toast)
                    toast->showTransient(tr("Save cancelled"), 1200, ToastNotification::Top);
                return WriteOutcome::Cancelled;
            }
            if (ready == WriteOutcome::Written) {
                // Looked at before anything is made ready, and again by the
                // save at the last moment, under SQLite's write lock: other
                // programs do not take the board's lock.
                if (const QString now = expected ? TvxFormat::boardState(path) : QString();
                    !now.isEmpty() && now != *expected) {
                    if (found)
                        *found = now;
                    return WriteOutcome::ChangedOnDisk;
                }
                const SaveProgressCallback shown =
                    createProgressCallback(canvas->progressOverlay(), tr("Saving..."), 100);
                // Every step tells a window waiting for this board's lock
                // that the save goes on.
                const SaveProgressCallback progress = [&lock, &shown](SavePhase phase, int done, int total) {
                    lock.heartbeat();
                    shown(phase, done, total);
                };
                saved = TvxFormat::save(path, canvas, progress, &error, expected);
                if (!saved && error.code == TvxFormat::ChangedOnDisk) {
                    if (found)
                        *found = error.foundState;
                    return WriteOutcome::ChangedOnDisk;
                }
            }
        }
        if (saved) {
            if (crashRecovery)
                crashRecovery->boardSaved(path);
            return WriteOutcome::Written;
        }
        code = error.code;
    }
    QString reason;
    switch (code) {
    case TvxFormat::FolderMissing:
        reason = tr("The specified save location could not be found. Please reconnect to it or choose a new "
                    "location to save");
        break;
    case TvxFormat::NoWriteAccess:
        reason = tr("Tavolix does not have write access for the specified location");
        break;
    case TvxFormat::NoSpace:
        reason = tr("Tavolix does not have enough space to save here, please free up space or choose a new "
                    "location to save");
        break;
    case TvxFormat::PathTooLong:
        reason = tr("The name is too long for the file system of this location: it takes names of at most %1 "
                    "bytes. Please save under a shorter name")
                     .arg(TvxFormat::fileNameLimit(QFileInfo(path).absolutePath()));
        break;
    case TvxFormat::BoardBusy:
        reason = tr("Another program is writing to this file. Nothing was written; try again once it has finished");
        break;
    default:
        reason = error.message;
        break;
    }
    const QString text =
        reason.isEmpty() ? tr("Could not save %1").arg(path) : tr("Could not save %1\n\n%2").arg(path, reason);
    QMessageBox::warning(this, tr("Save Failed"), text, QMessageBox::Ok);
    return WriteOutcome::Failed;
}

void MainWindow::updateRecentMenu()
{
    if (!recentMenu)
        return;
    recentMenu->clear();
    addRecentEntries(recentMenu);
}

void MainWindow::populateRecentMenu(QMenu *menu)
{
    addRecentEntries(menu);
}

void MainWindow::addRecentEntries(QMenu *menu)
{
    const QStringList files = recentFiles.files();
    for (const QString &path : files) {
        QAction *action = menu->addAction(QFileInfo(path).fileName());
        connect(action, &QAction::triggered, this, [this, path] { openFilePath(path); });
    }
    if (!files.isEmpty())
        menu->addSeparator();
    QAction *clearAction = menu->addAction(tr("Clear Recent Files"));
    clearAction->setEnabled(!files.isEmpty());
    connect(clearAction, &QAction::triggered, this, [this] {
        recentFiles.clear();
        updateRecentMenu();
    });
}

void MainWindow::beginFileOperation(bool keepKeys)
{
    fileOperationActive = true;
    keysFollow = keepKeys;
    qApp->installEventFilter(this);
    // A save keeps what the user goes on with; an open or an import replaces
    // or fills the board: input kept from a save just before (the one Open
    // asked for) has nothing left to act on.
    if (keepKeys)
        gate->begin(InputGate::Wait::Save);
    else
        gate->dropKept();
    // The keys let go while input is swallowed would stay held on the board.
    canvas->keys().clearHolds();
}

void MainWindow::endFileOperation()
{
    if (!fileOperationActive)
        return;
    fileOperationActive = false;
    qApp->removeEventFilter(this);
    // The kept input goes out once the command that saved has returned
    // (its title, its notice).
    if (std::exchange(keysFollow, false))
        gate->end(InputGate::Wait::Save);
    runDeferredClose();
}

void MainWindow::runDeferredClose()
{
    // Not while a save command is still between its questions and messages
    // (a Save Failed, the changed-on-disk question): its end runs it.
    if (!closeDeferred || fileOperationActive || saveCommands > 0)
        return;
    closeDeferred = false;
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (fileOperationActive) {
        // Items are still in use by the running operation; close once it
        // ends, which a board's open being read does at once.
        closeDeferred = true;
        canvas->cancelActiveLoadSession();
        event->ignore();
        return;
    }
    // A preference changed and not applied is asked about, not dropped with
    // the window.
    if (auto *open = qobject_cast<PreferencesDialog *>(preferences.data()); open && !open->settleBeforeWindowCloses()) {
        event->ignore();
        return;
    }
    if (!confirmStoppingRunningWork(WorkStop::Quit) || !maybeSave()) {
        event->ignore();
        return;
    }
    canvas->cancelActiveLoadSession();
    viewManager->saveState();
    // A backup still being written would land after the session moved it.
    if (backupInFlight) {
        const QList<QFutureWatcher<bool> *> watchers = findChildren<QFutureWatcher<bool> *>();
        for (QFutureWatcher<bool> *watcher : watchers)
            watcher->waitForFinished();
    }
    autoBackupTimer->stop();
    if (crashRecovery)
        crashRecovery->endSession();
    event->accept();
}

void MainWindow::keyPressEvent(QKeyEvent *event)
{
    // Keys the board leaves (an Escape with no edit, mode or tool hint to
    // end) come up to the window. While the pill counts the pictures still
    // filling in, Escape is its Cancel.
    LoadProgressDisplay *display = canvas->chrome().loadingPill();
    auto *pill = display ? qobject_cast<LoadingPill *>(display->displayWidget()) : nullptr;
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && !event->isAutoRepeat() && pill
        && pill->isVisible() && canvas->activeLoadSession()) {
        emit pill->cancelRequested();
        event->accept();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

bool MainWindow::confirmStoppingRunningWork(WorkStop why)
{
    WebDownloads &work = canvas->webDownloads();
    const bool separating = SeparationRun::running(*canvas);
    const int others = work.runningCount() - (separating ? 1 : 0);
    if (!separating && others <= 0)
        return true;
    // What runs settles the board first: the question is then the only
    // thing between the user and the close.
    canvas->settleEditsInProgress();
    EditHold hold(this);
    QStringList what;
    if (separating)
        what << tr("Separate Images is still running: its parts are not on the board yet.");
    if (others == 1)
        what << tr("A picture is still being downloaded or added: it is not on the board yet.");
    else if (others > 1)
        what << tr("%1 pictures are still being downloaded or added: they are not on the board yet.").arg(others);
    // A new or another board would take what the work brings, or drop it
    // without a word: each command says what it stops.
    QString consequence;
    QString button;
    switch (why) {
    case WorkStop::Quit:
        consequence = tr("If you quit now, this work is stopped and what it would bring is lost.");
        button = tr("Quit Anyway");
        break;
    case WorkStop::NewBoard:
        consequence = tr("If you start a new board now, this work is stopped and what it would bring is lost.");
        button = tr("New Board Anyway");
        break;
    case WorkStop::OtherBoard:
        consequence = tr("If you open another board now, this work is stopped and what it would bring is lost.");
        button = tr("Open Anyway");
        break;
    }
    QMessageBox box(QMessageBox::Warning, tr("Work Still Running"),
                    what.join(QStringLiteral("\n\n")) + QStringLiteral("\n\n") + consequence, QMessageBox::Cancel,
                    this);
    QPushButton *quit = box.addButton(button, QMessageBox::DestructiveRole);
    box.setDefaultButton(QMessageBox::Cancel);
    box.exec();
    if (box.clickedButton() != quit)
        return false;
    work.cancelAll();
    return true;
}

bool MainWindow::isMenuOfBar(const QObject *object) const
{
    const QList<QAction *> titles = menuBar()->actions();
    return std::any_of(titles.begin(), titles.end(),
                       [object](const QAction *title) { return object && title->menu() == object; });
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->matches(QKeySequence::Cancel)
        && isMenuOfBar(watched)) {
        // Escape closes a menu of the bar and then, as Qt has it, leaves
        // the bar holding the keyboard: the next letters would open menus
        // instead of reaching what was being typed (a text, a cell, a
        // field). So the keyboard goes back at once to where it was before
        // the menu, as a second Escape on the bar gives it back.
        static_cast<QObject *>(watched)->event(event);
        if (menuBar()->hasFocus() && !QApplication::activePopupWidget()) {
            QKeyEvent leave(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QCoreApplication::sendEvent(menuBar(), &leave);
        }
        return true;
    }
    const QEvent::Type type = event->type();
    const bool keyEvent = type == QEvent::KeyPress || type == QEvent::KeyRelease || type == QEvent::ShortcutOverride;
    const bool pointerEvent = type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease
                              || type == QEvent::MouseButtonDblClick || type == QEvent::MouseMove;
    // A save: the keys and the clicks that come while it runs are the
    // gate's, which keeps them for after it.
    if (fileOperationActive && keysFollow && (keyEvent || (pointerEvent && watched->isWindowType())))
        return QMainWindow::eventFilter(watched, event);
    if (!fileOperationActive || !isUserInput(type))
        return QMainWindow::eventFilter(watched, event);
    // The loading pill's Cancel stays in reach while a board is opened.
    if (LoadProgressDisplay *pill = canvas->chrome().loadingPill(); pill && landsOn(pill->displayWidget(), event))
        return QMainWindow::eventFilter(watched, event);
    const bool escape = (type == QEvent::KeyPress || type == QEvent::KeyRelease || type == QEvent::ShortcutOverride)
                        && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape;
    // Escape cancels a board's open while its texts and tables are read.
    if (escape && type == QEvent::KeyPress) {
        if (TvxLoadSession *session = canvas->activeLoadSession(); session && session->isBuilding()) {
            session->cancel();
            return true;
        }
    }
    // Escape still reaches the progress display, which uses it to cancel.
    if (escape)
        return QMainWindow::eventFilter(watched, event);
    if (type == QEvent::ShortcutOverride) {
        // Claimed by the focus widget, so no shortcut fires; the key press
        // that follows is swallowed below.
        event->accept();
        return true;
    }
    event->ignore();
    return true;
}

void MainWindow::showPreferences()
{
    if (preferences) {
        preferences->raise();
        preferences->activateWindow();
        return;
    }
    auto *dialog = new PreferencesDialog(canvas, canvas->textPreferences(), &canvas->layoutPreferences(), this);
    preferences = dialog;
    connect(dialog, &PreferencesDialog::autoBackupSettingsChanged, this, &MainWindow::applyAutoBackupSettings);
    connect(dialog, &PreferencesDialog::memorySettingsChanged, this, [] { SourceCache::loadTuning(); });
    dialog->show();
    dialog->activateWindow();
}

void MainWindow::showShortcuts()
{
    if (shortcutsWindow) {
        shortcutsWindow->raise();
        shortcutsWindow->activateWindow();
        return;
    }
    shortcutsWindow = new ShortcutsDialog(this);
    shortcutsWindow->show();
    shortcutsWindow->activateWindow();
}
