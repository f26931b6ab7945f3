// One progressive board load: the layout is built at once with placeholders
// for the still pictures and the animations, whose stored bytes are then read
// and decoded off the GUI thread and installed on it (the pictures in small
// batches, each animation once all its frames are in). Cancelling keeps the
// placeholders not yet filled on the board with their stored bytes, so a
// later save writes them back unchanged.
#pragma once

#include "board/tvxcodec.h"
#include "board/tvxformat.h"
#include "board/tvxloadparts.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <memory>
#include <vector>

class MovableImageItem;
class QGraphicsItem;

namespace TvxFormat::LoadParts {
class BoardSnapshot;
}

class TvxLoadSession final : public QObject
{
    Q_OBJECT

public:
    TvxLoadSession(TvxFormat::LoadTarget target, QObject *parent);
    ~TvxLoadSession() override;

    // Builds the layout from the file and starts reading and decoding the
    // pictures. False, with the target untouched, when the file cannot be
    // read as a board. A board without still pictures or animations has
    // finished when this returns.
    bool start(const QString &path, TvxFormat::LoadReport *report = nullptr);
    // Ends the session: decodes already running complete, results already
    // arrived are installed, the rest stay placeholders with their stored
    // bytes. Safe to repeat.
    void cancel();
    // The item leaves the board: its picture is never installed and it
    // counts as done. A clone the session fills (see adopt()) that is
    // deleted must be told of here first.
    void notifyItemRemoved(const QGraphicsItem *item);

    // Whether the item is a picture or an animation of this load that still
    // waits for its pixels.
    bool isWaitingForPixels(const QGraphicsItem *item) const;
    // A copy or a drag of pictures still waiting for their pixels carries
    // their stored bytes: each still picture of `items` that waits is given
    // its own stored bytes now (which a save writes for it anyway), as far
    // as the load has read them from the file. Returns how many still wait
    // for theirs: storedBytesRead() tells when more have been read, and
    // finished() when no more will come (those without bytes then have none
    // that can be read).
    int lendStoredBytes(const std::vector<MovableImageItem *> &items);
    // A clone of a picture or an animation still waiting for its pixels
    // (a duplicate, a copy's prototype, a paste of one) gets them with its
    // source, on or off the board: false when the source waits for nothing
    // of this load. Off the board a clone is filled but not shown; a clone
    // left waiting when the load is cancelled keeps the stored bytes.
    bool adopt(const MovableImageItem *source, MovableImageItem *clone);

    // Whether start() is still reading and building the layout (the
    // window's events run meanwhile): a cancel then leaves out the texts and
    // tables not read yet and ends the session once start() returns.
    bool isBuilding() const { return building; }
    // Why the load failed after it started; empty while it did not.
    const QString &failureMessage() const { return failure; }
    int doneCount() const { return done; }
    int totalCount() const { return total; }
    bool isFinished() const { return finishedEmitted; }
    // Whether every picture's decode has ended (the rest go in at the short pace).
    bool isDecodingDone() const { return allDecodeDone; }
    // Once finished: the pictures found to hold no picture data while they
    // were filled in (they stay empty boxes), one line each as a load's
    // report words them. The report start() filled could not know of them.
    QStringList pictureNotes() const;
    // Once cancelled: how many pictures and animations were left as
    // placeholders, keeping their stored bytes.
    int unfilledCount() const { return leftUnfilled; }

