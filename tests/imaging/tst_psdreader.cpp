#include "common/fixturefile.h"
#include "common/testmain.h"

#include "imaging/psdreader.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

namespace {

// Builds a PSD file by hand: header, colour mode data, empty resources and
// layers, then the image data exactly as given.
struct PsdSpec
{
    quint16 version = 1;
    quint16 channels = 3;
    quint32 width = 2;
    quint32 height = 2;
    quint16 depth = 8;
    quint16 mode = 3;
    QByteArray colorData;
    quint16 compression = 0;
    QByteArray imageData;
};

void put16(QByteArray &out, quint16 v)
{
    out.append(char(v >> 8)).append(char(v & 0xff));
}
void put32(QByteArray &out, quint32 v)
{
    put16(out, quint16(v >> 16));
    put16(out, quint16(v & 0xffff));
}

QByteArray buildPsd(const PsdSpec &s)
{
    QByteArray out("8BPS");
    put16(out, s.version);
    out.append(6, '\0');
    put16(out, s.channels);
    put32(out, s.height);
    put32(out, s.width);
    put16(out, s.depth);
    put16(out, s.mode);
    put32(out, quint32(s.colorData.size()));
    out.append(s.colorData);
    put32(out, 0); // image resources
    put32(out, 0); // layer and mask information
    put16(out, s.compression);
    out.append(s.imageData);
    return out;
}

// Raw planar data: one byte per sample, plane after plane.
QByteArray planes(std::initializer_list<QByteArray> list)
{
    QByteArray out;
    for (const QByteArray &p : list)
        out.append(p);
    return out;
}

// PackBits data for rows that are each stored as one literal run.
QByteArray packLiteralRows(const QList<QByteArray> &rows)
{
    QByteArray table, data;
    for (const QByteArray &row : rows) {
        QByteArray packed;
        packed.append(char(row.size() - 1)).append(row);
        put16(table, quint16(packed.size()));
        data.append(packed);
    }
    return table + data;
}

PsdSpec rgb2x2()
{
    PsdSpec s;
    s.imageData = planes(
        {QByteArray("\x10\x20\x30\x40", 4), QByteArray("\x50\x60\x70\x80", 4), QByteArray("\x90\xa0\xb0\xc0", 4)});
    return s;
}

} // namespace

class tst_PsdReader : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString write(const QString &name, const QByteArray &bytes)
    {
        return TestSupport::writeFixture(m_dir, name, bytes);
    }

