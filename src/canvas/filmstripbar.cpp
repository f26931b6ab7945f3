/*
 * Shows the frames of an animated item as a row of small pictures that floats in its container,
 * scrolls sideways and reports clicks on frames. The scaled pictures are made once per item, when
 * it is shown, and everything else is worked out from their count, the widget's width and one
 * scroll offset in pixels. Drags, the wheel and frame changes only move that offset, and painting
 * reads it back. Showing an item does not place the strip: placeBelow needs the item and its
 * pictures, so it comes after showForItem.
 */
#include "canvas/filmstripbar.h"

#include "items/animatedimageitem.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include <algorithm>

namespace {
constexpr int kMargin = 8;
constexpr int kCellW = 72;
constexpr int kCellH = 54;
constexpr int kTrackY = 68;
constexpr int kTrackH = 6;
// The bottom edge of the cells, kMargin + kCellH = 62. Presses below it belong to the scrollbar, a
// taller target than the 6 pixel bar drawn at 68.
constexpr int kBandTop = 62;
} // namespace

FilmstripBar::FilmstripBar(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedHeight(70);
    setCursor(Qt::PointingHandCursor);
    hide();
}

// Showing the same item again keeps its pictures and scroll position and only raises the strip. A
// null item lets go of the old one and hides the strip.
void FilmstripBar::showForItem(AnimatedImageItem *newItem)
{
    if (newItem != item) {
        if (item)
            disconnect(item, &AnimatedImageItem::frameChanged, this, &FilmstripBar::onFrameChanged);
        item = newItem;
        scroll = 0;
        dragging = false;
        rebuildThumbnails();
        if (!item) {
            hide();
            return;
        }
        connect(item, &AnimatedImageItem::frameChanged, this, &FilmstripBar::onFrameChanged);
    } else if (!item) {
        return;
    }
    show();
    raise();
}

void FilmstripBar::hideStrip()
{
    if (item)
        disconnect(item, &AnimatedImageItem::frameChanged, this, &FilmstripBar::onFrameChanged);
    // With the item forgotten, showing it again counts as new, so its pictures are rebuilt and the
    // scroll starts at 0.
    item = nullptr;
    dragging = false;
    thumbnails.clear();
    hide();
}

void FilmstripBar::rebuildThumbnails()
{
    thumbnails.clear();
    if (!item)
        return;
    // A null frame keeps an empty place in the list, so that a picture's index stays the frame's
    // index for clicks and the highlight.
    for (const QImage &frame : item->frameImages())
        thumbnails << (frame.isNull() ? QImage()
                                      : frame.scaled(kCellW, kCellH, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

int FilmstripBar::contentWidth() const
{
    return thumbnails.isEmpty() ? 0 : int(thumbnails.size()) * cellPitch() - 4;
}

int FilmstripBar::innerWidth() const
{
    return width() - 2 * kMargin;
}

int FilmstripBar::maxScroll() const
{
    return std::max(0, contentWidth() - innerWidth());
}

bool FilmstripBar::scrollbarVisible() const
{
    return maxScroll() > 0;
}

int FilmstripBar::thumbWidth() const
{
    const int inner = innerWidth();
    const int content = contentWidth();
    if (content <= 0)
        return inner;
    // The thumb takes the share of the track that the view takes of the content: 300 visible of
    // 900 gives 300 * 300 / 900 = 100. It never gets narrower than 24, so a long strip can still
    // be grabbed.
    const long long quotient = (long long)inner * inner / content;
    if (quotient > inner)
        return inner < 25 ? 24 : inner;
    return std::max(24, int(quotient));
}

int FilmstripBar::thumbX() const
{
    const int free = innerWidth() - thumbWidth();
    if (free <= 0)
        return kMargin;
    // Maps the scroll range onto the track's free room, the reverse of setScrollFromThumbX. With
    // 300 visible of 900 the thumb is 100, so scroll 300 of 600 gives 8 + 300 * 200 / 600 = 108.
    return kMargin + int((long long)scroll * free / std::max(1, maxScroll()));
}

void FilmstripBar::clampScroll()
{
    scroll = std::clamp(scroll, 0, maxScroll());
}

void FilmstripBar::setScrollFromThumbX(int x)
{
    const int thumb = thumbWidth();
    const int track = innerWidth() - thumb;
    // A thumb that fills the track leaves no room to move, and the division below would be by
    // zero.
    if (contentWidth() <= 0 || track < 1) {
        scroll = 0;
    } else {
        scroll = int((long long)maxScroll() * std::clamp(x - kMargin, 0, track) / track);
    }
    clampScroll();
}

void FilmstripBar::ensureVisible(int index)
{
    if (index < 0)
        return;
    // Scrolls no further than needed. A cell at 400 in a 300 wide view gets scroll 400 - 300 + 72
    // = 172 and ends flush with the right edge.
    const int x = index * cellPitch();
    if (x < scroll)
        scroll = x;
    else if (scroll + innerWidth() < x + kCellW)
        scroll = x - innerWidth() + kCellW;
    clampScroll();
}

void FilmstripBar::onFrameChanged()
{
    if (!item)
        return;
    // While the thumb is dragged, a running animation must not pull the strip away from the mouse.
    if (!dragging)
        ensureVisible(item->currentFrameIndex());
    update();
}

void FilmstripBar::scrollToCurrent()
{
    if (!item)
        return;
    ensureVisible(item->currentFrameIndex());
    update();
}

void FilmstripBar::placeBelow(const QRect &anchor, const QSize &container)
{
    if (!item || container.isEmpty())
        return;
    const int w = std::min(std::max(88, container.width() - 32), contentWidth() + 2 * kMargin);
    // The width comes first: whether the scrollbar shows, and so the height and the vertical
    // place, depend on it.
    setFixedWidth(w);
    clampScroll();
    setFixedHeight(scrollbarVisible() ? 82 : 70);
    int y = std::min(anchor.bottom() + 8, container.height() - height());
    int x = std::min((anchor.left() + anchor.right()) / 2 - w / 2, container.width() - w);
    // The lower bound is applied last, so a strip larger than its container keeps its top left
    // corner in view.
    move(std::max(0, x), std::max(0, y));
    update();
}

void FilmstripBar::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    const QPoint pos = event->position().toPoint();
    if (scrollbarVisible() && pos.y() > kBandTop) {
        const int thumb = thumbWidth();
        const int tx = thumbX();
        if (pos.x() < tx || pos.x() >= tx + thumb) {
            // A press beside the thumb centres it under the mouse, and the drag goes on from
            // there.
            grabOffset = thumb / 2;
            setScrollFromThumbX(pos.x() - thumb / 2);
            update();
        } else {
            grabOffset = pos.x() - tx;
        }
        dragging = true;
        event->accept();
        return;
    }
    const int p = scroll + pos.x() - kMargin;
    if (p < 0)
        return;
    const int index = p / cellPitch();
    // The gap between two cells and the room after the last one pick no frame.
    if (p % cellPitch() > kCellW || index >= thumbnails.size())
        return;
    emit frameClicked(index);
    event->accept();
}

void FilmstripBar::mouseMoveEvent(QMouseEvent *event)
{
    if (!dragging) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    setScrollFromThumbX(event->position().toPoint().x() - grabOffset);
    update();
    event->accept();
}

void FilmstripBar::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !dragging) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    dragging = false;
    update();
    event->accept();
}

