#include "board/tvxloadsession.h"

#include "board/tvxcodec.h"
#include "board/tvxloadparts.h"
#include "imaging/rambudget.h"
#include "items/groupitem.h"
#include "items/movableimageitem.h"
#include "text/movabletextitem.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QGraphicsScene>
#include <QJsonArray>
#include <QLoggingCategory>
#include <QMutex>
#include <QPointer>
#include <QSet>
#include <QThread>
#include <QThreadPool>
#include <QWaitCondition>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <vector>

namespace {

Q_LOGGING_CATEGORY(lcLoadSourceCache, "tavolix.sourcecache")

bool hasResult(const TvxDecodedImage &result)
{
    return !result.image.isNull() || result.isReduced();
}

// Holds the target's frames from its making until release() or its end.
class FrameHold
{
public:
    explicit FrameHold(const TvxFormat::LoadTarget &target)
        : target(target)
    {
        if (target.holdFrames) {
            target.holdFrames(true);
            held = true;
        }
    }
    ~FrameHold() { release(); }
    FrameHold(const FrameHold &) = delete;
    FrameHold &operator=(const FrameHold &) = delete;

    void release()
    {
        if (!held)
            return;
        held = false;
        target.holdFrames(false);
    }

private:
    const TvxFormat::LoadTarget &target;
    bool held = false;
};

} // namespace

// What the reader and the pool threads share with the session: the stored
// bytes are read in file order from the session's snapshot of the file on
// the snapshot's thread, which hands each picture to a decode task of its
// own. The session waits for every task before it lets go of the feed.
struct TvxLoadSession::Feed
{
    // One decode of a stored picture in one orientation, and the records
    // that show it.
    struct Decode
    {
        bool exifAutoTransform = false;
        QString format;
        std::vector<int> indexes;
    };

    TvxFormat::LoadParts::BoardSnapshot *snapshot = nullptr;
    QHash<int, std::vector<Decode>> decodesOfRow;
    int limit = 0;
    std::shared_ptr<std::atomic<qint64>> budget;
    QThreadPool *pool = nullptr;
    QPointer<TvxLoadSession> session;
    std::atomic<bool> stop{false};
    // While the files these name exist, the reader hands over no further
    // picture, or no picture is decoded: how the tests act on a board whose
    // pictures are not read, or read but not filled in.
    QString holdReads = qEnvironmentVariable("TAVOLIX_HOLD_LOAD_READS");
    QString holdDecodes = qEnvironmentVariable("TAVOLIX_HOLD_LOAD_DECODES");

    void holdWhile(const QString &path) const
    {
        while (!path.isEmpty() && !stop.load() && QFileInfo::exists(path))
            QThread::msleep(20);
    }

    QMutex mutex;
    QWaitCondition idle;
    int running = 0; // the reading and the decode tasks not yet ended

    // Each row's stored bytes as the reader hands them over (shared with
    // its decode, so they cost nothing more), for a copy of a picture still
    // waiting for its pixels; and the rows such a copy waits for.
    QMutex readMutex;
    QHash<int, QByteArray> readRows;
    QSet<int> awaitedRows;
    QList<std::pair<Decode, QByteArray>> heldDecodes;

    // Rows handed over by the reader(s), on their threads.
    void noteRead(int id, const QByteArray &bytes)
    {
        bool awaited = false;
        {
            QMutexLocker lock(&readMutex);
            readRows.insert(id, bytes);
            awaited = awaitedRows.remove(id);
        }
        if (!awaited)
            return;
        if (TvxLoadSession *target = session.data())
            QMetaObject::invokeMethod(target, &TvxLoadSession::onAwaitedRowsRead, Qt::QueuedConnection);
    }

    // The row's bytes when read; otherwise the row is awaited.
    QByteArray readOrAwait(int id)
    {
        QMutexLocker lock(&readMutex);
        const auto it = readRows.constFind(id);
        if (it != readRows.constEnd())
            return it.value();
        awaitedRows.insert(id);
        return {};
    }

    void enter()
    {
        QMutexLocker lock(&mutex);
        ++running;
    }

