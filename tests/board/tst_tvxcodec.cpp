/*
 * Checks both directions between a picture record and its stored blob. On the way out it settles
 * when the kept bytes are written unchanged and when the pixels are encoded anew; on the way in it
 * covers a full decode to RGBA8888 and a reduced one that fills only the coarse end of a mip
 * chain. The _data slots supply the rows, and the slot of the same name runs once for each. Bytes
 * that are no picture give an empty result from both decoders.
 */
#include "common/imagefixtures.h"
#include "common/testmain.h"

#include "board/tvxcodec.h"
#include "imaging/mipchain.h"

#include <QBuffer>
#include <QImageReader>
#include <QThread>
#include <QThreadPool>

namespace {

// At 16 x 12 the marked corner is 4 x 3 pixels, so pixel (0, 0) is yellow; a picture turned upside
// down would show the blue fill there.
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

// Full carries an image and no levels, Reduced carries levels and no image, Empty carries neither.
enum class Outcome { Empty, Full, Reduced };

// A TGA without the 2.0 footer, as a board keeps it when it came so: nothing
// in the bytes says what they are, only the suffix stored beside them. Its
// image id field (one pixel's worth of blue) must be skipped, not drawn.
QByteArray footerlessTga(int w, int h)
{
    QByteArray out;
    out.append(char(3)).append(char(0)).append(char(2)); // id length, no palette, true colour
    out.append(5, '\0');
    // The two zeros are the picture's x and y origin; with the sizes and the last two bytes the
    // header comes to 18 bytes.
    Fixtures::put16le(out, 0);
    Fixtures::put16le(out, 0);
    Fixtures::put16le(out, quint16(w));
    Fixtures::put16le(out, quint16(h));
    out.append(char(24)).append(char(0)); // bottom-up
    // The length is given because the bytes contain zeros: without it the text would end after the
    // first byte.
    out.append("\xff\x00\x00", 3);        // the image id
    // Every pixel is the same grey, so a decoder that took the id for pixels would put blue into
    // the first stored one, which is the bottom left pixel that decodeBlob() compares.
    out.append(QByteArray(w * h * 3, '\x40'));
    return out;
}

} // namespace

// The macro specialises a Qt template and so has to stand outside the unnamed namespace, ahead of
// the first use of Outcome as a column type.
Q_DECLARE_METATYPE(Outcome)

class tst_TvxCodec : public QObject
{
    Q_OBJECT

private slots:
    // Kept bytes go out unchanged in three cases: there are no pixels to encode, the target is
    // "source", or the kept format already is the target. Otherwise the pixels are encoded in the
    // target format, and as PNG where the target is unknown or is "source" with nothing kept.
    void encodeImageRec_data()
    {
        QTest::addColumn<bool>("withPixels");
        QTest::addColumn<QString>("keptFormat"); // empty: no kept bytes
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("format");
        QTest::addColumn<bool>("keptBytes");

        QTest::newRow("cold jpg, target png") << false << "jpg"
                                              << "png"
                                              << "jpg" << true;
        QTest::newRow("cold jpg, target tif") << false << "jpg"
                                              << "tif"
                                              << "jpg" << true;
        QTest::newRow("kept png, target png") << true << "png"
                                              << "png"
                                              << "png" << true;
        QTest::newRow("kept webp, target source") << true << "webp"
                                                  << "source"
                                                  << "webp" << true;
        QTest::newRow("no bytes, target source") << true << ""
                                                 << "source"
                                                 << "png" << false;
        QTest::newRow("kept tif, target tif") << true << "tif"
                                              << "tif"
                                              << "tif" << true;
        QTest::newRow("kept jpg, target tif") << true << "jpg"
                                              << "tif"
                                              << "tif" << false;
        QTest::newRow("kept jpg, target png") << true << "jpg"
                                              << "png"
                                              << "png" << false;
        QTest::newRow("unknown target") << true << "jpg"
                                        << "bmp"
                                        << "png" << false;
        QTest::newRow("nothing at all") << false << ""
                                        << "source"
                                        << "png" << false;
    }

