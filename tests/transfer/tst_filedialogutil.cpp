// Our file dialogs: the suffix a save completes and the overwrite question
// about the completed name, the address bar, the back and forward buttons,
// the composition of the quick-access sidebar, and a path typed before the
// dialog has the keyboard.
#include "common/testmain.h"

#include "transfer/filedialogutil.h"
#include "transfer/quickaccesssidebar.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

using namespace FileDialogUtil;

namespace {

// Creates an empty file, or empties one already there, and closes it when the local object goes
// out of scope. QVERIFY returns only from this helper, so a failed open is recorded as a test
// failure while the calling test runs on.
void touch(const QString &path)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

// Sends a full click straight to the widget, whether or not its window is shown. sendEvent
// delivers before it returns, so a caller can compare the resulting folder on the very next line.
void pressMouse(QWidget *widget, Qt::MouseButton button)
{
    // A press lists its own button among the buttons held down, while the release below passes
    // Qt::NoButton because nothing is held any more. Code that looks at either argument then sees
    // what a real mouse would report.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), widget->mapToGlobal(QPointF(5, 5)), button, button,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), widget->mapToGlobal(QPointF(5, 5)), button,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &release);
}

} // namespace

// Qt Test runs the private slots in the order declared and pairs each test with the slot of the
// same name ending in _data, calling it once per row. Renaming one half of a pair breaks the link.
// Because this Q_OBJECT class lives in a source file, the .moc include at the end is needed to
// link it.
class tst_FileDialogUtil final : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test function and again before each data row. Bookmarks, recent folders and
    // hidden places are all kept in QSettings, so without this clearing one test's entries would
    // show up in the next test's sidebar and counts.
    void init() { QSettings().clear(); }
    void defaultSuffix_data();
    void defaultSuffix();
    void saveCompletesAndAsks_data();
    void saveCompletesAndAsks();
    void addressBar();
    void backAndForward();
    void sidebarComposition();
    void hiddenPlaces();
    void sidebarEdits();
    void sidebarNamesFit();
    void openDialogsReturnTheChosenFiles_data();
    void openDialogsReturnTheChosenFiles();
    void pathTypedBeforeTheKeyboardCame_data();
    void pathTypedBeforeTheKeyboardCame();
};

// The suffix comes from the first pattern of the first filter: "Pictures (*.png *.jpg);;All Files
// (*)" gives png. A pattern whose ending holds a wildcard or bracket, or that has no "*." form,
// gives an empty suffix, since no literal ending could be appended to a typed name.
void tst_FileDialogUtil::defaultSuffix_data()
{
    QTest::addColumn<QString>("filters");
    QTest::addColumn<QString>("suffix");
    QTest::newRow("board") << "Tavolix Projects (*.tvx)"
                           << "tvx";
    QTest::newRow("several patterns") << "Pictures (*.png *.jpg);;All Files (*)"
                                      << "png";
    QTest::newRow("all files") << "All Files (*)"
                               << "";
    QTest::newRow("no parentheses") << "*.png *.gif"
                                    << "png";
    QTest::newRow("wildcard suffix") << "Numbered (*.00?)"
                                     << "";
    QTest::newRow("bracket suffix") << "Sets (*.[ab])"
                                    << "";
    QTest::newRow("not a suffix pattern") << "Makefiles (Makefile)"
                                          << "";
    // The case of the pattern is carried over, so *.TVX yields TVX and not tvx.
    QTest::newRow("upper-case star pattern kept") << "Boards (*.TVX)"
                                                  << "TVX";
}

void tst_FileDialogUtil::defaultSuffix()
{
    QFETCH(QString, filters);
    QFETCH(QString, suffix);
    QCOMPARE(defaultSuffixFor(filters), suffix);
}

