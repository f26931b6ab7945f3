/*
 * Drives a rounded bar of five buttons for a list of animated items. showForItems stores the list
 * and connects each item's frameChanged to syncPlayPauseIcon, so the icon is worked out again as
 * frames advance; hideControls and forgetItem undo those connections. Clicks go out as signals,
 * and playback state is only read from the items. The bar does not follow its targets by itself:
 * updatePosition has to be called again when they, the view or the viewport change.
 */
#include "canvas/gifcontrols.h"

#include "items/animatedimageitem.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QToolButton>
#include <QTransform>
#include <QWheelEvent>

#include <algorithm>

namespace {
constexpr int kFlashMs = 120;
}

QString GifControls::normalStyle()
{
    return QStringLiteral("QToolButton {  background: transparent;  border: none;  border-radius: 4px;}"
                          "QToolButton:hover {  background: rgba(255, 255, 255, 30);}"
                          "QToolButton:pressed {  background: rgba(255, 255, 255, 50);}");
}

// Same fill as the hover state of normalStyle, but without hover or pressed rules, so a flash
// looks the same wherever the mouse is.
QString GifControls::flashStyle()
{
    return QStringLiteral("QToolButton {  background: rgba(255, 255, 255, 30);  border: none;  border-radius: 4px;}");
}

QString GifControls::activeStyle()
{
    return QStringLiteral("QToolButton {  background: rgba(0, 120, 215, 220);  border: none;  border-radius: 4px;}"
                          "QToolButton:hover {  background: rgba(0, 120, 215, 255);}");
}

GifControls::GifControls(QWidget *parent)
    : QWidget(parent)
    , playIcon(QStringLiteral(":/icons/phosphor/play.svg"))
    , pauseIcon(QStringLiteral(":/icons/phosphor/pause.svg"))
{
    // Leaves the corners outside the rounded shape drawn by paintEvent see-through.
    setAttribute(Qt::WA_TranslucentBackground);
    setCursor(Qt::ArrowCursor);
    setFixedHeight(50);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 10, 14, 10);
    layout->setSpacing(4);
    prev = makeButton(QIcon(QStringLiteral(":/icons/phosphor/skip-back.svg")));
    playPause = makeButton(playIcon);
    next = makeButton(QIcon(QStringLiteral(":/icons/phosphor/skip-forward.svg")));
    filmstrip = makeButton(QIcon(QStringLiteral(":/icons/phosphor/film-strip.svg")));
    filmstrip->setToolTip(tr("Filmstrip — browse frames"));
    extract = makeButton(QIcon(QStringLiteral(":/icons/phosphor/arrow-square-out.svg")));
    extract->setToolTip(tr("Extract frames to canvas"));
    // paintEvent lists the buttons in this same left-to-right order to place its separators;
    // change both together.
    for (QToolButton *button : {prev, playPause, next, filmstrip, extract})
        layout->addWidget(button);
    connect(prev, &QToolButton::clicked, this, [this] { emit stepRequested(-1); });
    connect(next, &QToolButton::clicked, this, [this] { emit stepRequested(1); });
    connect(playPause, &QToolButton::clicked, this, [this] {
        if (targets.isEmpty())
            return;
        // Slots connected directly have run by the time emit returns, so the sync below reads the
        // playing state after the toggle.
        emit playPauseRequested();
        syncPlayPauseIcon();
    });
    connect(filmstrip, &QToolButton::clicked, this, &GifControls::filmstripRequested);
    connect(extract, &QToolButton::clicked, this, &GifControls::extractRequested);
    // Gives the bar its layout width now, 14 + 5 * 30 + 4 * 4 + 14 = 194 pixels, because
    // updatePosition relies on width().
    adjustSize();
    hide();
}

QToolButton *GifControls::makeButton(const QIcon &icon)
{
    auto *button = new QToolButton(this);
    button->setIcon(icon);
    button->setIconSize(QSize(18, 18));
    button->setFixedSize(30, 30);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(normalStyle());
    return button;
}

void GifControls::showForItems(const QList<AnimatedImageItem *> &items)
{
    // Must come before the list is replaced: an item in both lists would otherwise be connected
    // twice, and a dropped one would keep calling in.
    disconnectTargets();
    targets = items;
    if (targets.isEmpty()) {
        hide();
        return;
    }
    for (AnimatedImageItem *item : targets)
        connect(item, &AnimatedImageItem::frameChanged, this, &GifControls::syncPlayPauseIcon);
    // Each new list starts with the plain filmstrip button, so a caller whose strip is open sets
    // the active look after this call.
    setFilmstripActive(false);
    syncPlayPauseIcon();
    show();
    raise();
}

