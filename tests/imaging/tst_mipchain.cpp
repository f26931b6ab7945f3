// The box filter that makes the reductions a picture is drawn from when it
// is shown smaller than its coarsest kept level: thin lines keep their share
// of grey instead of vanishing, and transparent pixels add no colour.
#include "common/testmain.h"

#include "imaging/mipchain.h"

#include <QColor>
#include <QRandomGenerator>

// halved is checked against greys worked out by hand, then for its alpha weighting, then byte for
// byte against a slow reference. build is checked against a chain made with Qt's own smooth
// scaler, within a small tolerance.
class tst_MipChain : public QObject
{
    Q_OBJECT

private slots:
    void halvedAverages_data();
    void halvedAverages();
    void halvedWeighsByAlpha();
    void halvedMatchesBlockMeans_data();
    void halvedMatchesBlockMeans();
    void buildKeepsTheSmoothLevels_data();
    void buildKeepsTheSmoothLevels();
};

void tst_MipChain::halvedAverages_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("lineColumn"); // a black one-pixel column on white
    QTest::addColumn<QSize>("halvedSize");
    QTest::addColumn<QList<int>>("rowGreys"); // of the first row

    // Column 3 falls in the block of columns 2 and 3, which is half black: 255 / 2 = 127.5,
    // expected as 128 at output pixel 1.
    QTest::newRow("even side") << QSize(8, 4) << 3 << QSize(4, 2) << QList<int>{255, 128, 255, 255};
    // The last pixel of an odd side covers three: the line at its end is not dropped.
    QTest::newRow("odd side, line at the end") << QSize(9, 4) << 8 << QSize(4, 2) << QList<int>{255, 255, 255, 170};
    // One output pixel covers all nine, of which three are black: 255 * 6 / 9 = 170. The row above
    // gives the same value because its last block spans columns 6 to 8.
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
    // Callers that size a level through nextLevelSize, as referenceHalved does, rely on halved
    // agreeing with it.
    QCOMPARE(half.size(), MipChain::nextLevelSize(size));
    // The line runs through the full height, so the first row stands for the others.
    for (int x = 0; x < half.width(); ++x) {
        const QColor pixel = half.pixelColor(x, 0);
        // One step of slack, because a mean such as 127.5 may be rounded either way.
        QVERIFY2(std::abs(pixel.red() - rowGreys[x]) <= 1, qPrintable(QString::number(pixel.red())));
        QCOMPARE(pixel.alpha(), 255);
    }
    // A null picture gives a null result.
    QVERIFY(MipChain::halved(QImage()).isNull());
}

void tst_MipChain::halvedWeighsByAlpha()
{
    // Red beside fully transparent black: the colour stays red, half covered.
    QImage image(2, 2, QImage::Format_RGBA8888);
    image.fill(Qt::transparent);
    image.setPixelColor(0, 0, Qt::red);
    image.setPixelColor(0, 1, Qt::red);
    // Red is (2 * 255 * 255) / (2 * 255) = 255, since the clear pixels weigh nothing; a plain mean
    // would darken it to about 128. Alpha is the plain mean, 510 / 4 = 127.5, rounded up to 128.
    const QColor pixel = MipChain::halved(image).pixelColor(0, 0);
    QCOMPARE(pixel.red(), 255);
    QCOMPARE(pixel.green(), 0);
    QCOMPARE(pixel.alpha(), 128);
}

namespace {

// Every output pixel the alpha-weighted mean of its block, one at a time:
// what the whole-row paths must give too.
QImage referenceHalved(const QImage &source)
{
    // The loops read four bytes per pixel with alpha last, so the source has to be RGBA8888.
    const QSize size = source.size();
    const QSize next = MipChain::nextLevelSize(size);
    QImage out(next, QImage::Format_RGBA8888);
    // First and last input index covered by output i, for an input side n and an output side m.
    // The last output runs to the end of the side: with n = 9 and m = 4, output 3 covers 6 to 8. A
    // side of one gives 0 to 0 and does not read past the edge.
    const auto span = [](int i, int n, int m) {
        return std::pair<int, int>(m == 1 ? 0 : 2 * i, i == m - 1 ? n - 1 : 2 * i + 1);
    };
    for (int oy = 0; oy < next.height(); ++oy) {
        const auto [y0, y1] = span(oy, size.height(), next.height());
        for (int ox = 0; ox < next.width(); ++ox) {
            const auto [x0, x1] = span(ox, size.width(), next.width());
            quint64 sums[3] = {}, alpha = 0, count = 0;
            for (int y = y0; y <= y1; ++y) {
                for (int x = x0; x <= x1; ++x) {
                    const uchar *p = source.constScanLine(y) + 4 * x;
                    for (int c = 0; c < 3; ++c)
                        sums[c] += quint64(p[c]) * p[3];
                    alpha += p[3];
                    ++count;
                }
            }
            // Colour is divided by the summed alpha, alpha by the number of pixels. Adding half
            // the divisor first rounds to nearest: (510 + 2) / 4 = 128. A fully clear block has no
            // alpha to divide by and becomes clear black.
            uchar *q = out.scanLine(oy) + 4 * ox;
            for (int c = 0; c < 3; ++c)
                q[c] = alpha == 0 ? 0 : uchar((sums[c] + alpha / 2) / alpha);
            q[3] = alpha == 0 ? 0 : uchar((alpha + count / 2) / count);
        }
    }
    return out;
}

} // namespace

