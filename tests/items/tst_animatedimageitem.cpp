/*
 * Checks an animated picture item from its stored bytes to the frame it shows at a given time. The
 * helpers build solid-colour frames and forge container bytes field by field, so that a test can
 * spoil one field and leave the rest valid. The format tests call encodeFrames and decodeFrames
 * directly, while the construction tests hand bytes or a path to the item. The timeline tests use
 * a paused item and pass times in, so no timer affects the result. Playing items register with the
 * one AnimationClock of the process, so a test's items have to leave it again.
 */
#include "common/testmain.h"

#include "items/animatedimageitem.h"
#include "items/animationclock.h"

#include <QBuffer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtEndian>

#include <limits>

namespace {
// The format is the one decoded frames are expected to have, so a decoded frame can be compared
// with this image directly.
QImage solid(QColor colour, QSize size = QSize(8, 6))
{
    QImage image(size, QImage::Format_RGBA8888);
    image.fill(colour);
    return image;
}

// The third frame is half transparent (alpha 128), so comparing it after a round trip also shows
// that alpha survives the encoding.
QList<QImage> threeFrames()
{
    return {solid(Qt::red), solid(Qt::green), solid(QColor(10, 20, 30, 128))};
}

// Overwrites four bytes in place, so `at + 4` must not exceed the size. data() detaches first, so
// patching a copy of a shared array leaves the source as it was.
void putInt32(QByteArray &bytes, qsizetype at, qint32 value)
{
    qToLittleEndian(value, bytes.data() + at);
}

// Layout: magic at 0, version at 4, frame count at 8, both little-endian. The count is taken
// unsigned so that a test can write the bits of 0xffffffff. The bytes that resize() adds are not
// initialised; the two writes below fill them.
QByteArray header(qint32 version, quint32 count)
{
    QByteArray bytes("TVXF");
    bytes.resize(12);
    putInt32(bytes, 4, version);
    putInt32(bytes, 8, qint32(count));
    return bytes;
}

// The checksum PNG puts after each chunk, taken over the chunk's type and data. It is needed to
// forge a header that a PNG reader still accepts as intact.
quint32 crc32(const char *data, qsizetype size)
{
    quint32 crc = 0xffffffffu;
    for (qsizetype i = 0; i < size; ++i) {
        crc ^= quint8(data[i]);
        // When the low bit is 1, `0u - 1u` is all ones and the polynomial is mixed in; when it is
        // 0 the mask is 0 and only the shift happens.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A frames container of one 1 x 1 PNG whose (valid) header claims another size.
QByteArray containerClaiming(QSize size, quint32 frameCount)
{
    QImage pixel(1, 1, QImage::Format_RGBA8888);
    pixel.fill(Qt::black);
    QByteArray bytes = AnimatedImageItem::encodeFrames({pixel}, {40});
    // 12 bytes of container header and 8 of frame header make 20; 8 of signature and 4 of chunk
    // length make 12. The pointer thus lands on the chunk type, with the width 4 and the height 8
    // bytes further on.
    char *ihdr = bytes.data() + 20 + 12; // container header, frame header, PNG signature, chunk length
    qToBigEndian<quint32>(quint32(size.width()), ihdr + 4);
    qToBigEndian<quint32>(quint32(size.height()), ihdr + 8);
    // The type (4 bytes) and the header data (13) make the 17 bytes covered, and the checksum
    // follows them. It must be computed after both sizes are written; otherwise the picture would
    // be refused as corrupt and not for its size.
    qToBigEndian<quint32>(crc32(ihdr, 17), ihdr + 17);
    putInt32(bytes, 8, qint32(frameCount));
    return bytes;
}

// An item with the given delays and no playback, for the timeline arithmetic.
std::unique_ptr<AnimatedImageItem> pausedItem(const QList<int> &delays, int frameCount)
{
    // `delays` may be shorter than `frameCount`, or empty; the item fills in the rest. The red
    // value i * 40 stays in range for up to seven frames.
    QList<QImage> frames;
    for (int i = 0; i < frameCount; ++i)
        frames.append(solid(QColor(i * 40, 0, 0)));
    auto item = std::make_unique<AnimatedImageItem>(QByteArray());
    item->setAnimationData(frames, delays, QByteArray());
    item->pause();
    return item;
}
} // namespace

class tst_AnimatedImageItem final : public QObject
{
    Q_OBJECT

private slots:
    void containerRoundTrip();
    void containerRecognition();
    void hostileContainers_data();
    void hostileContainers();
    void damagedContainerKeepsEarlierFrames();
    void constructFromContainer();
    void constructFromGifFile();
    void overBudgetBytesAreKeptButNotDecoded();
    void undecodableBytes();
    void stillPictureBytes_data();
    void stillPictureBytes();
    void lazyEncodeOfRawData();
    void timeline_data();
    void timeline();
    void phaseWrapsBeforeOrigin();
    void singleFrameNeverPlays();
    void steppingWrapsAndPauses();
    void setCurrentFrameClamps();
    void replacingDataKeepsPhase();
    void copyShowsSameFrame();
    void greyscaleBumpsGeneration();
};

void tst_AnimatedImageItem::containerRoundTrip()
{
    const QList<QImage> frames = threeFrames();
    // Two delays for three frames: one below the minimum and one missing, so both repairs show up
    // when the container is read back.
    const QByteArray bytes = AnimatedImageItem::encodeFrames(frames, {70, 5});
    QVERIFY(AnimatedImageItem::isEncodedFrames(bytes));
    // Reading at fixed offsets pins the layout itself. A round trip alone would still pass if the
    // encoder and decoder changed together, and containers stored earlier would then no longer
    // open.
    QCOMPARE(qFromLittleEndian<qint32>(bytes.constData() + 4), 1);
    QCOMPARE(qFromLittleEndian<qint32>(bytes.constData() + 8), 3);
    QCOMPARE(qFromLittleEndian<qint32>(bytes.constData() + 12), 70);

    QList<QImage> decoded;
    QList<int> delays;
    QVERIFY(AnimatedImageItem::decodeFrames(bytes, decoded, delays));
    QCOMPARE(delays, (QList<int>{70, 20, 100})); // 5 reads as 20; the missing one was written as 100
    QCOMPARE(decoded.size(), 3);
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(decoded[i].format(), QImage::Format_RGBA8888);
        QCOMPARE(decoded[i], frames[i]);
    }
}

void tst_AnimatedImageItem::containerRecognition()
{
    // The bytes after the magic are the character '0', which is no valid version, yet 12 of them
    // pass. Recognition goes by magic and length, and a bad version is left for decodeFrames to
    // refuse.
    QVERIFY(!AnimatedImageItem::isEncodedFrames(QByteArray("TVXF0000000"))); // 11 bytes
    QVERIFY(AnimatedImageItem::isEncodedFrames(QByteArray("TVXF00000000"))); // 12 bytes
    QVERIFY(!AnimatedImageItem::isEncodedFrames(QByteArray("GIF89a000000")));
}

void tst_AnimatedImageItem::hostileContainers_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // In this one-frame container the delay is at 12, the image length at 16 and the PNG from 20.
    // good.mid(12) is therefore a complete, valid frame, and a forged header in front of it is the
    // only thing wrong.
    const QByteArray good = AnimatedImageItem::encodeFrames({solid(Qt::red)}, {50});

