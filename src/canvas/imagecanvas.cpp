// Construction, settings, appearance and lifetime of the canvas.
#include "canvas/imagecanvas.h"
#include "canvas/imagecanvasprivate.h"
#include "canvas/keypointer.h"

#include "canvas/animationglue.h"
#include "annotate/createtoolbar.h"
#include "canvas/canvasdrops.h"
#include "canvas/canvaskeyhandler.h"
#include "canvas/groupmodebar.h"
#include "canvas/importroad.h"
#include "canvas/renamecontroller.h"
#include "canvas/sceneregistry.h"
#include "canvas/textformatbinding.h"
#include "canvas/textoverlaywidget.h"
#include "canvas/tools/canvastools.h"
#include "canvas/tools/createtool.h"
#include "canvas/tools/navigatetool.h"
#include "canvas/tools/selecttool.h"
#include "canvas/tools/tableedittool.h"
#include "canvas/tools/textedittool.h"
#include "canvas/undogate.h"
#include "canvas/viewchrome.h"
#include "edit/selectionfilterbar.h"
#include "edit/selectionorder.h"
#include "edit/smartguides.h"
#include "edit/transformgizmo.h"
#include "imaging/sourcecache.h"
#include "items/groupitem.h"
#include "render/rhiviewport.h"
#include "text/findcontroller.h"
#include "text/movabletextitem.h"
#include "text/textpreferences.h"
#include "transfer/webdownloads.h"

#include <QEvent>

#include <algorithm>
#include <QGraphicsScene>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QSettings>
#include <QUndoStack>

namespace {

// Builds the board canvas, reads its settings, wires its parts together and takes them apart
// again. The constructor makes the undo gate, scene registry and scene first, then setupView
// creates the viewport, GPU view, text overlay and tools, and makeConnections links these with the
// chrome, bars and controllers it creates. Shared state sits in the private part: look for
// appearance, prefs for behaviour. The setters change that state in memory and redraw where it
// shows; they do not write QSettings. Many accessors dereference parts made during construction,
// so they need a fully built canvas.
constexpr qint64 MiB = 1024 * 1024;

// The fallback covers only an absent key. A stored text that does not parse as a colour gives an
// invalid QColor, not the fallback.
QColor settingsColor(const char *key, const QColor &fallback)
{
    const QVariant value = QSettings().value(QLatin1String(key));
    if (!value.isValid())
        return fallback;
    // A string variant can convert to QColor too, so the type test is what limits this branch to
    // values stored as real colours. Text goes through fromString below.
    if (value.canConvert<QColor>() && value.userType() == QMetaType::QColor)
        return value.value<QColor>();
    return QColor::fromString(value.toString());
}

// The clamp also applies to text that is no number: toInt gives 0, which is raised to low. For
// grid/spacing (fallback 64, range 10 to 1000) a missing key gives 64, 5 gives 10, and unreadable
// text gives 10 as well.
int clampedSetting(const char *key, int fallback, int low, int high)
{
    return std::clamp(QSettings().value(QLatin1String(key), fallback).toInt(), low, high);
}

} // namespace

// The order matters: undoStack() and undoBudget() go through the gate, readSettings() and
// makeConnections() use scene(), and makeConnections() uses the GPU view and overlay that
// setupView() creates.
ImageCanvas::ImageCanvas(QWidget *parent)
    : QGraphicsView(parent)
    , d(std::make_unique<Private>())
{
    KeyPointer::install();
    // A fixed rectangle of 2,000,000 units a side, centred on the origin. With an explicit
    // rectangle the scene does not grow or shrink with its items, so the scroll range stays
    // steady.
    auto *boardScene = new QGraphicsScene(-1000000, -1000000, 2000000, 2000000, this);
    d->gate = new UndoGate(this);
    d->registry = new SceneRegistry(boardScene, this);
    d->textPrefs = new TextPreferences(this);

    d->layout.spacing = std::clamp(QSettings().value(QStringLiteral("layout/spacing"), 1).toInt(), 0, 1000);
    // The grid starts hidden; only its dot size, spacing and colour are taken from the settings.
    d->look.grid.visible = false;
    d->look.grid.dotSize = clampedSetting("grid/dotSize", 1, 1, 20);
    d->look.grid.spacing = clampedSetting("grid/spacing", 64, 10, 1000);
    {
        // No default: an absent key leaves the colour invalid, which the GPU
        // view takes as "pick one that suits the background".
        const QVariant dot = QSettings().value(QStringLiteral("grid/dotColor"));
        // This test only asks whether the key exists. settingsColor then reads it again because
        // the value may be stored as a colour or as text.
        if (dot.isValid())
            d->look.grid.dotColor = settingsColor("grid/dotColor", QColor());
    }

    setScene(boardScene);
    d->transformGizmo = std::make_unique<TransformGizmo>();
    d->guides = std::make_unique<SmartGuides>();
    d->order = new SelectionOrder(boardScene, this);
    // QUndoStack accepts a new limit only while it is empty, so this has to happen before any
    // command is pushed.
    undoStack()->setUndoLimit(clampedSetting("undo/maxSteps", 100, 5, 1000));
    // The product needs 64 bits: the upper bound of 16384 MB is 17,179,869,184 bytes, far beyond a
    // 32-bit int.
    undoBudget().setBudgetBytes(qint64(clampedSetting("undo/memoryBudgetMB", 1024, 64, 16384)) * MiB);
    d->cache = new SourceCache(this);
    // Without an index, adding, moving and removing items costs no tree upkeep, while every lookup
    // by position walks through the items.
    boardScene->setItemIndexMethod(QGraphicsScene::NoIndex);

    setupView();
    makeConnections();
    setupFormatBarAndFind();
}

