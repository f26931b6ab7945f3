#include "common/testmain.h"

#include "annotate/colorpickerpopover.h"
#include "annotate/customcolorstore.h"

#include <QJsonArray>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>

class tst_ColorPickerPopover final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void hexText_data();
    void hexText();
    void greyKeepsHue();
    void escapeRevertsPreview();
    void closeCommitsCurrentColour();
    void changeSwitchesChannelBackOn();
    void paletteRow();
    void paletteJsonRoundTrip();
    void placement_data();
    void placement();
};

void tst_ColorPickerPopover::init()
{
    CustomColorStore::clearDocumentPalette();
}

void tst_ColorPickerPopover::hexText_data()
{
    QTest::addColumn<bool>("showAlpha");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("alpha");
    QTest::newRow("short form") << true << "#0f0"
                                << "#00FF00" << 255;
    QTest::newRow("alpha pair after a blank") << true << " 00ff0080"
                                              << "#00FF0080" << 128;
    QTest::newRow("alpha pair ignored without alpha") << false << "00ff0080"
                                                      << "#00FF00" << 255;
    QTest::newRow("five digits rejected") << true << "#12345"
                                          << "#FF0000" << 255;
    QTest::newRow("sign rejected") << true << "+12345"
                                   << "#FF0000" << 255;
    QTest::newRow("non-hex rejected") << true << "#12345g"
                                      << "#FF0000" << 255;
}

void tst_ColorPickerPopover::hexText()
{
    QFETCH(bool, showAlpha);
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(int, alpha);
    ColorPickerConfig config;
    config.showAlpha = showAlpha;
    config.initialColor = QColor(255, 0, 0);
    ColorPickerPopover popover(config, nullptr);
    QCOMPARE(popover.hexField()->text(), QStringLiteral("#FF0000"));
    popover.hexField()->setText(typed);
    emit popover.hexField()->editingFinished();
    QCOMPARE(popover.hexField()->text(), shown);
    QCOMPARE(popover.currentColor().alpha(), alpha);
}

void tst_ColorPickerPopover::greyKeepsHue()
{
    ColorPickerConfig config;
    config.initialColor = QColor(128, 128, 128);
    ColorPickerPopover popover(config, nullptr);
    popover.pickHue(0.0);
    popover.pickSquare(1.0, 1.0);
    QCOMPARE(popover.currentColor(), QColor(255, 0, 0));
    popover.hexField()->setText(QStringLiteral("#808080"));
    emit popover.hexField()->editingFinished();
    // Back from grey to full saturation: the hue is still red.
    popover.pickSquare(1.0, 1.0);
    QCOMPARE(popover.currentColor(), QColor(255, 0, 0));
}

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
    QCOMPARE(previews.size(), 2);
    QCOMPARE(previews.last(), QColor(10, 20, 30));
    QTRY_VERIFY(guard.isNull());
}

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

void tst_ColorPickerPopover::changeSwitchesChannelBackOn()
{
    QList<bool> states;
    ColorPickerConfig config;
    config.showToggle = true;
    config.toggleLabel = QStringLiteral("No Fill");
    config.initialEnabled = false;
    config.onEnabledPreview = [&states](bool on) { states.append(on); };
    ColorPickerPopover popover(config, nullptr);
    QVERIFY(popover.toggle()->isChecked());
    QSignalSpy order(&popover, &ColorPickerPopover::enabledPreviewed);
    popover.pickSquare(0.5, 0.5);
    QCOMPARE(states, QList<bool>{true});
    QVERIFY(popover.isEnabledState());
    QCOMPARE(order.count(), 1);
}

void tst_ColorPickerPopover::paletteRow()
{
    for (int i = 0; i < 7; ++i)
        CustomColorStore::appendPaletteColor(QColor(i, i, i));
    ColorPickerConfig config;
    config.showDocumentPalette = true;
    config.initialColor = QColor(200, 100, 50);
    ColorPickerPopover popover(config, nullptr);
    QSignalSpy edited(&popover, &ColorPickerPopover::paletteEdited);
    QSignalSpy previewed(&popover, &ColorPickerPopover::colorPreviewed);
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

void tst_ColorPickerPopover::paletteJsonRoundTrip()
{
    CustomColorStore::appendPaletteColor(QColor(0x77, 0xbb, 0xff));
    CustomColorStore::appendPaletteColor(QColor(1, 2, 3, 4));
    CustomColorStore::appendPaletteColor(QColor()); // ignored
    const QJsonArray names = CustomColorStore::paletteToJson();
    QCOMPARE(names, (QJsonArray{QStringLiteral("#ff77bbff"), QStringLiteral("#04010203")}));
    CustomColorStore::paletteFromJson(
        QJsonArray{QStringLiteral("#ff0000"), QStringLiteral("nonsense"), 12, QStringLiteral("#80112233")});
    QCOMPARE(CustomColorStore::documentPalette(), (QList<QColor>{QColor(255, 0, 0), QColor(0x11, 0x22, 0x33, 0x80)}));
    CustomColorStore::replacePaletteColor(5, Qt::blue);
    CustomColorStore::removePaletteColor(-1);
    QCOMPARE(CustomColorStore::documentPalette().size(), 2);
    CustomColorStore::removePaletteColor(0);
    QCOMPARE(CustomColorStore::documentPalette(), QList<QColor>{QColor(0x11, 0x22, 0x33, 0x80)});
}

void tst_ColorPickerPopover::placement_data()
{
    QTest::addColumn<QRect>("anchor");
    QTest::addColumn<QPoint>("expected");
    const QRect screen(0, 0, 1920, 1080);
    // A 260 x 400 popover.
    QTest::newRow("below") << QRect(100, 100, 30, 30) << QPoint(100, 137);
    QTest::newRow("above near the bottom") << QRect(100, 900, 30, 30) << QPoint(100, 900 - 400 - 8);
    QTest::newRow("shifted left at the right edge") << QRect(1800, 100, 30, 30) << QPoint(1920 - 260, 137);
}

void tst_ColorPickerPopover::placement()
{
    QFETCH(QRect, anchor);
    QFETCH(QPoint, expected);
    QCOMPARE(ColorPickerPopover::placementNear(anchor, QSize(260, 400), QRect(0, 0, 1920, 1080)), expected);
}

TAVOLIX_TEST_MAIN(tst_ColorPickerPopover)
#include "tst_colorpickerpopover.moc"
