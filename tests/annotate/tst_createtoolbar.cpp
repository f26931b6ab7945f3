/*
 * Drives the annotation tool bar over a plain viewport widget and checks which signals it sends,
 * in which order, and what its fields then show. Clicks and field changes are reported, while
 * values loaded from a controller or an item must stay silent. Changes to a colour channel are
 * enclosed by channelPickStarted and channelPickFinished, whether they come from a toggle or from
 * a picker. SignalLog keeps the order across different signals, and QSignalSpy the arguments of
 * one. The last test checks the placing of the underlying capsule by itself.
 */
#include "annotate/capsulebar.h"
#include "annotate/colorpickerpopover.h"
#include "annotate/createtoolbar.h"
#include "annotate/drawcontroller.h"
#include "annotate/drawitem.h"
#include "annotate/shapescontroller.h"
#include "settings/dragspinbox.h"

#include "common/testmain.h"
#include "common/trywait.h"

#include <QAbstractButton>
#include <QLayout>
#include <QLineEdit>
#include <QSignalSpy>
#include <QToolButton>

#include <limits>

namespace {

// Records every signal of the bar by name, in order.
class SignalLog final : public QObject
{
public:
    // Only signals sent after construction are logged, so a test first brings the bar into its
    // starting state and then creates the log.
    explicit SignalLog(CreateToolBar *bar)
    {
        // The inner lambda takes no arguments, and Qt lets a slot ignore those of a signal, so the
        // same helper serves signals of different signatures. It keeps only the pointer to the
        // name, which is valid because string literals last as long as the program.
        const auto note = [this](const char *name) { return [this, name] { names.append(QString::fromLatin1(name)); }; };
        connect(bar, &CreateToolBar::toolChanged, this, note("toolChanged"));
        connect(bar, &CreateToolBar::colorChanged, this, note("colorChanged"));
        connect(bar, &CreateToolBar::penStyleChanged, this, note("penStyleChanged"));
        connect(bar, &CreateToolBar::capStyleChanged, this, note("capStyleChanged"));
        connect(bar, &CreateToolBar::strokeWidthChanged, this, note("strokeWidthChanged"));
        connect(bar, &CreateToolBar::shapeTypeChanged, this, note("shapeTypeChanged"));
        connect(bar, &CreateToolBar::strokeEnabledChanged, this, note("strokeEnabledChanged"));
        connect(bar, &CreateToolBar::strokeColorChanged, this, note("strokeColorChanged"));
        connect(bar, &CreateToolBar::fillEnabledChanged, this, note("fillEnabledChanged"));
        connect(bar, &CreateToolBar::fillColorChanged, this, note("fillColorChanged"));
        connect(bar, &CreateToolBar::channelPickStarted, this, note("channelPickStarted"));
        connect(bar, &CreateToolBar::channelPickFinished, this, note("channelPickFinished"));
        connect(bar, &CreateToolBar::cornerRadiusChanged, this, note("cornerRadiusChanged"));
        connect(bar, &CreateToolBar::arrowStartChanged, this, note("arrowStartChanged"));
        connect(bar, &CreateToolBar::arrowEndChanged, this, note("arrowEndChanged"));
        connect(bar, &CreateToolBar::arrowRoundnessChanged, this, note("arrowRoundnessChanged"));
    }
    // Public so that a test can clear it between two steps and compare each step by itself.
    QStringList names;
};

} // namespace

// The tests create the viewport before the bar. The bar is a child of it, and locals are destroyed
// in reverse order, so the bar goes first and the viewport never tries to delete an object on the
// stack.
class tst_CreateToolBar final : public QObject
{
    Q_OBJECT

private slots:
    void toolClicks_data();
    void toolClicks();
    void setToolSignals();
    void restoresAreSilent();
    void widthConversions_data();
    void widthConversions();
    void shapeValuesShown();
    void toggleBracketsChange();
    void constantWidth();
    void captionsMetrics();
    void channelPicker_data();
    void channelPicker();
    void drawPickerOutsideDrawing();
    void brushPreview_data();
    void brushPreview();
    void capsuleSitsCentredAtTheBottom_data();
    void capsuleSitsCentredAtTheBottom();
};

