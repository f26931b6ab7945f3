#include "canvas/tools/tableedittool.h"

#include "canvas/imagecanvas.h"
#include "edit/tablecommands.h"
#include "render/rhiviewport.h"
#include "text/tableitem.h"
#include "transfer/clipboardread.h"

#include <QAction>
#include <QCoreApplication>
#include <QGraphicsScene>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>

#include <utility>

namespace {

QString menuText(const char *text)
{
    return QCoreApplication::translate("ImageCanvas", text);
}

// Whether the cell holds other content than before. A cell without a
// document gets an empty one when the caret enters it; left empty, that is
// no edit, and recording it would leave an undo step that changes nothing.
bool cellEdited(const TableItem *table, int row, int col, const QString &before)
{
    return table->cellHtml(row, col) != before && !(before.isEmpty() && table->cellPlainText(row, col).isEmpty());
}

} // namespace

TableEditTool::TableEditTool(ImageCanvas &canvas)
    : CanvasTool(canvas)
    , paste(
          canvas, EditPaste::Target::Cell, [this] { return table != nullptr; },
          [this](QKeyEvent *key) {
              if (key->type() == QEvent::KeyPress)
                  keyPress(key);
              else
                  keyRelease(key);
          })
{}

void TableEditTool::wireTable(TableItem *item)
{
    if (!item)
        return;
    disconnect(item, nullptr, this, nullptr);
    connect(item, &TableItem::contentChanged, this, [this] {
        if (RhiViewport *gpu = canvas().rhiViewport())
            gpu->update();
    });
    // The table's requests reach the canvas, which names the table (the
    // signal's sender) and hands them here.
    ImageCanvas *board = &canvas();
    connect(item, &TableItem::structureChangeRequested, board, &ImageCanvas::onTableStructureChangeRequested,
            Qt::UniqueConnection);
    connect(item, &TableItem::columnResized, board, &ImageCanvas::onTableColumnResized, Qt::UniqueConnection);
    connect(item, &TableItem::rowResized, board, &ImageCanvas::onTableRowResized, Qt::UniqueConnection);
    connect(item, &TableItem::stripDeleteRequested, board, &ImageCanvas::onTableStripDeleteRequested,
            Qt::UniqueConnection);
    connect(item, &TableItem::structuralDragBegan, board, &ImageCanvas::onTableStructuralDragBegan,
            Qt::UniqueConnection);
    connect(item, &TableItem::structuralDragEnded, board, &ImageCanvas::onTableStructuralDragEnded,
            Qt::UniqueConnection);
}

// A border drag is one "Resize Table" step; its resize arrives at the release
// with the value the table already shows. The step is opened only when a
// resize comes, so a drag that changes nothing leaves no empty step.
void TableEditTool::onStructuralDragBegan()
{
    structuralDrag = true;
}

void TableEditTool::onStructuralDragEnded()
{
    if (resizeStepOpen)
        canvas().endUndoMacro();
    structuralDrag = false;
    resizeStepOpen = false;
    canvas().renderNow();
}

void TableEditTool::openResizeStep()
{
    if (!structuralDrag || resizeStepOpen || canvas().isReadOnly())
        return;
    canvas().undoStack()->beginMacro(menuText("Resize Table"));
    resizeStepOpen = true;
}

void TableEditTool::onColumnResized(TableItem *source, int column, double oldWidth, double newWidth)
{
    openResizeStep();
    canvas().pushUndo(new ResizeTableColumnCommand(source, column, oldWidth, newWidth));
    canvas().renderNow();
}

void TableEditTool::onRowResized(TableItem *source, int index, double oldFloor, double newFloor)
{
    openResizeStep();
    canvas().pushUndo(new ResizeTableRowCommand(source, index, oldFloor, newFloor));
    canvas().renderNow();
}

// ---- cell editing -----------------------------------------------------------------

