/*
 * Drives rotation and scaling of the selected groups and pictures from the pointer.
 * enterTransformMode() records each item's start state, and the caller then sets the start angle
 * or distance that mouseMove() measures against. Each move recomputes the items from those records
 * rather than from their current values, so rounding does not build up and the pointer can go back
 * to the start. commitTransform() turns the differences into one undo step and cancelTransform()
 * writes the records back; both finish in endInteraction(), which clears the records and returns
 * the canvas to its idle state.
 */
#include "canvas/tools/transformtool.h"

#include "canvas/canvaskeyhandler.h"
#include "canvas/imagecanvas.h"
#include "canvas/viewchrome.h"
#include "edit/transformcommand.h"
#include "items/groupitem.h"
#include "items/movableimageitem.h"
#include "render/rhiviewport.h"

#include <QCursor>
#include <QFile>
#include <QGraphicsScene>
#include <QHash>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QSet>
#include <QSvgRenderer>
#include <QtMath>

#include <algorithm>
#include <cmath>

namespace {

// These bound the factor of one gesture, not an item's resulting scale: an item that starts at
// scale 2 can reach 200.
constexpr double kMinScale = 0.01;
constexpr double kMaxScale = 100.0;

const QString kScaleIcon = QStringLiteral(":/icons/phosphor/arrows-out-simple-fill.svg");
const QString kRotateIcon = QStringLiteral(":/icons/phosphor/rotate-arc.svg");
const QString kRotateModeIcon = QStringLiteral(":/icons/phosphor/arrows-clockwise-fill.svg");

// An absolute tolerance, so a rotation or scale that differs from its start only by rounding
// counts as unchanged.
bool sameValue(double a, double b)
{
    return std::abs(a - b) <= 1e-12;
}

QByteArray tinted(const QByteArray &svg, const char *color)
{
    QByteArray out = svg;
    out.replace("currentColor", color);
    return out;
}

// The icon in a 32 x 32 cursor, turned about its centre: white with a dark
// rim, so it shows on light and dark boards alike.
QCursor transformCursor(const QString &iconPath, int degrees)
{
    constexpr int side = 32;
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QFile file(iconPath);
    // If the icon cannot be read the pixmap stays transparent, and so does the cursor.
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray svg = file.readAll();
        QSvgRenderer rim(tinted(svg, "#000000"));
        QSvgRenderer face(tinted(svg, "#ffffff"));
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate(side / 2.0, side / 2.0);
        painter.rotate(degrees);
        painter.translate(-side / 2.0, -side / 2.0);
        const QRectF box(5, 5, side - 10, side - 10);
        // The rim is the black icon drawn four times, one pixel off to each side; the white face
        // then covers all but the edges.
        for (const QPointF offset : {QPointF(-1, 0), QPointF(1, 0), QPointF(0, -1), QPointF(0, 1)})
            rim.render(&painter, box.translated(offset));
        face.render(&painter, box);
    }
    pixmap.setDevicePixelRatio(1.0);
    return QCursor(pixmap, side / 2, side / 2);
}

// Gives a multiple of 5 from 0 to 355, so each cursor cache holds at most 72 entries. 358 rounds
// to 360 and wraps to 0; -7 rounds to -5 and becomes 355.
int snappedToFive(double degrees)
{
    int step = int(std::lround(degrees / 5.0)) * 5;
    step %= 360;
    return step < 0 ? step + 360 : step;
}

// Looks at the whole parent chain, not just the direct parent, since a selected group may hold the
// item through nested groups.
bool hasSelectedAncestor(const QGraphicsItem *item)
{
    for (const QGraphicsItem *up = item->parentItem(); up; up = up->parentItem()) {
        if (up->isSelected() && qgraphicsitem_cast<const GroupItem *>(up))
            return true;
    }
    return false;
}

} // namespace

TransformTool::TransformTool(ImageCanvas &canvas)
    : CanvasTool(canvas)
{}

QCursor TransformTool::scaleCursor(double degrees)
{
    static QHash<int, QCursor> cache;
    const int key = snappedToFive(degrees);
    auto it = cache.find(key);
    if (it == cache.end())
        it = cache.insert(key, transformCursor(kScaleIcon, key));
    return *it;
}

QCursor TransformTool::rotateCursor(double degrees)
{
    static QHash<int, QCursor> cache;
    const int key = snappedToFive(degrees);
    auto it = cache.find(key);
    if (it == cache.end())
        it = cache.insert(key, transformCursor(kRotateIcon, key));
    return *it;
}

QCursor TransformTool::rotateModeCursor()
{
    static const QCursor cursor = transformCursor(kRotateModeIcon, 0);
    return cursor;
}

