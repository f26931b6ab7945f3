// The one board of a window: a QGraphicsView that owns the scene with every
// board item and is the front that the rest of the program talks to. The work
// is done by parts it owns: the scene registry (what is on the board), the
// undo gate (every edit is recorded through pushUndo(), the lock), the chrome
// over the board, the selection queries, the import road and the tools that
// interpret pointer and key input.
#pragma once

#include "canvas/canvasappearance.h"
#include "canvas/interactionmode.h"
#include "edit/boardhost.h"
#include "edit/selectionfilter.h"
#include "imaging/imagedatabase.h"
#include "imaging/imagedecoder.h"
#include "items/grouphost.h"

#include <QGraphicsView>
#include <QPointF>
#include <QPointer>
#include <QRect>
#include <QSet>
#include <QSize>
#include <QString>
#include <QTimer>
#include <QTransform>

#include <functional>
#include <memory>
#include <vector>

class BoardHost;
class CanvasDrops;
class CanvasKeyHandler;
class CanvasTool;
class CanvasTools;
class FindController;
class GroupItem;
class GroupModeBar;
class LoadingPill;
class MovableImageItem;
class MovableTextItem;
class NavSettings;
class ProgressOverlay;
class QGraphicsItem;
class SelectionFilterBar;
class SelectionOrder;
class SmartGuides;
class TransformGizmo;
class QCursor;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QKeyEvent;
class QLabel;
class QMouseEvent;
class QTextCharFormat;
class QThreadPool;
class QUndoCommand;
class QUndoStack;
class QUrl;
class QWheelEvent;
class RenameController;
class RhiViewport;
class SceneRegistry;
class SourceCache;
class TextEditTool;
class TextFormatBar;
class TextFormatBinding;
class TextOverlayWidget;
class TextPreferences;
class TvxLoadSession;
class UndoBudget;
class UndoGate;
class ViewChrome;
class WebDownloads;

class ImageCanvas final : public QGraphicsView, public GroupHost, public BoardHost, public ViewSource
{
    Q_OBJECT

public:
    using BackgroundGrid = ::BackgroundGrid;

    explicit ImageCanvas(QWidget *parent = nullptr);
    ~ImageCanvas() override;

    // The parts of the board other code reads.
    QUndoStack *undoStack() const;
    UndoBudget &undoBudget() const;
    RhiViewport *gpuView() const { return gpu; }
    // Puts another GPU view in place of the canvas's own, which is deleted
    // (tests and benchmarks measure their own).
    void setGpuView(RhiViewport *view);
    TextOverlayWidget *textOverlay() const { return overlay; }
    SourceCache *sourceCache() const override { return cache; }
    ViewChrome &chrome() const { return *viewChrome; }
    UndoGate &undoGate() const { return *gate; }
    // Null until the first background mip build.
    QThreadPool *mipBuildPool() const;

    // Appearance (preferences dialog, window modes, the preference-colour step).
    const CanvasAppearance &appearance() const override { return look; }
    const CanvasSettings &canvasSettings() const { return prefs; }
    void setCanvasColor(const QColor &color) override;
    void setGradientBackground(bool on);
    void setGradientColor1(const QColor &color) override;
    void setGradientColor2(const QColor &color) override;
    void setGrid(const BackgroundGrid &grid);
    void setToolLabelsVisible(bool on);
    void setOverlayMode(bool on);
    void reloadUndoBudgetFromSettings();

    // Scene registration and renderer hooks.
    bool selectableAllowed(MovableImageItem *item) const;
    void registerSceneItem(MovableImageItem *item, bool recordMetadata);
    void addItemToScene(MovableImageItem *item, bool recordMetadata);
    void addItemToScene(MovableImageItem *item) override;
    void addGroupToScene(GroupItem *group) override;
    void unwireSceneItem(MovableImageItem *item);
    void removeItemFromScene(MovableImageItem *item) override;
    // The group leaves the board with everything in it; nothing keeps a
    // pointer to any of them.
    void removeGroupFromScene(GroupItem *group) override;
    void reloadItemInRenderer(MovableImageItem *item) override;
    void reloadItemPixels(MovableImageItem *item);
    void scheduleAtlasRebuild() override;
    QGraphicsScene *boardScene() const override { return scene(); }
    QTransform viewTransform() const override { return viewportTransform(); }
    QRectF visibleSceneRect() const override { return mapToScene(viewport()->rect()).boundingRect(); }
    QRect selectionBand() const override { return rubberBandRect(); }
    void renderNow() override;
    void maybeStartAsyncMipBuild(MovableImageItem *item);
    void startAsyncMipBuild(MovableImageItem *item);

