// The base of the small dialogs without a system frame: a translucent window
// that paints itself as a dark rounded panel with a thin border, centres
// itself over its parent when shown and can be dragged by any free spot of
// its background. Presses that a child widget takes never reach the dialog,
// so buttons and fields do not drag it. It sits below every floor that has
// dialogs (text, edit, annotation, the shell).
#pragma once

#include <QColor>
#include <QDialog>
#include <QPoint>

class QAbstractButton;

class FramelessDialog : public QDialog
{
    Q_OBJECT

public:
    // panel: the fill of the rounded panel.
    explicit FramelessDialog(QWidget *parent, const QColor &panel = QColor(0x1f, 0x21, 0x25));

    // A header strip with a tinted icon and a title, 60 px high; the caller
    // places it (normally at the top of its layout) and owns it. A path that
    // cannot be loaded gives the title alone.
    QWidget *createHeaderBar(const QString &iconPath, const QString &title) const;

protected:
    // The header's close cross, drawn by hand so it matches the dark panel.
    static QAbstractButton *makeCloseButton(QWidget *parent);
    // The dialogs' typeface at a size and weight.
    static QFont robotoFont(int pointSize, int weight = QFont::Normal);

    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    QColor panelColor;
    bool dragging = false;
    // The press relative to the top-left of the dialog's frame.
    QPoint pressOffset;
};
