/*
 * Lays one text label over a self-painted pill: a count update rewrites the label and refits the
 * widget, and painting fills whatever size results.
 */
#include "app/infohud.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

InfoHud::InfoHud(ImageCanvas *canvas, QWidget *parent)
    : QWidget(parent)
{
    Q_UNUSED(canvas);
    setAttribute(Qt::WA_TranslucentBackground);
    // The corner radius of 25 in paintEvent relies on this height; change both together.
    setFixedHeight(50);

    label = new QLabel(this);
    label->setStyleSheet(QStringLiteral("QLabel {  color: rgba(255, 255, 255, 200);  "
                                        "font-family: 'Roboto', sans-serif;  font-size: 13px;  "
                                        "font-weight: 500;  background: transparent;}"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(22, 10, 22, 10);
    layout->addWidget(label);

    updateCounts(0, 0);
    // Hidden explicitly, so showing the parent does not bring it up too.
    hide();
}

void InfoHud::updateCounts(int selected, int total)
{
    label->setText(QStringLiteral("Selected %1 / %2 items in scene").arg(selected).arg(total));
    // Only the width follows the text, since the height is fixed.
    adjustSize();
}

void InfoHud::updatePosition()
{
    // Relative to the parent's top-left corner, so a parent resize needs no new position.
    move(8, 8);
}

QString InfoHud::text() const
{
    return label->text();
}

void InfoHud::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x2a, 0x2a, 0x2a, 230));
    // Radius of half the fixed height: a full pill.
    painter.drawRoundedRect(QRectF(0, 0, width(), height()), 25, 25);
}
