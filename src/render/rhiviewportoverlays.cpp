// The layers of a frame behind and above the pictures: the gradient, the dot
// grid, group backgrounds, and the overlays of the selection, the duplicate
// pulse, group frames, the rubber band, the transform gizmo and the smart
// guides. Plain shapes are drawn with the white texture in one of the frame's
// fixed colour slots.
#include "render/rhiframe.h"

#include "edit/smartguides.h"
#include "edit/transformgizmo.h"
#include "items/groupitem.h"
#include "items/movableimageitem.h"
#include "render/rhiincludes.h"
#include "render/viewsource.h"

#include <QGraphicsScene>

#include <cmath>
#include <numbers>

namespace {

// Above this many dots the grid is left out whole, not thinned. It also bounds the per-frame work,
// as each dot costs one mapped point and two floats.
constexpr int maxGridPoints = 200000;
// The fade in appendOverlays runs from 10 to 260 ms, so a pulse is dropped when it is all but
// transparent. The test there is "greater than": a pulse aged 259 ms is still drawn, one aged 260
// ms is gone.
constexpr qint64 pulseLifeMs = 259;

double length(QPointF v)
{
    return std::hypot(v.x(), v.y());
}

QPointF unit(QPointF v)
{
    // Vectors too short to have a direction give a null point instead of a division by almost
    // zero. Callers that can meet one, such as the edge bars of the gizmo, test for it with
    // isNull.
    const double l = length(v);
    return l < 0.000001 ? QPointF() : v / l;
}

float smoothstep(float s)
{
    // The clamp matters: outside 0 to 1 the cubic leaves that range, and the results are used as
    // alpha and thickness.
    s = std::clamp(s, 0.f, 1.f);
    return s * s * (3.f - 2.f * s);
}

// The screen angle, counter-clockwise in degrees, of p seen from c.
float screenAngleOf(QPointF c, QPointF p)
{
    // Screen y grows downwards, so it is negated to make the angle counter-clockwise. A point 10
    // pixels straight above c gives atan2(10, 0), which is 90 degrees.
    return float(std::atan2(-(p.y() - c.y()), p.x() - c.x()) * 180.0 / std::numbers::pi);
}

constexpr float overlayAccent[3] = {56.f / 255.f, 164.f / 255.f, 242.f / 255.f};

// The group shader's highlight selector: edges 1 to 4, corners 5 to 8.
float hoverCode(const GroupItem *group)
{
    // An edge wins over a corner when both are set. The enum values are passed on as numbers, so
    // reordering either enum changes which part lights up.
    if (group->hoveredEdge() != GroupItem::Edge::None)
        return float(int(group->hoveredEdge()));
    if (group->hoveredCorner() != GroupItem::Corner::None)
        return 4.f + float(int(group->hoveredCorner()));
    return 0.f;
}

// The rounded end of a gizmo edge bar: a quarter disc at p from the
// direction d turning towards the bar's outward normal.
void appendEdgeBarCap(FrameGeometry::Vertices &vertices, QPointF p, QPointF d, QPointF normal)
{
    // The sign of the cross product of d and the normal picks the way to turn. For d = (1, 0) and
    // a normal of (0, -1) it is -1, so the sector sweeps from 0 to minus a quarter turn and ends
    // on the normal.
    const double start = std::atan2(d.y(), d.x());
    const double turn = d.x() * normal.y() - d.y() * normal.x() >= 0 ? 1.0 : -1.0;
    FrameGeometry::appendSector(vertices, p, 6.f, start, turn * std::numbers::pi / 2, 3);
}

std::array<float, 4> rgba(const QColor &color)
{
    return {float(color.redF()), float(color.greenF()), float(color.blueF()), float(color.alphaF())};
}

} // namespace

