// The pill at the canvas's top-left that counts the selected and all board
// items; shown and hidden from the View menu.
#pragma once

#include <QWidget>

class ImageCanvas;
class QLabel;

class InfoHud final : public QWidget
{
    Q_OBJECT

public:
    // The canvas is not kept; the parent is the widget the pill floats over.
    InfoHud(ImageCanvas *canvas, QWidget *parent);

    void updateCounts(int selected, int total);
    void updatePosition();

    QString text() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QLabel *label = nullptr;
};
