// Puts one new item that came from outside (a drop, a paste, a download) on
// the board: centred on a scene point, selected alone and recorded as one
// undo step.
#pragma once

#include <QPointF>

class ImageCanvas;
class QImage;
class MovableImageItem;

namespace ContentPlacement {

enum class Step {
    Import, // dropped or downloaded content
    Paste,  // content pasted from another program
};

// The item is centred by its source size (times its scale) and added to the
// board; the board owns it afterwards.
void placeCentred(ImageCanvas &canvas, MovableImageItem *item, QPointF centre, Step step);

// A pasted picture with transparency may hold several cut-outs: with smart
// paste on they become separate pictures, recorded as a separation step of
// its own after the paste, so the first undo gives the whole picture back
// and the next takes the paste away. `pasted` is the picture as it was
// decoded, before the item took its pixels.
void splitPastedPicture(ImageCanvas &canvas, MovableImageItem *item, const QImage &pasted);

} // namespace ContentPlacement
