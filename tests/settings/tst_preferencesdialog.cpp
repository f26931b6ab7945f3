// The preferences window: every row's control against its settings key, what
// applies at once and what only OK applies, what Cancel puts back, colours as
// undo steps, the search, the navigation presets and the shortcut editors.
#include "common/deadline.h"
#include "common/testmain.h"

#include "annotate/colorpickerpopover.h"
#include "canvas/imagecanvas.h"
#include "settings/dragspinbox.h"
#include "settings/preferencesdialog.h"
#include "settings/shortcutmanager.h"
#include "text/textpreferences.h"

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QUndoStack>

#include <algorithm>
#include <functional>

namespace {

// The row of a page by its label; `occurrence` picks among equal labels.
QWidget *rowOf(const PreferencesDialog &dialog, int page, const QString &label, int occurrence = 0)
{
    // The dialog keeps its row texts in lower case, so the label is lowered to match. The counter
    // drops only on a matching label: with occurrence 1, the first match takes it from 1 to 0 and
    // the second is returned.
    const QString needle = label.toLower();
    for (const auto &section : dialog.sections(page))
        for (const auto &row : section.rows)
            if (row.second == needle && occurrence-- == 0)
                return row.first;
    // No such row, or fewer of them than asked for. Callers that are not sure of the label check
    // for null.
    return nullptr;
}

QAbstractButton *resetOf(QWidget *row)
{
    // The reset button is recognised by its tooltip, so a change to that text makes the function
    // return null for every row.
    const auto buttons = row->findChildren<QAbstractButton *>();
    for (QAbstractButton *button : buttons)
        if (button->toolTip() == QLatin1String("Reset to default"))
            return button;
    return nullptr;
}

// The row's own button, not its reset button.
QPushButton *buttonOf(QWidget *row)
{
    // Takes the first push button with any other tooltip. In a colour row this is the swatch that
    // opens the picker.
    const auto buttons = row->findChildren<QPushButton *>();
    for (QPushButton *button : buttons)
        if (button->toolTip() != QLatin1String("Reset to default"))
            return button;
    return nullptr;
}

// Sets the row's one control as a user would.
void setControl(QWidget *row, const QVariant &value)
{
    // The first kind of control found in this order is set, and any other in the row is left
    // alone. A combo box takes an index and not a text. The values go in through the ordinary
    // setters, so the dialog hears of them through the controls' own signals.
    if (auto *slider = row->findChild<QSlider *>())
        slider->setValue(value.toInt());
    else if (auto *dspin = row->findChild<QDoubleSpinBox *>())
        dspin->setValue(value.toDouble());
    else if (auto *spin = row->findChild<QSpinBox *>())
        spin->setValue(value.toInt());
    else if (auto *combo = row->findChild<QComboBox *>())
        combo->setCurrentIndex(value.toInt());
    else if (auto *check = row->findChild<QCheckBox *>())
        check->setChecked(value.toBool());
    else
        QFAIL("row without a control");
}

// One row of the dialog with what goes in and what must come out. The two can differ: Font Weight
// takes index 4 and stores 400, and Cropping Shapes takes index 2 and stores "copy".
struct RowCase
{
    int page;
    const char *label;
    // Picks among rows of equal label on the page. Corner Roundness exists for groups (0) and for
    // text (1).
    int occurrence;
    // Must differ from what the control shows in a fresh dialog, or the tests for unapplied and
    // cancelled changes would see no change.
    QVariant input;
    const char *key;
    // Compared as text with both the live value and the setting, since a settings store may hand a
    // number or a flag back as a string.
    QVariant stored;
    // The value on the board; null for rows that only OK applies.
    std::function<QVariant(ImageCanvas &)> live;
};

// Shared by three tests, whose data rows carry only an index into it. The list is static, so the
// references the tests keep to its elements stay valid.
const QList<RowCase> &rowCases()
{
    static const QList<RowCase> cases{
        {0, "Drawing Icon", 0, 1, "draw/leftHanded", true,
         [](ImageCanvas &c) { return QVariant(c.canvasSettings().leftHanded); }},
        {0, "Tool Labels", 0, false, "ui/toolLabels", false,
         [](ImageCanvas &c) { return QVariant(c.canvasSettings().toolLabelsVisible); }},
        {0, "Cropping Shapes", 0, 2, "crop/vectorMode", QStringLiteral("copy"),
         [](ImageCanvas &c) {
             // The canvas holds a number where the settings hold a word. Translating it here lets
             // the same expected value serve for both.
             const int mode = c.canvasSettings().cropVectorMode;
             return QVariant(mode == 2 ? "copy" : mode == 1 ? "convert" : "ask");
         }},
        {0, "Smart Paste", 0, false, "paste/smartSplit", false,
         [](ImageCanvas &c) { return QVariant(c.canvasSettings().smartPasteSplit); }},
        {0, "Item Spacing", 0, 40, "layout/spacing", 40,
         [](ImageCanvas &c) { return QVariant(c.layoutPreferences().spacing); }},
        {0, "Maximum undo steps", 0, 50, "undo/maxSteps", 50, {}},
        {0, "Undo memory budget", 0, 512, "undo/memoryBudgetMB", 512, {}},
        {0, "Memory level Low memory mode", 0, 3, "memory/level", 3, {}},
        {1, "Gradient Background", 0, true, "canvas/gradientBg", true,
         [](ImageCanvas &c) { return QVariant(c.appearance().gradientEnabled); }},
        {1, "Canvas Locked Icon", 0, false, "ui/lockBadge", false,
         [](ImageCanvas &c) { return QVariant(c.canvasSettings().lockBadgeEnabled); }},
        {1, "Dot Size", 0, 5, "grid/dotSize", 5, [](ImageCanvas &c) { return QVariant(c.appearance().grid.dotSize); }},
        {1, "Grid Spacing", 0, 200, "grid/spacing", 200,
         [](ImageCanvas &c) { return QVariant(c.appearance().grid.spacing); }},
        {1, "Corner Roundness", 0, 12, "group/cornerRadius", 12,
         [](ImageCanvas &c) { return QVariant(c.canvasSettings().groupCornerRadius); }},
        {1, "Corner Roundness", 1, 9, "text/cornerRadius", 9,
         [](ImageCanvas &c) { return QVariant(c.textPreferences()->cornerRadius); }},
        {1, "Text Box Margin", 0, 7, "text/padding", 7,
         [](ImageCanvas &c) { return QVariant(c.textPreferences()->padding); }},
        {1, "Font Weight", 0, 4, "text/fontWeight", 400,
         [](ImageCanvas &c) { return QVariant(c.textPreferences()->fontWeight); }},
        {1, "Character Spacing", 0, 110.5, "text/tracking", 110.5,
         [](ImageCanvas &c) { return QVariant(c.textPreferences()->tracking); }},
        {2, "Zoom Axis", 0, 1, "input/zoomVertical", true,
         [](ImageCanvas &c) { return QVariant(c.navSettings().zoomVertical); }},
        {2, "Invert Zoom", 0, true, "input/zoomInverted", true,
         [](ImageCanvas &c) { return QVariant(c.navSettings().zoomInverted); }},
        {2, "ZBrush Zoom", 0, true, "input/zbrushRelease", true,
         [](ImageCanvas &c) { return QVariant(c.navSettings().zbrushRelease); }},
        {3, "Image Format", 0, 1, "export/format", QStringLiteral("png"), {}},
        {3, "Name Conflicts", 0, 2, "export/overwritePolicy", QStringLiteral("rename"), {}},
        {3, "Enable Auto-Backup", 0, false, "autobackup/enabled", false, {}},
        {3, "Auto-backup every", 0, 30, "autobackup/interval", 30, {}},
    };
    return cases;
}

} // namespace

