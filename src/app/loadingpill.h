// The pill at the canvas's bottom-right that shows how far a progressive board
// load has come, with a button to cancel it.
#pragma once

#include <QWidget>

class QLabel;
class QToolButton;

class LoadingPill final : public QWidget
{
    Q_OBJECT

public:
    explicit LoadingPill(QWidget *parent);

    void start(int total);
    // Hides the pill once done reaches total; never shows a hidden pill.
    void setProgress(int done, int total);
    void finish();
    void reposition();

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
};
