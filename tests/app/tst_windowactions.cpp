#include "app/canvascontextmenu.h"
#include "app/mainwindow.h"
#include "app/optionsmenuaction.h"
#include "app/toastnotification.h"
#include "app/viewmanager.h"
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
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QUndoCommand>
#include <QUndoStack>

#include <memory>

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

// Every row of a menu and of its submenus; Open Recent holds plain entries
// of its own and is left out.
void collectRows(QMenu *menu, QList<QAction *> &rows)
{
    const QList<QAction *> actions = menu->actions();
    for (QAction *action : actions) {
        if (action->isSeparator())
            continue;
        if (QMenu *sub = action->menu()) {
            if (!sub->title().contains(QLatin1String("Recent")))
                collectRows(sub, rows);
            continue;
        }
        rows.append(action);
    }
}

QList<QAction *> menuBarRows(MainWindow &window)
{
    QList<QAction *> rows;
    const QList<QAction *> menus = window.menuBar()->actions();
    for (QAction *menuAction : menus) {
        if (menuAction->menu())
            collectRows(menuAction->menu(), rows);
    }
    return rows;
}

// The key column a row must show: the registry's bindings, or its fixed text.
QString expectedKeys(const ActionTable::Row &row)
{
    if (row.keyText)
        return QLatin1String(row.keyText);
    if (row.registered || row.canvasKey)
        return ShortcutManager::instance()->currentDisplayString(QLatin1String(row.id));
    return QString();
}

QString shownKeys(QAction *action)
{
    const QList<QWidget *> widgets = static_cast<OptionsMenuAction *>(action)->rowWidgets();
    if (widgets.isEmpty())
        return QStringLiteral("<no row widget>");
    return widgets.constFirst()->findChild<QLabel *>(QStringLiteral("rowKeys"))->text();
}

QMenu *topMenu(MainWindow &window, const QString &title)
{
    const QList<QAction *> menus = window.menuBar()->actions();
    for (QAction *menuAction : menus) {
        if (menuAction->text() == title)
            return menuAction->menu();
    }
    return nullptr;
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
    void everyContextMenuRowIsATableAction();
    void rebindingShowsAtOnce();
    void rowsWithoutACommandStayOut();
    void menuKeysActWithTheMenuBarHidden();
    void newWindowProgram_data();
    void newWindowProgram();
    void toggleToasts();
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
    const QList<QAction *> rows = menuBarRows(window);
    QVERIFY2(rows.size() >= 55, qPrintable(QString::number(rows.size())));
    for (QAction *action : rows) {
        const QByteArray id = action->objectName().toLatin1();
        const ActionTable::Row *row = ActionTable::find(id.constData());
        QVERIFY2(row, qPrintable(action->text()));
        QVERIFY(qobject_cast<OptionsMenuAction *>(action));
        QCOMPARE(window.windowActions().action(id.constData()), action);
        QVERIFY2(window.windowActions().isBuilt(id.constData()), id.constData());
        QCOMPARE(shownKeys(action), expectedKeys(*row));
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
    QCOMPARE(shownKeys(window.windowActions().action(ActionId::FileNew)), QString());
    QCOMPARE(window.windowActions().action(ActionId::FileNewText)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_N));
    // A menu with a checkable row gives every row the check column.
    for (QAction *action : topMenu(window, QStringLiteral("&Image"))->actions()) {
        if (auto *row = qobject_cast<OptionsMenuAction *>(action))
            QVERIFY(row->reservesCheckmarkSlot());
    }
    for (QAction *action : topMenu(window, QStringLiteral("&Transform"))->actions()) {
        if (auto *row = qobject_cast<OptionsMenuAction *>(action))
            QVERIFY(!row->reservesCheckmarkSlot());
    }
}

void tst_WindowActions::everyContextMenuRowIsATableAction()
{
    MainWindow window;
    ContextMenu context(window.imageCanvas(), &window);
    std::unique_ptr<ReopenableMenu> menu(context.createMenu());
    QList<QAction *> rows;
    collectRows(menu.get(), rows);
    QVERIFY(rows.size() >= 50);
    QStringList submenus;
    for (QAction *entry : menu->actions()) {
        if (entry->menu())
            submenus.append(entry->menu()->title());
    }
    QCOMPARE(submenus, (QStringList{QStringLiteral("File"), QStringLiteral("Edit"), QStringLiteral("Transform"),
                                    QStringLiteral("Image"), QStringLiteral("Tools"), QStringLiteral("View"),
                                    QStringLiteral("Help")}));
    for (QAction *action : rows) {
        const QByteArray id = action->objectName().toLatin1();
        const ActionTable::Row *row = ActionTable::find(id.constData());
        QVERIFY2(row, qPrintable(action->text()));
        QVERIFY2(window.windowActions().isBuilt(id.constData()), id.constData());
        auto *option = qobject_cast<OptionsMenuAction *>(action);
        QVERIFY(option);
        QCOMPARE(option->shortcutText(), expectedKeys(*row));
        if (row->registered)
            QVERIFY(ShortcutManager::instance()->find(QString::fromLatin1(id)));
    }
    // Rows with a settings dialog offer it through their button.
    const auto *pack = menu->findChild<OptionsMenuAction *>(QLatin1String(ActionId::TransformPackDense));
    QVERIFY(pack && pack->hasSettings());
    QCOMPARE(pack->settingsToolTip(), QStringLiteral("Packing mode..."));
    QVERIFY(!menu->findChild<OptionsMenuAction *>(QLatin1String(ActionId::EditCut))->hasSettings());
}