// Each test row gets a fresh canvas and empty settings from init(), opens the dialog through
// open() and leaves the deletion of both to cleanup().
class tst_PreferencesDialog final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void rowAppliesAndIsStored_data();
    void rowAppliesAndIsStored();
    void unappliedRowIsAskedAbout_data();
    void unappliedRowIsAskedAbout();
    void cancelRestoresLiveRows_data();
    void cancelRestoresLiveRows();
    void colourStepsSurviveCancel();
    void undoLimitOnlyOnEmptyHistory();
    void colourPicker();
    void gradientColoursAreSteps_data();
    void gradientColoursAreSteps();
    void restoreFolderLocations_data();
    void restoreFolderLocations();
    void geometry();
    void numberFieldsDrag();
    void autoBackupAnnouncedOnlyOnChange();
    void search_data();
    void search();
    void smartPasteTooltip();
    void tabDuringSearch();
    void searchLeavesNoBands_data();
    void searchLeavesNoBands();
    void everythingFitsAtMinimumSize();
    void presets();
    void shortcutEdits_data();
    void shortcutEdits();
    void shortcutResetAll();

private:
    PreferencesDialog *open();

    ImageCanvas *canvas = nullptr;
    // A guarded pointer, because some tests delete the dialog themselves or give it a parent that
    // does. It is then null, and cleanup() has nothing left to delete.
    QPointer<PreferencesDialog> dialog;
};

void tst_PreferencesDialog::initTestCase()
{
    // The program's own faces, as it registers them at start-up: the sizes
    // checked below are those of the fonts the user sees.
    for (const char *weight : {"400", "700"})
        QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/Roboto-%1.ttf").arg(QLatin1String(weight)));
    // Loading a font reports failure only through its return value, which is not looked at above.
    // Asking for the family catches missing font files before they show up as odd label widths.
    QVERIFY(QFontDatabase::families().contains(QStringLiteral("Roboto")));
}

void tst_PreferencesDialog::init()
{
    // Cleared before the canvas is made, so that a canvas which reads its settings on creation
    // starts from the defaults.
    QSettings().clear();
    canvas = new ImageCanvas;
}

void tst_PreferencesDialog::cleanup()
{
    // The dialog goes first, as it was given the canvas and pointers to preferences that the
    // canvas provides. Deleting a null pointer does nothing, so it does not matter whether a
    // dialog was opened.
    delete dialog;
    delete canvas;
    canvas = nullptr;
}

PreferencesDialog *tst_PreferencesDialog::open()
{
    // The pointer is overwritten without deleting an earlier dialog, so a test that opens a second
    // one deletes the first itself.
    dialog = new PreferencesDialog(canvas, canvas->textPreferences(), &canvas->layoutPreferences());
    return dialog;
}

void tst_PreferencesDialog::rowAppliesAndIsStored_data()
{
    // The column is a plain index, which spares making RowCase with its function member a type for
    // test data. The occurrence in the row's name keeps the two Corner Roundness rows apart.
    QTest::addColumn<int>("index");
    for (int i = 0; i < rowCases().size(); ++i)
        QTest::addRow("%s#%d", rowCases().at(i).label, rowCases().at(i).occurrence) << i;
}

// A live row shows on the board at once; nothing is stored before OK; OK
// stores the value under the row's key.
void tst_PreferencesDialog::rowAppliesAndIsStored()
{
    QFETCH(int, index);
    const RowCase &c = rowCases().at(index);
    PreferencesDialog *d = open();
    QWidget *row = rowOf(*d, c.page, QLatin1String(c.label), c.occurrence);
    QVERIFY(row);
    // Every listed row must offer a reset button as well as its control.
    QVERIFY(resetOf(row));
    setControl(row, c.input);
    // The change may already be on the board, but the key must stay absent until OK. init() has
    // emptied the settings, so a found key could only come from this dialog.
    QVERIFY(!QSettings().contains(QLatin1String(c.key)));
    if (c.live)
        QCOMPARE(c.live(*canvas).toString(), c.stored.toString());
    d->accept();
    QCOMPARE(QSettings().value(QLatin1String(c.key)).toString(), c.stored.toString());
}

void tst_PreferencesDialog::unappliedRowIsAskedAbout_data()
{
    QTest::addColumn<int>("index");
    for (int i = 0; i < rowCases().size(); ++i)
        QTest::addRow("%s#%d", rowCases().at(i).label, rowCases().at(i).occurrence) << i;
}

