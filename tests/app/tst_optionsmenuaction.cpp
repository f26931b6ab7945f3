/*
 * Drives menu rows made by OptionsMenuAction through real QMenu objects and checks what the user
 * would see or trigger. Most tests add an action to a menu, which gives it a row widget, then find
 * the row's labels or button by object name and compare text, style sheet or signal counts. Tests
 * that send clicks or keys first pop the menu up and wait until its window is exposed. The menu is
 * declared before its actions, so the actions are destroyed first and no menu is left holding a
 * dead one.
 */
#include "app/optionsmenuaction.h"

#include "common/testmain.h"
#include "common/trywait.h"
#include "settings/shortcutmanager.h"

#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QToolButton>

namespace {

// Returns null while the action has no row. The tests hand the result straight to child() or call
// it directly, so the action must already be in a menu.
QWidget *rowWidget(OptionsMenuAction *action)
{
    const QList<QWidget *> widgets = action->rowWidgets();
    return widgets.isEmpty() ? nullptr : widgets.constFirst();
}

// The name is matched against the object names of all descendants, so renaming a label in the row
// makes this return null and the callers crash rather than fail.
QLabel *child(QWidget *row, const char *name)
{
    return row->findChild<QLabel *>(QLatin1String(name));
}

} // namespace

class tst_OptionsMenuAction final : public QObject
{
    Q_OBJECT

private slots:
    void plainLabel_data();
    void plainLabel();
    void keyTextFitsItsColumn();
    void menusLineUpTheirRows();
    void rowReactsToItsAction();
    void clicksOnTheRow();
    void choosingInASubmenuClosesItsParents();
    void keyboardChoosesARow();
    void settingsButtonOpensSettingsOnly();
    void trackedRowFollowsTheRegistry();
};

// Qt Test runs plainLabel() once for each row added here, pairing the function with its data by
// the _data suffix.
void tst_OptionsMenuAction::plainLabel_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("plain");
    QTest::newRow("mnemonic") << "Save &As..."
                              << "Save As...";
    QTest::newRow("doubled ampersand") << "Fish && Chips"
                                       << "Fish & Chips";
    // Nothing follows the ampersand that it could mark, so it is dropped.
    QTest::newRow("trailing ampersand") << "Close&"
                                        << "Close";
    // Read from the left, the first two ampersands give one literal "&" and the third marks the B,
    // which leaves "A&B".
    QTest::newRow("mnemonic on an ampersand") << "A&&&B"
                                              << "A&B";
    QTest::newRow("plain") << "Grid"
                           << "Grid";
}

void tst_OptionsMenuAction::plainLabel()
{
    QFETCH(QString, text);
    QFETCH(QString, plain);
    OptionsMenuAction action(text, QString(), nullptr);
    QCOMPARE(action.plainLabel(), plain);
    QCOMPARE(action.text(), text); // the action keeps its mnemonic
}

void tst_OptionsMenuAction::keyTextFitsItsColumn()
{
    const QFontMetrics metrics(QApplication::font());
    // A text exactly 180 px wide is shown whole.
    QString exact;
    // Stops at the longest run of W that is no wider than 180 px in the current font. If a W took
    // 11 px, that would be 16 of them, 176 px, because a 17th would reach 187.
    while (metrics.horizontalAdvance(exact + QLatin1Char('W')) <= 180)
        exact += QLatin1Char('W');
    // The measured width, not 180, serves as the column width, so the two calls below sit exactly
    // on either side of the boundary.
    const int width = metrics.horizontalAdvance(exact);
    QCOMPARE(OptionsMenuAction::fittedShortcutText(exact, metrics, width), exact);
    // One pixel narrower a column shortens it to end in "...".
    const QString cut = OptionsMenuAction::fittedShortcutText(exact, metrics, width - 1);
    QVERIFY(cut.endsWith(QLatin1String("...")));
    QVERIFY(metrics.horizontalAdvance(cut) <= width - 1);
    // Without its three dots the result must be an unchanged beginning of the full text. The
    // endsWith check above has already returned on failure, so there are three characters to chop.
    QVERIFY(exact.startsWith(cut.chopped(3)));
    // When not even one character fits, the dots alone are shown.
    QCOMPARE(OptionsMenuAction::fittedShortcutText(QStringLiteral("Ctrl+Shift+F"), metrics, 1), QStringLiteral("..."));

    // The row's key column shows the cut text with the whole one as tooltip.
    const QString longText = QStringLiteral("Ctrl+Alt+Shift+PgDown / Ctrl+Alt+Shift+PgUp / Ctrl+Alt+Shift+Home");
    QMenu menu;
    OptionsMenuAction action(QStringLiteral("Row"), longText, &menu);
    menu.addAction(&action);
    QLabel *keys = child(rowWidget(&action), "rowKeys");
    QVERIFY(keys->text().endsWith(QLatin1String("...")));
    QCOMPARE(keys->toolTip(), longText);
    // The label was fetched before this call, so the new text has to reach the existing row. A
    // text that fits must also clear the tooltip left by the long one.
    action.setShortcutText(QStringLiteral("F5"));
    QCOMPARE(keys->text(), QStringLiteral("F5"));
    QCOMPARE(keys->toolTip(), QString());
}

