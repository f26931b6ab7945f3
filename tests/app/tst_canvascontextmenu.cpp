/*
 * Tests the canvas context menu against a real MainWindow and its ImageCanvas. Most cases put the
 * board, the selection or the clipboard into a known state, build a menu with
 * ContextMenu::createMenu, then find rows by action id, which serves as the object name, and check
 * or trigger them. A menu reflects the state at the time it was built, so the preparation comes
 * first and a change is seen by building another menu. Two cases instead open menus on screen and
 * send them mouse presses, to follow the closing and reopening on a right press.
 */
#include "app/canvascontextmenu.h"
#include "app/mainwindow.h"
#include "app/optionsmenuaction.h"
#include "app/toastnotification.h"
#include "app/windowactions.h"
#include "common/boardfixtures.h"
#include "common/deadline.h"
#include "common/imagefixtures.h"
#include "common/testmain.h"
#include "common/trywait.h"
#include "edit/smartguides.h"
#include "items/animatedimageitem.h"
#include "settings/actionids.h"
#include "text/movabletextitem.h"
#include "text/tableitem.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QGraphicsScene>
#include <QGuiApplication>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QSettings>
#include <QTimer>
#include <QUndoCommand>
#include <QUndoStack>

#include <memory>

namespace {

// Probe names of the rows and submenus whose enabled state the matrix checks.
const QHash<QString, const char *> &probes()
{
    using namespace ActionId;
    // Built on the first call and shared afterwards, so a reference can be returned. The values
    // are plain pointers, not copies of the ids.
    static const QHash<QString, const char *> ids{
        {QStringLiteral("cut"), EditCut},
        {QStringLiteral("copy"), EditCopy},
        {QStringLiteral("duplicate"), EditDuplicate},
        {QStringLiteral("delete"), EditDelete},
        {QStringLiteral("ungroup"), EditUngroup},
        {QStringLiteral("selectAll"), EditSelectAll},
        {QStringLiteral("deselectAll"), EditDeselectAll},
        {QStringLiteral("undo"), EditUndo},
        {QStringLiteral("rotate"), TransformRotate},
        {QStringLiteral("resetRotation"), TransformResetRotation},
        {QStringLiteral("bringToFront"), TransformBringToFront},
        {QStringLiteral("matchHeights"), TransformMatchHeights},
        {QStringLiteral("sort"), TransformSort},
        {QStringLiteral("packDense"), TransformPackDense},
        {QStringLiteral("flipVertical"), TransformFlipVertical},
        {QStringLiteral("visibility"), ImageToggleVisibility},
        {QStringLiteral("greyscaleSelected"), ImageToggleGreyscale},
        {QStringLiteral("greyscaleAll"), ImageGreyscaleAll},
        {QStringLiteral("text"), ToolsText},
        {QStringLiteral("label"), ToolsLabel},
        {QStringLiteral("frameView"), ViewFrame},
        {QStringLiteral("shrink"), ViewShrinkToSelection},
        {QStringLiteral("frameless"), ViewFrameless},
        {QStringLiteral("lock"), ViewLockCanvas},
        {QStringLiteral("import"), FileImport},
        {QStringLiteral("export"), FileExport},
        {QStringLiteral("new"), FileNew},
        {QStringLiteral("save"), FileSave},
        {QStringLiteral("quit"), FileQuit},
        {QStringLiteral("docs"), HelpDocs},
        {QStringLiteral("about"), HelpAbout},
        {QStringLiteral("opacity"), ImageAdjustOpacity},
        {QStringLiteral("roundCorners"), ImageRoundCorners},
        {QStringLiteral("removeBackground"), ImageRemoveBackground},
        {QStringLiteral("draw"), ToolsDraw},
        {QStringLiteral("crop"), ToolsCrop},
    };
    return ids;
}

// A probe's enabled state: a row by id, or a submenu ("Stack", "Align") by title.
bool probeEnabled(QMenu *menu, const QString &probe, bool *found)
{
    *found = true;
    // A word missing from the table yields a null pointer and falls through to the submenu titles:
    // "cut" gives EditCut, while "Stack" gives null and is looked up below.
    if (const char *id = probes().value(probe)) {
        // The search goes down into submenus as well, but returns a single match. Where an id
        // occurs twice, one of the copies is judged.
        auto *row = menu->findChild<OptionsMenuAction *>(QLatin1String(id));
        *found = row != nullptr;
        // A missing row reads as disabled, so callers expecting a disabled row must look at found
        // too.
        return row && row->isEnabled();
    }
    // Submenus at any depth are compared by their exact title, so the words in the tables must
    // match it in spelling and case.
    const QList<QMenu *> menus = menu->findChildren<QMenu *>();
    for (QMenu *sub : menus) {
        if (sub->title() == probe)
            return sub->menuAction()->isEnabled();
    }
    *found = false;
    // Neither a row nor a submenu: found tells this apart from an entry that is there but greyed.
    return false;
}

// Splits a list of probe words. Literals continued over several lines are joined without a gap, so
// each part needs its trailing space; without it "resetRotation" and "bringToFront" would become
// one unknown probe.
QStringList words(const char *text)
{
    return QString::fromLatin1(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

} // namespace

// Qt Test runs the private slots as tests, except those it knows by name: init runs before each
// test row, and a slot ending in _data fills the table of the test it is named after.
class tst_CanvasContextMenu final : public QObject
{
    Q_OBJECT

private slots:
    // Options saved during one row must not become the starting state of the next.
    void init() { QSettings().clear(); }
    void enablingMatrix_data();
    void enablingMatrix();
    void rightPressWhileOpenAsksForAReopen();
    void rightClickWhileOpenReopensAtTheClick();
    void fileRowsWaitForARunningOperation();
    void viewSubmenuSwitchesSmartGuides();
    void pasteFollowsTheClipboard_data();
    void pasteFollowsTheClipboard();
};

// A row names a board, the probes that must be enabled there and those that must be greyed. The
// lists need not be complete: a probe in neither list is not checked for that board.
void tst_CanvasContextMenu::enablingMatrix_data()
{
    QTest::addColumn<QString>("board");
    QTest::addColumn<QStringList>("enabled");
    QTest::addColumn<QStringList>("disabled");
    // A locked board keeps only what does not edit it: undo, import and
    // the tools go although their other conditions hold.
    QTest::newRow("locked")
        << QStringLiteral("locked")
        << words("selectAll greyscaleAll frameView frameless lock export new save quit docs about")
        << words("cut copy deselectAll shrink duplicate delete ungroup undo rotate resetRotation "
                 "bringToFront matchHeights sort packDense flipVertical visibility "
                 "greyscaleSelected text label import Stack Align opacity roundCorners removeBackground draw crop");
    // Undo is expected because the test pushes a step on every board. Selecting all and greying
    // all need no selection, only the two pictures that lie there.
    QTest::newRow("nothing selected")
        << QStringLiteral("none")
        << words("selectAll undo greyscaleAll text frameView frameless lock import export new save quit draw")
        << words("cut copy duplicate delete ungroup deselectAll rotate resetRotation bringToFront matchHeights sort "
                 "packDense flipVertical visibility greyscaleSelected label shrink Stack Align opacity roundCorners "
                 "removeBackground");
    // Two pictures lie on the board but one is selected, so rows that arrange several items are
    // greyed. Selecting all and deselecting both make sense here.
    QTest::newRow("one picture")
        << QStringLiteral("picture")
        << words("cut copy duplicate delete selectAll deselectAll rotate resetRotation "
                 "bringToFront flipVertical visibility greyscaleSelected label shrink opacity roundCorners "
                 "removeBackground crop draw")
        << words("ungroup matchHeights sort packDense Stack Align");
    // Groups are pieces of an arrangement but no pictures of their own.
    QTest::newRow("two groups") << QStringLiteral("groups") << words("Stack Align ungroup cut copy deselectAll rotate")
                                << words("matchHeights sort packDense greyscaleSelected");
    // Texts can be arranged like pictures, including matching heights, sorting and packing, which
    // two groups cannot.
    QTest::newRow("two texts") << QStringLiteral("texts")
                               << words("Stack Align matchHeights sort packDense label cut visibility")
                               << words("greyscaleSelected roundCorners removeBackground");
    // An animation counts as a picture for greyscale. It is a single item, so the arranging rows
    // stay greyed.
    QTest::newRow("an animation") << QStringLiteral("animation") << words("greyscaleSelected visibility cut copy")
                                  << words("Stack Align matchHeights sort");
}

// Sets up the board named by the row, builds one menu from it and checks both word lists against
// that menu. Selection and lock must be final before createMenu is called.
void tst_CanvasContextMenu::enablingMatrix()
{
    QFETCH(QString, board);
    QFETCH(QStringList, enabled);
    QFETCH(QStringList, disabled);
    MainWindow window;
    ImageCanvas *canvas = window.imageCanvas();
    // This command changes nothing on the board but gives the undo history a step. Undo is then
    // greyed on the locked board because of the lock, not because there is nothing to undo.
    canvas->pushUndo(new QUndoCommand(QStringLiteral("earlier step")));
    // Both boards start with the same two pictures, one of them selected, so the lock alone
    // accounts for the different expectations.
    if (board == QLatin1String("locked") || board == QLatin1String("picture")) {
        Fixtures::picture(canvas, {0, 0})->setSelected(true);
        Fixtures::picture(canvas, {100, 0});
        // Locking also clears the selection, and nothing can be selected
        // until the board is unlocked.
        if (board == QLatin1String("locked"))
            canvas->toggleCanvasLockAction();
    } else if (board == QLatin1String("none")) {
        // Two pictures would be enough to arrange, so those rows are greyed for want of a
        // selection, not of items.
        Fixtures::picture(canvas, {0, 0});
        Fixtures::picture(canvas, {100, 0});
    } else if (board == QLatin1String("groups")) {
        // Four pictures, but only the two groups are selected, so the selection counts two pieces.
        GroupItem *first =
            Fixtures::groupOf(canvas, {Fixtures::picture(canvas, {0, 0}), Fixtures::picture(canvas, {60, 0})});
        GroupItem *second =
            Fixtures::groupOf(canvas, {Fixtures::picture(canvas, {0, 200}), Fixtures::picture(canvas, {60, 200})});
        first->setSelected(true);
        second->setSelected(true);
    } else if (board == QLatin1String("texts")) {
        canvas->addTextItem(QStringLiteral("one"), {0, 0})->setSelected(true);
        canvas->addTextItem(QStringLiteral("two"), {0, 100})->setSelected(true);
    } else if (board == QLatin1String("animation")) {
        auto *animation = new AnimatedImageItem(Fixtures::gif(16, 16, 3));
        canvas->addItemToScene(animation);
        animation->setSelected(true);
    }
    // The lock is toggled, not set, so this confirms that it ended up on for the locked board and
    // that every other board is unlocked before the rows are judged.
    QCOMPARE(canvas->isCanvasLocked(), board == QLatin1String("locked"));

    ContextMenu context(canvas, &window);
    // The caller owns the menu. Declared last, it is destroyed first, before the context and the
    // window it was built from.
    std::unique_ptr<ReopenableMenu> menu(context.createMenu());
    for (const QString &probe : enabled) {
        bool found = false;
        QVERIFY2(probeEnabled(menu.get(), probe, &found), qPrintable(probe + QStringLiteral(" should be enabled")));
        QVERIFY2(found, qPrintable(probe));
    }
    for (const QString &probe : disabled) {
        bool found = false;
        // A missing row also counts as not enabled and passes this check; the found check after it
        // catches a misspelled or vanished probe.
        QVERIFY2(!probeEnabled(menu.get(), probe, &found), qPrintable(probe + QStringLiteral(" should be disabled")));
        QVERIFY2(found, qPrintable(probe));
    }
    // Rows of features this build lacks are not offered at all.
    // Preferences is always offered.
    QVERIFY(menu->findChild<OptionsMenuAction *>(QLatin1String(ActionId::EditPreferences)));
    // An animation's own row heads the menu; otherwise Import does.
    QCOMPARE(menu->actions().constFirst()->objectName(),
             QLatin1String(board == QLatin1String("animation") ? ActionId::ImageExtractFrames : ActionId::FileImport));
    // The check marks show the present state.
    QCOMPARE(menu->findChild<OptionsMenuAction *>(QLatin1String(ActionId::ViewLockCanvas))->isChecked(),
             canvas->isCanvasLocked());
}

// Exercises ReopenableMenu alone, without a canvas: a right press must record the request and its
// position and close the menu, while a left press must record nothing.
void tst_CanvasContextMenu::rightPressWhileOpenAsksForAReopen()
{
    ReopenableMenu menu(nullptr);
    menu.addAction(QStringLiteral("row"));
    menu.popup(QPoint(100, 100));
    QVERIFY(QTest::qWaitForWindowExposed(&menu, TestSupport::deadline(5000)));
    // The open menu gets presses outside its area too.
    const QPoint outside(menu.width() + 40, menu.height() + 30);
    // A press without a release: QMenu acts on a row when the button is released.
    QTest::mousePress(&menu, Qt::LeftButton, {}, QPoint(5, 5));
    QVERIFY(!menu.reopenRequested);
    QTest::mousePress(&menu, Qt::RightButton, {}, outside);
    QVERIFY(menu.reopenRequested);
    // The position is kept in screen coordinates. For a menu of 120 by 30 at 100, 100, the press
    // lies at 160, 60 in the menu and at 260, 160 on the screen.
    QCOMPARE(menu.reopenPos, menu.mapToGlobal(outside));
    TRY_VERIFY(!menu.isVisible());
}

void tst_CanvasContextMenu::rightClickWhileOpenReopensAtTheClick()
{
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, TestSupport::deadline(5000)));
    // Each step waits for the menu it acts on, seen from inside the menus'
    // own loops: the first menu gets a right press outside it, and the one
    // that opens in its place is closed. Menus still open long after are
    // closed, so a lost step fails the test instead of hanging it.
    QList<QPointer<QWidget>> opened;
    // Becomes true if the first menu was already deleted when the second is seen, which its
    // QPointer shows by turning null.
    bool fresh = false;
    QElapsedTimer clock;
    clock.start();
    const int limit = TestSupport::deadline(30000);
    QTimer steps;
    steps.setInterval(10);
    // Ticks without a visible popup do nothing. The first popup is noted and gets the right press;
    // while it stays active, later ticks match neither branch. A different popup is noted and
    // closed, which leaves two entries. The lambda uses locals by reference, so the timer must not
    // outlive this function.
    connect(&steps, &QTimer::timeout, this, [&] {
        QWidget *popup = QApplication::activePopupWidget();
        // Once the limit has passed, each later tick comes here too and closes whatever has opened
        // since, so show can return.
        if (clock.hasExpired(limit)) {
            while (QWidget *open = QApplication::activePopupWidget())
                open->close();
            return;
        }
        if (!popup || !popup->isVisible())
            return;
        if (opened.isEmpty()) {
            opened.append(popup);
            // The press is given in the popup's own coordinates: for a menu at 20, 20, the screen
            // point 60, 70 becomes 40, 50.
            QTest::mousePress(popup, Qt::RightButton, {}, popup->mapFromGlobal(QPoint(60, 70)));
        } else if (popup != opened.constFirst()) {
            // The first menu is gone and another one is open.
            fresh = opened.constFirst().isNull();
            // A third menu would be appended as well, so the size check below also catches one
            // reopening too many.
            opened.append(popup);
            popup->close();
        }
    });
    // The timer has to run before show is called, as show keeps this function waiting until the
    // menus are closed.
    steps.start();
    ContextMenu(window.imageCanvas(), &window).show(QPoint(20, 20), QPointF());
    steps.stop();
    QCOMPARE(opened.size(), 2);
    QVERIFY(fresh);
    // Both menus are gone once show returns.
    QVERIFY(!QApplication::activePopupWidget());
}

