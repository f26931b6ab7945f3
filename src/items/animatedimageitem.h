// The board item of an animated picture (GIF, WebP, AVIF or our own "TVXF"
// frames container). All frames are decoded once and kept; playback follows
// the shared AnimationClock, and every change of the shown frame raises the
// frame generation and emits frameChanged().
#pragma once

#include "items/movableimageitem.h"

#include <QByteArray>
#include <QEventLoop>
#include <QList>
#include <QObject>

#include <functional>

class AnimatedImageItem final : public QObject, public MovableImageItem
{
    Q_OBJECT

public:
    enum { Type = ItemType::AnimatedImage };

    explicit AnimatedImageItem(const QByteArray &bytes, QGraphicsItem *parent = nullptr);
    explicit AnimatedImageItem(const QString &path, QGraphicsItem *parent = nullptr);

    // The frames of an animation file and its bytes. Decoding touches no
    // item, so it may run on a worker thread; the item is then made from the
    // result on the GUI thread.
    struct DecodedFrames
    {
        QByteArray raw;
        QList<QImage> frames;
        QList<int> delays;
    };
    // `progress`, when given, hears on the decoding thread how many frames
    // are decoded of how many the file announces (0 when it announces none).
    using FrameProgress = std::function<void(int done, int total)>;
    static DecodedFrames decodeFile(const QString &path, const FrameProgress &progress = {});
    // The same for bytes from a board, a paste or a download; nothing is
    // decoded beyond the memory budget (the bytes are kept).
    static DecodedFrames decodeBytes(const QByteArray &bytes, const FrameProgress &progress = {});
    AnimatedImageItem(const QString &path, DecodedFrames decoded, QGraphicsItem *parent = nullptr);
    // Runs the decodes on worker threads while this thread goes on taking
    // its events (`flags` tells which), and gives their results in order
    // once all are done; `progress` hears how many are done as they finish.
    // The GUI thread keeps drawing and answering its timers meanwhile.
    using DecodeJob = std::function<DecodedFrames()>;
    static QList<DecodedFrames> decodeWhileWaiting(const QList<DecodeJob> &jobs, QEventLoop::ProcessEventsFlags flags,
                                                   const std::function<void(int done)> &progress = {});
    AnimatedImageItem(const AnimatedImageItem &other);
    ~AnimatedImageItem() override;

    int type() const override { return Type; }
    bool isAnimated() const override;
    qint32 frameGeneration() const override { return generation; }
    const QImage &currentFrameImage() const override;
    void setGreyscale(bool on) override;

    // What the bytes announce before anything is decoded: the first frame's
    // size (invalid when no header tells it) and the number of frames.
    struct Probe
    {
        QSize size;
        int frames = 0;
    };
    static Probe probe(const QByteArray &bytes);
    // An item that keeps the bytes (saved as they came) but decodes nothing:
    // an empty picture of the given size, for animations that must not be
    // decoded now.
    static AnimatedImageItem *placeholder(const QByteArray &bytes, QSize size);
    // The shown frame and the playing a placeholder's record stored: a
    // placeholder has no frames to show or play, but saving it keeps them.
    void holdStoredPlayback(int frame, bool play);
    struct Playback
    {
        int frame = 0;
        bool playing = false;
    };
    // What a save writes: the playback shown, or a placeholder's held one.
    Playback savedPlayback() const;

    // The frames container: "TVXF", version 1, frame count, then per frame a
    // delay, a byte length and a PNG file (little-endian, no padding).
    static bool isEncodedFrames(const QByteArray &bytes);
    static bool decodeFrames(const QByteArray &bytes, QList<QImage> &frames, QList<int> &delays);
    static QByteArray encodeFrames(const QList<QImage> &frames, const QList<int> &delays);
    QByteArray rawGifData() const;

    // Timeline, in the clock's milliseconds.
    void rebuildTimeline();
    qint64 phaseAt(qint64 now) const;
    int frameForPhase(qint64 phase) const;
    int frameAt(qint64 now) const;
    qint64 frameStartMs(int frame) const;
    qint64 msUntilNextFrame(qint64 now) const;
    void advanceTo(qint64 now);

    void play();
    void pause();
    bool isPlaying() const { return playing; }
    void setPlaybackOrigin(qint64 originMs);
    void setCurrentFrame(int frame);
    void nextFrame();
    void previousFrame();

    void setAnimationData(QList<QImage> frames, QList<int> delays, const QByteArray &rawData);

    const QList<QImage> &frameImages() const { return frames; }
    const QList<int> &frameDelays() const { return delays; }
    int currentFrameIndex() const { return currentFrame; }
    const QList<qint64> &frameEndTimes() const { return frameEnds; }
    qint64 loopMs() const { return totalMs; }
    qint64 playbackOriginMs() const { return originMs; }
    qint64 pausedPhase() const { return pausedPhaseMs; }

signals:
    void frameChanged();

private:
    AnimatedImageItem(const QByteArray &bytes, QSize placeholderSize);
    void takeFirstFrame();
    static void readWithImageReader(class QImageReader &reader, QList<QImage> &frames, QList<int> &delays,
                                    const FrameProgress &progress = {});

    QList<QImage> frames;
    QList<int> delays;
    qint32 currentFrame = 0;
    qint32 generation = 0;
    mutable QByteArray rawData;
    QList<qint64> frameEnds;
    qint64 totalMs = 0;
    qint64 originMs = 0;
    qint64 pausedPhaseMs = 0;
    bool playing = false;
    Playback held;
};
