// Navigation bindings, presets and their stored settings, and the drag state
// machine that turns pointer movement into pan steps and zoom factors.
#include "common/testmain.h"

#include "canvas/navgesture.h"

#include <QSettings>
#include <QTemporaryDir>

namespace {
// Plain ints match the type of the binding fields, as QCOMPARE needs, and let modifiers be
// combined with | in the table below.
constexpr int L = Qt::LeftButton;
constexpr int R = Qt::RightButton;
constexpr int M = Qt::MiddleButton;
constexpr int C = Qt::ControlModifier;
constexpr int A = Qt::AltModifier;

NavGesture gestureFor(NavSettings::Preset preset)
{
    NavGesture g;
    g.settings = NavSettings::fromPreset(preset);
    return g;
}
} // namespace

// There is no init() or shared fixture: each test builds its own gesture or settings, so the tests
// don't depend on their order.
class tst_NavGesture final : public QObject
{
    Q_OBJECT

private slots:
    void presetTable_data();
    void presetTable();
    void unknownPresetFallsBackToMaya();
    void bindingMatchesExactModifiers();
    void settingsRoundTrip();
    void settingsDefaultFromStoredPreset();
    void zoomDragFactor_data();
    void zoomDragFactor();
    void panDragDelta();
    void releaseThenDragSwitchesToZoom();
    void releaseRuleWithoutModifiersNeverZooms();
    void releaseOfOtherButtonKeepsGesture();
    void unclaimedPressChangesNothing();
};

void tst_NavGesture::presetTable_data()
{
    QTest::addColumn<int>("preset");
    QTest::addColumn<int>("zoomButton");
    QTest::addColumn<int>("zoomMods");
    QTest::addColumn<int>("panButton");
    QTest::addColumn<int>("panMods");
    QTest::addColumn<bool>("release");
    QTest::addColumn<bool>("vertical");
    QTest::newRow("Maya") << 0 << R << A << M << A << false << false;
    QTest::newRow("Blender") << 1 << M << C << M << 0 << false << true;
    // Zoom and pan share one binding here, so the press alone can't tell them apart. This is the
    // one preset with the release rule on.
    QTest::newRow("ZBrush") << 2 << L << A << L << A << true << false;
    // Custom starts out with the same bindings and flags as Maya and differs only in its preset
    // number.
    QTest::newRow("Custom") << 3 << R << A << M << A << false << false;
    QTest::newRow("BlenderPen") << 4 << L << (C | A) << L << A << false << true;
}

void tst_NavGesture::presetTable()
{
    QFETCH(int, preset);
    const NavSettings s = NavSettings::fromPreset(static_cast<NavSettings::Preset>(preset));
    QCOMPARE(int(s.preset), preset);
    // QTEST compares the value with the named column of the current row.
    QTEST(s.zoom.button, "zoomButton");
    QTEST(s.zoom.mods, "zoomMods");
    QTEST(s.pan.button, "panButton");
    QTEST(s.pan.mods, "panMods");
    QTEST(s.zbrushRelease, "release");
    QTEST(s.zoomVertical, "vertical");
    QVERIFY(!s.zoomInverted);
}

void tst_NavGesture::unknownPresetFallsBackToMaya()
{
    const NavSettings s = NavSettings::fromPreset(static_cast<NavSettings::Preset>(9));
    // The unknown number is kept as it is; only the bindings come from Maya.
    QCOMPARE(int(s.preset), 9);
    QCOMPARE(s.zoom.button, R);
    QCOMPARE(s.zoom.mods, A);
    QCOMPARE(s.pan.button, M);
}

void tst_NavGesture::bindingMatchesExactModifiers()
{
    const NavBinding zoom{R, A};
    QVERIFY(zoom.matches(Qt::RightButton, Qt::AltModifier));
    // The keypad flag is ignored in the match, while an extra Shift or a missing Alt rejects it.
    QVERIFY(zoom.matches(Qt::RightButton, Qt::AltModifier | Qt::KeypadModifier));
    QVERIFY(!zoom.matches(Qt::RightButton, Qt::AltModifier | Qt::ShiftModifier));
    QVERIFY(!zoom.matches(Qt::RightButton, Qt::NoModifier));
    QVERIFY(!zoom.matches(Qt::LeftButton, Qt::AltModifier));
}

