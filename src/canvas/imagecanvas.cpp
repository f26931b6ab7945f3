// Construction, settings, appearance and lifetime of the canvas.
#include "canvas/imagecanvas.h"

#include "canvas/canvaskeyhandler.h"
#include "canvas/groupmodebar.h"
#include "canvas/renamecontroller.h"
#include "canvas/sceneregistry.h"
#include "canvas/textoverlaywidget.h"
#include "canvas/tools/canvastools.h"
#include "canvas/tools/selecttool.h"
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
#include <QGraphicsScene>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QSettings>
#include <QUndoStack>

namespace {

constexpr qint64 MiB = 1024 * 1024;

QColor settingsColor(const char *key, const QColor &fallback)
{
    const QVariant value = QSettings().value(QLatin1String(key));
    if (!value.isValid())
        return fallback;
    if (value.canConvert<QColor>() && value.userType() == QMetaType::QColor)
        return value.value<QColor>();
    return QColor::fromString(value.toString());
}

int clampedSetting(const char *key, int fallback, int low, int high)
{
    return std::clamp(QSettings().value(QLatin1String(key), fallback).toInt(), low, high);
}

} // namespace

ImageCanvas::ImageCanvas(QWidget *parent)
    : QGraphicsView(parent)
{
    auto *boardScene = new QGraphicsScene(-1000000, -1000000, 2000000, 2000000, this);
    gate = new UndoGate(this);
    registry = new SceneRegistry(boardScene, this);
    textPrefs = new TextPreferences(this);

    prefs.layoutSpacing = QSettings().value(QStringLiteral("layout/spacing"), 1).toInt();
    look.grid.visible = false;
    look.grid.dotSize = clampedSetting("grid/dotSize", 1, 1, 20);
    look.grid.spacing = clampedSetting("grid/spacing", 64, 10, 1000);
    {
        // No default: an absent key leaves the colour invalid, which the GPU
        // view takes as "pick one that suits the background".
        const QVariant dot = QSettings().value(QStringLiteral("grid/dotColor"));
        if (dot.isValid())
            look.grid.dotColor = settingsColor("grid/dotColor", QColor());
    }

    setScene(boardScene);
    transformGizmo = std::make_unique<TransformGizmo>();
    guides = std::make_unique<SmartGuides>();
    order = new SelectionOrder(boardScene, this);
    undoStack()->setUndoLimit(clampedSetting("undo/maxSteps", 100, 5, 1000));
    undoBudget().setBudgetBytes(qint64(clampedSetting("undo/memoryBudgetMB", 1024, 64, 16384)) * MiB);
    cache = new SourceCache(this);
    boardScene->setItemIndexMethod(QGraphicsScene::NoIndex);

    setupView();
    makeConnections();
    setupFormatBarAndFind();
}

ImageCanvas::~ImageCanvas()
{
    // The scene and the undo stack die later, as our children; they must not
    // call back into a canvas that is half gone.
    disconnect(scene(), nullptr, this, nullptr);
    disconnect(undoStack(), nullptr, this, nullptr);
    disconnect(gate, nullptr, this, nullptr);
    disconnect(registry, nullptr, this, nullptr);
    disconnect(scene(), nullptr, order, nullptr);
    if (gpu) {
        disconnect(scene(), nullptr, gpu, nullptr);
        disconnect(undoStack(), nullptr, gpu, nullptr);
    }
    if (overlay) {
        disconnect(scene(), nullptr, overlay, nullptr);
        disconnect(undoStack(), nullptr, overlay, nullptr);
    }
    clearGizmoHoverCursor();
    registry->waitForBuilds();
}

QUndoStack *ImageCanvas::undoStack() const
{
    return gate->stack();
}

UndoBudget &ImageCanvas::undoBudget() const
{
    return gate->budget();
}

QThreadPool *ImageCanvas::mipBuildPool() const
{
    return registry->mipBuildPool();
}

void ImageCanvas::setGpuView(RhiViewport *view)
{
    delete gpu;
    gpu = view;
    registry->setGpuView(view);
}

