// Construction, settings, appearance and lifetime of the canvas.
#include "canvas/imagecanvas.h"

#include "app/infohud.h"
#include "app/loadingpill.h"
#include "canvas/textoverlaywidget.h"
#include "imaging/sourcecache.h"
#include "items/groupitem.h"
#include "render/rhiviewport.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QGraphicsScene>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QSettings>
#include <QThreadPool>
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
    scene = new QGraphicsScene(-1000000, -1000000, 2000000, 2000000, this);
    undoStack = new QUndoStack(this);
    undoBudget.setBudgetBytes(UndoBudget::defaultBudgetBytes);
    toolHintTimer.setSingleShot(true);

    layoutSpacing = QSettings().value(QStringLiteral("layout/spacing"), 1).toInt();
    grid.visible = false;
    grid.dotSize = clampedSetting("grid/dotSize", 1, 1, 20);
    grid.spacing = clampedSetting("grid/spacing", 64, 10, 1000);
    {
        // No default: an absent key leaves the colour invalid, which the GPU
        // view takes as "pick one that suits the background".
        const QVariant dot = QSettings().value(QStringLiteral("grid/dotColor"));
        if (dot.isValid())
            grid.dotColor = settingsColor("grid/dotColor", QColor());
    }
    toolLabelsVisible = true;
    groupCornerRadius = 30;

    setScene(scene);
    undoStack->setUndoLimit(clampedSetting("undo/maxSteps", 100, 5, 1000));
    undoBudget.setBudgetBytes(qint64(clampedSetting("undo/memoryBudgetMB", 1024, 64, 16384)) * MiB);
    sourceCache = new SourceCache(this);
    scene->setItemIndexMethod(QGraphicsScene::NoIndex);

    setupView();
    makeConnections();
}

ImageCanvas::~ImageCanvas()
{
    // The scene and the undo stack die later, as our children; they must not
    // call back into a canvas that is half gone.
    disconnect(scene, nullptr, this, nullptr);
    disconnect(undoStack, nullptr, this, nullptr);
    if (gpuView) {
        disconnect(scene, nullptr, gpuView, nullptr);
        disconnect(undoStack, nullptr, gpuView, nullptr);
    }
    if (textOverlay) {
        disconnect(scene, nullptr, textOverlay, nullptr);
        disconnect(undoStack, nullptr, textOverlay, nullptr);
    }
    mipBuildsInFlight.clear();
    clearGizmoHoverCursor();
    // A running background build still finishes on its own copy of the
    // pixels; wait for it before the items it was made for are destroyed.
    if (mipBuildPool)
        mipBuildPool->waitForDone();
}

void ImageCanvas::setupView()
{
    setViewport(new QWidget);

    gpuView = new RhiViewport(this, viewport());
    gpuView->resize(viewport()->size());
    gpuView->show();

    textOverlay = new TextOverlayWidget(this, viewport());
    textOverlay->setAttribute(Qt::WA_TransparentForMouseEvents);
    textOverlay->setAttribute(Qt::WA_TranslucentBackground);
    textOverlay->setAutoFillBackground(false);
    textOverlay->resize(viewport()->size());
    textOverlay->show();
    textOverlay->raise();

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
    setupInput();
}

void ImageCanvas::readSettings()
{
    canvasColor = settingsColor("canvas/bgColor", QColor(QStringLiteral("#131313")));
    gradientEnabled = QSettings().value(QStringLiteral("canvas/gradientBg"), false).toBool();
    gradientColor1 = settingsColor("canvas/gradientColor1", QColor(QStringLiteral("#131313")));
    gradientColor2 = settingsColor("canvas/gradientColor2", QColor(QStringLiteral("#282828")));
    scene->setBackgroundBrush(QBrush(canvasColor));
    groupColor = settingsColor("group/bgColor", GroupItem::DEFAULT_BG_COLOR);
    groupCornerRadius = QSettings().value(QStringLiteral("group/cornerRadius"), 30).toInt();
    leftHanded = QSettings().value(QStringLiteral("draw/leftHanded"), false).toBool();
    toolLabelsVisible = QSettings().value(QStringLiteral("ui/toolLabels"), true).toBool();
    lockBadgeEnabled = QSettings().value(QStringLiteral("ui/lockBadge"), true).toBool();
    smartPasteSplit = QSettings().value(QStringLiteral("paste/smartSplit"), true).toBool();
    const QString vectorMode = QSettings().value(QStringLiteral("crop/vectorMode")).toString();
    cropVectorMode = vectorMode == QLatin1String("convert") ? 1
                     : vectorMode == QLatin1String("copy")  ? 2
                                                            : 0;
}