// Adds the gradient quad and the dot grid. The gradient gets no draw call here, only its vertices
// and a flag; the grid gets a draw call marked as such, with its instance count and colour kept in
// the frame.
void RhiViewport::appendBackground(Frame &frame)
{
    if (canvas->appearance().gradientEnabled && !canvas->appearance().overlayMode) {
        FrameGeometry::appendQuad(frame.vertices, 0.f, 0.f, float(width()), float(height()));
        frame.gradient = true;
    }

    const BackgroundGrid &grid = canvas->appearance().grid;
    // A spacing of zero or less must stop here, because the cell indices below are divided by it.
    if (!grid.visible || grid.spacing <= 0)
        return;
    const float onScreen = float(frame.zoom * grid.spacing);
    // The grid fades in while its dots are between 5.12 and 9.6 pixels apart on screen. A spacing
    // of 20 at zoom 0.25 gives 5 pixels and no grid; at zoom 0.4 it gives 8 pixels and a fade of
    // about 0.64.
    float fade = (onScreen - 5.12f) / 4.48f;
    if (fade <= 0.f)
        return;
    fade = std::min(fade, 1.f);

    const qint64 s = grid.spacing;
    const QRectF area = frame.visibleScene;
    // These are cell indices, not scene positions, rounded outwards so that dots lying partly
    // across the border are kept. With a spacing of 20, an area from -30 to 95 gives indices -2 to
    // 5, which is 8 columns.
    const qint64 xStart = qint64(std::floor(area.left() / double(s)));
    const qint64 xEnd = qint64(std::ceil(area.right() / double(s)));
    const qint64 yStart = qint64(std::floor(area.top() / double(s)));
    const qint64 yEnd = qint64(std::ceil(area.bottom() / double(s)));
    const qint64 columns = xEnd - xStart + 1;
    const qint64 rows = yEnd - yStart + 1;
    if (columns <= 0 || rows <= 0 || columns * rows > maxGridPoints)
        return;

    // The circle is written again only when the dot size differs from the one last uploaded, which
    // gridDotSize remembers.
    if (float(grid.dotSize) != gridDotSize) {
        gridDotSize = float(grid.dotSize);
        FrameGeometry::Vertices dot;
        FrameGeometry::appendCircle(dot, 0.f, 0.f, gridDotSize);
        frame.batch->updateDynamicBuffer(gridDotBuffer, 0, quint32(dot.size() * sizeof(float)), dot.data());
    }

    std::vector<float> points;
    points.reserve(size_t(columns * rows * 2));
    for (qint64 y = yStart; y <= yEnd; ++y) {
        for (qint64 x = xStart; x <= xEnd; ++x) {
            // Only the centres go through the view transform. The circle in the dot buffer is
            // built without it, from the dot size alone.
            const QPointF p = frame.viewTransform.map(QPointF(double(x * s), double(y * s)));
            points.push_back(float(p.x()));
            points.push_back(float(p.y()));
        }
    }
    const quint32 bytes = quint32(points.size() * sizeof(float));
    // The buffer grows when needed and is never shrunk here. A new size takes effect only with
    // create, which has to come before the update that fills it; losing the old contents does no
    // harm, since all points are written every time.
    if (quint32(gridInstanceBuffer->size()) < bytes) {
        gridInstanceBuffer->setSize(bytes);
        gridInstanceBuffer->create();
    }
    frame.batch->updateDynamicBuffer(gridInstanceBuffer, 0, bytes, points.data());

    Frame::DrawCall call;
    call.bindings = defaultBindings;
    call.uniformSlot = 9;
    call.grid = true;
    frame.draws.push_back(call);
    frame.gridInstances = int(columns * rows);

    QColor color = grid.dotColor;
    if (!color.isValid()) {
        const QColor canvasColor = canvas->appearance().canvasColor;
        // The weights add up to 1000, so the threshold lies just under a brightness of 129. A grey
        // of 128 gives 128000 and white dots, a grey of 129 gives 129000 and black ones. This
        // applies only without a valid dot colour; a chosen colour keeps its own alpha, which is
        // then multiplied by the fade.
        const int brightness = 299 * canvasColor.red() + 587 * canvasColor.green() + 114 * canvasColor.blue();
        color = brightness > 128999 ? QColor(0, 0, 0) : QColor(255, 255, 255);
        color.setAlphaF(0.24f);
    }
    color.setAlphaF(color.alphaF() * fade);
    frame.gridColor = color;
}

