/*
 * Checks the main window's modes (frameless, overlay, full screen, always on top, window bars) and
 * its handling by mouse: edge resizing, snapping and right-button moves. runToggles() applies a
 * string of mode letters, and checkInvariants() then compares the view manager with the window
 * flags, the actions, the canvas and the menu bar. Restart tests save one window's state, destroy
 * it and build a second from the same QSettings, which init() clears before each test. Resize and
 * snap arithmetic is also tested through static functions that need no window.
 */
#include "app/canvascontextmenu.h"
#include "app/mainwindow.h"
#include "app/optionsmenuaction.h"
#include "app/viewmanager.h"
#include "app/windowactions.h"
#include "canvas/imagecanvas.h"
#include "canvas/navgesture.h"
#include "canvas/tools/canvastools.h"
#include "canvas/tools/navigatetool.h"
#include "common/testmain.h"
#include "common/trywait.h"
#include "settings/actionids.h"

#include <QMenuBar>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QSettings>
#include <QTimer>
#include <QWindow>

#include <cstdlib>
#include <memory>

namespace {

using VM = ViewManager;

// Runs a sequence of toggles: F frameless, T transparent background
// (overlay), U full screen, A always on top, B window bars.
void runToggles(ViewManager *modes, const QString &sequence)
{
    // An empty sequence toggles nothing, which the rows for a plain framed window rely on.
    for (const QChar step : sequence) {
        switch (step.toLatin1()) {
        case 'F':
            modes->toggleFrameless();
            break;
        case 'T':
            modes->toggleOverlay();
            break;
        case 'U':
            modes->toggleFullscreen();
            break;
        case 'A':
            modes->toggleAlwaysOnTop();
            break;
        case 'B':
            modes->toggleWindowBars();
            break;
        default:
            // QFAIL returns from this helper only, so the caller carries on with the failure
            // recorded.
            QFAIL("unknown step");
        }
    }
}

// What holds after every operation, whatever the modes.
void checkInvariants(MainWindow &window)
{
    const ViewManager *modes = window.windowModes();
    const WindowActions &actions = window.windowActions();
    // The rule runs one way: overlay and full screen both need a frameless window, but a window
    // may be frameless without either.
    if (modes->isOverlay() || modes->isFullscreen())
        QVERIFY(modes->isFrameless());
    // The geometry from before full screen is kept exactly as long as full screen lasts; a value
    // left over afterwards would fail here.
    QCOMPARE(!modes->savedNormalGeometry().isNull(), modes->isFullscreen());
    QCOMPARE(window.windowFlags().testFlag(Qt::FramelessWindowHint), modes->isFrameless());
    // The native window exists only once the window has been created on screen. firstStart() calls
    // this on a window it never shows, so the handle may be null.
    if (window.windowHandle())
        QCOMPARE(window.windowHandle()->flags().testFlag(Qt::FramelessWindowHint), modes->isFrameless());
    QCOMPARE(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint), modes->isAlwaysOnTop());
    // One toggle can change several modes: overlay from a framed window also makes it frameless,
    // so the frameless action has to become checked without having been triggered itself.
    QCOMPARE(actions.action(ActionId::ViewFrameless)->isChecked(), modes->isFrameless());
    QCOMPARE(actions.action(ActionId::ViewFullscreen)->isChecked(), modes->isFullscreen());
    QCOMPARE(actions.action(ActionId::ViewTransparentBg)->isChecked(), modes->isOverlay());
    QCOMPARE(actions.action(ActionId::ViewAlwaysOnTop)->isChecked(), modes->isAlwaysOnTop());
    QCOMPARE(actions.action(ActionId::ViewWindowBars)->isChecked(), modes->isChromeShown());
    QCOMPARE(window.imageCanvas()->appearance().overlayMode, modes->isOverlay());
    // isVisibleTo() tells whether the bar would show if the window did, so the check also holds
    // for a window that is not shown, where isVisible() would be false.
    QCOMPARE(window.menuBar()->isVisibleTo(&window), modes->isChromeShown());
}

// The default place of a test window, and the rectangle that the transition and round-trip tests
// expect to find again.
const QRect kStart(60, 70, 640, 420);

