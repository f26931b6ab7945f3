// Builders of the GPU view's frame geometry: quads, lines, arcs and circles
// appended as triangles to one float list of 4 floats per vertex (x, y in the
// view's logical pixels, then u, v). Vertices are never shared.
#pragma once

#include <QPointF>

#include <vector>

class QTransform;
class QRectF;
class QSizeF;

namespace FrameGeometry {

using Vertices = std::vector<float>;

void appendQuad(Vertices &list, float x0, float y0, float x1, float y1);
// Corner order of the texture coordinates: (uLeft, vTop) at the top-left.
void appendQuadCorners(Vertices &list, QPointF tl, QPointF tr, QPointF bl, QPointF br, float uLeft, float vTop,
                       float uRight, float vBottom);
// A line from a to b as a quad of the given width.
void appendEdgeQuad(Vertices &list, QPointF a, QPointF b, float width = 2.f);
// Quarter-turn arcs of 2-pixel lines: the -90 degree form in 8 steps, the
// +90 degree form in 16.
void appendArcClockwise(Vertices &list, float cx, float cy, float r, float startDegrees);
void appendArcCounterClockwise(Vertices &list, float cx, float cy, float r, float startDegrees);
// A filled 12-gon.
void appendCircle(Vertices &list, float cx, float cy, float r);
// A filled circle sector as a fan of `steps` triangles around the centre,
// from the start angle over the sweep (radians, in view coordinates where y
// grows downwards).
void appendSector(Vertices &list, QPointF centre, float r, double startRadians, double sweepRadians, int steps);
// The rectangle (0, 0, size) of an item through its device transform, with
// the picture's texture coordinates exchanged for mirrored pictures.
void appendItemQuad(Vertices &list, const QTransform &device, const QRectF &rect, bool flippedH, bool flippedV);
// The part (x, y, width, height of the unmirrored picture) of an item of the
// given size through its device transform, where a mirrored picture shows it,
// with that part of a texture of the whole picture.
void appendItemPart(Vertices &list, const QTransform &device, const QSizeF &itemSize, const QRectF &part, bool flippedH,
                    bool flippedV);
// A picture drawn with its edge-extension preview: the picture's part inside
// the previewed rectangle plus strips repeating its outermost texels.
void appendEdgePreviewQuads(Vertices &list, const QTransform &device, const QSizeF &itemSize, const QRectF &previewRect,
                            float uLeft, float vTop, float uRight, float vBottom, const QSizeF &textureSize);

} // namespace FrameGeometry
