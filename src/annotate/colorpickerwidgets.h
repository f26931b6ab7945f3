// The picking surface of the colour picker: the saturation/value square, the
// hue and alpha strips and the swatch cells. They hold only what they paint
// and report picks as signals; the picker owns the colour, writes their
// fields and repaints them, so a pick moves a marker only through the picker.
#pragma once

#include <QColor>
#include <QImage>
#include <QWidget>

class SvSquare final : public QWidget
{
    Q_OBJECT

public:
    explicit SvSquare(QWidget *parent = nullptr);

    // Renders the square for `hue` into an image of the given device size.
    static QImage renderSquare(double hue, QSize devicePixels);

    double hue = 0.0; // degrees
    double sat = 0.0; // marker, left to right
    double val = 1.0; // marker, 1 at the top
    // The square at the current hue in device pixels; rendering it per pixel
    // costs, so it is rebuilt only when the hue changes.
    QImage cache;
    bool cacheStale = true;
    int cacheBuilds = 0; // how often the cache was rendered

signals:
    void picked(double sat, double val);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
};

class GradientStrip final : public QWidget
{
    Q_OBJECT

public:
    enum Mode { HueMode = 0, AlphaMode = 1 };
    explicit GradientStrip(int mode, QWidget *parent = nullptr);

    int mode;
    double value = 0.0; // handle position, 0 to 1
    QColor baseColor = Qt::white;

signals:
    void picked(double value);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
};

class SwatchSlot final : public QWidget
{
    Q_OBJECT

public:
    enum State { Empty = 0, Colour = 1, Add = 2 };
    explicit SwatchSlot(QWidget *parent = nullptr);

    int state = Empty;
    QColor color;
    bool hovered = false;

signals:
    void clicked();
    void rightClicked(QPoint globalPos);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
};