// Adds one quad and one uniform block for each group with an extent. The corners are mapped one by
// one, so the quad follows whatever rotation the group's device transform has.
void RhiViewport::appendGroupBackgrounds(Frame &frame)
{
    for (GroupItem *group : frame.groups) {
        const QRectF rect = group->extentsRect();
        if (rect.width() == 0 && rect.height() == 0)
            continue;
        const QTransform device = group->deviceTransform(frame.viewTransform);
        const int first = frame.vertexCount();
        FrameGeometry::appendQuadCorners(frame.vertices, device.map(rect.topLeft()), device.map(rect.topRight()),
                                         device.map(rect.bottomLeft()), device.map(rect.bottomRight()), 0.f, 0.f, 1.f,
                                         1.f);
        Frame::DrawCall call;
        call.bindings = groupBindings;
        // The slot is the index that the block pushed below will get, so it has to be read before
        // the push. appendOverlays goes on with the same count for its highlight quads.
        call.uniformSlot = int(frame.groupBlocks.size());
        call.firstVertex = first;
        call.vertexCount = 6;
        call.group = true;
        frame.draws.push_back(call);

        const bool active = group->isHoverHighlighted() || group->isSelected();
        const float hover = hoverCode(group);
        const auto fill = rgba(group->backgroundColor());
        const auto border = rgba(active ? GroupItem::HIGHLIGHT_COLOR : GroupItem::BORDER_COLOR);
        // The half sizes are in the group's own units, while its radius is meant in screen pixels
        // and is divided by the zoom to match: 12 pixels at zoom 0.5 become 24 units. The order of
        // the values must stay the same as in the highlight block of appendOverlays.
        frame.groupBlocks.push_back({fill[0], fill[1], fill[2], fill[3], float(rect.width() / 2),
                                     float(rect.height() / 2), float(group->radius() / frame.zoom), 0.f, border[0],
                                     border[1], border[2], border[3], hover, float(group->highlightLevel()),
                                     active ? 1.f : 0.f, 0.f});
    }
}

