// The canvas's side of tables already on the board: editing one cell at a
// time and recording each cell's change as one undo step, the table's own
// requests (edge buttons, finished border drags, deleting a strip of rows or
// columns) turned into undo steps, and the small Add/Delete menu over the
// edited cell. It sees every pointer and key event after the navigate tool:
// while a cell is edited, presses on the table and every key go to the
// table, and a press elsewhere ends the edit first.
#pragma once

#include "canvas/editpaste.h"
#include "canvas/tools/canvastool.h"

#include <QMetaObject>
#include <QObject>
#include <QPointF>
#include <QString>

class QPoint;
class TableItem;

class TableEditTool final : public QObject, public CanvasTool
{
    Q_OBJECT

public:
    explicit TableEditTool(ImageCanvas &canvas);

    bool mousePress(QMouseEvent *event) override;
    bool mouseMove(QMouseEvent *event) override;
    bool mouseRelease(QMouseEvent *event) override;
    bool mouseDoubleClick(QMouseEvent *event) override;
    bool keyPress(QKeyEvent *event) override;
    bool keyRelease(QKeyEvent *event) override;
    void forgetItem(const QGraphicsItem *item) override;
    // The board is emptied: the edit ends without a step.
    void reset() override;

    // Connects a table entering the board to the canvas (repaints and the
    // table's requests); safe to call again for the same table.
    void wireTable(TableItem *table);

    // Begins editing a cell; `itemPos` places the caret (null: at the end).
    // Refused with the lock notice on a locked board.
    void startEditingTable(TableItem *table, int row, int col, const QPointF *itemPos);
    // Ends the cell edit and records the cell's change as one step.
    void confirmTableEdit();
    TableItem *editingTable() const { return table; }
    int editingRow() const { return row; }
    int editingColumn() const { return col; }
    // The edited cell was changed and the change is not recorded yet.
    bool hasTyping() const { return table && typed; }
    // Records the edited cell's change so far as one undo step while the
    // cell goes on being edited.
    void recordTyping();
    // While held, the keyboard leaving the table (a dialog of the window)
    // does not end the edit; let go, the table gets the keyboard back.
    void holdThroughFocusLoss(bool hold);

    // Paste into the edited cell (the window's Paste while a cell is edited):
    // at once from this process's clipboard, else read from the program
    // that holds it, as Ctrl+V in the cell does.
    void pasteIntoCell();

    // The Add/Delete menu while a cell is edited; false (nothing shown)
    // when the point is on no cell of the edited table.
    bool tryShowContextMenu(const QPoint &globalPos, const QPointF &scenePos);
    // What a chosen row of that menu does: 0 add row, 1 add column,
    // 2 delete row, 3 delete column, for the cell (row, col).
    void applyMenuChoice(int choice, int row, int col);

    // The table's requests.
    void onCellChanged(int oldRow, int oldCol, int newRow, int newCol);
    void onStructureChangeRequested(TableItem *source, int kind);
    void onStripDeleteRequested(TableItem *source, bool rows, int first, int count);
    void onColumnResized(TableItem *source, int column, double oldWidth, double newWidth);
    void onRowResized(TableItem *source, int index, double oldFloor, double newFloor);
    void onStructuralDragBegan();
    void onStructuralDragEnded();

signals:
    // hasTyping() changed.
    void typingChanged();

private:
    // Ctrl+V in the cell while another program holds the clipboard: read on
    // a worker, the keys typed meanwhile kept for the cell (see EditPaste).
    // False when the paste is the table's own to make at once.
    bool pasteLater(QKeyEvent *event);
    void readPaste();
    // A key on to the edited table.
    void forward(QKeyEvent *event);
    TableItem *tableAt(const QPointF &viewportPos) const;
    void noteTyping();
    void endTyping();
    void dropEdit();
    void recordPendingCell();
    void openResizeStep();

    TableItem *table = nullptr;
    int row = -1;
    int col = -1;
    QString beforeHtml;
    bool typed = false;
    QMetaObject::Connection finishedLink;
    QMetaObject::Connection cellLink;
    QMetaObject::Connection gizmoLink;
    // The cell menu is open: the focus it takes does not end the edit.
    bool menuOpen = false;
    bool focusHeld = false;
    bool structuralDrag = false;
    bool resizeStepOpen = false;
    // A press handed to a table (its border, its buttons, its edited cell):
    // the moves and the release follow it there.
    TableItem *routed = nullptr;
    EditPaste paste;
};
