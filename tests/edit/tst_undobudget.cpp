#include "common/testmain.h"

#include "edit/memoryawareundocommand.h"
#include "edit/undobudget.h"

#include <QUndoStack>

namespace {

constexpr qint64 MiB = 1024 * 1024;

// A pixel step as the real ones behave: it holds an image (or, to keep the
// tests light, just a declared size) and drops it on release. Undo and redo
// note whether they ran on a released payload, which must never happen.
class PayloadStep final : public MemoryAwareUndoCommand
{
public:
    PayloadStep(qint64 bytes, int *ranReleased, QUndoCommand *parent = nullptr)
        : MemoryAwareUndoCommand(QStringLiteral("payload"), parent)
        , bytes(bytes)
        , ranReleased(ranReleased)
    {}
    PayloadStep(const QImage &image, int *ranReleased)
        : MemoryAwareUndoCommand(QStringLiteral("image"))
        , image(image)
        , ranReleased(ranReleased)
    {}

    void undo() override { check(); }
    void redo() override { check(); }
    void releasePayload() override
    {
        bytes = 0;
        image = QImage();
        markReleased();
    }
    qint64 computeByteCost() const override { return bytes + heldBytes(image); }

    qint64 bytes = 0;
    QImage image;

private:
    void check()
    {
        if (isReleased() && ranReleased)
            ++*ranReleased;
    }
    int *ranReleased = nullptr;
};

// A picture edit: the pixels before and after, as the crop and pixel steps
// keep them.
class ChainStep final : public MemoryAwareUndoCommand
{
public:
    ChainStep(const QImage &before, const QImage &after, int *ranReleased)
        : MemoryAwareUndoCommand(QStringLiteral("edit"))
        , before(before)
        , after(after)
        , ranReleased(ranReleased)
    {}
    void undo() override { check(); }
    void redo() override { check(); }
    void releasePayload() override
    {
        before = QImage();
        after = QImage();
        markReleased();
    }
    qint64 computeByteCost() const override { return heldBytes(before) + heldBytes(after); }

    QImage before;
    QImage after;

private:
    void check()
    {
        if (isReleased())
            ++*ranReleased;
    }
    int *ranReleased;
};

// A small step that merges with the next one of its kind, or makes itself
// obsolete when asked to.
class MergeStep final : public QUndoCommand
{
public:
    explicit MergeStep(bool obsoleteAfterMerge = false)
        : obsoleteAfterMerge(obsoleteAfterMerge)
    {}
    int id() const override { return 4242; }
    bool mergeWith(const QUndoCommand *) override
    {
        if (obsoleteAfterMerge)
            setObsolete(true);
        return true;
    }
    void undo() override {}
    void redo() override {}

private:
    bool obsoleteAfterMerge;
};

// The canvas's undo gate, reduced to what the budget sees.
struct Gate
{
    QUndoStack stack;
    UndoBudget budget;
    int ranReleased = 0;

    void push(QUndoCommand *command)
    {
        const int count = stack.count();
        const int index = stack.index();
        stack.push(command);
        budget.onPushed(&stack, count, index, command);
    }
    void pushBytes(qint64 bytes) { push(new PayloadStep(bytes, &ranReleased)); }
    void endMacro()
    {
        const int count = stack.count();
        const int index = stack.index();
        const QUndoCommand *macro = count > 0 ? stack.command(count - 1) : nullptr;
        stack.endMacro();
        budget.onPushed(&stack, count, index, macro);
    }
    // The canvas's refusal: never below the oldest step that holds its payload.
    bool undo()
    {
        if (!stack.canUndo() || stack.index() <= budget.firstKeptIndex())
            return false;
        stack.undo();
        return true;
    }
    bool released(int i) const { return static_cast<const MemoryAwareUndoCommand *>(stack.command(i))->isReleased(); }
    // Every step from the first kept one on must still hold its payload.
    bool keptStepsIntact() const
    {
        for (int i = budget.firstKeptIndex(); i < stack.count(); ++i) {
            auto *aware = dynamic_cast<const MemoryAwareUndoCommand *>(stack.command(i));
            if (aware && aware->isReleased())
                return false;
        }
        return true;
    }
};

} // namespace

