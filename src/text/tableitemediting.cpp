// Input of a table: edge buttons, border drags, cell editing with its caret
// and selection, strip selections and the keys people know from
// spreadsheets. Structure changes and finished drags are only reported: the
// canvas records them.
#include "text/tableitem.h"

#include "settings/windowcommandkeys.h"
#include "text/editinput.h"
#include "text/richtextlimits.h"
#include "text/steppedlayout.h"

#include <QClipboard>
#include <QCursor>
#include <QGraphicsScene>
#include <QGraphicsSceneHoverEvent>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsView>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <functional>

// Named, not anonymous: the library is built as a unity build.
namespace TableEditingLocal {

// Interval given to caretTimer. Restarting the timer with it, as restartCursorBlink does, gives
// the caret a full 530 ms on screen before the timer can fire again.
constexpr int kBlinkMs = 530;

} // namespace TableEditingLocal

using namespace TableEditingLocal;

// Null outside an edit, so code that can run at other times, such as deleteCellSelection and
// copyToClipboard, tests the result before using it.
QTextDocument *TableItem::editedDoc() const
{
    return editing ? cellDocument(editRow, editCol) : nullptr;
}

// A text document counts its closing paragraph separator as a character, so the last caret
// position is one less than the count: "abc" counts 4 and ends at 3, an empty cell counts 1 and
// ends at 0. A null document also gives 0.
int TableItem::caretEnd(const QTextDocument *doc) const
{
    return doc ? std::max(0, doc->characterCount() - 1) : 0;
}

// ---- lifecycle ----------------------------------------------------------------

void TableItem::startEditing(int row, int col, const QPointF *itemPoint)
{
    // A cell outside the table changes nothing, so an edit already running elsewhere goes on as it
    // was.
    if (row < 0 || col < 0 || row >= rowCount() || col >= columnCount())
        return;
    editing = true;
    editRow = row;
    editCol = col;
    QTextDocument *doc = ensureDoc(row, col);
    // Ctrl+Z works on the cell document's own undo stack. Emptying it here limits undo to what is
    // typed during this stay in the cell.
    doc->clearUndoRedoStacks();
    cursorPos = itemPoint ? cursorPosAtPoint(row, col, *itemPoint) : caretEnd(doc);
    clearCellSelection();
    caretVisible = true;
    caretTimer->start(kBlinkMs);
    // While editing, a drag with the mouse selects text or cells, so the item itself must not
    // follow the pointer. stopEditing makes it movable again.
    setFlag(QGraphicsItem::ItemIsMovable, false);
    setFocus(Qt::OtherFocusReason);
    contentModified();
}

void TableItem::stopEditing()
{
    if (!editing)
        return;
    // Must be cleared before clearFocus below: focusOutEvent reports editingFinished while this
    // flag is set, and the signal would then go out twice for one stop.
    editing = false;
    caretTimer->stop();
    caretVisible = false;
    clearCellSelection();
    mouseSelecting = false;
    setFlag(QGraphicsItem::ItemIsMovable, true);
    clearFocus();
    contentModified();
    emit editingFinished();
}

// Carries the running edit to another cell without ending it: focus and the editing flag stay,
// only the cell, caret and undo history are new. A move to the current cell or outside the table
// does nothing, and then no cellChanged is sent.
void TableItem::moveToCell(int row, int col, bool caretAtEnd)
{
    if (row < 0 || col < 0 || row >= rowCount() || col >= columnCount())
        return;
    if (row == editRow && col == editCol)
        return;
    const int oldRow = editRow;
    const int oldCol = editCol;
    editRow = row;
    editCol = col;
    QTextDocument *doc = ensureDoc(row, col);
    doc->clearUndoRedoStacks();
    cursorPos = caretAtEnd ? caretEnd(doc) : 0;
    clearCellSelection();
    restartCursorBlink();
    contentModified();
    // Sent last, when the item already stands in the new cell. The old row and column travel along
    // because the members no longer hold them.
    emit cellChanged(oldRow, oldCol, row, col);
}

