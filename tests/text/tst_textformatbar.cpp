/*
 * Exercises a floating text-format bar against a fake board view, checking its size, placement,
 * signals, hover tip, colour pickers and swatch icons. Each test that needs a bar builds its own
 * FakeHost and then a TextFormatBar parented to that host's view, so no bar state carries over
 * between tests. Input goes in through the bar's named buttons, through the open picker or through
 * direct calls. Results are read back from signal spies, swatch colours, geometry and the host's
 * call counters. The custom colour palette is the exception to this isolation, as it is cleared
 * through static calls.
 */
#include "common/deadline.h"
#include "common/testmain.h"
#include "common/trywait.h"

#include "annotate/colorpickerpopover.h"
#include "annotate/customcolorstore.h"
#include "text/textformatbar.h"
#include "text/textformatbarhost.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QToolButton>

namespace {

// A board view that maps scene points one to one.
class FakeHost final : public TextFormatBarHost
{
public:
    // The tests parent the bar to this member, so the host must be declared before the bar. The
    // bar is then destroyed first and leaves the view's child list; in the other order the view
    // would try to delete a bar that lives on the stack.
    QWidget view;
    // The counters record how often the bar called back. Tests compare exact counts, so a doubled
    // pause or resume fails just as a missing one does.
    int pauses = 0;
    int resumes = 0;
    int modified = 0;

    // The override is const, which makes the member const here too, while the interface wants a
    // mutable widget; hence the cast.
    QWidget *boardViewport() const override { return const_cast<QWidget *>(&view); }
    // toPoint() rounds to the nearest integer, so whole-number scene rectangles reach the bar
    // unchanged.
    QPoint sceneToViewport(const QPointF &p) const override { return p.toPoint(); }
    void pauseTextFocusTracking() override { ++pauses; }
    void resumeTextFocusTracking() override { ++resumes; }
    void markBoardModified() override { ++modified; }
};

} // namespace

class tst_TextFormatBar final : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs the private slots as test functions in this order. A slot ending in _data fills
    // the table for the slot of the same name, which then runs once per row.
    void heightFollowsRows();
    void alignmentButtons();
    void placement_data();
    void placement();
    void stateEmitsNothing();
    void formatButtonsReportClicks();
    void delayedTip();
    void pickerCommits_data();
    void pickerCommits();
    void backgroundRevertRestoresSwatch();
    void onePickerAtATime();
    void swatchCheckerboard();
};

void tst_TextFormatBar::heightFollowsRows()
{
    FakeHost host;
    TextFormatBar bar(&host, &host.view);
    // isHidden() reads the bar's own flag. isVisible() would prove nothing here, since the parent
    // view is never shown.
    QVERIFY(bar.isHidden());
    QCOMPARE(bar.height(), 50);
    bar.showAlignment(true, QStringLiteral("right"));
    // Each row counts for 50 pixels. The height is checked right after the call with no event loop
    // in between, so the bar must resize at once and not wait for a layout pass.
    QCOMPARE(bar.height(), 100);
    QVERIFY(bar.button(QStringLiteral("alignRight"))->isChecked());
    QVERIFY(!bar.button(QStringLiteral("alignCenter"))->isChecked());
    bar.showAlignment(false, QString());
    QCOMPARE(bar.height(), 50);
    QVERIFY(!bar.isAlignmentRowShown());
}

void tst_TextFormatBar::alignmentButtons()
{
    FakeHost host;
    TextFormatBar bar(&host, &host.view);
    bar.showAlignment(true, QStringLiteral("center"));
    // The spy is attached after showAlignment(), so the count of 2 below covers the clicks alone.
    QSignalSpy changed(&bar, &TextFormatBar::alignmentChanged);
    bar.button(QStringLiteral("alignLeft"))->click();
    QVERIFY(bar.button(QStringLiteral("alignLeft"))->isChecked());
    QVERIFY(!bar.button(QStringLiteral("alignCenter"))->isChecked());
    // Clicking the checked one keeps it checked and reports it again.
    bar.button(QStringLiteral("alignLeft"))->click();
    QVERIFY(bar.button(QStringLiteral("alignLeft"))->isChecked());
    QCOMPARE(changed.count(), 2);
    QCOMPARE(changed.at(1).at(0).toString(), QStringLiteral("left"));
}

