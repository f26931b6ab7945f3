/*
 * Checks the window's menu actions end to end: the rows of ActionTable, the actions WindowActions
 * makes of them, the keys ShortcutManager gives them and what they do to an ImageCanvas. Helpers
 * gather menu rows, build small boards of known geometry, snapshot them and drive modal dialogs
 * from a timer. The table checks compare menus and registry with ActionTable; the row tests
 * trigger an action, check its effect on the board and then undo, cancel or toggle it back.
 * Settings and the shortcut registry are shared by the whole process, so a test that rebinds a key
 * restores it, and later tests depend on that.
 */
#include "app/canvascontextmenu.h"
#include "app/mainwindow.h"
#include "app/optionsmenuaction.h"
#include "app/toastnotification.h"
#include "app/viewmanager.h"
#include "app/windowactions.h"
#include "board/tvxformat.h"
#include "canvas/imagecanvas.h"
#include "common/boardsnapshot.h"
#include "common/contentfixtures.h"
#include "common/testmain.h"
#include "common/trywait.h"
#include "edit/densepackcontroller.h"
#include "edit/roundcornerscontroller.h"
#include "items/animatedimageitem.h"
#include "items/groupitem.h"
#include "items/movableimageitem.h"
#include "settings/actionids.h"
#include "settings/actiontable.h"
#include "settings/canvaskeys.h"
#include "settings/preferencesdialog.h"
#include "settings/shortcutmanager.h"
#include "settings/shortcutsdialog.h"
#include "text/labelerdialog.h"
#include "text/movabletextitem.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QUndoCommand>
#include <QUndoStack>

#include <cmath>
#include <functional>
#include <memory>

namespace {

// Every row that takes keys: the canvas keys and the registered window actions.
struct KeyRow
{
    QString id;
    // May be empty: a row can take keys without having one from the start.
    QList<QKeySequence> defaults;
};

// Lists the canvas keys first and then the registered rows, in table order. An unregistered row is
// skipped even if its menu entry shows a key, because that key belongs to a canvas key or is fixed
// text.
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
    // Walks the menu depth first and appends to `rows`, so the caller can gather several menus
    // into one list.
    const QList<QAction *> actions = menu->actions();
    for (QAction *action : actions) {
        if (action->isSeparator())
            continue;
        // The entry that opens a submenu is not a row itself; its contents are taken in its place.
        // The title is matched by a part of it, so a mnemonic mark elsewhere in the title does no
        // harm.
        if (QMenu *sub = action->menu()) {
            if (!sub->title().contains(QLatin1String("Recent")))
                collectRows(sub, rows);
            continue;
        }
        rows.append(action);
    }
}

// Flattens the menu bar into one list, from the first menu to the last, with submenu rows standing
// where their submenu opens.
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
    // Fixed text wins over the registry, so a row that has both shows the text whatever its
    // bindings are.
    if (row.keyText)
        return QLatin1String(row.keyText);
    // A canvas key row is asked for here too: the registry holds its binding even though its
    // QAction carries no shortcut.
    if (row.registered || row.canvasKey)
        return ShortcutManager::instance()->currentDisplayString(QLatin1String(row.id));
    return QString();
}

// Reads the key text from the label the user sees and not from the action's data, so a label that
// was not refreshed is caught. The cast is unchecked, so the caller must pass an
// OptionsMenuAction.
QString shownKeys(QAction *action)
{
    // An action that is in no menu may have no row widget. The marker text returned then makes the
    // caller's comparison fail with a readable message, where constFirst() on an empty list would
    // be invalid.
    const QList<QWidget *> widgets = static_cast<OptionsMenuAction *>(action)->rowWidgets();
    if (widgets.isEmpty())
        return QStringLiteral("<no row widget>");
    return widgets.constFirst()->findChild<QLabel *>(QStringLiteral("rowKeys"))->text();
}

// The title must match exactly, with its mnemonic mark, as in "&Image". Returns null if no menu
// has it.
QMenu *topMenu(MainWindow &window, const QString &title)
{
    const QList<QAction *> menus = window.menuBar()->actions();
    for (QAction *menuAction : menus) {
        if (menuAction->text() == title)
            return menuAction->menu();
    }
    return nullptr;
}

// A picture whose pixels change across and down, so that a flip, a lost row
// or a rounded corner shows in its bytes.
QImage shaded(QSize size, int hue)
{
    // Saturation grows with x and brightness with y, in integer steps. For a 60 x 40 picture the
    // last pixel (59, 39) gets 40 + 11800 / 60 = 236 and 60 + 7410 / 40 = 245, so both stay below
    // the limit of 255 for any size.
    QImage image(size, QImage::Format_RGBA8888);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x)
            image.setPixelColor(x, y, QColor::fromHsv(hue, 40 + 200 * x / size.width(), 60 + 190 * y / size.height()));
    }
    return image;
}

// Puts an item on the board at a given place and depth and hands the same pointer back, so that a
// caller can create and place in one expression.
MovableImageItem *place(ImageCanvas *canvas, MovableImageItem *item, QPointF pos, double z)
{
    // A still picture keeps the bytes of the file it came from, as an
    // imported one does: pictures without (made on the board) get theirs
    // made on workers after each step, which would change the board under
    // the comparisons.
    if (item->isStillPicture() && item->hasPixels() && item->tiers().cachedImageData.isEmpty()) {
        // PNG is lossless, so the stored bytes describe the very pixels that displayImage holds.
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        item->tiers().displayImage.save(&buffer, "PNG");
        item->setCachedImageData(bytes, QStringLiteral("png"));
    }
    item->setPos(pos);
    item->setZValue(z);
    canvas->addItemToScene(item);
    return item;
}

// Makes an animation of plain coloured frames, 100 as the delay of each. Three frames get the hues
// 0, 70 and 140, so frames can be told apart; six frames are the most that keep the hue below 360.
AnimatedImageItem *animation(QSize size, int frames, int shownFrame)
{
    QList<QImage> images;
    QList<int> delays;
    for (int i = 0; i < frames; ++i) {
        QImage frame(size, QImage::Format_RGBA8888);
        frame.fill(QColor::fromHsv(i * 70, 255, 255));
        images << frame;
        delays << 100;
    }
    // The frames go through the encoder, so the item is built from animation data like that of a
    // file and not from loose images.
    auto *item = new AnimatedImageItem(AnimatedImageItem::encodeFrames(images, delays));
    // Lets two animations start out of step, which the playback check needs.
    item->setCurrentFrame(shownFrame);
    return item;
}

// The boards the menu steps run on. Every board holds `other`, never
// selected, which no step on the selection may touch.
enum StepBoard { Pair, RotatedPair, Islands, Animations };

// Plain pointers into a board built by buildBoard; nothing here owns the items, and they are valid
// only while the canvas keeps them.
struct Pieces
{
    MovableImageItem *a = nullptr;
    // Null on the Islands board, which has one selected picture. Checks for steps run there must
    // not use it.
    MovableImageItem *b = nullptr;
    MovableImageItem *other = nullptr;
};

