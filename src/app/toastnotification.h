// The rounded message panel that floats over the canvas: transient
// confirmations that fade out by themselves, and persistent notices that stay
// until dismissed and may carry one action button. A new toast replaces the one
// on display.
#pragma once

#include <QWidget>

#include <functional>

class QGraphicsOpacityEffect;
class QLabel;
class QPropertyAnimation;
class QPushButton;
class QTimer;

class ToastNotification final : public QWidget
{
    Q_OBJECT

public:
    enum Mode { Transient = 0, Persistent = 1 };
    enum Anchor { Top = 0, Bottom = 1 };

    explicit ToastNotification(QWidget *parent);

    void showTransient(const QString &text, int durationMs, Anchor anchor = Top);
    void showPersistent(const QString &text, const QString &actionText, std::function<void()> action);

    Mode currentMode() const { return mode; }
    Anchor currentAnchor() const { return anchor; }
    QString text() const;
    QPushButton *button() const { return actionButton; }

    // The clock of the hide deadline and the fades, in ms. With a replaced one
    // (a test setting the time) nothing moves on real timers: the toast comes
    // up to the clock's time only on tick(). An empty function restores the
    // real clock.
    using TimeSource = std::function<qint64()>;
    void setTimeSource(TimeSource source);
    // A transient toast whose time is up starts fading out, and running fades
    // take their value for the time. Nothing while the real clock is in use.
    void tick();

    bool eventFilter(QObject *watched, QEvent *event) override;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void prepare(Mode newMode, const QString &text);
    void dismiss();
    void startFadeIn();
    void startFadeOut();
    // Under a replaced clock a fade waits for tick() instead of Qt's animation timer.
    void startManualFade(QPropertyAnimation *fade, qint64 &startedMs);
    qint64 nowMs() const;
    void fitToHost();
    void reposition();
    bool eventTargetsSelf(QObject *target) const;
    void countOutsideEvent();

    Mode mode = Transient;
    Anchor anchor = Top;
    QLabel *label = nullptr;
    QPushButton *actionButton = nullptr;
    QGraphicsOpacityEffect *opacityEffect = nullptr;
    QPropertyAnimation *fadeIn = nullptr;
    QPropertyAnimation *fadeOut = nullptr;
    QTimer *hideTimer = nullptr;
    std::function<void()> action;
    int dismissCount = 0;
    TimeSource timeSource;
    // Under a replaced clock: when the transient toast starts fading out (-1
    // for never) and when each fade began.
    qint64 hideAtMs = -1;
    // A transient notice's time starts once it is first drawn.
    bool awaitingFirstPaint = false;
    qint64 fadeInStartMs = 0;
    qint64 fadeOutStartMs = 0;
};
