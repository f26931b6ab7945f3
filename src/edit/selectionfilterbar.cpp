/*
 * Draws a rounded bar with four buttons and turns their clicks into a new selection mask. A click
 * changes types, the button styles are derived from it again, and filterChanged then carries it
 * out. The mask is never empty, as a click that would clear the last kind selects all of them.
 */
#include "edit/selectionfilterbar.h"

#include "imaging/whiteicon.h"

#include <QGraphicsView>
#include <QHBoxLayout>
#include <QPainter>
#include <QToolButton>

#include <algorithm>

namespace {

// Setting a style sheet replaces the one before, so both strings spell out the whole button look.
const char kBaseStyle[] = "QToolButton {  background: transparent;  border: none;  border-radius: 4px;}"
                          "QToolButton:hover {  background: rgba(255, 255, 255, 30);}"
                          "QToolButton:pressed {  background: rgba(255, 255, 255, 50);}";
const char kActiveStyle[] = "QToolButton {  background: rgba(0, 120, 215, 180);  border: none;  border-radius: 4px;}"
                            "QToolButton:hover {  background: rgba(0, 120, 215, 220);}";

constexpr int kIconSide = 18;

QToolButton *makeButton(const QString &iconPath, const QString &toolTip, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setIcon(whiteIcon(iconPath, kIconSide));
    button->setIconSize(QSize(kIconSide, kIconSide));
    button->setFixedSize(30, 30);
    button->setToolTip(toolTip);
    button->setCursor(Qt::PointingHandCursor);
    // A click on the bar leaves the keyboard focus where it was.
    button->setFocusPolicy(Qt::NoFocus);
    button->setStyleSheet(QLatin1String(kBaseStyle));
    return button;
}

} // namespace

SelectionFilterBar::SelectionFilterBar(QGraphicsView *owner, QWidget *parent)
    : QWidget(parent)
    , canvas(owner)
{
    // Lets the board show through outside the rounded ends that paintEvent() draws.
    setAttribute(Qt::WA_TranslucentBackground);
    setCursor(Qt::ArrowCursor);
    setFixedHeight(50);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 10, 14, 10);
    layout->setSpacing(4);
    allButton = makeButton(QStringLiteral(":/icons/phosphor/selection-all.svg"), tr("Select All Types"), this);
    imagesButton = makeButton(QStringLiteral(":/icons/phosphor/image.svg"), tr("Select Images"), this);
    textButton = makeButton(QStringLiteral(":/icons/phosphor/text-t.svg"), tr("Select Text"), this);
    strokesButton = makeButton(QStringLiteral(":/icons/phosphor/pencil-simple.svg"), tr("Select Strokes"), this);
    for (QToolButton *button : {allButton, imagesButton, textButton, strokesButton})
        layout->addWidget(button);
    connect(allButton, &QToolButton::clicked, this, &SelectionFilterBar::allClicked);
    connect(imagesButton, &QToolButton::clicked, this, [this] { kindClicked(SelectionType::Images); });
    connect(textButton, &QToolButton::clicked, this, [this] { kindClicked(SelectionType::Text); });
    connect(strokesButton, &QToolButton::clicked, this, [this] { kindClicked(SelectionType::Strokes); });
    // Needs all four buttons to exist. The mask starts full, so all four start highlighted.
    syncButtonStyles();
    // Settles the width, which updatePosition() uses for centring: four buttons of 30, three gaps
    // of 4 and margins of 14 make 160.
    adjustSize();
}

void SelectionFilterBar::updatePosition()
{
    const int viewportWidth = canvas && canvas->viewport() ? canvas->viewport()->width() : 0;
    // With a bar 160 wide, a viewport of 800 gives x = 320; one of 100 gives -30, held at 0.
    move(std::max(0, (viewportWidth - width()) / 2), 12);
}

void SelectionFilterBar::syncButtonStyles()
{
    const auto style = [](bool active) { return QLatin1String(active ? kActiveStyle : kBaseStyle); };
    // Lit only when all three bits are set, in which case the three kind buttons are lit as well.
    allButton->setStyleSheet(style(types.toInt() == SelectionFilter::AllTypes));
    imagesButton->setStyleSheet(style(types.testFlag(SelectionType::Images)));
    textButton->setStyleSheet(style(types.testFlag(SelectionType::Text)));
    strokesButton->setStyleSheet(style(types.testFlag(SelectionType::Strokes)));
}

void SelectionFilterBar::allClicked()
{
    types = SelectionTypes::fromInt(SelectionFilter::AllTypes);
    syncButtonStyles();
    emit filterChanged(types);
}

void SelectionFilterBar::kindClicked(SelectionType kind)
{
    // Flips one bit: from 7, a click on images leaves 6, text and strokes, and a second click
    // brings back 7. From 1 the same click gives 0.
    types ^= kind;
    // No kind at all would select nothing: that means all kinds again.
    if (types.toInt() == 0)
        types = SelectionTypes::fromInt(SelectionFilter::AllTypes);
    // The buttons and mask() already show the new state when listeners are called.
    syncButtonStyles();
    emit filterChanged(types);
}

void SelectionFilterBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(42, 42, 42, 230));
    // The radius is half the fixed height of 50, which makes the ends half circles.
    painter.drawRoundedRect(rect(), 25, 25);
    // The divider stands midway in the gap: with the first button ending at 44 and the next
    // starting at 48, x is 46.
    const int x = (allButton->x() + allButton->width() + imagesButton->x()) / 2;
    painter.setPen(QPen(QColor(255, 255, 255, 40), 1));
    painter.drawLine(x, 14, x, height() - 14);
}
