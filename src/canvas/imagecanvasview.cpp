// View state, framing, the window shrink; the chrome over the board is
// the view chrome's.
#include "canvas/imagecanvas.h"
#include "canvas/imagecanvasprivate.h"

#include "canvas/textoverlaywidget.h"
#include "canvas/viewchrome.h"
#include "edit/selectionfilterbar.h"
#include "items/groupitem.h"

#include <QGraphicsScene>
#include <QScreen>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace {

QRectF unitedSceneRect(const QList<QGraphicsItem *> &items)
{
    QRectF rect;
    for (const QGraphicsItem *item : items)
        rect = rect.united(item->sceneBoundingRect());
    return rect;
}

bool hasArea(const QRectF &rect)
{
    return rect.width() > 0 && rect.height() > 0;
}

} // namespace

// A stored view comes from a board file: the scale is clamped to the zoom
// limits, and a value that is not a finite number leaves the view alone.
void ImageCanvas::setViewState(double centreX, double centreY, double scale)
{
    if (!std::isfinite(centreX) || !std::isfinite(centreY) || !std::isfinite(scale))
        return;
    const double clamped = std::clamp(scale, minViewScale(), maxViewScale());
    resetTransform();
    this->scale(clamped, clamped);
    centerOn(centreX, centreY);
}

void ImageCanvas::setPendingViewRestore(const QPointF &sceneCentre, const QTransform &transform)
{
    d->pendingRestoreCentre = sceneCentre;
    d->pendingRestoreTransform = transform;
    d->pendingViewRestore = true;
}

void ImageCanvas::frameView(bool selectionOnly)
{
    QRectF rect;
    if (selectionOnly)
        rect = unitedSceneRect(scene()->selectedItems());
    if (!selectionOnly || !hasArea(rect))
        rect = unitedSceneRect(scene()->items());
    if (!hasArea(rect))
        return;
    rect.adjust(-0.05 * rect.width(), -0.05 * rect.height(), 0.05 * rect.width(), 0.05 * rect.height());
    // Before the new transform marks the viewport dirty, so it is painted in
    // the frame's pass rather than in one of its own.
    updateViewLayers();
    fitInView(rect, Qt::KeepAspectRatio);
    renderNow();
}

void ImageCanvas::frameViewAction()
{
    frameView(!scene()->selectedItems().isEmpty());
}

void ImageCanvas::shrinkToSelection()
{
    QWidget *win = window();
    if (!d->shrinkSavedGeometry.isNull()) {
        win->setGeometry(d->shrinkSavedGeometry);
        setTransform(d->shrinkSavedTransform);
        horizontalScrollBar()->setValue(d->shrinkSavedScrollX);
        verticalScrollBar()->setValue(d->shrinkSavedScrollY);
        d->shrinkSavedGeometry = QRect();
        return;
    }

    const QRectF selection = unitedSceneRect(scene()->selectedItems());
    if (selection.isEmpty())
        return;
    d->shrinkSavedGeometry = win->geometry();
    d->shrinkSavedTransform = transform();
    d->shrinkSavedScrollX = horizontalScrollBar()->value();
    d->shrinkSavedScrollY = verticalScrollBar()->value();

    // Measured from the viewport, not the view: the view's frame would take
    // its width off the room the selection gets.
    const QRectF r = mapFromScene(selection).boundingRect();
    const QSize chrome = win->size() - viewport()->size();
    const QPoint offset = viewport()->mapTo(win, QPoint(0, 0));
    const QSize newSize(chrome.width() + std::max(200, int(std::ceil(r.width()))),
                        chrome.height() + std::max(200, int(std::ceil(r.height()))));
    const QPoint topLeftInCanvas(qRound(r.x()), qRound(r.y()));
    QRect target(viewport()->mapToGlobal(topLeftInCanvas) - offset, newSize);

    if (const QScreen *screen = win->screen()) {
        const QRect avail = screen->availableGeometry();
        if (target.right() > avail.right())
            target.moveRight(avail.right());
        if (target.bottom() > avail.bottom())
            target.moveBottom(avail.bottom());
        if (target.left() < avail.left())
            target.moveLeft(avail.left());
        if (target.top() < avail.top())
            target.moveTop(avail.top());
    }

    const QPointF anchor = mapToScene(topLeftInCanvas);
    win->setGeometry(target);
    setTransform(d->shrinkSavedTransform);
    // Bring the selection's top-left to the viewport's top-left corner.
    const QPoint shift = mapFromScene(anchor);
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() + shift.x());
    verticalScrollBar()->setValue(verticalScrollBar()->value() + shift.y());
}

void ImageCanvas::setHudVisible(bool visible)
{
    d->viewChrome->setHudVisible(visible);
}

bool ImageCanvas::isHudVisible() const
{
    return d->viewChrome && d->viewChrome->isHudVisible();
}

void ImageCanvas::refreshHudText()
{
    if (d->viewChrome)
        d->viewChrome->refreshHudText();
}

void ImageCanvas::setInfoHudVisible(bool visible)
{
    d->viewChrome->setInfoHudVisible(visible);
    // The selection filter bar comes and goes with the info display.
    d->filterBar->setVisible(visible);
    if (visible) {
        d->filterBar->updatePosition();
        d->filterBar->raise();
    }
}

bool ImageCanvas::isInfoHudVisible() const
{
    return d->viewChrome && d->viewChrome->isInfoHudVisible();
}

void ImageCanvas::showToolHint(const QString &text, int ms)
{
    d->viewChrome->showToolHint(text, ms);
}

void ImageCanvas::hideToolHint()
{
    d->viewChrome->hideToolHint();
}

void ImageCanvas::updateTextOverlay()
{
    if (d->overlay)
        d->overlay->update();
}