void ImageCanvas::setupView()
{
    setViewport(new QWidget);
    // Hover cursors over handles, frames and links need moves without a
    // button held.
    viewport()->setMouseTracking(true);

    gpu = new RhiViewport(this, viewport());
    gpu->resize(viewport()->size());
    gpu->show();
    registry->setGpuView(gpu);

    overlay = new TextOverlayWidget(this, viewport());
    overlay->setAttribute(Qt::WA_TransparentForMouseEvents);
    overlay->setAttribute(Qt::WA_TranslucentBackground);
    overlay->setAutoFillBackground(false);
    overlay->resize(viewport()->size());
    overlay->show();
    overlay->raise();

    setRenderHint(QPainter::Antialiasing);
    setRenderHint(QPainter::SmoothPixmapTransform);
    setViewportUpdateMode(QGraphicsView::FullViewportUpdate);
    // Qt 6 has no DontClipPainter any more; the view paints no items anyway.
    setOptimizationFlag(QGraphicsView::DontSavePainterState);
    setDragMode(QGraphicsView::RubberBandDrag);
    setAcceptDrops(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    readSettings();

    QPalette pal = palette();
    pal.setBrush(QPalette::All, QPalette::Highlight, Qt::transparent);
    setPalette(pal);

    centerOn(0, 0);

    toolTable = std::make_unique<CanvasTools>(*this);
    keyHandler = std::make_unique<CanvasKeyHandler>(this);
    connect(this, &QGraphicsView::rubberBandChanged, this,
            [this](QRect viewportRect, QPointF fromScene, QPointF toScene) {
                toolTable->select().rubberBandChanged(viewportRect, fromScene, toScene);
            });
    smoothRestoreTimer.setSingleShot(true);
    smoothRestoreTimer.setInterval(150);
    connect(&smoothRestoreTimer, &QTimer::timeout, this, &ImageCanvas::restoreSmoothPixmap);
}

void ImageCanvas::readSettings()
{
    look.canvasColor = settingsColor("canvas/bgColor", QColor(QStringLiteral("#131313")));
    look.gradientEnabled = QSettings().value(QStringLiteral("canvas/gradientBg"), false).toBool();
    look.gradientColor1 = settingsColor("canvas/gradientColor1", QColor(QStringLiteral("#131313")));
    look.gradientColor2 = settingsColor("canvas/gradientColor2", QColor(QStringLiteral("#282828")));
    scene()->setBackgroundBrush(QBrush(look.canvasColor));
    prefs.groupColor = settingsColor("group/bgColor", GroupItem::DEFAULT_BG_COLOR);
    prefs.groupCornerRadius = QSettings().value(QStringLiteral("group/cornerRadius"), 30).toInt();
    prefs.leftHanded = QSettings().value(QStringLiteral("draw/leftHanded"), false).toBool();
    prefs.toolLabelsVisible = QSettings().value(QStringLiteral("ui/toolLabels"), true).toBool();
    prefs.lockBadgeEnabled = QSettings().value(QStringLiteral("ui/lockBadge"), true).toBool();
    prefs.smartPasteSplit = QSettings().value(QStringLiteral("paste/smartSplit"), true).toBool();
    const QString vectorMode = QSettings().value(QStringLiteral("crop/vectorMode")).toString();
    prefs.cropVectorMode = vectorMode == QLatin1String("convert") ? 1 : vectorMode == QLatin1String("copy") ? 2 : 0;
}

void ImageCanvas::makeConnections()
{
    QGraphicsScene *boardScene = scene();
    QUndoStack *stack = undoStack();
    connect(boardScene, &QGraphicsScene::selectionChanged, this, &ImageCanvas::updateInfoHud);
    connect(boardScene, &QGraphicsScene::changed, this, &ImageCanvas::updateInfoHud);
    connect(stack, &QUndoStack::indexChanged, this, &ImageCanvas::refreshHudText);
    connect(gate, &UndoGate::historyChanged, this, &ImageCanvas::refreshHudText);
    connect(gate, &UndoGate::noticeRequested, this, &ImageCanvas::undoToastRequested);
    connect(textPrefs, &TextPreferences::changed, this, [this] {
        const QList<QGraphicsItem *> items = scene()->items();
        for (QGraphicsItem *item : items) {
            if (auto *text = qgraphicsitem_cast<MovableTextItem *>(item))
                text->refreshFromPreferences();
        }
        renderNow();
    });
    renamer = new RenameController(this);
    connect(registry, &SceneRegistry::itemLeaving, this, [this](const QGraphicsItem *item) {
        toolTable->forgetItem(item);
        renamer->forgetItem(item);
        order->forgetItem(item);
    });
    if (gpu) {
        connect(gpu, &RhiWidget::frameSubmitted, this, &ImageCanvas::updateHud);
        connect(boardScene, &QGraphicsScene::changed, gpu, &RhiWidget::update);
        connect(stack, &QUndoStack::indexChanged, gpu, &RhiWidget::update);
    }

    // Detail dropped or restored in the background shows at the next frame.
    connect(cache, &SourceCache::detailChanged, this, [this] {
        if (gpu)
            gpu->update();
    });
    // Pictures arriving from a running board load are not idle yet.
    cache->setBusyCheck([this] { return interactionMode() != None || activeLoadSession(); });

    viewChrome = new ViewChrome(*this);
    filterBar = new SelectionFilterBar(this, this);
    filterBar->hide();
    connect(filterBar, &SelectionFilterBar::filterChanged, this, &ImageCanvas::setSelectionFilter);
    setupImport();
    setupDrops();
    viewChrome->createLabels();
    groupBar = new GroupModeBar(this, this);
    connect(boardScene, &QGraphicsScene::selectionChanged, this, &ImageCanvas::updateGroupModeBar);
    connect(this, &ImageCanvas::groupMarqueeModeToggled, this, &ImageCanvas::updateGroupModeBar);

    connect(boardScene, &QGraphicsScene::changed, overlay, qOverload<>(&QWidget::update));
    connect(stack, &QUndoStack::indexChanged, overlay, qOverload<>(&QWidget::update));
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, overlay, qOverload<>(&QWidget::update));
    connect(verticalScrollBar(), &QScrollBar::valueChanged, overlay, qOverload<>(&QWidget::update));
    connect(boardScene, &QGraphicsScene::selectionChanged, this, &ImageCanvas::updateGizmo);
    connect(stack, &QUndoStack::indexChanged, this, &ImageCanvas::updateGizmo);
}

