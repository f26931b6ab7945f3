/*
 * Appends shapes as plain triangle vertices to the caller's list and keeps no state of its own, so
 * the order of calls is the order of the triangles. Lines, arcs and item quads all end in
 * appendQuadCorners(), which writes six vertices through vertex(); circles and sectors write their
 * triangles through vertex() directly. Item builders work in item coordinates and map each corner
 * through the device transform last, so rotated or sheared items need no special case. Shapes
 * without texture carry zero texture coordinates.
 */
#include "render/framegeometry.h"

#include <QRectF>
#include <QSizeF>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace FrameGeometry {

namespace {

// Positions stay double until here, so rounding to float happens once per vertex.
void vertex(Vertices &list, QPointF p, float u, float v)
{
    list.insert(list.end(), {float(p.x()), float(p.y()), u, v});
}

// Subtracting the sine makes positive angles run counter-clockwise on a screen whose y grows
// downwards. Each point is computed from the start angle instead of the previous point, so
// rounding errors do not add up along the arc.
void appendArc(Vertices &list, float cx, float cy, float r, float startDegrees, float stepDegrees, int steps)
{
    const auto point = [cx, cy, r](float degrees) {
        const double theta = double(degrees) * std::numbers::pi / 180.0;
        return QPointF(cx + r * std::cos(theta), cy - r * std::sin(theta));
    };
    QPointF previous = point(startDegrees);
    for (int i = 1; i <= steps; ++i) {
        const QPointF next = point(startDegrees + stepDegrees * float(i));
        appendEdgeQuad(list, previous, next);
        previous = next;
    }
}

} // namespace

void appendQuad(Vertices &list, float x0, float y0, float x1, float y1)
{
    // Two triangles, top-left, bottom-left, top-right and then top-right, bottom-left,
    // bottom-right, sharing the diagonal.
    list.insert(list.end(), {x0, y0, 0.f, 0.f, x0, y1, 0.f, 1.f, x1, y0, 1.f, 0.f,
                             x1, y0, 1.f, 0.f, x0, y1, 0.f, 1.f, x1, y1, 1.f, 1.f});
}

void appendQuadCorners(Vertices &list, QPointF tl, QPointF tr, QPointF bl, QPointF br, float uLeft, float vTop,
                       float uRight, float vBottom)
{
    // Same corner order as appendQuad(), so both kinds of quad split along the same diagonal and
    // wind the same way.
    vertex(list, tl, uLeft, vTop);
    vertex(list, bl, uLeft, vBottom);
    vertex(list, tr, uRight, vTop);
    vertex(list, tr, uRight, vTop);
    vertex(list, bl, uLeft, vBottom);
    vertex(list, br, uRight, vBottom);
}

void appendEdgeQuad(Vertices &list, QPointF a, QPointF b, float width)
{
    const QPointF d = b - a;
    const double length = std::hypot(d.x(), d.y());
    // Points this close give no direction, and dividing by their distance would put NaN or huge
    // values into the list.
    if (length < 0.000001)
        return;
    // Half the width along the normal. From (0, 0) to (10, 0) with width 2 the normal is (0, -1),
    // so the quad covers y from -1 to 1 and ends flush at both points.
    const QPointF n = QPointF(d.y(), -d.x()) / length * (width / 2.0);
    appendQuadCorners(list, a + n, b + n, a - n, b - n, 0.f, 0.f, 0.f, 0.f);
}

void appendArcClockwise(Vertices &list, float cx, float cy, float r, float startDegrees)
{
    // 8 steps of -11.25 degrees make -90, and negative steps run clockwise on screen in
    // appendArc().
    appendArc(list, cx, cy, r, startDegrees, -11.25f, 8);
}

void appendArcCounterClockwise(Vertices &list, float cx, float cy, float r, float startDegrees)
{
    // 16 steps of 5.625 degrees make +90.
    appendArc(list, cx, cy, r, startDegrees, 5.625f, 16);
}

void appendCircle(Vertices &list, float cx, float cy, float r)
{
    // Each wedge covers 30 degrees, and its end angle comes from the same expression as the next
    // one's start, so neighbours meet without a gap.
    for (int i = 0; i < 12; ++i) {
        const double a0 = i * std::numbers::pi / 6.0;
        const double a1 = (i + 1) * std::numbers::pi / 6.0;
        vertex(list, QPointF(cx, cy), 0.f, 0.f);
        vertex(list, QPointF(cx + r * std::cos(a0), cy + r * std::sin(a0)), 0.f, 0.f);
        vertex(list, QPointF(cx + r * std::cos(a1), cy + r * std::sin(a1)), 0.f, 0.f);
    }
}

