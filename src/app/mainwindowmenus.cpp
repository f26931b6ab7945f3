// The window's side of its menus: the command behind every row of the menu
// bar and the context menu, the window actions of the Help and File menus,
// and the toasts that confirm the view switches.
#include "app/aboutdialog.h"
#include "app/mainwindow.h"
#include "app/optionsmenuaction.h"
#include "app/toastnotification.h"
#include "app/viewmanager.h"
#include "app/windowactions.h"
#include "canvas/imagecanvas.h"
#include "edit/bgremovecontroller.h"
#include "settings/actionids.h"
#include "transfer/externalpaste.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QUndoStack>
#include <QUrl>

namespace {

// The product's pages on its maker's site.
const QString kProductPage = QStringLiteral("https://velmorra.com/products/tavolix/");

// Returns rich text, so the toasts that take it must be shown as markup, not as plain characters.
// The function stands outside the class, so it borrows MainWindow's translation context for the
// two words.
QString stateWord(bool on)
{
    // The two-argument arg() fills both places in one pass, so a percent sign inside a translated
    // word is not taken for a placeholder. With on true the result is a bold ON in #3ddc84,
    // otherwise a bold OFF in #ff6b6b.
    return QStringLiteral("<span style=\"color:%1;font-weight:700;\">%2</span>")
        .arg(on ? QStringLiteral("#3ddc84") : QStringLiteral("#ff6b6b"),
             on ? MainWindow::tr("ON") : MainWindow::tr("OFF"));
}

} // namespace

// Wraps a command so that the busy flag is read each time the row is triggered, not when the row
// is registered; one registration therefore serves the whole life of the window. The wrapper keeps
// a bare pointer to the window and must not be called after it is gone.
std::function<void()> MainWindow::whenIdle(std::function<void()> command)
{
    // A context-menu row runs inside the menu's own event loop, and a key can
    // arrive between two progress reports: both must find the file commands
    // refused until the running operation has ended.
    return [this, command = std::move(command)] {
        // A refused command is dropped, not queued: the user has to trigger it again once the
        // operation has ended. The refusal holds even when there is no toast to announce it.
        if (fileOperationActive) {
            if (toast)
                toast->showTransient(tr("Wait for the current operation to finish"), 1500, ToastNotification::Top);
            return;
        }
        command();
    };
}

