/*
 * Turns key events and sets of held keys into canvas actions and compares them with the expected
 * ones. initTestCase() empties the settings and fills the one shared ShortcutManager, first with
 * the canvas keys and then with a menu action, and the tests look bindings up through it. That
 * registry lives on between tests, so a test that rebinds an action resets it before it ends.
 * Presses can combine with a held leader key, while releases are matched against single-key
 * bindings only.
 */
#include "common/testmain.h"

#include "settings/canvaskeys.h"
#include "settings/shortcutmanager.h"

#include <QKeyEvent>
#include <QSettings>

// Makes the type known to Qt's metatype system, which the test columns holding a CanvasKey go
// through.
Q_DECLARE_METATYPE(CanvasKey)

namespace {

QKeyEvent press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    return QKeyEvent(QEvent::KeyPress, key, modifiers);
}

// Folds key and modifiers into one int, the form pressCombo() returns: Shift and F give 0x02000000
// | 0x46 = 0x02000046.
int combo(QKeyCombination combination)
{
    return combination.toCombined();
}

const QString menuId = QStringLiteral("test.menuAction");
const QKeySequence menuKey(Qt::CTRL | Qt::Key_M);

} // namespace

class tst_CanvasKeys final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void tableAndRegistration();
    void forPress_data();
    void forPress();
    void holdForRelease_data();
    void holdForRelease();
    void isHold();
    void chordOnlyHoldIsNeverReleased();
    void reboundKeyFollowsTheRegistry();
};

void tst_CanvasKeys::initTestCase()
{
    // The name comes first because a default QSettings takes its place of storage from it. With a
    // name of its own, clear() cannot empty the settings of the program itself.
    QCoreApplication::setApplicationName(QStringLiteral("Tavolix-tst_canvaskeys"));
    QSettings().clear();
    // The canvas keys must be the first to register, since tableAndRegistration() expects them
    // from index 0 in table order.
    CanvasKeys::registerAll();
    // A menu action registered after the canvas keys, as the window does.
    ShortcutManager::instance()->registerAction(menuId, QStringLiteral("File"), QStringLiteral("Menu"), nullptr,
                                                {menuKey});
}

void tst_CanvasKeys::cleanupTestCase()
{
    QSettings().clear();
}

void tst_CanvasKeys::tableAndRegistration()
{
    const QList<CanvasKeys::Def> &defs = CanvasKeys::defs();
    QCOMPARE(defs.size(), 39);
    int sequences = 0;
    for (int i = 0; i < defs.size(); ++i) {
        // The enum values run without gaps from 1 in table order, so the row of a key is its value
        // minus one. A key added in the middle of one list only would break this.
        QCOMPARE(int(defs.at(i).key), i + 1);
        sequences += int(defs.at(i).defaults.size());
    }
    // There are more sequences than rows because a row may have several defaults, as view.zoomIn
    // has three.
    QCOMPARE(sequences, 42);

    // Registered first, in table order, with no binding lost to healing.
    const QList<ShortcutAction> &actions = ShortcutManager::instance()->actions();
    // The menu action shares the list, so there may be more actions than canvas keys but not
    // fewer.
    QVERIFY(actions.size() >= defs.size());
    for (int i = 0; i < defs.size(); ++i) {
        QCOMPARE(actions.at(i).id, QLatin1String(defs.at(i).id));
        QCOMPARE(actions.at(i).current, defs.at(i).defaults);
        // Canvas keys are registered without a QAction; they are looked up from key events
        // instead.
        QVERIFY(!actions.at(i).action);
    }
    QCOMPARE(ShortcutManager::instance()->categories().mid(0, 5),
             (QStringList{QStringLiteral("Edit"), QStringLiteral("Transform"), QStringLiteral("Image"),
                          QStringLiteral("Tools"), QStringLiteral("View")}));
    QCOMPARE(ShortcutManager::instance()->find(QStringLiteral("animation.playPause"))->category,
             QStringLiteral("Image"));
    // The third part, "Shift++", is Shift together with the plus key.
    QCOMPARE(ShortcutManager::instance()->currentDisplayString(QStringLiteral("view.zoomIn")),
             QStringLiteral("= / + / Shift++"));
}

