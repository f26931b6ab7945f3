// The undo step that turns an animation's frames into still pictures in a row
// below it. Unlike most steps it does its work in its first redo (run by the
// push): making many pictures takes a while, so it keeps the window painting,
// shows progress after 100 ms and stops on Escape, in which case it removes
// what it made and becomes obsolete (the undo stack drops it).
#pragma once

#include "edit/memoryawareundocommand.h"

#include <QImage>
#include <QList>
#include <QPointF>
#include <QSize>
#include <QString>

#include <vector>

class AnimatedImageItem;
class BoardHost;
class MovableImageItem;

class ExtractGifFramesCommand final : public MemoryAwareUndoCommand
{
public:
    ExtractGifFramesCommand(BoardHost *board, AnimatedImageItem *animation, QUndoCommand *parent = nullptr);
    ~ExtractGifFramesCommand() override;

    void undo() override;
    void redo() override;
    void releasePayload() override;
    qint64 computeByteCost() const override;

    // One picture's size for frames of `source` shown at `scale`: rounded,
    // at least one pixel each way.
    static QSize pictureSize(QSize source, double scale);
    // Whether the pictures of every frame fit the memory a picture may take.
    static bool fitsBudget(const AnimatedImageItem *animation);

    const std::vector<MovableImageItem *> &createdItems() const { return created; }
    bool wasCancelled() const { return cancelled; }

private:
    void extract();

    BoardHost *board;
    QList<QImage> frames;
    QPointF position;
    double scale = 1.0;
    double rotation = 0.0;
    QSize sourceSize;
    int currentIndex = 0;
    QString sourcePath;
    std::vector<MovableImageItem *> created;
    bool pending = true;
    bool detached = false;
    bool cancelled = false;
};
