#include "items/stackingorder.h"

#include <QGraphicsItem>
#include <QGraphicsScene>

#include <algorithm>
#include <vector>

QList<QGraphicsItem *> itemsInStackingOrder(const QGraphicsScene *scene, Qt::SortOrder order)
{
    QList<QGraphicsItem *> result;
    if (!scene)
        return result;
    // Without an index this lists the items as they were added, which is how
    // top-level items with equal z stack; with one it is already sorted.
    const QList<QGraphicsItem *> all = scene->items(Qt::AscendingOrder);
    result.reserve(all.size());

    QList<QGraphicsItem *> topLevel;
    for (QGraphicsItem *item : all) {
        if (!item->parentItem())
            topLevel.append(item);
    }
    std::stable_sort(topLevel.begin(), topLevel.end(),
                     [](const QGraphicsItem *a, const QGraphicsItem *b) { return a->zValue() < b->zValue(); });

    // Depth first without recursion: a board may nest groups deeply. Each
    // frame walks the children of one item, which childItems() already gives
    // sorted the way they are drawn (those stacking behind the parent first).
    struct Frame
    {
        QGraphicsItem *item;
        QList<QGraphicsItem *> children;
        qsizetype next = 0;
        bool emitted = false;
    };
    std::vector<Frame> stack;
    const auto push = [&stack](QGraphicsItem *item) { stack.push_back({item, item->childItems()}); };
    for (QGraphicsItem *root : topLevel) {
        push(root);
        while (!stack.empty()) {
            Frame &frame = stack.back();
            if (frame.next < frame.children.size()) {
                QGraphicsItem *child = frame.children.at(frame.next);
                const bool behind = child->flags() & QGraphicsItem::ItemStacksBehindParent;
                if (!frame.emitted && !behind) {
                    frame.emitted = true;
                    result.append(frame.item);
                    continue;
                }
                ++frame.next;
                push(child); // invalidates `frame`
                continue;
            }
            if (!frame.emitted)
                result.append(frame.item);
            stack.pop_back();
        }
    }
    if (order == Qt::DescendingOrder)
        std::reverse(result.begin(), result.end());
    return result;
}