// The private part is destroyed after this body but before QObject deletes the children, so
// signals sent by the scene or the stack in between would reach handlers that use a d already
// gone. The connections are therefore cut here, while all pointers are still valid.
ImageCanvas::~ImageCanvas()
{
    // The scene and the undo stack die later, as our children; they must not
    // call back into a canvas that is half gone.
    delete d->animations;
    d->animations = nullptr;
    disconnect(scene(), nullptr, this, nullptr);
    // Everyone's, not only ours: the stack says its index changed once more
    // as it empties itself, and a listener outside (an open Preferences
    // dialog reading the board's colours) would read a canvas half gone.
    disconnect(undoStack(), nullptr, nullptr, nullptr);
    disconnect(d->gate, nullptr, this, nullptr);
    disconnect(d->registry, nullptr, this, nullptr);
    // The selection order, GPU view and overlay are receivers in their own right; cutting the
    // scene's connections to the canvas does not touch theirs.
    disconnect(scene(), nullptr, d->order, nullptr);
    if (d->gpu) {
        disconnect(scene(), nullptr, d->gpu, nullptr);
    }
    if (d->overlay) {
        disconnect(scene(), nullptr, d->overlay, nullptr);
    }
    d->viewChrome->clearHoverCursor();
    // Waits here, while the private part still exists, and not later when the registry is deleted
    // as a child.
    d->registry->waitForBuilds();
}

QUndoStack *ImageCanvas::undoStack() const
{
    return d->gate->stack();
}

UndoBudget &ImageCanvas::undoBudget() const
{
    return d->gate->budget();
}

RhiViewport *ImageCanvas::rhiViewport() const
{
    return d->gpu;
}

TextOverlayWidget *ImageCanvas::textOverlay() const
{
    return d->overlay;
}

SourceCache *ImageCanvas::sourceCache() const
{
    return d->cache;
}

ViewChrome &ImageCanvas::chrome() const
{
    return *d->viewChrome;
}

UndoGate &ImageCanvas::undoGate() const
{
    return *d->gate;
}

EditWaitHost *ImageCanvas::editWaitHost() const
{
    return d->waitHost;
}

void ImageCanvas::setEditWaitHost(EditWaitHost *host)
{
    d->waitHost = host;
}

SceneRegistry &ImageCanvas::sceneRegistry() const
{
    return *d->registry;
}

const CanvasAppearance &ImageCanvas::appearance() const
{
    return d->look;
}

const CanvasSettings &ImageCanvas::canvasSettings() const
{
    return d->prefs;
}

// Needs the tool table, which setupView() creates near its end. Code that can run earlier tests
// d->toolTable instead, as gizmoShown() does.
CanvasTools &ImageCanvas::tools() const
{
    return *d->toolTable;
}

CanvasKeyHandler &ImageCanvas::keys() const
{
    return *d->keyHandler;
}

RenameController &ImageCanvas::renameController() const
{
    return *d->renamer;
}

AnimationGlue &ImageCanvas::animations() const
{
    return *d->animations;
}

GroupModeBar *ImageCanvas::groupModeBar() const
{
    return d->groupBar;
}

