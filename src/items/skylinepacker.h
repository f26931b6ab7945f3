// A rectangle packer for a strip of fixed width and unbounded height (y grows
// downwards), and the arrangement of board items into a compact, roughly
// square block built on it. Plain value code: nothing here touches a scene.
#pragma once

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QGraphicsItem;

class SkylinePacker final
{
public:
    struct Segment
    {
        double x = 0.0;
        double y = 0.0; // height already filled over [x, x + width)
        double width = 0.0;
    };

    explicit SkylinePacker(double width);

    // The best top-left corner for a rectangle of this width (the height takes
    // no part), or nothing when it is wider than the strip.
    std::optional<QPointF> findPosition(const QSizeF &size) const;
    void place(const QPointF &pos, const QSizeF &size);

    double width;
    double usedHeight = 0.0;
    std::vector<Segment> segments;
};

using ItemRectFunction = std::function<QRectF(QGraphicsItem *)>;

// New top-left corners (of the rectangles `rectOf` gives) that lay the items
// out as a near-square block centred where they were, `gap` apart; one pair per
// item in input order. Moving the items is the caller's business.
QList<std::pair<QGraphicsItem *, QPointF>> arrangeItems(const QList<QGraphicsItem *> &items,
                                                        const ItemRectFunction &rectOf, int gap);