class tst_UndoBudget final : public QObject
{
    Q_OBJECT

private slots:
    void heldBytesCountsSharedPixelsInFull();
    void totalFollowsPushes();
    void releasesOldestBeyondBudget();
    void totalEqualToBudgetReleasesNothing();
    void stepLimitDropsOldestCost_data();
    void stepLimitDropsOldestCost();
    void redoTailIsDiscarded();
    void macroCountsOnceWhenClosed();
    void mergeAfterUndoIsNoStepLimitDrop_data();
    void mergeAfterUndoIsNoStepLimitDrop();
    void loweringBudgetReleasesAndRaisingRestoresNothing();
    void chainOfPictureEditsIsReleased();
    void clearedStartsFresh();
};

void tst_UndoBudget::heldBytesCountsSharedPixelsInFull()
{
    QImage image(64, 32, QImage::Format_RGBA8888);
    QCOMPARE(MemoryAwareUndoCommand::heldBytes(image), qint64(64 * 32 * 4));
    QCOMPARE(MemoryAwareUndoCommand::heldBytes(QImage()), qint64(0));
    {
        const QImage live = image; // e.g. the item still shows these pixels
        QCOMPARE(MemoryAwareUndoCommand::heldBytes(image), qint64(64 * 32 * 4));
    }

    QList<QImage> frames{image.copy(), image.copy()};
    const QList<QImage> sharedList = frames;
    QCOMPARE(MemoryAwareUndoCommand::heldBytes(frames), qint64(2 * 64 * 32 * 4));
}

void tst_UndoBudget::totalFollowsPushes()
{
    Gate gate;
    gate.pushBytes(3 * MiB);
    gate.push(new MergeStep); // not memory-aware: costs nothing
    gate.pushBytes(5 * MiB);
    QCOMPARE(gate.budget.totalBytes(), 8 * MiB);
    QCOMPARE(gate.budget.firstKeptIndex(), 0);
    QCOMPARE(gate.budget.statusKind(), int(UndoBudget::StatusNone));

    // A parent step costs the sum of its memory-aware children.
    auto *parent = new QUndoCommand(QStringLiteral("parent"));
    new PayloadStep(2 * MiB, nullptr, parent);
    new PayloadStep(4 * MiB, nullptr, parent);
    gate.push(parent);
    QCOMPARE(gate.budget.totalBytes(), 14 * MiB);
}

void tst_UndoBudget::releasesOldestBeyondBudget()
{
    Gate gate;
    gate.budget.setBudgetBytes(64 * MiB);
    for (int i = 0; i < 4; ++i)
        gate.pushBytes(10 * MiB);
    QCOMPARE(gate.budget.firstKeptIndex(), 0);

    gate.pushBytes(100 * MiB);
    QCOMPARE(gate.stack.index(), 5);
    QCOMPARE(gate.budget.firstKeptIndex(), 4);
    QCOMPARE(gate.budget.totalBytes(), 100 * MiB); // still above: the newest stays
    for (int i = 0; i < 4; ++i)
        QVERIFY(gate.released(i));
    QVERIFY(!gate.released(4));
    QCOMPARE(gate.budget.statusKind(), int(UndoBudget::StatusReleased));
    QCOMPARE(gate.budget.statusText(), QStringLiteral("Memory eviction at idx 3 (released 10.0 MiB)"));

    // One undo is allowed, the next is refused; redo works again.
    QVERIFY(gate.undo());
    QVERIFY(!gate.undo());
    QCOMPARE(gate.stack.index(), 4);
    gate.stack.redo();
    QCOMPARE(gate.ranReleased, 0);
}

void tst_UndoBudget::totalEqualToBudgetReleasesNothing()
{
    Gate gate;
    gate.budget.setBudgetBytes(30 * MiB);
    for (int i = 0; i < 3; ++i)
        gate.pushBytes(10 * MiB);
    QCOMPARE(gate.budget.totalBytes(), 30 * MiB);
    QCOMPARE(gate.budget.firstKeptIndex(), 0);
    QCOMPARE(gate.budget.statusKind(), int(UndoBudget::StatusNone));

    gate.budget.setBudgetBytes(-5);
    QCOMPARE(gate.budget.budgetBytes(), qint64(0));
}

void tst_UndoBudget::stepLimitDropsOldestCost_data()
{
    QTest::addColumn<bool>("asMacro");
    QTest::newRow("push") << false;
    QTest::newRow("macro") << true;
}

