// Progress of long work on the GUI thread: a widget over the whole canvas with
// a dark panel in its centre holding a text line and a progress bar. In count
// mode it takes the keyboard focus, and Escape cancels the running work; in
// labelled mode it shows a text above the bar and takes no focus; in waiting
// mode it shows a text, a busy bar and a Cancel button (whoever waits
// connects the button and takes Escape itself), and takes no focus.
#pragma once

#include "board/progresscallbacks.h"

#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;

class ProgressOverlay final : public QWidget
{
    Q_OBJECT

public:
    explicit ProgressOverlay(QWidget *parent);

    void startCountMode(int total);
    // In count mode: what is being worked on, shown above the bar.
    void setCountCaption(const QString &text);
    void updateCount(int value);
    // In count mode: `steps` of the total done, parts of steps counted.
    void updateCountSteps(double steps);
    void finish();
    void startLabeled(const QString &text, int total);
    void setLabel(const QString &text);
    void updateLabeled(int value);
    void finishLabeled();
    void startWaiting(const QString &text);
    void finishWaiting();
    void reposition();

    QWidget *panel = nullptr;
    QLabel *label = nullptr;
    QProgressBar *bar = nullptr;
    QPushButton *cancelButton = nullptr; // shown in waiting mode only

signals:
    void cancelled();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
};

// Count-mode progress of steps that run on worker threads: each step tells
// from its own thread how far it is, and the overlay's bar follows on the
// overlay's thread in the order the reports were made, so the bar moves while
// one long step runs. Reports that arrive after this object is gone, or after
// the overlay is, change nothing.
class StepProgress final
{
public:
    // The overlay may be null: then nothing is shown.
    StepProgress(ProgressOverlay *overlay, int steps);
    ~StepProgress();
    StepProgress(const StepProgress &) = delete;
    StepProgress &operator=(const StepProgress &) = delete;

    // `done` of `total` parts of a step are done; a total of 0 or less tells
    // nothing. Called from any one thread per step.
    using PartReport = std::function<void(int done, int total)>;
    PartReport reporter(int step) const;
    // This thread: a step is wholly done.
    void stepDone(int step);

private:
    struct State;
    std::shared_ptr<State> state;
};

// Callbacks that show their progress on the overlay, but only once the work
// has lasted `delayMs`, so that quick work causes no flicker. Every call lets
// pending events through. Dropping the last copy of a callback hides what it
// shows.
// Saving: per-mille reports under `label`; the committing phase reads
// "Finishing..." and shows at once.
SaveProgressCallback createProgressCallback(ProgressOverlay *overlay, const QString &label, int delayMs);
// Loading: the phases share one percentage (decoding up to 40 %, building up
// to 90 %, waiting for the first frame up to 100 %); the end of the wait for
// the first frame ends the display for good.
LoadProgressCallback createLoadProgressCallback(ProgressOverlay *overlay, int delayMs);
