/*
 * Keeps the widgets that float over the canvas filled in and in place. Submitted frames drive the
 * debug HUD, whose text is gathered from the viewport, undo stack, memory ledger and source cache.
 * Bars handed in are watched through eventFilter(), which restacks the top bars and moves the tool
 * hint when one of them shows, hides, moves or resizes. Widgets from outside are held through
 * QPointer, so their deletion is noticed. createLabels() has to run before showToolHint() or
 * hideToolHint(), which use the label unchecked.
 */
#include "canvas/viewchrome.h"

#include "canvas/countsdisplay.h"
#include "canvas/imagecanvas.h"
#include "canvas/loadprogressdisplay.h"
#include "edit/undobudget.h"
#include "imaging/sourcecache.h"
#include "items/movableimageitem.h"
#include "render/rhiviewport.h"
#include "settings/shortcutmanager.h"

#include <QCursor>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QGraphicsScene>
#include <QGuiApplication>
#include <QLabel>
#include <QUndoStack>

ViewChrome::ViewChrome(ImageCanvas &canvas)
    : QObject(&canvas)
    , canvas(canvas)
{
    toolHintTimer.setSingleShot(true);
    connect(&toolHintTimer, &QTimer::timeout, this, &ViewChrome::hideToolHint);

    hud = new QLabel(&canvas);
    hud->setStyleSheet(
        QStringLiteral("QLabel {  background-color: rgba(0, 0, 0, 160);  color: #00ff00;  "
                       "font-family: monospace;  font-size: 13px;  font-weight: bold;  padding: 4px 8px;  "
                       "border-bottom-right-radius: 6px;}"));
    hud->setText(QStringLiteral("0 FPS | 0 items"));
    hud->move(0, 0);
    hud->raise();
    hud->hide();
    // The clock must run before the first frameSubmitted(), which measures its interval from here.
    hudClock.start();
}

void ViewChrome::createLabels()
{
    toolHint = new QLabel(&canvas);
    toolHint->setStyleSheet(
        QStringLiteral("QLabel {  background-color: rgba(0, 0, 0, 200);  color: white;  font-size: 14px;  "
                       "font-weight: bold;  padding: 12px 20px;  border-radius: 8px;}"));
    toolHint->setAlignment(Qt::AlignCenter);
    // Mouse events pass through the hint to the canvas, so a hint on show does not block work
    // beneath it.
    toolHint->setAttribute(Qt::WA_TransparentForMouseEvents);
    toolHint->hide();

    lockBadge = new QLabel(&canvas);
    lockBadge->setStyleSheet(
        QStringLiteral("QLabel { background-color: rgba(0, 0, 0, 110); padding: 6px; border-radius: 8px; }"));
    lockBadge->setText(QStringLiteral("<img src=\":/icons/phosphor/lock.svg\" width=\"20\" height=\"20\">"));
    lockBadge->adjustSize();
    // The label takes ownership of the effect, which fades background and icon together.
    auto *badgeEffect = new QGraphicsOpacityEffect(lockBadge);
    badgeEffect->setOpacity(0.45);
    lockBadge->setGraphicsEffect(badgeEffect);
    lockBadge->hide();
}

void ViewChrome::stackTopBars(const QList<QWidget *> &bars)
{
    // Null entries are skipped. The event filter is what lets a later show, hide or resize of a
    // bar restack the others.
    for (QWidget *bar : bars) {
        if (!bar)
            continue;
        topBars.append(bar);
        bar->installEventFilter(this);
    }
    placeTopBars();
}

void ViewChrome::placeTopBars()
{
    // Moving a bar sends a Move event to eventFilter(), which calls this method again; the flag
    // ends that recursion at once.
    if (placingTopBars)
        return;
    placingTopBars = true;
    // The bars place themselves at the top margin whenever they update; only
    // their height on the board changes here.
    int top = topBarMargin;
    for (const QPointer<QWidget> &bar : std::as_const(topBars)) {
        // Deleted and hidden bars take no room. With two bars of heights 40 and 30 on show, the
        // first sits at 12 and the second at 12 + 40 + 6 = 58.
        if (!bar || bar->isHidden())
            continue;
        if (bar->y() != top)
            bar->move(bar->x(), top);
        top += bar->height() + topBarGap;
    }
    placingTopBars = false;
}

