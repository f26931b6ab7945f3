/*
 * Measures an item together with its titles, and drops title items from a list so that the rest
 * can be laid out.
 */
#include "edit/titlegrouphelper.h"

#include "items/movableimageitem.h"
#include "text/movabletextitem.h"

namespace TitleGroupHelper {

QRectF boundsWithTitles(const MovableImageItem *item)
{
    QRectF bounds = item->sceneBoundingRect();
    for (const MovableTextItem *title : item->titleItems)
        bounds = bounds.united(title->sceneBoundingRect());
    return bounds;
}

std::vector<MovableImageItem *> filterParentItems(const std::vector<MovableImageItem *> &items)
{
    std::vector<MovableImageItem *> kept;
    kept.reserve(items.size());
    for (MovableImageItem *item : items) {
        const auto *text = qgraphicsitem_cast<const MovableTextItem *>(item);
        // A failed cast, as for a null entry, means keep: only a text item that reports itself a
        // title is dropped.
        if (text && text->isTitle())
            continue;
        kept.push_back(item);
    }
    return kept;
}

} // namespace TitleGroupHelper
