// The shortcut reference: keycaps, the search, rebuilding on every binding
// change, and the position kept however the window closes.
#include "common/deadline.h"
#include "common/testmain.h"

#include "settings/shortcutmanager.h"
#include "settings/shortcutsdialog.h"

#include <QAction>
#include <QGridLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QScreen>
#include <QSettings>

namespace {

// The descriptions a card shows now.
QStringList shownRows(const ShortcutsDialog::CardData &card)
{
    QStringList rows;
    // The search is recursive, so the loop accepts only labels whose grandparent is this frame,
    // that is, label inside row inside card. It tests isHidden() because isVisible() would be
    // false for every row of a dialog that was never shown.
    const auto labels = card.frame->findChildren<QLabel *>(QStringLiteral("desc"));
    for (QLabel *label : labels)
        if (label->parentWidget()->parentWidget() == card.frame && !label->parentWidget()->isHidden())
            rows.append(label->text());
    return rows;
}

// Returns the first card with this title, or null. Look the card up again after a binding change,
// since the dialog rebuilds its cards then and an older pointer may no longer be valid.
const ShortcutsDialog::CardData *cardNamed(const ShortcutsDialog &dialog, const QString &title)
{
    for (const auto &card : dialog.cardList())
        if (card.title == title)
            return &card;
    return nullptr;
}

// Created with the application: actions need it.
QAction *first = nullptr;
QAction *second = nullptr;
QAction *hidden = nullptr;

} // namespace

class tst_ShortcutsDialog final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void keycaps_data();
    void keycaps();
    void search_data();
    void search();
    void followsRegistry();
    void rowsWholeAtMinimumSize();
    void positionStoredOnEveryClose_data();
    void positionStoredOnEveryClose();
};

// Gives the "Testing" card one action with a single binding, one with two alternatives and one
// hidden action that must not appear. The QActions are children of the test object, which deletes
// them.
void tst_ShortcutsDialog::initTestCase()
{
    first = new QAction(this);
    second = new QAction(this);
    hidden = new QAction(this);
    ShortcutManager *registry = ShortcutManager::instance();
    registry->registerAction(QStringLiteral("test.first"), QStringLiteral("Testing"), QStringLiteral("First thing"),
                             first, {QKeySequence(QStringLiteral("Ctrl+Alt+1"))});
    registry->registerAction(QStringLiteral("test.second"), QStringLiteral("Testing"), QStringLiteral("Second thing"),
                             second, {QKeySequence(QStringLiteral("E")), QKeySequence(QStringLiteral("I"))});
    registry->registerAction(QStringLiteral("test.hidden"), QStringLiteral("Testing"), QStringLiteral("Secret thing"),
                             hidden, {QKeySequence(QStringLiteral("Ctrl+Alt+9"))}, false, true);
}

void tst_ShortcutsDialog::keycaps_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("caps"); // groups joined by " / ", keys by "|"
    QTest::newRow("chord") << "Ctrl+Shift+S"
                           << "Ctrl|Shift|S";
    // The second plus is the key itself. Splitting at every "+" would lose it and leave empty
    // caps.
    QTest::newRow("plus key") << "Ctrl++"
                              << "Ctrl|+";
    QTest::newRow("lone plus") << "+"
                               << "+";
    QTest::newRow("two bindings") << "E / I"
                                  << "E / I";
    QTest::newRow("two-key chord") << "Space+F"
                                   << "Space|F";
    // Blanks around the plus are not trimmed: the caps are "Alt " and " right-drag", which joined
    // by "|" give the expected text.
    QTest::newRow("blanks stay in keys") << "Alt + right-drag"
                                         << "Alt | right-drag";
    // A note in parentheses is not a key, so it gives no caps at all.
    QTest::newRow("note") << "(unassigned)"
                          << "";
}

// Flattens the nested result into one string for comparison: "Space+F" is one group of two keys
// and reads "Space|F", while "E / I" is two groups of one.
void tst_ShortcutsDialog::keycaps()
{
    QFETCH(QString, text);
    QFETCH(QString, caps);
    QStringList groups;
    for (const QStringList &keys : ShortcutsDialog::keycapGroups(text))
        groups.append(keys.join(QLatin1Char('|')));
    QCOMPARE(groups.join(QStringLiteral(" / ")), caps);
}

void tst_ShortcutsDialog::search_data()
{
    QTest::addColumn<QString>("needle");
    QTest::addColumn<QString>("card");
    QTest::addColumn<QStringList>("rows"); // empty: the card is hidden
    QTest::newRow("none") << ""
                          << "Navigation" << QStringList{"Zoom toward cursor", "Pan canvas", "Move window (frameless)"};
    // No description contains the word; the match on the card's title alone keeps all its rows.
    QTest::newRow("title shows whole card")
        << "navigation"
        << "Navigation" << QStringList{"Zoom toward cursor", "Pan canvas", "Move window (frameless)"};
    // The needle is trimmed and case is ignored, so "  bold " finds "Bold".
    QTest::newRow("blanks around") << "  bold "
                                   << "Text Editing" << QStringList{"Bold"};
    QTest::newRow("card without match hidden") << "bold"
                                               << "Navigation" << QStringList{};
    // The keys are searched as well as the descriptions: only the first action has Ctrl+Alt+1.
    QTest::newRow("key text") << "ctrl+alt+1"
                              << "Testing" << QStringList{"First thing"};
    QTest::newRow("registry category") << "TESTING"
                                       << "Testing" << QStringList{"First thing", "Second thing"};
}

