/*
 * Drives the process-wide shortcut registry through registration, rebinding, resetting and
 * listing. Results are checked in the record's current bindings, in the text kept under
 * "shortcuts/" in QSettings, and in the changed signal. Qt Test runs the private slots in
 * declaration order against one registry and one store, so keys and records left by an earlier
 * case are still there for later ones. A new case therefore needs unused ids and, unless it is
 * about a conflict, unused keys.
 */
#include "common/testmain.h"

#include "settings/shortcutmanager.h"

#include <QAction>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>

namespace {

// Turns the " || " notation of the data tables into sequences: "F11 || F12" gives two, while
// "Space, F" stays one two-key chord because a comma does not split.
QList<QKeySequence> keys(const QString &portable)
{
    QList<QKeySequence> list;
    // Without SkipEmptyParts an empty string would split into one empty part and give a list
    // holding an empty sequence instead of an empty list.
    const QStringList parts = portable.split(QStringLiteral(" || "), Qt::SkipEmptyParts);
    for (const QString &part : parts)
        list.append(QKeySequence::fromString(part, QKeySequence::PortableText));
    return list;
}

QString storedKey(const QString &id)
{
    return QStringLiteral("shortcuts/") + id;
}

// Stands for a key that is missing from the store. A stored empty string is a different state: it
// means the action was deliberately left without bindings.
const QString absent = QStringLiteral("<absent>");

// Builds a fresh QSettings each time. QSettings objects on the same store share their data within
// a process, so a value just written elsewhere is seen without a sync.
QString stored(const QString &id)
{
    QSettings settings;
    return settings.contains(storedKey(id)) ? settings.value(storedKey(id)).toString() : absent;
}

} // namespace

// The registry lives once per process, so every case registers ids of its own.
class tst_ShortcutManager final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void displayStrings();
    void healing_data();
    void healing();
    void setShortcuts_data();
    void setShortcuts();
    void setShortcutsReachesTheAction();
    void resetToDefault();
    void resetAllLeavesHiddenAlone();
    void hiddenActionKeepsDefaults();
    void repeatedRegistrationKeepsBindings();
    void categoriesInFirstNamedOrder();

private:
    // Fetched when the test object is constructed, which is before initTestCase() names the
    // settings store.
    ShortcutManager *registry = ShortcutManager::instance();
};

void tst_ShortcutManager::initTestCase()
{
    // A settings store of this program's own.
    QCoreApplication::setApplicationName(QStringLiteral("Tavolix-tst_shortcutmanager"));
    // Must follow the naming above, or it would empty a different store. Bindings left by an
    // aborted run would otherwise be picked up as stored values when the actions register.
    QSettings().clear();
}

void tst_ShortcutManager::cleanupTestCase()
{
    QSettings().clear();
}

void tst_ShortcutManager::displayStrings()
{
    // The two-argument constructor makes one chord of two keys. Its display text joins them with
    // "+", unlike the portable text "Space, F" that goes into the store.
    QCOMPARE(ShortcutManager::displayString(QKeySequence(Qt::Key_Space, Qt::Key_F)), QStringLiteral("Space+F"));
    // The empty sequence in the middle is skipped, so no stray separator appears between E and I.
    QCOMPARE(ShortcutManager::displayString({QKeySequence(Qt::Key_E), QKeySequence(), QKeySequence(Qt::Key_I)}),
             QStringLiteral("E / I"));
    QCOMPARE(ShortcutManager::displayString(QList<QKeySequence>()), QString());
    QCOMPARE(registry->currentDisplayString(QStringLiteral("no.such.action")), QString());
    // Shift does not lift a reservation, but Ctrl does. A chord that merely starts with the
    // reserved Escape is free, and so is the empty sequence.
    QVERIFY(registry->isReservedKey(QKeySequence(Qt::SHIFT | Qt::Key_Up)));
    QVERIFY(registry->isReservedKey(QKeySequence(Qt::Key_Enter)));
    QVERIFY(!registry->isReservedKey(QKeySequence(Qt::CTRL | Qt::Key_Up)));
    QVERIFY(!registry->isReservedKey(QKeySequence(Qt::Key_Escape, Qt::Key_A)));
    QVERIFY(!registry->isReservedKey(QKeySequence()));
}

