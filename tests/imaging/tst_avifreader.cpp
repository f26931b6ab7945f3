/*
 * Checks AvifReader against bytes built in memory: small ftyp boxes for telling the brand, and
 * whole pictures from Fixtures::avif for probing and decoding. Qt Test runs a slot once for each
 * row that its _data slot sets up, and the expected values travel with the bytes. Size, frame
 * count, delay and colour have to match what the fixture was asked for, while damaged copies of a
 * good picture have to give null images and empty frame lists.
 */
#include "common/imagefixtures.h"
#include "common/testmain.h"

#include "imaging/avifreader.h"

#include <QFile>
#include <QTemporaryDir>

namespace {

// Lays out one box: length, "ftyp", major brand, four zero bytes of minor version, then the
// compatible brands. With one compatible brand that makes 5 * 4 = 20 bytes. Brands must be four
// characters long, as nothing pads them.
QByteArray ftyp(const QByteArray &major, const QList<QByteArray> &compatible, quint32 declaredLength = 0)
{
    QByteArray box(4, '\0');
    box.append("ftyp").append(major).append(4, '\0');
    for (const QByteArray &brand : compatible)
        box.append(brand);
    // Zero asks for the true size. Another value goes into the header as it is while the bytes
    // stay, so a box can claim to end before its last brand.
    const quint32 length = declaredLength ? declaredLength : quint32(box.size());
    box[0] = char(length >> 24);
    box[1] = char(length >> 16);
    box[2] = char(length >> 8);
    box[3] = char(length);
    return box;
}

// Leaves each colour channel 3 steps of play; alpha is not compared.
bool near(const QColor &a, const QColor &b)
{
    return qAbs(a.red() - b.red()) <= 3 && qAbs(a.green() - b.green()) <= 3 && qAbs(a.blue() - b.blue()) <= 3;
}

} // namespace

class tst_AvifReader : public QObject
{
    Q_OBJECT

private slots:
    void brands_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("avif");
        QTest::addColumn<bool>("animated");

