/*
 * Shows two checkable buttons for a mode that the canvas holds. A click sets the mode on the
 * canvas, then reads it back and passes it to setMarqueeMode, so the buttons follow the canvas and
 * not the click. updateFor decides from the scene's selection and the given mode whether the bar
 * is visible, and places it before showing it.
 */
#include "canvas/groupmodebar.h"

#include "canvas/imagecanvas.h"
#include "imaging/whiteicon.h"
#include "items/groupitem.h"

#include <QGraphicsScene>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

GroupModeBar::GroupModeBar(ImageCanvas *owner, QWidget *parent)
    : QWidget(parent)
    , canvas(owner)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedHeight(50);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 10, 14, 10);
    layout->setSpacing(4);
    unitButton = makeButton(QStringLiteral(":/icons/phosphor/stack-simple.svg"), tr("Select group as one unit (Q)"));
    marqueeButton =
        makeButton(QStringLiteral(":/icons/phosphor/selection-all.svg"), tr("Marquee-select inside group (Q)"));
    layout->addWidget(unitButton);
    layout->addWidget(marqueeButton);
    connect(unitButton, &QToolButton::clicked, this, [this] {
        canvas->setGroupMarqueeMode(false);
        // A click on the checked button unchecks it; the mode did not change.
        setMarqueeMode(canvas->isGroupMarqueeMode());
    });
    connect(marqueeButton, &QToolButton::clicked, this, [this] {
        canvas->setGroupMarqueeMode(true);
        setMarqueeMode(canvas->isGroupMarqueeMode());
    });
    // Already queries the canvas, so its mode must be readable when the bar is constructed.
    setMarqueeMode(canvas->isGroupMarqueeMode());
    adjustSize();
    hide();
}

QToolButton *GroupModeBar::makeButton(const QString &iconPath, const QString &toolTip)
{
    auto *button = new QToolButton(this);
    button->setIcon(whiteIcon(iconPath, 18));
    button->setIconSize(QSize(18, 18));
    button->setFixedSize(30, 30);
    button->setCursor(Qt::PointingHandCursor);
    button->setCheckable(true);
    // setMarqueeMode keeps exactly one button checked by setting both. Its setChecked calls do not
    // emit clicked, so they never loop back into the canvas.
    button->setAutoExclusive(false);
    button->setToolTip(toolTip);
    button->setStyleSheet(QStringLiteral("QToolButton {  background: transparent;  border: none;  "
                                         "border-radius: 4px;}QToolButton:hover {  background: "
                                         "rgba(255, 255, 255, 30);}QToolButton:pressed {  "
                                         "background: rgba(255, 255, 255, 50);}QToolButton:checked "
                                         "{  background: rgba(0, 120, 215, 180);}"));
    return button;
}

void GroupModeBar::setMarqueeMode(bool on)
{
    unitButton->setChecked(!on);
    marqueeButton->setChecked(on);
}

void GroupModeBar::updatePosition()
{
    const int freeWidth = canvas->viewport()->width() - width();
    // The bar is 14 + 30 + 4 + 30 + 14 = 92 pixels wide: a viewport of 800 leaves 708 and gives x
    // = 354, while one of 80 leaves -12 and gives 0.
    move(freeWidth > 1 ? freeWidth / 2 : 0, 12);
}

void GroupModeBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath pill;
    pill.addRoundedRect(QRectF(rect()), 25, 25);
    painter.fillPath(pill, QColor(42, 42, 42, 230));
    painter.setPen(QPen(QColor(255, 255, 255, 40), 1));
    // right() is the last pixel inside the button, hence the + 1: (43 + 1 + 48) / 2 = 46, the
    // centre of the four pixel gap.
    const int x = (unitButton->geometry().right() + 1 + marqueeButton->geometry().left()) / 2;
    painter.drawLine(x, 14, x, height() - 14);
}

void GroupModeBar::updateFor(const QGraphicsScene *scene, bool marqueeMode)
{
    const QList<QGraphicsItem *> selected = scene->selectedItems();
    const bool groupSelected = std::any_of(selected.begin(), selected.end(), [](QGraphicsItem *item) {
        return qgraphicsitem_cast<GroupItem *>(item) != nullptr;
    });
    // Marquee mode alone keeps the bar up, so the user can still switch back after the group is
    // deselected.
    if (!groupSelected && !marqueeMode) {
        hide();
        return;
    }
    setMarqueeMode(marqueeMode);
    // Placed while still hidden on a first show, so it does not appear at an old position and then
    // jump.
    updatePosition();
    show();
    raise();
}
