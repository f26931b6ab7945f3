/*
 * Runs downloads, picture decoding and clipboard reads away from the GUI thread, then hands what
 * they bring to the canvas, with one pill telling that something is under way. Downloads are
 * tracked in a set of fetchers; other work is a Job that raises one of three counters. A Job
 * passes from startJob through a thread pool to a watcher's finished handler, which asks endJob
 * whether the result is still wanted. Cancelling takes a Job off the list and corrects its counter
 * at once, so a late result finds itself refused. After any change of the counts the pill has to
 * be refreshed.
 */
#include "transfer/webdownloads.h"

#include "canvas/imagecanvas.h"
#include "canvas/importroad.h"
#include "imaging/imagedecoder.h"
#include "imaging/mipchain.h"
#include "imaging/processpools.h"
#include "imaging/rambudget.h"
#include "imaging/sourcecache.h"
#include "items/animatedimageitem.h"
#include "items/movableimageitem.h"
#include "render/rhiviewport.h"
#include "transfer/clipboardservice.h"
#include "transfer/contentplacement.h"
#include "transfer/downloadpill.h"
#include "transfer/mimeimage.h"
#include "transfer/webdrophandler.h"
#include "transfer/webimagefetcher.h"

#include <QCoreApplication>
#include <QFutureWatcher>
#include <QThread>
#include <QThreadPool>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <utility>

namespace {

constexpr int kFailureHintMs = 4000;
constexpr int kDownloadRefusalHintMs = 5000;

// A still picture as the worker hands it back: RGBA8888 pixels, the format
// the decoder gave them in, and their levels, so that the GUI thread only
// places the picture.
struct Decoded
{
    // Null when the decoding was refused or failed, or when there was no memory for the
    // conversion. The finished handler looks at the refusal first and at this second.
    QImage image;
    // Kept because the pixels are RGBA8888 after the conversion whatever they were before;
    // placeStill() reads from it whether the picture came with transparency.
    QImage::Format decodedFormat = QImage::Format_Invalid;
    // May be empty for a good picture: placeStill() then sets no chain on the item.
    std::vector<QImage> levels;
    ImageDecoder::Refusal refusal = ImageDecoder::Refusal::None;
};

// Any thread: the picture decoded, as RGBA8888, with its levels.
Decoded decodeStill(const QByteArray &bytes)
{
    Decoded decoded;
    QImage image = WebDropHandler::decodeBytes(bytes, &decoded.refusal);
    if (image.isNull())
        return decoded;
    // Has to be read before convertTo(): afterwards an RGB32 picture without transparency would
    // look the same as an ARGB32 one.
    decoded.decodedFormat = image.format();
    // The conversion to the board's format, and the levels, are made here:
    // on the GUI thread they would hold the window as long as a frame or
    // several.
    try {
        image.convertTo(QImage::Format_RGBA8888);
        if (image.format() != QImage::Format_RGBA8888)
            return decoded; // no memory for the conversion
        decoded.levels = MipChain::build(image);
    } catch (...) {
        // The levels can be done without, so a failure to build them costs only them and the
        // picture is still handed back. An exception let out of here would come up again on the
        // GUI thread, at takeResult().
        decoded.levels.clear();
    }
    decoded.image = std::move(image);
    return decoded;
}

} // namespace

// Its tasks wait for nothing but the global pool (Qt's image conversions),
// which never waits for them.
QThreadPool *WebDownloads::decodePool()
{
    return ProcessPools::pool(ProcessPools::Pool::OutsideDecode);
}

WebDownloads::WebDownloads(ImageCanvas &canvas)
    : QObject(&canvas)
    , canvas(canvas)
{
    downloadPill = new DownloadPill(&canvas);
    // Single shot, and armed only while idle: work that ends before the delay shows no pill, and a
    // second start during the delay does not push the pill further back.
    pillTimer.setSingleShot(true);
    pillTimer.setInterval(pillDelayMs);
    connect(&pillTimer, &QTimer::timeout, this, &WebDownloads::showPillIfStillRunning);
    connect(downloadPill, &DownloadPill::cancelRequested, this, &WebDownloads::cancelAll);
}

