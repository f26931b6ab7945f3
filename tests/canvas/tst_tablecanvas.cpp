// Tables on the canvas's own board: drawing one in table mode, editing cells
// with one undo step per cell, saving and reloading, copying to another
// window, pasting spreadsheet text, and the cap on stored tables.
#include "board/tvxcodec.h"
#include "board/tvxformat.h"
#include "canvas/clipboardoperations.h"
#include "canvas/imagecanvas.h"
#include "canvas/tools/canvastools.h"
#include "canvas/tools/tableedittool.h"
#include "canvas/tools/tabletool.h"
#include "canvas/viewchrome.h"
#include "common/hugelengthtext.h"
#include "common/testmain.h"
#include "common/viewinput.h"
#include "text/movabletextitem.h"
#include "text/tablecontroller.h"
#include "text/tableitem.h"
#include "transfer/clipboardservice.h"
#include "transfer/tvxfragment.h"
#include "transfer/webdownloads.h"

#include <QClipboard>
#include <QGraphicsScene>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>
#include <QUndoStack>

#include <memory>

namespace {

// Relies on AscendingOrder, which lists items from the bottom of the stack to the top, so the last
// table in the list is the topmost one. savedAndReloadedExactly depends on that order to tell its
// two tables apart.
QList<TableItem *> tablesOf(const QGraphicsScene *scene)
{
    QList<TableItem *> tables;
    for (QGraphicsItem *item : scene->items(Qt::AscendingOrder)) {
        // The cast compares the item's type number and gives null for any other kind of item, so
        // texts and helper items are passed over.
        if (auto *table = qgraphicsitem_cast<TableItem *>(item))
            tables.append(table);
    }
    return tables;
}

// A click and then a double click, as a user's double click arrives.
void doubleClick(QWidget *viewport, QPoint at)
{
    ViewInput::mouse(viewport, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    ViewInput::mouse(viewport, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
    // Qt sends a double-click event in place of the second press, so the sequence has four events
    // and just one plain press. A tool that starts something on press must cope with being cut
    // short by this.
    ViewInput::mouse(viewport, QEvent::MouseButtonDblClick, at, Qt::LeftButton, Qt::LeftButton);
    ViewInput::mouse(viewport, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
}

// Answers the next menu as a user does with the mouse: clicks the rows of
// `path` in turn, a submenu's row opening that submenu; an empty path closes
// the menu with Escape. Polls for each popup as it opens.
void answerMenu(QObject *context, const QStringList &path)
{
    // The timer must be running before the menu is opened: the call that shows the menu returns
    // after the menu has closed, so the answer has to come from the event loop while the menu is
    // up.
    auto *timer = new QTimer(context);
    timer->setInterval(30);
    // Shared, because the lambda holds const copies of its captures and the position in the path
    // must survive from one tick to the next.
    auto next = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, context, [timer, path, next] {
        // The active popup is the innermost one. After a click on "Add" has opened its submenu,
        // the next tick therefore finds the submenu and looks there for "Row".
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu || !menu->isVisible())
            return;
        if (path.isEmpty()) {
            timer->deleteLater();
            QTest::keyClick(menu, Qt::Key_Escape);
            return;
        }
        const QList<QAction *> actions = menu->actions();
        for (QAction *action : actions) {
            // The text must match exactly. If no row matches, nothing is clicked, the menu stays
            // open and the timer goes on polling, so a wrong path makes the test hang rather than
            // fail.
            if (action->text() != path.at(*next))
                continue;
            // The position moves on before the click, because the click may open the next menu or
            // close this one. After the last entry it equals path.size(), where path.at() would be
            // out of range, so the timer is sent for deletion first.
            if (++*next == path.size())
                timer->deleteLater();
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
            return;
        }
    });
    timer->start();
}

} // namespace

// Qt Test runs init() and cleanup() around each test and around each data row, so each starts with
// a new canvas, an empty board and an empty undo stack. The absolute step counts in the tests
// depend on this.
class tst_TableCanvas : public QObject
{
    Q_OBJECT

private slots:
    // Empties the application's stored settings once, before the first test, so that values left
    // by an earlier run do not change how the canvas behaves.
    void initTestCase() { QSettings().clear(); }

    void init()
    {
        // With no frame the viewport starts at the widget's own corner, and the fixed size keeps
        // the viewport points used by the tests inside it.
        canvas = new ImageCanvas;
        canvas->setFrameShape(QFrame::NoFrame);
        canvas->resize(800, 600);
        canvas->show();
        QVERIFY(QTest::qWaitForWindowExposed(canvas));
        // Puts the scene's origin in the middle of the view. Tables added without a position sit
        // at (0, 0), so their cells are visible and can be reached by mouse events. It comes after
        // the window is exposed, since centring uses the viewport's size.
        canvas->centerOn(0, 0);
    }

    void cleanup()
    {
        // Copies are published after the copy call returns, and the clipboard service is one
        // shared instance that outlives the canvas. Waiting here and then dropping its prototypes
        // keeps one test's copy from reaching the next.
        QTRY_COMPARE_WITH_TIMEOUT(ClipboardService::instance()->pendingPublications(), 0, 20000);
        ClipboardService::instance()->clearPrototypes();
        delete canvas;
        canvas = nullptr;
    }