void GifControls::hideControls()
{
    disconnectTargets();
    targets.clear();
    hide();
}

// Uses every stored pointer, none of which the bar owns, so an item has to go through forgetItem
// before it is deleted. The list itself is left for the caller to replace or clear.
void GifControls::disconnectTargets()
{
    for (AnimatedImageItem *item : std::as_const(targets))
        disconnect(item, &AnimatedImageItem::frameChanged, this, &GifControls::syncPlayPauseIcon);
}

void GifControls::forgetItem(const QGraphicsItem *item)
{
    const auto it = std::find_if(targets.begin(), targets.end(),
                                 [item](const AnimatedImageItem *target) { return target == item; });
    if (it == targets.end())
        return;
    // Disconnects before the erase, which invalidates the iterator.
    disconnect(*it, &AnimatedImageItem::frameChanged, this, &GifControls::syncPlayPauseIcon);
    targets.erase(it);
    if (targets.isEmpty())
        hide();
}

void GifControls::syncPlayPauseIcon()
{
    if (targets.isEmpty())
        return;
    // One playing item is enough: with two paused and one playing, the pause icon shows.
    pauseShown =
        std::any_of(targets.cbegin(), targets.cend(), [](const AnimatedImageItem *item) { return item->isPlaying(); });
    playPause->setIcon(pauseShown ? pauseIcon : playIcon);
}

void GifControls::updatePosition(const QTransform &sceneToViewport, const QSize &viewportSize)
{
    if (targets.isEmpty())
        return;
    QRectF united;
    for (const AnimatedImageItem *item : std::as_const(targets))
        united = united.united(item->sceneBoundingRect());
    const QPoint anchor = sceneToViewport.map(QPointF(united.center().x(), united.bottom())).toPoint();
    int x = anchor.x() - width() / 2;
    int y = anchor.y() + 8;
    // The upper limit is applied first and zero last, so a viewport narrower than the bar gives 0.
    // With a 194 pixel bar in an 800 pixel viewport, an anchor at 780 gives 683, cut to 606.
    x = std::max(0, std::min(x, viewportSize.width() - width()));
    // Without room below the items, the bar moves up over them instead of leaving the viewport.
    y = std::max(0, std::min(y, viewportSize.height() - height()));
    move(x, y);
}

void GifControls::setFilmstripActive(bool on)
{
    // Every picture leaving the board asks for the plain look: setting a
    // style sheet polishes the button again even when it is the same, which
    // for the hundreds of parts of a separation leaving with an undo cost
    // most of that undo.
    const QString style = on ? activeStyle() : normalStyle();
    if (filmstrip->styleSheet() != style)
        filmstrip->setStyleSheet(style);
}

void GifControls::flashPrev()
{
    flashButton(prev);
}

void GifControls::flashPlayPause()
{
    flashButton(playPause);
}

void GifControls::flashNext()
{
    flashButton(next);
}

void GifControls::flashButton(QToolButton *button)
{
    button->setStyleSheet(flashStyle());
    // The button is the timer's context, so nothing runs if it is destroyed first. The look always
    // returns to normalStyle, which would wipe the active look if the filmstrip button were
    // flashed.
    QTimer::singleShot(kFlashMs, button, [button] { button->setStyleSheet(normalStyle()); });
}

void GifControls::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath pill;
    pill.addRoundedRect(QRectF(rect()), 25, 25);
    painter.fillPath(pill, QColor(42, 42, 42, 230));
    painter.setPen(QPen(QColor(255, 255, 255, 40), 1));
    const QToolButton *buttons[] = {prev, playPause, next, filmstrip, extract};
    for (int i = 0; i + 1 < 5; ++i) {
        // Middle of the gap between neighbours: the first button ends at pixel 43 and the second
        // starts at 48, giving x = 45.
        const int x = (buttons[i]->geometry().right() + buttons[i + 1]->geometry().left()) / 2;
        painter.drawLine(x, 14, x, height() - 14);
    }
}

void GifControls::wheelEvent(QWheelEvent *event)
{
    // An ignored wheel event would travel on to the parent widget.
    event->accept();
}