// Unlike cancelAll(), this calls no onCancel and emits nothing. The flags are shared pointers, so
// a reader still running can look at its own after this object is gone.
WebDownloads::~WebDownloads()
{
    // The fetchers are our children and end their curl processes as they go;
    // readers of the clipboard stop soon after their flag is raised.
    for (WebImageFetcher *fetcher : std::as_const(fetchers))
        fetcher->cancel();
    for (const std::shared_ptr<Job> &job : jobs) {
        if (job->flag)
            job->flag->store(true);
    }
}

// Starts one download and follows it in `fetchers` until it finishes, fails or is cancelled. The
// caller's callback runs between forget() and refreshPill(), so work it starts is already counted
// when the pill is refreshed.
WebImageFetcher *WebDownloads::fetch(const QString &url, std::function<void(const QByteArray &)> onBytes,
                                     std::function<void(const QString &)> onFailure)
{
    auto *fetcher = new WebImageFetcher(this);
    fetchers.insert(fetcher);
    connect(fetcher, &WebImageFetcher::progress, this, [this](int percent) {
        // One percentage only makes sense for a single running task; with two downloads at 40 and
        // 70 the pill gets -1 instead.
        if (downloadPill->isVisible())
            downloadPill->setPercent(runningCount() == 1 ? percent : -1);
    });
    connect(fetcher, &WebImageFetcher::finished, this, [this, fetcher, onBytes](const QByteArray &bytes) {
        // Forgotten before the callback, so that the counts are right inside it. When an
        // animation's download ends and its decoding starts, the running count goes 1, 0, 1, and
        // the refresh afterwards relabels the pill instead of closing it.
        forget(fetcher);
        onBytes(bytes);
        refreshPill();
    });
    connect(fetcher, &WebImageFetcher::failed, this, [this, fetcher, onFailure](const QString &reason) {
        forget(fetcher);
        onFailure(reason);
        refreshPill();
    });
    fetcher->start(url);
    if (downloadPill->isVisible())
        labelPill();
    else if (!pillTimer.isActive())
        pillTimer.start();
    return fetcher;
}

void WebDownloads::start(const QString &url, QPointF scenePos)
{
    fetch(
        url, [this, url, scenePos](const QByteArray &bytes) { canvas.placeDownloadedImage(bytes, url, scenePos); },
        [this, url](const QString &reason) {
            // An address without a host, such as a data: URL, gives an empty string here and gets
            // the shorter message.
            const QString host = QUrl(url, QUrl::TolerantMode).host(QUrl::FullyDecoded);
            canvas.showToolHint(host.isEmpty() ? tr("Couldn't download image (%1)").arg(reason)
                                               : tr("Couldn't download image from %1 (%2)").arg(host, reason),
                                kFailureHintMs);
        });
}

// Downloads the address and pastes it only if the bytes are an animation. `otherwise` runs when
// the download fails, when the bytes are not animated, or when decoding finds no animation in
// them. An animation over the import limits gets neither: decodeAnimationAndPlace() stops there.
void WebDownloads::startAnimationPaste(const QString &url, QPointF scenePos, std::function<void()> otherwise)
{
    // The board may have become read-only while the download ran, so this is asked when the
    // fallback is due and not when the paste began.
    const auto fallBack = [this, otherwise] {
        if (canvas.isReadOnly()) {
            canvas.readOnlyBlocked();
            return;
        }
        if (otherwise)
            otherwise();
    };
    fetch(
        url,
        [this, url, scenePos, fallBack](const QByteArray &bytes) {
            if (!MimeImage::isAnimatedImageData(bytes)) {
                fallBack();
                return;
            }
            if (canvas.isReadOnly()) {
                canvas.readOnlyBlocked();
                return;
            }
            decodeAnimationAndPlace(bytes, url, scenePos, ContentPlacement::Step::Paste, fallBack);
        },
        [fallBack](const QString &) { fallBack(); });
}