    void drawingATable()
    {
        canvas->createTableMode();
        QCOMPARE(canvas->interactionMode(), int(ImageCanvas::TableCreate));
        QWidget *viewport = canvas->viewport();
        const QPoint from(200, 200);
        ViewInput::mouse(viewport, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        // For a move, the changed button is NoButton and the held buttons carry the left button;
        // that is how Qt reports a drag. The release below is the other way round.
        ViewInput::mouse(viewport, QEvent::MouseMove, from + QPoint(100, 50), Qt::NoButton, Qt::LeftButton);
        QLabel *label = canvas->tools().table().sizeLabel();
        QVERIFY(label->isVisible());
        // The label reads rows first, then columns. The drag of 100 by 50 gives 3 columns and 2
        // rows; controllerSizes_data has the arithmetic.
        QCOMPARE(label->text(), QStringLiteral("2 × 3"));
        ViewInput::mouse(viewport, QEvent::MouseButtonRelease, from + QPoint(100, 50), Qt::LeftButton, Qt::NoButton);
        const QList<TableItem *> tables = tablesOf(canvas->scene());
        QCOMPARE(tables.size(), 1);
        TableItem *table = tables.first();
        QCOMPARE(table->rowCount(), 2);
        QCOMPARE(table->columnCount(), 3);
        // A drag down and to the right keeps the table's corner at the press point. Dragging the
        // other way moves the corner, as the "up left" row of controllerSizes_data shows.
        QCOMPARE(table->pos(), canvas->mapToScene(from));
        QVERIFY(table->isSelected());
        // Table mode ends by itself after one table, so the next drag does not draw another.
        QCOMPARE(canvas->interactionMode(), int(ImageCanvas::None));
        QCOMPARE(canvas->undoStack()->count(), 1);
        QCOMPARE(canvas->undoStack()->undoText(), QStringLiteral("Create Table"));
        // The size label may linger for a moment after the release, so the check waits up to two
        // seconds for it to hide.
        QTRY_VERIFY_WITH_TIMEOUT(!label->isVisible(), 2000);
        canvas->performUndo();
        QVERIFY(tablesOf(canvas->scene()).isEmpty());
        canvas->performRedo();
        QCOMPARE(tablesOf(canvas->scene()).size(), 1);
    }

    void clicksAndEscapeMakeNoTable()
    {
        QWidget *viewport = canvas->viewport();
        canvas->createTableMode();
        // A drag of 6 by 3 pixels counts as a click: it makes no table and leaves the mode on, so
        // the user can try again.
        ViewInput::drag(viewport, {300, 300}, {306, 303});
        QVERIFY(tablesOf(canvas->scene()).isEmpty());
        QCOMPARE(canvas->interactionMode(), int(ImageCanvas::TableCreate));
        // Escape halfway through a drag drops the table drawn so far.
        ViewInput::mouse(viewport, QEvent::MouseButtonPress, {300, 300}, Qt::LeftButton, Qt::LeftButton);
        ViewInput::mouse(viewport, QEvent::MouseMove, {400, 400}, Qt::NoButton, Qt::LeftButton);
        // The table is already in the scene while it is being drawn, before any undo step exists
        // for it. That is why Escape has to take it out again directly.
        QCOMPARE(tablesOf(canvas->scene()).size(), 1);
        // The QPointer turns null when the object is destroyed, which tells a deleted table from
        // one that was merely removed from the scene.
        const QPointer<TableItem> drawn = tablesOf(canvas->scene()).first();
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        // Sent straight to the canvas, so the test does not need the window to have keyboard
        // focus.
        QApplication::sendEvent(canvas, &escape);
        QVERIFY(tablesOf(canvas->scene()).isEmpty());
        QVERIFY(drawn.isNull()); // deleted, not just taken off the board
        QCOMPARE(canvas->interactionMode(), int(ImageCanvas::None));
        QCOMPARE(canvas->undoStack()->count(), 0);
        // The action twice switches the mode on and off.
        canvas->createTableMode();
        canvas->createTableMode();
        QCOMPARE(canvas->interactionMode(), int(ImageCanvas::None));
    }

    void controllerSizes_data()
    {
        QTest::addColumn<double>("zoom");
        QTest::addColumn<QPointF>("delta");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("cols");
        QTest::addColumn<QPointF>("pos"); // relative to the press
        // The expected sizes fit a grid of 40 by 30 scene units at zoom 1, rounded up: 100 / 40 =
        // 2.5 gives 3 columns and 50 / 30 = 1.67 gives 2 rows.
        QTest::newRow("down right") << 1.0 << QPointF(100, 50) << 2 << 3 << QPointF(0, 0);
        // No height at all still gives one row, the smallest table that can be drawn.
        QTest::newRow("flat") << 1.0 << QPointF(100, 0) << 1 << 3 << QPointF(0, 0);
        // Dragging up and left gives the same size, but the corner moves by whole cells and not by
        // the mouse distance: 3 × 40 = 120 to the left and 2 × 30 = 60 up.
        QTest::newRow("up left") << 1.0 << QPointF(-100, -50) << 2 << 3 << QPointF(-120, -60);
        // At zoom 2 a grid cell covers half as many scene units, 20 by 15: 100 / 20 = 5 columns,
        // and 50 / 15 = 3.33 rounds up to 4 rows.
        QTest::newRow("zoom 2") << 2.0 << QPointF(100, 50) << 4 << 5 << QPointF(0, 0);
        // Uncapped, 5000 units would give 125 columns and 167 rows; both are held to 64.
        QTest::newRow("capped at 64") << 1.0 << QPointF(5000, 5000) << 64 << 64 << QPointF(0, 0);
    }

    void controllerSizes()
    {
        QFETCH(double, zoom);
        QFETCH(QPointF, delta);
        QFETCH(int, rows);
        QFETCH(int, cols);
        QFETCH(QPointF, pos);
        // Drives the controller without the mouse tool. The zoom is handed to startTable() as a
        // number, so the view itself stays unscaled in each row.
        TableController controller;
        controller.activate(canvas);
        const QPointF press(10, 20);
        TableItem *table = controller.startTable(press, zoom);
        QVERIFY(table);
        controller.continueTable(press + delta);
        QCOMPARE(table->rowCount(), rows);
        QCOMPARE(table->columnCount(), cols);
        QCOMPARE(table->pos(), press + pos);
        // The inverse scale gives a new table the same size on screen at any zoom: at zoom 2 it is
        // drawn at 0.5 in the scene.
        QCOMPARE(table->scale(), 1.0 / zoom);
        controller.deactivate(); // removes and deletes the unfinished table
        QVERIFY(tablesOf(canvas->scene()).isEmpty());
    }

    // Double-click a cell, "ab", Tab, "c", Escape: two steps, undone one by one.
    void eachCellIsOneStep()
    {
        auto *table = new TableItem(2, 2);
        // addItemToScene() records no undo step, so the counts below are those of the cell edits
        // alone.
        canvas->addItemToScene(table);
        // Goes from table to scene to viewport coordinates, because mouse events are given in
        // viewport pixels while cellRect() is in the table's own units.
        const QPoint cell = canvas->mapFromScene(table->mapToScene(table->cellRect(0, 0).center()));
        QWidget *viewport = canvas->viewport();
        doubleClick(viewport, cell);
        QVERIFY(table->isEditing());
        QCOMPARE(canvas->tools().tableEdit().editingTable(), table);
        // Builds each key event by hand with its text, as the character typed comes from the text
        // and not from the key code. Delivery is immediate, so the table can be checked right
        // afterwards.
        const auto type = [this](int key, const QString &text = QString()) {
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
            QApplication::sendEvent(canvas, &press);
            QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
            QApplication::sendEvent(canvas, &release);
        };
        type(Qt::Key_A, QStringLiteral("a"));
        type(Qt::Key_B, QStringLiteral("b"));
        // Tab finishes cell (0, 0) as one step, both letters together, and carries the edit on to
        // cell (0, 1).
        type(Qt::Key_Tab);
        type(Qt::Key_C, QStringLiteral("c"));
        // Escape keeps what was typed and ends the edit; it does not discard it. This makes the
        // second step.
        type(Qt::Key_Escape);
        QVERIFY(!table->isEditing());
        QCOMPARE(table->cellPlainText(0, 0), QStringLiteral("ab"));
        QCOMPARE(table->cellPlainText(0, 1), QStringLiteral("c"));
        QCOMPARE(canvas->undoStack()->count(), 2);
        canvas->performUndo();
        QCOMPARE(table->cellPlainText(0, 1), QString());
        QCOMPARE(table->cellPlainText(0, 0), QStringLiteral("ab"));
        canvas->performUndo();
        QCOMPARE(table->cellPlainText(0, 0), QString());
        canvas->performRedo();
        canvas->performRedo();
        QCOMPARE(table->cellPlainText(0, 1), QStringLiteral("c"));
    }

    void pendingEditIsRecordedBeforeUndoAndLock()
    {
        auto *table = new TableItem(1, 2);
        canvas->addItemToScene(table);
        TableEditTool &editing = canvas->tools().tableEdit();
        editing.startEditingTable(table, 0, 0, nullptr);
        QKeyEvent x(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
        QApplication::sendEvent(canvas, &x);
        // Typing changes the cell at once but reaches the undo stack when the edit ends, so the
        // stack is still empty here.
        QCOMPARE(canvas->undoStack()->count(), 0);
        canvas->performUndo(); // records "x" first, then takes it back
        // Undoing moves back through the stack without removing the command, so the count stays at
        // 1 while the cell is empty again.
        QCOMPARE(canvas->undoStack()->count(), 1);
        QCOMPARE(table->cellPlainText(0, 0), QString());
        QVERIFY(!table->isEditing());

        editing.startEditingTable(table, 0, 1, nullptr);
        QApplication::sendEvent(canvas, &x);
        // Locking the board ends the edit and records its text first, so a lock does not lose
        // typing.
        canvas->toggleCanvasLockAction();
        QVERIFY(!table->isEditing());
        // The undone "x" of the first cell was still waiting to be redone. Recording the second
        // edit drops it and adds its own step: 1 - 1 + 1 = 1.
        QCOMPARE(canvas->undoStack()->count(), 1); // the redo tail was replaced
        QCOMPARE(canvas->undoStack()->undoText(), QStringLiteral("Edit table cell"));
        // A locked board starts no edit.
        editing.startEditingTable(table, 0, 0, nullptr);
        QVERIFY(!table->isEditing());
        canvas->toggleCanvasLockAction();
    }

    void structureRequestsAndStripsBecomeSteps()
    {
        auto *table = new TableItem(3, 2);
        canvas->addItemToScene(table);
        // The signal's numbers, as this file exercises them: 0 adds a column, 1 removes one, 2
        // adds a row and 3 removes one. The canvas listens for the signal on tables added to it
        // and turns each request into an undo step.
        emit table->structureChangeRequested(0);
        QCOMPARE(table->columnCount(), 3);
        emit table->structureChangeRequested(3);
        QCOMPARE(table->rowCount(), 2);
        QCOMPARE(canvas->undoStack()->count(), 2);
        // The edited cell's text is recorded before its column goes.
        TableEditTool &editing = canvas->tools().tableEdit();
        editing.startEditingTable(table, 0, 2, nullptr);
        QKeyEvent q(QEvent::KeyPress, Qt::Key_Q, Qt::NoModifier, QStringLiteral("q"));
        QApplication::sendEvent(canvas, &q);
        emit table->structureChangeRequested(1);
        QCOMPARE(table->columnCount(), 2);
        // Two steps from before, then one for the typed "q" and one for the removed column.
        QCOMPARE(canvas->undoStack()->count(), 4);
        // Takes back the removed column alone. The "q" returns with it because its text was
        // recorded earlier and is still in effect.
        canvas->performUndo();
        QCOMPARE(table->cellPlainText(0, 2), QStringLiteral("q"));
        // A one-row table keeps its row.
        auto *single = new TableItem(1, 1);
        canvas->addItemToScene(single);
        const int steps = canvas->undoStack()->count();
        // Removing the last row would leave a table without cells, so the request is ignored and
        // no step is recorded.
        emit single->structureChangeRequested(3);
        QCOMPARE(canvas->undoStack()->count(), steps);
        // The cell menu's choices.
        editing.startEditingTable(table, 0, 0, nullptr);
        // The menu's choices are numbered differently from the signal's requests: here 0 adds a
        // row, while 3 further down deletes a column. Do not pass one kind of number where the
        // other is expected.
        editing.applyMenuChoice(0, 0, 0);
        QCOMPARE(table->rowCount(), 3);
        // A change to the table's structure ends the edit, which is why the edit is started again
        // before the next choice.
        QVERIFY(!table->isEditing());
        editing.startEditingTable(table, 0, 0, nullptr);
        editing.applyMenuChoice(3, 0, 1);
        QCOMPARE(table->columnCount(), 2);
    }

    void cellMenuActsOnTheEditedCell_data()
    {
        QTest::addColumn<QStringList>("choice");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("cols");
        // Holds the row in x and the column in y. (-1, -1) means that the typed text went away
        // with its row or column.
        QTest::addColumn<QPoint>("typedCell"); // where "ab" is afterwards
        // The new row goes in below the edited one: "ab" stays at (1, 1) while the corner text
        // moves from (2, 2) to (3, 2). Adding a column works the same way to the right.
        QTest::newRow("add row") << QStringList{"Add", "Row"} << 4 << 3 << QPoint(1, 1);
        QTest::newRow("add column") << QStringList{"Add", "Column"} << 3 << 4 << QPoint(1, 1);
        QTest::newRow("delete row") << QStringList{"Delete", "Row"} << 2 << 3 << QPoint(-1, -1);
        QTest::newRow("delete column") << QStringList{"Delete", "Column"} << 3 << 2 << QPoint(-1, -1);
    }

    // While a cell is edited, the cell menu's choice changes the table at
    // that cell: the menu taking the keyboard does not lose the table.
    void cellMenuActsOnTheEditedCell()
    {
        QFETCH(QStringList, choice);
        QFETCH(int, rows);
        QFETCH(int, cols);
        QFETCH(QPoint, typedCell);
        auto *table = new TableItem(3, 3);
        canvas->addItemToScene(table);
        // Written directly to the table, so it adds no undo step. It marks the far corner, to show
        // on which side of the edited cell the change took place.
        table->setCellPlainText(2, 2, QStringLiteral("corner"));
        // Real activation and focus are needed here, unlike in the tests that send key events
        // directly, because the point is what happens when the menu takes the keyboard away from
        // the canvas.
        canvas->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(canvas));
        canvas->setFocus();
        QTRY_VERIFY(canvas->hasFocus());
        const QPointF cellScene = table->mapToScene(table->cellRect(1, 1).center());
        const QPoint cell = canvas->mapFromScene(cellScene);
        doubleClick(canvas->viewport(), cell);
        QCOMPARE(canvas->tools().tableEdit().editingTable(), table);
        QTest::keyClicks(canvas, QStringLiteral("ab"));
        QCOMPARE(table->cellPlainText(1, 1), QStringLiteral("ab"));

        // Must come before the menu is shown, since the next call does not return until the menu
        // is closed.
        answerMenu(this, choice);
        QVERIFY(canvas->tryShowTableEditContextMenu(canvas->viewport()->mapToGlobal(cell), cellScene));
        QVERIFY(!QApplication::activePopupWidget());
        QCOMPARE(table->rowCount(), rows);
        QCOMPARE(table->columnCount(), cols);
        // The typed text is its own step, before the change of the table.
        QCOMPARE(canvas->undoStack()->count(), 2);
        if (typedCell.x() >= 0)
            QCOMPARE(table->cellPlainText(typedCell.x(), typedCell.y()), QStringLiteral("ab"));
        // The far corner moved only where a row or column went in before it.
        QCOMPARE(table->cellPlainText(rows - 1, cols - 1), QStringLiteral("corner"));
        QVERIFY(!table->isEditing());
        // Undoes the structure change alone, so "ab" must be back at (1, 1) with the corner text
        // at (2, 2), also where the row or column holding them had been deleted or moved.
        canvas->performUndo();
        QCOMPARE(table->rowCount(), 3);
        QCOMPARE(table->columnCount(), 3);
        QCOMPARE(table->cellPlainText(1, 1), QStringLiteral("ab"));
        QCOMPARE(table->cellPlainText(2, 2), QStringLiteral("corner"));
    }

    // A menu closed without a choice leaves the cell being edited.
    void dismissedCellMenuKeepsTheEdit()
    {
        auto *table = new TableItem(2, 2);
        canvas->addItemToScene(table);
        canvas->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(canvas));
        canvas->setFocus();
        QTRY_VERIFY(canvas->hasFocus());
        const QPointF cellScene = table->mapToScene(table->cellRect(0, 1).center());
        const QPoint cell = canvas->mapFromScene(cellScene);
        doubleClick(canvas->viewport(), cell);
        QTest::keyClicks(canvas, QStringLiteral("ab"));
        answerMenu(this, {});
        QVERIFY(canvas->tryShowTableEditContextMenu(canvas->viewport()->mapToGlobal(cell), cellScene));
        QVERIFY(!QApplication::activePopupWidget());
        QCOMPARE(canvas->tools().tableEdit().editingTable(), table);
        QVERIFY(table->isEditing());
        // The new letter lands after "ab", so the edit kept its cursor as well as its cell while
        // the menu was open.
        QTest::keyClicks(canvas, QStringLiteral("c"));
        QCOMPARE(table->cellPlainText(0, 1), QStringLiteral("abc"));
        // Opening and closing the menu did not record the typing so far. The whole "abc" becomes a
        // single step with the Escape below.
        QCOMPARE(canvas->undoStack()->count(), 0);
        QTest::keyClick(canvas, Qt::Key_Escape);
        QCOMPARE(canvas->undoStack()->count(), 1);
    }