// Sends the canvas's import signals by hand, so the window takes an operation to be running for
// exactly as long as the test needs, with no real import.
void tst_CanvasContextMenu::fileRowsWaitForARunningOperation()
{
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, TestSupport::deadline(5000)));
    ImageCanvas *canvas = window.imageCanvas();
    Fixtures::picture(canvas, {0, 0});
    // The added picture should not count as an unsaved change when New and Quit are tried.
    canvas->undoStack()->setClean();
    emit canvas->importStarted();
    QVERIFY(window.isFileOperationActive());
    // The menu bar's New and the context menu's New both wait.
    window.windowActions().action(ActionId::FileNew)->trigger();
    QVERIFY(canvas->hasItems());
    QCOMPARE(window.toastNotification()->text(), QStringLiteral("Wait for the current operation to finish"));
    {
        // The scope destroys the menu and its context before the operation ends and the window
        // closes.
        ContextMenu context(canvas, &window);
        std::unique_ptr<ReopenableMenu> menu(context.createMenu());
        menu->findChild<OptionsMenuAction *>(QLatin1String(ActionId::FileNew))->trigger();
        QVERIFY(canvas->hasItems());
        // Quit closes once the operation has ended.
        menu->findChild<OptionsMenuAction *>(QLatin1String(ActionId::FileQuit))->trigger();
        QVERIFY(window.isVisible());
    }
    // Quit is not triggered again: the request made during the operation must have been
    // remembered. The closing may come a little later, hence the wait.
    emit canvas->importFinished();
    TRY_VERIFY(!window.isVisible());
    // Once idle, New clears the board.
    window.windowActions().action(ActionId::FileNew)->trigger();
    // The window is closed but still exists as a local, so its action and canvas can still be
    // used.
    QVERIFY(!canvas->hasItems());
}

