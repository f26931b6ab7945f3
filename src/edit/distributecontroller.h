// Lining the selection up in one column or one row with a fixed gap, in its
// current top-to-bottom or left-to-right order, around the selection's centre.
#pragma once

#include "edit/movecommand.h"

#include <QPointF>
#include <QRectF>

#include <vector>

class MovableImageItem;
class QGraphicsScene;

class DistributeController final
{
public:
    // One item as it was when the operation began; an item whose bounds
    // should start at q gets the position q - offset.
    struct ItemSnapshot
    {
        MovableImageItem *item = nullptr;
        QRectF bounds; // with its attached titles
        QPointF pos;
        QPointF offset;
    };

    DistributeController() = delete;

    // The selected board items without attached titles, in selection order.
    static std::vector<ItemSnapshot> snapshot(QGraphicsScene *scene);
    // Sorts the snapshots along the axis and places their items in one column
    // (vertical) or row, `spacing` apart, centred on `centre`.
    static void apply(std::vector<ItemSnapshot> &snapshots, QPointF centre, bool vertical, double spacing);
    // The whole operation: a column when the selection is at least as tall as
    // wide, else a row. Entries in the new order, for items that moved by 0.5
    // or more.
    static std::vector<MoveCommand::Entry> distributeCompact(QGraphicsScene *scene, int spacing);
};
