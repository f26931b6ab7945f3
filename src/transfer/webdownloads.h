// The canvas's web downloads: one fetcher per dropped address, the pictures
// they bring placed where they were dropped, and the download pill that
// shows them once they take longer than a moment. Large pictures and
// animations from outside are decoded here too, off the GUI thread, so that
// the window keeps drawing while they decode, and other programs' clipboards
// are read for pastes; the pill counts them with the downloads, and its
// Cancel (or, for what pastes started, Escape) stops them.
#pragma once

#include "items/pixeltiers.h"
#include "transfer/clipboardread.h"
#include "transfer/contentplacement.h"

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QPointF>
#include <QSet>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

class DownloadPill;
class ImageCanvas;
class QThreadPool;
class WebImageFetcher;

class WebDownloads final : public QObject
{
    Q_OBJECT

public:
    // Quick downloads never flash the pill.
    static constexpr int pillDelayMs = 500;
    // Pictures from outside whose decode takes more memory than this are
    // decoded on a worker thread, where their levels are made too; smaller
    // ones are placed at once. Eight bytes a pixel at the decode's peak: the
    // line lies where a picture's levels are no longer made on the GUI
    // thread, so that such a picture is not decoded there either.
    static constexpr qint64 backgroundDecodeBytes = 8 * PixelTiers::levelsAtOnceMaxPixels;

    explicit WebDownloads(ImageCanvas &canvas);
    ~WebDownloads() override;

    void start(const QString &url, QPointF scenePos);
    // The address of an animation, pasted: an animation that arrives is
    // pasted at the scene point; anything else (a still picture, a failure)
    // runs `otherwise`, which pastes the rest of what the clipboard held.
    void startAnimationPaste(const QString &url, QPointF scenePos, std::function<void()> otherwise);
    // Turns downloaded bytes into a board item at the scene point (a still
    // picture once it is decoded).
    void placeDownloadedImage(const QByteArray &bytes, const QString &url, QPointF scenePos);
    // Decodes encoded picture bytes on a worker thread and then places the
    // picture as one step of the given kind; refusals and failures are
    // hinted (bytes that decode to nothing with `failure`, or else as an
    // unsupported format). `source` is the new item's source path.
    void decodeAndPlace(const QByteArray &bytes, const QString &source, QPointF scenePos, ContentPlacement::Step step,
                        const QString &failure = QString());
    // The same for the frames of an animation, within the import's limits.
    // Bytes that hold no animation after all run `otherwise`, or without it
    // are hinted.
    void decodeAnimationAndPlace(const QByteArray &bytes, const QString &source, QPointF scenePos,
                                 ContentPlacement::Step step, std::function<void()> otherwise = {});
    // A long paste: `work` runs on a worker thread while the pill (after
    // its delay) says a paste is under way; `done` then runs on this
    // thread, unless a cancel came first.
    void pasteInBackground(std::function<void()> work, std::function<void()> done);
    // Another program's clipboard read for a paste (see ClipboardRead) on a
    // worker thread, the pill saying a paste is under way; `done` gets what
    // came, on this thread, unless a cancel came first: then `cancelled`
    // runs instead (after the cancel has done its work), when given.
    // Returns the read's number for cancelRead().
    quint64 readClipboard(ClipboardRead::Part part, std::function<void(ClipboardRead::Content)> done,
                          std::function<void()> cancelled = {});
    // This process's own copied items, as they are on the clipboard, decoded
    // with their pictures on a worker thread the same way.
    void decodeCopiedItems(const QByteArray &bytes, std::function<void(ClipboardRead::Content)> done);
    // Stops one read of the clipboard, without running its `cancelled`;
    // false when it no longer ran.
    bool cancelRead(quint64 id);
    // Other long work of the board's (a separation) the same way, the pill
    // saying `caption` while nothing else runs.
    void runInBackground(const QString &caption, std::function<void()> work, std::function<void()> done);
    void refreshPill();
    // Stops every download; nothing is reported for them.
    void cancelAll();
    // Stops what pastes started (reads of the clipboard, long pastes, the
    // decoding of pasted pictures), as Escape does; false when none ran.
    bool cancelPastes();
    // After the canvas was resized.
    void reposition();

    // The threads pictures and animations from outside decode on, and
    // long pastes are read on.
    static QThreadPool *decodePool();

    // Downloads and decodes not yet done.
    int runningCount() const { return int(fetchers.size()) + decoding + pasting + working; }
    DownloadPill *pill() const { return downloadPill; }

signals:
    // The user cancelled everything the pill showed.
    void cancelled();

private:
    WebImageFetcher *fetch(const QString &url, std::function<void(const QByteArray &)> onBytes,
                           std::function<void(const QString &)> onFailure);
    void showPillIfStillRunning();
    void labelPill();
    void forget(WebImageFetcher *fetcher);
    // A still picture decoded on a worker: its pixels as RGBA8888, the format
    // its decoder gave, and its levels made there (level 0 the pixels).
    void placeStill(const QImage &image, QImage::Format decodedFormat, std::vector<QImage> levels,
                    const QString &source, QPointF scenePos, ContentPlacement::Step step);
    // One piece of work the pill counts: which count it raised, whether a
    // paste started it, and, for a read of the clipboard, the flag that
    // stops the reader.
    struct Job
    {
        int *counter = nullptr;
        bool paste = false;
        bool cancelled = false;
        SelectionReader::CancelFlag flag;
        quint64 id = 0;
        // Runs when a cancel stops the job.
        std::function<void()> onCancel;
    };
    // Runs what the cancelled jobs wanted run when stopped.
    static void tellCancelled(const std::vector<std::shared_ptr<Job>> &stopped);
    // Runs `decode` on the decode pool and places its still picture.
    template<typename Decode>
    void decodeInBackground(Decode decode, const QString &source, QPointF scenePos, ContentPlacement::Step step,
                            const QString &failure);
    std::shared_ptr<Job> startJob(int &counter, bool paste, SelectionReader::CancelFlag flag = {});
    // Whether the job's result is to be used: false after a cancel. A job
    // that counts lowers its count and leaves the list.
    bool endJob(const std::shared_ptr<Job> &job);
    // Runs `work` on a worker thread of `pool` (the decode pool when null)
    // as a job of `counter` until `done` has run here.
    // Its number, and what a cancel runs, are the job's.
    quint64 runCounted(int &counter, bool paste, std::function<void()> work, std::function<void()> done,
                       SelectionReader::CancelFlag flag = {}, QThreadPool *pool = nullptr,
                       std::function<void()> onCancel = {});

    ImageCanvas &canvas;
    QSet<WebImageFetcher *> fetchers;
    int decoding = 0;
    int pasting = 0;
    int working = 0;
    QString workCaption;
    std::vector<std::shared_ptr<Job>> jobs;
    quint64 lastJobId = 0;
    DownloadPill *downloadPill = nullptr;
    QTimer pillTimer;
};