// The numbers are CreateTool values, with 0 for Select, 2 for the rectangle and 4 for the arrow.
// "startHead" is the arrow's start head loaded before the click, 0 meaning none.
void tst_CreateToolBar::toolClicks_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("clicked");
    QTest::addColumn<int>("startHead");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("current tool: nothing") << 1 << 1 << 0 << QStringList{};
    // An arrow with neither head would look like a plain line, so choosing the tool gives it an
    // end head. The shape signals come before toolChanged, so whoever reacts to the new tool
    // already has the matching shape.
    QTest::newRow("arrow with no heads gets an end head")
        << 1 << 4 << 0 << QStringList{"shapeTypeChanged", "arrowEndChanged", "toolChanged"};
    QTest::newRow("arrow with a start head keeps the ends") << 1 << 4 << 1
                                                            << QStringList{"shapeTypeChanged", "toolChanged"};
    QTest::newRow("rectangle") << 1 << 2 << 0 << QStringList{"shapeTypeChanged", "toolChanged"};
    QTest::newRow("select") << 2 << 0 << 0 << QStringList{"toolChanged"};
}

// The shape values and the starting tool are set before the log exists, so only the click is
// recorded. The button must also stay checked when the current tool is clicked again.
void tst_CreateToolBar::toolClicks()
{
    QFETCH(int, from);
    QFETCH(int, clicked);
    QFETCH(int, startHead);
    QFETCH(QStringList, expected);
    QWidget viewport;
    viewport.resize(1200, 800);
    CreateToolBar bar(&viewport);
    ShapesController shapes;
    shapes.setArrowStart(AnnotationItem::arrowheadFromInt(startHead));
    bar.restoreFrom(shapes);
    bar.setTool(CreateToolBar::CreateTool(from));
    SignalLog log(&bar);
    QSignalSpy ends(&bar, &CreateToolBar::arrowEndChanged);
    bar.toolButton(CreateToolBar::CreateTool(clicked))->click();
    QCOMPARE(log.names, expected);
    QCOMPARE(bar.tool(), CreateToolBar::CreateTool(clicked));
    QVERIFY(bar.toolButton(CreateToolBar::CreateTool(clicked))->isChecked());
    // Just one row makes the bar send an end head. Its argument is then the filled kind.
    if (!ends.isEmpty())
        QCOMPARE(ends.at(0).at(0).toInt(), int(AnnotationItem::Filled));
}

// Setting the tool from code differs from a click: toolChanged is not sent. A shape tool still
// reports a changed shape type, and setting the same tool again reports nothing.
void tst_CreateToolBar::setToolSignals()
{
    QWidget viewport;
    CreateToolBar bar(&viewport);
    SignalLog log(&bar);
    bar.setTool(CreateToolBar::Draw); // already current
    bar.setTool(CreateToolBar::Select);
    QCOMPARE(log.names, QStringList{});
    QCOMPARE(bar.shownOptionSet(), int(CreateToolBar::NoOptions));
    bar.setTool(CreateToolBar::Ellipse);
    QCOMPARE(log.names, QStringList{"shapeTypeChanged"});
    bar.setTool(CreateToolBar::Ellipse);
    QCOMPARE(log.names.size(), 1);
    QCOMPARE(bar.shapeType(), AnnotationItem::Ellipse);
}

// A signal during a restore would look like an edit by the user and could write a field's whole
// number over a finer stored value, such as 12 over a radius of 12.9. Controllers, both kinds of
// item, the draw colour and the release of the item are tried in turn with one log.
void tst_CreateToolBar::restoresAreSilent()
{
    QWidget viewport;
    CreateToolBar bar(&viewport);
    SignalLog log(&bar);
    DrawController draw;
    draw.setStrokeWidth(12.9);
    draw.setPenStyle(Qt::DashLine);
    ShapesController shapes;
    shapes.setCornerRadius(30);
    shapes.setArrowRoundness(0.5);
    bar.restoreFrom(draw);
    bar.restoreFrom(shapes);
    DrawItem stroke(3.0, Qt::red, Qt::SolidLine, Qt::RoundCap);
    bar.restoreFromItem(&stroke, 2.0);
    AnnotationItem shape(AnnotationItem::Arrow);
    bar.restoreFromItem(&shape, 1.0);
    bar.setDrawColor(Qt::green);
    bar.clearItemBinding();
    QCOMPARE(log.names, QStringList{});
}