void TableItem::restartCursorBlink()
{
    caretVisible = true;
    caretTimer->start(kBlinkMs);
}

// -1 in both ends stands for no selection. The code that extends a selection tests selAnchor < 0
// to know whether it must first plant the anchor at the old caret.
void TableItem::clearCellSelection()
{
    selAnchor = -1;
    selEnd = -1;
}

void TableItem::deleteCellSelection()
{
    QTextDocument *doc = editedDoc();
    if (!doc || !hasCellSelection())
        return;
    const int last = caretEnd(doc);
    // The selection may run backwards and its ends may lie past the text, so they are sorted and
    // clamped first. Anchor 7 and end 3 remove positions 3 to 7 and leave the caret at 3.
    const int lo = std::clamp(std::min(selAnchor, selEnd), 0, last);
    const int hi = std::clamp(std::max(selAnchor, selEnd), 0, last);
    removeCellText(doc, lo, [lo, hi](QTextCursor &cursor) {
        cursor.setPosition(lo);
        cursor.setPosition(hi, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    });
    cursorPos = lo;
    clearCellSelection();
}

// Runs the given removal on a cursor of its own and, if that leaves the paragraph empty, stores
// the format of the first removed character in it. The caret is left to the caller, since each
// kind of removal moves it differently.
void TableItem::removeCellText(QTextDocument *doc, int firstRemoved, const std::function<void(QTextCursor &)> &remove)
{
    // The next letter typed in an empty paragraph takes the paragraph's own
    // format. That of a cell read from HTML has no colour (the HTML gives
    // it to the characters only), so the text typed over the whole cell
    // would lose the colour, bold and italics the cell had.
    QTextCursor first(doc);
    // A cursor reports the format of the character before it, so the position after the first
    // removed character is read: a removal from 0 looks at 1. The clamp covers an empty document.
    first.setPosition(std::clamp(firstRemoved + 1, 0, caretEnd(doc)));
    QTextCharFormat held = first.charFormat();
    // If the removed character was an embedded object, such as an image, its object type must not
    // pass to the letters typed later.
    held.clearProperty(QTextFormat::ObjectType);
    QTextCursor cursor(doc);
    // One edit block around the removal and the format change makes them a single undo step.
    cursor.beginEditBlock();
    remove(cursor);
    // The length of a block includes its separator, so 1 means the paragraph has no text left.
    if (cursor.block().length() == 1)
        cursor.setBlockCharFormat(held);
    cursor.endEditBlock();
}

// The shared way in for typing, Enter and pasting. It replaces the selection if there is one and
// leaves the caret behind the new text; restarting the blink and calling contentModified is up to
// the caller.
void TableItem::insertAtCaret(QTextDocument *doc, const QString &text)
{
    deleteCellSelection();
    QTextCursor cursor(doc);
    cursor.setPosition(std::clamp(cursorPos, 0, caretEnd(doc)));
    // Read only after the selection is gone: when the whole cell was selected, the caret now
    // stands in an empty paragraph and gets the format removeCellText kept there.
    QTextCharFormat format = cursor.charFormat();
    format.clearProperty(QTextFormat::ObjectType);
    // A format of no colour of its own would draw black on the dark cell.
    if (!format.hasProperty(QTextFormat::ForegroundBrush))
        format.setForeground(cellTextColor());
    cursor.insertText(text, format);
    cursorPos = cursor.position();
}

// Also forgets the pressed cell, so a mouse move cannot start a new strip until another press in a
// cell. Without a strip it returns at once and causes no repaint.
void TableItem::clearStripSelection()
{
    if (stripKind == NoStrip)
        return;
    stripKind = NoStrip;
    stripStart = stripEnd = -1;
    pressRow = pressCol = -1;
    contentModified();
}

// Tells whether anything was copied. Ctrl+X depends on this and deletes the selection only after a
// true.
bool TableItem::copyToClipboard() const
{
    const QTextDocument *doc = editedDoc();
    if (!doc || !hasCellSelection())
        return false;
    const int last = caretEnd(doc);
    // QTextCursor takes only a non-const document. The cast is harmless to the text because the
    // cursor just selects and reads.
    QTextCursor cursor(const_cast<QTextDocument *>(doc));
    cursor.setPosition(std::clamp(selAnchor, 0, last));
    cursor.setPosition(std::clamp(selEnd, 0, last), QTextCursor::KeepAnchor);
    QGuiApplication::clipboard()->setText(cursor.selectedText(), QClipboard::Clipboard);
    return true;
}

bool TableItem::pasteFromClipboard()
{
    if (!editing || editRow < 0 || editCol < 0 || boardLocked())
        return false;
    return pasteText(QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard));
}