void TableEditTool::startEditingTable(TableItem *item, int cellRow, int cellCol, const QPointF *itemPos)
{
    if (!item || canvas().readOnlyBlocked())
        return;
    canvas().confirmTextEdit();
    if (table)
        confirmTableEdit();
    table = item;
    row = cellRow;
    col = cellCol;
    beforeHtml = item->cellHtml(cellRow, cellCol);
    typed = false;
    finishedLink = connect(item, &TableItem::editingFinished, this, [this] {
        // The cell menu takes the keyboard while it is open; the edit goes on
        // under it and its choice acts on this table. So it does under the
        // window's dialogs while it holds the edit.
        if (!menuOpen && !focusHeld)
            confirmTableEdit();
    });
    cellLink =
        connect(item, &TableItem::cellChanged, &canvas(), &ImageCanvas::onTableCellChanged, Qt::UniqueConnection);
    gizmoLink = connect(item, &TableItem::contentChanged, this, [this] {
        canvas().updateGizmo();
        noteTyping();
    });
    item->startEditing(cellRow, cellCol, itemPos);
}

void TableEditTool::onCellChanged(int oldRow, int oldCol, int newRow, int newCol)
{
    if (!table)
        return;
    if (cellEdited(table, oldRow, oldCol, beforeHtml))
        canvas().pushUndo(new EditTableCellCommand(table, oldRow, oldCol, beforeHtml, table->cellHtml(oldRow, oldCol)));
    row = newRow;
    col = newCol;
    beforeHtml = table->cellHtml(newRow, newCol);
}

// The board counts as changed from the first change of a cell on, although
// the cell's step is recorded only when the caret leaves it or the edit ends.
void TableEditTool::noteTyping()
{
    if (typed || !table || !cellEdited(table, row, col, beforeHtml))
        return;
    typed = true;
    emit typingChanged();
}

void TableEditTool::endTyping()
{
    if (std::exchange(typed, false))
        emit typingChanged();
}

void TableEditTool::dropEdit()
{
    // A paste still read for the edit places nothing; the keys kept for it
    // have gone into the cell already when the edit was ended from outside.
    paste.editEnds(EditPaste::Keys::Dropped);
    disconnect(finishedLink);
    disconnect(cellLink);
    disconnect(gizmoLink);
    table = nullptr;
    row = col = -1;
    beforeHtml.clear();
}

void TableEditTool::confirmTableEdit()
{
    if (!table)
        return;
    // The keys kept for a paste still read go in first.
    paste.editEnds(EditPaste::Keys::IntoEdit);
    if (!table)
        return;
    TableItem *item = table;
    const int cellRow = row;
    const int cellCol = col;
    const QString before = beforeHtml;
    dropEdit();
    item->stopEditing();
    if (cellRow >= 0 && cellCol >= 0 && cellRow < item->rowCount() && cellCol < item->columnCount()) {
        if (cellEdited(item, cellRow, cellCol, before))
            canvas().pushUndo(
                new EditTableCellCommand(item, cellRow, cellCol, before, item->cellHtml(cellRow, cellCol)));
    }
    endTyping();
    canvas().updateGizmo();
}

void TableEditTool::recordPendingCell()
{
    if (!table)
        return;
    if (row >= 0 && col >= 0 && row < table->rowCount() && col < table->columnCount()
        && cellEdited(table, row, col, beforeHtml))
        canvas().pushUndo(new EditTableCellCommand(table, row, col, beforeHtml, table->cellHtml(row, col)));
}

void TableEditTool::recordTyping()
{
    if (!table)
        return;
    recordPendingCell();
    // The cell goes on being edited from what is recorded now.
    if (row >= 0 && col >= 0 && row < table->rowCount() && col < table->columnCount())
        beforeHtml = table->cellHtml(row, col);
    endTyping();
}

void TableEditTool::holdThroughFocusLoss(bool hold)
{
    focusHeld = hold;
    if (!hold && table)
        table->setFocus(Qt::OtherFocusReason);
}

// ---- the table's requests -----------------------------------------------------------

