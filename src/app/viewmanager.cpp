#include "app/viewmanager.h"

#include "app/canvascontextmenu.h"
#include "app/framereturnwatch.h"
#include "app/mainwindow.h"
#include "app/optionsmenuaction.h"
#include "app/windowactions.h"
#include "canvas/imagecanvas.h"
#include "canvas/navgesture.h"
#include "canvas/tools/canvastools.h"
#include "canvas/tools/navigatetool.h"
#include "edit/smartguides.h"
#include "settings/actionids.h"

#include <QApplication>
#include <QCursor>
#include <QLayout>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QTabletEvent>
#include <QWindow>
#include <qpa/qplatformnativeinterface.h>

#include <cmath>

namespace {

constexpr int kBand = 8;
constexpr int kNearMargin = 15;
constexpr int kDragThreshold = 5;
constexpr int kMinSide = 100;
// Room left around a first window for the window manager's frame.
constexpr int kFirstStartMargin = 40;

const QString kGeometryKey = QStringLiteral("windowGeometry");
const QString kViewModeKey = QStringLiteral("viewMode");
const QString kOnTopKey = QStringLiteral("alwaysOnTop");
const QString kChromeKey = QStringLiteral("showChrome");
const QString kHudKey = QStringLiteral("hudVisible");

// Whether a translucent window shows what lies behind it. On X that needs a
// compositing manager; without one the empty board would turn black.
bool translucencyShows(const QWidget *window)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return true;
    QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
    return native && native->nativeResourceForScreen("compositingenabled", window->screen()) != nullptr;
}

QString noCompositorNotice()
{
    return ViewManager::tr("Transparent background needs a compositing window manager, and none is running.");
}

// The window's own rectangle (without frame) from a record of
// QWidget::saveGeometry, or a null rectangle for a record of another layout.
QRect storedWindowRect(const QByteArray &saved)
{
    constexpr quint32 kMagic = 0x1D9D0CB;
    constexpr int kNormalAt = 24; // magic, version, then the frame rectangle
    if (saved.size() < kNormalAt + 16)
        return QRect();
    const auto read = [&saved](int at) {
        const auto *b = reinterpret_cast<const uchar *>(saved.constData() + at);
        return quint32(b[0]) << 24 | quint32(b[1]) << 16 | quint32(b[2]) << 8 | quint32(b[3]);
    };
    if (read(0) != kMagic || read(4) >> 16 != 3)
        return QRect();
    return QRect(QPoint(qint32(read(kNormalAt)), qint32(read(kNormalAt + 4))),
                 QPoint(qint32(read(kNormalAt + 8)), qint32(read(kNormalAt + 12))));
}

} // namespace

// ---- EdgeHighlight ----

EdgeHighlight::EdgeHighlight(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
    hide();
    fadeTimer.setInterval(16);
    connect(&fadeTimer, &QTimer::timeout, this, &EdgeHighlight::tick);
    if (parent)
        parent->installEventFilter(this);
}

bool EdgeHighlight::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        reposition();
    return QWidget::eventFilter(watched, event);
}

void EdgeHighlight::reposition()
{
    if (QWidget *parent = parentWidget())
        setGeometry(0, 0, parent->width(), parent->height());
}

void EdgeHighlight::fadeIn()
{
    if (targetOpacity == 1.0)
        return;
    targetOpacity = 1.0;
    reposition();
    if (!isVisible()) {
        show();
        raise();
    }
    fadeTimer.start();
}

void EdgeHighlight::fadeOut()
{
    if (targetOpacity == 0.0 && std::abs(opacity) < 1e-12)
        return;
    targetOpacity = 0.0;
    fadeTimer.start();
}

void EdgeHighlight::tick()
{
    if (opacity < targetOpacity)
        opacity = std::min(1.0, opacity + fadeStep);
    else
        opacity = std::max(0.0, opacity - fadeStep);
    update();
    if (std::abs(opacity - targetOpacity) < 0.001) {
        opacity = targetOpacity;
        fadeTimer.stop();
        if (opacity == 0.0)
            hide();
    }
}

