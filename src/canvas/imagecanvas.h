// The one board of a window: a QGraphicsView that owns the scene with every
// board item and is the front that the rest of the program talks to. The work
// is done by parts it owns: the scene registry (what is on the board), the
// undo gate (every edit is recorded through pushUndo(), the lock), the chrome
// over the board, the selection queries, the import road and the tools that
// interpret pointer and key input. Its own state lives in a private part.
#pragma once

#include "board/progresscallbacks.h"
#include "canvas/canvasappearance.h"
#include "canvas/interactionmode.h"
#include "canvas/navgesture.h"
#include "edit/boardhost.h"
#include "edit/selectionfilter.h"
#include "items/grouphost.h"

#include <QGraphicsView>

#include <functional>
#include <memory>
#include <vector>

class AnimationGlue;
class CanvasDrops;
class CanvasKeyHandler;
class CanvasTools;
class EditWaitHost;
class FindController;
class GroupItem;
class GroupModeBar;
class ImageDatabase;
class ImportRoad;
class MovableImageItem;
class MovableTextItem;
class ProgressOverlay;
class QGraphicsItem;
class QMimeData;
class QUndoCommand;
class QUndoStack;
class QUrl;
class RenameController;
class RhiViewport;
class SceneRegistry;
class SelectionFilterBar;
class SelectionOrder;
class SmartGuides;
class SourceCache;
class TableItem;
class TextFormatBinding;
class TextOverlayWidget;
class TextPreferences;
class TransformGizmo;
class TvxLoadSession;
class UndoBudget;
class UndoGate;
class ViewChrome;
class WebDownloads;
namespace TvxFragment {
struct Pasted;
}

class ImageCanvas final : public QGraphicsView, public GroupHost, public BoardHost, public ViewSource
{
    Q_OBJECT

public:
    explicit ImageCanvas(QWidget *parent = nullptr);
    ~ImageCanvas() override;

    // The parts of the board other code reads.
    QUndoStack *undoStack() const;
    UndoBudget &undoBudget() const;
    // The GPU view; null until the view is set up.
    RhiViewport *rhiViewport() const;
    // Replaces the canvas's own GPU view, which is deleted (tests, benchmarks).
    void setRhiViewport(RhiViewport *view);
    // The spacing the arranging steps keep; the preferences dialog edits it in place.
    LayoutPreferences &layoutPreferences() const;
    // The pan and zoom bindings of the navigation in use.
    const NavGesture &navGesture() const;
    TextOverlayWidget *textOverlay() const;
    SourceCache *sourceCache() const override;
    ViewChrome &chrome() const;
    UndoGate &undoGate() const;
    // What keeps the window's input while an edit waits (see EditWaitHost);
    // null on a board without a window.
    EditWaitHost *editWaitHost() const;
    void setEditWaitHost(EditWaitHost *host);
    SceneRegistry &sceneRegistry() const;

    // Appearance (preferences dialog, window modes, the preference-colour step).
    const CanvasAppearance &appearance() const override;
    const CanvasSettings &canvasSettings() const;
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
    // The group leaves the board with everything in it.
    void removeGroupFromScene(GroupItem *group) override;
    void reloadItemInRenderer(MovableImageItem *item) override;
    void reloadItemPixels(MovableImageItem *item) override;
    void prioritizeNextUpload(MovableImageItem *item) override;
    void scheduleAtlasRebuild() override;
    void offerAtlasThumbnail(MovableImageItem *item, std::shared_ptr<RhiRenderer::PreparedThumb> thumb) override;
    QGraphicsScene *boardScene() const override { return scene(); }
    QTransform viewTransform() const override { return viewportTransform(); }
    QRectF visibleSceneRect() const override { return mapToScene(viewport()->rect()).boundingRect(); }
    QRect selectionBand() const override { return rubberBandRect(); }
    CropShading cropShading() const override;
    // The round-corner radius shown on the selection (0: none), and the
    // background-removal preview of the tool that runs.
    int cornerRadiusPreview() const override;
    void setCornerRadiusPreview(int radius);
    const std::vector<BgPreviewEntry> &bgPreviewEntries() const override;
    qint32 bgPreviewGeneration() const override;
    void renderNow() override;
    void maybeStartAsyncMipBuild(MovableImageItem *item);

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
    void waitForCanvasReady(int timeoutMs) override;
    // Waits as waitForCanvasReady does, and tells a load's progress display
    // (which may be empty) that it is waiting for the first frame and when
    // that wait is over.
    void waitForFirstReadyFrame(const LoadProgressCallback &progress, int timeoutMs);

