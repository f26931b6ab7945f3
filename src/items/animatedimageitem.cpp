/*
 * Turns the bytes of an animation into RGBA frames and delays, then picks the shown frame from the
 * clock's time. Decoding is static and fills a DecodedFrames, with a single still picture as the
 * last resort when no frames come out. rebuildTimeline() sums the delays into frameEnds and
 * totalMs, and must run after frames or delays change, because the phase methods rely on both.
 * While playing, originMs fixes the phase; while paused, pausedPhaseMs does, and play() and
 * pause() convert one into the other. An item with fewer than two frames has totalMs 0 and stays
 * out of the clock.
 */
#include "items/animatedimageitem.h"

#include "imaging/avifreader.h"
#include "imaging/imagedecoder.h"
#include "imaging/rambudget.h"
#include "items/animationclock.h"
#include "items/cropperf.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QFutureWatcher>
#include <QImageReader>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>
#include <QtEndian>

#include <algorithm>
#include <limits>

namespace {
// Shorter delays, zero and negative ones included, are raised to this, so each frame takes up some
// time in the loop.
constexpr int kMinDelayMs = 20;
constexpr int kDefaultDelayMs = 100;
constexpr qint32 kContainerVersion = 1;
constexpr int kHeaderBytes = 12;
constexpr int kFrameHeaderBytes = 8;
// Bounds readers that announce no count or a huge one: of 25000 announced frames at most 10000 are
// read.
constexpr int kMaxFrames = 10000;

// Works at any alignment; the caller must have checked that four bytes are there.
qint32 readInt32(const char *at)
{
    return qFromLittleEndian<qint32>(at);
}

void appendInt32(QByteArray &out, qint32 value)
{
    char le[4];
    qToLittleEndian(value, le);
    out.append(le, 4);
}

// Decoded frames pass through here, which gives them the four bytes a pixel that
// readWithImageReader() counts against the budget.
QImage toRgba(QImage image)
{
    if (image.format() != QImage::Format_RGBA8888)
        image.convertTo(QImage::Format_RGBA8888);
    return image;
}

// Asks the reader for the size only, so no pixels are decoded.
QSize pngHeaderSize(const QByteArray &png)
{
    QBuffer buffer;
    buffer.setData(png);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    return reader.size();
}

using FramesProbe = AnimatedImageItem::Probe;

// The most frames a container of this many bytes can hold: each needs at
// least its delay and length.
int containerFrameCapacity(qsizetype bytes)
{
    // Needs at least kHeaderBytes. For example, 40 bytes leave 28 after the header, which is room
    // for 3 frames at most.
    return int(std::min<qsizetype>((bytes - kHeaderBytes) / kFrameHeaderBytes, std::numeric_limits<int>::max()));
}

FramesProbe probeContainer(const QByteArray &bytes)
{
    FramesProbe probe;
    // Read as unsigned, so a negative count turns into a huge one and the capacity caps it.
    // isEncodedFrames() has already made sure of the 12 bytes.
    const quint32 count = quint32(readInt32(bytes.constData() + 8));
    probe.frames = int(std::min<qint64>(count, containerFrameCapacity(bytes.size())));
    if (bytes.size() >= kHeaderBytes + kFrameHeaderBytes) {
        const qint32 length = readInt32(bytes.constData() + kHeaderBytes + 4);
        const qsizetype start = kHeaderBytes + kFrameHeaderBytes;
        // The length is compared with the bytes left instead of being added to an offset, so a
        // huge one cannot overflow. On damage the size stays invalid.
        if (length >= 0 && length <= bytes.size() - start)
            probe.size = pngHeaderSize(QByteArray::fromRawData(bytes.constData() + start, length));
    }
    return probe;
}

// A WebP file has its own tag at byte 8, after "RIFF" and a four-byte length. A null hint leaves
// the detection to QImageReader.
const char *formatHint(const QByteArray &bytes)
{
    if (bytes.size() >= 12 && bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP")
        return "webp";
    if (bytes.size() >= 6 && (bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a")))
        return "gif";
    return nullptr;
}

FramesProbe probeBytes(const QByteArray &bytes)
{
    if (AnimatedImageItem::isEncodedFrames(bytes))
        return probeContainer(bytes);
    if (AvifReader::isAvif(bytes)) {
        const AvifReader::Probe avif = AvifReader::probe(bytes);
        return {avif.size, avif.frameCount};
    }
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    if (ImageDecoder::isSvgContent(bytes))
        return {ImageDecoder::probeBytes(bytes, false), 1};
    QImageReader reader(&buffer, formatHint(bytes));
    // imageCount() is 0 when a format does not tell its count; such a picture counts as one frame.
    return {reader.size(), std::max(1, reader.imageCount())};
}
} // namespace

// Decodes on the calling thread before the item exists. To keep the GUI thread free, decode
// elsewhere and use the constructor that takes DecodedFrames.
AnimatedImageItem::AnimatedImageItem(const QByteArray &bytes, QGraphicsItem *parent)
    : AnimatedImageItem(QString(), decodeBytes(bytes), parent)
{}

AnimatedImageItem::DecodedFrames AnimatedImageItem::decodeBytes(const QByteArray &bytes, const FrameProgress &progress)
{
    DecodedFrames out;
    out.raw = bytes;
    // Boards, pastes and downloads are outside input: refuse to decode what the
    // headers say would not fit in memory, but keep the bytes for saving.
    const FramesProbe probe = probeBytes(bytes);
    if (!imageWithinRamBudget(probe.size, probe.frames)) {
        qWarning("AnimatedImageItem: %dx%d with %d frames exceeds the RAM budget - not decoded", probe.size.width(),
                 probe.size.height(), probe.frames);
        return out;
    }

    if (isEncodedFrames(bytes)) {
        // A damaged container still gives the frames read before the damage.
        decodeFrames(bytes, out.frames, out.delays);
    } else if (AvifReader::isAvif(bytes)) {
        const QList<AvifReader::Frame> avifFrames = AvifReader::readAnimated(bytes, progress);
        for (const AvifReader::Frame &frame : avifFrames) {
            out.frames.append(toRgba(frame.image));
            out.delays.append(frame.delayMs);
        }
    } else {
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, formatHint(bytes));
        readWithImageReader(reader, out.frames, out.delays, progress);
    }
    // Also reached for an SVG, which readWithImageReader() leaves alone, and for a container
    // damaged before its first frame ends.
    if (out.frames.isEmpty()) {
        const QImage single = ImageDecoder::readBytes(bytes, false);
        if (!single.isNull()) {
            out.frames.append(toRgba(single));
            out.delays.append(kDefaultDelayMs);
        }
    }
    return out;
}

// Leaves frames empty, so totalMs stays 0, play() returns at once and rawGifData() hands back
// these very bytes.
AnimatedImageItem::AnimatedImageItem(const QByteArray &bytes, QSize placeholderSize)
    : QObject(nullptr)
    , MovableImageItem(placeholderSize, QImage::Format_Invalid)
    , rawData(bytes)
{}

AnimatedImageItem::Probe AnimatedImageItem::probe(const QByteArray &bytes)
{
    return probeBytes(bytes);
}

AnimatedImageItem *AnimatedImageItem::placeholder(const QByteArray &bytes, QSize size)
{
    return new AnimatedImageItem(bytes, size);
}

// Ignored once there are frames, since savedPlayback() then reads the live fields. Only the lower
// end is clamped, as no frame count is known here.
void AnimatedImageItem::holdStoredPlayback(int frame, bool play)
{
    if (frames.isEmpty())
        held = {std::max(0, frame), play};
}

AnimatedImageItem::Playback AnimatedImageItem::savedPlayback() const
{
    if (frames.isEmpty())
        return held;
    return {currentFrame, playing};
}

AnimatedImageItem::AnimatedImageItem(const QString &path, QGraphicsItem *parent)
    : AnimatedImageItem(path, decodeFile(path), parent)
{}

AnimatedImageItem::DecodedFrames AnimatedImageItem::decodeFile(const QString &path, const FrameProgress &progress)
{
    DecodedFrames out;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        out.raw = file.readAll();

    // AVIF is recognised by content and decoded from the bytes just read; other formats are opened
    // again through the path.
    if (!out.raw.isEmpty() && AvifReader::isAvif(out.raw)) {
        const QList<AvifReader::Frame> avifFrames = AvifReader::readAnimated(out.raw, progress);
        for (const AvifReader::Frame &frame : avifFrames) {
            out.frames.append(toRgba(frame.image));
            out.delays.append(frame.delayMs);
        }
    } else {
        QImageReader reader(path);
        readWithImageReader(reader, out.frames, out.delays, progress);
        if (out.frames.isEmpty()) {
            const QImage single = ImageDecoder::readFile(path, false);
            if (!single.isNull()) {
                out.frames.append(toRgba(single));
                out.delays.append(kDefaultDelayMs);
            }
        }
    }
    return out;
}

QList<AnimatedImageItem::DecodedFrames> AnimatedImageItem::decodeWhileWaiting(const QList<DecodeJob> &jobs,
                                                                              QEventLoop::ProcessEventsFlags flags,
                                                                              const std::function<void(int)> &progress)
{
    if (jobs.isEmpty())
        return {};
    std::function<DecodedFrames(const DecodeJob &)> run = [](const DecodeJob &job) { return job(); };
    QFuture<DecodedFrames> future = QtConcurrent::mapped(QThreadPool::globalInstance(), jobs, run);
    if (!future.isFinished()) {
        QFutureWatcher<DecodedFrames> watcher;
        QEventLoop loop;
        // The watcher lives on this thread, so progress is called here and not on a worker.
        // Connecting before setFuture() keeps early signals from being missed.
        QObject::connect(&watcher, &QFutureWatcherBase::progressValueChanged, &loop, [&progress](int done) {
            if (progress)
                progress(done);
        });
        QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
        watcher.setFuture(future);
        // A future that is done by now needs no loop. One that finishes after this check still
        // ends it, because the watcher's signal arrives through this thread's event queue.
        if (!future.isFinished())
            loop.exec(flags);
    }
    future.waitForFinished();
    // Called even when the loop never ran, so the last value heard is the full count.
    if (progress)
        progress(int(jobs.size()));
    return future.results();
}

AnimatedImageItem::AnimatedImageItem(const QString &path, DecodedFrames decoded, QGraphicsItem *parent)
    : QObject(nullptr)
    , MovableImageItem(QImage(), parent)
    , frames(std::move(decoded.frames))
    , delays(std::move(decoded.delays))
    , rawData(std::move(decoded.raw))
{
    // The base was built with an empty image and gets its picture only now that frames holds the
    // decoded ones.
    takeFirstFrame();
    sourcePath = path;
    // Must come before play(), which does nothing while totalMs is 0.
    rebuildTimeline();
    if (frames.size() > 1)
        play();
}

AnimatedImageItem::AnimatedImageItem(const AnimatedImageItem &other)
    : QObject(nullptr)
    , MovableImageItem(other)
    , frames(other.frames)
    , delays(other.delays)
    , currentFrame(other.currentFrame)
    , rawData(other.rawData)
    , frameEnds(other.frameEnds)
    , totalMs(other.totalMs)
    , originMs(other.originMs)
    , pausedPhaseMs(other.pausedPhaseMs)
    , held(other.held)
{
    // Same origin as the original, so both show the same frame at every moment.
    if (other.playing && frames.size() > 1) {
        // play() is not used here: it would work out a new origin from pausedPhaseMs and put the
        // copy out of step.
        playing = true;
        AnimationClock::instance()->add(this);
    }
}

AnimatedImageItem::~AnimatedImageItem()
{
    // The clock keeps bare pointers, so the item must leave it before it dies. Removing one that
    // is not listed changes nothing.
    AnimationClock::instance()->remove(this);
}

void AnimatedImageItem::readWithImageReader(QImageReader &reader, QList<QImage> &frames, QList<int> &delays,
                                            const FrameProgress &progress)
{
    // canRead() alone does not end the reading: Qt's TIFF reader answers yes
    // for ever and gives the same page again each time. Only readers of
    // animations move on by themselves, so others give their first picture;
    // animations give at most the frames they announce, and never more than a
    // fixed number or the RAM budget allows.
    // Drawings are rasterised by the decoder, which keeps them self-contained.
    if (ImageDecoder::isSvgFormat(reader.format()))
        return;
    const int announced = reader.supportsAnimation() ? reader.imageCount() : 1;
    const int limit = announced > 0 ? std::min(announced, kMaxFrames) : kMaxFrames;
    qint64 decodedBytes = 0;
    for (int i = 0; i < limit && reader.canRead(); ++i) {
        QImage image = reader.read();
        if (image.isNull())
            break;
        // Counted before the frame is kept, so the one that crosses the budget is dropped and the
        // earlier ones stay. A 1000x1000 frame adds 4,000,000 bytes.
        decodedBytes += qint64(image.width()) * image.height() * 4;
        if (decodedBytes > maxInRamSourceBytes()) {
            qWarning("AnimatedImageItem: frames exceed the RAM budget - later frames dropped");
            break;
        }
        frames.append(toRgba(std::move(image)));
        // Asked after read(), when the delay belongs to the picture just read.
        delays.append(reader.nextImageDelay());
        if (progress)
            progress(int(frames.size()), std::max(0, announced));
    }
}

void AnimatedImageItem::takeFirstFrame()
{
    if (!frames.isEmpty())
        setSourceImage(frames.front());
}

bool AnimatedImageItem::isAnimated() const
{
    return frames.size() > 1;
}

// The reference points into frames, so it must not be held across setAnimationData() or the item's
// end.
const QImage &AnimatedImageItem::currentFrameImage() const
{
    if (frames.isEmpty())
        return nullImage();
    return frames[std::clamp<qsizetype>(currentFrame, 0, frames.size() - 1)];
}

void AnimatedImageItem::setGreyscale(bool on)
{
    if (on == greyscale)
        return;
    MovableImageItem::setGreyscale(on);
    // The frame index is the same but its look is not, so the generation must move for users that
    // compare it.
    ++generation;
    emit frameChanged();
}

// ---- frames container ---------------------------------------------------

bool AnimatedImageItem::isEncodedFrames(const QByteArray &bytes)
{
    return bytes.size() >= kHeaderBytes && bytes.startsWith("TVXF");
}

// Appends frame by frame, so after a false return the lists still hold what was read before the
// damage. Bytes after the last counted frame are ignored.
bool AnimatedImageItem::decodeFrames(const QByteArray &bytes, QList<QImage> &outFrames, QList<int> &outDelays)
{
    if (!isEncodedFrames(bytes))
        return false;
    const char *data = bytes.constData();
    if (readInt32(data + 4) != kContainerVersion)
        return false;
    const quint32 count = quint32(readInt32(data + 8));
    if (count == 0)
        return false;
    // A count the bytes cannot hold is damage, not a reason to allocate; the
    // budget check below uses the count the bytes can actually carry.
    const int plausibleFrames = int(std::min<qint64>(count, containerFrameCapacity(bytes.size())));

    // The first delay and length sit at 12 and the first PNG at 20; if that PNG has 500 bytes, the
    // next record starts at 520.
    qsizetype pos = kHeaderBytes;
    for (quint32 i = 0; i < count; ++i) {
        if (bytes.size() - pos < kFrameHeaderBytes)
            return false;
        const qint32 delay = readInt32(data + pos);
        const qint32 length = readInt32(data + pos + 4);
        pos += kFrameHeaderBytes;
        if (length < 0 || length > bytes.size() - pos)
            return false;
        // Wraps the bytes without copying them; the view lives only for this round, while the
        // caller's array stays alive.
        const QByteArray png = QByteArray::fromRawData(data + pos, length);
        pos += length;

        QBuffer buffer;
        buffer.setData(png);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "png");
        // The size comes from the PNG header, so an oversized frame is refused before its pixels
        // are allocated. Each frame is checked as if all the others had its size.
        const QSize size = reader.size();
        if (!size.isValid() || !imageWithinRamBudget(size, plausibleFrames))
            return false;
        QImage image = reader.read();
        if (image.isNull())
            return false;
        outFrames.append(toRgba(std::move(image)));
        outDelays.append(std::max(delay, kMinDelayMs));
    }
    return true;
}

// The result is 12 bytes plus 8 and the PNG for each frame, so one frame with a 500-byte PNG gives
// 520 bytes.
QByteArray AnimatedImageItem::encodeFrames(const QList<QImage> &frameList, const QList<int> &delayList)
{
    QByteArray out("TVXF");
    appendInt32(out, kContainerVersion);
    appendInt32(out, qint32(frameList.size()));
    for (qsizetype i = 0; i < frameList.size(); ++i) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        frameList[i].save(&buffer, "PNG");
        // A delay list shorter than the frame list is filled up with the default, as in
        // rebuildTimeline(), so the saved timing matches the played one.
        appendInt32(out, i < delayList.size() ? delayList[i] : kDefaultDelayMs);
        appendInt32(out, qint32(png.size()));
        out.append(png);
    }
    return out;
}