// Returns null when the window is not exposed in time, so callers check the pointer first. An
// invalid rectangle, such as QRect(), skips setGeometry() and leaves the window where the stored
// settings put it.
std::unique_ptr<MainWindow> shownWindow(const QRect &geometry = kStart)
{
    auto window = std::make_unique<MainWindow>();
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get(), TestSupport::deadline(5000)))
        return nullptr;
    if (geometry.isValid())
        window->setGeometry(geometry);
    return window;
}

// Takes the whole screen and not the available area, because a full-screen window also covers the
// space of panels and taskbars.
QRect screenRect(const QWidget &window)
{
    return (window.screen() ? window.screen() : QGuiApplication::primaryScreen())->geometry();
}

} // namespace

class tst_ViewManager final : public QObject
{
    Q_OBJECT

private slots:
    void init() { QSettings().clear(); }
    void firstStart();
    void modeTransitions_data();
    void modeTransitions();
    void storedRoundTrip_data();
    void storedRoundTrip();
    void switchesRoundTrip();
    void framelessWindowAtTheTopStaysThere();
    void resizeEdgeAt_data();
    void resizeEdgeAt();
    void resizeClamp_data();
    void resizeClamp();
    void snapAndRestore_data();
    void snapAndRestore();
    void edgeDragResizesAndDoubleClickSnaps();
    void rightDragMovesAndRightClickOpensTheMenu();
    void rightButtonNavigationKeepsTheWindow();
};

void tst_ViewManager::firstStart()
{
    // The window is never shown in this test, so its size and place have to be right from
    // construction on.
    MainWindow window;
    const ViewManager *modes = window.windowModes();
    // 1600 x 900 where the screen has room for it, in the middle of the
    // screen: never at (0, 0), where a window manager's title bar would sit
    // above the screen.
    const QRect area = window.screen()->availableGeometry();
    // An available area of 1920 x 1040 has room for 1600 x 900, which then starts 160 px in and 70
    // px down. An area of 1280 x 800 gives 1200 x 720 with 40 px left on each side, the least the
    // margin checks below accept.
    QCOMPARE(window.width(), std::min(1600, area.width() - 80));
    QCOMPARE(window.height(), std::min(900, area.height() - 80));
    QVERIFY(window.geometry().top() - area.top() >= 40);
    QVERIFY(window.geometry().left() - area.left() >= 40);
    // QRect::center() rounds to whole pixels, so two centred rectangles can differ by one.
    QVERIFY(std::abs(window.geometry().center().x() - area.center().x()) <= 1);
    QVERIFY(std::abs(window.geometry().center().y() - area.center().y()) <= 1);
    QVERIFY(!modes->isFrameless() && !modes->isFullscreen() && !modes->isOverlay() && !modes->isAlwaysOnTop());
    QVERIFY(modes->isChromeShown());
    QVERIFY(!window.imageCanvas()->isHudVisible());
    checkInvariants(window);
}

void tst_ViewManager::modeTransitions_data()
{
    QTest::addColumn<QString>("sequence");
    QTest::addColumn<bool>("frameless");
    QTest::addColumn<bool>("fullscreen");
    QTest::addColumn<bool>("overlay");
    QTest::addColumn<bool>("startGeometry"); // the window is back where it started

    QTest::newRow("frameless") << "F" << true << false << false << true;
    QTest::newRow("frameless twice") << "FF" << false << false << false << true;
    QTest::newRow("overlay takes the frame") << "T" << true << false << true << true;
    // Overlay goes back to the frame it found: TT starts framed and ends framed, while FTT starts
    // frameless and ends frameless.
    QTest::newRow("overlay off gives it back") << "TT" << false << false << false << true;
    QTest::newRow("overlay from frameless and back") << "FTT" << true << false << false << true;
    QTest::newRow("frameless ends overlay") << "TF" << false << false << false << true;
    QTest::newRow("full screen") << "U" << true << true << false << false;
    // Unlike overlay, full screen does not give the frame back when it ends: UU stays frameless
    // although the window started with a frame. It takes F to bring the frame back, and F also
    // ends full screen.
    QTest::newRow("leaving full screen stays frameless") << "UU" << true << false << false << true;
    QTest::newRow("frameless leaves full screen") << "UF" << false << false << false << true;
    QTest::newRow("overlay while full screen") << "UT" << true << true << true << false;
    QTest::newRow("overlay off keeps full screen") << "UTT" << true << true << false << false;
    // A and B have no column of their own; their effect is compared by checkInvariants() after
    // each step.
    QTest::newRow("always on top with frameless") << "AF" << true << false << false << true;
    QTest::newRow("window bars off in full screen") << "BU" << true << true << false << false;
}