// Each row registers an earlier owner (when given) and then the action under
// test with a stored value (or none), and checks what start-up made of it.
void tst_ShortcutManager::healing_data()
{
    // Bindings made by one row stay taken for the next, so rows use different keys. F7 comes back
    // as a default only in rows where the stored value decides and the default is not needed.
    QTest::addColumn<QString>("ownerKeys");   // bindings of an earlier action; "" for none
    QTest::addColumn<QString>("storedValue"); // absent = no stored key
    QTest::addColumn<QString>("defaults");
    QTest::addColumn<QString>("expectedNow"); // display string of the bindings
    QTest::addColumn<QString>("expectedStore");
    QTest::addColumn<QString>("warnedNow"); // the warning's tail; empty: no warning

    // Falling back to the defaults writes nothing: the key is still absent afterwards.
    QTest::newRow("no stored key: defaults") << "" << absent << "F7"
                                             << "F7" << absent << "";
    // The empty value wins over the default F7, which is what keeps an unbound action unbound at
    // the next start.
    QTest::newRow("empty stored value: unbound, silently") << ""
                                                           << ""
                                                           << "F7"
                                                           << ""
                                                           << ""
                                                           << "";
    QTest::newRow("stored binding used") << ""
                                         << "Ctrl+J || Alt+J"
                                         << "F7"
                                         << "Ctrl+J / Alt+J"
                                         << "Ctrl+J || Alt+J"
                                         << "";
    // One usable part is enough: Ctrl+K stays, the default F8 is not added, and the store is
    // rewritten without the reserved Return.
    QTest::newRow("reserved part dropped") << ""
                                           << "Return || Ctrl+K"
                                           << "F8"
                                           << "Ctrl+K"
                                           << "Ctrl+K"
                                           << "Ctrl+K";
    QTest::newRow("unparsable part dropped") << ""
                                             << "Nokey || Ctrl+L"
                                             << "F8"
                                             << "Ctrl+L"
                                             << "Ctrl+L"
                                             << "Ctrl+L";
    // The owner holds F9, so nothing of the stored value survives. Only then is the default F10
    // tried, and because it replaces a stored value it is written back.
    QTest::newRow("taken binding: free defaults") << "F9"
                                                  << "F9"
                                                  << "F10"
                                                  << "F10"
                                                  << "F10"
                                                  << "F10";
    // Both the stored F11 and the default F12 belong to the owner. The store ends up as an empty
    // string, not absent, so the action then counts as unbound.
    QTest::newRow("taken binding and defaults: none") << "F11 || F12"
                                                      << "F11"
                                                      << "F12"
                                                      << ""
                                                      << ""
                                                      << "(none)";
    // The default is dropped with a warning, yet nothing is written, because there was no stored
    // value to correct.
    QTest::newRow("taken default, nothing stored") << "F6" << absent << "F6"
                                                   << "" << absent << "(none)";
    // Clashes are judged on whole sequences: Space alone and Space followed by F can belong to
    // different actions.
    QTest::newRow("chord does not clash with its first key") << "Space"
                                                             << "Space, F"
                                                             << "F3"
                                                             << "Space+F"
                                                             << "Space, F"
                                                             << "";
}

// The healing happens inside registerAction(), so the owner, the stored value and the expected
// warning all have to be in place before that call.
void tst_ShortcutManager::healing()
{
    QFETCH(QString, ownerKeys);
    QFETCH(QString, storedValue);
    QFETCH(QString, defaults);
    QFETCH(QString, expectedNow);
    QFETCH(QString, expectedStore);
    QFETCH(QString, warnedNow);

    // Static because Qt Test calls this slot once per row. Each row needs a new id, as registering
    // a known id again would keep the bindings it already has.
    static int row = 0;
    const QString tag = QString::number(++row);
    const QString id = QStringLiteral("heal.") + tag;
    // Registered first because the earlier registration wins a contested key.
    if (!ownerKeys.isEmpty()) {
        registry->registerAction(QStringLiteral("owner.") + tag, QStringLiteral("Test"), QStringLiteral("Owner"),
                                 nullptr, keys(ownerKeys));
    }
    if (storedValue != absent)
        QSettings().setValue(storedKey(id), storedValue);

    // Rows without a warning must stay silent, so any message naming ShortcutManager fails them.
    // The other rows fail if the expected message does not arrive.
    if (warnedNow.isEmpty()) {
        QTest::failOnWarning(QRegularExpression(QStringLiteral("ShortcutManager")));
    } else {
        // The whole text has to match, including the id. In a full run the fourth row expects
        // "heal.4" followed by "now: Ctrl+K".
        QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("ShortcutManager: dropped a "
                                                                     "conflicting/reserved binding for %1 — now: %2")
                                                          .arg(id, warnedNow)));
    }
    registry->registerAction(id, QStringLiteral("Test"), QStringLiteral("Under test"), nullptr, keys(defaults));

    QCOMPARE(registry->currentDisplayString(id), expectedNow);
    QCOMPARE(stored(id), expectedStore);
    if (!ownerKeys.isEmpty()) // the earlier registration keeps what it had
        QCOMPARE(registry->find(QStringLiteral("owner.") + tag)->current, keys(ownerKeys));
}