void TransformTool::setScaleStartDistance(double distance)
{
    // mouseMove() divides by this distance. The floor of 1 prevents a division by zero when the
    // gesture starts on the pivot.
    scaleStartDistance = std::max(1.0, distance);
}

QPointF TransformTool::pointerScenePos() const
{
    // The rotate and scale modes start without a mouse event to read, so the position comes from
    // the global pointer.
    return canvas().mapToScene(canvas().viewport()->mapFromGlobal(canvas().keys().pointerGlobal()));
}

bool TransformTool::enterTransformMode(int mode, QPointF pivot, TransformGizmo::HitType hit)
{
    if (canvas().readOnlyBlocked())
        return false;
    // The lock check comes first, so a refused start leaves the mode, the pivot and the records as
    // they were.
    canvas().chrome().clearHoverCursor();
    canvas().setInteractionMode(mode);
    transformPivot = pivot;
    states.clear();

    // An item inside a selected group moves with the group; recording it
    // too would transform it twice.
    const QList<QGraphicsItem *> selected = canvas().scene()->selectedItems();
    for (QGraphicsItem *item : selected) {
        const bool recordable = qgraphicsitem_cast<GroupItem *>(item) || qgraphicsitem_cast<MovableImageItem *>(item);
        if (!recordable || hasSelectedAncestor(item))
            continue;
        // Both positions are needed: pos is what cancel and undo restore in the parent's
        // coordinates, while scenePos is turned or scaled about the pivot, which is a scene point.
        states.push_back({item, item->pos(), item->scenePos(), item->rotation(), item->scale()});
    }
    std::vector<QGraphicsItem *> transformed;
    transformed.reserve(states.size());
    for (const PreTransformState &state : states)
        transformed.push_back(state.item);
    framesAtStart = GroupFrameRecord();
    framesAtStart.recordBefore(transformed);

    canvas().setDragMode(QGraphicsView::NoDrag);
    // Without tracking, Qt sends move events only while a button is held, and the rotate and scale
    // modes follow a free pointer.
    canvas().viewport()->setMouseTracking(true);
    switch (mode) {
    case ImageCanvas::RotateMode:
        canvas().setCursor(rotateModeCursor());
        break;
    case ImageCanvas::GizmoRotate: {
        // The icon turns with the box's top edge on screen.
        QPointF tl, tr, bl, br;
        canvas().gizmo().sceneCorners(tl, tr, bl, br);
        // The corners are mapped to the viewport first, so the angle is the one seen on screen.
        // For a level box theta is 0: the top right handle gets -45 + 90 = 45 degrees, the top
        // left one -135 + 90 = -45, which the cache stores as 315.
        const QPointF d = canvas().viewportTransform().map(tr) - canvas().viewportTransform().map(tl);
        const double theta = qRadiansToDegrees(std::atan2(d.y(), d.x()));
        const double offset = hit == TransformGizmo::RotateTopLeft      ? -135.0
                              : hit == TransformGizmo::RotateTopRight   ? -45.0
                              : hit == TransformGizmo::RotateBottomLeft ? 135.0
                                                                        : 45.0;
        canvas().setCursor(rotateCursor(theta + offset + 90.0));
        break;
    }
    case ImageCanvas::GizmoScale:
        break;
    default:
        canvas().setCursor(Qt::SizeFDiagCursor);
        break;
    }
    return true;
}

bool TransformTool::enterModeAboutBoxCentre(int mode)
{
    // Starting is refused unless the canvas is idle, so a running mode has to be committed or
    // cancelled before another can begin.
    if (canvas().readOnlyBlocked() || canvas().interactionMode() != ImageCanvas::None || !canvas().hasSelection())
        return false;
    // The gizmo is refreshed before it is read, since its centre becomes the pivot.
    canvas().updateGizmo();
    if (!canvas().gizmo().valid)
        return false;
    return enterTransformMode(mode, canvas().gizmo().center(), TransformGizmo::None);
}

bool TransformTool::activateRotateMode()
{
    if (!enterModeAboutBoxCentre(ImageCanvas::RotateMode))
        return false;
    // Only valid after the mode was entered, because that is what sets transformPivot.
    const QPointF d = pointerScenePos() - transformPivot;
    rotateStartAngle = std::atan2(d.y(), d.x());
    return true;
}

bool TransformTool::activateScaleMode()
{
    if (!enterModeAboutBoxCentre(ImageCanvas::ScaleMode))
        return false;
    const QPointF d = pointerScenePos() - transformPivot;
    setScaleStartDistance(std::hypot(d.x(), d.y()));
    return true;
}

void TransformTool::rotateKey()
{
    const int mode = canvas().interactionMode();
    if (mode == ImageCanvas::RotateMode) {
        commitTransform();
        return;
    }
    // Cancelling ends the scale mode, which activateRotateMode() needs since it starts only from
    // idle. During a handle drag neither branch applies and the activation refuses.
    if (mode == ImageCanvas::ScaleMode)
        cancelTransform();
    activateRotateMode();
}