const TransformGizmo &ImageCanvas::gizmo() const
{
    return *d->transformGizmo;
}

// The tool table is tested because the GPU view exists before the tools do and may ask during
// setup.
bool ImageCanvas::gizmoShown() const
{
    // A table whose cell is edited shows its own state, without the box.
    return d->mode != Crop && !(d->toolTable && d->toolTable->tableEdit().editingTable());
}

// Unlike the gizmo, the outlines stay in Crop mode; only an edited table cell hides them.
bool ImageCanvas::selectionOutlinesShown() const
{
    return !(d->toolTable && d->toolTable->tableEdit().editingTable());
}

SelectionOrder &ImageCanvas::selectionOrder() const
{
    return *d->order;
}

const SelectionFilter &ImageCanvas::selectionFilter() const
{
    return d->filter;
}

SelectionFilterBar *ImageCanvas::selectionFilterBar() const
{
    return d->filterBar;
}

SmartGuides &ImageCanvas::smartGuides() const
{
    return *d->guides;
}

bool ImageCanvas::isGroupMarqueeMode() const
{
    return d->groupMarqueeMode;
}

int ImageCanvas::interactionMode() const
{
    return d->mode;
}

// Only stores the value. Nothing is entered, left, redrawn or signalled here, so the caller must
// do the work that goes with the change.
void ImageCanvas::setInteractionMode(int newMode)
{
    d->mode = newMode;
}

bool ImageCanvas::isCreateModeActive() const
{
    return d->createModeActive;
}

void ImageCanvas::setCreateModeActive(bool on)
{
    d->createModeActive = on;
}

bool ImageCanvas::isSmoothPixmapSuspended() const
{
    return d->smoothPixmapSuspended;
}

TextPreferences *ImageCanvas::textPreferences() const
{
    return d->textPrefs;
}

FindController &ImageCanvas::findController() const
{
    return *d->finder;
}

TextFormatBinding &ImageCanvas::textFormat() const
{
    return *d->formatBinding;
}

ImageDatabase &ImageCanvas::imageDatabase()
{
    return d->metadata;
}

const QString &ImageCanvas::boardFileStamp() const
{
    return d->fileStamp;
}

void ImageCanvas::setBoardFileStamp(const QString &stamp)
{
    d->fileStamp = stamp;
}

CanvasDrops &ImageCanvas::drops() const
{
    return *d->dropHandler;
}

WebDownloads &ImageCanvas::webDownloads() const
{
    return *d->downloads;
}

// Tests and benchmarks measure a GPU view of their own.
void ImageCanvas::setRhiViewport(RhiViewport *view)
{
    // The old view goes first, and its signal connections go with it. The canvas then treats the
    // new view as its own: the next call deletes it, so it must be a different object from the
    // current one.
    delete d->gpu;
    d->gpu = view;
    d->registry->setGpuView(view);
}

// Builds from the bottom up: the viewport, then its two child layers, then the settings, then the
// tools, which receive a canvas that already has its viewport and preferences.
void ImageCanvas::setupView()
{
    // Must come before any use of viewport() below, because QGraphicsView deletes the previous
    // viewport when it is replaced, along with its children.
    setViewport(new QWidget);
    // Hover cursors over handles, frames and links need moves without a
    // button held.
    viewport()->setMouseTracking(true);

    d->gpu = new RhiViewport(this, viewport());
    d->gpu->resize(viewport()->size());
    d->gpu->show();
    d->registry->setGpuView(d->gpu);

    d->overlay = new TextOverlayWidget(this, viewport());
    // The overlay covers the whole viewport, so without this it would take the clicks and moves
    // meant for the board.
    d->overlay->setAttribute(Qt::WA_TransparentForMouseEvents);
    d->overlay->setAttribute(Qt::WA_TranslucentBackground);
    d->overlay->setAutoFillBackground(false);
    d->overlay->resize(viewport()->size());
    d->overlay->show();
    // Keeps the overlay above the GPU view, its sibling in the same viewport.
    d->overlay->raise();

    setRenderHint(QPainter::Antialiasing);
    setRenderHint(QPainter::SmoothPixmapTransform);
    setViewportUpdateMode(QGraphicsView::FullViewportUpdate);
    // Qt 6 has no DontClipPainter any more; the view paints no items anyway.
    setOptimizationFlag(QGraphicsView::DontSavePainterState);
    setDragMode(QGraphicsView::RubberBandDrag);
    setAcceptDrops(true);
    // The bars are hidden but still hold the scroll position, so their valueChanged signals keep
    // reporting pans; makeConnections() relies on that.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    readSettings();

    QPalette pal = palette();
    // Styles commonly draw selections and rubber bands with the Highlight colour; making it
    // transparent keeps that shading off the board.
    pal.setBrush(QPalette::All, QPalette::Highlight, Qt::transparent);
    setPalette(pal);

    centerOn(0, 0);

    d->toolTable = std::make_unique<CanvasTools>(*this);
    connect(&d->toolTable->textEdit(), &TextEditTool::typingChanged, this, &ImageCanvas::typingChanged);
    connect(&d->toolTable->tableEdit(), &TableEditTool::typingChanged, this, &ImageCanvas::typingChanged);
    d->keyHandler = std::make_unique<CanvasKeyHandler>(this);
    connect(this, &QGraphicsView::rubberBandChanged, this, &ImageCanvas::onRubberBandChanged);
    // Starting a single-shot timer again restarts its count, so restoreSmoothPixmap runs once, 150
    // ms after the latest start.
    d->smoothRestoreTimer.setSingleShot(true);
    d->smoothRestoreTimer.setInterval(150);
    connect(&d->smoothRestoreTimer, &QTimer::timeout, this, &ImageCanvas::restoreSmoothPixmap);
}