// Every row changed and not applied counts when the window closes under the
// dialog: the user is asked, Cancel keeps the change waiting, Apply stores
// it. A row set back to what it was counts as unchanged.
void tst_PreferencesDialog::unappliedRowIsAskedAbout()
{
    QFETCH(int, index);
    const RowCase &c = rowCases().at(index);
    PreferencesDialog *d = open();
    // A dialog just opened must not count its own filling of the controls as a change.
    QVERIFY(!d->hasUnappliedChanges());
    QWidget *row = rowOf(*d, c.page, QLatin1String(c.label), c.occurrence);
    QVERIFY(row);
    // Read in the same order of control kinds as setControl() writes. Otherwise a row with two
    // kinds would have the value of one put back into the other.
    QVariant before;
    if (auto *slider = row->findChild<QSlider *>())
        before = slider->value();
    else if (auto *dspin = row->findChild<QDoubleSpinBox *>())
        before = dspin->value();
    else if (auto *spin = row->findChild<QSpinBox *>())
        before = spin->value();
    else if (auto *combo = row->findChild<QComboBox *>())
        before = combo->currentIndex();
    else if (auto *check = row->findChild<QCheckBox *>())
        before = check->isChecked();
    setControl(row, c.input);
    QVERIFY(d->hasUnappliedChanges());
    // (An Input row also turns the preset to Custom, which stays.)
    if (c.page != 2) {
        setControl(row, before);
        QVERIFY(!d->hasUnappliedChanges());
        setControl(row, c.input);
    }

    // The replies in the order they are used: the first call is refused, the second applies.
    QList<QMessageBox::StandardButton> answers{QMessageBox::Cancel, QMessageBox::Apply};
    QStringList asked;
    d->setAsker([&](QMessageBox::Icon, const QString &title, const QString &, QMessageBox::StandardButtons buttons,
                    QMessageBox::StandardButton) {
        asked.append(title);
        // With the wrong set of buttons no answer is used up, and NoButton is returned, so the
        // checks after the calls fail.
        if (buttons != (QMessageBox::Apply | QMessageBox::Discard | QMessageBox::Cancel))
            return QMessageBox::NoButton;
        return answers.takeFirst();
    });
    // Cancel makes the call return false, which tells the closing window to stay. The dialog must
    // still be alive and the key still absent.
    QVERIFY(!d->settleBeforeWindowCloses());
    QVERIFY(dialog);
    QVERIFY(!QSettings().contains(QLatin1String(c.key)));
    // The change has waited through the refusal, so the user is asked a second time, and Apply now
    // stores it and lets the window close.
    QVERIFY(d->settleBeforeWindowCloses());
    QCOMPARE(asked, (QStringList{QStringLiteral("Unapplied Preferences"), QStringLiteral("Unapplied Preferences")}));
    QCOMPARE(QSettings().value(QLatin1String(c.key)).toString(), c.stored.toString());
}

void tst_PreferencesDialog::cancelRestoresLiveRows_data()
{
    // Rows that only OK applies have no live function to call, so they are left out. The index
    // still counts through the whole list.
    QTest::addColumn<int>("index");
    for (int i = 0; i < rowCases().size(); ++i)
        if (rowCases().at(i).live)
            QTest::addRow("%s#%d", rowCases().at(i).label, rowCases().at(i).occurrence) << i;
}

void tst_PreferencesDialog::cancelRestoresLiveRows()
{
    QFETCH(int, index);
    const RowCase &c = rowCases().at(index);
    // Taken before the dialog opens, so it is what Cancel has to bring back and not something the
    // dialog has already touched.
    const QString before = c.live(*canvas).toString();
    PreferencesDialog *d = open();
    setControl(rowOf(*d, c.page, QLatin1String(c.label), c.occurrence), c.input);
    // Guards the test itself: if the input equalled the default, the comparison after Cancel would
    // pass without proving a thing.
    QVERIFY(c.live(*canvas).toString() != before);
    d->reject();
    QCOMPARE(c.live(*canvas).toString(), before);
    QVERIFY(!QSettings().contains(QLatin1String(c.key)));
}

// Colours are undo steps: Cancel keeps them, undo takes them back, and the
// text background step stores its own key and no other text key.
void tst_PreferencesDialog::colourStepsSurviveCancel()
{
    // Both colours start away from their defaults, so each reset further down is a real change and
    // makes a step.
    canvas->setCanvasColor(QColor(0x40, 0x10, 0x10));
    canvas->textPreferences()->setBgColor(QColor(0x20, 0x20, 0x80));
    PreferencesDialog *d = open();
    // Left unapplied on purpose. The colour step below is stored at once, and this margin must not
    // be written along with it.
    setControl(rowOf(*d, 1, QStringLiteral("Text Box Margin")), 11);
    resetOf(rowOf(*d, 1, QStringLiteral("Canvas Color")))->click();
    resetOf(rowOf(*d, 1, QStringLiteral("Background Color"), 1))->click();
    // One step for the canvas colour and one for the text background. The margin adds none, as
    // only colours go through the history.
    QCOMPARE(canvas->undoStack()->count(), 2);
    QCOMPARE(canvas->appearance().canvasColor, QColor(0x13, 0x13, 0x13));
    QCOMPARE(QSettings().value(QStringLiteral("text/bgColor")).value<QColor>(), QColor(0x0a, 0x0a, 0x0a));
    QVERIFY(!QSettings().contains(QStringLiteral("text/padding")));
    // Resetting to the colour already shown adds no step.
    resetOf(rowOf(*d, 1, QStringLiteral("Canvas Color")))->click();
    QCOMPARE(canvas->undoStack()->count(), 2);

    d->reject();
    // Cancel puts the margin back to its default of 3 while the colours stay reset.
    QCOMPARE(canvas->textPreferences()->padding, 3);
    QCOMPARE(canvas->appearance().canvasColor, QColor(0x13, 0x13, 0x13));
    // Undo runs backwards: the first call returns the text background, the second the canvas
    // colour.
    canvas->undoStack()->undo();
    canvas->undoStack()->undo();
    QCOMPARE(canvas->appearance().canvasColor, QColor(0x40, 0x10, 0x10));
    QCOMPARE(canvas->textPreferences()->bgColor, QColor(0x20, 0x20, 0x80));
    // Undoing a colour writes the setting again, so the stored value follows the board and not the
    // last reset.
    QCOMPARE(QSettings().value(QStringLiteral("canvas/bgColor")).value<QColor>(), QColor(0x40, 0x10, 0x10));
}

void tst_PreferencesDialog::undoLimitOnlyOnEmptyHistory()
{
    for (bool history : {false, true}) {
        QSettings().clear();
        // The canvas from init() or from the first pass is replaced, so each pass has a history of
        // its own. The dialog of the first pass is already gone by then.
        delete canvas;
        canvas = new ImageCanvas;
        // QUndoStack accepts a new limit only while it is empty, so one step is enough to keep the
        // old one.
        if (history)
            canvas->undoStack()->push(new QUndoCommand(QStringLiteral("step")));
        PreferencesDialog *d = open();
        setControl(rowOf(*d, 0, QStringLiteral("Maximum undo steps")), 40);
        d->accept();
        delete d;
        // The setting is stored in both passes, even where the running history cannot take it.
        QCOMPARE(QSettings().value(QStringLiteral("undo/maxSteps")).toInt(), 40);
        // With an empty history the limit becomes 40 at once. With a step in it, the limit stays
        // at 100.
        QCOMPARE(canvas->undoStack()->undoLimit(), history ? 100 : 40);
    }
}