void tst_ViewManager::modeTransitions()
{
    QFETCH(QString, sequence);
    QFETCH(bool, frameless);
    QFETCH(bool, fullscreen);
    QFETCH(bool, overlay);
    QFETCH(bool, startGeometry);
    std::unique_ptr<MainWindow> window = shownWindow();
    QVERIFY(window);
    ViewManager *modes = window->windowModes();
    // A widget has focus only in an active window, so without this the hasFocus() check in the
    // loop could not pass.
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get(), TestSupport::deadline(5000)));
    for (int i = 1; i <= sequence.size(); ++i) {
        // Toggles go in one at a time so that the invariants are checked between them too. With i
        // counting from 1, the second step of FTT is its first T, and a failure message names it
        // as step 2.
        runToggles(modes, sequence.mid(i - 1, 1));
        checkInvariants(*window);
        // Every toggle leaves the keys with the board.
        TRY_VERIFY(window->imageCanvas()->hasFocus());
        // A failed check inside runToggles() or checkInvariants() leaves only that function, so
        // the loop has to ask for the result and stop.
        if (QTest::currentTestFailed())
            QFAIL(qPrintable(QStringLiteral("after step %1 of %2").arg(i).arg(sequence)));
    }
    QCOMPARE(modes->isFrameless(), frameless);
    QCOMPARE(modes->isFullscreen(), fullscreen);
    QCOMPARE(modes->isOverlay(), overlay);
    // The rows that set this to false all end in full screen, where the window is compared with
    // the screen instead.
    if (startGeometry)
        QCOMPARE(window->geometry(), kStart);
    if (fullscreen)
        QCOMPARE(window->geometry(), screenRect(*window));
    // Resizing by hand is ruled out in framed and full-screen windows; where the window is
    // frameless, this line does not demand that it be possible.
    QVERIFY(!modes->canManualResize() || (frameless && !fullscreen));
}

void tst_ViewManager::storedRoundTrip_data()
{
    QTest::addColumn<QString>("sequence");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("frameless");
    QTest::addColumn<bool>("fullscreen");
    QTest::addColumn<bool>("overlay");

    QTest::newRow("windowed") << ""
                              << "windowed" << false << false << false;
    QTest::newRow("frameless") << "F"
                               << "frameless" << true << false << false;
    // F comes before T, so within one session overlay off would leave the window frameless. After
    // the restart the frame comes back instead, as the end of the test checks.
    QTest::newRow("overlay") << "FT"
                             << "overlay" << true << false << true;
    QTest::newRow("fullscreen") << "U"
                                << "fullscreen" << true << true << false;
    // With an empty sequence and a word other than windowed, the test writes this word into the
    // settings itself; the window is then expected to start framed.
    QTest::newRow("unknown word") << ""
                                  << "sideways" << false << false << false;
}

void tst_ViewManager::storedRoundTrip()
{
    QFETCH(QString, sequence);
    QFETCH(QString, stored);
    QFETCH(bool, frameless);
    QFETCH(bool, fullscreen);
    QFETCH(bool, overlay);
    {
        // The scope destroys the first window before the second is built, so the second has only
        // the settings to go by.
        std::unique_ptr<MainWindow> window = shownWindow();
        QVERIFY(window);
        runToggles(window->windowModes(), sequence);
        window->windowModes()->saveState();
        // Just the unknown word takes the else branch. saveState() has already run by then, so the
        // geometry is stored as usual and only the mode is overwritten.
        if (!sequence.isEmpty() || stored == QLatin1String("windowed"))
            QCOMPARE(QSettings().value(QStringLiteral("viewMode")).toString(), stored);
        else
            QSettings().setValue(QStringLiteral("viewMode"), stored);
    }
    std::unique_ptr<MainWindow> window = shownWindow(QRect()); // placed by the stored geometry
    QVERIFY(window);
    ViewManager *modes = window->windowModes();
    checkInvariants(*window);
    QCOMPARE(modes->isFrameless(), frameless);
    QCOMPARE(modes->isFullscreen(), fullscreen);
    QCOMPARE(modes->isOverlay(), overlay);
    if (fullscreen) {
        // The stored geometry is the one from before full screen.
        QCOMPARE(window->geometry(), screenRect(*window));
        modes->toggleFullscreen();
        QCOMPARE(window->geometry(), kStart);
        QVERIFY(modes->isFrameless());
    } else {
        QCOMPARE(window->geometry(), kStart);
    }
    if (overlay) {
        // Overlay restored from a stored session gives the frame back when off.
        modes->toggleOverlay();
        QVERIFY(!modes->isFrameless());
    }
    checkInvariants(*window);
}