    // The undo gate and the lock.
    void pushUndo(QUndoCommand *command);
    void endUndoMacro();
    bool readOnlyBlocked();
    bool isReadOnly() const;
    bool isCanvasLocked() const;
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
    void updateGizmo() override;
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
    void setGroupColor(const QColor &color) override;
    void setGridDotColor(const QColor &color) override;
    void setGroupCornerRadius(int radius);
    void setGreyscaleAll(bool on);
    void setGroupMarqueeMode(bool on);
    bool isGroupMarqueeMode() const override { return groupMarqueeMode; }
    // Shown while a group is selected or the in-group marquee mode is on.
    void updateGroupModeBar();
    GroupModeBar *groupModeBar() const { return groupBar; }
    // The selection in the order the user made it.
    QList<QGraphicsItem *> selectedInOrder() const;
    // The inline rename of pictures; it gets keys and clicks before anything else.
    RenameController &renameController() const { return *renamer; }

    // The selection's transform box (kept current by updateGizmo), the order
    // in which items were selected, and which kinds clicks and bands pick.
    const TransformGizmo &gizmo() const override { return *transformGizmo; }
    bool gizmoShown() const override { return mode != Crop; }
    // A gizmo handle lies under the viewport point.
    bool gizmoHandleAtPoint(const QPointF &viewportPos) const;
    SelectionOrder &selectionOrder() const { return *order; }
    const SelectionFilter &selectionFilter() const { return filter; }
    SelectionFilterBar *selectionFilterBar() const { return filterBar; }
    // Stores the mask and applies it to every item.
    void setSelectionFilter(SelectionTypes mask);
    void applySelectionFilter();

    // Smart guides: the switch, the guide lines shown during a drag and the
    // rectangles a drag snaps to (items in view that `exclude` does not skip).
    SmartGuides &smartGuides() const override { return *guides; }
    bool isSmartGuidesEnabled() const;
    void setSmartGuidesEnabled(bool on);
    void clearSmartGuides();
    QList<QRectF> smartGuideTargets(const std::function<bool(const QGraphicsItem *)> &exclude = {}) const;

signals:
    void canvasColorChanged(const QColor &color);
    void groupMarqueeModeToggled(bool enabled);
    void canvasLockToggled(bool locked);
    void greyscaleAllToggled(bool enabled);
    void smartGuidesToggled(bool enabled);
    void undoToastRequested(const QString &message);
    // A multi-file import keeps the window painting by processing events while
    // it holds plain item pointers; the window refuses edits and file commands
    // between these two signals.
    void importStarted();
    void importFinished();

public slots:
    void performUndo();
    void performRedo();
    // Copy, cut, paste, duplicate and delete of the selection.
    void copySelected();
    void cutSelected();
    void pasteAtCursor();
    void duplicateSelected();
    void deleteSelected();

public:
    // Whether Paste has something to paste (the context menu asks).
    bool hasClipboardContent() const;

public slots:
    void frameViewAction();
    void toggleGridAction();
    void toggleCanvasLockAction();
    void shrinkToSelection();
    void toggleGreyscaleAllAction();
    void toggleSmartGuidesAction();
    // Rotate and scale the selection by the pointer until a click commits.
    void activateRotateMode();
    void activateScaleMode();

    // ---- Input: interaction modes and the tools that serve them ----
public:
    // The canvas's one modal state (ImageCanvas::None, ImageCanvas::Crop, ...).
    using InteractionMode = CanvasMode::InteractionMode;
    using enum CanvasMode::InteractionMode;

