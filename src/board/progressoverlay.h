// Progress of long work on the GUI thread: a widget over the whole canvas with
// a dark panel in its centre holding a text line and a progress bar. In count
// mode it takes the keyboard focus, and Escape cancels the running work.
#pragma once

#include <QWidget>

class QLabel;
class QProgressBar;

class ProgressOverlay final : public QWidget
{
    Q_OBJECT

public:
    explicit ProgressOverlay(QWidget *parent);

    void startCountMode(int total);
    void updateCount(int value);
    void finish();
    void reposition();

    QWidget *panel = nullptr;
    QLabel *label = nullptr;
    QProgressBar *bar = nullptr;

signals:
    void cancelled();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
};