// Each row is one save attempt. Where asked is empty, replace has no effect on the outcome,
// because the callback that returns it must not be called at all.
void tst_FileDialogUtil::saveCompletesAndAsks_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("existing"); // a file already in the folder, empty for none
    QTest::addColumn<bool>("replace");     // the answer to the question
    QTest::addColumn<QString>("asked");    // the name the question names, empty for no question
    QTest::addColumn<QString>("written");  // the confirmed file, empty while the dialog stays open
    QTest::newRow("suffix appended") << "board"
                                     << "" << false << ""
                                     << "board.tvx";
    // Board.TVX already ends in the default suffix when case is ignored, so the name must not grow
    // into Board.TVX.tvx.
    QTest::newRow("suffix in any case kept") << "Board.TVX"
                                             << "" << false << ""
                                             << "Board.TVX";
    QTest::newRow("question names the completed file") << "board"
                                                       << "board.tvx" << true << "board.tvx"
                                                       << "board.tvx";
    // Only the completed name counts for the question. A file called board exists, but the save
    // goes to board.tvx, which does not, so nothing is asked.
    QTest::newRow("typed name alone exists") << "board"
                                             << "board" << false << ""
                                             << "board.tvx";
    QTest::newRow("declined") << "board"
                              << "board.tvx" << false << "board.tvx"
                              << "";
}

// Drives the dialog without showing it: the callback and suffix are set first, then accept() runs
// the whole decision synchronously. In the declined row, board becomes board.tvx, the callback
// records that name and answers false, and the confirmed path stays empty.
void tst_FileDialogUtil::saveCompletesAndAsks()
{
    QFETCH(QString, typed);
    QFETCH(QString, existing);
    QFETCH(bool, replace);
    QFETCH(QString, asked);
    QFETCH(QString, written);
    QTemporaryDir dir;
    if (!existing.isEmpty())
        touch(dir.filePath(existing));
    SaveFileDialog dialog(nullptr, QStringLiteral("Save"), dir.path());
    // The widget-based dialog is needed here, because a native one would not be driven by
    // selectFile() and accept() on this object in the same way.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // Turns off Qt's own overwrite question, leaving confirmOverwrite as the one place that asks.
    // Qt's question would open a message box and block the test.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    dialog.setDefaultSuffix(defaultSuffixFor(QStringLiteral("Tavolix Projects (*.tvx)")));
    QStringList questions;
    // Captures by reference, so questions and replace must outlive the dialog's use of the
    // callback. Recording each name lets the test catch a repeated question as well as a wrong
    // one.
    dialog.confirmOverwrite = [&](const QString &name) {
        questions.append(name);
        return replace;
    };
    dialog.selectFile(dir.filePath(typed));
    dialog.accept();
    QCOMPARE(questions, asked.isEmpty() ? QStringList{} : QStringList{asked});
    QCOMPARE(dialog.confirmedPath(), written.isEmpty() ? QString() : dir.filePath(written));
    // QDialog's result starts out as Rejected, so a dialog that refuses to accept and stays open
    // compares equal to Rejected here without having been closed.
    QCOMPARE(dialog.result(), written.isEmpty() ? int(QDialog::Rejected) : int(QDialog::Accepted));
}

