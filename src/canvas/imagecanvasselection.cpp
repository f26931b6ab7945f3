// Questions about the scene and the selection, and the board-wide display
// switches.
#include "canvas/imagecanvas.h"

#include "items/groupitem.h"
#include "items/movableimageitem.h"
#include "items/stackingorder.h"

#include <QGraphicsScene>

namespace {

const MovableImageItem *asBoardItem(const QGraphicsItem *item)
{
    return dynamic_cast<const MovableImageItem *>(item);
}

bool isGroup(const QGraphicsItem *item)
{
    return dynamic_cast<const GroupItem *>(item) != nullptr;
}

// A board item or group can join a new group unless it sits inside a selected
// group, which would carry it anyway.
bool groupable(const QGraphicsItem *item)
{
    if (!asBoardItem(item) && !isGroup(item))
        return false;
    const QGraphicsItem *parent = item->parentItem();
    if (!parent)
        return true;
    if (!isGroup(parent))
        return false;
    for (const QGraphicsItem *ancestor = parent; ancestor; ancestor = ancestor->parentItem()) {
        if (ancestor->isSelected())
            return false;
    }
    return true;
}

} // namespace

bool ImageCanvas::hasSelection() const
{
    return !scene->selectedItems().isEmpty();
}

int ImageCanvas::selectionCount() const
{
    int count = 0;
    const QList<QGraphicsItem *> selected = scene->selectedItems();
    for (const QGraphicsItem *item : selected) {
        if (asBoardItem(item))
            ++count;
    }
    return count;
}

int ImageCanvas::selectedImageCount() const
{
    int count = 0;
    const QList<QGraphicsItem *> selected = scene->selectedItems();
    for (const QGraphicsItem *item : selected) {
        const MovableImageItem *board = asBoardItem(item);
        if (board && !board->isTextItem())
            ++count;
    }
    return count;
}

bool ImageCanvas::canMergeItems() const
{
    return selectionCount() > 1;
}

bool ImageCanvas::canGroup() const
{
    const QList<QGraphicsItem *> selected = scene->selectedItems();
    return std::any_of(selected.cbegin(), selected.cend(), groupable);
}

bool ImageCanvas::canUngroup() const
{
    const QList<QGraphicsItem *> selected = scene->selectedItems();
    for (const QGraphicsItem *item : selected) {
        if (isGroup(item))
            return true;
        if (asBoardItem(item) && item->parentItem() && isGroup(item->parentItem()))
            return true;
    }
    return false;
}

bool ImageCanvas::canSeparateImages() const
{
    const QList<QGraphicsItem *> selected = scene->selectedItems();
    if (selected.size() != 1)
        return false;
    const MovableImageItem *board = asBoardItem(selected.front());
    return board && !board->isAnimated() && !board->isTextItem();
}

bool ImageCanvas::hasItems() const
{
    const QList<QGraphicsItem *> items = scene->items();
    return std::any_of(items.cbegin(), items.cend(),
                       [](const QGraphicsItem *item) { return asBoardItem(item) != nullptr; });
}

bool ImageCanvas::isStrokeSelection() const
{
    const QList<QGraphicsItem *> selected = scene->selectedItems();
    if (selected.isEmpty())
        return false;
    return std::all_of(selected.cbegin(), selected.cend(), [](const QGraphicsItem *item) {
        const MovableImageItem *board = asBoardItem(item);
        return board && board->isDrawItem();
    });
}

GroupItem *ImageCanvas::findGroupForItem(MovableImageItem *item) const
{
    if (!item)
        return nullptr;
    return dynamic_cast<GroupItem *>(item->parentItem());
}

std::vector<GroupItem *> ImageCanvas::sceneGroups() const
{
    std::vector<GroupItem *> groups;
    const QList<QGraphicsItem *> items = itemsInStackingOrder(scene, Qt::DescendingOrder);
    for (QGraphicsItem *item : items) {
        if (auto *group = dynamic_cast<GroupItem *>(item))
            groups.push_back(group);
    }
    return groups;
}

double ImageCanvas::nextTopZValue() const
{
    double top = 0.0;
    const QList<QGraphicsItem *> items = scene->items();
    for (const QGraphicsItem *item : items) {
        if (asBoardItem(item))
            top = std::max(top, item->zValue());
    }
    return top + 1.0;
}

void ImageCanvas::setGroupColor(const QColor &color)
{
    if (color == groupColor)
        return;
    groupColor = color;
    for (GroupItem *group : sceneGroups())
        group->setBgColor(groupColor);
}

void ImageCanvas::setGroupCornerRadius(int radius)
{
    if (radius == groupCornerRadius)
        return;
    groupCornerRadius = radius;
    for (GroupItem *group : sceneGroups())
        group->setCornerRadius(groupCornerRadius);
}

void ImageCanvas::setGreyscaleAll(bool on)
{
    if (on == greyscaleAll)
        return;
    greyscaleAll = on;
    emit greyscaleAllToggled(on);
    renderNow();
}

void ImageCanvas::toggleGreyscaleAllAction()
{
    setGreyscaleAll(!greyscaleAll);
}

void ImageCanvas::toggleGridAction()
{
    grid.visible = !grid.visible;
    renderNow();
}

void ImageCanvas::setGroupMarqueeMode(bool on)
{
    if (on == groupMarqueeMode)
        return;
    groupMarqueeMode = on;
    emit groupMarqueeModeToggled(on);
}