// Encodes only when no original bytes are kept, and stores the result in the mutable rawData so
// that later calls are cheap. setAnimationData() replaces rawData, which keeps it in step with the
// frames.
QByteArray AnimatedImageItem::rawGifData() const
{
    if (rawData.isEmpty() && !frames.isEmpty()) {
        QElapsedTimer timer;
        timer.start();
        rawData = encodeFrames(frames, delays);
        if (lcCropPerf().isInfoEnabled())
            qCInfo(lcCropPerf, "lazy TVXF encode %d frames %dx%d in %lld ms", int(frames.size()),
                   frames.front().width(), frames.front().height(), timer.elapsed());
    }
    return rawData;
}

// ---- timeline -----------------------------------------------------------

void AnimatedImageItem::rebuildTimeline()
{
    for (int &delay : delays)
        delay = std::max(delay, kMinDelayMs);
    // frameEnds holds the running sum: delays of 100, 150 and 50 give 100, 250 and 300, and
    // totalMs is 300. With fewer than two frames it stays empty and totalMs 0, which the other
    // timeline methods take as a still picture.
    frameEnds.clear();
    totalMs = 0;
    if (frames.size() < 2)
        return;
    qint64 sum = 0;
    for (qsizetype i = 0; i < frames.size(); ++i) {
        sum += i < delays.size() ? delays[i] : kDefaultDelayMs;
        frameEnds.append(sum);
    }
    totalMs = sum;
}