// A typed folder opens on Return; Return on the folder already shown goes on
// to the dialog; a file opens its folder; nonsense changes nothing.
void tst_FileDialogUtil::addressBar()
{
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("a/b")));
    touch(dir.filePath(QStringLiteral("a/picture.png")));
    QFileDialog dialog(nullptr, QStringLiteral("Open"), dir.path());
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    int sameFolder = 0;
    // The callback only counts. It stands for the action taken when Return is pressed on the
    // folder already shown, so the count tells that case apart from one where the dialog simply
    // did not move.
    installAddressBar(dialog, [&sameFolder] { ++sameFolder; });
    auto *edit = dialog.findChild<QLineEdit *>(QStringLiteral("addressBar"));
    QVERIFY(edit);
    // Both sides go through storedPath so that different spellings of the same folder, such as one
    // with a trailing slash, compare equal.
    QCOMPARE(storedPath(edit->text()), storedPath(dir.path()));

    struct Step
    {
        QString typed;
        QString folder;
        // The running total after this step, not the calls made by this step alone. It rises to 1
        // at the second step, where a/b/ is the folder already open, and stays 1 to the end.
        int sameFolder;
    };
    // The steps share one dialog, so each starts in the folder the previous one left, and
    // reordering them changes the expected results. The step back to a after ~ is there so that
    // the relative b resolves to a/b and not to a folder under the home directory.
    const Step steps[] = {
        {dir.filePath(QStringLiteral("a/b")), dir.filePath(QStringLiteral("a/b")), 0},
        {dir.filePath(QStringLiteral("a/b")) + QStringLiteral("/"), dir.filePath(QStringLiteral("a/b")), 1},
        {dir.filePath(QStringLiteral("a/picture.png")), dir.filePath(QStringLiteral("a")), 1},
        {dir.filePath(QStringLiteral("missing")), dir.filePath(QStringLiteral("a")), 1},
        {QStringLiteral("   "), dir.filePath(QStringLiteral("a")), 1},
        {QStringLiteral("~"), QDir::homePath(), 1},
        {dir.filePath(QStringLiteral("a")), dir.filePath(QStringLiteral("a")), 1},
        // A relative path is read inside the folder shown.
        {QStringLiteral("b"), dir.filePath(QStringLiteral("a/b")), 1},
    };
    for (const Step &step : steps) {
        edit->setText(step.typed);
        QTest::keyClick(edit, Qt::Key_Return);
        QCOMPARE(storedPath(dialog.directory().absolutePath()), storedPath(step.folder));
        QCOMPARE(sameFolder, step.sameFolder);
    }
    // The field follows the folder the dialog enters, also where the dialog
    // moves without announcing it (a folder typed in its name field).
    emit dialog.directoryEntered(dir.path());
    QCOMPARE(storedPath(edit->text()), storedPath(dir.path()));
    dialog.setDirectory(dir.filePath(QStringLiteral("a")));
    QCOMPARE(storedPath(edit->text()), storedPath(dir.filePath(QStringLiteral("a"))));
}

// Back goes up one folder, Forward down the same chain again, and a move
// elsewhere drops the way forward.
void tst_FileDialogUtil::backAndForward()
{
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("a/b")));
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("c")));
    QFileDialog dialog(nullptr, QStringLiteral("Open"), dir.filePath(QStringLiteral("a/b")));
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    installMouseNavigation(dialog);
    // The clicks go to a child widget and not to the dialog, as they would when the pointer is
    // over the name field. Navigation has to notice the buttons there too.
    QWidget *target = dialog.findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    QVERIFY(target);
    // Reads the folder afresh at each call, so one lambda serves every comparison after a click.
    const auto folder = [&dialog] { return storedPath(currentFolder(&dialog)); };

    pressMouse(target, Qt::BackButton);
    QCOMPARE(folder(), storedPath(dir.filePath(QStringLiteral("a"))));
    pressMouse(target, Qt::BackButton);
    QCOMPARE(folder(), storedPath(dir.path()));
    pressMouse(target, Qt::ForwardButton);
    QCOMPARE(folder(), storedPath(dir.filePath(QStringLiteral("a"))));
    pressMouse(target, Qt::ForwardButton);
    QCOMPARE(folder(), storedPath(dir.filePath(QStringLiteral("a/b"))));
    pressMouse(target, Qt::ForwardButton); // nothing further down
    QCOMPARE(folder(), storedPath(dir.filePath(QStringLiteral("a/b"))));

    // Going back from a/b to a leaves a/b as the way forward. The jump to c must discard it,
    // otherwise the Forward click below would lead to a/b.
    pressMouse(target, Qt::BackButton);
    dialog.setDirectory(dir.filePath(QStringLiteral("c"))); // elsewhere
    pressMouse(target, Qt::ForwardButton);
    QCOMPARE(folder(), storedPath(dir.filePath(QStringLiteral("c"))));
}

