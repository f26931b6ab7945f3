// The undo step of one crop rectangle over several items: still pictures and
// animations cut to it (applied by the canvas before the push, so the first
// redo leaves them alone), and shapes and strokes turned into pictures of
// their part inside it (applied by every redo, the first included): the
// picture takes the shape's place in its group, at its z value, with its
// titles, and the shape either leaves the board (converted) or stays on it,
// hidden (pixel copy).
//
// Ownership: while the vector part is not applied the step owns the new
// pictures; while it is applied it owns the converted shapes. Kept (hidden)
// shapes, pictures and animations stay the board's.
#pragma once

#include "edit/memoryawareundocommand.h"
#include "edit/pixeledit.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QPointF>

class AnimatedImageItem;
class BoardHost;
class GroupItem;
class MovableImageItem;

class MultiCropCommand final : public MemoryAwareUndoCommand
{
public:
    // One still picture; the cropped state has no flips.
    struct Entry
    {
        MovableImageItem *item = nullptr;
        QImage newImage;
        QImage oldImage;
        QPointF newPos;
        QPointF oldPos;
        double newRotation = 0.0;
        double oldRotation = 0.0;
        double scale = 1.0;
        bool oldFlipH = false;
        bool oldFlipV = false;
        PixelEdit::KeptSource oldSource;
        // The cropped pixels' stand-in while redo builds their levels anew;
        // taken from the item by addEntry.
        StandInLevels newStandIn;
    };

    // One animation.
    struct AnimEntry
    {
        AnimatedImageItem *item = nullptr;
        QList<QImage> newFrames;
        QList<QImage> oldFrames;
        QList<int> newDelays;
        QList<int> oldDelays;
        QByteArray oldRawBytes;
        QPointF newPos;
        QPointF oldPos;
        double newRotation = 0.0;
        double oldRotation = 0.0;
        double scale = 1.0;
        bool oldFlipH = false;
        bool oldFlipV = false;
        PixelEdit::KeptSource oldSource;
    };

    // One shape or stroke and the picture made of its cropped part.
    struct VectorEntry
    {
        MovableImageItem *vectorItem = nullptr;
        MovableImageItem *pixelItem = nullptr; // not on the board until the first redo
        GroupItem *group = nullptr;            // the shape's nearest group at the crop
        double z = 0.0;
        bool keepVectorItem = false;
    };

    explicit MultiCropCommand(BoardHost *board, QUndoCommand *parent = nullptr);
    ~MultiCropCommand() override;

    void addEntry(Entry entry);
    void addAnimEntry(AnimEntry entry);
    void addVectorEntry(VectorEntry entry);
    bool isEmpty() const { return entries.isEmpty() && animEntries.isEmpty() && vectorEntries.isEmpty(); }

    void undo() override;
    void redo() override;
    void releasePayload() override;
    qint64 computeByteCost() const override;

    void applyNew(const Entry &entry) const;
    void applyOld(const Entry &entry) const;
    void applyNew(const AnimEntry &entry) const;
    void applyOld(const AnimEntry &entry) const;
    void applyNew(const VectorEntry &entry) const;
    void applyOld(const VectorEntry &entry) const;

private:
    BoardHost *board;
    QList<Entry> entries;
    QList<AnimEntry> animEntries;
    QList<VectorEntry> vectorEntries;
    bool skipFirstRedo = true;
    bool vectorApplied = false;
};
