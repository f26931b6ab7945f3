// Keeps the pixel payloads of the undo history below a byte budget. The canvas
// reports every push and every closed macro; the budget keeps one cost per
// step of the stack and, when the total exceeds the budget, releases the
// payloads of the oldest steps (never the newest one). Undo must not go below
// firstKeptIndex(), the oldest step that still holds its payload.
#pragma once

#include <QString>

#include <deque>

class QUndoCommand;
class QUndoStack;

class UndoBudget final
{
public:
    enum StatusKind { StatusNone = 0, StatusCountCap = 1, StatusReleased = 2 };

    static constexpr qint64 defaultBudgetBytes = qint64(1) << 30;

    void setBudgetBytes(qint64 bytes);

    // Call right after QUndoStack::push or QUndoStack::endMacro with the
    // stack's count() and index() from just before that call, and the step
    // that was pushed (for a macro: the macro step). The step pointer is only
    // compared, never used: it may already be gone after a merge.
    void onPushed(QUndoStack *stack, int countBefore, int indexBefore, const QUndoCommand *pushed);

    // The release pass alone, after the budget changed.
    void evictIfOver(QUndoStack *stack);

    // After the canvas cleared its undo stack; the budget itself stays.
    void onCleared();

    qint64 budgetBytes() const { return budget; }
    qint64 totalBytes() const { return total; }
    int firstKeptIndex() const { return firstKept; }
    int statusKind() const { return kind; }
    QString statusText() const { return status; }

private:
    void releasePass(QUndoStack *stack, int index);

    qint64 budget = defaultBudgetBytes;
    qint64 total = 0;
    int firstKept = 0;
    int kind = StatusNone;
    QString status;
    std::deque<qint64> costs;
};
