// The one board of a window: a QGraphicsView that owns the scene with every
// board item, the undo stack with its memory budget, and the widgets that float
// over the board. Every item enters and leaves the scene through the canvas,
// and every edit is recorded through its one undo gate, pushUndo().
#pragma once

#include "edit/undobudget.h"
#include "items/grouphost.h"

#include <QColor>
#include <QElapsedTimer>
#include <QGraphicsView>
#include <QHash>
#include <QPointF>
#include <QRect>
#include <QTimer>
#include <QTransform>

#include <vector>

class GroupItem;
class InfoHud;
class LoadingPill;
class MovableImageItem;
class QLabel;
class QThreadPool;
class QUndoCommand;
class QUndoStack;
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
};