// Needs the canvas and the window actions to exist already, as both are used without a null check.
// The lambdas stored here run long after this method returns, so they capture the board pointer or
// the window by value and ask for state only when called.
void MainWindow::registerCommands()
{
    using namespace ActionId;
    WindowActions &actions = *keyActions;
    ImageCanvas *board = canvas;
    // A row that gives no enabled or checked test passes an empty function on to setCommand().
    // This helper holds a reference to the actions and is used only during this call; it is never
    // stored itself.
    const auto command = [&actions](const char *id, std::function<void()> run, std::function<bool()> enabled = {},
                                    std::function<bool()> checked = {}) {
        actions.setCommand(id, {std::move(run), std::move(enabled), std::move(checked)});
    };
    // Each row calls one operation on the board.
    const auto onBoard = [&command, board](const char *id, void (ImageCanvas::*slot)(),
                                           std::function<bool()> enabled = {}) {
        // The member pointer and the board are copied into the lambda because the stored command
        // outlives this helper's parameters. Only methods without arguments fit here; a row that
        // needs an argument goes through command() with its own lambda.
        command(
            id, [board, slot] { (board->*slot)(); }, std::move(enabled));
    };

    // File.
    command(FileNew, whenIdle([this] { newFileAction(); }));
    // Not wrapped in whenIdle(): the new window is a process of its own and leaves this board and
    // its running operation alone.
    command(FileNewWindow, [this] { openNewWindow(); });
    // The same board call as the ToolsText row below, so a change to how text is created reaches
    // both rows.
    command(FileNewText, [board] { board->createTextAtCursorAction(); });
    command(FileOpen, whenIdle([this] { openFileAction(); }));
    command(FileSave, whenIdle([this] { saveAction(); }));
    command(FileSaveAs, whenIdle([this] { saveAsAction(); }));
    command(FileImport, whenIdle([board] { board->importImages(); }));
    command(FileExport, whenIdle([this] { exportImagesAction(); }));
    // Closing waits by itself for a running operation, then asks to save.
    command(FileQuit, [this] { close(); });

    // Edit.
    QUndoStack *stack = board->undoStack();
    // Undo also acts in the middle of a gesture or a mode of the keyboard:
    // it ends the edit as one step and takes it back, when the history was
    // empty before it too.
    command(
        EditUndo, [board] { board->performUndo(); },
        [stack, board] { return stack->canUndo() || board->hasGestureInProgress(); });
    command(
        EditRedo, [board] { board->performRedo(); }, [stack] { return stack->canRedo(); });
    command(EditCut, [board] { board->cutSelected(); });
    command(EditCopy, [board] { board->copySelected(); });
    // Paste is offered for everything Ctrl+V pastes: items copied here, and
    // pictures, files, tables and text from other programs.
    command(
        EditPaste, [board] { board->pasteAtCursor(); },
        [board] { return board->hasClipboardContent() || ExternalPaste::offersPaste(); });
    command(EditDelete, [board] { board->deleteSelected(); });
    command(EditDuplicate, [board] { board->duplicateSelected(); });
    onBoard(EditSelectAll, &ImageCanvas::selectAll);
    onBoard(EditDeselectAll, &ImageCanvas::deselectAll);
    onBoard(EditGroup, &ImageCanvas::groupSelected, [board] { return board->canGroup(); });
    onBoard(EditUngroup, &ImageCanvas::ungroupSelected, [board] { return board->canUngroup(); });
    command(EditPreferences, [this] { showPreferences(); });
    command(HelpShortcuts, [this] { showShortcuts(); });
    OptionsMenuAction *undo = actions.action(EditUndo);
    OptionsMenuAction *redo = actions.action(EditRedo);
    // The stack's signals report changes only, so the current value is copied before connecting.
    // With an empty history both actions start disabled and stay so until the first signal.
    undo->setEnabled(stack->canUndo());
    connect(stack, &QUndoStack::canUndoChanged, undo, &QAction::setEnabled);
    redo->setEnabled(stack->canRedo());
    connect(stack, &QUndoStack::canRedoChanged, redo, &QAction::setEnabled);

    // Transform.
    command(TransformRotate, [board] { board->activateRotateMode(); });
    command(TransformScale, [board] { board->activateScaleMode(); });
    onBoard(TransformResetRotation, &ImageCanvas::resetRotation);
    onBoard(TransformBringToFront, &ImageCanvas::bringToFront);
    onBoard(TransformSendToBack, &ImageCanvas::sendToBack);
    // The direction words stay untranslated: the board reads them.
    const std::pair<const char *, const char *> stackRows[] = {{TransformStackUp, "Up"},
                                                               {TransformStackRight, "Right"},
                                                               {TransformStackDown, "Down"},
                                                               {TransformStackLeft, "Left"}};
    const std::pair<const char *, const char *> alignRows[] = {{TransformAlignUp, "Up"},
                                                               {TransformAlignRight, "Right"},
                                                               {TransformAlignDown, "Down"},
                                                               {TransformAlignLeft, "Left"}};
    for (const auto &[id, direction] : stackRows) {
        // Each command gets its own copy of the word, since the table of rows is local to this
        // call. The row TransformStackUp, for example, ends up calling stackSelected("Up").
        const QString word = QLatin1String(direction);
        command(id, [board, word] { board->stackSelected(word); });
    }
    for (const auto &[id, direction] : alignRows) {
        const QString word = QLatin1String(direction);
        command(id, [board, word] { board->alignSelected(word); });
    }
    // The orientation names the dimension to match: Vertical for heights, Horizontal for widths.
    command(TransformMatchHeights, [board] { board->matchSelectedSize(Qt::Vertical); });
    command(TransformMatchWidths, [board] { board->matchSelectedSize(Qt::Horizontal); });
    onBoard(TransformSort, &ImageCanvas::sortSelected);
    onBoard(TransformPack, &ImageCanvas::packSelected);
    onBoard(TransformPackDense, &ImageCanvas::packDenseSelected);
    onBoard(TransformPackDenseMode, &ImageCanvas::openDensePackSettings);
    onBoard(TransformDistribute, &ImageCanvas::distributeSelected);
    command(TransformFlipHorizontal, [board] { board->flipHorizontal(); });
    command(TransformFlipVertical, [board] { board->flipVertical(); });

    // Image.
    command(ImageToggleVisibility, [board] { board->toggleVisibilityAction(); });
    onBoard(ImageToggleGreyscale, &ImageCanvas::toggleGreyscaleSelected);
    // The empty braces fill the place of the enabled test, so that the last lambda lands in the
    // checked parameter. Without them the greyscale state would decide whether the row can be
    // used.
    command(
        ImageGreyscaleAll, [board] { board->toggleGreyscaleAllAction(); }, {},
        [board] { return board->appearance().greyscaleAll; });
    OptionsMenuAction *greyscale = actions.action(ImageGreyscaleAll);
    // The starting state is copied first and the signal keeps it current, as with undo and redo.
    // The check mark thus follows the board, also when greyscale is switched by something other
    // than this row.
    greyscale->setChecked(board->appearance().greyscaleAll);
    connect(board, &ImageCanvas::greyscaleAllToggled, greyscale, &QAction::setChecked);
    command(ImageAdjustOpacity, [board] { board->activateOpacityMode(); });
    onBoard(ImageRoundCorners, &ImageCanvas::roundCornersSelected);
    onBoard(ImageRoundCornersSettings, &ImageCanvas::openRoundCornersSettings);
    command(ImageRemoveBackground, [board] { board->activateBgRemove(); });
    command(ImageRemoveBackgroundTolerance, [this] { BgRemoveController::showToleranceDialog(this); });
    command(
        ImageSeparate, [board] { board->separateSelectedImages(); },
        [board] { return board->canSeparateImages(); });
    command(
        ImageMerge, [board] { board->mergeSelectedItems(); },
        [board] { return board->canMergeItems(); });
    command(
        ImageExtractFrames, [board] { board->extractGifFrames(); },
        [board] { return board->canExtractGifFrames(); });
    command(
        AnimationSyncPlayback, [board] { board->syncSelectedAnimations(); },
        [board] { return board->canSyncAnimations(); });
    command(
        ImageProperties, [board] { board->showProperties(); },
        [board] { return board->canShowProperties(); });

    // Tools.
    command(ToolsText, [board] { board->createTextAtCursorAction(); });
    onBoard(ToolsLabel, &ImageCanvas::labelSelected);
    onBoard(ToolsLabelerSettings, &ImageCanvas::openLabelerSettings);
    command(ToolsCrop, [board] { board->enterCropModeAction(); });
    command(ToolsDraw, [board] { board->toggleCreateMode(); });
    command(ToolsErase, [board] { board->toggleEraseMode(); });
    command(ToolsEyedropper, [board] { board->toggleEyedropperMode(); });
    command(ToolsTable, [board] { board->createTableMode(); });

    // Help.
    command(HelpDocs, [this] { openHelpPage(QStringLiteral("docs/")); });
    // The part after the # is kept as the fragment of the address, because openHelpPage() parses
    // the joined text as a whole.
    command(HelpSupport, [this] { openHelpPage(QStringLiteral("buy/#support")); });
    command(HelpAbout, [this] { showAbout(); });
}

