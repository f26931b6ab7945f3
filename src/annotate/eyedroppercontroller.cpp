/*
 * Turns a scene point into one colour and passes it to a label beside the pointer, or to the
 * clipboard and the settings. Hovering (updatePreview) and copying (sampleAndCopy) share
 * sampleColor, which tries the pictures from the top down, then a small render of the scene, then
 * the board's background colour. Sampling gives no colour until activate has set a host;
 * deactivate hides the label but keeps the host and the last colour.
 */
#include "annotate/eyedroppercontroller.h"

#include "annotate/drawinghost.h"
#include "items/movableimageitem.h"

#include <QClipboard>
#include <QFont>
#include <QGraphicsScene>
#include <QGuiApplication>
#include <QPainter>
#include <QSettings>

#include <algorithm>

ColorPreview::ColorPreview(QWidget *parent)
    : QWidget(parent)
{
    // The label sits close to the pointer, so it lets mouse events through; otherwise it would
    // take those meant for the board.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    resize(100, 32);
    hide();
    copiedTimer.setSingleShot(true);
    copiedTimer.setInterval(1200);
    QObject::connect(&copiedTimer, &QTimer::timeout, this, [this] {
        copied = false;
        update();
    });
}

void ColorPreview::updateColor(const QColor &color, const QPoint &pointer)
{
    colour = color;
    hex = EyedropperController::hexName(color);
    // Up and to the right of the pointer, then pushed back inside the parent: in a parent 400
    // wide, a pointer at (350, 20) gives (378, -12), which becomes (300, 0). The outer max wins
    // when the parent is smaller than the label.
    int x = pointer.x() + 28;
    int y = pointer.y() - 32;
    if (QWidget *owner = parentWidget()) {
        x = std::max(0, std::min(x, owner->width() - width()));
        y = std::max(0, std::min(y, owner->height() - height()));
    }
    move(x, y);
    if (!isVisible()) {
        show();
        raise();
    }
    update();
}

// Neither shows nor moves the label. A second copy restarts the timer, and colour updates while it
// runs leave the text at "Copied!".
void ColorPreview::showCopied(const QColor &color)
{
    colour = color;
    hex = EyedropperController::hexName(color);
    copied = true;
    copiedTimer.start();
    update();
}

void ColorPreview::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(QColor(0x3c, 0x3c, 0x3c), 1));
    painter.setBrush(QColor(30, 30, 30, 230));
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
    painter.setPen(QPen(QColor(0x50, 0x50, 0x50), 1));
    painter.setBrush(colour);
    painter.drawRoundedRect(QRectF(6, (height() - 20) / 2, 20, 20), 3, 3);
    QFont font = painter.font();
    font.setFamily(QStringLiteral("monospace"));
    font.setPixelSize(13);
    painter.setFont(font);
    painter.setPen(copied ? QColor(0x90, 0xee, 0x90) : QColor(Qt::white));
    painter.drawText(QPointF(32, height() / 2 + 4), copied ? QStringLiteral("Copied!") : hex);
}

QString EyedropperController::hexName(const QColor &color)
{
    return color.name(QColor::HexRgb).toUpper();
}

void EyedropperController::activate(DrawingHost *drawingHost)
{
    if (active)
        return;
    last = QColor();
    host = drawingHost;
    active = true;
    if (!previewWidget && host && host->previewParent())
        previewWidget = new ColorPreview(host->previewParent());
}

void EyedropperController::deactivate()
{
    if (!active)
        return;
    active = false;
    hidePreview();
}

void EyedropperController::hidePreview()
{
    if (previewWidget)
        previewWidget->hide();
}

namespace {

// The colour a picture shows at an item-local point, or invalid when it has
// no pixel there (outside it, or no pixels in memory). Never waits for
// decoding: a cold picture answers from the finest level it still holds.
QColor pictureColorAt(const MovableImageItem *item, QPointF local)
{
    // The pixels are stored unflipped, so the point is mirrored on a flipped axis: in a picture
    // 100 wide, x 30.5 reads at 69.5.
    const QSize full = item->tiers().sourceSize;
    if (item->flippedH)
        local.setX(full.width() - local.x());
    if (item->flippedV)
        local.setY(full.height() - local.y());
    // Tested before the cast to int, which would turn -0.4 into 0 and take a point just outside
    // for the first pixel.
    if (local.x() < 0 || local.y() < 0 || local.x() >= full.width() || local.y() >= full.height())
        return QColor();
    int x = int(local.x());
    int y = int(local.y());
    const QImage *image = nullptr;
    const PixelTiers &tiers = item->tiers();
    if (item->isAnimated()) {
        image = &item->currentFrameImage();
    } else if (tiers.cold && tiers.coldLevels >= 1) {
        // The point is scaled down to the level that is read: with a source 4000 wide and a level
        // 1000 wide, x 2001 reads column 500. The product is 64-bit so that large sizes cannot
        // overflow it.
        const int level = tiers.coldLevels;
        if (size_t(level) >= tiers.mipChain.size())
            return QColor();
        image = &tiers.mipChain[size_t(level)];
        x = int(qint64(image->width()) * x / std::max(1, full.width()));
        y = int(qint64(image->height()) * y / std::max(1, full.height()));
    } else {
        image = &tiers.displayImage;
    }
    if (!image || image->isNull() || x < 0 || y < 0 || x >= image->width() || y >= image->height())
        return QColor();
    return image->pixelColor(x, y);
}

} // namespace

QColor EyedropperController::sampleColor(const QPointF &scenePos) const
{
    if (!host || !host->drawingScene())
        return QColor();
    QGraphicsScene *scene = host->drawingScene();
    const QList<QGraphicsItem *> under = scene->items(scenePos, Qt::IntersectsItemShape, Qt::DescendingOrder);
    if (under.isEmpty())
        return host->boardBackgroundColor();
    // Fully transparent pixels and items without a pixel picture are passed over, so a picture
    // further down wins over a stroke lying on it.
    for (QGraphicsItem *graphicsItem : under) {
        const MovableImageItem *picture = pixelPicture(graphicsItem);
        if (!picture)
            continue;
        const QColor color = pictureColorAt(picture, picture->mapFromScene(scenePos));
        if (color.isValid() && color.alpha() > 0)
            return color;
    }
    // Text, strokes, shapes, group frames: what the scene draws there.
    QImage patch(3, 3, QImage::Format_ARGB32);
    // A new QImage holds arbitrary data, and alpha 0 is how the code below tells that nothing was
    // drawn.
    patch.fill(Qt::transparent);
    QPainter painter(&patch);
    // One scene unit maps to one patch pixel, so the middle pixel (1, 1) is centred on the point.
    scene->render(&painter, QRectF(0, 0, 3, 3), QRectF(scenePos - QPointF(1.5, 1.5), QSizeF(3, 3)));
    painter.end();
    const QColor centre = patch.pixelColor(1, 1);
    return centre.alpha() > 0 ? centre : host->boardBackgroundColor();
}

void EyedropperController::updatePreview(const QPointF &scenePos, const QPoint &viewportPos)
{
    if (!previewWidget || !host)
        return;
    const QColor color = sampleColor(scenePos);
    if (!color.isValid())
        return;
    last = color;
    previewWidget->updateColor(color, viewportPos);
}

QString EyedropperController::sampleAndCopy(const QPointF &scenePos)
{
    const QColor color = sampleColor(scenePos);
    if (!color.isValid())
        return QString();
    const QString text = hexName(color);
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(text, QClipboard::Clipboard);
    QSettings().setValue(QStringLiteral("tool/color"), text);
    if (previewWidget)
        previewWidget->showCopied(color);
    return text;
}
