// Base of the undo steps that hold large pixel payloads (images, frame lists,
// encoded bytes). UndoBudget asks each such step what it costs and, when the
// history grows beyond the memory budget, tells the oldest ones to drop their
// payload. A released step keeps its item pointers and small fields; the
// canvas never runs it again, because undo stops above the oldest step that
// still holds its payload.
#pragma once

#include <QUndoCommand>

class QImage;
template<typename T>
class QList;

class MemoryAwareUndoCommand : public QUndoCommand
{
public:
    explicit MemoryAwareUndoCommand(QUndoCommand *parent = nullptr);
    MemoryAwareUndoCommand(const QString &text, QUndoCommand *parent = nullptr);
    ~MemoryAwareUndoCommand() override;

    // Drops every image, frame list, byte array and long string the step
    // holds. Implementations call markReleased().
    virtual void releasePayload() = 0;

    // The bytes a release would give back. Count payloads with heldBytes():
    // pixel data that a live item (or another step) still shares is not freed
    // by dropping our copy, so it must not be counted against the budget.
    virtual qint64 computeByteCost() const = 0;

    bool isReleased() const { return released; }

    // Filled by UndoBudget the first time it needs the figure; −1 until then.
    qint64 cachedCost() const { return cachedCostBytes; }
    void setCachedCost(qint64 bytes) { cachedCostBytes = bytes; }

    // Bytes of pixel data that only this reference holds; 0 for a null image
    // and for data shared with any other QImage.
    static qint64 heldBytes(const QImage &image);
    static qint64 heldBytes(const QList<QImage> &images);

protected:
    void markReleased() { released = true; }

private:
    qint64 cachedCostBytes = -1;
    bool released = false;
};