void tst_OptionsMenuAction::menusLineUpTheirRows()
{
    QMenu menu;
    OptionsMenuAction shortRow(QStringLiteral("&Go"), QString(), &menu);
    OptionsMenuAction longRow(QStringLiteral("A much longer label"), QStringLiteral("Ctrl+L"), &menu);
    menu.addAction(&shortRow);
    // The separator is a plain QAction, so aligning has to cope with menu entries that are not
    // OptionsMenuAction.
    menu.addSeparator();
    menu.addAction(&longRow);
    OptionsMenuAction::alignLabelsInMenu(&menu);
    // Measured with the menu's font and without a mnemonic, as the label is shown. Both rows must
    // take this width, although "Go" needs far less.
    const int widest = QFontMetrics(menu.font()).horizontalAdvance(QStringLiteral("A much longer label"));
    QCOMPARE(shortRow.labelMinWidth(), widest);
    QCOMPARE(longRow.labelMinWidth(), widest);
    QCOMPARE(child(rowWidget(&shortRow), "rowLabel")->width(), widest);
    QVERIFY(!shortRow.reservesCheckmarkSlot());
    // One checkable row gives every row of the menu the check column.
    longRow.setCheckable(true);
    OptionsMenuAction::alignLabelsInMenu(&menu);
    QVERIFY(shortRow.reservesCheckmarkSlot() && longRow.reservesCheckmarkSlot());
    // A width of 0 later leaves the label as it was.
    shortRow.setLabelMinWidth(0);
    QCOMPARE(child(rowWidget(&shortRow), "rowLabel")->width(), widest);
    // Passes simply by returning: a null menu must be tolerated.
    OptionsMenuAction::alignLabelsInMenu(nullptr);
}

void tst_OptionsMenuAction::rowReactsToItsAction()
{
    QMenu menu;
    OptionsMenuAction action(QStringLiteral("Grid"), QStringLiteral("G"), &menu);
    action.setCheckable(true);
    menu.addAction(&action);
    OptionsMenuAction::alignLabelsInMenu(&menu);
    QWidget *row = rowWidget(&action);
    // The check label is taken by position, as the first QLabel in the row. Placing another label
    // ahead of it would make this test look at the wrong one.
    QLabel *check = row->findChildren<QLabel *>().constFirst();
    QVERIFY(check->pixmap().isNull());
    action.setChecked(true);
    QVERIFY(!check->pixmap().isNull());
    // An enabled row has a light label. Disabling it turns the label grey even though the action
    // stays checked.
    QVERIFY(child(row, "rowLabel")->styleSheet().contains(QLatin1String("#dcdcdc")));
    action.setEnabled(false);
    QVERIFY(child(row, "rowLabel")->styleSheet().contains(QLatin1String("#808080")));
}

void tst_OptionsMenuAction::clicksOnTheRow()
{
    QMenu menu;
    OptionsMenuAction action(QStringLiteral("Row"), QString(), &menu);
    action.setHasSettings(false);
    menu.addAction(&action);
    menu.popup(QPoint(50, 50));
    QVERIFY(QTest::qWaitForWindowExposed(&menu, TestSupport::deadline(5000)));
    QWidget *row = rowWidget(&action);
    // The spy keeps counting over all three clicks, so the zeros after the first two and the final
    // 1 show that only the last click activated the row.
    QSignalSpy activated(&action, &OptionsMenuAction::activated);
    // The outer margin of the row is no part of it.
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(2, row->height() / 2));
    QCOMPARE(activated.count(), 0);
    QVERIFY(menu.isVisible());
    // A disabled row does nothing.
    action.setEnabled(false);
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(row->width() / 2, row->height() / 2));
    QCOMPARE(activated.count(), 0);
    action.setEnabled(true);
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(row->width() / 2, row->height() / 2));
    QCOMPARE(activated.count(), 1);
    // The signal is compared at once but the closing is waited for, so activation has to happen
    // within the click itself while the menu may hide a little later.
    TRY_VERIFY(!menu.isVisible());
}

void tst_OptionsMenuAction::choosingInASubmenuClosesItsParents()
{
    QMenu top;
    top.addAction(QStringLiteral("plain"));
    QMenu *sub = top.addMenu(QStringLiteral("Edit"));
    OptionsMenuAction action(QStringLiteral("Select All"), QString(), sub);
    action.setHasSettings(false);
    sub->addAction(&action);
    top.popup(QPoint(40, 40));
    QVERIFY(QTest::qWaitForWindowExposed(&top, TestSupport::deadline(5000)));
    // Makes the submenu's entry current in the parent, then opens the submenu by hand at the
    // parent's right edge, so both menus are visible when the row is clicked.
    top.setActiveAction(sub->menuAction());
    sub->popup(top.mapToGlobal(QPoint(top.width(), 0)));
    QVERIFY(QTest::qWaitForWindowExposed(sub, TestSupport::deadline(5000)));
    QSignalSpy activated(&action, &OptionsMenuAction::activated);
    QWidget *row = rowWidget(&action);
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(row->width() / 2, row->height() / 2));
    QCOMPARE(activated.count(), 1);
    TRY_VERIFY(!sub->isVisible());
    TRY_VERIFY(!top.isVisible());
}

