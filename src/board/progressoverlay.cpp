/*
 * Covers a widget with a centred progress panel and feeds it from long operations. Its modes, a
 * count of steps, a labelled count and an open-ended wait, share one label, bar and button, so
 * each start method sets these up anew. StepProgress adds up the shares of separate steps for the
 * count mode, taking reports as queued calls. The two factory functions return callbacks that
 * bring up the labelled mode after a delay and run the event loop so that it can appear. State
 * shared by pointer and a guarded overlay pointer let the overlay, the operation and late reports
 * end in any order.
 */
#include "board/progressoverlay.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace {

// Count mode's bar holds this many units per step, so parts of a step show.
constexpr int kCountUnits = 100;

} // namespace

ProgressOverlay::ProgressOverlay(QWidget *parent)
    : QWidget(parent)
{
    // Clicks on the covered board must not reach it while work runs.
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
    // Nothing is painted behind the panel, so the covered board stays visible around it.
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

    cancelButton = new QPushButton(QCoreApplication::translate("ProgressOverlay", "Cancel"), panel);
    // Clicking the button leaves the keyboard focus where it is, so the overlay goes on receiving
    // Escape.
    cancelButton->setFocusPolicy(Qt::NoFocus);
    cancelButton->setStyleSheet(
        QStringLiteral("QPushButton { color: white; background: #444; border: 1px solid #666; border-radius: 4px; "
                       "padding: 4px 16px; } QPushButton:pressed { background: #2a2a2a; }"));
    cancelButton->hide();

    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(24, 16, 24, 16);
    layout->addWidget(label, 0, Qt::AlignCenter);
    layout->addWidget(bar, 0, Qt::AlignCenter);
    layout->addWidget(cancelButton, 0, Qt::AlignCenter);

    hide();
}

void ProgressOverlay::startCountMode(int total)
{
    cancelButton->hide();
    label->hide();
    // The clamp keeps the product within an int. Five steps give a range of 0 to 500; a total of 0
    // gives 0 to 0, which the bar shows as busy.
    bar->setRange(0, std::clamp(total, 0, std::numeric_limits<int>::max() / kCountUnits) * kCountUnits);
    bar->setValue(0);
    reposition();
    show();
    raise();
    // Escape reaches keyPressEvent() only with the focus here. The labelled and waiting modes do
    // not take it.
    setFocus(Qt::OtherFocusReason);
}

// Call it after startCountMode(), which hides the label. An empty text hides it again.
void ProgressOverlay::setCountCaption(const QString &text)
{
    label->setText(text);
    label->setVisible(!text.isEmpty());
    if (isVisible())
        reposition();
}

void ProgressOverlay::updateCount(int value)
{
    updateCountSteps(value);
}

void ProgressOverlay::updateCountSteps(double steps)
{
    // 2.5 steps become 250 units; sums beyond the range stop at its end.
    const double units = std::clamp(steps * kCountUnits, 0.0, double(bar->maximum()));
    bar->setValue(int(std::lround(units)));
}

void ProgressOverlay::finish()
{
    // Undoes the hiding done by startCountMode().
    label->show();
    hide();
}

void ProgressOverlay::startLabeled(const QString &text, int total)
{
    cancelButton->hide();
    label->show();
    label->setText(text);
    // Plain units here, unlike count mode: updateLabeled() takes values on the same scale as
    // total.
    bar->setRange(0, total);
    bar->setValue(0);
    reposition();
    show();
    raise();
}

void ProgressOverlay::setLabel(const QString &text)
{
    label->setText(text);
    // A new text can change the panel's width, so it is sized and centred again. A hidden overlay
    // gets this from its next start.
    if (isVisible())
        reposition();
}

void ProgressOverlay::updateLabeled(int value)
{
    bar->setValue(value);
}

void ProgressOverlay::finishLabeled()
{
    hide();
}

void ProgressOverlay::startWaiting(const QString &text)
{
    label->setText(text);
    label->show();
    bar->setRange(0, 0); // busy: how long is not known
    cancelButton->show();
    reposition();
    show();
    raise();
}

