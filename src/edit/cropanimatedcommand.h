// The undo step of one animation cropped frame by frame. The canvas applies
// the crop before pushing, so the first redo does nothing. Redo leaves the
// item without encoded bytes (it encodes its frames itself when asked);
// undo gives it back the bytes it had.
#pragma once

#include "edit/memoryawareundocommand.h"
#include "edit/pixeledit.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QPointF>

class AnimatedImageItem;
class BoardHost;

class CropAnimatedCommand final : public MemoryAwareUndoCommand
{
public:
    CropAnimatedCommand(BoardHost *board, AnimatedImageItem *item, QList<QImage> newFrames, QList<int> newDelays,
                        QPointF newPos, double newRotation, QList<QImage> oldFrames, QList<int> oldDelays,
                        const QByteArray &oldRawBytes, QPointF oldPos, double oldRotation, double scale,
                        bool oldFlipH, bool oldFlipV, QUndoCommand *parent = nullptr);
    ~CropAnimatedCommand() override;

    void undo() override;
    void redo() override;
    void releasePayload() override;
    qint64 computeByteCost() const override;

    // The kept bytes and pixel generation before the crop, which undo puts back.
    PixelEdit::KeptSource oldSource;

private:
    BoardHost *board;
    AnimatedImageItem *item;
    QList<QImage> newFrames;
    QList<QImage> oldFrames;
    QList<int> newDelays;
    QList<int> oldDelays;
    QByteArray oldRawBytes;
    QPointF newPos;
    QPointF oldPos;
    double newRotation;
    double oldRotation;
    double scale;
    bool oldFlipH;
    bool oldFlipV;
    bool skipFirstRedo = true;
};