// One picker at a time; a confirmed colour is one undo step, an unchanged one
// none; Escape in the grid picker leaves the dots automatic.
void tst_PreferencesDialog::colourPicker()
{
    PreferencesDialog *d = open();
    auto *canvasButton = buttonOf(rowOf(*d, 1, QStringLiteral("Canvas Color")));
    canvasButton->click();
    auto *picker = d->findChild<ColorPickerPopover *>();
    QVERIFY(picker);
    // The click comes while the first picker is open and must not add a second. The pointer to the
    // first one is used again below, so that picker has to survive the click.
    buttonOf(rowOf(*d, 1, QStringLiteral("Dot Color")))->click();
    QCOMPARE(d->findChildren<ColorPickerPopover *>().size(), 1);
    // The colour equals the one the canvas already has, so no step may be added.
    emit picker->committed(QColor(0x13, 0x13, 0x13), true);
    QCOMPARE(canvas->undoStack()->count(), 0);
    emit picker->committed(QColor(0x22, 0x44, 0x66), true);
    QCOMPARE(canvas->undoStack()->count(), 1);
    QCOMPARE(canvas->appearance().canvasColor, QColor(0x22, 0x44, 0x66));
    // The swatch shows its colour through the style sheet, so the new value must appear there as a
    // hex name.
    QVERIFY(canvasButton->styleSheet().contains(QLatin1String("#224466")));
    // With the old picker gone, the next click can open one for the dots.
    delete picker;

    auto *gridButton = buttonOf(rowOf(*d, 1, QStringLiteral("Dot Color")));
    gridButton->click();
    picker = d->findChild<ColorPickerPopover *>();
    QVERIFY(picker);
    // Set past the history, as a picker does while the user tries colours. The count of steps must
    // therefore not move.
    canvas->setGridDotColor(Qt::red); // a preview
    emit picker->reverted();
    // An invalid colour stands for automatic dots, and the button then reads "Auto". Reverting
    // must restore that state and not a fixed colour.
    QVERIFY(!canvas->appearance().grid.dotColor.isValid());
    QCOMPARE(gridButton->text(), QStringLiteral("Auto"));
    QCOMPARE(canvas->undoStack()->count(), 1);
    // Undo refreshes the swatch.
    canvas->undoStack()->undo();
    // Undo comes from outside the dialog, so the swatch has to follow the canvas and return to the
    // default #131313.
    QVERIFY(canvasButton->styleSheet().contains(QLatin1String("#131313")));
}

// The gradient's two colours, offered once the gradient is on, are steps like
// the canvas colour: picked or reset, stored, and put back by undo.
void tst_PreferencesDialog::gradientColoursAreSteps_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("top");
    QTest::addColumn<QColor>("byDefault");
    QTest::newRow("top") << "Color 1 (Top)"
                         << "canvas/gradientColor1" << true << QColor(0x13, 0x13, 0x13);
    QTest::newRow("bottom") << "Color 2 (Bottom)"
                            << "canvas/gradientColor2" << false << QColor(0x28, 0x28, 0x28);
}

void tst_PreferencesDialog::gradientColoursAreSteps()
{
    QFETCH(QString, label);
    QFETCH(QString, key);
    QFETCH(bool, top);
    QFETCH(QColor, byDefault);
    // Reads the canvas anew on each call, so the same name gives the current colour after a pick,
    // a reset and an undo.
    const auto shown = [this, top] {
        return top ? canvas->appearance().gradientColor1 : canvas->appearance().gradientColor2;
    };
    const QColor start(0x40, 0x20, 0x10);
    // Set directly on the canvas before the dialog opens. This makes no undo step, as the count of
    // two further down shows.
    if (top)
        canvas->setGradientColor1(start);
    else
        canvas->setGradientColor2(start);
    PreferencesDialog *d = open();
    QWidget *row = rowOf(*d, 1, label);
    // The dialog is not shown here, so isVisible() would be false for every row. isHidden() tells
    // whether the row itself was switched off.
    QVERIFY(row && row->isHidden());
    setControl(rowOf(*d, 1, QStringLiteral("Gradient Background")), true);
    QVERIFY(canvas->appearance().gradientEnabled);
    QVERIFY(!row->isHidden());

    buttonOf(row)->click();
    auto *picker = d->findChild<ColorPickerPopover *>();
    QVERIFY(picker);
    const QColor picked(0x22, 0x44, 0x66);
    emit picker->committed(picked, true);
    delete picker;
    QCOMPARE(shown(), picked);
    QCOMPARE(QSettings().value(key).value<QColor>(), picked);
    resetOf(row)->click();
    QCOMPARE(shown(), byDefault);
    // Two steps in all, the pick and the reset. Switching the gradient on adds none.
    QCOMPARE(canvas->undoStack()->count(), 2);

    // The first undo takes back the reset and the second the pick. The starting colour was not
    // stored before, yet it is in the settings afterwards because undo writes what it restores.
    canvas->undoStack()->undo();
    QCOMPARE(shown(), picked);
    canvas->undoStack()->undo();
    QCOMPARE(shown(), start);
    QCOMPARE(QSettings().value(key).value<QColor>(), start);
    // The other colour was never touched.
    QCOMPARE(top ? canvas->appearance().gradientColor2 : canvas->appearance().gradientColor1,
             top ? QColor(0x28, 0x28, 0x28) : QColor(0x13, 0x13, 0x13));
}

void tst_PreferencesDialog::restoreFolderLocations_data()
{
    QTest::addColumn<bool>("ok");
    QTest::newRow("OK restores") << true;
    QTest::newRow("Cancel keeps them hidden") << false;
}

void tst_PreferencesDialog::restoreFolderLocations()
{
    QFETCH(bool, ok);
    const QString key = QStringLiteral("fileDialog/hiddenDefaults");
    // With no hidden folders stored, there is nothing to restore and the button is disabled.
    QWidget *row = rowOf(*open(), 3, QStringLiteral("Restore Default Folder Locations"));
    QVERIFY(!buttonOf(row)->isEnabled());
    // The key is set only after the first dialog is gone, so that the second is built with the key
    // in place and offers the button.
    delete dialog;
    QSettings().setValue(key, QStringList{QStringLiteral("desktop")});
    PreferencesDialog *d = open();
    auto *button = buttonOf(rowOf(*d, 3, QStringLiteral("Restore Default Folder Locations")));
    QVERIFY(button->isEnabled());
    button->click();
    // The click only notes the wish: the button goes grey, but the key stays until the dialog is
    // closed.
    QVERIFY(!button->isEnabled());
    QVERIFY(QSettings().contains(key));
    if (ok)
        d->accept();
    else
        d->reject();
    // OK removes the key and Cancel leaves it, so the result is the opposite of the answer.
    QCOMPARE(QSettings().contains(key), !ok);
}