// Builds one of the boards with `a` and `b` selected and `other` not. On Pair, `a` covers (0, 0)
// to (60, 40) and `b` covers (200, 30) to (240, 70), so together they span 240 x 70. checkEffect
// has these numbers written into it, so both must change together.
Pieces buildBoard(ImageCanvas *canvas, StepBoard kind)
{
    Pieces p;
    switch (kind) {
    case Pair:
    case RotatedPair:
        p.a = place(canvas, new MovableImageItem(shaded({60, 40}, 0)), {0, 0}, 0);
        p.b = place(canvas, new MovableImageItem(shaded({40, 40}, 120)), {200, 30}, 1);
        // Only `a` is turned, so that `b` can show that resetting the rotation leaves an upright
        // picture where it was.
        if (kind == RotatedPair)
            p.a->setRotation(30);
        break;
    case Islands: {
        // Two opaque squares apart on a clear ground.
        QImage image(60, 40, QImage::Format_RGBA8888);
        // A new QImage holds undefined pixels, so the ground has to be filled before the squares
        // are drawn.
        image.fill(Qt::transparent);
        const QImage square = shaded({10, 10}, 200);
        // The squares cover x 5 to 14, y 5 to 14 and x 40 to 49, y 20 to 29. The 25 clear columns
        // between them make them two separate pieces.
        for (const QPoint corner : {QPoint(5, 5), QPoint(40, 20)}) {
            for (int y = 0; y < 10; ++y) {
                for (int x = 0; x < 10; ++x)
                    image.setPixelColor(corner + QPoint(x, y), square.pixelColor(x, y));
            }
        }
        p.a = place(canvas, new MovableImageItem(image), {0, 0}, 0);
        break;
    }
    case Animations:
        // The first animation shows frame 0 and the second frame 2, so bringing them in step has
        // to change something.
        p.a = place(canvas, animation({20, 10}, 3, 0), {0, 0}, 0);
        p.b = place(canvas, animation({20, 10}, 3, 2), {200, 30}, 1);
        break;
    }
    // Lies below the pair without touching it and has the highest z value, 2 against 0 and 1, so
    // bringing the pair to the front has to lift it past this picture.
    p.other = place(canvas, new MovableImageItem(shaded({30, 50}, 60)), {80, 200}, 2);
    // Sets a known start whatever adding the items did to the selection; `other` must not be
    // selected.
    canvas->scene()->clearSelection();
    p.a->setSelected(true);
    if (p.b)
        p.b->setSelected(true);
    return p;
}

// Finds an item's state by its address. The result points into `board`, so that list must outlive
// it, and it is null for an item the snapshot does not hold. Callers that use the result unchecked
// pass items that were there when the snapshot was taken.
const Fixtures::ItemState *stateOf(const QList<Fixtures::ItemState> &board, const QGraphicsItem *item)
{
    for (const Fixtures::ItemState &state : board) {
        if (state.item == item)
            return &state;
    }
    return nullptr;
}

// The board items a step added.
QList<MovableImageItem *> addedItems(const ImageCanvas *canvas, const QList<Fixtures::ItemState> &before)
{
    // Found by difference: scene items whose address is not in `before`. Labels are among them, as
    // the label checks rely on. The order is the scene's stacking order, so callers sort, use sets
    // or look at a single item.
    QList<MovableImageItem *> added;
    for (QGraphicsItem *candidate : canvas->scene()->items()) {
        auto *item = qgraphicsitem_cast<MovableImageItem *>(candidate);
        if (item && !stateOf(before, item))
            added << item;
    }
    return added;
}

bool onBoard(const ImageCanvas *canvas, const QGraphicsItem *item)
{
    // A step may take a picture off the board by removing it from the scene or by hiding it; both
    // count as gone. The item object must still exist.
    return item->scene() == canvas->scene() && item->isVisible();
}

// For positions that come out of floating point sums and may miss the exact value by a rounding
// error. The tolerance is absolute, in board units.
bool near(double a, double b)
{
    return std::abs(a - b) < 1e-6;
}

// Runs `act` on the next modal dialog once it is shown and closes it if
// `act` left it open, so that a failing case cannot hang the test.
void onNextModal(std::function<void(QDialog *)> act)
{
    // Shared between the copies of the poll, since a count held by value would start again at zero
    // in each copy.
    auto tries = std::make_shared<int>(0);
    auto poll = std::make_shared<std::function<void()>>();
    // Each timer runs a copy of the poll; the stored one is dropped when
    // polling ends, so the poll does not keep itself alive.
    *poll = [act = std::move(act), tries, poll] {
        // The dialog is looked up afresh on each try, because it does not exist yet when the poll
        // is set up. A modal widget that is not a QDialog is passed over and polling goes on.
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible()) {
            // Gives up after about 500 tries of 10 ms, roughly five seconds. `act` has then not
            // run, so callers start their result variables with values that fail the checks.
            if (++*tries < 500)
                QTimer::singleShot(10, *poll);
            else
                *poll = nullptr;
            return;
        }
        act(dialog);
        if (dialog->isVisible())
            dialog->reject();
        *poll = nullptr;
    };
    // Must be set up before the action is triggered: a modal dialog blocks the trigger in its own
    // event loop, and that loop is what runs this timer. The first try waits for the event loop
    // even with a delay of 0.
    QTimer::singleShot(0, *poll);
}

// Finds a button by its exact text, and returns null if the dialog has none such.
QPushButton *button(QDialog *dialog, const QString &text)
{
    for (QPushButton *candidate : dialog->findChildren<QPushButton *>()) {
        if (candidate->text() == text)
            return candidate;
    }
    return nullptr;
}

// Returns the one visible top-level window of type T. None and more than one both give null, so a
// test for "exactly one is open" is a single check.
template<typename T>
T *topLevelOf()
{
    T *found = nullptr;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        // Hidden windows are left out, so a closed dialog that still waits for its deletion is not
        // counted.
        if (auto *candidate = qobject_cast<T *>(widget); candidate && candidate->isVisible()) {
            if (found)
                return nullptr; // more than one shown
            found = candidate;
        }
    }
    return found;
}

} // namespace

// Qt Test runs the private slots in the order they are declared, and a slot ending in _data fills
// the table for the slot of that name. The order matters here: rebindingShowsAtOnce changes the
// stored Save key and restores it before storedRebindingIsUsedAtStart reads it, and the labels are
// checked before settingsRowsShowTheStoredValue stores other numbers.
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
    void selectionRowsAreOneStep_data();
    void selectionRowsAreOneStep();
    void settingsRowsShowTheStoredValue_data();
    void settingsRowsShowTheStoredValue();
    void windowRowsOpenOneWindow_data();
    void windowRowsOpenOneWindow();
    void openRowLoadsTheChosenBoard_data();
    void openRowLoadsTheChosenBoard();
    void shrinkRowFitsTheWindowAndComesBack();

private:
    // Not a slot, so Qt Test does not run it as a test of its own. A failed check returns from
    // this function alone, so the caller has to ask whether the test has failed.
    void checkEffect(const QByteArray &id, ImageCanvas *canvas, const Pieces &p,
                     const QList<Fixtures::ItemState> &before);
};

void tst_WindowActions::initTestCase()
{
    // The name decides where a QSettings without arguments reads and writes, so it must be set
    // before the first one is made. Otherwise clear() would work on other settings.
    QCoreApplication::setApplicationName(QStringLiteral("Tavolix-tst_windowactions"));
    QSettings settings;
    settings.clear();
    // What a user changed in an earlier run.
    settings.setValue(QStringLiteral("shortcuts/file.save"), QStringLiteral("Ctrl+Alt+S"));
    // The first stored key belongs to a window action and this one to a canvas key, so both ways
    // of reading a stored binding are covered.
    settings.setValue(QStringLiteral("shortcuts/view.frame"), QStringLiteral("Shift+F"));
}

void tst_WindowActions::cleanupTestCase()
{
    // Leaves no bindings or dialog values behind in the settings store.
    QSettings().clear();
}

// One test row per id, so a conflict is reported under the name of the action that has it.
void tst_WindowActions::defaultsHoldNoConflict_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QList<QKeySequence>>("defaults");
    for (const KeyRow &row : keyRows())
        QTest::newRow(qPrintable(row.id)) << row.id << row.defaults;
}

// Works on the default keys from the tables and not on the current bindings, so the rebindings
// stored in initTestCase do not matter. Canvas keys and window actions are checked against each
// other as one set.
void tst_WindowActions::defaultsHoldNoConflict()
{
    QFETCH(QString, id);
    QFETCH(QList<QKeySequence>, defaults);
    const ShortcutManager *registry = ShortcutManager::instance();
    // Counts over both sources, so an id used by a canvas key and by a registered row as well
    // would give 2 and fail.
    int owners = 0;
    for (const KeyRow &row : keyRows())
        owners += row.id == id ? 1 : 0;
    QCOMPARE(owners, 1); // every id once
    for (const QKeySequence &sequence : defaults) {
        QVERIFY2(!sequence.isEmpty(), qPrintable(id));
        // A reserved key must not be anyone's default.
        QVERIFY2(!registry->isReservedKey(sequence), qPrintable(sequence.toString()));
        for (const KeyRow &other : keyRows()) {
            if (other.id != id)
                QVERIFY2(!other.defaults.contains(sequence),
                         qPrintable(sequence.toString() + QStringLiteral(" also of ") + other.id));
        }
        // The loop above skips the row's own id, so a key listed twice within one row has to be
        // caught here.
        QCOMPARE(defaults.count(sequence), 1);
    }
}

