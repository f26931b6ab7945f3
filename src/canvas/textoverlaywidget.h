// The transparent layer above the GPU view that paints what the GPU view
// leaves out, text items above all. It lets every mouse event through to the
// canvas's viewport.
#pragma once

#include <QWidget>

class ImageCanvas;

class TextOverlayWidget final : public QWidget
{
    Q_OBJECT

public:
    TextOverlayWidget(ImageCanvas *canvas, QWidget *parent);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void paintTextItems(QPaintEvent *event);
    // The switch beside a single selected text with links.
    void paintLinkToggle();

    ImageCanvas *canvas = nullptr;
};