void RhiViewport::appendOverlays(Frame &frame)
{
    using FrameGeometry::appendEdgeQuad;

    // Selection outlines.
    int first = frame.vertexCount();
    // An empty list to loop over when the outlines are switched off.
    const std::vector<MovableImageItem *> none;
    for (MovableImageItem *item : canvas->selectionOutlinesShown() ? frame.selected : none) {
        if (item->isAnnotationItem())
            continue;
        // While an edge is previewed, the outline shows the rectangle given to setEdgePreview. It
        // goes through the same transform as the bounding rectangle, so it has to be in the item's
        // own coordinates.
        const QRectF rect = item == edgePreviewItem ? edgePreviewRect : item->boundingRect();
        const QTransform device = item->deviceTransform(frame.viewTransform);
        const QPointF tl = device.map(rect.topLeft()), tr = device.map(rect.topRight());
        const QPointF br = device.map(rect.bottomRight()), bl = device.map(rect.bottomLeft());
        appendEdgeQuad(frame.vertices, tl, tr);
        appendEdgeQuad(frame.vertices, tr, br);
        appendEdgeQuad(frame.vertices, br, bl);
        appendEdgeQuad(frame.vertices, bl, tl);
    }
    // The draw takes the vertices from first onwards, so nothing that belongs to another draw may
    // be appended between reading vertexCount and this call.
    frame.addDraw(defaultBindings, 1, first);

    // Spawn pulses.
    const qint64 now = pulseClock.isValid() ? pulseClock.elapsed() : 0;
    // Expired pulses go before any is drawn, so the loop below needs no test for a missing item.
    // Without a running clock there are no pulses either, because triggerSpawnPulse starts it
    // before adding the first.
    spawnPulses.erase(
        std::remove_if(spawnPulses.begin(), spawnPulses.end(),
                       [now](const SpawnPulse &pulse) { return !pulse.item || now - pulse.startMs > pulseLifeMs; }),
        spawnPulses.end());
    for (const SpawnPulse &pulse : spawnPulses) {
        const float t = float(now - pulse.startMs);
        float alpha = 0.f;
        float thickness = 3.f;
        // A pulse fades in over 10 ms, then fades out over 250 ms while its band grows from 3 to
        // 12 pixels. At 135 ms the eased value s is 0.5, giving an alpha of 0.5 and a thickness of
        // 7.5.
        if (t < 10.f) {
            alpha = smoothstep(t / 10.f);
        } else {
            const float s = smoothstep((t - 10.f) / 250.f);
            alpha = 1.f - s;
            thickness = 3.f + 9.f * s;
        }
        const QRectF rect = pulse.item->boundingRect();
        const QTransform device = pulse.item->deviceTransform(frame.viewTransform);
        const QPointF tl = device.map(rect.topLeft()), tr = device.map(rect.topRight());
        const QPointF bl = device.map(rect.bottomLeft()), br = device.map(rect.bottomRight());
        const double a = length(tr - tl);
        const double b = length(bl - tl);
        // Both lengths are divisors below, so a picture under one pixel wide or high is passed
        // over for this frame. Its pulse stays in the list until its time is up.
        if (a < 1 || b < 1)
            continue;
        // The quad is 8 pixels larger than the picture on each side, which is more than the
        // largest half thickness handed over, 6. Its coordinates count pixels from the centre: a
        // picture 200 pixels wide gets -108 to 108, and the block's half width of 100 marks where
        // the picture ends.
        const QPointF ua = (tr - tl) / a * 8.0;
        const QPointF ub = (bl - tl) / b * 8.0;
        const float ha = float(a / 2 + 8), hb = float(b / 2 + 8);
        const int pulseFirst = frame.vertexCount();
        FrameGeometry::appendQuadCorners(frame.vertices, tl - ua - ub, tr + ua - ub, bl - ua + ub, br + ua + ub, -ha,
                                         -hb, ha, hb);
        Frame::DrawCall call;
        call.bindings = pulseBindings;
        call.uniformSlot = int(frame.pulseBlocks.size());
        call.firstVertex = pulseFirst;
        call.vertexCount = 6;
        call.pulse = true;
        frame.draws.push_back(call);
        frame.pulseBlocks.push_back({overlayAccent[0], overlayAccent[1], overlayAccent[2], alpha, float(a / 2),
                                     float(b / 2), thickness / 2.f, 0.f});
    }
    // Nothing else here drives the animation: each frame with a live pulse asks for the next one,
    // and this stops once the clean-up above has emptied the list.
    if (!spawnPulses.empty())
        update();

    // Group frames: straight sides shortened by the corner radius, joined by
    // quarter arcs.
    first = frame.vertexCount();
    for (GroupItem *group : frame.groups) {
        const QRectF rect = group->extentsRect();
        if (!(group->isHoverHighlighted() || group->isSelected()) || (rect.width() == 0 && rect.height() == 0))
            continue;
        const QTransform device = group->deviceTransform(frame.viewTransform);
        const QPointF tl = device.map(rect.topLeft()), tr = device.map(rect.topRight());
        const QPointF br = device.map(rect.bottomRight()), bl = device.map(rect.bottomLeft());
        // The corners are already in viewport pixels, so the radius is used without dividing by
        // the zoom. It is capped at half of each side to keep neighbouring arcs apart: a frame of
        // 80 by 30 with radius 20 gets 15, and its short sides are all arc.
        const double r = std::min({length(tr - tl) / 2, length(br - tr) / 2, group->radius()});
        // Below half a pixel the corners are drawn square. Past this test each side is at least
        // one pixel long, so the unit vectors below are never null.
        if (r < 0.5) {
            appendEdgeQuad(frame.vertices, tl, tr);
            appendEdgeQuad(frame.vertices, tr, br);
            appendEdgeQuad(frame.vertices, br, bl);
            appendEdgeQuad(frame.vertices, bl, tl);
            continue;
        }
        // The corners must stay in order around the frame, because each side and the arc after it
        // are found by stepping through them modulo 4.
        const QPointF corners[4] = {tl, tr, br, bl};
        for (int i = 0; i < 4; ++i) {
            const QPointF from = corners[i];
            const QPointF to = corners[(i + 1) % 4];
            const QPointF along = unit(to - from);
            appendEdgeQuad(frame.vertices, from + along * r, to - along * r);
            // The arc at 'to', from the end of this side to the start of the next.
            const QPointF next = unit(corners[(i + 2) % 4] - to);
            // With to = (100, 0), a side running right, the next running down and r = 10, the arc
            // starts at (90, 0) around the centre (90, 10). Its start angle is 90 degrees, and a
            // clockwise quarter ends at (100, 10), where the next side begins.
            const QPointF centre = to - along * r + next * r;
            const QPointF start = to - along * r;
            FrameGeometry::appendArcClockwise(frame.vertices, float(centre.x()), float(centre.y()), float(r),
                                              screenAngleOf(centre, start));
        }
    }
    frame.addDraw(defaultBindings, 1, first);
    for (GroupItem *group : frame.groups) {
        const QRectF rect = group->extentsRect();
        // This pass depends on the highlight level alone, so a group that is neither hovered nor
        // selected can still show its band.
        if (group->highlightLevel() < 0.01 || (rect.width() == 0 && rect.height() == 0))
            continue;
        // The group's quad again with transparent fill and border, so only
        // the highlight band shows.
        const QTransform device = group->deviceTransform(frame.viewTransform);
        const int groupFirst = frame.vertexCount();
        FrameGeometry::appendQuadCorners(frame.vertices, device.map(rect.topLeft()), device.map(rect.topRight()),
                                         device.map(rect.bottomLeft()), device.map(rect.bottomRight()), 0.f, 0.f, 1.f,
                                         1.f);
        const bool active = group->isHoverHighlighted() || group->isSelected();
        const float hover = hoverCode(group);
        const Frame::GroupBlock block = {0.f,
                                         0.f,
                                         0.f,
                                         0.f,
                                         float(rect.width() / 2),
                                         float(rect.height() / 2),
                                         float(group->radius() / frame.zoom),
                                         0.f,
                                         0.f,
                                         0.f,
                                         0.f,
                                         0.f,
                                         hover,
                                         float(group->highlightLevel()),
                                         active ? 1.f : 0.f,
                                         0.f};
        Frame::DrawCall call;
        call.bindings = groupBindings;
        call.uniformSlot = int(frame.groupBlocks.size());
        call.firstVertex = groupFirst;
        call.vertexCount = 6;
        call.group = true;
        frame.draws.push_back(call);
        frame.groupBlocks.push_back(block);
    }

    // The rubber band (viewport pixels; its bottom-right is inclusive).
    const QRect band = canvas->selectionBand();
    if (!band.isNull()) {
        first = frame.vertexCount();
        FrameGeometry::appendQuad(frame.vertices, float(band.left()), float(band.top()), float(band.right() + 1),
                                  float(band.bottom() + 1));
        frame.addDraw(defaultBindings, 2, first);
    }

    appendGizmo(frame);
    appendCornerRadiusPreview(frame);
    appendBgRemovePreview(frame);

    // Crop mode: everything of the cropped bounds outside the drawn
    // rectangle is shaded, and the rectangle is framed.
    const CropShading crop = canvas->cropShading();
    if (crop.active) {
        // Both rectangles are in scene coordinates, as only the view transform is applied to them.
        // The crop rectangle may reach beyond the bounds, so the shading is worked out from their
        // intersection.
        const QRectF b = crop.itemBounds;
        const QRectF k = crop.cropRect;
        const QRectF i = k.intersected(b);
        first = frame.vertexCount();
        const auto shade = [&frame](const QRectF &area) {
            // Where the crop rectangle touches a side of the bounds, the strip there has no area
            // and is left out.
            if (area.width() <= 0 || area.height() <= 0)
                return;
            const QPointF tl = frame.viewTransform.map(area.topLeft());
            const QPointF tr = frame.viewTransform.map(area.topRight());
            const QPointF bl = frame.viewTransform.map(area.bottomLeft());
            const QPointF br = frame.viewTransform.map(area.bottomRight());
            FrameGeometry::appendQuadCorners(frame.vertices, tl, tr, bl, br, 0.f, 0.f, 1.f, 1.f);
        };
        if (i.isEmpty()) {
            shade(b);
        } else {
            // The top and bottom strips take the full width, and the side strips only the height
            // between them, so no area is shaded twice. Bounds of 100 by 80 with a crop from (20,
            // 10) to (70, 50) give strips 10 high above, 30 high below, 20 wide on the left and 30
            // wide on the right.
            shade(QRectF(QPointF(b.left(), b.top()), QPointF(b.right(), i.top())));
            shade(QRectF(QPointF(b.left(), i.bottom()), QPointF(b.right(), b.bottom())));
            shade(QRectF(QPointF(b.left(), i.top()), QPointF(i.left(), i.bottom())));
            shade(QRectF(QPointF(i.right(), i.top()), QPointF(b.right(), i.bottom())));
        }
        frame.addDraw(defaultBindings, 4, first);
        // The frame follows the whole crop rectangle, including any part of it outside the bounds.
        if (k.width() > 0 && k.height() > 0) {
            first = frame.vertexCount();
            const QPointF tl = frame.viewTransform.map(k.topLeft()), tr = frame.viewTransform.map(k.topRight());
            const QPointF br = frame.viewTransform.map(k.bottomRight()), bl = frame.viewTransform.map(k.bottomLeft());
            appendEdgeQuad(frame.vertices, tl, tr);
            appendEdgeQuad(frame.vertices, tr, br);
            appendEdgeQuad(frame.vertices, br, bl);
            appendEdgeQuad(frame.vertices, bl, tl);
            frame.addDraw(defaultBindings, 3, first);
        }
    }

    appendSmartGuides(frame);
}