    // A task ended; the last one tells the session that every picture has
    // been read and decoded.
    void leave()
    {
        QMutexLocker lock(&mutex);
        if (--running > 0)
            return;
        idle.wakeAll();
        if (stop.load())
            return;
        // The session outlives every task (it waits for them), so the
        // pointer read here is its own.
        if (TvxLoadSession *target = session.data())
            QMetaObject::invokeMethod(target, &TvxLoadSession::onAllDecodeDone, Qt::QueuedConnection);
    }

    void waitUntilIdle()
    {
        QMutexLocker lock(&mutex);
        while (running > 0)
            idle.wait(&mutex);
    }

    void decode(const Decode &job, const QByteArray &bytes)
    {
        if (!stop.load()) {
            bool overBudget = false;
            TvxDecodedImage result = TvxFormat::LoadParts::decodeWithinBudget(bytes, job.exifAutoTransform, job.format,
                                                                              limit, *budget, &overBudget);
            // A full picture comes with its levels, made here beside its
            // decode rather than on the GUI thread when the view (or a
            // copy, a framing) first asks for them; records showing the
            // same picture share them.
            std::vector<QImage> chain;
            if (!result.isReduced() && !result.image.isNull() && !stop.load())
                chain = MovableImageItem::buildMipChainFor(result.image);
            if (TvxLoadSession *target = session.data()) {
                QMetaObject::invokeMethod(
                    target,
                    [target, indexes = job.indexes, result = std::move(result), chain = std::move(chain), bytes,
                     overBudget]() mutable { target->receive(indexes, result, chain, bytes, overBudget); },
                    Qt::QueuedConnection);
            }
        }
        leave();
    }

    // Reads the pictures in file order; each wanted one goes to a decode
    // task. Rows the read never reached are read again by the session.
    void read(const std::shared_ptr<Feed> &self)
    {
        enter();
        snapshot->streamImageBlobs(
            [self](int id, const QByteArray &bytes) {
                const auto decodes = self->decodesOfRow.constFind(id);
                if (decodes == self->decodesOfRow.constEnd())
                    return;
                self->holdWhile(self->holdReads);
                self->noteRead(id, bytes);
                const bool held = !self->holdDecodes.isEmpty() && QFileInfo::exists(self->holdDecodes);
                for (const Decode &job : *decodes) {
                    self->enter();
                    if (held) {
                        QMutexLocker lock(&self->readMutex);
                        self->heldDecodes.append({job, bytes});
                    } else {
                        self->pool->start([self, job, bytes] { self->decode(job, bytes); });
                    }
                }
            },
            stop,
            [self](bool) {
                // The decodes held back start once the hold ends (the pool's
                // threads are never the ones held).
                self->holdWhile(self->holdDecodes);
                QList<std::pair<Decode, QByteArray>> held;
                {
                    QMutexLocker lock(&self->readMutex);
                    held.swap(self->heldDecodes);
                }
                for (const auto &[job, bytes] : held)
                    self->pool->start([self, job = job, bytes = bytes] { self->decode(job, bytes); });
                self->leave();
            },
            decodesOfRow.keys());
    }
};

TvxLoadSession::TvxLoadSession(TvxFormat::LoadTarget loadTarget, QObject *parent)
    : QObject(parent)
    , target(std::move(loadTarget))
{
    drainTimer.setInterval(kTickMs);
    drainTimer.setSingleShot(false);
    connect(&drainTimer, &QTimer::timeout, this, &TvxLoadSession::onDrainTick);
}

TvxLoadSession::~TvxLoadSession()
{
    stopFeed();
    snapshot.reset();
    imageRecs.clear();
}

void TvxLoadSession::stopFeed()
{
    if (!feed)
        return;
    feed->stop.store(true);
    feed->waitUntilIdle();
    feed.reset();
}