// Called from the fetcher's own signals, so it must not be deleted on the spot: deleteLater()
// waits until the emission is over.
void WebDownloads::forget(WebImageFetcher *fetcher)
{
    fetchers.remove(fetcher);
    fetcher->deleteLater();
}

void WebDownloads::showPillIfStillRunning()
{
    if (runningCount() == 0)
        return;
    downloadPill->start(runningCount());
    labelPill();
}

// The pill says what runs: downloads are counted as downloads, but a
// picture or an animation from the clipboard or a drop is only decoded, and
// a long paste only read, so neither is called a download.
void WebDownloads::labelPill()
{
    const int downloads = int(fetchers.size());
    const int running = runningCount();
    // Each test asks whether one kind of work accounts for all that runs. A single decode gives 1
    // == 1 and "Decoding image…"; two downloads beside one decode match no kind and give "Adding 3
    // items…".
    if (downloads == running)
        downloadPill->setActiveCount(running);
    else if (decoding == running)
        downloadPill->setLabelText(running < 2 ? tr("Decoding image…") : tr("Decoding %1 images…").arg(running));
    else if (pasting == running)
        downloadPill->setLabelText(tr("Pasting…"));
    else if (working == running)
        downloadPill->setLabelText(workCaption);
    else
        downloadPill->setLabelText(tr("Adding %1 items…").arg(running));
}

void WebDownloads::refreshPill()
{
    // At zero the timer is stopped too, or a pill still waiting for its delay would come up for
    // work that is over.
    if (runningCount() == 0) {
        pillTimer.stop();
        downloadPill->finish();
        return;
    }
    // A hidden pill is left alone: the timer shows and labels it once the delay has passed.
    if (!downloadPill->isVisible())
        return;
    labelPill();
    // Only a lone download has a percentage to show, so any other mix clears one left from before.
    if (runningCount() > 1 || decoding > 0 || pasting > 0 || working > 0)
        downloadPill->setPercent(-1);
}

void WebDownloads::tellCancelled(const std::vector<std::shared_ptr<Job>> &stopped)
{
    // Each callback is taken out of its job before it is called, so it runs once at most. The list
    // belongs to the caller and is apart from `jobs`, so a callback may start new work.
    for (const std::shared_ptr<Job> &job : stopped) {
        if (std::function<void()> onCancel = std::exchange(job->onCancel, {}))
            onCancel();
    }
}

void WebDownloads::cancelAll()
{
    pillTimer.stop();
    // Decodes under way finish on their own; what they bring is dropped.
    const std::vector<std::shared_ptr<Job>> stopped = std::exchange(jobs, {});
    for (const std::shared_ptr<Job> &job : stopped) {
        // Makes endJob() refuse the result later. Without it the finished handler would lower a
        // counter already set to 0 and bring it to -1.
        job->cancelled = true;
        if (job->flag)
            job->flag->store(true);
    }
    decoding = 0;
    pasting = 0;
    working = 0;
    const QSet<WebImageFetcher *> running = std::exchange(fetchers, {});
    for (WebImageFetcher *fetcher : running) {
        fetcher->cancel();
        fetcher->deleteLater();
    }
    downloadPill->finish();
    // Listeners and callbacks come last, when the lists are empty, the counters are zero and the
    // pill is closed, so that work they start is counted from a clean state.
    emit cancelled();
    tellCancelled(stopped);
}