    QTest::newRow("not a container") << QByteArray("PNG-ish bytes here");
    QTest::newRow("version 2") << header(2, 1) + good.mid(12);
    QTest::newRow("zero frames") << header(1, 0) + good.mid(12);
    QTest::newRow("header only") << header(1, 1);
    // 16 bytes end just after the delay, so the image length is missing.
    QTest::newRow("truncated frame header") << good.left(16);
    QTest::newRow("truncated image") << good.left(good.size() - 10);
    QByteArray huge = good;
    putInt32(huge, 16, 0x7fffffff); // a 2 GiB frame in a tiny blob
    QTest::newRow("length beyond the bytes") << huge;
    QByteArray negative = good;
    putInt32(negative, 16, -5);
    QTest::newRow("negative length") << negative;
    // As a signed number this count is -1, as an unsigned one 4294967295; it has to be refused
    // either way, and must not be used to reserve memory.
    QTest::newRow("count of 4 billion") << header(1, 0xffffffffu) + good.mid(12);
    QByteArray garbage = header(1, 1);
    // A delay of 0, a length of 4 and four bytes of image: the sizes agree, so the refusal has to
    // come from the image decoder. The explicit length 4 is needed because the array would
    // otherwise end at the first zero byte.
    garbage += QByteArray(4, '\0') + QByteArray("\x04\0\0\0", 4) + QByteArray("junk");
    QTest::newRow("frame that is no PNG") << garbage;
    // A PNG header announcing 100000 x 100000 pixels (40 GB decoded) is refused
    // before any decoding.
    QTest::newRow("picture beyond the RAM budget") << containerClaiming(QSize(100000, 100000), 1);
}

