/*
 * Drives the colour picker dialog and the static CustomColorStore beside it, comparing the
 * resulting colour with the signals given on the way. A typical test fills a ColorPickerConfig,
 * builds a popover from it, changes the colour through a pick call, the hex field, a number field
 * or a swatch, and then closes or reverts. A close commits the colour and can add it to the recent
 * colours, while Escape hands the opening colour back through the preview callback. The palette
 * and the settings outlive a single popover, so init() empties both before a test starts. Spies
 * have to be attached before the step they count.
 */
#include "common/testmain.h"
#include "common/trywait.h"

#include "annotate/colorpickerpopover.h"
#include "annotate/colorpickerwidgets.h"
#include "annotate/customcolorstore.h"
#include "settings/dragspinbox.h"

#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>

// Qt Test runs the private slots as tests. A slot whose name ends in _data fills a table first,
// and the slot of the same name without the ending then runs once per row, fetching the columns by
// name. init() is special: it runs again before each of those rows.
class tst_ColorPickerPopover final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void hexText_data();
    void hexText();
    void closeTakesTypedHex_data();
    void closeTakesTypedHex();
    void greyKeepsHue();
    void escapeRevertsPreview();
    void closeCommitsCurrentColour();
    void changeSwitchesChannelBackOn();
    void paletteRow();
    void paletteJsonRoundTrip();
    void placement_data();
    void placement();
    void numberFields_data();
    void numberFields();
    void outsideClickCommitsOnce();
    void recentColourOnCommit_data();
    void recentColourOnCommit();
    void recentRowShowsRecents();
    void recentStore_data();
    void recentStore();
    void recentsSeededOnce();
    void legacyColours_data();
    void legacyColours();
    void squareCacheFollowsHue();
};

// Rows depend on this reset: the first row of recentColourOnCommit() leaves green in the recent
// colours, and the next row expects an empty list. Clearing the settings removes the recentColors
// and customColors keys together, so the one-time copy from the older list can also happen afresh.
void tst_ColorPickerPopover::init()
{
    CustomColorStore::clearDocumentPalette();
    QSettings().clear();
}

// The column "shown" is the text in the field after the entry is finished, and "alpha" is that of
// the popover's colour, not of the text. The popover starts from opaque red, so a row that keeps
// the old colour expects alpha 255.
void tst_ColorPickerPopover::hexText_data()
{
    QTest::addColumn<bool>("showAlpha");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("alpha");
    QTest::addColumn<bool>("refused");
    // Three digits are doubled one by one: 0, f, 0 becomes 00, FF, 00. An opaque colour is shown
    // without an alpha pair even when alpha is on.
    QTest::newRow("short form") << true << "#0f0"
                                << "#00FF00" << 255 << false;
    // The leading blank is dropped and the hash may be missing. The alpha pair comes last here, so
    // 80 is read as 0x80 = 128; QColor's own eight-digit names put alpha first.
    QTest::newRow("alpha pair after a blank") << true << " 00ff0080"
                                              << "#00FF0080" << 128 << false;
    // Eight digits are still accepted when alpha is off, but the last pair is dropped and the
    // field is rewritten with six.
    QTest::newRow("alpha pair ignored without alpha") << false << "00ff0080"
                                                      << "#00FF00" << 255 << false;
    QTest::newRow("emptied field shows the colour again") << true << "  "
                                                          << "#FF0000" << 255 << false;
    // Refused text stays in the field for the user to mend, with the note;
    // the colour is the one before.
    QTest::newRow("five digits rejected") << true << "#12345"
                                          << "#12345" << 255 << true;
    // The plus sign makes six characters, the length of a full colour, and a number conversion
    // such as QString::toInt() accepts a leading sign. Checking the length and converting would
    // therefore let this text through.
    QTest::newRow("sign rejected") << true << "+12345"
                                   << "+12345" << 255 << true;
    QTest::newRow("non-hex rejected") << true << "#12345g"
                                      << "#12345g" << 255 << true;
}

