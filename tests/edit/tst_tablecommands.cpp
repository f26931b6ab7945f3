// The table undo steps: each one's redo, undo and redo again give back the
// table exactly (sizes, floors and every cell's HTML).
#include "canvas/imagecanvas.h"
#include "common/testmain.h"
#include "edit/tablecommands.h"
#include "text/tableitem.h"

#include <QGraphicsScene>
#include <QPointer>
#include <QUndoStack>

#include <functional>
#include <memory>

namespace {

// Everything an undo step has to give back, as plain values that stay valid while the table
// changes. Sizes are compared exactly, so a step must restore the stored numbers and not something
// close to them.
struct Snapshot
{
    int rows = 0;
    int cols = 0;
    QList<double> widths;
    QList<double> heights;
    QList<double> floors;
    QStringList cells;
    QStringList html;
    // The defaulted comparison takes in new fields by itself; describe() has to be extended by
    // hand.
    bool operator==(const Snapshot &) const = default;
};

Snapshot snapshotOf(const TableItem &table)
{
    Snapshot s;
    s.rows = table.rowCount();
    s.cols = table.columnCount();
    for (int c = 0; c < s.cols; ++c)
        s.widths << table.columnWidth(c);
    for (int r = 0; r < s.rows; ++r) {
        s.heights << table.rowHeight(r);
        // Kept apart from the height, since two rows can be equally tall while only one has a
        // manual floor.
        s.floors << table.manualRowFloor(r);
        for (int c = 0; c < s.cols; ++c) {
            s.cells << table.cellPlainText(r, c);
            s.html << table.cellHtml(r, c);
        }
    }
    return s;
}

// Returns a copy made with qstrdup because QTest frees the text with delete[]. The HTML is
// compared but not printed, so two failure texts that look the same point to a difference in the
// HTML.
char *describe(const Snapshot &s)
{
    QString text = QStringLiteral("%1x%2 widths").arg(s.rows).arg(s.cols);
    for (double w : s.widths)
        text += QLatin1Char(' ') + QString::number(w);
    text += QStringLiteral(" heights");
    for (double h : s.heights)
        text += QLatin1Char(' ') + QString::number(h);
    text += QStringLiteral(" floors");
    for (double f : s.floors)
        text += QLatin1Char(' ') + QString::number(f);
    text += QStringLiteral(" cells ") + s.cells.join(QLatin1Char('|'));
    return qstrdup(qPrintable(text));
}

// A 4 × 3 table: cell (r, c) holds "rc" except the empty (1, 1); row 2 has
// a manual floor of 50 and column 1 is 70 wide.
std::unique_ptr<TableItem> sample()
{
    auto table = std::make_unique<TableItem>(4, 3);
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 3; ++c) {
            if (r != 1 || c != 1)
                table->setCellHtml(r, c, QStringLiteral("%1%2").arg(r).arg(c));
        }
    }
    // The floor and the odd width give the delete and resize steps something other than defaults
    // to restore. Column 0 keeps its width of 54, which the column resize steps pass as the old
    // width.
    table->resizeRow(2, 50);
    table->resizeColumn(1, 70);
    return table;
}

} // namespace

namespace QTest {
// QCOMPARE looks for this specialization to print both snapshots when they differ. It must come
// before the first comparison that uses it.
template<>
char *toString(const Snapshot &s)
{
    return describe(s);
}
} // namespace QTest

using StepMaker = std::function<QUndoCommand *(TableItem *)>;
using TableChange = std::function<void(TableItem *)>;
// Lets the test table store the functions in its columns and QFETCH read them back under the same
// type names.
Q_DECLARE_METATYPE(StepMaker)
Q_DECLARE_METATYPE(TableChange)

class tst_TableCommands : public QObject
{
    Q_OBJECT

private slots:
    // Each row: the change the canvas makes before pushing (for steps that
    // skip their first redo), the step, and the grid after it.
    void redoUndoRedo_data()
    {
        QTest::addColumn<TableChange>("before");
        QTest::addColumn<StepMaker>("make");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("cols");

        // The lambdas are wrapped in their std::function type because the data row takes the
        // column type from the value itself, and a bare lambda would not match.
        const TableChange none = [](TableItem *) {};
        // Cell (1, 1) is the empty one, so the old HTML is an empty string. The new HTML is read
        // back from the table, as the stored form need not be the bare word that was set.
        QTest::newRow("edit cell") << TableChange([](TableItem *t) {
            t->setCellHtml(1, 1, QStringLiteral("new"));
        }) << StepMaker([](TableItem *t) { return new EditTableCellCommand(t, 1, 1, QString(), t->cellHtml(1, 1)); })
                                   << 4 << 3;
        QTest::newRow("add column") << none << StepMaker([](TableItem *t) { return new AddTableColumnCommand(t); }) << 4
                                    << 4;
        QTest::newRow("add row") << none << StepMaker([](TableItem *t) { return new AddTableRowCommand(t); }) << 5 << 3;
        QTest::newRow("insert row") << none << StepMaker([](TableItem *t) { return new InsertTableRowCommand(t, 1); })
                                    << 5 << 3;
        // Index 3 is one past the last column, so this inserts at the right edge.
        QTest::newRow("insert column") << none
                                       << StepMaker([](TableItem *t) { return new InsertTableColumnCommand(t, 3); })
                                       << 4 << 4;
        QTest::newRow("remove last row") << none << StepMaker([](TableItem *t) { return new RemoveTableRowCommand(t); })
                                         << 3 << 3;
        QTest::newRow("remove last column")
            << none << StepMaker([](TableItem *t) { return new RemoveTableColumnCommand(t); }) << 4 << 2;
        // The arguments are the first row and a count: rows 1 and 2 go, and with them the floor of
        // 50 and the empty cell.
        QTest::newRow("delete rows with floors")
            << none << StepMaker([](TableItem *t) { return new RemoveTableRowsCommand(t, 1, 2); }) << 2 << 3;
        // Three rows are asked for from row 3, but only that one exists, so 4 rows become 3.
        QTest::newRow("delete rows past the end")
            << none << StepMaker([](TableItem *t) { return new RemoveTableRowsCommand(t, 3, 3); }) << 3 << 3;
        QTest::newRow("delete every row does nothing")
            << none << StepMaker([](TableItem *t) { return new RemoveTableRowsCommand(t, 0, 4); }) << 4 << 3;
        // Columns 0 and 1 go, so undo has to bring back the width of 70 as well.
        QTest::newRow("delete columns") << none << StepMaker([](TableItem *t) {
            return new RemoveTableColumnsCommand(t, 0, 2);
        }) << 4 << 1;
        QTest::newRow("delete columns past the end")
            << none << StepMaker([](TableItem *t) { return new RemoveTableColumnsCommand(t, 2, 5); }) << 4 << 2;
        QTest::newRow("resize column") << TableChange([](TableItem *t) {
            t->resizeColumn(0, 90);
        }) << StepMaker([](TableItem *t) { return new ResizeTableColumnCommand(t, 0, 54, 90); })
                                       << 4 << 3;
        QTest::newRow("resize row floor")
            << TableChange([](TableItem *t) { t->resizeRow(2, 0); })
            << StepMaker([](TableItem *t) { return new ResizeTableRowCommand(t, 2, 50, 0); }) << 4 << 3;
    }