void TransformTool::scaleKey()
{
    const int mode = canvas().interactionMode();
    if (mode == ImageCanvas::ScaleMode) {
        commitTransform();
        return;
    }
    if (mode == ImageCanvas::RotateMode)
        cancelTransform();
    activateScaleMode();
}

// Turns each recorded scene position about the pivot and adds the same angle to the recorded
// rotation. With the pivot at (0, 0), an item at (10, 0) turned by 90 degrees goes to (0, 10),
// which is below the pivot because y grows downwards.
void TransformTool::applyRotation(double degrees)
{
    const double a = qDegreesToRadians(degrees);
    const double c = std::cos(a);
    const double s = std::sin(a);
    QSet<GroupItem *> groups;
    for (const PreTransformState &state : states) {
        const QPointF d = state.scenePos - transformPivot;
        const QPointF target = transformPivot + QPointF(d.x() * c - d.y() * s, d.x() * s + d.y() * c);
        if (auto *group = qgraphicsitem_cast<GroupItem *>(state.item->parentItem())) {
            state.item->setPos(group->mapFromScene(target));
            groups.insert(group);
        } else {
            state.item->setPos(target);
        }
        state.item->setRotation(state.rotation + degrees);
    }
    // Groups are refreshed after the loop, when all their items are in place; the set makes a
    // group with several moved items refresh once.
    for (GroupItem *group : std::as_const(groups))
        group->refreshBounds();
    canvas().updateGizmo();
}

// About the pivot, the distance to it and the item's scale grow by the same factor: with the pivot
// at x = 100 and a factor of 1.5, an item at x = 140 goes to 160 and a scale of 2 becomes 3.
void TransformTool::applyScale(double factor, bool ownCentre)
{
    const double f = std::clamp(factor, kMinScale, kMaxScale);
    QSet<GroupItem *> groups;
    for (const PreTransformState &state : states) {
        QGraphicsItem *item = state.item;
        auto *group = qgraphicsitem_cast<GroupItem *>(item->parentItem());
        if (group)
            groups.insert(group);
        const double k = f * state.scale;
        if (!ownCentre) {
            const QPointF target = transformPivot + (state.scenePos - transformPivot) * f;
            item->setPos(group ? group->mapFromScene(target) : target);
            item->setScale(k);
            continue;
        }
        // For scaling about its own centre, the item is first put back to its start, then its
        // centre is measured before and after the new scale and the drift is taken off its
        // position. An unrotated item scaled from 1 to 2 about its origin, with its centre at (50,
        // 50), drifts by 50 each way and is moved back by 50. Starting from the record also undoes
        // an earlier move made about the pivot, as when Shift is pressed during the drag.
        item->setPos(state.pos);
        item->setScale(state.scale);
        const QPointF localCentre = item->boundingRect().center();
        QPointF c0 = item->mapToScene(localCentre);
        item->setScale(k);
        QPointF c1 = item->mapToScene(localCentre);
        // The correction is added to pos, which is in the parent's coordinates, so both centres
        // are converted to them first.
        if (group) {
            c0 = group->mapFromScene(c0);
            c1 = group->mapFromScene(c1);
        } else if (QGraphicsItem *parent = item->parentItem()) {
            c0 = parent->mapFromScene(c0);
            c1 = parent->mapFromScene(c1);
        }
        item->setPos(state.pos + (c0 - c1));
    }
    for (GroupItem *group : std::as_const(groups))
        group->refreshBounds();
    canvas().updateGizmo();
}

void TransformTool::commitTransform()
{
    std::vector<TransformCommand::Entry> entries;
    for (const PreTransformState &state : states) {
        QGraphicsItem *item = state.item;
        const bool moved = item->pos() != state.pos; // fuzzy, per coordinate
        if (moved || !sameValue(item->rotation(), state.rotation) || !sameValue(item->scale(), state.scale))
            entries.push_back(
                {item, state.pos, item->pos(), state.rotation, item->rotation(), state.scale, item->scale()});
    }
    // Items that ended where they began are left out, and with none left no undo step is made; the
    // interaction ends either way.
    if (!entries.empty()) {
        auto *step = new TransformCommand(&canvas(), std::move(entries));
        step->setFramesBefore(framesAtStart);
        canvas().pushUndo(step);
    }
    endInteraction();
}

void TransformTool::cancelTransform()
{
    for (const PreTransformState &state : states) {
        state.item->setPos(state.pos);
        state.item->setRotation(state.rotation);
        state.item->setScale(state.scale);
    }
    endInteraction();
}

