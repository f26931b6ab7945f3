/*
 * Checks how a colour is picked from anywhere on the desktop. Screen shots go through
 * ScreenGrabs::arrange, which turns them into grabs with a rect and a pixel ratio, and colorAt
 * finds the pixel for a desktop position. The overlay shows a loupe over those grabs, and
 * EyedropperSampler runs the whole capture until it signals sampled or cancelled. Made-up screens
 * replace the real ones, so the expected colours can be worked out by hand.
 */
#include "annotate/eyedroppersampler.h"

#include "common/testmain.h"

#include <QGuiApplication>
#include <QSignalSpy>

namespace {

// A picture whose pixel (x, y) encodes its position, so a sample tells which
// pixel of which screen it came from.
QImage coded(int width, int height, int screen)
{
    // The remainder keeps x and y within one colour channel. Up to 256 columns and rows each pixel
    // is unique, and the largest picture here is 200 x 160.
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(x % 256, y % 256, screen));
    }
    return image;
}

// Two screens side by side: 100 x 80 at ratio 1, then 100 x 80 at ratio 2.
QList<ScreenShot> twoScreens()
{
    // The rects are in desktop units and the pictures in device pixels, so the second screen has
    // the same rect size but a picture of 200 x 160.
    return {{QRect(0, 0, 100, 80), 1.0, coded(100, 80, 1)}, {QRect(100, 0, 100, 80), 2.0, coded(200, 160, 2)}};
}

} // namespace

class tst_EyedropperSampler final : public QObject
{
    Q_OBJECT

private slots:
    void samplesTheScreenUnderThePoint_data();
    void samplesTheScreenUnderThePoint();
    void wholeDesktopFallback();
    void nullGrabsAreSkipped();
    void loupeFlipsNearTheCorner();
    void finishing_data();
    void finishing();
    void nothingToGrabCancels();
};

void tst_EyedropperSampler::samplesTheScreenUnderThePoint_data()
{
    QTest::addColumn<QPoint>("pos");
    QTest::addColumn<QColor>("expected");
    QTest::newRow("first screen") << QPoint(10, 20) << QColor(10, 20, 1);
    QTest::newRow("last column of the first screen") << QPoint(99, 79) << QColor(99, 79, 1);
    // (110, 5) is (10, 5) within the second screen, and ratio 2 makes that pixel (20, 10).
    QTest::newRow("second screen at ratio 2") << QPoint(110, 5) << QColor(20, 10, 2);
    QTest::newRow("right and bottom edge of the second") << QPoint(199, 79) << QColor(198, 158, 2);
    // x -5 becomes 0 and y 300 becomes 79, the last row of the first screen.
    QTest::newRow("outside every screen clamps into the first") << QPoint(-5, 300) << QColor(0, 79, 1);
}

void tst_EyedropperSampler::samplesTheScreenUnderThePoint()
{
    QFETCH(QPoint, pos);
    QFETCH(QColor, expected);
    const QList<ScreenGrab> grabs = ScreenGrabs::arrange(twoScreens(), QRect(0, 0, 200, 80));
    QCOMPARE(grabs.size(), 2);
    QCOMPARE(grabs.at(1).rect, QRect(100, 0, 100, 80));
    QCOMPARE(ScreenGrabs::colorAt(grabs, pos), expected);
}

void tst_EyedropperSampler::wholeDesktopFallback()
{
    // The first screen's grab holds the whole 200 x 80 desktop at ratio 1,
    // and the virtual desktop starts left of 0.
    QList<ScreenShot> shots = twoScreens();
    // The picture is as large as the whole desktop, so it is used alone and the second shot is
    // left out. The grab's rect starts at (0, 0) although the desktop starts at -100: positions
    // count from the desktop's top left corner.
    shots[0].image = coded(200, 80, 7);
    const QList<ScreenGrab> grabs = ScreenGrabs::arrange(shots, QRect(-100, 0, 200, 80));
    QCOMPARE(grabs.size(), 1);
    QCOMPARE(grabs.at(0).rect, QRect(0, 0, 200, 80));
    QCOMPARE(grabs.at(0).ratio, 1.0);
    QCOMPARE(ScreenGrabs::colorAt(grabs, QPoint(150, 30)), QColor(150, 30, 7));
}

void tst_EyedropperSampler::nullGrabsAreSkipped()
{
    QList<ScreenShot> shots = twoScreens();
    shots[0].image = QImage();
    const QList<ScreenGrab> grabs = ScreenGrabs::arrange(shots, QRect(0, 0, 200, 80));
    QCOMPARE(grabs.size(), 1);
    // Only the second screen is left, at x 100 to 199. x 10 is clamped to its first column, and y
    // 10 at ratio 2 is row 20.
    QCOMPARE(ScreenGrabs::colorAt(grabs, QPoint(10, 10)), QColor(0, 20, 2)); // the first grab, x clamped
    // With no grab at all the answer is black.
    QCOMPARE(ScreenGrabs::colorAt({}, QPoint(10, 10)), QColor(Qt::black));
}

