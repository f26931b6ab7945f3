// The pill at the canvas's bottom-right that shows how far a progressive board
// load has come, with a button to cancel it. The window hands it to its canvas,
// which drives it while a load runs.
#pragma once

#include "canvas/loadprogressdisplay.h"

#include <QWidget>

class QLabel;
class QToolButton;

class LoadingPill final : public QWidget, public LoadProgressDisplay
{
    Q_OBJECT

public:
    explicit LoadingPill(QWidget *parent);

    QWidget *displayWidget() override { return this; }
    void start(int total) override;
    // Hides the pill once done reaches total; never shows a hidden pill.
    void setProgress(int done, int total) override;
    void finish() override;
    void reposition() override;
    // Runs on every cancelRequested().
    void setCancelAction(std::function<void()> cancel) override;

    QString text() const;
    QToolButton *button() const { return cancelButton; }

signals:
    void cancelRequested();

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    QLabel *label = nullptr;
    QToolButton *cancelButton = nullptr;
    std::function<void()> cancelAction;
};
