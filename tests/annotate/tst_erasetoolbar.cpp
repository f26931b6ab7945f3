/*
 * Checks the eraser's tool bar on a bare viewport widget, without a canvas. State flows two ways:
 * restoreFrom copies a controller's settings into the bar without a signal, while clicks and
 * setBrushSize report changes through signals. The remaining tests cover the size limits, the
 * preview dot and the bar's place in the viewport.
 */
#include "annotate/erasetoolbar.h"
#include "settings/dragspinbox.h"

#include "common/testmain.h"

#include <QLabel>
#include <QSignalSpy>
#include <QToolButton>

class tst_EraseToolBar final : public QObject
{
    Q_OBJECT

private slots:
    void restoreIsSilent();
    void sizeModeClick();
    void sizeClamped_data();
    void sizeClamped();
    void previewDiameter_data();
    void previewDiameter();
    void placement();
};

void tst_EraseToolBar::restoreIsSilent()
{
    QWidget viewport;
    EraseToolBar bar(&viewport);
    QSignalSpy sizes(&bar, &EraseToolBar::brushSizeChanged);
    QSignalSpy smoothing(&bar, &EraseToolBar::smoothingChanged);
    QSignalSpy modes(&bar, &EraseToolBar::sizeModeChanged);
    EraseController eraser;
    eraser.setBrushSize(80);
    eraser.setSmoothingEnabled(false);
    eraser.setSizeMode(EraseController::ScreenPixels);
    bar.restoreFrom(eraser);
    QCOMPARE(bar.brushSize(), 80);
    QVERIFY(!bar.smoothingButton()->isChecked());
    // An unchecked unit button stands for screen pixels, a checked one for picture pixels.
    QVERIFY(!bar.unitButton()->isChecked());
    QCOMPARE(bar.unitButton()->toolTip(), QStringLiteral("Brush size follows screen pixels (scales with zoom)"));
    // A signal here would send the restored values out again as if the user had changed them.
    QCOMPARE(sizes.count() + smoothing.count() + modes.count(), 0);
}

void tst_EraseToolBar::sizeModeClick()
{
    QWidget viewport;
    EraseToolBar bar(&viewport);
    QSignalSpy modes(&bar, &EraseToolBar::sizeModeChanged);
    QSignalSpy smoothing(&bar, &EraseToolBar::smoothingChanged);
    // A fresh bar has both buttons checked, so one click turns each off: the mode becomes screen
    // pixels and smoothing becomes false.
    bar.unitButton()->click();
    QCOMPARE(modes.count(), 1);
    QCOMPARE(modes.at(0).at(0).value<EraseController::SizeMode>(), EraseController::ScreenPixels);
    bar.smoothingButton()->click();
    QCOMPARE(smoothing.count(), 1);
    QCOMPARE(smoothing.at(0).at(0).toBool(), false);
}

void tst_EraseToolBar::sizeClamped_data()
{
    QTest::addColumn<int>("asked");
    QTest::addColumn<int>("shown");
    QTest::newRow("below the range") << 0 << 1;
    QTest::newRow("above the range") << 250 << 200;
    QTest::newRow("inside") << 45 << 45;
}

void tst_EraseToolBar::sizeClamped()
{
    QFETCH(int, asked);
    QFETCH(int, shown);
    QWidget viewport;
    EraseToolBar bar(&viewport);
    QSignalSpy sizes(&bar, &EraseToolBar::brushSizeChanged);
    bar.setBrushSize(asked);
    QCOMPARE(bar.brushSize(), shown);
    // One call gives one signal, and it carries the clamped value: 250 is reported as 200.
    QCOMPARE(sizes.count(), 1);
    QCOMPARE(sizes.at(0).at(0).toInt(), shown);
}

void tst_EraseToolBar::previewDiameter_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("diameter");
    // The dot is about an eighth of the brush, but at least 2, so that the smallest brush can
    // still be seen.
    QTest::newRow("smallest") << 1 << 2;
    QTest::newRow("30") << 30 << 3;
    QTest::newRow("80") << 80 << 10;
    QTest::newRow("largest") << 200 << 26;
}

void tst_EraseToolBar::previewDiameter()
{
    QFETCH(int, size);
    QFETCH(int, diameter);
    QCOMPARE(EraseToolBar::previewDiameter(size), diameter);
}

void tst_EraseToolBar::placement()
{
    QWidget viewport;
    viewport.resize(1000, 600);
    EraseToolBar bar(&viewport);
    bar.showBar();
    // Centred across the viewport, with its top at 600 - 50 - 16 = 534.
    QCOMPARE(bar.pos(), QPoint((1000 - bar.width()) / 2, 600 - 50 - 16));
    viewport.resize(100, 40);
    bar.updatePosition();
    // In a viewport of 100 x 40 the same sum gives y -26, and the bar is wider than the viewport.
    // Both coordinates stop at 0, so the bar's top left corner stays in view.
    QCOMPARE(bar.pos(), QPoint(0, 0));
}

TAVOLIX_TEST_MAIN(tst_EraseToolBar)
#include "tst_erasetoolbar.moc"
