/*
 * A child widget that draws a message over its host and drives its whole life from two opacity
 * animations. Both show calls first clear what the previous toast left behind, then fit the panel
 * to the host, place it and fade it in. The end comes from a timer, from a deadline checked in
 * tick() or from dismiss(); each of these leads to startFadeOut(), whose finished animation hides
 * the widget. Event filters on the host and on the application keep the panel in place and notice
 * the input that dismisses a persistent notice.
 */
#include "app/toastnotification.h"

#include <QApplication>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <utility>

ToastNotification::ToastNotification(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(22, 14, 22, 14);
    layout->setSpacing(14);

    label = new QLabel(this);
    label->setStyleSheet(
        QStringLiteral("QLabel {  color: white;  font-family: 'Roboto', sans-serif;  font-size: 14px;  "
                       "font-weight: 500;  background: transparent;}"));
    layout->addWidget(label);

    actionButton = new QPushButton(this);
    actionButton->setCursor(Qt::PointingHandCursor);
    actionButton->hide();
    actionButton->setStyleSheet(
        QStringLiteral("QPushButton {  color: #4a9eff;  background: transparent;  border: 1px solid "
                       "rgba(74,158,255,180);  border-radius: 6px;  padding: 5px 12px;  font-size: 13px;  "
                       "font-weight: 600;}QPushButton:hover { background: rgba(74,158,255,40); }"
                       "QPushButton:pressed { background: rgba(74,158,255,70); }"));
    layout->addWidget(actionButton);

    opacityEffect = new QGraphicsOpacityEffect(this);
    opacityEffect->setOpacity(0.0);
    setGraphicsEffect(opacityEffect);

    fadeIn = new QPropertyAnimation(opacityEffect, "opacity", this);
    fadeIn->setDuration(120);
    fadeOut = new QPropertyAnimation(opacityEffect, "opacity", this);
    fadeOut->setDuration(700);
    // Qt emits finished() only when a fade reaches its end, so stopping it midway for a new toast
    // does not hide that toast.
    connect(fadeOut, &QPropertyAnimation::finished, this, &QWidget::hide);

    hideTimer = new QTimer(this);
    hideTimer->setSingleShot(true);
    connect(hideTimer, &QTimer::timeout, this, &ToastNotification::startFadeOut);

    if (parent)
        parent->installEventFilter(this);
    qApp->installEventFilter(this);
    hide();
}

QString ToastNotification::text() const
{
    return label->text();
}

// Ends the old toast's timing on both clocks, so a leftover deadline cannot hide the new one. The
// opacity is left alone: a toast replaced in mid-fade carries on from the value it had.
void ToastNotification::prepare(Mode newMode, const QString &text)
{
    hideTimer->stop();
    awaitingFirstPaint = false;
    hideAtMs = -1;
    fadeIn->stop();
    fadeOut->stop();
    mode = newMode;
    dismissCount = 0;
    label->setText(text);
    // A transient toast must never take a click from the canvas beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents, mode == Transient);
}

void ToastNotification::showTransient(const QString &text, int durationMs, Anchor where)
{
    prepare(Transient, text);
    anchor = where;
    actionButton->hide();
    action = nullptr;
    // The order matters: fitting depends on whether the button is hidden, and placing depends on
    // the fitted size.
    fitToHost();
    reposition();
    startFadeIn();
    if (timeSource) {
        hideAtMs = nowMs() + durationMs;
    } else {
        // Counted from the first frame that shows it: a long step right after
        // the request (a big paste's first frame) would otherwise use the
        // notice's time up before anyone could read it.
        hideTimer->setInterval(durationMs);
        awaitingFirstPaint = true;
    }
}

void ToastNotification::showPersistent(const QString &text, const QString &actionText, std::function<void()> newAction)
{
    prepare(Persistent, text);
    anchor = Bottom;
    action = std::move(newAction);
    // Drops the previous notice's click handler. Otherwise the handlers would pile up and one
    // click would run the action several times.
    actionButton->disconnect();
    if (!actionText.isEmpty()) {
        actionButton->setText(actionText);
        actionButton->show();
        connect(actionButton, &QPushButton::clicked, this, [this] {
            // The action may show another toast, which replaces the stored one.
            const auto run = action;
            // Dismissed before the action runs, or a toast shown by the action would be faded out
            // at once.
            dismiss();
            if (run)
                run();
        });
    } else {
        actionButton->hide();
    }
    fitToHost();
    reposition();
    startFadeIn();
}

void ToastNotification::startFadeIn()
{
    show();
    raise();
    fadeIn->stop();
    fadeIn->setStartValue(opacityEffect->opacity());
    fadeIn->setEndValue(1.0);
    fadeIn->start();
    if (timeSource)
        startManualFade(fadeIn, fadeInStartMs);
}

void ToastNotification::startFadeOut()
{
    if (!isVisible())
        return;
    fadeOut->stop();
    fadeOut->setStartValue(opacityEffect->opacity());
    fadeOut->setEndValue(0.0);
    fadeOut->start();
    if (timeSource)
        startManualFade(fadeOut, fadeOutStartMs);
}

// The fade must already be started, since Qt does not pause a stopped animation. The start time
// goes into the caller's field, which tick() reads.
void ToastNotification::startManualFade(QPropertyAnimation *fade, qint64 &startedMs)
{
    // Paused, the fade leaves Qt's timer and moves only when tick() sets its time.
    fade->pause();
    startedMs = nowMs();
}