// Same conditions as pasteFromClipboard, for a caller that already holds the data, so the
// clipboard is not read again.
bool TableItem::pasteRead(const QMimeData &data)
{
    if (!editing || editRow < 0 || editCol < 0 || boardLocked())
        return false;
    return pasteText(&data);
}

// The canvas publishes its lock on the view; a locked board takes no paste.
bool TableItem::boardLocked() const
{
    // Only the first view is asked. An item without a scene or view counts as unlocked, and so
    // does a view on which the property was not set.
    if (QGraphicsScene *owner = scene()) {
        const QList<QGraphicsView *> views = owner->views();
        if (!views.isEmpty() && views.first()->property("readOnly").toBool())
            return true;
    }
    return false;
}

// Relies on its two callers for the checks on editing, cell and lock. False means the cell was
// left as it was, for instance when the data has no text or an empty one.
bool TableItem::pasteText(const QMimeData *data)
{
    if (!data || !data->hasText())
        return false;
    // No more than one cell may hold.
    const QString text = RichTextLimits::capPlain(data->text(), RichTextLimits::kCell);
    if (text.isEmpty())
        return false;
    QTextDocument *doc = ensureDoc(editRow, editCol);
    if (!doc)
        return false;
    // A long text lands where no layout follows it, and is laid out in
    // steps at the refresh.
    cellSteps->anew(doc, text.size());
    insertAtCaret(doc, text);
    restartCursorBlink();
    contentModified();
    return true;
}

// ---- mouse ------------------------------------------------------------------------

void TableItem::mousePressEvent(QGraphicsSceneMouseEvent *event)
{
    const QPointF p = event->pos();
    const bool left = event->button() == Qt::LeftButton;
    if (left && isSelected()) {
        // Buttons come before dividers and cells, so a press on one never starts a drag. hitButton
        // counts from 1 with 0 for none, while the signal counts from 0: button 1 is sent as 0.
        if (const int button = hitButton(p)) {
            emit structureChangeRequested(button - 1);
            event->accept();
            return;
        }
    }
    // A first press on an unselected table belongs to the base class. Dividers react only once the
    // table is selected or being edited.
    if (left && !isSelected() && !editing) {
        MovableImageItem::mousePressEvent(event);
        return;
    }
    if (left) {
        const Divider divider = hitDivider(p);
        if (divider.kind == 1) {
            dragCol = divider.index;
            // Press point and starting width are kept for the whole drag, because mouseMoveEvent
            // works out the size from the total travel. The started signal is matched by
            // structuralDragEnded at the release.
            dragStartPos = p;
            dragStartSize = columnWidth(dragCol);
            emit structuralDragBegan();
            event->accept();
            return;
        }
        if (divider.kind == 2) {
            dragRow = divider.index;
            dragStartPos = p;
            dragStartSize = rowHeight(dragRow);
            // A row needs two starting values: the drag grows from the height the row has now, but
            // the release compares and reports the manual floor, which can differ from that
            // height.
            dragStartFloor = manualRowFloor(dragRow);
            emit structuralDragBegan();
            event->accept();
            return;
        }
    }
    if (!left || !editing) {
        MovableImageItem::mousePressEvent(event);
        return;
    }
    clearStripSelection();
    int row = -1;
    int col = -1;
    if (!cellAtPoint(p, &row, &col)) {
        MovableImageItem::mousePressEvent(event);
        return;
    }
    // The cell has to change before the caret is placed, since moveToCell sets its own caret and
    // clears the selection.
    if (row != editRow || col != editCol)
        moveToCell(row, col, false);
    // Anchor and end start together at the caret, an empty selection. Moving the mouse shifts only
    // selEnd, and a release without movement clears both.
    cursorPos = selAnchor = selEnd = cursorPosAtPoint(row, col, p);
    pressRow = row;
    pressCol = col;
    mouseSelecting = true;
    restartCursorBlink();
    contentModified();
    event->accept();
}