void tst_UndoBudget::stepLimitDropsOldestCost()
{
    QFETCH(bool, asMacro);
    Gate gate;
    gate.stack.setUndoLimit(5);
    gate.budget.setBudgetBytes(25 * MiB);
    for (int i = 0; i < 5; ++i)
        gate.pushBytes(qint64(i + 1) * MiB); // 1..5 MiB
    QCOMPARE(gate.budget.totalBytes(), 15 * MiB);

    // Push 20 MiB: the oldest (1 MiB) goes for the limit, then steps are
    // released until the total fits.
    if (asMacro) {
        gate.stack.beginMacro(QStringLiteral("macro"));
        gate.pushBytes(20 * MiB);
        gate.endMacro();
    } else {
        gate.pushBytes(20 * MiB);
    }
    QCOMPARE(gate.stack.count(), 5);
    QCOMPARE(gate.stack.index(), 5);
    // 2+3+4+5+20 = 34 > 25: releasing 2 and 3 leaves 29, then 4 leaves 25.
    QCOMPARE(gate.budget.totalBytes(), 25 * MiB);
    QCOMPARE(gate.budget.firstKeptIndex(), 3);
    QVERIFY(gate.keptStepsIntact());

    // Each further push at the limit lowers the first kept index by one.
    gate.budget.setBudgetBytes(qint64(1) << 40);
    gate.pushBytes(1 * MiB);
    QCOMPARE(gate.budget.firstKeptIndex(), 2);
    QCOMPARE(gate.budget.statusKind(), int(UndoBudget::StatusCountCap));
    QCOMPARE(gate.budget.statusText(), QStringLiteral("Count cap dropped 1 entry"));
    QCOMPARE(gate.budget.totalBytes(), 26 * MiB); // 5 + 20 + 1
    gate.pushBytes(1 * MiB);
    gate.pushBytes(1 * MiB);
    gate.pushBytes(1 * MiB);
    QCOMPARE(gate.budget.firstKeptIndex(), 0);
    QVERIFY(gate.keptStepsIntact());

    // Undo is refused only at the bottom, with no release involved.
    int undone = 0;
    while (gate.undo())
        ++undone;
    QCOMPARE(undone, 5);
    QCOMPARE(gate.ranReleased, 0);
}

void tst_UndoBudget::redoTailIsDiscarded()
{
    Gate gate;
    for (int i = 0; i < 5; ++i)
        gate.pushBytes(qint64(i + 1) * MiB);
    QVERIFY(gate.undo());
    QVERIFY(gate.undo());
    QVERIFY(gate.undo());
    gate.pushBytes(7 * MiB);
    QCOMPARE(gate.stack.count(), 3);
    QCOMPARE(gate.budget.totalBytes(), (1 + 2 + 7) * MiB);
}

void tst_UndoBudget::macroCountsOnceWhenClosed()
{
    Gate gate;
    gate.pushBytes(1 * MiB);
    QVERIFY(gate.undo()); // a redo tail that the macro will discard
    gate.stack.beginMacro(QStringLiteral("Cut"));
    gate.pushBytes(2 * MiB);
    gate.push(new MergeStep);
    gate.pushBytes(3 * MiB);
    QCOMPARE(gate.budget.totalBytes(), 1 * MiB); // nothing while open
    gate.endMacro();
    QCOMPARE(gate.stack.count(), 1);
    QCOMPARE(gate.budget.totalBytes(), 5 * MiB);
}

void tst_UndoBudget::mergeAfterUndoIsNoStepLimitDrop_data()
{
    QTest::addColumn<bool>("obsolete");
    QTest::newRow("merge") << false;
    QTest::newRow("merge into obsolete") << true;
}

void tst_UndoBudget::mergeAfterUndoIsNoStepLimitDrop()
{
    QFETCH(bool, obsolete);
    Gate gate;
    gate.budget.setBudgetBytes(20 * MiB);
    for (int i = 0; i < 4; ++i)
        gate.pushBytes(10 * MiB);
    gate.push(new MergeStep(obsolete));
    gate.pushBytes(10 * MiB);
    // P0 P1 P2 P3 M4 P5: the first three payloads were released.
    QCOMPARE(gate.budget.firstKeptIndex(), 3);
    QVERIFY(gate.undo()); // P5 becomes a redo tail, M4 is on top

    // The push discards P5 and merges into M4 (which may then vanish): the
    // stack shrinks without dropping anything at its bottom.
    gate.push(new MergeStep);
    QCOMPARE(gate.stack.count(), obsolete ? 4 : 5);
    QCOMPARE(gate.budget.firstKeptIndex(), 3);
    QCOMPARE(gate.budget.totalBytes(), 10 * MiB);
    QVERIFY(gate.budget.statusKind() != int(UndoBudget::StatusCountCap));
    QVERIFY(gate.keptStepsIntact());

    while (gate.undo()) {
    }
    QCOMPARE(gate.stack.index(), 3);
    QCOMPARE(gate.ranReleased, 0);
}