// Writes the fields directly instead of calling the setters, so no redraw or canvasColorChanged
// comes from loading. It needs the scene to be set already, for the background brush.
void ImageCanvas::readSettings()
{
    d->look.canvasColor = settingsColor("canvas/bgColor", QColor(QStringLiteral("#131313")));
    d->look.gradientEnabled = QSettings().value(QStringLiteral("canvas/gradientBg"), false).toBool();
    d->look.gradientColor1 = settingsColor("canvas/gradientColor1", QColor(QStringLiteral("#131313")));
    d->look.gradientColor2 = settingsColor("canvas/gradientColor2", QColor(QStringLiteral("#282828")));
    scene()->setBackgroundBrush(QBrush(d->look.canvasColor));
    d->prefs.groupColor = settingsColor("group/bgColor", GroupItem::DEFAULT_BG_COLOR);
    d->prefs.groupCornerRadius = QSettings().value(QStringLiteral("group/cornerRadius"), 30).toInt();
    d->prefs.leftHanded = QSettings().value(QStringLiteral("draw/leftHanded"), false).toBool();
    d->prefs.toolLabelsVisible = QSettings().value(QStringLiteral("ui/toolLabels"), true).toBool();
    d->prefs.lockBadgeEnabled = QSettings().value(QStringLiteral("ui/lockBadge"), true).toBool();
    d->prefs.smartPasteSplit = QSettings().value(QStringLiteral("paste/smartSplit"), true).toBool();
    const QString vectorMode = QSettings().value(QStringLiteral("crop/vectorMode")).toString();
    // "convert" gives 1 and "copy" gives 2; a missing key or any other text gives 0.
    // setCropVectorMode() keeps to the same range.
    d->prefs.cropVectorMode = vectorMode == QLatin1String("convert") ? 1 : vectorMode == QLatin1String("copy") ? 2 : 0;
}