    int interactionMode() const { return mode; }
    void setInteractionMode(int newMode) { mode = newMode; }
    bool isCreateModeActive() const { return createModeActive; }
    void setCreateModeActive(bool on) { createModeActive = on; }
    void exitInteractionMode();
    void endTransientMode();
    void restoreToolCursor();

    CanvasTools &tools() const { return *toolTable; }
    // The board's keyboard: canvas keys, held keys and chords, nudges.
    CanvasKeyHandler &keys() const { return *keyHandler; }
    const NavSettings &navSettings() const;
    void setNavSettings(const NavSettings &settings);
    // A preset navigation drag (mouse or pen) is running.
    bool isNavigating() const;
    // Set by the keyboard handler while Space is held: a left drag then pans.
    void setSpaceHeld(bool held);

    // View moves of the navigation; smooth pixmap drawing is suspended while
    // the view moves.
    void zoomAt(const QPoint &viewportPos, double factor);
    void zoomByKey(bool zoomIn);
    void panBy(const QPoint &delta);
    bool isSmoothPixmapSuspended() const { return smoothPixmapSuspended; }

    // Hit tests for tools.
    bool interactiveItemAtPoint(const QPointF &scenePos) const;
    bool clickLandsOnItem(const QPointF &scenePos) const;
    // The view's own handling of a mouse event (item grabs, the rubber band).
    void viewMouseEvent(QMouseEvent *event);
    // The view's own handling of a key event (the scene's focus item gets it).
    void viewKeyEvent(QKeyEvent *event);
    // An override cursor shown over every widget stacked on the canvas for
    // the rest of this pointer move.
    void setHoverCursor(const QCursor &cursor);
    void clearGizmoHoverCursor();

    // Moves of the selection, each recorded as one undo step; nudges with the
    // same non-zero burst merge into one step.
    void nudgeSelection(double dx, double dy, quint64 burst = 0);
    void finalizeMove();

public slots:
    void restoreSmoothPixmap();

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    // The key entry point: the navigate tool, then the active tool, then the
    // canvas keys, then the view's own handling.
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

    // ---- Import road: files and folders, probing, decoding and limits ----
public:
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

    // ---- Text items: the board's text look, creation and in-place editing ----
public:
    TextPreferences *textPreferences() const override { return textPrefs; }
    TextEditTool &textEdit() const;
    MovableTextItem *editingTextItem() const;
    bool isEditingTextItem(const MovableImageItem *item) const;
    // A new text under the pointer (or the title of the one selected picture),
    // being edited.
    void createTextAtCursor(int compositePasses);
    void startEditingText(MovableTextItem *text, bool isNew, const QPointF &itemPos);
    void pauseTextFocusTracking();
    void resumeTextFocusTracking();
    std::vector<MovableTextItem *> selectedTextItems() const;

    // The floating format bar over the edited text or the selected texts.
    TextFormatBar *textFormatBar() const;
    void showTextFormatBar();
    void hideTextFormatBar();
    void updateTextFormatBarForSelection();
    void updateTextFormatBarState();
    void updateTextFormatBarPosition();
    // One undo step for the selected texts that the format changes.
    void applyFormatToSelectedTextItems(const QTextCharFormat &format);
    void clearFormatOnSelectedTextItems();
    FindController &findController() const { return *finder; }

public slots:
    void createTextAtCursorAction();
    void confirmTextEdit();
    void onTitleAlignmentChanged(const QString &alignment);
    void activateFind();

public:
    ProgressOverlay *progressOverlay() const { return progress; }
    // Picture metadata of this board; filled as pictures are registered.
    ImageDatabase &imageDatabase() { return metadata; }
    // Records the metadata of a picture that has none recorded yet.
    void recordItemMetadata(MovableImageItem *item);