// Gives a value from 0 up to but not including totalMs. With origin 1000 and a loop of 300, time
// 1750 gives 150.
qint64 AnimatedImageItem::phaseAt(qint64 now) const
{
    if (totalMs <= 0)
        return 0;
    qint64 phase = (now - originMs) % totalMs;
    // The remainder keeps the sign of the dividend, so a time before the origin needs this: 100 ms
    // early in a loop of 300 gives -100, then 200.
    if (phase < 0)
        phase += totalMs;
    return phase;
}

int AnimatedImageItem::frameForPhase(qint64 phase) const
{
    if (totalMs <= 0)
        return 0;
    // Finds the first end beyond the phase, so a frame owns its start but not its end. With ends
    // 100, 250 and 300, phase 99 is frame 0 and phase 100 is frame 1.
    const auto it = std::upper_bound(frameEnds.cbegin(), frameEnds.cend(), phase);
    // A phase at or past the loop's end cannot come from phaseAt; clamp anyway.
    return int(std::min<qsizetype>(it - frameEnds.cbegin(), frameEnds.size() - 1));
}

int AnimatedImageItem::frameAt(qint64 now) const
{
    return frameForPhase(phaseAt(now));
}

// A frame starts where the one before it ends: with ends 100, 250 and 300, frame 2 starts at 250.
// Too large an index is taken as the last frame.
qint64 AnimatedImageItem::frameStartMs(int frame) const
{
    if (frame <= 0 || frameEnds.isEmpty())
        return 0;
    const int index = int(std::min<qsizetype>(frame, frameEnds.size() - 1));
    return frameEnds[index - 1];
}