// The item's width is multiplied by the view scale. "shown" is the number in the field, which ends
// at 50, and "kept" is the width the bar holds behind it.
void tst_CreateToolBar::widthConversions_data()
{
    QTest::addColumn<double>("width");
    QTest::addColumn<double>("scale");
    QTest::addColumn<int>("shown");
    QTest::addColumn<int>("kept");
    // 3.9 times 2 is 7.8, and the fraction is cut off, not rounded.
    QTest::newRow("truncated") << 3.9 << 2.0 << 7 << 7;
    QTest::newRow("at least 1") << 0.1 << 1.0 << 1 << 1;
    // 40 times 2 is 80. The field can show only 50, but the real width is kept, so a wide stroke
    // is not narrowed merely by being selected.
    QTest::newRow("wider than the field") << 40.0 << 2.0 << 50 << 80;
    QTest::newRow("tiny view scale has a floor") << 5.0 << 0.0 << 1 << 1;
    // A double far beyond the range of int has no defined conversion in C++, so the product must
    // be limited while it is still a double. Infinity and not-a-number in the next rows give 1,
    // not the upper limit.
    QTest::newRow("huge width") << 1e300 << 10.0 << 50 << 1000000;
    QTest::newRow("infinite width") << std::numeric_limits<double>::infinity() << 1.0 << 1 << 1;
    QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << 1.0 << 1 << 1;
}

void tst_CreateToolBar::widthConversions()
{
    QFETCH(double, width);
    QFETCH(double, scale);
    QFETCH(int, shown);
    QFETCH(int, kept);
    QWidget viewport;
    CreateToolBar bar(&viewport);
    QSignalSpy widths(&bar, &CreateToolBar::strokeWidthChanged);
    DrawItem stroke(2.0, Qt::red, Qt::SolidLine, Qt::RoundCap);
    stroke.setStrokeWidth(width);
    bar.restoreFromItem(&stroke, scale);
    QCOMPARE(bar.strokeWidth(), shown);
    QCOMPARE(bar.drawWidthValue(), kept);
    QCOMPARE(widths.count(), 0);
    // A user change of the field is reported and taken.
    bar.setStrokeWidth(9);
    QCOMPARE(widths.count(), 1);
    QCOMPARE(bar.drawWidthValue(), 9);
}

// Loads one shape whose values do not fit the whole-number fields. The bar reads them during
// restoreFromItem(), so the test calls it again after changing the item.
void tst_CreateToolBar::shapeValuesShown()
{
    QWidget viewport;
    CreateToolBar bar(&viewport);
    AnnotationItem shape(AnnotationItem::Rectangle);
    shape.setCornerRadius(12.9);
    shape.setArrowRoundness(0.125);
    shape.setStrokeWidth(250);
    bar.restoreFromItem(&shape, 1.0);
    QCOMPARE(bar.shownOptionSet(), int(CreateToolBar::RectangleOptions));
    QCOMPARE(bar.cornerField()->value(), 12);
    // Roundness is a fraction shown in percent: 0.125 is 12.5 and is rounded to 13. The corner
    // radius above is cut off instead, 12.9 to 12.
    QCOMPARE(bar.roundnessField()->value(), 13);
    QCOMPARE(bar.widthField()->value(), 100); // shapes go up to 100
    shape.setStrokeEnabled(false);
    bar.restoreFromItem(&shape, 1.0);
    // A shape without a stroke has no width to edit. The width field is shared with the Draw
    // options, so loading a drawn stroke afterwards has to enable it again.
    QVERIFY(!bar.widthField()->isEnabled());
    DrawItem stroke(2.0, Qt::red, Qt::SolidLine, Qt::RoundCap);
    bar.restoreFromItem(&stroke, 1.0);
    QVERIFY(bar.widthField()->isEnabled()); // the Draw set keeps it
}