// Listens to the signals instead of the menu commands, so a switch made by any route that emits
// them is confirmed. Call it once, after the canvas and the view manager exist: a second call
// would connect the lambdas again and show each toast twice.
void MainWindow::connectToggleToasts()
{
    connect(canvas, &ImageCanvas::smartGuidesToggled, this, [this](bool on) {
        if (toast)
            toast->showTransient(tr("Smart Guides: %1").arg(stateWord(on)), 1200, ToastNotification::Bottom);
    });
    connect(viewManager, &ViewManager::alwaysOnTopChanged, this, [this](bool on) {
        if (toast)
            toast->showTransient(tr("Always on Top: %1").arg(stateWord(on)), 1200, ToastNotification::Bottom);
    });
    connect(canvas, &ImageCanvas::canvasLockToggled, this, [this](bool locked) {
        if (!toast)
            return;
        // The picture markup stays outside tr(), so translators see only the words. A locked
        // canvas picks lock.svg from the resources, an unlocked one lock-open.svg.
        const QString icon = QStringLiteral("<img src=\":/icons/phosphor/%1.svg\" width=\"18\" height=\"18\" "
                                            "style=\"vertical-align:middle;\">&nbsp; ")
                                 .arg(locked ? QStringLiteral("lock") : QStringLiteral("lock-open"));
        toast->showTransient(icon + (locked ? tr("Canvas Locked") : tr("Canvas Unlocked")), 1200,
                             ToastNotification::Bottom);
    });
}

