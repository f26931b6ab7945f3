// The coloured, rounded frame holding a set of board items. Its members are its
// child items, so moving, rotating or scaling the group carries them. The frame
// grows on its own to contain the members with a margin and shrinks only when
// set explicitly.
#pragma once

#include "items/itemtypes.h"

#include <QColor>
#include <QGraphicsObject>
#include <QRectF>
#include <QTimer>
#include <QUuid>

#include <vector>

class GroupHost;
class MovableImageItem;
class MovableTextItem;
class TitleFollower;

class GroupItem final : public QGraphicsObject
{
    Q_OBJECT

public:
    enum class Corner { None = 0, TopLeft = 1, TopRight = 2, BottomLeft = 3, BottomRight = 4 };
    enum class Edge { None = 0, Top = 1, Bottom = 2, Left = 3, Right = 4 };

    static const QColor DEFAULT_BG_COLOR;
    static const QColor HIGHLIGHT_COLOR;
    static const QColor BORDER_COLOR;

    enum { Type = ItemType::Group };

    explicit GroupItem(GroupHost *canvas, QGraphicsItem *parent = nullptr);
    ~GroupItem() override;

    void cleanup();

    void setBgColor(const QColor &color);
    void setCornerRadius(double radius);

    // Schedules one recalculation of the frame for the next turn of the event
    // loop, however many changes arrive before it.
    void invalidateBounds();
    void refreshBounds();
    void setExtents(const QRectF &rect);

    void setHoverHighlight(bool on);
    void setHoverCorner(Corner corner);
    void setHoverEdge(Edge edge);
    Corner cornerHitTest(const QPointF &scenePos, double viewScale) const;
    Edge edgeHitTest(const QPointF &scenePos, double viewScale) const;
    bool containsScenePoint(const QPointF &scenePos) const;

    bool containsItem(QGraphicsItem *item) const;
    void addItem(QGraphicsItem *item);
    void removeItem(QGraphicsItem *item);
    std::vector<MovableImageItem *> items() const;
    std::vector<QUuid> itemUuids() const;

    // Companion titles; only MovableTextItem::setTitleParent edits the list,
    // handing the title over also as the follower that notifyTitles() tells.
    void addTitleItem(MovableTextItem *title, TitleFollower *follower);
    void removeTitleItem(MovableTextItem *title);
    void notifyTitles();
    void notifyTitlesRecursive();

    quint64 itemSerial() const { return serial; }

    int type() const override { return Type; }
    QRectF boundingRect() const override;
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget = nullptr) override;

    GroupHost *canvas = nullptr;
    QUuid uuid;

    const QRectF &extentsRect() const { return extents; }
    const QRectF &childrenBounds() const { return childrenRect; }
    const QColor &backgroundColor() const { return bgColor; }
    double radius() const { return cornerRadius; }
    bool isHoverHighlighted() const { return hoverHighlight; }
    Corner hoveredCorner() const { return hoverCorner; }
    Edge hoveredEdge() const { return hoverEdge; }
    double highlightLevel() const { return hlLevel; }
    const std::vector<MovableTextItem *> &titles() const { return titleItems; }

    QPointF dragStartPos;
    bool dragStartValid = false;
    // The frame when the pointer went down: a drag makes it grow as members
    // move, and the drag's undo step gives back this one.
    QRectF dragStartFrame;
    bool dragStartFrameValid = false;

signals:
    void visualChanged();

protected:
    QVariant itemChange(GraphicsItemChange change, const QVariant &value) override;
    void mousePressEvent(QGraphicsSceneMouseEvent *event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent *event) override;
    // Hover events only keep the view's mouse tracking on (the canvas tests
    // the frame's corners and edges itself): entering or leaving the group
    // changes nothing drawn, so unlike the default they repaint nothing.
    void hoverEnterEvent(QGraphicsSceneHoverEvent *event) override;
    void hoverLeaveEvent(QGraphicsSceneHoverEvent *event) override;

private:
    void recalcBounds();
    void tickHlFade();
    void updateHlTarget();
    double hitTolerance(double viewScale) const;

    QRectF bounds;
    QRectF childrenRect;
    QRectF extents;
    QTimer boundsTimer;
    bool hoverHighlight = false;
    Corner hoverCorner = Corner::None;
    Edge hoverEdge = Edge::None;
    double hlLevel = 0.0;
    double hlTarget = 0.0;
    QTimer hlFadeTimer;
    QColor bgColor;
    double cornerRadius = 30.0;
    std::vector<MovableTextItem *> titleItems;
    // The same titles as titleItems, in the same order.
    std::vector<TitleFollower *> titleFollowers;
    const quint64 serial;
};
