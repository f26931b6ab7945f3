/*
 * Gives dialogs a window without the system's frame: a rounded panel it paints itself, dragging by
 * the panel, and a drawn close button. makeCloseButton() only hands the button out; the dialog
 * that places it connects its clicked() signal. A drag starts in mousePressEvent(), which notes
 * where the pointer holds the window, and mouseMoveEvent() then keeps that spot under the pointer.
 */
#include "text/framelessdialog.h"

#include <QAbstractButton>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace {

class CloseButton final : public QAbstractButton
{
public:
    explicit CloseButton(QWidget *parent)
        : QAbstractButton(parent)
    {
        setFixedSize(28, 28);
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool hovered = underMouse();
        if (hovered) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(255, 255, 255, 25));
            painter.drawRoundedRect(QRectF(1, 1, width() - 2, height() - 2), 5, 5);
        }
        // Whole-number division: a side of 28 gives 27 / 2 = 13, so the cross runs from 8 to 18
        // across and from 8.5 to 17.5 down.
        const double cx = (width() - 1) / 2;
        const double cy = (height() - 1) / 2;
        QPainterPath cross;
        cross.moveTo(cx - 5, cy - 4.5);
        cross.lineTo(cx + 5, cy + 4.5);
        cross.moveTo(cx + 5, cy - 4.5);
        cross.lineTo(cx - 5, cy + 4.5);
        painter.setPen(QPen(hovered ? QColor(Qt::white) : QColor(0xa0, 0xa0, 0xa0), 3.0, Qt::SolidLine, Qt::RoundCap,
                            Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(cross);
    }
    void enterEvent(QEnterEvent *event) override
    {
        // paintEvent() chooses its colours by underMouse(), so entering and leaving each ask for a
        // repaint.
        update();
        QAbstractButton::enterEvent(event);
    }
    void leaveEvent(QEvent *event) override
    {
        update();
        QAbstractButton::leaveEvent(event);
    }
};

} // namespace

FramelessDialog::FramelessDialog(QWidget *parent, const QColor &panel)
    : QDialog(parent)
    , panelColor(panel)
{
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    // Only the rounded panel shows; its corners stay see-through.
    setAttribute(Qt::WA_TranslucentBackground);
    setFont(robotoFont(10));
}

QAbstractButton *FramelessDialog::makeCloseButton(QWidget *parent)
{
    return new CloseButton(parent);
}

QFont FramelessDialog::robotoFont(int pointSize, int weight)
{
    QFont font(QStringLiteral("Roboto"), pointSize);
    font.setWeight(QFont::Weight(weight));
    return font;
}

void FramelessDialog::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        dragging = true;
        // Pressed at (510, 320) with the frame's corner at (500, 300), the offset is (10, 20); a
        // move to (600, 400) then puts the corner at (590, 380).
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
    // One pixel short of the full size, so that the outline stays inside the window on the right
    // and at the bottom.
    painter.drawRoundedRect(QRectF(0, 0, width() - 1, height() - 1), 10, 10);
}