void TableItem::mouseMoveEvent(QGraphicsSceneMouseEvent *event)
{
    const QPointF p = event->pos();
    if (dragCol >= 0) {
        // Measured from the start of the drag, not from the previous move, so rounding or limits
        // met on the way do not add up. With a start width of 80 pressed at x 200, the pointer at
        // x 230 asks for 110.
        resizeColumn(dragCol, dragStartSize + p.x() - dragStartPos.x());
        event->accept();
        return;
    }
    if (dragRow >= 0) {
        resizeRow(dragRow, dragStartSize + p.y() - dragStartPos.y());
        event->accept();
        return;
    }
    if (editing && mouseSelecting) {
        int row = -1;
        int col = -1;
        const bool overCell = cellAtPoint(p, &row, &col);
        // Once a strip has begun it keeps its kind until it is cleared, and only its end follows
        // the pointer. Off the cells, the last end stays.
        if (stripKind != NoStrip) {
            if (overCell)
                stripEnd = stripKind == RowStrip ? row : col;
            contentModified();
        } else if (overCell && pressRow >= 0 && pressCol >= 0 && (row != pressRow || col != pressCol)) {
            // Leaving the pressed cell turns text selection into a strip along the longer way,
            // with ties going to rows. From row 1, column 1, reaching row 2, column 3 selects
            // columns 1 to 3; reaching row 2, column 2 selects rows 1 to 2.
            if (std::abs(col - pressCol) > std::abs(row - pressRow)) {
                stripKind = ColumnStrip;
                stripStart = pressCol;
                stripEnd = col;
            } else {
                stripKind = RowStrip;
                stripStart = pressRow;
                stripEnd = row;
            }
            clearCellSelection();
            contentModified();
        } else {
            // Within the pressed cell, or off the cells, text is selected. A pointer left of or
            // above the cell is pulled to its inner edge, so it still yields a position in this
            // cell.
            const QRectF inner = cellInnerRect(editRow, editCol);
            const QPointF clamped(std::max(p.x(), inner.left()), std::max(p.y(), inner.top()));
            cursorPos = selEnd = cursorPosAtPoint(editRow, editCol, clamped);
            contentModified();
        }
        event->accept();
        return;
    }
    MovableImageItem::mouseMoveEvent(event);
}

void TableItem::mouseReleaseEvent(QGraphicsSceneMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && dragCol >= 0) {
        const int col = dragCol;
        // Reset before the signals, so whoever receives them finds the drag already over.
        dragCol = -1;
        // A press on the border without a real change reports no resize, yet structuralDragEnded
        // still follows to close the pair.
        if (!qFuzzyCompare(columnWidth(col), dragStartSize))
            emit columnResized(col, dragStartSize, columnWidth(col));
        emit structuralDragEnded();
        event->accept();
        return;
    }
    if (event->button() == Qt::LeftButton && dragRow >= 0) {
        const int row = dragRow;
        dragRow = -1;
        // qFuzzyCompare works relative to the smaller value and is of no use near 0, which a floor
        // may be. Adding 1 to both sides makes such floors comparable.
        if (!qFuzzyCompare(manualRowFloor(row) + 1, dragStartFloor + 1))
            emit rowResized(row, dragStartFloor, manualRowFloor(row));
        emit structuralDragEnded();
        event->accept();
        return;
    }
    if (event->button() == Qt::LeftButton && editing) {
        mouseSelecting = false;
        // A strip outlives the release so that Delete can act on it. Otherwise the press is
        // forgotten, and a plain click leaves no empty selection behind.
        if (stripKind == NoStrip) {
            pressRow = pressCol = -1;
            if (selAnchor == selEnd)
                clearCellSelection();
        }
        contentModified();
        event->accept();
        return;
    }
    MovableImageItem::mouseReleaseEvent(event);
}