// Runs one typed text through the field. Accepted text is rewritten in the standard form, while
// refused text stays as typed and is also returned by refusedHex().
void tst_ColorPickerPopover::hexText()
{
    QFETCH(bool, showAlpha);
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(int, alpha);
    QFETCH(bool, refused);
    ColorPickerConfig config;
    config.showAlpha = showAlpha;
    config.initialColor = QColor(255, 0, 0);
    ColorPickerPopover popover(config, nullptr);
    QCOMPARE(popover.hexField()->text(), QStringLiteral("#FF0000"));
    popover.hexField()->setText(typed);
    // setText() does not emit editingFinished(), so the test emits it to stand for Enter or the
    // loss of the keyboard.
    emit popover.hexField()->editingFinished();
    QCOMPARE(popover.hexField()->text(), shown);
    QCOMPARE(popover.currentColor().alpha(), alpha);
    // The popover is never shown in this test, so isVisible() would be false for the note in
    // either case. isVisibleTo() tells whether it would appear once the popover does.
    QCOMPARE(popover.hexRefusal()->isVisibleTo(&popover), refused);
    if (refused) {
        QCOMPARE(popover.currentColor(), QColor(255, 0, 0));
        QCOMPARE(popover.refusedHex(), typed);
        // A colour chosen in the square mends the field and takes the note away.
        popover.pickSquare(1.0, 0.5);
        QVERIFY(!popover.hexRefusal()->isVisibleTo(&popover));
        // The hue is still that of red. Full saturation at half brightness gives a red of 0x80 and
        // no green or blue.
        QCOMPARE(popover.hexField()->text(), QStringLiteral("#800000"));
    }
}

// QColor reports a hue of -1 for a grey, so the typed text alone offers no hue to go on with. The
// test goes from red to grey through the hex field and back through the square, which sets
// saturation and brightness but no hue.
void tst_ColorPickerPopover::greyKeepsHue()
{
    ColorPickerConfig config;
    config.initialColor = QColor(128, 128, 128);
    ColorPickerPopover popover(config, nullptr);
    // At this point the colour is grey and a hue makes no visible difference to it. The picked hue
    // must still be held, because the next call raises the saturation and expects pure red.
    popover.pickHue(0.0);
    popover.pickSquare(1.0, 1.0);
    QCOMPARE(popover.currentColor(), QColor(255, 0, 0));
    popover.hexField()->setText(QStringLiteral("#808080"));
    emit popover.hexField()->editingFinished();
    // Back from grey to full saturation: the hue is still red.
    popover.pickSquare(1.0, 1.0);
    QCOMPARE(popover.currentColor(), QColor(255, 0, 0));
}

// Follows one preview and its revert through both channels, the callback and the signal. The
// popover lives on the heap because WA_DeleteOnClose will delete it, and the QPointer shows when
// that has happened.
void tst_ColorPickerPopover::escapeRevertsPreview()
{
    QList<QColor> previews;
    ColorPickerConfig config;
    config.initialColor = QColor(10, 20, 30);
    config.onPreview = [&previews](const QColor &c) { previews.append(c); };
    auto *popover = new ColorPickerPopover(config, nullptr);
    popover->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<ColorPickerPopover> guard(popover);
    QSignalSpy committed(popover, &ColorPickerPopover::committed);
    QSignalSpy reverted(popover, &ColorPickerPopover::reverted);
    QSignalSpy previewed(popover, &ColorPickerPopover::colorPreviewed);
    QSignalSpy finished(popover, &QDialog::finished);
    popover->show();
    popover->pickSquare(1.0, 1.0);
    QCOMPARE(previewed.count(), 1);
    QTest::keyClick(popover, Qt::Key_Escape);
    QCOMPARE(reverted.count(), 1);
    QCOMPARE(committed.count(), 0);
    QCOMPARE(previewed.count(), 1); // the revert previews through the callback only
    QCOMPARE(finished.count(), 1);
    // The first entry is the colour picked in the square and the second is the opening colour,
    // sent by Escape. The owner can therefore restore its drawing from the callback alone.
    QCOMPARE(previews.size(), 2);
    QCOMPARE(previews.last(), QColor(10, 20, 30));
    // Deletion on close is deferred to the event loop, so the pointer is not yet null when
    // keyClick() returns and the test has to wait for it.
    TRY_VERIFY(guard.isNull());
}