void tst_UndoBudget::loweringBudgetReleasesAndRaisingRestoresNothing()
{
    Gate gate;
    for (int i = 0; i < 4; ++i)
        gate.pushBytes(10 * MiB);
    gate.budget.setBudgetBytes(15 * MiB);
    QCOMPARE(gate.budget.firstKeptIndex(), 0); // the setter alone releases nothing
    gate.budget.evictIfOver(&gate.stack);
    QCOMPARE(gate.budget.firstKeptIndex(), 3);
    QCOMPARE(gate.budget.totalBytes(), 10 * MiB);

    gate.budget.setBudgetBytes(1000 * MiB);
    gate.budget.evictIfOver(&gate.stack);
    QCOMPARE(gate.budget.firstKeptIndex(), 3);
    QVERIFY(gate.undo());
    QVERIFY(!gate.undo());
    QCOMPARE(gate.budget.statusKind(), int(UndoBudget::StatusReleased));
    QCOMPARE(gate.ranReleased, 0);
}

void tst_UndoBudget::chainOfPictureEditsIsReleased()
{
    // Sixty crop-like edits of one 2000 x 2000 picture: each step keeps the
    // picture before and after, and each "after" is the next step's
    // "before", so every image is shared by two holders. The pixels are real
    // memory all the same and must count, or the chain is never released.
    Gate gate;
    gate.budget.setBudgetBytes(64 * MiB);
    constexpr int steps = 60;
    constexpr qint64 imageBytes = qint64(2000) * 2000 * 4;
    QImage live(2000, 2000, QImage::Format_RGBA8888);
    live.fill(0);
    for (int i = 0; i < steps; ++i) {
        QImage next(2000, 2000, QImage::Format_RGBA8888);
        next.fill(uint(i + 1));
        gate.push(new ChainStep(live, next, &gate.ranReleased));
        live = next;
    }

    // Two steps (4 images) fit 64 MiB, three do not.
    QCOMPARE(gate.stack.index(), steps);
    QCOMPARE(gate.budget.firstKeptIndex(), steps - 2);
    QCOMPARE(gate.budget.totalBytes(), 2 * 2 * imageBytes);
    QCOMPARE(gate.budget.statusKind(), int(UndoBudget::StatusReleased));
    for (int i = 0; i < steps - 2; ++i)
        QVERIFY2(gate.released(i), qPrintable(QString::number(i)));
    QVERIFY(gate.keptStepsIntact());
    // The released steps really let their pixels go.
    const auto *oldest = static_cast<const ChainStep *>(gate.stack.command(0));
    QVERIFY(oldest->before.isNull() && oldest->after.isNull());

    QVERIFY(gate.undo());
    QVERIFY(gate.undo());
    QVERIFY(!gate.undo());
    QCOMPARE(gate.stack.index(), steps - 2);
    QCOMPARE(gate.ranReleased, 0);
}

void tst_UndoBudget::clearedStartsFresh()
{
    Gate gate;
    gate.budget.setBudgetBytes(64 * MiB);
    gate.pushBytes(50 * MiB);
    gate.pushBytes(50 * MiB);
    QCOMPARE(gate.budget.firstKeptIndex(), 1);
    gate.stack.clear();
    gate.budget.onCleared();
    QCOMPARE(gate.budget.totalBytes(), qint64(0));
    QCOMPARE(gate.budget.firstKeptIndex(), 0);
    QCOMPARE(gate.budget.statusKind(), int(UndoBudget::StatusNone));
    QVERIFY(gate.budget.statusText().isEmpty());
    QCOMPARE(gate.budget.budgetBytes(), 64 * MiB);
    gate.pushBytes(5 * MiB);
    QCOMPARE(gate.budget.totalBytes(), 5 * MiB);
}

TAVOLIX_TEST_MAIN(tst_UndoBudget)
#include "tst_undobudget.moc"