void tst_WindowActions::rebindingShowsAtOnce()
{
    MainWindow window;
    QAction *save = window.windowActions().action(ActionId::FileSave);
    QAction *grid = window.windowActions().action(ActionId::ViewGrid);
    const QString saveBefore = shownKeys(save);
    ShortcutManager *registry = ShortcutManager::instance();
    QVERIFY(registry->setShortcuts(QLatin1String(ActionId::FileSave), {QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_W)}));
    QVERIFY(registry->setShortcuts(QLatin1String(ActionId::ViewGrid), {QKeySequence(Qt::ALT | Qt::Key_9)}));
    QCOMPARE(shownKeys(save), QStringLiteral("Ctrl+Alt+W"));
    QCOMPARE(shownKeys(grid), QStringLiteral("Alt+9"));
    QCOMPARE(save->shortcuts(), QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_W)});
    {
        ContextMenu context(window.imageCanvas(), &window);
        std::unique_ptr<ReopenableMenu> menu(context.createMenu());
        QCOMPARE(menu->findChild<OptionsMenuAction *>(QLatin1String(ActionId::FileSave))->shortcutText(),
                 QStringLiteral("Ctrl+Alt+W"));
    }
    // No binding at all leaves the column empty.
    QVERIFY(registry->setShortcuts(QLatin1String(ActionId::FileSave), {}));
    QCOMPARE(shownKeys(save), QString());
    registry->resetToDefault(QLatin1String(ActionId::ViewGrid));
    QCOMPARE(shownKeys(grid), QStringLiteral("G"));
    QVERIFY(registry->setShortcuts(QLatin1String(ActionId::FileSave), {QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_S)}));
    QCOMPARE(shownKeys(save), saveBefore);
}

void tst_WindowActions::rowsWithoutACommandStayOut()
{
    // A row whose feature has registered no command is in the table but in
    // no menu and on no key; the feature's command makes it live. A layout
    // with a separator between two rows only shows the separator once both
    // sides are there.
    using Entry = ActionTable::MenuEntry;
    const QList<Entry> layout{{Entry::Row, ActionId::EditCut, 0, nullptr, {}},
                              {Entry::Separator, nullptr, 0, nullptr, {}},
                              {Entry::Row, ActionId::EditPreferences, 0, nullptr, {}},
                              {Entry::Separator, nullptr, 0, nullptr, {}}};
    QWidget host;
    WindowActions fresh(&host);
    QVERIFY(ActionTable::find(ActionId::EditPreferences));
    QVERIFY(!fresh.isBuilt(ActionId::EditPreferences));
    QCOMPARE(fresh.shownEntries(layout).size(), 0);
    QVERIFY(!host.actions().contains(fresh.action(ActionId::EditPreferences)));
    fresh.setCommand(ActionId::EditCut, {[] {}, {}, {}});
    QCOMPARE(fresh.shownEntries(layout).size(), 1);
    int opened = 0;
    fresh.setCommand(ActionId::EditPreferences, {[&opened] { ++opened; }, {}, {}});
    QVERIFY(fresh.isBuilt(ActionId::EditPreferences));
    QCOMPARE(fresh.shownEntries(layout).size(), 3);
    QMenu menu;
    fresh.fillMenu(&menu, layout, {});
    QCOMPARE(menu.actions().size(), 3);
    menu.actions().at(2)->trigger();
    QCOMPARE(opened, 1);

    // In the window every row of the table has its feature now.
    MainWindow window;
    for (const ActionTable::Row &row : ActionTable::rows())
        QVERIFY2(window.windowActions().isBuilt(row.id), row.id);
}

