/*
 * Tests how encoded pictures are decoded into a QImage, in full or reduced to the smaller levels
 * of a mip chain, and how size and damage are probed. The helpers before the class make special
 * input, such as a JPEG with a rotation tag or with a false size, and verifyReduced() checks a
 * reduced result level by level. Most tests are table driven: a _data slot fills the rows and the
 * slot of the same name runs once for each. DecodedImage::isReduced() tells the two kinds of
 * result apart: a full one carries its picture in image, a reduced one in levels.
 */
#include "common/imagefixtures.h"
#include "common/testmain.h"

#include "board/tvxcodec.h"
#include "imaging/imagedecoder.h"
#include "imaging/jpegscan.h"
#include "imaging/mipchain.h"
#include "items/animatedimageitem.h"
#include "items/movableimageitem.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace {

// The mark takes a quarter of each side, rounded down. A picture less than 4 pixels high, like the
// 5 x 3 one, gets none and stays plain.
QImage pattern(QSize size, QImage::Format format = QImage::Format_RGB32)
{
    QImage image(size, format);
    image.fill(QColor(40, 90, 160));
    // A distinct top-left quarter shows which way a picture was turned.
    for (int y = 0; y < size.height() / 4; ++y)
        for (int x = 0; x < size.width() / 4; ++x)
            image.setPixelColor(x, y, QColor(250, 250, 20));
    return image;
}

// The outcome of save() is not passed on: a picture that could not be written gives an empty
// array. The test reducedDecoding checks for that before it uses the bytes.
QByteArray encode(const QImage &image, const char *format, int quality = 90)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return bytes;
}

// The EXIF orientation "rotate 90 degrees clockwise" (6) spliced in after SOI.
QByteArray withExifRotation(const QByteArray &jpeg)
{
    // The lengths are given because the data holds zero bytes, at which a plain string literal
    // would end.
    QByteArray tiff("MM\0*\0\0\0\x08", 8);
    tiff.append(QByteArray("\0\x01", 2));                              // one entry
    tiff.append(QByteArray("\x01\x12\0\x03\0\0\0\x01\0\x06\0\0", 12)); // Orientation = 6
    tiff.append(QByteArray(4, '\0'));                                  // no next IFD
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    // The segment length counts its own two bytes but not the marker. With a payload of 6 + 26 =
    // 32 bytes it is 34, written high byte first as 0 and 34.
    const int length = int(payload.size()) + 2;
    QByteArray app1("\xff\xe1", 2);
    app1.append(char(length >> 8)).append(char(length & 0xff)).append(payload);
    // The first two bytes are the start marker and have to stay in front; the rest of the picture
    // follows the new segment unchanged.
    return jpeg.left(2) + app1 + jpeg.mid(2);
}

// A small JPEG whose frame header claims another size: enough to probe, and
// what a hostile file looks like.
QByteArray jpegClaiming(quint16 width, quint16 height)
{
    QByteArray jpeg = encode(pattern(QSize(16, 16)), "JPEG");
    // The size starts 5 bytes after the beginning of this marker, height before width and high
    // byte first, so 60000 is written as 234 and 96. The picture data still belongs to 16 x 16
    // pixels.
    const qsizetype sof = jpeg.indexOf(QByteArray("\xff\xc0", 2));
    if (sof < 0)
        qFatal("no baseline frame header");
    jpeg[sof + 5] = char(height >> 8);
    jpeg[sof + 6] = char(height & 0xff);
    jpeg[sof + 7] = char(width >> 8);
    jpeg[sof + 8] = char(width & 0xff);
    return jpeg;
}