void TableEditTool::onStructureChangeRequested(TableItem *source, int kind)
{
    if (!source)
        return;
    switch (kind) {
    case 0:
        canvas().pushUndo(new AddTableColumnCommand(source));
        break;
    case 2:
        canvas().pushUndo(new AddTableRowCommand(source));
        break;
    case 1:
        if (source->columnCount() > 1) {
            if (source == table && col == source->columnCount() - 1)
                confirmTableEdit();
            canvas().pushUndo(new RemoveTableColumnCommand(source));
        }
        break;
    case 3:
        if (source->rowCount() > 1) {
            if (source == table && row == source->rowCount() - 1)
                confirmTableEdit();
            canvas().pushUndo(new RemoveTableRowCommand(source));
        }
        break;
    default:
        break;
    }
    canvas().renderNow();
}

void TableEditTool::onStripDeleteRequested(TableItem *source, bool rows, int first, int count)
{
    if (!source)
        return;
    const bool edited = source == table;
    if (edited) {
        recordPendingCell();
        dropEdit();
    }
    source->stopEditing();
    if (rows)
        canvas().pushUndo(new RemoveTableRowsCommand(source, first, count));
    else
        canvas().pushUndo(new RemoveTableColumnsCommand(source, first, count));
    if (edited)
        endTyping();
    canvas().updateGizmo();
    canvas().renderNow();
}

// ---- the cell menu ----------------------------------------------------------------------

bool TableEditTool::tryShowContextMenu(const QPoint &globalPos, const QPointF &scenePos)
{
    if (!table)
        return false;
    int cellRow = -1;
    int cellCol = -1;
    if (!table->cellAtPoint(table->mapFromScene(scenePos), &cellRow, &cellCol))
        return false;
    QMenu menu(&canvas());
    QMenu *add = menu.addMenu(menuText("Add"));
    QAction *addRow = add->addAction(menuText("Row"));
    QAction *addColumn = add->addAction(menuText("Column"));
    QMenu *remove = menu.addMenu(menuText("Delete"));
    QAction *deleteRow = remove->addAction(menuText("Row"));
    QAction *deleteColumn = remove->addAction(menuText("Column"));
    deleteRow->setEnabled(table->rowCount() >= 2);
    deleteColumn->setEnabled(table->columnCount() >= 2);
    TableItem *const edited = table;
    menuOpen = true;
    const QAction *chosen = menu.exec(globalPos);
    menuOpen = false;
    // The table may have left the board while the menu was open.
    if (table != edited)
        return true;
    if (chosen == addRow)
        applyMenuChoice(0, cellRow, cellCol);
    else if (chosen == addColumn)
        applyMenuChoice(1, cellRow, cellCol);
    else if (chosen == deleteRow)
        applyMenuChoice(2, cellRow, cellCol);
    else if (chosen == deleteColumn)
        applyMenuChoice(3, cellRow, cellCol);
    return true;
}

void TableEditTool::applyMenuChoice(int choice, int cellRow, int cellCol)
{
    TableItem *item = table;
    if (!item)
        return;
    confirmTableEdit();
    switch (choice) {
    case 0:
        canvas().pushUndo(new InsertTableRowCommand(item, cellRow + 1));
        break;
    case 1:
        canvas().pushUndo(new InsertTableColumnCommand(item, cellCol + 1));
        break;
    case 2:
        if (item->rowCount() > 1)
            canvas().pushUndo(new RemoveTableRowsCommand(item, cellRow, 1));
        break;
    case 3:
        if (item->columnCount() > 1)
            canvas().pushUndo(new RemoveTableColumnsCommand(item, cellCol, 1));
        break;
    default:
        break;
    }
    canvas().updateGizmo();
    canvas().renderNow();
}

// ---- event routing --------------------------------------------------------------------

TableItem *TableEditTool::tableAt(const QPointF &viewportPos) const
{
    const QList<QGraphicsItem *> hits = canvas().items(viewportPos.toPoint());
    for (QGraphicsItem *hit : hits) {
        if (auto *found = qgraphicsitem_cast<TableItem *>(hit))
            return found;
        if (hit->isVisible() && hit->opacity() > 0)
            return nullptr; // something else lies on top
    }
    return nullptr;
}

