// The order in which the selected items were picked, which the scene does not
// keep: numbering, batch renaming and choosing the first item of a tool depend
// on it. Items picked one by one keep the order of the clicks; items that
// became selected at the same moment follow reading order (top to bottom,
// then left to right); items caught by a rubber band follow the moment the
// band reached them, and items reached together follow the band's direction.
#pragma once

#include <QObject>
#include <QPointF>
#include <QSet>

#include <vector>

class QGraphicsItem;
class QGraphicsScene;

class SelectionOrder final : public QObject
{
    Q_OBJECT

public:
    SelectionOrder(QGraphicsScene *scene, QObject *parent);

    // The selected items in the order in which they became selected.
    const std::vector<QGraphicsItem *> &order() const { return ordered; }
    int indexOf(const QGraphicsItem *item) const;

    // A bulk selection (select all) follows: the next synchronisation sorts
    // the whole order by position.
    void setResortPending() { resortPending = true; }

    // A rubber band drag: only its membership is tracked while it runs; its
    // result is merged when it ends.
    bool isBandActive() const { return bandActive; }
    void rubberBandStarted();
    // The band's start and current points (scene) and the items it covers now.
    void rubberBandUpdated(QPointF start, QPointF current, const std::vector<QGraphicsItem *> &items);
    void rubberBandFinished();

    // The item leaves the board.
    void forgetItem(const QGraphicsItem *item);

    // The item was just selected on its own and nothing else changed since
    // the order last heard of the selection: it joins the order's end, as a
    // synchronisation would put it, without the whole selection being asked
    // of the scene (hundreds of parts of a separation join one at a time).
    void itemSelected(QGraphicsItem *item);

public slots:
    void onSelectionChanged();

private:
    void sync();
    void syncWithRbOrder();
    // Takes what left the selection out of the order; returns what joined it.
    std::vector<QGraphicsItem *> takeDifference(QSet<QGraphicsItem *> &selected);

    QGraphicsScene *scene = nullptr;
    std::vector<QGraphicsItem *> ordered;
    QSet<QGraphicsItem *> orderSet;
    bool bandActive = false;
    QSet<QGraphicsItem *> bandSet;
    std::vector<QGraphicsItem *> bandOrder;
    int bandDirection = 1;
    bool resortPending = false;
};