    // The board file this board was last read from or written to, as its
    // stamp (TvxFormat::boardFileStamp); empty when none, also after the
    // board was cleared.
    const QString &boardFileStamp() const { return fileStamp; }
    void setBoardFileStamp(const QString &stamp) { fileStamp = stamp; }
    // The progressive load filling this board; null when none runs. The
    // canvas shows its progress on the loading pill, tells it which items
    // leave the board, and deletes it once it has finished.
    TvxLoadSession *activeLoadSession() const;
    void setActiveLoadSession(TvxLoadSession *session);
    // Cancels the running load (the pill's Cancel, another board opened,
    // the window closed); nothing when none runs.
    void cancelActiveLoadSession();

public slots:
    void importImages();

    // ---- Content from outside: drops, web pictures and their downloads ----
public:
    // Imports a file drop, or queues it while another dropped import runs.
    void runDroppedImport(const QList<QUrl> &urls, QPointF scenePos);
    // A decoded picture from a drop or a download, centred on a scene point
    // as one undo step; refused with the budget hint when too large.
    void addWebImage(const QImage &image, const QString &source, QPointF scenePos);
    void startWebImageDownload(const QString &url, QPointF scenePos);
    void placeDownloadedImage(const QByteArray &bytes, const QString &url, QPointF scenePos);
    void refreshDownloadPill();
    // While selected items are dragged: once the pointer is more than 6 px
    // outside the viewport, the items go back to where the press began and
    // a drag of them as files into other programs starts.
    bool maybeStartDragOut(const QPoint &viewportPos);
    CanvasDrops &drops() const { return *dropHandler; }
    WebDownloads &webDownloads() const { return *downloads; }

signals:
    // A dropped ".tvx" or ".bee" board, for the window to open.
    void tvxFileDropped(const QString &path);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void setupDrops();

    void setupView();
    void setupFormatBarAndFind();
    void readSettings();
    void makeConnections();
    void resetInputState();
    CanvasTool &activeTool() const;
    bool toolKeyEvent(QKeyEvent *event);
    void disableSmoothPixmap();
    void setupImport();
    // One picture file as a new item that is not yet on the board, or null
    // when it is refused (with its hint) or cannot be decoded. `still` tells
    // whether the item is a still picture.
    MovableImageItem *createImportItem(const QString &path, int maxDim, ImageDecoder::FileRead *prefetched,
                                       bool &still);
    // Whether the decoder's limits take a probed picture; shows the refusal.
    bool acceptProbe(ImageDecoder::Probe probe, bool animated);

    UndoGate *gate = nullptr;
    SceneRegistry *registry = nullptr;
    ViewChrome *viewChrome = nullptr;
    std::unique_ptr<CanvasTools> toolTable;
    std::unique_ptr<CanvasKeyHandler> keyHandler;
    RhiViewport *gpu = nullptr;
    TextOverlayWidget *overlay = nullptr;
    SourceCache *cache = nullptr;
    CanvasAppearance look;
    CanvasSettings prefs;
    bool groupMarqueeMode = false;
    GroupModeBar *groupBar = nullptr;
    RenameController *renamer = nullptr;
    std::unique_ptr<TransformGizmo> transformGizmo;
    std::unique_ptr<SmartGuides> guides;
    SelectionOrder *order = nullptr;
    SelectionFilter filter;
    SelectionFilterBar *filterBar = nullptr;

    int mode = None;
    bool createModeActive = false;
    QTimer smoothRestoreTimer;
    bool smoothPixmapSuspended = false;
    bool gizmoHoverCursorSet = false;
    bool hoverCursorSetThisMove = false;

    QRect shrinkSavedGeometry;
    QTransform shrinkSavedTransform;
    int shrinkSavedScrollX = 0;
    int shrinkSavedScrollY = 0;
    bool pendingViewRestore = false;
    QPointF pendingRestoreCentre;
    QTransform pendingRestoreTransform;

    ProgressOverlay *progress = nullptr;
    bool importCancelRequested = false;
    TextPreferences *textPrefs = nullptr;
    TextFormatBinding *formatBinding = nullptr;
    FindController *finder = nullptr;
    ImageDatabase metadata;
    QString fileStamp;
    QPointer<TvxLoadSession> loadSession;
    CanvasDrops *dropHandler = nullptr;
    WebDownloads *downloads = nullptr;
};