bool ViewChrome::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::Show || type == QEvent::Hide || type == QEvent::Move || type == QEvent::Resize) {
        // Both lists are searched, since the same widget may be a top bar and also one the hint
        // keeps clear of.
        for (const QPointer<QWidget> &bar : std::as_const(hintClearOf)) {
            if (bar.data() == watched)
                repositionToolHint();
        }
        for (qsizetype i = 0; i < topBars.size(); ++i) {
            if (topBars[i] != watched)
                continue;
            // A bar just shown goes below those already showing.
            if (type == QEvent::Show)
                topBars.move(i, topBars.size() - 1);
            placeTopBars();
            // A shown bar has just changed its place in the list, so the index no longer points at
            // it and the loop must end here.
            break;
        }
    }
    // The events are only observed; passing them to the base class lets the bar handle them as
    // usual.
    return QObject::eventFilter(watched, event);
}

void ViewChrome::setHudVisible(bool visible)
{
    hud->setVisible(visible);
    if (visible) {
        hud->raise();
        // Comes after setVisible(), because refreshHudText() returns early while the HUD is
        // hidden.
        refreshHudText();
    }
}

bool ViewChrome::isHudVisible() const
{
    return hud && hud->isVisible();
}

void ViewChrome::frameSubmitted()
{
    ++hudFrameCount;
    const qint64 elapsed = hudClock.elapsed();
    // Frames are gathered for at least half a second, which steadies the figure and keeps the
    // divisor below away from zero. 30 frames in 500 ms give 60 FPS.
    if (elapsed < 500)
        return;
    hudFps = hudFrameCount * 1000.0 / double(elapsed);
    hudFrameCount = 0;
    hudClock.restart();
    refreshHudText();
}

void ViewChrome::refreshHudText()
{
    if (!hud || hud->isHidden())
        return;
    QString text;
    // Without a GPU viewport the frame rate, item count, zoom and atlas lines are left out, and
    // the text starts with the undo line.
    if (RhiViewport *gpuView = canvas.rhiViewport()) {
        const RhiViewport::AtlasMemStats atlas = gpuView->gpuMemStats();
        text += QStringLiteral("%1 FPS | %2 items | Zoom: %3x\n")
                    .arg(hudFps, 0, 'f', 1)
                    .arg(canvas.scene()->items().size())
                    .arg(canvas.transform().m11(), 0, 'f', 3);
        text += QStringLiteral("RHI: %1 | GPU: %2\n").arg(gpuView->apiName(), gpuView->gpuName());
        text += QStringLiteral("Atlas: %1 batched / %2 pages | %3 MB")
                    .arg(gpuView->atlasBatchedCount())
                    .arg(atlas.pageCount)
                    .arg(atlas.bytes / (1024 * 1024));
        text += QLatin1Char('\n');
    }
    const QUndoStack *undoStack = canvas.undoStack();
    const UndoBudget &undoBudget = canvas.undoBudget();
    // Counts only the steps undo() would still accept: index 7 with first kept index 3 gives 4.
    // The lower bound keeps the display from going negative.
    const int available = std::max(0, undoStack->index() - undoBudget.firstKeptIndex());
    // QUndoStack takes a limit of 0 as no limit, hence "inf" below.
    const int limit = undoStack->undoLimit();
    text += QStringLiteral("Undo: %1 avail / %2 used / %3 cap | mem %4 / %5 MiB")
                .arg(available)
                .arg(undoStack->count())
                .arg(limit == 0 ? QStringLiteral("inf") : QString::number(limit))
                .arg(double(undoBudget.totalBytes()) / 1048576.0, 0, 'f', 1)
                .arg(double(undoBudget.budgetBytes()) / 1048576.0, 0, 'f', 1);
    if (undoBudget.statusKind() != UndoBudget::StatusNone && !undoBudget.statusText().isEmpty())
        text += QStringLiteral("\nLast evict: ") + undoBudget.statusText();
    const QString ledger = MemoryLedger::hudText(memorySnapshot(canvas));
    if (!ledger.isEmpty())
        text += QLatin1Char('\n') + ledger;
    const SourceCache *sourceCache = canvas.sourceCache();
    if (sourceCache && sourceCache->isActive())
        text += QStringLiteral("\nLow memory: floor %1 px | cold after %2 s | pressure %3")
                    .arg(SourceCache::residentMaxDim())
                    .arg(SourceCache::coldAfterMs() / 1000.0, 0, 'f', 1)
                    .arg(QLatin1String(MemoryPressure::levelName(sourceCache->pressureLevel())));
    hud->setText(text);
    hud->adjustSize();
}

