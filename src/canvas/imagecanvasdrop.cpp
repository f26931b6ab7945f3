// Content from outside reaches the board here: drops (the work is done by
// CanvasDrops), decoded web and dropped pictures, and web downloads.
#include "canvas/imagecanvas.h"

#include "canvas/imagecanvasprivate.h"

#include "canvas/canvasdrops.h"
#include "canvas/clipboardoperations.h"
#include "canvas/importroad.h"
#include "items/movableimageitem.h"
#include "render/rhiviewport.h"
#include "transfer/canvasdragexport.h"
#include "transfer/contentplacement.h"
#include "transfer/webdownloads.h"

#include <QApplication>
#include <QGraphicsScene>
#include <QPointer>
#include <QTimer>

void ImageCanvas::dragEnterEvent(QDragEnterEvent *event)
{
    d->dropHandler->dragEnter(event);
}

void ImageCanvas::dragMoveEvent(QDragMoveEvent *event)
{
    d->dropHandler->dragMove(event);
}

void ImageCanvas::dropEvent(QDropEvent *event)
{
    d->dropHandler->drop(event);
}

void ImageCanvas::addWebImage(const QImage &image, const QString &source, QPointF scenePos)
{
    if (!d->importer->isImageWithinRamBudget(image.size(), 1))
        return;
    // No encoded bytes are kept: saving encodes the pixels.
    auto *item = new MovableImageItem(image);
    item->sourcePath = source;
    ContentPlacement::placeCentred(*this, item, scenePos, ContentPlacement::Step::Import);
}

void ImageCanvas::startWebImageDownload(const QString &url, QPointF scenePos)
{
    d->downloads->start(url, scenePos);
}

void ImageCanvas::placeDownloadedImage(const QByteArray &bytes, const QString &url, QPointF scenePos)
{
    d->downloads->placeDownloadedImage(bytes, url, scenePos);
}

void ImageCanvas::refreshDownloadPill()
{
    d->downloads->refreshPill();
}

// While selected items are dragged: once the pointer is more than 6 px
// outside the viewport, the items go back to where the press began and a
// drag of them as files into other programs starts.
bool ImageCanvas::maybeStartDragOut(const QPoint &viewportPos)
{
    constexpr int margin = 6;
    const QSize size = viewport()->size();
    const bool outside = viewportPos.x() < -margin || viewportPos.y() < -margin
                         || viewportPos.x() > size.width() - 1 + margin || viewportPos.y() > size.height() - 1 + margin;
    if (!outside)
        return false;
    QList<QGraphicsItem *> picked;
    for (QGraphicsItem *item : scene()->selectedItems()) {
        if (auto *board = qgraphicsitem_cast<MovableImageItem *>(item)) {
            picked << item;
            if (board->dragStartValid)
                board->setPos(board->dragStartPos);
        }
    }
    if (picked.isEmpty())
        return false;
    // The items stay where they were; the view lets go of them, so moving
    // the pointer later moves nothing.
    if (QGraphicsItem *grabber = scene()->mouseGrabberItem())
        grabber->ungrabMouse();
    QPointer<QWidget> source = viewport();
    const quint64 press = d->pointer.presses;
    QTimer::singleShot(0, this, [this, source, picked, press] {
        // The drag goes out on the press that carried the pictures out, its
        // button still down. A busy window reads the release (or the
        // window's close, a dialog) together with the move that got here:
        // a drag begun after them would wait for a release already gone.
        const bool stillCarried = d->pointer.presses == press && (d->pointer.held & Qt::LeftButton)
                                  && (QGuiApplication::mouseButtons() & Qt::LeftButton);
        if (!source || !stillCarried || !window()->isVisible() || QApplication::activeModalWidget())
            return;
        // Only items that are still on the board.
        QList<QGraphicsItem *> alive;
        std::vector<MovableImageItem *> pictures;
        const QList<QGraphicsItem *> onBoard = scene()->items();
        for (QGraphicsItem *item : picked) {
            if (onBoard.contains(item)) {
                alive << item;
                pictures.push_back(qgraphicsitem_cast<MovableImageItem *>(item));
            }
        }
        // Pictures a board's open has not filled in yet go out as their
        // stored files.
        if (!ClipboardOperations::carryStoredPictures(*this, {}, pictures) || !source)
            return;
        CanvasDragExport::startDrag(source, alive);
    });
    for (QGraphicsItem *item : std::as_const(picked))
        qgraphicsitem_cast<MovableImageItem *>(item)->dragStartValid = false;
    renderNow();
    return true;
}
