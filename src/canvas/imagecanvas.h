// The one board of a window: a QGraphicsView that owns the scene with every
// board item, the undo stack with its memory budget, and the widgets that float
// over the board. Every item enters and leaves the scene through the canvas,
// and every edit is recorded through its one undo gate, pushUndo().
#pragma once

#include "canvas/navgesture.h"
#include "edit/undobudget.h"
#include "imaging/imagedatabase.h"
#include "items/grouphost.h"

#include <QColor>
#include <QElapsedTimer>
#include <QGraphicsView>
#include <QHash>
#include <QPointF>
#include <QPoint>
#include <QRect>
#include <QSet>
#include <QSize>
#include <QString>
#include <QTimer>
#include <QTransform>

#include <vector>

class GroupItem;
class InfoHud;
class LoadingPill;
class MovableImageItem;
class MovableTextItem;
class ProgressOverlay;
class QCursor;
class QLabel;
class QMouseEvent;
class QThreadPool;
class QUndoCommand;
class QUndoStack;
class QUrl;
class QWheelEvent;
class RhiViewport;
class SourceCache;
class TextOverlayWidget;

class ImageCanvas final : public QGraphicsView, public GroupHost
{
    Q_OBJECT

public:
    // The dot grid the GPU view draws; an invalid colour means automatic.
    struct BackgroundGrid
    {
        bool visible = false;
        int dotSize = 1;
        int spacing = 64;
        QColor dotColor;
    };

    explicit ImageCanvas(QWidget *parent = nullptr);
    ~ImageCanvas() override;

    // Appearance (preferences dialog, window modes, the preference-colour step).
    void setCanvasColor(const QColor &color);
    void setGradientBackground(bool on);
    void setGradientColor1(const QColor &color);
    void setGradientColor2(const QColor &color);
    void setToolLabelsVisible(bool on);
    void setOverlayMode(bool on);
    void reloadUndoBudgetFromSettings();

    // Scene registration and renderer hooks.
    bool selectableAllowed(MovableImageItem *item) const;
    void registerSceneItem(MovableImageItem *item, bool recordMetadata);
    void addItemToScene(MovableImageItem *item, bool recordMetadata);
    void addItemToScene(MovableImageItem *item);
    void addGroupToScene(GroupItem *group);
    void unwireSceneItem(MovableImageItem *item);
    void removeItemFromScene(MovableImageItem *item);
    void removeGroupFromScene(GroupItem *group);
    void reloadItemInRenderer(MovableImageItem *item);
    void reloadItemPixels(MovableImageItem *item);
    void scheduleAtlasRebuild();
    void renderNow();
    void maybeStartAsyncMipBuild(MovableImageItem *item);
    void startAsyncMipBuild(MovableImageItem *item);

    // The undo gate and the lock.
    void pushUndo(QUndoCommand *command);
    void endUndoMacro();
    bool readOnlyBlocked();
    void applyReadOnlyGate();
    void setLockBadgeVisible(bool visible);
    void updateLockBadge();
    void clearCanvas();
    void waitForCanvasReady(int timeoutMs);

    // View state, framing and the chrome over the board.
    // Zoom limits of the view (screen pixels per scene unit).
    static constexpr double minViewScale = 0.001;
    static constexpr double maxViewScale = 10.0;
    // A stored view comes from a board file: the scale is clamped to the zoom
    // limits, and a value that is not a finite number leaves the view alone.
    void setViewState(double centreX, double centreY, double scale);
    void setPendingViewRestore(const QPointF &sceneCentre, const QTransform &transform);
    void frameView(bool selectionOnly);
    void setupHudOverlay();
    void setHudVisible(bool visible);
    bool isHudVisible() const;
    void refreshHudText();
    void updateHud();
    void setInfoHudVisible(bool visible);
    bool isInfoHudVisible() const;
    void updateInfoHud();
    void showToolHint(const QString &text, int ms);
    void hideToolHint();
    void repositionToolHint();
    void updateGizmo();
    void updateTextOverlay();

    // Selection and group queries.
    bool hasSelection() const;
    int selectionCount() const;
    int selectedImageCount() const;
    bool canMergeItems() const;
    bool canGroup() const;
    bool canUngroup() const;
    bool canSeparateImages() const;
    bool hasItems() const;
    bool isStrokeSelection() const;
    GroupItem *findGroupForItem(MovableImageItem *item) const;
    std::vector<GroupItem *> sceneGroups() const;
    double nextTopZValue() const;
    void setGroupColor(const QColor &color);
    void setGroupCornerRadius(int radius);
    void setGreyscaleAll(bool on);
    void setGroupMarqueeMode(bool on);
    bool isGroupMarqueeMode() const override { return groupMarqueeMode; }