// Closing without Escape counts as acceptance, even if nothing was changed. The opening alpha of
// 100 is dropped when the popover is built, so neither currentColor() nor the committed colour
// carries it.
void tst_ColorPickerPopover::closeCommitsCurrentColour()
{
    ColorPickerConfig config;
    config.showAlpha = false;
    config.initialColor = QColor(0, 0, 255, 100);
    ColorPickerPopover popover(config, nullptr);
    QSignalSpy committed(&popover, &ColorPickerPopover::committed);
    popover.show();
    // Without the alpha strip every colour is opaque.
    QCOMPARE(popover.currentColor(), QColor(0, 0, 255));
    popover.close();
    QCOMPARE(committed.count(), 1);
    QCOMPARE(committed.at(0).at(0).value<QColor>(), QColor(0, 0, 255));
    QCOMPARE(committed.at(0).at(1).toBool(), true);
    // A second close commits nothing more.
    popover.done(0);
    QCOMPARE(committed.count(), 1);
}

// "refused" is the text expected in typedHexRefused(), and an empty string means that no such
// signal is expected. The Escape row has an invalid colour as a filler, since the test returns
// before comparing it.
void tst_ColorPickerPopover::closeTakesTypedHex_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("escape");
    QTest::addColumn<QColor>("committedColour");
    QTest::addColumn<QString>("refused");
    QTest::newRow("colour typed, not entered") << "#00ff00" << false << QColor(0, 255, 0) << QString();
    // Five digits make no colour, so the close commits the opening red and reports the text. Bad
    // text does not stop the popover from closing.
    QTest::newRow("no colour typed") << "#00ff0" << false << QColor(255, 0, 0) << "#00ff0";
    QTest::newRow("colour typed, then Escape") << "#00ff00" << true << QColor() << QString();
}

// A close that commits takes a value typed and not yet entered; text that is
// no colour is reported. After Escape, the field losing the keyboard
// previews nothing more.
void tst_ColorPickerPopover::closeTakesTypedHex()
{
    QFETCH(QString, typed);
    QFETCH(bool, escape);
    QFETCH(QColor, committedColour);
    QFETCH(QString, refused);
    QList<QColor> previews;
    ColorPickerConfig config;
    config.initialColor = QColor(255, 0, 0);
    config.onPreview = [&previews](const QColor &c) { previews.append(c); };
    ColorPickerPopover popover(config, nullptr);
    QSignalSpy committed(&popover, &ColorPickerPopover::committed);
    QSignalSpy refusals(&popover, &ColorPickerPopover::typedHexRefused);
    popover.show();
    // Without editingFinished() the text stays pending: the field shows it, but the colour is
    // still red. Only the close can pick it up.
    popover.hexField()->setText(typed);
    if (escape)
        popover.revertAndClose();
    else
        popover.close();
    emit popover.hexField()->editingFinished(); // the field loses the keyboard
    if (escape) {
        QCOMPARE(committed.count(), 0);
        // The list lacks even the opening colour. Nothing had been previewed before the revert, so
        // there was nothing to take back, unlike in escapeRevertsPreview().
        QVERIFY(previews.isEmpty());
        return;
    }
    QCOMPARE(committed.count(), 1);
    QCOMPARE(committed.at(0).at(0).value<QColor>(), committedColour);
    // The field has finished editing once more since the close. A count of 1 shows that the same
    // text is not reported a second time.
    QCOMPARE(refusals.count(), refused.isEmpty() ? 0 : 1);
    if (!refused.isEmpty())
        QCOMPARE(refusals.at(0).at(0).toString(), refused);
}

