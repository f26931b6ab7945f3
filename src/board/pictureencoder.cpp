#include "board/pictureencoder.h"

#include "board/pngstrips.h"
#include "board/tvxformat.h"
#include "items/movableimageitem.h"

#include <QGraphicsScene>
#include <QImage>
#include <QSet>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QUndoStack>

#include <algorithm>
#include <atomic>

#include <sys/resource.h>
#include <unistd.h>

// One picture's encode, shared by the threads that make its pieces: the
// strips of a PNG, or the whole file for another format. Each thread takes
// the next piece not taken; the one that makes the last piece joins them and
// hands the result back. Dropping it stops its threads after their piece.
struct PictureEncoder::Work
{
    QImage pixels;
    QString target;
    std::unique_ptr<PngStrips> png; // null: one piece, the whole file
    int pieces = 1;
    std::atomic<int> next{0};
    std::atomic<int> done{0};
    std::atomic<bool> dropped{false};
    std::atomic<bool> failed{false};
    // Written by the thread that made the last piece, before the hand-back.
    QByteArray bytes;
    QString format;
};

namespace {

MovableImageItem *pictureBySerial(QGraphicsScene *scene, quint64 serial)
{
    const QList<QGraphicsItem *> items = scene->items();
    for (QGraphicsItem *candidate : items) {
        auto *picture = qgraphicsitem_cast<MovableImageItem *>(candidate);
        if (picture && picture->itemSerial() == serial)
            return picture;
    }
    return nullptr;
}

// The threads of the background pool give way to every other thread of the
// program (and of the desktop) that wants the processor; the lowered
// priority stays with the thread, which only ever encodes.
void lowerThisThread()
{
    thread_local bool lowered = false;
    if (lowered)
        return;
    lowered = true;
    setpriority(PRIO_PROCESS, id_t(gettid()), PictureEncoder::backgroundNice);
}

} // namespace

PictureEncoder::PictureEncoder(QObject *parent)
    : QObject(parent)
    , background(new QThreadPool(this))
    , urgent(new QThreadPool(this))
    , followUp(new QTimer(this))
{
    // Ahead of a save, half the cores at most: the rest stay for the
    // window, its view and the workers the user waits for.
    background->setMaxThreadCount(std::max(1, QThread::idealThreadCount() / 2));
    // When the save waits, every core may help.
    urgent->setMaxThreadCount(std::max(1, QThread::idealThreadCount()));
    followUp->setSingleShot(true);
    followUp->setInterval(0);
    connect(followUp, &QTimer::timeout, this, [this] { refresh(scene, Urgency::Background); });
}

PictureEncoder::~PictureEncoder()
{
    for (const Job &job : std::as_const(running))
        job.work->dropped.store(true, std::memory_order_relaxed);
    running.clear();
    background->waitForDone();
    urgent->waitForDone();
}

void PictureEncoder::keepReady(QGraphicsScene *board, QUndoStack *undoStack)
{
    scene = board;
    // A burst of steps (a macro, several undos) looks once.
    if (undoStack)
        connect(undoStack, &QUndoStack::indexChanged, followUp, qOverload<>(&QTimer::start));
}

int PictureEncoder::encodeFor(QGraphicsScene *board)
{
    refresh(board, Urgency::Now);
    return runningCount();
}

void PictureEncoder::refresh(QGraphicsScene *board, Urgency urgency)
{
    if (!board)
        return;
    scene = board;
    const bool wasBusy = isBusy();
    const QString target = TvxFormat::targetSaveFormat();
    QSet<quint64> wanted;
    const QList<QGraphicsItem *> items = board->items();
    for (QGraphicsItem *candidate : items) {
        auto *picture = qgraphicsitem_cast<MovableImageItem *>(candidate);
        if (!picture || !picture->isStillPicture() || !picture->hasPixelTiers()
            || !TvxFormat::needsEncoding(picture, target))
            continue;
        const quint64 serial = picture->itemSerial();
        wanted.insert(serial);
        const auto same = running.find(serial);
        if (same != running.end() && same->version == picture->contentVersion
            && same->pixelsKey == picture->tiers().displayImage.cacheKey() && same->work->target == target) {
            // These very pixels are being encoded.
            if (urgency == Urgency::Now)
                hurry(serial, same.value());
            continue;
        }
        // An encode of older pixels of the picture is dropped.
        if (same != running.end())
            same->work->dropped.store(true, std::memory_order_relaxed);
        start(picture, target, urgency);
    }
    // Pixels no picture on the board shows any more (an undo, a newer edit,
    // a picture gone) need no bytes.
    for (auto it = running.begin(); it != running.end();) {
        if (wanted.contains(it.key())) {
            ++it;
            continue;
        }
        it->work->dropped.store(true, std::memory_order_relaxed);
        it = running.erase(it);
    }
    if (wasBusy && !isBusy())
        emit idle();
}