qint64 AnimatedImageItem::msUntilNextFrame(qint64 now) const
{
    if (totalMs <= 0)
        return std::numeric_limits<qint64>::max();
    // At least 1, because the chosen end lies beyond the phase, so the clock's timer is not armed
    // for the present moment. Phase 150 with ends 100 and 250 gives 100.
    return frameEnds[frameAt(now)] - phaseAt(now);
}

void AnimatedImageItem::advanceTo(qint64 now)
{
    if (totalMs <= 0)
        return;
    // Worked out from the time and not by counting steps, so a late wake-up skips frames instead
    // of slowing the loop down.
    const int frame = frameAt(now);
    if (frame == currentFrame)
        return;
    currentFrame = frame;
    ++generation;
    // Emitted last, when the index and the generation already agree, as receivers may read both.
    emit frameChanged();
}

// ---- playback -----------------------------------------------------------

void AnimatedImageItem::play()
{
    if (frames.size() < 2 || totalMs <= 0)
        return;
    if (!playing) {
        playing = true;
        // Places the origin so that the phase goes on where it stopped: paused at 150 and resumed
        // at 5000, the origin is 4850. A second play() keeps the origin.
        originMs = AnimationClock::instance()->nowMs() - pausedPhaseMs;
    }
    AnimationClock::instance()->add(this);
}

