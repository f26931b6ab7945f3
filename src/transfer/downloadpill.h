// The small capsule in the bottom right corner of the canvas that shows
// running web downloads: a label with their number, a progress bar (busy
// while the percentage is unknown) and a Cancel button.
#pragma once

#include <QWidget>

class QLabel;
class QProgressBar;
class QToolButton;

class DownloadPill final : public QWidget
{
    Q_OBJECT

public:
    explicit DownloadPill(QWidget *parent = nullptr);

    // Shows the pill with a busy bar for this many downloads.
    void start(int count);
    void setActiveCount(int count);
    // A label of the caller's own in place of the download count.
    void setLabelText(const QString &text);
    // A negative value makes the bar busy.
    void setPercent(int percent);
    void finish();
    // 16 px from the parent's right edge, 60 px from its bottom edge.
    void reposition();

    QLabel *labelWidget() const { return label; }
    QProgressBar *progressBar() const { return bar; }
    QToolButton *cancelButtonWidget() const { return cancelButton; }

signals:
    void cancelRequested();

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void setLabelFor(int count);

    QLabel *label = nullptr;
    QProgressBar *bar = nullptr;
    QToolButton *cancelButton = nullptr;
};