// Checks the View submenu's layout, then follows one trigger of Smart Guides through the canvas,
// the toast and a newly built menu.
void tst_CanvasContextMenu::viewSubmenuSwitchesSmartGuides()
{
    MainWindow window;
    ImageCanvas *canvas = window.imageCanvas();
    // Everything below is compared with this value, so the test holds whichever way the guides
    // start.
    const bool wasOn = canvas->smartGuides().isEnabled();
    // Looks at the top-level entries only and returns null if none with a submenu is called View.
    const auto viewSubmenu = [](QMenu *menu) -> QMenu * {
        const QList<QAction *> entries = menu->actions();
        for (QAction *entry : entries) {
            if (entry->menu() && entry->text() == QLatin1String("View"))
                return entry->menu();
        }
        return nullptr;
    };

    ContextMenu context(canvas, &window);
    std::unique_ptr<ReopenableMenu> menu(context.createMenu());
    QMenu *view = viewSubmenu(menu.get());
    QVERIFY(view);
    QStringList rows;
    const QList<QAction *> entries = view->actions();
    for (QAction *entry : entries) {
        auto *row = qobject_cast<OptionsMenuAction *>(entry);
        // Separators become "-", so the comparison below covers grouping and order as well as the
        // labels. An entry added, renamed or moved has to be changed there too.
        rows << (entry->isSeparator() ? QStringLiteral("-") : row ? row->plainLabel() : entry->text());
    }
    QCOMPARE(rows, QStringList({"Frame View", "Always on Top", "-", "Shrink View to Selection",
                                "Transparent Background", "Frameless", "Fullscreen", "Window Bars", "-", "Grid",
                                "Smart Guides", "Lock Canvas", "Info HUD"}));

    auto *guides = view->findChild<OptionsMenuAction *>(QLatin1String(ActionId::ViewSmartGuides));
    QVERIFY(guides);
    QVERIFY(guides->isCheckable());
    QCOMPARE(guides->isChecked(), wasOn);
    guides->trigger();
    QCOMPARE(canvas->smartGuides().isEnabled(), !wasOn);
    // The window tells what happened.
    const QString toast = window.toastNotification()->text();
    QVERIFY2(toast.startsWith(QLatin1String("Smart Guides: ")), qPrintable(toast));
    // The angle brackets make the word match only where it stands alone between two tags of the
    // toast's rich text. If the guides were on, the trigger must report OFF.
    QVERIFY2(toast.contains(wasOn ? QLatin1String(">OFF<") : QLatin1String(">ON<")), qPrintable(toast));

    // The next opening shows the new state.
    std::unique_ptr<ReopenableMenu> again(context.createMenu());
    QCOMPARE(
        viewSubmenu(again.get())->findChild<OptionsMenuAction *>(QLatin1String(ActionId::ViewSmartGuides))->isChecked(),
        !wasOn);
}

