/*
 * Sends synthetic mouse, key and wheel events to spin boxes whose number can be dragged as well as
 * typed, and checks value and mode afterwards. The box switches between a read-only state, in
 * which a drag changes the number, and text editing, which a click or a digit starts and which
 * Return or a drag ends. Mouse input goes to the inner QLineEdit through drag(), since that child
 * covers the number. A separate test checks where a click puts a JumpSlider.
 */
#include "settings/dragspinbox.h"
#include "settings/jumpslider.h"

#include "common/deadline.h"
#include "common/testmain.h"
#include "common/viewinput.h"

#include <QGraphicsScene>
#include <QGraphicsView>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollArea>
#include <QSignalSpy>
#include <QStyleOptionSlider>
#include <QWheelEvent>

namespace {

// The local position stays at (5, 5) and only the global one changes, so the distance of a drag
// can be seen in global coordinates alone. A move names no button of its own; the held one is in
// `buttons`.
void sendMouse(QLineEdit *edit, QEvent::Type type, QPointF global, Qt::MouseButtons buttons)
{
    const QPointF local(5, 5);
    QMouseEvent event(type, local, global, type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                      Qt::NoModifier);
    // sendEvent() delivers before it returns, so the event may live on the stack and the box is up
    // to date afterwards.
    QCoreApplication::sendEvent(edit, &event);
}

// A press at (100, 100), moves along `path` and a release at its end.
void drag(QLineEdit *edit, const QList<QPointF> &path)
{
    // Each step is an offset from this point and not from the step before: {4, 1}, {10, 4} ends at
    // (110, 104).
    const QPointF start(100, 100);
    sendMouse(edit, QEvent::MouseButtonPress, start, Qt::LeftButton);
    QPointF last = start;
    for (const QPointF &step : path) {
        last = start + step;
        sendMouse(edit, QEvent::MouseMove, last, Qt::LeftButton);
    }
    // `buttons` describes the state after the event, so it is empty once the only button is
    // released.
    sendMouse(edit, QEvent::MouseButtonRelease, last, Qt::NoButton);
}

} // namespace

class tst_DragSpinBox final : public QObject
{
    Q_OBJECT

private slots:
    void integerDrags_data();
    void integerDrags();
    void doubleDragIsNotTruncated();
    void emptyTextGivesMinimum_data();
    void emptyTextGivesMinimum();
    void wheelIsIgnored();
    void wheelGoesToThePageNotTheBoard_data();
    void wheelGoesToThePageNotTheBoard();
    void digitEntersTextMode();
    void dragLeavesTextMode();
    void jumpSliderJumpsToClick();
};

void tst_DragSpinBox::integerDrags_data()
{
    QTest::addColumn<QList<QPointF>>("path");
    QTest::addColumn<int>("expected");
    QTest::addColumn<bool>("editing");
    // Right and down: t = (10 - 4) / 2.
    QTest::newRow("10 right, 4 down") << QList<QPointF>{{4, 1}, {10, 4}} << 103 << false;
    // The same formula with y growing downwards: (0 + 6) / 2 = 3 here, and (-4 - 4) / 2 = -4 in
    // the next row.
    QTest::newRow("up counts as positive") << QList<QPointF>{{0, -6}} << 103 << false;
    QTest::newRow("left and down lower it") << QList<QPointF>{{-4, 4}} << 96 << false;
    // Two pixels in total are still a click: the value stays and the text is selected.
    QTest::newRow("2 px is a click") << QList<QPointF>{{1, -1}} << 100 << true;
    QTest::newRow("no move is a click") << QList<QPointF>{} << 100 << true;
    // The distance alone would add 50000; the range stops the value at 500.
    QTest::newRow("clamped to the maximum") << QList<QPointF>{{100000, 0}} << 500 << false;
}

void tst_DragSpinBox::integerDrags()
{
    QFETCH(QList<QPointF>, path);
    QFETCH(int, expected);
    QFETCH(bool, editing);
    DragSpinBox box;
    box.setRange(0, 500);
    box.setValue(100);
    box.show();
    drag(box.findChild<QLineEdit *>(), path);
    QCOMPARE(box.value(), expected);
    QCOMPARE(box.isEditing(), editing);
    auto *edit = box.findChild<QLineEdit *>();
    // The field accepts text only while editing, so the read-only flag has to follow the mode.
    QCOMPARE(edit->isReadOnly(), !editing);
    if (editing)
        QCOMPARE(edit->selectedText(), QStringLiteral("100"));
}

void tst_DragSpinBox::doubleDragIsNotTruncated()
{
    DragDoubleSpinBox box;
    box.setRange(0, 10);
    box.setDecimals(2);
    box.setSingleStep(0.1);
    box.setValue(1.0);
    // The last offset is 5 pixels up, so t = 2.5 steps of 0.1 and the value rises by 0.25. Cutting
    // t to a whole number would give 1.2.
    drag(box.findChild<QLineEdit *>(), {{0, -2}, {0, -5}});
    QCOMPARE(box.value(), 1.25);
}

void tst_DragSpinBox::emptyTextGivesMinimum_data()
{
    QTest::addColumn<int>("minimum");
    QTest::newRow("0 to 500") << 0;
    QTest::newRow("1 to 50") << 1;
}

