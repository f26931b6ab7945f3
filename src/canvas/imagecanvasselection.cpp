// Questions about the scene and the selection, and the board-wide display
// switches.
#include "canvas/imagecanvas.h"
#include "edit/selectionorder.h"

#include "canvas/selectionqueries.h"
#include "items/groupitem.h"
#include "items/movableimageitem.h"

#include "canvas/groupmodebar.h"

#include <QGraphicsScene>

#include <algorithm>

bool ImageCanvas::hasSelection() const
{
    return SelectionQueries::hasSelection(scene());
}

int ImageCanvas::selectionCount() const
{
    return SelectionQueries::selectionCount(scene());
}

int ImageCanvas::selectedImageCount() const
{
    return SelectionQueries::selectedImageCount(scene());
}

bool ImageCanvas::canMergeItems() const
{
    return SelectionQueries::canMergeItems(scene());
}

bool ImageCanvas::canGroup() const
{
    return SelectionQueries::canGroup(scene());
}

bool ImageCanvas::canUngroup() const
{
    return SelectionQueries::canUngroup(scene());
}

bool ImageCanvas::canSeparateImages() const
{
    return SelectionQueries::canSeparateImages(scene());
}

bool ImageCanvas::hasItems() const
{
    return SelectionQueries::hasItems(scene());
}

bool ImageCanvas::isStrokeSelection() const
{
    return SelectionQueries::isStrokeSelection(scene());
}

GroupItem *ImageCanvas::findGroupForItem(MovableImageItem *item) const
{
    if (!item)
        return nullptr;
    return qgraphicsitem_cast<GroupItem *>(item->parentItem());
}

std::vector<GroupItem *> ImageCanvas::sceneGroups() const
{
    return SelectionQueries::sceneGroups(scene());
}

double ImageCanvas::nextTopZValue() const
{
    return SelectionQueries::nextTopZValue(scene());
}

void ImageCanvas::setGroupColor(const QColor &color)
{
    if (color == prefs.groupColor)
        return;
    prefs.groupColor = color;
    for (GroupItem *group : sceneGroups())
        group->setBgColor(prefs.groupColor);
}

void ImageCanvas::setGroupCornerRadius(int radius)
{
    if (radius == prefs.groupCornerRadius)
        return;
    prefs.groupCornerRadius = radius;
    for (GroupItem *group : sceneGroups())
        group->setCornerRadius(prefs.groupCornerRadius);
}

void ImageCanvas::setGreyscaleAll(bool on)
{
    if (on == look.greyscaleAll)
        return;
    look.greyscaleAll = on;
    emit greyscaleAllToggled(on);
    renderNow();
}

void ImageCanvas::toggleGreyscaleAllAction()
{
    setGreyscaleAll(!look.greyscaleAll);
}

void ImageCanvas::toggleGridAction()
{
    look.grid.visible = !look.grid.visible;
    renderNow();
}

void ImageCanvas::setGroupMarqueeMode(bool on)
{
    if (on == groupMarqueeMode)
        return;
    groupMarqueeMode = on;
    emit groupMarqueeModeToggled(on);
}

void ImageCanvas::updateGroupModeBar()
{
    if (!groupBar)
        return;
    const QList<QGraphicsItem *> selected = scene()->selectedItems();
    const bool groupSelected = std::any_of(selected.begin(), selected.end(), [](QGraphicsItem *item) {
        return qgraphicsitem_cast<GroupItem *>(item) != nullptr;
    });
    if (!groupSelected && !groupMarqueeMode) {
        groupBar->hide();
        return;
    }
    groupBar->setMarqueeMode(groupMarqueeMode);
    groupBar->updatePosition();
    groupBar->show();
    groupBar->raise();
}

QList<QGraphicsItem *> ImageCanvas::selectedInOrder() const
{
    const std::vector<QGraphicsItem *> &ordered = order->order();
    QList<QGraphicsItem *> items;
    items.reserve(qsizetype(ordered.size()));
    for (QGraphicsItem *item : ordered) {
        if (item->isSelected())
            items.append(item);
    }
    // Anything selected that the order has not seen yet comes last.
    const QList<QGraphicsItem *> selected = scene()->selectedItems();
    for (QGraphicsItem *item : selected) {
        if (!items.contains(item))
            items.append(item);
    }
    return items;
}