void tst_EyedropperSampler::loupeFlipsNearTheCorner()
{
    SamplerOverlay overlay(ScreenGrabs::arrange(twoScreens(), QRect(0, 0, 200, 80)), nullptr);
    // Larger than the two screens, so that the loupe of 134 x 156 has room on either side of the
    // pointer.
    overlay.resize(400, 300);
    overlay.updateLoupe(QPoint(390, 290));
    // Right and below would run out of the overlay, so the loupe goes left and above with the same
    // gap of 24, which puts it at (232, 110).
    QCOMPARE(overlay.loupeWidget()->pos(), QPoint(390 - 134 - 24, 290 - 156 - 24));
    overlay.updateLoupe(QPoint(0, 0));
    QCOMPARE(overlay.loupeWidget()->pos(), QPoint(24, 24));
    // The edge pixels repeat past the border of the screen.
    const QImage cells = overlay.loupeWidget()->pixels;
    QCOMPARE(cells.pixelColor(0, 0), QColor(0, 0, 1));
    // Cell (10, 10) shows pixel (5, 5), so cell 5 is the one under the pointer. Cell 0 would be
    // pixel -5 and repeats pixel 0.
    QCOMPARE(cells.pixelColor(10, 10), QColor(5, 5, 1));
    QCOMPARE(overlay.loupeWidget()->color, QColor(0, 0, 1));
}

void tst_EyedropperSampler::finishing_data()
{
    QTest::addColumn<int>("how"); // 0 left click, 1 right click, 2 Escape
    QTest::newRow("left click samples") << 0;
    QTest::newRow("right click cancels") << 1;
    QTest::newRow("Escape cancels") << 2;
}

void tst_EyedropperSampler::finishing()
{
    QFETCH(int, how);
    // The override cursor belongs to the whole application, so one left behind by an earlier row
    // would show here.
    QVERIFY(!QGuiApplication::overrideCursor());
    EyedropperSampler sampler(nullptr, nullptr);
    // Both sources have to be replaced before beginCapture, which reads them.
    sampler.grabScreens = twoScreens;
    sampler.virtualDesktop = [] { return QRect(0, 0, 200, 80); };
    QSignalSpy sampled(&sampler, &EyedropperSampler::sampled);
    QSignalSpy cancelled(&sampler, &EyedropperSampler::cancelled);
    sampler.beginCapture();
    SamplerOverlay *overlay = sampler.activeOverlay();
    QVERIFY(overlay);
    QCOMPARE(overlay->geometry(), QRect(0, 0, 200, 80));
    QVERIFY(QGuiApplication::overrideCursor());
    if (how == 0)
        QTest::mouseClick(overlay, Qt::LeftButton, Qt::NoModifier, QPoint(150, 40));
    else if (how == 1)
        QTest::mouseClick(overlay, Qt::RightButton, Qt::NoModifier, QPoint(150, 40));
    else
        QTest::keyClick(overlay, Qt::Key_Escape);
    QCOMPARE(sampled.count(), how == 0 ? 1 : 0);
    QCOMPARE(cancelled.count(), how == 0 ? 0 : 1);
    if (how == 0)
        QCOMPARE(sampled.at(0).at(0).value<QColor>(), QColor(100, 80, 2));
    QVERIFY(!QGuiApplication::overrideCursor());
    // The overlay is no longer active after either ending, so the pointer taken above is not used
    // again.
    QVERIFY(!sampler.activeOverlay());
}

void tst_EyedropperSampler::nothingToGrabCancels()
{
    EyedropperSampler sampler(nullptr, nullptr);
    // The only shot has a null picture, so no grab is left. The capture has to cancel within
    // beginCapture itself, before an overlay or a cursor could be left behind.
    sampler.grabScreens = [] { return QList<ScreenShot>{{QRect(0, 0, 10, 10), 1.0, QImage()}}; };
    sampler.virtualDesktop = [] { return QRect(0, 0, 10, 10); };
    QSignalSpy cancelled(&sampler, &EyedropperSampler::cancelled);
    sampler.beginCapture();
    QCOMPARE(cancelled.count(), 1);
    QVERIFY(!sampler.activeOverlay());
    QVERIFY(!QGuiApplication::overrideCursor());
}

TAVOLIX_TEST_MAIN(tst_EyedropperSampler)
#include "tst_eyedroppersampler.moc"