        QTest::newRow("major avif") << ftyp("avif", {"mif1"}) << true << false;
        QTest::newRow("major mif1") << ftyp("mif1", {"miaf"}) << true << false;
        QTest::newRow("major avis") << ftyp("avis", {}) << true << true;
        QTest::newRow("compatible avif") << ftyp("heic", {"miaf", "avif"}) << true << false;
        QTest::newRow("compatible avis") << ftyp("heic", {"avis"}) << true << true;
        QTest::newRow("other brand") << ftyp("heic", {"miaf", "heix"}) << false << false;
        // The brands sit where an ftyp box has them, but the box type is moov. The explicit length
        // keeps the bytes after the first NUL.
        QTest::newRow("no ftyp") << QByteArray("\0\0\0\x14moovavif\0\0\0\0avif", 20) << false << false;
        // The literal is split because \x0c would otherwise take the f of ftyp as another hex
        // digit. The 11 bytes end inside the major brand.
        QTest::newRow("too short") << QByteArray("\0\0\0\x0c"
                                                 "ftypavi",
                                                 11)
                                   << false << false;
        // 16 bytes up to the minor version plus 70 * 4 put avis at offset 296.
        QList<QByteArray> many(70, "miaf");
        many.append("avis");
        QTest::newRow("avis beyond 256 bytes") << ftyp("heic", many) << false << false;
        // The box claims 16 bytes, so the avif brand at offset 16 lies outside it and must not
        // count.
        QTest::newRow("box length below 20") << ftyp("heic", {"avif"}, 16) << false << false;
    }

    void brands()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, avif);
        QFETCH(bool, animated);
        QCOMPARE(AvifReader::isAvif(bytes), avif);
        QCOMPARE(AvifReader::isAnimatedAvif(bytes), animated);
    }

    void stillPicture()
    {
        const QByteArray bytes = Fixtures::avif(QSize(40, 24), {QColor(200, 60, 30)});
        QVERIFY(!bytes.isEmpty());
        QVERIFY(AvifReader::isAvif(bytes));
        QVERIFY(!AvifReader::isAnimatedAvif(bytes));

        const AvifReader::Probe probe = AvifReader::probe(bytes);
        QCOMPARE(probe.size, QSize(40, 24));
        QCOMPARE(probe.frameCount, 1);
        QCOMPARE(AvifReader::probeSize(bytes), QSize(40, 24));

        const QImage image = AvifReader::read(bytes);
        QCOMPARE(image.format(), QImage::Format_RGBA8888);
        QCOMPARE(image.size(), QSize(40, 24));
        QVERIFY2(near(image.pixelColor(20, 12), QColor(200, 60, 30)), qPrintable(image.pixelColor(20, 12).name()));

        // The overload that takes a path must give the same size, and a null image when there is
        // no file.
        QTemporaryDir dir;
        const QString path = dir.filePath("still.avif");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        QCOMPARE(AvifReader::read(path).size(), QSize(40, 24));
        QVERIFY(AvifReader::read(dir.filePath("missing.avif")).isNull());
    }

    // A frame lasts duration / timescale seconds: 83 / 2000 is 41.5 ms and rounds up, 1 / 100 is
    // 10 ms and is raised to 20.
    void sequenceCountsEveryFrame_data()
    {
        QTest::addColumn<quint64>("timescale");
        QTest::addColumn<quint64>("duration");
        QTest::addColumn<int>("delay");
        QTest::newRow("10 ms raised to 20") << quint64(100) << quint64(1) << 20;
        QTest::newRow("41.5 ms rounds to 42") << quint64(2000) << quint64(83) << 42;
        QTest::newRow("100 ms") << quint64(10) << quint64(1) << 100;
        // Durations past an int of milliseconds are held to the longest delay.
        QTest::newRow("a year held to an hour") << quint64(1) << quint64(31536000) << AvifReader::kMaxFrameDelayMs;
        QTest::newRow("4e9 s held to an hour") << quint64(1) << quint64(4000000000) << AvifReader::kMaxFrameDelayMs;
    }

    void sequenceCountsEveryFrame()
    {
        QFETCH(quint64, timescale);
        QFETCH(quint64, duration);
        QFETCH(int, delay);
        const QList<QColor> colors{Qt::red, Qt::green, Qt::blue};
        const QByteArray bytes = Fixtures::avif(QSize(16, 16), colors, timescale, duration);
        QVERIFY(!bytes.isEmpty());
        QVERIFY(AvifReader::isAnimatedAvif(bytes));

        // The import road budgets all frames before any is decoded.
        const AvifReader::Probe probe = AvifReader::probe(bytes);
        QCOMPARE(probe.size, QSize(16, 16));
        QCOMPARE(probe.frameCount, 3);

        const QList<AvifReader::Frame> frames = AvifReader::readAnimated(bytes);
        QCOMPARE(frames.size(), 3);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(frames[i].delayMs, delay);
            QVERIFY(near(frames[i].image.pixelColor(8, 8), colors[i]));
        }
        // A plain read of a sequence gives its first frame.
        QVERIFY(near(AvifReader::read(bytes).pixelColor(0, 0), Qt::red));
    }

    void malformedBytesAreRefused_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("headerIntact");
        const QByteArray good = Fixtures::avif(QSize(32, 32), {Qt::white});
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("brand only") << ftyp("avif", {"mif1"}) << false;
        QTest::newRow("truncated half") << good.left(good.size() / 2) << false;
        // The container still parses, so the size is known; the pixels are not there.
        QTest::newRow("truncated last byte") << good.left(good.size() - 1) << true;
        // The first 40 bytes stay whole; after them every third byte changes, since XOR with a
        // non-zero value never gives the same byte back.
        QByteArray garbage = good;
        for (qsizetype i = 40; i < garbage.size(); i += 3)
            garbage[i] = char(garbage[i] ^ 0x5a);
        QTest::newRow("scrambled boxes") << garbage << false;
    }

    void malformedBytesAreRefused()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, headerIntact);
        QVERIFY(AvifReader::read(bytes).isNull());
        QVERIFY(AvifReader::readAnimated(bytes).isEmpty());
        QCOMPARE(AvifReader::probe(bytes).size.isValid(), headerIntact);
        if (!headerIntact) // the fallback decode fails as well: the size is empty
            QVERIFY(AvifReader::probeSize(bytes).isEmpty());
    }
};

TAVOLIX_TEST_MAIN(tst_AvifReader)
#include "tst_avifreader.moc"