void tst_MipChain::halvedMatchesBlockMeans_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("translucentEvery"); // 0: opaque throughout

    QTest::newRow("opaque, even") << QSize(64, 40) << 0;
    QTest::newRow("opaque, odd sides") << QSize(67, 33) << 0;
    QTest::newRow("opaque, narrower than a vector") << QSize(6, 6) << 0;
    QTest::newRow("opaque, two by two") << QSize(2, 2) << 0;
    QTest::newRow("opaque, three by three") << QSize(3, 3) << 0;
    QTest::newRow("opaque, one column") << QSize(1, 9) << 0;
    // Every 97th pixel leaves long opaque runs between the translucent ones. In the next row, 41
    // is no multiple of 3, so the translucent columns shift from line to line.
    QTest::newRow("a few translucent pixels") << QSize(130, 31) << 97;
    QTest::newRow("many translucent pixels, odd") << QSize(41, 17) << 3;
}

void tst_MipChain::halvedMatchesBlockMeans()
{
    QFETCH(QSize, size);
    QFETCH(int, translucentEvery);

    QImage image(size, QImage::Format_RGBA8888);
    // A fixed seed gives the same pixels on each run, so a failure can be repeated.
    QRandomGenerator random(11);
    int n = 0;
    for (int y = 0; y < size.height(); ++y) {
        uchar *row = image.scanLine(y);
        for (int x = 0; x < size.width(); ++x, ++n) {
            for (int c = 0; c < 3; ++c)
                row[4 * x + c] = uchar(random.bounded(256));
            // n keeps counting across rows. bounded(255) gives 0 to 254, so a chosen pixel is
            // never opaque but may be fully clear. Testing for above 0 first also avoids a modulo
            // by zero in the opaque rows.
            row[4 * x + 3] = translucentEvery > 0 && n % translucentEvery == 0 ? uchar(random.bounded(255)) : 255;
        }
    }
    // No tolerance here: halved has to round exactly as the reference does.
    QCOMPARE(MipChain::halved(image), referenceHalved(image));
}

namespace {

// Levels made the plain way: each from the previous one, as RGBA8888, through
// the smooth scaler (and its premultiplied copies).
std::vector<QImage> referenceChain(const QImage &image)
{
    std::vector<QImage> chain{image.convertToFormat(QImage::Format_RGBA8888)};
    // Length and sizes come from MipChain itself, so this chain can show wrong pixel values but
    // not a wrong level count or size rule.
    while (int(chain.size()) < MipChain::lengthFor(image.size())) {
        QImage level = chain.back().scaled(MipChain::nextLevelSize(chain.back().size()), Qt::IgnoreAspectRatio,
                                           Qt::SmoothTransformation);
        chain.push_back(level.convertToFormat(QImage::Format_RGBA8888));
    }
    return chain;
}

// Noise with a gradient, so every level averages unlike neighbours.
QImage noisyPicture(QSize size, QImage::Format format, bool translucent)
{
    QRandomGenerator rng(7);
    QImage image(size, QImage::Format_ARGB32);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            const int alpha = translucent ? int(rng.bounded(256)) : 255;
            // Red rises from left to right and stays below 255 (516 * 255 / 517 = 254), green is
            // noise, and blue climbs by 7 per row and wraps: row 37 gives 259 & 255 = 3.
            image.setPixel(x, y, qRgba((x * 255) / size.width(), int(rng.bounded(256)), (y * 7) & 255, alpha));
        }
    }
    // Converting last means each format starts from the same ARGB32 pixels.
    return image.convertToFormat(format);
}