void ImageCanvas::makeConnections()
{
    QGraphicsScene *boardScene = scene();
    QUndoStack *stack = undoStack();
    // The chrome is created further down, after these connections are made, so a scene change in
    // between must find the null test.
    const auto updateInfoHud = [this] {
        if (d->viewChrome)
            d->viewChrome->updateInfoHud();
    };
    connect(boardScene, &QGraphicsScene::selectionChanged, this, updateInfoHud);
    connect(boardScene, &QGraphicsScene::changed, this, updateInfoHud);
    connect(stack, &QUndoStack::indexChanged, this, &ImageCanvas::refreshHudText);
    connect(d->gate, &UndoGate::historyChanged, this, &ImageCanvas::refreshHudText);
    connect(d->gate, &UndoGate::noticeRequested, this, &ImageCanvas::undoToastRequested);
    // Texts take their look from the shared preferences, so each one on the board is refreshed;
    // the cast gives null for other items. One redraw follows the loop instead of one per text.
    connect(d->textPrefs, &TextPreferences::changed, this, [this] {
        const QList<QGraphicsItem *> items = scene()->items();
        for (QGraphicsItem *item : items) {
            if (auto *text = qgraphicsitem_cast<MovableTextItem *>(item))
                text->refreshFromPreferences();
        }
        renderNow();
    });
    d->renamer = new RenameController(this);
    // These parts may hold plain pointers to board items, so each is told to let go when an item
    // leaves. A new part that remembers items needs a line here too.
    connect(d->registry, &SceneRegistry::itemLeaving, this, [this](const QGraphicsItem *item) {
        d->toolTable->forgetItem(item);
        d->renamer->forgetItem(item);
        d->order->forgetItem(item);
        if (d->finder)
            d->finder->forgetItem(item);
    });
    if (d->gpu) {
        connect(d->gpu, &RhiWidget::frameSubmitted, this, [this] { d->viewChrome->frameSubmitted(); });
        connect(boardScene, &QGraphicsScene::changed, d->gpu, &RhiWidget::update);
        connect(stack, &QUndoStack::indexChanged, d->gpu, &RhiWidget::update);
    }

    // Detail dropped or restored in the background shows at the next frame.
    connect(d->cache, &SourceCache::detailChanged, this, [this] {
        if (d->gpu)
            d->gpu->update();
    });
    // Pictures arriving from a running board load are not idle yet.
    d->cache->setBusyCheck([this] { return interactionMode() != None || activeLoadSession(); });

    d->viewChrome = new ViewChrome(*this);
    d->filterBar = new SelectionFilterBar(this, this);
    d->filterBar->hide();
    connect(d->filterBar, &SelectionFilterBar::filterChanged, this, &ImageCanvas::setSelectionFilter);
    d->importer = std::make_unique<ImportRoad>(*this);
    d->dropHandler = new CanvasDrops(*this);
    d->downloads = new WebDownloads(*this);
    d->viewChrome->createLabels();
    d->groupBar = new GroupModeBar(this, this);
    // The bar depends on both the selection and the marquee mode, so one handler serves both
    // signals and reads the current state of each.
    const auto updateGroupModeBar = [this] { d->groupBar->updateFor(scene(), d->groupMarqueeMode); };
    connect(boardScene, &QGraphicsScene::selectionChanged, this, updateGroupModeBar);
    connect(this, &ImageCanvas::groupMarqueeModeToggled, this, updateGroupModeBar);
    // Has to wait until both bars exist, as it is handed their pointers.
    d->viewChrome->stackTopBars({d->filterBar, d->groupBar});
    d->animations = new AnimationGlue(*this);

    // QWidget::update has several overloads; the empty qOverload picks the one without arguments,
    // which repaints the whole overlay.
    connect(boardScene, &QGraphicsScene::changed, d->overlay, qOverload<>(&QWidget::update));
    connect(stack, &QUndoStack::indexChanged, d->overlay, qOverload<>(&QWidget::update));
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, d->overlay, qOverload<>(&QWidget::update));
    connect(verticalScrollBar(), &QScrollBar::valueChanged, d->overlay, qOverload<>(&QWidget::update));
    connect(boardScene, &QGraphicsScene::selectionChanged, this, &ImageCanvas::updateGizmo);
    // Undo and redo can move or resize selected items without changing the selection, so the
    // selection signal alone would leave the box behind.
    connect(stack, &QUndoStack::indexChanged, this, &ImageCanvas::updateGizmo);
}

void ImageCanvas::setCanvasColor(const QColor &color)
{
    if (color == d->look.canvasColor)
        return;
    d->look.canvasColor = color;
    // In overlay mode the brush stays transparent and the new colour is only remembered;
    // setOverlayMode(false) puts it on the scene later. The signal below is sent in either case.
    scene()->setBackgroundBrush(QBrush(d->look.overlayMode ? QColor(Qt::transparent) : d->look.canvasColor));
    renderNow();
    emit canvasColorChanged(d->look.canvasColor);
}

void ImageCanvas::setGradientBackground(bool on)
{
    if (on == d->look.gradientEnabled)
        return;
    d->look.gradientEnabled = on;
    renderNow();
}

void ImageCanvas::setGradientColor1(const QColor &color)
{
    if (color == d->look.gradientColor1)
        return;
    d->look.gradientColor1 = color;
    // The colour is kept even while the gradient is off; a redraw would show nothing new until
    // setGradientBackground() turns it on.
    if (d->look.gradientEnabled)
        renderNow();
}

void ImageCanvas::setGradientColor2(const QColor &color)
{
    if (color == d->look.gradientColor2)
        return;
    d->look.gradientColor2 = color;
    if (d->look.gradientEnabled)
        renderNow();
}