void tst_ShortcutsDialog::search()
{
    QFETCH(QString, needle);
    QFETCH(QString, card);
    QFETCH(QStringList, rows);
    ShortcutsDialog dialog;
    // Setting the text is enough to apply the filter; the dialog need not be shown.
    dialog.searchField()->setText(needle);
    const auto *found = cardNamed(dialog, card);
    QVERIFY(found);
    QCOMPARE(found->frame->isHidden(), rows.isEmpty());
    if (!rows.isEmpty())
        QCOMPARE(shownRows(*found), rows);
}

// A binding changed elsewhere shows at once, the search stays applied, an
// action without keys reads "(unassigned)", and hidden actions never show.
void tst_ShortcutsDialog::followsRegistry()
{
    ShortcutManager *registry = ShortcutManager::instance();
    // Starts from the default bindings, whatever was stored or changed before.
    registry->resetAll();
    ShortcutsDialog dialog;
    const auto *card = cardNamed(dialog, QStringLiteral("Testing"));
    QVERIFY(card);
    QCOMPARE(card->rows, (QList<ShortcutsDialog::Row>{{"Ctrl+Alt+1", "First thing"}, {"E / I", "Second thing"}}));
    dialog.searchField()->setText(QStringLiteral("thing"));
    QVERIFY(registry->setShortcuts(QStringLiteral("test.first"), {}));
    // Fetched anew because the change above has rebuilt the cards. The needle "thing" is still
    // applied and matches both rows.
    card = cardNamed(dialog, QStringLiteral("Testing"));
    QCOMPARE(card->rows.first(), (ShortcutsDialog::Row{"(unassigned)", "First thing"}));
    QCOMPARE(shownRows(*card), (QStringList{"First thing", "Second thing"}));
    dialog.searchField()->setText(QStringLiteral("second"));
    // Rebinding while only "second" is searched for shows that the rebuilt card is filtered again:
    // the first row must not come back.
    QVERIFY(registry->setShortcuts(QStringLiteral("test.second"), {QKeySequence(QStringLiteral("Ctrl++"))}));
    card = cardNamed(dialog, QStringLiteral("Testing"));
    QCOMPARE(shownRows(*card), QStringList{"Second thing"});
    // Registry cards stand above the built-in ones; hidden actions never show.
    QStringList titles;
    for (const auto &c : dialog.cardList()) {
        titles.append(c.title);
        for (const auto &row : c.rows)
            QVERIFY(row.second != QLatin1String("Secret thing"));
    }
    QVERIFY(titles.indexOf(QStringLiteral("Testing")) < titles.indexOf(QStringLiteral("Navigation")));
    // Puts the defaults back, because the registry is shared with the cases that follow.
    registry->resetAll();
}

// At the smallest size every row shows its whole description and all its
// keys: nothing is cut mid-word.
void tst_ShortcutsDialog::rowsWholeAtMinimumSize()
{
    ShortcutsDialog dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog, TestSupport::deadline(5000)));
    dialog.resize(dialog.minimumSize());
    QCOMPARE(dialog.size(), dialog.minimumSize());
    // Applies the pending layout now instead of waiting for the event loop; cards and rows get the
    // same below, outermost first, so that the widths measured are final.
    dialog.layout()->activate();
    QStringList cut;
    int checked = 0;
    for (const auto &card : dialog.cardList()) {
        card.frame->layout()->activate();
        const auto rows = card.frame->findChildren<QWidget *>(QStringLiteral("shortcutRow"));
        for (QWidget *row : rows) {
            row->layout()->activate();
            auto *desc = row->findChild<QLabel *>(QStringLiteral("desc"));
            ++checked;
            // A label narrower than its size hint has its text cut. Descriptions are collected
            // with both widths, and the row's remaining labels, the keys, are checked in the same
            // way.
            if (desc->width() < desc->sizeHint().width())
                cut.append(QStringLiteral("%1 (%2 of %3 px)")
                               .arg(desc->text())
                               .arg(desc->width())
                               .arg(desc->sizeHint().width()));
            const auto keys = row->findChildren<QLabel *>();
            for (QLabel *key : keys)
                if (key != desc && key->width() < key->sizeHint().width())
                    cut.append(desc->text() + QStringLiteral(": key ") + key->text());
        }
    }
    // Guards against an empty pass: if the rows were not found by name, nothing would be measured
    // and nothing reported as cut.
    QVERIFY(checked > 30);
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral("; "))));
}

void tst_ShortcutsDialog::positionStoredOnEveryClose_data()
{
    QTest::addColumn<int>("how"); // 0 accept, 1 reject, 2 close
    QTest::newRow("close button") << 0;
    QTest::newRow("escape") << 1;
    QTest::newRow("window closed") << 2;
}

void tst_ShortcutsDialog::positionStoredOnEveryClose()
{
    QFETCH(int, how);
    // Removes the position left by an earlier row, so that only this close can supply the value.
    QSettings().remove(QStringLiteral("shortcuts/pos"));
    auto *dialog = new ShortcutsDialog;
    dialog->show();
    // Each row uses another x, from 40 to 42, so a position left over from another row would not
    // match.
    dialog->move(40 + how, 30);
    // Read back instead of assumed, as the window system may place the window elsewhere.
    const QPoint at = dialog->pos();
    if (how == 0)
        dialog->accept();
    else if (how == 1)
        dialog->reject();
    else
        dialog->close();
    QCOMPARE(QSettings().value(QStringLiteral("shortcuts/pos")).toPoint(), at);
}

TAVOLIX_TEST_MAIN(tst_ShortcutsDialog)
#include "tst_shortcutsdialog.moc"
