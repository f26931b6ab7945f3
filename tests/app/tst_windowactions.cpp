#include "app/mainwindow.h"
#include "app/windowactions.h"
#include "canvas/imagecanvas.h"
#include "common/testmain.h"
#include "items/groupitem.h"
#include "items/movableimageitem.h"
#include "settings/actionids.h"
#include "settings/actiontable.h"
#include "settings/canvaskeys.h"
#include "settings/shortcutmanager.h"

#include <QAction>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QUndoCommand>
#include <QUndoStack>

namespace {

// Every row that takes keys: the canvas keys and the registered window actions.
struct KeyRow
{
    QString id;
    QList<QKeySequence> defaults;
};

QList<KeyRow> keyRows()
{
    QList<KeyRow> rows;
    for (const CanvasKeys::Def &def : CanvasKeys::defs())
        rows.append({QLatin1String(def.id), def.defaults});
    for (const ActionTable::Row &row : ActionTable::rows()) {
        if (row.registered)
            rows.append({QLatin1String(row.id), row.defaults});
    }
    return rows;
}

void collectRows(QMenu *menu, QList<QAction *> &rows)
{
    const QList<QAction *> actions = menu->actions();
    for (QAction *action : actions) {
        if (action->isSeparator())
            continue;
        if (action->menu())
            continue; // a submenu: Open Recent holds plain entries of its own
        rows.append(action);
    }
}

} // namespace

class tst_WindowActions final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void defaultsHoldNoConflict_data();
    void defaultsHoldNoConflict();
    void everyMenuRowIsATableAction();
    void registrationOrder();
    void storedRebindingIsUsedAtStart();
    void keyOnlyActionsWorkThroughTheWindow();
    void undoRowFollowsTheStack();
    void arrangeRowsReachTheBoard();
    void canvasKeyRowsShowTheirKeys();
};

void tst_WindowActions::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("Tavolix-tst_windowactions"));
    QSettings settings;
    settings.clear();
    // What a user changed in an earlier run.
    settings.setValue(QStringLiteral("shortcuts/file.save"), QStringLiteral("Ctrl+Alt+S"));
    settings.setValue(QStringLiteral("shortcuts/view.frame"), QStringLiteral("Shift+F"));
}

void tst_WindowActions::cleanupTestCase()
{
    QSettings().clear();
}

void tst_WindowActions::defaultsHoldNoConflict_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QList<QKeySequence>>("defaults");
    for (const KeyRow &row : keyRows())
        QTest::newRow(qPrintable(row.id)) << row.id << row.defaults;
}

void tst_WindowActions::defaultsHoldNoConflict()
{
    QFETCH(QString, id);
    QFETCH(QList<QKeySequence>, defaults);
    const ShortcutManager *registry = ShortcutManager::instance();
    int owners = 0;
    for (const KeyRow &row : keyRows())
        owners += row.id == id ? 1 : 0;
    QCOMPARE(owners, 1); // every id once
    for (const QKeySequence &sequence : defaults) {
        QVERIFY2(!sequence.isEmpty(), qPrintable(id));
        QVERIFY2(!registry->isReservedKey(sequence), qPrintable(sequence.toString()));
        for (const KeyRow &other : keyRows()) {
            if (other.id != id)
                QVERIFY2(!other.defaults.contains(sequence),
                         qPrintable(sequence.toString() + QStringLiteral(" also of ") + other.id));
        }
        QCOMPARE(defaults.count(sequence), 1);
    }
}

void tst_WindowActions::everyMenuRowIsATableAction()
{
    MainWindow window;
    const ShortcutManager *registry = ShortcutManager::instance();
    QList<QAction *> rows;
    const QList<QAction *> menus = window.menuBar()->actions();
    for (QAction *menuAction : menus) {
        if (menuAction->menu())
            collectRows(menuAction->menu(), rows);
    }
    QVERIFY(rows.size() >= 8);
    for (QAction *action : rows) {
        const QByteArray id = action->objectName().toLatin1();
        const ActionTable::Row *row = ActionTable::find(id.constData());
        QVERIFY2(row, qPrintable(action->text()));
        QCOMPARE(window.windowActions().action(id.constData()), action);
        if (!row->registered) {
            QVERIFY(action->shortcuts().isEmpty());
            continue;
        }
        const ShortcutAction *record = registry->find(QString::fromLatin1(id));
        QVERIFY2(record, id.constData());
        QCOMPARE(record->action.data(), action);
        QCOMPARE(action->shortcuts(), record->current);
    }
    // New clears the board but carries no key: Ctrl+N makes text instead.
    QVERIFY(window.windowActions().action(ActionId::FileNew)->shortcuts().isEmpty());
    QCOMPARE(window.windowActions().action(ActionId::FileNewText)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_N));
}

void tst_WindowActions::registrationOrder()
{
    MainWindow window;
    const QList<ShortcutAction> &actions = ShortcutManager::instance()->actions();
    QStringList expected;
    for (const CanvasKeys::Def &def : CanvasKeys::defs())
        expected.append(QLatin1String(def.id));
    for (const ActionTable::Row &row : ActionTable::rows()) {
        if (row.registered)
            expected.append(QLatin1String(row.id));
    }
    QStringList ids;
    for (const ShortcutAction &action : actions)
        ids.append(action.id);
    QCOMPARE(ids, expected);
    const ShortcutAction *hud = ShortcutManager::instance()->find(QLatin1String(ActionId::ViewDebugHud));
    QVERIFY(hud && hud->hidden && !hud->locked);
}