void tst_OptionsMenuAction::keyboardChoosesARow()
{
    QMenu menu;
    OptionsMenuAction first(QStringLiteral("&First"), QString(), &menu);
    OptionsMenuAction second(QStringLiteral("&Second"), QString(), &menu);
    menu.addAction(&first);
    menu.addAction(&second);
    menu.popup(QPoint(40, 40));
    QVERIFY(QTest::qWaitForWindowExposed(&menu, TestSupport::deadline(5000)));
    // Listens to the same signal as the mouse tests, since a row chosen by key must end in
    // activated too.
    QSignalSpy chosen(&second, &OptionsMenuAction::activated);
    // A freshly opened menu has no active entry, so the first Down selects the first row and the
    // second Down moves on to the second.
    QTest::keyClick(&menu, Qt::Key_Down);
    QTest::keyClick(&menu, Qt::Key_Down);
    QCOMPARE(menu.activeAction(), &second);
    // The chosen row shows it: its key column turns light like a hovered row.
    QVERIFY(child(rowWidget(&second), "rowKeys")->styleSheet().contains(QLatin1String("#dcdcdc")));
    QVERIFY(child(rowWidget(&first), "rowKeys")->styleSheet().contains(QLatin1String("#808080")));
    QTest::keyClick(&menu, Qt::Key_Return);
    QCOMPARE(chosen.count(), 1);
    TRY_VERIFY(!menu.isVisible());
}

void tst_OptionsMenuAction::settingsButtonOpensSettingsOnly()
{
    QMenu menu;
    OptionsMenuAction action(QStringLiteral("Pack"), QStringLiteral("Ctrl+P"), &menu);
    action.setSettingsToolTip(QStringLiteral("Packing mode..."));
    menu.addAction(&action);
    menu.popup(QPoint(50, 50));
    QVERIFY(QTest::qWaitForWindowExposed(&menu, TestSupport::deadline(5000)));
    auto *button = rowWidget(&action)->findChild<QToolButton *>(QStringLiteral("rowSettings"));
    QVERIFY(button);
    QCOMPARE(button->toolTip(), QStringLiteral("Packing mode..."));
    QSignalSpy activated(&action, &OptionsMenuAction::activated);
    QSignalSpy settings(&action, &OptionsMenuAction::settingsRequested);
    // Calls the button directly instead of sending a mouse event, so its position in the row does
    // not matter. The menu closes as it does for a chosen row, but activated must stay silent.
    button->click();
    QCOMPARE(settings.count(), 1);
    QCOMPARE(activated.count(), 0);
    TRY_VERIFY(!menu.isVisible());
    action.setEnabled(false);
    QVERIFY(!button->isEnabled());
}

void tst_OptionsMenuAction::trackedRowFollowsTheRegistry()
{
    // The registry is one shared instance that outlives this test, so the id has to differ from
    // those used elsewhere in the process.
    ShortcutManager *registry = ShortcutManager::instance();
    const QString id = QStringLiteral("test.tracked");
    registry->registerAction(id, QStringLiteral("Test"), QStringLiteral("Tracked"), nullptr,
                             {QKeySequence(Qt::CTRL | Qt::Key_8)});
    QMenu menu;
    OptionsMenuAction action(QStringLiteral("Tracked"), QString(), &menu);
    menu.addAction(&action);
    action.trackShortcut(id);
    action.trackShortcut(id); // twice is harmless
    QLabel *keys = child(rowWidget(&action), "rowKeys");
    QCOMPARE(keys->text(), QStringLiteral("Ctrl+8"));
    // Created after tracking began, so the initial "Ctrl+8" is not counted. The single signal for
    // the change to Ctrl+9 also shows that tracking twice does not report it twice.
    QSignalSpy changed(&action, &OptionsMenuAction::shortcutTextChanged);
    QVERIFY(registry->setShortcuts(id, {QKeySequence(Qt::CTRL | Qt::Key_9)}));
    QCOMPARE(keys->text(), QStringLiteral("Ctrl+9"));
    QCOMPARE(changed.count(), 1);
    OptionsMenuAction unknown(QStringLiteral("Nothing"), QString(), &menu);
    // An id the registry does not know leaves the key text empty.
    unknown.trackShortcut(QStringLiteral("test.unknown"));
    QCOMPARE(unknown.shortcutText(), QString());
}

TAVOLIX_TEST_MAIN(tst_OptionsMenuAction)
#include "tst_optionsmenuaction.moc"
