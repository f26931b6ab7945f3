#include "common/testmain.h"

#include "imaging/jpegreduced.h"
#include "imaging/mipchain.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImageReader>
#include <QImageWriter>
#include <QRandomGenerator>

namespace {

// Smooth colour with fine noise, so the decoder's filtering and colour
// conversion both show in the pixels.
QImage photoLike(QSize size, QImage::Format format = QImage::Format_RGB32)
{
    QImage image(size, QImage::Format_RGB32);
    QRandomGenerator noise(7);
    for (int y = 0; y < size.height(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const int n = int(noise.bounded(48));
            row[x] = qRgb((x * 255 / size.width() + n) & 0xff, (y * 255 / size.height() + n / 2) & 0xff,
                          ((x + y) * 3 + n) & 0xff);
        }
    }
    return image.convertToFormat(format);
}

struct Encoding
{
    int quality = 90;
    bool progressive = false;
    bool srgbProfile = false;
};

QByteArray encodeJpeg(QImage image, const Encoding &encoding)
{
    if (encoding.srgbProfile)
        image.setColorSpace(QColorSpace::SRgb);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(encoding.quality);
    writer.setProgressiveScanWrite(encoding.progressive);
    if (!writer.write(image))
        qFatal("could not encode the test picture");
    return bytes;
}

QSize reducedSize(QSize size, int steps)
{
    for (int i = 0; i < steps; ++i)
        size = MipChain::nextLevelSize(size);
    return size;
}

// What Qt's reader gives for the same wanted size, as the decoder used it.
QImage qtRead(const QByteArray &bytes, QSize scaled)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    reader.setScaledSize(scaled);
    QImage image = reader.read();
    image.convertTo(QImage::Format_RGBA8888);
    return image;
}

} // namespace

Q_DECLARE_METATYPE(Encoding)

class tst_JpegReduced : public QObject
{
    Q_OBJECT

private slots:
    void samePixelsAsQtReader_data()
    {
        QTest::addColumn<QImage>("picture");
        QTest::addColumn<Encoding>("encoding");
        QTest::addColumn<QSize>("scaled");
        QTest::addColumn<bool>("readHere");

        const QImage square = photoLike(QSize(1000, 1000));
        const QImage wide = photoLike(QSize(1600, 900));
        QTest::newRow("half") << square << Encoding{} << reducedSize(square.size(), 1) << true;
        QTest::newRow("quarter") << wide << Encoding{} << reducedSize(wide.size(), 2) << true;
        QTest::newRow("eighth") << photoLike(QSize(1600, 1200)) << Encoding{} << reducedSize(QSize(1600, 1200), 3)
                                << true;
        // 900 / 112 is just over 8: the eighth is 113 rows, rescaled to 112.
        QTest::newRow("eighth, uneven ratio") << wide << Encoding{} << reducedSize(wide.size(), 3) << true;
        QTest::newRow("progressive") << square << Encoding{90, true, false} << reducedSize(square.size(), 1) << true;
        QTest::newRow("full quality") << wide << Encoding{100, false, false} << reducedSize(wide.size(), 2) << true;
        QTest::newRow("low quality") << square << Encoding{30, false, false} << reducedSize(square.size(), 3) << true;
        QTest::newRow("colour profile") << square << Encoding{90, false, true} << reducedSize(square.size(), 1) << true;
        // Sides that do not halve evenly: the library's reduction rounds up
        // where the chain's rounds down, and the last pixel is rescaled away
        // exactly as Qt's reader does it.
        QTest::newRow("odd sides, half") << photoLike(QSize(1001, 999)) << Encoding{}
                                         << reducedSize(QSize(1001, 999), 1) << true;
        QTest::newRow("odd sides, quarter")
            << photoLike(QSize(1003, 601)) << Encoding{} << reducedSize(QSize(1003, 601), 2) << true;
        QTest::newRow("odd sides, eighth")
            << photoLike(QSize(1601, 1207)) << Encoding{} << reducedSize(QSize(1601, 1207), 3) << true;
        QTest::newRow("one odd side") << photoLike(QSize(1000, 777)) << Encoding{} << reducedSize(QSize(1000, 777), 1)
                                      << true;
        QTest::newRow("odd, progressive, profile")
            << photoLike(QSize(999, 641)) << Encoding{85, true, true} << reducedSize(QSize(999, 641), 1) << true;
        QTest::newRow("odd, a side of five")
            << photoLike(QSize(1000, 5)) << Encoding{} << reducedSize(QSize(1000, 5), 1) << true;
        // Rows that fill less than a page of memory, and rows that end
        // inside one.
        QTest::newRow("small") << photoLike(QSize(40, 24)) << Encoding{} << reducedSize(QSize(40, 24), 1) << true;
        QTest::newRow("rows across pages")
            << photoLike(QSize(1352, 1000)) << Encoding{} << reducedSize(QSize(1352, 1000), 1) << true;
        // Not a halving: the library reduces by 6/8 as Qt's reader would.
        QTest::newRow("three quarters") << photoLike(QSize(400, 400)) << Encoding{} << QSize(300, 300) << true;
        QTest::newRow("grey") << photoLike(QSize(800, 800), QImage::Format_Grayscale8) << Encoding{}
                              << reducedSize(QSize(800, 800), 1) << false;
    }

    void samePixelsAsQtReader()
    {
        QFETCH(QImage, picture);
        QFETCH(Encoding, encoding);
        QFETCH(QSize, scaled);
        QFETCH(bool, readHere);

        const QByteArray bytes = encodeJpeg(picture, encoding);
        const QImage expected = qtRead(bytes, scaled);
        QCOMPARE(expected.size(), scaled);

        const QImage image = JpegReduced::read(bytes, scaled);
        if (!readHere) {
            // Declined pictures go through Qt's reader; nothing to compare.
            if (image.isNull())
                return;
        }
        QVERIFY(!image.isNull());
        QCOMPARE(image.format(), QImage::Format_RGBA8888);
        QCOMPARE(image.size(), scaled);
        QCOMPARE(image.colorSpace(), expected.colorSpace());
        QCOMPARE(image, expected);
    }

    void declinesWhatItCannotCopy_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("scaled");

        const QByteArray jpeg = encodeJpeg(photoLike(QSize(400, 400)), Encoding{});
        QTest::newRow("cut short") << jpeg.left(jpeg.size() / 2) << QSize(200, 200);
        QTest::newRow("not a jpeg") << QByteArray("not a picture at all") << QSize(200, 200);
        QTest::newRow("empty") << QByteArray() << QSize(200, 200);
        QTest::newRow("header only") << jpeg.left(200) << QSize(200, 200);
        QTest::newRow("full size") << jpeg << QSize(400, 400);
    }

    void declinesWhatItCannotCopy()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, scaled);
        QVERIFY(JpegReduced::read(bytes, scaled).isNull());
    }
};

TAVOLIX_TEST_MAIN(tst_JpegReduced)
#include "tst_jpegreduced.moc"