void ImageCanvas::makeConnections()
{
    connect(scene, &QGraphicsScene::selectionChanged, this, &ImageCanvas::updateInfoHud);
    connect(scene, &QGraphicsScene::changed, this, &ImageCanvas::updateInfoHud);
    connect(undoStack, &QUndoStack::indexChanged, this, &ImageCanvas::refreshHudText);
    if (gpuView) {
        connect(gpuView, &RhiWidget::frameSubmitted, this, &ImageCanvas::updateHud);
        connect(scene, &QGraphicsScene::changed, gpuView, &RhiWidget::update);
        connect(undoStack, &QUndoStack::indexChanged, gpuView, &RhiWidget::update);
    }

    setupHudOverlay();
    infoHud = new InfoHud(this, viewport());
    infoHud->updatePosition();
    setupImport();
    loadingPill = new LoadingPill(this);
    createLabels();

    connect(scene, &QGraphicsScene::changed, textOverlay, qOverload<>(&QWidget::update));
    connect(undoStack, &QUndoStack::indexChanged, textOverlay, qOverload<>(&QWidget::update));
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, textOverlay,
            qOverload<>(&QWidget::update));
    connect(verticalScrollBar(), &QScrollBar::valueChanged, textOverlay,
            qOverload<>(&QWidget::update));
    connect(scene, &QGraphicsScene::selectionChanged, this, &ImageCanvas::updateGizmo);
    connect(undoStack, &QUndoStack::indexChanged, this, &ImageCanvas::updateGizmo);
    connect(&toolHintTimer, &QTimer::timeout, this, &ImageCanvas::hideToolHint);
}

void ImageCanvas::createLabels()
{
    toolHint = new QLabel(this);
    toolHint->setStyleSheet(QStringLiteral(
        "QLabel {  background-color: rgba(0, 0, 0, 200);  color: white;  font-size: 14px;  "
        "font-weight: bold;  padding: 12px 20px;  border-radius: 8px;}"));
    toolHint->setAlignment(Qt::AlignCenter);
    toolHint->setAttribute(Qt::WA_TransparentForMouseEvents);
    toolHint->hide();

    lockBadge = new QLabel(this);
    lockBadge->setStyleSheet(QStringLiteral(
        "QLabel { background-color: rgba(0, 0, 0, 110); padding: 6px; border-radius: 8px; }"));
    lockBadge->setText(
        QStringLiteral("<img src=\":/icons/phosphor/lock.svg\" width=\"20\" height=\"20\">"));
    lockBadge->adjustSize();
    auto *badgeEffect = new QGraphicsOpacityEffect(lockBadge);
    badgeEffect->setOpacity(0.45);
    lockBadge->setGraphicsEffect(badgeEffect);
    lockBadge->hide();
}

void ImageCanvas::setCanvasColor(const QColor &color)
{
    if (color == canvasColor)
        return;
    canvasColor = color;
    scene->setBackgroundBrush(QBrush(overlayMode ? QColor(Qt::transparent) : canvasColor));
    renderNow();
    emit canvasColorChanged(canvasColor);
}

void ImageCanvas::setGradientBackground(bool on)
{
    if (on == gradientEnabled)
        return;
    gradientEnabled = on;
    renderNow();
}

void ImageCanvas::setGradientColor1(const QColor &color)
{
    if (color == gradientColor1)
        return;
    gradientColor1 = color;
    if (gradientEnabled)
        renderNow();
}

void ImageCanvas::setGradientColor2(const QColor &color)
{
    if (color == gradientColor2)
        return;
    gradientColor2 = color;
    if (gradientEnabled)
        renderNow();
}

void ImageCanvas::setToolLabelsVisible(bool on)
{
    if (on == toolLabelsVisible)
        return;
    toolLabelsVisible = on;
}

void ImageCanvas::setOverlayMode(bool on)
{
    if (on == overlayMode)
        return;
    overlayMode = on;
    scene->setBackgroundBrush(QBrush(on ? QColor(Qt::transparent) : canvasColor));
    viewport()->setAutoFillBackground(!on);
    viewport()->setAttribute(Qt::WA_NoSystemBackground, on);
    setFrameShape(on ? QFrame::NoFrame : QFrame::StyledPanel);
    renderNow();
    viewport()->update();
}

void ImageCanvas::reloadUndoBudgetFromSettings()
{
    undoBudget.setBudgetBytes(qint64(clampedSetting("undo/memoryBudgetMB", 1024, 64, 16384)) * MiB);
    undoBudget.evictIfOver(undoStack);
    refreshHudText();
}

void ImageCanvas::paintEvent(QPaintEvent *)
{
    // The GPU view draws the board; in overlay mode the window must show what
    // lies behind it.
    if (!overlayMode)
        return;
    QPainter painter(viewport());
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(viewport()->rect(), Qt::transparent);
}

bool ImageCanvas::viewportEvent(QEvent *event)
{
    if (inputViewportEvent(event))
        return true;
    if (event->type() == QEvent::Resize) {
        const QSize size = viewport()->size();
        if (gpuView)
            gpuView->resize(size);
        if (textOverlay)
            textOverlay->resize(size);
        repositionToolHint();
    }
    return QGraphicsView::viewportEvent(event);
}

void ImageCanvas::resizeEvent(QResizeEvent *event)
{
    QGraphicsView::resizeEvent(event);
    if (pendingViewRestore) {
        pendingViewRestore = false;
        setTransform(pendingRestoreTransform);
        centerOn(pendingRestoreCentre);
    }
    if (loadingPill && loadingPill->isVisible())
        loadingPill->reposition();
    updateLockBadge();
}
