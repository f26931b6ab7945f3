// The one road by which every edit of the board is recorded, and the lock
// that turns the board read-only. The gate owns the undo stack and its memory
// budget; a refused edit is deleted unapplied and gives the lock notice at
// most once every two seconds.
#pragma once

#include "edit/undobudget.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

class QUndoCommand;
class QUndoStack;

class UndoGate final : public QObject
{
    Q_OBJECT

public:
    explicit UndoGate(QObject *parent = nullptr);

    QUndoStack *stack() const { return undoStack; }
    UndoBudget &budget() { return undoBudget; }
    const UndoBudget &budget() const { return undoBudget; }

    // Takes ownership; false when the lock refused (and deleted) the step.
    bool push(QUndoCommand *command);
    void endMacro();
    // False (with the matching notice) when nothing may be undone.
    bool undo();
    void redo();
    void clear();

    // The user's choice of lock, and the read-only state the canvas enforces.
    bool isLocked() const { return canvasLocked; }
    void setLocked(bool locked) { canvasLocked = locked; }
    bool isReadOnly() const { return readOnly; }
    void setReadOnly(bool on) { readOnly = on; }
    // True while read-only, giving the throttled lock notice.
    bool readOnlyBlocked();
    // The next refusal gives its notice whatever the time since the last.
    void forgetLockNotice() { lockToastClock.invalidate(); }

signals:
    void noticeRequested(const QString &message);
    // A step was pushed or the history was cleared or evicted.
    void historyChanged();

private:
    QUndoStack *undoStack = nullptr;
    UndoBudget undoBudget;
    bool readOnly = false;
    bool canvasLocked = false;
    QElapsedTimer lockToastClock;
};