void tst_ViewManager::switchesRoundTrip()
{
    {
        std::unique_ptr<MainWindow> window = shownWindow();
        QVERIFY(window);
        // A new window is not on top and shows its bars, so A switches the first on and B switches
        // the second off; both end up different from the defaults.
        runToggles(window->windowModes(), QStringLiteral("AB"));
        window->imageCanvas()->setHudVisible(true);
        checkInvariants(*window);
        window->windowModes()->saveState();
    }
    MainWindow window;
    window.show(); // the debug HUD counts as shown only in a shown window
    QVERIFY(QTest::qWaitForWindowExposed(&window, TestSupport::deadline(5000)));
    QVERIFY(window.windowModes()->isAlwaysOnTop());
    QVERIFY(!window.windowModes()->isChromeShown());
    QVERIFY(window.imageCanvas()->isHudVisible());
    QVERIFY(window.windowActions().action(ActionId::ViewDebugHud)->isChecked());
    checkInvariants(window);
}

void tst_ViewManager::framelessWindowAtTheTopStaysThere()
{
    const QRect atTop(50, 0, 640, 420);
    {
        std::unique_ptr<MainWindow> window = shownWindow();
        QVERIFY(window);
        window->windowModes()->toggleFrameless();
        // Set after the frame is gone, so that y = 0 is saved as the position of a frameless
        // window.
        window->setGeometry(atTop);
        window->windowModes()->saveState();
    }
    // No room is kept for a title bar the window does not have.
    std::unique_ptr<MainWindow> window = shownWindow(QRect());
    QVERIFY(window);
    QVERIFY(window->windowModes()->isFrameless());
    QCOMPARE(window->geometry(), atTop);
}

void tst_ViewManager::resizeEdgeAt_data()
{
    QTest::addColumn<QString>("modes");
    QTest::addColumn<QPoint>("local"); // in window coordinates
    QTest::addColumn<int>("edges");

    // The band is 9 px at the left and top (0 to 8), 8 px at the right and
    // bottom (w - 8 to w - 1) of a 400 x 300 window.
    QTest::newRow("top-left corner") << "F" << QPoint(0, 0) << (VM::Left | VM::Top);
    // A single enumerator is cast because the column holds int; two of them joined with | are an
    // int already.
    QTest::newRow("left band's inner edge") << "F" << QPoint(8, 150) << int(VM::Left);
    QTest::newRow("just inside on the left") << "F" << QPoint(9, 150) << 0;
    QTest::newRow("right band's inner edge") << "F" << QPoint(392, 150) << int(VM::Right);
    QTest::newRow("just inside on the right") << "F" << QPoint(391, 150) << 0;
    QTest::newRow("bottom band") << "F" << QPoint(200, 299) << int(VM::Bottom);
    // The bottom band starts at 300 - 8 = 292, so 291 is the last row above it.
    QTest::newRow("just inside at the bottom") << "F" << QPoint(200, 291) << 0;
    QTest::newRow("left of the window counts as left") << "F" << QPoint(-5, 150) << int(VM::Left);
    QTest::newRow("bottom-right") << "F" << QPoint(399, 299) << (VM::Right | VM::Bottom);
    QTest::newRow("bottom-left") << "F" << QPoint(0, 299) << (VM::Left | VM::Bottom);
    QTest::newRow("top-right") << "F" << QPoint(399, 0) << (VM::Right | VM::Top);
    // The same point is the top-left corner in a frameless window, so the 0 here comes from the
    // mode and not from the position.
    QTest::newRow("framed window has no band") << "" << QPoint(0, 0) << 0;
    QTest::newRow("full screen has no band") << "U" << QPoint(0, 0) << 0;
}