// The corners never shrink the window below its minimum; a stored place off
// the screen is pulled back onto the parent's screen.
void tst_PreferencesDialog::numberFieldsDrag()
{
    // Every number field of every page can be dragged like the tool bars'.
    PreferencesDialog *d = open();
    // Searched by the common base class, so a plain spin box added to any page is found and fails
    // the test.
    const QList<QAbstractSpinBox *> fields = d->findChildren<QAbstractSpinBox *>();
    QVERIFY(!fields.isEmpty());
    for (QAbstractSpinBox *field : fields) {
        const bool drags = qobject_cast<DragSpinBox *>(field) || qobject_cast<DragDoubleSpinBox *>(field);
        QVERIFY2(drags, qPrintable(field->objectName() + QLatin1Char(' ') + field->metaObject()->className()));
    }
}

void tst_PreferencesDialog::geometry()
{
    QWidget parent;
    parent.setGeometry(100, 100, 800, 600);
    parent.show();
    // Built here and not through open(), which gives no parent. The parent is local and deletes
    // the dialog when the test ends, which clears the guarded pointer before cleanup() runs.
    auto *d = new PreferencesDialog(canvas, canvas->textPreferences(), &canvas->layoutPreferences(), &parent);
    dialog = d;
    // Stored after construction but before show(), so the place and size must be read when the
    // dialog appears. Both are chosen to be impossible: far off the screen, and narrower than the
    // minimum.
    QSettings().setValue(QStringLiteral("prefs/dialogPos"), QPoint(-5000, 90000));
    QSettings().setValue(QStringLiteral("prefs/dialogSize"), QSize(100, 900));
    d->show();
    QVERIFY(d->minimumWidth() >= 560);
    QCOMPARE(d->width(), d->minimumWidth()); // the stored width is raised to the minimum
    const QRect area = parent.screen()->availableGeometry();
    QVERIFY(area.contains(d->frameGeometry().topLeft()));
    // From -5000 the window is pulled only as far as the left edge of the screen.
    QCOMPARE(d->x(), area.left());

    // Drag the bottom-right corner inwards by far more than the window has.
    const QPoint corner(d->width() - 2, d->height() - 2);
    QTest::mousePress(d, Qt::LeftButton, {}, corner);
    // The move is built by hand so that it reports the left button as held, which is what makes it
    // a drag.
    QMouseEvent move(QEvent::MouseMove, QPointF(corner - QPoint(400, 400)),
                     d->mapToGlobal(QPointF(corner - QPoint(400, 400))), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(d, &move);
    QTest::mouseRelease(d, Qt::LeftButton, {}, corner - QPoint(400, 400));
    // 400 pixels inwards is more than there is to give, so the size has to stop at its lower
    // bounds and not follow the pointer.
    QVERIFY(d->width() >= d->minimumWidth());
    QVERIFY(d->height() >= 420);
    d->reject();
    // Even Cancel keeps the window's size; only the preferences are thrown away.
    QCOMPARE(QSettings().value(QStringLiteral("prefs/dialogSize")).toSize(), d->size());
}

void tst_PreferencesDialog::autoBackupAnnouncedOnlyOnChange()
{
    // 1 is the interval a fresh dialog starts with, so accepting it changes nothing. 5 is a real
    // change and must be announced once.
    for (int interval : {1, 5}) {
        PreferencesDialog *d = open();
        QSignalSpy backup(d, &PreferencesDialog::autoBackupSettingsChanged);
        QSignalSpy memory(d, &PreferencesDialog::memorySettingsChanged);
        setControl(rowOf(*d, 3, QStringLiteral("Auto-backup every")), interval);
        d->accept();
        QCOMPARE(backup.count(), interval == 1 ? 0 : 1);
        // Announcements are kept apart: a backup change must not set off the memory one.
        QCOMPARE(memory.count(), 0);
        delete d;
        // Without this, a value stored by one pass would be the starting value of the next.
        QSettings().clear();
    }
}

void tst_PreferencesDialog::search_data()
{
    QTest::addColumn<QString>("needle");
    // Each entry is the page's number, a colon and the label as rowOf() knows it.
    QTest::addColumn<QStringList>("shown");  // page:label rows that must show
    QTest::addColumn<QStringList>("hidden"); // and rows that must not
    // Whether the row of tabs is still there, which is the case only when no search is running.
    QTest::addColumn<bool>("strip");
    QTest::newRow("empty") << QString() << QStringList{"0:Drawing Icon", "1:Dot Size"} << QStringList{} << true;
    // Blanks alone count as no search and not as a search for spaces.
    QTest::newRow("blank") << QStringLiteral("   ") << QStringList{"0:Drawing Icon"} << QStringList{} << true;
    // A match in a section's title brings all of its rows, including those whose own label lacks
    // the word. Case does not matter.
    QTest::newRow("section title") << QStringLiteral("GRID")
                                   << QStringList{"1:Dot Color", "1:Dot Size", "1:Grid Spacing"}
                                   << QStringList{"0:Drawing Icon", "1:Canvas Color"} << false;
    QTest::newRow("row label") << QStringLiteral("spacing") << QStringList{"0:Item Spacing", "1:Grid Spacing"}
                               << QStringList{"1:Dot Size"} << false;
    // "Low memory mode" belongs to the text the row is searched by, next to its label, so the row
    // can be found by either.
    QTest::newRow("extra search words") << QStringLiteral("low memory") << QStringList{"0:Memory level Low memory mode"}
                                        << QStringList{"0:Maximum undo steps"} << false;
    // The label matches, but the gradient is off. A search must not bring out a row that its own
    // setting keeps hidden.
    QTest::newRow("gradient rows stay hidden while off")
        << QStringLiteral("color") << QStringList{"1:Canvas Color"} << QStringList{"1:Color 1 (Top)"} << false;
    QTest::newRow("button text") << QStringLiteral("restore default")
                                 << QStringList{"3:Restore Default Folder Locations"}
                                 << QStringList{"3:Enable Auto-Backup"} << false;
    // The memory hint mentions zooming; its slider row comes with it.
    const QString memoryHint = QStringLiteral("0:Low memory mode saves memory on large boards. Images you are not "
                                              "looking at use a smaller copy until you zoom in. Move the slider to the "
                                              "right end to turn it off.");
    QTest::newRow("description brings its row")
        << QStringLiteral("zoom") << QStringList{memoryHint, "0:Memory level Low memory mode"}
        << QStringList{"0:Maximum undo steps", "0:Item Spacing"} << false;
    QTest::newRow("row brings its description")
        << QStringLiteral("memory level") << QStringList{"0:Memory level Low memory mode", memoryHint}
        << QStringList{"0:Undo memory budget"} << false;
    QTest::newRow("no match") << QStringLiteral("xylophone") << QStringList{}
                              << QStringList{"0:Drawing Icon", "1:Dot Size", "3:Image Format"} << false;
}

void tst_PreferencesDialog::search()
{
    QFETCH(QString, needle);
    QFETCH(QStringList, shown);
    QFETCH(QStringList, hidden);
    QFETCH(bool, strip);
    PreferencesDialog *d = open();
    d->searchField()->setText(needle);
    // Splits at the first colon only, so a label that has a colon itself would stay whole.
    const auto find = [d](const QString &spec) {
        return rowOf(*d, spec.section(QLatin1Char(':'), 0, 0).toInt(), spec.section(QLatin1Char(':'), 1));
    };
    for (const QString &spec : shown) {
        // Looks the row up first, so that a mistyped label fails with its name and does not lead
        // to a null pointer.
        QVERIFY2(find(spec), qPrintable(spec));
        QVERIFY2(!find(spec)->isHidden(), qPrintable(spec));
    }
    for (const QString &spec : hidden)
        QVERIFY2(find(spec)->isHidden(), qPrintable(spec));
    QCOMPARE(!d->tabStrip()->isHidden(), strip);
    // A search shows every page with a match; without one only the chosen page.
    bool anyPage = false;
    // Compares every page with its own rows. During a search a page shows exactly when one of its
    // rows does; without one, page 0 stands alone as the page a new dialog opens on.
    for (int page = 0; page < 5; ++page) {
        bool any = false;
        for (const auto &section : d->sections(page))
            for (const auto &row : section.rows)
                any = any || !row.first->isHidden();
        QCOMPARE(!d->page(page)->isHidden(), strip ? page == 0 : any);
        anyPage = anyPage || any;
    }
    // A search that finds nothing says so instead of an empty page.
    QLabel *noMatches = nullptr;
    for (QLabel *label : d->findChildren<QLabel *>())
        if (label->text() == QLatin1String("No matches"))
            noMatches = label;
    QVERIFY(noMatches);
    // isVisibleTo() answers as if the dialog were on the screen, so it also takes hidden parents
    // into account. The label is expected only when a search runs and no page has a row left.
    QCOMPARE(noMatches->isVisibleTo(d), !strip && !anyPage);
    // Headers of sections without a visible row go too.
    for (int page = 0; page < 5; ++page)
        for (const auto &section : d->sections(page)) {
            bool any = false;
            for (const auto &row : section.rows)
                any = any || !row.first->isHidden();
            // Without a search all headers stay, even one whose rows are all hidden.
            QCOMPARE(!section.header->isHidden(), strip || any);
        }
}

void tst_PreferencesDialog::smartPasteTooltip()
{
    PreferencesDialog *d = open();
    QWidget *row = rowOf(*d, 0, QStringLiteral("Smart Paste"));
    QVERIFY(row);
    auto *check = row->findChild<QCheckBox *>();
    QVERIFY(check);
    QCOMPARE(check->text(), QStringLiteral("Split at transparent gaps"));
    QCOMPARE(check->toolTip(), QStringLiteral("Images copied together from another reference board program or another "
                                              "Tavolix window arrive as one picture; paste them back as separate "
                                              "items."));
}

void tst_PreferencesDialog::tabDuringSearch()
{
    PreferencesDialog *d = open();
    // "grid" matches a section of page 1, so that page is showing when the tab is clicked.
    d->searchField()->setText(QStringLiteral("grid"));
    QList<QAbstractButton *> tabs = d->tabStrip()->findChildren<QAbstractButton *>();
    QCOMPARE(tabs.size(), 5);
    // click() works although the tabs are hidden. The choice is remembered, but the matches stay
    // in view until the field is cleared.
    tabs.at(2)->click();
    QVERIFY(!d->page(1)->isHidden());
    d->searchField()->clear();
    // Clearing goes to the page chosen during the search, not back to the one from before it.
    QVERIFY(!d->page(2)->isHidden());
    QVERIFY(d->page(0)->isHidden());
    QVERIFY(d->page(1)->isHidden());
}

void tst_PreferencesDialog::searchLeavesNoBands_data()
{
    QTest::addColumn<QString>("needle");
    QTest::newRow("a section of the second page") << QStringLiteral("grid");
    QTest::newRow("a row of the fourth page") << QStringLiteral("name conflicts");
    QTest::newRow("rows of two pages") << QStringLiteral("spacing");
}

// The matches of a search stand at the top of the page, with no empty bands
// of hidden pages and sections above them or between them.
void tst_PreferencesDialog::searchLeavesNoBands()
{
    QFETCH(QString, needle);
    PreferencesDialog *d = open();
    // Positions are compared here, so the dialog has to be really shown and laid out.
    d->show();
    QVERIFY(QTest::qWaitForWindowExposed(d, TestSupport::deadline(5000)));
    d->searchField()->setText(needle);
    auto *scroll = d->findChild<QScrollArea *>();
    QVERIFY(scroll && scroll->widget());
    // Changing the text only marks the layout as out of date. Activating it places the widgets now
    // and not at the next turn of the event loop.
    scroll->widget()->layout()->activate();
    QList<int> tops; // every shown header and row, top to bottom
    QList<int> bottoms;
    for (int page = 0; page < 5; ++page)
        for (const auto &section : d->sections(page)) {
            QList<QWidget *> shown{section.header};
            for (const auto &row : section.rows)
                shown.append(row.first);
            for (QWidget *widget : shown) {
                // A widget counts only if its parents are showing too, which leaves out the rows
                // of hidden pages.
                if (!widget->isVisibleTo(d))
                    continue;
                widget->parentWidget()->layout()->activate();
                // All places are measured from the top of the scrolled content, so those of
                // different pages can be compared.
                const QRect r(widget->mapTo(scroll->widget(), QPoint(0, 0)), widget->size());
                tops.append(r.top());
                bottoms.append(r.bottom());
            }
        }
    QVERIFY(!tops.isEmpty());
    // Tops and bottoms are sorted apart, which still pairs neighbours as long as the shown widgets
    // do not overlap. With tops 10 and 50 and bottoms 40 and 80, the gap is 50 - 40 = 10.
    std::sort(tops.begin(), tops.end());
    std::sort(bottoms.begin(), bottoms.end());
    // A hidden page that still took up room above the first match would push it far below this
    // mark.
    QVERIFY2(tops.first() <= 30, qPrintable(QString::number(tops.first())));
    // Between two pages there are at most their margins and one gap.
    for (int i = 1; i < tops.size(); ++i)
        QVERIFY2(tops.at(i) - bottoms.at(i - 1) <= 50,
                 qPrintable(QStringLiteral("%1 -> %2").arg(bottoms.at(i - 1)).arg(tops.at(i))));
}

// At the smallest size every label shows its whole text, every row shows its
// reset button inside the page, and the chosen tab's bold name fits its tab.
void tst_PreferencesDialog::everythingFitsAtMinimumSize()
{
    PreferencesDialog *d = open();
    d->show();
    QVERIFY(QTest::qWaitForWindowExposed(d, TestSupport::deadline(5000)));
    d->resize(d->minimumSize());
    QCOMPARE(d->size(), d->minimumSize());
    auto *scroll = d->findChild<QScrollArea *>();
    QVERIFY(scroll);
    const QList<QAbstractButton *> tabs = d->tabStrip()->findChildren<QAbstractButton *>();
    QCOMPARE(tabs.size(), 5);
    for (int page = 0; page < 5; ++page) {
        // Only the page of the chosen tab is visible, so each page is brought up in turn before it
        // is measured.
        tabs.at(page)->click();
        // Activated from the outside in, since an inner layout can place its parts only once it
        // has its own final size.
        d->layout()->activate();
        scroll->widget()->layout()->activate();
        d->page(page)->layout()->activate();
        // Gathers everything that is cut off on the page, so one failure names it all.
        QStringList cut;
        const auto labels = d->page(page)->findChildren<QLabel *>();
        for (QLabel *label : labels) {
            // A label that wraps can be narrower than its hint without losing text, so it is left
            // out, like empty and hidden ones.
            if (!label->isVisibleTo(d) || label->wordWrap() || label->text().isEmpty())
                continue;
            if (label->parentWidget()->layout())
                label->parentWidget()->layout()->activate();
            if (label->sizeHint().width() > label->width())
                cut.append(QStringLiteral("%1 (%2 of %3 px)")
                               .arg(label->text())
                               .arg(label->width())
                               .arg(label->sizeHint().width()));
        }
        const auto buttons = d->page(page)->findChildren<QAbstractButton *>();
        for (QAbstractButton *button : buttons) {
            if (!button->isVisibleTo(d))
                continue;
            // The button's right edge as the viewport sees it. A button past that edge could be
            // reached only by scrolling sideways.
            const int right = button->mapTo(scroll->viewport(), QPoint(button->width(), 0)).x();
            if (right > scroll->viewport()->width())
                cut.append(QStringLiteral("button %1%2 ends at %3 of %4")
                               .arg(button->text(), button->toolTip())
                               .arg(right)
                               .arg(scroll->viewport()->width()));
        }
        QVERIFY2(cut.isEmpty(), qPrintable(QStringLiteral("page %1: ").arg(page) + cut.join(QStringLiteral("; "))));

        // The chosen tab draws its name in bold: the last lit column of its
        // picture stands clear of the right padding, where a cut name ends.
        QAbstractButton *tab = tabs.at(page);
        QVERIFY(tab->isChecked());
        const QImage shot = tab->grab().toImage();
        // Stays -1 if no pixel is bright enough, which the first check below reports in place of
        // passing as a name that fits.
        int lastLit = -1;
        for (int x = 0; x < shot.width(); ++x)
            for (int y = 0; y < shot.height(); ++y)
                if (qGray(shot.pixel(x, y)) > 200)
                    lastLit = std::max(lastLit, x);
        QVERIFY2(lastLit >= 0, qPrintable(tab->text()));
        // In a tab 100 pixels wide, the last lit column may be 81 at most: 100 - 16 - 2 = 82, and
        // the comparison is strict.
        QVERIFY2(lastLit < shot.width() - 16 - 2,
                 qPrintable(QStringLiteral("%1 lit up to %2 of %3").arg(tab->text()).arg(lastLit).arg(shot.width())));
    }
}

// Choosing a preset fills the bindings; an edit of a binding makes the
// preset Custom and never returns to a named one; axis and inversion are free.
void tst_PreferencesDialog::presets()
{
    PreferencesDialog *d = open();
    auto *preset = rowOf(*d, 2, QStringLiteral("Preset"))->findChild<QComboBox *>();
    QWidget *zoomRow = rowOf(*d, 2, QStringLiteral("Zoom Drag"));
    // Finds one of the modifier boxes of the zoom row by its text. The cast at the end gives both
    // returns the same type, which a lambda without a declared one needs.
    const auto check = [zoomRow](const QString &text) {
        for (QCheckBox *box : zoomRow->findChildren<QCheckBox *>())
            if (box->text() == text)
                return box;
        return static_cast<QCheckBox *>(nullptr);
    };
    // Set before the preset is chosen, so the check below can show that a preset leaves the
    // inversion alone.
    setControl(rowOf(*d, 2, QStringLiteral("Invert Zoom")), true);
    preset->setCurrentIndex(1); // Blender
    NavSettings nav = canvas->navSettings();
    QCOMPARE(nav.preset, NavSettings::Blender);
    QCOMPARE(nav.zoom.button, int(Qt::MiddleButton));
    QCOMPARE(nav.zoom.mods, int(Qt::ControlModifier));
    QCOMPARE(nav.pan.mods, int(Qt::NoModifier));
    // Blender zooms vertically, so the preset does set the axis, even though changing the axis
    // later does not leave the preset.
    QVERIFY(nav.zoomVertical);
    QVERIFY(nav.zoomInverted);
    QVERIFY(check(QStringLiteral("Ctrl"))->isChecked());
    QVERIFY(!check(QStringLiteral("Alt"))->isChecked());

    setControl(rowOf(*d, 2, QStringLiteral("Zoom Axis")), 0);
    QCOMPARE(canvas->navSettings().preset, NavSettings::Blender);

    preset->setCurrentIndex(0); // Maya
    // Maya zooms with Alt, so adding Shift gives Alt and Shift together and makes the preset
    // Custom.
    check(QStringLiteral("Shift"))->setChecked(true);
    QCOMPARE(preset->currentText(), QStringLiteral("Custom"));
    QCOMPARE(canvas->navSettings().zoom.mods, int(Qt::AltModifier | Qt::ShiftModifier));
    // The bindings are again exactly those of Maya, yet the preset stays Custom: it is not worked
    // out from the bindings.
    check(QStringLiteral("Shift"))->setChecked(false);
    QCOMPARE(preset->currentText(), QStringLiteral("Custom"));
    QCOMPARE(canvas->navSettings().preset, NavSettings::Custom);

    preset->setCurrentIndex(3); // ZBrush
    // Resetting a binding counts as an edit of it, so ZBrush also turns into Custom.
    resetOf(rowOf(*d, 2, QStringLiteral("Pan Drag")))->click();
    QCOMPARE(canvas->navSettings().pan.button, int(Qt::MiddleButton));
    QCOMPARE(canvas->navSettings().preset, NavSettings::Custom);

    d->accept();
    QCOMPARE(QSettings().value(QStringLiteral("input/preset")).toInt(), int(NavSettings::Custom));
}

void tst_PreferencesDialog::shortcutEdits_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("answer");
    // The two actions start on Ctrl+Alt+1 and Ctrl+Alt+2, and the dialog edits the first.
    QTest::addColumn<QString>("title"); // the question asked, empty for none
    QTest::addColumn<QString>("mine");
    QTest::addColumn<QString>("theirs");
    QTest::newRow("free key") << "Ctrl+Alt+7" << int(QMessageBox::Yes) << QString() << "Ctrl+Alt+7"
                              << "Ctrl+Alt+2";
    // Yes moves the key: the first action gets it and the second is left with none, since one key
    // must not serve two actions.
    QTest::newRow("reassign") << "Ctrl+Alt+2" << int(QMessageBox::Yes) << "Reassign Shortcut"
                              << "Ctrl+Alt+2"
                              << "";
    QTest::newRow("keep") << "Ctrl+Alt+2" << int(QMessageBox::No) << "Reassign Shortcut"
                          << "Ctrl+Alt+1"
                          << "Ctrl+Alt+2";
    // A reserved key is refused outright. The answer only closes the message, and both bindings
    // stay.
    QTest::newRow("reserved") << "Esc" << int(QMessageBox::Ok) << "Reserved Key"
                              << "Ctrl+Alt+1"
                              << "Ctrl+Alt+2";
}

