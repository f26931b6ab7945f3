// Puts one new item that came from outside (a drop, a paste, a download) on
// the board: centred on a scene point, selected alone and recorded as one
// undo step.
#pragma once

#include <QPointF>

class ImageCanvas;
class MovableImageItem;

namespace ContentPlacement {

enum class Step {
    Import, // dropped or downloaded content
    Paste,  // content pasted from another program
};

// The item is centred by its source size (times its scale) and added to the
// board; the board owns it afterwards.
void placeCentred(ImageCanvas &canvas, MovableImageItem *item, QPointF centre, Step step);

} // namespace ContentPlacement
