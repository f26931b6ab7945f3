/*
 * Draws the picker's saturation/value square, its gradient strips and its swatch slots, and turns
 * mouse input on them into signals. The square and the strips report positions as fractions from 0
 * to 1, whatever their pixel size. Their mouse handlers store nothing: a handle is painted from
 * the members sat, val or value, so it moves only once those have been changed and the widget
 * repainted.
 */
#include "annotate/colorpickerwidgets.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

// Odd rows start one cell in, which staggers the light squares: with a cell of 6, row 0 has them
// at x = 0, 12, 24 and row 1 at 6, 18, 30. The last square may run past the width, so callers set
// their clip first.
void paintChecker(QPainter &p, int width, int height, int cell)
{
    p.fillRect(QRect(0, 0, width, height), QColor(0x66, 0x66, 0x66));
    for (int row = 0; row * cell < height; ++row) {
        for (int x = (row % 2) * cell; x < width; x += 2 * cell)
            p.fillRect(QRect(x, row * cell, cell, cell), QColor(0x99, 0x99, 0x99));
    }
}

// Runs draw twice with the same shape: the white 1.5 stroke covers the middle of the dark 3 stroke
// and leaves a 0.75 rim on each side, so the handle shows on light and dark colours alike.
void paintHandlePen(QPainter &p, const auto &draw)
{
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(0, 0, 0, 170), 3));
    draw();
    p.setPen(QPen(Qt::white, 1.5));
    draw();
}

} // namespace

SvSquare::SvSquare(QWidget *parent)
    : QWidget(parent)
{
}

QImage SvSquare::renderSquare(double hue, QSize devicePixels)
{
    // At least 2 pixels each way, because the ramps below divide by w - 1 and h - 1.
    const int w = std::max(2, devicePixels.width());
    const int h = std::max(2, devicePixels.height());
    QImage image(w, h, QImage::Format_RGB32);
    const float hf = float(hue / 360.0);
    for (int y = 0; y < h; ++y) {
        // The top row has full value and the bottom row is black; saturation grows from left to
        // right.
        const float v = 1.0f - float(y) / float(h - 1);
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const float s = float(x) / float(w - 1);
            line[x] = QColor::fromHsvF(hf, s, v, 1.0f).rgb();
        }
    }
    return image;
}

void SvSquare::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QPointF p = event->position();
    // Dividing by width - 1 lets the last pixel reach exactly 1. In a 201 by 101 square, a press
    // at (50, 25) reports saturation 0.25 and value 0.75, since y runs downwards.
    emit picked(std::clamp(p.x() / std::max(1, width() - 1), 0.0, 1.0),
                std::clamp(1.0 - p.y() / std::max(1, height() - 1), 0.0, 1.0));
}

void SvSquare::mouseMoveEvent(QMouseEvent *event)
{
    // A move event has no button of its own, so the held buttons are tested. A drag may leave the
    // widget; the clamp then pins the pick to the edge.
    if (!(event->buttons() & Qt::LeftButton))
        return;
    const QPointF p = event->position();
    emit picked(std::clamp(p.x() / std::max(1, width() - 1), 0.0, 1.0),
                std::clamp(1.0 - p.y() / std::max(1, height() - 1), 0.0, 1.0));
}

void SvSquare::paintEvent(QPaintEvent *)
{
    const double dpr = devicePixelRatioF();
    // Also after a move to a screen of another pixel ratio, so it stays sharp.
    if (cacheStale || cache.isNull() || !qFuzzyCompare(cache.devicePixelRatio(), dpr)) {
        // Rendered in device pixels: 200 wide at a ratio of 1.5 gives 300 columns. The image
        // depends on the hue but not on sat or val, so moving the handle reuses it.
        cache = renderSquare(hue, QSize(int(std::lround(width() * dpr)), int(std::lround(height() * dpr))));
        cache.setDevicePixelRatio(dpr);
        cacheStale = false;
        ++cacheBuilds;
    }
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, width(), height()), 4, 4);
    p.setClipPath(clip);
    p.drawImage(QRectF(0, 0, width(), height()), cache);
    p.setClipping(false);
    // The inverse of the mapping in the mouse handlers, so the ring is centred on the picked
    // point.
    const QPointF c((width() - 1) * sat, (height() - 1) * (1.0 - val));
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(0, 0, 0, 170), 3));
    p.drawEllipse(QRectF(c - QPointF(5.5, 5.5), QSizeF(11, 11)));
    p.setPen(QPen(Qt::white, 1.5));
    p.drawEllipse(QRectF(c - QPointF(5, 5), QSizeF(10, 10)));
}