void tst_TextFormatBar::placement_data()
{
    // The column types must match both the values streamed into the rows and the QFETCH types in
    // placement().
    QTest::addColumn<int>("viewWidth");
    QTest::addColumn<QRectF>("sceneRect");
    QTest::addColumn<QString>("side"); // where the bar ends up across the view
    QTest::addColumn<int>("y");
    // The view is 800 high, the bar 50. It never covers the rectangle but
    // where that fills the view.
    QTest::newRow("centred above") << 1000 << QRectF(400, 300, 200, 50) << "centre" << 300 - 50 - 8;
    // Above would need y = 20 - 50 - 8 = -38, which is off the view, so the bar goes below at 78.
    QTest::newRow("top of the view: below") << 1000 << QRectF(400, 20, 200, 50) << "centre" << 20 + 50 + 8;
    QTest::newRow("partly off the top: below") << 1000 << QRectF(400, -30, 200, 50) << "centre" << -30 + 50 + 8;
    // The rectangle ends at y = -150, so even the place below it, -142, is off the view and y is
    // held at 0.
    QTest::newRow("above the view") << 1000 << QRectF(400, -200, 200, 50) << "centre" << 0;
    // The rectangle spans y from -100 to 900. The bar goes beside it at x = 300 + 8 = 308, with
    // its top at the rectangle's top held to 0.
    QTest::newRow("no room above or below: right of it") << 1000 << QRectF(100, -100, 200, 1000) << "right of" << 0;
    // To the right only 1000 - 958 = 42 pixels remain, less than the bar's width, so it goes left,
    // level with the rectangle's top at 30.
    QTest::newRow("no room above, below or right: left of it") << 1000 << QRectF(700, 30, 250, 800) << "left of" << 30;
    QTest::newRow("filling the view: at its top") << 1000 << QRectF(-10, -10, 1020, 900) << "centre" << 0;
    // The centre is x = -50, so a centred bar would start left of the view and is held at 0. The
    // next row mirrors this at the right edge.
    QTest::newRow("left edge") << 1000 << QRectF(-100, 300, 100, 50) << "left" << 242;
    QTest::newRow("right edge") << 1000 << QRectF(950, 300, 100, 50) << "right" << 242;
    // When the bar is wider than the view both edges cannot fit, and the left one wins.
    QTest::newRow("narrower than the bar") << 100 << QRectF(40, 300, 20, 50) << "left" << 242;
}

void tst_TextFormatBar::placement()
{
    QFETCH(int, viewWidth);
    QFETCH(QRectF, sceneRect);
    QFETCH(QString, side);
    QFETCH(int, y);
    FakeHost host;
    host.view.resize(viewWidth, 800);
    TextFormatBar bar(&host, &host.view);
    const int w = bar.width();
    // Guards the narrow row, which tests nothing unless the bar is wider than its 100-pixel view.
    QVERIFY(w > 100);
    QCOMPARE(bar.height(), 50);
    bar.positionAbove(sceneRect);
    const int x = side == QLatin1String("centre")     ? int(sceneRect.center().x()) - w / 2
                  : side == QLatin1String("left")     ? 0
                  : side == QLatin1String("right")    ? viewWidth - w
                  : side == QLatin1String("right of") ? int(sceneRect.right()) + 8
                                                      : int(sceneRect.left()) - 8 - w;
    QCOMPARE(bar.pos(), QPoint(x, y));
    // Overlap is allowed only where the rectangle covers the view in both directions. The row 1000
    // high but 200 wide is still checked.
    if (sceneRect.height() < 800 || sceneRect.width() < viewWidth)
        QVERIFY(!bar.geometry().intersects(sceneRect.toAlignedRect()));
}

void tst_TextFormatBar::stateEmitsNothing()
{
    FakeHost host;
    TextFormatBar bar(&host, &host.view);
    QSignalSpy bold(&bar, &TextFormatBar::boldToggled);
    QSignalSpy strike(&bar, &TextFormatBar::strikethroughToggled);
    // The two colours differ in each channel, so swapped swatches or a lost alpha would show up.
    // Counts cannot be negative, so a sum of zero below means neither signal fired.
    bar.updateFormatState(true, false, true, true, QColor(1, 2, 3), QColor(4, 5, 6, 7));
    QVERIFY(bar.button(QStringLiteral("bold"))->isChecked());
    QVERIFY(!bar.button(QStringLiteral("italic"))->isChecked());
    QVERIFY(bar.button(QStringLiteral("underline"))->isChecked());
    QVERIFY(bar.button(QStringLiteral("strike"))->isChecked());
    QCOMPARE(bar.textSwatchColor(), QColor(1, 2, 3));
    QCOMPARE(bar.backgroundSwatchColor(), QColor(4, 5, 6, 7));
    QCOMPARE(bold.count() + strike.count(), 0);
}