void tst_CanvasKeys::forPress_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QList<int>>("held");
    QTest::addColumn<CanvasKey>("expected");
    // The held key that completed a chord, or 0 when the press counted on its own.
    QTest::addColumn<int>("expectedLeader");

    const int space = Qt::Key_Space;
    const QList<int> none;
    const QList<int> spaceHeld{space};
    const int noMods = Qt::NoModifier;
    const int shift = Qt::ShiftModifier;

    QTest::newRow("F alone frames") << int(Qt::Key_F) << noMods << none << CanvasKey::Frame << 0;
    // A chord wins over the single binding of the same key: with Space down, F flips and does not
    // frame.
    QTest::newRow("F with Space held flips")
        << int(Qt::Key_F) << noMods << spaceHeld << CanvasKey::FlipHorizontal << space;
    // The leader is found among several held keys, and the X that is also down does not disturb
    // it.
    QTest::newRow("chord among other held keys")
        << int(Qt::Key_E) << noMods << QList<int>{int(Qt::Key_X), space} << CanvasKey::ExtractFrames << space;
    // The modifier takes the press out of the chord, and Shift+F alone has no binding either, so
    // the result is None.
    QTest::newRow("Shift+F with Space held is no chord")
        << int(Qt::Key_F) << shift << spaceHeld << CanvasKey::None << 0;
    // X leads no chord with R, so the press falls back to what R does alone.
    QTest::newRow("R with X held is no chord")
        << int(Qt::Key_R) << noMods << QList<int>{int(Qt::Key_X)} << CanvasKey::Rotate << 0;
    QTest::newRow("Shift+R") << int(Qt::Key_R) << shift << none << CanvasKey::ResetRotation << 0;
    QTest::newRow("Space") << space << noMods << none << CanvasKey::PlayPause << 0;
    QTest::newRow("main 1") << int(Qt::Key_1) << noMods << none << CanvasKey::PickSelect << 0;
    // The keypad flag is left out of the comparison, so both digit keys pick the same tool.
    QTest::newRow("keypad 1") << int(Qt::Key_1) << int(Qt::KeypadModifier) << none << CanvasKey::PickSelect << 0;
    QTest::newRow("keypad minus") << int(Qt::Key_Minus) << int(Qt::KeypadModifier) << none << CanvasKey::ZoomOut << 0;
    QTest::newRow("Shift+plus") << int(Qt::Key_Plus) << shift << none << CanvasKey::ZoomIn << 0;
    QTest::newRow("Ctrl+Alt+G") << int(Qt::Key_G) << int(Qt::ControlModifier | Qt::AltModifier) << none
                                << CanvasKey::GreyscaleAll << 0;
    QTest::newRow("backquote") << int(Qt::Key_QuoteLeft) << noMods << none << CanvasKey::InfoHud << 0;
    QTest::newRow("I is the second binding") << int(Qt::Key_I) << noMods << none << CanvasKey::Eyedropper << 0;
    // Pressing only a modifier must give no action, even while a chord leader is held. The rows
    // for Control, Alt, Meta and AltGr hold the same rule.
    QTest::newRow("bare Shift") << int(Qt::Key_Shift) << shift << spaceHeld << CanvasKey::None << 0;
    QTest::newRow("bare Control") << int(Qt::Key_Control) << int(Qt::ControlModifier) << spaceHeld << CanvasKey::None
                                  << 0;
    QTest::newRow("bare Alt") << int(Qt::Key_Alt) << int(Qt::AltModifier) << spaceHeld << CanvasKey::None << 0;
    QTest::newRow("bare Meta") << int(Qt::Key_Meta) << int(Qt::MetaModifier) << spaceHeld << CanvasKey::None << 0;
    QTest::newRow("bare AltGr") << int(Qt::Key_AltGr) << noMods << spaceHeld << CanvasKey::None << 0;
    QTest::newRow("unknown key") << int(Qt::Key_unknown) << noMods << spaceHeld << CanvasKey::None << 0;
    // The registry knows this combination, but it belongs to an action that is no canvas key.
    QTest::newRow("menu action's key") << int(Qt::Key_M) << int(Qt::ControlModifier) << none << CanvasKey::None << 0;
    QTest::newRow("unbound key") << int(Qt::Key_K) << noMods << none << CanvasKey::None << 0;
}

void tst_CanvasKeys::forPress()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QList<int>, held);
    QFETCH(CanvasKey, expected);
    QFETCH(int, expectedLeader);

    const QKeyEvent event = press(key, Qt::KeyboardModifiers(modifiers));
    const QSet<int> heldKeys(held.begin(), held.end());
    // Starts at a value that no row expects, so a call that fails to write the leader is noticed.
    int leader = -1;
    QCOMPARE(CanvasKeys::forPress(&event, heldKeys, &leader), expected);
    QCOMPARE(leader, expectedLeader);
    // The leader argument may be left out, and the result must not depend on it.
    QCOMPARE(CanvasKeys::forPress(&event, heldKeys), expected);
}