    // A border drag on the board is one "Resize Table" step that undo takes
    // back exactly; a drag that changes nothing records nothing.
    void borderDragsAreOneResizeStepEach()
    {
        auto *table = new TableItem(2, 3);
        canvas->addItemToScene(table);
        table->setSelected(true);
        QWidget *viewport = canvas->viewport();
        const double before = table->columnWidth(0);
        // Gives the viewport point dx units from the right border of the first column, at a height
        // inside the first row. It reads the width anew at each call, because the border moves
        // with each drag and undo.
        const auto border = [&](double dx) {
            return canvas->mapFromScene(table->mapToScene(QPointF(table->columnWidth(0) + dx, 15)));
        };
        const QPoint from = border(0);
        // Press and release on the border without any movement: the resize begins and ends with
        // the same width, so nothing may be recorded.
        ViewInput::drag(viewport, from, from);
        QCOMPARE(canvas->undoStack()->count(), 0);
        QCOMPARE(table->columnWidth(0), before);

        ViewInput::mouse(viewport, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        // Two moves, so that the test would notice if each move made its own step instead of the
        // whole drag making one.
        ViewInput::mouse(viewport, QEvent::MouseMove, from + QPoint(20, 0), Qt::NoButton, Qt::LeftButton);
        ViewInput::mouse(viewport, QEvent::MouseMove, from + QPoint(40, 0), Qt::NoButton, Qt::LeftButton);
        ViewInput::mouse(viewport, QEvent::MouseButtonRelease, from + QPoint(40, 0), Qt::LeftButton, Qt::NoButton);
        const double after = table->columnWidth(0);
        QVERIFY(after > before);
        QCOMPARE(canvas->undoStack()->count(), 1);
        QCOMPARE(canvas->undoStack()->undoText(), QStringLiteral("Resize Table"));
        canvas->performUndo();
        QCOMPARE(table->columnWidth(0), before);
        canvas->performRedo();
        QCOMPARE(table->columnWidth(0), after);

        // A second drag is a step of its own.
        const QPoint again = border(0);
        // Dragged to the left this time. Undoing it must lead back to the width after the first
        // drag, not to the original one.
        ViewInput::drag(viewport, again, again - QPoint(10, 0));
        QCOMPARE(canvas->undoStack()->count(), 2);
        canvas->performUndo();
        QCOMPARE(table->columnWidth(0), after);

        // A locked board takes no step, and no macro is left open.
        canvas->toggleCanvasLockAction();
        ViewInput::drag(viewport, border(0), border(0) + QPoint(30, 0));
        canvas->toggleCanvasLockAction();
        // Undo must take back the first drag. QUndoStack refuses to undo while a macro is open, so
        // a macro left behind by the locked drag would keep the width at its dragged value.
        canvas->performUndo();
        QCOMPARE(table->columnWidth(0), before);
    }

    // A row border dragged on the board is one "Resize Table" step too.
    void rowBorderDragIsOneResizeStep()
    {
        auto *table = new TableItem(2, 2);
        table->setCellPlainText(1, 0, QStringLiteral("below"));
        table->contentModified();
        canvas->addItemToScene(table);
        table->setSelected(true);
        // The whole saved form is compared, not just the height, so undo and redo must bring back
        // each field that would be written to a file.
        const QJsonObject before = TvxCodec::tableToJson(table);
        const double height = table->rowHeight(0);
        // The lower border of row 0, reached at x = 20, inside the first column and clear of the
        // column borders.
        const QPoint border = canvas->mapFromScene(table->mapToScene(QPointF(20, height)));
        ViewInput::drag(canvas->viewport(), border, border + QPoint(0, 30));
        // At the default zoom one pixel is one scene unit and the table is unscaled, so 30 pixels
        // add exactly 30.
        QCOMPARE(table->rowHeight(0), height + 30);
        QCOMPARE(table->pos(), QPointF(0, 0)); // the table itself stays
        QCOMPARE(canvas->undoStack()->count(), 1);
        QCOMPARE(canvas->undoStack()->undoText(), QStringLiteral("Resize Table"));
        const QJsonObject after = TvxCodec::tableToJson(table);
        canvas->performUndo();
        QCOMPARE(TvxCodec::tableToJson(table), before);
        QCOMPARE(table->rowHeight(0), height);
        canvas->performRedo();
        QCOMPARE(TvxCodec::tableToJson(table), after);
    }

    // Going through empty cells without typing leaves no step: undo would
    // change nothing.
    void passingThroughEmptyCellsRecordsNothing()
    {
        auto *table = new TableItem(2, 2);
        canvas->addItemToScene(table);
        const QPoint cell = canvas->mapFromScene(table->mapToScene(table->cellRect(0, 0).center()));
        QWidget *viewport = canvas->viewport();
        doubleClick(viewport, cell);
        QVERIFY(table->isEditing());
        // Each key leaves the current cell as it found it: two Tabs move on and Escape ends the
        // edit.
        for (const int key : {Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Escape}) {
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
            QApplication::sendEvent(canvas, &press);
        }
        QVERIFY(!table->isEditing());
        QCOMPARE(canvas->undoStack()->count(), 0);
        // A board that was merely looked at must not count as changed either.
        QVERIFY(canvas->undoStack()->isClean());
    }

    // Rows picked by a drag across their cells while editing, then Delete:
    // one step that undo takes back with the rows' text and sizes.
    void deletedRowStripIsOneStep()
    {
        auto *table = new TableItem(3, 2);
        for (int r = 0; r < 3; ++r)
            table->setCellPlainText(r, 1, QStringLiteral("row %1").arg(r));
        table->contentModified();
        // Gives one of the rows to be deleted a height of its own, so that undo has to restore a
        // size as well as text.
        table->resizeRow(2, 50);
        canvas->addItemToScene(table);
        QWidget *viewport = canvas->viewport();
        const auto cell = [&](int r, int c) {
            return canvas->mapFromScene(table->mapToScene(table->cellRect(r, c).center()));
        };
        doubleClick(viewport, cell(0, 0));
        QVERIFY(table->isEditing());
        // Dragged upwards, from row 2 to row 1, so the selection must work when it ends above
        // where it began. It covers two of the three rows.
        ViewInput::drag(viewport, cell(2, 0), cell(1, 0));
        QCOMPARE(table->stripSelectionKind(), int(TableItem::RowStrip));
        // Taken after the strip is selected and before Delete, as this is the state that undo must
        // give back.
        const QJsonObject before = TvxCodec::tableToJson(table);
        QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
        QApplication::sendEvent(canvas, &del);
        QCOMPARE(table->rowCount(), 1);
        QCOMPARE(table->cellPlainText(0, 1), QStringLiteral("row 0"));
        QVERIFY(!table->isEditing());
        // The edited cell was not typed in, so ending its edit adds no step of its own and the
        // deletion is the only one.
        QCOMPARE(canvas->undoStack()->count(), 1);
        canvas->performUndo();
        QCOMPARE(TvxCodec::tableToJson(table), before);
        canvas->performRedo();
        QCOMPARE(table->rowCount(), 1);
    }

    void savedAndReloadedExactly()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("board.tvx"));
        auto *table = new TableItem(3, 2);
        // The values that follow differ from the defaults in text, sizes, position, scale and
        // stacking, so a field lost on the way to the file or back shows up as a difference.
        table->setCellHtml(0, 0, QStringLiteral("<b>bold</b> text"));
        table->setCellHtml(2, 1, QStringLiteral("one<br>two"));
        table->resizeColumn(1, 91.5);
        table->resizeRow(1, 44);
        table->setPos(120, -40);
        table->setScale(0.5);
        // Stacks this table above the second one although it is added first. After loading it must
        // be the last one that tablesOf() returns.
        table->setZValue(3);
        canvas->addItemToScene(table);
        auto *second = new TableItem(1, 1);
        second->setPos(-300, 0);
        canvas->addItemToScene(second);
        const QJsonObject before = TvxCodec::tableToJson(table);
        // Compared on their own as well, since a reloaded table has to lay out its rows to the
        // same heights, not just hold the same record.
        const QList<double> heights{table->rowHeight(0), table->rowHeight(1), table->rowHeight(2)};
        const QJsonObject beforeSecond = TvxCodec::tableToJson(second);
        QVERIFY(TvxFormat::save(path, canvas, {}, nullptr));
        canvas->clearCanvas();
        QVERIFY(tablesOf(canvas->scene()).isEmpty());
        QVERIFY(TvxFormat::load(path, canvas, {}));
        const QList<TableItem *> loaded = tablesOf(canvas->scene());
        QCOMPARE(loaded.size(), 2);
        QJsonObject a = TvxCodec::tableToJson(loaded[0]);
        QJsonObject b = TvxCodec::tableToJson(loaded[1]);
        // Stacking is stored as a rank; compare the rest exactly.
        for (QJsonObject *record : {&a, &b})
            record->remove(QStringLiteral("z_index"));
        QJsonObject expect = before;
        QJsonObject expectSecond = beforeSecond;
        expect.remove(QStringLiteral("z_index"));
        expectSecond.remove(QStringLiteral("z_index"));
        QCOMPARE(b, expect); // the higher one comes last
        QCOMPARE(a, expectSecond);
        QVERIFY(loaded[1]->zValue() > loaded[0]->zValue());
        for (int r = 0; r < 3; ++r)
            QCOMPARE(loaded[1]->rowHeight(r), heights[r]);
        // The loaded table is wired: its requests become steps.
        emit loaded[1]->structureChangeRequested(2);
        QCOMPARE(loaded[1]->rowCount(), 4);
        // A second save into the same file (the incremental road) keeps the change.
        loaded[1]->setCellHtml(3, 0, QStringLiteral("added"));
        QVERIFY(TvxFormat::save(path, canvas, {}, nullptr));
        canvas->clearCanvas();
        QVERIFY(TvxFormat::load(path, canvas, {}));
        const QList<TableItem *> again = tablesOf(canvas->scene());
        QCOMPARE(again.size(), 2);
        QCOMPARE(again[1]->rowCount(), 4);
        QCOMPARE(again[1]->cellPlainText(3, 0), QStringLiteral("added"));
    }