    // View state, framing and the chrome over the board.
    void setViewState(double centreX, double centreY, double scale);
    void setPendingViewRestore(const QPointF &sceneCentre, const QTransform &transform);
    void frameView(bool selectionOnly);
    void setHudVisible(bool visible);
    bool isHudVisible() const;
    void refreshHudText();
    void setInfoHudVisible(bool visible);
    bool isInfoHudVisible() const;
    void showToolHint(const QString &text, int ms);
    void hideToolHint();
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
    std::vector<GroupItem *> sceneGroups() const;
    double nextTopZValue() const;
    void setGroupColor(const QColor &color) override;
    void setGridDotColor(const QColor &color) override;
    void setGroupCornerRadius(int radius);
    // Values the preferences dialog previews on the board while it is open.
    void setLeftHandedCursor(bool on);
    void setSmartPasteSplit(bool on);
    void setCropVectorMode(int mode);
    const NavSettings &navSettings() const;
    void setNavSettings(const NavSettings &settings);
    void setGreyscaleAll(bool on);
    // The switches the window's checkable rows show.
    bool isGridVisible() const;
    bool smartGuidesEnabled() const;
    bool isGreyscaleAll() const;
    // The create tool chosen (CreateToolBar::CreateTool; it outlives create
    // mode), and whether a stroke of the Draw tool is being drawn.
    int createTool() const;
    bool isStrokeInProgress() const;
    // Reloads one picture from its source file (the properties window's button).
    void reloadItemFromSource(MovableImageItem *item);
    void setGroupMarqueeMode(bool on);
    bool isGroupMarqueeMode() const override;
    GroupModeBar *groupModeBar() const;
    // The inline rename of pictures; it gets keys and clicks before anything else.
    RenameController &renameController() const;

    // The selection's transform box, the order in which items were selected,
    // and which kinds clicks and bands pick.
    const TransformGizmo &gizmo() const override;
    bool gizmoShown() const override;
    bool selectionOutlinesShown() const override;
    bool gizmoHandleAtPoint(const QPointF &viewportPos) const;
    SelectionOrder &selectionOrder() const;
    const SelectionFilter &selectionFilter() const;
    SelectionFilterBar *selectionFilterBar() const;
    // Stores the mask and applies it to every item.
    void setSelectionFilter(SelectionTypes mask);
    void applySelectionFilter();

    // Smart guides; a drag snaps to the items in view that `exclude` lets by.
    SmartGuides &smartGuides() const override;
    void setSmartGuidesEnabled(bool on);
    void clearSmartGuides();
    QList<QRectF> smartGuideTargets(const std::function<bool(const QGraphicsItem *)> &exclude = {}) const;

    // Whether Paste has something to paste (the context menu asks).
    bool hasClipboardContent() const;
    // A right click on a table cell being edited shows the table's own menu
    // and returns true; otherwise false, and the board's menu opens.
    bool tryShowTableEditContextMenu(const QPoint &globalPos, const QPointF &scenePos);

    // ---- Input: interaction modes and the tools that serve them ----
    // The canvas's one modal state (ImageCanvas::None, ImageCanvas::Crop, ...).
    using InteractionMode = CanvasMode::InteractionMode;
    using enum CanvasMode::InteractionMode;

    int interactionMode() const;
    void setInteractionMode(int newMode);
    bool isCreateModeActive() const;
    void setCreateModeActive(bool on);
    void exitInteractionMode();
    void endTransientMode();
    void restoreToolCursor();
    CanvasTools &tools() const;
    // The board's keyboard: canvas keys, held keys and chords, nudges.
    CanvasKeyHandler &keys() const;

    // View moves of the navigation, within the zoom limits (screen pixels per
    // scene unit); smooth pixmap drawing is suspended while the view moves.
    static constexpr double minViewScale() { return 0.001; }
    static constexpr double maxViewScale() { return 10.0; }
    void zoomAt(const QPoint &viewportPos, double factor);
    void zoomByKey(bool zoomIn);
    void panBy(const QPoint &delta);
    // Pans just enough that a scene rectangle (the caret being typed at)
    // shows with a margin inside the viewport.
    void keepInView(const QRectF &sceneRect);
    bool isSmoothPixmapSuspended() const;

    // The view's own handling of an event (item grabs, rubber band, focus item).
    void viewMouseEvent(QMouseEvent *event);
    void viewKeyEvent(QKeyEvent *event);

