// The pill at the canvas's top-left that counts the selected and all board
// items; shown and hidden from the View menu. The window hands it to its
// canvas, which keeps the counts current.
#pragma once

#include "canvas/countsdisplay.h"

#include <QWidget>

class ImageCanvas;
class QLabel;

class InfoHud final : public QWidget, public CountsDisplay
{
    Q_OBJECT

public:
    // The canvas is not kept; the parent is the widget the pill floats over.
    InfoHud(ImageCanvas *canvas, QWidget *parent);

    QWidget *displayWidget() override { return this; }
    void updateCounts(int selected, int total) override;
    void updatePosition() override;

    QString text() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QLabel *label = nullptr;
};