// Choosing a colour for a channel that is off switches the channel on, so that the choice can be
// seen. The callback and the signal each report the switch once.
void tst_ColorPickerPopover::changeSwitchesChannelBackOn()
{
    QList<bool> states;
    ColorPickerConfig config;
    config.showToggle = true;
    config.toggleLabel = QStringLiteral("No Fill");
    config.initialEnabled = false;
    config.onEnabledPreview = [&states](bool on) { states.append(on); };
    ColorPickerPopover popover(config, nullptr);
    // The toggle is worded in the negative, "No Fill", so it is checked while the channel is
    // disabled. Its state is the reverse of isEnabledState().
    QVERIFY(popover.toggle()->isChecked());
    QSignalSpy order(&popover, &ColorPickerPopover::enabledPreviewed);
    popover.pickSquare(0.5, 0.5);
    QCOMPARE(states, QList<bool>{true});
    QVERIFY(popover.isEnabledState());
    QCOMPARE(order.count(), 1);
}

void tst_ColorPickerPopover::paletteRow()
{
    // The grey level equals the slot index, so the colour tells which slot was used: slot 3 must
    // give (3, 3, 3).
    for (int i = 0; i < 7; ++i)
        CustomColorStore::appendPaletteColor(QColor(i, i, i));
    ColorPickerConfig config;
    config.showDocumentPalette = true;
    config.initialColor = QColor(200, 100, 50);
    ColorPickerPopover popover(config, nullptr);
    QSignalSpy edited(&popover, &ColorPickerPopover::paletteEdited);
    QSignalSpy previewed(&popover, &ColorPickerPopover::colorPreviewed);
    // The palette fills slots 0 to 6, and the next slot offers to add the current colour. Once it
    // is filled, the same index means an ordinary colour, so the meaning of an index depends on
    // the palette's size at the time of the click.
    popover.clickPaletteSlot(7); // the add slot after seven colours
    QCOMPARE(edited.count(), 1);
    QCOMPARE(CustomColorStore::documentPalette().size(), 8);
    QCOMPARE(CustomColorStore::documentPalette().last(), QColor(200, 100, 50));
    popover.clickPaletteSlot(7); // now a colour: applies it, adds nothing
    QCOMPARE(edited.count(), 1);
    QCOMPARE(CustomColorStore::documentPalette().size(), 8);
    popover.clickPaletteSlot(3);
    QCOMPARE(popover.currentColor(), QColor(3, 3, 3));
    QCOMPARE(previewed.count(), 2);
}

// Writes the palette to JSON, reads a partly invalid array back, and then edits by index. Names
// are written with alpha first, so (1, 2, 3) with alpha 4 becomes #04010203.
void tst_ColorPickerPopover::paletteJsonRoundTrip()
{
    CustomColorStore::appendPaletteColor(QColor(0x77, 0xbb, 0xff));
    CustomColorStore::appendPaletteColor(QColor(1, 2, 3, 4));
    CustomColorStore::appendPaletteColor(QColor()); // ignored
    const QJsonArray names = CustomColorStore::paletteToJson();
    QCOMPARE(names, (QJsonArray{QStringLiteral("#ff77bbff"), QStringLiteral("#04010203")}));
    // Reading replaces the palette instead of adding to it. The text that names no colour and the
    // number 12 are skipped, the order of the rest is kept, and a six-digit name is opaque.
    CustomColorStore::paletteFromJson(
        QJsonArray{QStringLiteral("#ff0000"), QStringLiteral("nonsense"), 12, QStringLiteral("#80112233")});
    QCOMPARE(CustomColorStore::documentPalette(), (QList<QColor>{QColor(255, 0, 0), QColor(0x11, 0x22, 0x33, 0x80)}));
    // Index 5 is past the end of a list of two, and -1 lies before its start. Neither call may
    // change the number of colours.
    CustomColorStore::replacePaletteColor(5, Qt::blue);
    CustomColorStore::removePaletteColor(-1);
    QCOMPARE(CustomColorStore::documentPalette().size(), 2);
    CustomColorStore::removePaletteColor(0);
    QCOMPARE(CustomColorStore::documentPalette(), QList<QColor>{QColor(0x11, 0x22, 0x33, 0x80)});
}