void FilmstripBar::wheelEvent(QWheelEvent *event)
{
    // The vertical wheel wins; the horizontal one counts only without it. The angle is used as
    // pixels, so a usual notch of 120 scrolls by 120.
    const int delta = event->angleDelta().y() != 0 ? event->angleDelta().y() : event->angleDelta().x();
    if (delta == 0) {
        event->ignore();
        return;
    }
    scroll -= delta;
    clampScroll();
    update();
    event->accept();
}

void FilmstripBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath background;
    background.addRoundedRect(QRectF(rect()), 10, 10);
    painter.fillPath(background, QColor(42, 42, 42, 230));
    if (thumbnails.isEmpty())
        return;
    const int current = item ? item->currentFrameIndex() : -1;
    painter.save();
    painter.setClipRect(kMargin, kMargin, innerWidth(), kCellH);
    QFont font = painter.font();
    font.setPixelSize(9);
    painter.setFont(font);
    const QFontMetrics metrics(font);
    for (int i = 0; i < thumbnails.size(); ++i) {
        const int x = kMargin + i * cellPitch() - scroll;
        // Skips cells wholly outside the view: at x below -64 the right edge, x + 72, lies left of
        // the margin at 8.
        if (x < -64 || x > innerWidth() + kMargin)
            continue;
        painter.fillRect(x, kMargin, kCellW, kCellH, QColor(0, 0, 0, 70));
        const QImage &thumb = thumbnails.at(i);
        if (!thumb.isNull())
            painter.drawImage(x + (kCellW - thumb.width()) / 2, kMargin + (kCellH - thumb.height()) / 2, thumb);
        painter.setBrush(Qt::NoBrush);
        if (i == current) {
            painter.setPen(QPen(QColor(0x00, 0x78, 0xd7), 2));
            // Inset by one pixel so that the 2 pixel pen stays inside the cell and is not cut by
            // the clip.
            painter.drawRect(x + 1, 9, 70, 52);
        } else {
            painter.setPen(QPen(QColor(255, 255, 255, 30), 1));
            painter.drawRect(x, 8, 71, 53);
        }
        const QString label = QString::number(i + 1);
        const QRect bounds = metrics.boundingRect(label);
        // The badge is anchored at the cell's lower right and grows left and up with the number: a
        // label 10 wide gets a box 16 wide.
        const QRect box(QPoint(x + 64 - bounds.width(), 58 - bounds.height()), QPoint(x + 69, 59));
        QPainterPath badge;
        badge.addRoundedRect(QRectF(box), 2, 2);
        painter.fillPath(badge, QColor(0, 0, 0, 150));
        painter.setPen(QColor(255, 255, 255, 220));
        painter.drawText(box, Qt::AlignCenter, label);
    }
    // Lifts the clip to the cells, which would hide the scrollbar below them.
    painter.restore();
    if (!scrollbarVisible())
        return;
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 28));
    painter.drawRoundedRect(QRectF(kMargin, kTrackY, innerWidth(), kTrackH), 3, 3);
    painter.setBrush(dragging ? QColor(255, 255, 255, 160) : QColor(255, 255, 255, 110));
    painter.drawRoundedRect(QRectF(thumbX(), kTrackY, thumbWidth(), kTrackH), 3, 3);
}
