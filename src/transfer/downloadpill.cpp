/*
 * Builds a rounded overlay and keeps it in the bottom right corner of its parent. start() shows it
 * busy, setPercent() switches the bar between busy and measured, and finish() hides it for reuse.
 * Each label change resizes the pill and then places it again, since its width follows the text.
 */
#include "transfer/downloadpill.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QToolButton>

DownloadPill::DownloadPill(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedHeight(36);

    label = new QLabel(this);
    label->setStyleSheet(QStringLiteral("QLabel {  color: rgba(255, 255, 255, 220);  font-family: 'Roboto', "
                                        "sans-serif;  font-size: 13px;  font-weight: 500;  background: "
                                        "transparent;}"));
    bar = new QProgressBar(this);
    bar->setFixedSize(120, 8);
    bar->setTextVisible(false);
    bar->setRange(0, 0);
    bar->setStyleSheet(QStringLiteral("QProgressBar {  border: none;  border-radius: 4px;  background: "
                                      "rgba(255, 255, 255, 35);}QProgressBar::chunk {  background: #4a9eff;  "
                                      "border-radius: 4px;}"));
    cancelButton = new QToolButton(this);
    cancelButton->setText(tr("Cancel"));
    cancelButton->setCursor(Qt::PointingHandCursor);
    cancelButton->setStyleSheet(QStringLiteral(
        "QToolButton {  color: rgba(255, 255, 255, 220);  font-family: 'Roboto', sans-serif;  font-size: 12px;  "
        "font-weight: 600;  background: rgba(255, 255, 255, 25);  border: none;  border-radius: 10px;  padding: "
        "2px 10px;}QToolButton:hover {  background: rgba(255, 255, 255, 50);}"));
    // The click is only passed on: the pill stays up until finish() is called.
    connect(cancelButton, &QToolButton::clicked, this, &DownloadPill::cancelRequested);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 8, 8, 8);
    layout->setSpacing(12);
    layout->addWidget(label);
    layout->addWidget(bar);
    layout->addWidget(cancelButton);
    hide();
}

void DownloadPill::start(int count)
{
    // Drops the percentage left by an earlier run.
    bar->setRange(0, 0);
    setLabelFor(count);
    show();
    raise();
}

void DownloadPill::setActiveCount(int count)
{
    setLabelFor(count);
}

void DownloadPill::setLabelText(const QString &text)
{
    label->setText(text);
    adjustSize();
    reposition();
}

void DownloadPill::setPercent(int percent)
{
    if (percent < 0) {
        bar->setRange(0, 0);
        return;
    }
    // A maximum of 0 marks the busy state, so the first known percentage restores a real range.
    if (bar->maximum() == 0)
        bar->setRange(0, 100);
    // QProgressBar ignores values above its maximum, so 130 is capped to 100 rather than lost.
    bar->setValue(std::min(percent, 100));
}

void DownloadPill::finish()
{
    hide();
}

void DownloadPill::reposition()
{
    QWidget *parent = parentWidget();
    if (!parent)
        return;
    // In an 800 by 600 parent, a pill 300 wide and 36 high lands at (484, 504).
    move(parent->width() - width() - 16, parent->height() - height() - 60);
}

void DownloadPill::setLabelFor(int count)
{
    label->setText(count < 2 ? tr("Downloading image…") : tr("Downloading %1 images…").arg(count));
    adjustSize();
    reposition();
}

void DownloadPill::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(42, 42, 42, 230));
    // The radius is half the fixed height of 36, which makes the ends half circles.
    painter.drawRoundedRect(QRectF(0, 0, width(), height()), 18, 18);
}

void DownloadPill::showEvent(QShowEvent *event)
{
    // The parent may have changed size while the pill was hidden.
    reposition();
    QWidget::showEvent(event);
}
