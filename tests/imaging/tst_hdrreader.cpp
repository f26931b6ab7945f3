#include "common/fixturefile.h"
#include "common/testmain.h"

#include "imaging/hdrreader.h"

#include <QFile>
#include <QTemporaryDir>

#include <tinyexr.h>

#include <vector>

namespace {

using Rgbe = std::array<uchar, 4>;

QByteArray radianceHeader(int width, int height)
{
    return QByteArray("#?RADIANCE\n# made by hand\nFORMAT=32-bit_rle_rgbe\n\n-Y ")
        + QByteArray::number(height) + " +X " + QByteArray::number(width) + "\n";
}

// Flat pixels (no run-length encoding): four bytes each.
QByteArray radianceFlat(int width, int height, const std::vector<Rgbe> &pixels)
{
    QByteArray out = radianceHeader(width, height);
    for (const Rgbe &p : pixels)
        out.append(reinterpret_cast<const char *>(p.data()), 4);
    return out;
}

// New-style RLE scanlines, each component written as one literal dump.
QByteArray radianceRle(int width, int height, Rgbe pixel)
{
    QByteArray out = radianceHeader(width, height);
    for (int y = 0; y < height; ++y) {
        out.append('\x02').append('\x02').append(char(width >> 8)).append(char(width & 0xff));
        for (int k = 0; k < 4; ++k) {
            out.append(char(width));
            out.append(QByteArray(width, char(pixel[size_t(k)])));
        }
    }
    return out;
}

} // namespace

class tst_HdrReader : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString write(const QString &name, const QByteArray &bytes)
    {
        return TestSupport::writeFixture(m_dir, name, bytes);
    }
    QString writeExr(const QString &name, int width, int height, const std::vector<float> &rgba)
    {
        const QString path = m_dir.filePath(name);
        const char *err = nullptr;
        if (SaveEXR(rgba.data(), width, height, 4, 0, QFile::encodeName(path).constData(), &err) != TINYEXR_SUCCESS) {
            FreeEXRErrorMessage(err);
            qFatal("cannot write EXR fixture");
        }
        return path;
    }

