/*
 * Paints the drawing tools' cursors at run time. Icons are tinted white by one helper, and the
 * pencil's tip position is shared by its cursor and the brush preview, so both point at the same
 * spot. Icon pixmaps and fixed cursors are function statics, built on the first call because a
 * QPixmap needs the running application; the two that depend on a size are painted on each call.
 */
#include "canvas/tools/drawcursors.h"

#include <QPainter>
#include <QSvgRenderer>

#include <algorithm>

namespace DrawCursors {

namespace {

// An icon resource drawn white on a transparent square, keeping its alpha.
QPixmap whiteSvg(const QString &resource, int side)
{
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    QSvgRenderer(resource).render(&painter, QRectF(0, 0, side, side));
    // SourceIn keeps the alpha already drawn and replaces only the colour, so the fill turns the
    // icon white without filling its background.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), Qt::white);
    return pixmap;
}

QPoint pencilTip(bool leftHanded)
{
    // The left tip is the mirror of the right one in a pixmap 22 wide: 22 - 1 - 3 = 18. A change
    // of icon size needs both points changed.
    return leftHanded ? QPoint(18, 20) : QPoint(3, 20);
}

} // namespace

QPixmap pencilPixmap(bool leftHanded)
{
    static const QPixmap right = whiteSvg(QStringLiteral(":/icons/phosphor/pencil-simple-fill.svg"), 22);
    static const QPixmap left = right.transformed(QTransform::fromScale(-1, 1));
    return leftHanded ? left : right;
}

QCursor pencilCursor(bool leftHanded)
{
    static const QCursor right(pencilPixmap(false), pencilTip(false).x(), pencilTip(false).y());
    static const QCursor left(pencilPixmap(true), pencilTip(true).x(), pencilTip(true).y());
    return leftHanded ? left : right;
}

QPixmap drawPreviewPixmap(int width, bool leftHanded, QPoint &hotSpot)
{
    const int r = std::max(1, width / 2);
    // Two pixels beyond the radius leave room for the outer half of the 2 pixel pen and for its
    // smoothed edge.
    const int c = r + 2;
    // The centre lies far enough in for both the circle and the pencil. Width 10, right-handed,
    // gives r 5, c 7 and centre (7, 20); the pixmap is 26 by 27, and the pencil, drawn from (4,
    // 0), just fits its width.
    const QPoint centre = leftHanded ? QPoint(std::max(c, 18), std::max(c, 20)) : QPoint(c, std::max(c, 20));
    const int w = centre.x() + (leftHanded ? std::max(c, 4) : std::max(c, 19));
    const int h = centre.y() + c;
    QPixmap pixmap(w, h);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(255, 255, 255, 180), 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.drawEllipse(QPointF(centre), r, r);
    painter.drawPixmap(centre - pencilTip(leftHanded), pencilPixmap(leftHanded));
    painter.end();
    hotSpot = centre;
    return pixmap;
}

QCursor eraseRingCursor(int diameter)
{
    const int d = std::clamp(diameter, 6, 512);
    // The margin holds the outer dark ring: for diameter 20 the pixmap is 24 wide with its centre
    // at 12, and the ring reaches 11.
    const int size = d + 4;
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setBrush(Qt::NoBrush);
    const QPointF c(size / 2.0, size / 2.0);
    const double r = d / 2.0;
    painter.setPen(QPen(QColor(0, 0, 0, 220), 1.0));
    // Dark rings on both sides of the white one keep the cursor visible on light and dark pictures
    // alike. At the smallest diameter, 6, the inner ring still has a radius of 1.5.
    painter.drawEllipse(c, r + 0.5, r + 0.5);
    painter.setPen(QPen(QColor(255, 255, 255, 240), 1.5));
    painter.drawEllipse(c, r - 0.5, r - 0.5);
    painter.setPen(QPen(QColor(0, 0, 0, 220), 1.0));
    painter.drawEllipse(c, r - 1.5, r - 1.5);
    painter.setPen(QPen(QColor(255, 255, 255, 220), 1.0));
    painter.drawPoint(c);
    painter.end();
    return QCursor(pixmap, size / 2, size / 2);
}

QCursor eyedropperCursor()
{
    static const QCursor cursor(whiteSvg(QStringLiteral(":/icons/phosphor/eyedropper-fill.svg"), 32), 6, 26);
    return cursor;
}

QCursor eyedropperSampleCursor()
{
    static const QCursor cursor(whiteSvg(QStringLiteral(":/icons/phosphor/eyedropper-sample-fill.svg"), 32), 6, 26);
    return cursor;
}

} // namespace DrawCursors