void tst_WindowActions::menuKeysActWithTheMenuBarHidden()
{
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    window.windowModes()->toggleWindowBars();
    QVERIFY(!window.menuBar()->isVisible());
    ImageCanvas *canvas = window.imageCanvas();
    QList<MovableImageItem *> items;
    for (int i = 0; i < 2; ++i) {
        auto *item = new MovableImageItem(QSize(40, 40), QImage::Format_RGBA8888);
        item->setPos(i * 100, 0);
        canvas->addItemToScene(item);
        items.append(item);
    }
    QTest::keyClick(canvas->viewport(), Qt::Key_A, Qt::ControlModifier);
    QVERIFY(items[0]->isSelected() && items[1]->isSelected());
    QTest::keyClick(canvas->viewport(), Qt::Key_G, Qt::ControlModifier);
    QVERIFY(qgraphicsitem_cast<GroupItem *>(items[0]->parentItem()));
    window.windowModes()->toggleWindowBars();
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
    for (OptionsMenuAction *action : window.windowActions().all()) {
        const QByteArray id = action->objectName().toLatin1();
        QCOMPARE(own.contains(action), window.windowActions().isBuilt(id.constData()));
    }
    QVERIFY(own.contains(window.windowActions().action(ActionId::ImageProperties)));

    OptionsMenuAction *hud = window.windowActions().action(ActionId::ViewDebugHud);
    QVERIFY(hud->isCheckable());
    QCOMPARE(hud->isChecked(), window.imageCanvas()->isHudVisible());
    hud->trigger();
    QCOMPARE(window.imageCanvas()->isHudVisible(), hud->isChecked());
    hud->trigger();
}

void tst_WindowActions::undoRowFollowsTheStack()
{
    MainWindow window;
    OptionsMenuAction *undo = window.windowActions().action(ActionId::EditUndo);
    OptionsMenuAction *redo = window.windowActions().action(ActionId::EditRedo);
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
    OptionsMenuAction *group = window.windowActions().action(ActionId::EditGroup);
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
    OptionsMenuAction *reset = window.windowActions().action(ActionId::TransformResetRotation);
    QVERIFY(reset->shortcuts().isEmpty()); // the canvas handles the key
    QCOMPARE(reset->shortcutText(), QStringLiteral("Shift+R"));
    ShortcutManager *registry = ShortcutManager::instance();
    QVERIFY(registry->setShortcuts(QLatin1String(ActionId::TransformResetRotation),
                                   {QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_0)}));
    QCOMPARE(reset->shortcutText(), QStringLiteral("Ctrl+Alt+0"));
    registry->resetToDefault(QLatin1String(ActionId::TransformResetRotation));
    QCOMPARE(reset->shortcutText(), QStringLiteral("Shift+R"));
    // Fixed key texts never follow the registry.
    QVERIFY(registry->setShortcuts(QLatin1String(ActionId::ToolsEyedropper), {QKeySequence(Qt::Key_J)}));
    QCOMPARE(window.windowActions().action(ActionId::ToolsEyedropper)->shortcutText(), QStringLiteral("E / I"));
    registry->resetToDefault(QLatin1String(ActionId::ToolsEyedropper));
}

void tst_WindowActions::newWindowProgram_data()
{
    QTest::addColumn<QString>("bundle"); // "file": an existing file; "dir": a folder
    QTest::addColumn<bool>("startsBundle");
    QTest::newRow("no bundle") << QString() << false;
    QTest::newRow("bundle file") << QStringLiteral("file") << true;
    QTest::newRow("missing bundle") << QStringLiteral("missing") << false;
    QTest::newRow("folder") << QStringLiteral("dir") << false;
}

void tst_WindowActions::newWindowProgram()
{
    QFETCH(QString, bundle);
    QFETCH(bool, startsBundle);
    QTemporaryDir dir;
    QString path;
    if (bundle == QLatin1String("file")) {
        path = dir.filePath(QStringLiteral("Tavolix.AppImage"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (bundle == QLatin1String("missing")) {
        path = dir.filePath(QStringLiteral("gone.AppImage"));
    } else if (bundle == QLatin1String("dir")) {
        path = dir.path();
    }
    qputenv("APPIMAGE", path.toLocal8Bit());
    QCOMPARE(MainWindow::newWindowProgram(), startsBundle ? path : QCoreApplication::applicationFilePath());
    qunsetenv("APPIMAGE");
}

void tst_WindowActions::toggleToasts()
{
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.windowModes()->toggleAlwaysOnTop();
    QString text = window.toastNotification()->text();
    QVERIFY2(text.startsWith(QStringLiteral("Always on Top: ")) && text.contains(QLatin1String(">ON<")),
             qPrintable(text));
    window.windowModes()->toggleAlwaysOnTop();
    QVERIFY(window.toastNotification()->text().contains(QLatin1String(">OFF<")));
    window.windowActions().action(ActionId::ViewLockCanvas)->trigger();
    text = window.toastNotification()->text();
    QVERIFY2(text.contains(QLatin1String("phosphor/lock.svg")) && text.endsWith(QLatin1String("Canvas Locked")),
             qPrintable(text));
    QVERIFY(window.windowActions().action(ActionId::ViewLockCanvas)->isChecked());
    window.windowActions().action(ActionId::ViewLockCanvas)->trigger();
    QVERIFY(window.toastNotification()->text().endsWith(QLatin1String("Canvas Unlocked")));
    QVERIFY(!window.windowActions().action(ActionId::ViewLockCanvas)->isChecked());
}

TAVOLIX_TEST_MAIN(tst_WindowActions)
#include "tst_windowactions.moc"