// Goes from each menu row to its table row through the object name, which holds the id, and then
// compares menu, table, WindowActions and registry with one another.
void tst_WindowActions::everyMenuRowIsATableAction()
{
    MainWindow window;
    const ShortcutManager *registry = ShortcutManager::instance();
    const QList<QAction *> rows = menuBarRows(window);
    // A lower bound guards the loop below: with no rows gathered it would pass without checking
    // anything. New rows do not break it.
    QVERIFY2(rows.size() >= 55, qPrintable(QString::number(rows.size())));
    for (QAction *action : rows) {
        const QByteArray id = action->objectName().toLatin1();
        const ActionTable::Row *row = ActionTable::find(id.constData());
        QVERIFY2(row, qPrintable(action->text()));
        QVERIFY(qobject_cast<OptionsMenuAction *>(action));
        // The menu must hold the very object WindowActions hands out; a second action with the
        // same id would miss later changes of key, text or check mark.
        QCOMPARE(window.windowActions().action(id.constData()), action);
        QVERIFY2(window.windowActions().isBuilt(id.constData()), id.constData());
        QCOMPARE(shownKeys(action), expectedKeys(*row));
        // The key such a row shows is only text. A real shortcut on the action would compete with
        // whatever handles the key.
        if (!row->registered) {
            QVERIFY(action->shortcuts().isEmpty());
            continue;
        }
        const ShortcutAction *record = registry->find(QString::fromLatin1(id));
        QVERIFY2(record, id.constData());
        // The registry must point at the same action, or a rebinding would change the keys of
        // another object.
        QCOMPARE(record->action.data(), action);
        QCOMPARE(action->shortcuts(), record->current);
    }
    // New clears the board but carries no key: Ctrl+N makes text instead.
    QVERIFY(window.windowActions().action(ActionId::FileNew)->shortcuts().isEmpty());
    QCOMPARE(shownKeys(window.windowActions().action(ActionId::FileNew)), QString());
    QCOMPARE(window.windowActions().action(ActionId::FileNewText)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_N));
    // A menu with a checkable row gives every row the check column.
    for (QAction *action : topMenu(window, QStringLiteral("&Image"))->actions()) {
        // Separators and submenu entries are other kinds of action; the cast gives null for them
        // and they are skipped.
        if (auto *row = qobject_cast<OptionsMenuAction *>(action))
            QVERIFY(row->reservesCheckmarkSlot());
    }
    // The counterpart: a menu without checkable rows leaves no empty column.
    for (QAction *action : topMenu(window, QStringLiteral("&Transform"))->actions()) {
        if (auto *row = qobject_cast<OptionsMenuAction *>(action))
            QVERIFY(!row->reservesCheckmarkSlot());
    }
}

void tst_WindowActions::everyContextMenuRowIsATableAction()
{
    MainWindow window;
    ContextMenu context(window.imageCanvas(), &window);
    // Owned by the test and declared after the window and the context object, so it is destroyed
    // before them.
    std::unique_ptr<ReopenableMenu> menu(context.createMenu());
    QList<QAction *> rows;
    collectRows(menu.get(), rows);
    // Keeps the loop further down from passing on an empty menu.
    QVERIFY(rows.size() >= 50);
    QStringList submenus;
    for (QAction *entry : menu->actions()) {
        if (entry->menu())
            submenus.append(entry->menu()->title());
    }
    // The titles carry no mnemonic marks here, unlike those of the menu bar, and their order is
    // part of the check.
    QCOMPARE(submenus, (QStringList{QStringLiteral("File"), QStringLiteral("Edit"), QStringLiteral("Transform"),
                                    QStringLiteral("Image"), QStringLiteral("Tools"), QStringLiteral("View"),
                                    QStringLiteral("Help")}));
    for (QAction *action : rows) {
        const QByteArray id = action->objectName().toLatin1();
        const ActionTable::Row *row = ActionTable::find(id.constData());
        QVERIFY2(row, qPrintable(action->text()));
        QVERIFY2(window.windowActions().isBuilt(id.constData()), id.constData());
        // The key text is read from the action itself. shownKeys is not used, as it would need a
        // row widget to look into.
        auto *option = qobject_cast<OptionsMenuAction *>(action);
        QVERIFY(option);
        QCOMPARE(option->shortcutText(), expectedKeys(*row));
        if (row->registered)
            QVERIFY(ShortcutManager::instance()->find(QString::fromLatin1(id)));
    }
    // Rows with a settings dialog offer it through their button.
    const auto *pack = menu->findChild<OptionsMenuAction *>(QLatin1String(ActionId::TransformPackDense));
    // A row with a settings button and one without are both checked, so a button on every row
    // would fail as well.
    QVERIFY(pack && pack->hasSettings());
    QCOMPARE(pack->settingsToolTip(), QStringLiteral("Packing mode..."));
    QVERIFY(!menu->findChild<OptionsMenuAction *>(QLatin1String(ActionId::EditCut))->hasSettings());
}

// Changes bindings while the window is open and expects the row labels, the QAction shortcuts and
// a newly made context menu to follow without a restart.
void tst_WindowActions::rebindingShowsAtOnce()
{
    MainWindow window;
    QAction *save = window.windowActions().action(ActionId::FileSave);
    QAction *grid = window.windowActions().action(ActionId::ViewGrid);
    // Ctrl+Alt+S from the settings written in initTestCase, not the default of the row.
    const QString saveBefore = shownKeys(save);
    ShortcutManager *registry = ShortcutManager::instance();
    QVERIFY(registry->setShortcuts(QLatin1String(ActionId::FileSave), {QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_W)}));
    QVERIFY(registry->setShortcuts(QLatin1String(ActionId::ViewGrid), {QKeySequence(Qt::ALT | Qt::Key_9)}));
    QCOMPARE(shownKeys(save), QStringLiteral("Ctrl+Alt+W"));
    QCOMPARE(shownKeys(grid), QStringLiteral("Alt+9"));
    // The label alone is not enough: the action must also listen to the new key and have dropped
    // the old one.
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
    // Takes the grid row back to its default, G, so the rebinding does not reach later tests.
    registry->resetToDefault(QLatin1String(ActionId::ViewGrid));
    QCOMPARE(shownKeys(grid), QStringLiteral("G"));
    // The registry outlives this window, so the stored key is put back by hand. resetToDefault
    // would give the table's default, and storedRebindingIsUsedAtStart expects Ctrl+Alt+S.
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
    // Row, separator, row, separator: one separator between two rows and one with nothing after
    // it, which must stay out in every state.
    const QList<Entry> layout{{Entry::Row, ActionId::EditCut, 0, nullptr, {}},
                              {Entry::Separator, nullptr, 0, nullptr, {}},
                              {Entry::Row, ActionId::EditPreferences, 0, nullptr, {}},
                              {Entry::Separator, nullptr, 0, nullptr, {}}};
    QWidget host;
    // Made without a MainWindow, so no feature has set a command and the test decides which rows
    // are live.
    WindowActions fresh(&host);
    QVERIFY(ActionTable::find(ActionId::EditPreferences));
    QVERIFY(!fresh.isBuilt(ActionId::EditPreferences));
    QCOMPARE(fresh.shownEntries(layout).size(), 0);
    // Being an action of the host widget is what would make its key work, so an unbuilt one must
    // not be added.
    QVERIFY(!host.actions().contains(fresh.action(ActionId::EditPreferences)));
    fresh.setCommand(ActionId::EditCut, {[] {}, {}, {}});
    // Cut alone: both separators are dropped, as no row that shows follows them.
    QCOMPARE(fresh.shownEntries(layout).size(), 1);
    int opened = 0;
    fresh.setCommand(ActionId::EditPreferences, {[&opened] { ++opened; }, {}, {}});
    QVERIFY(fresh.isBuilt(ActionId::EditPreferences));
    // Cut, separator, Preferences. The separator at the end still has no row after it and stays
    // out, which leaves 3 of the 4 entries.
    QCOMPARE(fresh.shownEntries(layout).size(), 3);
    QMenu menu;
    fresh.fillMenu(&menu, layout, {});
    QCOMPARE(menu.actions().size(), 3);
    // Index 2 is Preferences, after Cut and the separator. Triggering it shows that the menu entry
    // runs the command set a moment ago.
    menu.actions().at(2)->trigger();
    QCOMPARE(opened, 1);

    // In the window every row of the table has its feature now.
    MainWindow window;
    // A row added to the table without a command in the window fails here under its id.
    for (const ActionTable::Row &row : ActionTable::rows())
        QVERIFY2(window.windowActions().isBuilt(row.id), row.id);
}