void RhiViewport::appendGizmo(Frame &frame)
{
    using FrameGeometry::appendEdgeQuad;

    const TransformGizmo &gizmo = canvas->gizmo();
    // The gizmo stays away in crop mode, so its handles and the crop frame never show together.
    if (!gizmo.valid || !canvas->gizmoShown() || canvas->cropShading().active)
        return;
    const QTransform &vt = frame.viewTransform;
    int first = frame.vertexCount();
    QPointF tl, tr, bl, br;
    // The corners are mapped first and the lines built afterwards in viewport pixels, which keeps
    // the line width and the handle circles the same at every zoom.
    gizmo.sceneCorners(tl, tr, bl, br);
    tl = vt.map(tl);
    tr = vt.map(tr);
    bl = vt.map(bl);
    br = vt.map(br);
    appendEdgeQuad(frame.vertices, tl, tr, 1.5f);
    appendEdgeQuad(frame.vertices, tr, br, 1.5f);
    appendEdgeQuad(frame.vertices, br, bl, 1.5f);
    appendEdgeQuad(frame.vertices, bl, tl, 1.5f);
    // The handle rectangles already come in view coordinates and only their centres are used, so
    // changing a rectangle's size does not change the circle drawn.
    for (const TransformGizmo::HandleRect &handle : gizmo.handleRects(vt)) {
        const QPointF c = handle.rect.center();
        FrameGeometry::appendCircle(frame.vertices, float(c.x()), float(c.y()), 6.f);
    }
    for (const TransformGizmo::EdgeBar &bar : gizmo.edgeBars(vt)) {
        // A 6-pixel band just outside the edge, with rounded ends.
        appendEdgeQuad(frame.vertices, bar.p1 + bar.normal * 3.0, bar.p2 + bar.normal * 3.0, 6.f);
        // A bar with no length has no direction, and the caps need one to start their sector from,
        // so a horizontal one is taken.
        QPointF d = unit(bar.p2 - bar.p1);
        if (d.isNull())
            d = QPointF(1, 0);
        // Each cap starts from the direction pointing away from the bar, hence the reversed sign
        // at the first end.
        appendEdgeBarCap(frame.vertices, bar.p1, -d, bar.normal);
        appendEdgeBarCap(frame.vertices, bar.p2, d, bar.normal);
    }
    frame.addDraw(defaultBindings, 3, first);

    // The extra handles use another colour slot, so they need a draw of their own.
    first = frame.vertexCount();
    for (const TransformGizmo::HandleRect &handle : gizmo.extraHandleRects(vt)) {
        const QPointF c = handle.rect.center();
        FrameGeometry::appendCircle(frame.vertices, float(c.x()), float(c.y()), 5.f);
    }
    frame.addDraw(defaultBindings, 1, first);
}

