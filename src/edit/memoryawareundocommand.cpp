/*
 * Adds up the pixel bytes of images for the steps' cost figures, the list form summing the
 * single-image form.
 */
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
    return image.isNull() ? 0 : image.sizeInBytes();
}

qint64 MemoryAwareUndoCommand::heldBytes(const QList<QImage> &images)
{
    qint64 total = 0;
    // Images in the list that share pixels are each counted in full.
    for (const QImage &image : images)
        total += heldBytes(image);
    return total;
}