// Shortcuts must work through the window itself: an action that belongs only to a hidden menu bar
// does not receive its keys.
void tst_WindowActions::menuKeysActWithTheMenuBarHidden()
{
    MainWindow window;
    window.show();
    // Being shown is not enough here, since Qt delivers shortcuts to the active window only.
    QVERIFY(QTest::qWaitForWindowActive(&window, TestSupport::deadline(5000)));
    window.windowModes()->toggleWindowBars();
    QVERIFY(!window.menuBar()->isVisible());
    ImageCanvas *canvas = window.imageCanvas();
    QList<MovableImageItem *> items;
    for (int i = 0; i < 2; ++i) {
        auto *item = new MovableImageItem(QSize(40, 40), QImage::Format_RGBA8888);
        // 40 wide and 100 apart, so the two pictures do not overlap.
        item->setPos(i * 100, 0);
        canvas->addItemToScene(item);
        items.append(item);
    }
    // Sent to the viewport, which is where key presses arrive when the user works on the board.
    QTest::keyClick(canvas->viewport(), Qt::Key_A, Qt::ControlModifier);
    QVERIFY(items[0]->isSelected() && items[1]->isSelected());
    // Needs the selection made by Ctrl+A, so both shortcuts have to work for the group to appear.
    QTest::keyClick(canvas->viewport(), Qt::Key_G, Qt::ControlModifier);
    QVERIFY(qgraphicsitem_cast<GroupItem *>(items[0]->parentItem()));
    window.windowModes()->toggleWindowBars();
}

// Compares the whole list of ids, so a missing, extra, doubled or misplaced one fails. Earlier
// tests have already opened windows against the same registry, so a window that registered its
// actions a second time would show up as doubled ids.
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
    // Hidden and locked are separate flags: this action is hidden yet not locked.
    QVERIFY(hud && hud->hidden && !hud->locked);
}

void tst_WindowActions::storedRebindingIsUsedAtStart()
{
    MainWindow window;
    QCOMPARE(window.windowActions().action(ActionId::FileSave)->shortcuts(),
             QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_S)});
    // The events are built by hand and passed straight to the lookup, so no window focus is
    // involved.
    const QKeyEvent shiftF(QEvent::KeyPress, Qt::Key_F, Qt::ShiftModifier);
    const QKeyEvent plainF(QEvent::KeyPress, Qt::Key_F, Qt::NoModifier);
    QCOMPARE(CanvasKeys::forPress(&shiftF, {}), CanvasKey::Frame);
    // The stored key replaces the default instead of being added to it, so F alone no longer means
    // anything.
    QCOMPARE(CanvasKeys::forPress(&plainF, {}), CanvasKey::None);
}

void tst_WindowActions::keyOnlyActionsWorkThroughTheWindow()
{
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, TestSupport::deadline(5000)));
    const QList<QAction *> own = window.actions();
    for (OptionsMenuAction *action : window.windowActions().all()) {
        const QByteArray id = action->objectName().toLatin1();
        // Compared both ways: a built action has to be on the window, and one without a command
        // must not be.
        QCOMPARE(own.contains(action), window.windowActions().isBuilt(id.constData()));
    }
    QVERIFY(own.contains(window.windowActions().action(ActionId::ImageProperties)));

    OptionsMenuAction *hud = window.windowActions().action(ActionId::ViewDebugHud);
    QVERIFY(hud->isCheckable());
    // The check mark must start from the canvas state, or the first trigger would set mark and
    // display at odds.
    QCOMPARE(hud->isChecked(), window.imageCanvas()->isHudVisible());
    hud->trigger();
    QCOMPARE(window.imageCanvas()->isHudVisible(), hud->isChecked());
    // Triggered a second time to take the display back to how it was found.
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
    // A plain QUndoCommand changes nothing when undone or redone, so just the stack index and the
    // state of the two rows move.
    window.imageCanvas()->pushUndo(new QUndoCommand(QStringLiteral("step")));
    QVERIFY(undo->isEnabled());
    undo->trigger();
    // The index counts the steps in effect: 1 after the push, 0 once undone, 1 again after Redo.
    // The rows are enabled according to what lies on either side of it.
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
    // Adds a picture of 100 x 50 and selects it, so after two calls both are selected and ready to
    // be grouped.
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
    // The check before proves that the parent is a group; this one proves that both pictures went
    // into the same group.
    QCOMPARE(a->parentItem(), b->parentItem());
    // One row may hold several keys, and their order counts in the comparison.
    QCOMPARE(window.windowActions().action(ActionId::EditUngroup)->shortcuts(),
             (QList<QKeySequence>{QKeySequence(Qt::SHIFT | Qt::Key_G), QKeySequence(Qt::ALT | Qt::Key_G)}));
    window.windowActions().action(ActionId::EditUngroup)->trigger();
    QVERIFY(!a->parentItem());

    // Selects both again, so the steps that follow do not depend on what ungrouping left selected.
    window.windowActions().action(ActionId::EditSelectAll)->trigger();
    QVERIFY(a->isSelected() && b->isSelected());
    window.windowActions().action(ActionId::TransformAlignUp)->trigger();
    // The upper edges meet at the higher of the two, which is 0 from `a`, so `b` moves up from 40.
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
    // Joins the ids of each submenu into one string, so the comparison covers the number of
    // submenus, their order and the order of rows within them.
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
    // Rebinding works through the registry just as for window actions, although the row's QAction
    // holds no shortcut.
    QVERIFY(registry->setShortcuts(QLatin1String(ActionId::TransformResetRotation),
                                   {QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_0)}));
    QCOMPARE(reset->shortcutText(), QStringLiteral("Ctrl+Alt+0"));
    registry->resetToDefault(QLatin1String(ActionId::TransformResetRotation));
    QCOMPARE(reset->shortcutText(), QStringLiteral("Shift+R"));
    // Fixed key texts never follow the registry.
    QVERIFY(registry->setShortcuts(QLatin1String(ActionId::ToolsEyedropper), {QKeySequence(Qt::Key_J)}));
    // The tool now answers to J in the registry, but its row has a keyText, and that is what the
    // column shows.
    QCOMPARE(window.windowActions().action(ActionId::ToolsEyedropper)->shortcutText(), QStringLiteral("E / I"));
    // Clears the binding from the shared registry for the tests that follow.
    registry->resetToDefault(QLatin1String(ActionId::ToolsEyedropper));
}

// Covers the values APPIMAGE can have: empty, an existing file, a path with nothing there and a
// folder. The file alone may be started as the program for a new window.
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
        // Opening for writing creates the file. It stays empty, as existing is enough for this
        // check.
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (bundle == QLatin1String("missing")) {
        path = dir.filePath(QStringLiteral("gone.AppImage"));
    } else if (bundle == QLatin1String("dir")) {
        path = dir.path();
    }
    // In the "no bundle" case the path is empty and so is the variable.
    qputenv("APPIMAGE", path.toLocal8Bit());
    QCOMPARE(MainWindow::newWindowProgram(), startsBundle ? path : QCoreApplication::applicationFilePath());
    // The variable belongs to the whole process, so it is removed again after the comparison.
    qunsetenv("APPIMAGE");
}

