/*
 * Paints the text items, the link toggle and the boxes of a running rename over the board, in that
 * order, so each later one covers the earlier. For the texts it collects the visible board items
 * bottom to top, splits them into texts to paint and pictures that may cover them, and cuts each
 * text by the pictures above it before drawing. With the greyscale appearance on, the same drawing
 * goes through an offscreen image first. Apart from a cache of icons nothing is kept between
 * paints: everything is read from the canvas anew.
 */
#include "canvas/textoverlaywidget.h"

#include "canvas/canvasappearance.h"
#include "canvas/imagecanvas.h"
#include "canvas/renamecontroller.h"
#include "edit/transformgizmo.h"
#include "items/movableimageitem.h"
#include "render/rhiviewport.h"

#include <QGraphicsScene>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>

#include <cmath>

namespace {

struct TextEntry
{
    MovableImageItem *item = nullptr;
    // Place in the list of visible items, bottom first, so the larger index lies higher. It shares
    // its numbering with the occluders.
    int index = 0;
};

struct Occluder
{
    MovableImageItem *item = nullptr;
    int index = 0;
};

// The item's bounding rectangle as a polygon in viewport pixels. Mapped as a polygon, a rotated
// item keeps its slanted edges instead of growing to an upright box.
QPainterPath devicePath(const QGraphicsItem *item, const QTransform &vt)
{
    QPainterPath path;
    path.addPolygon(item->deviceTransform(vt).map(QPolygonF(item->boundingRect())));
    path.closeSubpath();
    return path;
}

// Each text is clipped by the pictures stacked above it; texts never clip
// each other.
void paintTexts(QPainter &painter, const std::vector<TextEntry> &texts, const std::vector<Occluder> &occluders,
                const QTransform &vt)
{
    for (const TextEntry &entry : texts) {
        QPainterPath clip = devicePath(entry.item, vt);
        for (const Occluder &occluder : occluders) {
            // With a text at index 2 and pictures at 1 and 4, only the picture at 4 cuts into the
            // text.
            if (occluder.index > entry.index)
                clip = clip.subtracted(devicePath(occluder.item, vt));
        }
        painter.save();
        // The clip is in viewport coordinates, so it has to be set before the item's transform is
        // added.
        painter.setClipPath(clip, Qt::ReplaceClip);
        painter.setOpacity(entry.item->opacity());
        // Combined with the painter's transform instead of replacing it: the offscreen painter
        // comes in with a translation that must survive.
        painter.setTransform(entry.item->deviceTransform(vt), true);
        entry.item->paintVectorContent(painter);
        painter.restore();
    }
}

// The link icon of the toggle, white, rendered once per state and pixel ratio.
QPixmap linkIcon(bool enabled, qreal dpr)
{
    constexpr int logicalSide = 14;
    static QHash<QString, QPixmap> cache;
    // The ratio goes into the key in hundredths: an enabled link at 1.25 gives "1-14-125".
    const QString key = QStringLiteral("%1-%2-%3").arg(enabled ? 1 : 0).arg(logicalSide).arg(qRound(dpr * 100));
    auto it = cache.find(key);
    if (it != cache.end())
        return *it;
    // Real pixels, at least one: 14 at a ratio of 1.25 is 17.5 and rounds to 18.
    const int side = std::max(1, qRound(dpr * logicalSide));
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    {
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        QSvgRenderer svg(enabled ? QStringLiteral(":/icons/phosphor/link.svg")
                                 : QStringLiteral(":/icons/phosphor/link-break.svg"));
        svg.render(&painter, QRectF(0, 0, side, side));
        // SourceIn keeps the coverage of the drawn icon and replaces its colour, so the fill turns
        // just the strokes white.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(pixmap.rect(), Qt::white);
    }
    // Set after painting, since the drawing above counts in real pixels from 0 to side.
    pixmap.setDevicePixelRatio(dpr);
    return *cache.insert(key, pixmap);
}

} // namespace

TextOverlayWidget::TextOverlayWidget(ImageCanvas *canvas, QWidget *parent)
    : QWidget(parent)
    , canvas(canvas)
{}