void TableItem::hoverMoveEvent(QGraphicsSceneHoverEvent *event)
{
    const bool oldCol = colBarVisible;
    const bool oldRow = rowBarVisibleValue;
    colBarVisible = false;
    rowBarVisibleValue = false;
    int cursorShape = 0;
    const QPointF p = event->pos();
    if (isSelected() || editing) {
        if (isSelected()) {
            colBarVisible = colBarRect.contains(p);
            rowBarVisibleValue = rowBarRectValue.contains(p);
        }
        if (hitButton(p) != NoButton) {
            cursorShape = Qt::PointingHandCursor;
        } else {
            const Divider divider = hitDivider(p);
            if (divider.kind == 1)
                cursorShape = Qt::SizeHorCursor;
            else if (divider.kind == 2)
                cursorShape = Qt::SizeVerCursor;
        }
    }
    // Hover moves arrive in great numbers, so a repaint is asked for only when a bar appears or
    // vanishes. The cursor below is likewise set only when its shape changes, with 0 in
    // hoverCursor for no shape of its own.
    if (oldCol != colBarVisible || oldRow != rowBarVisibleValue)
        touch();
    if (cursorShape != hoverCursor) {
        if (cursorShape)
            setCursor(QCursor(Qt::CursorShape(cursorShape)));
        else
            unsetCursor();
        hoverCursor = cursorShape;
    }
    MovableImageItem::hoverMoveEvent(event);
}

void TableItem::hoverLeaveEvent(QGraphicsSceneHoverEvent *event)
{
    if (colBarVisible || rowBarVisibleValue) {
        colBarVisible = false;
        rowBarVisibleValue = false;
        touch();
    }
    if (hoverCursor) {
        unsetCursor();
        hoverCursor = 0;
    }
    MovableImageItem::hoverLeaveEvent(event);
}

// ---- keys ---------------------------------------------------------------------------

void TableItem::focusOutEvent(QFocusEvent *event)
{
    // Only reports that editing should end; the editing state itself is not changed here. Nothing
    // is sent when EditInput expects the keyboard to return.
    if (editing && !EditInput::keyboardComesBack(*event))
        emit editingFinished();
    MovableImageItem::focusOutEvent(event);
}

bool TableItem::sceneEvent(QEvent *event)
{
    // Qt asks with this event before it triggers a shortcut. Accepting it while editing sends the
    // key to keyPressEvent as ordinary input instead.
    if (event->type() == QEvent::ShortcutOverride) {
        if (editing)
            event->accept();
        else
            event->ignore();
        return true;
    }
    // Tab would otherwise be open to Qt's own focus handling, so it goes straight to
    // keyPressEvent, where it changes the cell.
    if (event->type() == QEvent::KeyPress && editing) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            keyPressEvent(key);
            return true;
        }
    }
    return MovableImageItem::sceneEvent(event);
}

// Walks in reading order and wraps at the row's end: with three columns, forward from row 0,
// column 2 leads to row 1, column 0, and backward returns. Before the first or after the last cell
// it does nothing.
void TableItem::moveToNeighbour(bool forward, bool caretAtEnd)
{
    int row = editRow;
    int col = editCol;
    if (forward) {
        if (++col >= columnCount()) {
            col = 0;
            ++row;
        }
    } else if (--col < 0) {
        col = columnCount() - 1;
        --row;
    }
    if (row < 0 || row >= rowCount())
        return;
    moveToCell(row, col, caretAtEnd);
}