void tst_AnimatedImageItem::hostileContainers()
{
    QFETCH(QByteArray, bytes);
    QList<QImage> frames;
    QList<int> delays;
    QVERIFY(!AnimatedImageItem::decodeFrames(bytes, frames, delays));
    // A refusal does not promise empty lists: a good first frame may already have been appended
    // when the fault is met. The two lists must still match, since a frame and its delay share an
    // index.
    QVERIFY(frames.size() <= 1);
    QCOMPARE(frames.size(), delays.size());
}

void tst_AnimatedImageItem::damagedContainerKeepsEarlierFrames()
{
    QByteArray bytes = AnimatedImageItem::encodeFrames(threeFrames(), {30, 40, 50});
    // A PNG ends in a 12-byte end chunk, so 20 bytes reach into the third frame's image data and
    // leave the first two frames whole.
    bytes.chop(20);
    QList<QImage> frames;
    QList<int> delays;
    QVERIFY(!AnimatedImageItem::decodeFrames(bytes, frames, delays));
    QCOMPARE(frames.size(), 2);
    QCOMPARE(delays, (QList<int>{30, 40}));

    // The item keeps those frames and plays them.
    AnimatedImageItem item(bytes);
    // Two frames remain, which is enough to count as an animation, so the constructor starts
    // playback although decoding reported failure.
    QCOMPARE(item.frameImages().size(), 2);
    QVERIFY(item.isPlaying());
}

void tst_AnimatedImageItem::constructFromContainer()
{
    const QByteArray bytes = AnimatedImageItem::encodeFrames(threeFrames(), {30, 40, 50});
    AnimatedImageItem item(bytes);
    QVERIFY(item.isAnimated());
    QVERIFY(item.isPlaying());
    QVERIFY(AnimationClock::instance()->contains(&item));
    // 30 + 40 + 50.
    QCOMPARE(item.loopMs(), 120);
    QCOMPARE(item.tiers().sourceSize, QSize(8, 6));
    QCOMPARE(item.tiers().displayImage, threeFrames().front());
    // The item keeps the bytes it was given, so the container comes back unchanged.
    QCOMPARE(item.rawGifData(), bytes);
    QVERIFY(item.sourcePath.isEmpty());
}