void tst_PreferencesDialog::shortcutEdits()
{
    QFETCH(QString, typed);
    QFETCH(int, answer);
    QFETCH(QString, title);
    QFETCH(QString, mine);
    QFETCH(QString, theirs);
    ShortcutManager *registry = ShortcutManager::instance();
    // The registry is shared by the whole run and is given these addresses, so the actions must
    // outlive a single row. The second row registers the same ids again.
    static QAction first;
    static QAction second;
    registry->registerAction(QStringLiteral("test.first"), QStringLiteral("Test"), QStringLiteral("First thing"),
                             &first, {QKeySequence(QStringLiteral("Ctrl+Alt+1"))});
    registry->registerAction(QStringLiteral("test.second"), QStringLiteral("Test"), QStringLiteral("Second thing"),
                             &second, {QKeySequence(QStringLiteral("Ctrl+Alt+2"))});
    // Bindings may be left from an earlier row, so each row starts from the defaults given above.
    registry->resetAll();

    PreferencesDialog *d = open();
    QStringList asked;
    QString text;
    d->setAsker([&](QMessageBox::Icon, const QString &t, const QString &body, QMessageBox::StandardButtons,
                    QMessageBox::StandardButton) {
        asked.append(t);
        text = body;
        return QMessageBox::StandardButton(answer);
    });
    QKeySequenceEdit *edit = d->shortcutEdit(QStringLiteral("test.first"));
    QVERIFY(edit);
    edit->setKeySequence(QKeySequence(typed));
    // Setting the sequence does not finish an edit, so the step that follows the typing is called
    // directly.
    d->applyShortcutEdit(QStringLiteral("test.first"), edit);

    // Also catches a question asked twice, or one asked where the key was free.
    QCOMPARE(asked, title.isEmpty() ? QStringList{} : QStringList{title});
    if (title == QLatin1String("Reassign Shortcut"))
        QVERIFY(text.contains(QLatin1String("\"Second thing\" will have no shortcut.")));
    QCOMPARE(registry->currentDisplayString(QStringLiteral("test.first")), mine);
    QCOMPARE(registry->currentDisplayString(QStringLiteral("test.second")), theirs);
    // The menu's action follows at once; the editors show what the registry holds.
    QCOMPARE(first.shortcut().toString(), mine);
    // After a refusal the editor must drop what was typed and show the old key again, or it would
    // promise a binding that does not exist.
    QCOMPARE(edit->keySequence().toString(), mine);
    QCOMPARE(d->shortcutEdit(QStringLiteral("test.second"))->keySequence().toString(), theirs);
    // Leaves the shared registry with its defaults for the tests that follow.
    registry->resetAll();
}