void tst_TextFormatBar::formatButtonsReportClicks()
{
    FakeHost host;
    TextFormatBar bar(&host, &host.view);
    QSignalSpy bold(&bar, &TextFormatBar::boldToggled);
    QSignalSpy italic(&bar, &TextFormatBar::italicToggled);
    QSignalSpy underline(&bar, &TextFormatBar::underlineToggled);
    QSignalSpy strike(&bar, &TextFormatBar::strikethroughToggled);
    QSignalSpy normal(&bar, &TextFormatBar::normalClicked);
    bar.button(QStringLiteral("bold"))->click();
    bar.button(QStringLiteral("italic"))->click();
    bar.button(QStringLiteral("underline"))->click();
    bar.button(QStringLiteral("strike"))->click();
    bar.button(QStringLiteral("bold"))->click();
    bar.button(QStringLiteral("clear"))->click();
    QCOMPARE(bold.count(), 2);
    // The signal carries the new checked state: true for the first click, false for the second.
    QCOMPARE(bold.at(0).at(0).toBool(), true);
    QCOMPARE(bold.at(1).at(0).toBool(), false);
    QCOMPARE(italic.count() + underline.count() + strike.count(), 3);
    QCOMPARE(normal.count(), 1);
    QVERIFY(!bar.button(QStringLiteral("clear"))->isCheckable());
    // Without a focus policy, clicking the button leaves keyboard focus where it was.
    QCOMPARE(bar.button(QStringLiteral("bold"))->focusPolicy(), Qt::NoFocus);
}

void tst_TextFormatBar::delayedTip()
{
    FakeHost host;
    host.view.resize(800, 600);
    host.view.show();
    TextFormatBar bar(&host, &host.view);
    bar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host.view, TestSupport::deadline(5000)));
    QToolButton *italic = bar.button(QStringLiteral("italic"));
    // The enter event is built and sent by hand, so the test does not depend on where the real
    // pointer is.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), italic->mapToGlobal(QPointF(5, 5)));
    QElapsedTimer clock;
    clock.start();
    QApplication::sendEvent(italic, &enter);
    QTest::qWait(200);
    // Not yet, unless a busy machine kept this wait from ending in time.
    if (clock.elapsed() < 450)
        QVERIFY(bar.tipWindow()->isHidden());
    QTRY_VERIFY_WITH_TIMEOUT(bar.tipWindow()->isVisible(), TestSupport::deadline(2000));
    QCOMPARE(bar.tipWindow()->text(), QStringLiteral("Italic"));
    const QPoint top = italic->mapToGlobal(QPoint(italic->width() / 2, 0));
    // QRect::bottom() is top + height - 1, so the added 1 gives the true lower edge. The other 6
    // is the gap between tip and button.
    QCOMPARE(bar.tipWindow()->geometry().bottom() + 1 + 6, top.y());
    // Halving odd widths can shift the centre by a pixel, hence the tolerance.
    QVERIFY(qAbs(bar.tipWindow()->geometry().center().x() - top.x()) <= 1);
    QTest::mousePress(italic, Qt::LeftButton);
    QVERIFY(bar.tipWindow()->isHidden());
    QTest::mouseRelease(italic, Qt::LeftButton);
    bar.hide();
    QVERIFY(bar.tipWindow()->isHidden());
}

void tst_TextFormatBar::pickerCommits_data()
{
    QTest::addColumn<bool>("background");
    QTest::addColumn<bool>("change");
    QTest::newRow("text colour chosen") << false << true;
    QTest::newRow("text colour kept") << false << false;
    QTest::newRow("background chosen") << true << true;
    QTest::newRow("background kept") << true << false;
}

