// For the tests of content that reaches the board from outside (drops, pastes
// from other programs): flat pictures to offer, and the pictures that ended up
// on the board.
#pragma once

#include "canvas/imagecanvas.h"
#include "items/movableimageitem.h"

#include <QColor>
#include <QGraphicsScene>
#include <QImage>
#include <QList>

namespace Fixtures {

// A w x h picture of one colour.
inline QImage solid(int w, int h, QColor colour)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// Every picture item on the canvas's board (texts and animations included),
// in the scene's order.
inline QList<MovableImageItem *> boardItems(const ImageCanvas &canvas)
{
    QList<MovableImageItem *> out;
    for (QGraphicsItem *item : canvas.scene()->items()) {
        if (auto *board = dynamic_cast<MovableImageItem *>(item))
            out << board;
    }
    return out;
}

} // namespace Fixtures
