// The frame the user transforms the selection with: one oriented box around
// the selected items that scales from its corners and edges and rotates from
// the zones just outside its corners, plus the special handles a single
// shape, arrow or text item offers. A plain value rebuilt from the scene's
// selection whenever it or the selected items' geometry changes; it never
// changes an item itself.
//
// Geometry is kept in scene coordinates. Hit tests and drawing records are
// in viewport pixels (through the view's viewport transform), so the handles
// keep their size on screen at every zoom.
#pragma once

#include <QGraphicsItem>
#include <QList>
#include <QPointF>
#include <QRectF>

class QGraphicsScene;
class QPolygonF;
class QTransform;

class TransformGizmo
{
public:
    // The canvas tests ranges of these values, so they never change.
    enum HitType : int {
        None = 0,
        TopLeft = 1,
        TopRight = 2,
        BottomLeft = 3,
        BottomRight = 4,
        Top = 5,
        Bottom = 6,
        Left = 7,
        Right = 8,
        RotateTopLeft = 9,
        RotateTopRight = 10,
        RotateBottomLeft = 11,
        RotateBottomRight = 12,
        LineStart = 13,
        LineEnd = 14,
        RadiusHandle = 15,
        ArrowRoundness = 16,
        WrapWidth = 17,
        LinkToggle = 18,
    };

    // A 12 x 12 viewport square centred on a handle point.
    struct HandleRect
    {
        QRectF rect;
    };

    // An 18-pixel bar on the middle of a box edge (viewport pixels), with the
    // unit vector that points away from the box.
    struct EdgeBar
    {
        QPointF p1;
        QPointF p2;
        QPointF normal;
    };

    static bool isCorner(int hit) { return hit >= TopLeft && hit <= BottomRight; }
    static bool isEdge(int hit) { return hit >= Top && hit <= Right; }
    static bool isRotationZone(int hit) { return hit >= RotateTopLeft && hit <= RotateBottomRight; }

    // Rebuilds every field from the scene's selected items. The box is
    // computed in scene coordinates; the view transform is accepted for
    // callers that have it at hand.
    void updateFromSelection(QGraphicsScene *scene, const QTransform &viewportTransform);
    // The box becomes the bounds of the polygon measured in the box's own
    // rotation; an empty polygon changes nothing.
    void fitBoundsToScenePolygon(const QPolygonF &polygon);

    // The rotated corners of the box in scene coordinates.
    void sceneCorners(QPointF &topLeft, QPointF &topRight, QPointF &bottomLeft, QPointF &bottomRight) const;
    QPointF center() const { return rect.center(); }
    bool containsScenePoint(const QPointF &scenePos) const;

    // The handle under a viewport point. `large` widens the corner zones
    // (freehand strokes are thin and hard to hit).
    HitType hitTest(QPointF viewportPos, const QTransform &viewportTransform, bool large) const;
    // The scene point that stays put while that handle is dragged.
    QPointF pivotForHit(HitType hit) const;

    QList<HandleRect> handleRects(const QTransform &viewportTransform) const;
    QList<HandleRect> extraHandleRects(const QTransform &viewportTransform) const;
    QList<EdgeBar> edgeBars(const QTransform &viewportTransform) const;
    QPointF linkToggleViewportPos(const QTransform &viewportTransform) const;

    bool operator==(const TransformGizmo &other) const = default;

    // The box before rotation (scene); its centre is the centre of rotation.
    QRectF rect;
    // Degrees, within [-180, 180].
    double rotation = 0.0;
    bool valid = false;
    // A single line or arrow is selected: its end points are handles.
    bool lineMode = false;
    QPointF lineStart;
    QPointF lineEnd;
    bool hasCornerRadiusHandle = false;
    QPointF cornerRadiusHandle;
    bool hasRoundnessHandle = false;
    QPointF roundnessHandle;
    bool hasWrapHandle = false;
    QPointF wrapHandle;
    bool hasLinkToggle = false;
    // The box corner the link toggle is placed from.
    QPointF linkAnchor;
    bool linksEnabled = false;

private:
    // The box's local point (relative to its centre, unrotated) in the scene.
    QPointF toScene(QPointF local) const;
    // A single shape's own handles: a line's ends and head roundness, or a
    // rectangle's corner radius. True when nothing else is added (a line).
    bool addShapeHandles(const QGraphicsItem *entry);
};
