// The small floating bar of the eraser at the bottom of the board: a preview
// of the brush, its size, stroke smoothing and the unit of the size. It keeps
// no settings of its own: it is loaded from the eraser (without signals) and
// reports each change the user makes.
#pragma once

#include "annotate/erasecontroller.h"

#include <QPointer>
#include <QWidget>

class DragSpinBox;
class QLabel;
class QToolButton;

class EraseToolBar final : public QWidget
{
    Q_OBJECT

public:
    // viewport: the board widget the bar is placed over (its parent).
    explicit EraseToolBar(QWidget *viewport);

    void showBar();
    void hideBar();
    void updatePosition();
    int brushSize() const;
    // Sets the size field; a changed value is reported like a user change.
    void setBrushSize(int size);
    void restoreFrom(const EraseController &eraser);

    // The brush's diameter in the 30-px preview.
    static int previewDiameter(int size);

    DragSpinBox *sizeField() const { return sizeSpin; }
    QToolButton *smoothingButton() const { return smoothButton; }
    QToolButton *unitButton() const { return sizeModeButton; }
    QLabel *preview() const { return brushPreview; }

signals:
    void brushSizeChanged(int size);
    void smoothingChanged(bool enabled);
    void sizeModeChanged(EraseController::SizeMode mode);

protected:
    void paintEvent(QPaintEvent *event) override;
    // The wheel over the bar stops at it: it never zooms the board under it.
    void wheelEvent(QWheelEvent *event) override;

private:
    QToolButton *makeButton(const QIcon &icon, bool checkable);
    void updateBrushPreview(int size);
    void updateSmoothButtonStyle();
    void updateSizeModeButton();

    QPointer<QWidget> canvas;
    QLabel *brushPreview = nullptr;
    DragSpinBox *sizeSpin = nullptr;
    QToolButton *smoothButton = nullptr;
    QToolButton *sizeModeButton = nullptr;
    bool smoothingEnabled = true;
    EraseController::SizeMode sizeMode = EraseController::ImagePixels;
};
