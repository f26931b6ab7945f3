// The board-wide look of text items: box background, default text colour,
// corner radius, font weight, letter spacing and padding, kept in the settings
// store under "text/". The canvas owns one; text items read the values each
// time they draw or lay out, and the canvas re-applies them on changed().
#pragma once

#include <QColor>
#include <QObject>

class TextPreferences final : public QObject
{
    Q_OBJECT

public:
    explicit TextPreferences(QObject *parent = nullptr);

    QColor bgColor{0x0a, 0x0a, 0x0a};
    QColor textColor{0xff, 0xff, 0xff};
    int cornerRadius = 5;
    int fontWeight = 375;
    double tracking = 105.0; // letter spacing in percent
    int padding = 3;         // vertical; the horizontal padding is 4 more

    // Each stores the value and emits changed() only when it differs.
    void setBgColor(const QColor &color);
    void setCornerRadius(int radius);
    void setFontWeight(int weight);
    void setTracking(double percent);
    void setPadding(int value);
    // Stored at once (it follows the format bar's last colour); no changed():
    // existing texts keep their colours, only new text takes it.
    void setTextColor(const QColor &color);

    // All six keys.
    void save() const;
    // Only the background colour key (the undoable colour step writes nothing
    // else, so values still under preview in a dialog stay unsaved).
    void saveBgColor() const;
    // Every key present in the store; missing keys leave the value alone.
    void load();

signals:
    void changed();
};
