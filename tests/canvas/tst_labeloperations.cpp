// Numbered labels: one title per selected picture, table or shape, numbered in
// selection order by the stored series, as one undo step; and the labeler
// dialog that stores the series.
#include "common/testmain.h"

#include "canvas/imagecanvas.h"
#include "canvas/labeloperations.h"
#include "canvas/selectionqueries.h"
#include "items/movableimageitem.h"
#include "text/labelerdialog.h"
#include "text/movabletextitem.h"

#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QMouseEvent>
#include <QGraphicsScene>
#include <QPushButton>
#include <QSettings>
#include <QUndoStack>

namespace {

// The picture is selected after it has joined the scene, and setSelected adds to the selection
// without clearing it, so repeated calls leave all the pictures selected. Adding a picture this
// way pushes no undo step, which the undo counts below rely on.
MovableImageItem *picture(ImageCanvas *canvas, QPointF pos)
{
    auto *item = new MovableImageItem(QSize(120, 80), QImage::Format_RGBA8888);
    item->setPos(pos);
    canvas->addItemToScene(item);
    item->setSelected(true);
    return item;
}

// An item without exactly one title yields a text such as "(0 titles)". The list thus keeps one
// entry per item, and a failed comparison shows which item is off.
QStringList labelTexts(const std::vector<MovableImageItem *> &items)
{
    QStringList texts;
    for (MovableImageItem *item : items) {
        if (item->titleItems.size() != 1)
            texts.append(QStringLiteral("(%1 titles)").arg(item->titleItems.size()));
        else
            texts.append(item->titleItems.front()->plainText());
    }
    return texts;
}

} // namespace

// Qt Test runs init() and cleanup() around each test function and each data row, so every run gets
// its own canvas. A slot ending in _data supplies the rows for the slot of the same name.
class tst_LabelOperations final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void series_data();
    void series();
    void labelsAreOneStepAboveTheirItems();
    void textAndDrawingsGetNoLabel();
    void dialogStoresOnlyOnOk();

private:
    ImageCanvas *canvas = nullptr;
};

void tst_LabelOperations::init()
{
    // Stored settings outlive a test, so they are wiped first. Without this, the "no stored
    // settings" row could read values that another test had written.
    QSettings().clear();
    canvas = new ImageCanvas;
    canvas->resize(800, 600);
}

void tst_LabelOperations::cleanup()
{
    delete canvas;
    canvas = nullptr;
}

void tst_LabelOperations::series_data()
{
    // The first two columns are QVariant so that an invalid value can mean "never stored", which
    // no plain double could express.
    QTest::addColumn<QVariant>("countBy");
    QTest::addColumn<QVariant>("startAt");
    QTest::addColumn<int>("count");
    QTest::addColumn<QStringList>("labels");
    QTest::newRow("no stored settings") << QVariant() << QVariant() << 3 << QStringList{"1", "2", "3"};
    QTest::newRow("halves") << QVariant(0.5) << QVariant(1.0) << 4 << QStringList{"1", "1.5", "2", "2.5"};
    // Label i is startAt + i * countBy. In doubles the third one, 0.1 + 2 * 0.1, comes to
    // 0.30000000000000004, yet it must print as "0.3".
    QTest::newRow("tenths print short") << QVariant(0.1) << QVariant(0.1) << 3 << QStringList{"0.1", "0.2", "0.3"};
    // A stored zero counts as a real start value and must not be replaced by the default of 1.
    QTest::newRow("tens from zero") << QVariant(10.0) << QVariant(0.0) << 3 << QStringList{"0", "10", "20"};
}

void tst_LabelOperations::series()
{
    QFETCH(QVariant, countBy);
    QFETCH(QVariant, startAt);
    QFETCH(int, count);
    QFETCH(QStringList, labels);
    // The rows set both values or neither, so testing countBy is enough. With neither, the keys
    // stay absent and the defaults apply.
    if (countBy.isValid()) {
        QSettings().setValue(QStringLiteral("labeler/countBy"), countBy);
        QSettings().setValue(QStringLiteral("labeler/startAt"), startAt);
    }
    std::vector<MovableImageItem *> items;
    for (int i = 0; i < count; ++i)
        items.push_back(picture(canvas, QPointF(i * 200, 0)));
    LabelOperations::labelSelected(*canvas);
    // Selection order here is the scene's; the labels follow it.
    std::vector<MovableImageItem *> ordered;
    // Text items are filtered out, so the list holds just the items that should carry a number.
    for (QGraphicsItem *item : SelectionQueries::selectedInOrder(canvas->scene(), canvas->selectionOrder())) {
        if (auto *board = dynamic_cast<MovableImageItem *>(item); board && !board->isTextItem())
            ordered.push_back(board);
    }
    QCOMPARE(labelTexts(ordered), labels);
}

