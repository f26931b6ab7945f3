// Dialogs driven by real keys and clicks (xdotool under Xvfb), each case once
// on a bare X server and once under a window manager (openbox): where typing
// lands in the file dialogs, where the export goes, that a folder typed in the
// Import dialog leaves nothing open to swallow the next click, that the
// keyboard is back in the window after a dialog or the shortcut reference
// closes, and that a new window and Image Properties take the keyboard.
#include "common/boardfixtures.h"
#include "common/deadline.h"
#include "common/realinput.h"
#include "common/testmain.h"

#include "app/mainwindow.h"
#include "app/viewmanager.h"
#include "board/tvxformat.h"
#include "canvas/imagecanvas.h"
#include "settings/preferencesdialog.h"
#include "settings/shortcutsdialog.h"
#include "transfer/filedialogutil.h"
#include "widgets/imagepropertiesdialog.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QGraphicsScene>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QToolTip>
#include <QTreeView>
#include <QUndoStack>
#include <QWindow>

#include <functional>
#include <memory>

using namespace RealInput;
using TestSupport::deadline;

namespace {

int pictureCount(const MainWindow &window)
{
    int count = 0;
    const auto items = window.imageCanvas()->scene()->items();
    for (QGraphicsItem *item : items)
        count += qgraphicsitem_cast<MovableImageItem *>(item) != nullptr ? 1 : 0;
    return count;
}

QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files);
}

// The file view the dialog shows (the detail or the list view).
QAbstractItemView *fileView(QWidget *dialog)
{
    auto *tree = dialog->findChild<QTreeView *>(QStringLiteral("treeView"));
    if (tree && tree->isVisible())
        return tree;
    auto *list = dialog->findChild<QListView *>(QStringLiteral("listView"));
    return list && list->isVisible() ? list : nullptr;
}

// Where a click lands on the row of `name` in the dialog's file view, or a
// null point while the folder is still being read.
QPoint rowOf(QWidget *dialog, const QString &name)
{
    QAbstractItemView *view = fileView(dialog);
    if (!view || !view->model())
        return {};
    const QAbstractItemModel *model = view->model();
    for (int row = 0; row < model->rowCount(view->rootIndex()); ++row) {
        const QModelIndex index = model->index(row, 0, view->rootIndex());
        if (index.data().toString() == name) {
            const QRect rect = view->visualRect(index);
            return view->viewport()->mapToGlobal(QPoint(rect.left() + 30, rect.center().y()));
        }
    }
    return {};
}

QPushButton *acceptButton(QWidget *dialog)
{
    const auto boxes = dialog->findChildren<QDialogButtonBox *>();
    for (QDialogButtonBox *box : boxes) {
        const auto buttons = box->buttons();
        for (QAbstractButton *button : buttons)
            if (box->buttonRole(button) == QDialogButtonBox::AcceptRole)
                return qobject_cast<QPushButton *>(button);
    }
    return nullptr;
}

bool completionListOpen(QWidget *dialog)
{
    auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    return name && name->completer() && name->completer()->popup() && name->completer()->popup()->isVisible();
}

// Runs `steps` inside the event loop of the next modal window to open: a
// dialog's exec() holds the test's own waits until it returns, so what is
// checked while it is open is checked from inside. A failed check closes the
// modal windows, so the test goes on to report it.
class ModalSteps
{
public:
    explicit ModalSteps(std::function<void(QWidget *)> stepsArg, const QWidget *skipArg = nullptr)
        : steps(std::move(stepsArg))
        , skip(skipArg)
    {
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, &timer, [this] {
            QWidget *modal = QApplication::activeModalWidget();
            if (!modal || !modal->isVisible() || modal == skip)
                return;
            timer.stop();
            steps(modal);
            finished = true;
            if (QTest::currentTestFailed())
                while (QWidget *open = QApplication::activeModalWidget())
                    open->close();
        });
        timer.start();
    }

    bool done() const { return finished; }

private:
    std::function<void(QWidget *)> steps;
    const QWidget *skip;
    QTimer timer;
    bool finished = false;
};

QString typing(const QString &text)
{
    return QStringLiteral("xdotool type --delay 10 '%1'").arg(text);
}

// The key presses that reached a widget of a window other than `main`, by
// the window's class, in their order ("PreferencesDialog:a").
class KeysAtDialogs final : public QObject
{
public:
    explicit KeysAtDialogs(const QWidget *main)
        : main(main)
    {
        qApp->installEventFilter(this);
    }
    ~KeysAtDialogs() override { qApp->removeEventFilter(this); }
    QStringList letters;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *widget = qobject_cast<QWidget *>(watched);
        if (event->type() != QEvent::KeyPress || !widget || widget->window() == main)
            return false;
        // Once per key: where it is first handed to a widget (a key the
        // window kept and gave back later carries the time it was typed).
        const auto *key = static_cast<QKeyEvent *>(event);
        const std::pair<quint64, int> typed{key->timestamp(), key->key()};
        if (seen.contains(typed))
            return false;
        seen.append(typed);
        const QString text = key->text();
        if (text.size() == 1 && text.at(0).isLetter())
            letters << QStringLiteral("%1:%2").arg(QLatin1String(widget->window()->metaObject()->className()), text);
        return false;
    }

private:
    const QWidget *main;
    QList<std::pair<quint64, int>> seen;
};

// A user who types on at once: one shell line of xdotool commands, the
// command's key and what follows without a pause. When `slow`, the window is
// slow to answer that key, as a busy machine is: when it first reaches the
// program, the program waits, handling nothing, until the whole line has
// gone to the X server, so what was typed after it waits in the queue while
// the dialog is being opened.
class TypesAhead final : public QObject
{
public:
    TypesAhead(const QString &script, bool slow)
    {
        if (slow)
            qApp->installEventFilter(this);
        tool.start(QStringLiteral("sh"), {QStringLiteral("-c"), script});
    }
    ~TypesAhead() override
    {
        qApp->removeEventFilter(this);
        tool.waitForFinished(deadline(20000));
    }
    bool finished() const { return tool.state() == QProcess::NotRunning; }
    bool succeeded() const { return finished() && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0; }
    bool answeredSlowly = false;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!answeredSlowly && watched->isWindowType() && event->type() == QEvent::KeyPress) {
            answeredSlowly = true;
            qApp->removeEventFilter(this);
            tool.waitForFinished(deadline(30000));
        }
        return QObject::eventFilter(watched, event);
    }