// Places that exist, then the top level, then the four newest recent folders
// that are neither places nor bookmarks, then the bookmarks.
void tst_FileDialogUtil::sidebarComposition()
{
    QTemporaryDir home;
    // qgetenv gives a null array for an unset variable. That is how the end of the test knows
    // whether to remove XDG_CONFIG_HOME or to write its former value back.
    const QByteArray oldHome = qgetenv("HOME");
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    // The home and configuration folders must be redirected before QStandardPaths is asked, since
    // it derives the desktop and documents paths from them.
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral(".config")).toLocal8Bit());
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // Stops the test before anything is created if the redirection did not take hold, so mkpath
    // cannot add folders to the real home directory.
    QVERIFY(desktop.startsWith(home.path()));
    QVERIFY(QDir().mkpath(desktop));
    QVERIFY(QDir().mkpath(documents)); // downloads and pictures stay missing

    QStringList recents;
    for (int i = 0; i < 7; ++i) {
        const QString folder = home.filePath(QStringLiteral("r%1").arg(i));
        QVERIFY(QDir().mkpath(folder));
        recents.append(folder);
    }
    // Oldest first: r6 ends up newest.
    for (const QString &folder : recents)
        recordRecentFolder(folder + QStringLiteral("/some file.png"));
    // After this call and the next, the stored order is r5, documents, r6, r4, r3, r2, r1, r0,
    // which makes the eight entries checked below.
    recordRecentFolder(documents); // a place, shown once as the place
    recordRecentFolder(recents.at(5));
    // The trailing slash on r6 checks that a bookmark is matched to its recent folder despite the
    // spelling. The folder gone is never created, so its bookmark must not be listed.
    QSettings().setValue(QStringLiteral("fileDialog/bookmarks"),
                         QStringList{recents.at(6) + QStringLiteral("/"), home.filePath(QStringLiteral("gone"))});

    const QStringList stored = QSettings().value(QStringLiteral("fileDialog/recentFolders")).toStringList();
    QCOMPARE(stored.size(), 8); // r5 moved to the front, not repeated
    QCOMPARE(stored.first(), recents.at(5));

    QStringList shown;
    for (const SidebarEntry &entry : buildEntries())
        shown.append(QStringLiteral("%1:%2:%3").arg(entry.kind).arg(entry.id, entry.path));
    // Each string is kind:id:path, with kind 0 for places, 1 for recent folders and 2 for
    // bookmarks. The top level has an id but no path. Walking the stored recents skips documents
    // as a place and r6 as a bookmark, leaving r5, r4, r3 and r2; the limit of four then cuts off
    // r1 and r0.
    const QStringList expected{QStringLiteral("0:desktop:") + storedPath(desktop),
                               QStringLiteral("0:documents:") + storedPath(documents),
                               QStringLiteral("0:computer:"),
                               QStringLiteral("1::") + recents.at(5),
                               QStringLiteral("1::") + recents.at(4),
                               QStringLiteral("1::") + recents.at(3),
                               QStringLiteral("1::") + recents.at(2),
                               QStringLiteral("2::") + recents.at(6)};
    QCOMPARE(shown, expected);

    qputenv("HOME", oldHome);
    if (oldConfig.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", oldConfig);
}

void tst_FileDialogUtil::hiddenPlaces()
{
    // Holds only because init() emptied the settings, so no place starts out hidden.
    QVERIFY(!hasHiddenDefaultLocations());
    QSettings().setValue(QStringLiteral("fileDialog/hiddenDefaults"), QStringList{QStringLiteral("computer")});
    QVERIFY(hasHiddenDefaultLocations());
    for (const SidebarEntry &entry : buildEntries())
        QVERIFY(entry.id != QLatin1String("computer"));
    restoreDefaultLocations();
    QVERIFY(!hasHiddenDefaultLocations());
}