// Stops the jobs marked as pastes and tells whether there were any. Other jobs, and the downloads
// in `fetchers`, run on.
bool WebDownloads::cancelPastes()
{
    std::vector<std::shared_ptr<Job>> stopped;
    for (auto it = jobs.begin(); it != jobs.end();) {
        const std::shared_ptr<Job> &job = *it;
        if (!job->paste) {
            ++it;
            continue;
        }
        job->cancelled = true;
        if (job->flag)
            job->flag->store(true);
        // Goes through the job's own pointer because pastes are counted in two places: a pasted
        // picture under `decoding`, a clipboard read under `pasting`.
        --*job->counter;
        // Copied before the erase: `job` refers to the vector's element and must not be used once
        // that is gone.
        stopped.push_back(job);
        it = jobs.erase(it);
    }
    if (stopped.empty())
        return false;
    refreshPill();
    tellCancelled(stopped);
    return true;
}

// Cancels one job by the id runCounted() returned. False means it had already ended or been
// cancelled, or that the id was 0, which is never matched.
bool WebDownloads::cancelRead(quint64 id)
{
    const auto it =
        std::find_if(jobs.begin(), jobs.end(), [id](const std::shared_ptr<Job> &job) { return job->id == id; });
    if (id == 0 || it == jobs.end())
        return false;
    // A copy, not a reference, since the erase below destroys the element.
    const std::shared_ptr<Job> job = *it;
    jobs.erase(it);
    job->cancelled = true;
    // Dropped without being called, unlike in cancelPastes(): whoever cancels by id learns the
    // outcome from the return value.
    job->onCancel = {};
    if (job->flag)
        job->flag->store(true);
    --*job->counter;
    refreshPill();
    return true;
}

// Enters a job in the list and raises its counter. The job keeps the counter's address, so the
// counter must outlive it; the members passed here do.
std::shared_ptr<WebDownloads::Job> WebDownloads::startJob(int &counter, bool paste, SelectionReader::CancelFlag flag)
{
    auto job = std::make_shared<Job>();
    job->id = ++lastJobId;
    job->counter = &counter;
    job->paste = paste;
    job->flag = std::move(flag);
    jobs.push_back(job);
    ++counter;
    if (downloadPill->isVisible())
        refreshPill();
    else if (!pillTimer.isActive())
        pillTimer.start();
    return job;
}

// Has to come before a finished handler uses its result. False means a cancel has already removed
// the job and settled its counter, so the handler must leave without touching either. After true,
// the handler refreshes the pill once the result is dealt with.
bool WebDownloads::endJob(const std::shared_ptr<Job> &job)
{
    if (job->cancelled)
        return false;
    jobs.erase(std::remove(jobs.begin(), jobs.end(), job), jobs.end());
    --*job->counter;
    return true;
}

void WebDownloads::reposition()
{
    downloadPill->reposition();
}

void WebDownloads::placeDownloadedImage(const QByteArray &bytes, const QString &url, QPointF scenePos)
{
    if (canvas.isReadOnly()) {
        canvas.readOnlyBlocked();
        return;
    }
    if (bytes.isEmpty())
        return;
    // No fallback is passed for an animation here, so bytes that turn out to hold none end in a
    // hint.
    if (MimeImage::isAnimatedImageData(bytes)) {
        decodeAnimationAndPlace(bytes, url, scenePos, ContentPlacement::Step::Import);
        return;
    }
    decodeAndPlace(bytes, url, scenePos, ContentPlacement::Step::Import);
}

void WebDownloads::decodeAndPlace(const QByteArray &bytes, const QString &source, QPointF scenePos,
                                  ContentPlacement::Step step, const QString &failure)
{
    // The bytes are captured by value, so they stay alive for the worker however soon the caller
    // lets go of its own.
    decodeInBackground([bytes] { return decodeStill(bytes); }, source, scenePos, step, failure);
}