void appendSector(Vertices &list, QPointF centre, float r, double startRadians, double sweepRadians, int steps)
{
    // Here the sine is added, so a positive sweep runs clockwise on screen, unlike in appendArc().
    // The division by steps only happens inside the loop, so zero steps append nothing.
    const auto point = [&](int i) {
        const double a = startRadians + sweepRadians * double(i) / double(steps);
        return centre + QPointF(r * std::cos(a), r * std::sin(a));
    };
    for (int i = 0; i < steps; ++i) {
        vertex(list, centre, 0.f, 0.f);
        vertex(list, point(i), 0.f, 0.f);
        vertex(list, point(i + 1), 0.f, 0.f);
    }
}

void appendItemQuad(Vertices &list, const QTransform &device, const QRectF &rect, bool flippedH, bool flippedV)
{
    // Mirroring only exchanges the texture coordinates; the rectangle stays in place. With
    // flippedH the left edge samples u = 1 and the right edge u = 0.
    const float uLeft = flippedH ? 1.f : 0.f;
    const float vTop = flippedV ? 1.f : 0.f;
    appendQuadCorners(list, device.map(rect.topLeft()), device.map(rect.topRight()), device.map(rect.bottomLeft()),
                      device.map(rect.bottomRight()), uLeft, vTop, 1.f - uLeft, 1.f - vTop);
}

void appendItemPart(Vertices &list, const QTransform &device, const QSizeF &itemSize, const QRectF &part, bool flippedH,
                    bool flippedV)
{
    const double w = itemSize.width();
    const double h = itemSize.height();
    // Keeps the divisions by w and h below defined.
    if (w <= 0 || h <= 0 || part.isEmpty())
        return;
    // Mirrored, the part lies mirrored in the item and its texture runs the
    // other way.
    QRectF shown = part;
    float uLeft = float(part.left() / w);
    float uRight = float(part.right() / w);
    float vTop = float(part.top() / h);
    float vBottom = float(part.bottom() / h);
    if (flippedH) {
        // In an item 100 wide, a part from 10 to 30 is shown from 70 to 90. After the swap its
        // left edge samples u = 0.3 and its right edge u = 0.1.
        shown.moveLeft(w - part.right());
        std::swap(uLeft, uRight);
    }
    if (flippedV) {
        shown.moveTop(h - part.bottom());
        std::swap(vTop, vBottom);
    }
    appendQuadCorners(list, device.map(shown.topLeft()), device.map(shown.topRight()), device.map(shown.bottomLeft()),
                      device.map(shown.bottomRight()), uLeft, vTop, uRight, vBottom);
}

void appendEdgePreviewQuads(Vertices &list, const QTransform &device, const QSizeF &itemSize, const QRectF &previewRect,
                            float uLeft, float vTop, float uRight, float vBottom, const QSizeF &textureSize)
{
    const double w = itemSize.width();
    const double h = itemSize.height();
    if (w < 1 || h < 1)
        return;
    const QRectF inside = previewRect.intersected(QRectF(0, 0, w, h));
    if (inside.isEmpty())
        return;
    // Map item coordinates into the given texture range. A mirrored picture passes its range
    // reversed, and the interpolation then runs backwards by itself.
    const auto u = [&](double x) { return float(uLeft + (x / w) * (uRight - uLeft)); };
    const auto v = [&](double y) { return float(vTop + (y / h) * (vBottom - vTop)); };
    const auto piece = [&](double x0, double y0, double x1, double y1, float u0, float v0, float u1, float v1) {
        if (x1 - x0 <= 0 || y1 - y0 <= 0)
            return;
        appendQuadCorners(list, device.map(QPointF(x0, y0)), device.map(QPointF(x1, y0)), device.map(QPointF(x0, y1)),
                          device.map(QPointF(x1, y1)), u0, v0, u1, v1);
    };
    piece(inside.left(), inside.top(), inside.right(), inside.bottom(), u(inside.left()), v(inside.top()),
          u(inside.right()), v(inside.bottom()));
    // Half a texel in, so the stretched strips repeat the outermost texels
    // without blending in their neighbours.
    const double hx = w * 0.5 / std::max(textureSize.width(), 1.0);
    // For an item 200 high with a texture 100 high this is 1, the centre of the first texel, which
    // covers 2 units. The lower bound of 1.0 avoids dividing by an empty texture size.
    const double hy = h * 0.5 / std::max(textureSize.height(), 1.0);
    // The strip holds u constant, so one column of texels is stretched over the whole extension.
    // Each strip spans only the inside part's extent on the other axis.
    if (previewRect.left() < 0)
        piece(previewRect.left(), inside.top(), 0, inside.bottom(), u(hx), v(inside.top()), u(hx), v(inside.bottom()));
    if (previewRect.right() > w)
        piece(w, inside.top(), previewRect.right(), inside.bottom(), u(w - hx), v(inside.top()), u(w - hx),
              v(inside.bottom()));
    if (previewRect.top() < 0)
        piece(inside.left(), previewRect.top(), inside.right(), 0, u(inside.left()), v(hy), u(inside.right()), v(hy));
    if (previewRect.bottom() > h)
        piece(inside.left(), h, inside.right(), previewRect.bottom(), u(inside.left()), v(h - hy), u(inside.right()),
              v(h - hy));
}

} // namespace FrameGeometry