qint64 ToastNotification::nowMs() const
{
    return timeSource ? timeSource() : 0;
}

void ToastNotification::setTimeSource(TimeSource source)
{
    // Set the clock before showing a toast: the show calls choose between timer and deadline at
    // that moment.
    timeSource = std::move(source);
}

void ToastNotification::tick()
{
    if (!timeSource)
        return;
    const qint64 now = nowMs();
    // The fade is timed from this tick, not from the deadline. With a deadline of 3000 and a tick
    // at 3500, it starts at 3500 and the toast is hidden by a tick at 4200 or later.
    if (hideAtMs >= 0 && now >= hideAtMs) {
        hideAtMs = -1;
        startFadeOut();
    }
    const auto advance = [now](QPropertyAnimation *fade, qint64 startedMs) {
        // Reaching the end stops the fade, which emits finished().
        if (fade->state() == QAbstractAnimation::Paused)
            fade->setCurrentTime(int(std::clamp<qint64>(now - startedMs, 0, fade->duration())));
    };
    advance(fadeIn, fadeInStartMs);
    advance(fadeOut, fadeOutStartMs);
}

void ToastNotification::dismiss()
{
    hideTimer->stop();
    awaitingFirstPaint = false;
    hideAtMs = -1;
    if (isVisible())
        startFadeOut();
}

void ToastNotification::fitToHost()
{
    // One line when it fits; a notice wider than the window wraps inside it,
    // with a gap to each side, so no word is cut off at either end.
    constexpr int kSideGap = 24;
    // Undoes the wrapping and fixed width of an earlier fit, so the text is measured at its
    // natural width.
    label->setWordWrap(false);
    label->setMinimumWidth(0);
    label->setMaximumWidth(QWIDGETSIZE_MAX);
    adjustSize();
    QWidget *host = parentWidget();
    if (!host)
        return;
    // A 500 px host leaves 452 px, and 408 px for the label once the margins are off. A 90 px
    // button and the spacing reduce that to 304.
    const int room = std::max(160, host->width() - 2 * kSideGap);
    if (width() <= room)
        return;
    const QMargins margins = layout()->contentsMargins();
    int labelRoom = room - margins.left() - margins.right();
    // isHidden() rather than isVisible(): the first fit runs before show(), when no child counts
    // as visible yet.
    if (!actionButton->isHidden())
        labelRoom -= layout()->spacing() + actionButton->sizeHint().width();
    label->setWordWrap(true);
    label->setFixedWidth(std::max(80, labelRoom));
    adjustSize();
}

void ToastNotification::reposition()
{
    QWidget *host = parentWidget();
    if (!host)
        return;
    const QRect hostGlobal(host->mapToGlobal(QPoint(0, 0)), host->size());
    QRect area = hostGlobal;
    if (QScreen *screen = host->screen()) {
        // Centres on the part of the host that is on the screen, or on the whole host if none of
        // it is.
        const QRect visible = hostGlobal.intersected(screen->availableGeometry());
        if (!visible.isEmpty())
            area = visible;
    }
    const QPoint topLeft = host->mapFromGlobal(area.topLeft());
    const int ax = topLeft.x();
    const int ay = topLeft.y();
    const int w = width();
    const int h = height();
    const int x = ax + (area.width() - w) / 2;
    // For a 48 px toast in an area 700 px high, Top gives 76 px and Bottom 616 px below the area's
    // top edge.
    const int y = anchor == Top ? ay + qMax(14, area.height() / 7 - h / 2) : qMax(ay, ay + area.height() - h - 36);
    move(x, y);
}

bool ToastNotification::eventTargetsSelf(QObject *target) const
{
    auto *widget = qobject_cast<QWidget *>(target);
    return widget && (widget == this || isAncestorOf(widget));
}

void ToastNotification::countOutsideEvent()
{
    // Counts deliveries, not gestures: the application filter can see one press at the native
    // window and again at a widget. The first is let pass, the second dismisses.
    ++dismissCount;
    if (dismissCount > 1)
        dismiss();
}

bool ToastNotification::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        if (isVisible())
            fitToHost();
        reposition();
    } else if (isVisible()) {
        if (event->type() == QEvent::Move && parentWidget() && watched == parentWidget()->window())
            reposition();
        if (mode == Persistent) {
            const auto type = event->type();
            const bool counted = type == QEvent::MouseButtonPress || type == QEvent::KeyPress || type == QEvent::Wheel;
            if (counted && !eventTargetsSelf(watched))
                countOutsideEvent();
        }
    }
    // The base filter returns false, so input that dismisses a notice still reaches its target.
    return QWidget::eventFilter(watched, event);
}

void ToastNotification::mousePressEvent(QMouseEvent *event)
{
    // The filter leaves out presses on the toast itself, so they are counted here.
    if (mode == Persistent)
        countOutsideEvent();
    QWidget::mousePressEvent(event);
}

void ToastNotification::paintEvent(QPaintEvent *)
{
    if (awaitingFirstPaint) {
        awaitingFirstPaint = false;
        hideTimer->start();
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The half-pixel inset puts the 1 px outline on pixel centres, inside the widget.
    path.addRoundedRect(QRectF(0.5, 0.5, width() - 1, height() - 1), 12, 12);
    painter.fillPath(path, mode == Persistent ? QColor(30, 30, 30, 235) : QColor(0, 0, 0, 245));
    painter.setPen(QPen(QColor(255, 255, 255, 30), 1));
    painter.drawPath(path);
}