// "+" bookmarks the shown folder once; Delete removes a row on the key's
// release; removing the top level hides it until the places are restored.
void tst_FileDialogUtil::sidebarEdits()
{
    QTemporaryDir dir;
    QFileDialog dialog(nullptr, QStringLiteral("Open"), dir.path());
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    installQuickAccess(dialog);
    auto *add = dialog.findChild<QToolButton *>(QStringLiteral("quickAccessAdd"));
    auto *sidebar = dialog.findChild<QListView *>(QStringLiteral("sidebar"));
    QVERIFY(add && sidebar);
    // Builds the list from the dialog at each call, so the checks see the sidebar as it stands
    // after every edit and not a copy taken at the start.
    const auto urls = [&dialog] {
        QStringList list;
        for (const QUrl &url : dialog.sidebarUrls())
            list.append(url.toLocalFile());
        return list;
    };
    const int before = int(dialog.sidebarUrls().size());
    QVERIFY(add->isEnabled());
    add->click();
    // The second click must add nothing, which is why the count below grows by one and the stored
    // bookmarks hold a single path.
    add->click();
    QCOMPARE(urls().size(), before + 1);
    QCOMPARE(urls().last(), storedPath(dir.path()));
    QCOMPARE(QSettings().value(QStringLiteral("fileDialog/bookmarks")).toStringList(),
             QStringList{storedPath(dir.path())});

    // Selects the row and sends only the key press, so the checks can look at the sidebar between
    // press and release. The removal itself happens when the caller sends the release.
    const auto removeRow = [sidebar](int row) {
        sidebar->selectionModel()->select(sidebar->model()->index(row, 0), QItemSelectionModel::ClearAndSelect);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
        QCoreApplication::sendEvent(sidebar, &press);
    };
    // The new bookmark is the last row, and rows count from 0, so the old size is its index: with
    // 3 entries before, the bookmark sits in row 3.
    removeRow(before);
    QCOMPARE(urls().size(), before + 1); // the press alone removes nothing
    // sendEvent delivers at once and does not take ownership, so this one stack object can be sent
    // again for the second removal.
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Delete, Qt::NoModifier);
    QCoreApplication::sendEvent(sidebar, &release);
    QCOMPARE(urls().size(), before);
    QVERIFY(QSettings().value(QStringLiteral("fileDialog/bookmarks")).toStringList().isEmpty());

    // The top level appears among the URLs as a bare "file:". The index found here also serves as
    // the row number in the list, as both follow the same order; -1 would mean it is not shown.
    const int computer = int(dialog.sidebarUrls().indexOf(QUrl(QStringLiteral("file:"))));
    QVERIFY(computer >= 0);
    removeRow(computer);
    QCoreApplication::sendEvent(sidebar, &release);
    QVERIFY(hasHiddenDefaultLocations());
    QVERIFY(!dialog.sidebarUrls().contains(QUrl(QStringLiteral("file:"))));
    restoreDefaultLocations();
}

