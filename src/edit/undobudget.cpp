#include "edit/undobudget.h"

#include "edit/memoryawareundocommand.h"

#include <QCoreApplication>
#include <QUndoStack>

namespace {

// A parent step or macro costs the sum of its memory-aware descendants; each
// step's own figure is computed once and kept in the step.
qint64 costRecursive(const QUndoCommand *command)
{
    if (!command)
        return 0;
    qint64 cost = 0;
    if (auto *aware = dynamic_cast<const MemoryAwareUndoCommand *>(command)) {
        // The cache lives in the step so a macro's children are measured once,
        // however often the figure is asked for.
        auto *mutableAware = const_cast<MemoryAwareUndoCommand *>(aware);
        if (mutableAware->cachedCost() < 0)
            mutableAware->setCachedCost(aware->computeByteCost());
        cost += mutableAware->cachedCost();
    }
    for (int i = 0; i < command->childCount(); ++i)
        cost += costRecursive(command->child(i));
    return cost;
}

void releaseRecursive(QUndoCommand *command)
{
    if (!command)
        return;
    if (auto *aware = dynamic_cast<MemoryAwareUndoCommand *>(command)) {
        if (!aware->isReleased())
            aware->releasePayload();
    }
    for (int i = 0; i < command->childCount(); ++i)
        releaseRecursive(const_cast<QUndoCommand *>(command->child(i)));
}

} // namespace

void UndoBudget::setBudgetBytes(qint64 bytes)
{
    budget = std::max<qint64>(0, bytes);
}

void UndoBudget::onPushed(QUndoStack *stack, int countBefore, int indexBefore, const QUndoCommand *pushed)
{
    if (!stack)
        return;
    const int count = stack->count();
    const int index = stack->index();

    // The step only counts as new when it is the one now below the index. A
    // push that merged into the previous step, made itself obsolete or went
    // into an open macro adds nothing; neither does one that merged into a
    // step that then became obsolete (the stack got shorter).
    const bool added = pushed && index >= 1 && stack->command(index - 1) == pushed;
    if (!added && count == countBefore && index == indexBefore)
        return;

    // The push threw away the redo tail from indexBefore on.
    if (indexBefore < countBefore) {
        while (costs.size() > size_t(std::max(0, indexBefore))) {
            total -= costs.back();
            costs.pop_back();
        }
        firstKept = std::min(firstKept, std::max(0, indexBefore));
    }

    if (added) {
        // A new step leaves the index one above where it was, unless the
        // stack's undo limit dropped its oldest steps to make room.
        const int dropped = indexBefore + 1 - index;
        for (int i = 0; i < dropped && !costs.empty(); ++i) {
            total -= costs.front();
            costs.pop_front();
            if (firstKept > 0)
                --firstKept;
            kind = StatusCountCap;
            status = QCoreApplication::translate("UndoBudget", "Count cap dropped 1 entry");
        }
        const qint64 cost = costRecursive(stack->command(index - 1));
        total += cost;
        costs.push_back(cost);
    }

    // Keep one entry per step of the stack.
    while (costs.size() < size_t(count))
        costs.push_back(0);
    while (costs.size() > size_t(count)) {
        total -= costs.back();
        costs.pop_back();
    }
    firstKept = std::min(firstKept, count);

    releasePass(stack, index);

    if (index == 0 && firstKept == 0 && total == 0) {
        kind = StatusNone;
        status.clear();
    }
}

void UndoBudget::evictIfOver(QUndoStack *stack)
{
    if (!stack)
        return;
    releasePass(stack, stack->index());
}

void UndoBudget::releasePass(QUndoStack *stack, int index)
{
    if (total <= budget)
        return;

    // The newest step that can be undone (index − 1) always keeps its payload.
    int i = firstKept;
    while (i < index - 1) {
        const bool inList = i >= 0 && size_t(i) < costs.size();
        const qint64 cost = inList ? costs[size_t(i)] : 0;
        if (QUndoCommand *step = const_cast<QUndoCommand *>(stack->command(i)))
            releaseRecursive(step);
        total -= cost;
        if (inList)
            costs[size_t(i)] = 0;
        kind = StatusReleased;
        status = QCoreApplication::translate("UndoBudget", "Memory eviction at idx %1 (released %2 MiB)")
                     .arg(i)
                     .arg(double(cost) / 1048576.0, 0, 'f', 1);
        firstKept = i + 1;
        i = firstKept;
        if (total <= budget)
            break;
    }
}

void UndoBudget::onCleared()
{
    total = 0;
    firstKept = 0;
    kind = StatusNone;
    status.clear();
    costs.clear();
}
