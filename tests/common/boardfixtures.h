// Board items for the tests of the canvas's operations: plain pictures,
// attached titles and groups, each already on the canvas.
#pragma once

#include "canvas/imagecanvas.h"
#include "items/groupitem.h"
#include "items/movableimageitem.h"
#include "text/movabletextitem.h"

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QSize>
#include <QString>

#include <vector>

namespace Fixtures {

// A green picture at `pos` with the given size and z value.
inline MovableImageItem *picture(ImageCanvas *canvas, QPointF pos, QSize size = {50, 40}, double z = 0.0)
{
    QImage image(size, QImage::Format_RGBA8888);
    image.fill(Qt::green);
    auto *item = new MovableImageItem(image);
    item->setPos(pos);
    item->setZValue(z);
    canvas->addItemToScene(item);
    return item;
}

// A text at `scenePos` attached as the title of `parent` (a picture or a group).
inline MovableTextItem *titleOf(ImageCanvas *canvas, QGraphicsItem *parent, QPointF scenePos,
                                const QString &text = QStringLiteral("title"))
{
    auto *title = new MovableTextItem(text);
    title->setPos(scenePos);
    canvas->addItemToScene(title);
    title->setTitleParent(parent);
    return title;
}

// A group of the members, framed around them.
inline GroupItem *groupOf(ImageCanvas *canvas, const std::vector<QGraphicsItem *> &members)
{
    auto *group = new GroupItem(canvas);
    canvas->addGroupToScene(group);
    for (QGraphicsItem *member : members)
        group->addItem(member);
    group->refreshBounds();
    return group;
}

} // namespace Fixtures