bool TvxLoadSession::start(const QString &path, TvxFormat::LoadReport *report)
{
    using namespace TvxFormat::LoadParts;
    // What a killed save of this board left beside it goes when it is opened.
    TvxFormat::removeSaveLeftovers(path);
    // The pictures' bytes are read after the layout is on the board; only
    // their rows are checked now, so a file whose pictures cannot be read at
    // all leaves the board as it was. Every read of the load, now and while
    // the pictures fill in, comes from this one snapshot of the file: a file
    // replaced meanwhile never lends the board its bytes.
    StoredBoard board;
    // Where the target asks for it, no frame is drawn until the pictures'
    // placeholders are on the board and their decodes can start.
    FrameHold hold(target);
    snapshot = std::make_unique<BoardSnapshot>();
    building = true;
    // A cancel or a close while the board's description is read gives the
    // read up at once; the board on screen stays as it was.
    const bool read = snapshot->open(path) && snapshot->readLayout(board, true, [this] { return cancelAsked; });
    building = false;
    if (!read) {
        if (report) {
            report->failure = snapshot->failure();
            report->cancelled = snapshot->gaveUp();
        }
        snapshot.reset();
        return false;
    }
    noteStoredRows(path, snapshot->rowsStamp(), board.manifest);
    boardPath = path;
    TvxCodec::RecordNotes notes;
    notes.add(board.notes);
    const QJsonObject &manifest = board.manifest;
    const QJsonArray images = manifest.value(QLatin1String("items")).toArray();

    // Records that tell no size of their own are sized from their bytes,
    // read now.
    QHash<int, QByteArray> probed;
    {
        QList<int> unsized;
        for (const QJsonValue &value : images) {
            const QJsonObject record = value.toObject();
            const int id = record.value(QLatin1String("image_id")).toInt(0);
            if (board.imageIds.contains(id)
                && clampStoredSize(
                       QSize(record.value(QLatin1String("w")).toInt(0), record.value(QLatin1String("h")).toInt(0)))
                       .isEmpty())
                unsized.append(id);
        }
        if (!unsized.isEmpty() && !snapshot->readImageBlobs(unsized, probed, &board.unreadableImages)) {
            if (report)
                report->failure = QCoreApplication::translate("TvxFormat", "The file changed on disk while it was "
                                                                           "being opened.");
            snapshot.reset();
            return false;
        }
    }

    const StoredView view = replaceBoard(manifest, target);
    if (target.setViewState)
        target.setViewState(view.centerX, view.centerY, view.zoom);

    TvxCodec::UuidIndex index;
    int built = 0;

    // Every still picture as a placeholder of its stored size: the whole
    // layout is there before anything is read or decoded.
    imageRecs.reserve(images.size());
    for (qsizetype i = 0; i < images.size(); ++i) {
        const QJsonObject record = images.at(i).toObject();
        notes.setRecord(QStringLiteral("items"), int(i));
        const int id = record.value(QLatin1String("image_id")).toInt(0);
        if (!board.imageIds.contains(id) || board.unreadableImages.contains(id)) {
            noteMissingImage(board, id);
            continue;
        }
        const bool exif = TvxCodec::exifOrientationOf(record);
        QString format = storedFormatOf(record);
        if (format.isEmpty())
            format = QStringLiteral("png");
        QSize size = clampStoredSize(
            QSize(record.value(QLatin1String("w")).toInt(0), record.value(QLatin1String("h")).toInt(0)));
        QByteArray bytes;
        if (size.isEmpty()) {
            bytes = probed.value(id);
            size = clampStoredSize(probeBlobDimensions(bytes, exif, storedFormatOf(record)));
        }
        if (size.isEmpty()) {
            TvxCodec::noteRecord(QCoreApplication::translate("TvxFormat", "its stored picture has no size that can "
                                                                          "be told - skipped."),
                                 true);
            continue;
        }
        auto *item = new MovableImageItem(size, QImage::Format_Invalid);
        TvxCodec::applyImageFields(item, record);
        if (!bytes.isEmpty())
            item->setCachedImageData(bytes, format);
        putOnBoard(target, item, false, record, index);
        ++built;
        recOfItem.insert(item, int(imageRecs.size()));
        imageRecs.append({bytes, item, format, id, item->tiers().exifOrientation, false, false, int(i)});
    }
    total = int(imageRecs.size());
    probed.clear();
    hold.release();

    qint64 remaining = target.decodeBudgetBytes >= 0 ? target.decodeBudgetBytes : maxInRamSourceBytes();
    // The texts and tables can take seconds to read: the pill counts them
    // while the window keeps drawing. A cancel asked for meanwhile leaves out
    // the texts and tables not read yet, and ends the session once the rest
    // of the layout is in.
    building = true;
    buildOtherRecords(
        board, target, index, remaining, [&built] { ++built; }, &animations,
        [this](int recordsIn, int records) {
            if (recordsIn == 0)
                emit started(records);
            else
                emit progress(recordsIn, records);
        },
        [this] { return cancelAsked; });
    building = false;
    board.gifs.clear();
    if (target.finishView)
        target.finishView(view.centerX, view.centerY, view.zoom);
    fillReport(board, built, snapshot->fileStamp(), notes, report);
    total += int(animations.size());

    if (total == 0) {
        snapshot.reset();
        emitFinishedOnce();
        return true;
    }
    emit started(total);
    startAnimationDecodes();
    if (cancelAsked) {
        // Asked for once nothing more was left to read: the pictures are
        // what the cancel leaves out, and the report says so.
        cancel();
        if (report)
            report->unfilled = leftUnfilled;
        return true;
    }
    if (imageRecs.isEmpty()) {
        snapshot.reset();
        allDecodeDone = true;
        return true;
    }

    // One floor for the whole board, the finest that holds every picture
    // within the budget: no picture stays a placeholder because those before
    // it took the budget at a finer one.
    bornColdFloor = std::max(0, target.reductionLimit);
    {
        QList<QSize> sizes;
        sizes.reserve(imageRecs.size());
        for (const ImageRec &rec : std::as_const(imageRecs))
            sizes.append(rec.item->tiers().sourceSize);
        const int floor = boardReductionLimit(sizes, bornColdFloor, remaining);
        if (floor != bornColdFloor) {
            qCInfo(lcLoadSourceCache,
                   "load: pictures kept at %d px instead of %d px, so that all of them fit the budget", floor,
                   bornColdFloor);
        }
        bornColdFloor = floor;
    }
    budget = std::make_shared<std::atomic<qint64>>(remaining);
    feed = std::make_shared<Feed>();
    feed->snapshot = snapshot.get();
    feed->limit = bornColdFloor;
    feed->budget = budget;
    feed->pool = bornColdFloor > 0 ? TvxCodec::bornColdDecodePool() : QThreadPool::globalInstance();
    feed->session = this;
    // One decode per stored picture and orientation, however many records
    // show it.
    for (int i = 0; i < imageRecs.size(); ++i) {
        const ImageRec &rec = imageRecs.at(i);
        std::vector<Feed::Decode> &decodes = feed->decodesOfRow[rec.imageId];
        const auto same = std::find_if(decodes.begin(), decodes.end(), [&rec](const Feed::Decode &decode) {
            return decode.exifAutoTransform == rec.exifAutoTransform;
        });
        if (same != decodes.end())
            same->indexes.push_back(i);
        else
            decodes.push_back({rec.exifAutoTransform, rec.sourceFormat, {i}});
    }
    feed->read(feed);
    return true;
}