void tst_ShortcutManager::setShortcuts_data()
{
    // The conflict column holds the id of the action that owns the key, and the reserved column
    // the text of the offending key. Both stay empty for accepted requests and for actions that
    // cannot be changed at all.
    QTest::addColumn<QString>("id");
    QTest::addColumn<QList<QKeySequence>>("request");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("conflict");
    QTest::addColumn<QString>("reserved");

    const QKeySequence free(Qt::CTRL | Qt::ALT | Qt::Key_1);
    QTest::newRow("free keys") << "set.plain" << QList<QKeySequence>{free} << true << ""
                               << "";
    QTest::newRow("empty list: unbound") << "set.plain" << QList<QKeySequence>{} << true << ""
                                         << "";
    // One bad key refuses the whole request: the free key ahead of Escape is not applied either.
    QTest::newRow("free then reserved") << "set.plain" << QList<QKeySequence>{free, QKeySequence(Qt::Key_Escape)}
                                        << false << ""
                                        << "Esc";
    QTest::newRow("reserved with Shift") << "set.plain" << QList<QKeySequence>{QKeySequence(Qt::SHIFT | Qt::Key_Left)}
                                         << false << ""
                                         << "Shift+Left";
    QTest::newRow("owned by another") << "set.plain" << QList<QKeySequence>{free, QKeySequence(Qt::Key_F2)} << false
                                      << "set.other"
                                      << "";
    // F2 belongs to set.other, but the chord F2, A is another sequence and is accepted.
    QTest::newRow("chord beside its first key")
        << "set.plain" << QList<QKeySequence>{QKeySequence(Qt::Key_F2, Qt::Key_A)} << true << ""
        << "";
    QTest::newRow("hidden") << "set.hidden" << QList<QKeySequence>{free} << false << ""
                            << "";
    QTest::newRow("locked") << "set.locked" << QList<QKeySequence>{free} << false << ""
                            << "";
    QTest::newRow("unknown id") << "set.unknown" << QList<QKeySequence>{free} << false << ""
                                << "";
}

