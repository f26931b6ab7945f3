/*
 * Records steps on a QUndoStack and reports each one to the memory budget. Both push() and
 * endMacro() read the stack's count and index before touching it and pass them on afterwards, so
 * the budget gets the old position together with the changed stack. undo() in turn asks the budget
 * how far back it may go.
 */
#include "canvas/undogate.h"

#include <QUndoStack>

namespace {

constexpr qint64 lockNoticeIntervalMs = 2000;

} // namespace

UndoGate::UndoGate(QObject *parent)
    : QObject(parent)
    , undoStack(new QUndoStack(this))
{
    undoBudget.setBudgetBytes(UndoBudget::defaultBudgetBytes);
}

bool UndoGate::push(QUndoCommand *command)
{
    if (!command)
        return false;
    if (readOnly) {
        // Callers apply their change in the step's redo or test the lock
        // first, so dropping the step leaves the board untouched.
        delete command;
        readOnlyBlocked();
        return false;
    }
    // The stack drops undone steps above the index when it takes a new one: 5 steps at index 3
    // become 4. The old figures must therefore be read first.
    const int count = undoStack->count();
    const int index = undoStack->index();
    undoStack->push(command);
    undoBudget.onPushed(undoStack, count, index, command);
    emit historyChanged();
    return true;
}

void UndoGate::endMacro()
{
    const int count = undoStack->count();
    const int index = undoStack->index();
    // The open top-level macro is the stack's last step until it is closed.
    const QUndoCommand *macro = count > 0 ? undoStack->command(count - 1) : nullptr;
    undoStack->endMacro();
    undoBudget.onPushed(undoStack, count, index, macro);
    emit historyChanged();
}

bool UndoGate::undo()
{
    // The stack may still hold steps below the first kept index; at index 4 with first kept index
    // 4, undo is refused although canUndo() is true.
    if (undoStack->canUndo() && undoStack->index() > undoBudget.firstKeptIndex()) {
        undoStack->undo();
        return true;
    }
    if (undoBudget.statusKind() == UndoBudget::StatusReleased)
        emit noticeRequested(tr("No more undos. Increase undo memory for more undos if your system supports it"));
    else
        emit noticeRequested(tr("No more undos"));
    return false;
}

void UndoGate::redo()
{
    if (undoStack->canRedo())
        undoStack->redo();
}

void UndoGate::clear()
{
    undoStack->clear();
    undoBudget.onCleared();
    emit historyChanged();
}

bool UndoGate::readOnlyBlocked()
{
    if (!readOnly)
        return false;
    // A refusal within the interval stays silent and does not restart the clock, so steady
    // attempts still bring the notice back after two seconds.
    if (lockToastClock.isValid() && lockToastClock.elapsed() <= lockNoticeIntervalMs)
        return true;
    lockToastClock.restart();
    emit noticeRequested(tr("Canvas locked — unlock it from View ▸ Lock Canvas."));
    return true;
}