// Moves by laid-out lines, not by paragraphs, keeping the horizontal place of the caret. That
// place is taken afresh from the current caret at each step. The edited cell must have a document,
// which keyPressEvent makes sure of.
void TableItem::moveVertically(bool up, bool extend)
{
    QTextDocument *doc = editedDoc();
    const int pos = std::clamp(cursorPos, 0, caretEnd(doc));
    const QTextBlock block = doc->findBlock(pos);
    const QTextLayout *layout = block.layout();
    int target = -1;
    if (layout && block.isValid()) {
        const int inBlock = pos - block.position();
        const QTextLine line = layout->lineForTextPosition(inBlock);
        const double x = line.isValid() ? line.cursorToX(inBlock) : 0.0;
        const int lineNo = line.isValid() ? line.lineNumber() : 0;
        QTextBlock targetBlock = block;
        QTextLine targetLine;
        if (up && lineNo > 0) {
            targetLine = layout->lineAt(lineNo - 1);
        } else if (!up && lineNo + 1 < layout->lineCount()) {
            targetLine = layout->lineAt(lineNo + 1);
        } else {
            // At the edge of a paragraph the step goes on in its neighbour, entering at the last
            // line when going up and at the first when going down.
            targetBlock = up ? block.previous() : block.next();
            if (targetBlock.isValid() && targetBlock.layout() && targetBlock.layout()->lineCount() > 0)
                targetLine = targetBlock.layout()->lineAt(up ? targetBlock.layout()->lineCount() - 1 : 0);
        }
        if (targetLine.isValid())
            target = targetBlock.position() + targetLine.xToCursor(x);
    }
    // No line that way within the cell: the caret goes to the same column in the next row, at the
    // end of the text when moving up and at the start when moving down. With Shift it stays, as a
    // text selection covers one cell only.
    if (target < 0) {
        if (!extend) {
            const int row = up ? editRow - 1 : editRow + 1;
            if (row >= 0 && row < rowCount())
                moveToCell(row, editCol, up);
        }
        return;
    }
    if (extend) {
        if (selAnchor < 0)
            selAnchor = pos;
        selEnd = target;
    } else {
        clearCellSelection();
    }
    cursorPos = target;
    restartCursorBlink();
    contentModified();
}

// Has to agree with keyPressEvent: a key handled there but missing here would be denied, and the
// reverse would be claimed without effect.
bool TableItem::usesKey(const QKeyEvent &event) const
{
    if (!editing)
        return false;
    const int key = event.key();
    switch (key) {
    case Qt::Key_Escape:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
        return true;
    default:
        break;
    }
    if (event.modifiers() & Qt::ControlModifier) {
        switch (key) {
        case Qt::Key_A:
        case Qt::Key_C:
        case Qt::Key_X:
        case Qt::Key_V:
        case Qt::Key_Z:
            return true;
        case Qt::Key_B:
        case Qt::Key_I:
        case Qt::Key_U:
            // Formatting applies only to selected text, so without a selection these keys are not
            // claimed.
            return hasCellSelection();
        default:
            return false;
        }
    }
    if (EditInput::isAltChord(event.modifiers()))
        return false;
    const QString typed = event.text();
    return !typed.isEmpty() && typed.at(0).isPrint();
}

bool TableItem::opensWindowMenu(const QKeyEvent &event) const
{
    const QList<QGraphicsView *> views = scene() ? scene()->views() : QList<QGraphicsView *>();
    return !views.isEmpty() && WindowCommandKeys::opensMenu(views.first(), event);
}