    // A stored table above the cap is left out, counted as an item that
    // could not be read (the window says so); the rest of the board loads.
    void oversizedStoredTableIsReported()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("board.tvx"));
        canvas->addItemToScene(new TableItem(2, 2));
        canvas->addItemToScene(new TableItem(1, 1));
        QVERIFY(TvxFormat::save(path, canvas, {}, nullptr));
        {
            // The inner block destroys the database handle and both queries before
            // removeDatabase() below; Qt warns that a connection is still in use if any of them is
            // alive. The connection has its own name so that it does not replace another one.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("edit"));
            db.setDatabaseName(path);
            QVERIFY(db.open());
            QSqlQuery query(db);
            QVERIFY(query.exec(QStringLiteral("SELECT data FROM manifest")) && query.next());
            QJsonObject manifest = QJsonDocument::fromJson(query.value(0).toString().toUtf8()).object();
            QJsonArray tables = manifest.value(QStringLiteral("tables")).toArray();
            QCOMPARE(tables.size(), 2);
            QJsonObject huge = tables.at(0).toObject();
            // 100,000 × 100,000 is 10^10 cells, more than a 32-bit int can hold, so a reader that
            // multiplies in int could take the wrapped result for a small table.
            huge.insert(QStringLiteral("rows"), 100000);
            huge.insert(QStringLiteral("cols"), 100000);
            tables.replace(0, huge);
            // Qt's JSON arrays and objects are values, and the edited array is a separate copy.
            // Without putting it back, the manifest would be written unchanged.
            manifest.insert(QStringLiteral("tables"), tables);
            QSqlQuery update(db);
            QVERIFY(update.prepare(QStringLiteral("UPDATE manifest SET data = ?")));
            update.addBindValue(QString::fromUtf8(QJsonDocument(manifest).toJson(QJsonDocument::Compact)));
            QVERIFY(update.exec());
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("edit"));
        canvas->clearCanvas();
        TvxFormat::LoadReport report;
        // Loading still succeeds: one unreadable table is counted in the report and does not fail
        // the whole board.
        QVERIFY(TvxFormat::load(path, canvas, {}, &report));
        QCOMPARE(report.droppedRecords, 1);
        QCOMPARE(tablesOf(canvas->scene()).size(), 1);
    }

    void copiedTablePastesInAnotherWindow()
    {
        auto *table = new TableItem(2, 2);
        table->setCellPlainText(0, 0, QStringLiteral("a"));
        // A tab inside a cell would look like a cell border in plain text, so the copied text must
        // put this cell in quotes.
        table->setCellPlainText(1, 1, QStringLiteral("d\te"));
        table->contentModified();
        table->resizeColumn(0, 80);
        canvas->addItemToScene(table);
        table->setSelected(true);
        ClipboardOperations::copySelected(*canvas);
        // The system clipboard is filled after the copy call returns. Reading it earlier could
        // show its former content.
        QTRY_COMPARE_WITH_TIMEOUT(ClipboardService::instance()->pendingPublications(), 0, 20000);
        const QMimeData *mime = QGuiApplication::clipboard()->mimeData();
        // Tabs part the cells and a newline ends each row. Row 0 is "a" and an empty cell; row 1
        // is an empty cell and the quoted "d\te".
        QCOMPARE(mime->text(), QStringLiteral("a\t\n\t\"d\te\"\n"));
        QVERIFY(mime->html().startsWith(QStringLiteral("<table")));
        QVERIFY(mime->hasFormat(QLatin1String(TvxFragment::kMimeType)));
        // What another window sees: no prototypes, only the system clipboard.
        ClipboardService::instance()->clearPrototypes();
        ImageCanvas other;
        ClipboardOperations::pasteAt(other, {500, 500});
        // The copied items are decoded on a worker, their in-memory copies gone.
        QTRY_VERIFY_WITH_TIMEOUT(other.webDownloads().runningCount() == 0, 20000);
        const QList<TableItem *> pasted = tablesOf(other.scene());
        QCOMPARE(pasted.size(), 1);
        // The width of 80 is in the fragment but not in the text form, so it proves which of the
        // clipboard's formats was used.
        QCOMPARE(pasted.first()->columnWidth(0), 80.0); // the fragment, not the text
        QCOMPARE(pasted.first()->cellPlainText(1, 1), QStringLiteral("d\te"));
        // The pasted table gets an identity of its own, so it cannot be taken for the one it was
        // copied from.
        QVERIFY(pasted.first()->uuid != table->uuid);
        QCOMPARE(other.undoStack()->count(), 1);
    }

    void spreadsheetTextPastesAsATable()
    {
        // The clipboard takes ownership of the object in setMimeData(), so the test must not
        // delete it. The same holds for the other QMimeData objects in this file.
        auto *mime = new QMimeData;
        mime->setText(QStringLiteral("a\tb\nc\td\n"));
        QGuiApplication::clipboard()->setMimeData(mime);
        ClipboardOperations::pasteAt(*canvas, {0, 0});
        QList<TableItem *> tables = tablesOf(canvas->scene());
        QCOMPARE(tables.size(), 1);
        QCOMPARE(tables.first()->cellPlainText(1, 0), QStringLiteral("c"));
        QVERIFY(tables.first()->isSelected());
        const QRectF box = tables.first()->boundingRect();
        // The paste point is the middle of the new table, not its corner. For a paste at (0, 0)
        // the corner is therefore half a width to the left and half a height up.
        QCOMPARE(tables.first()->pos(), QPointF(-box.width() / 2, -box.height() / 2));
        canvas->performUndo();
        QVERIFY(tablesOf(canvas->scene()).isEmpty());

        // Above the cap the same text becomes a text item instead.
        auto *huge = new QMimeData;
        // 2,000 tabs make 2,001 columns in each of the three rows.
        huge->setText(QString(QString(2000, QLatin1Char('\t')) + QLatin1Char('\n')).repeated(3));
        QGuiApplication::clipboard()->setMimeData(huge);
        ClipboardOperations::pasteAt(*canvas, {0, 0});
        QVERIFY(tablesOf(canvas->scene()).isEmpty());

        // While a cell is edited, a paste is text in the cell.
        auto *table = new TableItem(1, 1);
        canvas->addItemToScene(table);
        canvas->tools().tableEdit().startEditingTable(table, 0, 0, nullptr);
        auto *plain = new QMimeData;
        plain->setText(QStringLiteral("x\ty"));
        QGuiApplication::clipboard()->setMimeData(plain);
        // Counts each item in the scene, so an unchanged number after the paste shows that neither
        // a table nor a text item was made.
        const int items = canvas->scene()->items().size();
        canvas->pasteAtCursor();
        // The pasted tab stays a character in the cell. It does not move the edit on, as pressing
        // the Tab key does.
        QCOMPARE(table->cellPlainText(0, 0), QStringLiteral("x\ty"));
        QCOMPARE(canvas->scene()->items().size(), items);
    }

    // HTML nested beyond what Qt reads quickly never reaches its reader:
    // 5,000 nested tables (which took the program down) paste as the
    // clipboard's plain text, and a table whose cell holds 50,000 nested
    // bold elements as the grid of its tab-separated text. Each paste says
    // so.
    void deeplyNestedHtmlPastes()
    {
        auto *mime = new QMimeData;
        // The tags are left open on purpose; the depth is reached by the opening tags alone.
        mime->setHtml(QStringLiteral("<table><tr><td>").repeated(5000) + QStringLiteral("deep"));
        mime->setText(QStringLiteral("deep text"));
        QGuiApplication::clipboard()->setMimeData(mime);
        ClipboardOperations::pasteAt(*canvas, {0, 0});
        QVERIFY(tablesOf(canvas->scene()).isEmpty());
        const QList<QGraphicsItem *> items = canvas->scene()->items();
        QCOMPARE(items.size(), 1);
        auto *text = qgraphicsitem_cast<MovableTextItem *>(items.first());
        QVERIFY(text);
        QCOMPARE(text->plainText(), QStringLiteral("deep text"));
        QVERIFY2(canvas->chrome().toolHintLabel()->text().contains(QLatin1String("nested too deeply")),
                 qPrintable(canvas->chrome().toolHintLabel()->text()));
        // Clears the board, so that the next paste can again be checked by counting tables.
        canvas->performUndo();

        auto *cells = new QMimeData;
        // Only the first cell is nested too deeply, but both cells come from the tab-separated
        // text, which is why the expected texts carry no formatting.
        cells->setHtml(QStringLiteral("<table><tr><td>") + QStringLiteral("<b>").repeated(50000)
                       + QStringLiteral("bold</td><td><i>plain</i></td></tr></table>"));
        cells->setText(QStringLiteral("bold\tplain\n"));
        QGuiApplication::clipboard()->setMimeData(cells);
        ClipboardOperations::pasteAt(*canvas, {0, 0});
        const QList<TableItem *> tables = tablesOf(canvas->scene());
        QCOMPARE(tables.size(), 1);
        QCOMPARE(tables.first()->cellPlainText(0, 0), QStringLiteral("bold"));
        QCOMPARE(tables.first()->cellPlainText(0, 1), QStringLiteral("plain"));
        QVERIFY2(canvas->chrome().toolHintLabel()->text().contains(QLatin1String("pasted as plain text")),
                 qPrintable(canvas->chrome().toolHintLabel()->text()));
        canvas->performUndo();

        // A cell longer than one cell may hold keeps its plain text.
        auto *longCell = new QMimeData;
        // 60,000 × 5 = 300,000 characters in one cell, which is cut to 65,536. No plain text is
        // set beside the HTML, so the cell's text has to be taken from the markup. The short cell
        // next to it arrives whole.
        longCell->setHtml(QStringLiteral("<table><tr><td><b>") + QStringLiteral("word ").repeated(60000)
                          + QStringLiteral("</b></td><td>b</td></tr></table>"));
        QGuiApplication::clipboard()->setMimeData(longCell);
        ClipboardOperations::pasteAt(*canvas, {0, 0});
        QCOMPARE(tablesOf(canvas->scene()).size(), 1);
        QCOMPARE(tablesOf(canvas->scene()).first()->cellPlainText(0, 0).size(), 65536);
        QCOMPARE(tablesOf(canvas->scene()).first()->cellPlainText(0, 1), QStringLiteral("b"));
        QVERIFY2(canvas->chrome().toolHintLabel()->text().contains(QLatin1String("1 text(s)")),
                 qPrintable(canvas->chrome().toolHintLabel()->text()));
    }

    // The same from another window's copy: a text and a cell of 3,000 nested
    // tables each arrive with their plain text.
    void deeplyNestedFragmentPastes()
    {
        const QString deep = QStringLiteral("<table><tr><td>").repeated(3000);
        TvxFragment::Fragment fragment;
        // The same kind of nesting is placed in a text and in a table cell, because the two are
        // read separately. Each must fall back to its plain text.
        fragment.data.texts = QJsonArray{QJsonObject{{"html", QString(deep + "in a text")}, {"x", 0.0}, {"y", 0.0}}};
        fragment.data.tables = QJsonArray{
            QJsonObject{{"rows", 1}, {"cols", 2}, {"cells", QJsonArray{QJsonArray{QString(deep + "in a cell"), "<b>ok</b>"}}}}};
        auto *mime = new QMimeData;
        mime->setData(QLatin1String(TvxFragment::kMimeType), TvxFragment::encode(fragment));
        QGuiApplication::clipboard()->setMimeData(mime);
        ClipboardOperations::pasteAt(*canvas, {0, 0});
        // A fragment is decoded on a worker, so the items appear some time after pasteAt()
        // returns.
        QTRY_VERIFY_WITH_TIMEOUT(canvas->webDownloads().runningCount() == 0, 20000);
        const QList<TableItem *> tables = tablesOf(canvas->scene());
        QCOMPARE(tables.size(), 1);
        QCOMPARE(tables.first()->cellPlainText(0, 0), QStringLiteral("in a cell"));
        QCOMPARE(tables.first()->cellPlainText(0, 1), QStringLiteral("ok"));
        MovableTextItem *text = nullptr;
        // Keeps the first text item found. The cast gives null for the table, so the order of the
        // items does not matter.
        for (QGraphicsItem *item : canvas->scene()->items())
            text = text ? text : qgraphicsitem_cast<MovableTextItem *>(item);
        QVERIFY(text);
        QCOMPARE(text->plainText(), QStringLiteral("in a text"));
        QVERIFY(!text->renderToImage(1.0).isNull());
        // The text item and the table cell are counted together in one message: 1 + 1 = 2. The
        // neighbouring "<b>ok</b>" cell is not counted.
        QVERIFY2(canvas->chrome().toolHintLabel()->text().contains(QLatin1String("2 text(s)")),
                 qPrintable(canvas->chrome().toolHintLabel()->text()));
    }

    // The rows come from a shared helper. Each supplies the markup to paste and the name that the
    // message must mention for the reduced length.
    void hugeTableLengthsPasteWithinBounds_data() { HugeLengthText::addRows(); }

    // A text whose table asks for a padding or spacing of 10^11 pixels
    // (the window never answered again) pastes from another window's copy
    // with the length reduced, and says what was reduced; from another
    // program its table is pasted as a table.
    void hugeTableLengthsPasteWithinBounds()
    {
        QFETCH(QString, markup);
        QFETCH(QString, named);
        const QString html = HugeLengthText::boardTextHolding(markup);
        TvxFragment::Fragment fragment;
        fragment.data.texts = QJsonArray{QJsonObject{{"html", html}, {"x", 0.0}, {"y", 0.0}}};
        fragment.data.tables =
            QJsonArray{QJsonObject{{"rows", 1}, {"cols", 2}, {"cells", QJsonArray{QJsonArray{html, "<b>ok</b>"}}}}};
        auto *copied = new QMimeData;
        copied->setData(QLatin1String(TvxFragment::kMimeType), TvxFragment::encode(fragment));
        QGuiApplication::clipboard()->setMimeData(copied);
        ClipboardOperations::pasteAt(*canvas, {0, 0});
        QTRY_VERIFY_WITH_TIMEOUT(canvas->webDownloads().runningCount() == 0, 20000);
        const QList<TableItem *> tables = tablesOf(canvas->scene());
        QCOMPARE(tables.size(), 1);
        // The bounds are checked in the finished documents of the cell and the text, which is
        // where a length that slipped through would make the layout huge.
        QVERIFY(HugeLengthText::tablesWithinBounds(tables.first()->cellDocument(0, 0)));
        QCOMPARE(tables.first()->cellPlainText(0, 1), QStringLiteral("ok"));
        MovableTextItem *text = nullptr;
        for (QGraphicsItem *item : canvas->scene()->items())
            text = text ? text : qgraphicsitem_cast<MovableTextItem *>(item);
        QVERIFY(text);
        QVERIFY(HugeLengthText::tablesWithinBounds(text->document()));
        QVERIFY(!text->renderToImage(1.0).isNull());
        QString hint = canvas->chrome().toolHintLabel()->text();
        QVERIFY2(hint.contains(QLatin1String("2 text(s) had sizes too large")) && hint.contains(named),
                 qPrintable(hint));
        // Empties the board, so that the second half can wait for any item to appear.
        canvas->clearCanvas();

        // Offers HTML and plain text but no fragment, as a copy from another program does, so this
        // takes a different way in than the first half.
        auto *other = new QMimeData;
        other->setHtml(html);
        other->setText(QStringLiteral("x"));
        QGuiApplication::clipboard()->setMimeData(other);
        ClipboardOperations::pasteAt(*canvas, {0, 0});
        QTRY_VERIFY_WITH_TIMEOUT(!canvas->scene()->items().isEmpty(), 20000);
        const QList<TableItem *> pasted = tablesOf(canvas->scene());
        QCOMPARE(pasted.size(), 1);
        QCOMPARE(pasted.first()->cellPlainText(0, 0), QStringLiteral("x"));
        QVERIFY(!pasted.first()->renderToImage(1.0).isNull());
        hint = canvas->chrome().toolHintLabel()->text();
        // The count is 1 here, since the markup arrives once, as opposed to once in a text and
        // once in a cell.
        QVERIFY2(hint.contains(QLatin1String("1 text(s) had sizes too large")) && hint.contains(named),
                 qPrintable(hint));
    }

    // A stored table's content is capped beyond what its cells' document
    // headers take: a large grid of short cells as this program saves them
    // is read, a table of huge cells is skipped before any is read.
    void storedTableContentIsCapped()
    {
        // Made to learn how long a short cell is once stored. It is not put in a scene, so it
        // stays on the stack and is destroyed at the end of the test.
        TableItem probe(1, 1);
        probe.setCellPlainText(0, 0, QStringLiteral("12345"));
        const QString stored = probe.cellHtml(0, 0);
        // Five characters take more than 400 when stored, as Qt writes a full document header
        // around them. The 30,000 cells below thus hold over 12 million characters of HTML for
        // 150,000 characters of text.
        QVERIFY(stored.size() > 400);
        QJsonArray row;
        for (int c = 0; c < 100; ++c)
            row.append(stored);
        QJsonArray grid;
        for (int r = 0; r < 300; ++r)
            grid.append(row);
        QVERIFY(TableItem::storedContentWithinCap(grid)); // 30,000 cells, more raw HTML than the bound

        // 40,000 × 5 = 200,000 characters of text per cell. Four such rows hold 800,000 and are
        // read, while a hundred hold 20 million and are refused.
        const QString huge = QStringLiteral("<p>") + QStringLiteral("word ").repeated(40000) + QStringLiteral("</p>");
        const auto tableOf = [&huge](int rows) {
            QJsonArray cells;
            for (int r = 0; r < rows; ++r)
                cells.append(QJsonArray{huge});
            return QJsonObject{{"rows", rows}, {"cols", 1}, {"cells", cells}};
        };
        std::unique_ptr<TableItem> few(TvxCodec::tableFromJson(tableOf(4)));
        QVERIFY(few);
        // One less than 200,000 is allowed because HTML may drop the space at the end of a
        // paragraph. The cell is not cut to 65,536 as a pasted one is.
        QVERIFY(few->cellPlainText(3, 0).size() >= 199999); // whole, as HTML
        // tableFromJson() returns null for a refused table, and the caller owns a returned one.
        // The temporary unique_ptr frees it even if the check fails.
        QVERIFY(!std::unique_ptr<TableItem>(TvxCodec::tableFromJson(tableOf(100))));
    }

    void storedTablesAboveTheCapAreSkipped_data()
    {
        // Sizes are doubles because JSON numbers are, and because 1e12 in the "huge" row does not
        // fit an int.
        QTest::addColumn<double>("rows");
        QTest::addColumn<double>("cols");
        QTest::addColumn<bool>("made");
        QTest::newRow("none") << 0.0 << 3.0 << false;
        QTest::newRow("rows over") << 1001.0 << 1.0 << false;
        // Both sides are under 1,000, but 400 × 400 = 160,000 cells is too many, so the product is
        // limited as well as the rows.
        QTest::newRow("cells over") << 400.0 << 400.0 << false;
        QTest::newRow("huge") << 1e12 << 1e12 << false;
        // Exactly 1,000 rows and 1,000 × 100 = 100,000 cells are still accepted; 1,001 rows,
        // tested above, are not.
        QTest::newRow("at the cap") << 1000.0 << 100.0 << true;
        QTest::newRow("small") << 2.0 << 3.0 << true;
    }

    void storedTablesAboveTheCapAreSkipped()
    {
        QFETCH(double, rows);
        QFETCH(double, cols);
        QFETCH(bool, made);
        // Deliberately incomplete: one width is not a number, and a single cell is given however
        // many rows and columns are asked for. The table must be made all the same, with the gaps
        // filled in.
        const QJsonObject record{{"rows", rows},
                                 {"cols", cols},
                                 {"column_widths", QJsonArray{"x", 70}},
                                 {"cells", QJsonArray{QJsonArray{"<p>hi</p>"}}}};
        std::unique_ptr<TableItem> table(TvxCodec::tableFromJson(record));
        QCOMPARE(bool(table), made);
        if (!table)
            return;
        QCOMPARE(table->rowCount(), int(rows));
        // The width "x" is unusable, so column 0 gets the default of 54. The valid 70 beside it
        // still belongs to column 1 and does not slide into the gap.
        QCOMPARE(table->columnWidth(0), 54.0);
        QCOMPARE(table->columnWidth(1), 70.0);
        QCOMPARE(table->cellPlainText(0, 0), QStringLiteral("hi"));
        // Sizes past any real table are held to a million units.
        QJsonObject wild = record;
        wild.insert(QStringLiteral("column_widths"), QJsonArray{1e300});
        wild.insert(QStringLiteral("manual_row_floors"), QJsonArray{1e300});
        std::unique_ptr<TableItem> held(TvxCodec::tableFromJson(wild));
        QCOMPARE(held->columnWidth(0), 1e6);
        QCOMPARE(held->manualRowFloor(0), 1e6);
        // Rendering has to work with the reduced sizes too: a column and a row of a million units
        // must still give an image.
        QVERIFY(!held->renderToImage(1.0).isNull());
    }

private:
    // Has no parent, so the tests own it: init() makes it and cleanup() deletes it, once for each
    // test or data row.
    ImageCanvas *canvas = nullptr;
};

// The class with Q_OBJECT is declared in this source file and not in a header, so the .moc file
// must be included after it; without it the class's meta-object would be missing at link time.
TAVOLIX_TEST_MAIN(tst_TableCanvas)
#include "tst_tablecanvas.moc"
