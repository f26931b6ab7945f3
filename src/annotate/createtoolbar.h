// The floating bar of the drawing tools at the bottom of the board: the tool
// buttons (Select, Draw, Rectangle, Ellipse, Arrow), the width, and the colours
// of the active tool or of the selected stroke or shape. It changes nothing
// itself: it mirrors the state it is loaded with (without signals) and reports
// each change the user makes as a signal.
#pragma once

#include "annotate/colorpickerpopover.h"

#include <QColor>
#include <QPointer>
#include <QWidget>

class AnnotationItem;
class DrawController;
class DrawItem;
class QAbstractButton;
class QButtonGroup;
class QLabel;
class QPushButton;
class QSpinBox;
class ShapesController;

class CreateToolBar final : public QWidget
{
    Q_OBJECT

public:
    enum CreateTool { Select = 0, Draw = 1, Rectangle = 2, Ellipse = 3, Arrow = 4 };

    explicit CreateToolBar(QWidget *parent);

    void setTool(CreateTool tool);
    CreateTool tool() const { return current; }
    // Loads the controls from a tool's defaults (no signals).
    void restoreFrom(const DrawController &draw);
    void restoreFrom(const ShapesController &shapes);
    // Shows a selected item's properties; widths in screen pixels at `viewScale`.
    void restoreFromItem(const DrawItem *item, double viewScale);
    void restoreFromItem(const AnnotationItem *item, double viewScale);
    // Bound to nothing: only the tool buttons.
    void clearItemBinding();

    void setDrawColor(const QColor &color);
    // Sets the width control and reports it like a user change.
    void setStrokeWidth(int width);
    int strokeWidth() const;

    void showBar();
    void hideBar();
    // Centred at the bottom of the parent.
    void updatePosition();

    QAbstractButton *toolButton(CreateTool tool) const;
    QPushButton *colorButton() const { return strokeSwatch; }
    QPushButton *fillButton() const { return fillSwatch; }
    // The open colour picker, if any.
    ColorPickerPopover *openPicker() const { return picker; }

signals:
    void toolChanged(int tool);
    void shapeTypeChanged(int type);
    void strokeWidthChanged(int px);
    // The Draw tool's or a stroke's colour.
    void colorChanged(const QColor &color);
    // A shape's outline and fill channels.
    void strokeColorChanged(const QColor &color);
    void strokeEnabledChanged(bool on);
    void fillColorChanged(const QColor &color);
    void fillEnabledChanged(bool on);
    void channelPickStarted(bool stroke);
    void channelPickFinished(bool stroke, bool commit);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    enum class Binding { Tool, Stroke, Shape, None };
    void openColorPicker(bool strokeChannel);
    void showControls();
    void paintSwatches();

    CreateTool current = Draw;
    Binding binding = Binding::Tool;
    QButtonGroup *tools = nullptr;
    QSpinBox *widthBox = nullptr;
    QPushButton *strokeSwatch = nullptr;
    QPushButton *fillSwatch = nullptr;
    QColor strokeColor;
    QColor fillColor;
    bool strokeOn = true;
    bool fillOn = true;
    bool loading = false;
    QPointer<ColorPickerPopover> picker;
};