// Makes each request twice, with and without the out-strings, then compares record, store and
// signals with the state before.
void tst_ShortcutManager::setShortcuts()
{
    QFETCH(QString, id);
    QFETCH(QList<QKeySequence>, request);
    QFETCH(bool, accepted);
    QFETCH(QString, conflict);
    QFETCH(QString, reserved);

    // Runs on the first row only. set.plain serves as the marker, so it has to be registered after
    // this block; registered earlier, it would keep the other three from ever being added.
    if (!registry->find(QStringLiteral("set.plain"))) {
        registry->registerAction(QStringLiteral("set.other"), QStringLiteral("Test"), QStringLiteral("Other"), nullptr,
                                 {QKeySequence(Qt::Key_F2)});
        registry->registerAction(QStringLiteral("set.hidden"), QStringLiteral("Test"), QStringLiteral("Hidden"),
                                 nullptr, {}, false, true);
        // The last flag hides an action and the one before it locks it; setShortcuts() refuses
        // both kinds.
        registry->registerAction(QStringLiteral("set.locked"), QStringLiteral("Test"), QStringLiteral("Locked"),
                                 nullptr, {}, true, false);
    }
    // Every row starts from the same bindings.
    QSettings().remove(storedKey(QStringLiteral("set.plain")));
    if (!registry->find(QStringLiteral("set.plain")))
        registry->registerAction(QStringLiteral("set.plain"), QStringLiteral("Test"), QStringLiteral("Plain"), nullptr,
                                 {QKeySequence(Qt::Key_F4)});
    // Undoes what the previous row bound, giving F4 again. It comes before the spy is created so
    // that its own signal is not counted.
    registry->resetToDefault(QStringLiteral("set.plain"));

    const QString before = stored(id);
    const ShortcutAction *record = registry->find(id);
    // A copy, because the record itself may change during the calls. An unknown id has no record
    // and gets an empty list.
    const QList<QKeySequence> bindingsBefore = record ? record->current : QList<QKeySequence>();
    QSignalSpy changed(registry, &ShortcutManager::changed);
    QString conflictOut;
    QString reservedOut;
    QCOMPARE(registry->setShortcuts(id, request, &conflictOut, &reservedOut), accepted);
    QCOMPARE(conflictOut, conflict);
    QCOMPARE(reservedOut, reserved);
    // The null out-strings are optional.
    QCOMPARE(registry->setShortcuts(id, request), accepted);

    if (accepted) {
        QCOMPARE(registry->find(id)->current, request);
        QStringList texts;
        for (const QKeySequence &sequence : request)
            texts.append(sequence.toString(QKeySequence::PortableText));
        // For the empty request this expects a stored empty string; a missing key would read as
        // the absent marker and fail.
        QCOMPARE(stored(id), texts.join(QStringLiteral(" || ")));
        // Two accepted calls give two signals, even though the second one asks for bindings
        // already in force.
        QCOMPARE(changed.count(), 2);
        QCOMPARE(changed.first().first().toString(), id);
    } else {
        QCOMPARE(stored(id), before);
        if (record)
            QCOMPARE(registry->find(id)->current, bindingsBefore);
        QCOMPARE(changed.count(), 0);
    }
}

// Follows the bindings into the QAction: registration applies the default, setShortcuts() the full
// list, and a reset the default again.
void tst_ShortcutManager::setShortcutsReachesTheAction()
{
    auto action = std::make_unique<QAction>();
    registry->registerAction(QStringLiteral("apply.one"), QStringLiteral("Test"), QStringLiteral("Apply"), action.get(),
                             {QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_2)});
    QCOMPARE(action->shortcut(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_2));
    const QList<QKeySequence> two{QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_3),
                                  QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_4)};
    QVERIFY(registry->setShortcuts(QStringLiteral("apply.one"), two));
    QCOMPARE(action->shortcuts(), two);
    registry->resetToDefault(QStringLiteral("apply.one"));
    QCOMPARE(action->shortcuts(), QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_2)});

    // The action may go before the registry does.
    action.reset();
    // The record outlives its action, so this call and resetAll() must cope with a deleted
    // QAction; a raw pointer kept here would dangle.
    QVERIFY(registry->setShortcuts(QStringLiteral("apply.one"), two));
    registry->resetAll();
}

void tst_ShortcutManager::resetToDefault()
{
    registry->registerAction(QStringLiteral("reset.first"), QStringLiteral("Test"), QStringLiteral("First"), nullptr,
                             {QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_5)});
    registry->registerAction(QStringLiteral("reset.second"), QStringLiteral("Test"), QStringLiteral("Second"), nullptr,
                             {QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_6)});
    // Unbinding the second action frees Ctrl+Alt+6, without which the first could not take it.
    QVERIFY(registry->setShortcuts(QStringLiteral("reset.second"), {}));
    // The first takes the second's default meanwhile.
    QVERIFY(registry->setShortcuts(QStringLiteral("reset.first"), {QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_6)}));

    QSignalSpy changed(registry, &ShortcutManager::changed);
    // A reset does not look for conflicts: the default comes back although reset.first holds the
    // same key by now.
    registry->resetToDefault(QStringLiteral("reset.second"));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(stored(QStringLiteral("reset.second")), absent); // removed, not written
    // Bound twice now: the earlier registration is named as the owner.
    QCOMPARE(registry->conflictFor(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_6), QString()),
             QStringLiteral("reset.first"));
    QCOMPARE(registry->currentDisplayString(QStringLiteral("reset.second")), QStringLiteral("Ctrl+Alt+6"));

    // An unknown id is ignored without a signal, so the count stays at one.
    registry->resetToDefault(QStringLiteral("no.such.action"));
    QCOMPARE(changed.count(), 1);
}