void AnimatedImageItem::pause()
{
    if (playing) {
        playing = false;
        const qint64 now = AnimationClock::instance()->nowMs();
        // Must be taken before the frame is advanced, with the same reading of the clock, so that
        // the stored phase and the shown frame match.
        pausedPhaseMs = phaseAt(now);
        advanceTo(now);
    }
    AnimationClock::instance()->remove(this);
}

void AnimatedImageItem::setPlaybackOrigin(qint64 origin)
{
    AnimationClock *clock = AnimationClock::instance();
    const qint64 now = clock->nowMs();
    originMs = origin;
    advanceTo(now);
    // A playing item has a new next boundary, so the timer must be armed again. A paused one
    // stores the phase, because play() would otherwise overwrite this origin with one from the old
    // phase.
    if (playing)
        clock->reschedule();
    else
        pausedPhaseMs = phaseAt(now);
}

void AnimatedImageItem::setCurrentFrame(int frame)
{
    if (frames.isEmpty())
        return;
    const int index = int(std::clamp<qsizetype>(frame, 0, frames.size() - 1));
    currentFrame = index;
    // Moving to a frame means moving to its start, so it is shown for its whole delay when
    // playback runs or resumes.
    const qint64 start = frameStartMs(index);
    if (playing) {
        AnimationClock *clock = AnimationClock::instance();
        originMs = clock->nowMs() - start;
        clock->reschedule();
    } else {
        pausedPhaseMs = start;
    }
    // Done even when the index is unchanged, unlike in advanceTo().
    ++generation;
    emit frameChanged();
}

