#include "text/framelessdialog.h"

#include <QMouseEvent>
#include <QPainter>

FramelessDialog::FramelessDialog(QWidget *parent, const QColor &panel)
    : QDialog(parent)
    , panelColor(panel)
{
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    // Only the rounded panel shows; its corners stay see-through.
    setAttribute(Qt::WA_TranslucentBackground);
    QFont font(QStringLiteral("Roboto"), 10);
    font.setWeight(QFont::Normal);
    setFont(font);
}

void FramelessDialog::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        dragging = true;
        pressOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
    }
    QDialog::mousePressEvent(event);
}

void FramelessDialog::mouseMoveEvent(QMouseEvent *event)
{
    // The held button alone ends a drag.
    if (dragging && (event->buttons() & Qt::LeftButton))
        move(event->globalPosition().toPoint() - pressOffset);
    QDialog::mouseMoveEvent(event);
}

void FramelessDialog::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0x3c, 0x3c, 0x3c), 1));
    painter.setBrush(panelColor);
    painter.drawRoundedRect(QRectF(0, 0, width() - 1, height() - 1), 10, 10);
}