// Reads the toast after each toggle. The text is rich text, so the checks look for pieces of
// markup and for the end of the text and not for one whole string.
void tst_WindowActions::toggleToasts()
{
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, TestSupport::deadline(5000)));
    window.windowModes()->toggleAlwaysOnTop();
    QString text = window.toastNotification()->text();
    // The angle brackets tie the match to a tag that holds just the state, so the "on" in "on Top"
    // cannot satisfy it.
    QVERIFY2(text.startsWith(QStringLiteral("Always on Top: ")) && text.contains(QLatin1String(">ON<")),
             qPrintable(text));
    window.windowModes()->toggleAlwaysOnTop();
    QVERIFY(window.toastNotification()->text().contains(QLatin1String(">OFF<")));
    window.windowActions().action(ActionId::ViewLockCanvas)->trigger();
    text = window.toastNotification()->text();
    QVERIFY2(text.contains(QLatin1String("phosphor/lock.svg")) && text.endsWith(QLatin1String("Canvas Locked")),
             qPrintable(text));
    // The toast and the check mark are separate outputs of the same toggle, so both are checked in
    // both directions.
    QVERIFY(window.windowActions().action(ActionId::ViewLockCanvas)->isChecked());
    window.windowActions().action(ActionId::ViewLockCanvas)->trigger();
    QVERIFY(window.toastNotification()->text().endsWith(QLatin1String("Canvas Unlocked")));
    QVERIFY(!window.windowActions().action(ActionId::ViewLockCanvas)->isChecked());
}

void tst_WindowActions::selectionRowsAreOneStep_data()
{
    QTest::addColumn<QByteArray>("id");
    // The enum value travels as a plain int, which Qt Test can store without a metatype declared
    // for StepBoard.
    QTest::addColumn<int>("board");
    QTest::addColumn<int>("steps"); // undo steps the row records
    using namespace ActionId;
    // Uses the id as the name of the test row, so a single menu row can be run by its id.
    const auto row = [](const char *id, StepBoard board, int steps) {
        QTest::newRow(id) << QByteArray(id) << int(board) << steps;
    };
    row(TransformBringToFront, Pair, 1);
    row(TransformSendToBack, Pair, 1);
    row(TransformFlipVertical, Pair, 1);
    row(TransformStackUp, Pair, 1);
    row(TransformStackRight, Pair, 1);
    row(TransformStackDown, Pair, 1);
    row(TransformStackLeft, Pair, 1);
    row(TransformSort, Pair, 1);
    row(TransformPack, Pair, 1);
    row(TransformPackDense, Pair, 1);
    row(TransformDistribute, Pair, 1);
    // Needs the board with a turned picture: on the plain pair there would be no rotation to
    // reset.
    row(TransformResetRotation, RotatedPair, 1);
    row(ImageRoundCorners, Pair, 1);
    row(ImageSeparate, Islands, 1);
    row(ImageMerge, Pair, 1);
    row(ImageExtractFrames, Animations, 1);
    // No undo step: it changes which frame is shown, not the board.
    row(AnimationSyncPlayback, Animations, 0);
    row(ToolsLabel, Pair, 1);
    row(EditCut, Pair, 1);
    row(EditDelete, Pair, 1);
    row(EditDuplicate, Pair, 1);
    // Changing the selection is not an undo step either.
    row(EditDeselectAll, Pair, 0);
    // The modes: the row enters them, Escape leaves them with nothing changed.
    row(TransformRotate, Pair, 0);
    row(TransformScale, Pair, 0);
    row(ToolsCrop, Pair, 0);
    row(ToolsDraw, Pair, 0);
}

// Each menu row that works on the selection, triggered as the menu does: it
// does what it promises to the selected pictures and nothing to the others,
// records one undo step, and Undo brings the board back exactly (places,
// sizes, z values, flips, pixels) while Redo gives the result again.
void tst_WindowActions::selectionRowsAreOneStep()
{
    QFETCH(QByteArray, id);
    QFETCH(int, board);
    QFETCH(int, steps);
    // The mode is a stored setting shared by the process. It is fixed here because the check for
    // dense packing expects rows of one height, which rescaling gives.
    DensePackController::setMode(DensePackController::AllowRescaling);
    MainWindow window;
    window.resize(1000, 700);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, TestSupport::deadline(5000)));
    ImageCanvas *canvas = window.imageCanvas();
    const Pieces p = buildBoard(canvas, StepBoard(board));
    QUndoStack *stack = canvas->undoStack();
    // Taken after the board is built, so just the steps of the tested row are counted from here.
    const int index = stack->index();
    const QList<Fixtures::ItemState> before = Fixtures::snapshot(canvas->scene());
    // A copy and not a pointer, so it stands on its own when compared with the later snapshot.
    const Fixtures::ItemState otherBefore = *stateOf(before, p.other);

    OptionsMenuAction *action = window.windowActions().action(id.constData());
    QVERIFY(action);
    QVERIFY(action->isEnabled());
    action->trigger();
    // Separate Images brings its step once its work on a worker thread ends.
    TRY_COMPARE(stack->index(), index + steps);
    // Kept for the end of the test, where Redo must arrive at this same state. It has to be taken
    // before checkEffect and Undo.
    const QList<Fixtures::ItemState> after = Fixtures::snapshot(canvas->scene());
    QVERIFY(stateOf(after, p.other) && *stateOf(after, p.other) == otherBefore);
    checkEffect(id, canvas, p, before);
    // A failed check inside checkEffect returns from there alone. Without this the test would go
    // on and bury the first failure under later ones.
    if (QTest::currentTestFailed())
        return;

    if (steps == 0) {
        // Just the mode rows need Escape; syncing the animations and deselecting end with the
        // canvas in no mode.
        if (canvas->interactionMode() != ImageCanvas::None) {
            QTest::keyClick(canvas->viewport(), Qt::Key_Escape);
            QCOMPARE(canvas->interactionMode(), int(ImageCanvas::None));
        }
        QCOMPARE(stack->index(), index);
        // Deselect All comes through here as well and has to compare equal, so the selection must
        // not be a part of the snapshots.
        COMPARE_BOARD(Fixtures::snapshot(canvas->scene()), before);
        return;
    }
    window.windowActions().action(ActionId::EditUndo)->trigger();
    QCOMPARE(stack->index(), index);
    COMPARE_BOARD(Fixtures::snapshot(canvas->scene()), before);
    window.windowActions().action(ActionId::EditRedo)->trigger();
    COMPARE_BOARD(Fixtures::snapshot(canvas->scene()), after);
}