void tst_AnimatedImageItem::constructFromGifFile()
{
    // Qt writes no GIF, so a minimal two-frame GIF is spelt out by hand:
    // 1x1, global palette of two colours, frames of 30 ms and 70 ms.
    const unsigned char gif[] = {'G',  'I', 'F',  '8',  '9', 'a', 1, 0,    1, 0, 0x80, 0, 0, 255, 0, 0, 0, 0, 255, 0x21,
                                 0xF9, 4,   0,    3,    0,   0,   0, 0x2C, 0, 0, 0,    0, 1, 0,   1, 0, 0, 2, 2,   0x44,
                                 0x01, 0,   0x21, 0xF9, 4,   0,   7, 0,    0, 0, 0x2C, 0, 0, 0,   0, 1, 0, 1, 0,   0,
                                 2,    2,   0x4C, 0x01, 0,   0x3B};
    // The length is passed explicitly because the data contains zero bytes, at which a plain C
    // string would end.
    const QByteArray bytes(reinterpret_cast<const char *>(gif), sizeof gif);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("two.gif"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    // Closing flushes the bytes to disk; the item opens the path on its own next.
    file.close();

    AnimatedImageItem fromPath(path);
    QCOMPARE(fromPath.frameImages().size(), 2);
    QCOMPARE(fromPath.frameDelays(), (QList<int>{30, 70}));
    QCOMPARE(fromPath.frameImages()[0].pixel(0, 0), qRgb(255, 0, 0));
    QCOMPARE(fromPath.frameImages()[1].pixel(0, 0), qRgb(0, 0, 255));
    QCOMPARE(fromPath.sourcePath, path);
    QCOMPARE(fromPath.rawGifData(), bytes);

    // The same bytes without a path must give the same delays, so reading from memory and reading
    // from a file agree.
    AnimatedImageItem fromBytes(bytes);
    QCOMPARE(fromBytes.frameDelays(), (QList<int>{30, 70}));
    QVERIFY(fromBytes.isPlaying());
}

void tst_AnimatedImageItem::overBudgetBytesAreKeptButNotDecoded()
{
    // 6000 x 6000 pixels are fine once; the container announces 2000 frames,
    // and its bytes could hold that many frame headers, so the announced total
    // (288 GB) is refused before any frame is decoded.
    QByteArray bytes = containerClaiming(QSize(6000, 6000), 2000);
    // One frame is 6000 x 6000 x 4 bytes, or 144 MB. The padding equals 2000 frame headers of 8
    // bytes; without it the count could be refused as more than the bytes can hold, and the budget
    // would go untested.
    bytes += QByteArray(16000, '\0');
    // This has to come before the constructor, which does the decoding. It is a check as well: Qt
    // Test fails the function if the expected message never arrives.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("exceeds the RAM budget"));
    AnimatedImageItem item(bytes);
    QVERIFY(item.frameImages().isEmpty());
    QVERIFY(!item.isPlaying());
    QCOMPARE(item.rawGifData(), bytes);
}

void tst_AnimatedImageItem::undecodableBytes()
{
    const QByteArray bytes("certainly not a picture");
    AnimatedImageItem item(bytes);
    QVERIFY(item.frameImages().isEmpty());
    QVERIFY(!item.isAnimated());
    QVERIFY(!item.isPlaying());
    // With no frames there is no valid index, so asking for the current picture must give a null
    // image and not read the list.
    QVERIFY(item.currentFrameImage().isNull());
    QCOMPARE(item.rawGifData(), bytes);
}

void tst_AnimatedImageItem::stillPictureBytes_data()
{
    QTest::addColumn<QByteArray>("format");
    QTest::newRow("tiff") << QByteArray("tiff");
    QTest::newRow("png") << QByteArray("png");
    QTest::newRow("bmp") << QByteArray("bmp");
    QTest::newRow("jpeg") << QByteArray("jpeg");
}

void tst_AnimatedImageItem::stillPictureBytes()
{
    // A still picture in an animation record is one frame; Qt's TIFF reader
    // never says it has no more to give.
    QFETCH(QByteArray, format);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    QVERIFY(buffer.open(QIODevice::WriteOnly));
    // The buffer writes straight into `bytes`, so they are complete once save() returns. JPEG
    // loses detail, which is why only the frame count and size are compared below, not the pixels.
    QVERIFY(solid(Qt::red).save(&buffer, format.constData()));
    AnimatedImageItem item(bytes);
    QCOMPARE(item.frameImages().size(), 1);
    QCOMPARE(item.tiers().sourceSize, QSize(8, 6));
    QVERIFY(!item.isAnimated());
    QVERIFY(!item.isPlaying());
    QCOMPARE(item.rawGifData(), bytes);
}

void tst_AnimatedImageItem::lazyEncodeOfRawData()
{
    // The braces matter: with round brackets this line would declare a function.
    AnimatedImageItem item{QByteArray()};
    item.setAnimationData(threeFrames(), {30}, QByteArray());
    const QByteArray raw = item.rawGifData();
    QList<QImage> frames;
    QList<int> delays;
    QVERIFY(AnimatedImageItem::decodeFrames(raw, frames, delays));
    QCOMPARE(frames, threeFrames());
    QCOMPARE(delays, (QList<int>{30, 100, 100}));
    // `raw` still holds the first encoding, so its memory cannot be reused, and an equal address
    // proves that no second encoding took place.
    QCOMPARE(item.rawGifData().constData(), raw.constData()); // encoded once, then kept
}

void tst_AnimatedImageItem::timeline_data()
{
    QTest::addColumn<QList<int>>("delays");
    QTest::addColumn<int>("frameCount");
    QTest::addColumn<QList<qint64>>("ends");
    QTest::addColumn<qint64>("phase");
    QTest::addColumn<int>("frame");
    QTest::addColumn<qint64>("untilNext");

    // Delays below 20 ms count as 20, so 10, 0, 150 become 20, 20, 150 and the running sums are
    // 20, 40, 190. A phase equal to an end belongs to the next frame: 19 is still frame 0 with 1
    // ms left, 20 is frame 1 with 20 ms left.
    const QList<int> clamped{10, 0, 150};
    const QList<qint64> clampedEnds{20, 40, 190};
    QTest::newRow("short delays, phase 0") << clamped << 3 << clampedEnds << 0LL << 0 << 20LL;
    QTest::newRow("short delays, phase 19") << clamped << 3 << clampedEnds << 19LL << 0 << 1LL;
    QTest::newRow("short delays, phase 20") << clamped << 3 << clampedEnds << 20LL << 1 << 20LL;
    QTest::newRow("short delays, phase 39") << clamped << 3 << clampedEnds << 39LL << 1 << 1LL;
    QTest::newRow("short delays, phase 40") << clamped << 3 << clampedEnds << 40LL << 2 << 150LL;
    QTest::newRow("short delays, phase 189") << clamped << 3 << clampedEnds << 189LL << 2 << 1LL;
    QTest::newRow("short delays, next loop") << clamped << 3 << clampedEnds << 190LL << 0 << 20LL;
    // A missing delay counts as 100 ms. Phase 250 falls between 200 and 300, so it is frame 2 with
    // 50 ms left.
    const QList<qint64> defaultEnds{100, 200, 300, 400};
    QTest::newRow("no delays") << QList<int>{} << 4 << defaultEnds << 250LL << 2 << 50LL;
    QTest::newRow("fewer delays than frames")
        << QList<int>{50} << 3 << QList<qint64>{50, 150, 250} << 60LL << 1 << 90LL;
    // -7 is raised to 20 like other short delays and does not get the default of 100, so the ends
    // are 20 and 50.
    QTest::newRow("negative delay") << QList<int>{-7, 30} << 2 << QList<qint64>{20, 50} << 25LL << 1 << 25LL;
}

void tst_AnimatedImageItem::timeline()
{
    QFETCH(QList<int>, delays);
    QFETCH(int, frameCount);
    QFETCH(QList<qint64>, ends);
    QFETCH(qint64, phase);
    QFETCH(int, frame);
    QFETCH(qint64, untilNext);

    auto item = pausedItem(delays, frameCount);
    QCOMPARE(item->frameEndTimes(), ends);
    QCOMPARE(item->loopMs(), ends.back());
    for (int d : item->frameDelays())
        QVERIFY(d >= 20);
    // With the origin at 0, a time is its phase (modulo the loop).
    item->setPlaybackOrigin(0);
    QCOMPARE(item->phaseAt(phase), phase % item->loopMs());
    // frameForPhase gets a phase already reduced to the loop, while frameAt takes the raw time and
    // reduces it itself. The row with time 190 in a 190 ms loop tells them apart.
    QCOMPARE(item->frameForPhase(phase % item->loopMs()), frame);
    QCOMPARE(item->frameAt(phase), frame);
    QCOMPARE(item->msUntilNextFrame(phase), untilNext);
    QCOMPARE(item->frameStartMs(frame), frame == 0 ? 0 : ends[frame - 1]);
}

void tst_AnimatedImageItem::phaseWrapsBeforeOrigin()
{
    auto item = pausedItem({10, 0, 150}, 3);
    item->setPlaybackOrigin(1000);
    // 970 - 1000 is -30, and % keeps the sign in C++, so a loop has to be added: -30 + 190 = 160.
    QCOMPARE(item->phaseAt(970), 160);
    QCOMPARE(item->frameStartMs(99), 40); // clamped to the last frame
    QCOMPARE(item->frameStartMs(-1), 0);
}

void tst_AnimatedImageItem::singleFrameNeverPlays()
{
    auto item = pausedItem({50}, 1);
    // The 50 ms delay does not count: one frame has no loop. With a loop length of 0 the item must
    // answer without taking a remainder by it, hence the largest value as "never".
    QCOMPARE(item->loopMs(), 0);
    QVERIFY(item->frameEndTimes().isEmpty());
    QVERIFY(!item->isAnimated());
    QCOMPARE(item->msUntilNextFrame(123), std::numeric_limits<qint64>::max());
    item->play();
    QVERIFY(!item->isPlaying());
    QVERIFY(!AnimationClock::instance()->contains(item.get()));
}

void tst_AnimatedImageItem::steppingWrapsAndPauses()
{
    AnimatedImageItem item(AnimatedImageItem::encodeFrames(threeFrames(), {30, 40, 50}));
    QVERIFY(item.isPlaying());
    QSignalSpy changed(&item, &AnimatedImageItem::frameChanged);
    item.setCurrentFrame(2);
    item.nextFrame();
    QVERIFY(!item.isPlaying());
    QVERIFY(!AnimationClock::instance()->contains(&item));
    QCOMPARE(item.currentFrameIndex(), 0);
    QCOMPARE(item.pausedPhase(), 0);
    item.previousFrame();
    QCOMPARE(item.currentFrameIndex(), 2);
    // The phase moves to the start of the frame stepped to: frame 2 starts at 30 + 40 = 70.
    QCOMPARE(item.pausedPhase(), 70);
    QCOMPARE(item.currentFrameImage(), threeFrames()[2]);
    QVERIFY(changed.size() >= 3);

    // Playing again resumes at the paused phase.
    item.play();
    // Frame 2 lasts from 70 to 120, so the check holds as long as it runs within 50 ms of play().
    QCOMPARE(item.frameAt(AnimationClock::instance()->nowMs()), 2);
}

void tst_AnimatedImageItem::setCurrentFrameClamps()
{
    auto item = pausedItem({30, 30, 30, 30, 30}, 5);
    QSignalSpy changed(item.get(), &AnimatedImageItem::frameChanged);
    const qint32 before = item->frameGeneration();
    item->setCurrentFrame(99);
    QCOMPARE(item->currentFrameIndex(), 4);
    item->setCurrentFrame(-3);
    QCOMPARE(item->currentFrameIndex(), 0);
    item->setCurrentFrame(0); // same frame: still announced
    QCOMPARE(changed.size(), 3);
    // The generation rises with each announcement, even when the index stays the same, so it can
    // reveal a change that the index cannot.
    QCOMPARE(item->frameGeneration(), before + 3);
}

void tst_AnimatedImageItem::replacingDataKeepsPhase()
{
    for (const bool wasPlaying : {false, true}) {
        auto item = pausedItem({10, 0, 150}, 3); // 190-ms loop
        const qint64 now = AnimationClock::instance()->nowMs();
        // An origin 150 ms in the past puts the paused item at phase 150.
        item->setPlaybackOrigin(now - 150);
        QCOMPARE(item->pausedPhase(), 150);
        if (wasPlaying)
            item->play();
        item->setAnimationData({solid(Qt::red), solid(Qt::blue)}, {40, 60}, QByteArray());
        QCOMPARE(item->loopMs(), 100);
        if (!wasPlaying) {
            // The old phase is reduced to the new loop: 150 % 100 = 50, which lies in the second
            // frame, from 40 to 100.
            QCOMPARE(item->pausedPhase(), 50);
            QCOMPARE(item->currentFrameIndex(), 1);
        } else {
            QVERIFY(item->isPlaying());
            // Resumed at phase 50 a moment ago: still in the second frame's first 50 ms.
            QVERIFY(item->phaseAt(AnimationClock::instance()->nowMs()) >= 50);
        }
        QCOMPARE(item->tiers().sourceSize, QSize(8, 6));
        // The display image comes from the first new frame, although the second one is current
        // here.
        QCOMPARE(item->tiers().displayImage, solid(Qt::red));
    }
}

void tst_AnimatedImageItem::copyShowsSameFrame()
{
    AnimatedImageItem item(AnimatedImageItem::encodeFrames(threeFrames(), {30, 40, 50}));
    AnimatedImageItem copy(item);
    QVERIFY(copy.isPlaying());
    QVERIFY(AnimationClock::instance()->contains(&copy));
    // The copy registers with the clock on its own and starts its own generation count, but shares
    // the timeline.
    QCOMPARE(copy.frameGeneration(), 0);
    // 240 ms are two loops of 120, and steps of 7 are shorter than the shortest delay, so no frame
    // is skipped.
    for (qint64 t = 0; t < 240; t += 7)
        QCOMPARE(copy.frameAt(t), item.frameAt(t));
    QVERIFY(copy.uuid != item.uuid);
}

void tst_AnimatedImageItem::greyscaleBumpsGeneration()
{
    auto item = pausedItem({30, 30}, 2);
    QSignalSpy changed(item.get(), &AnimatedImageItem::frameChanged);
    const qint32 before = item->frameGeneration();
    item->setGreyscale(true);
    // Setting the same value again must neither announce a change nor raise the generation.
    item->setGreyscale(true);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(item->frameGeneration(), before + 1);
    QVERIFY(item->greyscale);
}

TAVOLIX_TEST_MAIN(tst_AnimatedImageItem)
#include "tst_animatedimageitem.moc"
