// Board text keeps its letter spacing at every zoom: the letters of a word
// drawn on the zoomed board stand where the word's own layout puts them, so
// no gap opens after one letter at one zoom and closes at the next ("T itle").
#include "common/testmain.h"

#include "text/movabletextitem.h"

#include <QFontDatabase>
#include <QPainter>

#include <vector>

namespace {

// The ink of the item's text drawn at the given zoom the way the board draws
// it (the painter scaled, or a raster made for that scale): its amount and
// the mean x of it, in the item's units.
struct Ink
{
    double mass = 0;
    double meanX = 0;
};

Ink inkOf(const MovableTextItem &item, double zoom, bool raster)
{
    const QRectF bounds = item.boundingRect();
    QImage image;
    if (raster) {
        image = item.renderToImage(zoom);
        image.setDevicePixelRatio(1.0);
    } else {
        image = QImage(int(std::ceil(bounds.width() * zoom)), int(std::ceil(bounds.height() * zoom)),
                       QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.scale(zoom, zoom);
        painter.translate(-bounds.topLeft());
        item.paintVectorContent(painter);
    }
    // White text over the dark frame (red 10): only what is brighter is ink.
    const int frameRed = MovableTextItem::BG_COLOR.red();
    double mass = 0, moment = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const double ink = std::max(0, qRed(image.pixel(x, y)) - frameRed);
            mass += ink;
            moment += ink * (x + 0.5);
        }
    }
    Ink result;
    result.mass = mass;
    result.meanX = mass > 0 ? moment / mass / zoom + bounds.left() : 0;
    return result;
}

// Where each letter of the word stands (the mean x of its own ink), found
// from the word's prefixes: each prefix adds one letter's ink.
std::vector<double> letterCentres(const QString &word, double zoom, bool raster)
{
    std::vector<double> centres;
    Ink before;
    for (int n = 1; n <= word.size(); ++n) {
        const Ink now = inkOf(MovableTextItem(word.left(n)), zoom, raster);
        const double added = now.mass - before.mass;
        centres.push_back(added > 0 ? (now.mass * now.meanX - before.mass * before.meanX) / added : 0);
        before = now;
    }
    return centres;
}

} // namespace

class tst_TextSpacing : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void evenAtEveryZoom_data();
    void evenAtEveryZoom();
};

void tst_TextSpacing::initTestCase()
{
    // The board's own face, as the program registers it at start-up.
    for (const char *weight : {"300", "400"})
        QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/Roboto-%1.ttf").arg(QLatin1String(weight)));
    QVERIFY(QFontDatabase::families().contains(QStringLiteral("Roboto")));
}

void tst_TextSpacing::evenAtEveryZoom_data()
{
    QTest::addColumn<bool>("raster");
    QTest::newRow("drawn over the board") << false;
    QTest::newRow("raster for the GPU view") << true;
}

void tst_TextSpacing::evenAtEveryZoom()
{
    QFETCH(bool, raster);
    const QString word = QStringLiteral("Title");
    // Large enough that a pixel of the drawing is a small part of a letter.
    const double referenceZoom = 8.0;
    const std::vector<double> reference = letterCentres(word, referenceZoom, raster);

    QStringList uneven;
    for (double zoom : {1.0, 1.3, 1.75, 2.2, 2.9, 3.6, 4.5}) {
        const std::vector<double> centres = letterCentres(word, zoom, raster);
        for (size_t k = 1; k < centres.size(); ++k) {
            // How far each letter stands from the one before it, against the
            // same at the reference zoom. A letter may land on a whole pixel
            // of the zoomed drawing, so a gap may be off by less than one
            // pixel, never by more.
            const double step = centres[k] - centres[k - 1];
            const double wanted = reference[k] - reference[k - 1];
            const double tolerance = 0.75 / zoom + 0.1;
            if (std::abs(step - wanted) > tolerance) {
                uneven << QStringLiteral("zoom %1, '%2' after '%3': %4 instead of %5")
                              .arg(zoom)
                              .arg(word.at(qsizetype(k)))
                              .arg(word.at(qsizetype(k - 1)))
                              .arg(step, 0, 'f', 2)
                              .arg(wanted, 0, 'f', 2);
            }
        }
    }
    QVERIFY2(uneven.isEmpty(), qPrintable(uneven.join(QStringLiteral("; "))));
}

TAVOLIX_TEST_MAIN(tst_TextSpacing)
#include "tst_textspacing.moc"