void tst_LabelOperations::labelsAreOneStepAboveTheirItems()
{
    MovableImageItem *a = picture(canvas, QPointF(0, 0));
    a->setRotation(30);
    MovableImageItem *b = picture(canvas, QPointF(300, 100));
    // Counted after both pictures are in the scene, so the growth checked below comes from the
    // labels alone.
    const int before = int(canvas->scene()->items().size());
    LabelOperations::labelSelected(*canvas);
    QCOMPARE(canvas->undoStack()->count(), 1);
    QCOMPARE(int(canvas->scene()->items().size()), before + 2);
    // The pair covers a rotated and an unrotated picture: the label of a must turn by 30 degrees,
    // that of b must stay at 0.
    for (MovableImageItem *item : {a, b}) {
        MovableTextItem *label = item->titleItems.front();
        QVERIFY(label->isTitle());
        QCOMPARE(label->rotation(), item->rotation());
        QVERIFY(label->zValue() > item->zValue());
        QCOMPARE(label->scale(), canvas->textScreenScale());
    }
    // Unrotated: the label sits centred just above its picture.
    const QRectF labelRect = b->titleItems.front()->sceneBoundingRect();
    // Only b suits these checks. A 120 by 80 rectangle turned by 30 degrees has a bounding box of
    // about 144 by 129, which says little about where its top edge lies. The 1e-6 absorbs rounding
    // in the scene mapping.
    QVERIFY(std::abs(labelRect.center().x() - b->sceneBoundingRect().center().x()) < 1e-6);
    // Scene y grows downwards, so a bottom at or below the top value means "above". The next check
    // limits the gap to half the label's height.
    QVERIFY(labelRect.bottom() <= b->sceneBoundingRect().top() + 1e-6);
    QVERIFY(labelRect.bottom() >= b->sceneBoundingRect().top() - labelRect.height() / 2);

    canvas->undoStack()->undo();
    QCOMPARE(int(canvas->scene()->items().size()), before);
    // Undo must also detach the label from its picture, not just take it out of the scene. Redo
    // then has to attach exactly one again.
    QVERIFY(a->titleItems.empty());
    canvas->undoStack()->redo();
    QCOMPARE(a->titleItems.size(), size_t(1));
}

void tst_LabelOperations::textAndDrawingsGetNoLabel()
{
    auto *text = new MovableTextItem(QStringLiteral("note"));
    canvas->addItemToScene(text);
    text->setSelected(true);
    LabelOperations::labelSelected(*canvas);
    // With nothing to label, no empty step may land on the undo stack.
    QCOMPARE(canvas->undoStack()->count(), 0);
    QVERIFY(text->titleItems.empty());

    MovableImageItem *item = picture(canvas, QPointF(0, 0));
    // The text is still selected beside the picture, but it uses up no number: the picture gets
    // "1", not "2".
    LabelOperations::labelSelected(*canvas);
    QCOMPARE(labelTexts({item}), QStringList{"1"});
    QVERIFY(text->titleItems.empty());
}

void tst_LabelOperations::dialogStoresOnlyOnOk()
{
    QSettings().setValue(QStringLiteral("labeler/countBy"), 2.0);
    QSettings().setValue(QStringLiteral("labeler/startAt"), 5.0);
    {
        LabelerDialog dialog;
        QCOMPARE(dialog.countBySpin()->value(), 2.0);
        // The field shows the short form, without padding decimals.
        QCOMPARE(dialog.countBySpin()->text(), QStringLiteral("2"));
        dialog.countBySpin()->setValue(0.25);
        dialog.reject(); // the cross, Cancel and Escape all reject
    }
    QCOMPARE(LabelerDialog::persistedCountBy(), 2.0);
    {
        LabelerDialog dialog;
        dialog.countBySpin()->setValue(0.25);
        dialog.startAtSpin()->setValue(3);
        // The button is found by its visible text, so this depends on the label being exactly
        // "OK". QVERIFY leaves the test on a null pointer, before the click.
        const QList<QPushButton *> buttons = dialog.findChildren<QPushButton *>();
        QPushButton *ok = nullptr;
        for (QPushButton *button : buttons) {
            if (button->text() == QStringLiteral("OK"))
                ok = button;
        }
        QVERIFY(ok);
        ok->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }
    QCOMPARE(LabelerDialog::persistedCountBy(), 0.25);
    QCOMPARE(LabelerDialog::persistedStartAt(), 3.0);
    QCOMPARE(LabelerDialog::formatValue(0.1 + 0.2), QStringLiteral("0.3"));

    // The fields drag like every number field and keep the labels' number form.
    LabelerDialog dialog;
    QDoubleSpinBox *start = dialog.startAtSpin();
    auto *edit = start->findChild<QLineEdit *>();
    QVERIFY(edit);
    const double before = start->value();
    const auto send = [edit](QEvent::Type type, QPointF global, Qt::MouseButtons buttons) {
        // A move event names no button of its own and reports the held ones in buttons. The local
        // position stays at (5, 5), so the drag shows only in the global position.
        QMouseEvent event(type, QPointF(5, 5), global, type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                          buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(edit, &event);
    };
    // The pointer goes from y 100 to y 80 with the button held, and dragging upwards must raise
    // the value.
    send(QEvent::MouseButtonPress, {100, 100}, Qt::LeftButton);
    send(QEvent::MouseMove, {100, 90}, Qt::LeftButton);
    send(QEvent::MouseMove, {100, 80}, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, {100, 80}, Qt::NoButton);
    QVERIFY(start->value() > before);
    QCOMPARE(start->text(), LabelerDialog::formatValue(start->value()));
}

TAVOLIX_TEST_MAIN(tst_LabelOperations)
#include "tst_labeloperations.moc"