void TextOverlayWidget::paintEvent(QPaintEvent *event)
{
    // Each step opens its own painter on this widget and closes it before the next, as a widget
    // takes one active painter at a time.
    paintTextItems(event);
    paintLinkToggle();
    // The name boxes of a running rename lie above everything on the board.
    if (canvas && canvas->renameController().isActive()) {
        QPainter painter(this);
        canvas->renameController().paintOverlay(painter, canvas->viewportTransform());
    }
}

void TextOverlayWidget::paintLinkToggle()
{
    if (!canvas || !canvas->gizmo().valid || !canvas->gizmo().hasLinkToggle)
        return;
    const TransformGizmo &gizmo = canvas->gizmo();
    const QPointF centre = gizmo.linkToggleViewportPos(canvas->viewportTransform());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(gizmo.linksEnabled ? QColor(56, 164, 242) : QColor(96, 96, 96));
    painter.drawEllipse(centre, 11.0, 11.0);
    // Half of the icon's 14 logical pixels on each side centres it on the disc.
    painter.drawPixmap(centre - QPointF(7, 7), linkIcon(gizmo.linksEnabled, devicePixelRatioF()));
}

void TextOverlayWidget::paintTextItems(QPaintEvent *)
{
    QGraphicsScene *scene = canvas ? canvas->scene() : nullptr;
    if (!scene)
        return;
    const QTransform vt = canvas->viewportTransform();
    // The widget's area in scene coordinates; under a rotated view this is the enclosing upright
    // rectangle.
    const QRectF visible = vt.inverted().mapRect(QRectF(rect()));
    const QList<QGraphicsItem *> items = scene->items(visible, Qt::IntersectsItemBoundingRect, Qt::AscendingOrder, vt);

    // Far out the GPU view draws texts from textures; painting them here
    // as well would show each twice, a pixel or two apart. The text being
    // edited is always painted here (the view leaves it out).
    const RhiViewport *view = canvas->rhiViewport();
    const auto drawnByView = [view, this](const MovableImageItem *item) {
        return view && view->drawsTextAsTexture(item) && !canvas->isEditingTextItem(item);
    };
    std::vector<TextEntry> texts;
    std::vector<Occluder> occluders;
    for (int i = 0; i < items.size(); ++i) {
        auto *board = qgraphicsitem_cast<MovableImageItem *>(items.at(i));
        // Skipped items still use up an index, which keeps texts and occluders comparable.
        if (!board || !board->isVisible())
            continue;
        if (!board->isTextItem())
            occluders.push_back({board, i});
        else if (!drawnByView(board))
            texts.push_back({board, i});
    }
    if (texts.empty())
        return;

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    // Stays empty without greyscale, or when no text reaches into the widget, and then the texts
    // are painted directly.
    QRect greyArea;
    if (canvas->appearance().greyscaleAll) {
        for (const TextEntry &entry : texts)
            greyArea |= entry.item->deviceTransform(vt).mapRect(entry.item->boundingRect()).toAlignedRect();
        greyArea &= rect();
    }
    if (greyArea.isEmpty()) {
        paintTexts(painter, texts, occluders, vt);
        return;
    }

    // Paint the texts offscreen and grey them there, so the board behind the
    // overlay keeps its own colours.
    const qreal dpr = devicePixelRatioF();
    // Sized in real pixels to stay sharp on scaled screens: a width of 101 at a ratio of 1.5 gives
    // 152.
    QImage layer(QSize(qRound(greyArea.width() * dpr), qRound(greyArea.height() * dpr)),
                 QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(dpr);
    layer.fill(Qt::transparent);
    {
        QPainter layerPainter(&layer);
        layerPainter.setRenderHint(QPainter::Antialiasing);
        layerPainter.setRenderHint(QPainter::TextAntialiasing);
        // Moves the area's corner to the image's origin: with the area at (200, 100), a point at
        // (210, 120) lands on (10, 20).
        layerPainter.translate(-greyArea.topLeft());
        paintTexts(layerPainter, texts, occluders, vt);
    }
    painter.drawImage(greyArea.topLeft(), MovableImageItem::toGreyscale(layer));
}
