/*
 * Checks how pictures carried in clipboard or drag data are turned into images. dibLayer builds a
 * 32-bit bitmap byte by byte, so the table in bitmapLayer_data can vary one property at a time and
 * bitmapLayer can compare the decoded pixels. The later tests put such layers into QMimeData
 * beside other picture formats, to pin which one wins and what refusal is reported, and probe GIF
 * data for its size and frames. The tests share no state, so their order does not matter.
 */
#include "common/imagefixtures.h"
#include "common/testmain.h"

#include "transfer/mimeimage.h"

#include <QMimeData>

using namespace Fixtures;

namespace {

// A bitmap layer of the given pixels (rows top to bottom as the caller lists
// them); a positive height stores them bottom-up.
QByteArray dibLayer(int w, int h, const QList<quint32> &topDownPixels, quint32 headerSize = 40, quint32 compression = 0,
                    bool storeTopDown = false)
{
    // Fields are appended at fixed offsets that the table below patches by number: width at 4,
    // height at 8, bits per pixel at 14.
    QByteArray out;
    put32le(out, headerSize);
    put32le(out, quint32(w));
    // A negative height marks top-down rows: -2 is stored as 0xFFFFFFFE.
    put32le(out, quint32(storeTopDown ? -h : h));
    put16le(out, 1);
    put16le(out, 32);
    put32le(out, compression);
    while (out.size() < 40)
        out.append('\0');
    // The masks start at byte 40: after a 40-byte header they lie between it and the pixels, while
    // a longer header contains them.
    if (compression == 3) {
        put32le(out, 0x00FF0000);
        put32le(out, 0x0000FF00);
        put32le(out, 0x000000FF);
    }
    while (out.size() < qsizetype(headerSize))
        out.append('\0');
    for (int r = 0; r < h; ++r) {
        // Bottom-up storage writes the last row first: with h = 2, r = 0 takes row 1. Four-byte
        // pixels need no row padding.
        const int row = storeTopDown ? r : h - 1 - r;
        for (int x = 0; x < w; ++x)
            put32le(out, topDownPixels.value(row * w + x));
    }
    return out;
}

} // namespace

class tst_MimeImage : public QObject
{
    Q_OBJECT

private slots:
    void bitmapLayer_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<int>("format");
        QTest::addColumn<quint32>("topLeft");

        // Top row: half-transparent red (premultiplied 0x80800000), clear.
        const QList<quint32> premul = {0x80800000u, 0x00000000u, 0xFF00FF00u, 0xFF0000FFu};
        // Differs from premul in the first pixel alone: red 0xFF exceeds alpha 0x80, which
        // premultiplied data cannot have, so ARGB32 is expected.
        const QList<quint32> straight = {0x80FF0000u, 0x00000000u, 0xFF00FF00u, 0xFF0000FFu};
        const QList<quint32> opaque = {0xFFFF0000u, 0xFF000000u, 0xFF00FF00u, 0xFF0000FFu};
        const QList<quint32> clear = {0x00FF0000u, 0x00000000u, 0x0000FF00u, 0x000000FFu};
        const int argb = QImage::Format_ARGB32;
        const int pre = QImage::Format_ARGB32_Premultiplied;

        QTest::newRow("premultiplied, bottom-up") << dibLayer(2, 2, premul) << true << pre << 0x80800000u;
        QTest::newRow("premultiplied, top-down") << dibLayer(2, 2, premul, 40, 0, true) << true << pre << 0x80800000u;
        QTest::newRow("straight alpha keeps ARGB32") << dibLayer(2, 2, straight) << true << argb << 0x80FF0000u;
        QTest::newRow("bit fields, 40-byte header") << dibLayer(2, 2, straight, 40, 3) << true << argb << 0x80FF0000u;
        QTest::newRow("124-byte header") << dibLayer(2, 2, straight, 124) << true << argb << 0x80FF0000u;
        QTest::newRow("all opaque") << dibLayer(2, 2, opaque) << false << 0 << 0u;
        QTest::newRow("all clear") << dibLayer(2, 2, clear) << false << 0 << 0u;
        // One byte short: 55 of the 56 bytes that a 40-byte header and four pixels take.
        QTest::newRow("truncated") << dibLayer(2, 2, straight).chopped(1) << false << 0 << 0u;
        QTest::newRow("header only") << dibLayer(2, 2, straight).left(40) << false << 0 << 0u;
        // The header really is padded to 64 bytes and all pixels follow, so the refusal is not for
        // missing data.
        QTest::newRow("bad header size") << dibLayer(2, 2, straight, 64) << false << 0 << 0u;