template<typename Decode>
void WebDownloads::decodeInBackground(Decode decode, const QString &source, QPointF scenePos,
                                      ContentPlacement::Step step, const QString &failure)
{
    const std::shared_ptr<Job> job = startJob(decoding, step == ContentPlacement::Step::Paste);
    auto *watcher = new QFutureWatcher<Decoded>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, source, scenePos, step, failure, job] {
        // Moves the pixels out of the future instead of copying them, which works only once.
        Decoded decoded = watcher->future().takeResult();
        watcher->deleteLater();
        if (!endJob(job))
            return; // cancelled meanwhile
        // Asked before the null test, since a refused picture can be null as well and would then
        // get the general message in place of its reason.
        if (decoded.refusal != ImageDecoder::Refusal::None)
            canvas.showToolHint(ImageDecoder::reasonText(decoded.refusal), kDownloadRefusalHintMs);
        else if (decoded.image.isNull())
            canvas.showToolHint(failure.isEmpty() ? tr("Unsupported image format") : failure, kFailureHintMs);
        else
            placeStill(decoded.image, decoded.decodedFormat, std::move(decoded.levels), source, scenePos, step);
        refreshPill();
    });
    // Set after the connection above, so that a task that ends at once cannot finish unheard.
    watcher->setFuture(QtConcurrent::run(decodePool(), std::move(decode)));
}

void WebDownloads::decodeAnimationAndPlace(const QByteArray &bytes, const QString &source, QPointF scenePos,
                                           ContentPlacement::Step step, std::function<void()> otherwise)
{
    // The headers' size and frame count decide before any frame is decoded;
    // a refusal is the import road's to tell.
    const MimeImage::AnimationProbe probe = MimeImage::probeAnimation(bytes);
    if (!canvas.importRoad().isAnimatedImportWithinLimits(probe.size, probe.frames))
        return;
    const std::shared_ptr<Job> job = startJob(decoding, step == ContentPlacement::Step::Paste);
    auto *watcher = new QFutureWatcher<AnimatedImageItem::DecodedFrames>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, source, scenePos, step, otherwise, job] {
        AnimatedImageItem::DecodedFrames decoded = watcher->future().takeResult();
        watcher->deleteLater();
        if (!endJob(job))
            return; // cancelled meanwhile
        // Asked again here because the decoding may have outlasted the board's being editable.
        if (canvas.isReadOnly()) {
            canvas.readOnlyBlocked();
        } else {
            auto *item = new AnimatedImageItem(QString(), std::move(decoded));
            // An empty source size is how failed decoding shows. The item is not on the canvas
            // yet, so it can simply be deleted.
            if (item->tiers().sourceSize.isEmpty()) {
                // No animation in the bytes after all.
                delete item;
                if (otherwise)
                    otherwise();
                else
                    canvas.showToolHint(tr("Unsupported image format"), kFailureHintMs);
            } else {
                item->sourcePath = source;
                ContentPlacement::placeCentred(canvas, item, scenePos, step);
            }
        }
        refreshPill();
    });
    watcher->setFuture(QtConcurrent::run(decodePool(), [bytes] { return AnimatedImageItem::decodeBytes(bytes); }));
}

void WebDownloads::pasteInBackground(std::function<void()> work, std::function<void()> done)
{
    runCounted(pasting, true, std::move(work), std::move(done));
}

// Returns the id that cancelRead() takes. The worker fills `content` and `done` empties it only
// after the worker has finished, so the two share it without a lock.
quint64 WebDownloads::readClipboard(ClipboardRead::Part part, std::function<void(ClipboardRead::Content)> done,
                                    std::function<void()> cancelled)
{
    // The same flag goes to the reader and to the job, which is how a cancel on the GUI thread
    // reaches a read that is still waiting.
    auto flag = std::make_shared<std::atomic_bool>(false);
    auto content = std::make_shared<ClipboardRead::Content>();
    // The readers wait on other programs: they have threads of their own,
    // so that pictures still decode while an owner keeps one waiting.
    const SelectionReader::Limits limits = ClipboardRead::pasteLimits();
    // Both limits are read here, on the GUI thread, and captured as plain numbers, so the worker
    // never touches the canvas. Each is 0 when the canvas has no such part.
    const int reduced = canvas.sourceCache() ? canvas.sourceCache()->bornColdMaxDim() : 0;
    const int pageSide = canvas.rhiViewport() ? canvas.rhiViewport()->packedAtlasPageSideLimit() : 0;
    return runCounted(
        pasting, true,
        [part, reduced, limits, flag, content, pageSide] {
            *content = ClipboardRead::read(part, reduced, limits, flag, pageSide);
        },
        [content, done] { done(std::move(*content)); }, flag, ClipboardService::instance()->readPool(),
        std::move(cancelled));
}