void TvxLoadSession::receive(const std::vector<int> &indexes, const TvxDecodedImage &result,
                             const std::vector<QImage> &chain, const QByteArray &bytes, bool overBudget)
{
    if (cancelled || finishedEmitted)
        return;
    for (const int index : indexes) {
        if (index < 0 || index >= imageRecs.size())
            continue;
        arrived.insert(index, {result, chain, bytes, overBudget});
        onResultReady(index);
        for (const int follower : followersOfRecord.value(index)) {
            arrived.insert(follower, {result, chain, bytes, overBudget});
            onResultReady(follower);
        }
    }
}

void TvxLoadSession::onResultReady(int index)
{
    if (cancelled)
        return;
    pending.append(index);
    if (!drainTimer.isActive())
        drainTimer.start(allDecodeDone ? kTickMs : fillTickMs);
}

void TvxLoadSession::onDrainTick()
{
    // Every picture that has arrived, as far as the step's time goes: the
    // step's frame costs the same however many pictures it shows.
    const int budgetMs = std::max(kStepBudgetMs, fillTickMs / 8);
    QElapsedTimer spent;
    spent.start();
    while (!pending.isEmpty()) {
        promoteItem(pending.takeFirst());
        if (spent.elapsed() >= budgetMs)
            break;
    }
    emit progress(done, total);
    if (!allDecodeDone && fillTickMs < kFillTickMaxMs) {
        fillTickMs = std::min(kFillTickMaxMs, fillTickMs + fillTickMs / 4);
        if (drainTimer.isActive())
            drainTimer.setInterval(fillTickMs);
    }
    if (pending.isEmpty()) {
        drainTimer.stop();
        if (target.scheduleAtlasRebuild)
            target.scheduleAtlasRebuild();
        if (allDecodeDone)
            finishWhenAllIn();
    }
}