// The gap to the anchor is 8 px, counted from QRect::bottom(), which is y + height - 1. For the
// first row that is 129 + 8 = 137.
void tst_ColorPickerPopover::placement_data()
{
    QTest::addColumn<QRect>("anchor");
    QTest::addColumn<QPoint>("expected");
    const QRect screen(0, 0, 1920, 1080);
    // A 260 x 400 popover.
    QTest::newRow("below") << QRect(100, 100, 30, 30) << QPoint(100, 137);
    // Below the anchor the popover would start at 929 + 8 = 937 and end at 1337, past the 1080 px
    // of the screen. It goes above instead, its lower edge 8 px over the anchor's top.
    QTest::newRow("above near the bottom") << QRect(100, 900, 30, 30) << QPoint(100, 900 - 400 - 8);
    // From x = 1800 the popover would reach 2060. It is moved left just far enough to end at 1920,
    // while its vertical place is unchanged.
    QTest::newRow("shifted left at the right edge") << QRect(1800, 100, 30, 30) << QPoint(1920 - 260, 137);
}

void tst_ColorPickerPopover::placement()
{
    QFETCH(QRect, anchor);
    QFETCH(QPoint, expected);
    QCOMPARE(ColorPickerPopover::placementNear(anchor, QSize(260, 400), QRect(0, 0, 1920, 1080)), expected);
}

// Each row sets a field to a value other than the one it starts with, so that there is a change to
// report. The hex column checks the text as well: 10, 20, 200 is 0A, 14, C8.
void tst_ColorPickerPopover::numberFields_data()
{
    // Fields: 0 R, 1 G, 2 B, 3 H, 4 S, 5 B.
    QTest::addColumn<QColor>("initial");
    QTest::addColumn<int>("field");
    QTest::addColumn<int>("value");
    QTest::addColumn<QColor>("expected");
    QTest::addColumn<QString>("hex");
    QTest::newRow("red field") << QColor(0, 0, 0) << 0 << 255 << QColor(255, 0, 0) << "#FF0000";
    QTest::newRow("blue field") << QColor(10, 20, 30) << 2 << 200 << QColor(10, 20, 200) << "#0A14C8";
    QTest::newRow("hue field") << QColor(255, 0, 0) << 3 << 120 << QColor(0, 255, 0) << "#00FF00";
    QTest::newRow("saturation field") << QColor(255, 0, 0) << 4 << 0 << QColor(255, 255, 255) << "#FFFFFF";
    QTest::newRow("brightness field") << QColor(255, 0, 0) << 5 << 0 << QColor(0, 0, 0) << "#000000";
}

// One edited field changes the colour, and the colour is then written back to the hex text and the
// other fields. The single preview shows that this writing back does not count as further edits.
void tst_ColorPickerPopover::numberFields()
{
    QFETCH(QColor, initial);
    QFETCH(int, field);
    QFETCH(int, value);
    QFETCH(QColor, expected);
    QFETCH(QString, hex);
    ColorPickerConfig config;
    config.initialColor = initial;
    ColorPickerPopover popover(config, nullptr);
    QSignalSpy previewed(&popover, &ColorPickerPopover::colorPreviewed);
    popover.numberField(field)->setValue(value);
    QCOMPARE(popover.currentColor(), expected);
    QCOMPARE(popover.hexField()->text(), hex);
    QCOMPARE(previewed.count(), 1);
    // The other page follows without previewing again.
    QCOMPARE(popover.numberField(0)->value(), expected.red());
    QCOMPARE(previewed.count(), 1);
}