void ImageCanvas::setCanvasColor(const QColor &color)
{
    if (color == look.canvasColor)
        return;
    look.canvasColor = color;
    scene()->setBackgroundBrush(QBrush(look.overlayMode ? QColor(Qt::transparent) : look.canvasColor));
    renderNow();
    emit canvasColorChanged(look.canvasColor);
}

void ImageCanvas::setGradientBackground(bool on)
{
    if (on == look.gradientEnabled)
        return;
    look.gradientEnabled = on;
    renderNow();
}

void ImageCanvas::setGradientColor1(const QColor &color)
{
    if (color == look.gradientColor1)
        return;
    look.gradientColor1 = color;
    if (look.gradientEnabled)
        renderNow();
}

void ImageCanvas::setGradientColor2(const QColor &color)
{
    if (color == look.gradientColor2)
        return;
    look.gradientColor2 = color;
    if (look.gradientEnabled)
        renderNow();
}

void ImageCanvas::setGrid(const BackgroundGrid &grid)
{
    look.grid = grid;
    if (gpu)
        gpu->update();
}

void ImageCanvas::setToolLabelsVisible(bool on)
{
    prefs.toolLabelsVisible = on;
}

void ImageCanvas::setOverlayMode(bool on)
{
    if (on == look.overlayMode)
        return;
    look.overlayMode = on;
    scene()->setBackgroundBrush(QBrush(on ? QColor(Qt::transparent) : look.canvasColor));
    viewport()->setAutoFillBackground(!on);
    viewport()->setAttribute(Qt::WA_NoSystemBackground, on);
    setFrameShape(on ? QFrame::NoFrame : QFrame::StyledPanel);
    renderNow();
    viewport()->update();
}

void ImageCanvas::reloadUndoBudgetFromSettings()
{
    undoBudget().setBudgetBytes(qint64(clampedSetting("undo/memoryBudgetMB", 1024, 64, 16384)) * MiB);
    undoBudget().evictIfOver(undoStack());
    refreshHudText();
}

void ImageCanvas::paintEvent(QPaintEvent *)
{
    // The GPU view draws the board; in overlay mode the window must show what
    // lies behind it.
    if (!look.overlayMode)
        return;
    QPainter painter(viewport());
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(viewport()->rect(), Qt::transparent);
}

void ImageCanvas::resizeEvent(QResizeEvent *event)
{
    QGraphicsView::resizeEvent(event);
    if (pendingViewRestore) {
        pendingViewRestore = false;
        setTransform(pendingRestoreTransform);
        centerOn(pendingRestoreCentre);
    }
    if (viewChrome)
        viewChrome->reposition(isCanvasLocked(), prefs.lockBadgeEnabled);
    if (groupBar && groupBar->isVisible())
        groupBar->updatePosition();
    updateTextFormatBarPosition();
    if (finder && finder->isActive())
        finder->activate();
    if (downloads)
        downloads->reposition();
}