// A failed check leaves only this helper and not the test that called it, so callers ask
// QTest::currentTestFailed() before they go on. Level 0 has the full size and each further level
// is the next smaller one. The floor is the largest level present: for 1000 x 800 with floor 1,
// level 0 is null and level 1 has 500 x 400.
void verifyReduced(const DecodedImage &result, QSize fullSize, int floor, QSize floorSize)
{
    QVERIFY(result.isReduced());
    QVERIFY(result.image.isNull());
    QCOMPARE(result.fullSize, fullSize);
    QCOMPARE(result.floorLevel, floor);
    QCOMPARE(int(result.levels.size()), MipChain::lengthFor(fullSize));
    for (int i = 0; i < floor; ++i)
        QVERIFY(result.levels[size_t(i)].isNull());
    QCOMPARE(result.levels[size_t(floor)].size(), floorSize);
    // Below the floor, the levels the view's thumbnails hold are left out;
    // longer ones are made.
    QSize size = fullSize;
    // The size moves on in the loop header, so it keeps step with the index through the levels
    // that continue skips.
    for (size_t i = 0; i < result.levels.size(); ++i, size = MipChain::nextLevelSize(size)) {
        if (i < size_t(floor))
            continue;
        const bool made = i == size_t(floor) || std::max(size.width(), size.height()) > MipChain::thumbnailHeldSide;
        QVERIFY2(result.levels[i].isNull() != made, qPrintable(QStringLiteral("level %1").arg(i)));
        if (made) {
            QCOMPARE(result.levels[i].size(), size);
            QCOMPARE(result.levels[i].format(), QImage::Format_RGBA8888);
        }
    }
}

} // namespace

class tst_ImageDecoder : public QObject
{
    Q_OBJECT

private slots:
    void decodeBlob_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("decodedFormat");
        QTest::addColumn<QSize>("size");