// An opaque picture but for its last pixel, which is clear.
QImage lastPixelClear(QSize size, QImage::Format format)
{
    QImage image = noisyPicture(size, QImage::Format_ARGB32, false);
    // The clear pixel is the very last one, so a check for opacity that stopped early would take
    // the picture for opaque.
    image.setPixel(size.width() - 1, size.height() - 1, qRgba(0, 0, 0, 0));
    return image.convertToFormat(format);
}

} // namespace

void tst_MipChain::buildKeepsTheSmoothLevels_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("format");
    QTest::addColumn<bool>("translucent");
    // How many levels to make, counted from level 0; -1 asks for the whole chain.
    QTest::addColumn<int>("leading");

    QTest::newRow("decoded photo, odd sides") << QSize(517, 301) << int(QImage::Format_RGB32) << false << -1;
    QTest::newRow("opaque RGBA8888") << QSize(400, 260) << int(QImage::Format_RGBA8888) << false << -1;
    // Both sides are powers of two, so no halving meets an odd side above one.
    QTest::newRow("opaque, halving exactly to one pixel") << QSize(512, 256) << int(QImage::Format_RGB32) << false
                                                          << -1;
    QTest::newRow("opaque premultiplied") << QSize(300, 299) << int(QImage::Format_ARGB32_Premultiplied) << false
                                          << -1;
    QTest::newRow("grey") << QSize(333, 257) << int(QImage::Format_Grayscale8) << false << -1;
    QTest::newRow("translucent") << QSize(321, 300) << int(QImage::Format_RGBA8888) << true << -1;
    // The pixels come from lastPixelClear, which ignores this flag; true here only turns off the
    // check that all alpha is 255.
    QTest::newRow("RGBA8888, last pixel clear") << QSize(301, 260) << int(QImage::Format_RGBA8888) << true << -1;
    QTest::newRow("ARGB32, last pixel clear") << QSize(260, 301) << int(QImage::Format_ARGB32) << true << -1;
    QTest::newRow("leading levels only") << QSize(1030, 777) << int(QImage::Format_RGB32) << false << 2;
}

void tst_MipChain::buildKeepsTheSmoothLevels()
{
    QFETCH(QSize, size);
    QFETCH(int, format);
    QFETCH(bool, translucent);
    QFETCH(int, leading);

    // The row's name selects the picture, so a renamed row would quietly fall back to
    // noisyPicture.
    const bool lastClear = QByteArray(QTest::currentDataTag()).contains("last pixel clear");
    const QImage image = lastClear ? lastPixelClear(size, QImage::Format(format))
                                   : noisyPicture(size, QImage::Format(format), translucent);
    const std::vector<QImage> expected = referenceChain(image);
    const std::vector<QImage> chain = MipChain::build(image, leading);
    // The chain has its full length even when only leading levels are asked for; the others are
    // null images, so an index still equals its level.
    QCOMPARE(int(chain.size()), MipChain::lengthFor(size));
    // Level 0 is expected even for a leading count of 0, hence the minimum of one. In the row with
    // 2, levels 0 and 1 are compared and the rest must be null.
    const int madeLevels = leading >= 0 ? std::max(leading, 1) : int(chain.size());
    for (int level = 0; level < int(chain.size()); ++level) {
        if (level >= madeLevels) {
            QVERIFY(chain[size_t(level)].isNull());
            continue;
        }
        QCOMPARE(chain[size_t(level)].format(), QImage::Format_RGBA8888);
        QCOMPARE(chain[size_t(level)].size(), expected[size_t(level)].size());
        // The scaler takes some formats down another road at exact halvings
        // (bilinear instead of area averaging): a step of one either way per
        // halving, level 0 exact.
        const QImage &made = chain[size_t(level)];
        const QImage &want = expected[size_t(level)];
        int worst = 0;
        for (int y = 0; y < made.height(); ++y) {
            const uchar *p = made.constScanLine(y);
            const uchar *q = want.constScanLine(y);
            for (int i = 0; i < made.width() * 4; ++i)
                worst = std::max(worst, std::abs(int(p[i]) - int(q[i])));
        }
        // The allowance grows with the level because each level is made from the one before and
        // differences add up: level 3 may be off by 3.
        QVERIFY2(worst <= level, qPrintable(QStringLiteral("level %1 differs by %2").arg(level).arg(worst)));
        // The allowance above would let an alpha of 254 pass, yet an opaque picture has to stay
        // fully opaque at each level made.
        if (!translucent) {
            for (int y = 0; y < made.height(); ++y) {
                for (int x = 0; x < made.width(); ++x)
                    QCOMPARE(made.constScanLine(y)[4 * x + 3], uchar(255));
            }
        }
    }
}

TAVOLIX_TEST_MAIN(tst_MipChain)
#include "tst_mipchain.moc"
