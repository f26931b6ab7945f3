/*
 * Carries out the undoable table edits by calling the table's own operations with recorded
 * indices, sizes and cell HTML. Steps address rows and columns by number, so they rely on the undo
 * stack running them in strict order: an index is right only while the table has the shape it had
 * when the step was made. Removal steps copy the content in their constructors, since it can't be
 * read once the rows or columns are gone. Steps without a skip flag make their change in the redo
 * that the push itself triggers.
 */
#include "edit/tablecommands.h"

#include "edit/boardhost.h"
#include "text/tableitem.h"

#include <QCoreApplication>

namespace {

// The text is translated when the step is built, so a step already on the stack keeps its wording
// if the language changes later.
QString tableStepText(const char *text)
{
    return QCoreApplication::translate("TableCommands", text);
}

} // namespace

// ---- creation -----------------------------------------------------------------

CreateTableCommand::CreateTableCommand(BoardHost *host, TableItem *table, QUndoCommand *parent)
    : QUndoCommand(tableStepText("Create Table"), parent)
    , host(host)
    , table(table)
{}

// Deletes the table only while it is undone; otherwise it is on the board and still in use there.
CreateTableCommand::~CreateTableCommand()
{
    if (owned)
        delete table;
}

void CreateTableCommand::undo()
{
    if (!table || !host)
        return;
    host->removeItemFromScene(table);
    owned = true;
}

void CreateTableCommand::redo()
{
    // QUndoStack calls redo while pushing, when the table is already in the scene; without this it
    // would be added a second time.
    if (skip) {
        skip = false;
        return;
    }
    if (!table || !host)
        return;
    host->addItemToScene(table);
    owned = false;
}

// ---- cells ----------------------------------------------------------------------

EditTableCellCommand::EditTableCellCommand(TableItem *table, int row, int col, const QString &oldHtml,
                                           const QString &newHtml, QUndoCommand *parent)
    : QUndoCommand(tableStepText("Edit table cell"), parent)
    , table(table)
    , row(row)
    , col(col)
    , oldHtml(oldHtml)
    , newHtml(newHtml)
{}

void EditTableCellCommand::undo()
{
    if (table)
        table->setCellHtml(row, col, oldHtml);
}

void EditTableCellCommand::redo()
{
    // Only the push is skipped; each later redo writes the new HTML again.
    if (skip) {
        skip = false;
        return;
    }
    if (table)
        table->setCellHtml(row, col, newHtml);
}

// ---- adding and inserting -----------------------------------------------------------

AddTableColumnCommand::AddTableColumnCommand(TableItem *table, QUndoCommand *parent)
    : QUndoCommand(tableStepText("Add Column"), parent)
    , table(table)
{}

// Later steps have been undone by now, so the last column is the one this step appended.
void AddTableColumnCommand::undo()
{
    if (table)
        table->removeLastColumn();
}

void AddTableColumnCommand::redo()
{
    if (table)
        table->appendColumn(TableItem::kDefaultColWidth);
}

AddTableRowCommand::AddTableRowCommand(TableItem *table, QUndoCommand *parent)
    : QUndoCommand(tableStepText("Add Row"), parent)
    , table(table)
{}

void AddTableRowCommand::undo()
{
    if (table)
        table->removeLastRow();
}

void AddTableRowCommand::redo()
{
    if (table)
        table->appendRow(TableItem::kDefaultRowHeight);
}

InsertTableRowCommand::InsertTableRowCommand(TableItem *table, int index, QUndoCommand *parent)
    : QUndoCommand(tableStepText("Insert Row"), parent)
    , table(table)
    , index(index)
{}

void InsertTableRowCommand::undo()
{
    if (table)
        table->removeRows(index, 1);
}

void InsertTableRowCommand::redo()
{
    // The three lists describe one row: default height, no manual floor, so the height follows the
    // content, and an empty cell list because there is nothing to restore.
    if (table)
        table->insertRows(index, {TableItem::kDefaultRowHeight}, {0.0}, {QList<QString>()});
}

InsertTableColumnCommand::InsertTableColumnCommand(TableItem *table, int index, QUndoCommand *parent)
    : QUndoCommand(tableStepText("Insert Column"), parent)
    , table(table)
    , index(index)
{}

void InsertTableColumnCommand::undo()
{
    if (table)
        table->removeColumns(index, 1);
}

void InsertTableColumnCommand::redo()
{
    if (table)
        table->insertColumns(index, {TableItem::kDefaultColWidth}, {QList<QString>()});
}

// ---- removing the last row or column --------------------------------------------------

RemoveTableRowCommand::RemoveTableRowCommand(TableItem *table, QUndoCommand *parent)
    : QUndoCommand(tableStepText("Remove Row"), parent)
    , table(table)
{
    if (!table)
        return;
    // Zero-based, so a table of three rows records row 2. This must run before the push, whose
    // redo removes the row.
    const int last = table->rowCount() - 1;
    height = table->rowHeight(last);
    for (int c = 0; c < table->columnCount(); ++c)
        cells.append(table->cellHtml(last, c));
}

void RemoveTableRowCommand::undo()
{
    if (!table)
        return;
    table->appendRow(height);
    // Read after the append, so it names the restored row and not the one above it.
    const int row = table->rowCount() - 1;
    // Bounded by both the recorded cells and the current columns, so a mismatch never reaches past
    // either.
    for (int c = 0; c < cells.size() && c < table->columnCount(); ++c) {
        if (!cells[c].isEmpty())
            table->setCellHtml(row, c, cells[c]);
    }
}