// A toggle is a complete change in itself, yet it sends the same start and finish signals as a
// picker. A listener can thus treat both in one way. Fill starts off and stroke starts on, so the
// clicks go in opposite directions.
void tst_CreateToolBar::toggleBracketsChange()
{
    QWidget viewport;
    CreateToolBar bar(&viewport);
    bar.setTool(CreateToolBar::Rectangle);
    SignalLog log(&bar);
    bar.fillToggle()->click();
    QCOMPARE(log.names, (QStringList{"channelPickStarted", "fillEnabledChanged", "channelPickFinished"}));
    QVERIFY(bar.fillToggle()->isChecked());
    log.names.clear();
    bar.strokeToggle()->click();
    QVERIFY(!bar.widthField()->isEnabled());
    QCOMPARE(log.names, (QStringList{"channelPickStarted", "strokeEnabledChanged", "channelPickFinished"}));
}

// Changing the tool swaps the options, but the tool buttons must not move under the pointer. The
// Select button's place is therefore compared in viewport coordinates, which would also show a
// shift of the whole bar.
void tst_CreateToolBar::constantWidth()
{
    QWidget viewport;
    viewport.resize(1600, 900);
    CreateToolBar bar(&viewport);
    bar.showBar();
    QList<int> widths;
    QList<int> selectX;
    // Walks the enum from Select to Arrow by number, so a tool with a value outside that range is
    // not covered.
    for (int tool = CreateToolBar::Select; tool <= CreateToolBar::Arrow; ++tool) {
        bar.setTool(CreateToolBar::CreateTool(tool));
        bar.updatePosition();
        widths.append(bar.width());
        selectX.append(bar.mapTo(&viewport, bar.toolButton(CreateToolBar::Select)->geometry().topLeft()).x());
    }
    QCOMPARE(*std::max_element(widths.begin(), widths.end()), bar.widestBarWidth());
    QCOMPARE(widths.first(), bar.widestBarWidth()); // no options: as wide as the widest set
    for (int x : selectX)
        QCOMPARE(x, selectX.first());
    QCOMPARE(bar.y(), 900 - bar.height() - 16);
    // A viewport narrower than the bar puts it at 0.
    viewport.resize(200, 40);
    // A hidden widget gets its resize event only when it is shown, so the bar is told to move
    // directly. With captions the sum 40 - 58 - 16 gives -34, which is held at 0.
    bar.updatePosition();
    QCOMPARE(bar.pos(), QPoint(0, 0));
}

// The captions add 8 px to the height. The radius is half the height, 29 or 25, which keeps the
// ends round, so both must change together and return together.
void tst_CreateToolBar::captionsMetrics()
{
    QWidget viewport;
    CreateToolBar bar(&viewport);
    QCOMPARE(bar.height(), 58);
    QCOMPARE(bar.radius(), 29);
    bar.setLabelsVisible(false);
    QCOMPARE(bar.height(), 50);
    QCOMPARE(bar.radius(), 25);
    bar.setLabelsVisible(true);
    QCOMPARE(bar.height(), 58);
    QCOMPARE(bar.radius(), 29);
}

// With a change, commit and revert give the same names: one fillColorChanged for the preview and
// one for the end. The test tells them apart by the last colour and the flag of
// channelPickFinished.
void tst_CreateToolBar::channelPicker_data()
{
    QTest::addColumn<bool>("change");
    QTest::addColumn<bool>("escape");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("commit")
        << true << false
        << QStringList{"channelPickStarted", "fillColorChanged", "fillColorChanged", "channelPickFinished"};
    QTest::newRow("revert") << true << true
                            << QStringList{"channelPickStarted", "fillColorChanged", "fillColorChanged",
                                           "channelPickFinished"};
    QTest::newRow("unchanged commit") << false << false
                                      << QStringList{"channelPickStarted", "channelPickFinished"};
}