// Checks the rounding of the hue field, then a click outside as a way to commit. The click, the
// close and the later deletion together must give one commit.
void tst_ColorPickerPopover::outsideClickCommitsOnce()
{
    ColorPickerConfig config;
    config.initialColor = QColor(255, 0, 0);
    auto *popover = new ColorPickerPopover(config, nullptr);
    popover->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<ColorPickerPopover> guard(popover);
    QSignalSpy committed(popover, &ColorPickerPopover::committed);
    QSignalSpy reverted(popover, &ColorPickerPopover::reverted);
    popover->show();
    QVERIFY(QTest::qWaitForWindowExposed(popover, TestSupport::deadline(5000)));
    // A hue of 359.6 shows as 0; setting H to 0 gives hue 0.
    popover->pickHue(359.6 / 360.0);
    QCOMPARE(popover->numberField(3)->value(), 0);
    popover->numberField(3)->setValue(1);
    popover->numberField(3)->setValue(0);
    QCOMPARE(popover->hueDegrees(), 0.0);
    popover->numberField(2)->setValue(255);
    // The point lies 30 px above and to the left of the popover's corner. Red was at full strength
    // and blue was just set to 255, so magenta is committed.
    QTest::mouseClick(popover, Qt::LeftButton, Qt::NoModifier, QPoint(-30, -30));
    QCOMPARE(committed.count(), 1);
    QCOMPARE(reverted.count(), 0);
    QCOMPARE(committed.at(0).at(0).value<QColor>(), QColor(255, 0, 255));
    TRY_VERIFY(guard.isNull());
    // Counted again after the deletion, because the destructor must not commit once more. The spy
    // keeps its own list and can be read after the popover is gone.
    QCOMPARE(committed.count(), 1);
}

void tst_ColorPickerPopover::recentColourOnCommit_data()
{
    QTest::addColumn<bool>("change");
    QTest::addColumn<bool>("escape");
    QTest::addColumn<QList<QColor>>("recents");
    QTest::newRow("changed and committed") << true << false << QList<QColor>{QColor(0, 255, 0)};
    QTest::newRow("unchanged commit") << false << false << QList<QColor>{};
    QTest::newRow("changed and reverted") << true << true << QList<QColor>{};
}

// A colour enters the recent list only if it was changed and then committed. The popover still
// exists when the list is read, so the store must have been written during the close.
void tst_ColorPickerPopover::recentColourOnCommit()
{
    QFETCH(bool, change);
    QFETCH(bool, escape);
    QFETCH(QList<QColor>, recents);
    ColorPickerConfig config;
    config.initialColor = QColor(255, 0, 0);
    ColorPickerPopover popover(config, nullptr);
    popover.show();
    if (change) {
        popover.hexField()->setText(QStringLiteral("00ff00"));
        emit popover.hexField()->editingFinished();
    }
    if (escape)
        QTest::keyClick(&popover, Qt::Key_Escape);
    else
        popover.close();
    QCOMPARE(CustomColorStore::recentColors(), recents);
}

