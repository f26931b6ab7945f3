// What the canvas does with drags from file managers, browsers, other windows
// of the program and other programs: which drags it accepts while they hover,
// and what a drop becomes (copied items, a web picture or its download, a
// board to open, files to import, raw picture data). A drop is accepted at
// once and its work continues from the event loop, so the source program is
// released before anything is decoded; file drops that arrive while a dropped
// import runs wait their turn.
#pragma once

#include <QList>
#include <QObject>
#include <QPointF>
#include <QUrl>

#include <deque>

class ImageCanvas;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QMimeData;

class CanvasDrops final : public QObject
{
    Q_OBJECT

public:
    explicit CanvasDrops(ImageCanvas &canvas);

    void dragEnter(QDragEnterEvent *event);
    void dragMove(QDragMoveEvent *event);
    void drop(QDropEvent *event);

    // Imports a file drop, or queues it while another dropped import runs.
    void runDroppedImport(const QList<QUrl> &urls, QPointF scenePos);
    bool isImportRunning() const { return importRunning; }
    int queuedImports() const { return int(queue.size()); }

    // Whether the canvas takes data of this kind at all.
    static bool canAcceptDropMime(const QMimeData *mime);
    // Whether a drag's source object lies in this window (drags from other
    // processes have none).
    bool fromThisWindow(const QObject *source) const;

private:
    struct QueuedDropImport
    {
        QList<QUrl> urls;
        QPointF pos;
    };

    // Refuses a drag or drop because the canvas is locked, with the lock
    // notice once per drag.
    void refuseLocked(QDropEvent *event);
    void refuseMoveOnly(QDropEvent *event);
    void dumpFormats(const QMimeData *mime) const;

    ImageCanvas &canvas;
    bool importRunning = false;
    bool lockNoticeGiven = false;
    bool moveNoticeGiven = false;
    std::deque<QueuedDropImport> queue;
};