void RhiViewport::appendSmartGuides(Frame &frame)
{
    // One-pixel magenta lines on whole pixels, reaching 6 pixels beyond the
    // aligned items.
    const std::vector<SmartGuides::Guide> &guides = canvas->smartGuides().guides();
    if (guides.empty())
        return;
    const QTransform &vt = frame.viewTransform;
    const int first = frame.vertexCount();
    for (const SmartGuides::Guide &guide : guides) {
        if (guide.orientation == SmartGuides::Guide::Vertical) {
            const QPointF a = vt.map(QPointF(guide.position, guide.from));
            const QPointF b = vt.map(QPointF(guide.position, guide.to));
            // Only the position across the line is rounded: 120.4 gives a line from 120 to 121.
            // The ends are put in order with min and max, so from and to may come either way
            // round.
            const float x = float(std::round(a.x()));
            FrameGeometry::appendQuad(frame.vertices, x, float(std::min(a.y(), b.y()) - 6.0), x + 1.f,
                                      float(std::max(a.y(), b.y()) + 6.0));
        } else {
            const QPointF a = vt.map(QPointF(guide.from, guide.position));
            const QPointF b = vt.map(QPointF(guide.to, guide.position));
            const float y = float(std::round(a.y()));
            FrameGeometry::appendQuad(frame.vertices, float(std::min(a.x(), b.x()) - 6.0), y,
                                      float(std::max(a.x(), b.x()) + 6.0), y + 1.f);
        }
    }
    frame.addDraw(defaultBindings, 6, first);
}