// The store is filled before the popover is built, and slot 0 shows the colour added last. A
// tooltip puts alpha first, 0x80 for 128, and leaves it out for an opaque colour.
void tst_ColorPickerPopover::recentRowShowsRecents()
{
    CustomColorStore::addRecentColor(QColor(1, 2, 3));
    CustomColorStore::addRecentColor(QColor(0, 255, 0, 128));
    ColorPickerConfig config;
    config.initialColor = QColor(255, 0, 0);
    ColorPickerPopover popover(config, nullptr);
    QCOMPARE(popover.recentSlot(0)->state, int(SwatchSlot::Colour));
    QCOMPARE(popover.recentSlot(0)->toolTip(), QStringLiteral("#8000FF00"));
    QCOMPARE(popover.recentSlot(1)->toolTip(), QStringLiteral("#010203"));
    QCOMPARE(popover.recentSlot(2)->state, int(SwatchSlot::Empty));
    QCOMPARE(popover.paletteSlot(0), nullptr); // no Document row unless asked
    QSignalSpy previewed(&popover, &ColorPickerPopover::colorPreviewed);
    QTest::mouseClick(popover.recentSlot(1), Qt::LeftButton);
    QCOMPARE(popover.currentColor(), QColor(1, 2, 3));
    QTest::mouseClick(popover.recentSlot(5), Qt::LeftButton); // empty
    // The click on the coloured slot gave the one preview. The click on an empty slot leaves the
    // colour alone and reports nothing.
    QCOMPARE(previewed.count(), 1);
}

// Colours are listed under "added" in the order they are stored, and under "expected" with the
// newest first. Of nine colours the oldest, with red 1, falls out.
void tst_ColorPickerPopover::recentStore_data()
{
    QTest::addColumn<QList<QColor>>("added");
    QTest::addColumn<QList<QColor>>("expected");
    QList<QColor> nine;
    for (int i = 1; i <= 9; ++i)
        nine.append(QColor(i, 0, 0));
    QList<QColor> lastEight;
    for (int i = 9; i >= 2; --i)
        lastEight.append(QColor(i, 0, 0));
    QTest::newRow("at most eight, newest first") << nine << lastEight;
    // After three additions the list is 1, 2, 3 from newest to oldest. Adding 3 again removes its
    // old entry and puts it first, giving 3, 1, 2 with no duplicate.
    QTest::newRow("third moves to the front")
        << QList<QColor>{QColor(3, 0, 0), QColor(2, 0, 0), QColor(1, 0, 0), QColor(3, 0, 0)}
        << QList<QColor>{QColor(3, 0, 0), QColor(1, 0, 0), QColor(2, 0, 0)};
    QTest::newRow("invalid ignored") << QList<QColor>{QColor(1, 0, 0), QColor()} << QList<QColor>{QColor(1, 0, 0)};
    // QColor keeps 16 bits per component, so 0.5 and 0.5001 are different to its operator==, yet
    // both have an 8-bit red of 128. Duplicates have to be found on the 8-bit value.
    QColor fine;
    fine.setRgbF(0.5f, 0.f, 0.f);
    QColor finer;
    finer.setRgbF(0.5001f, 0.f, 0.f);
    QTest::newRow("below 8 bits is one colour") << QList<QColor>{fine, finer} << QList<QColor>{finer};
}

void tst_ColorPickerPopover::recentStore()
{
    QFETCH(QList<QColor>, added);
    QFETCH(QList<QColor>, expected);
    for (const QColor &color : added)
        CustomColorStore::addRecentColor(color);
    const QList<QColor> recents = CustomColorStore::recentColors();
    QCOMPARE(recents.size(), expected.size());
    // The sizes were compared first, so the index is valid in both lists. rgba() compares 8 bits
    // per component and leaves out the finer part that an expected colour may hold.
    for (int i = 0; i < recents.size(); ++i)
        QCOMPARE(recents.at(i).rgba(), expected.at(i).rgba());
}