// Picks the check by id and compares the board with `before`. An id without a branch ends in
// QFAIL, so a new row in the data table needs a branch here as well.
void tst_WindowActions::checkEffect(const QByteArray &id, ImageCanvas *canvas, const Pieces &p,
                                    const QList<Fixtures::ItemState> &before)
{
    using namespace ActionId;
    const double spacing = canvas->layoutPreferences().spacing;
    const auto rectOf = [](const QGraphicsItem *item) { return item->sceneBoundingRect(); };
    // Compares scene positions, so an item moved through its parent counts too. The item must be
    // part of `before`; one added by the step has no earlier state.
    const auto moved = [&before](const MovableImageItem *item) {
        return item->scenePos() != stateOf(before, item)->scenePos;
    };
    const auto pairRect = [&] { return rectOf(p.a).united(rectOf(p.b)); };
    // The span of the Pair board from buildBoard: `a` is 60 x 40 at (0, 0) and `b` is 40 x 40 at
    // (200, 30), so it ends at x = 240 and y = 70.
    const QRectF pairBefore = QRectF(0, 0, 240, 70);
    // Gathered once for all branches; it is empty for steps that add nothing, which the branch for
    // Cut and Delete checks.
    const QList<MovableImageItem *> added = addedItems(canvas, before);
    // Compares the contents of the byte array with the text, not two addresses.
    const auto is = [&id](const char *row) { return id == row; };

    if (is(TransformBringToFront) || is(TransformSendToBack)) {
        const bool front = is(TransformBringToFront);
        // The lower of the two must pass `other` on the way up, and the higher of the two must
        // stay under it on the way down; checking one picture would not prove both.
        QVERIFY(front ? std::min(p.a->zValue(), p.b->zValue()) > p.other->zValue()
                      : std::max(p.a->zValue(), p.b->zValue()) < p.other->zValue());
        QVERIFY(p.a->zValue() < p.b->zValue()); // their own order is kept
    } else if (is(TransformFlipVertical)) {
        QVERIFY(p.a->flippedV && p.b->flippedV);
        QVERIFY(!p.a->flippedH && !p.b->flippedH);
    } else if (is(TransformStackRight)) {
        // Separate pictures gather toward the row's side.
        QVERIFY(!moved(p.b));
        // The pair shares the band from y = 30 to 40, so `a` slides right until it meets `b`. With
        // a spacing of 10 its right edge would stop at 190 and its left edge at 130, while y stays
        // 0.
        QVERIFY(near(rectOf(p.a).right() + spacing, rectOf(p.b).left()));
        QCOMPARE(p.a->y(), 0.0);
    } else if (is(TransformStackLeft)) {
        QVERIFY(!moved(p.a));
        // The mirror case: `a` is already leftmost and stays, and `b` comes to 60 plus the spacing
        // with its y of 30 kept.
        QVERIFY(near(rectOf(p.b).left(), rectOf(p.a).right() + spacing));
        QCOMPARE(p.b->y(), 30.0);
    } else if (is(TransformStackDown)) {
        QVERIFY(!moved(p.b));
        // The two do not overlap in x, so nothing stops `a` on its way down and no spacing
        // applies: its bottom reaches 70, the bottom of `b`, and its x stays 0.
        QVERIFY(near(rectOf(p.a).bottom(), rectOf(p.b).bottom()));
        QCOMPARE(p.a->x(), 0.0);
    } else if (is(TransformStackUp)) {
        QVERIFY(!moved(p.a));
        // `b` rises from 30 to the top edge of `a` at 0, again with a free path and its x kept.
        QVERIFY(near(rectOf(p.b).top(), rectOf(p.a).top()));
        QCOMPARE(p.b->x(), 200.0);
    } else if (is(TransformSort) || is(TransformPack) || is(TransformPackDense) || is(TransformDistribute)) {
        QVERIFY(moved(p.a) || moved(p.b));
        QVERIFY(!rectOf(p.a).intersects(rectOf(p.b)));
        const QRectF now = pairRect();
        // Before the step the pair fills a box of 240 x 70 = 16800, most of it empty. Any sensible
        // arrangement needs less, so the check does not depend on the exact layout.
        QVERIFY2(now.width() * now.height() < pairBefore.width() * pairBefore.height(),
                 qPrintable(QStringLiteral("%1 x %2").arg(now.width()).arg(now.height())));
        if (is(TransformPackDense)) // rescaling packs rows of one height
            QVERIFY(std::abs(rectOf(p.a).height() - rectOf(p.b).height()) < 0.5);
        if (is(TransformSort) || is(TransformDistribute)) { // around the selection's centre
            // The centre of the old span is (120, 35). Half a unit is allowed for rounding.
            QVERIFY(std::abs(now.center().x() - pairBefore.center().x()) < 0.5);
            QVERIFY(std::abs(now.center().y() - pairBefore.center().y()) < 0.5);
        }
        // Works whichever picture comes first: with edges 0 to 60 and 70 to 110, the larger left
        // edge less the smaller right edge is 70 - 60 = 10, the gap.
        if (is(TransformDistribute)) // one row, the spacing apart
            QVERIFY(near(std::max(rectOf(p.a).left(), rectOf(p.b).left())
                             - std::min(rectOf(p.a).right(), rectOf(p.b).right()),
                         spacing));
    } else if (is(TransformResetRotation)) {
        QCOMPARE(p.a->rotation(), 0.0);
        QVERIFY(!moved(p.b));
    } else if (is(ImageRoundCorners)) {
        for (const MovableImageItem *item : {p.a, p.b}) {
            const QImage &pixels = item->tiers().displayImage;
            const QImage &was = stateOf(before, item)->pixels;
            QCOMPARE(pixels.size(), was.size());
            // Two opposite corners must be clear while the centre keeps its colour, so a step that
            // wiped the whole picture would fail.
            QCOMPARE(qAlpha(pixels.pixel(0, 0)), 0);
            QCOMPARE(qAlpha(pixels.pixel(pixels.width() - 1, pixels.height() - 1)), 0);
            const QPoint centre(pixels.width() / 2, pixels.height() / 2);
            QCOMPARE(pixels.pixelColor(centre), was.pixelColor(centre));
        }
    } else if (is(ImageSeparate)) {
        // The source picture goes and its pieces take its place.
        QVERIFY(!onBoard(canvas, p.a));
        QCOMPARE(added.size(), 2);
        for (const MovableImageItem *piece : added) {
            // Each piece is cut down to its opaque square of 10 x 10; the clear ground around it
            // is not carried along.
            QCOMPARE(piece->tiers().sourceSize, QSize(10, 10));
            QVERIFY(piece->isSelected());
        }
    } else if (is(ImageMerge)) {
        // One new picture of both, above them; the merged ones stay.
        QVERIFY(onBoard(canvas, p.a) && onBoard(canvas, p.b));
        QCOMPARE(added.size(), 1);
        const MovableImageItem *merged = added.front();
        QCOMPARE(rectOf(merged), pairBefore);
        QVERIFY(merged->zValue() > p.b->zValue());
        QVERIFY(merged->isSelected() && !p.a->isSelected() && !p.b->isSelected());
        const QImage pixels = merged->tiers().displayImage;
        // The merged picture may hold more pixels than board units. k is pixels per unit: at 480
        // pixels wide it is 2, and the board point (30, 20) is read at pixel (60, 40).
        const double k = pixels.width() / 240.0;
        // `a` lies at the origin, so the board point (30, 20) is also its own pixel (30, 20).
        QCOMPARE(pixels.pixelColor(int(30 * k), int(20 * k)).rgb(), p.a->tiers().displayImage.pixelColor(30, 20).rgb());
        // The point (120, 60) lies in the gap from x = 60 to 200, which no picture covers, so the
        // merged picture must be clear there.
        QCOMPARE(qAlpha(pixels.pixel(int(120 * k), int(60 * k))), 0); // between them
    } else if (is(ImageExtractFrames)) {
        QCOMPARE(added.size(), 6); // three frames of each animation
        for (const MovableImageItem *still : added)
            QVERIFY(!still->isAnimated() && still->tiers().sourceSize == QSize(20, 10));
    } else if (is(AnimationSyncPlayback)) {
        // The casts hold because this row runs on the Animations board, where both pieces are
        // animated.
        QCOMPARE(static_cast<AnimatedImageItem *>(p.a)->currentFrameIndex(),
                 static_cast<AnimatedImageItem *>(p.b)->currentFrameIndex());
    } else if (is(ToolsLabel)) {
        QCOMPARE(added.size(), 2);
        QSet<QString> texts;
        QSet<const QGraphicsItem *> parents;
        for (MovableImageItem *item : added) {
            auto *label = dynamic_cast<MovableTextItem *>(item);
            QVERIFY(label && label->isTitle());
            texts.insert(label->plainText());
            parents.insert(label->titleParent());
        }
        // Counting starts at 1 in steps of 1 here, as no other numbers have been stored yet. Sets
        // are compared, so it does not matter which picture gets which number.
        QCOMPARE(texts, (QSet<QString>{QStringLiteral("1"), QStringLiteral("2")}));
        QCOMPARE(parents, (QSet<const QGraphicsItem *>{p.a, p.b}));
    } else if (is(EditCut) || is(EditDelete)) {
        QVERIFY(!onBoard(canvas, p.a) && !onBoard(canvas, p.b));
        QVERIFY(added.isEmpty());
        if (is(EditCut))
            QVERIFY(canvas->hasClipboardContent());
    } else if (is(EditDuplicate)) {
        QCOMPARE(added.size(), 2);
        QList<QImage> copies;
        for (const MovableImageItem *copy : added)
            copies << copy->tiers().displayImage;
        // QImage compares by pixels, so the copies need not share data with the originals. Two
        // copies and two different pictures found among them mean one copy of each.
        QVERIFY(copies.contains(p.a->tiers().displayImage) && copies.contains(p.b->tiers().displayImage));
        // The selection leaves the originals.
        QVERIFY(!p.a->isSelected() && !p.b->isSelected());
    } else if (is(EditDeselectAll)) {
        QVERIFY(canvas->scene()->selectedItems().isEmpty());
    } else if (is(TransformRotate) || is(TransformScale) || is(ToolsCrop) || is(ToolsDraw)) {
        const int mode = is(TransformRotate)  ? ImageCanvas::RotateMode
                         : is(TransformScale) ? ImageCanvas::ScaleMode
                         : is(ToolsCrop)      ? ImageCanvas::Crop
                                              : ImageCanvas::Create;
        // The mode has to be read before the test presses Escape, which is why the check sits
        // here.
        QCOMPARE(canvas->interactionMode(), mode);
    } else {
        QFAIL(id.constData());
    }
}

