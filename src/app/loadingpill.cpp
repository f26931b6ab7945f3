/*
 * Paints a rounded pill with a progress line and a Cancel button, kept in its parent's
 * bottom-right corner. start() shows it, and setProgress() then rewrites the line until the count
 * is complete, which hides it as finish() does. A click on Cancel only emits cancelRequested(),
 * which runs the stored action; the pill does not hide itself for it.
 */
#include "app/loadingpill.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>

#include <utility>

LoadingPill::LoadingPill(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedHeight(36);

    label = new QLabel(this);
    label->setStyleSheet(QStringLiteral("QLabel {  color: rgba(255, 255, 255, 220);  "
                                        "font-family: 'Roboto', sans-serif;  font-size: 13px;  "
                                        "font-weight: 500;  background: transparent;}"));

    cancelButton = new QToolButton(this);
    cancelButton->setText(tr("Cancel"));
    cancelButton->setCursor(Qt::PointingHandCursor);
    cancelButton->setStyleSheet(
        QStringLiteral("QToolButton {  color: rgba(255, 255, 255, 220);  font-family: 'Roboto', sans-serif;  "
                       "font-size: 12px;  font-weight: 600;  background: rgba(255, 255, 255, 25);  border: none;  "
                       "border-radius: 10px;  padding: 2px 10px;}"
                       "QToolButton:hover {  background: rgba(255, 255, 255, 50);}"));
    connect(cancelButton, &QToolButton::clicked, this, &LoadingPill::cancelRequested);
    // Reads cancelAction at each emission, so the action can be set or replaced later without
    // connecting again, and a cancelRequested() emitted from outside runs it too.
    connect(this, &LoadingPill::cancelRequested, this, [this] {
        if (cancelAction)
            cancelAction();
    });

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 8, 8, 8);
    layout->setSpacing(12);
    layout->addWidget(label);
    layout->addWidget(cancelButton);

    hide();
}

void LoadingPill::start(int total)
{
    setProgress(0, total);
    show();
    raise();
}

void LoadingPill::setProgress(int done, int total)
{
    done = std::max(0, done);
    if (done >= total) {
        hide();
        return;
    }
    label->setText(tr("Loading %1 of %2\u2026").arg(done).arg(total));
    // The width follows the text, so the size is settled before reposition() measures from the
    // right edge.
    adjustSize();
    reposition();
}

void LoadingPill::setCancelAction(std::function<void()> cancel)
{
    cancelAction = std::move(cancel);
}

void LoadingPill::finish()
{
    hide();
}

void LoadingPill::reposition()
{
    const QWidget *host = parentWidget();
    if (!host)
        return;
    // A 200 by 36 pill in an 800 by 600 parent goes to (584, 548), 16 pixels off both edges.
    move(host->width() - width() - 16, host->height() - height() - 16);
}

QString LoadingPill::text() const
{
    return label->text();
}

void LoadingPill::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x2a, 0x2a, 0x2a, 230));
    // Radius 18 is half the fixed height of 36, which makes both ends half circles.
    painter.drawRoundedRect(QRectF(0, 0, width(), height()), 18, 18);
}

void LoadingPill::showEvent(QShowEvent *event)
{
    // The parent may have been resized while the pill was hidden.
    reposition();
    QWidget::showEvent(event);
}
