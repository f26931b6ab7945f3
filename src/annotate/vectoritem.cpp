/*
 * Rasterises vector content into a capped premultiplied image through a caller's paint function,
 * and compares numbers by relative tolerance. The render works out size and scale first, then sets
 * the painter up so that the callback draws in item coordinates. The selection frame goes straight
 * to the painter it is given.
 */
#include "annotate/vectoritem.h"

#include <QColor>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>

namespace VectorRaster {

// Against exactly 0 only 0 itself passes, since the smaller magnitude makes the limit 0.
bool fuzzyEqual(double a, double b)
{
    return std::abs(a - b) * 1e12 <= std::min(std::abs(a), std::abs(b));
}

namespace {

bool fuzzyCoordinate(double a, double b)
{
    if (a == 0.0 || b == 0.0)
        return std::abs(a - b) <= 1e-12;
    return fuzzyEqual(a, b);
}

} // namespace

bool fuzzyEqualPoints(const QPointF &a, const QPointF &b)
{
    return fuzzyCoordinate(a.x(), b.x()) && fuzzyCoordinate(a.y(), b.y());
}

QImage render(const QRectF &bounds, double scale, const std::function<void(QPainter &)> &paint)
{
    const auto tiny = [] {
        QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        return image;
    };
    // A line with one zero side still passes and gets a side of one pixel.
    if ((bounds.width() == 0.0 && bounds.height() == 0.0) || !std::isfinite(scale) || scale <= 0.0)
        return tiny();
    const double wide = std::ceil(bounds.width() * scale);
    const double high = std::ceil(bounds.height() * scale);
    if (!std::isfinite(wide) || !std::isfinite(high))
        return tiny();
    // Everything stays in double until the sides are known to fit.
    double sideW = std::max(1.0, wide);
    double sideH = std::max(1.0, high);
    double drawScale = scale;
    if (sideW > maxSide || sideH > maxSide) {
        // One factor for both sides keeps the proportions: 8000 x 2000 gives 0.256 and so 2048 x
        // 512.
        const double factor = std::min(maxSide / sideW, maxSide / sideH);
        drawScale = factor * scale;
        // The tiny allowance keeps a side that is 2048 up to rounding at 2048.
        sideW = std::max(1.0, std::trunc(sideW * factor + 1e-9));
        sideH = std::max(1.0, std::trunc(sideH * factor + 1e-9));
    }
    const int w = int(std::clamp(sideW, 1.0, double(maxSide)));
    const int h = int(std::clamp(sideH, 1.0, double(maxSide)));
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return tiny();
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    painter.scale(drawScale, drawScale);
    // Added after the scale, so the offset counts in item units and the bounds' top left lands on
    // pixel 0, 0.
    painter.translate(-bounds.topLeft());
    paint(painter);
    painter.end();
    return image;
}

void paintSelectionFrame(QPainter *painter, const QRectF &bounds)
{
    QPen frame(QColor(0x00, 0x78, 0xD7), 1.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    // Cosmetic keeps the line one pixel wide under the painter's zoom.
    frame.setCosmetic(true);
    painter->setPen(frame);
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(bounds);
}

} // namespace VectorRaster