void tst_ShortcutManager::resetAllLeavesHiddenAlone()
{
    registry->registerAction(QStringLiteral("all.hud"), QStringLiteral("View"), QStringLiteral("HUD"), nullptr,
                             {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F4)}, false, true);
    registry->registerAction(QStringLiteral("all.plain"), QStringLiteral("Test"), QStringLiteral("Plain"), nullptr,
                             {QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_7)});
    // Moves the action away from its default so that the reset has something to restore.
    QVERIFY(registry->setShortcuts(QStringLiteral("all.plain"), {}));

    QSignalSpy changed(registry, &ShortcutManager::changed);
    registry->resetAll();
    // Other actions may be reset and reported too, so the checks look at these two ids and not at
    // the total.
    QStringList ids;
    for (const QList<QVariant> &signal : changed)
        ids.append(signal.first().toString());
    QVERIFY(ids.contains(QStringLiteral("all.plain")));
    QVERIFY(!ids.contains(QStringLiteral("all.hud")));
    QCOMPARE(ids.count(QStringLiteral("all.plain")), 1);
    QCOMPARE(stored(QStringLiteral("all.plain")), absent);
    QCOMPARE(registry->currentDisplayString(QStringLiteral("all.plain")), QStringLiteral("Ctrl+Alt+7"));
}

void tst_ShortcutManager::hiddenActionKeepsDefaults()
{
    // Has to be stored before the registration that would read it. For a hidden action the value
    // is ignored and the default stays.
    QSettings().setValue(storedKey(QStringLiteral("hidden.hud")), QStringLiteral("Ctrl+J"));
    registry->registerAction(QStringLiteral("hidden.hud"), QStringLiteral("View"), QStringLiteral("HUD"), nullptr,
                             {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_H)}, false, true);
    QCOMPARE(registry->find(QStringLiteral("hidden.hud"))->current,
             QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_H)});
    // It still owns its binding.
    QCOMPARE(registry->conflictFor(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_H), QStringLiteral("x")),
             QStringLiteral("hidden.hud"));
}

// Registering a known id again swaps in the new QAction but keeps the bindings in force: the
// second action gets the chosen key ending in 9, not the default ending in 8.
void tst_ShortcutManager::repeatedRegistrationKeepsBindings()
{
    auto first = std::make_unique<QAction>();
    registry->registerAction(QStringLiteral("again.one"), QStringLiteral("Test"), QStringLiteral("Again"), first.get(),
                             {QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_8)});
    const QKeySequence chosen(Qt::CTRL | Qt::ALT | Qt::Key_9);
    QVERIFY(registry->setShortcuts(QStringLiteral("again.one"), {chosen}));
    // Taken after the first registration, so a duplicate record would show as a difference.
    const qsizetype count = registry->actions().size();

    QAction second;
    registry->registerAction(QStringLiteral("again.one"), QStringLiteral("Test"), QStringLiteral("Again"), &second,
                             {QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_8)});
    QCOMPARE(registry->actions().size(), count);
    QCOMPARE(second.shortcut(), chosen);
    QCOMPARE(registry->find(QStringLiteral("again.one"))->action.data(), &second);
}

// Works on what the earlier cases registered, so it needs them to have run in the same process.
void tst_ShortcutManager::categoriesInFirstNamedOrder()
{
    const QStringList categories = registry->categories();
    QCOMPARE(categories.count(QStringLiteral("Test")), 1);
    // "Test" is first used by the healing rows and "View" only later, by all.hud. A missing "View"
    // would give index -1 and fail as well.
    QVERIFY(categories.indexOf(QStringLiteral("Test")) < categories.indexOf(QStringLiteral("View")));
    // Records keep their registration order.
    const QList<ShortcutAction> &actions = registry->actions();
    int first = -1;
    int second = -1;
    for (int i = 0; i < actions.size(); ++i) {
        if (actions.at(i).id == QLatin1String("reset.first"))
            first = i;
        if (actions.at(i).id == QLatin1String("reset.second"))
            second = i;
    }
    // The two were registered back to back, so their records must be neighbours. The starting
    // value -1 makes a missing first record fail here.
    QVERIFY(first >= 0 && second == first + 1);
}

// The .moc include that follows is needed because the Q_OBJECT class is defined in a .cpp file.
TAVOLIX_TEST_MAIN(tst_ShortcutManager)
#include "tst_shortcutmanager.moc"