    // ---- Import road: files and folders, probing, decoding and limits ----
    ImportRoad &importRoad() const;
    // Whether a picture of this size and frame count may be decoded; no notice.
    static bool imageWithinRamBudget(QSize size, int frames);
    // Imports local files and folders around a scene point.
    void importPaths(const QList<QUrl> &urls, QPointF scenePos);
    // Merges a BeeRef board into this board as one undo step and reports it.
    void importBoardMerge(const QString &path);
    ProgressOverlay *progressOverlay() const override;

    // ---- Text items: the board's text look, creation and in-place editing ----
    // New text items: scaled to show 24 px high at the current zoom.
    double textScreenScale() const;
    MovableTextItem *addTextItem(const QString &text, QPointF scenePos);
    TextPreferences *textPreferences() const override;
    MovableTextItem *editingTextItem() const;
    bool isEditingTextItem(const MovableImageItem *item) const override;
    // A text or a cell was changed in an edit still running, or names were
    // typed in the rename box (the board counts as changed; typingChanged()
    // tells), and confirming the edits records it; confirming also closes
    // the text colour picker with its colour.
    bool hasUnrecordedTyping() const;
    void confirmEdits();
    // The one step the window's commands (save, save as, the questions
    // before closing, New and Open, export) take first, so that the file
    // holds the board as it is and the title tells the truth: a mouse
    // gesture (a drag, a handle, a crop, a stroke, a shape, the eraser) ends
    // as its release would, one undo step, and the rest of that press does
    // nothing; a change that follows the pointer (rotate, scale, opacity) is
    // committed as its click would; what was typed in a text or a cell is
    // recorded as one undo step while the edit goes on where it was.
    void settleEditsInProgress();
    // A mouse gesture, or a change that follows the pointer, is under way
    // and not recorded (a backup taken now would hold it half done).
    bool hasGestureInProgress() const;
    // The pointer moves to `global` as a move the board did not see would
    // have taken it, buttons held as they are (a key read late found it
    // further on than its last move).
    void followPointerTo(const QPoint &global);
    // A new text under the pointer (or the selected picture's title), edited.
    void createTextAtCursor(int compositePasses);
    void startEditingText(MovableTextItem *text, bool isNew, const QPointF &itemPos);
    // While paused, the keyboard leaving the text or cell being edited (for
    // a popover, a dialog of the window) does not end the edit; resuming
    // gives the keyboard back to it.
    void pauseTextFocusTracking();
    void resumeTextFocusTracking();

    // The floating format bar over the edited text or the selected texts.
    TextFormatBinding &textFormat() const;
    void showTextFormatBar();
    void hideTextFormatBar();
    void updateTextFormatBarForSelection();
    void updateTextFormatBarState();
    void updateTextFormatBarPosition();
    FindController &findController() const;

    // Picture metadata of this board; filled as pictures are registered.
    ImageDatabase &imageDatabase();
    // Records the metadata of a picture that has none recorded yet.
    void recordItemMetadata(MovableImageItem *item);

    // The stamp of the board file last read or written; empty after clearing.
    const QString &boardFileStamp() const;
    void setBoardFileStamp(const QString &stamp);
    // The progressive load filling this board (null when none runs); the
    // canvas shows its progress and deletes it once it has finished.
    TvxLoadSession *activeLoadSession() const;
    void setActiveLoadSession(TvxLoadSession *session);
    void cancelActiveLoadSession();

    // ---- Content from outside: drops, web pictures and their downloads ----
    // A decoded picture centred on a scene point as one undo step.
    void addWebImage(const QImage &image, const QString &source, QPointF scenePos);
    void startWebImageDownload(const QString &url, QPointF scenePos);
    void placeDownloadedImage(const QByteArray &bytes, const QString &url, QPointF scenePos);
    void refreshDownloadPill();
    // A drag of the selection that leaves the viewport becomes a file drag.
    bool maybeStartDragOut(const QPoint &viewportPos);
    CanvasDrops &drops() const;
    WebDownloads &webDownloads() const;

    // The selected animations' controls, frame strips, sync and extraction.
    AnimationGlue &animations() const;
    bool canExtractGifFrames() const;
    bool canSyncAnimations() const;
    bool canShowProperties() const;