    // The original is taken before the canvas's change, so undo must also reverse what was done
    // ahead of the push.
    void redoUndoRedo()
    {
        QFETCH(TableChange, before);
        QFETCH(StepMaker, make);
        QFETCH(int, rows);
        QFETCH(int, cols);
        std::unique_ptr<TableItem> table = sample();
        const Snapshot original = snapshotOf(*table);
        QUndoStack stack;
        before(table.get());
        // The step is made only now because some makers read the changed table. Pushing runs its
        // redo once.
        stack.push(make(table.get()));
        const Snapshot after = snapshotOf(*table);
        QCOMPARE(after.rows, rows);
        QCOMPARE(after.cols, cols);
        stack.undo();
        QCOMPARE(snapshotOf(*table), original);
        // For a step that skips its first redo, this is the first one that has to change the
        // table.
        stack.redo();
        QCOMPARE(snapshotOf(*table), after);
        // A second undo shows that the step still holds its saved state after being redone.
        stack.undo();
        QCOMPARE(snapshotOf(*table), original);
    }

    // The step for the last row gives up a manual floor, unlike the one deleting a range. The
    // shared test cannot show this, since sample() sets no floor on its last row.
    void removedRowComesBackWithAutomaticHeight()
    {
        TableItem table(2, 1);
        table.resizeRow(1, 80);
        QUndoStack stack;
        stack.push(new RemoveTableRowCommand(&table));
        QCOMPARE(table.rowCount(), 1);
        stack.undo();
        QCOMPARE(table.rowCount(), 2);
        QCOMPARE(table.manualRowFloor(1), 0.0);
        QCOMPARE(table.rowHeight(1), TableItem::kDefaultRowHeight);
    }

    void cellEditThenResizeUndoInReverse()
    {
        std::unique_ptr<TableItem> table = sample();
        QUndoStack stack;
        table->setCellHtml(0, 0, QStringLiteral("typed"));
        stack.push(new EditTableCellCommand(table.get(), 0, 0, QStringLiteral("00"), table->cellHtml(0, 0)));
        table->resizeColumn(0, 100);
        // Both changes are made before their push, as the canvas does. The first undo may touch
        // the width only, so the typed text must still be there after it.
        stack.push(new ResizeTableColumnCommand(table.get(), 0, 54, 100));
        QCOMPARE(stack.count(), 2);
        stack.undo();
        QCOMPARE(table->columnWidth(0), 54.0);
        QCOMPARE(table->cellPlainText(0, 0), QStringLiteral("typed"));
        stack.undo();
        QCOMPARE(table->cellPlainText(0, 0), QStringLiteral("00"));
    }

    void createTableOnTheBoard()
    {
        ImageCanvas canvas;
        // Ownership moves with the step: the scene holds the table while the step is done, and the
        // step holds it once undone.
        auto *table = new TableItem(2, 2);
        canvas.addItemToScene(table);
        QUndoStack stack;
        stack.push(new CreateTableCommand(&canvas, table));
        QCOMPARE(table->scene(), canvas.scene());
        stack.undo();
        QVERIFY(!table->scene());
        stack.redo();
        QCOMPARE(table->scene(), canvas.scene());
        // Left undone on purpose, because clearing the stack after a redo would leave the table to
        // the scene.
        stack.undo();
        // The undone step owns the table and deletes it with itself.
        QPointer<TableItem> watch(table);
        stack.clear();
        QVERIFY(watch.isNull());
    }

    // Pushing already runs redo on the missing table, so both directions are covered.
    void nullTableDoesNothing()
    {
        QUndoStack stack;
        stack.push(new RemoveTableRowsCommand(nullptr, 0, 1));
        stack.push(new EditTableCellCommand(nullptr, 0, 0, QString(), QStringLiteral("x")));
        stack.undo();
        stack.undo();
        stack.redo();
        // Two pushes, two undos and one redo end at index 1, so the steps stay on the stack even
        // though they change nothing.
        QCOMPARE(stack.index(), 1);
    }
};

TAVOLIX_TEST_MAIN(tst_TableCommands)
#include "tst_tablecommands.moc"