void RemoveTableRowCommand::redo()
{
    if (table)
        table->removeLastRow();
}

RemoveTableColumnCommand::RemoveTableColumnCommand(TableItem *table, QUndoCommand *parent)
    : QUndoCommand(tableStepText("Remove Column"), parent)
    , table(table)
{
    if (!table)
        return;
    const int last = table->columnCount() - 1;
    width = table->columnWidth(last);
    for (int r = 0; r < table->rowCount(); ++r)
        cells.append(table->cellHtml(r, last));
}

void RemoveTableColumnCommand::undo()
{
    if (!table)
        return;
    // The column has to exist, at its recorded width, before its cells can be filled.
    table->appendColumn(width);
    const int col = table->columnCount() - 1;
    for (int r = 0; r < cells.size() && r < table->rowCount(); ++r) {
        if (!cells[r].isEmpty())
            table->setCellHtml(r, col, cells[r]);
    }
}

void RemoveTableColumnCommand::redo()
{
    if (table)
        table->removeLastColumn();
}

// ---- deleting runs ------------------------------------------------------------------

RemoveTableRowsCommand::RemoveTableRowsCommand(TableItem *table, int first, int count, QUndoCommand *parent)
    : QUndoCommand(tableStepText("Delete Rows"), parent)
    , table(table)
    , first(first)
    , count(count)
{
    if (!table)
        return;
    // Stops at the table's end: with 4 rows, first 2 and count 5, only rows 2 and 3 are recorded.
    // A negative first records nothing, which makes redo return early.
    for (int row = first; row >= 0 && row < first + count && row < table->rowCount(); ++row) {
        // Heights follow the content again once the rows are back.
        heights.push_back(TableItem::kDefaultRowHeight);
        // Unlike the height, a floor set by hand can't be worked out from the content, so it is
        // recorded.
        floors.push_back(table->manualRowFloor(row));
        QList<QString> html;
        for (int c = 0; c < table->columnCount(); ++c)
            html.append(table->cellHtml(row, c));
        cells.push_back(html);
    }
}

void RemoveTableRowsCommand::undo()
{
    if (table && applied)
        table->insertRows(first, heights, floors, cells);
    // Cleared so that a second undo without a redo between them can't insert the rows twice.
    applied = false;
}

void RemoveTableRowsCommand::redo()
{
    // Exactly the recorded rows: asking for more than exist would be refused
    // and undo would then add rows that were never taken. A removal the
    // table refuses (it would leave no row) is not undone either.
    if (!table || heights.empty())
        return;
    // Whether the removal happened is read from the row count: 5 rows becoming 3 sets the flag, 5
    // staying 5 leaves undo with nothing to insert.
    const int before = table->rowCount();
    table->removeRows(first, int(heights.size()));
    applied = table->rowCount() != before;
}

RemoveTableColumnsCommand::RemoveTableColumnsCommand(TableItem *table, int first, int count, QUndoCommand *parent)
    : QUndoCommand(tableStepText("Delete Columns"), parent)
    , table(table)
    , first(first)
    , count(count)
{
    if (!table)
        return;
    for (int col = first; col >= 0 && col < first + count && col < table->columnCount(); ++col) {
        // Real widths are recorded here, whereas the row version stores default heights.
        widths.push_back(table->columnWidth(col));
        QList<QString> html;
        for (int r = 0; r < table->rowCount(); ++r)
            html.append(table->cellHtml(r, col));
        cells.push_back(html);
    }
}

void RemoveTableColumnsCommand::undo()
{
    if (table && applied)
        table->insertColumns(first, widths, cells);
    applied = false;
}

void RemoveTableColumnsCommand::redo()
{
    if (!table || widths.empty())
        return;
    // The same before-and-after test as for rows, so columns come back only if this redo took
    // them.
    const int before = table->columnCount();
    table->removeColumns(first, int(widths.size()));
    applied = table->columnCount() != before;
}

// ---- resizing -------------------------------------------------------------------------

ResizeTableColumnCommand::ResizeTableColumnCommand(TableItem *table, int col, double oldWidth, double newWidth,
                                                   QUndoCommand *parent)
    : QUndoCommand(tableStepText("Resize Column"), parent)
    , table(table)
    , col(col)
    , oldWidth(oldWidth)
    , newWidth(newWidth)
{}

void ResizeTableColumnCommand::undo()
{
    if (table)
        table->resizeColumn(col, oldWidth);
}

void ResizeTableColumnCommand::redo()
{
    // The column already has its new width when the step is pushed.
    if (skip) {
        skip = false;
        return;
    }
    if (table)
        table->resizeColumn(col, newWidth);
}

ResizeTableRowCommand::ResizeTableRowCommand(TableItem *table, int row, double oldFloor, double newFloor,
                                             QUndoCommand *parent)
    : QUndoCommand(tableStepText("Resize Row"), parent)
    , table(table)
    , row(row)
    , oldFloor(oldFloor)
    , newFloor(newFloor)
{}

// Restores the floor and not a measured height, so a row that followed its content before the drag
// does so again.
void ResizeTableRowCommand::undo()
{
    if (table)
        table->resizeRow(row, oldFloor);
}

void ResizeTableRowCommand::redo()
{
    if (skip) {
        skip = false;
        return;
    }
    if (table)
        table->resizeRow(row, newFloor);
}