void tst_DragSpinBox::emptyTextGivesMinimum()
{
    QFETCH(int, minimum);
    DragSpinBox box;
    box.setRange(minimum, minimum == 0 ? 500 : 50);
    box.setValue(20);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box, TestSupport::deadline(5000)));
    box.enterEditing();
    auto *edit = box.findChild<QLineEdit *>();
    // One key press empties the two-digit text, which works only because entering the mode selects
    // all of it.
    QTest::keyClick(&box, Qt::Key_Backspace);
    QVERIFY(edit->text().isEmpty());
    // Empty text is committed as the minimum; neither the previous 20 nor a fixed 0 is right,
    // which the range starting at 1 shows.
    QTest::keyClick(&box, Qt::Key_Return);
    QCOMPARE(box.value(), minimum);
    QVERIFY(!box.isEditing());
    QVERIFY(edit->isReadOnly());
}

void tst_DragSpinBox::wheelIsIgnored()
{
    DragSpinBox box;
    box.setRange(0, 100);
    box.setValue(50);
    // An angle delta of 120 is one notch of a common wheel.
    QWheelEvent wheel(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&box, &wheel);
    QCOMPARE(box.value(), 50);
    // An event left unaccepted can travel on to the parent widget.
    QVERIFY(!wheel.isAccepted());
}

// Counts the wheel events that reach a widget.
class WheelCounter final : public QObject
{
public:
    int count = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        count += event->type() == QEvent::Wheel ? 1 : 0;
        // Returning false lets the event carry on, so counting does not alter what happens to it.
        return false;
    }
};

void tst_DragSpinBox::wheelGoesToThePageNotTheBoard_data()
{
    QTest::addColumn<bool>("overBoard");
    QTest::addColumn<int>("reached");
    QTest::newRow("field in a scrolled page") << false << 1;
    QTest::newRow("field in a bar over the board") << true << 0;
}

// A wheel over the field changes nothing in it; in a page the page gets it
// (and scrolls), over the board nothing does (the board would zoom).
void tst_DragSpinBox::wheelGoesToThePageNotTheBoard()
{
    QFETCH(bool, overBoard);
    QFETCH(int, reached);
    QGraphicsScene scene;
    QGraphicsView board(&scene);
    QScrollArea page;
    auto *holder = new QWidget;
    QAbstractScrollArea *area = &page;
    if (overBoard) {
        // As a child of the viewport the field lies over the board, and an unaccepted wheel event
        // would move up into the board itself.
        holder->setParent(board.viewport());
        area = &board;
    } else {
        page.setWidget(holder);
    }
    // Created before the area is shown, because a child added to a visible parent stays hidden
    // until it is shown itself.
    auto *box = new DragSpinBox(holder);
    box->setRange(0, 100);
    box->setValue(50);
    area->resize(300, 200);
    area->show();
    QVERIFY(QTest::qWaitForWindowExposed(area, TestSupport::deadline(5000)));
    WheelCounter counter;
    area->viewport()->installEventFilter(&counter);
    ViewInput::wheel(box->findChild<QLineEdit *>(), QPoint(5, 5));
    QCOMPARE(box->value(), 50);
    QCOMPARE(counter.count, reached);
}

void tst_DragSpinBox::digitEntersTextMode()
{
    DragSpinBox box;
    // The range includes negative numbers, so the minus key below is refused as a start of editing
    // and not because the value would be out of range.
    box.setRange(-100, 100);
    box.setValue(42);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box, TestSupport::deadline(5000)));
    auto *edit = box.findChild<QLineEdit *>();
    box.clearFocus();
    // A letter or a minus sign leaves the number alone.
    QTest::keyClick(&box, Qt::Key_A);
    QTest::keyClick(&box, Qt::Key_Minus);
    QCOMPARE(box.value(), 42);
    QVERIFY(!box.isEditing());
    QTest::keyClick(&box, Qt::Key_7);
    QVERIFY(box.isEditing());
    // The digit replaces the old number instead of being added to 42, and the value follows
    // without Return.
    QCOMPARE(edit->text(), QStringLiteral("7"));
    QCOMPARE(box.value(), 7);
}

void tst_DragSpinBox::dragLeavesTextMode()
{
    DragSpinBox box;
    box.setRange(0, 100);
    box.setValue(10);
    box.show();
    box.enterEditing();
    QVERIFY(box.isEditing());
    // 8 pixels to the right give t = 4, so 10 becomes 14, and the drag also closes the text mode.
    drag(box.findChild<QLineEdit *>(), {{1, 0}, {8, 0}});
    QVERIFY(!box.isEditing());
    QCOMPARE(box.value(), 14);
}

void tst_DragSpinBox::jumpSliderJumpsToClick()
{
    JumpSlider slider(Qt::Horizontal);
    slider.setRange(0, 100);
    slider.setValue(0);
    slider.resize(200, 24);
    slider.show();
    QVERIFY(QTest::qWaitForWindowExposed(&slider, TestSupport::deadline(5000)));
    // 150 of 200 pixels is about 75; the bounds leave room for the handle's width, which depends
    // on the style. A slider moving by its default page step would stop at 10.
    QTest::mouseClick(&slider, Qt::LeftButton, Qt::NoModifier, QPoint(150, 12));
    QVERIFY2(slider.value() > 60 && slider.value() < 85, qPrintable(QString::number(slider.value())));
}

TAVOLIX_TEST_MAIN(tst_DragSpinBox)
#include "tst_dragspinbox.moc"