bool TableEditTool::mousePress(QMouseEvent *event)
{
    routed = nullptr;
    TableItem *hit = tableAt(event->position());
    if (table) {
        if (hit == table) {
            routed = table;
            canvas().viewMouseEvent(event);
            return true;
        }
        // A click elsewhere ends the edit and is then an ordinary click.
        confirmTableEdit();
    }
    if (!hit || !hit->isSelected() || event->button() != Qt::LeftButton || canvas().isReadOnly())
        return false;
    const QPointF itemPos = hit->mapFromScene(canvas().mapToScene(event->position().toPoint()));
    if (hit->hitButton(itemPos) == TableItem::NoButton && hit->hitDivider(itemPos).kind == 0)
        return false;
    routed = hit;
    canvas().viewMouseEvent(event);
    return true;
}

bool TableEditTool::mouseMove(QMouseEvent *event)
{
    if (!routed || !(event->buttons() & Qt::LeftButton))
        return false;
    canvas().viewMouseEvent(event);
    return true;
}

bool TableEditTool::mouseRelease(QMouseEvent *event)
{
    if (!routed)
        return false;
    routed = nullptr;
    canvas().viewMouseEvent(event);
    return true;
}

bool TableEditTool::mouseDoubleClick(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return false;
    TableItem *hit = tableAt(event->position());
    if (!hit)
        return false;
    if (hit == table) {
        routed = table;
        canvas().viewMouseEvent(event);
        return true;
    }
    const QPointF itemPos = hit->mapFromScene(canvas().mapToScene(event->position().toPoint()));
    int cellRow = -1;
    int cellCol = -1;
    if (!hit->cellAtPoint(itemPos, &cellRow, &cellCol))
        return false;
    canvas().startEditingTable(hit, cellRow, cellCol, &itemPos);
    event->accept();
    return true;
}

bool TableEditTool::keyPress(QKeyEvent *event)
{
    if (!table)
        return false;
    if (paste.takeKey(event) || pasteLater(event))
        return true;
    forward(event);
    // Lines typed on below the window's edge move the board along.
    if (table && !table->caretRect().isNull())
        canvas().keepInView(table->mapRectToScene(table->caretRect()));
    return true;
}

bool TableEditTool::keyRelease(QKeyEvent *event)
{
    if (!table)
        return false;
    if (!paste.takeKey(event))
        forward(event);
    return true;
}

void TableEditTool::forward(QKeyEvent *event)
{
    // Keys kept for a paste may come back after the keyboard went elsewhere
    // in the window (which is ending the edit): they are the cell's still.
    if (table->hasFocus() || !table->scene())
        canvas().viewKeyEvent(event);
    else
        table->scene()->sendEvent(table, event);
}

bool TableEditTool::pasteLater(QKeyEvent *event)
{
    // The cell pastes on Ctrl+V, unless rows or columns are picked (the key
    // then only lets them go). On a locked board it refuses the paste itself.
    if (event->key() != Qt::Key_V || !(event->modifiers() & Qt::ControlModifier)
        || table->stripSelectionKind() != TableItem::NoStrip || canvas().isReadOnly() || !EditPaste::mustRead())
        return false;
    event->accept();
    readPaste();
    return true;
}

void TableEditTool::readPaste()
{
    TableItem *item = table;
    paste.start(ClipboardRead::Part::PlainText, [this, item](const QMimeData &data) {
        if (table != item || !item->pasteRead(data))
            return;
        if (!item->caretRect().isNull())
            canvas().keepInView(item->mapRectToScene(item->caretRect()));
    });
}

void TableEditTool::pasteIntoCell()
{
    if (!table)
        return;
    // After a paste still read, as a Ctrl+V typed now would come.
    if (paste.isPending() || (EditPaste::mustRead() && !canvas().isReadOnly())) {
        readPaste();
        return;
    }
    table->pasteFromClipboard();
}

void TableEditTool::forgetItem(const QGraphicsItem *item)
{
    if (item && item == static_cast<const QGraphicsItem *>(routed))
        routed = nullptr;
    if (item && item == static_cast<const QGraphicsItem *>(table)) {
        TableItem *leaving = table;
        dropEdit();
        leaving->stopEditing();
        endTyping();
    }
}

void TableEditTool::reset()
{
    routed = nullptr;
    if (!table)
        return;
    TableItem *item = table;
    dropEdit();
    item->stopEditing();
    endTyping();
}
