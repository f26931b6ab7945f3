// How the main window is shown: frameless, overlay (transparent background),
// full screen (a frameless window stretched over the screen) and always on
// top, the menu bar ("window bars"), and the stored window state. A frameless
// window gets a frame of its own: a border band that resizes it, a double-click
// on the band that snaps an edge to the screen and back, and a fading outline.
// In every mode a right drag on the board moves the window and a right click
// opens the board's context menu.
#pragma once

#include <QHash>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QTimer>
#include <QWidget>

class ImageCanvas;
class QAction;
class QMainWindow;
class QMenu;
class QMenuBar;
class WindowActions;

// A one-pixel grey line along the window's borders that fades in and out.
class EdgeHighlight final : public QWidget
{
    Q_OBJECT

public:
    explicit EdgeHighlight(QWidget *parent);

    void fadeIn();
    void fadeOut();
    void tick();
    void reposition();
    double currentOpacity() const { return opacity; }
    double target() const { return targetOpacity; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    double opacity = 0.0;
    double targetOpacity = 0.0;
    double fadeStep = 16.0 / 150.0;
    QTimer fadeTimer;
};

class ViewManager final : public QObject
{
    Q_OBJECT

public:
    // Edge bits; a corner is the sum of two.
    enum Edge : int { Left = 1, Right = 2, Top = 4, Bottom = 8 };

    ViewManager(QMainWindow *window, ImageCanvas *canvas, QObject *parent);
    ~ViewManager() override;

    // Builds the View menu on the bar from the action table and registers the
    // commands of its rows (and of the window actions Find and Debug HUD).
    QMenu *createViewMenu(QMenuBar *menuBar, WindowActions &actions);

    void applyWindowFlags();
    void applyChrome();
    void restoreFocus();
    void saveState();
    void restoreState();
    bool canManualResize() const { return frameless && !fullscreen; }

    bool isFrameless() const { return frameless; }
    bool isFullscreen() const { return fullscreen; }
    bool isAlwaysOnTop() const { return alwaysOnTop; }
    bool isOverlay() const { return overlay; }
    bool isChromeShown() const { return showChrome; }
    QRect savedNormalGeometry() const { return normalGeometry; }
    // The "viewMode" word of the present modes.
    QString viewModeName() const;

    // Edge bits of the border band under a global point (0 off the band or
    // when the window cannot be resized by hand).
    int resizeEdgeAt(const QPoint &global) const;
    Qt::CursorShape cursorForEdge(int edges) const;
    bool isNearWindowEdge(const QPoint &global, int margin) const;
    void snapEdgeToScreen(int edges);
    void showContextMenu(const QPoint &global);

    // The band of a window of this size at a point in window coordinates.
    static int edgesAt(const QPoint &local, const QSize &size);
    // A resize by `delta` of the edges from `start` (inclusive corners),
    // held between the minimum (at least 100 x 100) and the maximum size.
    static QRect resizedGeometry(const QRect &start, int edges, const QPoint &delta, const QSize &minimum,
                                 const QSize &maximum);
    // Snaps each edge of `edges` to the screen's or, when it sits there
    // (within 2 px) and was snapped, back to where it was.
    static QRect snappedGeometry(QRect geometry, const QRect &available, int edges, QHash<int, int> &restore);

signals:
    void alwaysOnTopChanged(bool enabled);

public slots:
    void toggleWindowBarsAction();
    void toggleFramelessAction();
    void toggleFullscreenAction();
    void toggleAlwaysOnTopAction();
    void toggleOverlayAction();
    void toggleWindowBars();
    void toggleFrameless();
    void toggleFullscreen();
    void toggleAlwaysOnTop();
    void toggleOverlay();
    void checkCursorOutside();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Pointer;
    bool handlePointer(const Pointer &pointer, QEvent *event);
    void cancelManualResize();
    void restoreOverrideCursor();
    void setEdgeCursor(int edges);
    void applyGeometryKeepingContent(const QRect &geometry);
    void startRightDrag(const QPoint &global);
    void keepFrameOnScreen();
    void followFrameReturn();
    QRect screenGeometry(bool available) const;
    void setRowChecked(QAction *row, bool on);

    QMainWindow *window;
    ImageCanvas *canvas;
    // Kept apart from the canvas: the filter still sees the viewport's last
    // events while the canvas is being destroyed, when asking the canvas for
    // its viewport is no longer allowed.
    QWidget *boardViewport;
    bool frameless = false;
    bool fullscreen = false;
    bool alwaysOnTop = false;
    bool overlay = false;
    bool showChrome = true;
    QRect normalGeometry;
    bool framelessBeforeOverlay = false;
    QAction *windowBarsAction = nullptr;
    QAction *framelessAction = nullptr;
    QAction *fullscreenAction = nullptr;
    QAction *alwaysOnTopAction = nullptr;
    QAction *overlayAction = nullptr;
    QAction *debugHudAction = nullptr;
    QPoint rightPressGlobal;
    QRect rightPressGeometry;
    QPoint rightPressLocal;
    bool rightDragging = false;
    bool rightPressed = false;
    bool rightPressFromTablet = false;
    int resizeEdges = 0;
    QPoint resizePressGlobal;
    QRect resizePressGeometry;
    QHash<int, int> snapRestore;
    EdgeHighlight *edgeHighlight = nullptr;
    QTimer edgePollTimer;
    bool overrideCursorSet = false;
};
