#include "edit/memoryawareundocommand.h"

#include <QImage>
#include <QList>

MemoryAwareUndoCommand::MemoryAwareUndoCommand(QUndoCommand *parent)
    : QUndoCommand(parent)
{}

MemoryAwareUndoCommand::MemoryAwareUndoCommand(const QString &text, QUndoCommand *parent)
    : QUndoCommand(text, parent)
{}

MemoryAwareUndoCommand::~MemoryAwareUndoCommand() = default;

qint64 MemoryAwareUndoCommand::heldBytes(const QImage &image)
{
    // A shallow copy shares its pixels: dropping one reference frees nothing
    // while the item (or another step) keeps the other.
    if (image.isNull() || !image.isDetached())
        return 0;
    return image.sizeInBytes();
}

qint64 MemoryAwareUndoCommand::heldBytes(const QList<QImage> &images)
{
    // A list shared with another holder keeps its images alive as a whole.
    if (!images.isDetached())
        return 0;
    qint64 total = 0;
    for (const QImage &image : images)
        total += heldBytes(image);
    return total;
}