private slots:
    void radianceToneMapping()
    {
        // 1.0 is mantissa 128 at exponent 129; 0 is the zero exponent; the
        // third pixel is very bright.
        const std::vector<Rgbe> pixels{{128, 128, 128, 129}, {0, 0, 0, 0}, {255, 255, 255, 200}, {128, 0, 0, 129}};
        const QString path = write("flat.hdr", radianceFlat(4, 1, pixels));
        const QImage image = HdrReader::read(path);
        QCOMPARE(image.format(), QImage::Format_RGBA8888);
        QCOMPARE(image.size(), QSize(4, 1));
        QCOMPARE(image.pixelColor(0, 0), QColor(186, 186, 186, 255));
        QCOMPARE(image.pixelColor(1, 0), QColor(0, 0, 0, 255));
        QCOMPARE(image.pixelColor(2, 0), QColor(255, 255, 255, 255));
        QCOMPARE(image.pixelColor(3, 0), QColor(186, 0, 0, 255));
        QCOMPARE(HdrReader::probeSize(path), QSize(4, 1));
    }

    void radianceRunLength()
    {
        const QString path = write("rle.hdr", radianceRle(20, 3, {128, 128, 128, 129}));
        const QImage image = HdrReader::read(path);
        QCOMPARE(image.size(), QSize(20, 3));
        QCOMPARE(image.pixelColor(19, 2), QColor(186, 186, 186));
    }

    void exrRoundTrip()
    {
        // RGBA floats: 1.0 grey with alpha 2.0, a negative red with alpha -1, then 0.
        const std::vector<float> rgba{1.0f, 1.0f, 1.0f, 2.0f, -3.0f, 0.0f, 1.0f, -1.0f,
                                      0.0f, 0.0f, 0.0f, 0.5f, 1000.f, 1000.f, 1000.f, 1.0f};
        const QString path = writeExr("pic.EXR", 2, 2, rgba); // upper-case suffix still picks EXR
        QCOMPARE(HdrReader::probeSize(path), QSize(2, 2));
        const QImage image = HdrReader::read(path);
        QCOMPARE(image.size(), QSize(2, 2));
        QCOMPARE(image.pixelColor(0, 0), QColor(186, 186, 186, 255));
        QCOMPARE(image.pixelColor(1, 0), QColor(0, 0, 186, 0));
        QCOMPARE(image.pixelColor(0, 1), QColor(0, 0, 0, 128));
        QCOMPARE(image.pixelColor(1, 1).alpha(), 255);
        QVERIFY(image.pixelColor(1, 1).red() >= 254);
    }

    void hostileRadianceIsRefused_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray rle = radianceRle(16, 2, {128, 128, 128, 129});
        const int headerLength = int(radianceHeader(16, 2).size());

        QTest::newRow("empty") << QByteArray();
        QTest::newRow("wrong signature") << QByteArray("#?RADIANZ").append(rle.mid(10));
        QTest::newRow("no format line") << QByteArray("#?RADIANCE\n\n-Y 2 +X 16\n").append(rle.mid(headerLength));
        QTest::newRow("header never ends") << QByteArray("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n");
        QTest::newRow("bad resolution line") << QByteArray(rle).replace("-Y 2 +X 16", "+Y 2 +X 16");
        // Both known to make the packaged loader loop forever.
        QTest::newRow("truncated rle scanline") << rle.left(rle.size() - 5);
        QByteArray zeroRun = rle;
        zeroRun[headerLength + 4] = '\0'; // a dump of zero bytes never advances
        QTest::newRow("zero-length run") << zeroRun;
        QByteArray longRun = rle;
        longRun[headerLength + 4] = char(128 + 17); // a run of 17 in a 16-pixel row
        QTest::newRow("run past row end") << longRun;
        QTest::newRow("truncated flat data") << radianceFlat(4, 2, {{1, 1, 1, 128}});
        QTest::newRow("absurd size") << radianceHeader(16777216, 16777216).append(QByteArray(64, '\x02'));
        QTest::newRow("beyond pixel limit") << radianceHeader(20000, 20000).append(QByteArray(64, '\x02'));
        QTest::newRow("png bytes") << QByteArray("\x89PNG\r\n\x1a\n", 8);
    }

    void hostileRadianceIsRefused()
    {
        QFETCH(QByteArray, bytes);
        QVERIFY(HdrReader::readData(bytes, false).isNull());
        QVERIFY(HdrReader::read(write("hostile.hdr", bytes)).isNull());
    }

    void hostileExrIsRefused_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("probed");

        const std::vector<float> rgba(8 * 8 * 4, 0.25f);
        QFile file(writeExr("good.exr", 8, 8, rgba));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray good = file.readAll();

        QTest::newRow("empty") << QByteArray() << QSize(-1, -1);
        QTest::newRow("magic only") << good.left(4) << QSize(-1, -1);
        QTest::newRow("truncated header") << good.left(40) << QSize(-1, -1);
        QTest::newRow("truncated pixels") << good.left(good.size() - 16) << QSize(8, 8);
        QByteArray badVersion = good;
        badVersion[4] = '\x07';
        QTest::newRow("wrong version") << badVersion << QSize(-1, -1);

        // A data window claiming 100,000 x 100,000 pixels with 8 x 8 of data.
        const QByteArray key("dataWindow\0box2i\0", 17);
        const qsizetype at = good.indexOf(key);
        QVERIFY(at > 0);
        QByteArray huge = good;
        const qsizetype box = at + key.size() + 4; // after the attribute's size
        const qint32 maxCoord = 99999;
        for (int i : {2, 3}) // max_x, max_y little-endian
            for (int b = 0; b < 4; ++b)
                huge[box + i * 4 + b] = char((maxCoord >> (8 * b)) & 0xff);
        QTest::newRow("absurd data window") << huge << QSize(100000, 100000);
    }

    void hostileExrIsRefused()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, probed);
        QCOMPARE(HdrReader::probeData(bytes, true), probed);
        QVERIFY(HdrReader::readData(bytes, true).isNull());
    }
};

TAVOLIX_TEST_MAIN(tst_HdrReader)
#include "tst_hdrreader.moc"
