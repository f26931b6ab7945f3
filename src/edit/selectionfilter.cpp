/*
 * Sorts an item into text, stroke or other and tests that bit.
 */
#include "edit/selectionfilter.h"

#include "items/movableimageitem.h"

bool SelectionFilter::accepts(const MovableImageItem *item) const
{
    // Ahead of the null check: a full mask passes null too.
    if (mask.toInt() == AllTypes)
        return true;
    if (!item)
        return false;
    if (item->isTextItem())
        return mask.testFlag(SelectionType::Text);
    if (item->isDrawItem())
        return mask.testFlag(SelectionType::Strokes);
    return mask.testFlag(SelectionType::Images);
}
