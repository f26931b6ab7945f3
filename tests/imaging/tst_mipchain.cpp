// The box filter that makes the reductions a picture is drawn from when it
// is shown smaller than its coarsest kept level: thin lines keep their share
// of grey instead of vanishing, and transparent pixels add no colour.
#include "common/testmain.h"

#include "imaging/mipchain.h"

#include <QColor>

class tst_MipChain : public QObject
{
    Q_OBJECT

private slots:
    void halvedAverages_data();
    void halvedAverages();
    void halvedWeighsByAlpha();
};

void tst_MipChain::halvedAverages_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("lineColumn"); // a black one-pixel column on white
    QTest::addColumn<QSize>("halvedSize");
    QTest::addColumn<QList<int>>("rowGreys"); // of the first row

    QTest::newRow("even side") << QSize(8, 4) << 3 << QSize(4, 2) << QList<int>{255, 128, 255, 255};
    // The last pixel of an odd side covers three: the line at its end is not dropped.
    QTest::newRow("odd side, line at the end") << QSize(9, 4) << 8 << QSize(4, 2) << QList<int>{255, 255, 255, 170};
    QTest::newRow("side of three") << QSize(3, 3) << 1 << QSize(1, 1) << QList<int>{170};
}

void tst_MipChain::halvedAverages()
{
    QFETCH(QSize, size);
    QFETCH(int, lineColumn);
    QFETCH(QSize, halvedSize);
    QFETCH(QList<int>, rowGreys);

    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    for (int y = 0; y < size.height(); ++y)
        image.setPixel(lineColumn, y, qRgb(0, 0, 0));
    const QImage half = MipChain::halved(image);
    QCOMPARE(half.format(), QImage::Format_RGBA8888);
    QCOMPARE(half.size(), halvedSize);
    QCOMPARE(half.size(), MipChain::nextLevelSize(size));
    for (int x = 0; x < half.width(); ++x) {
        const QColor pixel = half.pixelColor(x, 0);
        QVERIFY2(std::abs(pixel.red() - rowGreys[x]) <= 1, qPrintable(QString::number(pixel.red())));
        QCOMPARE(pixel.alpha(), 255);
    }
    QVERIFY(MipChain::halved(QImage()).isNull());
}

void tst_MipChain::halvedWeighsByAlpha()
{
    // Red beside fully transparent black: the colour stays red, half covered.
    QImage image(2, 2, QImage::Format_RGBA8888);
    image.fill(Qt::transparent);
    image.setPixelColor(0, 0, Qt::red);
    image.setPixelColor(0, 1, Qt::red);
    const QColor pixel = MipChain::halved(image).pixelColor(0, 0);
    QCOMPARE(pixel.red(), 255);
    QCOMPARE(pixel.green(), 0);
    QCOMPARE(pixel.alpha(), 128);
}

TAVOLIX_TEST_MAIN(tst_MipChain)
#include "tst_mipchain.moc"