void EdgeHighlight::paintEvent(QPaintEvent *)
{
    if (opacity <= 0.0)
        return;
    QPainter painter(this);
    QColor colour(0x80, 0x80, 0x80);
    colour.setAlphaF(float(opacity));
    painter.setPen(QPen(colour, 1.0, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(0.5, 0.5, width() - 1, height() - 1));
}

// ---- ViewManager ----

struct ViewManager::Pointer
{
    enum Kind { Press, Release, Move };
    Kind kind = Move;
    Qt::MouseButton button = Qt::NoButton;
    Qt::MouseButtons buttons;
    Qt::KeyboardModifiers modifiers;
    QPoint global;
    QPoint local;
    bool tablet = false;
};

ViewManager::ViewManager(QMainWindow *mainWindow, ImageCanvas *boardCanvas, QObject *parent)
    : QObject(parent)
    , window(mainWindow)
    , canvas(boardCanvas)
    , boardViewport(boardCanvas->viewport())
{
    canvas->viewport()->installEventFilter(this);
    canvas->viewport()->setAttribute(Qt::WA_MouseTracking);
    edgeHighlight = new EdgeHighlight(window);
    edgePollTimer.setInterval(50);
    connect(&edgePollTimer, &QTimer::timeout, this, &ViewManager::checkCursorOutside);
}

ViewManager::~ViewManager()
{
    restoreOverrideCursor();
}

QMenu *ViewManager::createViewMenu(QMenuBar *menuBar, WindowActions &actions)
{
    using namespace ActionId;
    ImageCanvas *board = canvas;
    const auto command = [&actions](const char *id, std::function<void()> run, std::function<bool()> checked = {}) {
        actions.setCommand(id, {std::move(run), {}, std::move(checked)});
    };
    command(ViewFrame, [board] { board->frameViewAction(); });
    command(
        ViewAlwaysOnTop, [this] { toggleAlwaysOnTop(); }, [this] { return alwaysOnTop; });
    command(ViewShrinkToSelection, [board] { board->shrinkToSelection(); });
    command(
        ViewTransparentBg, [this] { toggleOverlay(); }, [this] { return overlay; });
    command(
        ViewFrameless, [this] { toggleFrameless(); }, [this] { return frameless; });
    command(
        ViewFullscreen, [this] { toggleFullscreen(); }, [this] { return fullscreen; });
    command(ToolsFind, [board] { board->activateFind(); });
    command(
        ViewWindowBars, [this] { toggleWindowBars(); }, [this] { return showChrome; });
    command(
        ViewGrid, [board] { board->toggleGridAction(); }, [board] { return board->appearance().grid.visible; });
    command(
        ViewSmartGuides, [board] { board->toggleSmartGuidesAction(); },
        [board] { return board->smartGuides().isEnabled(); });
    command(
        ViewLockCanvas, [board] { board->toggleCanvasLockAction(); }, [board] { return board->isCanvasLocked(); });
    command(
        ViewInfoHud, [board] { board->setInfoHudVisible(!board->isInfoHudVisible()); },
        [board] { return board->isInfoHudVisible(); });
    command(ViewDebugHud, [this, board] {
        board->setHudVisible(!board->isHudVisible());
        setRowChecked(debugHudAction, board->isHudVisible());
    });

    windowBarsAction = actions.action(ViewWindowBars);
    framelessAction = actions.action(ViewFrameless);
    fullscreenAction = actions.action(ViewFullscreen);
    alwaysOnTopAction = actions.action(ViewAlwaysOnTop);
    overlayAction = actions.action(ViewTransparentBg);
    debugHudAction = actions.action(ViewDebugHud);
    setRowChecked(windowBarsAction, showChrome);
    setRowChecked(framelessAction, frameless);
    setRowChecked(fullscreenAction, fullscreen);
    setRowChecked(alwaysOnTopAction, alwaysOnTop);
    setRowChecked(overlayAction, overlay);
    setRowChecked(debugHudAction, canvas->isHudVisible());
    setRowChecked(actions.action(ViewGrid), canvas->appearance().grid.visible);
    setRowChecked(actions.action(ViewSmartGuides), canvas->smartGuides().isEnabled());
    setRowChecked(actions.action(ViewInfoHud), canvas->isInfoHudVisible());
    QAction *lock = actions.action(ViewLockCanvas);
    setRowChecked(lock, canvas->isCanvasLocked());
    connect(canvas, &ImageCanvas::canvasLockToggled, lock, &QAction::setChecked);

    QMenu *menu = menuBar->addMenu(tr("&View"));
    actions.fillMenu(menu, ActionTable::menu(ActionTable::Menu::View), {});
    return menu;
}

void ViewManager::setRowChecked(QAction *row, bool on)
{
    if (row)
        row->setChecked(on);
}

QString ViewManager::viewModeName() const
{
    if (overlay)
        return QStringLiteral("overlay");
    if (fullscreen)
        return QStringLiteral("fullscreen");
    if (frameless)
        return QStringLiteral("frameless");
    return QStringLiteral("windowed");
}

void ViewManager::applyWindowFlags()
{
    Qt::WindowFlags flags = Qt::Window;
    if (frameless)
        flags |= Qt::FramelessWindowHint;
    if (alwaysOnTop)
        flags |= Qt::WindowStaysOnTopHint;
    if (QWindow *handle = window->windowHandle()) {
        // The native window changes in place and keeps its position; the
        // widget's own record follows without re-creating the window.
        window->overrideWindowFlags(flags);
        handle->setFlags(flags);
        return;
    }
    if (window->windowFlags() == flags)
        return;
    // Not shown yet: the flags are read when the native window is made.
    // Setting them the usual way would re-apply the style sheet to every
    // widget of the window, a good part of the program's start.
    if (!window->testAttribute(Qt::WA_WState_Created) && !window->isVisible()) {
        window->overrideWindowFlags(flags);
        return;
    }
    // Without a native window the widget is re-created with the new flags;
    // setWindowFlags hides it, so a shown window is shown again.
    const QRect geometry = window->geometry();
    const bool wasVisible = window->isVisible();
    window->setWindowFlags(flags);
    window->setGeometry(geometry);
    if (wasVisible)
        window->show();
}

void ViewManager::applyChrome()
{
    window->menuBar()->setVisible(showChrome);
}

void ViewManager::restoreFocus()
{
    window->activateWindow();
    canvas->setFocus(Qt::OtherFocusReason);
}

void ViewManager::cancelManualResize()
{
    resizeEdges = 0;
    restoreOverrideCursor();
    edgeHighlight->fadeOut();
    edgePollTimer.stop();
    snapRestore.clear();
}

void ViewManager::restoreOverrideCursor()
{
    if (!overrideCursorSet)
        return;
    QApplication::restoreOverrideCursor();
    overrideCursorSet = false;
}

void ViewManager::setEdgeCursor(int edges)
{
    const QCursor cursor(cursorForEdge(edges));
    if (overrideCursorSet) {
        QApplication::changeOverrideCursor(cursor);
    } else {
        QApplication::setOverrideCursor(cursor);
        overrideCursorSet = true;
    }
}

QRect ViewManager::screenGeometry(bool available) const
{
    QScreen *screen = window->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return window->geometry();
    return available ? screen->availableGeometry() : screen->geometry();
}

void ViewManager::toggleWindowBarsAction()
{
    toggleWindowBars();
}

void ViewManager::toggleFramelessAction()
{
    toggleFrameless();
}

void ViewManager::toggleFullscreenAction()
{
    toggleFullscreen();
}

void ViewManager::toggleAlwaysOnTopAction()
{
    toggleAlwaysOnTop();
}

void ViewManager::toggleOverlayAction()
{
    toggleOverlay();
}

void ViewManager::toggleFrameless()
{
    if (overlay) {
        overlay = false;
        setRowChecked(overlayAction, false);
        canvas->setOverlayMode(false);
    }
    frameless = !frameless;
    if (!frameless && fullscreen) {
        fullscreen = false;
        setRowChecked(fullscreenAction, false);
        if (!normalGeometry.isNull())
            window->setWindowState(Qt::WindowNoState);
    }
    setRowChecked(framelessAction, frameless);
    applyWindowFlags();
    if (!fullscreen && !normalGeometry.isNull()) {
        window->setGeometry(normalGeometry);
        normalGeometry = QRect();
    }
    if (!frameless) {
        cancelManualResize();
        followFrameReturn();
    }
    restoreFocus();
}

void ViewManager::followFrameReturn()
{
    // The window manager frames the window a moment later, or, loaded, much
    // later: checked after its notices about the window until the frame is
    // there, and at two fixed moments where no notices come.
    FrameReturnWatch::start(window, [this] {
        keepFrameOnScreen();
        const QWindow *handle = window->windowHandle();
        const QMargins frame = handle ? handle->frameMargins() : QMargins();
        return frameless || fullscreen || frame.top() > 0 || frame.left() > 0;
    });
    QTimer::singleShot(100, this, &ViewManager::keepFrameOnScreen);
    QTimer::singleShot(500, this, &ViewManager::keepFrameOnScreen);
}

void ViewManager::keepFrameOnScreen()
{
    // A frame that comes back around a window at the top or left edge of the
    // screen would put its title bar (and the menus below it) off the screen:
    // the window moves in by the frame's size.
    QWindow *handle = window->windowHandle();
    if (frameless || fullscreen || !window->isVisible() || !handle)
        return;
    // The native window knows its frame as soon as the manager has drawn it.
    const QRect frame = handle->frameGeometry();
    const QMargins margins = handle->frameMargins();
    const QRect area = screenGeometry(true);
    // The place is set outright, not moved by the distance seen: the checks
    // run on every notice of the manager, and one that reports where the
    // window was before the last move (the move still on its way) would
    // have it moved by that distance a second time, far down the screen.
    QRect placed = window->geometry();
    if (frame.top() < area.top())
        placed.moveTop(area.top() + margins.top());
    if (frame.left() < area.left())
        placed.moveLeft(area.left() + margins.left());
    if (placed != window->geometry())
        window->setGeometry(placed);
}

void ViewManager::toggleOverlay()
{
    if (!overlay && !translucencyShows(window)) {
        setRowChecked(overlayAction, false);
        canvas->showToolHint(noCompositorNotice(), 5000);
        return;
    }
    overlay = !overlay;
    setRowChecked(overlayAction, overlay);
    if (overlay) {
        framelessBeforeOverlay = frameless;
        frameless = true;
    } else {
        frameless = framelessBeforeOverlay;
    }
    setRowChecked(framelessAction, frameless);
    applyWindowFlags();
    if (QLayout *layout = window->layout())
        layout->activate();
    canvas->setOverlayMode(overlay);
    if (!frameless) {
        cancelManualResize();
        followFrameReturn();
    }
    restoreFocus();
}

void ViewManager::toggleFullscreen()
{
    fullscreen = !fullscreen;
    QWidget *viewport = canvas->viewport();
    const QPointF centre = canvas->mapToScene(QPoint((viewport->width() - 1) / 2, (viewport->height() - 1) / 2));
    const QTransform transform = canvas->transform();
    canvas->setPendingViewRestore(centre, transform);
    if (fullscreen) {
        normalGeometry = window->geometry();
        if (!frameless) {
            frameless = true;
            setRowChecked(framelessAction, true);
            applyWindowFlags();
        }
        edgeHighlight->fadeOut();
        edgePollTimer.stop();
        window->setGeometry(screenGeometry(false));
    } else {
        window->setWindowState(Qt::WindowNoState);
        if (!normalGeometry.isNull()) {
            window->setGeometry(normalGeometry);
            normalGeometry = QRect();
        }
    }
    canvas->setTransform(transform);
    canvas->centerOn(centre);
    setRowChecked(fullscreenAction, fullscreen);
    restoreFocus();
}

void ViewManager::toggleAlwaysOnTop()
{
    alwaysOnTop = !alwaysOnTop;
    setRowChecked(alwaysOnTopAction, alwaysOnTop);
    if (QWindow *handle = window->windowHandle()) {
        window->overrideWindowFlags(alwaysOnTop ? window->windowFlags() | Qt::WindowStaysOnTopHint
                                                : window->windowFlags() & ~Qt::WindowStaysOnTopHint);
        handle->setFlag(Qt::WindowStaysOnTopHint, alwaysOnTop);
    }
    restoreFocus();
    emit alwaysOnTopChanged(alwaysOnTop);
}

void ViewManager::toggleWindowBars()
{
    showChrome = !showChrome;
    setRowChecked(windowBarsAction, showChrome);
    applyChrome();
    restoreFocus();
}

void ViewManager::saveState()
{
    QSettings settings;
    // Full screen stores the geometry from before it, so leaving it after the
    // next start returns to that place.
    const bool putBack = fullscreen && !normalGeometry.isNull();
    const QRect fullGeometry = window->geometry();
    if (putBack)
        window->setGeometry(normalGeometry);
    settings.setValue(kGeometryKey, window->saveGeometry());
    if (putBack)
        window->setGeometry(fullGeometry);
    settings.setValue(kViewModeKey, viewModeName());
    settings.setValue(kOnTopKey, alwaysOnTop);
    settings.setValue(kChromeKey, showChrome);
    settings.setValue(kHudKey, canvas->isHudVisible());
}

void ViewManager::restoreState()
{
    QSettings settings;
    const QString mode = settings.value(kViewModeKey, QStringLiteral("windowed")).toString();
    const bool hud = settings.value(kHudKey, false).toBool();
    canvas->setHudVisible(hud);
    setRowChecked(debugHudAction, hud);
    alwaysOnTop = settings.value(kOnTopKey, false).toBool();
    showChrome = settings.value(kChromeKey, true).toBool();
    setRowChecked(alwaysOnTopAction, alwaysOnTop);
    setRowChecked(windowBarsAction, showChrome);
    overlay = false;
    fullscreen = false;
    normalGeometry = QRect();
    if (mode == QLatin1String("overlay") && !translucencyShows(window)) {
        // Saved where a compositing manager ran: here the empty board would
        // be black and the window frameless. It starts framed and says why,
        // once the window is up.
        frameless = false;
        QTimer::singleShot(0, this, [this] { canvas->showToolHint(noCompositorNotice(), 5000); });
    } else if (mode == QLatin1String("overlay")) {
        overlay = true;
        frameless = true;
        framelessBeforeOverlay = false; // switching overlay off gives the frame back
    } else {
        frameless = mode == QLatin1String("fullscreen") || mode == QLatin1String("frameless");
    }
    setRowChecked(overlayAction, overlay);
    setRowChecked(framelessAction, frameless);
    // The flags go first: the stored geometry was taken with them, and a
    // frame the window no longer has would shift it by the frame's size.
    applyWindowFlags();
    const QByteArray geometry = settings.value(kGeometryKey).toByteArray();
    if (geometry.isEmpty() || !window->restoreGeometry(geometry)) {
        // A first start asks for a place in the middle of the screen: a
        // window manager then puts the frame around it with its title bar on
        // the screen, which a window asking for (0, 0) would not get.
        const QRect area = screenGeometry(true);
        const QSize size(std::min(1600, std::max(kMinSide, area.width() - 2 * kFirstStartMargin)),
                         std::min(900, std::max(kMinSide, area.height() - 2 * kFirstStartMargin)));
        window->setGeometry(QRect(
            area.topLeft() + QPoint((area.width() - size.width()) / 2, (area.height() - size.height()) / 2), size));
    } else if (frameless) {
        // Restoring keeps room above the window for a title bar, which a
        // frameless window does not have: one at the top of the screen would
        // come back lower by that much at every start. Its own stored
        // rectangle is used when it lies on a screen.
        const QRect stored = storedWindowRect(geometry);
        QScreen *screen = stored.isValid() ? QGuiApplication::screenAt(stored.center()) : nullptr;
        if (screen && screen->availableGeometry().intersects(stored))
            window->setGeometry(stored);
    }
    applyChrome();
    if (overlay)
        canvas->setOverlayMode(true);
    if (mode == QLatin1String("fullscreen")) {
        fullscreen = true;
        normalGeometry = window->geometry();
        window->setGeometry(screenGeometry(false));
    }
    setRowChecked(fullscreenAction, fullscreen);
}

// ---- The frame of a frameless window ----

int ViewManager::edgesAt(const QPoint &p, const QSize &size)
{
    int edges = 0;
    if (p.x() <= kBand)
        edges |= Left;
    else if (p.x() >= size.width() - kBand)
        edges |= Right;
    if (p.y() <= kBand)
        edges |= Top;
    else if (p.y() >= size.height() - kBand)
        edges |= Bottom;
    return edges;
}

int ViewManager::resizeEdgeAt(const QPoint &global) const
{
    if (!canManualResize())
        return 0;
    return edgesAt(window->mapFromGlobal(global), window->size());
}

Qt::CursorShape ViewManager::cursorForEdge(int edges) const
{
    if (edges == (Top | Left) || edges == (Bottom | Right))
        return Qt::SizeFDiagCursor;
    if (edges == (Top | Right) || edges == (Bottom | Left))
        return Qt::SizeBDiagCursor;
    if (edges & (Left | Right))
        return Qt::SizeHorCursor;
    if (edges & (Top | Bottom))
        return Qt::SizeVerCursor;
    return Qt::ArrowCursor;
}

bool ViewManager::isNearWindowEdge(const QPoint &global, int m) const
{
    const QPoint p = window->mapFromGlobal(global);
    const int w = window->width();
    const int h = window->height();
    if (p.x() < -m || p.x() > w + m || p.y() < -m || p.y() > h + m)
        return false;
    return p.x() < m || p.x() > w - m || p.y() < m || p.y() > h - m;
}

QRect ViewManager::resizedGeometry(const QRect &start, int edges, const QPoint &d, const QSize &minimum,
                                   const QSize &maximum)
{
    const int minW = std::max(minimum.width(), kMinSide);
    const int minH = std::max(minimum.height(), kMinSide);
    const int maxW = std::max(maximum.width(), minW);
    const int maxH = std::max(maximum.height(), minH);
    int x1 = start.left();
    int y1 = start.top();
    int x2 = start.right();
    int y2 = start.bottom();
    if (edges & Left)
        x1 = std::max(std::min(x1 + d.x(), x2 + 1 - minW), x2 + 1 - maxW);
    if (edges & Right)
        x2 = std::max(std::min(x2 + d.x(), x1 + maxW - 1), x1 + minW - 1);
    if (edges & Top)
        y1 = std::max(std::min(y1 + d.y(), y2 + 1 - minH), y2 + 1 - maxH);
    if (edges & Bottom)
        y2 = std::max(std::min(y2 + d.y(), y1 + maxH - 1), y1 + minH - 1);
    return QRect(QPoint(x1, y1), QPoint(x2, y2));
}

QRect ViewManager::snappedGeometry(QRect r, const QRect &a, int edges, QHash<int, int> &restore)
{
    const auto snap = [&restore, edges](int bit, int current, int screenEdge) {
        if (!(edges & bit))
            return current;
        const int difference = current - screenEdge;
        if (difference >= -2 && difference <= 2 && restore.contains(bit))
            return restore.take(bit);
        restore.insert(bit, current);
        return screenEdge;
    };
    r.setLeft(snap(Left, r.left(), a.left()));
    r.setRight(snap(Right, r.right(), a.right()));
    r.setTop(snap(Top, r.top(), a.top()));
    r.setBottom(snap(Bottom, r.bottom(), a.bottom()));
    return r;
}

void ViewManager::applyGeometryKeepingContent(const QRect &geometry)
{
    if (geometry == window->geometry())
        return;
    // Moving the left or top edge leaves the board where it is on the screen.
    const QPoint oldPos = window->geometry().topLeft();
    QScrollBar *horizontal = canvas->horizontalScrollBar();
    QScrollBar *vertical = canvas->verticalScrollBar();
    const int h = horizontal->value();
    const int v = vertical->value();
    window->setGeometry(geometry);
    horizontal->setValue(h + (window->geometry().x() - oldPos.x()));
    vertical->setValue(v + (window->geometry().y() - oldPos.y()));
}

void ViewManager::snapEdgeToScreen(int edges)
{
    applyGeometryKeepingContent(snappedGeometry(window->geometry(), screenGeometry(true), edges, snapRestore));
    if (isNearWindowEdge(QCursor::pos(), kNearMargin))
        edgeHighlight->fadeIn();
    else
        edgeHighlight->fadeOut();
}

void ViewManager::checkCursorOutside()
{
    if (!canManualResize()) {
        edgePollTimer.stop();
        return;
    }
    if ((resizeEdges != 0 || QApplication::mouseButtons() == Qt::NoButton)
        && isNearWindowEdge(QCursor::pos(), kNearMargin)) {
        edgeHighlight->fadeIn();
        return;
    }
    edgeHighlight->fadeOut();
    edgePollTimer.stop();
}

void ViewManager::showContextMenu(const QPoint &global)
{
    auto *mainWindow = qobject_cast<MainWindow *>(window);
    if (!mainWindow)
        return;
    const QPointF scenePos = canvas->mapToScene(rightPressLocal);
    if (canvas->tryShowTableEditContextMenu(global, scenePos))
        return;
    canvas->pauseTextFocusTracking();
    ContextMenu(canvas, mainWindow).show(global, scenePos);
    canvas->resumeTextFocusTracking();
}

void ViewManager::startRightDrag(const QPoint &global)
{
    rightDragging = true;
    if (fullscreen) {
        fullscreen = false;
        setRowChecked(fullscreenAction, false);
        if (!normalGeometry.isNull()) {
            // The restored window sits under the cursor at the same relative
            // horizontal place, its top edge 20 px above the cursor.
            const double ratio = rightPressGeometry.width() > 0 ? double(rightPressGlobal.x() - rightPressGeometry.x())
                                                                      / rightPressGeometry.width()
                                                                : 0.0;
            const int left = global.x() - int(ratio * normalGeometry.width());
            window->setGeometry(QRect(QPoint(left, global.y() - 20), normalGeometry.size()));
            normalGeometry = QRect();
        }
        rightPressGlobal = global;
        rightPressGeometry = window->geometry();
        return;
    }
    // The window follows the pointer itself, keeping the point pressed under
    // it from the first move on: a busy machine may merge the whole drag into
    // one move, which then has to move the window all the way. A move by the
    // window manager is asked for the left button (that is all Qt's request
    // can name): a manager that honours it keeps the pointer and the keyboard
    // after the right button is up, until a left click ends its move.
    window->setGeometry(QRect(rightPressGeometry.topLeft() + (global - rightPressGlobal), window->size()));
}

bool ViewManager::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != boardViewport)
        return QObject::eventFilter(watched, event);
    Pointer pointer;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (rightPressFromTablet) {
            // The pen's right click arrives a second time as a mouse event.
            const bool right = mouse->button() == Qt::RightButton
                               || (event->type() == QEvent::MouseMove && (mouse->buttons() & Qt::RightButton));
            if (right) {
                event->accept();
                return true;
            }
        }
        pointer.kind = event->type() == QEvent::MouseButtonPress     ? Pointer::Press
                       : event->type() == QEvent::MouseButtonRelease ? Pointer::Release
                                                                     : Pointer::Move;
        pointer.button = mouse->button();
        pointer.buttons = mouse->buttons();
        pointer.modifiers = mouse->modifiers();
        pointer.global = mouse->globalPosition().toPoint();
        pointer.local = mouse->position().toPoint();
        return handlePointer(pointer, event);
    }
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::TabletMove: {
        auto *tablet = static_cast<QTabletEvent *>(event);
        pointer.kind = event->type() == QEvent::TabletPress     ? Pointer::Press
                       : event->type() == QEvent::TabletRelease ? Pointer::Release
                                                                : Pointer::Move;
        pointer.button = tablet->button();
        pointer.buttons = tablet->buttons();
        pointer.modifiers = tablet->modifiers();
        pointer.global = tablet->globalPosition().toPoint();
        pointer.local = tablet->position().toPoint();
        pointer.tablet = true;
        return handlePointer(pointer, event);
    }
    case QEvent::ContextMenu:
        // The menu opens from the right release instead.
        event->accept();
        return true;
    case QEvent::MouseButtonDblClick: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton && canManualResize()) {
            const int edges = resizeEdgeAt(mouse->globalPosition().toPoint());
            if (edges != 0) {
                resizeEdges = 0;
                snapEdgeToScreen(edges);
                event->accept();
                return true;
            }
        }
        return false;
    }
    case QEvent::Leave:
        restoreOverrideCursor();
        if (canManualResize())
            edgePollTimer.start();
        return false;
    default:
        return false;
    }
}

