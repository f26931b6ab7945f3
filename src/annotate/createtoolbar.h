// The floating capsule bar of the drawing tools at the bottom of the board:
// the tool buttons (Select, Draw, Rectangle, Ellipse, Arrow) and the style of
// the active tool or of the selected stroke or shape. It changes nothing
// itself: it mirrors the state it is loaded with (without signals) and reports
// each change the user makes as a signal. With no options shown it is as wide
// as its widest set of options, and it is placed where that set would start,
// so the tool buttons keep their place on screen while the options change.
#pragma once

#include "annotate/annotationitem.h"
#include "annotate/capsulebar.h"
#include "annotate/colorpickerpopover.h"

#include <QColor>
#include <QPointer>

#include <functional>

class DragSpinBox;
class DrawController;
class DrawItem;
class QAbstractButton;
class QButtonGroup;
class QLabel;
class QToolButton;
class ShapesController;

class CreateToolBar final : public CapsuleBar
{
    Q_OBJECT

public:
    enum CreateTool { Select = 0, Draw = 1, Rectangle = 2, Ellipse = 3, Arrow = 4 };
    Q_ENUM(CreateTool)
    // Which option groups show: none, then one set per tool.
    enum OptionSet { NoOptions = 0, DrawOptions = 1, RectangleOptions = 2, EllipseOptions = 3, ArrowOptions = 4 };
    enum ArrowEnd { StartEnd = 0, EndEnd = 1 };

    explicit CreateToolBar(QWidget *viewport);

    void setTool(CreateTool tool);
    CreateTool tool() const { return current; }
    int shownOptionSet() const { return optionSet; }
    // Load the tools' style (no signals).
    void restoreFrom(const DrawController &draw);
    void restoreFrom(const ShapesController &shapes);
    // Show a selected item's style; widths in screen pixels at `viewScale` (no signals).
    void restoreFromItem(const DrawItem *item, double viewScale);
    void restoreFromItem(const AnnotationItem *item, double viewScale);
    // Create mode stays on, but nothing is bound: only the tool buttons.
    void clearItemBinding();

    // The Draw tool's colour, without a signal.
    void setDrawColor(const QColor &color);
    // Sets the width field and reports it like a user change.
    void setStrokeWidth(int width);
    int strokeWidth() const;
    int drawWidthValue() const { return drawWidth; }
    AnnotationItem::ShapeType shapeType() const { return shapeTypeFor(current); }
    static AnnotationItem::ShapeType shapeTypeFor(CreateTool tool);
    // A width or radius in item units shown in whole screen pixels: truncated,
    // non-finite values and huge ones kept in range.
    static int screenPixels(double value, double viewScale, int minimum);
    // The brush's diameter in the 30-px preview.
    static int brushPreviewDiameter(int width);

    void hideBar() override;
    void updatePosition() override;

    QAbstractButton *toolButton(CreateTool tool) const;
    QToolButton *colorButton() const { return drawColorButton; }
    QToolButton *strokeButton() const { return strokeColorButton; }
    QToolButton *fillButton() const { return fillColorButton; }
    QToolButton *strokeToggle() const { return strokeOffButton; }
    QToolButton *fillToggle() const { return fillOffButton; }
    QToolButton *penStyleButton() const { return styleButton; }
    QToolButton *capStyleButton() const { return capButton; }
    QToolButton *arrowButtonFor(ArrowEnd end) const { return end == StartEnd ? arrowStartButton : arrowEndButton; }
    DragSpinBox *widthField() const { return widthSpin; }
    DragSpinBox *cornerField() const { return cornerSpin; }
    DragSpinBox *roundnessField() const { return roundnessSpin; }
    int widestBarWidth() const { return widestWidth; }
    // The open colour picker, if any.
    ColorPickerPopover *openPicker() const { return picker; }