void RhiViewport::appendCornerRadiusPreview(Frame &frame)
{
    // The arcs the corners of each selected picture would be cut along.
    const int preview = canvas->cornerRadiusPreview();
    if (preview <= 0)
        return;
    const QTransform &vt = frame.viewTransform;
    const int first = frame.vertexCount();
    const QList<QGraphicsItem *> selected = canvas->boardScene()->selectedItems();
    for (QGraphicsItem *candidate : selected) {
        auto *item = qgraphicsitem_cast<MovableImageItem *>(candidate);
        // The cast gives null for selected items of other kinds, such as groups. Animations,
        // vector pictures, texts and tables are passed over too.
        if (!item || !item->isStillPicture() || item->isTextItem() || item->isTableItem())
            continue;
        const QRectF rect = item->boundingRect();
        // The radius is in the item's units, at most half the shorter side and at least 1. A
        // picture of 301 by 200 with a preview of 150 gets 100.
        const int r = std::max(1, std::min(preview, std::min(int(rect.width()), int(rect.height())) / 2));
        const QTransform toView = item->sceneTransform() * vt;
        const double x = rect.x(), y = rect.y(), w = rect.width(), h = rect.height();
        // The radius on screen is measured by mapping a stretch of the top edge r units long,
        // which takes in both the item's scale and the zoom. Arcs under one pixel are not drawn.
        const double onScreen = length(toView.map(QPointF(x + r, y)) - toView.map(QPointF(x, y)));
        if (onScreen < 1.0)
            continue;
        // The difference of two mapped points drops the translation and leaves the item's x axis
        // as seen on screen. Its angle a counts clockwise, since screen y grows downwards.
        const QPointF axis = toView.map(QPointF(1, 0)) - toView.map(QPointF(0, 0));
        const double a = std::atan2(axis.y(), axis.x()) * 180.0 / std::numbers::pi;
        // Start angles count counter-clockwise, so a is subtracted. The top-left arc of an upright
        // picture runs from 90 (up) to 180 (left); turned 30 degrees clockwise, it starts at 60.
        const struct
        {
            QPointF centre;
            double start;
        } corners[4] = {{{x + r, y + r}, 90.0 - a},
                        {{x + w - r, y + r}, -a},
                        {{x + w - r, y + h - r}, 270.0 - a},
                        {{x + r, y + h - r}, 180.0 - a}};
        for (const auto &corner : corners) {
            const QPointF c = toView.map(corner.centre);
            FrameGeometry::appendArcCounterClockwise(frame.vertices, float(c.x()), float(c.y()), float(onScreen),
                                                     float(corner.start));
        }
    }
    frame.addDraw(defaultBindings, 1, first);
}