void tst_NavGesture::settingsRoundTrip()
{
    // A temporary ini file keeps the test away from the user's settings. The directory is declared
    // first and so destroyed last, after the QSettings object has written to it.
    QTemporaryDir dir;
    QSettings settings(dir.filePath(QStringLiteral("nav.ini")), QSettings::IniFormat);
    NavSettings s = NavSettings::fromPreset(NavSettings::Custom);
    // Each value set from here on differs from the Custom preset's own, so a key that failed to
    // save or load would fall back and show up below.
    s.zoom = {L, C};
    s.pan = {R, 0};
    s.zbrushRelease = true;
    s.zoomVertical = true;
    s.zoomInverted = true;
    s.save(settings);
    QCOMPARE(settings.value(QStringLiteral("input/preset")).toInt(), 3);
    const NavSettings back = NavSettings::load(settings);
    QCOMPARE(int(back.preset), 3);
    QCOMPARE(back.zoom.button, L);
    QCOMPARE(back.zoom.mods, C);
    QCOMPARE(back.pan.button, R);
    QCOMPARE(back.pan.mods, 0);
    QVERIFY(back.zbrushRelease && back.zoomVertical && back.zoomInverted);
}

void tst_NavGesture::settingsDefaultFromStoredPreset()
{
    // Keys that were never written take the stored preset's values.
    QTemporaryDir dir;
    QSettings settings(dir.filePath(QStringLiteral("nav.ini")), QSettings::IniFormat);
    // An empty store loads as preset 0.
    QCOMPARE(int(NavSettings::load(settings).preset), 0);
    // Only two keys are written. Preset 1 must supply the bindings and the vertical flag, while
    // the stored inversion overrides the preset's false.
    settings.setValue(QStringLiteral("input/preset"), 1);
    settings.setValue(QStringLiteral("input/zoomInverted"), true);
    const NavSettings s = NavSettings::load(settings);
    QCOMPARE(s.zoom.button, M);
    QCOMPARE(s.zoom.mods, C);
    QCOMPARE(s.pan.mods, 0);
    QVERIFY(s.zoomVertical);
    QVERIFY(s.zoomInverted);
}

void tst_NavGesture::zoomDragFactor_data()
{
    QTest::addColumn<bool>("vertical");
    QTest::addColumn<bool>("inverted");
    QTest::addColumn<QPoint>("to");
    QTest::addColumn<double>("factor");
    // The press is at (100, 100), so x 250 is 150 pixels to the right and doubles the zoom; x -50
    // is 150 to the left and halves it. Vertical rows count upward movement as positive.
    QTest::newRow("right doubles") << false << false << QPoint(250, 100) << 2.0;
    QTest::newRow("left halves") << false << false << QPoint(-50, 100) << 0.5;
    QTest::newRow("inverted right halves") << false << true << QPoint(250, 100) << 0.5;
    QTest::newRow("vertical up doubles") << true << false << QPoint(100, -50) << 2.0;
    QTest::newRow("vertical ignores x") << true << false << QPoint(400, 100) << 1.0;
}

void tst_NavGesture::zoomDragFactor()
{
    QFETCH(bool, vertical);
    QFETCH(bool, inverted);
    QFETCH(QPoint, to);
    QFETCH(double, factor);
    NavGesture g = gestureFor(NavSettings::Maya);
    g.settings.zoomVertical = vertical;
    g.settings.zoomInverted = inverted;
    QVERIFY(g.press(Qt::RightButton, Qt::AltModifier, QPoint(100, 100)));
    QCOMPARE(g.mode, NavGesture::Zoom);
    const NavGesture::Step step = g.move(to, Qt::AltModifier);
    QCOMPARE(step.mode, NavGesture::Zoom);
    // The anchor stays at the press point while the pointer moves away.
    QCOMPARE(step.anchor, QPoint(100, 100));
    QVERIFY(qFuzzyCompare(step.factor, factor));
    // Each step measures from the previous position, not from the press.
    QVERIFY(qFuzzyCompare(g.move(to, Qt::AltModifier).factor, 1.0));
}

void tst_NavGesture::panDragDelta()
{
    NavGesture g = gestureFor(NavSettings::Blender);
    // The pan binding has no modifiers, and that means none may be held: Shift makes the press
    // unclaimed.
    QVERIFY(!g.claims(Qt::MiddleButton, Qt::ShiftModifier));
    QVERIFY(g.press(Qt::MiddleButton, Qt::NoModifier, QPoint(10, 10)));
    QCOMPARE(g.mode, NavGesture::Pan);
    NavGesture::Step step = g.move(QPoint(30, 5), Qt::NoModifier);
    // From (10, 10) to (30, 5) is (20, -5). The next delta is taken from (30, 5), so it is just
    // (1, 0).
    QCOMPARE(step.delta, QPoint(20, -5));
    QCOMPARE(step.factor, 1.0);
    step = g.move(QPoint(31, 5), Qt::NoModifier);
    QCOMPARE(step.delta, QPoint(1, 0));
    const NavGesture::ReleaseResult r = g.release(Qt::MiddleButton);
    QVERIFY(r.ended);
    // The result names the mode that has just ended, since the gesture itself is already idle by
    // then.
    QCOMPARE(r.mode, NavGesture::Pan);
    QVERIFY(g.isIdle());
    QCOMPARE(g.move(QPoint(50, 50), Qt::NoModifier).mode, NavGesture::Idle);
}