// Gathers the GPU figures only when there is a viewport; otherwise take() receives null instead of
// a struct full of zeros.
MemoryLedger::Snapshot ViewChrome::memorySnapshot(const ImageCanvas &canvas)
{
    MemoryLedger::GpuFigures figures;
    const RhiViewport *gpuView = canvas.rhiViewport();
    if (gpuView) {
        figures.atlasBytes = gpuView->gpuMemStats().bytes;
        const RhiViewport::TextureMemStats textures = gpuView->textureMemStats();
        figures.itemTexBytes = textures.itemTexBytes;
        figures.itemTexCount = textures.itemTexCount;
        figures.tileBytes = textures.tileBytes;
        figures.tileTexCount = textures.tileCount;
    }
    return MemoryLedger::take(canvas.scene(), canvas.undoBudget().totalBytes(), gpuView ? &figures : nullptr);
}

void ViewChrome::setInfoHud(CountsDisplay *display)
{
    // The interface pointer and the widget's QPointer are set as a pair. Only the QPointer turns
    // null when the widget is deleted, so other methods go through infoHud() instead of reading
    // the raw pointer.
    counts = display;
    countsWidget = display ? display->displayWidget() : nullptr;
    if (counts)
        counts->updatePosition();
}

CountsDisplay *ViewChrome::infoHud() const
{
    return countsWidget ? counts : nullptr;
}

void ViewChrome::setInfoHudVisible(bool visible)
{
    CountsDisplay *display = infoHud();
    if (!display)
        return;
    // The widget must be shown first, since updateInfoHud() does nothing while it is hidden. The
    // position is then set after the new counts are in.
    countsWidget->setVisible(visible);
    if (visible) {
        updateInfoHud();
        display->updatePosition();
        countsWidget->raise();
    }
}

bool ViewChrome::isInfoHudVisible() const
{
    return countsWidget && countsWidget->isVisible();
}

void ViewChrome::updateInfoHud()
{
    CountsDisplay *display = infoHud();
    if (!display || countsWidget->isHidden())
        return;
    int total = 0;
    // The scene lists child items too, so a picture nested under another item is counted, while
    // items of other types are not.
    const QList<QGraphicsItem *> items = canvas.scene()->items();
    for (const QGraphicsItem *item : items) {
        if (qgraphicsitem_cast<const MovableImageItem *>(item))
            ++total;
    }
    display->updateCounts(canvas.selectionCount(), total);
}

void ViewChrome::showToolHint(const QString &text, int ms)
{
    toolHint->setText(text);
    // Fitted before it is shown, so that the hint does not appear in the size of the previous
    // text. The repositioning has to wait until after show(), as it ignores a hidden hint.
    fitToolHint();
    toolHint->show();
    repositionToolHint();
    toolHint->raise();
    // Starting a running timer restarts it, so a new hint gets its full time. With 0 or less the
    // hint stays until hidden, and stopping the timer keeps an earlier hint's timeout from ending
    // this one.
    if (ms > 0)
        toolHintTimer.start(ms);
    else
        toolHintTimer.stop();
}

void ViewChrome::hideToolHint()
{
    toolHintTimer.stop();
    toolHint->hide();
}

void ViewChrome::fitToolHint()
{
    // One line where it fits; a long notice wraps within the board's width
    // rather than running off both sides of it.
    fittedToWidth = canvas.width();
    // Wrapping left on from an earlier long text would spoil the measurement, so the natural width
    // is taken with it off.
    toolHint->setWordWrap(false);
    toolHint->adjustSize();
    // A board 400 wide leaves 384, so a hint 500 wide is wrapped to 384 and its height follows
    // from that width. A board too narrow for the two gaps gets no wrapping.
    const int room = canvas.width() - 2 * toolHintGap;
    if (room > 0 && toolHint->width() > room) {
        toolHint->setWordWrap(true);
        toolHint->resize(room, toolHint->heightForWidth(room));
    }
}

