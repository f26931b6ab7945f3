#include "board/progressoverlay.h"

#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

ProgressOverlay::ProgressOverlay(QWidget *parent)
    : QWidget(parent)
{
    // Clicks on the covered board must not reach it while work runs.
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
    setFocusPolicy(Qt::StrongFocus);

    panel = new QWidget(this);
    panel->setAttribute(Qt::WA_StyledBackground);
    panel->setStyleSheet(QStringLiteral("background: rgba(0,0,0,200); border-radius: 8px;"));

    label = new QLabel(panel);
    label->setStyleSheet(QStringLiteral("color: white; font-size: 14px; background: transparent;"));
    label->setAlignment(Qt::AlignCenter);

    bar = new QProgressBar(panel);
    bar->setFixedSize(200, 22);
    bar->setTextVisible(true);
    bar->setFormat(QStringLiteral("%p%"));
    bar->setStyleSheet(QStringLiteral(
        "QProgressBar {  border: 1px solid #555;  border-radius: 4px;  background: #333;  color: white;  "
        "text-align: center;}QProgressBar::chunk {  background: #4a9eff;  border-radius: 3px;}"));

    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(24, 16, 24, 16);
    layout->addWidget(label, 0, Qt::AlignCenter);
    layout->addWidget(bar, 0, Qt::AlignCenter);

    hide();
}

void ProgressOverlay::startCountMode(int total)
{
    label->hide();
    bar->setRange(0, total);
    bar->setValue(0);
    reposition();
    show();
    raise();
    setFocus(Qt::OtherFocusReason);
}

void ProgressOverlay::updateCount(int value)
{
    bar->setValue(value);
}

void ProgressOverlay::finish()
{
    label->show();
    hide();
}

void ProgressOverlay::reposition()
{
    if (QWidget *owner = parentWidget())
        resize(owner->size());
    panel->adjustSize();
    panel->move((width() - panel->width()) / 2, (height() - panel->height()) / 2);
}

void ProgressOverlay::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        emit cancelled();
        finish();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ProgressOverlay::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    reposition();
}
