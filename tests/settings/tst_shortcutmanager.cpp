#include "common/testmain.h"

#include "settings/shortcutmanager.h"

#include <QSettings>

// The registry lives once per process, so every case registers ids of its own.
class tst_ShortcutManager final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void displayStrings();
    void emptyStoredValueMeansNoBinding();
    void reservedStoredKeyIsDroppedAndRewritten();
    void takenBindingFallsBackToFreeDefaults();
    void nothingFreeLeavesNoBinding();
    void hiddenActionKeepsDefaults();

private:
    ShortcutManager *registry = ShortcutManager::instance();
};

void tst_ShortcutManager::initTestCase()
{
    QSettings().remove(QStringLiteral("shortcuts"));
}

void tst_ShortcutManager::displayStrings()
{
    QCOMPARE(ShortcutManager::displayString(QKeySequence(Qt::Key_Space, Qt::Key_F)),
             QStringLiteral("Space+F"));
    QCOMPARE(ShortcutManager::displayString(
                 {QKeySequence(Qt::Key_E), QKeySequence(), QKeySequence(Qt::Key_I)}),
             QStringLiteral("E / I"));
    QCOMPARE(ShortcutManager::displayString(QList<QKeySequence>()), QString());
    QCOMPARE(registry->currentDisplayString(QStringLiteral("no.such.action")), QString());
    QVERIFY(registry->isReservedKey(QKeySequence(Qt::SHIFT | Qt::Key_Up)));
    QVERIFY(!registry->isReservedKey(QKeySequence(Qt::Key_Escape, Qt::Key_A)));
}

void tst_ShortcutManager::emptyStoredValueMeansNoBinding()
{
    QSettings().setValue(QStringLiteral("shortcuts/t1.empty"), QString());
    registry->registerAction(QStringLiteral("t1.empty"), QStringLiteral("Test"),
                             QStringLiteral("Empty"), nullptr, {QKeySequence(Qt::Key_F7)});
    QVERIFY(registry->find(QStringLiteral("t1.empty"))->current.isEmpty());
    QCOMPARE(registry->currentDisplayString(QStringLiteral("t1.empty")), QString());
    QCOMPARE(QSettings().value(QStringLiteral("shortcuts/t1.empty")).toString(), QString());
}

void tst_ShortcutManager::reservedStoredKeyIsDroppedAndRewritten()
{
    QSettings().setValue(QStringLiteral("shortcuts/t2.reserved"), QStringLiteral("Return || Ctrl+K"));
    QTest::ignoreMessage(QtWarningMsg,
                         "ShortcutManager: dropped a conflicting/reserved binding for t2.reserved "
                         "— now: Ctrl+K");
    registry->registerAction(QStringLiteral("t2.reserved"), QStringLiteral("Test"),
                             QStringLiteral("Reserved"), nullptr, {QKeySequence(Qt::Key_F8)});
    QCOMPARE(registry->currentDisplayString(QStringLiteral("t2.reserved")), QStringLiteral("Ctrl+K"));
    QCOMPARE(QSettings().value(QStringLiteral("shortcuts/t2.reserved")).toString(),
             QStringLiteral("Ctrl+K"));
}

void tst_ShortcutManager::takenBindingFallsBackToFreeDefaults()
{
    registry->registerAction(QStringLiteral("t3.first"), QStringLiteral("Test"),
                             QStringLiteral("First"), nullptr, {QKeySequence(Qt::Key_F9)});
    QSettings().setValue(QStringLiteral("shortcuts/t3.second"), QStringLiteral("F9"));
    QTest::ignoreMessage(QtWarningMsg,
                         "ShortcutManager: dropped a conflicting/reserved binding for t3.second "
                         "— now: F10");
    registry->registerAction(QStringLiteral("t3.second"), QStringLiteral("Other"),
                             QStringLiteral("Second"), nullptr, {QKeySequence(Qt::Key_F10)});
    QCOMPARE(registry->currentDisplayString(QStringLiteral("t3.second")), QStringLiteral("F10"));
    QCOMPARE(registry->conflictFor(QKeySequence(Qt::Key_F9), QString()), QStringLiteral("t3.first"));
    QVERIFY(registry->categories.contains(QStringLiteral("Other")));
}

void tst_ShortcutManager::nothingFreeLeavesNoBinding()
{
    registry->registerAction(QStringLiteral("t4.owner"), QStringLiteral("Test"),
                             QStringLiteral("Owner"), nullptr,
                             {QKeySequence(Qt::Key_F11), QKeySequence(Qt::Key_F12)});
    QSettings().setValue(QStringLiteral("shortcuts/t4.loser"), QStringLiteral("F11"));
    QTest::ignoreMessage(QtWarningMsg,
                         "ShortcutManager: dropped a conflicting/reserved binding for t4.loser "
                         "— now: (none)");
    registry->registerAction(QStringLiteral("t4.loser"), QStringLiteral("Test"),
                             QStringLiteral("Loser"), nullptr, {QKeySequence(Qt::Key_F12)});
    QVERIFY(registry->find(QStringLiteral("t4.loser"))->current.isEmpty());
    QCOMPARE(QSettings().value(QStringLiteral("shortcuts/t4.loser")).toString(), QString());
}

void tst_ShortcutManager::hiddenActionKeepsDefaults()
{
    QSettings().setValue(QStringLiteral("shortcuts/t5.hud"), QStringLiteral("Ctrl+J"));
    registry->registerAction(QStringLiteral("t5.hud"), QStringLiteral("View"), QStringLiteral("HUD"),
                             nullptr, {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_H)}, false,
                             true);
    QCOMPARE(registry->find(QStringLiteral("t5.hud"))->current,
             QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_H)});
}

TAVOLIX_TEST_MAIN(tst_ShortcutManager)
#include "tst_shortcutmanager.moc"