// Has no flag and returns no id: a cancel lets the decoding run to its end and drops what it
// brings.
void WebDownloads::decodeCopiedItems(const QByteArray &bytes, std::function<void(ClipboardRead::Content)> done)
{
    auto content = std::make_shared<ClipboardRead::Content>();
    const int reduced = canvas.sourceCache() ? canvas.sourceCache()->bornColdMaxDim() : 0;
    const int pageSide = canvas.rhiViewport() ? canvas.rhiViewport()->packedAtlasPageSideLimit() : 0;
    // On the readers' threads, as another window's items are: decoding
    // them waits for the pools that decode their pictures.
    runCounted(
        pasting, true,
        [bytes, reduced, content, pageSide] { *content = ClipboardRead::decodeItems(bytes, reduced, pageSide); },
        [content, done] { done(std::move(*content)); }, {}, ClipboardService::instance()->readPool());
}

void WebDownloads::runInBackground(const QString &caption, std::function<void()> work, std::function<void()> done)
{
    // Set before the job starts, because startJob() relabels a visible pill at once. There is one
    // caption for all such work, so with two running the later one's is shown.
    workCaption = caption;
    runCounted(working, false, std::move(work), std::move(done));
}

// The shared path for work without a typed result: `work` runs on `pool`, or on the decode pool
// when that is null, and `done` follows on the GUI thread unless the job was cancelled.
quint64 WebDownloads::runCounted(int &counter, bool paste, std::function<void()> work, std::function<void()> done,
                                 SelectionReader::CancelFlag flag, QThreadPool *pool, std::function<void()> onCancel)
{
    const std::shared_ptr<Job> job = startJob(counter, paste, std::move(flag));
    // Still in time after startJob(): cancels come on this same thread and cannot slip in between.
    job->onCancel = std::move(onCancel);
    auto *watcher = new QFutureWatcher<void>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, done, job] {
        watcher->deleteLater();
        if (!endJob(job))
            return; // cancelled meanwhile
        done();
        refreshPill();
    });
    watcher->setFuture(QtConcurrent::run(pool ? pool : decodePool(), std::move(work)));
    return job->id;
}

void WebDownloads::placeStill(const QImage &image, QImage::Format decodedFormat, std::vector<QImage> levels,
                              const QString &source, QPointF scenePos, ContentPlacement::Step step)
{
    if (canvas.isReadOnly()) {
        canvas.readOnlyBlocked();
        return;
    }
    // The size is known only after decoding, so the budget is asked here, before an item is made.
    if (!canvas.importRoad().isImageWithinRamBudget(image.size(), 1))
        return;
    // No encoded bytes are kept: saving encodes the pixels.
    auto *item = new MovableImageItem(image, decodedFormat);
    // Equal cache keys mean the same pixel data. If the item shows another image than the one the
    // levels were built from, they would not belong to it and are dropped.
    if (!levels.empty() && levels.front().cacheKey() == item->tiers().displayImage.cacheKey())
        item->setMipChain(std::move(levels));
    item->sourcePath = source;
    ContentPlacement::placeCentred(canvas, item, scenePos, step);
    // Only a picture that came with transparency may hold several cut-outs
    // (the pixels here are RGBA8888 whatever they came as).
    if (step == ContentPlacement::Step::Paste
        && QImage::toPixelFormat(decodedFormat).alphaUsage() == QPixelFormat::UsesAlpha)
        ContentPlacement::splitPastedPicture(canvas, item, image);
}