    // Read by the GPU view, the undo steps, the preferences dialog and the
    // memory ledger.
    QGraphicsScene *scene = nullptr;
    QUndoStack *undoStack = nullptr;
    UndoBudget undoBudget;
    RhiViewport *gpuView = nullptr;
    TextOverlayWidget *textOverlay = nullptr;
    QThreadPool *mipBuildPool = nullptr;
    QLabel *hudLabel = nullptr;
    QElapsedTimer hudClock;
    int hudFrameCount = 0;
    double hudFps = 0.0;
    InfoHud *infoHud = nullptr;
    LoadingPill *loadingPill = nullptr;
    SourceCache *sourceCache = nullptr;
    bool readOnly = false;
    bool canvasLocked = false;
    QLabel *lockBadge = nullptr;
    bool lockBadgeEnabled = true;
    bool smartPasteSplit = true;
    int cropVectorMode = 0; // 0 ask, 1 convert, 2 copy
    QElapsedTimer lockToastClock;
    QLabel *toolHint = nullptr;
    QTimer toolHintTimer;
    int layoutSpacing = 1;
    BackgroundGrid grid;
    QColor canvasColor;
    bool gradientEnabled = false;
    bool greyscaleAll = false;
    QColor gradientColor1;
    QColor gradientColor2;
    bool overlayMode = false;
    QRect shrinkSavedGeometry;
    QTransform shrinkSavedTransform;
    int shrinkSavedScrollX = 0;
    int shrinkSavedScrollY = 0;
    bool pendingViewRestore = false;
    QPointF pendingRestoreCentre;
    QTransform pendingRestoreTransform;
    QColor groupColor;
    int groupCornerRadius = 30;
    bool toolLabelsVisible = true;
    bool leftHanded = false;
    bool groupMarqueeMode = false;

signals:
    void canvasColorChanged(const QColor &color);
    void groupMarqueeModeToggled(bool enabled);
    void canvasLockToggled(bool locked);
    void greyscaleAllToggled(bool enabled);
    void undoToastRequested(const QString &message);
    // A multi-file import keeps the window painting by processing events while
    // it holds plain item pointers; the window refuses edits and file commands
    // between these two signals.
    void importStarted();
    void importFinished();

public slots:
    void performUndo();
    void performRedo();
    void frameViewAction();
    void toggleGridAction();
    void toggleCanvasLockAction();
    void shrinkToSelection();
    void toggleGreyscaleAllAction();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool viewportEvent(QEvent *event) override;

private:
    void setupView();
    void readSettings();
    void makeConnections();
    void createLabels();
    // Forgets every pointer to an item that leaves the board, so nothing that
    // outlives it (background builds, previews, tool state) can reach it.
    void forgetItem(MovableImageItem *item);

    // Background mip builds still running, by item serial: a result is taken
    // only while its item is registered and unchanged.
    QHash<quint64, int> mipBuildsInFlight;

    // ---- Pointer input: interaction modes, navigation, hit testing, moves ----
public:
    // The canvas's one modal state, held in interactionMode. 1 to 7 live from a
    // press to its release; the others are left through their own exits.
    enum InteractionMode : int {
        None = 0,
        GizmoScale = 1,
        GizmoRotate = 2,
        LineEndpointDrag = 3,
        ShapeHandleDrag = 4,
        ShapeResize = 5,
        EdgeExtend = 6,
        TextWrapDrag = 7,
        RotateMode = 8,
        ScaleMode = 9,
        Crop = 11,
        Opacity = 12,
        BackgroundRemoval = 13,
        Create = 14,
        Eyedropper = 15,
        TableCreate = 16,
        Erase = 17,
    };

    void exitInteractionMode();
    void endTransientMode();
    void restoreToolCursor();

    // Navigation: preset drags, wheel, zoom keys and the hand pan.
    bool navPress(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, const QPoint &pos);
    void navMove(const QPoint &pos, Qt::KeyboardModifiers modifiers);
    bool navRelease(Qt::MouseButton button);
    void zoomAt(const QPoint &viewportPos, double factor);
    void zoomByKey(bool zoomIn);
    void panBy(const QPoint &delta);
    void disableSmoothPixmap();

