// Shared helpers of the items drawn from vectors (strokes and shapes): the
// capped rasterisation that the GPU view, copies and drag-outs use, the
// relative number comparison of their setters, and the selection frame.
#pragma once

#include <QImage>
#include <QPointF>
#include <QRectF>

#include <functional>

class QPainter;

namespace VectorRaster {

// Longest side of a raster made from a vector item.
inline constexpr int maxSide = 2048;

// True when a and b differ by no more than a relative 1e-12.
bool fuzzyEqual(double a, double b);
// Per coordinate: exactly-zero coordinates compare absolutely (1e-12).
bool fuzzyEqualPoints(const QPointF &a, const QPointF &b);

// The content of `bounds` drawn by `paint` at `scale`, never larger than
// maxSide on a side and at least 1 x 1; a 1 x 1 transparent image for empty
// bounds. Sizes are worked out in double and capped before any conversion, so
// huge or non-finite bounds cannot overflow.
QImage render(const QRectF &bounds, double scale, const std::function<void(QPainter &)> &paint);

// The 1-px selection frame around an item's bounds.
void paintSelectionFrame(QPainter *painter, const QRectF &bounds);

} // namespace VectorRaster