// Takes the whole grid without comparing it to the old one, and schedules a frame with update(),
// so several calls in a row can share one redraw.
void ImageCanvas::setGrid(const BackgroundGrid &grid)
{
    d->look.grid = grid;
    if (d->gpu)
        d->gpu->update();
}

void ImageCanvas::setToolLabelsVisible(bool on)
{
    d->prefs.toolLabelsVisible = on;
    // The preference is stored in any case; the bar is told only once the tools exist.
    if (d->toolTable)
        d->toolTable->create().bar()->setLabelsVisible(on);
}

void ImageCanvas::setOverlayMode(bool on)
{
    if (on == d->look.overlayMode)
        return;
    d->look.overlayMode = on;
    // Leaving the mode reads look.canvasColor afresh, so a colour chosen while the overlay was on
    // appears now.
    scene()->setBackgroundBrush(QBrush(on ? QColor(Qt::transparent) : d->look.canvasColor));
    // Both switches are needed: one stops Qt filling the viewport from the palette, the other
    // stops the system background. Either would cover the transparent pixels that paintEvent()
    // relies on.
    viewport()->setAutoFillBackground(!on);
    viewport()->setAttribute(Qt::WA_NoSystemBackground, on);
    setFrameShape(on ? QFrame::NoFrame : QFrame::StyledPanel);
    renderNow();
    viewport()->update();
}

// Uses the same key and bounds as the constructor, but here the stack may already hold steps, so a
// smaller budget is also enforced on them at once. The step limit is not reread, since QUndoStack
// refuses a new one unless it is empty.
void ImageCanvas::reloadUndoBudgetFromSettings()
{
    undoBudget().setBudgetBytes(qint64(clampedSetting("undo/memoryBudgetMB", 1024, 64, 16384)) * MiB);
    undoBudget().evictIfOver(undoStack());
    refreshHudText();
}

// The base class is deliberately not called, so QGraphicsView draws neither items nor background
// itself.
void ImageCanvas::paintEvent(QPaintEvent *)
{
    // The GPU view draws the board; in overlay mode the window must show what
    // lies behind it.
    if (!d->look.overlayMode)
        return;
    QPainter painter(viewport());
    // Source mode replaces the pixels, alpha included. With the default blending, a fully
    // transparent fill would change nothing.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(viewport()->rect(), Qt::transparent);
}

// Can arrive while the canvas is still being built, so the parts created later are tested before
// use.
void ImageCanvas::resizeEvent(QResizeEvent *event)
{
    QGraphicsView::resizeEvent(event);
    if (d->pendingViewRestore) {
        // Cleared before the view is changed, so a resize set off by the restore does not run it
        // again. The transform comes before centerOn because the scroll position for a centre
        // depends on the scale.
        d->pendingViewRestore = false;
        setTransform(d->pendingRestoreTransform);
        centerOn(d->pendingRestoreCentre);
    }
    if (d->viewChrome)
        d->viewChrome->reposition(isCanvasLocked(), d->prefs.lockBadgeEnabled);
    if (d->groupBar && d->groupBar->isVisible())
        d->groupBar->updatePosition();
    updateTextFormatBarPosition();
    if (d->finder && d->finder->isActive())
        d->finder->activate();
    if (d->downloads)
        d->downloads->reposition();
}

// Keeps the stored preference and the create tool's cursor in step; it goes through tools(), so
// the tool table must exist.
void ImageCanvas::setLeftHandedCursor(bool on)
{
    d->prefs.leftHanded = on;
    tools().create().setLeftHandedCursor(on);
}

void ImageCanvas::setSmartPasteSplit(bool on)
{
    d->prefs.smartPasteSplit = on;
}

// Values outside the range are pulled to its ends: -1 becomes 0 and 7 becomes 2.
void ImageCanvas::setCropVectorMode(int mode)
{
    d->prefs.cropVectorMode = std::clamp(mode, 0, 2);
}

// Hands out a writable reference from a const method, so callers change the spacing in place; the
// 0 to 1000 clamp from the constructor is not applied again.
LayoutPreferences &ImageCanvas::layoutPreferences() const
{
    return d->layout;
}

const NavSettings &ImageCanvas::navSettings() const
{
    return tools().navigate().settings();
}

// The navigate tool holds these settings; the canvas only passes them through, and navSettings()
// reads them back from there.
void ImageCanvas::setNavSettings(const NavSettings &settings)
{
    tools().navigate().setSettings(settings);
}