void TvxLoadSession::onAllDecodeDone()
{
    allDecodeDone = true;
    if (cancelled)
        return;
    if (pending.isEmpty()) {
        finishWhenAllIn();
        return;
    }
    // Nothing more arrives: the pictures waiting go in now, at the pace that
    // keeps the window answering.
    drainTimer.start(kTickMs);
    onDrainTick();
}

void TvxLoadSession::finishWhenAllIn()
{
    if (animationsLeft == 0)
        finalizeAndFinish();
}

void TvxLoadSession::startAnimationDecodes()
{
    animationsLeft = int(animations.size());
    for (int i = 0; i < int(animations.size()); ++i) {
        const TvxFormat::LoadParts::PendingAnimation &animation = animations[size_t(i)];
        animationOfItem.insert(animation.item, i);
        // The watcher goes with the session: a decode outliving it ends
        // unheard, holding only its bytes.
        auto *watcher = new QFutureWatcher<AnimatedImageItem::DecodedFrames>(this);
        connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, i] {
            watcher->deleteLater();
            if (animationsLeft <= 0 || i >= int(animations.size()))
                return;
            animationDecoded(i, animations[size_t(i)], watcher->result());
        });
        watcher->setFuture(QtConcurrent::run(QThreadPool::globalInstance(), [bytes = animation.bytes] {
            return AnimatedImageItem::decodeBytes(bytes);
        }));
    }
}

void TvxLoadSession::animationDecoded(int index, TvxFormat::LoadParts::PendingAnimation animation,
                                      AnimatedImageItem::DecodedFrames decoded)
{
    if (cancelled || finishedEmitted)
        return;
    // Its clones get the same frames.
    for (AnimatedImageItem *follower : followersOfAnimation.take(index)) {
        animationOfFollower.remove(follower);
        TvxFormat::LoadParts::PendingAnimation clone = animation;
        clone.item = follower;
        if (TvxFormat::LoadParts::fillPendingAnimation(clone, decoded) && target.installed
            && follower->scene() == target.scene)
            target.installed(follower);
    }
    // One that left the board meanwhile is done all the same; one that cannot
    // be decoded stays a placeholder keeping its bytes.
    if (animation.item && TvxFormat::LoadParts::fillPendingAnimation(animation, std::move(decoded)) && target.installed)
        target.installed(animation.item);
    animationOfItem.remove(animation.item);
    animations[size_t(index)].item = nullptr;
    ++done;
    --animationsLeft;
    emit progress(done, total);
    if (target.scheduleAtlasRebuild)
        target.scheduleAtlasRebuild();
    if (animationsLeft == 0 && allDecodeDone && pending.isEmpty())
        finalizeAndFinish();
}

void TvxLoadSession::settle(ImageRec &rec)
{
    if (rec.settled)
        return;
    rec.settled = true;
    if (!rec.adopted)
        ++done;
}

void TvxLoadSession::keepBytes(ImageRec &rec, const QByteArray &bytes)
{
    if (rec.bytes.isEmpty())
        rec.bytes = bytes;
    // A picture that gets no pixels keeps its stored bytes all the same.
    if (rec.item && rec.item->tiers().cachedImageData.isEmpty() && !rec.bytes.isEmpty())
        rec.item->setCachedImageData(rec.bytes, rec.sourceFormat);
}