    // Hit tests and hover.
    bool interactiveItemAtPoint(const QPointF &scenePos) const;
    bool clickLandsOnItem(const QPointF &scenePos) const;
    GroupItem *findGroupAtPosition(const QPointF &scenePos,
                                   const std::vector<MovableImageItem *> &dragged) const;
    void checkGroupHover(const QPointF &scenePos);
    void clearGizmoHoverCursor();

    // Moves of the selection, each recorded as one undo step.
    void nudgeSelection(double dx, double dy);
    void finalizeMove();

    int interactionMode = None;
    bool createModeActive = false;
    NavGesture navGesture;
    QTimer smoothRestoreTimer;
    bool smoothPixmapSuspended = false;
    // Set by the keyboard handler while Space is held: a left drag then pans.
    bool spaceHeld = false;

public slots:
    void restoreSmoothPixmap();
    void onRubberBandChanged(QRect viewportRect, QPointF fromScene, QPointF toScene);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    void setupInput();
    // Pen and leave events of the viewport; true when the event was consumed.
    bool inputViewportEvent(QEvent *event);
    void forgetInputItem(const QGraphicsItem *item);
    void resetInputState();
    void setNavCursor(NavGesture::Mode mode);
    void startHandPan(Qt::MouseButton button, const QPoint &pos);
    bool pressSelectionGestures(QMouseEvent *event, const QPointF &scenePos);
    void pressClicks(QMouseEvent *event, const QPointF &scenePos);
    void moveSelectionMode(QMouseEvent *event, const QPointF &scenePos);
    void releaseTail(QMouseEvent *event, bool callBase);
    void recordDragStarts();
    void updateBands();
    void updateAxisLock(QMouseEvent *event);
    void releaseAxisLock();
    void updateHover(const QPointF &scenePos);
    void setHoverCursor(const QCursor &cursor);
    void endGroupDropHover();
    QGraphicsItem *topItemAt(const QPointF &scenePos) const;
    // Clicks select, drags move items or draw a rubber band.
    bool selectionGesturesActive() const;

    bool panning = false;
    int panButton = Qt::NoButton;
    QPoint panLastPos;
    bool tabletNavActive = false;
    bool ctrlClickPending = false;
    QGraphicsItem *ctrlClickItem = nullptr;
    QPoint ctrlClickPos;
    bool shiftClickPending = false;
    QGraphicsItem *shiftClickItem = nullptr;
    bool axisLocked = false;
    bool ctrlBandActive = false;
    QSet<QGraphicsItem *> ctrlBandInitial;
    bool shiftBandActive = false;
    QSet<QGraphicsItem *> shiftBandInitial;
    GroupItem *hoverGroup = nullptr;
    GroupItem *dropTargetGroup = nullptr;
    bool gizmoHoverCursorSet = false;
    bool hoverCursorSetThisMove = false;

    // ---- Import road: files and folders, probing, decoding and limits ----
public:
    // Lower-case suffixes (the part after the last dot) that import takes.
    static const QSet<QString> IMAGE_EXTENSIONS;
    static const QSet<QString> TEXT_EXTENSIONS;

    // Whether a picture of this size and frame count may be decoded; no notice.
    static bool imageWithinRamBudget(QSize size, int frames);
    // The same, with the tool hint on refusal.
    bool isImageWithinRamBudget(QSize size, int frames);
    // Animations are also limited to 16384 px on each side.
    bool isAnimatedImportWithinLimits(QSize size, int frames);
    // Imports local files and folders around a scene point.
    void importPaths(const QList<QUrl> &urls, QPointF scenePos);
    // Imports one picture file centred on a scene point as one undo step.
    void addImageFile(const QString &path, QPointF scenePos);
    // Merges a BeeRef board into this board as one undo step and reports it.
    void importBoardMerge(const QString &path);

    // New text items: scaled to show 24 px high at the current zoom.
    double textScreenScale() const;
    MovableTextItem *addTextItem(const QString &text, QPointF scenePos);

    // A picture of a multi-file import decoded ahead on a worker thread.
    struct ImportPrefetch;

    ProgressOverlay *progressOverlay = nullptr;
    bool importCancelRequested = false;
    // Picture metadata of this board; filled as pictures are registered.
    ImageDatabase imageDatabase;

public slots:
    void importImages();

private:
    void setupImport();
    void recordItemMetadata(MovableImageItem *item);
    // One picture file as a new item that is not yet on the board, or null
    // when it is refused (with its hint) or cannot be decoded. `still` tells
    // whether the item is a still picture.
    MovableImageItem *createImportItem(const QString &path, int maxDim, ImportPrefetch *prefetched,
                                       bool &still);
};
