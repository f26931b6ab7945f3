/*
 * Gives small dialogs a shared look and movement: a frameless, see-through window paints its own
 * rounded panel, and the base show handler centres it over its parent, or on its screen when it
 * has none. A left press stores where the dialog was grabbed, and the move handler keeps that
 * point under the pointer. Derived dialogs can add the header strip and the hand-drawn close
 * cross.
 */
#include "widgets/framelessdialog.h"

#include "widgets/dialogstyle.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

namespace {

// Stores no hover state: each paint asks underMouse(), and the enter and leave handlers request
// the repaint that shows the change.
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
        // Whole-number division: at 28 px the centre is 27 / 2 = 13, so the strokes run from 8 to
        // 18 across and from 8.5 to 17.5 down.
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

// The button comes back unconnected and in no layout; the caller does both, and `parent` owns it.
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
        // A press at (500, 300) on a dialog at (400, 250) stores (100, 50); with the pointer at
        // (520, 310) the dialog then moves to (420, 260).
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
    // One pixel less each way keeps the right and bottom border inside the widget.
    painter.drawRoundedRect(QRectF(0, 0, width() - 1, height() - 1), 10, 10);
}

void FramelessDialog::showEvent(QShowEvent *event)
{
    // Runs at each show, so a dialog hidden after a drag is centred again when it reappears.
    QDialog::showEvent(event);
    QRect area;
    if (QWidget *parent = parentWidget())
        area = parent->geometry(); // for a top-level parent, its place on the screen
    else if (QScreen *where = screen())
        area = where->availableGeometry();
    if (area.isValid())
        move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
}

QWidget *FramelessDialog::createHeaderBar(const QString &iconPath, const QString &title) const
{
    auto *header = new QWidget;
    header->setFixedHeight(60);
    header->setStyleSheet(
        QStringLiteral("background-color: #1F2125;border-top-left-radius: 10px;border-top-right-radius: 10px;"));
    auto *layout = new QHBoxLayout(header);
    layout->setContentsMargins(20, 0, 20, 0);
    // The icon in the header's colour.
    const QPixmap icon = DialogStyle::tintedIcon(iconPath, QColor(0xBD, 0xCD, 0xE2));
    auto *iconLabel = new QLabel(header);
    iconLabel->setObjectName(QStringLiteral("headerIcon"));
    iconLabel->setFixedSize(24, 24);
    // The header's style sheet has no selector and so reaches its children too; without this the
    // label would paint its own background.
    iconLabel->setStyleSheet(QStringLiteral("background: transparent;"));
    // Without a picture the label still takes its 24 px, so the title keeps its place.
    if (!icon.isNull())
        iconLabel->setPixmap(icon.scaled(24, 24, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    layout->addWidget(iconLabel);
    layout->addSpacing(10);
    auto *titleLabel = new QLabel(title, header);
    titleLabel->setObjectName(QStringLiteral("headerTitle"));
    titleLabel->setFont(robotoFont(16, QFont::Normal));
    titleLabel->setStyleSheet(QStringLiteral("color: #BDCDE2; background: transparent;"));
    layout->addWidget(titleLabel);
    layout->addStretch();
    return header;
}