// Every place in the sidebar shows its whole name beside its icon, in the
// list's own font, as the dialog first opens.
void tst_FileDialogUtil::sidebarNamesFit()
{
    QTemporaryDir home;
    const QByteArray oldHome = qgetenv("HOME");
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral(".config")).toLocal8Bit());
    for (auto location : {QStandardPaths::DesktopLocation, QStandardPaths::DownloadLocation,
                          QStandardPaths::DocumentsLocation, QStandardPaths::PicturesLocation})
        QVERIFY(QDir().mkpath(QStandardPaths::writableLocation(location)));
    QStringList cut;
    int rows = 0;
    // Must be queued before getOpenFileNames, which blocks in its own event loop until the dialog
    // closes. The timer fires inside that loop, finds the open dialog and measures it. Findings
    // are stored for later checks because a failing QVERIFY here would leave only the lambda and
    // skip the reject() that ends the loop.
    QTimer::singleShot(0, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        auto *sidebar = dialog->findChild<QListView *>(QStringLiteral("sidebar"));
        if (sidebar) {
            // Lets pending layout and style events run first, so the viewport width measured is
            // the one the user would see.
            QCoreApplication::processEvents();
            const QFontMetrics metrics(sidebar->font());
            for (int row = 0; row < sidebar->model()->rowCount(); ++row) {
                const QModelIndex index = sidebar->model()->index(row, 0);
                const QString name = index.data().toString();
                ++rows;
                // Two measures are compared with the viewport. This one is the bare minimum of
                // text plus icon: an 80 pixel name with a 16 pixel icon needs 96. The size hint
                // also takes in the spacing the item delegate adds, so a name that passes the
                // first can still fail the second.
                const int need = metrics.horizontalAdvance(name) + sidebar->iconSize().width();
                if (need > sidebar->viewport()->width()
                    || sidebar->sizeHintForIndex(index).width() > sidebar->viewport()->width())
                    cut.append(name);
            }
        }
        dialog->reject();
    });
    getOpenFileNames(nullptr, QStringLiteral("Import"), home.path(), QString());
    qputenv("HOME", oldHome);
    if (oldConfig.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", oldConfig);
    // Four standard folders were created and the top level is always expected, which gives at
    // least five. The check also fails if the timer never found a sidebar, when an empty cut list
    // would prove nothing. It comes after the environment is restored because a failing QVERIFY
    // returns at once.
    QVERIFY(rows >= 5);
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral(", "))));
}

void tst_FileDialogUtil::openDialogsReturnTheChosenFiles_data()
{
    QTest::addColumn<bool>("several");
    QTest::addColumn<QString>("typed"); // empty: the dialog is cancelled
    QTest::addColumn<QStringList>("chosen");
    QTest::newRow("one") << false << "b.png" << QStringList{"b.png"};
    QTest::newRow("one cancelled") << false << "" << QStringList{};
    // Several names are typed in quotes with spaces between them, the form QFileDialog reads as a
    // list. The file c.txt lies outside the first filter, *.png, yet must be returned when named
    // outright.
    QTest::newRow("several") << true << "\"a.png\" \"c.txt\"" << QStringList{"a.png", "c.txt"};
    QTest::newRow("several, one typed") << true << "b.png" << QStringList{"b.png"};
    QTest::newRow("several cancelled") << true << "" << QStringList{};
}

void tst_FileDialogUtil::openDialogsReturnTheChosenFiles()
{
    // The open dialogs are ours (not the desktop's), start in the folder
    // given, offer the filters given and hand back the chosen files in
    // their order, or nothing when cancelled.
    QFETCH(bool, several);
    QFETCH(QString, typed);
    QFETCH(QStringList, chosen);
    QTemporaryDir dir;
    for (const char *name : {"a.png", "b.png", "c.txt"})
        touch(dir.filePath(QLatin1String(name)));
    const QString filters = QStringLiteral("Pictures (*.png);;All Files (*)");
    QString folder;
    QStringList offered;
    bool ours = false;
    bool manyAllowed = false;
    // Queued before the blocking call below, so it runs while the dialog is open. It copies what
    // the dialog offers into locals for checking afterwards, then either cancels or types the
    // names and accepts.
    QTimer::singleShot(0, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        // The quick-access button is a child our code adds, so finding it shows that the dialog
        // went through our setup and is not a plain Qt one.
        ours = dialog->testOption(QFileDialog::DontUseNativeDialog)
               && dialog->findChild<QWidget *>(QStringLiteral("quickAccessAdd"));
        manyAllowed = dialog->fileMode() == QFileDialog::ExistingFiles;
        folder = dialog->directory().absolutePath();
        offered = dialog->nameFilters();
        if (typed.isEmpty()) {
            dialog->reject();
            return;
        }
        dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(typed);
        // accept() is protected in QFileDialog but public in QDialog, so the cast makes the call
        // possible. It is virtual, so the file dialog's own handling still runs.
        static_cast<QDialog *>(dialog)->accept();
        // If the names were refused the dialog is still open. Closing it lets the blocking call
        // return, and the test then fails on its result instead of hanging.
        if (dialog->isVisible())
            dialog->reject();
    });
    QStringList result;
    if (several)
        result = getOpenFileNames(nullptr, QStringLiteral("Import"), dir.path(), filters);
    else
        result = QStringList{getOpenFileName(nullptr, QStringLiteral("Open"), dir.path(), filters)};
    // A cancelled single choice comes back as an empty string, which the line above wraps into a
    // list of one. Removing empty strings turns that into an empty list, so both kinds of dialog
    // compare with the same expectation.
    result.removeAll(QString());
    QVERIFY(ours);
    QCOMPARE(manyAllowed, several);
    QCOMPARE(folder, QDir(dir.path()).absolutePath());
    QCOMPARE(offered, filters.split(QStringLiteral(";;")));
    QStringList expected;
    for (const QString &name : chosen)
        expected << dir.filePath(name);
    QCOMPARE(result, expected);
}