void tst_WindowActions::settingsRowsShowTheStoredValue_data()
{
    QTest::addColumn<QByteArray>("id");
    QTest::addColumn<bool>("accept");
    for (const char *id :
         {ActionId::TransformPackDenseMode, ActionId::ImageRoundCornersSettings, ActionId::ToolsLabelerSettings}) {
        // Each id runs twice, once for each way of closing the dialog, under its own name.
        QTest::newRow(qPrintable(QStringLiteral("%1 cancelled").arg(QLatin1String(id)))) << QByteArray(id) << false;
        QTest::newRow(qPrintable(QStringLiteral("%1 accepted").arg(QLatin1String(id)))) << QByteArray(id) << true;
    }
}

void tst_WindowActions::settingsRowsShowTheStoredValue()
{
    // Each row opens its dialog on the stored value. Cancel keeps the value
    // and the board; OK stores the new value, and the packing and corner
    // dialogs apply it to the selection as one step.
    QFETCH(QByteArray, id);
    QFETCH(bool, accept);
    using namespace ActionId;
    // Known start values for all three dialogs. They differ from what the test enters below, so a
    // value that was not stored and one stored by mistake can both be seen.
    DensePackController::setMode(DensePackController::NoRescaling);
    RoundCornersController::setRadius(7);
    QSettings().setValue(QStringLiteral("labeler/countBy"), 1.0);
    QSettings().setValue(QStringLiteral("labeler/startAt"), 1.0);
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, TestSupport::deadline(5000)));
    ImageCanvas *canvas = window.imageCanvas();
    const Pieces p = buildBoard(canvas, Pair);
    const int index = canvas->undoStack()->index();
    const QList<Fixtures::ItemState> before = Fixtures::snapshot(canvas->scene());
    const double countBefore = LabelerDialog::persistedCountBy();
    const double startBefore = LabelerDialog::persistedStartAt();

    QString shown;
    // -1 is no radius, so it shows that the dialog code never ran; the same goes for `modal`
    // starting as false.
    int previewWhileOpen = -1;
    bool modal = false;
    // Set up before the trigger further down, which does not return until the dialog closes. The
    // references captured here stay valid through that call.
    onNextModal([&](QDialog *dialog) {
        modal = dialog->isModal() && dialog->parentWidget() == &window;
        if (id == TransformPackDenseMode) {
            for (QRadioButton *choice : dialog->findChildren<QRadioButton *>()) {
                // The checked text is read before the other choice is set. Choices in one group
                // exclude each other, so "No Rescaling" has to be found before "Allow Rescaling",
                // or its mark would be gone when it is read.
                if (choice->isChecked())
                    shown = choice->text();
                if (choice->text() == QStringLiteral("Allow Rescaling"))
                    choice->setChecked(true);
            }
        } else if (id == ImageRoundCornersSettings) {
            auto *spin = dialog->findChild<QSpinBox *>();
            shown = QString::number(spin->value());
            spin->setValue(12);
            // Has to be read while the dialog is open, since closing it sets the preview back to
            // 0.
            previewWhileOpen = canvas->cornerRadiusPreview();
        } else {
            const QList<QDoubleSpinBox *> spins = dialog->findChildren<QDoubleSpinBox *>();
            // Both values are read before either is changed. Each is followed by a space, so 1 and
            // 1 give "1 1 " with a space at the end.
            for (QDoubleSpinBox *spin : spins)
                shown += QString::number(spin->value()) + QLatin1Char(' ');
            spins.at(0)->setValue(5);  // count by
            spins.at(1)->setValue(10); // start at
        }
        button(dialog, accept ? QStringLiteral("OK") : QStringLiteral("Cancel"))->click();
    });
    window.windowActions().action(id.constData())->trigger();
    QVERIFY(modal);

    if (id == TransformPackDenseMode) {
        QCOMPARE(shown, QStringLiteral("No Rescaling"));
        QCOMPARE(DensePackController::mode(),
                 accept ? DensePackController::AllowRescaling : DensePackController::NoRescaling);
    } else if (id == ImageRoundCornersSettings) {
        QCOMPARE(shown, QStringLiteral("7"));
        QCOMPARE(previewWhileOpen, 12); // the board shows the radius being chosen
        // Both ways of closing must end the preview, or the board would go on showing corners that
        // are not in the pictures.
        QCOMPARE(canvas->cornerRadiusPreview(), 0);
        QCOMPARE(RoundCornersController::radius(), accept ? 12 : 7);
    } else {
        QCOMPARE(shown, QStringLiteral("1 1 "));
        QCOMPARE(LabelerDialog::persistedCountBy(), accept ? 5.0 : countBefore);
        QCOMPARE(LabelerDialog::persistedStartAt(), accept ? 10.0 : startBefore);
    }

    // The labeler dialog stores its numbers and leaves the board alone, so accepting it records no
    // step.
    const bool stepped = accept && id != ToolsLabelerSettings;
    QCOMPARE(canvas->undoStack()->index(), index + (stepped ? 1 : 0));
    if (!stepped) {
        COMPARE_BOARD(Fixtures::snapshot(canvas->scene()), before);
    } else if (id == TransformPackDenseMode) {
        QVERIFY(std::abs(p.a->sceneBoundingRect().height() - p.b->sceneBoundingRect().height()) < 0.5);
    } else {
        // A 12 pixel radius clears the corner pixels a 7 pixel one keeps.
        const QImage &pixels = p.a->tiers().displayImage;
        // With radius 12 the arc's centre is (12, 12), and the middle of this pixel, (2.5, 2.5),
        // lies about 13.4 away and so outside. With radius 7 the distance from (7, 7) is about
        // 6.4, so the pixel would stay.
        QCOMPARE(qAlpha(pixels.pixel(2, 2)), 0);
        QCOMPARE(pixels.pixelColor(30, 20), stateOf(before, p.a)->pixels.pixelColor(30, 20));
    }
    if (stepped) {
        // Applying the setting has to be undoable in one step; the stored value itself is not
        // looked at again.
        window.windowActions().action(EditUndo)->trigger();
        COMPARE_BOARD(Fixtures::snapshot(canvas->scene()), before);
    }
    if (id == ToolsLabelerSettings && accept) {
        // The next labels count from the stored numbers.
        window.windowActions().action(ToolsLabel)->trigger();
        // With start 10 and step 5 the two selected pictures get 10 and 15. The pair is still
        // selected, as the dialog did not touch the board.
        QStringList texts;
        for (MovableImageItem *item : addedItems(canvas, before))
            texts << static_cast<MovableTextItem *>(item)->plainText();
        // The labels come in the scene's order, which says nothing about their numbers.
        texts.sort();
        QCOMPARE(texts, (QStringList{QStringLiteral("10"), QStringLiteral("15")}));
    }
}

void tst_WindowActions::windowRowsOpenOneWindow_data()
{
    QTest::addColumn<QByteArray>("id");
    QTest::newRow("preferences") << QByteArray(ActionId::EditPreferences);
    QTest::newRow("shortcuts") << QByteArray(ActionId::HelpShortcuts);
}