void ProgressOverlay::finishWaiting()
{
    cancelButton->hide();
    hide();
}

void ProgressOverlay::reposition()
{
    // A change of size can come back here through resizeEvent(). The nested call finds the size
    // already right, so it goes no deeper.
    if (QWidget *owner = parentWidget())
        resize(owner->size());
    panel->adjustSize();
    panel->move((width() - panel->width()) / 2, (height() - panel->height()) / 2);
}

void ProgressOverlay::keyPressEvent(QKeyEvent *event)
{
    // Works in whatever mode is showing. The signal goes out before the overlay hides, and
    // stopping the work is up to its receiver.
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

// Held jointly by the StepProgress and its reports, so a report still queued when the StepProgress
// is gone finds valid memory.
struct StepProgress::State
{
    // Read and written on the overlay's thread only.
    QPointer<ProgressOverlay> overlay;
    // Cleared by the destructor of StepProgress; reports that arrive later then leave the overlay
    // alone, which may be showing something else by now.
    bool active = true;
    // Each step's finished share, from 0 to 1.
    std::vector<double> done;

    void set(int step, double fraction)
    {
        // A share only grows: a late or repeated report with a lower or equal value is ignored, so
        // the bar does not run backwards. Unknown steps are ignored too.
        if (!active || step < 0 || size_t(step) >= done.size() || !(fraction > done[size_t(step)]))
            return;
        done[size_t(step)] = std::min(1.0, fraction);
        if (overlay) {
            // Steps at 1.0, 0.5 and 0.25 add up to 1.75 steps, which the bar shows as 175 units.
            double sum = 0.0;
            for (const double part : done)
                sum += part;
            overlay->updateCountSteps(sum);
        }
    }
};

// Does not show the overlay: startCountMode() with the same number of steps has to set the bar's
// range.
StepProgress::StepProgress(ProgressOverlay *overlay, int steps)
    : state(std::make_shared<State>())
{
    state->overlay = overlay;
    state->done.assign(size_t(std::max(0, steps)), 0.0);
}

StepProgress::~StepProgress()
{
    state->active = false;
}

StepProgress::PartReport StepProgress::reporter(int step) const
{
    if (!state->overlay)
        return {};
    // Each report goes to the application's thread (the overlay's) as a
    // queued call, which looks at the overlay there; a report is sent only
    // when the step's share moved by a percent, so a step of many thousand
    // parts sends at most a hundred.
    return [state = state, step, last = -1](int done, int total) mutable {
        if (total <= 0 || done < 0)
            return;
        // Widened to 64 bits because done * 100 would overflow an int above 21,474,836.
        const int percent = int(std::min<qint64>(100, qint64(done) * 100 / total));
        if (percent <= last)
            return;
        last = percent;
        if (QCoreApplication *app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app, [state, step, percent] { state->set(step, percent / 100.0); }, Qt::QueuedConnection);
    };
}

void StepProgress::stepDone(int step)
{
    // Set directly rather than queued, so this must run on the overlay's thread. Reports of the
    // step still in the queue then change nothing, as their share is not higher.
    state->set(step, 1.0);
}

namespace {

// Progress of one save, owned by the callback and its copies. When the last copy goes, the
// destructor takes the label down, even if the save ended early.
struct SaveState
{
    QTimer timer;
    QPointer<ProgressOverlay> overlay;
    QString currentLabel;
    QString baseLabel;
    int total = 0;
    int done = 0;
    bool shown = false;

    void show()
    {
        // The commit phase comes here without waiting for the timer, which must not fire
        // afterwards and start the display over.
        timer.stop();
        if (!overlay)
            return;
        overlay->startLabeled(currentLabel, total);
        overlay->updateLabeled(done);
        shown = true;
    }
    void hide()
    {
        timer.stop();
        // Only a display put up by this save is taken down, not one that something else started on
        // the same overlay.
        if (shown && overlay)
            overlay->finishLabeled();
        shown = false;
    }
    ~SaveState() { hide(); }
};

struct LoadState
{
    QTimer timer;
    QPointer<ProgressOverlay> overlay;
    bool shown = false;
    bool finished = false;

    ~LoadState()
    {
        timer.stop();
        if (shown && overlay)
            overlay->finishLabeled();
    }
};

// The span of the overall percentage each load phase covers.
constexpr std::pair<int, int> kLoadPhaseWeights[] = {{0, 40}, {40, 90}, {90, 100}};

} // namespace

SaveProgressCallback createProgressCallback(ProgressOverlay *overlay, const QString &label, int delayMs)
{
    auto state = std::make_shared<SaveState>();
    state->overlay = overlay;
    state->currentLabel = label;
    state->baseLabel = label;
    state->timer.setSingleShot(true);
    if (overlay) {
        // A strong pointer here would make the state keep itself alive through its own timer's
        // connection, and its destructor would never run.
        QObject::connect(&state->timer, &QTimer::timeout, overlay, [weak = std::weak_ptr<SaveState>(state)] {
            if (const std::shared_ptr<SaveState> s = weak.lock())
                s->show();
        });
    }
    return [state, delayMs](SavePhase phase, int done, int total) {
        // Returns before events are processed, so such a call does nothing at all.
        if (total == 0)
            return;
        const QString text = phase == SavePhase::Committing
                                 ? QCoreApplication::translate("ProgressOverlay", "Finishing...")
                                 : state->baseLabel;
        // Hides the label but ends nothing: a later phase with work left can show it again.
        if (done >= total) {
            state->hide();
        } else {
            state->total = total;
            state->done = done;
            if (text != state->currentLabel) {
                state->currentLabel = text;
                // While nothing is shown, storing the text is enough, as show() reads it.
                if (state->shown && state->overlay)
                    state->overlay->setLabel(text);
            }
            if (state->shown) {
                if (state->overlay)
                    state->overlay->updateLabeled(done);
            } else if (phase == SavePhase::Committing) {
                // The commit phase skips the delay and shows its label at once.
                state->show();
            } else if (!state->timer.isActive()) {
                // Started only when idle. Restarting it on each call would put the display off for
                // as long as calls came faster than delayMs.
                state->timer.start(delayMs);
            }
        }
        // Lets the timer fire and the overlay repaint while the save holds the GUI thread. User
        // input and other slots run here too, so the caller must be in a state that bears them.
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    };
}

LoadProgressCallback createLoadProgressCallback(ProgressOverlay *overlay, int delayMs)
{
    auto state = std::make_shared<LoadState>();
    state->overlay = overlay;
    state->timer.setSingleShot(true);
    if (overlay) {
        QObject::connect(&state->timer, &QTimer::timeout, overlay, [weak = std::weak_ptr<LoadState>(state)] {
            const std::shared_ptr<LoadState> s = weak.lock();
            // The bar starts at 0 here and gets its real percentage with the next report.
            if (!s || s->finished || !s->overlay)
                return;
            s->timer.stop();
            s->overlay->startLabeled(QCoreApplication::translate("ProgressOverlay", "Loading..."), 100);
            s->shown = true;
        });
    }
    return [state, delayMs](LoadPhase phase, int done, int total) {
        if (state->finished)
            return;
        const auto [start, end] = kLoadPhaseWeights[std::clamp(int(phase), 0, 2)];
        // A phase without a usable total counts as complete. A negative done means its start;
        // otherwise, building at 5 of 10 gives 40 + 50 * 5 / 10 = 65.
        int percent = end;
        if (total > 0)
            percent = done < 0 ? start : start + (end - start) * std::min(done, total) / total;
        percent = std::clamp(percent, 0, 100);
        // Only the last phase ends the display, and for good: later calls return at once without
        // processing events. A load that stops earlier is tidied up by the destructor of
        // LoadState.
        if (phase == LoadPhase::WaitingForFrame && total > 0 && done >= total) {
            state->finished = true;
            state->timer.stop();
            if (state->shown && state->overlay)
                state->overlay->finishLabeled();
            state->shown = false;
        } else if (state->shown) {
            if (state->overlay)
                state->overlay->updateLabeled(percent);
        } else if (!state->timer.isActive()) {
            state->timer.start(delayMs);
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    };
}
