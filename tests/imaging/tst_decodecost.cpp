// The peak memory of a decode, told from headers: the decoder's own result,
// the converted copy and an animation reader's second canvas.
#include "common/imagefixtures.h"
#include "common/testmain.h"

#include "imaging/decodecost.h"
#include "imaging/rambudget.h"

#include <QTemporaryDir>

using namespace Fixtures;

class tst_DecodeCost : public QObject
{
    Q_OBJECT

private slots:
    void peakFromHeaders_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("format");
        QTest::addColumn<qint64>("peak");

        constexpr qint64 p = 300 * 200;
        QTest::newRow("RGBA, 8 bits") << pngHeaderOnly(300, 200, 8, 6) << QString() << 4 * p;
        QTest::newRow("RGB, 8 bits") << pngHeaderOnly(300, 200, 8, 2) << QString() << 4 * p;
        // A grey picture decodes to 1 byte a pixel, then to a copy of 4.
        QTest::newRow("grey, 8 bits") << pngHeaderOnly(300, 200, 8, 0) << QString() << 5 * p;
        QTest::newRow("grey, 16 bits") << pngHeaderOnly(300, 200, 16, 0) << QString() << 6 * p;
        QTest::newRow("RGBA, 16 bits") << pngHeaderOnly(300, 200, 16, 6) << QString() << 12 * p;
        QTest::newRow("our own reader") << psd(300, 200) << QStringLiteral("psd") << 4 * p;
        QTest::newRow("not a picture") << QByteArray("plain text") << QString() << qint64(-1);
        QTest::newRow("nothing") << QByteArray() << QString() << qint64(-1);
    }

    void peakFromHeaders()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, format);
        QFETCH(qint64, peak);
        QCOMPARE(DecodeCost::peakBytes(bytes, format), peak);
        if (bytes.isEmpty())
            return;
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("p.") + (format.isEmpty() ? QStringLiteral("png") : format));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        QCOMPARE(DecodeCost::peakBytesOfFile(path), peak);
    }

    void animationReadersKeepASecondCanvas()
    {
        // Qt's GIF reader composes every frame on a canvas of its own.
        const qint64 peak = DecodeCost::peakBytes(gif(40, 30, 2));
        QVERIFY2(peak >= 2 * 4 * 40 * 30, qPrintable(QString::number(peak)));
    }

    void budget()
    {
        const qint64 budget = maxInRamSourceBytes();
        QVERIFY(DecodeCost::withinBudget(-1));
        QVERIFY(DecodeCost::withinBudget(budget));
        QVERIFY(!DecodeCost::withinBudget(budget + 1));
        // Within the budget by its finished pixels, over it while it decodes.
        const quint32 side = greyOverBudgetSide(budget);
        QVERIFY(imageWithinRamBudget(QSize(int(side), int(side)), 1));
        QVERIFY(!DecodeCost::withinBudget(DecodeCost::peakBytes(pngHeaderOnly(side, side, 8, 0))));
    }
};

TAVOLIX_TEST_MAIN(tst_DecodeCost)
#include "tst_decodecost.moc"