    // Whether a previewed Draw colour reaches the canvas at once (drawing
    // with the Draw tool, no stroke under way); otherwise only the commit
    // does. Without it, previews go out while the Draw tool is current.
    std::function<bool()> drawPreviewLive;
    // Called when the user edits the document palette in a picker.
    std::function<void()> paletteEdited;

signals:
    void toolChanged(int tool);
    void colorChanged(const QColor &color);
    void penStyleChanged(Qt::PenStyle style);
    void capStyleChanged(Qt::PenCapStyle cap);
    void strokeWidthChanged(int px);
    void shapeTypeChanged(int type);
    void strokeEnabledChanged(bool on);
    void strokeColorChanged(const QColor &color);
    void fillEnabledChanged(bool on);
    void fillColorChanged(const QColor &color);
    void channelPickStarted(bool stroke);
    void channelPickFinished(bool stroke, bool commit);
    void cornerRadiusChanged(int radius);
    void arrowStartChanged(int style);
    void arrowEndChanged(int style);
    void arrowRoundnessChanged(int percent);

private:
    struct ControlGroup
    {
        QWidget *gap = nullptr;
        QList<QWidget *> widgets;
    };

    void addControlGroup(ControlGroup &group, const QList<QWidget *> &widgets, const QString &caption);
    void applyGroupVisibility(int set);
    void measureWidths();
    void setOptionSet(int set);
    void updateGroupVisibility();
    void syncWidthSpin();
    void onWidthChanged(int value);
    void onToolClicked(int id);
    void applyToolState(bool changed);
    void refreshToolButtons();
    void cyclePenStyle();
    void cycleCapStyle();
    void cycleArrowhead(ArrowEnd end);
    void toggleChannel(bool stroke);
    void updateChannelToggles();
    void openDrawColorPicker();
    void openChannelPicker(bool stroke);
    // Where the selected items are on screen (global coordinates): a picker
    // opened from the bar previews on them and leaves them in sight.
    QRect selectionOnScreen() const;
    void refreshSwatches();
    void refreshStyleButtons();
    void refreshArrowButtons();
    void refreshBrushPreview();

    QToolButton *selectButton = nullptr;
    QToolButton *drawButton = nullptr;
    QToolButton *rectangleButton = nullptr;
    QToolButton *ellipseButton = nullptr;
    QToolButton *arrowButton = nullptr;
    QButtonGroup *toolButtonGroup = nullptr;
    QWidget *optionSpacer = nullptr;
    QToolButton *drawColorButton = nullptr;
    QToolButton *strokeColorButton = nullptr;
    QToolButton *strokeOffButton = nullptr;
    QLabel *brushPreview = nullptr;
    DragSpinBox *widthSpin = nullptr;
    QToolButton *styleButton = nullptr;
    QToolButton *capButton = nullptr;
    QToolButton *fillColorButton = nullptr;
    QToolButton *fillOffButton = nullptr;
    QToolButton *arrowStartButton = nullptr;
    QToolButton *arrowEndButton = nullptr;
    QLabel *cornerGlyph = nullptr;
    DragSpinBox *cornerSpin = nullptr;
    QLabel *roundnessGlyph = nullptr;
    DragSpinBox *roundnessSpin = nullptr;
    ControlGroup toolGroup, colorGroup, strokeGroup, widthGroup, styleGroup, capGroup, fillGroup, endsGroup,
        cornersGroup, roundnessGroup;

    CreateTool current = Draw;
    int optionSet = DrawOptions;
    int widestWidth = 0;
    QColor drawColor = Qt::white;
    int drawWidth = 7;
    Qt::PenStyle penStyle = Qt::SolidLine;
    Qt::PenCapStyle capStyle = Qt::RoundCap;
    bool strokeEnabled = true;
    QColor strokeColor = Qt::white;
    int shapeStrokeWidth = 2;
    bool fillEnabled = true;
    QColor fillColor = QColor(128, 128, 128, 160);
    AnnotationItem::ArrowheadStyle arrowStart = AnnotationItem::None;
    AnnotationItem::ArrowheadStyle arrowEnd = AnnotationItem::None;
    int roundnessPercent = 0;
    QPointer<ColorPickerPopover> picker;
};