// Falls back to the running binary when the variable is unset or no longer names a file, for
// instance after the bundle was moved or deleted while the program ran.
QString MainWindow::newWindowProgram()
{
    // Inside a bundle the running binary is a temporary copy; start the bundle.
    const QString bundle = qEnvironmentVariable("APPIMAGE");
    if (!bundle.isEmpty() && QFileInfo(bundle).isFile())
        return bundle;
    return QCoreApplication::applicationFilePath();
}

// The process is detached, so it goes on when this window closes. It gets no arguments, hence no
// board to open.
void MainWindow::openNewWindow()
{
    // An argument list and no shell: the path is never parsed as a command.
    const bool started = QProcess::startDetached(newWindowProgram(), {}, QString());
    // Tested only after the start, so a missing toast costs the message and not the new window.
    if (!toast)
        return;
    if (started)
        toast->showTransient(tr("Opening new window..."), 1200, ToastNotification::Top);
    else
        toast->showPersistent(tr("Could not open a new window"), QString(), {});
}

// Tries the desktop's opener first and Qt's own call when there is none. With the opener the
// result arrives later through signals, possibly after this window has closed, so nothing in the
// failure path may rely on the window still being there.
void MainWindow::openHelpPage(const QString &path)
{
    const QUrl url(kProductPage + path, QUrl::TolerantMode);
    // The readable form, for the messages and the clipboard; the opener is given the fully encoded
    // form instead.
    const QString address = url.toString();
    // Becomes null when the window is destroyed, which lets a late failure end quietly instead of
    // touching a deleted object.
    const QPointer<MainWindow> self(this);
    const auto failed = [self, address] {
        if (!self || !self->toast)
            return;
        // The copy button's lambda holds only the text, so it needs neither the window nor the
        // url.
        self->toast->showPersistent(tr("No web browser could be opened. The page is at %1").arg(address),
                                    tr("Copy Address"), [address] { QGuiApplication::clipboard()->setText(address); });
    };
    // The desktop's opener reports in its exit code whether a browser took
    // the address; Qt's own call only reports that the opener started.
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    // Without the opener the answer is known at once, so the same failure notice is called
    // directly and no process is created.
    if (opener.isEmpty()) {
        if (QDesktopServices::openUrl(url)) {
            if (toast)
                toast->showTransient(tr("Opening %1 in the web browser...").arg(address), 2500, ToastNotification::Top);
        } else {
            failed();
        }
        return;
    }
    // Not a child of the window: a browser the opener waits for outlives it.
    auto *process = new QProcess;
    process->setProgram(opener);
    process->setArguments({url.toString(QUrl::FullyEncoded)});
    // The opener's output goes straight to this program's own streams, so it does not pile up
    // unread in the process object.
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    // The process object is its own context, so this handler runs and frees it even when the
    // window is gone. A crash or any exit code but 0 counts as failure: a normal exit with code 3
    // brings the notice, with code 0 nothing more is said.
    QObject::connect(process, &QProcess::finished, process, [process, failed](int code, QProcess::ExitStatus status) {
        // Deferred because the object is still emitting this signal; deleting it here would
        // destroy the sender under its own call.
        process->deleteLater();
        if (status != QProcess::NormalExit || code != 0)
            failed();
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, failed](QProcess::ProcessError error) {
        // A failed start is the one error that finished() does not follow, so it must clean up and
        // report here. A crash arrives at both handlers; leaving it to finished() avoids a second
        // notice.
        if (error != QProcess::FailedToStart)
            return;
        process->deleteLater();
        failed();
    });
    // Started only after both handlers are connected, so that no result can be missed.
    process->start();
    if (toast)
        toast->showTransient(tr("Opening %1 in the web browser...").arg(address), 2500, ToastNotification::Top);
}

void MainWindow::showAbout()
{
    // The dialog lives on the stack and exec() blocks until it is closed, so it is destroyed on
    // return and no pointer to it is kept, unlike the preferences and shortcuts windows.
    AboutDialog dialog(this);
    dialog.exec();
}