void TableItem::keyPressEvent(QKeyEvent *event)
{
    if (!editing) {
        MovableImageItem::keyPressEvent(event);
        return;
    }
    // Accepted before anything is decided, so keys that have no effect during an edit do not
    // travel on to other handlers.
    event->accept();
    const int key = event->key();
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    const bool shift = event->modifiers() & Qt::ShiftModifier;

    if (stripKind != NoStrip) {
        if (key == Qt::Key_Backspace || key == Qt::Key_Delete) {
            // Copied to locals because clearStripSelection resets the members before the signal
            // goes out. A strip dragged from 3 back to 1 gives first 1 and count 3.
            const int first = std::min(stripStart, stripEnd);
            const int count = std::abs(stripEnd - stripStart) + 1;
            const bool rows = stripKind == RowStrip;
            // A strip over all rows or all columns is not deleted, which would leave no table. The
            // key is swallowed and the strip stays.
            if (count < (rows ? rowCount() : columnCount())) {
                clearStripSelection();
                emit stripDeleteRequested(rows, first, count);
            }
            return;
        }
        // A modifier alone, or a key that opens a menu of the window, is no
        // typed key: the strip stays for the key after it (Delete, say,
        // once the menu is closed).
        if (EditInput::isModifierAlone(key) || opensWindowMenu(*event))
            return;
        // Any other key only drops the strip and is not typed into the cell. Escape ends the edit
        // as well.
        clearStripSelection();
        if (key == Qt::Key_Escape)
            emit editingFinished();
        return;
    }
    if (editRow < 0 || editCol < 0)
        return;
    QTextDocument *doc = ensureDoc(editRow, editCol);
    if (!doc)
        return;
    const int end = caretEnd(doc);
    // The text may have become shorter since the caret was last set, so it is brought into range
    // before the cases below count with it.
    cursorPos = std::clamp(cursorPos, 0, end);
    const auto changed = [this] {
        restartCursorBlink();
        contentModified();
    };
    // Keeps an existing anchor, so repeated Shift steps grow or shrink one selection. Callers must
    // pass the old caret position as the start.
    const auto extendTo = [this](int from, int to) {
        if (selAnchor < 0)
            selAnchor = from;
        selEnd = to;
    };
    const auto mergeIntoSelection = [this, doc, end](const QTextCharFormat &format) {
        if (!hasCellSelection())
            return;
        QTextCursor cursor(doc);
        cursor.setPosition(std::clamp(selAnchor, 0, end));
        cursor.setPosition(std::clamp(selEnd, 0, end), QTextCursor::KeepAnchor);
        cursor.mergeCharFormat(format);
    };
    const auto formatAtCaret = [doc, this] {
        QTextCursor cursor(doc);
        cursor.setPosition(cursorPos);
        return cursor.charFormat();
    };

    switch (key) {
    case Qt::Key_Escape:
        emit editingFinished();
        return;
    case Qt::Key_Tab:
        moveToNeighbour(true, true);
        return;
    case Qt::Key_Backtab:
        moveToNeighbour(false, true);
        return;
    case Qt::Key_Backspace:
        if (hasCellSelection()) {
            deleteCellSelection();
        } else if (cursorPos > 0) {
            // Removes the character before the caret, hence cursorPos - 1 as the first removed
            // position. The lambda still reads the old caret, which is why it is moved only
            // afterwards.
            removeCellText(doc, cursorPos - 1, [this](QTextCursor &cursor) {
                cursor.setPosition(cursorPos);
                cursor.deletePreviousChar();
            });
            --cursorPos;
        } else {
            return;
        }
        changed();
        return;
    case Qt::Key_Delete:
        if (hasCellSelection()) {
            deleteCellSelection();
        } else if (cursorPos < end) {
            removeCellText(doc, cursorPos, [this](QTextCursor &cursor) {
                cursor.setPosition(cursorPos);
                cursor.deleteChar();
            });
        } else {
            return;
        }
        changed();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (ctrl) {
            if (editRow + 1 < rowCount())
                moveToCell(editRow + 1, editCol, true);
            return;
        }
        insertAtCaret(doc, QStringLiteral("\n"));
        changed();
        return;
    case Qt::Key_Home:
    case Qt::Key_End: {
        QTextCursor cursor(doc);
        cursor.setPosition(cursorPos);
        // Start and end are those of the laid-out line, so in a wrapped paragraph the caret stays
        // on the line it is on.
        cursor.movePosition(key == Qt::Key_Home ? QTextCursor::StartOfLine : QTextCursor::EndOfLine);
        if (shift)
            extendTo(cursorPos, cursor.position());
        else
            clearCellSelection();
        cursorPos = cursor.position();
        changed();
        return;
    }
    case Qt::Key_Left:
        if (shift) {
            const int from = cursorPos;
            cursorPos = std::max(0, cursorPos - 1);
            extendTo(from, cursorPos);
        } else if (cursorPos > 0) {
            clearCellSelection();
            --cursorPos;
        } else {
            // At the start of the text the caret goes to the end of the previous cell; in the
            // first cell the key does nothing.
            if (editRow > 0 || editCol > 0)
                moveToNeighbour(false, true);
            return;
        }
        changed();
        return;
    case Qt::Key_Right:
        if (shift) {
            const int from = cursorPos;
            cursorPos = std::min(end, cursorPos + 1);
            extendTo(from, cursorPos);
        } else if (cursorPos < end) {
            clearCellSelection();
            ++cursorPos;
        } else {
            // Past the end of the text the caret enters the next cell at its start. In the last
            // cell it stays and is merely shown again.
            const bool last = editRow == rowCount() - 1 && editCol == columnCount() - 1;
            if (!last) {
                moveToNeighbour(true, false);
                return;
            }
            restartCursorBlink();
            return;
        }
        changed();
        return;
    case Qt::Key_Up:
    case Qt::Key_Down:
        moveVertically(key == Qt::Key_Up, shift);
        return;
    default:
        break;
    }

    if (ctrl) {
        switch (key) {
        case Qt::Key_A:
            selAnchor = 0;
            selEnd = cursorPos = end;
            changed();
            return;
        case Qt::Key_B: {
            QTextCharFormat format;
            // The format at the caret decides for the whole selection, so mixed text becomes
            // uniform: if the caret stands after a bold letter, everything selected turns normal.
            // Italic and underline below work alike.
            format.setFontWeight(formatAtCaret().fontWeight() >= QFont::Bold ? QFont::Normal : QFont::Bold);
            mergeIntoSelection(format);
            changed();
            return;
        }
        case Qt::Key_I: {
            QTextCharFormat format;
            format.setFontItalic(!formatAtCaret().fontItalic());
            mergeIntoSelection(format);
            changed();
            return;
        }
        case Qt::Key_U: {
            QTextCharFormat format;
            format.setFontUnderline(!formatAtCaret().fontUnderline());
            mergeIntoSelection(format);
            changed();
            return;
        }
        case Qt::Key_C:
            copyToClipboard();
            return;
        case Qt::Key_X:
            if (copyToClipboard()) {
                deleteCellSelection();
                changed();
            }
            return;
        case Qt::Key_V:
            pasteFromClipboard();
            return;
        case Qt::Key_Z:
            // The cursor handed to undo or redo comes back at the place of the change, and the
            // caret follows it. The selection is dropped because its positions belong to the text
            // before the step.
            if (shift ? doc->isRedoAvailable() : doc->isUndoAvailable()) {
                QTextCursor cursor(doc);
                cursor.setPosition(cursorPos);
                if (shift)
                    doc->redo(&cursor);
                else
                    doc->undo(&cursor);
                cursorPos = cursor.position();
                clearCellSelection();
                changed();
            }
            return;
        default:
            return;
        }
    }

    const QString text = event->text();
    // Only printable input is typed: keys without text, control characters and Alt chords end
    // here, by the same test as at the end of usesKey.
    if (text.isEmpty() || !text.at(0).isPrint() || EditInput::isAltChord(event->modifiers()))
        return;
    insertAtCaret(doc, text);
    changed();
}
