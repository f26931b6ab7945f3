/*
 * Checks that JpegReduced::read gives exactly the pixels Qt's own JPEG reader gives at a reduced
 * size, or else a null image. Generated pictures are encoded to JPEG in memory, their target size
 * is worked out by repeated mip chain steps, and both readers decode the same bytes for that size.
 * Each data row says whether the reader must deliver the picture or may decline it. A second table
 * feeds bytes and sizes for which a null image is the only accepted answer.
 */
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
    // The fixed seed gives the same noise on each run, so a pixel mismatch can be reproduced.
    QRandomGenerator noise(7);
    for (int y = 0; y < size.height(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const int n = int(noise.bounded(48));
            // The masks wrap instead of clamping, which adds hard edges: at x = 999 of 1000 the
            // ramp gives 254, and with n = 47 the red sum 301 becomes 45.
            row[x] = qRgb((x * 255 / size.width() + n) & 0xff, (y * 255 / size.height() + n / 2) & 0xff,
                          ((x + y) * 3 + n) & 0xff);
        }
    }
    return image.convertToFormat(format);
}

struct Encoding
{
    // The rows fill these fields by position, as in Encoding{30, false, false}, so swapping the
    // two bools would change what rows test without a compile error.
    int quality = 90;
    bool progressive = false;
    bool srgbProfile = false;
};

QByteArray encodeJpeg(QImage image, const Encoding &encoding)
{
    // The image is a by-value copy, so tagging it leaves the caller's picture alone. Setting the
    // colour space only attaches it; no pixel is converted.
    if (encoding.srgbProfile)
        image.setColorSpace(QColorSpace::SRgb);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(encoding.quality);
    writer.setProgressiveScanWrite(encoding.progressive);
    // Aborting here keeps an encoder failure from reaching the tests as an empty array, which a
    // row that allows declining could pass over.
    if (!writer.write(image))
        qFatal("could not encode the test picture");
    return bytes;
}

QSize reducedSize(QSize size, int steps)
{
    // Steps through the mip chain's own size rule rather than dividing by 2, 4 or 8, so the sizes
    // asked for are those the chain has, including its rounding of odd sides.
    for (int i = 0; i < steps; ++i)
        size = MipChain::nextLevelSize(size);
    return size;
}

// What Qt's reader gives for the same wanted size, as the decoder used it.
QImage qtRead(const QByteArray &bytes, QSize scaled)
{
    QBuffer buffer;
    // The data must be set before the buffer is opened, because QBuffer ignores setData while it
    // is open.
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    reader.setScaledSize(scaled);
    QImage image = reader.read();
    // JpegReduced::read is expected to return this format, and images of different formats never
    // compare equal.
    image.convertTo(QImage::Format_RGBA8888);
    return image;
}

} // namespace

// Lets QTest keep an Encoding in a data column. The macro specialises a template, so it has to
// stand outside any namespace and ahead of the first addColumn<Encoding>.
Q_DECLARE_METATYPE(Encoding)

class tst_JpegReduced : public QObject
{
    Q_OBJECT

private slots:
    void samePixelsAsQtReader_data()
    {
        QTest::addColumn<QImage>("picture");
        QTest::addColumn<Encoding>("encoding");
        QTest::addColumn<int>("steps");
        // True means a null result fails the row. False means null is accepted, but a picture that
        // does come back must still match Qt's.
        QTest::addColumn<bool>("readHere");

        const QImage square = photoLike(QSize(1000, 1000));
        const QImage wide = photoLike(QSize(1600, 900));
        QTest::newRow("half") << square << Encoding{} << 1 << true;
        QTest::newRow("quarter") << wide << Encoding{} << 2 << true;
        QTest::newRow("eighth") << photoLike(QSize(1600, 1200)) << Encoding{} << 3 << true;
        // 900 / 113 allows only a quarter: Qt's reader rescales after that.
        QTest::newRow("eighth, uneven ratio") << wide << Encoding{} << 3 << false;
        QTest::newRow("progressive") << square << Encoding{90, true, false} << 1 << true;
        QTest::newRow("full quality") << wide << Encoding{100, false, false} << 2 << true;
        QTest::newRow("low quality") << square << Encoding{30, false, false} << 3 << true;
        QTest::newRow("colour profile") << square << Encoding{90, false, true} << 1 << true;
        // Sides that do not halve evenly: the library's reduction rounds up
        // like the chain's, or Qt rescales and this reader must decline.
        QTest::newRow("odd sides, half") << photoLike(QSize(1001, 999)) << Encoding{} << 1 << false;
        QTest::newRow("odd sides, quarter") << photoLike(QSize(1003, 601)) << Encoding{} << 2 << false;
        QTest::newRow("one odd side") << photoLike(QSize(1000, 777)) << Encoding{} << 1 << false;
        // Rows that fill less than a page of memory, and rows that end
        // inside one.
        QTest::newRow("small") << photoLike(QSize(40, 24)) << Encoding{} << 1 << true;
        // Halved to 676 pixels, a row takes 676 * 4 = 2704 bytes, so counted from the start of a
        // 4096-byte page the second row already crosses its end.
        QTest::newRow("rows across pages") << photoLike(QSize(1352, 1000)) << Encoding{} << 1 << true;
        // 800 halves evenly to 400, so the size gives no reason to decline here; only the grey
        // format does.
        QTest::newRow("grey") << photoLike(QSize(800, 800), QImage::Format_Grayscale8) << Encoding{} << 1 << false;
    }

    void samePixelsAsQtReader()
    {
        QFETCH(QImage, picture);
        QFETCH(Encoding, encoding);
        QFETCH(int, steps);
        QFETCH(bool, readHere);

        const QByteArray bytes = encodeJpeg(picture, encoding);
        const QSize scaled = reducedSize(picture.size(), steps);
        const QImage expected = qtRead(bytes, scaled);
        // A failed read by Qt gives a null image of size 0x0 and stops here, before it could serve
        // as the reference.
        QCOMPARE(expected.size(), scaled);

        const QImage image = JpegReduced::read(bytes, scaled);
        if (!readHere) {
            // Declined pictures go through Qt's reader; nothing to compare.
            if (image.isNull())
                return;
        }
        QVERIFY(!image.isNull());
        // Format, size and colour space are checked ahead of the pixels so that a failure names
        // what differs.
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
        // 200x200 is a true half of 400x400, so in the first four rows only the bytes can be the
        // cause of a null result. The last two rows use the whole JPEG, so there only the size can
        // be.
        QTest::newRow("cut short") << jpeg.left(jpeg.size() / 2) << QSize(200, 200);
        QTest::newRow("not a jpeg") << QByteArray("not a picture at all") << QSize(200, 200);
        QTest::newRow("empty") << QByteArray() << QSize(200, 200);
        QTest::newRow("header only") << jpeg.left(200) << QSize(200, 200);
        QTest::newRow("not a reduction") << jpeg << QSize(300, 300);
        QTest::newRow("full size") << jpeg << QSize(400, 400);
    }

    void declinesWhatItCannotCopy()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, scaled);
        QVERIFY(JpegReduced::read(bytes, scaled).isNull());
    }
};

// The class carries Q_OBJECT inside a source file, so the moc output has to be included after it;
// without that the meta-object code is missing at link time.
TAVOLIX_TEST_MAIN(tst_JpegReduced)
#include "tst_jpegreduced.moc"
