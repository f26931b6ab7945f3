// The small pop-up in which every colour of the program is chosen. It edits one
// colour in an HSV model (a saturation/value square, a hue strip, an optional
// alpha strip, a hex field and RGB or HSB number fields), offers the recent
// colours and the board's document palette, and samples the screen.
// Every change is previewed at once through the opener's callback and
// colorPreviewed(). Any close except Escape commits (committed()); Escape
// previews the opening colour again and reports reverted(). A hex value is
// applied with Return, when the field loses the keyboard and before any close
// that commits; text that is no colour stays in the field with a note that
// says so.
#pragma once

#include "widgets/framelessdialog.h"

#include <QColor>
#include <QPointer>
#include <QString>

#include <functional>
#include <vector>

class DragSpinBox;
class EyedropperSampler;
class GradientStrip;
class QLabel;
class QLineEdit;
class QPushButton;
class QRect;
class QStackedWidget;
class QWidget;
class SvSquare;
class SwatchSlot;

// Filled by whoever opens a picker; the popover copies it.
struct ColorPickerConfig
{
    QString caption;         // grey label above the square; none when empty
    bool showAlpha = true;   // without it every colour produced is opaque
    bool showToggle = false; // an on/off button for channels that can be switched off
    QString toggleLabel;
    bool showDocumentPalette = false; // the board's palette row
    std::function<void(const QColor &)> onPreview;
    std::function<void(bool)> onEnabledPreview;
    QColor initialColor = Qt::white;
    bool initialEnabled = true;
    QWidget *sampleWidget = nullptr; // the widget colours are sampled from
};

class ColorPickerPopover final : public FramelessDialog
{
    Q_OBJECT

public:
    ColorPickerPopover(const ColorPickerConfig &config, QWidget *parent);
    ~ColorPickerPopover() override;

    // Sizes the pop-up to its contents and shows it below the anchor, or
    // above it when there is no room below. `keepClear` (global coordinates)
    // is what the colour is previewed on: the pop-up goes beside it rather
    // than over it when the screen has room.
    void showAnchoredTo(QWidget *anchor, const QRect &keepClear = QRect());
    // The colour being edited, rounded to 8 bits per channel; opaque without
    // the alpha strip.
    QColor currentColor() const;
    bool isEnabledState() const { return enabled; }

    // The controls, for the keyboard-free paths of tests and callers.
    QLineEdit *hexField() const { return hexEdit; }
    // Shown under the hex field while it holds text that is no colour.
    QLabel *hexRefusal() const { return hexNote; }
    QPushButton *toggle() const { return toggleButton; }
    QPushButton *modeSwitch() const { return modeButton; }
    QPushButton *eyedropper() const { return eyedropperButton; }
    SvSquare *square() const { return svSquare; }
    GradientStrip *hueBar() const { return hueStrip; }
    // R, G, B, H, S, B in that order.
    DragSpinBox *numberField(int index) const;
    // The shown page of the number fields: 0 RGB, 1 HSB.
    int numberPage() const;
    // The Recent and Document rows.
    SwatchSlot *recentSlot(int index) const;
    SwatchSlot *paletteSlot(int index) const;
    double hueDegrees() const { return hue; }
    // The running screen sampler, if any.
    EyedropperSampler *runningSampler() const { return sampler; }
    void startEyedropper();
    // Picks as the square, the hue strip and the alpha strip report them.
    void pickSquare(double sat, double val);
    void pickHue(double position);
    void pickAlpha(double position);
    // A palette slot was clicked: a colour applies it, the slot after the
    // last colour adds the current colour to the palette.
    void clickPaletteSlot(int index);
    // Puts the preview back to the opening colour and closes without committing.
    void revertAndClose();
    // Applies a value typed in the hex field and not yet entered. False when
    // the field holds text that is no colour: it stays there, and the note
    // under the field says so.
    bool applyTypedHex();
    // The hex text that applyTypedHex() refused last; empty when none.
    QString refusedHex() const { return refusedText; }

    // The pop-up's placement next to an anchor rectangle in global
    // coordinates, inside the available area `screen`.
    static QPoint placementNear(const QRect &anchor, QSize size, const QRect &screen, const QRect &keepClear = QRect());

signals:
    void colorPreviewed(const QColor &color);
    void enabledPreviewed(bool enabled);
    void committed(const QColor &color, bool enabled);
    void reverted();
    // The pop-up closed with text in the hex field that is no colour; the
    // colour committed is the last one that was.
    void typedHexRefused(const QString &text);
    void paletteEdited();

public slots:
    void done(int result) override;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    enum class Source { Square, HueStrip, AlphaStrip, HexField, RgbFields, HsbFields, All };

    void buildUi();
    QWidget *buildNumericRows();
    QWidget *buildSwatchSection();
    void onRgbEdited();
    void onHsbEdited();
    void switchNumberMode();
    void refreshPaletteRow();
    void setFromColor(const QColor &color);
    void applySwatch(const QColor &color);
    void applyChange(Source source);
    void syncControls(Source source);
    QString normalizedHex() const;
    void commitHexText();
    void showHexRefusal(bool shown);
    void onToggled(bool checked);
    void showPaletteContextMenu(int index, const QPoint &globalPos);

    ColorPickerConfig config;
    double hue = 0.0;
    double saturation = 0.0;
    double value = 1.0;
    int alpha = 255;
    bool enabled = true;
    QColor openingColor;
    bool openingEnabled = true;
    int closeState = 0; // 0 open, 1 committed, 2 reverted
    bool syncing = false;

    SvSquare *svSquare = nullptr;
    GradientStrip *hueStrip = nullptr;
    GradientStrip *alphaStrip = nullptr;
    QLineEdit *hexEdit = nullptr;
    QLabel *hexNote = nullptr;
    QPushButton *modeButton = nullptr;
    QStackedWidget *numericStack = nullptr;
    DragSpinBox *redSpin = nullptr;
    DragSpinBox *greenSpin = nullptr;
    DragSpinBox *blueSpin = nullptr;
    DragSpinBox *hueSpin = nullptr;
    DragSpinBox *satSpin = nullptr;
    DragSpinBox *brightSpin = nullptr;
    QPushButton *toggleButton = nullptr;
    QPushButton *eyedropperButton = nullptr;
    EyedropperSampler *sampler = nullptr; // a child while it runs
    std::vector<SwatchSlot *> recentSlots;
    std::vector<SwatchSlot *> paletteSlots;
    QString lastHexText;
    QString refusedText;
};
