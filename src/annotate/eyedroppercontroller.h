// Samples the colour under the pointer on the board, for the colour sampler
// mode (a click copies "#RRGGBB" to the clipboard) and the Alt pick of the
// Draw tool. A small preview follows the pointer while it is active.
#pragma once

#include <QColor>
#include <QPoint>
#include <QPointF>
#include <QString>
#include <QTimer>
#include <QWidget>

class DrawingHost;

// The label beside the pointer: a swatch and the colour's hex value, or
// "Copied!" for 1200 ms after a copy.
class ColorPreview final : public QWidget
{
    Q_OBJECT

public:
    explicit ColorPreview(QWidget *parent);

    void updateColor(const QColor &color, const QPoint &pointer);
    void showCopied(const QColor &color);
    bool isShowingCopied() const { return copied; }
    QString hexText() const { return hex; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor colour;
    QString hex;
    bool copied = false;
    QTimer copiedTimer;
};

class EyedropperController
{
public:
    EyedropperController() = default;

    void activate(DrawingHost *host);
    void deactivate();
    bool isActive() const { return active; }
    void hidePreview();

    // The colour of the one pixel under a scene point; invalid without a board.
    QColor sampleColor(const QPointF &scenePos) const;
    void updatePreview(const QPointF &scenePos, const QPoint &viewportPos);
    // Puts "#RRGGBB" of the colour under the point on the clipboard and
    // returns it; empty when nothing could be sampled.
    QString sampleAndCopy(const QPointF &scenePos);
    QColor lastColor() const { return last; }
    ColorPreview *preview() const { return previewWidget; }

    static QString hexName(const QColor &color);

private:
    bool active = false;
    QColor last;
    DrawingHost *host = nullptr;
    ColorPreview *previewWidget = nullptr;
};