    // ---- What the tools and steps do, under the names the rest of the program calls ----
    void commitImageRename(const std::vector<std::pair<MovableImageItem *, QString>> &names);
    bool commitPaste(TvxFragment::Pasted &&pasted);
    void collectCloneSelection(std::vector<GroupItem *> &groups, std::vector<MovableImageItem *> &loose) const;
    static bool canAcceptDropMime(const QMimeData *mime);
    bool splitImageItem(MovableImageItem *item, bool smart);
    MovableImageItem *firstBindableSelected() const;
    MovableImageItem *pickEraseTarget() const;
    void applySmartGuides();
    QPointF cropSnapPoint(QPointF scenePoint, bool force);
    void updateBgRemovePreview(QPoint viewportPos);
    void updateTableSizeLabel(TableItem *table);
    void fadeOutTableSizeLabel();
    // A picture being painted on shows its working image until the edit ends.
    void beginItemLiveEdit(MovableImageItem *item, const QImage &image);
    void updateItemLiveRegion(MovableImageItem *item, const QImage &image, const QRect &rect);
    void endItemLiveEdit(MovableImageItem *item);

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
    // A dropped ".tvx" or ".bee" board, for the window to open.
    void tvxFileDropped(const QString &path);
    // hasUnrecordedTyping() changed.
    void typingChanged();

public slots:
    void performUndo();
    void performRedo();
    // Copy, cut, paste, duplicate and delete of the selection.
    void copySelected();
    void cutSelected();
    void pasteAtCursor();
    void duplicateSelected();
    void deleteSelected();
    void frameViewAction();
    void toggleGridAction();
    void toggleCanvasLockAction();
    void shrinkToSelection();
    void toggleGreyscaleAllAction();
    void toggleSmartGuidesAction();
    // The eraser and the colour sampler: enter, or leave when active.
    void toggleEraseMode();
    void toggleEyedropperMode();
    // Shows or hides the selected items as one undo step.
    void toggleVisibilityAction();
    // Reloads the selected pictures from their source files as one undo step.
    void reloadSelectedFromSource();
    // Rotate and scale the selection by the pointer until a click commits.
    void activateRotateMode();
    void activateScaleMode();
    void restoreSmoothPixmap();
    void importImages();
    void createTextAtCursorAction();
    void confirmTextEdit();
    void onTitleAlignmentChanged(const QString &alignment);
    void activateFind();
    // Table mode on or off (Shift+T, Tools menu).
    void createTableMode();
    void activateTableMode();
    void deactivateTableMode();
    void startEditingTable(TableItem *table, int row, int column, const QPointF *itemPos);
    void confirmTableEdit();
    void onTableCellChanged(int row, int column, int newRow, int newColumn);
    void onTableStructuralDragBegan();
    void onTableStructuralDragEnded();
    void onTableColumnResized(int column, double oldWidth, double newWidth);
    void onTableRowResized(int row, double oldHeight, double newHeight);
    void onTableStructureChangeRequested(int kind);
    void onTableStripDeleteRequested(bool rows, int first, int count);
    void onRubberBandChanged(QRect viewportRect, QPointF fromScene, QPointF toScene);

    // Selection, arrangement and picture steps of the menus and keys; each
    // is one undo step.
    void showProperties();
    void selectAll();
    void deselectAll();
    void groupSelected();
    void ungroupSelected();
    void resetRotation();
    void bringToFront();
    void sendToBack();
    void flipHorizontal();
    void flipVertical();
    // direction: "Up", "Down", "Left" or "Right".
    void stackSelected(const QString &direction);
    void alignSelected(const QString &direction);
    void matchSelectedSize(Qt::Orientation orientation);
    void sortSelected();
    void packSelected();
    void packDenseSelected();
    void openDensePackSettings();
    void distributeSelected();
    void toggleGreyscaleSelected();
    void roundCornersSelected();
    void openRoundCornersSettings();
    void separateSelectedImages();
    void mergeSelectedItems();
    void extractGifFrames();
    void syncSelectedAnimations();
    void labelSelected();
    void openLabelerSettings();
    void beginRenameSelected();

    // Entering and leaving the interaction modes.
    void activateOpacityMode();
    void commitOpacity();
    void cancelOpacity();
    void activateBgRemove();
    void deactivateBgRemove();
    void clearBgRemovePreview();
    void enterCropModeAction();
    void enterCropMode();
    void applyCrop();
    void cancelCrop();
    void toggleCreateMode();
    void setCreateTool(int tool);
    void updateCreateBarBinding();
    void commitActiveStroke();
    void commitActiveShape();
    void beginShapeStylePick(bool stroke);
    void endShapeStylePick(bool stroke, bool commit);

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    struct Private;

    void setupView();
    void readSettings();
    void makeConnections();
    void setupFormatBarAndFind();
    void disableSmoothPixmap();
    void updateViewLayers();
    // Lets go of every button held on the board, as the user would have.
    void endPointerGesture();
    // Before an undo or redo: gestures and edits end as steps of their own.
    void endEditsForUndo();

    std::unique_ptr<Private> d;
};