void TvxLoadSession::promoteItem(int index)
{
    if (index < 0 || index >= imageRecs.size())
        return;
    ImageRec &rec = imageRecs[index];
    const Arrival arrival = arrived.take(index);
    if (rec.settled)
        return;
    if (rec.item) {
        keepBytes(rec, arrival.bytes);
        if (!hasResult(arrival.result) || !promote(rec, arrival.result, arrival.chain)) {
            rec.decodeFailed = true;
            rec.overBudget = arrival.overBudget;
        }
    }
    settle(rec);
}

bool TvxLoadSession::promote(ImageRec &rec, const TvxDecodedImage &result, const std::vector<QImage> &chain)
{
    MovableImageItem *item = rec.item;
    if (!result.isReduced()) {
        item->setSourceImage(result.image);
        if (!chain.empty() && chain.front().size() == item->tiers().sourceSize)
            item->setMipChain(std::vector<QImage>(chain));
        if (!rec.bytes.isEmpty())
            item->setCachedImageData(rec.bytes, rec.sourceFormat);
    } else {
        item->setCachedImageData(rec.bytes, rec.sourceFormat);
        if (item->installBornCold(result.fullSize, result.decodedFormat, result.levels, result.floorLevel)) {
            // Counted among the board's pictures; a copy's clone filled from
            // the same decode is none of them.
            if (!rec.adopted)
                ++bornColdCount;
        } else {
            const TvxDecodedImage full = TvxCodec::decodeBlob(rec.bytes, rec.exifAutoTransform, rec.sourceFormat);
            if (full.image.isNull())
                return false;
            item->setSourceImage(full.image);
            item->setCachedImageData(rec.bytes, rec.sourceFormat);
        }
    }
    // A clone off the board (a copy's prototype) is only filled.
    if (target.installed && item->scene() == target.scene)
        target.installed(item);
    return true;
}

// The bytes of every placeholder still on the board that did not get them
// from the pool, read from the snapshot while the GUI thread waits: whatever
// happens to the load, a picture on the board keeps its stored bytes. False
// when the file changed under the snapshot, and nothing is kept then.
bool TvxLoadSession::readMissingBytes()
{
    QList<int> ids;
    for (const ImageRec &rec : std::as_const(imageRecs)) {
        if (rec.item && rec.bytes.isEmpty())
            ids.append(rec.imageId);
    }
    if (ids.isEmpty())
        return true;
    QHash<int, QByteArray> blobs;
    QSet<int> unreadable;
    if (!snapshot || !snapshot->readImageBlobs(ids, blobs, &unreadable)) {
        if (snapshot && !snapshot->intact())
            return false;
    }
    // A damaged row leaves its placeholder without bytes: it is counted as
    // failed, keeps its place on the board and is named.
    if (!unreadable.isEmpty() || !snapshot)
        qWarning("TvxLoadSession: some stored pictures could not be read from %s", qPrintable(boardPath));
    for (ImageRec &rec : imageRecs) {
        if (rec.item && rec.bytes.isEmpty()) {
            keepBytes(rec, blobs.value(rec.imageId));
            rec.rowUnreadable = !snapshot || unreadable.contains(rec.imageId);
        }
    }
    return true;
}

// The file was overwritten in place while the load read it: the pictures
// not read yet cannot be told from the new content's. Nothing of the load
// stays on the board, where a save would write it over the file.
void TvxLoadSession::failChanged()
{
    if (finishedEmitted)
        return;
    stopFeed();
    snapshot.reset();
    drainTimer.stop();
    pending.clear();
    arrived.clear();
    imageRecs.clear();
    recOfItem.clear();
    animations.clear();
    animationOfItem.clear();
    followersOfRecord.clear();
    followersOfAnimation.clear();
    animationOfFollower.clear();
    animationsLeft = 0;
    qWarning("TvxLoadSession: %s changed on disk while it was being opened", qPrintable(boardPath));
    if (target.clear)
        target.clear();
    failure = QStringLiteral("The file changed on disk while it was being opened, so it was not opened. Open it "
                             "again to see what it holds now.");
    emit failed(failure);
    emitFinishedOnce();
}