void tst_CanvasKeys::holdForRelease_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<CanvasKey>("expected");

    QTest::newRow("V") << int(Qt::Key_V) << int(Qt::NoModifier) << CanvasKey::AdjustOpacity;
    QTest::newRow("Space") << int(Qt::Key_Space) << int(Qt::NoModifier) << CanvasKey::PlayPause;
    QTest::newRow("C") << int(Qt::Key_C) << int(Qt::NoModifier) << CanvasKey::Crop;
    QTest::newRow("X") << int(Qt::Key_X) << int(Qt::NoModifier) << CanvasKey::SnapToGrid;
    // Shift may have gone down after X. The release must still end the hold, so modifiers are
    // ignored here.
    QTest::newRow("X with Shift down") << int(Qt::Key_X) << int(Qt::ShiftModifier) << CanvasKey::SnapToGrid;
    QTest::newRow("F is no hold key") << int(Qt::Key_F) << int(Qt::NoModifier) << CanvasKey::None;
    QTest::newRow("bare Shift") << int(Qt::Key_Shift) << int(Qt::NoModifier) << CanvasKey::None;
}

void tst_CanvasKeys::holdForRelease()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(CanvasKey, expected);
    const QKeyEvent event(QEvent::KeyRelease, key, Qt::KeyboardModifiers(modifiers));
    QCOMPARE(CanvasKeys::holdForRelease(&event), expected);
}

void tst_CanvasKeys::isHold()
{
    const QList<CanvasKey> holds{CanvasKey::AdjustOpacity, CanvasKey::PlayPause, CanvasKey::Crop,
                                 CanvasKey::SnapToGrid};
    // The range goes past both ends of the table, which uses 1 to 39, so values such as -1, 0 and
    // 41 must also be answered with false.
    for (int value = -1; value <= 41; ++value) {
        const auto key = CanvasKey(value);
        QCOMPARE(CanvasKeys::isHold(key), holds.contains(key));
    }
}

void tst_CanvasKeys::chordOnlyHoldIsNeverReleased()
{
    ShortcutManager *registry = ShortcutManager::instance();
    // A sequence of two keys: Space is the leader to hold and K the key that completes it.
    const QKeySequence chord(Qt::Key_Space, Qt::Key_K);
    QVERIFY(registry->setShortcuts(QStringLiteral("tools.crop"), {chord}));
    const QKeyEvent pressK = press(Qt::Key_K);
    QCOMPARE(CanvasKeys::forPress(&pressK, {Qt::Key_Space}), CanvasKey::Crop);
    const QKeyEvent releaseK(QEvent::KeyRelease, Qt::Key_K, Qt::NoModifier);
    const QKeyEvent releaseC(QEvent::KeyRelease, Qt::Key_C, Qt::NoModifier);
    // The chord starts the action, but letting go of K ends no hold, because K is not bound by
    // itself.
    QCOMPARE(CanvasKeys::holdForRelease(&releaseK), CanvasKey::None);
    // C has lost its binding to the chord, so its release means nothing until the default is back.
    QCOMPARE(CanvasKeys::holdForRelease(&releaseC), CanvasKey::None);
    registry->resetToDefault(QStringLiteral("tools.crop"));
    QCOMPARE(CanvasKeys::holdForRelease(&releaseC), CanvasKey::Crop);
}

void tst_CanvasKeys::reboundKeyFollowsTheRegistry()
{
    ShortcutManager *registry = ShortcutManager::instance();
    // The new binding replaces the default one, so plain F must go quiet at once without the
    // canvas keys being registered again.
    QVERIFY(registry->setShortcuts(QStringLiteral("view.frame"), {QKeySequence(Qt::SHIFT | Qt::Key_F)}));
    const QKeyEvent plainF = press(Qt::Key_F);
    const QKeyEvent shiftF = press(Qt::Key_F, Qt::ShiftModifier);
    QCOMPARE(CanvasKeys::forPress(&plainF, {}), CanvasKey::None);
    QCOMPARE(CanvasKeys::forPress(&shiftF, {}), CanvasKey::Frame);
    // Both forms of the modifier combination are the same combo.
    QCOMPARE(CanvasKeys::pressCombo(&shiftF), combo(Qt::SHIFT | Qt::Key_F));
    // Puts the default back for the shared registry and shows that the lookup follows this change
    // too.
    registry->resetToDefault(QStringLiteral("view.frame"));
    QCOMPARE(CanvasKeys::forPress(&plainF, {}), CanvasKey::Frame);
}

TAVOLIX_TEST_MAIN(tst_CanvasKeys)
#include "tst_canvaskeys.moc"
