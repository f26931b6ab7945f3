// The small dark pill at the top centre of the board that chooses what a
// press inside a selected group does: select and move the whole group, or
// rubber-band select members inside it. Shown while a group is selected or
// the in-group mode is on.
#pragma once

#include <QWidget>

class ImageCanvas;
class QGraphicsScene;
class QToolButton;

class GroupModeBar final : public QWidget
{
    Q_OBJECT

public:
    GroupModeBar(ImageCanvas *canvas, QWidget *parent);

    // Checks the button of the mode: marquee inside groups when on.
    void setMarqueeMode(bool on);
    // Top centre of the canvas's viewport; at the left edge when too narrow.
    void updatePosition();
    // Shown, placed and raised while a group is selected or the marquee mode
    // is on; hidden otherwise.
    void updateFor(const QGraphicsScene *scene, bool marqueeMode);

    QToolButton *unitModeButton() const { return unitButton; }
    QToolButton *marqueeModeButton() const { return marqueeButton; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QToolButton *makeButton(const QString &iconPath, const QString &toolTip);

    ImageCanvas *canvas;
    QToolButton *unitButton = nullptr;
    QToolButton *marqueeButton = nullptr;
};