private:
    NoKeyRepeat noRepeat;
    QProcess tool;
};

} // namespace

class tst_DialogKeyboard final : public QObject
{
    Q_OBJECT

private:
    WindowManager manager;
    std::unique_ptr<QTemporaryDir> home;
    std::unique_ptr<UnexpectedBoxes> failures;

    // A window shown and given the keyboard the way a user does: a click.
    static std::unique_ptr<MainWindow> clickedWindow()
    {
        auto window = std::make_unique<MainWindow>();
        window->show();
        if (!shownAndPlaced(window.get())) {
            qWarning("the window did not show, or its manager did not frame it");
            return nullptr;
        }
        if (!click(window->imageCanvas()->viewport(), QPoint(300, 250))) {
            qWarning("the click was not sent");
            return nullptr;
        }
        if (!QTest::qWaitFor([&window] { return window->isActiveWindow(); }, deadline(5000))) {
            qWarning("the click did not give the window the keyboard");
            return nullptr;
        }
        return window;
    }

    // Four pictures named after their colours, in their own folder.
    QString pictureFolder()
    {
        const QString folder = home->filePath(QStringLiteral("pics"));
        QDir().mkpath(folder);
        const std::pair<const char *, Qt::GlobalColor> colours[] = {
            {"blue", Qt::blue}, {"green", Qt::green}, {"grey", Qt::gray}, {"red", Qt::red}};
        for (const auto &[name, colour] : colours) {
            QImage image(32, 24, QImage::Format_RGB32);
            image.fill(colour);
            image.save(QStringLiteral("%1/%2.png").arg(folder, QLatin1String(name)));
        }
        return folder;
    }

private slots:
    void initTestCase()
    {
        if (!available())
            QSKIP("xdotool is not installed (scripts/deps.sh installs it)");
        qputenv("TAVOLIX_RHI_API", "null");
    }

    void init()
    {
        QSettings().clear();
        home = std::make_unique<QTemporaryDir>();
        QVERIFY(home->isValid());
        failures = std::make_unique<UnexpectedBoxes>();
    }

    void cleanup() { failures.reset(); }

    void cleanupTestCase() { manager.stop(); }