GradientStrip::GradientStrip(int stripMode, QWidget *parent)
    : QWidget(parent)
    , mode(stripMode)
{
}

void GradientStrip::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        emit picked(std::clamp(event->position().x() / std::max(1, width() - 1), 0.0, 1.0));
}

void GradientStrip::mouseMoveEvent(QMouseEvent *event)
{
    if (event->buttons() & Qt::LeftButton)
        emit picked(std::clamp(event->position().x() / std::max(1, width() - 1), 0.0, 1.0));
}

void GradientStrip::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, width(), height()), 3, 3);
    p.setClipPath(clip);
    if (mode == AlphaMode)
        paintChecker(p, width(), height(), 6);
    QLinearGradient ramp(0, 0, width(), 0);
    if (mode == AlphaMode) {
        // Both ends keep the base colour's channels, so only the opacity changes along the strip.
        QColor clear = baseColor;
        clear.setAlpha(0);
        QColor solid = baseColor;
        solid.setAlpha(255);
        ramp.setColorAt(0, clear);
        ramp.setColorAt(1, solid);
    } else {
        // Seven stops 60 degrees apart; i % 6 brings the last one back to red. Between neighbours
        // a single RGB channel changes, so linear blending gives the true hues.
        for (int i = 0; i <= 6; ++i)
            ramp.setColorAt(i / 6.0, QColor::fromHsvF(float(i % 6) / 6.0f, 1.0f, 1.0f, 1.0f));
    }
    p.fillRect(rect(), ramp);
    p.setClipping(false);
    const QRectF handle((width() - 1) * value - 2.5, 0.5, 5, height() - 1);
    paintHandlePen(p, [&] { p.drawRoundedRect(handle, 2, 2); });
}

SwatchSlot::SwatchSlot(QWidget *parent)
    : QWidget(parent)
{
}

void SwatchSlot::mousePressEvent(QMouseEvent *event)
{
    // A left click counts on Colour and Add slots, a right click on Colour slots only. The latter
    // passes a global position, which a context menu needs.
    if (event->button() == Qt::LeftButton && state != Empty)
        emit clicked();
    else if (event->button() == Qt::RightButton && state == Colour)
        emit rightClicked(event->globalPosition().toPoint());
}

void SwatchSlot::enterEvent(QEnterEvent *)
{
    hovered = true;
    update();
}

void SwatchSlot::leaveEvent(QEvent *)
{
    hovered = false;
    update();
}

void SwatchSlot::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset centres the 1-wide border on whole pixels, which keeps it crisp.
    const QRectF outline(0.5, 0.5, width() - 1, height() - 1);
    const QColor border = hovered && state != Empty ? QColor(0x00, 0x78, 0xD7) : QColor(0x3C, 0x3C, 0x3C);
    if (state == Colour) {
        QPainterPath clip;
        clip.addRoundedRect(outline, 4, 4);
        p.setClipPath(clip);
        if (color.alpha() < 255)
            paintChecker(p, width(), height(), 5);
        p.fillRect(rect(), color);
        p.setClipping(false);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(border, 1));
        p.drawRoundedRect(outline, 4, 4);
    } else if (state == Add) {
        p.setBrush(QColor(0x2D, 0x2D, 0x2D));
        p.setPen(QPen(border, 1));
        p.drawRoundedRect(outline, 4, 4);
        const QPointF c = outline.center();
        p.setPen(QPen(hovered ? QColor(0xDC, 0xDC, 0xDC) : QColor(0x80, 0x80, 0x80), 1.5, Qt::SolidLine, Qt::SquareCap));
        p.drawLine(QPointF(c.x() - 4, c.y()), QPointF(c.x() + 4, c.y()));
        p.drawLine(QPointF(c.x(), c.y() - 4), QPointF(c.x(), c.y() + 4));
    } else {
        p.setBrush(QColor(0x26, 0x26, 0x26));
        p.setPen(QPen(QColor(0x33, 0x33, 0x33), 1));
        p.drawRoundedRect(outline, 4, 4);
    }
}
