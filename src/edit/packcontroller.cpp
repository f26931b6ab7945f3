/*
 * Arranges the selected items in left-aligned rows with a given spacing, keeping their mean centre
 * in place. All the layout is done on a table of rectangles: items are grouped into rows, set side
 * by side, aligned and stacked. Only the last loop moves the items, and it returns the moves it
 * made.
 */
#include "edit/packcontroller.h"

#include "edit/titlegrouphelper.h"
#include "items/movableimageitem.h"

#include <QGraphicsScene>
#include <QHash>

#include <algorithm>
#include <cmath>

namespace {

// Each item weighs the same whatever its size. The list must not be empty, as its size is the
// divisor.
QPointF meanCentre(const std::vector<MovableImageItem *> &items, const QHash<MovableImageItem *, QRectF> &bounds)
{
    QPointF sum;
    for (MovableImageItem *item : items)
        sum += bounds.value(item).center();
    return sum / double(items.size());
}

} // namespace

std::vector<MoveCommand::Entry> PackController::packSelection(QGraphicsScene *scene, int spacing)
{
    if (!scene)
        return {};
    std::vector<MovableImageItem *> all;
    const QList<QGraphicsItem *> selected = scene->selectedItems();
    for (QGraphicsItem *item : selected) {
        if (auto *board = qgraphicsitem_cast<MovableImageItem *>(item))
            all.push_back(board);
    }
    const std::vector<MovableImageItem *> items = TitleGroupHelper::filterParentItems(all);
    // Also guarantees that the divisions and the rows.front() calls below have something to work
    // on.
    if (items.size() < 2)
        return {};

    QHash<MovableImageItem *, QRectF> bounds;
    QHash<MovableImageItem *, QPointF> offsets;
    double heightSum = 0.0;
    for (MovableImageItem *item : items) {
        const QRectF rect = TitleGroupHelper::boundsWithTitles(item);
        bounds.insert(item, rect);
        // The bounds need not start at the item's position, so the difference is kept to turn a
        // packed corner back into a position at the end.
        offsets.insert(item, rect.topLeft() - item->pos());
        heightSum += rect.height();
    }
    const QPointF oldCentre = meanCentre(items, bounds);
    // Half the mean height: heights of 100 and 200 give 75.
    const double threshold = heightSum / double(items.size()) / 2.0;

    std::vector<MovableImageItem *> byCentre = items;
    std::stable_sort(byCentre.begin(), byCentre.end(), [&bounds](auto *a, auto *b) {
        return bounds.value(a).center().y() < bounds.value(b).center().y();
    });

    // Rows by vertical centre; the reference follows the row's running mean.
    std::vector<std::vector<MovableImageItem *>> rows;
    double reference = 0.0;
    double rowSum = 0.0;
    for (MovableImageItem *item : byCentre) {
        const double cy = bounds.value(item).center().y();
        // With a threshold of 50, centres 0, 40 and 65 share a row, since 65 is 45 from the mean
        // of 20; 90 is then 55 from the mean of 35 and starts a new row.
        if (rows.empty() || std::abs(cy - reference) > threshold) {
            rows.push_back({item});
            rowSum = cy;
            reference = cy;
            continue;
        }
        rows.back().push_back(item);
        rowSum += cy;
        reference = rowSum / double(rows.back().size());
    }

    for (auto &row : rows) {
        std::stable_sort(row.begin(), row.end(),
                         [&bounds](auto *a, auto *b) { return bounds.value(a).left() < bounds.value(b).left(); });
        double rowTop = bounds.value(row.front()).top();
        for (MovableImageItem *item : row)
            rowTop = std::min(rowTop, bounds.value(item).top());
        double left = bounds.value(row.front()).left();
        for (MovableImageItem *item : row) {
            // A reference into the table, so the move is stored and later steps see it.
            QRectF &rect = bounds[item];
            rect.moveTo(left, rowTop);
            left = rect.right() + spacing;
        }
    }

    double minLeft = bounds.value(rows.front().front()).left();
    for (const auto &row : rows)
        minLeft = std::min(minLeft, bounds.value(row.front()).left());
    for (const auto &row : rows) {
        const double dx = minLeft - bounds.value(row.front()).left();
        if (std::abs(dx) <= 0.5)
            continue;
        for (MovableImageItem *item : row)
            bounds[item].translate(dx, 0);
    }

    // Goes from top to bottom because each row is placed against the final bottom of the one
    // before. With a bottom of 200, spacing 10 and a top of 150 the row moves down 60; a top of
    // 300 moves it up 90.
    for (size_t r = 1; r < rows.size(); ++r) {
        double prevBottom = bounds.value(rows[r - 1].front()).bottom();
        for (MovableImageItem *item : rows[r - 1])
            prevBottom = std::max(prevBottom, bounds.value(item).bottom());
        double curTop = bounds.value(rows[r].front()).top();
        for (MovableImageItem *item : rows[r])
            curTop = std::min(curTop, bounds.value(item).top());
        const double dy = spacing + prevBottom - curTop;
        for (MovableImageItem *item : rows[r])
            bounds[item].translate(0, dy);
    }

    const QPointF shift = oldCentre - meanCentre(items, bounds);
    std::vector<MoveCommand::Entry> entries;
    for (MovableImageItem *item : items) {
        const QPointF newPos = bounds.value(item).topLeft() + shift - offsets.value(item);
        const QPointF oldPos = item->pos();
        // Shifts under half a pixel on both axes are skipped, so the result can be empty.
        if (std::abs(newPos.x() - oldPos.x()) < 0.5 && std::abs(newPos.y() - oldPos.y()) < 0.5)
            continue;
        entries.push_back({item, oldPos, newPos});
        // The items are already in place on return, which suits MoveCommand's skipped first redo.
        item->setPos(newPos);
    }
    return entries;
}