    // While pictures are still being decoded, what has arrived goes on the
    // board in steps: each step costs a frame of the whole board, which on a
    // software renderer takes as long as many decodes. The first step comes
    // kFillTickMs after the first picture arrived; each later one waits a
    // quarter longer than the one before, up to kFillTickMaxMs, so a long
    // load spends fewer frames on showing its progress while the board still
    // visibly fills in. Once the last picture is decoded the rest goes in at
    // once, in steps kTickMs apart should it take longer than a step may.
    static constexpr int kFillTickMs = 200;
    static constexpr int kFillTickMaxMs = 500;
    static constexpr int kTickMs = 16;
    // How long one step may go on putting pictures on the board: this long,
    // or an eighth of the wait before it where that is longer, so that the
    // rarer steps of a long load keep up with its decoding instead of
    // leaving a backlog for frames after the last decode. Painting and
    // input get their turn between steps.
    static constexpr int kStepBudgetMs = 50;

signals:
    // Decoding starts with this many placeholders (the pill shows 0 of it).
    void started(int total);
    void progress(int done, int total);
    // The file was overwritten in place while it was read: the board was
    // cleared, and `message` tells the user. Then finished() follows.
    void failed(const QString &message);
    // Exactly once: completed, cancelled, failed or failed to start.
    void finished();
    // Stored bytes that lendStoredBytes() waited for have been read.
    void storedBytesRead();

private slots:
    void onResultReady(int index);
    void onAllDecodeDone();
    void onDrainTick();
    void onAwaitedRowsRead();

private:
    struct ImageRec
    {
        QByteArray bytes; // the stored blob, once read
        MovableImageItem *item = nullptr;
        QString sourceFormat;
        int imageId = 0;
        bool exifAutoTransform = false;
        bool decodeFailed = false;
        bool settled = false; // promoted or given up
        int record = -1;      // its place among the board's picture records
        bool overBudget = false;    // not decoded: the board's budget was spent
        bool rowUnreadable = false; // its row could not be read from the file
        // A clone filled with the record it follows (not one of the board's
        // records: neither counted nor named).
        bool adopted = false;
    };
    struct Arrival
    {
        TvxDecodedImage result;
        std::vector<QImage> chain; // the levels shared by the picture's records
        QByteArray bytes;
        bool overBudget = false;
    };
    struct Feed;

    void receive(const std::vector<int> &indexes, const TvxDecodedImage &result, const std::vector<QImage> &chain,
                 const QByteArray &bytes, bool overBudget);
    void promoteItem(int index);
    bool promote(ImageRec &rec, const TvxDecodedImage &result, const std::vector<QImage> &chain);
    void keepBytes(ImageRec &rec, const QByteArray &bytes);
    bool readMissingBytes();
    void failChanged();
    void stopFeed();
    void settle(ImageRec &rec);
    void finalizeAndFinish();
    void emitFinishedOnce();
    void startAnimationDecodes();
    void animationDecoded(int index, TvxFormat::LoadParts::PendingAnimation pending,
                          AnimatedImageItem::DecodedFrames decoded);
    void finishWhenAllIn();

    TvxFormat::LoadTarget target;
    QString boardPath;
    QString failure;
    std::unique_ptr<TvxFormat::LoadParts::BoardSnapshot> snapshot;
    QList<ImageRec> imageRecs;
    QHash<const QGraphicsItem *, int> recOfItem;
    // The animations whose frames decode on the pool; an entry's item is
    // null once it left the board.
    std::vector<TvxFormat::LoadParts::PendingAnimation> animations;
    QHash<const QGraphicsItem *, int> animationOfItem;
    // Clones filled with a record or an animation of the load: by the
    // index of the record whose decode they take, or the animation's.
    QHash<int, QList<int>> followersOfRecord;
    QHash<int, QList<AnimatedImageItem *>> followersOfAnimation;
    QHash<const QGraphicsItem *, int> animationOfFollower;
    int animationsLeft = 0;
    std::shared_ptr<Feed> feed;
    QHash<int, Arrival> arrived;
    QTimer drainTimer;
    // The wait before the next step while decodes run.
    int fillTickMs = kFillTickMs;
    QList<int> pending;
    QList<TvxCodec::RecordNote> unreadable; // pictures left without pixels, with why
    int done = 0;
    int total = 0;
    int leftUnfilled = 0;
    bool cancelled = false;
    bool finishedEmitted = false;
    bool allDecodeDone = false;
    // While start() builds the layout the window's events run; a cancel then
    // stops the reading of texts and tables, and takes effect once the rest
    // of the layout is in.
    bool building = false;
    bool cancelAsked = false;
    int bornColdFloor = 0;
    int bornColdCount = 0;
    // What the decoded pictures may still keep resident; shared with the pool.
    std::shared_ptr<std::atomic<qint64>> budget;
};