// Reset All asks first; a second binding shows in the row's note and stays
// when the primary one is replaced.
void tst_PreferencesDialog::shortcutResetAll()
{
    ShortcutManager *registry = ShortcutManager::instance();
    static QAction twice;
    registry->registerAction(QStringLiteral("test.twice"), QStringLiteral("Test"), QStringLiteral("Twice bound"),
                             &twice,
                             {QKeySequence(QStringLiteral("Ctrl+Alt+3")), QKeySequence(QStringLiteral("Ctrl+Alt+4"))});
    registry->resetAll();
    PreferencesDialog *d = open();
    int answer = QMessageBox::No;
    // The answer is captured by reference, so changing the variable later is enough to answer
    // differently.
    d->setAsker([&answer](QMessageBox::Icon, const QString &, const QString &, QMessageBox::StandardButtons,
                          QMessageBox::StandardButton) { return QMessageBox::StandardButton(answer); });
    QKeySequenceEdit *edit = d->shortcutEdit(QStringLiteral("test.twice"));
    bool noted = false;
    // The editor shows the primary key only, so the further binding is looked for in a label
    // beside it.
    for (QLabel *label : edit->parentWidget()->findChildren<QLabel *>())
        noted = noted || label->text() == QLatin1String(" (+ Ctrl+Alt+4)");
    QVERIFY(noted);
    edit->setKeySequence(QKeySequence(QStringLiteral("Ctrl+Alt+5")));
    d->applyShortcutEdit(QStringLiteral("test.twice"), edit);
    // Only the first entry is replaced. Saving the editor's one key as the whole list would have
    // lost Ctrl+Alt+4.
    QCOMPARE(registry->currentDisplayString(QStringLiteral("test.twice")), QStringLiteral("Ctrl+Alt+5 / Ctrl+Alt+4"));

    QAbstractButton *resetAll = nullptr;
    for (QAbstractButton *button : d->findChildren<QAbstractButton *>())
        if (button->text() == QLatin1String("Reset All Shortcuts to Defaults"))
            resetAll = button;
    QVERIFY(resetAll);
    resetAll->click();
    // The answer was No, so nothing may have changed. The same click after Yes restores both
    // defaults.
    QCOMPARE(registry->currentDisplayString(QStringLiteral("test.twice")), QStringLiteral("Ctrl+Alt+5 / Ctrl+Alt+4"));
    answer = QMessageBox::Yes;
    resetAll->click();
    QCOMPARE(registry->currentDisplayString(QStringLiteral("test.twice")), QStringLiteral("Ctrl+Alt+3 / Ctrl+Alt+4"));
    QCOMPARE(edit->keySequence().toString(), QStringLiteral("Ctrl+Alt+3"));
    // A binding that equals its default is not kept in the settings, so the key has to disappear
    // and not be written with the default value.
    QVERIFY(!QSettings().contains(QStringLiteral("shortcuts/test.twice")));
}

TAVOLIX_TEST_MAIN(tst_PreferencesDialog)
#include "tst_preferencesdialog.moc"