void TvxLoadSession::finalizeAndFinish()
{
    if (finishedEmitted)
        return;
    // Every task has ended: nothing more arrives.
    stopFeed();
    if (!readMissingBytes()) {
        failChanged();
        return;
    }
    snapshot.reset();
    bool recovered = false;
    for (ImageRec &rec : imageRecs) {
        if (rec.settled)
            continue;
        if (rec.item && !rec.decodeFailed && !rec.bytes.isEmpty() && rec.item->tiers().displayImage.isNull()
            && !rec.item->tiers().cold) {
            qWarning("TvxLoadSession: decode wave missed an item \u2014 recovering synchronously");
            bool overBudget = false;
            const TvxDecodedImage result = TvxFormat::LoadParts::decodeWithinBudget(
                rec.bytes, rec.exifAutoTransform, rec.sourceFormat, bornColdFloor, *budget, &overBudget);
            if (!hasResult(result) || !promote(rec, result, {})) {
                rec.decodeFailed = true;
                rec.overBudget = overBudget;
            }
            recovered = true;
        } else if (rec.item && rec.bytes.isEmpty()) {
            rec.decodeFailed = true;
        }
        settle(rec);
    }
    // Every placeholder left without a picture is named, with why.
    for (const ImageRec &rec : std::as_const(imageRecs)) {
        if (rec.adopted)
            continue;
        using TvxFormat::LoadParts::NoPixels;
        TvxCodec::RecordNote note;
        note.kind = QStringLiteral("items");
        note.index = rec.record;
        const NoPixels cause = rec.rowUnreadable ? NoPixels::RowUnreadable
                               : rec.overBudget  ? NoPixels::BoardBudget
                                                 : NoPixels::DecodeFailed;
        if (TvxFormat::LoadParts::noteUnreadablePicture(rec.item, rec.bytes, rec.sourceFormat, cause, &note))
            unreadable.append(note);
    }
    if (recovered) {
        emit progress(done, total);
        if (target.scheduleAtlasRebuild)
            target.scheduleAtlasRebuild();
    }
    if (bornColdFloor > 0)
        qCInfo(lcLoadSourceCache, "load: %d of %d image(s) born cold (floor %d px)", bornColdCount, total,
               bornColdFloor);
    emitFinishedOnce();
}

QStringList TvxLoadSession::pictureNotes() const
{
    return TvxCodec::describeNotes(unreadable);
}

void TvxLoadSession::cancel()
{
    if (building) {
        cancelAsked = true;
        return;
    }
    if (!cancelled && !finishedEmitted) {
        cancelled = true;
        // Decodes already running complete; the rest are not started.
        stopFeed();
        drainTimer.stop();
        // What had arrived is installed; the rest stay placeholders with
        // their stored bytes.
        while (!pending.isEmpty())
            promoteItem(pending.takeFirst());
        // What stays a placeholder, for the window to tell.
        leftUnfilled = int(std::count_if(imageRecs.cbegin(), imageRecs.cend(), [this](const ImageRec &rec) {
            return rec.item && !rec.settled && (!rec.adopted || rec.item->scene() == target.scene);
        }));
        leftUnfilled += int(std::count_if(animations.cbegin(), animations.cend(),
                                          [](const auto &animation) { return animation.item != nullptr; }));
        if (!readMissingBytes()) {
            failChanged();
            return;
        }
        snapshot.reset();
        if (!imageRecs.isEmpty() && target.scheduleAtlasRebuild)
            target.scheduleAtlasRebuild();
        arrived.clear();
        imageRecs.clear();
        recOfItem.clear();
        // The animations not filled in yet keep their bytes as placeholders.
        animations.clear();
        animationOfItem.clear();
        followersOfRecord.clear();
        followersOfAnimation.clear();
        animationOfFollower.clear();
        animationsLeft = 0;
    }
    emitFinishedOnce();
}