// Brings the overlay textures up to date when the preview generation has changed, then draws the
// overlays and, over all entries, their outlines. An entry without a texture still gets its
// outline.
void RhiViewport::appendBgRemovePreview(Frame &frame)
{
    QRhi *device = rhi();
    const std::vector<BgPreviewEntry> &entries = canvas->bgPreviewEntries();
    const qint32 generation = canvas->bgPreviewGeneration();
    if (generation != bgPreviewGeneration) {
        bgPreviewGeneration = generation;
        // The previews change at every new pixel under the pointer: a
        // texture of the same size is filled again instead of made anew.
        std::vector<DimTexEntry> kept;
        // The kept list runs parallel to the entries, and the drawing below pairs them by index.
        // That is why an entry is pushed even when it has no texture.
        for (size_t i = 0; i < entries.size(); ++i) {
            const QImage &image = entries[i].overlay;
            DimTexEntry entry;
            if (i < bgPreviewTextures.size() && bgPreviewTextures[i].texture
                && bgPreviewTextures[i].texture->pixelSize() == image.size()) {
                // The exchange moves the texture and its bindings out and leaves an empty slot, so
                // the loop that frees the old ones does not delete what is reused here.
                entry = std::exchange(bgPreviewTextures[i], DimTexEntry{});
            } else if (!image.isNull()
                       && (frame.textureSizeLimit <= 0
                           || std::max(image.width(), image.height()) <= frame.textureSizeLimit)) {
                entry.texture = device->newTexture(QRhiTexture::RGBA8, image.size(), 1, {});
                if (entry.texture->create()) {
                    entry.bindings = textureBindings(device, uniformBuffer, entry.texture, sampler);
                } else {
                    // Without a texture the bindings stay unset too, and the drawing loop passes
                    // over the entry by testing those.
                    deleteAndClear(entry.texture);
                }
            }
            if (entry.texture && !image.isNull())
                frame.batch->uploadTexture(entry.texture, image);
            kept.push_back(entry);
        }
        for (DimTexEntry &old : bgPreviewTextures) {
            deleteAndClear(old.texture);
            deleteAndClear(old.bindings);
        }
        bgPreviewTextures = std::move(kept);
    }

    // The overlays over their pictures, mirrored like the pictures.
    for (size_t i = 0; i < entries.size() && i < bgPreviewTextures.size(); ++i) {
        const BgPreviewEntry &entry = entries[i];
        if (!bgPreviewTextures[i].bindings || !entry.item)
            continue;
        const int first = frame.vertexCount();
        FrameGeometry::appendItemQuad(frame.vertices, entry.item->deviceTransform(frame.viewTransform),
                                      QRectF(QPointF(0, 0), QSizeF(entry.item->tiers().sourceSize)),
                                      entry.item->flippedH, entry.item->flippedV);
        frame.addDraw(bgPreviewTextures[i].bindings, 0, first);
    }

    // The outlines, in the pictures' pixels mirrored by their flips.
    const int first = frame.vertexCount();
    for (const BgPreviewEntry &entry : entries) {
        if (!entry.item)
            continue;
        const QSize size = entry.item->tiers().sourceSize;
        const QTransform toView = entry.item->sceneTransform() * frame.viewTransform;
        // The flips are not part of the item's transform, so they are applied to the points first.
        // In a picture 200 pixels wide and flipped horizontally, x = 30 becomes 170.
        const auto mirrored = [&entry, size](QPointF p) {
            return QPointF(entry.item->flippedH ? size.width() - p.x() : p.x(),
                           entry.item->flippedV ? size.height() - p.y() : p.y());
        };
        for (const QLineF &segment : entry.outline)
            FrameGeometry::appendEdgeQuad(frame.vertices, toView.map(mirrored(segment.p1())),
                                          toView.map(mirrored(segment.p2())));
    }
    frame.addDraw(defaultBindings, 1, first);
}