    // The first window of the program takes the keyboard without a click:
    // its keys work with the pointer elsewhere.
    void newWindowTakesTheKeyboard_data() { RealInput::managerRows(); }
    void newWindowTakesTheKeyboard()
    {
        QFETCH(bool, withManager);
        if (!manager.use(withManager))
            QSKIP("openbox is not installed (scripts/deps.sh installs it)");
        QVERIFY(xdo(at(QPoint(2, 2))));
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, deadline(5000)));
        QVERIFY(!window.frameGeometry().contains(QPoint(2, 2)));
        QTRY_VERIFY_WITH_TIMEOUT(window.isActiveWindow(), deadline(5000));
        QVERIFY(key(QStringLiteral("F10")));
        QTRY_VERIFY_WITH_TIMEOUT(window.windowModes()->isFrameless(), deadline(5000));
    }

    // Whatever closed the dialog, window or pop-up, the next key reaches the
    // window the user was in.
    void keyboardComesBackAfterClosing_data()
    {
        QTest::addColumn<bool>("withManager");
        QTest::addColumn<QString>("opening");
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("closing");
        for (const bool withManager : {false, true}) {
            const char *where = withManager ? "openbox" : "bare X server";
            QTest::addRow("%s: shortcut reference, Escape", where)
                << withManager << QStringLiteral("key shift+F1") << QStringLiteral("reference")
                << QStringLiteral("Escape");
            QTest::addRow("%s: message box, Return", where)
                << withManager << QStringLiteral("key ctrl+shift+e") << QStringLiteral("message box")
                << QStringLiteral("Return");
            // A right click on the board opens its context menu.
            QTest::addRow("%s: context menu, Escape", where)
                << withManager << QStringLiteral("click 3") << QStringLiteral("menu") << QStringLiteral("Escape");
        }
    }
    void keyboardComesBackAfterClosing()
    {
        QFETCH(bool, withManager);
        QFETCH(QString, opening);
        QFETCH(QString, what);
        QFETCH(QString, closing);
        if (!manager.use(withManager))
            QSKIP("openbox is not installed (scripts/deps.sh installs it)");
        std::unique_ptr<MainWindow> window = clickedWindow();
        QVERIFY(window);
        const auto reference = [&window] { return window->findChild<ShortcutsDialog *>(); };
        // The closing key goes once what opened holds the keyboard, as seen
        // from inside its own loop: an open menu takes every key the
        // program gets.
        const auto open = [&] {
            if (what == QLatin1String("reference"))
                return holdsKeyboard(reference());
            if (what == QLatin1String("message box"))
                return holdsKeyboard(QApplication::activeModalWidget());
            return QApplication::activePopupWidget() != nullptr;
        };
        auto opener = typeAlong(QStringLiteral("xdotool ") + opening);
        SendWhen closer(open, QStringLiteral("xdotool key ") + closing, 15000);
        QTRY_VERIFY_WITH_TIMEOUT(closer.finished(), deadline(15000));
        QVERIFY(closer.succeeded());
        QTRY_COMPARE_WITH_TIMEOUT(opener->state(), QProcess::NotRunning, deadline(5000));
        QCOMPARE(opener->exitCode(), 0);
        // Closed, whichever it was.
        QTRY_VERIFY_WITH_TIMEOUT(!reference() || !reference()->isVisible(), deadline(5000));
        QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activeModalWidget() && !QApplication::activePopupWidget(),
                                 deadline(5000));
        QTRY_VERIFY_WITH_TIMEOUT(window->isActiveWindow(), deadline(5000));
        QVERIFY(key(QStringLiteral("F10")));
        QTRY_VERIFY_WITH_TIMEOUT(window->windowModes()->isFrameless(), deadline(5000));
    }

    // The keyboard of "Select Export Directory" is in its visible folder
    // field, and a folder typed there is where the pictures go, with one
    // Return or with "Export Here". A folder that does not exist is refused
    // with a message either way, and nothing is written anywhere.
    void exportGoesWhereTyped_data()
    {
        QTest::addColumn<bool>("withManager");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("byReturn");
        for (const bool withManager : {false, true}) {
            const char *where = withManager ? "openbox" : "bare X server";
            QTest::addRow("%s: Return", where) << withManager << QStringLiteral("out/exp2") << true;
            QTest::addRow("%s: Export Here", where) << withManager << QStringLiteral("out/exp2") << false;
            QTest::addRow("%s: missing folder, Return", where) << withManager << QStringLiteral("out/missing") << true;
            QTest::addRow("%s: missing folder, Export Here", where)
                << withManager << QStringLiteral("out/missing") << false;
        }
    }
    void exportGoesWhereTyped()
    {
        QFETCH(bool, withManager);
        QFETCH(QString, folder);
        QFETCH(bool, byReturn);
        if (!manager.use(withManager))
            QSKIP("openbox is not installed (scripts/deps.sh installs it)");
        const QString out = home->filePath(QStringLiteral("out"));
        QVERIFY(QDir().mkpath(out + QStringLiteral("/exp2")));
        QSettings().setValue(QStringLiteral("lastExportDir"), out);
        const QString typed = home->filePath(folder);
        const bool exists = QFileInfo(typed).isDir();
        std::unique_ptr<MainWindow> window = clickedWindow();
        QVERIFY(window);
        for (int i = 0; i < 3; ++i)
            Fixtures::picture(window->imageCanvas(), QPointF(60 * i, 0));
        // A folder that does not exist is refused in a box over the dialog.
        if (!exists)
            failures->expect(QStringLiteral("Select Export Directory"));

        // Typed the moment the dialog holds the keyboard.
        auto tool = typeAlong(QStringLiteral("xdotool key ctrl+shift+e"), 60000);
        SendWhen typer(modalTitled(QStringLiteral("Select Export Directory")), typing(typed));
        QString refusal;
        ModalSteps inDialog([&](QWidget *dialog) {
            QTRY_VERIFY_WITH_TIMEOUT(typer.finished(), deadline(15000));
            QVERIFY(typer.succeeded());
            QTRY_COMPARE_WITH_TIMEOUT(tool->state(), QProcess::NotRunning, deadline(5000));
            QCOMPARE(tool->exitCode(), 0);
            auto *field = qobject_cast<QLineEdit *>(dialog->focusWidget());
            QVERIFY2(field && field->isVisible(),
                     qPrintable(
                         QStringLiteral("the keyboard is in no visible field but in %1 %2")
                             .arg(dialog->focusWidget() ? dialog->focusWidget()->metaObject()->className() : "nothing",
                                  dialog->focusWidget() ? dialog->focusWidget()->objectName() : QString())));
            QTRY_COMPARE_WITH_TIMEOUT(field->text(), QDir::toNativeSeparators(typed), deadline(5000));
            QPushButton *exportHere = acceptButton(dialog);
            QVERIFY(exportHere);
            // The refusal is a message box over the dialog, answered from
            // inside its own loop.
            std::unique_ptr<ModalSteps> inBox;
            if (!exists) {
                inBox = std::make_unique<ModalSteps>(
                    [&](QWidget *box) {
                        refusal =
                            qobject_cast<QMessageBox *>(box) ? qobject_cast<QMessageBox *>(box)->text() : QString();
                        // Answered once it holds the keyboard, also on the
                        // X server, which on a busy machine hands it over
                        // a while after Qt has made the box active.
                        QTRY_VERIFY_WITH_TIMEOUT(holdsKeyboard(box) && holdsXFocus(box), deadline(5000));
                        QVERIFY(key(QStringLiteral("Return")));
                        QTRY_VERIFY_WITH_TIMEOUT(!box->isVisible(), deadline(5000));
                    },
                    dialog);
            }
            if (byReturn)
                QVERIFY(key(QStringLiteral("Return")));
            else
                QVERIFY(click(exportHere));
            if (exists)
                return;
            QTRY_VERIFY2_WITH_TIMEOUT(inBox->done(), "no message about the missing folder", deadline(10000));
            QVERIFY(!QTest::currentTestFailed());
            QVERIFY2(dialog->isVisible(), "closed on a folder that does not exist");
            // The keyboard is back in the dialog.
            QTRY_VERIFY_WITH_TIMEOUT(dialog->isActiveWindow(), deadline(5000));
            QVERIFY(key(QStringLiteral("Escape")));
            QTRY_VERIFY_WITH_TIMEOUT(!dialog->isVisible(), deadline(5000));
        });
        QTRY_VERIFY_WITH_TIMEOUT(inDialog.done(), deadline(60000));
        if (QTest::currentTestFailed())
            return;
        if (exists) {
            QTRY_COMPARE_WITH_TIMEOUT(filesIn(typed).size(), 3, deadline(15000));
            QCOMPARE(filesIn(out), QStringList());
            return;
        }
        QVERIFY2(refusal.contains(QDir::toNativeSeparators(typed)), qPrintable(refusal));
        QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activeModalWidget(), deadline(5000));
        QCOMPARE(filesIn(out), QStringList());
        QVERIFY(!QFileInfo::exists(typed));
    }

    // A folder typed into the Import dialog's name field ("/some/folder/")
    // and opened with Return: the completion list closes and the "Folder:"
    // field shows the folder. The list stays closed when the folder above is
    // read again after that, however the typed folder has changed since:
    // here it was empty when typed (as a folder not read yet is on a busy
    // machine), pictures arrive in it, and a file lands in the folder above.
    // The next click acts: one on a row and one on Import import it; one on
    // a bookmark in the sidebar goes there.
    void importAfterTypedFolder_data()
    {
        QTest::addColumn<bool>("withManager");
        QTest::addColumn<bool>("sidebar");
        for (const bool withManager : {false, true}) {
            const char *where = withManager ? "openbox" : "bare X server";
            QTest::addRow("%s: a row", where) << withManager << false;
            QTest::addRow("%s: the sidebar", where) << withManager << true;
        }
    }
    void importAfterTypedFolder()
    {
        QFETCH(bool, withManager);
        QFETCH(bool, sidebar);
        if (!manager.use(withManager))
            QSKIP("openbox is not installed (scripts/deps.sh installs it)");
        const QString pictures = home->filePath(QStringLiteral("pics"));
        QVERIFY(QDir().mkpath(pictures));
        const QString marked = home->filePath(QStringLiteral("marked"));
        QVERIFY(QDir().mkpath(marked));
        QSettings().setValue(QStringLiteral("fileDialog/bookmarks"), QStringList{marked});
        // The dialog opens elsewhere: the folder above the typed one is read
        // for the completion list, and is still watched once the dialog has
        // moved on.
        const QString start = home->filePath(QStringLiteral("start"));
        QVERIFY(QDir().mkpath(start));
        QSettings().setValue(QStringLiteral("lastImportDir"), start);
        std::unique_ptr<MainWindow> window = clickedWindow();
        QVERIFY(window);
        const int before = pictureCount(*window);
        auto tool = typeAlong(QStringLiteral("xdotool key ctrl+i"), 60000);
        SendWhen typer(modalTitled(QStringLiteral("Import")),
                       QStringLiteral("%1 && xdotool key Return").arg(typing(pictures + QLatin1Char('/'))));
        ModalSteps inDialog([&](QWidget *widget) {
            auto *dialog = qobject_cast<QFileDialog *>(widget);
            QVERIFY(dialog);
            QTRY_VERIFY_WITH_TIMEOUT(typer.finished(), deadline(15000));
            QVERIFY(typer.succeeded());
            QTRY_COMPARE_WITH_TIMEOUT(tool->state(), QProcess::NotRunning, deadline(5000));
            QTRY_COMPARE_WITH_TIMEOUT(dialog->directory().absolutePath(), pictures, deadline(5000));
            auto *folderField = dialog->findChild<QLineEdit *>(QStringLiteral("addressBar"));
            QVERIFY(folderField);
            QTRY_COMPARE_WITH_TIMEOUT(folderField->text(), QDir::toNativeSeparators(pictures), deadline(5000));
            QTRY_VERIFY_WITH_TIMEOUT(!completionListOpen(dialog), deadline(5000));

            // Pictures arrive in the folder shown; the rows are all in, in
            // their order, before a click aims at one.
            QCOMPARE(pictureFolder(), pictures);
            const auto rowsInOrder = [dialog] {
                int above = -1;
                for (const char *name : {"blue.png", "green.png", "grey.png", "red.png"}) {
                    const QPoint row = rowOf(dialog, QLatin1String(name));
                    if (row.isNull() || row.y() <= above)
                        return false;
                    above = row.y();
                }
                return true;
            };
            QTRY_VERIFY_WITH_TIMEOUT(rowsInOrder(), deadline(10000));
            // Then a file lands in the folder above, which is read again.
            auto *model = dialog->findChild<QFileSystemModel *>(QStringLiteral("qt_filesystem_model"));
            QVERIFY(model);
            const QString landedPath = home->filePath(QStringLiteral("landed.txt"));
            bool aboveRead = false;
            // The read that brings the landed file in ends with this signal.
            const QMetaObject::Connection reading =
                connect(model, &QFileSystemModel::directoryLoaded, dialog, [&, model](const QString &folder) {
                    if (QDir(folder) == QDir(home->path()) && model->index(landedPath).isValid())
                        aboveRead = true;
                });
            QFile landed(landedPath);
            QVERIFY(landed.open(QIODevice::WriteOnly));
            landed.close();
            QTRY_VERIFY2_WITH_TIMEOUT(aboveRead, "the folder above was not read again", deadline(15000));
            disconnect(reading);
            QVERIFY2(!completionListOpen(dialog), "the completion list came back over the folder");

            if (sidebar) {
                auto *places = dialog->findChild<QListView *>(QStringLiteral("sidebar"));
                QVERIFY(places);
                QModelIndex mark;
                for (int i = 0; i < places->model()->rowCount(); ++i)
                    if (places->model()->index(i, 0).data().toString() == QLatin1String("marked"))
                        mark = places->model()->index(i, 0);
                QVERIFY(mark.isValid());
                QVERIFY(click(places->viewport(), places->visualRect(mark).center()));
                QTRY_COMPARE_WITH_TIMEOUT(dialog->directory().absolutePath(), marked, deadline(5000));
                dialog->reject();
                return;
            }
            QVERIFY(click(rowOf(dialog, QStringLiteral("red.png"))));
            QTRY_COMPARE_WITH_TIMEOUT(dialog->selectedFiles(), QStringList{pictures + QStringLiteral("/red.png")},
                                      deadline(5000));
            QPushButton *import = acceptButton(dialog);
            QVERIFY(import);
            QVERIFY(click(import));
        });
        QTRY_VERIFY_WITH_TIMEOUT(inDialog.done(), deadline(60000));
        if (QTest::currentTestFailed() || sidebar)
            return;
        QTRY_COMPARE_WITH_TIMEOUT(pictureCount(*window), before + 1, deadline(15000));
    }

    // Image Properties opened with Alt+Return takes the keyboard, also
    // where no window manager hands it over: Ctrl+W or Escape closes it,
    // and the keyboard is back in the window after it.
    void propertiesTakeTheKeyboard_data()
    {
        QTest::addColumn<bool>("withManager");
        QTest::addColumn<QString>("closing");
        for (const bool withManager : {false, true}) {
            const char *where = withManager ? "openbox" : "bare X server";
            QTest::addRow("%s: Ctrl+W", where) << withManager << QStringLiteral("ctrl+w");
            QTest::addRow("%s: Escape", where) << withManager << QStringLiteral("Escape");
        }
    }
    void propertiesTakeTheKeyboard()
    {
        QFETCH(bool, withManager);
        QFETCH(QString, closing);
        if (!manager.use(withManager))
            QSKIP("openbox is not installed (scripts/deps.sh installs it)");
        std::unique_ptr<MainWindow> window = clickedWindow();
        QVERIFY(window);
        ImageCanvas *canvas = window->imageCanvas();
        Fixtures::picture(canvas, QPointF(0, 0), QSize(160, 120))->setSelected(true);
        QVERIFY(key(QStringLiteral("alt+Return")));
        QPointer<ImagePropertiesDialog> properties;
        QTRY_VERIFY_WITH_TIMEOUT((properties = canvas->findChild<ImagePropertiesDialog *>()) && properties->isVisible(),
                                 deadline(5000));
        QVERIFY(QTest::qWaitForWindowExposed(properties, deadline(5000)));
        QTRY_VERIFY2_WITH_TIMEOUT(properties->isActiveWindow() && holdsXFocus(properties),
                                  "the keyboard stayed with the main window", deadline(5000));
        QVERIFY(key(closing));
        QTRY_VERIFY_WITH_TIMEOUT(properties.isNull(), deadline(5000));
        QTRY_VERIFY_WITH_TIMEOUT(window->isActiveWindow() && holdsXFocus(window.get()), deadline(5000));
        QVERIFY(key(QStringLiteral("F10")));
        QTRY_VERIFY_WITH_TIMEOUT(window->windowModes()->isFrameless(), deadline(5000));
    }

    // Keys typed right after a command that opens a dialog, with no pause,
    // go to the dialog once it shows, in their order, and never to the board
    // behind it (B greyscales the picked picture, H hides it): a name typed
    // after Save As or Export and its Return make the file, a board's whole
    // path typed after Open and its Return open it, also when the window
    // manager gives the dialog the keyboard only long after; letters typed at
    // a question, Preferences or Image Properties reach that window. "slow"
    // rows: the window answers the command's key late, as a busy machine
    // does, so everything typed after it waits while the dialog opens.
    void keysTypedAsADialogOpens_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("slow");
        QTest::addColumn<bool>("withManager");
        for (const bool withManager : {false, true}) {
            for (const bool slow : {false, true}) {
                for (const char *command :
                     {"Save As", "Open", "Ctrl+Q", "changed on disk", "Preferences", "Export", "Image Properties"}) {
                    QTest::addRow("%s%s, %s", command, slow ? ", slow" : "", withManager ? "openbox" : "bare X")
                        << QString::fromLatin1(command) << slow << withManager;
                }
                // A window manager that gives the dialog the keyboard only
                // long after the typing (busy, or keeping it where the user
                // typed last): what was typed goes to the dialog all the same.
                if (withManager && !slow) {
                    for (const char *command : {"Save As, manager late", "Open, manager late"})
                        QTest::addRow("%s, openbox", command) << QString::fromLatin1(command) << false << true;
                }
            }
        }
    }
    void keysTypedAsADialogOpens()
    {
        QFETCH(QString, command);
        QFETCH(bool, slow);
        QFETCH(bool, withManager);
        if (!manager.use(withManager))
            QSKIP("openbox is not installed (scripts/deps.sh installs it)");
        std::unique_ptr<MainWindow> window = clickedWindow();
        QVERIFY(window);
        ImageCanvas *canvas = window->imageCanvas();
        // For the question about the file, a board opened from its file,
        // which another program rewrites.
        const QString board = home->filePath(QStringLiteral("board.tvx"));
        if (command == QLatin1String("changed on disk")) {
            ImageCanvas first;
            Fixtures::picture(&first, QPointF(300, 0));
            QVERIFY(TvxFormat::save(board, &first, {}, nullptr));
            window->openFilePath(board);
            QTRY_VERIFY_WITH_TIMEOUT(!canvas->activeLoadSession(), deadline(20000));
            QCOMPARE(window->currentFilePath(), board);
            ImageCanvas other;
            Fixtures::picture(&other, QPointF(-300, 0));
            QVERIFY(TvxFormat::save(board, &other, {}, nullptr));
        }
        // For Open, a board of one picture in the folder the dialog shows,
        // among others.
        const QString other = home->filePath(QStringLiteral("other.tvx"));
        const bool opens = command.startsWith(QLatin1String("Open"));
        if (opens) {
            ImageCanvas first;
            Fixtures::picture(&first, QPointF(300, 0), QSize(40, 30));
            QVERIFY(TvxFormat::save(other, &first, {}, nullptr));
            QVERIFY(QFile::copy(other, home->filePath(QStringLiteral("other-older.tvx"))));
            QVERIFY(QFile::copy(other, home->filePath(QStringLiteral("board.tvx"))));
            QSettings().setValue(QStringLiteral("lastOpenDir"), home->path());
        }
        MovableImageItem *picture = Fixtures::picture(canvas, QPointF(0, 0), QSize(160, 120));
        picture->setSelected(true);
        // Changed since it was saved, as after any edit; the board Open
        // replaces has nothing to ask about.
        if (!opens)
            canvas->undoStack()->resetClean();
        QTRY_VERIFY_WITH_TIMEOUT(window->isActiveWindow() && holdsXFocus(window.get()), deadline(5000));
        const QString out = home->filePath(QStringLiteral("out"));
        QVERIFY(QDir().mkpath(out));
        QSettings().setValue(QStringLiteral("lastExportDir"), home->path());

        const QString letters = QStringLiteral("abh");
        const QString named = home->filePath(QStringLiteral("fastboard"));
        QString keys;
        QString typed = letters;
        QString dialogClass;
        const bool managerLate = command.endsWith(QLatin1String(", manager late"));
        if (command.startsWith(QLatin1String("Save As"))) {
            keys = QStringLiteral("ctrl+shift+s");
            typed = named;
        } else if (opens) {
            keys = QStringLiteral("ctrl+o");
            typed = other;
        } else if (command == QLatin1String("Ctrl+Q")) {
            keys = QStringLiteral("ctrl+q");
            dialogClass = QStringLiteral("QMessageBox");
        } else if (command == QLatin1String("changed on disk")) {
            keys = QStringLiteral("ctrl+s");
            dialogClass = QStringLiteral("QMessageBox");
        } else if (command == QLatin1String("Preferences")) {
            keys = QStringLiteral("ctrl+k");
            dialogClass = QStringLiteral("PreferencesDialog");
        } else if (command == QLatin1String("Export")) {
            keys = QStringLiteral("ctrl+shift+e");
            typed = out;
        } else {
            keys = QStringLiteral("alt+Return");
            dialogClass = QStringLiteral("ImagePropertiesDialog");
        }
        const bool names = dialogClass.isEmpty();
        QString script = QStringLiteral("xdotool key %1 && xdotool type --delay 30 '%2'").arg(keys, typed);
        if (names)
            script += QStringLiteral(" && xdotool key Return");

        KeysAtDialogs atDialogs(window.get());
        // The window that opens, answered once the keys are in: a modal one
        // from inside its own loop.
        QPointer<QWidget> opened;
        std::unique_ptr<ModalSteps> inBox;
        if (!dialogClass.isEmpty() && dialogClass == QLatin1String("QMessageBox"))
            failures->expect(command == QLatin1String("Ctrl+Q") ? QStringLiteral("Unsaved Changes")
                                                                 : QStringLiteral("Save Project"));
        // The manager answers nothing until the dialog has done with the keys.
        const auto answersAgain = qScopeGuard([this] { manager.resume(); });
        if (managerLate)
            manager.pause();
        // A file dialog that never takes the line closes, so the case fails
        // instead of waiting inside it.
        QTimer fileDialogLeft;
        if (names) {
            fileDialogLeft.setSingleShot(true);
            connect(&fileDialogLeft, &QTimer::timeout, this, [] {
                if (auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget()))
                    dialog->reject();
            });
            fileDialogLeft.start(deadline(30000));
        }
        TypesAhead user(script, slow);
        const auto lettersArrived = [&] {
            QStringList wanted;
            for (const QChar letter : letters)
                wanted << QStringLiteral("%1:%2").arg(dialogClass, letter);
            return atDialogs.letters == wanted;
        };
        if (dialogClass == QLatin1String("QMessageBox")) {
            inBox = std::make_unique<ModalSteps>([&](QWidget *box) {
                opened = box;
                QTRY_VERIFY_WITH_TIMEOUT(user.finished(), deadline(20000));
                QTRY_VERIFY2_WITH_TIMEOUT(lettersArrived(), qPrintable(atDialogs.letters.join(u' ')),
                                          deadline(10000));
                QTRY_VERIFY_WITH_TIMEOUT(holdsKeyboard(box) && holdsXFocus(box), deadline(5000));
                QVERIFY(key(QStringLiteral("Escape")));
                QTRY_VERIFY_WITH_TIMEOUT(!box->isVisible(), deadline(5000));
            });
            QTRY_VERIFY_WITH_TIMEOUT(inBox->done(), deadline(40000));
            QVERIFY(!QTest::currentTestFailed());
        }
        QTRY_VERIFY_WITH_TIMEOUT(user.finished(), deadline(40000));
        QVERIFY(user.succeeded());
        QCOMPARE(user.answeredSlowly, slow);

        if (command.startsWith(QLatin1String("Save As"))) {
            QTRY_VERIFY2_WITH_TIMEOUT(QFileInfo::exists(named + QStringLiteral(".tvx")),
                                      qPrintable(QDir(home->path()).entryList(QDir::Files).join(u' ')),
                                      deadline(20000));
            QCOMPARE(QDir(home->path()).entryList({QStringLiteral("*.tvx")}, QDir::Files),
                     QStringList{QStringLiteral("fastboard.tvx")});
            QTRY_COMPARE_WITH_TIMEOUT(window->currentFilePath(), named + QStringLiteral(".tvx"), deadline(10000));
            manager.resume();
        } else if (opens) {
            QTRY_COMPARE_WITH_TIMEOUT(window->currentFilePath(), other, deadline(20000));
            manager.resume();
            QTRY_VERIFY_WITH_TIMEOUT(!canvas->activeLoadSession(), deadline(20000));
            QCOMPARE(pictureCount(*window), 1);
            QVERIFY(!QApplication::activeModalWidget());
            return;
        } else if (command == QLatin1String("Export")) {
            QTRY_COMPARE_WITH_TIMEOUT(filesIn(out).size(), 1, deadline(20000));
        } else if (dialogClass != QLatin1String("QMessageBox")) {
            QTRY_VERIFY2_WITH_TIMEOUT(lettersArrived(), qPrintable(atDialogs.letters.join(u' ')), deadline(10000));
            opened = QApplication::activeWindow();
            QVERIFY(opened && opened->inherits(qPrintable(dialogClass)));
            QTRY_VERIFY_WITH_TIMEOUT(holdsXFocus(opened), deadline(5000));
            QVERIFY(key(QStringLiteral("Escape")));
            QTRY_VERIFY_WITH_TIMEOUT(!opened || !opened->isVisible(), deadline(5000));
        }
        // Nothing reached the board.
        QVERIFY(window->isVisible());
        QVERIFY2(picture->isVisible(), "H hid the picture");
        QVERIFY2(!picture->greyscale, "B greyscaled the picture");
        QCOMPARE(canvas->interactionMode(), 0);
    }

    // With the completion list open (a name begun in the name field), a
    // click on a row closes it; the row clicked again (or every row, Ctrl+A)
    // is imported with Return, and the board's keys work again after it.
    void importReturnAfterCompletionList_data()
    {
        QTest::addColumn<bool>("withManager");
        QTest::addColumn<bool>("all");
        for (const bool withManager : {false, true}) {
            const char *where = withManager ? "openbox" : "bare X server";
            QTest::addRow("%s: one row", where) << withManager << false;
            QTest::addRow("%s: Ctrl+A", where) << withManager << true;
        }
    }
    void importReturnAfterCompletionList()
    {
        QFETCH(bool, withManager);
        QFETCH(bool, all);
        if (!manager.use(withManager))
            QSKIP("openbox is not installed (scripts/deps.sh installs it)");
        const QString pictures = pictureFolder();
        QSettings().setValue(QStringLiteral("lastImportDir"), pictures);
        std::unique_ptr<MainWindow> window = clickedWindow();
        QVERIFY(window);
        const int before = pictureCount(*window);
        auto tool = typeAlong(QStringLiteral("xdotool key ctrl+i"), 60000);
        SendWhen typer(modalTitled(QStringLiteral("Import")), typing(QStringLiteral("gr")));
        ModalSteps inDialog([&](QWidget *widget) {
            auto *dialog = qobject_cast<QFileDialog *>(widget);
            QVERIFY(dialog);
            QTRY_VERIFY_WITH_TIMEOUT(typer.finished(), deadline(15000));
            QVERIFY(typer.succeeded());
            QTRY_COMPARE_WITH_TIMEOUT(tool->state(), QProcess::NotRunning, deadline(5000));
            QTRY_VERIFY_WITH_TIMEOUT(completionListOpen(dialog), deadline(5000));
            QTRY_VERIFY_WITH_TIMEOUT(!rowOf(dialog, QStringLiteral("red.png")).isNull(), deadline(10000));
            const QPoint red = rowOf(dialog, QStringLiteral("red.png"));
            QVERIFY(click(red));
            QTRY_VERIFY_WITH_TIMEOUT(!completionListOpen(dialog), deadline(5000));
            QVERIFY(click(red));
            QTRY_VERIFY_WITH_TIMEOUT(dialog->selectedFiles().contains(pictures + QStringLiteral("/red.png")),
                                     deadline(5000));
            if (all) {
                QVERIFY(key(QStringLiteral("ctrl+a")));
                QTRY_COMPARE_WITH_TIMEOUT(dialog->selectedFiles().size(), 4, deadline(5000));
            }
            QVERIFY(key(QStringLiteral("Return")));
        });
        QTRY_VERIFY_WITH_TIMEOUT(inDialog.done(), deadline(60000));
        if (QTest::currentTestFailed())
            return;
        QTRY_COMPARE_WITH_TIMEOUT(pictureCount(*window), before + (all ? 4 : 1), deadline(15000));
        QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activeModalWidget(), deadline(5000));
        QTRY_VERIFY_WITH_TIMEOUT(window->isActiveWindow(), deadline(5000));
        QTRY_VERIFY_WITH_TIMEOUT(holdsXFocus(window.get()), deadline(5000));
        QVERIFY(key(QStringLiteral("F10")));
        QTRY_VERIFY_WITH_TIMEOUT(window->windowModes()->isFrameless(), deadline(5000));
    }

    // A click on the file list's column header, then Ctrl+A and Return:
    // every file Ctrl+A selected is imported, wherever the click left the
    // keyboard.
    void importReturnAfterHeaderClick_data() { RealInput::managerRows(); }
    void importReturnAfterHeaderClick()
    {
        QFETCH(bool, withManager);
        if (!manager.use(withManager))
            QSKIP("openbox is not installed (scripts/deps.sh installs it)");
        const QString pictures = pictureFolder();
        QSettings().setValue(QStringLiteral("lastImportDir"), pictures);
        std::unique_ptr<MainWindow> window = clickedWindow();
        QVERIFY(window);
        const int before = pictureCount(*window);
        auto tool = typeAlong(
            QStringLiteral("xdotool key ctrl+i && xdotool search --sync --onlyvisible --name '^Import$' >/dev/null"),
            60000);
        ModalSteps inDialog([&](QWidget *widget) {
            auto *dialog = qobject_cast<QFileDialog *>(widget);
            QVERIFY(dialog);
            QTRY_COMPARE_WITH_TIMEOUT(tool->state(), QProcess::NotRunning, deadline(15000));
            dialog->setViewMode(QFileDialog::Detail);
            QTRY_VERIFY_WITH_TIMEOUT(!rowOf(dialog, QStringLiteral("red.png")).isNull(), deadline(10000));
            auto *tree = qobject_cast<QTreeView *>(fileView(dialog));
            QVERIFY(tree && tree->header()->isVisible());
            QHeaderView *header = tree->header();
            // The size column's header: a click there sorts, nothing else.
            const QPoint onHeader(header->sectionViewportPosition(1) + header->sectionSize(1) / 2,
                                  header->height() / 2);
            QVERIFY(click(header->viewport(), onHeader));
            QTRY_VERIFY_WITH_TIMEOUT(dialog->isActiveWindow(), deadline(5000));
            QVERIFY(key(QStringLiteral("ctrl+a")));
            QVERIFY(key(QStringLiteral("Return")));
            QTRY_VERIFY2_WITH_TIMEOUT(
                !dialog->isVisible(),
                qPrintable(
                    QStringLiteral("still open; the keyboard is in %1 %2")
                        .arg(QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className()
                                                         : "nothing",
                             QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString())),
                deadline(5000));
        });
        QTRY_VERIFY_WITH_TIMEOUT(inDialog.done(), deadline(60000));
        if (QTest::currentTestFailed())
            return;
        QTRY_COMPARE_WITH_TIMEOUT(pictureCount(*window), before + 4, deadline(15000));
    }

    // A folder with a long name (68 characters), bookmarked: the Open
    // dialog opens wide enough for the name to read whole in the sidebar
    // and in the Name column; made narrower, the name is cut at its end and
    // the pointer resting on it shows it whole.
    void longNamesReadWhole()
    {
        manager.use(false);
        const QString name = QStringLiteral("a-rather-long-folder-name-for-the-reference-board-of-my-project-2026");
        QCOMPARE(name.size(), 68);
        const QString shown = home->filePath(QStringLiteral("boards"));
        QVERIFY(QDir().mkpath(shown + QLatin1Char('/') + name));
        QSettings().setValue(QStringLiteral("fileDialog/bookmarks"), QStringList{shown + QLatin1Char('/') + name});
        ModalSteps inDialog([&](QWidget *widget) {
            auto *dialog = qobject_cast<QFileDialog *>(widget);
            QVERIFY(dialog);
            dialog->setViewMode(QFileDialog::Detail);
            QTRY_VERIFY_WITH_TIMEOUT(!rowOf(dialog, name).isNull(), deadline(10000));
            auto *tree = qobject_cast<QTreeView *>(fileView(dialog));
            auto *sidebar = dialog->findChild<QListView *>(QStringLiteral("sidebar"));
            QVERIFY(tree && sidebar);
            const QModelIndex row = tree->indexAt(tree->viewport()->mapFromGlobal(rowOf(dialog, name)));
            QCOMPARE(row.data().toString(), name);
            QModelIndex mark;
            for (int i = 0; i < sidebar->model()->rowCount(); ++i)
                if (sidebar->model()->index(i, 0).data().toString() == name)
                    mark = sidebar->model()->index(i, 0);
            QVERIFY(mark.isValid());
            const auto whole = [](const QAbstractItemView *view, const QModelIndex &index) {
                const QRect rect = view->visualRect(index);
                return rect.width() >= view->sizeHintForIndex(index).width()
                       && rect.right() <= view->viewport()->width();
            };
            // Whole once the folder has been read and the dialog fitted.
            QTRY_VERIFY2_WITH_TIMEOUT(whole(tree, row),
                                      qPrintable(QStringLiteral("Name column %1 of %2 px, dialog %3 px")
                                                     .arg(tree->visualRect(row).width())
                                                     .arg(tree->sizeHintForIndex(row).width())
                                                     .arg(dialog->width())),
                                      deadline(5000));
            QVERIFY2(whole(sidebar, mark), qPrintable(QStringLiteral("sidebar %1 of %2 px")
                                                          .arg(sidebar->visualRect(mark).width())
                                                          .arg(sidebar->sizeHintForIndex(mark).width())));
            const QRect area = dialog->screen()->availableGeometry();
            QVERIFY2(area.contains(dialog->frameGeometry()), qPrintable(QStringLiteral("dialog at %1,%2 %3x%4")
                                                                            .arg(dialog->frameGeometry().x())
                                                                            .arg(dialog->frameGeometry().y())
                                                                            .arg(dialog->frameGeometry().width())
                                                                            .arg(dialog->frameGeometry().height())));

            // Too narrow for it: cut, and whole in the tooltip.
            dialog->resize(dialog->minimumSizeHint().width(), dialog->height());
            QTRY_VERIFY_WITH_TIMEOUT(!whole(tree, row), deadline(5000));
            const QRect cell = tree->visualRect(row);
            QVERIFY(xdo(at(tree->viewport()->mapToGlobal(cell.center()))));
            QTRY_VERIFY_WITH_TIMEOUT(QToolTip::isVisible(), deadline(5000));
            QCOMPARE(QToolTip::text(), name);
            dialog->reject();
        });
        FileDialogUtil::getOpenFileName(nullptr, QStringLiteral("Open Project"), shown,
                                        QStringLiteral("Tavolix Projects (*.tvx *.bee);;All Files (*)"));
        QVERIFY(inDialog.done());
    }

    // A window manager slow to frame the window again (a loaded machine):
    // the frame that comes back after a right drag to the top of the screen
    // still has its title bar on the screen once the manager has drawn it.
    void frameComesBackOnScreenWithASlowManager()
    {
        if (!manager.use(true))
            QSKIP("openbox is not installed (scripts/deps.sh installs it)");
        std::unique_ptr<MainWindow> window = clickedWindow();
        QVERIFY(window);
        ViewManager *modes = window->windowModes();
        QVERIFY(key(QStringLiteral("F10")));
        QTRY_VERIFY_WITH_TIMEOUT(modes->isFrameless(), deadline(5000));
        QTest::qWait(300);
        const QPoint start = window->imageCanvas()->viewport()->mapToGlobal(QPoint(300, 250));
        const int up = window->geometry().top() + 40;
        QStringList drag = at(start);
        drag << QStringLiteral("mousedown") << QStringLiteral("3");
        for (int step = 1; step <= 10; ++step)
            drag << QStringLiteral("sleep") << QStringLiteral("0.03") << at(start + QPoint(8 * step, -up * step / 10));
        drag << QStringLiteral("sleep") << QStringLiteral("0.1") << QStringLiteral("mouseup") << QStringLiteral("3");
        QVERIFY(xdo(drag));
        QTRY_VERIFY_WITH_TIMEOUT(window->geometry().top() <= 0, deadline(5000));
        QTest::qWait(300);
        manager.pause();
        QVERIFY(key(QStringLiteral("F10")));
        QTRY_VERIFY_WITH_TIMEOUT(!modes->isFrameless(), deadline(5000));
        // The manager answers long after the program's own late checks.
        QTest::qWait(1500);
        manager.resume();
        QTRY_VERIFY_WITH_TIMEOUT(window->windowHandle()->frameMargins().top() > 0, deadline(5000));
        const QRect area = window->screen()->availableGeometry();
        QTRY_VERIFY2_WITH_TIMEOUT(window->windowHandle()->frameGeometry().top() >= area.top(),
                                  qPrintable(QString::number(window->windowHandle()->frameGeometry().top())),
                                  deadline(5000));
    }
};

TAVOLIX_TEST_MAIN(tst_DialogKeyboard)
#include "tst_dialogkeyboard.moc"