void tst_ViewManager::resizeEdgeAt()
{
    QFETCH(QString, modes);
    QFETCH(QPoint, local);
    QFETCH(int, edges);
    std::unique_ptr<MainWindow> window = shownWindow(QRect(100, 100, 400, 300));
    QVERIFY(window);
    runToggles(window->windowModes(), modes);
    // resizeEdgeAt() takes a point on the screen and heeds the window's mode. edgesAt() takes a
    // point in the window and a size and knows no mode, so the two can agree only in the F rows:
    // for (0, 0) in a framed window it would still report the corner.
    QCOMPARE(window->windowModes()->resizeEdgeAt(window->mapToGlobal(local)), edges);
    if (modes == QLatin1String("F"))
        QCOMPARE(ViewManager::edgesAt(local, QSize(400, 300)), edges);
}

void tst_ViewManager::resizeClamp_data()
{
    QTest::addColumn<int>("edges");
    QTest::addColumn<QPoint>("delta");
    QTest::addColumn<QSize>("minimum");
    QTest::addColumn<QSize>("maximum");
    QTest::addColumn<QRect>("expected");
    const QSize noMin(0, 0);
    const QSize noMax(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    // From (100, 100) to (499, 399) inclusive: 400 x 300.
    QTest::newRow("right grows") << int(VM::Right) << QPoint(50, 0) << noMin << noMax << QRect(100, 100, 450, 300);
    // The left edge goes from 100 to 70 and the width grows to 430. The vertical 99 has no effect,
    // as neither the top nor the bottom edge is dragged.
    QTest::newRow("left follows the pointer")
        << int(VM::Left) << QPoint(-30, 99) << noMin << noMax << QRect(70, 100, 430, 300);
    // Following the pointer would leave a width of 10. It is held at 100 and the right edge stays
    // at 499, so the left edge stops at 400 and does not push the window along.
    QTest::newRow("never narrower than 100")
        << int(VM::Left) << QPoint(390, 0) << noMin << noMax << QRect(400, 100, 100, 300);
    QTest::newRow("never lower than 100")
        << int(VM::Bottom) << QPoint(0, -500) << noMin << noMax << QRect(100, 100, 400, 100);
    // The drag asks for 400 - 300 = 100, which the window's own minimum raises to 250.
    QTest::newRow("the window's minimum holds")
        << int(VM::Right) << QPoint(-300, 0) << QSize(250, 0) << noMax << QRect(100, 100, 250, 300);
    // The drag asks for a height of 700, which is cut to 500. The bottom edge stays at 399, so the
    // top ends at -100.
    QTest::newRow("the window's maximum holds")
        << int(VM::Top) << QPoint(0, -400) << noMin << QSize(900, 500) << QRect(100, -100, 400, 500);
    QTest::newRow("corner moves both edges")
        << (VM::Right | VM::Bottom) << QPoint(10, 20) << noMin << noMax << QRect(100, 100, 410, 320);
    // The width asked for is 900, the maximum 200 and the minimum 300, and the minimum wins. The
    // height stays at 300 despite the maximum of 200, because only the right edge is dragged.
    QTest::newRow("maximum below minimum gives the minimum")
        << int(VM::Right) << QPoint(500, 0) << QSize(300, 0) << QSize(200, 200) << QRect(100, 100, 300, 300);
}

void tst_ViewManager::resizeClamp()
{
    QFETCH(int, edges);
    QFETCH(QPoint, delta);
    QFETCH(QSize, minimum);
    QFETCH(QSize, maximum);
    QFETCH(QRect, expected);
    QCOMPARE(ViewManager::resizedGeometry(QRect(100, 100, 400, 300), edges, delta, minimum, maximum), expected);
}

void tst_ViewManager::snapAndRestore_data()
{
    QTest::addColumn<QList<int>>("snaps");
    QTest::addColumn<QRect>("expected");
    // The screen's available area is (0, 0) to (1919, 1039); the window
    // starts at (100, 100) with 800 x 600.
    QTest::newRow("right edge to the screen") << QList<int>{VM::Right} << QRect(QPoint(100, 100), QPoint(1919, 699));
    QTest::newRow("and back") << QList<int>{VM::Right, VM::Right} << QRect(100, 100, 800, 600);
    QTest::newRow("corner snaps both edges")
        << QList<int>{VM::Right | VM::Bottom} << QRect(QPoint(100, 100), QPoint(1919, 1039));
    QTest::newRow("corner and back") << QList<int>{VM::Right | VM::Bottom, VM::Right | VM::Bottom}
                                     << QRect(100, 100, 800, 600);
    // Left and Top both go to 0, then the second Left returns to 100 while the top stays snapped:
    // each edge has its own remembered position.
    QTest::newRow("edges remember on their own")
        << QList<int>{VM::Left, VM::Top, VM::Left} << QRect(QPoint(100, 0), QPoint(899, 699));
}

void tst_ViewManager::snapAndRestore()
{
    QFETCH(QList<int>, snaps);
    QFETCH(QRect, expected);
    const QRect available(0, 0, 1920, 1040);
    QRect geometry(100, 100, 800, 600);
    // Carries the edges' earlier positions from one call to the next; with a new hash for each
    // call a second snap could not find its way back.
    QHash<int, int> restore;
    for (int edges : snaps)
        geometry = ViewManager::snappedGeometry(geometry, available, edges, restore);
    QCOMPARE(geometry, expected);
    // An edge that was moved away after snapping snaps again instead.
    if (snaps == QList<int>{VM::Right}) {
        // The edge stands at 1919 with 899 remembered. Once it is moved to 1900 that memory no
        // longer counts: the next snap goes to 1919 and remembers 1900, and the one after returns
        // to 1900, not to 899.
        geometry.setRight(1900);
        geometry = ViewManager::snappedGeometry(geometry, available, VM::Right, restore);
        QCOMPARE(geometry.right(), 1919);
        geometry = ViewManager::snappedGeometry(geometry, available, VM::Right, restore);
        QCOMPARE(geometry.right(), 1900);
    }
}

void tst_ViewManager::edgeDragResizesAndDoubleClickSnaps()
{
    std::unique_ptr<MainWindow> window = shownWindow(QRect(100, 100, 500, 400));
    QVERIFY(window);
    ViewManager *modes = window->windowModes();
    modes->toggleFrameless();
    window->setGeometry(QRect(100, 100, 500, 400));
    QWidget *viewport = window->imageCanvas()->viewport();
    // The right band of the window, in viewport coordinates.
    const QPoint band = viewport->mapFromGlobal(window->mapToGlobal(QPoint(497, 200)));
    // At x = 497 of 500 the point lies in the right band, 492 to 499. The canvas viewport covers
    // that band, so the mouse events go to the viewport and still have to resize the window.
    QVERIFY(viewport->rect().contains(band));
    QTest::mousePress(viewport, Qt::LeftButton, {}, band);
    QTest::mouseMove(viewport, band + QPoint(60, 0));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, band + QPoint(60, 0));
    QCOMPARE(window->geometry(), QRect(100, 100, 560, 400));
    // Moving the left edge keeps the board where it is on the screen.
    ImageCanvas *canvas = window->imageCanvas();
    // Remembers one point of the board and where it appears on the screen. Dragging the left edge
    // moves the viewport's origin, so the view has to scroll by the same amount for the point to
    // stay put.
    const QPointF sceneMark = canvas->mapToScene(viewport->rect().center());
    const QPoint markOnScreen = viewport->mapToGlobal(canvas->mapFromScene(sceneMark));
    const QPoint leftBand = viewport->mapFromGlobal(window->mapToGlobal(QPoint(2, 200)));
    QTest::mousePress(viewport, Qt::LeftButton, {}, leftBand);
    QTest::mouseMove(viewport, leftBand + QPoint(-40, 0));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, leftBand + QPoint(-40, 0));
    // The left edge moves from 100 to 60 and the width grows from 560 to 600, so the right edge
    // stays where it was.
    QCOMPARE(window->geometry(), QRect(60, 100, 600, 400));
    QCOMPARE(viewport->mapToGlobal(canvas->mapFromScene(sceneMark)), markOnScreen);
    // Puts back the rectangle from before the left drag, which the checks below compare with.
    window->setGeometry(QRect(100, 100, 560, 400));
    // Off the band a left press reaches the board unchanged.
    const QPoint inside = viewport->mapFromGlobal(window->mapToGlobal(QPoint(250, 200)));
    QTest::mousePress(viewport, Qt::LeftButton, {}, inside);
    QTest::mouseMove(viewport, inside + QPoint(40, 0));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, inside + QPoint(40, 0));
    QCOMPARE(window->geometry(), QRect(100, 100, 560, 400));
    // A double-click on the band snaps that edge to the screen, and back.
    const QRect available = window->screen()->availableGeometry();
    const QPoint rightBand = viewport->mapFromGlobal(window->mapToGlobal(QPoint(556, 200)));
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, rightBand);
    QCOMPARE(window->geometry().right(), available.right());
    // The snap has changed the width, so the band is located again; 3 px from the right end is
    // within its 8 px.
    const QPoint snappedBand = viewport->mapFromGlobal(window->mapToGlobal(QPoint(window->width() - 3, 200)));
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, snappedBand);
    QCOMPARE(window->geometry(), QRect(100, 100, 560, 400));
    // A framed window has no band.
    modes->toggleFrameless();
    QCOMPARE(modes->resizeEdgeAt(window->mapToGlobal(QPoint(0, 0))), 0);
}