// Each row gives a clipboard format, its content and the kind of item expected from pasting. The
// picture row has no content because the test makes the image itself.
void tst_CanvasContextMenu::pasteFollowsTheClipboard_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("pasted"); // what the row adds; empty: the row is greyed
    QTest::newRow("nothing") << QString() << QString() << QString();
    // Text made up of spaces and line breaks counts as nothing to paste.
    QTest::newRow("blank text") << QStringLiteral("text/plain") << QStringLiteral("  \n ") << QString();
    QTest::newRow("plain text") << QStringLiteral("text/plain") << QStringLiteral("a note") << QStringLiteral("text");
    // Tabs and a line break make this two rows of two cells, so a table is expected where "a note"
    // gives a text.
    QTest::newRow("spreadsheet cells") << QStringLiteral("text/plain") << QStringLiteral("a\tb\n1\t2")
                                       << QStringLiteral("table");
    QTest::newRow("html table") << QStringLiteral("text/html")
                                << QStringLiteral("<table><tr><td>a</td><td>b</td></tr></table>")
                                << QStringLiteral("table");
    QTest::newRow("a picture") << QStringLiteral("image") << QString() << QStringLiteral("picture");
}

// The Paste row of the context menu and its Edit submenu is offered exactly
// when Ctrl+V would paste something, and then it pastes it.
void tst_CanvasContextMenu::pasteFollowsTheClipboard()
{
    QFETCH(QString, format);
    QFETCH(QString, content);
    QFETCH(QString, pasted);
    MainWindow window;
    ImageCanvas *canvas = window.imageCanvas();
    QClipboard *clipboard = QGuiApplication::clipboard();
    // The clipboard may still hold something from before, and the "nothing" row sets no content of
    // its own, so it depends on this.
    clipboard->clear();
    if (format == QLatin1String("image")) {
        clipboard->setImage(Fixtures::pattern(8, 8));
    } else if (!format.isEmpty()) {
        auto *mime = new QMimeData;
        mime->setData(format, content.toUtf8());
        // The clipboard takes ownership of the mime data, so it is not deleted here.
        clipboard->setMimeData(mime);
    }
    ContextMenu context(canvas, &window);
    std::unique_ptr<ReopenableMenu> menu(context.createMenu());
    // Collects every Paste row, at the top and in submenus, since they must all agree. The
    // emptiness check is needed because the loop would pass with no rows at all.
    const auto rows = menu->findChildren<OptionsMenuAction *>(QLatin1String(ActionId::EditPaste));
    QVERIFY(!rows.isEmpty());
    for (OptionsMenuAction *row : rows)
        QCOMPARE(row->isEnabled(), !pasted.isEmpty());
    if (pasted.isEmpty())
        return;
    rows.constFirst()->trigger();
    // The scene is read straight after the trigger without waiting, so the paste must be complete
    // when trigger returns.
    const QList<QGraphicsItem *> items = canvas->scene()->items();
    bool found = false;
    for (QGraphicsItem *item : items) {
        // One matching item is enough, whatever else is in the scene. The picture case rules out
        // tables and texts explicitly, so neither can pass for a picture.
        if (pasted == QLatin1String("table"))
            found = found || qgraphicsitem_cast<TableItem *>(item);
        else if (pasted == QLatin1String("text"))
            found = found || qgraphicsitem_cast<MovableTextItem *>(item);
        else
            found = found
                    || (qgraphicsitem_cast<MovableImageItem *>(item) && !qgraphicsitem_cast<TableItem *>(item)
                        && !qgraphicsitem_cast<MovableTextItem *>(item));
    }
    QVERIFY2(found, qPrintable(pasted));
    // Not reached by rows that return early or fail, which is why the clipboard is also cleared at
    // the start.
    clipboard->clear();
}

// The class with Q_OBJECT is declared in a source file, so its moc file has to be included here,
// after the declaration.
TAVOLIX_TEST_MAIN(tst_CanvasContextMenu)
#include "tst_canvascontextmenu.moc"