private slots:
    void rawRgb()
    {
        const QString path = write("rgb.psd", buildPsd(rgb2x2()));
        const QImage image = PsdReader::read(path);
        QCOMPARE(image.format(), QImage::Format_RGBA8888);
        QCOMPARE(image.size(), QSize(2, 2));
        QCOMPARE(image.pixelColor(0, 0), QColor(0x10, 0x50, 0x90, 255));
        QCOMPARE(image.pixelColor(1, 1), QColor(0x40, 0x80, 0xc0, 255));
        QCOMPARE(PsdReader::probeSize(path), QSize(2, 2));
    }

    void sixteenBitRgbaTakesHighBytes()
    {
        PsdSpec s;
        s.channels = 4;
        s.width = 1;
        s.height = 1;
        s.depth = 16;
        s.imageData = QByteArray("\x12\xff\x34\x00\x56\x01\x78\x99", 8);
        const QImage image = PsdReader::read(write("rgba16.psd", buildPsd(s)));
        QCOMPARE(image.pixelColor(0, 0), QColor(0x12, 0x34, 0x56, 0x78));
    }

    void packBitsGreyWithAlpha()
    {
        PsdSpec s;
        s.channels = 2;
        s.width = 3;
        s.height = 1;
        s.mode = 1;
        s.compression = 1;
        // Grey row as a repeat run (3 x 0x40), alpha row as a literal run.
        QByteArray data;
        put16(data, 2);
        put16(data, 4);
        data.append(char(-2)).append('\x40');
        data.append(char(2)).append("\x10\x20\x30", 3);
        s.imageData = data;
        const QImage image = PsdReader::read(write("grey.psd", buildPsd(s)));
        QCOMPARE(image.size(), QSize(3, 1));
        QCOMPARE(image.pixelColor(0, 0), QColor(0x40, 0x40, 0x40, 0x10));
        QCOMPARE(image.pixelColor(2, 0), QColor(0x40, 0x40, 0x40, 0x30));
    }

    void packBitsRgb()
    {
        // The valid file the hostile PackBits rows below are derived from.
        PsdSpec s = rgb2x2();
        s.compression = 1;
        s.imageData = packLiteralRows(QList<QByteArray>(6, QByteArray("\x01\x02", 2)));
        const QImage image = PsdReader::readData(buildPsd(s));
        QCOMPARE(image.pixelColor(0, 1), QColor(1, 1, 1));
        QCOMPARE(image.pixelColor(1, 1), QColor(2, 2, 2));
    }

    void indexedUsesPalette()
    {
        PsdSpec s;
        s.channels = 1;
        s.width = 2;
        s.height = 1;
        s.mode = 2;
        s.colorData = QByteArray(768, '\0');
        s.colorData[5] = char(200);       // red of index 5
        s.colorData[256 + 5] = char(100); // green
        s.colorData[512 + 5] = char(50);  // blue
        s.colorData.append("extra", 5);   // the rest of the section is skipped
        s.imageData = QByteArray("\x05\x00", 2);
        const QImage image = PsdReader::read(write("indexed.psd", buildPsd(s)));
        QCOMPARE(image.pixelColor(0, 0), QColor(200, 100, 50));
        QCOMPARE(image.pixelColor(1, 0), QColor(0, 0, 0));
    }

    void cmykIsInverted()
    {
        PsdSpec s;
        s.channels = 4;
        s.width = 2;
        s.height = 1;
        s.mode = 4;
        // pixel 0: no ink at all; pixel 1: k plane 0 (full black) whatever c, m, y are
        s.imageData = planes({QByteArray("\xff\x20", 2), QByteArray("\xff\x40", 2), QByteArray("\xff\x60", 2),
                              QByteArray("\xff\x00", 2)});
        const QImage image = PsdReader::read(write("cmyk.psd", buildPsd(s)));
        QCOMPARE(image.pixelColor(0, 0), QColor(255, 255, 255));
        QCOMPARE(image.pixelColor(1, 0), QColor(0, 0, 0));
    }

    void hostileFilesAreRefused_data()
    {
        QTest::addColumn<QByteArray>("bytes");

        const QByteArray good = buildPsd(rgb2x2());
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("header only") << good.left(25);
        QTest::newRow("truncated pixels") << good.left(good.size() - 1);
        QTest::newRow("wrong signature") << QByteArray("8BPX").append(good.mid(4));
        PsdSpec s = rgb2x2();
        s.version = 2;
        QTest::newRow("version 2") << buildPsd(s);
        s = rgb2x2();
        s.width = 30001;
        QTest::newRow("30001 wide") << buildPsd(s);
        s = rgb2x2();
        s.channels = 57;
        QTest::newRow("57 channels") << buildPsd(s);
        s = rgb2x2();
        s.depth = 32;
        QTest::newRow("depth 32") << buildPsd(s);
        s = rgb2x2();
        s.mode = 9;
        QTest::newRow("lab mode") << buildPsd(s);
        s = rgb2x2();
        s.mode = 0;
        QTest::newRow("bitmap mode") << buildPsd(s);
        s = rgb2x2();
        s.compression = 2;
        QTest::newRow("zip compression") << buildPsd(s);
        s = rgb2x2();
        s.channels = 2;
        QTest::newRow("rgb with two channels") << buildPsd(s);
        s = rgb2x2();
        s.mode = 2;
        s.channels = 1;
        s.colorData = QByteArray(767, '\0');
        QTest::newRow("short palette") << buildPsd(s);
        // Absurd but allowed dimensions without the data: must fail on the
        // byte count, not by allocating 2.7 GB first.
        s = rgb2x2();
        s.width = s.height = 30000;
        QTest::newRow("absurd size, no data") << buildPsd(s);
        s.compression = 1;
        QTest::newRow("absurd size, packbits, no table") << buildPsd(s);
        QByteArray bigColor = buildPsd(rgb2x2());
        bigColor[26] = '\x7f'; // colour mode data length ~2 GiB
        QTest::newRow("section length past end") << bigColor;

        // PackBits: 3 channels x 2 rows of 2 bytes each.
        const QList<QByteArray> rows(6, QByteArray("\x01\x02", 2));
        s = rgb2x2();
        s.compression = 1;
        s.imageData = packLiteralRows(rows);
        QByteArray overrun = s.imageData;
        overrun[12 + 0] = char(2); // first row's literal run asks for 3 bytes in a 2-byte row
        PsdSpec over = s;
        over.imageData = overrun;
        QTest::newRow("packbits run overflows row") << buildPsd(over);
        PsdSpec repeat = s;
        repeat.imageData = s.imageData;
        repeat.imageData[12] = char(-2); // a repeat of 3 in a 2-byte row
        QTest::newRow("packbits repeat overflows row") << buildPsd(repeat);
        PsdSpec cutTable = s;
        cutTable.imageData = s.imageData.left(7);
        QTest::newRow("ends inside row table") << buildPsd(cutTable);
        PsdSpec lying = s;
        lying.imageData[0] = '\x7f'; // first row announced as 32 KiB
        QTest::newRow("row table exceeds file") << buildPsd(lying);
        PsdSpec cutData = s;
        cutData.imageData.chop(1);
        QTest::newRow("packbits data truncated") << buildPsd(cutData);
    }

    void hostileFilesAreRefused()
    {
        QFETCH(QByteArray, bytes);
        QVERIFY(PsdReader::readData(bytes).isNull());
        QVERIFY(PsdReader::read(write("hostile.psd", bytes)).isNull());
    }

    void probeRefusesBadHeaders()
    {
        PsdSpec s = rgb2x2();
        s.width = 30000;
        s.height = 20000;
        // The probe reports the size the header states, so the caller can
        // refuse it against the budget without reading any pixels.
        QCOMPARE(PsdReader::probeSize(write("big.psd", buildPsd(s))), QSize(30000, 20000));
        s.version = 2;
        QCOMPARE(PsdReader::probeSize(write("v2.psd", buildPsd(s))), QSize(-1, -1));
        QCOMPARE(PsdReader::probeSize(m_dir.filePath("missing.psd")), QSize(-1, -1));
    }
};

TAVOLIX_TEST_MAIN(tst_PsdReader)
#include "tst_psdreader.moc"