void tst_ViewManager::rightDragMovesAndRightClickOpensTheMenu()
{
    std::unique_ptr<MainWindow> window = shownWindow();
    QVERIFY(window);
    QWidget *viewport = window->imageCanvas()->viewport();
    const QPoint start(200, 150);
    // A right click that moves 5 px or less opens the board's menu.
    bool opened = false;
    // Started before the click because opened is checked straight after the release: the menu has
    // to be found and closed by this timer while the mouse calls are still running.
    QTimer::singleShot(200, this, [&opened] {
        QWidget *popup = QApplication::activePopupWidget();
        opened = qobject_cast<ReopenableMenu *>(popup) != nullptr;
        if (popup)
            popup->close();
    });
    // The offset (3, 4) is exactly 5 px long in a straight line, the longest move that still
    // counts as a click. Added up as 3 + 4 it would be 7 and too far.
    QTest::mousePress(viewport, Qt::RightButton, {}, start);
    QTest::mouseMove(viewport, start + QPoint(3, 4));
    QTest::mouseRelease(viewport, Qt::RightButton, {}, start + QPoint(3, 4));
    QVERIFY(opened);
    // A popup left open here would be taken for a new menu by the timer of the second half.
    QVERIFY(!QApplication::activePopupWidget());

    // A right drag of more than 5 px moves the window and opens no menu.
    const QRect before = window->geometry();
    bool menuOpened = false;
    QTimer::singleShot(200, this, [&menuOpened] {
        if (QWidget *open = QApplication::activePopupWidget()) {
            menuOpened = true;
            open->close();
        }
    });
    QTest::mousePress(viewport, Qt::RightButton, {}, start);
    QTest::mouseMove(viewport, start + QPoint(10, 0));
    QTest::mouseMove(viewport, start + QPoint(40, 25));
    QTest::mouseRelease(viewport, Qt::RightButton, {}, start + QPoint(40, 25));
    // Waits past the 200 ms of the timer, so that it has looked for a menu before menuOpened is
    // read. It also has to fire before the function ends, since it holds a reference to that local
    // variable.
    QTest::qWait(300);
    QVERIFY(!menuOpened);
    // The point pressed stays under the pointer. (The moves are given in the
    // window as it is then: the first moves it by (10, 0), and the second,
    // (40, 25) from the press in the moved window, takes it (40, 25) further.)
    QCOMPARE(window->geometry().topLeft(), before.topLeft() + QPoint(50, 25));
}

