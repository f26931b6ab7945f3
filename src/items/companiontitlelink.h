// A companion title made anew for a new item or group (a copy, a paste, a
// duplicate): the title, the image or group it is attached to (null when its
// parent was not made) and its offset from that parent.
#pragma once

#include <QPointF>

class MovableTextItem;
class QGraphicsItem;

struct CompanionTitleLink
{
    MovableTextItem *title = nullptr;
    QGraphicsItem *parent = nullptr;
    QPointF offset;
};