void tst_FileDialogUtil::pathTypedBeforeTheKeyboardCame_data()
{
    QTest::addColumn<bool>("saves");
    QTest::newRow("open") << false;
    QTest::newRow("save") << true;
}

void tst_FileDialogUtil::pathTypedBeforeTheKeyboardCame()
{
    // A whole path typed into the name field, and Return, while another
    // window still has the keyboard (the user typed on right after the
    // command, before the dialog had it): the dialog takes the file typed,
    // not a folder along its path, and the name stays as typed.
    QFETCH(bool, saves);
    QTemporaryDir dir;
    QDir().mkpath(dir.filePath(QStringLiteral("start")));
    QDir().mkpath(dir.filePath(QStringLiteral("boards")));
    touch(dir.filePath(QStringLiteral("boards/board.tvx")));
    // Opening needs a file that exists, so it uses boards/board.tvx. Saving uses boards/new.tvx,
    // which does not exist, so no overwrite question gets in the way. Both lie outside start, the
    // folder the dialog opens in.
    const QString typed = dir.filePath(saves ? QStringLiteral("boards/new.tvx") : QStringLiteral("boards/board.tvx"));
    // Declared outside the lambda so the window stays alive, and keeps the activation, until the
    // dialog has returned.
    QWidget elsewhere;
    bool unfocused = false;
    QString left;
    QTimer::singleShot(0, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        auto *name = dialog ? dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")) : nullptr;
        if (!name)
            return;
        elsewhere.show();
        QApplication::setActiveWindow(&elsewhere);
        // Recorded before typing and checked at the end. If the name field still had the focus,
        // the test would pass without exercising the case it is meant for.
        unfocused = !name->hasFocus();
        // The keys are sent straight to the field one character at a time, so they arrive despite
        // the lost focus, and the text passes through partial paths such as the boards folder
        // before it is complete.
        QTest::keyClicks(name, typed);
        QTest::keyClick(name, Qt::Key_Return);
        if (dialog->isVisible()) {
            // Keeps the folder and text the dialog was left with, so the failure message shows
            // whether it wandered into a folder or altered the name.
            left = QStringLiteral("the dialog stayed in %1 with \"%2\"").arg(dialog->directory().path(), name->text());
            dialog->reject();
        }
    });
    const QString start = dir.filePath(QStringLiteral("start"));
    const QString filter = QStringLiteral("Tavolix Projects (*.tvx)");
    const QString chosen = saves ? getSaveFileName(nullptr, QStringLiteral("Save"), start, filter)
                                 : getOpenFileName(nullptr, QStringLiteral("Open"), start, filter);
    QVERIFY(unfocused);
    QVERIFY2(left.isEmpty(), qPrintable(left));
    // Compares the exact string, so a changed folder, an altered name or a second suffix on
    // new.tvx would all fail.
    QCOMPARE(chosen, typed);
}

TAVOLIX_TEST_MAIN(tst_FileDialogUtil)
#include "tst_filedialogutil.moc"
