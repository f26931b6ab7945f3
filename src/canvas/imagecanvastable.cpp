// The canvas's forwards for tables: table mode and the cell menu.
#include "canvas/imagecanvas.h"

#include "canvas/tools/canvastools.h"
#include "canvas/tools/tableedittool.h"
#include "canvas/tools/tabletool.h"
#include "text/tableitem.h"

// Goes through the tool's toggle, so the result depends on the mode the tool is in. Code that
// needs table mode definitely on or off should call activateTableMode or deactivateTableMode.
void ImageCanvas::createTableMode()
{
    tools().table().toggle();
}

// Takes the click twice, in global and in scene coordinates, and returns the edit tool's answer
// unchanged.
bool ImageCanvas::tryShowTableEditContextMenu(const QPoint &globalPos, const QPointF &scenePos)
{
    return tools().tableEdit().tryShowContextMenu(globalPos, scenePos);
}

void ImageCanvas::activateTableMode()
{
    tools().table().activate();
}

void ImageCanvas::deactivateTableMode()
{
    tools().table().deactivate();
}

void ImageCanvas::updateTableSizeLabel(TableItem *table)
{
    tools().table().updateSizeLabel(table);
}

void ImageCanvas::fadeOutTableSizeLabel()
{
    tools().table().fadeOutSizeLabel();
}

// itemPos is handed on as a pointer and is not tested here, so a null reaches the tool as null.
void ImageCanvas::startEditingTable(TableItem *table, int row, int column, const QPointF *itemPos)
{
    tools().tableEdit().startEditingTable(table, row, column, itemPos);
}

void ImageCanvas::confirmTableEdit()
{
    tools().tableEdit().confirmTableEdit();
}

// The edited table's caret moved to another cell.
void ImageCanvas::onTableCellChanged(int row, int column, int newRow, int newColumn)
{
    tools().tableEdit().onCellChanged(row, column, newRow, newColumn);
}

// The handlers below serve every table on the board: the table is the
// signal's sender, and anything else sending is ignored.
void ImageCanvas::onTableStructuralDragBegan()
{
    // The cast serves only as a check here, since the tool is not told which table is dragged.
    // Called directly instead of through a signal, sender() is null and nothing happens.
    if (qobject_cast<TableItem *>(sender()))
        tools().tableEdit().onStructuralDragBegan();
}

void ImageCanvas::onTableStructuralDragEnded()
{
    if (qobject_cast<TableItem *>(sender()))
        tools().tableEdit().onStructuralDragEnded();
}

// Both widths are passed on, so the tool does not depend on what the table measures by the time it
// is told.
void ImageCanvas::onTableColumnResized(int column, double oldWidth, double newWidth)
{
    if (auto *table = qobject_cast<TableItem *>(sender()))
        tools().tableEdit().onColumnResized(table, column, oldWidth, newWidth);
}

void ImageCanvas::onTableRowResized(int row, double oldHeight, double newHeight)
{
    if (auto *table = qobject_cast<TableItem *>(sender()))
        tools().tableEdit().onRowResized(table, row, oldHeight, newHeight);
}

// kind stays a plain int and is not interpreted or range-checked here.
void ImageCanvas::onTableStructureChangeRequested(int kind)
{
    if (auto *table = qobject_cast<TableItem *>(sender()))
        tools().tableEdit().onStructureChangeRequested(table, kind);
}

// Only the sender is tested; first and count go on as they came.
void ImageCanvas::onTableStripDeleteRequested(bool rows, int first, int count)
{
    if (auto *table = qobject_cast<TableItem *>(sender()))
        tools().tableEdit().onStripDeleteRequested(table, rows, first, count);
}