void tst_TextFormatBar::pickerCommits()
{
    QFETCH(bool, background);
    QFETCH(bool, change);
    FakeHost host;
    host.view.resize(800, 600);
    host.view.show();
    TextFormatBar bar(&host, &host.view);
    bar.show();
    // The text and background signals share a signature, so one test body can spy on either set.
    QSignalSpy previewed(&bar, background ? &TextFormatBar::bgColorPreviewed : &TextFormatBar::colorPreviewed);
    QSignalSpy selected(&bar, background ? &TextFormatBar::bgColorSelected : &TextFormatBar::colorSelected);
    QSignalSpy cancelled(&bar, background ? &TextFormatBar::bgColorPickCancelled : &TextFormatBar::colorPickCancelled);
    const QColor opening = background ? bar.backgroundSwatchColor() : bar.textSwatchColor();
    bar.button(background ? QStringLiteral("bgColor") : QStringLiteral("color"))->click();
    // The picker is deleted some time after it closes, so a guarded pointer is needed to see that
    // happen at the end.
    QPointer<ColorPickerPopover> picker = bar.openPicker();
    QVERIFY(picker);
    QCOMPARE(host.pauses, 1);
    QCOMPARE(picker->currentColor(), opening);
    if (change) {
        picker->pickHue(0.0);
        picker->pickSquare(1.0, 1.0);
        // Each pick previews once. Hue 0 at full saturation and value gives pure red.
        QCOMPARE(previewed.count(), 2);
        QCOMPARE(previewed.last().at(0).value<QColor>(), QColor(255, 0, 0));
    }
    // Closing commits the last preview if a colour was picked and otherwise reports a cancel, so
    // exactly one of the two signals fires.
    picker->close();
    QCOMPARE(selected.count(), change ? 1 : 0);
    QCOMPARE(cancelled.count(), change ? 0 : 1);
    const QColor swatch = background ? bar.backgroundSwatchColor() : bar.textSwatchColor();
    QCOMPARE(swatch, change ? QColor(255, 0, 0) : opening);
    QCOMPARE(host.resumes, 1);
    TRY_VERIFY(picker.isNull());
}

void tst_TextFormatBar::backgroundRevertRestoresSwatch()
{
    // Starts from an empty palette, and clears it again at the end so the colour added here does
    // not reach later tests.
    CustomColorStore::clearDocumentPalette();
    FakeHost host;
    host.view.show();
    TextFormatBar bar(&host, &host.view);
    bar.updateFormatState(false, false, false, false, QColor(255, 255, 255), QColor(10, 10, 10, 200));
    QSignalSpy cancelled(&bar, &TextFormatBar::bgColorPickCancelled);
    QSignalSpy previewed(&bar, &TextFormatBar::bgColorPreviewed);
    bar.button(QStringLiteral("bgColor"))->click();
    ColorPickerPopover *picker = bar.openPicker();
    picker->pickAlpha(0.5);
    // Half of 255 is 127.5, which rounds to 128.
    QCOMPARE(bar.backgroundSwatchColor().alpha(), 128);
    picker->clickPaletteSlot(0); // the add slot
    QCOMPARE(host.modified, 1);
    // Escape differs from close(): it drops the previewed change and brings back the opening
    // colour, including its alpha of 200. Adding a palette colour beforehand does not turn it into
    // a commit.
    QTest::keyClick(picker, Qt::Key_Escape);
    QCOMPARE(cancelled.count(), 1);
    QCOMPARE(bar.backgroundSwatchColor(), QColor(10, 10, 10, 200));
    QCOMPARE(host.resumes, 1);
    CustomColorStore::clearDocumentPalette();
}

void tst_TextFormatBar::onePickerAtATime()
{
    FakeHost host;
    host.view.show();
    TextFormatBar bar(&host, &host.view);
    bar.button(QStringLiteral("color"))->click();
    ColorPickerPopover *first = bar.openPicker();
    QVERIFY(first);
    bar.button(QStringLiteral("bgColor"))->click();
    // The click on the other colour button leaves the first picker open, and tracking is not
    // paused a second time.
    QCOMPARE(bar.openPicker(), first);
    QCOMPARE(host.pauses, 1);
    first->close();
}

void tst_TextFormatBar::swatchCheckerboard()
{
    const QImage opaque = TextFormatBar::makeSwatchIcon(QColor(0, 0, 255)).toImage();
    const QImage clear = TextFormatBar::makeSwatchIcon(QColor(0, 0, 255, 0)).toImage();
    QCOMPARE(opaque.size(), QSize(18, 18));
    // Inside the shape: the opaque colour, or the checkerboard's two greys.
    QCOMPARE(opaque.pixelColor(4, 4), QColor(0, 0, 255));
    // With alpha 0 no blue shows through. The two sampled pixels lie in neighbouring squares of
    // the board, one light and one dark.
    QCOMPARE(clear.pixelColor(4, 4), QColor(190, 190, 190));
    QCOMPARE(clear.pixelColor(8, 4), QColor(120, 120, 120));
}

// The test class is defined in this source file, so its moc output has to be included here as
// well.
TAVOLIX_TEST_MAIN(tst_TextFormatBar)
#include "tst_textformatbar.moc"