void PictureEncoder::start(MovableImageItem *picture, const QString &target, Urgency urgency)
{
    auto work = std::make_shared<Work>();
    work->pixels = picture->tiers().displayImage;
    work->target = target;
    // A TIFF (asked for by a setting) is made whole; a PNG in strips.
    if (target != QLatin1String("tif")) {
        work->png = std::make_unique<PngStrips>(work->pixels);
        work->pieces = std::max(1, work->png->count());
    }
    const quint64 serial = picture->itemSerial();
    Job &job = running.insert(serial, Job{picture->contentVersion, work->pixels.cacheKey(), work, false}).value();
    const int threads = std::min(work->pieces, background->maxThreadCount());
    for (int i = 0; i < threads; ++i) {
        background->start([this, serial, work] {
            lowerThisThread();
            pull(this, serial, work);
        });
    }
    if (urgency == Urgency::Now)
        hurry(serial, job);
}

void PictureEncoder::hurry(quint64 serial, Job &job)
{
    if (job.hurried)
        return;
    job.hurried = true;
    const std::shared_ptr<Work> work = job.work;
    const int left = work->pieces - work->next.load(std::memory_order_relaxed);
    const int threads = std::min(left, urgent->maxThreadCount());
    for (int i = 0; i < threads; ++i)
        urgent->start([this, serial, work] { pull(this, serial, work); });
}

void PictureEncoder::pull(PictureEncoder *owner, quint64 serial, const std::shared_ptr<Work> &work)
{
    for (;;) {
        if (work->dropped.load(std::memory_order_relaxed))
            return;
        const int piece = work->next.fetch_add(1, std::memory_order_relaxed);
        if (piece >= work->pieces)
            return;
        const bool made = work->png ? work->png->make(piece)
                                    : TvxFormat::encodePixels(work->pixels, work->target, work->bytes, work->format);
        if (!made)
            work->failed.store(true, std::memory_order_relaxed);
        // The last piece made: every other piece's writes are seen here.
        if (work->done.fetch_add(1, std::memory_order_acq_rel) + 1 < work->pieces)
            continue;
        if (work->png) {
            if (!work->failed.load(std::memory_order_relaxed) && !work->dropped.load(std::memory_order_relaxed)) {
                work->bytes = work->png->assemble();
                work->format = QStringLiteral("png");
            }
            work->png.reset();
        }
        if (work->failed.load(std::memory_order_relaxed))
            work->bytes.clear();
        work->pixels = QImage();
        QMetaObject::invokeMethod(
            owner, [owner, serial, work] { owner->handBack(serial, work); }, Qt::QueuedConnection);
        return;
    }
}

void PictureEncoder::handBack(quint64 serial, const std::shared_ptr<Work> &work)
{
    const auto entry = running.find(serial);
    if (entry == running.end() || entry->work != work)
        return; // dropped meanwhile
    const Job job = entry.value();
    running.erase(entry);
    // Kept only while the picture still shows exactly the pixels encoded;
    // bytes that failed to encode are left to the save, which says so.
    if (!work->bytes.isEmpty() && scene) {
        MovableImageItem *picture = pictureBySerial(scene, serial);
        if (picture && picture->contentVersion == job.version && !picture->tiers().cold
            && picture->tiers().displayImage.cacheKey() == job.pixelsKey)
            picture->setCachedImageData(work->bytes, work->format);
    }
    if (running.isEmpty())
        emit idle();
}