void tst_NavGesture::releaseThenDragSwitchesToZoom()
{
    NavGesture g = gestureFor(NavSettings::ZBrush);
    QVERIFY(g.press(Qt::LeftButton, Qt::AltModifier, QPoint(0, 0)));
    // Both bindings match: it pans while Alt is held.
    QCOMPARE(g.mode, NavGesture::Pan);
    QVERIFY(g.releasePending);
    QCOMPARE(g.move(QPoint(5, 7), Qt::AltModifier).delta, QPoint(5, 7));
    // Letting Alt go switches to zoom around that point, without zooming yet.
    NavGesture::Step step = g.move(QPoint(40, 40), Qt::NoModifier);
    QCOMPARE(step.mode, NavGesture::Zoom);
    QCOMPARE(step.anchor, QPoint(40, 40));
    QCOMPARE(step.factor, 1.0);
    // The pointer has moved from (5, 7) to (40, 40), but the switching step reports neither pan
    // nor zoom, so the view doesn't jump.
    QCOMPARE(step.delta, QPoint());
    // Holding Alt again doesn't bring the pan back. The step covers 190 - 40 = 150 pixels in x and
    // gives 2.0; the change in y has no effect.
    step = g.move(QPoint(190, 0), Qt::AltModifier);
    QCOMPARE(step.mode, NavGesture::Zoom);
    QCOMPARE(step.anchor, QPoint(40, 40));
    QVERIFY(qFuzzyCompare(step.factor, 2.0));
}

void tst_NavGesture::releaseRuleWithoutModifiersNeverZooms()
{
    NavGesture g;
    g.settings = NavSettings::fromPreset(NavSettings::Custom);
    // A zoom binding without modifiers leaves nothing to let go of, so the gesture waits for as
    // long as the button is held.
    g.settings.zoom = {R, 0};
    g.settings.zbrushRelease = true;
    QVERIFY(g.press(Qt::RightButton, Qt::NoModifier, QPoint(0, 0)));
    QCOMPARE(g.mode, NavGesture::AwaitRelease);
    // Starting at 1 makes each step a real movement of 50 pixels, so the zero deltas don't come
    // from a resting pointer.
    for (int i = 1; i < 5; ++i) {
        const NavGesture::Step step = g.move(QPoint(i * 50, 0), Qt::NoModifier);
        QCOMPARE(step.mode, NavGesture::AwaitRelease);
        QCOMPARE(step.delta, QPoint());
        QCOMPARE(step.factor, 1.0);
    }
}

void tst_NavGesture::releaseOfOtherButtonKeepsGesture()
{
    NavGesture g = gestureFor(NavSettings::Maya);
    QVERIFY(g.press(Qt::MiddleButton, Qt::AltModifier, QPoint(0, 0)));
    // Only the button that began the gesture can end it. Releasing another one reports the running
    // mode and leaves it going.
    const NavGesture::ReleaseResult r = g.release(Qt::LeftButton);
    QVERIFY(!r.ended);
    QCOMPARE(r.mode, NavGesture::Pan);
    QCOMPARE(g.mode, NavGesture::Pan);
    QVERIFY(g.release(Qt::MiddleButton).ended);
}

void tst_NavGesture::unclaimedPressChangesNothing()
{
    NavGesture g = gestureFor(NavSettings::Maya);
    // The first press lacks Alt and the second has Shift too many. Neither may leave traces: last
    // stays at (0, 0), not (3, 3), and no button is recorded.
    QVERIFY(!g.press(Qt::RightButton, Qt::NoModifier, QPoint(3, 3)));
    QVERIFY(!g.press(Qt::RightButton, Qt::AltModifier | Qt::ShiftModifier, QPoint(3, 3)));
    QCOMPARE(g.mode, NavGesture::Idle);
    QCOMPARE(g.last, QPoint());
    QCOMPARE(g.button, int(Qt::NoButton));
}

TAVOLIX_TEST_MAIN(tst_NavGesture)
#include "tst_navgesture.moc"
