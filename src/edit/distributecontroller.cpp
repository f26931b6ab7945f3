/*
 * Lays the selected pictures out along one axis: snapshot records where each one stands with its
 * titles, apply sorts and moves them, and distributeCompact compares old and new positions to
 * build the undo entries. The items have already moved when the entries are returned. Each entry
 * takes its old position from the snapshot, so the snapshot has to come before any move.
 */
#include "edit/distributecontroller.h"

#include "edit/titlegrouphelper.h"
#include "items/movableimageitem.h"

#include <QGraphicsScene>

#include <algorithm>
#include <cmath>

std::vector<DistributeController::ItemSnapshot> DistributeController::snapshot(QGraphicsScene *scene)
{
    if (!scene)
        return {};
    std::vector<MovableImageItem *> all;
    const QList<QGraphicsItem *> selected = scene->selectedItems();
    for (QGraphicsItem *item : selected) {
        if (auto *board = qgraphicsitem_cast<MovableImageItem *>(item))
            all.push_back(board);
    }
    std::vector<ItemSnapshot> snapshots;
    for (MovableImageItem *item : TitleGroupHelper::filterParentItems(all)) {
        if (!item)
            continue;
        const QRectF bounds = TitleGroupHelper::boundsWithTitles(item);
        // An item at (10, 20) whose bounds with titles start at (10, 5) gets the offset (0, -15).
        snapshots.push_back({item, bounds, item->pos(), bounds.topLeft() - item->pos()});
    }
    return snapshots;
}

void DistributeController::apply(std::vector<ItemSnapshot> &snapshots, QPointF centre, bool vertical, double spacing)
{
    if (snapshots.size() < 2)
        return;
    // Items whose centres coincide along the axis keep their selection order, because the sort is
    // stable.
    std::stable_sort(snapshots.begin(), snapshots.end(), [vertical](const auto &a, const auto &b) {
        return vertical ? a.bounds.center().y() < b.bounds.center().y() : a.bounds.center().x() < b.bounds.center().x();
    });
    // The line is first built from 0 along the axis. Widths 100 and 50 with spacing 10 start at 0
    // and 110.
    double running = 0.0;
    for (ItemSnapshot &shot : snapshots) {
        const QPointF start = vertical ? QPointF(centre.x() - shot.bounds.width() / 2.0, running)
                                       : QPointF(running, centre.y() - shot.bounds.height() / 2.0);
        shot.item->setPos(start - shot.offset);
        running += (vertical ? shot.bounds.height() : shot.bounds.width()) + spacing;
    }
    QRectF placed;
    for (const ItemSnapshot &shot : snapshots) {
        const QRectF rect(shot.item->pos() + shot.offset, shot.bounds.size());
        placed = placed.isNull() ? rect : placed.united(rect);
    }
    // The centre is known only once every item is placed, so one common shift moves the finished
    // line and leaves the gaps as they are.
    const QPointF shift = centre - placed.center();
    for (ItemSnapshot &shot : snapshots)
        shot.item->setPos(shot.item->pos() + shift);
}

std::vector<MoveCommand::Entry> DistributeController::distributeCompact(QGraphicsScene *scene, int spacing)
{
    std::vector<ItemSnapshot> snapshots = snapshot(scene);
    if (snapshots.size() < 2)
        return {};
    QRectF all;
    for (const ItemSnapshot &shot : snapshots)
        all = all.isNull() ? shot.bounds : all.united(shot.bounds);
    const bool vertical = all.width() <= all.height();
    apply(snapshots, all.center(), vertical, double(spacing));
    std::vector<MoveCommand::Entry> entries;
    for (const ItemSnapshot &shot : snapshots) {
        const QPointF now = shot.item->pos();
        if (std::abs(now.x() - shot.pos.x()) < 0.5 && std::abs(now.y() - shot.pos.y()) < 0.5)
            continue;
        entries.push_back({shot.item, shot.pos, now});
    }
    return entries;
}
