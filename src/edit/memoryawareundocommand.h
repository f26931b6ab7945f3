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

    // The bytes the payload holds. Count pictures with heldBytes(), in full
    // even while a live item or another step shares their pixels: a chain of
    // edits on one picture shares every image with its neighbour, and a
    // figure of 0 for shared pixels would let such a chain grow without
    // bound. Counting in full over-counts a chain by at most two, which errs
    // on the safe side.
    virtual qint64 computeByteCost() const = 0;

    bool isReleased() const { return released; }

    // Filled by UndoBudget the first time it needs the figure; −1 until then.
    qint64 cachedCost() const { return cachedCostBytes; }
    void setCachedCost(qint64 bytes) { cachedCostBytes = bytes; }

    // Bytes of pixel data the image holds, shared or not; 0 for a null image.
    static qint64 heldBytes(const QImage &image);
    static qint64 heldBytes(const QList<QImage> &images);

protected:
    void markReleased() { released = true; }

private:
    qint64 cachedCostBytes = -1;
    bool released = false;
};
