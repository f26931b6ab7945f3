// A strip of numbered frame thumbnails of one animation, with its own thin
// scroll bar; a click on a cell reports that frame. It holds the item it shows
// and follows its frame changes; the animation glue binds and places it.
#pragma once

#include <QImage>
#include <QList>
#include <QWidget>

class AnimatedImageItem;

class FilmstripBar final : public QWidget
{
    Q_OBJECT

public:
    explicit FilmstripBar(QWidget *parent);

    void showForItem(AnimatedImageItem *item);
    void hideStrip();
    AnimatedImageItem *boundItem() const { return item; }

    // Places the strip centred below `anchor` inside `container` (both in the
    // strip's parent coordinates).
    void placeBelow(const QRect &anchor, const QSize &container);
    void scrollToCurrent();
    void ensureVisible(int index);

    // Geometry of the cells and the scroll bar, in pixels.
    static constexpr int cellPitch() { return 76; }
    int contentWidth() const;
    int innerWidth() const;
    int maxScroll() const;
    bool scrollbarVisible() const;
    int thumbWidth() const;
    int thumbX() const;
    int scrollX() const { return scroll; }
    void setScrollFromThumbX(int x);
    const QList<QImage> &thumbnailImages() const { return thumbnails; }

signals:
    void frameClicked(int index);

public slots:
    void onFrameChanged();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuildThumbnails();
    void clampScroll();

    AnimatedImageItem *item = nullptr;
    QList<QImage> thumbnails;
    int scroll = 0;
    bool dragging = false;
    int grabOffset = 0;
};