void tst_WindowActions::storedRebindingIsUsedAtStart()
{
    MainWindow window;
    QCOMPARE(window.windowActions().action(ActionId::FileSave)->shortcuts(),
             QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_S)});
    const QKeyEvent shiftF(QEvent::KeyPress, Qt::Key_F, Qt::ShiftModifier);
    const QKeyEvent plainF(QEvent::KeyPress, Qt::Key_F, Qt::NoModifier);
    QCOMPARE(CanvasKeys::forPress(&shiftF, {}), CanvasKey::Frame);
    QCOMPARE(CanvasKeys::forPress(&plainF, {}), CanvasKey::None);
}

void tst_WindowActions::keyOnlyActionsWorkThroughTheWindow()
{
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QList<QAction *> own = window.actions();
    for (QAction *action : window.windowActions().all())
        QVERIFY2(own.contains(action), qPrintable(action->objectName()));

    QAction *hud = window.windowActions().action(ActionId::ViewDebugHud);
    QVERIFY(hud->isCheckable());
    QCOMPARE(hud->isChecked(), window.imageCanvas()->isHudVisible());
    hud->trigger();
    QCOMPARE(window.imageCanvas()->isHudVisible(), hud->isChecked());
    hud->trigger();
}

void tst_WindowActions::undoRowFollowsTheStack()
{
    MainWindow window;
    QAction *undo = window.windowActions().action(ActionId::EditUndo);
    QAction *redo = window.windowActions().action(ActionId::EditRedo);
    QCOMPARE(undo->shortcut(), QKeySequence(QKeySequence::Undo));
    QVERIFY(!undo->isEnabled());
    QVERIFY(!redo->isEnabled());
    window.imageCanvas()->pushUndo(new QUndoCommand(QStringLiteral("step")));
    QVERIFY(undo->isEnabled());
    undo->trigger();
    QCOMPARE(window.imageCanvas()->undoStack()->index(), 0);
    QVERIFY(!undo->isEnabled());
    QVERIFY(redo->isEnabled());
    redo->trigger();
    QCOMPARE(window.imageCanvas()->undoStack()->index(), 1);
}

void tst_WindowActions::arrangeRowsReachTheBoard()
{
    MainWindow window;
    ImageCanvas *canvas = window.imageCanvas();
    const auto add = [canvas](QPointF pos) {
        auto *item = new MovableImageItem(QSize(100, 50), QImage::Format_RGBA8888);
        item->setPos(pos);
        canvas->addItemToScene(item);
        item->setSelected(true);
        return item;
    };
    MovableImageItem *a = add(QPointF(0, 0));
    MovableImageItem *b = add(QPointF(300, 40));
    QAction *group = window.windowActions().action(ActionId::EditGroup);
    QCOMPARE(group->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_G));
    group->trigger();
    QVERIFY(dynamic_cast<GroupItem *>(a->parentItem()));
    QCOMPARE(a->parentItem(), b->parentItem());
    QCOMPARE(window.windowActions().action(ActionId::EditUngroup)->shortcuts(),
             (QList<QKeySequence>{QKeySequence(Qt::SHIFT | Qt::Key_G), QKeySequence(Qt::ALT | Qt::Key_G)}));
    window.windowActions().action(ActionId::EditUngroup)->trigger();
    QVERIFY(!a->parentItem());

    window.windowActions().action(ActionId::EditSelectAll)->trigger();
    QVERIFY(a->isSelected() && b->isSelected());
    window.windowActions().action(ActionId::TransformAlignUp)->trigger();
    QCOMPARE(b->pos().y(), 0.0);
    window.windowActions().action(ActionId::TransformMatchWidths)->trigger();
    QCOMPARE(b->sceneBoundingRect().width(), a->sceneBoundingRect().width());

    // The Stack and Align submenus hold their four rows in menu order.
    QMenu *transform = nullptr;
    const QList<QAction *> menus = window.menuBar()->actions();
    for (QAction *menuAction : menus) {
        if (menuAction->text() == QStringLiteral("&Transform"))
            transform = menuAction->menu();
    }
    QVERIFY(transform);
    QStringList submenus;
    for (QAction *row : transform->actions()) {
        if (!row->menu())
            continue;
        QStringList ids;
        for (QAction *entry : row->menu()->actions())
            ids.append(entry->objectName());
        submenus.append(ids.join(QLatin1Char(' ')));
    }
    QCOMPARE(submenus,
             (QStringList{
                 QStringLiteral("transform.stackUp transform.stackRight transform.stackDown transform.stackLeft"),
                 QStringLiteral("transform.alignUp transform.alignRight transform.alignDown transform.alignLeft")}));
}

void tst_WindowActions::canvasKeyRowsShowTheirKeys()
{
    MainWindow window;
    QAction *reset = window.windowActions().action(ActionId::TransformResetRotation);
    QVERIFY(reset->shortcuts().isEmpty()); // the canvas handles the key
    QVERIFY2(reset->text().endsWith(QStringLiteral("\tShift+R")), qPrintable(reset->text()));
    ShortcutManager *registry = ShortcutManager::instance();
    QVERIFY(registry->setShortcuts(QLatin1String(ActionId::TransformResetRotation),
                                   {QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_0)}));
    QVERIFY2(reset->text().endsWith(QStringLiteral("\tCtrl+Alt+0")), qPrintable(reset->text()));
    registry->resetToDefault(QLatin1String(ActionId::TransformResetRotation));
    QVERIFY(reset->text().endsWith(QStringLiteral("\tShift+R")));
}

TAVOLIX_TEST_MAIN(tst_WindowActions)
#include "tst_windowactions.moc"