void tst_CreateToolBar::channelPicker()
{
    QFETCH(bool, change);
    QFETCH(bool, escape);
    QFETCH(QStringList, expected);
    QWidget viewport;
    viewport.resize(1200, 800);
    CreateToolBar bar(&viewport);
    bar.setTool(CreateToolBar::Rectangle);
    bar.showBar();
    SignalLog log(&bar);
    QSignalSpy finished(&bar, &CreateToolBar::channelPickFinished);
    QSignalSpy fills(&bar, &CreateToolBar::fillColorChanged);
    bar.fillButton()->click();
    // The picker deletes itself after closing, so a QPointer is used that becomes null instead of
    // dangling.
    QPointer<ColorPickerPopover> picker = bar.openPicker();
    QVERIFY(picker);
    bar.fillButton()->click(); // a second picker is never opened
    QCOMPARE(bar.openPicker(), picker.data());
    if (change) {
        picker->hexField()->setText(QStringLiteral("00ff00"));
        emit picker->hexField()->editingFinished();
    }
    if (escape)
        QTest::keyClick(picker, Qt::Key_Escape);
    else
        picker->close();
    QCOMPARE(log.names, expected);
    // The second argument is true after a commit and false after a revert, even if the commit
    // changed nothing.
    QCOMPARE(finished.last().at(1).toBool(), !escape);
    // A revert previews the opening colour again; a commit reports the new one.
    if (change)
        QCOMPARE(fills.last().at(0).value<QColor>(), escape ? QColor(128, 128, 128, 160) : QColor(0, 255, 0, 160));
    TRY_VERIFY(picker.isNull());
}

// While drawPreviewLive returns false, the picker's previews are held back and colorChanged is
// sent once, on closing. Hue 0.5 is 180 degrees, which at full saturation and brightness is cyan.
void tst_CreateToolBar::drawPickerOutsideDrawing()
{
    QWidget viewport;
    CreateToolBar bar(&viewport);
    bar.drawPreviewLive = [] { return false; };
    QSignalSpy colors(&bar, &CreateToolBar::colorChanged);
    bar.colorButton()->click();
    ColorPickerPopover *picker = bar.openPicker();
    QVERIFY(picker);
    picker->pickHue(0.5);
    picker->pickSquare(1.0, 1.0);
    QCOMPARE(colors.count(), 0);
    picker->close();
    QCOMPARE(colors.count(), 1);
    QCOMPARE(colors.at(0).at(0).value<QColor>(), QColor(0, 255, 255));
}

// The preview is not drawn at the real width. Widths 1 and 3 share a diameter of 2, so a thin
// brush stays visible, and 50 needs only 26.
void tst_CreateToolBar::brushPreview_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("diameter");
    QTest::newRow("1") << 1 << 2;
    QTest::newRow("3") << 3 << 2;
    QTest::newRow("7") << 7 << 3;
    QTest::newRow("50") << 50 << 26;
}

void tst_CreateToolBar::brushPreview()
{
    QFETCH(int, width);
    QFETCH(int, diameter);
    QCOMPARE(CreateToolBar::brushPreviewDiameter(width), diameter);
}

// The plain capsule that the bars build on: centred 16 px above the bottom
// of its board, also when its captions change its height, and held inside
// the board's top left corner when the board is smaller than the bar.
void tst_CreateToolBar::capsuleSitsCentredAtTheBottom_data()
{
    QTest::addColumn<QSize>("board");
    QTest::addColumn<bool>("fits");
    // The bar is 200 px wide, so here x is (800 - 200) / 2 = 300 and the lower edge lies at 600 -
    // 16 = 584.
    QTest::newRow("large board") << QSize(800, 600) << true;
    // Here (120 - 200) / 2 would be -40, and the height leaves no room for the margin either, so
    // both coordinates become 0.
    QTest::newRow("small board") << QSize(120, 40) << false;
}

void tst_CreateToolBar::capsuleSitsCentredAtTheBottom()
{
    QFETCH(QSize, board);
    QFETCH(bool, fits);
    QWidget viewport;
    viewport.resize(board);
    CapsuleBar bar(&viewport, &viewport);
    // The width is fixed before showBar(), so the first placing already centres the final size.
    bar.setFixedWidth(200);
    bar.showBar();
    // The second pass checks the bar after its captions were switched. Nothing else is called in
    // between, so setLabelsVisible() has to place the bar anew by itself.
    for (int i = 0; i < 2; ++i) {
        if (fits) {
            QCOMPARE(bar.x(), (board.width() - 200) / 2);
            // QRect::bottom() is y + height - 1, so 1 is added to get the true lower edge.
            QCOMPARE(bar.geometry().bottom() + 1, board.height() - 16);
        } else {
            QCOMPARE(bar.pos(), QPoint(0, 0));
        }
        bar.setLabelsVisible(!bar.labelsShown());
    }
}

TAVOLIX_TEST_MAIN(tst_CreateToolBar)
#include "tst_createtoolbar.moc"