void tst_ViewManager::rightButtonNavigationKeepsTheWindow()
{
    std::unique_ptr<MainWindow> window = shownWindow();
    QVERIFY(window);
    // A navigation preset that pans with the right button keeps it for the board.
    NavSettings settings = window->imageCanvas()->tools().navigate().settings();
    settings.preset = NavSettings::Custom;
    settings.pan = {Qt::RightButton, Qt::NoModifier};
    window->imageCanvas()->tools().navigate().setSettings(settings);
    QWidget *viewport = window->imageCanvas()->viewport();
    const QRect before = window->geometry();
    bool menuOpened = false;
    QTimer::singleShot(200, this, [&menuOpened] {
        if (QWidget *open = QApplication::activePopupWidget()) {
            menuOpened = true;
            open->close();
        }
    });
    const QPoint start(200, 150);
    QTest::mousePress(viewport, Qt::RightButton, {}, start);
    // The drag is 50 px long, far beyond the 5 px limit of a click, and would move the window if
    // the right button were not bound to panning.
    QTest::mouseMove(viewport, start + QPoint(40, 30));
    QTest::mouseRelease(viewport, Qt::RightButton, {}, start + QPoint(40, 30));
    // As in the test above, the timer must have run before its result is read.
    QTest::qWait(300);
    QVERIFY(!menuOpened);
    QCOMPARE(window->geometry(), before);
}

TAVOLIX_TEST_MAIN(tst_ViewManager)
#include "tst_viewmanager.moc"
