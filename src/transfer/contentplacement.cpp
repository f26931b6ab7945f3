#include "transfer/contentplacement.h"

#include "canvas/imagecanvas.h"
#include "canvas/separatemergeoperations.h"
#include "edit/importitemscommand.h"
#include "edit/placeditemscommand.h"
#include "items/movableimageitem.h"

#include <QGraphicsScene>
#include <QImage>

namespace ContentPlacement {

void placeCentred(ImageCanvas &canvas, MovableImageItem *item, QPointF centre, Step step)
{
    const double s = item->scale();
    item->setPos(centre
                 - QPointF(item->tiers().sourceSize.width() * s / 2.0, item->tiers().sourceSize.height() * s / 2.0));
    // On top of the board: a board opened from a file stacks its items from
    // 1 up, so a new item left at 0 would lie under all of them.
    item->setZValue(canvas.nextTopZValue());
    canvas.addItemToScene(item);
    if (!item->isAnimated())
        canvas.scheduleAtlasRebuild();
    canvas.scene()->clearSelection();
    item->setSelected(true);
    if (step == Step::Paste)
        canvas.pushUndo(new PasteCommand(&canvas, {item}, {}, {}));
    else
        canvas.pushUndo(new ImportItemsCommand(&canvas, {item}));
}

void splitPastedPicture(ImageCanvas &canvas, MovableImageItem *item, const QImage &pasted)
{
    if (!canvas.canvasSettings().smartPasteSplit || !pasted.hasAlphaChannel())
        return;
    SeparateMergeOperations::splitImageItem(canvas, item, true);
}

} // namespace ContentPlacement