// Shared end of commit and cancel. Both must be done with the records by then, as they are cleared
// here.
void TransformTool::endInteraction()
{
    // The next move of these items is measured from where they are now.
    QSet<GroupItem *> groups;
    for (const PreTransformState &state : states) {
        if (auto *board = qgraphicsitem_cast<MovableImageItem *>(state.item)) {
            board->dragStartPos = board->pos();
            board->dragStartValid = true;
        } else if (auto *group = qgraphicsitem_cast<GroupItem *>(state.item)) {
            group->dragStartPos = group->pos();
            group->dragStartValid = true;
        }
        // Parent groups are collected now because the records are gone by the time the bounds are
        // refreshed.
        if (auto *parent = qgraphicsitem_cast<GroupItem *>(state.item->parentItem()))
            groups.insert(parent);
    }
    states.clear();
    canvas().endTransientMode();
    scaleDragActive = false;
    canvas().setDragMode(QGraphicsView::RubberBandDrag);
    canvas().setCursor(Qt::ArrowCursor);
    for (GroupItem *group : std::as_const(groups))
        group->refreshBounds();
    canvas().updateGizmo();
    if (RhiViewport *view = canvas().rhiViewport())
        view->update();
}

bool TransformTool::mousePress(QMouseEvent *event)
{
    const int mode = canvas().interactionMode();
    if (event->button() == Qt::LeftButton && (mode == ImageCanvas::RotateMode || mode == ImageCanvas::ScaleMode)) {
        commitTransform();
        event->accept();
        return true;
    }
    // Other buttons in the rotate and scale modes are passed on as unhandled, while during a
    // handle drag the press is swallowed.
    if (mode == ImageCanvas::RotateMode || mode == ImageCanvas::ScaleMode)
        return false;
    // Other presses during a handle drag change nothing.
    event->accept();
    return true;
}

bool TransformTool::mouseMove(QMouseEvent *event)
{
    const QPointF scenePos = canvas().mapToScene(event->position().toPoint());
    const QPointF d = scenePos - transformPivot;
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    switch (canvas().interactionMode()) {
    case ImageCanvas::GizmoScale:
    case ImageCanvas::ScaleMode: {
        // The factor is the ratio of distances from the pivot: starting 80 away and now at 120
        // gives 1.5.
        const double factor = std::max(kMinScale, std::hypot(d.x(), d.y()) / scaleStartDistance);
        // Shift switches to scaling each item about its own centre, but only in a handle drag; the
        // scale mode ignores it.
        applyScale(factor, canvas().interactionMode() == ImageCanvas::GizmoScale && shift);
        break;
    }
    case ImageCanvas::GizmoRotate:
    case ImageCanvas::RotateMode: {
        // The difference can jump by a full turn where atan2 wraps: going from 170 to -170 degrees
        // gives -340, which looks the same as 20.
        double a = qRadiansToDegrees(std::atan2(d.y(), d.x()) - rotateStartAngle);
        // Shift snaps the turn since the start, not the final angle: a turn of 50 becomes 45, so
        // an item that began at 10 ends at 55.
        if (shift)
            a = std::round(a / 45.0) * 45.0;
        applyRotation(a);
        break;
    }
    default:
        return false;
    }
    canvas().renderNow();
    event->accept();
    return true;
}

bool TransformTool::mouseRelease(QMouseEvent *event)
{
    const int mode = canvas().interactionMode();
    // The rotate mode, and the scale mode unless a drag entered it, outlast a button release; they
    // are committed by a press or their key.
    if (event->button() == Qt::LeftButton
        && (mode == ImageCanvas::GizmoScale || mode == ImageCanvas::GizmoRotate
            || (mode == ImageCanvas::ScaleMode && scaleDragActive))) {
        commitTransform();
        canvas().renderNow();
    }
    event->accept();
    return true;
}

bool TransformTool::keyPress(QKeyEvent *event)
{
    if (event->key() != Qt::Key_Escape)
        return false;
    cancelTransform();
    canvas().renderNow();
    event->accept();
    return true;
}

void TransformTool::forgetItem(const QGraphicsItem *item)
{
    // Dropping the record keeps later moves, commit and cancel from using the item's pointer; the
    // gesture goes on with the others.
    std::erase_if(states, [item](const PreTransformState &state) { return state.item == item; });
}

bool TransformTool::hasPendingChange() const
{
    // The mode alone decides, so this is true even before the first move; committing then simply
    // records nothing.
    switch (canvas().interactionMode()) {
    case ImageCanvas::GizmoScale:
    case ImageCanvas::GizmoRotate:
    case ImageCanvas::RotateMode:
    case ImageCanvas::ScaleMode:
        return true;
    default:
        return false;
    }
}

void TransformTool::reset()
{
    // Unlike cancelTransform(), this neither puts items back nor changes the canvas mode.
    states.clear();
    scaleDragActive = false;
}