    void encodeImageRec()
    {
        QFETCH(bool, withPixels);
        QFETCH(QString, keptFormat);
        QFETCH(QString, target);
        QFETCH(QString, format);
        QFETCH(bool, keptBytes);

        TvxSaveData::ImageRec rec;
        if (withPixels)
            rec.image = pattern(QSize(16, 12), QImage::Format_RGBA8888);
        if (!keptFormat.isEmpty()) {
            // These bytes are no real picture, so finding them in the output shows that they were
            // passed through and not decoded on the way.
            rec.bytes = QByteArray("kept bytes of the source file");
            rec.format = keptFormat;
        }
        // Old content in the output must be replaced in every case, also where the result is
        // empty.
        QByteArray bytes("stale");
        QString outFormat;
        TvxCodec::encodeImageRec(rec, target, bytes, outFormat);
        QCOMPARE(outFormat, format);
        if (keptBytes) {
            QCOMPARE(bytes, rec.bytes);
        } else if (withPixels) {
            const QImage back = QImage::fromData(bytes);
            QCOMPARE(back.size(), QSize(16, 12));
            QCOMPARE(back.pixelColor(0, 0), QColor(250, 250, 20));
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::ReadOnly);
            // The format is read from the encoded bytes themselves; Qt calls it "tiff" where the
            // codec says "tif".
            QCOMPARE(QImageReader::imageFormat(&buffer), QByteArray(format == "tif" ? "tiff" : "png"));
        } else {
            // Neither pixels nor bytes: written back as an empty blob, never
            // as NULL, which the column refuses.
            QVERIFY(bytes.isEmpty());
            QVERIFY(!bytes.isNull());
        }
    }

    void decodeBlob_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QSize>("size"); // invalid: the empty result
        QTest::addColumn<QImage::Format>("decodedFormat");
        QTest::addColumn<QColor>("pixel"); // at the bottom left

        // An indexed picture tells the two formats apart: decodedFormat stays Indexed8 as the
        // decoder gave it, while the image itself comes back as RGBA8888. Row 9 is the last of 10,
        // matching the pixel checked below.
        const QImage indexed = Fixtures::pattern(24, 10).convertToFormat(QImage::Format_Indexed8);
        QTest::newRow("indexed png") << Fixtures::encoded(indexed, "png") << "png" << QSize(24, 10)
                                     << QImage::Format_Indexed8 << indexed.pixelColor(0, 9);
        QTest::newRow("tga known only by its suffix")
            << footerlessTga(9, 4) << "tga" << QSize(9, 4) << QImage::Format_RGB32 << QColor(0x40, 0x40, 0x40);
        QTest::newRow("not a picture") << QByteArray("no picture in here") << "png" << QSize() << QImage::Format_Invalid
                                       << QColor();
        QTest::newRow("empty blob") << QByteArray() << "" << QSize() << QImage::Format_Invalid << QColor();
    }

    void decodeBlob()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, format);
        QFETCH(QSize, size);
        QFETCH(QImage::Format, decodedFormat);
        QFETCH(QColor, pixel);

        const TvxDecodedImage decoded = TvxCodec::decodeBlob(bytes, false, format);
        // Never reduced: a full decode or nothing.
        QCOMPARE(decoded.fullSize, QSize(-1, -1));
        QVERIFY(decoded.levels.empty());
        QCOMPARE(decoded.decodedFormat, decodedFormat);
        if (!size.isValid()) {
            QVERIFY(decoded.image.isNull());
            return;
        }
        QCOMPARE(decoded.image.size(), size);
        QCOMPARE(decoded.image.format(), QImage::Format_RGBA8888);
        QCOMPARE(decoded.image.pixelColor(0, size.height() - 1), pixel);
    }

    void decodeBlobBornCold_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("maxDim");
        QTest::addColumn<bool>("fullWhenNotReduced");
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<QImage::Format>("decodedFormat");

        // 1200 x 600: levels 1200, 600, 300 and 150 px wide; a limit of 200
        // keeps level 3, which a JPEG reaches directly at 1/8 scale.
        const QImage picture = Fixtures::pattern(1200, 600);
        const QByteArray jpeg = Fixtures::encoded(picture, "jpeg");
        const QByteArray png = Fixtures::encoded(picture, "png");
        const QImage::Format rgb = QImage::Format_RGB32;
        // A limit of 0 turns reduction off, and a limit of 1200 needs none because the longer side
        // is not above it. Only in those cases does the last flag matter: it picks a full decode
        // over an empty result.
        QTest::newRow("off, no fallback") << jpeg << 0 << false << Outcome::Empty << QImage::Format_Invalid;
        QTest::newRow("off, fallback") << jpeg << 0 << true << Outcome::Full << rgb;
        QTest::newRow("fits, no fallback") << jpeg << 1200 << false << Outcome::Empty << QImage::Format_Invalid;
        QTest::newRow("fits, fallback") << jpeg << 1200 << true << Outcome::Full << rgb;
        QTest::newRow("jpeg reduced") << jpeg << 200 << false << Outcome::Reduced << rgb;
        QTest::newRow("png reduced") << png << 200 << true << Outcome::Reduced << rgb;
        QTest::newRow("not a picture") << QByteArray("no picture in here") << 200 << true << Outcome::Empty
                                       << QImage::Format_Invalid;
    }

    void decodeBlobBornCold()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, maxDim);
        QFETCH(bool, fullWhenNotReduced);
        QFETCH(Outcome, outcome);
        QFETCH(QImage::Format, decodedFormat);

        const TvxDecodedImage decoded = TvxCodec::decodeBlobBornCold(bytes, maxDim, fullWhenNotReduced, false);
        QCOMPARE(decoded.decodedFormat, decodedFormat);
        switch (outcome) {
        case Outcome::Empty:
            QVERIFY(decoded.image.isNull());
            QCOMPARE(decoded.fullSize, QSize(-1, -1));
            QVERIFY(decoded.levels.empty());
            break;
        case Outcome::Full:
            QCOMPARE(decoded.image.size(), QSize(1200, 600));
            QCOMPARE(decoded.image.format(), QImage::Format_RGBA8888);
            QCOMPARE(decoded.fullSize, QSize(-1, -1));
            QVERIFY(decoded.levels.empty());
            break;
        case Outcome::Reduced: {
            QVERIFY(decoded.image.isNull());
            QCOMPARE(decoded.fullSize, QSize(1200, 600));
            QCOMPARE(decoded.floorLevel, 3);
            // The vector has the length of the whole chain, so an index is a level number; levels
            // 0 to 2 are empty slots and level 3 holds 1200 / 8 by 600 / 8, which is 150 x 75.
            QCOMPARE(int(decoded.levels.size()), MipChain::lengthFor(QSize(1200, 600)));
            for (int level = 0; level < decoded.floorLevel; ++level)
                QVERIFY2(decoded.levels[size_t(level)].isNull(), qPrintable(QString::number(level)));
            const QImage &floor = decoded.levels[3];
            QCOMPARE(floor.size(), QSize(150, 75));
            QCOMPARE(floor.format(), QImage::Format_RGBA8888);
            break;
        }
        }
    }

    void bornColdDecodePoolIsOneSharedPool()
    {
        QThreadPool *pool = TvxCodec::bornColdDecodePool();
        QVERIFY(pool);
        QCOMPARE(TvxCodec::bornColdDecodePool(), pool);
        QCOMPARE(pool->objectName(), QStringLiteral("bornColdDecode"));
        // Being a child of the application object, the pool is deleted along with it.
        QCOMPARE(pool->parent(), QCoreApplication::instance());
        // A single-core machine still gets two threads; with eight cores it is eight.
        QCOMPARE(pool->maxThreadCount(), std::max(2, QThread::idealThreadCount()));
        // Decodes queued here must not take threads from work in the global pool.
        QVERIFY(pool != QThreadPool::globalInstance());
    }
};

TAVOLIX_TEST_MAIN(tst_TvxCodec)
#include "tst_tvxcodec.moc"