        // A palette picture, so that one row covers a reader format that is not 32 bits deep.
        QImage indexed = pattern(QSize(9, 7)).convertToFormat(QImage::Format_Indexed8);
        QTest::newRow("rgb32 png") << encode(pattern(QSize(9, 7)), "PNG") << int(QImage::Format_RGB32) << QSize(9, 7);
        QTest::newRow("palette png") << encode(indexed, "PNG") << int(QImage::Format_Indexed8) << QSize(9, 7);
        QTest::newRow("bmp") << encode(pattern(QSize(5, 3)), "BMP") << int(QImage::Format_RGB32) << QSize(5, 3);
        QTest::newRow("garbage") << QByteArray("not a picture at all") << int(QImage::Format_Invalid) << QSize();
        const QByteArray png = encode(pattern(QSize(64, 64)), "PNG");
        QTest::newRow("truncated png") << png.left(png.size() / 3) << int(QImage::Format_Invalid) << QSize();
        QTest::newRow("empty") << QByteArray() << int(QImage::Format_Invalid) << QSize();
    }

    void decodeBlob()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, decodedFormat);
        QFETCH(QSize, size);
        // The field decodedFormat names what the reader produced, while the picture is handed out
        // as RGBA8888. The palette row therefore expects Indexed8 in the one and RGBA8888 in the
        // other. A full size of -1 x -1 and an empty level list belong to a result that was not
        // reduced.
        const DecodedImage result = ImageDecoder::decode(bytes, false);
        QVERIFY(!result.isReduced());
        QCOMPARE(result.fullSize, QSize(-1, -1));
        QCOMPARE(int(result.decodedFormat), decodedFormat);
        QVERIFY(result.levels.empty());
        if (decodedFormat == QImage::Format_Invalid) {
            QVERIFY(result.image.isNull());
        } else {
            QCOMPARE(result.image.format(), QImage::Format_RGBA8888);
            QCOMPARE(result.image.size(), size);
        }
    }

    // Stored bytes come back through the reader their format needs: our own
    // readers by signature, Qt's with the stored suffix as the hint (TGA has
    // no signature for Qt to find).
    void storedBytesOfEveryReader_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QSize>("size");

        QTest::newRow("tga") << Fixtures::tga(9, 4) << "tga" << QSize(9, 4);
        QTest::newRow("tga upper-case suffix") << Fixtures::tga(9, 4) << "TGA" << QSize(9, 4);
        QTest::newRow("psd") << Fixtures::psd(3, 2, 1, 0, QByteArray(18, '\x7f')) << "psd" << QSize(3, 2);
        QTest::newRow("psd without suffix") << Fixtures::psd(3, 2, 1, 0, QByteArray(18, '\x7f')) << "" << QSize(3, 2);
        QTest::newRow("hdr") << Fixtures::radiance(6, 3) << "hdr" << QSize(6, 3);
        QTest::newRow("exr") << Fixtures::exr(5, 4) << "exr" << QSize(5, 4);
        QTest::newRow("avif") << Fixtures::avifGrey(QSize(12, 8), 1) << "avif" << QSize(12, 8);
        QTest::newRow("png named jpg") << encode(pattern(QSize(7, 5)), "PNG") << "jpg" << QSize(7, 5);
        // A null QImage reports 0 x 0, so that is the size expected for unreadable input. It also
        // counts as empty, which makes the test leave out the format and the probe.
        QTest::newRow("garbage named tga") << QByteArray("not a picture") << "tga" << QSize(0, 0);
        QTest::newRow("garbage named psd") << QByteArray("not a picture") << "psd" << QSize(0, 0);
    }

    void storedBytesOfEveryReader()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, format);
        QFETCH(QSize, size);
        const DecodedImage full = ImageDecoder::decode(bytes, true, format);
        QCOMPARE(full.image.size(), size);
        if (!size.isEmpty()) {
            QCOMPARE(full.image.format(), QImage::Format_RGBA8888);
            QCOMPARE(ImageDecoder::probeBytes(bytes, true, format), size);
        }
        // Reduction (the load's road) gives the same full picture when there
        // is nothing to reduce.
        QCOMPARE(ImageDecoder::decodeReduced(bytes, 512, true, true, format).image.size(), size);
    }

    void exifOrientation()
    {
        const QByteArray jpeg = withExifRotation(encode(pattern(QSize(1600, 800)), "JPEG"));
        QCOMPARE(ImageDecoder::probeBytes(jpeg, true), QSize(800, 1600));
        QCOMPARE(ImageDecoder::probeBytes(jpeg, false), QSize(1600, 800));
        QCOMPARE(ImageDecoder::readBytes(jpeg, true).size(), QSize(800, 1600));
        QCOMPARE(ImageDecoder::readBytes(jpeg, false).size(), QSize(1600, 800));
        // The board codec's entry point (downloads, dropped bytes) reads the same way.
        QCOMPARE(TvxCodec::readImageBytes(jpeg, true).size(), QSize(800, 1600));
        QCOMPARE(TvxCodec::readImageBytes(jpeg, false).size(), QSize(1600, 800));
        QVERIFY(TvxCodec::readImageBytes("junk", true).isNull());
        QCOMPARE(ImageDecoder::probeBytes("junk", true), QSize(-1, -1));

        // Reduced decoding keeps the displayed orientation too.
        const DecodedImage reduced = ImageDecoder::decodeReduced(jpeg, 400, false, true);
        // The longer side of 1600 halves to 800 and then to 400, the first length within the
        // limit, so the floor is level 2 with 200 x 400.
        verifyReduced(reduced, QSize(800, 1600), 2, QSize(200, 400));
        if (QTest::currentTestFailed())
            return;
        // The turned picture has its marked corner at the top right.
        const QImage floor = reduced.levels[2];
        // The mark covered 400 x 200 at the top left of the stored picture. Turned clockwise and
        // halved twice, it covers 50 x 100 at the top right. Its blue is 20 against 160 around it,
        // so 100 divides the two in spite of JPEG losses.
        QVERIFY(floor.pixelColor(floor.width() - 3, 3).blue() < 100);
        QVERIFY(floor.pixelColor(2, 3).blue() > 100);
    }

    // A restore may hand the decoder an image to decode into: one of the
    // size and format the reader produces is used in place, anything else is
    // dropped; the pixels are those of a plain decode either way.
    void decodeIntoGivenImage_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("applyExif");
        QTest::addColumn<QSize>("givenSize");
        QTest::addColumn<int>("givenFormat");
        QTest::addColumn<bool>("used");

        const QByteArray jpeg = encode(pattern(QSize(64, 48)), "JPEG");
        const int rgb32 = int(QImage::Format_RGB32);
        QTest::newRow("fitting jpeg") << jpeg << false << QSize(64, 48) << rgb32 << true;
        QTest::newRow("other size") << jpeg << false << QSize(48, 64) << rgb32 << false;
        QTest::newRow("other format") << jpeg << false << QSize(64, 48) << int(QImage::Format_ARGB32) << false;
        // The given image matches the stored 64 x 48, but the turned result is 48 x 64 and so does
        // not end up in it.
        QTest::newRow("turned by exif") << withExifRotation(jpeg) << true << QSize(64, 48) << rgb32 << false;
        QTest::newRow("own reader (tga)") << Fixtures::tga(9, 4) << false << QSize(9, 4) << rgb32 << false;
        QTest::newRow("garbage") << QByteArray("not a picture") << false << QSize(64, 48) << rgb32 << false;
    }

    void decodeIntoGivenImage()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, applyExif);
        QFETCH(QSize, givenSize);
        QFETCH(int, givenFormat);
        QFETCH(bool, used);
        const DecodedImage plain = ImageDecoder::decode(bytes, applyExif);
        QImage given(givenSize, QImage::Format(givenFormat));
        // A pixel the decoder left unwritten would stay magenta and fail the comparison with the
        // plain decode.
        given.fill(Qt::magenta);
        // The address is read with constBits(), which does not detach, and the image is then
        // moved. The test thus holds no second reference that would force a copy when the decoder
        // writes into it.
        const uchar *givenBits = given.constBits();
        const DecodedImage into = ImageDecoder::decode(bytes, applyExif, QString(), std::move(given));
        QCOMPARE(into.image.isNull(), plain.image.isNull());
        QCOMPARE(into.image, plain.image);
        QCOMPARE(into.decodedFormat, plain.decodedFormat);
        if (!plain.image.isNull())
            QCOMPARE(into.image.constBits() == givenBits, used);
    }

    // A restore makes only the levels a cold picture dropped: the same pixels
    // as the whole chain's, in a chain of the full length.
    void leadingLevels_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("leading");

        QTest::newRow("level 0 only") << QSize(800, 600) << 1;
        QTest::newRow("two levels") << QSize(1200, 800) << 2;
        QTest::newRow("odd sides") << QSize(1001, 333) << 3;
        QTest::newRow("zero asks for level 0") << QSize(800, 600) << 0;
        QTest::newRow("the whole chain") << QSize(300, 300) << 2;
        QTest::newRow("beyond the chain") << QSize(300, 300) << 9;
    }

    void leadingLevels()
    {
        QFETCH(QSize, size);
        QFETCH(int, leading);
        const QImage image = pattern(size).convertToFormat(QImage::Format_RGBA8888);
        const std::vector<QImage> whole = MipChain::build(image);
        const std::vector<QImage> part = MipChain::build(image, leading);
        QCOMPARE(part.size(), whole.size());
        for (size_t level = 0; level < whole.size(); ++level) {
            // One level is made even when none is asked for. With leading 3, levels 0 to 2 have to
            // match the whole chain and the others are null; with leading 9, each level that
            // exists has to match.
            if (int(level) < std::max(leading, 1))
                QCOMPARE(part[level], whole[level]);
            else
                QVERIFY(part[level].isNull());
        }
    }

    void overBudgetHeaderIsNotDecoded()
    {
        // 14 GB of pixels announced by a file of a few hundred bytes.
        const QByteArray jpeg = jpegClaiming(60000, 60000);
        // Probing still reports the claimed size; the refusal comes with the decode, which would
        // need 60000 x 60000 x 4 bytes.
        QCOMPARE(ImageDecoder::probeBytes(jpeg, false), QSize(60000, 60000));
        const char *warning = "ImageDecoder: 60000x60000 image exceeds the RAM budget - not decoded";
        // Each call covers one occurrence of the message and fails the test if it does not come,
        // so it is armed again before the second decode.
        QTest::ignoreMessage(QtWarningMsg, warning);
        QVERIFY(ImageDecoder::decode(jpeg, false).image.isNull());
        QTest::ignoreMessage(QtWarningMsg, warning);
        const DecodedImage cold = ImageDecoder::decodeReduced(jpeg, 512, true, false);
        QVERIFY(cold.image.isNull());
        QVERIFY(!cold.isReduced());
    }

    void reducedDecoding_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("maxDim");
        QTest::addColumn<bool>("fullWhenNotReduced");
        QTest::addColumn<QSize>("fullSize"); // (-1, -1): not reduced
        QTest::addColumn<int>("floor");
        QTest::addColumn<QSize>("floorSize");
        QTest::addColumn<QSize>("fullImageSize"); // size of a full result, empty for the empty result

        // The floor is the first level whose longer side is within maxDim: for 1000 x 800 and a
        // limit of 600 that is level 1 with 500 x 400. A limit of 0, or one the picture already
        // fits, reduces nothing, and fullWhenNotReduced then decides between the full picture and
        // an empty result.
        const QByteArray small = encode(pattern(QSize(1000, 800)), "JPEG");
        QTest::newRow("maxDim 0, no fallback") << small << 0 << false << QSize(-1, -1) << 0 << QSize() << QSize();
        QTest::newRow("maxDim 0, full") << small << 0 << true << QSize(-1, -1) << 0 << QSize() << QSize(1000, 800);
        QTest::newRow("fits, full") << small << 1024 << true << QSize(-1, -1) << 0 << QSize() << QSize(1000, 800);
        QTest::newRow("fits, no fallback") << small << 1024 << false << QSize(-1, -1) << 0 << QSize() << QSize();
        QTest::newRow("jpeg at 1/2") << small << 600 << false << QSize(1000, 800) << 1 << QSize(500, 400) << QSize();
        // The side of 6000 is halved to 3000, 1500, 750 and 375, the first length within 512, so
        // the floor is level 4. The 750 x 500 of a decode at 1/8 is still one halving too large.
        QTest::newRow("6000x4000 jpeg, floor 4 from 1/8")
            << encode(pattern(QSize(6000, 4000)), "JPEG", 70) << 512 << false << QSize(6000, 4000) << 4
            << QSize(375, 250) << QSize();
        QTest::newRow("jpeg at 1/4, levels below the floor longer than a thumbnail")
            << encode(pattern(QSize(6000, 4000)), "JPEG", 70) << 1600 << false << QSize(6000, 4000) << 2
            << QSize(1500, 1000) << QSize();
        QTest::newRow("png, a level below the floor longer than a thumbnail")
            << encode(pattern(QSize(1200, 900)), "PNG") << 600 << false << QSize(1200, 900) << 1 << QSize(600, 450)
            << QSize();
        QTest::newRow("png reduced in full") << encode(pattern(QSize(1200, 900)), "PNG") << 512 << false
                                             << QSize(1200, 900) << 2 << QSize(300, 225) << QSize();
        const QByteArray wide = jpegClaiming(20000, 10000);
        QTest::newRow("beyond 16384, no fallback") << wide << 512 << false << QSize(-1, -1) << 0 << QSize() << QSize();
        QTest::newRow("undecodable") << QByteArray("nothing") << 512 << true << QSize(-1, -1) << 0 << QSize()
                                     << QSize();
        // The side of 640 is halved to 320 and 160, so with a limit of 256 the floor is level 2.
        QTest::newRow("avif decoded in full, then reduced")
            << Fixtures::avif(QSize(640, 480), {QColor(128, 128, 128)}) << 256 << false << QSize(640, 480) << 2
            << QSize(160, 120) << QSize();
    }

    void reducedDecoding()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, maxDim);
        QFETCH(bool, fullWhenNotReduced);
        QFETCH(QSize, fullSize);
        QFETCH(int, floor);
        QFETCH(QSize, floorSize);
        QFETCH(QSize, fullImageSize);
        // An encoder that failed would give no bytes, and rows that expect the empty result would
        // then pass for the wrong reason.
        QVERIFY(!bytes.isEmpty());

        const DecodedImage result = ImageDecoder::decodeReduced(bytes, maxDim, fullWhenNotReduced, false);
        if (fullSize.isValid()) {
            verifyReduced(result, fullSize, floor, floorSize);
            if (QTest::currentTestFailed())
                return;
            QVERIFY(result.decodedFormat != QImage::Format_Invalid);
            // The pixel-less item keeps the encoded bytes and takes the levels.
            MovableImageItem item(fullSize, QImage::Format_Invalid);
            // The bytes go in before the levels, and the last two checks show that installing the
            // levels neither replaces them nor lets their version differ from the item's content
            // version. The suffix is jpg for every row, since only the bytes are compared here.
            item.setCachedImageData(bytes, QStringLiteral("jpg"));
            QVERIFY(item.installBornCold(result.fullSize, result.decodedFormat, result.levels, result.floorLevel));
            QVERIFY(item.tiers().cold);
            QCOMPARE(item.tiers().cachedImageData, bytes);
            QCOMPARE(item.tiers().cachedDataVersion, item.contentVersion);
        } else {
            QVERIFY(!result.isReduced());
            if (fullImageSize.isValid())
                QCOMPARE(result.image.size(), fullImageSize);
            else
                QVERIFY(result.image.isNull()); // the empty result
        }
    }

    void workerThreadsReducePng()
    {
        const QByteArray png = encode(pattern(QSize(1600, 1200), QImage::Format_ARGB32), "PNG");
        QList<QFuture<DecodedImage>> jobs;
        // Each job captures a QByteArray of its own that shares the same data, so the bytes live
        // as long as a job needs them.
        for (int i = 0; i < 5; ++i)
            jobs.append(QtConcurrent::run(ImageDecoder::reducedDecodePool(),
                                          [png] { return ImageDecoder::decodeReduced(png, 512, true, false); }));
        // The call to result() waits for the job, so the checks run on the test's own thread,
        // where a failed one can end the test. With a limit of 512, 1600 halves to 800 and 400,
        // which makes level 2 the floor.
        for (QFuture<DecodedImage> &job : jobs) {
            const DecodedImage result = job.result();
            verifyReduced(result, QSize(1600, 1200), 2, QSize(400, 300));
            if (QTest::currentTestFailed())
                return;
            QCOMPARE(result.decodedFormat, QImage::Format_ARGB32);
        }
    }

    // A drawing that names a local picture, stored or saved under another
    // name, must come out without that picture: Qt's own SVG reader would
    // paint the file in.
    void drawingUnderAnotherNameStaysSelfContained_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("png suffix") << QStringLiteral("drawing.png");
        QTest::newRow("no suffix") << QStringLiteral("drawing");
    }

    void drawingUnderAnotherNameStaysSelfContained()
    {
        QFETCH(QString, name);
        QTemporaryDir dir;
        const QString secret = dir.filePath(QStringLiteral("secret.png"));
        QImage red(8, 8, QImage::Format_RGB32);
        red.fill(Qt::red);
        QVERIFY(red.save(secret));
        const QByteArray svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
                               "width=\"8\" height=\"8\"><image x=\"0\" y=\"0\" width=\"8\" height=\"8\" "
                               "xlink:href=\""
                               + QFile::encodeName(secret) + "\"/></svg>";
        const QString path = dir.filePath(name);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(svg);
        file.close();

        // A null image counts as not showing the file: refusing the drawing is as good as painting
        // it without the picture. The centre lies inside the 8 x 8 square that the reference would
        // fill with red.
        const auto showsSecret = [](const QImage &image) {
            return !image.isNull() && image.pixelColor(image.width() / 2, image.height() / 2) == QColor(Qt::red);
        };
        QVERIFY(!showsSecret(ImageDecoder::readFile(path, true)));
        QVERIFY(!showsSecret(ImageDecoder::readBytes(svg, false, QStringLiteral("png"))));
        QVERIFY(!showsSecret(ImageDecoder::readBytes(svg, false)));
        QVERIFY(!showsSecret(ImageDecoder::decodeReduced(svg, 64, true, false).image));
        // The drawing is still recognised under its other name and has a size, so the checks do
        // not pass merely because the file could not be identified.
        QVERIFY(ImageDecoder::probeFile(path).size.isValid());
        // The animated item is held to the same rule, both from bytes and from a file.
        AnimatedImageItem fromBytes(svg);
        QVERIFY(!showsSecret(fromBytes.currentFrameImage()));
        AnimatedImageItem fromFile(path);
        QVERIFY(!showsSecret(fromFile.currentFrameImage()));
    }

    // How much picture data a JPEG holds, told apart without decoding: the
    // reader itself fills what is missing with grey and says nothing.
    void jpegContent_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("content");
        const QImage picture = Fixtures::pattern(96, 64);
        const QByteArray baseline = Fixtures::encoded(picture, "jpeg");
        const QByteArray progressive = Fixtures::progressiveJpeg(picture);
        using C = JpegScan::Content;
        QTest::newRow("baseline") << baseline << int(C::Complete);
        QTest::newRow("progressive") << progressive << int(C::Complete);
        QTest::newRow("bytes after the end marker")
            << baseline + QByteArray("\xff\xd8 appended video, not the picture's") << int(C::Complete);
        QTest::newRow("header, cut before the scan")
            << Fixtures::jpegUpToFirstScan(baseline, false) << int(C::NoPictureData);
        QTest::newRow("scan header without data")
            << Fixtures::jpegUpToFirstScan(baseline, true) << int(C::NoPictureData);
        QTest::newRow("scan header then the end marker")
            << Fixtures::jpegUpToFirstScan(baseline, true) + QByteArray("\xff\xd9", 2) << int(C::NoPictureData);
        QTest::newRow("baseline cut in its scan") << baseline.left(baseline.size() * 2 / 3) << int(C::Truncated);
        // The end marker is the last two bytes. Without it the picture counts as truncated,
        // although its scan data is all there.
        QTest::newRow("baseline without its end marker") << baseline.left(baseline.size() - 2) << int(C::Truncated);
        QTest::newRow("progressive cut between scans") << progressive.left(progressive.size() / 2) << int(C::Truncated);
        // The segment claims 32767 bytes, more than the file has left. The start marker still
        // makes it a JPEG, and since no scan was reached the result is missing picture data and
        // not a truncated picture.
        QTest::newRow("segment longer than the file")
            << baseline.left(2) + QByteArray("\xff\xe0\x7f\xff", 4) << int(C::NoPictureData);
        QTest::newRow("png") << Fixtures::encoded(picture, "png") << int(C::NotJpeg);
        QTest::newRow("empty") << QByteArray() << int(C::NotJpeg);
    }
    void jpegContent()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, content);
        QCOMPARE(int(JpegScan::scan(bytes)), content);
        // The import's probe tells the same from the file.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("p.jpg"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        QCOMPARE(int(JpegScan::scanFile(path)), content);
        const ImageDecoder::Probe probe = ImageDecoder::probeFile(path);
        // Each flag stands for one outcome, so both are false for a complete JPEG and for bytes
        // that are no JPEG. The PNG row is stored as p.jpg here, so the bytes decide and not the
        // suffix.
        QCOMPARE(probe.truncated, content == int(JpegScan::Content::Truncated));
        QCOMPARE(probe.noPictureData, content == int(JpegScan::Content::NoPictureData));
    }

    void decodePool()
    {
        QThreadPool *pool = ImageDecoder::reducedDecodePool();
        // Both calls have to give the same pool. It allows at least two threads, even where the
        // ideal count is 1, and its parent is the application object, which deletes it at the end.
        QCOMPARE(pool, ImageDecoder::reducedDecodePool());
        QCOMPARE(pool->objectName(), QStringLiteral("bornColdDecode"));
        QCOMPARE(pool->maxThreadCount(), qMax(2, QThread::idealThreadCount()));
        QCOMPARE(pool->parent(), QCoreApplication::instance());
    }
};

TAVOLIX_TEST_MAIN(tst_ImageDecoder)
#include "tst_imagedecoder.moc"
