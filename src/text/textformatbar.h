// The small floating bar above the text being edited or the selected texts:
// an alignment row for titles and a format row (bold, italic, underline,
// strike-out, clear formatting, text colour, the item's background colour).
// The bar changes nothing itself: it reports every choice through its
// signals; the canvas applies it and sends the resulting state back with
// updateFormatState().
#pragma once

#include <QColor>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

class ColorPickerPopover;
class QIcon;
class QLabel;
class QRectF;
class QToolButton;
class TextFormatBarHost;

class TextFormatBar final : public QWidget
{
    Q_OBJECT

public:
    TextFormatBar(TextFormatBarHost *canvas, QWidget *parent);
    ~TextFormatBar() override;

    // Shows or hides the alignment row and checks "left", "center" or "right".
    void showAlignment(bool show, const QString &alignment);
    // Centres the bar 8 px above the top edge of a scene rectangle, inside
    // the view; where there is no room above, below its bottom edge, and
    // where there is none below either, beside it. The bar covers the
    // rectangle only when it fills the view.
    void positionAbove(const QRectF &sceneRect);
    // The state shown; emits nothing.
    void updateFormatState(bool bold, bool italic, bool underline, bool strikethrough, const QColor &textColor,
                           const QColor &background);

    QColor textSwatchColor() const { return textColor; }
    QColor backgroundSwatchColor() const { return bgColor; }
    // The picker opened from the bar, while it is open.
    ColorPickerPopover *openPicker() const;
    // Before a window command: the open picker closes with the colour it
    // shows (a hex value typed and not yet entered included), as a click
    // outside it would; while its hex field holds text that is no colour it
    // stays open and says so.
    void settlePicker();
    QLabel *tipWindow() const { return tipLabel; }
    bool isAlignmentRowShown() const;
    QToolButton *button(const QString &name) const;

    // The swatch picture: the colour in a rounded square, over a checkerboard
    // when it is not opaque.
    static QPixmap makeSwatchIcon(const QColor &color);

signals:
    void boldToggled(bool enabled);
    void italicToggled(bool enabled);
    void underlineToggled(bool enabled);
    void strikethroughToggled(bool enabled);
    void colorPreviewed(const QColor &color);
    void colorSelected(const QColor &color);
    void colorPickCancelled();
    void bgColorPreviewed(const QColor &color);
    void bgColorSelected(const QColor &color);
    void bgColorPickCancelled();
    void normalClicked();
    void alignmentChanged(const QString &alignment);
    // A picker closed with text in its hex field that is no colour: what to
    // tell the user.
    void colorRefused(const QString &message);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QToolButton *makeButton(const QIcon &icon, bool checkable, const QString &tip);
    void attachTip(QToolButton *button, const QString &tip);
    void showButtonTip();
    void hideButtonTip();
    void updateHeight();
    void onAlignClicked(const QString &alignment);
    void onColorClicked();
    void onBgColorClicked();
    void openPickerFor(bool background);
    void updateColorSwatch();
    void updateBgColorSwatch();
    static QIcon loadWhiteSvgIcon(const QString &path);

    TextFormatBarHost *canvas = nullptr;
    QWidget *alignRow = nullptr;
    QToolButton *alignLeftButton = nullptr;
    QToolButton *alignCenterButton = nullptr;
    QToolButton *alignRightButton = nullptr;
    QWidget *formatRow = nullptr;
    QToolButton *boldButton = nullptr;
    QToolButton *italicButton = nullptr;
    QToolButton *underlineButton = nullptr;
    QToolButton *strikeButton = nullptr;
    QToolButton *clearButton = nullptr;
    QToolButton *colorButton = nullptr;
    QToolButton *bgColorButton = nullptr;
    QColor textColor = QColor(0xff, 0xff, 0xff);
    QColor bgColor = QColor(10, 10, 10);
    QLabel *tipLabel = nullptr;
    QTimer tipTimer;
    QToolButton *tipButton = nullptr;
    QPointer<ColorPickerPopover> popover;
};