void AnimatedImageItem::nextFrame()
{
    if (frames.isEmpty())
        return;
    // First, because pause() may itself advance to the frame due now; the step then counts from
    // that one.
    pause();
    setCurrentFrame(int((currentFrame + 1) % frames.size()));
}

void AnimatedImageItem::previousFrame()
{
    if (frames.isEmpty())
        return;
    pause();
    // The size is added first so that frame 0 does not go negative: with 4 frames, (4 + 0 - 1) % 4
    // is 3.
    setCurrentFrame(int((frames.size() + currentFrame - 1) % frames.size()));
}

void AnimatedImageItem::setAnimationData(QList<QImage> newFrames, QList<int> newDelays, const QByteArray &raw)
{
    const bool wasPlaying = playing;
    // Stops while the old timeline is still in place, since the phase to carry over is measured on
    // it.
    pause();
    frames = std::move(newFrames);
    delays = std::move(newDelays);
    rawData = raw;
    rebuildTimeline();
    // Folds the old phase into the new loop: 450 in a loop of 300 becomes 150. The frame is then
    // chosen from it, and play() resumes from the same phase.
    pausedPhaseMs = totalMs > 0 ? pausedPhaseMs % totalMs : 0;
    currentFrame = frameForPhase(pausedPhaseMs);
    takeFirstFrame();
    ++generation;
    emit frameChanged();
    if (wasPlaying && frames.size() > 1)
        play();
}