// With no recent colours stored, the first read copies them from the older customColors list. The
// invalid name in second place is skipped without using up one of the eight places, so greens 1 to
// 8 are taken in their old order.
void tst_ColorPickerPopover::recentsSeededOnce()
{
    QStringList older;
    for (int i = 1; i <= 10; ++i)
        older.append(QColor(0, i, 0).name());
    older.insert(1, QStringLiteral("not a colour"));
    QSettings().setValue(QStringLiteral("customColors"), older);
    QList<QColor> firstEight;
    for (int i = 1; i <= 8; ++i)
        firstEight.append(QColor(0, i, 0));
    QCOMPARE(CustomColorStore::recentColors(), firstEight);
    // The read itself has written the new key. Its presence is what keeps the second read below
    // from copying again.
    QCOMPARE(QSettings().value(QStringLiteral("recentColors")).toStringList().size(), 8);
    // Later changes to the older list no longer reach the recent colours.
    QSettings().setValue(QStringLiteral("customColors"), QStringList{QStringLiteral("#ffffff")});
    QCOMPARE(CustomColorStore::recentColors(), firstEight);
}

// "kept" and "first" describe the stored customColors list after the import. The list is cut from
// its end, so black, the first of the hundred, stays in front and is stored with its alpha.
void tst_ColorPickerPopover::legacyColours_data()
{
    QTest::addColumn<QJsonArray>("legacy");
    QTest::addColumn<int>("kept");
    QTest::addColumn<QString>("first");
    QJsonArray many;
    for (int i = 0; i < 100; ++i)
        many.append(QColor(i, 0, 0).name());
    QTest::newRow("at most 64") << many << 64 << "#ff000000";
    QTest::newRow("invalid entries skipped")
        << QJsonArray{5, QStringLiteral("nonsense"), QStringLiteral("#112233"), QJsonValue()} << 1 << "#ff112233";
    // The count of 1 is not an imported colour but the entry the test stored beforehand. An import
    // with no usable colour leaves the list as it was.
    QTest::newRow("nothing valid keeps the settings") << QJsonArray{QStringLiteral("x"), 3} << 1 << "#ff010101";
}

// One colour is stored beforehand to tell replacing from adding: the row with a single valid entry
// ends with one colour, not two.
void tst_ColorPickerPopover::legacyColours()
{
    QFETCH(QJsonArray, legacy);
    QFETCH(int, kept);
    QFETCH(QString, first);
    QSettings().setValue(QStringLiteral("customColors"), QStringList{QStringLiteral("#ff010101")});
    CustomColorStore::appendPaletteColor(Qt::red);
    CustomColorStore::fromJson(legacy);
    const QStringList stored = QSettings().value(QStringLiteral("customColors")).toStringList();
    QCOMPARE(stored.size(), kept);
    QCOMPARE(stored.first(), first);
    QCOMPARE(CustomColorStore::documentPalette().size(), 1); // the palette is not touched
}

// The square's picture is kept in a cache that depends on the hue. Saturation, brightness and
// alpha can change without redrawing it, while a new hue costs exactly one rebuild.
void tst_ColorPickerPopover::squareCacheFollowsHue()
{
    ColorPickerConfig config;
    config.initialColor = QColor(255, 0, 0);
    ColorPickerPopover popover(config, nullptr);
    popover.show();
    QVERIFY(QTest::qWaitForWindowExposed(&popover, TestSupport::deadline(5000)));
    SvSquare *square = popover.square();
    // repaint() paints at once, whereas update() would wait for the event loop and leave the
    // counter behind. The first call makes sure the cache exists, and the count is then taken as a
    // base because showing the window may have painted already.
    square->repaint();
    const int builds = square->cacheBuilds;
    // The cache is measured in device pixels, so on a screen with a ratio of 2 it is twice as wide
    // and high as the widget.
    QCOMPARE(square->cache.size(), square->size() * square->devicePixelRatioF());
    popover.pickSquare(0.3, 0.4);
    popover.pickAlpha(0.5);
    square->repaint();
    QCOMPARE(square->cacheBuilds, builds);
    popover.pickHue(0.5);
    square->repaint();
    QCOMPARE(square->cacheBuilds, builds + 1);
}

TAVOLIX_TEST_MAIN(tst_ColorPickerPopover)
#include "tst_colorpickerpopover.moc"