        // The largest allowed sides with no rows: the length check, in 64-bit
        // arithmetic, refuses it before anything is allocated.
        QByteArray huge = dibLayer(1, 1, {0x80FF0000u});
        // Little-endian, so a0 86 01 00 reads as 0x000186A0. These sides would need 40,000,000,000
        // pixel bytes, more than 32 bits can count.
        huge.replace(4, 4, QByteArray::fromHex("a0860100")); // 100000
        huge.replace(8, 4, QByteArray::fromHex("a0860100"));
        QTest::newRow("oversized, rows missing") << huge << false << 0 << 0u;
        QByteArray wide = dibLayer(1, 1, {0x80FF0000u});
        wide.replace(4, 4, QByteArray::fromHex("a1860100")); // 100001
        QTest::newRow("wider than allowed") << wide << false << 0 << 0u;
        QByteArray bits16 = dibLayer(2, 2, straight);
        // The low byte of the bit count; the high byte is already zero.
        bits16[14] = 16;
        QTest::newRow("16 bits per pixel") << bits16 << false << 0 << 0u;
    }
    void bitmapLayer()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, readable);
        QFETCH(int, format);
        QFETCH(quint32, topLeft);
        const QImage image = MimeImage::readDibLayer(bytes);
        QCOMPARE(!image.isNull(), readable);
        // Refused rows carry only placeholder format and pixel values.
        if (!readable)
            return;
        QCOMPARE(int(image.format()), format);
        QCOMPARE(image.size(), QSize(2, 2));
        // Reads the stored value, since QImage::pixel() would convert a premultiplied 0x80800000
        // back to straight alpha.
        QCOMPARE(reinterpret_cast<const quint32 *>(image.constScanLine(0))[0], topLeft);
        // Bottom right pixel is blue in every readable case.
        QCOMPARE(reinterpret_cast<const quint32 *>(image.constScanLine(1))[1], 0xFF0000FFu);
    }

    void rasterFormatOrder()
    {
        // Each source has its own size (PNG 4, picture 5, layer 2), so the result's size tells
        // which was used.
        QImage red(4, 4, QImage::Format_RGB32);
        red.fill(Qt::red);
        QImage green(5, 5, QImage::Format_RGB32);
        green.fill(Qt::green);

        QMimeData both;
        both.setData(QStringLiteral("image/png"), encoded(red, "png"));
        both.setData(QLatin1String(MimeImage::kDibLayerMime), dibLayer(2, 2, {0x80FF0000u, 0, 0, 0xFF0000FFu}));
        both.setImageData(green);
        QCOMPARE(MimeImage::rasterImageFromMime(&both).size(), QSize(4, 4));

        QMimeData dibAndImage;
        dibAndImage.setData(QLatin1String(MimeImage::kDibLayerMime), dibLayer(2, 2, {0x80FF0000u, 0, 0, 0xFF0000FFu}));
        dibAndImage.setImageData(green);
        QCOMPARE(MimeImage::rasterImageFromMime(&dibAndImage).size(), QSize(2, 2));

        // An opaque layer is passed over for the data's own picture.
        QMimeData opaqueLayer;
        opaqueLayer.setData(QLatin1String(MimeImage::kDibLayerMime),
                            dibLayer(2, 2, {0xFFFF0000u, 0xFFFF0000u, 0xFFFF0000u, 0xFFFF0000u}));
        opaqueLayer.setImageData(green);
        QCOMPARE(MimeImage::rasterImageFromMime(&opaqueLayer).size(), QSize(5, 5));

        QMimeData garbage;
        garbage.setData(QStringLiteral("image/png"), "not a png at all");
        QVERIFY(MimeImage::rasterImageFromMime(&garbage).isNull());
    }

    void oversizedPngRefusedFromItsHeader()
    {
        QMimeData mime;
        mime.setData(QStringLiteral("image/png"), pngHeaderOnly(300000, 300000));
        // Starts as None, so OverBudget can only come from the call.
        ImageDecoder::Refusal refusal = ImageDecoder::Refusal::None;
        QVERIFY(MimeImage::rasterImageFromMime(&mime, &refusal).isNull());
        QCOMPARE(refusal, ImageDecoder::Refusal::OverBudget);
    }

    void animatedData()
    {
        QVERIFY(MimeImage::isAnimatedImageData(gif(8, 8, 3)));
        QVERIFY(!MimeImage::isAnimatedImageData(gif(8, 8, 1)));
        QVERIFY(!MimeImage::isAnimatedImageData(QByteArray("garbage")));
        const MimeImage::AnimationProbe probe = MimeImage::probeAnimation(gif(30000, 20, 4));
        QCOMPARE(probe.size, QSize(30000, 20));
        QCOMPARE(probe.frames, 4);
    }
};

// Q_OBJECT in a .cpp file needs the generated moc code included after the class.
TAVOLIX_TEST_MAIN(tst_MimeImage)
#include "tst_mimeimage.moc"
