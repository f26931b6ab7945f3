// Companion titles follow their parent, so layout operations place an image
// and its titles as one piece: they leave attached titles out of the items they
// place and measure each image together with its titles.
#pragma once

#include <QRectF>

#include <vector>

class MovableImageItem;

namespace TitleGroupHelper {

// The item's scene bounding rectangle united with those of its titles.
QRectF boundsWithTitles(const MovableImageItem *item);
// The list without attached titles, in the same order; free text items and
// null entries stay.
std::vector<MovableImageItem *> filterParentItems(const std::vector<MovableImageItem *> &items);

} // namespace TitleGroupHelper