// Follows one dialog through opening, asking again, closing and opening anew. QPointer turns null
// when the dialog is deleted, so no check touches a dead object.
void tst_WindowActions::windowRowsOpenOneWindow()
{
    // The window stays usable beside them; asked again, the open one comes
    // back instead of a second; closed, the row opens a fresh one.
    QFETCH(QByteArray, id);
    const bool preferences = id == ActionId::EditPreferences;
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, TestSupport::deadline(5000)));
    ImageCanvas *canvas = window.imageCanvas();
    // Written through the reference the canvas returns, so this changes the board's own
    // preferences.
    canvas->layoutPreferences().spacing = 37; // no other box of the dialog starts there
    const int spacing = 37;
    // Null if none or two are open. The return type is spelled out because the branches return
    // different dialog types.
    const auto shown = [preferences]() -> QDialog * {
        if (preferences)
            return topLevelOf<PreferencesDialog>();
        return topLevelOf<ShortcutsDialog>();
    };
    OptionsMenuAction *row = window.windowActions().action(id.constData());
    row->trigger();
    QPointer<QDialog> first = shown();
    QVERIFY(first);
    QVERIFY(!first->isModal());
    QCOMPARE(first->parentWidget(), &window);
    QVERIFY(!QApplication::activeModalWidget());
    row->trigger();
    // Fails both if a second dialog appeared, as `shown` is then null, and if the first was
    // replaced by another.
    QCOMPARE(shown(), first.data());

    if (preferences) {
        // The spacing box starts at the board's spacing and changes it live;
        // Cancel puts it back.
        QSpinBox *spacingBox = nullptr;
        for (QSpinBox *box : first->findChildren<QSpinBox *>()) {
            // The box is found by its unit and its value, since the test does not rely on an
            // object name.
            if (box->suffix() == QStringLiteral(" px") && box->value() == spacing)
                spacingBox = box;
        }
        QVERIFY(spacingBox);
        spacingBox->setValue(spacing + 9);
        // The board has 46 while the dialog is still open, before anything is accepted.
        QCOMPARE(canvas->layoutPreferences().spacing, spacing + 9);
        first->reject();
        // The value was already changed on the board, so Cancel has to restore 37 actively and not
        // just drop the input.
        QCOMPARE(canvas->layoutPreferences().spacing, spacing);
    } else {
        first->close();
    }
    TRY_VERIFY(!first); // deleted once closed
    row->trigger();
    // The first dialog is gone by now, so this one must be a new object and not the old one shown
    // again.
    QPointer<QDialog> second = shown();
    QVERIFY(second);
    second->close();
    TRY_VERIFY(!second);
}

void tst_WindowActions::openRowLoadsTheChosenBoard_data()
{
    QTest::addColumn<bool>("choose");
    QTest::newRow("chosen") << true;
    QTest::newRow("cancelled") << false;
}

void tst_WindowActions::openRowLoadsTheChosenBoard()
{
    // File ▸ Open asks with the program's own dialog (never the desktop's),
    // starting in the folder last opened from; a cancelled dialog leaves the
    // board as it was.
    QFETCH(bool, choose);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("saved.tvx"));
    {
        // A separate canvas writes the file and is gone before the window opens, so the window can
        // get the picture from the file alone.
        ImageCanvas source;
        place(&source, new MovableImageItem(shaded({30, 20}, 300)), {400, 100}, 0);
        QVERIFY(TvxFormat::save(path, &source, {}, nullptr));
    }
    QSettings().setValue(QStringLiteral("lastOpenDir"), dir.path());
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, TestSupport::deadline(5000)));
    ImageCanvas *canvas = window.imageCanvas();
    // A different picture from the one in the file, in another place and size, so it is clear
    // afterwards which board is shown.
    place(canvas, new MovableImageItem(shaded({10, 10}, 30)), {0, 0}, 0);
    canvas->undoStack()->setClean(); // nothing to save first
    const QList<Fixtures::ItemState> before = Fixtures::snapshot(canvas->scene());

    QString folder;
    // Starts as the failing value: if no file dialog turns up, the check after the trigger fails.
    bool native = true;
    QString caption;
    onNextModal([&](QDialog *dialog) {
        auto *files = qobject_cast<QFileDialog *>(dialog);
        // Some other dialog came up; returning leaves it to onNextModal, which rejects it so the
        // trigger can return.
        if (!files)
            return;
        native = !files->testOption(QFileDialog::DontUseNativeDialog);
        folder = files->directory().absolutePath();
        caption = files->windowTitle();
        if (choose) {
            files->selectFile(path);
            dialog->accept(); // the Open button
        } else {
            files->reject();
        }
    });
    window.windowActions().action(ActionId::FileOpen)->trigger();
    QVERIFY(!native);
    QCOMPARE(caption, QStringLiteral("Open Project"));
    // Both sides go through QDir, so the paths are compared in the same form.
    QCOMPARE(folder, QDir(dir.path()).absolutePath());
    if (!choose) {
        COMPARE_BOARD(Fixtures::snapshot(canvas->scene()), before);
        QVERIFY(window.currentFilePath().isEmpty());
        return;
    }
    QCOMPARE(window.currentFilePath(), path);
    // Loading may still run after the dialog has closed, so the items are looked at once no load
    // session is left.
    TRY_VERIFY(!canvas->activeLoadSession());
    const QList<MovableImageItem *> items = Fixtures::boardItems(*canvas);
    // Exactly one: the saved picture replaces the board's own instead of joining it.
    QCOMPARE(items.size(), 1);
    QCOMPARE(items.front()->pos(), QPointF(400, 100));
    QCOMPARE(items.front()->tiers().sourceSize, QSize(30, 20));
}

// The row works as a toggle. The first trigger fits the window to the selection, and the second
// must restore geometry and view without touching the board.
void tst_WindowActions::shrinkRowFitsTheWindowAndComesBack()
{
    MainWindow window;
    // Fixed and much larger than the pair's 240 x 70, so there is room to shrink in both
    // directions.
    window.setGeometry(100, 100, 1000, 700);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, TestSupport::deadline(5000)));
    ImageCanvas *canvas = window.imageCanvas();
    const Pieces p = buildBoard(canvas, Pair);
    const QRect geometry = window.geometry();
    // Taken before the first trigger, as shrinking may change scroll and zoom along with the
    // window.
    const QTransform view = canvas->transform();
    const QList<Fixtures::ItemState> before = Fixtures::snapshot(canvas->scene());
    OptionsMenuAction *row = window.windowActions().action(ActionId::ViewShrinkToSelection);
    row->trigger();
    const QRect shrunk = window.geometry();
    QVERIFY2(shrunk.width() < geometry.width() && shrunk.height() < geometry.height(),
             qPrintable(QStringLiteral("%1 x %2").arg(shrunk.width()).arg(shrunk.height())));
    // The whole selection shows, its top-left corner at the view's.
    const QRectF selection =
        canvas->viewportTransform().mapRect(p.a->sceneBoundingRect().united(p.b->sceneBoundingRect()));
    // Half a pixel on each side allows for rounding between board units and whole window pixels.
    QVERIFY2(QRectF(canvas->viewport()->rect()).adjusted(-0.5, -0.5, 0.5, 0.5).contains(selection),
             qPrintable(QStringLiteral("%1 x %2 in %3 x %4")
                            .arg(selection.width())
                            .arg(selection.height())
                            .arg(canvas->viewport()->width())
                            .arg(canvas->viewport()->height())));
    QVERIFY(std::abs(selection.left()) <= 0.5 && std::abs(selection.top()) <= 0.5);
    row->trigger();
    QCOMPARE(window.geometry(), geometry);
    QCOMPARE(canvas->transform(), view);
    COMPARE_BOARD(Fixtures::snapshot(canvas->scene()), before); // the board never moves
    // Index 0 also relies on buildBoard placing its items without recording undo steps.
    QCOMPARE(canvas->undoStack()->index(), 0);
}

// Supplies the program's entry point. The moc file is included after it because the class with
// Q_OBJECT is defined in this source file and not in a header.
TAVOLIX_TEST_MAIN(tst_WindowActions)
#include "tst_windowactions.moc"