void TvxLoadSession::notifyItemRemoved(const QGraphicsItem *item)
{
    if (!item)
        return;
    if (const auto follower = animationOfFollower.constFind(item); follower != animationOfFollower.constEnd()) {
        followersOfAnimation[follower.value()].removeIf(
            [item](const AnimatedImageItem *clone) { return static_cast<const QGraphicsItem *>(clone) == item; });
        animationOfFollower.erase(follower);
        return;
    }
    const auto animation = animationOfItem.constFind(item);
    if (animation != animationOfItem.constEnd()) {
        animations[size_t(animation.value())].item = nullptr;
        animationOfItem.erase(animation);
        return;
    }
    const auto it = recOfItem.constFind(item);
    if (it == recOfItem.constEnd())
        return;
    // An undo may bring it back: it goes with its stored bytes where they
    // have been read, so that a save or a copy of it then has them.
    ImageRec &rec = imageRecs[it.value()];
    if (!rec.settled && rec.item) {
        QByteArray bytes = rec.bytes;
        if (bytes.isEmpty())
            bytes = arrived.value(it.value()).bytes;
        if (bytes.isEmpty() && feed) {
            QMutexLocker lock(&feed->readMutex);
            bytes = feed->readRows.value(rec.imageId);
        }
        keepBytes(rec, bytes);
    }
    rec.item = nullptr;
    recOfItem.erase(it);
}

bool TvxLoadSession::isWaitingForPixels(const QGraphicsItem *item) const
{
    if (!item || cancelled || finishedEmitted)
        return false;
    if (const auto it = recOfItem.constFind(item); it != recOfItem.constEnd())
        return !imageRecs.at(it.value()).settled;
    return animationOfItem.contains(item) || animationOfFollower.contains(item);
}

int TvxLoadSession::lendStoredBytes(const std::vector<MovableImageItem *> &items)
{
    if (cancelled || finishedEmitted)
        return 0;
    int waiting = 0;
    for (const MovableImageItem *item : items) {
        const auto it = recOfItem.constFind(item);
        if (it == recOfItem.constEnd())
            continue;
        ImageRec &rec = imageRecs[it.value()];
        if (rec.settled || !rec.item)
            continue;
        QByteArray bytes = rec.bytes;
        if (bytes.isEmpty())
            bytes = arrived.value(it.value()).bytes;
        if (bytes.isEmpty() && feed)
            bytes = feed->readOrAwait(rec.imageId);
        if (bytes.isEmpty()) {
            ++waiting;
            continue;
        }
        keepBytes(rec, bytes);
    }
    return waiting;
}

void TvxLoadSession::onAwaitedRowsRead()
{
    emit storedBytesRead();
}

bool TvxLoadSession::adopt(const MovableImageItem *source, MovableImageItem *clone)
{
    if (!source || !clone || clone == source || cancelled || finishedEmitted)
        return false;
    if (const auto it = recOfItem.constFind(source); it != recOfItem.constEnd()) {
        const int from = it.value();
        if (imageRecs.at(from).settled || recOfItem.contains(clone))
            return false;
        ImageRec rec = imageRecs.at(from);
        rec.item = clone;
        rec.adopted = true;
        rec.record = -1;
        const int index = int(imageRecs.size());
        imageRecs.append(rec);
        recOfItem.insert(clone, index);
        // The decode the source waits for fills the clone too; one that has
        // arrived already goes in with the source's.
        if (const auto came = arrived.constFind(from); came != arrived.constEnd()) {
            arrived.insert(index, came.value());
            onResultReady(index);
        } else {
            int leader = from;
            for (auto f = followersOfRecord.cbegin(); f != followersOfRecord.cend(); ++f) {
                if (f.value().contains(from))
                    leader = f.key();
            }
            followersOfRecord[leader].append(index);
        }
        return true;
    }
    auto *animated = qgraphicsitem_cast<AnimatedImageItem *>(clone);
    if (!animated || animationOfItem.contains(clone) || animationOfFollower.contains(clone))
        return false;
    int animation = -1;
    if (const auto it = animationOfItem.constFind(source); it != animationOfItem.constEnd())
        animation = it.value();
    else if (const auto f = animationOfFollower.constFind(source); f != animationOfFollower.constEnd())
        animation = f.value();
    if (animation < 0)
        return false;
    followersOfAnimation[animation].append(animated);
    animationOfFollower.insert(clone, animation);
    return true;
}

void TvxLoadSession::emitFinishedOnce()
{
    if (finishedEmitted)
        return;
    finishedEmitted = true;
    emit finished();
}
