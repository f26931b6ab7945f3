/*
 * Lays out and paints a floating bar of controls whose captions are placed by hand outside the Qt
 * layout. The code that builds a bar puts its controls into the layout itself; addGroup() and
 * addDivider() only record which of them belong together or need a line between them.
 * relayoutCaptions() reads the finished widget geometry, so it runs again whenever the bar is
 * resized, shown or switched between its two heights. applyLabelMetrics() sets the height, margins
 * and radius that painting, captions and positioning rely on.
 */
#include "annotate/capsulebar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QWheelEvent>

#include <algorithm>

const char *const CapsuleBar::BTN_STYLE_NORMAL =
    "QToolButton {  background: transparent;  border: none;  border-radius: 4px;}"
    "QToolButton:hover {  background: rgba(255, 255, 255, 30);}"
    "QToolButton:pressed {  background: rgba(255, 255, 255, 50);}"
    "QToolButton:disabled {  background: transparent;}";
// Neither button sheet has a :checked rule, so a checked button looks switched on only while this
// sheet is set on it.
const char *const CapsuleBar::BTN_STYLE_CHECKED =
    "QToolButton {  background: rgba(0, 120, 215, 180);  border: none;  border-radius: 4px;}"
    "QToolButton:hover {  background: rgba(0, 120, 215, 220);}";
const char *const CapsuleBar::CAPTION_STYLE = "QLabel { color: rgba(255, 255, 255, 122); background: transparent; }";
const char *const CapsuleBar::SPIN_STYLE =
    "QSpinBox {  background: rgba(255, 255, 255, 20);  color: white;  border: none;  border-radius: 4px;  padding: "
    "2px 4px;  font-size: 12px;}QSpinBox::up-button, QSpinBox::down-button { width: 0; height: 0; }";

CapsuleBar::CapsuleBar(QWidget *viewport, QWidget *parent)
    : QWidget(parent)
    , canvas(viewport)
{
    // Without a translucent background the corners outside the painted capsule would not be
    // see-through.
    setAttribute(Qt::WA_TranslucentBackground);
    setCursor(Qt::ArrowCursor);
    layout = new QHBoxLayout(this);
    layout->setSpacing(4);
    labelsVisible = true;
    applyLabelMetrics();
}

// The button is a child of the bar but is not yet in its layout. Taking no focus, it leaves the
// keyboard where it was when clicked.
QToolButton *CapsuleBar::makeButton(const QIcon &icon, bool checkable)
{
    auto *button = new QToolButton(this);
    button->setIcon(icon);
    button->setIconSize(QSize(18, 18));
    button->setFixedSize(30, 30);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QLatin1String(BTN_STYLE_NORMAL));
    button->setCheckable(checkable);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

// An empty caption makes a group without a label. The widget pointers are kept as they are, so the
// widgets must live as long as the bar.
void CapsuleBar::addGroup(const QList<QWidget *> &widgets, const QString &caption)
{
    Group group;
    group.widgets = widgets;
    if (!caption.isEmpty()) {
        auto *label = new QLabel(caption.toUpper(), this);
        label->setStyleSheet(QLatin1String(CAPTION_STYLE));
        label->setAlignment(Qt::AlignCenter);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        QFont font = label->font();
        font.setPixelSize(9);
        font.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
        label->setFont(font);
        label->setVisible(labelsVisible);
        group.captionLabel = label;
    }
    groups.append(group);
    relayoutCaptions();
}

void CapsuleBar::addDivider(QWidget *left, QWidget *right)
{
    dividers.append(Divider{left, right});
}

// The order matters: the new height and width must be settled before the captions are placed and
// the bar is centred again.
void CapsuleBar::setLabelsVisible(bool visible)
{
    if (visible == labelsVisible)
        return;
    labelsVisible = visible;
    applyLabelMetrics();
    for (const Group &group : std::as_const(groups)) {
        if (group.captionLabel)
            group.captionLabel->setVisible(visible);
    }
    adjustSize();
    relayoutCaptions();
    updatePosition();
    update();
}

// Both modes leave 30 pixels for the controls, the height of a button: 58 - 8 - 20 and 50 - 10 -
// 10. The radius is read after the height is set and comes to 29 or 25, which makes the ends half
// circles.
void CapsuleBar::applyLabelMetrics()
{
    // With captions a strip under the controls holds them.
    if (labelsVisible) {
        layout->setContentsMargins(14, 8, 14, 20);
        setFixedHeight(58);
        topMargin = 8;
    } else {
        layout->setContentsMargins(14, 10, 14, 10);
        setFixedHeight(50);
        topMargin = 10;
    }
    capsuleRadius = height() / 2;
}

void CapsuleBar::relayoutCaptions()
{
    if (groups.isEmpty())
        return;
    // Pending layout changes are applied first, as the widget geometry read below would otherwise
    // be out of date.
    layout->activate();
    for (const Group &group : std::as_const(groups)) {
        if (!group.captionLabel)
            continue;
        int left = 0;
        int right = 0;
        bool any = false;
        for (QWidget *widget : group.widgets) {
            // Visibility is asked relative to the bar, so captions can be placed while the bar
            // itself is still hidden.
            if (!widget || !widget->isVisibleTo(this))
                continue;
            const QRect g = widget->geometry();
            left = any ? std::min(left, g.left()) : g.left();
            right = any ? std::max(right, g.right()) : g.right();
            any = true;
        }
        if (!any || !labelsVisible) {
            group.captionLabel->hide();
            continue;
        }
        const int w = group.captionLabel->sizeHint().width();
        // The caption is centred under the group's visible widgets: from 14 to 77 with a caption
        // 40 wide, x is 45 - 20 = 25. It is kept inside the bar only if it fits, because
        // std::clamp needs a lower bound that does not exceed the upper one.
        int x = (left + right) / 2 - w / 2;
        if (width() >= w)
            x = std::clamp(x, 0, width() - w);
        group.captionLabel->setGeometry(x, topMargin + 33, w, 9);
        group.captionLabel->show();
        group.captionLabel->raise();
    }
}

void CapsuleBar::showBar()
{
    updatePosition();
    show();
    raise();
}

void CapsuleBar::hideBar()
{
    hide();
}

// In a viewport of 800 by 600 a bar of 300 by 58 goes to (250, 526), 16 pixels above the bottom.
// In a viewport too small for it the bar starts at 0, so its left and top edges stay in view.
void CapsuleBar::updatePosition()
{
    if (!canvas)
        return;
    const int x = (canvas->width() - width()) / 2;
    const int y = canvas->height() - height() - 16;
    move(std::max(0, x), std::max(0, y));
}

void CapsuleBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath capsule;
    capsule.addRoundedRect(QRectF(0, 0, width(), height()), capsuleRadius, capsuleRadius);
    p.fillPath(capsule, QColor(42, 42, 42, 230));
    p.setPen(QPen(QColor(255, 255, 255, 40), 1));
    for (const Divider &divider : std::as_const(dividers)) {
        // A divider is left out as soon as either neighbour is missing or hidden, so no line
        // stands beside an empty place.
        if (!divider.left || !divider.right || !divider.left->isVisible() || !divider.right->isVisible())
            continue;
        const int x = (divider.left->geometry().right() + divider.right->geometry().left()) / 2;
        p.drawLine(x, topMargin + 4, x, topMargin + 26);
    }
}

void CapsuleBar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    relayoutCaptions();
}

void CapsuleBar::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    relayoutCaptions();
}

void CapsuleBar::wheelEvent(QWheelEvent *event)
{
    event->accept();
}