void ViewChrome::repositionToolHint()
{
    if (!toolHint || toolHint->isHidden())
        return;
    // The fit depends only on the text and the board's width, so a changed height or a moved bar
    // needs no new measurement.
    if (canvas.width() != fittedToWidth)
        fitToolHint();
    // Centred at the usual height: a hint 200 wide on a board 800 wide starts at x 300, y 20.
    QRect place(QPoint((canvas.width() - toolHint->width()) / 2, toolHintTop), toolHint->size());
    for (const QPointer<QWidget> &bar : std::as_const(hintClearOf)) {
        if (!bar || bar->isHidden())
            continue;
        // Goes through global coordinates, so the bar need not be a direct child of the canvas.
        const QRect covered(canvas.mapFromGlobal(bar->mapToGlobal(QPoint(0, 0))), bar->size());
        // QRect::bottom() is the last row inside the rectangle, hence the extra 1: a bar at y 12
        // with height 40 ends at row 51, and the hint moves to 60.
        if (covered.intersects(place))
            place.moveTop(covered.bottom() + 1 + toolHintGap);
    }
    toolHint->move(place.topLeft());
}

void ViewChrome::keepToolHintClearOf(QWidget *bar)
{
    if (!bar)
        return;
    hintClearOf.append(bar);
    bar->installEventFilter(this);
    // The bar may already be on show over the hint, and no event would report that.
    repositionToolHint();
}

void ViewChrome::updateLockBadge(bool locked, bool enabled)
{
    if (!lockBadge)
        return;
    if (locked && enabled) {
        // The shortcut is looked up each time the badge is shown, so the tip follows a changed key
        // binding.
        lockBadge->setToolTip(
            tr("Canvas locked. %1 to unlock")
                .arg(ShortcutManager::instance()->currentDisplayString(QStringLiteral("view.lockCanvas"))));
        // Placed from the right edge, so it must be recomputed when the canvas width changes;
        // reposition() does that through this method.
        lockBadge->move(canvas.width() - lockBadge->width() - 12, 12);
        lockBadge->show();
        lockBadge->raise();
    } else {
        lockBadge->hide();
    }
}

void ViewChrome::setLoadingPill(LoadProgressDisplay *display)
{
    pill = display;
    pillWidget = display ? display->displayWidget() : nullptr;
    if (!pill)
        return;
    // The display belongs to the shell and may outlive the canvas. The guarded pointer turns a
    // late cancel into a no-op.
    QPointer<ImageCanvas> board(&canvas);
    pill->setCancelAction([board] {
        if (board)
            board->cancelActiveLoadSession();
    });
}

LoadProgressDisplay *ViewChrome::loadingPill() const
{
    return pillWidget ? pill : nullptr;
}

void ViewChrome::startLoading(int total)
{
    if (LoadProgressDisplay *display = loadingPill())
        display->start(total);
}

void ViewChrome::setLoadingProgress(int done, int total)
{
    if (LoadProgressDisplay *display = loadingPill())
        display->setProgress(done, total);
}

void ViewChrome::finishLoading()
{
    if (LoadProgressDisplay *display = loadingPill())
        display->finish();
}

void ViewChrome::reposition(bool locked, bool lockBadgeEnabled)
{
    // A non-null result from loadingPill() also proves that pillWidget is alive, so it may be used
    // without a further check.
    if (LoadProgressDisplay *display = loadingPill(); display && pillWidget->isVisible())
        display->reposition();
    updateLockBadge(locked, lockBadgeEnabled);
}

void ViewChrome::setHoverCursor(const QCursor &cursor)
{
    // An override cursor shows over every widget stacked on the canvas.
    hoverCursorSetThisMove = true;
    // Only the first call pushes a cursor onto the application's override stack; later ones
    // replace it, so a single restore is enough to undo them.
    if (!hoverCursorSet) {
        QGuiApplication::setOverrideCursor(cursor);
        hoverCursorSet = true;
        return;
    }
    const QCursor *current = QGuiApplication::overrideCursor();
    // Bitmap cursors share one shape value, so they are told apart by the cache key of their
    // pixmap. An equal cursor is not set again.
    const bool same =
        current && current->shape() == cursor.shape()
        && (cursor.shape() != Qt::BitmapCursor || current->pixmap().cacheKey() == cursor.pixmap().cacheKey());
    if (!same)
        QGuiApplication::changeOverrideCursor(cursor);
}

void ViewChrome::clearHoverCursor()
{
    // The flag keeps the restore paired with this object's own push; without it, an override
    // cursor set elsewhere could be popped.
    if (!hoverCursorSet)
        return;
    QGuiApplication::restoreOverrideCursor();
    hoverCursorSet = false;
}

void ViewChrome::endPointerMove()
{
    // beginPointerMove() clears this flag and setHoverCursor() sets it, so it is still false here
    // only if no tool asked for a cursor in between.
    if (!hoverCursorSetThisMove)
        clearHoverCursor();
}
