// Takes one colour from anywhere on the screens. The screens are frozen into
// pictures and covered by a full-screen overlay that shows them, with a loupe
// that follows the pointer; a left click takes the pixel under it, Escape or
// another button cancels. Where the screens cannot be grabbed (Wayland), only
// a given widget of our own window is frozen and covered.
#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>

// One frozen picture and where it lies in overlay coordinates.
struct ScreenGrab
{
    QRect rect;   // logical pixels
    QImage image; // device pixels
    double ratio = 1.0;
};

// One screen as grabbed: its geometry, pixel ratio and picture.
struct ScreenShot
{
    QRect geometry;
    double ratio = 1.0;
    QImage image;
};

namespace ScreenGrabs {
// The pictures laid out over the virtual desktop. A picture that does not
// match its screen's size is a grab of the whole desktop and replaces all.
QList<ScreenGrab> arrange(const QList<ScreenShot> &shots, const QRect &virtualDesktop);
// The grab whose rectangle holds `pos` (edges included), else the first; -1
// for an empty list.
int indexAt(const QList<ScreenGrab> &grabs, QPoint pos);
// The device pixel of `pos` in the grab, clamped into its picture.
QPoint pixelOf(const ScreenGrab &grab, QPoint pos);
// The colour under `pos`; black when there is no picture.
QColor colorAt(const QList<ScreenGrab> &grabs, QPoint pos);
} // namespace ScreenGrabs

class LoupeWidget final : public QWidget
{
public:
    explicit LoupeWidget(QWidget *parent);

    QImage pixels; // 11 x 11 around the pointer
    QColor color = Qt::black;

protected:
    void paintEvent(QPaintEvent *event) override;
};

class SamplerOverlay final : public QWidget
{
    Q_OBJECT

public:
    SamplerOverlay(const QList<ScreenGrab> &grabs, QWidget *parent);

    void updateLoupe(const QPoint &pos);
    LoupeWidget *loupeWidget() const { return loupe; }
    const QList<ScreenGrab> &frozen() const { return grabs; }

signals:
    void sampledColor(const QColor &color);
    void cancelRequested();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QList<ScreenGrab> grabs;
    LoupeWidget *loupe = nullptr;
};

class EyedropperSampler final : public QObject
{
    Q_OBJECT

public:
    EyedropperSampler(QWidget *sampleWidget, QObject *parent);
    ~EyedropperSampler() override;

    // Begins after a short delay, so a pop-up that hid itself has left the
    // screen before it is frozen.
    void start();
    void beginCapture();
    static bool screenSamplingAvailable();

    // Where the screens come from; the real screens unless replaced.
    std::function<QList<ScreenShot>()> grabScreens;
    std::function<QRect()> virtualDesktop;

    SamplerOverlay *activeOverlay() const { return overlay; }

signals:
    void sampled(const QColor &color);
    void cancelled();

private:
    void teardown();

    QPointer<QWidget> sampleWidget;
    QPointer<SamplerOverlay> overlay;
    bool cursorOverridden = false;
};
