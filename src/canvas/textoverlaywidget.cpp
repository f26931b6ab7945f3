#include "canvas/textoverlaywidget.h"

#include "canvas/imagecanvas.h"
#include "canvas/renamecontroller.h"
#include "items/movableimageitem.h"

#include <QGraphicsScene>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

struct TextEntry
{
    MovableImageItem *item = nullptr;
    int index = 0;
};

struct Occluder
{
    MovableImageItem *item = nullptr;
    int index = 0;
};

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
            if (occluder.index > entry.index)
                clip = clip.subtracted(devicePath(occluder.item, vt));
        }
        painter.save();
        painter.setClipPath(clip, Qt::ReplaceClip);
        painter.setOpacity(entry.item->opacity());
        painter.setTransform(entry.item->deviceTransform(vt), true);
        entry.item->paintVectorContent(painter);
        painter.restore();
    }
}

} // namespace

TextOverlayWidget::TextOverlayWidget(ImageCanvas *canvas, QWidget *parent)
    : QWidget(parent)
    , canvas(canvas)
{}

void TextOverlayWidget::paintEvent(QPaintEvent *event)
{
    paintTextItems(event);
    // The name boxes of a running rename lie above everything on the board.
    if (canvas && canvas->renameController().isActive()) {
        QPainter painter(this);
        canvas->renameController().paintOverlay(painter, canvas->viewportTransform());
    }
}

void TextOverlayWidget::paintTextItems(QPaintEvent *)
{
    QGraphicsScene *scene = canvas ? canvas->scene() : nullptr;
    if (!scene)
        return;
    const QTransform vt = canvas->viewportTransform();
    const QRectF visible = vt.inverted().mapRect(QRectF(rect()));
    const QList<QGraphicsItem *> items = scene->items(visible, Qt::IntersectsItemBoundingRect, Qt::AscendingOrder, vt);

    std::vector<TextEntry> texts;
    std::vector<Occluder> occluders;
    for (int i = 0; i < items.size(); ++i) {
        auto *board = dynamic_cast<MovableImageItem *>(items.at(i));
        if (!board || !board->isVisible())
            continue;
        if (board->isTextItem())
            texts.push_back({board, i});
        else
            occluders.push_back({board, i});
    }
    if (texts.empty())
        return;

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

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
    QImage layer(QSize(qRound(greyArea.width() * dpr), qRound(greyArea.height() * dpr)),
                 QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(dpr);
    layer.fill(Qt::transparent);
    {
        QPainter layerPainter(&layer);
        layerPainter.setRenderHint(QPainter::Antialiasing);
        layerPainter.setRenderHint(QPainter::TextAntialiasing);
        layerPainter.translate(-greyArea.topLeft());
        paintTexts(layerPainter, texts, occluders, vt);
    }
    painter.drawImage(greyArea.topLeft(), MovableImageItem::toGreyscale(layer));
}