bool ViewManager::handlePointer(const Pointer &p, QEvent *event)
{
    switch (p.kind) {
    case Pointer::Press: {
        if (p.button == Qt::LeftButton && canManualResize()) {
            const int edges = resizeEdgeAt(p.global);
            if (edges != 0) {
                resizeEdges = edges;
                resizePressGlobal = p.global;
                resizePressGeometry = window->geometry();
                event->accept();
                return true;
            }
        }
        if (p.button != Qt::RightButton)
            return false;
        // A navigation preset on the right button keeps it for the board.
        if (canvas->navGesture().claims(Qt::RightButton, p.modifiers))
            return false;
        // Alt + right-drag sizes the brush while drawing.
        if ((p.modifiers & Qt::AltModifier) && canvas->interactionMode() == ImageCanvas::Create)
            return false;
        rightDragging = false;
        rightPressed = true;
        rightPressFromTablet = p.tablet;
        rightPressGlobal = p.global;
        rightPressGeometry = window->geometry();
        rightPressLocal = p.local;
        event->accept();
        return true;
    }
    case Pointer::Release: {
        if (p.button == Qt::LeftButton) {
            if (resizeEdges == 0)
                return false;
            resizeEdges = 0;
            resizePressGlobal = QPoint();
            resizePressGeometry = QRect();
            event->accept();
            return true;
        }
        if (p.button != Qt::RightButton)
            return false;
        if (p.tablet)
            rightPressFromTablet = false;
        if (!rightPressed)
            return false;
        const bool dragged = rightDragging;
        rightPressed = false;
        rightDragging = false;
        event->accept();
        if (!dragged)
            showContextMenu(p.global);
        return true;
    }
    case Pointer::Move:
        break;
    }
    if (resizeEdges != 0) {
        applyGeometryKeepingContent(resizedGeometry(resizePressGeometry, resizeEdges, p.global - resizePressGlobal,
                                                    window->minimumSize(), window->maximumSize()));
        event->accept();
        return true;
    }
    if (rightPressed) {
        if (rightDragging) {
            // In the window's own coordinates: move() would place its frame.
            window->setGeometry(QRect(rightPressGeometry.topLeft() + (p.global - rightPressGlobal), window->size()));
            event->accept();
            return true;
        }
        const QPoint d = p.global - rightPressGlobal;
        if (std::hypot(double(d.x()), double(d.y())) > kDragThreshold) {
            startRightDrag(p.global);
            event->accept();
            return true;
        }
        return false;
    }
    if (p.buttons == Qt::NoButton) {
        if (canManualResize()) {
            const int edges = resizeEdgeAt(p.global);
            if (edges != 0)
                setEdgeCursor(edges);
            else
                restoreOverrideCursor();
            if (isNearWindowEdge(p.global, kNearMargin))
                edgeHighlight->fadeIn();
            else
                edgeHighlight->fadeOut();
        }
        return false;
    }
    restoreOverrideCursor();
    edgeHighlight->fadeOut();
    return false;
}
